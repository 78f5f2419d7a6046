#!/usr/bin/env bash
# Installs what is missing, builds, runs every fuzz target briefly, then the whole test suite in the
# sanitizer build under a virtual X server. Extra arguments go to ctest (for example -R Rng).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

# The fuzz targets: a libFuzzer build with clang, each run for a few seconds from its corpus.
if [ "${KV_SKIP_FUZZ:-0}" = "0" ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs" --target fuzz_all
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for target in build/fuzz/bin/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    mkdir -p "$scratch/$name"
    echo "fuzzing $name for ${KV_FUZZ_SECONDS:-5} s"
    "$target" -max_total_time="${KV_FUZZ_SECONDS:-5}" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
      "$scratch/$name" "fuzz/corpus/$name" > "$scratch/$name.log" 2>&1 || {
        tail -n 60 "$scratch/$name.log"; echo "fuzz target $name failed"; exit 1; }
  done
fi

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

# Window tests need a display: a virtual X server on a free display number, ended afterwards.
export LIBGL_ALWAYS_SOFTWARE=1
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset asan -j "$jobs" "$@"
