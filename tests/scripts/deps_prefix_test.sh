#!/usr/bin/env bash
# Checks that a build folder follows the dependency cache when it moves: configured once with the cache in one
# place, then again after the cache moved (KV_DEPS_CACHE names the new place and the old one is gone), it finds
# SDL3 and Dear ImGui in the new place and names no file of the old one; a prefix set by hand stays. The caches
# are copies of the prefix scripts/build-deps.sh made (the first argument). Prints PASS or FAIL per case; exits 1
# on a failure.
#
#   tests/scripts/deps_prefix_test.sh PREFIX
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:?usage: deps_prefix_test.sh PREFIX}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    echo "PASS  $name"
  else
    echo "FAIL  $name"
    sed 's/^/      /' "$work/configure.log"
    failures=$((failures + 1))
  fi
}
configure() {  # CACHE [CMAKE ARGUMENTS...]: configures the game alone (no tests, no benchmarks) in $work/build
  local cache=$1
  shift
  KV_DEPS_CACHE=$cache cmake -S "$root" -B "$work/build" -G Ninja -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF \
    -DKV_FUZZ=OFF "$@" >"$work/configure.log" 2>&1
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$work/build/CMakeCache.txt"; }

mkdir -p "$work/first/host" "$work/moved"
cp -a "$prefix" "$work/first/host/prefix"

check "a build folder finds the libraries in the cache the environment names" configure "$work/first"
check "its prefix is that cache's" test "$(cached KV_DEPS_PREFIX)" = "$work/first/host/prefix"

mv "$work/first/host" "$work/moved/host"
check "after the cache moved, the same folder configures again" configure "$work/moved"
check "its prefix follows the cache" test "$(cached KV_DEPS_PREFIX)" = "$work/moved/host/prefix"
check "SDL3 is found in the new place" grep -q "^SDL3_DIR:PATH=$work/moved/host/prefix/" "$work/build/CMakeCache.txt"
check "no file of the old place is named any more" bash -c "! grep -qF '$work/first/' '$work/build/CMakeCache.txt'"

# A prefix given by hand is the player's: a later change of the environment leaves it.
mkdir -p "$work/own"
cp -a "$prefix" "$work/own/sdl-and-imgui"
check "a prefix set by hand is taken" configure "$work/moved" -DKV_DEPS_PREFIX="$work/own/sdl-and-imgui"
check "and kept when the environment names another cache" configure "$work/elsewhere"
check "the prefix set by hand stays" test "$(cached KV_DEPS_PREFIX)" = "$work/own/sdl-and-imgui"

[ "$failures" = 0 ]
