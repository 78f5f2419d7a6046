#!/usr/bin/env bash
# Installs what is missing, builds the optimised game and setup (which a start without a disc image opens)
# and starts the game. Arguments go to korvane.
#
#   KV_JOBS=N    compile with N jobs (default: one per core)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Two runs started together build the tree one after the other (two ninjas in one tree write the same files).
mkdir -p build
exec 8>>build/release.lock
flock 8
cmake --preset release >/dev/null
cmake --build --preset release -j "${KV_JOBS:-$(nproc)}" --target korvane korvane-setup
exec 8>&-
exec build/release/bin/korvane "$@"
