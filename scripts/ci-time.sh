#!/usr/bin/env bash
# Times what CI does: a fresh clone runs .ci/run on a given number of cores, with an empty compiler cache and an
# empty dependency cache unless asked otherwise. Prints the wall and CPU time and the test script's phase table.
#
#   scripts/ci-time.sh                    2 cores, empty caches, the committed HEAD
#   scripts/ci-time.sh --cores 8          8 cores
#   scripts/ci-time.sh --cpus 2,3         run on these CPUs (taskset's list; the default is 0 to cores-1)
#   scripts/ci-time.sh --rev 57a127f      time another commit
#   scripts/ci-time.sh --cache DIR        keep ccache and the dependency cache in DIR: empty the first time, full
#                                         when the same DIR is given again (what CI after an earlier run sees)
#   scripts/ci-time.sh --warm             use this machine's ccache and dependency cache as they are
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cores=2
cpus=
rev=HEAD
cache=
warm=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --warm) warm=1; shift ;;
    *) echo "usage: scripts/ci-time.sh [--cores N] [--cpus LIST] [--rev REV] [--cache DIR | --warm]" >&2; exit 2 ;;
  esac
done
[ -n "$cpus" ] || cpus="0-$((cores - 1))"
commit=$(git rev-parse --verify --short "$rev^{commit}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-local --no-checkout "$root" "$work/clone"
git -C "$work/clone" checkout --quiet --detach "$commit"
state=empty
if [ "$warm" = 1 ]; then
  state=warm
else
  if [ -z "$cache" ]; then
    cache=$work/cache
  elif [ -d "$cache/ccache" ]; then
    state=kept
  fi
  mkdir -p "$cache"
  export CCACHE_DIR="$cache/ccache" KV_DEPS_CACHE="$cache/deps"
fi
log="$work/ci.log"
echo "running .ci/run in a fresh clone of $commit on CPUs $cpus ($state caches)"
status=0
( cd "$work/clone" && CI=true /usr/bin/time -f 'wall %e s, user %U s, system %S s' \
    taskset -c "$cpus" bash .ci/run </dev/null >"$log" 2>&1 ) || status=$?
grep -E -A20 '^Phase ' "$log" || true
grep -E '^wall ' "$log" || true
grep -E 'tests passed|tests failed' "$log" || true
if [ "$status" != 0 ]; then
  # The test script says what failed after its phase table (each failed test's output, then the names).
  if grep -q '^Phase ' "$log"; then
    sed -n '/^Phase /,$p' "$log" | tail -n 400
  else
    tail -n 40 "$log"
  fi
  mkdir -p "$root/build"
  cp "$log" "$root/build/ci-time-$commit.log"
  echo ".ci/run failed with status $status; its whole output is in build/ci-time-$commit.log"
fi
exit "$status"
