#!/usr/bin/env bash
# Times what CI does: a fresh clone runs .ci/run on a given number of cores, with an empty compiler cache and an
# empty dependency cache unless asked otherwise. Prints the wall and CPU time, the test script's phase table and
# the build's share: its part of the whole run, the CPU time of its compiles and links, and its slowest steps.
# The run's logs (the test script's output, CTest's, the virtual X server's, Ninja's) stay in
# build/ci-time/COMMIT/ (COMMIT-cpusLIST/ for a run given --cpus).
#
#   scripts/ci-time.sh                    2 cores, empty caches, the committed HEAD
#   scripts/ci-time.sh --cores 8          8 cores
#   scripts/ci-time.sh --cpus 2,3         run on these CPUs (taskset's list; the default is 0 to cores-1)
#   scripts/ci-time.sh --rev 57a127f      time another commit
#   scripts/ci-time.sh --cache DIR        keep ccache and the dependency cache in DIR: empty the first time, full
#                                         when the same DIR is given again (what CI after an earlier run sees)
#   scripts/ci-time.sh --warm             use this machine's ccache and dependency cache as they are
#   scripts/ci-time.sh --no-ccache        compile everything, as on a machine without ccache
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cores=2
cpus=
cpus_given=
rev=HEAD
cache=
warm=0
no_ccache=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --cpus) cpus=$2; cpus_given=1; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --warm) warm=1; shift ;;
    --no-ccache) no_ccache=1; shift ;;
    *) echo "usage: scripts/ci-time.sh [--cores N] [--cpus LIST] [--rev REV] [--cache DIR | --warm] [--no-ccache]" >&2
       exit 2 ;;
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
[ "$no_ccache" = 0 ] || export CCACHE_DISABLE=1
log="$work/ci.log"
echo "running .ci/run in a fresh clone of $commit on CPUs $cpus ($state caches$([ "$no_ccache" = 0 ] || echo ", no ccache"))"
status=0
( cd "$work/clone" && CI=true /usr/bin/time -f 'wall %e s, user %U s, system %S s' \
    taskset -c "$cpus" bash .ci/run </dev/null >"$log" 2>&1 ) || status=$?
grep -E -A20 '^Phase ' "$log" || true
grep -E '^wall ' "$log" || true
grep -E 'tests passed|tests failed' "$log" || true

# Runs side by side on CPUs of their own keep their logs apart.
kept_name=$commit${cpus_given:+-cpus$cpus}
kept="$root/build/ci-time/$kept_name"
rm -rf "$kept"
mkdir -p "$kept"
cp "$log" "$kept/ci.log"
cp -r "$work/clone/build/asan/test-logs" "$kept/" 2>/dev/null || true
cp "$work/clone/build/asan/.ninja_log" "$kept/ninja_log" 2>/dev/null || true

# The build's share: its phase against the whole run, and what Ninja's log says of its steps (each step's time
# from its start to its end; their sum is the CPU time the compiler and the linker took, near enough).
if [ -f "$kept/ninja_log" ]; then
  python3 - "$log" "$kept/ninja_log" <<'PY'
import re, sys

text = open(sys.argv[1]).read()
phases = {m.group(1).strip(): float(m.group(2))
          for m in re.finditer(r'^(\S.*?)\s+([0-9]+\.[0-9]) s$', text, re.M)}
wall = re.search(r'^wall ([0-9.]+) s', text, re.M)
steps = {}
for line in open(sys.argv[2]):
    fields = line.rstrip('\n').split('\t')
    if line.startswith('#') or len(fields) < 4:
        continue
    # A step run twice (a second build in the same tree) counts once, as its last run.
    steps[fields[3]] = (int(fields[1]) - int(fields[0])) / 1000
compiling = sum(t for o, t in steps.items() if o.endswith('.o'))
headers = sum(t for o, t in steps.items() if o.endswith('.pch'))
linking = sum(t for o, t in steps.items() if not o.endswith(('.o', '.pch')))
print()
if 'build' in phases and wall:
    whole = float(wall.group(1))
    print(f"build: {phases['build']:.0f} s of the run's {whole:.0f} s ({100 * phases['build'] / whole:.0f} %)")
print(f'build steps: {len(steps)}; CPU time: compiling {compiling:.0f} s, precompiled headers {headers:.0f} s, '
      f'linking and archiving {linking:.0f} s')
print('slowest steps:')
for output, t in sorted(steps.items(), key=lambda item: -item[1])[:10]:
    print(f'  {t:7.1f} s  {output}')
PY
fi
echo "logs: build/ci-time/$kept_name/"
if [ "$status" != 0 ]; then
  # The test script says what failed after its phase table (each failed test's output, then the names).
  if grep -q '^Phase ' "$log"; then
    sed -n '/^Phase /,$p' "$log" | tail -n 400
  else
    tail -n 40 "$log"
  fi
  echo ".ci/run failed with status $status; its whole output is in build/ci-time/$kept_name/ci.log"
fi
exit "$status"
