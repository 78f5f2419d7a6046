#!/usr/bin/env bash
# The random-input soak: builds korvane_soak in the sanitizer build, then plays the fixture game with a seeded
# random pad (with short routes toward places not reached yet), one seed per core at a time, and prints each seed's
# tables. Exits 1 when any seed found something (a crash, a sanitizer report, a hang, no progress, a pool held full,
# memory that keeps growing, a loader error or "[port]" report in the game's log, and in runs of 30 minutes or more
# a place of the game not reached).
#
#   scripts/soak.sh [--minutes M | --frames N] [--seeds N | --seed S ...] [--jobs J] [-- korvane_soak options]
#
#   --minutes M   play each seed for M minutes (default 10)
#   --frames N    play each seed for N vblanks instead (a replay: the finding's frame + 1)
#   --seeds N     seeds 1 to N (default: as many as there are cores)
#   --seed S      this seed (repeat it for more); replays a finding with the same --frames
#   --jobs J      seeds played at once (default: the cores this script may use)
# Each seed's whole output is kept in build/soak/<date>/seed-S.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

minutes=10
frames=""
count=""
seeds=()
jobs=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --seeds) count=$2; shift 2 ;;
    --seed) seeds+=("$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "unknown option: $1 (see the comment at the top of $0)" >&2; exit 2 ;;
  esac
done
cores=$(nproc)
if [ ${#seeds[@]} -eq 0 ]; then
  for ((s = 1; s <= ${count:-$cores}; s++)); do seeds+=("$s"); done
fi
jobs=${jobs:-$cores}

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=include_file_ctime,include_file_mtime,pch_defines,time_macros
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" --target korvane_soak

logs="build/soak/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$logs"
if [ -n "$frames" ]; then length=(--frames "$frames") each="$frames vblanks"; else length=(--minutes "$minutes") each="$minutes minutes"; fi
echo "soak: seeds ${seeds[*]}, $each each, $jobs at a time; logs in $logs"

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
run_seed() {
  local seed=$1 status=0
  shift
  build/asan/bin/korvane_soak --seed "$seed" "$@" >"$logs/seed-$seed.log" 2>&1 || status=$?
  echo "$status" >"$logs/seed-$seed.status"
}
export -f run_seed
export logs
printf '%s\n' "${seeds[@]}" | xargs -P "$jobs" -I{} bash -c 'run_seed "$@"' _ {} "${length[@]}" "${extra[@]}"

failed=0
for seed in "${seeds[@]}"; do
  status=$(cat "$logs/seed-$seed.status" 2>/dev/null || echo missing)
  echo
  echo "== seed $seed (exit $status)"
  grep '^\[soak\]' "$logs/seed-$seed.log" || true
  # A sanitizer report names itself even when the program's own reporter could not run.
  if grep -Eq 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$logs/seed-$seed.log"; then
    echo "[soak] sanitizer report in $logs/seed-$seed.log"
    status=1
  fi
  [ "$status" = 0 ] || failed=1
done
echo
if [ "$failed" = 0 ]; then echo "soak: clean"; else echo "soak: findings (see above and $logs)"; fi
exit "$failed"
