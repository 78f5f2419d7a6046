#!/usr/bin/env bash
# Runs the Windows build under Wine: the whole-program checks of korvane.exe (version, help, an unknown option, a
# headless run on a fixture disc), of setup's Save & Play and of the game's hand-off to setup (under Xvfb), and
# every test program in build/windows/bin that needs no window. Run scripts/build-windows.sh first. Neither
# scripts/test.sh nor CI runs it. Prints each result; exits 1 on a failure.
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
# The DLLs the programs load (SDL3, zlib) come from the dependency cache and the toolchain, as in dist/.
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
  XDG_CONFIG_HOME=$(winpath "$scratch/config") SDL_AUDIO_DRIVER=dummy "$wine" "$bin/korvane.exe" "$@" 2>&1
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

# Save & Play and the hand-off between the programs, in folders holding copies of the programs and their DLLs the
# way a player's folder does. Setup opens a window: these run under Xvfb.
if command -v xvfb-run >/dev/null; then
  copy_programs() {  # FOLDER PROGRAM...: the programs and the DLLs they load
    mkdir -p "$1"
    cp "${@:2}" "$prefix/bin/SDL3.dll" /usr/x86_64-w64-mingw32/lib/zlib1.dll "$1/"
  }
  # Wine's desktop belongs to the running Wine server and keeps the display that server started with: a server
  # left from a run without a display (it lingers a few seconds) would give the windowed program no screen.
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  run_windowed() {  # CONFIG PROGRAM ARGS...: a program with its own configuration folder, on a virtual display
    local config=$1
    shift
    "$wineserver" -w 2>/dev/null
    XDG_CONFIG_HOME=$(winpath "$config") SDL_AUDIO_DRIVER=dummy timeout 300 xvfb-run -a -s '-noreset -screen 0 1280x1024x24' "$wine" "$@" 2>&1
  }
  disc1=$(winpath "$scratch/discs/Game Disc 1.cue")
  alone=$scratch/setup-alone
  copy_programs "$alone" "$bin/setup.exe"
  out=$(run_windowed "$scratch/config-alone" "$alone/setup.exe" --set "disc1=$disc1" --do play --frames 6)
  status=$?
  [ $status = 1 ] && grep -q '^setup: message: The game (korvane.exe) is not in the same folder as setup' <<<"$out"
  check "setup.exe alone: Save & Play saves and says korvane.exe is missing" $?

  both=$scratch/both
  copy_programs "$both" "$bin/setup.exe" "$bin/korvane.exe"
  out=$(run_windowed "$scratch/config-alone" "$both/setup.exe" --do play --screenshot "$(winpath "$scratch/shot.png")")
  status=$?
  [ $status = 0 ] && grep -qF "setup: would start $(winpath "$both/korvane.exe")" <<<"$out"
  check "setup.exe finds korvane.exe beside it for Save & Play" $?

  # A stand-in game beside setup: a test program that writes its report file when it starts (the file named in
  # GTEST_OUTPUT, which it inherits), so the detached start through CreateProcessW leaves a mark.
  stand_in=$scratch/stand-in
  copy_programs "$stand_in" "$bin/setup.exe"
  cp "$bin/base_tests.exe" "$stand_in/korvane.exe"
  out=$(GTEST_FILTER=NoSuchTest GTEST_OUTPUT="xml:$(winpath "$scratch/started.xml")" \
    run_windowed "$scratch/config-alone" "$stand_in/setup.exe" --do play --frames 20)
  status=$?
  for _ in $(seq 50); do
    [ -s "$scratch/started.xml" ] && break
    sleep 0.2
  done
  [ $status = 0 ] && [ -s "$scratch/started.xml" ]
  check "setup.exe Save & Play starts the game beside it and ends" $?

  # The game without a disc starts setup.exe --from-game and waits; setup, scripted, saves Disc 1 and plays.
  out=$(KV_SETUP_SCRIPT="set:disc1=$disc1,play" run_windowed "$scratch/config-hand-off" "$both/korvane.exe" \
    --frames 5 --no-audio)
  status=$?
  [ $status = 0 ] && grep -q '^No usable Disc 1 image yet: opening setup.exe.' <<<"$out" &&
    grep -q 'stopped after 5 vblanks' <<<"$out" && grep -qF "disc1=$disc1" "$scratch/config-hand-off/korvane/config.ini"
  check "korvane.exe without a disc runs setup.exe, which saves Disc 1, then plays" $?
else
  echo "SKIP  Save & Play and the hand-off to setup: xvfb-run is not installed"
fi

if [ $# -gt 0 ]; then
  programs=()
  for name in "$@"; do programs+=("$bin/$name.exe"); done
else
  mapfile -t programs < <(find "$bin" -maxdepth 1 -name '*_tests.exe' | sort)
fi
# Known failures under Wine, each with its reason: a test program failing only in these is reported as KNOWN
# (with the names) and not counted; any other failure counts. Remove a name once its cause is fixed.
# None at present: add entries as [Suite.Test]=reason.
declare -A known_failures=()
known=0
for program in "${programs[@]}"; do
  name=$(basename "$program" .exe)
  log=$scratch/$name.log
  program=$(realpath "$program")
  (cd "$scratch" && timeout 900 "$wine" "$program" --gtest_brief=1 >"$log" 2>&1)
  status=$?
  summary=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$log" | tr '\n' ' ')
  mapfile -t failed < <(sed -nE 's/^\[  FAILED  \] ([^ ]+)( \(.*)?$/\1/p' "$log" | sort -u)
  unknown=()
  for test in "${failed[@]}"; do [ -n "${known_failures[$test]:-}" ] || unknown+=("$test"); done
  if [ $status != 0 ] && [ ${#failed[@]} -gt 0 ] && [ ${#unknown[@]} = 0 ]; then
    echo "KNOWN $name ($summary): only known failures:"
    for test in "${failed[@]}"; do echo "        $test (${known_failures[$test]})"; done
    known=$((known + ${#failed[@]}))
    continue
  fi
  check "$name ($summary)" $status
  [ $status = 0 ] || grep -E '^\[  FAILED  \]' "$log" | head -n 20
done

echo
echo "$failures failed, $known known failures"
[ "$failures" = 0 ]
