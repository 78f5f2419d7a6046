#!/usr/bin/env bash
# The fault switches the soak turns on are built only into the builds that test, fuzz or soak: the release korvane
# a player runs holds none of their symbols, where the test build's korvane (the same sources with the switches)
# holds them, which shows the pattern finds them.
#   release_faults_test.sh RELEASE_KORVANE TEST_KORVANE
set -uo pipefail
release=$1
test_build=$2
if [ ! -x "$release" ]; then
  echo "SKIP  no release korvane at $release (scripts/test.sh builds it before the tests)"
  exit 77
fi
failures=0
check() {
  if [ "$2" = 0 ]; then echo "PASS  $1"; else echo "FAIL  $1"; failures=$((failures + 1)); fi
}
pattern='kv::runtime::(fault_|Fault)'

# Each list is read whole before it is searched: grep -q ends at its match, and under pipefail nm's
# unfinished write would fail the check at random.
symbols=$(nm -C "$test_build") && grep -qE "$pattern" <<<"$symbols"
check "the test build's korvane holds the fault switches ($test_build)" $?
symbols=$(nm -C "$release")
check "nm reads the release korvane ($release)" $?
found=$(grep -E "$pattern" <<<"$symbols")
[ -z "$found" ]
check "the release korvane holds no fault switch" $?
[ -z "$found" ] || head -n 20 <<<"$found"
[ "$failures" = 0 ]
