#!/usr/bin/env bash
# Builds the benchmarks in the optimised build and runs them all (or those matching $1).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
for bench in build/release/bin/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" ${1:+--benchmark_filter="$1"}
done
