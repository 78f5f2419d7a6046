#!/usr/bin/env bash
# Shows whether tests would fail on a wrong line: mutates the given lines of a source file one small change at a
# time (scripts/mutate.py: a comparison, an operator, a constant, a negation, a statement removed), rebuilds the
# named test programs in the sanitizer build and runs the named tests against each mutant. A mutant the tests
# pass is printed as a survivor: a line the tests do not pin.
#
#   scripts/mutate.sh FILE LINES PROGRAM:FILTER [PROGRAM:FILTER ...]
#   scripts/mutate.sh game/menu/camp/killer_moves.cpp 120-135 menu_tests:PartnerDialog*
#
# LINES is a list of lines and ranges ("12-20,31"). FILTER is a GoogleTest filter ("*" for every test).
# Run it from a clone whose build/asan is configured and built (KV_MUTATE_BUILD=DIR for another build folder);
# the file is put back as it was at the end, also on Ctrl-C. Exits 1 when a mutant survived, 0 when every
# mutant was killed or did not compile.
#
#   KV_MUTATE_TIMEOUT=S  seconds a test run of one mutant may take (default 300; a mutant that hangs counts as
#                        killed)
set -euo pipefail

if [ $# -lt 3 ]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
cd "$(dirname "$0")/.."
root=$(pwd)
file=$1
lines=$2
shift 2
build=${KV_MUTATE_BUILD:-build/asan}
timeout_s=${KV_MUTATE_TIMEOUT:-300}

[ -f "$file" ] || { echo "mutate: no such file: $file" >&2; exit 2; }
[ -f "$build/build.ninja" ] || { echo "mutate: $build is not a configured build (cmake --preset asan)" >&2; exit 2; }

programs=()
filters=()
for target in "$@"; do
  case $target in
    *:*) programs+=("${target%%:*}"); filters+=("${target#*:}") ;;
    *) programs+=("$target"); filters+=("*") ;;
  esac
done

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=include_file_ctime,include_file_mtime,pch_defines,time_macros

# In a unity build a source file is compiled in one batch with others, and each mutant would rebuild the whole
# batch: the file is taken out of its batch while it is mutated (KV_UNITY_SKIP) and put back at the end.
unity_skip=0
previous_skip=$(sed -n 's/^KV_UNITY_SKIP:[A-Z]*=//p' "$build/CMakeCache.txt")
case $file in
  *.cpp)
    if grep -q '^KV_UNITY:BOOL=ON$' "$build/CMakeCache.txt"; then
      unity_skip=1
      cmake -DKV_UNITY_SKIP="$(realpath "$file")${previous_skip:+;$previous_skip}" "$build" >/dev/null
    fi ;;
esac

original=$(mktemp)
cp "$file" "$original"
restore() {
  cp "$original" "$file"
  rm -f "$original"
  if [ "$unity_skip" = 1 ]; then
    cmake -DKV_UNITY_SKIP="$previous_skip" "$build" >/dev/null || true
  fi
  # The objects built from the last mutant are newer than the restored file: build them again from it.
  touch "$file"
  cmake --build "$build" --target "${programs[@]}" >/dev/null 2>&1 || true
}
trap restore EXIT

build_all() {
  cmake --build "$build" --target "${programs[@]}" >/dev/null 2>&1
}

run_tests() {
  local i
  for i in "${!programs[@]}"; do
    if ! timeout "$timeout_s" "$build/bin/${programs[$i]}" --gtest_filter="${filters[$i]}" \
        --gtest_brief=1 >/dev/null 2>&1; then
      return 1
    fi
  done
  return 0
}

# The tests must pass on the file as it is, or every mutant would look killed.
if ! build_all; then
  echo "mutate: the unmutated build of ${programs[*]} fails" >&2
  exit 2
fi
if ! run_tests; then
  echo "mutate: the named tests fail on the unmutated file" >&2
  exit 2
fi

killed=0
survived=0
unbuilt=0
survivors=()
while IFS=$'\t' read -r number before after; do
  python3 scripts/mutate.py apply "$file" "$number" "$after"
  if ! build_all; then
    unbuilt=$((unbuilt + 1))
    status="did not build"
  elif run_tests; then
    survived=$((survived + 1))
    survivors+=("$file:$number: $before  =>  $after")
    status="SURVIVED"
  else
    killed=$((killed + 1))
    status="killed"
  fi
  cp "$original" "$file"
  printf '%-13s %s:%s: %s\n' "$status" "$file" "$number" "$after"
done < <(python3 scripts/mutate.py list "$file" "$lines")

echo
echo "$((killed + survived + unbuilt)) mutants: $killed killed, $survived survived, $unbuilt did not build"
if [ "$survived" -gt 0 ]; then
  echo "Survivors (lines the named tests do not pin):"
  printf '  %s\n' "${survivors[@]}"
  exit 1
fi
