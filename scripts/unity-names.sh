#!/usr/bin/env bash
# Lists the functions of internal linkage (in an anonymous namespace, or static) that two source files of one
# target both define under one name. In a unity build those files can share a translation unit, where two
# definitions of one name and one signature fail to compile, but two of one name and different parameters
# become overloads: a call in one file could then pick the other file's function without a word. Every name
# listed should be made unique (or the two functions made one, in a header).
#
#   scripts/unity-names.sh                 build build/names (g++ at -O0, every static function kept), list
#   scripts/unity-names.sh --build DIR     the same build in DIR
#   scripts/unity-names.sh TARGET ...      only the names of these targets (kv_game_battle, battle_tests, ...)
#
# The build is a plain g++ build without the sanitizers, so it takes a few minutes the first time; ccache serves
# it again afterwards. Exits 1 when a name is listed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/names
if [ "${1:-}" = "--build" ]; then
  build=$2
  shift 2
fi

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1 -fkeep-static-functions" -DCMAKE_C_FLAGS_DEBUG="-O0 -g0" \
  -DKV_UNITY=OFF -DKV_STRICT_SOURCES=ON >/dev/null
# Only the objects: the lists come from them, and nothing needs linking.
objects=$(ninja -C "$build" -t targets all | sed -n 's/^\(.*\.o\): CXX_COMPILER.*/\1/p')
if [ $# -gt 0 ]; then
  objects=$(printf '%s\n' "$objects" | grep -E "/CMakeFiles/($(IFS='|'; echo "$*"))\.dir/" || true)
fi
# shellcheck disable=SC2086
if ! (cd "$build" && ninja -k 0 $objects >names-build.log 2>&1); then
  echo "some objects did not build (see $build/names-build.log): their names are not in the list" >&2
fi

python3 - "$build" "$@" <<'EOF'
import collections, os, re, subprocess, sys

build = sys.argv[1]
only = set(sys.argv[2:])
# target -> base name -> files defining it
names = collections.defaultdict(lambda: collections.defaultdict(set))
for dirpath, _, files in os.walk(build):
    match = re.search(r'CMakeFiles/([^/]+)\.dir', dirpath)
    if not match or '/Unity' in dirpath:
        continue
    target = match.group(1)
    if only and target not in only:
        continue
    for f in files:
        if not f.endswith('.o') or f.startswith('cmake_pch'):
            continue
        path = os.path.join(dirpath, f)
        source = path.split(target + '.dir/', 1)[1][:-2]
        # With line tables, nm names the file each function was defined in: a header's own local functions are
        # one definition however many files include it.
        out = subprocess.run(['nm', '-C', '-l', '--defined-only', path], capture_output=True, text=True).stdout
        seen = set()
        for line in out.splitlines():
            line, _, where = line.partition('\t')
            if re.search(r'\.(h|hpp|inc):\d+$', where):
                continue
            parts = line.split(' ', 2)
            # Local text symbols: the functions of internal linkage.
            if len(parts) != 3 or parts[1] != 't':
                continue
            symbol = parts[2]
            # Compiler-made symbols: static initialisers, guards, clones.
            if symbol.startswith(('_GLOBAL__', '__cxx_global', '__static_initialization', '_sub_I')) or '.' in symbol:
                continue
            base = symbol.replace('(anonymous namespace)', '@anon@').split('(', 1)[0]
            # A template made for a file's own type or lambda is that file's alone: no other file can name it.
            if '<' in base and ('@anon@' in base[base.index('<'):] or '{lambda' in symbol):
                continue
            # A template's arguments are part of its name here, not of the name a call finds.
            depth = 0
            plain = ''
            for ch in base:
                if ch == '<':
                    depth += 1
                elif ch == '>':
                    depth -= 1
                elif depth == 0:
                    plain += ch
            # Free functions only: one in an anonymous namespace, or a static one outside any. Members, the
            # standard library's and GoogleTest's templates made for a file's own types, and lambdas are not
            # names a call in another file could find.
            # (A function template's name comes after its return type.)
            qualified = re.search(r'(?:^|\s)((?:(?:[A-Za-z_]\w*|@anon@)::)*[A-Za-z_~]\w*)$', plain)
            if not qualified:
                continue
            plain = qualified.group(1)
            plain = plain.replace('@anon@', '(anonymous namespace)')
            if re.fullmatch(r'(?:[A-Za-z_]\w*::)*\(anonymous namespace\)::[A-Za-z_]\w*', plain) or (
                    re.fullmatch(r'(?:[A-Za-z_]\w*::)*[A-Za-z_]\w*', plain)
                    and not plain.startswith(('std::', '__gnu_cxx::', 'testing::', 'nlohmann::', 'asio::', 'websocketpp::', '__'))):
                seen.add(plain)
        for name in seen:
            names[target][name].add(source)

found = 0
for target in sorted(names):
    for name, sources in sorted(names[target].items()):
        if len(sources) > 1:
            found += 1
            print(f'{target}: {name}: ' + ', '.join(sorted(sources)))
print(f'{found} names defined in more than one file of a target' if found else 'no name is defined twice in a target')
sys.exit(1 if found else 0)
EOF
