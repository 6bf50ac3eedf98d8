#!/bin/sh
# web/deps.sh DEPS JOBS: libxmp and libjpeg-turbo for wasm, from Debian's
# source packages, into DEPS/lib and DEPS/include.
#
# apt-get source runs with a source list, parts directory and package lists
# of its own under DEPS/apt: the list is the system's own apt sources with
# each "deb" made "deb-src", so the sources are those of the packages the
# native build links, Debian's patches applied.  Nothing of the system's
# configuration changes.
set -eu
deps=$1
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}   # Debian's acorn, for emcc's optimiser
jobs=$2
mkdir -p "$deps/apt/lists/partial" "$deps/apt/sources.list.d" "$deps/src" "$deps/lib" "$deps/include"
deps=$(cd "$deps" && pwd)
apt=$deps/apt

rm -f "$apt/sources.list" "$apt/sources.list.d/"*
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$apt/sources.list"
else
    : > "$apt/sources.list"
fi
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" > "$apt/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$apt/sources.list.d/$(basename "$f")"
done
mkdir -p "$apt/cache/archives/partial"
# As root apt would hand the downloads to its own user, who cannot write here.
sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox="-o APT::Sandbox::User=root"
aptget() {
    # shellcheck disable=SC2086
    apt-get -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d" \
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" $sandbox "$@"
}
echo "web/deps.sh: fetching the sources of libxmp and libjpeg-turbo"
aptget -q update >/dev/null
(cd "$deps/src" && rm -rf libxmp-* libjpeg-turbo-* && aptget -q source libxmp libjpeg-turbo >/dev/null)
xmp=$(find "$deps/src" -maxdepth 1 -type d -name 'libxmp-*' | head -n 1)
jpeg=$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
[ -n "$xmp" ] && [ -n "$jpeg" ] || { echo "web/deps.sh: apt-get source gave no source tree" >&2; exit 1; }

flags="-O2 -ffp-contract=off -fno-fast-math"
echo "web/deps.sh: building $(basename "$xmp") for wasm"
(cd "$xmp" &&
    emconfigure ./configure --host=wasm32-unknown-emscripten --disable-shared --enable-static \
        CFLAGS="$flags" >"$deps/libxmp-configure.log" 2>&1 &&
    emmake make -j "$jobs" >"$deps/libxmp-make.log" 2>&1) ||
    { echo "web/deps.sh: libxmp failed to build; see $deps/libxmp-*.log" >&2; exit 1; }
cp "$xmp/lib/libxmp.a" "$deps/lib/"
# xmp.h includes emscripten.h inside its extern "C", where C++ cannot have
# the templates it declares: included first, outside, it is not read again.
{ echo '#include <emscripten.h>'; cat "$xmp/include/xmp.h"; } > "$deps/include/xmp.h"

# The plain C path: no SIMD for wasm, and it decodes to the same bytes.
# The type sizes are given because CMake cannot run wasm to find them.
echo "web/deps.sh: building $(basename "$jpeg") for wasm"
(emcmake cmake -S "$jpeg" -B "$deps/jpeg-build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$flags" \
        -DWITH_SIMD=0 -DENABLE_SHARED=0 -DWITH_TURBOJPEG=0 \
        -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4 \
        >"$deps/libjpeg-configure.log" 2>&1 &&
    cmake --build "$deps/jpeg-build" -j "$jobs" --target jpeg-static >"$deps/libjpeg-make.log" 2>&1) ||
    { echo "web/deps.sh: libjpeg-turbo failed to build; see $deps/libjpeg-*.log" >&2; exit 1; }
cp "$deps/jpeg-build/libjpeg.a" "$deps/lib/"
cp "$jpeg/jpeglib.h" "$jpeg/jerror.h" "$jpeg/jmorecfg.h" "$deps/jpeg-build/jconfig.h" "$deps/include/"
