#!/usr/bin/env bash
# Builds the Windows programs with Debian's mingw-w64: korvane.exe, setup.exe and the test programs in
# build/windows/bin, and build/windows/dist/ with both programs and the DLLs they need, ready to copy to a
# Windows machine. Prints how long each phase took.
#
# SDL3, OpenSSL, GoogleTest and Dear ImGui have no mingw packages: they are built once per machine from Debian's
# own source packages into a cache outside the clone (~/.cache/korvane/mingw-<compiler version>, or
# $KV_MINGW_CACHE/mingw-<version>), and rebuilt only when their Debian version or their recipe here changes. Dear
# ImGui is held to the 1.92 series, without its obsolete names, as for Linux (scripts/build-deps.sh).
# The header-only libraries (asio, websocketpp, nlohmann-json) are copied there from the host's packages.
#
#   scripts/build-windows.sh            install what is missing, build the dependencies, configure and build
#   scripts/build-windows.sh --deps     only the dependencies
#   KV_WINDOWS_TARGETS="korvane korvane-setup"  build only these targets (default: everything)
#   KV_JOBS=N                           compile with N jobs (default: one per core)
#   KV_MINGW_CACHE=DIR                  keep the dependency cache in DIR/mingw-<version> (default ~/.cache/korvane)
#   KV_WINDOWS_BUILD_DIR=DIR            build tree (default build/windows; dist/ goes inside it)
#   KV_KEEP_GOING=1                     build every target that compiles even when others fail (exits 1 at the end)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

phase_width=34
source scripts/phases.sh
report() { print_phases; }
trap report EXIT

