#!/usr/bin/env bash
# Installs a build tree into a scratch folder, as scripts/dist.sh does, and checks the folder a player keeps:
# korvane, korvane-setup and SDL3 under its soname side by side, the programs looking for SDL3 beside themselves
# only ($ORIGIN, never the dependency cache), and the dynamic loader finding it there.
#   install_layout_test.sh BUILD_DIR
set -uo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
failures=0
check() {
  if [ "$2" = 0 ]; then echo "PASS  $1"; else echo "FAIL  $1"; failures=$((failures + 1)); fi
}

cmake --install "$build" --prefix "$dest/kept" >/dev/null
check "cmake --install into another folder" $?
[ -x "$dest/kept/korvane" ] && [ -x "$dest/kept/korvane-setup" ]
check "both programs at the top of the folder" $?
[ -L "$dest/kept/libSDL3.so.0" ] && [ -f "$dest/kept/$(readlink "$dest/kept/libSDL3.so.0")" ] &&
  [ "$(dirname "$(readlink "$dest/kept/libSDL3.so.0")")" = . ]
check "libSDL3.so.0 links to the library file beside it" $?
for program in korvane korvane-setup; do
  paths=$(readelf -d "$dest/kept/$program" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
  [ "$paths" = '$ORIGIN' ]
  check "$program looks for its libraries beside itself only (found: $paths)" $?
  # The whole list is read first: grep -q ends at its match, and under pipefail the write ldd still had to make
  # would end it by SIGPIPE and fail the check at random.
  libs=$(ldd "$dest/kept/$program") && grep -qF "libSDL3.so.0 => $dest/kept/libSDL3.so.0 " <<<"$libs"
  check "$program loads SDL3 from the folder" $?
done
[ "$failures" = 0 ]
