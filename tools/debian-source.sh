#!/bin/sh
# tools/debian-source.sh DIR PACKAGE...: the Debian source packages named,
# Debian's patches applied, unpacked under DIR/src (what was there of them
# before is removed first).
#
# apt-get source runs with a source list, parts directory, package lists and
# cache of its own under DIR/apt: the list is the system's own apt sources
# with each "deb" made "deb-src", so the sources are those of the packages
# the native build links.  Nothing of the system's configuration changes.
# apt-get's output goes to DIR/apt.log, shown when it fails.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 DIR PACKAGE..." >&2; exit 64; }
dir=$1
shift
mkdir -p "$dir/apt/lists/partial" "$dir/apt/sources.list.d" "$dir/apt/cache/archives/partial" "$dir/src"
dir=$(cd "$dir" && pwd)
apt=$dir/apt
log=$dir/apt.log

rm -f "$apt/sources.list" "$apt/sources.list.d/"*
: >"$apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
done
# As root apt would hand the downloads to its own user, who cannot write
# here; and the private state needs no lock of the system's.
sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox="-o APT::Sandbox::User=root"
aptget() {
    # shellcheck disable=SC2086
    apt-get -q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d" \
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=1 $sandbox "$@"
}
for p in "$@"; do
    rm -rf "$dir/src/$p"-[0-9]* "$dir/src/$p"_*
done
{ aptget update && (cd "$dir/src" && aptget source "$@"); } >"$log" 2>&1 ||
    { tail -20 "$log" >&2; echo "$0: apt-get source $* failed; its output is in $log" >&2; exit 1; }
for p in "$@"; do
    [ -n "$(find "$dir/src" -maxdepth 1 -type d -name "$p-*" | head -n 1)" ] ||
        { echo "$0: apt-get source gave no source tree for $p" >&2; exit 1; }
done
