#!/usr/bin/env bash
# Installs what is missing, builds the optimised game and setup (which a start without a disc image opens)
# and starts the game. Arguments go to korvane.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korvane korvane-setup
exec build/release/bin/korvane "$@"
