#!/usr/bin/env bash
# Installs what is missing and builds the optimised game and setup into build/release (scripts/run.sh and
# scripts/dist.sh start with it). Two runs started together build the tree one after the other: two ninjas in one
# tree write the same files.
#
#   KV_JOBS=N    compile with N jobs (default: one per core)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
mkdir -p build
exec 8>>build/release.lock
flock 8
cmake --preset release >/dev/null
cmake --build --preset release -j "${KV_JOBS:-$(nproc)}" --target korvane korvane-setup
