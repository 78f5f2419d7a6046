#!/usr/bin/env bash
# Checks scripts/build-deps.sh against a made-up cache and a stand-in apt: no network, no compiler run of SDL3 or
# Dear ImGui. The cache holds what a finished build leaves (SDL3's version header, a small library under its
# soname, its CMake package; ImGui's headers, archive and imgui.pc, the stamps); each case changes one thing and
# says what the script must do. Prints PASS or FAIL per case; exits 1 on a failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# apt-cache answers with the versions in FAKE_<package> (space-separated); apt-get updates nothing and fetches
# nothing, and notes each fetch it was asked for.
mkdir -p "$work/bin"
cat >"$work/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
[ "$1" = showsrc ] || shift $(($# - 2))
package=${!#}
var=FAKE_${package//[^a-z0-9]/_}
for v in ${!var:-}; do printf 'Package: %s\nVersion: %s\n\n' "$package" "$v"; done
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
for a in "$@"; do
  [ "$a" = source ] && { echo "fetch ${!#}" >>"$FAKE_LOG"; exit 1; }
done
exit 0
EOF
chmod +x "$work/bin/"*

# A cache as build-deps.sh leaves it after building libsdl3 3.2.10+ds-1 and imgui 1.92.2b+ds-1.
make_cache() {
  local host=$1/host p=$1/host/prefix
  mkdir -p "$p/include/SDL3" "$p/lib/cmake/SDL3" "$p/include/imgui/backends" "$p/lib/pkgconfig" \
    "$host/src/imgui-1.92.2b+ds-1"
  printf '#define SDL_MAJOR_VERSION   3\n#define SDL_MINOR_VERSION   2\n#define SDL_MICRO_VERSION   10\n' \
    >"$p/include/SDL3/SDL_version.h"
  cc -shared -Wl,-soname,libSDL3.so.0 -o "$p/lib/libSDL3.so.0.2.10" -x c /dev/null
  ln -s libSDL3.so.0.2.10 "$p/lib/libSDL3.so.0"
  : >"$p/lib/cmake/SDL3/SDL3Config.cmake"
  echo '#define IMGUI_VERSION       "1.92.2b"' >"$p/include/imgui/imgui.h"
  : >"$p/include/imgui/backends/imgui_impl_sdl3.h"
  (cd "$work" && printf 'int imgui_core;\n' | cc -c -x c - -o imgui.cpp.o &&
     printf 'int imgui_sdl3;\n' | cc -c -x c - -o imgui_impl_sdl3.cpp.o && rm -f "$p/lib/libimgui.a" &&
     ar qc "$p/lib/libimgui.a" imgui.cpp.o imgui_impl_sdl3.cpp.o)
  printf 'Version: 1.92.2b\nCflags: -I${includedir} -DIMGUI_DISABLE_OBSOLETE_FUNCTIONS\n' >"$p/lib/pkgconfig/imgui.pc"
  touch "$host/src/imgui-1.92.2b+ds-1/.unpacked"
  echo "libsdl3 3.2.10+ds-1 recipe 1" >"$host/sdl3.stamp"
  echo "imgui 1.92.2b+ds-1 recipe 2 on libsdl3 3.2.10+ds-1 recipe 1" >"$host/imgui.stamp"
}

# case NAME EXIT "WANTED OUTPUT" "FORBIDDEN OUTPUT" IMGUI_VERSIONS CHANGE: runs the script on a fresh cache after
# CHANGE (shell code; $p is the prefix, $host the cache) with Debian offering IMGUI_VERSIONS.
check_case() {
  local name=$1 want_status=$2 want=$3 forbid=$4 imgui=$5 change=$6 cache out status
  cache=$work/cache-$RANDOM
  make_cache "$cache"
  local host=$cache/host p=$cache/host/prefix
  eval "$change"
  : >"$work/fetches"
  out=$(PATH="$work/bin:$PATH" KV_DEPS_CACHE=$cache FAKE_LOG=$work/fetches FAKE_libsdl3=3.2.10+ds-1 \
        FAKE_imgui=$imgui "$root/scripts/build-deps.sh" 2>&1)
  status=$?
  if [ "$status" = "$want_status" ] && { [ -z "$want" ] || grep -qF -- "$want" <<<"$out"; } &&
     { [ -z "$forbid" ] || ! grep -qF -- "$forbid" <<<"$out$(cat "$work/fetches")"; }; then
    echo "PASS  $name"
  else
    echo "FAIL  $name (exit $status, wanted $want_status)"
    sed 's/^/      /' <<<"$out"
    failures=$((failures + 1))
  fi
}

# name | exit | wanted in the output | not in the output nor fetched | imgui Debian offers | change to the cache
check_case "a whole cache is left alone" 0 "" "Building" "1.92.2b+ds-1" ":"
check_case "the SDL3 library gone, its stamp kept: rebuilt" 1 \
  "lacks $work/cache-" "Building Dear" "1.92.2b+ds-1" 'rm "$p/lib/libSDL3.so.0.2.10"'
check_case "the soname link gone: rebuilt" 1 "libSDL3.so.0 (the link" "" "1.92.2b+ds-1" 'rm "$p/lib/libSDL3.so.0"'
check_case "a library without the soname: rebuilt" 1 "lib/libSDL3.so.0.2.10: building it again" "" "1.92.2b+ds-1" \
  'cc -shared -o "$p/lib/libSDL3.so.0.2.10" -x c /dev/null'
check_case "an SDL3 header of another version: rebuilt" 1 "SDL_version.h of version 3.2.10" "" "1.92.2b+ds-1" \
  'sed -i "s/MICRO_VERSION   10/MICRO_VERSION   8/" "$p/include/SDL3/SDL_version.h"'
check_case "the ImGui archive gone: rebuilt" 1 "libimgui.a with the core" "fetch libsdl3" "1.92.2b+ds-1" \
  'rm "$p/lib/libimgui.a"'
check_case "the ImGui archive cut short (a build or copy ended mid-way): rebuilt" 1 \
  "lacks a whole $work/cache-" "fetch libsdl3" "1.92.2b+ds-1" 'truncate -s -64 "$p/lib/libimgui.a"'
check_case "imgui.pc without the obsolete-names definition: rebuilt" 1 "built with IMGUI_DISABLE_OBSOLETE" "" \
  "1.92.2b+ds-1" 'sed -i "s/ -DIMGUI_DISABLE_OBSOLETE_FUNCTIONS//" "$p/lib/pkgconfig/imgui.pc"'
check_case "Debian moves on to 1.93: the cached 1.92 build stays" 0 "outside the 1.92 series" "Building" \
  "1.93.0+ds-1" ":"
check_case "Debian moves on and the source is gone: the installed 1.92 stays" 0 "Keeping Dear ImGui 1.92.2b" \
  "Building" "1.93.0+ds-1" 'rm -rf "$host/src"'
check_case "Debian offers only 1.93 and nothing is cached: a plain refusal" 1 "setup cannot be built" "fetch imgui" \
  "1.93.0+ds-1" 'rm -rf "$host/src" "$p/include/imgui"'
check_case "a newer 1.92 release is built, not 1.93" 1 "Building Dear ImGui 1.92.3+ds-1" "fetch imgui=1.93" \
  "1.93.0+ds-1 1.92.3+ds-1" ":"

# The lock: a run waits while another holds the cache, then goes on.
cache=$work/cache-lock
make_cache "$cache"
exec 7>>"$cache/lock"
flock 7
PATH="$work/bin:$PATH" KV_DEPS_CACHE=$cache FAKE_LOG=$work/fetches FAKE_libsdl3=3.2.10+ds-1 FAKE_imgui=1.92.2b+ds-1 \
  "$root/scripts/build-deps.sh" >"$work/locked.out" 2>&1 7>&- &
waiter=$!
# Until the second run says it found the lock held, or ends: the bound only guards against a hang and is generous
# for a loaded machine.
for _ in $(seq 1200); do
  if grep -q "waiting for another run" "$work/locked.out" || ! kill -0 "$waiter" 2>/dev/null; then break; fi
  sleep 0.1
done
if kill -0 "$waiter" 2>/dev/null; then still_waiting=0; else still_waiting=1; fi
exec 7>&-
wait "$waiter"
status=$?
if [ "$still_waiting" = 0 ] && [ "$status" = 0 ] && grep -q "waiting for another run" "$work/locked.out"; then
  echo "PASS  a second run waits for the lock, then ends well"
else
  echo "FAIL  a second run waits for the lock, then ends well (exit $status)"
  sed 's/^/      /' "$work/locked.out"
  failures=$((failures + 1))
fi

# A run ended by a signal while it builds a dependency ends the build too, and leaves the lock free: the next run
# never waits for a build nobody runs. The build here is a stand-in cmake that only waits.
cache=$work/cache-killed
make_cache "$cache"
rm "$cache/host/prefix/lib/libSDL3.so.0.2.10"
mkdir -p "$cache/host/src/libsdl3-3.2.10+ds-1" "$work/slow"
touch "$cache/host/src/libsdl3-3.2.10+ds-1/.unpacked"
printf '#!/usr/bin/env bash\necho $$ >"%s"\nexec sleep 300\n' "$work/slow/cmake.pid" >"$work/slow/cmake"
chmod +x "$work/slow/cmake"
PATH="$work/slow:$work/bin:$PATH" KV_DEPS_CACHE=$cache FAKE_LOG=$work/fetches FAKE_libsdl3=3.2.10+ds-1 \
  FAKE_imgui=1.92.2b+ds-1 "$root/scripts/build-deps.sh" >"$work/killed.out" 2>&1 &
run=$!
for _ in $(seq 1200); do
  if [ -s "$work/slow/cmake.pid" ] || ! kill -0 "$run" 2>/dev/null; then break; fi
  sleep 0.1
done
kill -TERM "$run"
wait "$run"
build=$(cat "$work/slow/cmake.pid" 2>/dev/null)
# Whether a process runs: an ended one whose parent is gone may linger as a zombie until the system reaps it.
running() { [ -n "$1" ] && [ -e "/proc/$1" ] && ! grep -q '^State:.*zombie' "/proc/$1/status" 2>/dev/null; }
for _ in $(seq 50); do
  running "$build" || break
  sleep 0.1
done
if [ -n "$build" ] && ! running "$build" && flock -n "$cache/lock" true; then
  echo "PASS  a run ended while it builds ends its build and leaves the lock free"
else
  echo "FAIL  a run ended while it builds ends its build and leaves the lock free (build ${build:-never started}$(running "$build" && echo ", still running")$(flock -n "$cache/lock" true || echo ", lock held"))"
  [ -z "$build" ] || kill "$build" 2>/dev/null
  sed 's/^/      /' "$work/killed.out"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ]
