#!/usr/bin/env bash
# Checks the virtual X server the test script runs the window tests under (scripts/xvfb.sh): started as the test
# script starts it, it takes every connection while programs connect and leave side by side, so that its number
# of clients keeps falling to zero, as it does between window tests; its output and its client count are kept.
# Each connection is a short program that opens the display, asks its size and leaves (xdotool). Prints PASS or
# FAIL per case; exits 1 on a failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
failures=0
source "$root/scripts/xvfb.sh"
trap 'stop_xvfb; rm -rf "$work"' EXIT

check() {  # NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    echo "PASS  $name"
  else
    echo "FAIL  $name"
    failures=$((failures + 1))
  fi
}

if ! command -v xdotool >/dev/null || ! command -v Xvfb >/dev/null; then
  echo "SKIP  the virtual X server: Xvfb or xdotool is not installed (scripts/install-deps.sh installs both)"
  exit 0
fi

unset DISPLAY
check "the server starts and exports its display" start_xvfb "$work"
[ -n "${DISPLAY:-}" ] || exit 1

# Four programs at a time, each opening and closing the display 150 times in a row. A server that resets when its
# last client leaves drops some of these connections unanswered (dozens of 600 here); none may fail.
churn() {
  local failed=0 i
  for i in $(seq 150); do
    xdotool getdisplaygeometry >/dev/null 2>>"$work/churn.err" || failed=$((failed + 1))
  done
  echo "$failed" >"$work/churn.$1"
}
pids=()
for j in 1 2 3 4; do
  churn "$j" &
  pids+=($!)
done
wait "${pids[@]}"
dropped=$(cat "$work"/churn.* | awk '{ s += $1 } END { print s + 0 }')
echo "      connections refused or dropped: $dropped of 600"
[ "$dropped" = 0 ] || head -n 3 "$work/churn.err"
check "every connection of programs coming and going side by side is taken" test "$dropped" = 0

# The client count is sampled every half second: one client that stays a second and a half is seen, and the
# server is still up after it leaves.
xdotool getdisplaygeometry sleep 1.5 >/dev/null
sleep 1
check "the server outlives its clients" kill -0 "$xvfb_pid"
check "the client count is kept with the time of each change" grep -qE '^[0-9:.]+ [1-9][0-9]*$' "$work/xvfb-clients.log"
stop_xvfb
check "the server's own output is kept" test -f "$work/xvfb.log"

[ "$failures" = 0 ]
