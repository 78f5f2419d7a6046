#!/usr/bin/env bash
# Builds the optimised game and setup, as scripts/run.sh does, and makes build/release/dist/: korvane,
# korvane-setup and the SDL3 library they load (libSDL3.so.0 and the file it links to), a folder a player can copy
# anywhere and keep. The programs look for SDL3 beside themselves, so the folder works for every user and after
# the dependency cache is gone. Prints the folder's contents.
#
#   KV_JOBS=N    compile with N jobs (default: one per core)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-release.sh
# The tree stays locked while it is installed from, so a run started meanwhile does not rebuild it underneath.
exec 8>>build/release.lock
flock 8
dist=build/release/dist
rm -rf "$dist"
# The install rules of CMakeLists.txt give the layout; stripped, as a player has no use for the debug information.
cmake --install build/release --prefix "$dist" --strip >/dev/null
ls -l "$dist"
