#!/usr/bin/env bash
# Builds SDL3 and Dear ImGui, which Debian 12 does not package in the releases the programs need, from Debian's
# own source packages into a per-machine cache outside the clone: ${KV_DEPS_CACHE:-~/.cache/korvane}/host/prefix,
# where the CMake build finds them. Each is rebuilt when its Debian version or its recipe here changes, or when
# what it installed is no longer there as built (the library, its headers, their version); otherwise a warm cache
# costs nothing. One lock guards the cache: a second run waits for the first.
#
#   SDL3: the libsdl3 source of Debian 13 (trixie).
#   Dear ImGui: the newest imgui source of the 1.92 series that Debian offers (unstable, sid), the series setup
#   is written and tested for (earlier releases' SDL3 backend does not build against SDL 3.2). It is built, and
#   its users compile, with IMGUI_DISABLE_OBSOLETE_FUNCTIONS. When Debian moves on to a later series, the 1.92
#   build already in the cache stays in use.
#
# apt reads those releases' source lists through a configuration of its own under the cache (see
# scripts/debian-sources.sh): the machine's own sources and lists stay as they are. scripts/install-deps.sh runs
# this after installing the Debian packages.
#
#   KV_JOBS=N            compile with N jobs (default: one per core)
#   KV_DEPS_CACHE=DIR    keep the cache in DIR/host (default ~/.cache/korvane)
# With pipefail, a reader that stops early (head, grep -q) would fail the command that feeds it (SIGPIPE, 141) when
# that writer is slow: a pipe here is read to its end (sed -n 1p, grep >/dev/null).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${KV_JOBS:-$(nproc)}
cache=${KV_DEPS_CACHE:-$HOME/.cache/korvane}/host
prefix=$cache/prefix
source scripts/debian-sources.sh
hold_cache_lock
mkdir -p "$cache/src" "$cache/build" "$prefix"

# The Dear ImGui releases setup is written and tested for.
imgui_series=1.92
imgui_below=1.93~

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Sources under the cache are hashed relative to it, so every machine's cache shares objects.
  export CCACHE_BASEDIR=$cache CCACHE_NOHASHDIR=1
fi

# cmake_dependency NAME SOURCE ARGS...: configures, builds and installs into the prefix. The files an earlier
# build of NAME installed go first (their list is kept as $cache/NAME.files), so no other version's library or
# header stays behind.
cmake_dependency() {
  local name=$1 source=$2 file
  shift 2
  if [ -f "$cache/$name.files" ]; then
    while IFS= read -r file; do
      rm -f "$file"
    done <"$cache/$name.files"
    rm -f "$cache/$name.files"
  fi
  rm -rf "$cache/build/$name"
  if ! in_step cmake -S "$source" -B "$cache/build/$name" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$cache/build/$name.log" 2>&1 ||
     ! in_step cmake --build "$cache/build/$name" -j "$jobs" >>"$cache/build/$name.log" 2>&1 ||
     ! in_step cmake --install "$cache/build/$name" >>"$cache/build/$name.log" 2>&1; then
    tail -n 40 "$cache/build/$name.log" >&2
    echo "building $name from $source failed (whole log: $cache/build/$name.log)" >&2
    return 1
  fi
  cp "$cache/build/$name/install_manifest.txt" "$cache/$name.files"
  rm -rf "$cache/build/$name" "$cache/build/$name.log"
}

# sdl3_installed VERSION: whether the prefix holds SDL3 of that Debian version as built here: its version header,
# its CMake package and its library under the soname the programs load. Sets `missing` to what is not.
sdl3_installed() {
  local major minor micro header=$prefix/include/SDL3/SDL_version.h library
  IFS=. read -r major minor micro <<<"$(upstream_version "$1")"
  library=$prefix/lib/libSDL3.so.0.$minor.$micro
  missing=""
  if ! grep -q "^#define SDL_MAJOR_VERSION *$major\$" "$header" 2>/dev/null ||
     ! grep -q "^#define SDL_MINOR_VERSION *$minor\$" "$header" ||
     ! grep -q "^#define SDL_MICRO_VERSION *$micro\$" "$header"; then
    missing="$header of version $major.$minor.$micro"
  elif [ ! -f "$library" ] || ! readelf -d "$library" 2>/dev/null | grep 'Library soname: \[libSDL3\.so\.0\]' >/dev/null; then
    missing=$library
  elif [ ! "$prefix/lib/libSDL3.so.0" -ef "$library" ]; then
    missing="$prefix/lib/libSDL3.so.0 (the link to $library)"
  elif [ ! -f "$prefix/lib/cmake/SDL3/SDL3Config.cmake" ]; then
    missing=$prefix/lib/cmake/SDL3/SDL3Config.cmake
  fi
  [ -z "$missing" ]
}

# The Dear ImGui release the prefix's headers name ("" when there is none).
installed_imgui() {
  sed -n 's/^#define IMGUI_VERSION  *"\([^"]*\)".*/\1/p' "$prefix/include/imgui/imgui.h" 2>/dev/null || true
}

# archive_readable FILE: whether every object of a static library can be read. An archive cut short (a build or
# a copy ended mid-way) still lists every member's name, but its last objects are short and no link can use them;
# nm then reports them (and still ends with status 0), so anything it says is a fault.
archive_readable() {
  local said
  said=$(nm "$1" 2>&1 >/dev/null) || return 1
  [ -z "$said" ]
}

