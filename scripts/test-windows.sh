#!/usr/bin/env bash
# Runs the Windows build under Wine: the whole-program checks of korvane.exe (version, help, an unknown option, a
# headless run on a fixture disc) and every test program in build/windows/bin that needs no window. Run
# scripts/build-windows.sh first. Not part of scripts/test.sh or CI. Prints each result; exits 1 on a failure.
#
#   scripts/test-windows.sh               the checks and every test program
#   scripts/test-windows.sh disc_tests    the checks and only the named test programs
set -uo pipefail
cd "$(dirname "$0")/.."
bin=build/windows/bin
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
compiler_version=$(x86_64-w64-mingw32-g++-posix -dumpversion)
export WINEPREFIX=${WINEPREFIX:-${KV_MINGW_CACHE:-$HOME/.cache/korvane}/wine-$compiler_version}
export WINEDEBUG=${WINEDEBUG:--all}
[ -d "$WINEPREFIX" ] || "$wine" wineboot -i >/dev/null 2>&1
# The DLLs the programs load (SDL2, zlib) come from the dependency cache and the toolchain, as in dist/.
prefix=${KV_MINGW_CACHE:-$HOME/.cache/korvane}/mingw-$compiler_version/prefix
export WINEPATH="Z:${prefix//\//\\}\\bin;Z:\\usr\\x86_64-w64-mingw32\\lib"

failures=0
check() {
  local name=$1 status=$2
  if [ "$status" = 0 ]; then
    echo "PASS  $name"
  else
    echo "FAIL  $name"
    failures=$((failures + 1))
  fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
winpath() { echo "Z:${1//\//\\}"; }
# Every run gets a configuration folder of its own, so no check reads or writes the tester's settings.
run_korvane() {
  XDG_CONFIG_HOME=$(winpath "$scratch/config") SDL_AUDIODRIVER=dummy "$wine" "$bin/korvane.exe" "$@" 2>&1
}

out=$(run_korvane --version)
status=$?
out=${out%$'\r'}
[ $status = 0 ] && [ "$out" = "Korvane 0.03.00" ]
check "korvane.exe --version prints the version ($out)" $?
run_korvane --help | grep -q '^usage: '
check "korvane.exe --help exits 0 with its usage" $?
run_korvane --bogus >/dev/null
[ $? = 2 ]
check "korvane.exe --bogus exits 2" $?
mkdir -p "$scratch/discs"
"$wine" "$bin/fixture_disc_writer.exe" "$(winpath "$scratch/discs")" >/dev/null
check "fixture discs written" $?
out=$(run_korvane --headless --frames 120 --no-dither --disc1 "$(winpath "$scratch/discs/Game Disc 1.cue")")
status=$?
[ $status = 0 ] && grep -q 'stopped after 120 vblanks' <<<"$out"
check "headless run on a fixture disc reaches its frame limit" $?

if [ $# -gt 0 ]; then
  programs=()
  for name in "$@"; do programs+=("$bin/$name.exe"); done
else
  mapfile -t programs < <(find "$bin" -maxdepth 1 -name '*_tests.exe' | sort)
fi
for program in "${programs[@]}"; do
  name=$(basename "$program" .exe)
  log=$scratch/$name.log
  program=$(realpath "$program")
  (cd "$scratch" && timeout 900 "$wine" "$program" --gtest_brief=1 >"$log" 2>&1)
  status=$?
  check "$name ($(grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$log" | tr '\n' ' '))" $status
  [ $status = 0 ] || grep -E '^\[  FAILED  \]' "$log" | head -n 20
done

echo
echo "$failures failed"
[ "$failures" = 0 ]
