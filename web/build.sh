#!/bin/sh
# web/build.sh BUILD DATA: the demo for the browser, into BUILD (build-web/):
# molvern.html beside molvern.js, molvern.wasm and molvern.data, the files
# of the data tree DATA that the demo reads packaged with Emscripten's file
# packager.
#
# libxmp and libjpeg-turbo are built for wasm from Debian's source packages,
# fetched by apt-get source into BUILD/deps with a source list and package
# lists of its own (the system's apt configuration is not touched), once.
set -eu
[ $# -eq 2 ] || { echo "usage: web/build.sh BUILD DATA" >&2; exit 2; }
web=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
data=$(cd "$2" && pwd)
deps=$build/deps
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
# Debian's emcc runs its optimiser on the machine's node, which must find
# Debian's acorn.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

if [ ! -f "$deps/lib/libxmp.a" ] || [ ! -f "$deps/lib/libjpeg.a" ]; then
    "$web/deps.sh" "$deps" "$jobs"
fi

# The package holds what the demo reads: the module, the objects, the
# pictures and the films.  The rest of the data tree (the tests' short
# modules, screenshots taken there, the generator's stamp) stays out.  The
# files are copied with their times into BUILD/data; BUILD/data.list
# changes, and the page is linked again, only when one of them has.
stage=$build/data
[ -f "$data/molvern6.xm" ] || { echo "web/build.sh: $data has no molvern6.xm: it is not a data tree" >&2; exit 1; }
rm -rf "$stage.new"
mkdir -p "$stage.new/asc" "$stage.new/jpg/film"
(
    cd "$data"
    for f in molvern6.xm asc/*.asc jpg/*.jpg jpg/film/*.jpg; do
        [ ! -f "$f" ] || cp -p "$f" "$stage.new/$f"
    done
)
rm -rf "$stage"
mv "$stage.new" "$stage"
(cd "$stage" && find . -type f -printf '%P %s %T@\n' | LC_ALL=C sort) >"$build/data.list.new"
if cmp -s "$build/data.list.new" "$build/data.list"; then
    rm "$build/data.list.new"
else
    mv "$build/data.list.new" "$build/data.list"
fi

if ! emcmake cmake -S "$web" -B "$build/obj" -DCMAKE_BUILD_TYPE=Release -DDEPS="$deps" -DDATA="$stage" \
    -DDATA_LIST="$build/data.list" \
    >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
fi
echo "web/build.sh: building the page (output in $build/build.log)"
if ! cmake --build "$build/obj" -j "$jobs" >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    echo "web/build.sh: the build failed; its output is above and in $build/build.log" >&2
    exit 1
fi
for f in molvern.html molvern.js molvern.wasm molvern.data; do
    cp "$build/obj/$f" "$build/$f.tmp"
    mv "$build/$f.tmp" "$build/$f"
done
echo "web/build.sh: the page is $build/molvern.html"
