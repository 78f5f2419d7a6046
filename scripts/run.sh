#!/usr/bin/env bash
# Installs what is missing, builds the optimised game and starts it. Arguments go to korvane.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target korvane
exec build/release/bin/korvane "$@"
