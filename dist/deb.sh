#!/bin/sh
# dist/deb.sh SOURCE BUILD [JOBS]: builds the Debian package of SOURCE in the
# folder BUILD (a build of its own, installed under /usr with the programs
# in /usr/games) and prints the package's path.  Needs dpkg-dev for the
# package's library dependencies.  The build's output goes to BUILD/build.log
# and is shown when a step fails.
set -eu
src=$1 dir=$2 jobs=${3:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$dir"
log=$dir/build.log
cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_BINDIR=games -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
cmake --build "$dir" -j "$jobs" --target molvern molvern-render molvern-probe assets >>"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB) >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
ls "$dir"/package/molvern_*.deb
