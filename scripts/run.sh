#!/usr/bin/env bash
# Installs what is missing, builds the optimised game and setup (which a start without a disc image opens)
# and starts the game. Arguments go to korvane.
#
#   KV_JOBS=N    compile with N jobs (default: one per core)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-release.sh
exec build/release/bin/korvane "$@"
