#!/usr/bin/env bash
# Times what CI does: a fresh clone of the committed HEAD runs .ci/run on a given number of cores, with an empty
# compiler cache unless asked otherwise. Prints the wall and CPU time and the test script's phase table.
#
#   scripts/ci-time.sh              2 cores, empty ccache
#   scripts/ci-time.sh --cores 8    8 cores
#   scripts/ci-time.sh --warm       use this machine's ccache as it is (what CI after a session sees)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cores=2
warm=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --warm) warm=1; shift ;;
    *) echo "usage: scripts/ci-time.sh [--cores N] [--warm]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-local "$root" "$work/clone"
if [ "$warm" = 0 ]; then
  export CCACHE_DIR="$work/ccache"
fi
last=$((cores - 1))
log="$work/ci.log"
echo "running .ci/run in a fresh clone of $(git rev-parse --short HEAD) on cores 0-$last ($([ "$warm" = 1 ] && echo warm || echo empty) ccache)"
status=0
( cd "$work/clone" && CI=true /usr/bin/time -f 'wall %e s, user %U s, system %S s' \
    taskset -c "0-$last" bash .ci/run </dev/null >"$log" 2>&1 ) || status=$?
grep -E -A20 '^Phase ' "$log" || true
grep -E '^wall ' "$log" || true
grep -E 'tests passed|tests failed' "$log" || true
if [ "$status" != 0 ]; then
  tail -n 40 "$log"
  echo ".ci/run failed with status $status"
fi
exit "$status"
