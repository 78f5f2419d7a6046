#!/usr/bin/env bash
# Retakes the README's screenshots of setup (docs/screenshots/setup-<page>.png, all eight pages) from a fixture
# installation: a Disc 1 with its banner and a Disc 2, two installed mods and tracker maps rendered from the disc.
# The fixture is built by the setup test SetupProgram.ReadmeScreenshots (it uses the tests' disc and tracker
# builders) under the home folder /home/player, which exists only in a private mount namespace of this run, so
# the pictures show a neutral path rather than a scratch folder.
#
#   scripts/screenshots.sh [BUILD_DIR]   default build/screenshots (configured here when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/screenshots}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF
fi
cmake --build "$build" --target setup_tests korvane-setup -j "${KV_JOBS:-3}"

out="$(pwd)/docs/screenshots"
tests="$(cd "$build" && pwd)/bin/setup_tests"
home=/home/player
take="mount -t tmpfs -o mode=0755 tmpfs /home && mkdir -p $home &&
  KV_SCREENSHOT_DIR='$out' KV_SCREENSHOT_HOME=$home ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 \
  xvfb-run -a -s '-noreset -screen 0 1280x1024x24' '$tests' --gtest_filter=SetupProgram.ReadmeScreenshots"

# A private mount namespace: root's own, else a user namespace that maps this user to root inside it.
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --map-root-user --mount --propagation private)
fi
"${namespace[@]}" sh -c "$take"
echo "screenshots: $(ls "$out"/setup-*.png | wc -l) pictures in $out"
