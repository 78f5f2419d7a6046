#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Korvane need; only what is missing.
# With --windows it installs instead what scripts/build-windows.sh needs beside them: the mingw-w64 cross
# compiler, its zlib, Wine to run the results, and dpkg-dev to unpack Debian's source packages.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  clang-14 libclang-rt-14-dev lld time
  libsdl2-dev libgl-dev
  libssl-dev openssl zlib1g-dev
  libasio-dev libwebsocketpp-dev nlohmann-json3-dev
  libimgui-dev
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

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
