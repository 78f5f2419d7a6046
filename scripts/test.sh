#!/usr/bin/env bash
# Installs what is missing, builds the test build once (clang with AddressSanitizer and UBSan, the fuzz targets
# as libFuzzer programs), runs each fuzz target for a few seconds, then the whole test suite under a virtual X
# server. Prints how long each phase took. Extra arguments go to ctest (for example -R host_tests).
#
# On a failure the last lines of the output say what failed: the output of each failed test and the list of
# their names, or the fuzz target's last output and its name, or the phase that stopped. The tests' whole
# output is kept in build/asan/test-logs/ctest.log (the virtual X server's output and its clients over time in
# xvfb.log and xvfb-clients.log beside it), a failed fuzz target's in build/asan/test-logs/NAME.log and the input
# that made it fail in build/asan/test-logs/fuzz-artifacts/.
#
#   KV_SKIP_FUZZ=1      skip the short fuzzing runs (the corpus replays still run as tests)
#   KV_FUZZ_SECONDS=N   seconds per fuzz target (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

source scripts/phases.sh
logs=build/asan/test-logs
failures=  # what failed, said again after the phase table
# The output of each test that did not pass, then their names, from ctest's output (ctest prints a failed test's
# output after its result line, up to the next test's line; with --repeat, a run before the last has a result line
# without the count in front).
failed_tests() {
  awk '
    /^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
      keep = $0 !~ / Passed +[0-9.]+ sec$/ && $0 !~ /\*\*\*Skipped/
      if (keep) print "==> " $0
      next
    }
    /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { keep = 0 }
    /^The following tests FAILED:/ { names = 1 }
    /^Errors while running CTest/ { names = 0 }
    keep { print }
    names { list = list $0 "\n" }
    END { printf "\n%s", list }
  ' "$1"
}
source scripts/xvfb.sh
release_pid=
report() {
  local status=$?
  # A release build still running beside a build that failed stops with the script.
  if [ -n "$release_pid" ]; then kill -- "-$release_pid" 2>/dev/null || true; fi
  stop_xvfb
  print_phases
  if command -v ccache >/dev/null; then
    echo
    ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses|Cache size' || true
  fi
  if [ -n "$failures" ] && [ -s "$failures" ]; then
    echo
    cat "$failures"
  elif [ "$status" != 0 ]; then
    echo
    echo "scripts/test.sh failed in the phase \"${phase_name:-start}\" (exit status $status)"
  fi
}
trap report EXIT

begin "install dependencies"
scripts/install-deps.sh
end

jobs=$(nproc)

# ccache serves objects to every clone of the project on this machine: paths under the clone's root are hashed
# relative to it (the build also maps them out of the debug information).
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# The test programs' precompiled headers: ccache needs to be told that their defines and time macros are safe.
export CCACHE_SLOPPINESS=include_file_ctime,include_file_mtime,pch_defines,time_macros
if command -v ccache >/dev/null; then ccache --zero-stats >/dev/null; fi

begin "configure"
# A test build left by an older layout (made with g++) cannot change its compiler in place: start it afresh.
if [ -f build/asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' build/asan/CMakeCache.txt; then
  rm -rf build/asan
fi
cmake --preset asan >/dev/null
end

# The release korvane a player runs, built as scripts/run.sh builds it (one build at a time in its tree), for
# release_faults.check to read its symbols. It builds beside the test build, at a lower priority and on half as
# many jobs: each build ends in a few long files that leave cores idle, which the other fills. Its output goes to
# its own log, said again if it fails.
mkdir -p build
release_log=build/release-build.log
setsid -w bash -c '
  flock 8
  cmake --preset release >/dev/null
  nice -n 10 cmake --build --preset release -j "$1" --target korvane
' _ $(( (jobs + 1) / 2 )) 8>>build/release.lock >"$release_log" 2>&1 </dev/null &
release_pid=$!

begin "build"
cmake --build --preset asan -j "$jobs"
end

begin "release build"
release_status=0
wait "$release_pid" || release_status=$?
release_pid=
end
if [ "$release_status" != 0 ]; then
  { tail -n 60 "$release_log"; echo "the release build failed (its whole output is in $release_log)"; } >&2
  exit 1
fi

rm -rf "$logs"
mkdir -p "$logs"
failures=$logs/failures.txt

# The fuzz targets: each runs for a few seconds from its corpus, as many at once as there are cores. New inputs
# go to a scratch folder; an input that fails goes to the logs folder, with the target's output.
if [ "${KV_SKIP_FUZZ:-0}" = "0" ]; then
  begin "fuzz runs"
  scratch=$(mktemp -d)
  seconds=${KV_FUZZ_SECONDS:-5}
  mkdir -p "$logs/fuzz-artifacts"
  export scratch seconds logs
  fuzz_one() {
    local target=$1 name
    name=$(basename "$target")
    mkdir -p "$scratch/$name"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
        -artifact_prefix="$logs/fuzz-artifacts/$name-" "$scratch/$name" "fuzz/corpus/$name" \
        >"$scratch/$name.log" 2>&1; then
      cp "$scratch/$name.log" "$logs/$name.log"
      tail -n 60 "$scratch/$name.log"
      echo "fuzz target $name failed"
      return 1
    fi
    echo "fuzzed $name for $seconds s"
  }
  export -f fuzz_one
  status=0
  find build/asan/bin -maxdepth 1 -name 'fuzz_*' ! -name '*_replay' -type f -executable -print0 | sort -z |
    xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$0"' || status=$?
  rm -rf "$scratch"
  end
  if [ "$status" != 0 ]; then
    # Each failed target's last output, then the names: the last lines of the whole output.
    for log in "$logs"/fuzz_*.log; do
      [ -e "$log" ] || continue
      echo "==> $(basename "$log" .log): the end of its output (all of it in $log)"
      tail -n 40 "$log"
      echo
    done >"$failures"
    for log in "$logs"/fuzz_*.log; do
      [ -e "$log" ] || continue
      echo "fuzz target $(basename "$log" .log) failed"
    done >>"$failures"
    [ -s "$failures" ] || echo "the fuzz runs failed (xargs exit status $status)" >"$failures"
    exit 1
  fi
fi

# Window tests need a display: a virtual X server of our own (scripts/xvfb.sh), ended afterwards. Its output and
# the number of clients it held over time stay in the logs folder.
begin "tests"
if ! start_xvfb "$logs"; then
  echo "the virtual X server did not start:" >"$failures"
  tail -n 20 "$logs/xvfb.log" >>"$failures"
  exit 1
fi
export LIBGL_ALWAYS_SOFTWARE=1
status=0
ctest --preset asan -j "$jobs" "$@" 2>&1 | tee "$logs/ctest.log" || status=$?
stop_xvfb
end
if [ "$status" != 0 ]; then
  failed_tests "$logs/ctest.log" >"$failures"
  # No test failed (none found, or ctest itself stopped): its last words say why.
  grep -q '^==> ' "$failures" || tail -n 5 "$logs/ctest.log" >>"$failures"
  echo "ctest ended with exit status $status; its whole output is in $logs/ctest.log (the virtual X server's" \
    "output and its clients over time beside it: xvfb.log, xvfb-clients.log)" >>"$failures"
fi
exit "$status"
