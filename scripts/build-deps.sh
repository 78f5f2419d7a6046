#!/usr/bin/env bash
# Builds SDL3 and Dear ImGui, which Debian 12 does not package in the releases the programs need, from Debian's
# own source packages into a per-machine cache outside the clone: ${KV_DEPS_CACHE:-~/.cache/korvane}/host/prefix,
# where the CMake build finds them. Each is rebuilt only when its Debian version or its recipe here changes, so a
# warm cache costs nothing.
#
#   SDL3: the libsdl3 source of Debian 13 (trixie).
#   Dear ImGui: the newest imgui source of 1.92 or newer that Debian offers (unstable, sid); earlier releases'
#   SDL3 backend does not build against SDL 3.2.
#
# apt reads those releases' source lists through a configuration of its own under the cache (see
# scripts/debian-sources.sh): the machine's own sources and lists stay as they are. scripts/install-deps.sh runs
# this after installing the Debian packages.
#
#   KV_JOBS=N            compile with N jobs (default: one per core)
#   KV_DEPS_CACHE=DIR    keep the cache in DIR/host (default ~/.cache/korvane)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${KV_JOBS:-$(nproc)}
cache=${KV_DEPS_CACHE:-$HOME/.cache/korvane}/host
prefix=$cache/prefix
mkdir -p "$cache/src" "$cache/build" "$prefix"
source scripts/debian-sources.sh

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Sources under the cache are hashed relative to it, so every machine's cache shares objects.
  export CCACHE_BASEDIR=$cache CCACHE_NOHASHDIR=1
fi

cmake_dependency() {
  local name=$1 source=$2
  shift 2
  rm -rf "$cache/build/$name"
  if ! cmake -S "$source" -B "$cache/build/$name" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$cache/build/$name.log" 2>&1 ||
     ! cmake --build "$cache/build/$name" -j "$jobs" >>"$cache/build/$name.log" 2>&1 ||
     ! cmake --install "$cache/build/$name" >>"$cache/build/$name.log" 2>&1; then
    tail -n 40 "$cache/build/$name.log" >&2
    echo "building $name from $source failed (whole log: $cache/build/$name.log)" >&2
    return 1
  fi
  rm -rf "$cache/build/$name" "$cache/build/$name.log"
}

# Each recipe's revision is part of its key: changing a recipe rebuilds that dependency alone (ImGui's key holds
# SDL3's, as its backend is built against it).
private_apt trixie
sdl3_version=$(source_version libsdl3)
sdl3_key="libsdl3 $sdl3_version recipe 1"
if needs_build sdl3 "$sdl3_key"; then
  echo "Building SDL3 $sdl3_version into $prefix"
  src=$(fetch_source libsdl3)
  rm -f "$cache/imgui.stamp"
  cmake_dependency sdl3 "$src" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF \
    -DSDL_EXAMPLES=OFF -DSDL_INSTALL_DOCS=OFF -DSDL_DISABLE_INSTALL_DOCS=ON
  built sdl3 "$sdl3_key"
fi

private_apt sid
imgui_version=$(source_version imgui 1.92)
imgui_key="imgui $imgui_version recipe 1 on $sdl3_key"
if needs_build imgui "$imgui_key"; then
  echo "Building Dear ImGui $imgui_version into $prefix"
  src=$(fetch_source imgui 1.92)
  cmake_dependency imgui "$root/cmake/imgui" -DKV_IMGUI_SOURCE="$src" -DKV_IMGUI_VERSION="${imgui_version%%+*}"
  built imgui "$imgui_key"
fi