jobs=${KV_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32

begin "install dependencies"
scripts/install-deps.sh
scripts/install-deps.sh --windows
end

compiler_version=$($triple-g++-posix -dumpversion)
cache=${KV_MINGW_CACHE:-$HOME/.cache/korvane}/mingw-$compiler_version
prefix=$cache/prefix
mkdir -p "$cache/src" "$cache/build" "$prefix"
toolchain=$root/cmake/mingw-w64.cmake
# The toolchain file finds the dependencies already built (ImGui needs SDL3) in the cache.
export KV_MINGW_PREFIX=$prefix

source scripts/debian-sources.sh
# The dependency phase holds the cache's lock (scripts/install-deps.sh above took it and let it go).
hold_cache_lock

cmake_dependency() {
  local name=$1 source=$2
  shift 2
  rm -rf "$cache/build/$name"
  in_step cmake -S "$source" -B "$cache/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  in_step cmake --build "$cache/build/$name" -j "$jobs" >/dev/null
  in_step cmake --install "$cache/build/$name" >/dev/null
  rm -rf "$cache/build/$name"
}

# Each recipe's revision is part of its key: changing a recipe rebuilds that dependency alone. SDL3 and Dear
# ImGui come from the same Debian releases as the Linux build's (scripts/build-deps.sh), read through apt's own
# configuration, as is OpenSSL from this machine's own release: the machine's apt sources and lists stay as they are.
begin "dependency: SDL3"
  private_apt trixie
  sdl3_key="libsdl3 $(source_version libsdl3) recipe 1"
  if needs_build sdl3 "$sdl3_key"; then
    mapfile -t versions < <(source_versions libsdl3)
    src=$(fetch_source libsdl3 "${versions[@]}")
    rm -f "$cache/imgui.stamp"
    # Debian's source leaves out the Direct3D renderers' compiled shaders: those renderers stay off (OpenGL and
    # the software renderer remain).
    cmake_dependency sdl3 "$src" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF \
      -DSDL_EXAMPLES=OFF -DSDL_RENDER_D3D=OFF -DSDL_RENDER_D3D11=OFF -DSDL_RENDER_D3D12=OFF -DSDL_GPU=OFF
    built sdl3 "$sdl3_key"
  fi
  end

  begin "dependency: Dear ImGui"
  # The 1.92 series setup is written and tested for, as in scripts/build-deps.sh: what Debian offers, then a source
  # an earlier run unpacked; when there is neither, the build already in the cache stays.
  private_apt sid
  mapfile -t versions < <({ source_versions imgui 1.92 1.93~; unpacked_versions imgui 1.92 1.93~; } | sort -V -r -u)
  if [ ${#versions[@]} = 0 ]; then
    if [ ! -f "$cache/imgui.stamp" ]; then
      echo "Debian offers no Dear ImGui of the 1.92 series and $cache holds none: setup needs 1.92" >&2
      exit 1
    fi
    echo "Debian offers no Dear ImGui of the 1.92 series: keeping $(cut -d' ' -f2 "$cache/imgui.stamp") built earlier"
  else
    key="imgui ${versions[0]} recipe 3 on $sdl3_key"
    if needs_build imgui "$key"; then
      src=$(fetch_source imgui "${versions[@]}")
      imgui_version=${src##*/imgui-}
      cmake_dependency imgui "$root/cmake/imgui" -DKV_IMGUI_SOURCE="$src" \
        -DKV_IMGUI_VERSION="$(upstream_version "$imgui_version")" -DCMAKE_PREFIX_PATH="$prefix"
      built imgui "imgui $imgui_version recipe 3 on $sdl3_key"
    fi
  fi
  apt_options=()
  end

  begin "dependency: OpenSSL"
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  private_apt "$codename" "$codename-updates" "$codename-security"
  key="openssl $(source_version openssl) recipe 1"
  if needs_build openssl "$key"; then
    mapfile -t versions < <(source_versions openssl)
    src=$(fetch_source openssl "${versions[@]}")
    rm -rf "$cache/build/openssl"
    cp -a "$src" "$cache/build/openssl"
    # Static libraries only (Apache-2.0 allows it), so no OpenSSL DLL travels with the programs.
    (cd "$cache/build/openssl" &&
      ./Configure mingw64 --cross-compile-prefix=$triple- --prefix="$prefix" --libdir=lib --openssldir=ssl \
        no-shared no-tests no-module >/dev/null &&
      make -j "$jobs" build_libs >/dev/null &&
      make install_dev >/dev/null)
    rm -rf "$cache/build/openssl"
    built openssl "$key"
  fi
  apt_options=()
  end

  begin "dependency: GoogleTest"
  key="googletest $(dpkg-query -W -f='${Version}' googletest) recipe 1"
  if needs_build googletest "$key"; then
    cmake_dependency googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    built googletest "$key"
  fi
  end

  begin "dependency: header-only libraries"
  key="$(dpkg-query -W -f='${Version} ' libasio-dev libwebsocketpp-dev nlohmann-json3-dev) recipe 1"
  if needs_build headers "$key"; then
    rm -rf "$prefix/include/asio" "$prefix/include/websocketpp" "$prefix/include/nlohmann" \
      "$prefix/share/cmake/nlohmann_json"
    cp -a /usr/include/asio /usr/include/asio.hpp /usr/include/websocketpp /usr/include/nlohmann "$prefix/include/"
    mkdir -p "$prefix/share/cmake"
    cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    built headers "$key"
  fi
  end
# The cache's lock goes with the dependency phase, not the long build of the tree.
exec 9>&-
[ "${1:-}" = "--deps" ] && exit 0

build_dir=${KV_WINDOWS_BUILD_DIR:-build/windows}
begin "configure"
export KV_MINGW_PREFIX=$prefix
cmake --preset windows -B "$build_dir" -DKV_MINGW_PREFIX="$prefix" >/dev/null
end

begin "build"
keep_going=()
[ -n "${KV_KEEP_GOING:-}" ] && keep_going=(-- -k 0)
build_status=0
# shellcheck disable=SC2086
cmake --build "$build_dir" -j "$jobs" ${KV_WINDOWS_TARGETS:+--target $KV_WINDOWS_TARGETS} "${keep_going[@]}" ||
  build_status=$?
end
if [ "$build_status" != 0 ] && [ -z "${KV_KEEP_GOING:-}" ]; then
  exit "$build_status"
fi

begin "dist folder"
dist=$build_dir/dist
rm -rf "$dist"
mkdir -p "$dist"
for program in korvane.exe setup.exe; do
  if [ -f "$build_dir/bin/$program" ]; then
    cp "$build_dir/bin/$program" "$dist/"
  fi
done
# Every DLL the programs name that is not part of Windows: from the dependency cache or the toolchain.
declare -A copied=()
queue=("$dist"/*.exe)
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $($triple-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -n "${copied[${dll,,}]:-}" ] && continue
    found=""
    for dir in "$prefix/bin" "$prefix/lib" /usr/lib/gcc/$triple/*-posix /usr/$triple/lib; do
      if [ -f "$dir/$dll" ]; then
        found=$dir/$dll
        break
      fi
    done
    copied[${dll,,}]=1
    if [ -n "$found" ]; then
      cp "$found" "$dist/"
      queue+=("$dist/$dll")
    fi
  done
done
ls -l "$dist"
end
exit "$build_status"
