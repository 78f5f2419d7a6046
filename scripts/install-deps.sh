#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Korvane need; only what is missing. Then builds
# SDL3 and Dear ImGui 1.92, which Debian 12 does not package, from Debian's source packages into the per-machine
# cache (scripts/build-deps.sh; nothing to do when the cache is warm and whole).
# With --windows it installs instead what scripts/build-windows.sh needs beside them: the mingw-w64 cross
# compiler, its zlib, Wine to run the results, and dpkg-dev to unpack Debian's source packages.
set -euo pipefail
here=$(dirname "$0")
# One run at a time: a second waits here (two apt installs at once would clash on apt's lock), and build-deps.sh
# goes on under the same lock.
source "$here/debian-sources.sh"
hold_cache_lock

packages=(
  build-essential cmake ninja-build pkg-config ccache git procps
  clang-14 libclang-rt-14-dev lld time
  libgl-dev dpkg-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev libxss-dev libxtst-dev
  libxkbcommon-dev libwayland-dev wayland-protocols libdecor-0-dev libegl-dev libgles-dev libdrm-dev libgbm-dev
  libasound2-dev libpulse-dev libdbus-1-dev libudev-dev
  libssl-dev openssl zlib1g-dev
  libasio-dev libwebsocketpp-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri
  python3 fonts-dejavu-core
  zenity xdotool
)

windows_packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine64 dpkg-dev
)
if [ "${1:-}" = "--windows" ]; then
  packages=("${windows_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" != "--windows" ]; then
  "$here/build-deps.sh"
fi
