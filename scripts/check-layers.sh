#!/usr/bin/env bash
# Checks that dependencies point down: every #include of the sources goes to a folder its own folder may use,
# and the libraries' CMake links form no cycle and follow the same rules. Exits 1 naming each file and rule
# broken. docs/decisions.md explains the layers.
#
#   scripts/check-layers.sh            check the includes and the links
#   scripts/check-layers.sh --includes check the includes only (no CMake run)
set -euo pipefail
cd "$(dirname "$0")/.."

# The rules: a source folder, then the folders its files may include (and its library may link), lowest first.
# A folder may always use itself. A subfolder that is not listed belongs to its nearest listed parent (its files
# are part of the parent's library: game/battle/scene is game/battle). A source outside every listed folder is an
# error, so a new top-level folder joins the table on purpose. tests/, bench/ and fuzz/ are
# programs at the top and are not checked.
rules='
runtime/base:
disc:            runtime/base
psyq:            runtime/base disc
platform:        runtime/base psyq
settings:        runtime/base disc platform
runtime/host:    runtime/base disc psyq platform settings
game/ap:         runtime/base disc psyq settings
ap_net:          runtime/base
mods:            runtime/base disc
tools:           runtime/base disc psyq platform game/ap
game/title:      runtime/base runtime/host disc psyq platform settings mods game/ap
game/field:      runtime/base runtime/host disc psyq platform settings mods game/ap game/title
game/battle:     runtime/base runtime/host disc psyq platform settings mods game/ap game/title game/field
game/menu:       runtime/base runtime/host disc psyq platform settings mods game/ap game/field game/title
game/ap/logic:   runtime/base runtime/host disc psyq platform settings mods game/ap ap_net game/title game/field game/battle game/menu
tools/dev:       runtime/base runtime/host disc psyq platform settings mods game/ap ap_net game/ap/logic tools game/field game/title game/battle game/menu
runtime/startup: runtime/base runtime/host disc psyq platform settings mods game/ap game/ap/logic ap_net tools tools/dev game/field game/title game/battle game/menu
setup:           runtime/base disc psyq platform settings game/ap mods tools
'

# Libraries of each folder, for the link check.
libraries='
kv_base:         runtime/base
kv_disc:         disc
kv_psyq:         psyq
kv_platform:     platform
kv_settings:     settings
kv_host:         runtime/host
kv_game_field:   game/field
kv_game_title:   game/title
kv_game_menu:    game/menu
kv_game_battle:  game/battle
kv_game_ap:      game/ap
kv_game_ap_logic: game/ap/logic
kv_ap_net:       ap_net
kv_ap_net_ws:    ap_net
kv_mods:         mods
kv_tools:        tools
kv_devtools:     tools/dev
kv_startup:      runtime/startup
kv_setup:        setup
'

links=1
if [ "${1:-}" = "--includes" ]; then links=0; fi

graph=""
if [ "$links" = 1 ]; then
  # The link graph of a configure without tests, benchmarks or fuzz targets, in a scratch folder.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  if ! cmake -S . -B "$scratch/build" -G Ninja -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF \
      --graphviz="$scratch/links.dot" >"$scratch/configure.log" 2>&1; then
    cat "$scratch/configure.log"
    echo "check-layers: CMake could not configure the project"
    exit 1
  fi
  graph="$scratch/links.dot"
fi

RULES="$rules" LIBRARIES="$libraries" GRAPH="$graph" python3 - <<'EOF'
import os
import re
import subprocess
import sys

def table(text):
    out = {}
    for line in text.strip().splitlines():
        key, _, rest = line.partition(':')
        out[key.strip()] = rest.split()
    return out

rules = table(os.environ['RULES'])
folders = sorted(rules, key=len, reverse=True)  # deepest folder first
problems = []

def folder_of(path):
    for folder in folders:
        if path == folder or path.startswith(folder + '/'):
            return folder
    return None

def allowed(user, used):
    return used == user or used in rules[user]

# ---- Includes ----
files = subprocess.run(['git', 'ls-files', '-co', '--exclude-standard', '*.h', '*.cpp'],
                       capture_output=True, text=True, check=True).stdout.split()
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
for path in files:
    if path.split('/')[0] in ('tests', 'bench', 'fuzz', 'build'):
        continue
    if not os.path.exists(path):
        continue
    user = folder_of(path)
    if user is None:
        problems.append(f'{path}: the folder is not in the layer table of scripts/check-layers.sh')
        continue
    with open(path, encoding='utf-8', errors='replace') as source:
        for number, line in enumerate(source, 1):
            match = include.match(line)
            if not match:
                continue
            target = match.group(1)
            used = folder_of(target)
            if used is None:
                if '/' in target and os.path.exists(target):
                    problems.append(f'{path}:{number}: includes "{target}", from a folder no source may use')
                continue
            if not allowed(user, used):
                may = ' '.join(rules[user]) or 'nothing of ours'
                problems.append(f'{path}:{number}: includes "{target}" ({used}), but {user} may only use: {may}')

# ---- Links ----
graph = os.environ['GRAPH']
if graph:
    owners = {name: folders[0] for name, folders in table(os.environ['LIBRARIES']).items()}
    names = {}
    edges = {}
    node = re.compile(r'^\s*"?(node\d+)"?\s*\[\s*label\s*=\s*"([^"]+)"')
    edge = re.compile(r'^\s*"?(node\d+)"?\s*->\s*"?(node\d+)"?')
    with open(graph) as dot:
        for line in dot:
            m = node.match(line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = edge.match(line)
            if m:
                edges.setdefault(m.group(1), set()).add(m.group(2))
    links = {}
    for a, targets in edges.items():
        for b in targets:
            la, lb = names.get(a, a), names.get(b, b)
            links.setdefault(la, set()).add(lb)
            if la in owners and lb in owners and not allowed(owners[la], owners[lb]):
                problems.append(f'CMake: {la} ({owners[la]}) links {lb} ({owners[lb]}), '
                                f'but {owners[la]} may only use: {" ".join(rules[owners[la]]) or "nothing of ours"}')
    # A cycle among the libraries, found by a depth-first walk.
    state = {}
    def walk(name, trail):
        state[name] = 1
        for nxt in sorted(links.get(name, ())):
            if state.get(nxt) == 1:
                cycle = trail[trail.index(nxt):] + [nxt]
                problems.append('CMake: the library links form a cycle: ' + ' -> '.join(cycle))
            elif nxt not in state:
                walk(nxt, trail + [nxt])
        state[name] = 2
    for name in sorted(links):
        if name not in state:
            walk(name, [name])

for problem in problems:
    print(problem)
if problems:
    print(f'check-layers: {len(problems)} problem(s)')
    sys.exit(1)
print('check-layers: every include and link points down')
EOF
