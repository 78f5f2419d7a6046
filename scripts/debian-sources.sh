# shellcheck shell=bash
# Sourced by the dependency scripts: fetching Debian's source packages through apt, and the per-machine cache's
# stamps. The caller sets `cache` (the folder that receives src/ and the *.stamp files) and `jobs`.
#
# hold_cache_lock      takes the lock that guards the whole cache (apt's lists and downloads, the sources, the
#                     builds and the installed prefixes) for as long as the calling script runs; a second run waits
#                     for the first. A script started by one that holds it inherits it and goes on. A signal that
#                     ends the script ends what it started too.
# in_step COMMAND...  runs a long step (a download, an unpack, a build) as a child that does not hold the lock,
#                     and waits for it in a way a signal interrupts: a script ended while a build runs ends the
#                     build as well, and a step left running somehow never keeps the lock from the next run.
# private_apt SUITE [MORE...]   makes the functions below look only at the deb-src lines of the given suites of
#                     one Debian release (trixie; sid; bookworm bookworm-updates bookworm-security), through apt's
#                     own sources, lists and cache under ${KV_DEPS_CACHE:-~/.cache/korvane}/apt-SUITE: the
#                     machine's own sources and lists are never read or written. Without it, the machine's own apt
#                     configuration answers.

apt_options=()

hold_cache_lock() {
  local root=${KV_DEPS_CACHE:-$HOME/.cache/korvane}
  mkdir -p "$root"
  trap 'end_started 130' INT
  trap 'end_started 143' TERM
  trap 'end_started 129' HUP
  # Descriptor 9 already open on the lock file: the script that started this one holds it.
  if [ -e /dev/fd/9 ] && [ /dev/fd/9 -ef "$root/lock" ]; then
    return 0
  fi
  exec 9>>"$root/lock"
  if ! flock -n 9; then
    echo "waiting for another run to finish with the dependency cache in $root"
    flock 9
  fi
}

# The processes this script started, and theirs, deepest first.
started_processes() {
  local child
  for child in $(pgrep -P "$1"); do
    started_processes "$child"
    echo "$child"
  done
}

# end_started STATUS: ends everything this script started, then the script, with STATUS.
end_started() {
  local pids
  pids=$(started_processes $$)
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -TERM $pids 2>/dev/null
  exit "$1"
}

in_step() {
  "$@" 9>&- &
  wait "$!"
}

private_apt() {
  local suite=$1 mirror dir more
  dir=${KV_DEPS_CACHE:-$HOME/.cache/korvane}/apt-$suite
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
  # The machine's own Debian mirror, so a machine behind a local mirror keeps using it.
  mirror=$(sed -n 's/^URIs: *\(\S*debian\)\/*$/\1/p; s/^deb \(\[[^]]*\] *\)\?\(\S*debian\)\/* .*/\2/p' \
             /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -n 1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  : >"$dir/sources.list.new"
  for more in "$@"; do
    # Security updates live beside the archive, in its "-security" twin.
    case $more in
      *-security) echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror-security $more main" ;;
      *) echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $more main" ;;
    esac >>"$dir/sources.list.new"
  done
  mv "$dir/sources.list.new" "$dir/sources.list"
  apt_options=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o "Dir::Etc::sourceparts=$dir/sources.list.d"
               -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o "APT::Get::List-Cleanup=0")
  # As root apt hands downloads to its own user, who cannot enter a cache under root's home.
  if [ "$(id -u)" -eq 0 ]; then
    apt_options+=(-o "APT::Sandbox::User=root")
  fi
  # The lists are read again at most once a day.
  if ! cmp -s "$dir/sources.list" "$dir/sources.list.used" ||
     [ -z "$(find "$dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 -print -quit)" ]; then
    if ! apt-get "${apt_options[@]}" update >"$dir/update.log" 2>&1 ||
       grep -qE '^(E: |W: (Failed|Some index))' "$dir/update.log"; then
      if [ -z "$(find "$dir/lists" -maxdepth 1 -name '*Sources*' -print -quit)" ]; then
        cat "$dir/update.log" >&2
        echo "cannot read the source lists of Debian's $suite (see above)" >&2
        return 1
      fi
      echo "warning: could not refresh the source lists of Debian's $suite; using the lists from an earlier run" >&2
    else
      cp "$dir/sources.list" "$dir/sources.list.used"
    fi
  fi
}

# The upstream part of a Debian version: without its epoch, its Debian revision and its repack suffix
# (1:3.2.10+ds-1 -> 3.2.10).
upstream_version() {
  local version=${1#*:}
  version=${version%-*}
  echo "${version%%+*}"
}

# in_range VERSION [MINIMUM [BELOW]]: whether VERSION is at least MINIMUM and below BELOW (Debian's ordering).
in_range() {
  { [ -z "${2:-}" ] || dpkg --compare-versions "$1" ge "$2"; } &&
    { [ -z "${3:-}" ] || dpkg --compare-versions "$1" lt "$3"; }
}

# The versions of a source package that apt knows, newest first. With MINIMUM and BELOW, only those at least
# MINIMUM and below BELOW.
source_versions() {
  local package=$1 minimum=${2:-} below=${3:-} version
  for version in $(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' |
                   sort -V -r -u); do
    if in_range "$version" "$minimum" "$below"; then
      echo "$version"
    fi
  done
}

# The versions of a source package already unpacked in the cache by an earlier run, newest first, within the
# same bounds: a source Debian no longer offers can still be built again.
unpacked_versions() {
  local package=$1 minimum=${2:-} below=${3:-} folder version
  for folder in "$cache/src/$package"-*/; do
    [ -f "$folder.unpacked" ] || continue
    version=${folder%/}
    version=${version#"$cache/src/$package"-}
    if in_range "$version" "$minimum" "$below"; then
      echo "$version"
    fi
  done | sort -V -r -u
}

# The newest version of a source package that apt knows (within MINIMUM and BELOW when given); fails with a
# clear message when there is none.
source_version() {
  local version
  version=$(source_versions "$@" | sed -n 1p)
  if [ -z "$version" ]; then
    echo "no source package ${1}${2:+ of version $2 or newer}${3:+ below $3} is known to apt${apt_options:+ in the releases asked for}" >&2
    return 1
  fi
  echo "$version"
}

# fetch_source PACKAGE VERSION...: the first of the given versions that is unpacked in $cache/src/<package>-<version>
# or can be fetched from Debian's archive and unpacked there (a mirror may lack the newest); prints the folder.
fetch_source() {
  local package=$1 version folder
  shift
  for version in "$@"; do
    folder=$cache/src/$package-$version
    if [ -f "$folder/.unpacked" ]; then
      echo "$folder"
      return 0
    fi
    rm -rf "$folder" "$cache/src/download"
    mkdir -p "$cache/src/download"
    if (cd "$cache/src/download" && in_step apt-get "${apt_options[@]}" source --download-only "$package=$version" >&2)
    then
      in_step dpkg-source --no-check -x "$cache/src/download/"*.dsc "$folder" >&2
      rm -rf "$cache/src/download"
      touch "$folder/.unpacked"
      echo "$folder"
      return 0
    fi
  done
  echo "cannot fetch the source package $package (version $*) from Debian's archive" >&2
  return 1
}

# needs_build NAME KEY: whether the cached NAME was built from something else than KEY.
needs_build() {
  [ "$(cat "$cache/$1.stamp" 2>/dev/null)" != "$2" ]
}
built() {
  echo "$2" >"$cache/$1.stamp"
}