# imgui_installed VERSION: whether the prefix holds Dear ImGui of that upstream version as this recipe builds it:
# the headers, the archive with the core and the backends, every object of it whole, and imgui.pc naming the
# version and the definition its users compile with. Sets `missing` to what is not.
imgui_installed() {
  local version=$1 pc=$prefix/lib/pkgconfig/imgui.pc
  missing=""
  if [ "$(installed_imgui)" != "$version" ]; then
    missing="$prefix/include/imgui/imgui.h of version $version"
  elif [ ! -f "$prefix/include/imgui/backends/imgui_impl_sdl3.h" ]; then
    missing=$prefix/include/imgui/backends/imgui_impl_sdl3.h
  elif ! ar t "$prefix/lib/libimgui.a" 2>/dev/null | grep -x 'imgui_impl_sdl3.cpp.o' >/dev/null ||
       ! ar t "$prefix/lib/libimgui.a" | grep -x 'imgui.cpp.o' >/dev/null; then
    missing="$prefix/lib/libimgui.a with the core and the SDL3 backend"
  elif ! archive_readable "$prefix/lib/libimgui.a"; then
    missing="a whole $prefix/lib/libimgui.a (it is cut short or damaged)"
  elif ! grep -qx "Version: $version" "$pc" 2>/dev/null ||
       ! grep -q '^Cflags:.*-DIMGUI_DISABLE_OBSOLETE_FUNCTIONS' "$pc"; then
    missing="$pc of version $version built with IMGUI_DISABLE_OBSOLETE_FUNCTIONS"
  fi
  [ -z "$missing" ]
}

# needs_rebuild NAME KEY CHECK VERSION: whether NAME must be built (again): its stamp names another key, or the
# check of what it installed fails (then says what is missing).
needs_rebuild() {
  if needs_build "$1" "$2"; then
    return 0
  fi
  if ! "$3" "$4"; then
    echo "The cached $1 lacks $missing: building it again"
    return 0
  fi
  return 1
}

# Each recipe's revision is part of its key: changing a recipe rebuilds that dependency alone (ImGui's key holds
# SDL3's, as its backend is built against it).
private_apt trixie
sdl3_version=$(source_version libsdl3)
sdl3_key="libsdl3 $sdl3_version recipe 1"
if needs_rebuild sdl3 "$sdl3_key" sdl3_installed "$sdl3_version"; then
  echo "Building SDL3 $sdl3_version into $prefix"
  mapfile -t versions < <(source_versions libsdl3)
  src=$(fetch_source libsdl3 "${versions[@]}")
  rm -f "$cache/imgui.stamp"
  cmake_dependency sdl3 "$src" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF \
    -DSDL_EXAMPLES=OFF -DSDL_INSTALL_DOCS=OFF -DSDL_DISABLE_INSTALL_DOCS=ON
  sdl3_installed "$sdl3_version" || { echo "SDL3 $sdl3_version built, but $missing is not there" >&2; exit 1; }
  built sdl3 "$sdl3_key"
fi

# Dear ImGui of the series, newest first: what Debian offers, then sources an earlier run unpacked here.
private_apt sid
offered=$(source_versions imgui | sed -n 1p)
mapfile -t imgui_versions < <({ source_versions imgui "$imgui_series" "$imgui_below"
                                unpacked_versions imgui "$imgui_series" "$imgui_below"; } | sort -V -r -u)
imgui_version=${imgui_versions[0]:-}
if [ -n "$offered" ] && ! in_range "$offered" "$imgui_series" "$imgui_below"; then
  echo "Debian's unstable release offers Dear ImGui $(upstream_version "$offered"), outside the $imgui_series series" \
       "setup is written and tested for: staying with $imgui_series."
fi
if [ -z "$imgui_version" ]; then
  held=$(installed_imgui)
  if [ -n "$held" ] && in_range "$held" "$imgui_series" "$imgui_below" && imgui_installed "$held"; then
    echo "Keeping Dear ImGui $held, built earlier in $prefix (Debian no longer offers its source)."
    exit 0
  fi
  echo "Debian offers no Dear ImGui of the $imgui_series series (its newest is ${offered:-none}) and $prefix holds" \
       "none, so setup cannot be built: it is written and tested for $imgui_series." >&2
  exit 1
fi
imgui_key="imgui $imgui_version recipe 2 on $sdl3_key"
if needs_rebuild imgui "$imgui_key" imgui_installed "$(upstream_version "$imgui_version")"; then
  echo "Building Dear ImGui $imgui_version into $prefix"
  src=$(fetch_source imgui "${imgui_versions[@]}")
  imgui_version=${src##*/imgui-}
  imgui_key="imgui $imgui_version recipe 2 on $sdl3_key"
  cmake_dependency imgui "$root/cmake/imgui" -DKV_IMGUI_SOURCE="$src" \
    -DKV_IMGUI_VERSION="$(upstream_version "$imgui_version")"
  imgui_installed "$(upstream_version "$imgui_version")" ||
    { echo "Dear ImGui $imgui_version built, but $missing is not there" >&2; exit 1; }
  built imgui "$imgui_key"
fi
