#!/bin/sh
# web/deps.sh DEPS JOBS: libxmp and libjpeg-turbo for wasm, from Debian's
# source packages, into DEPS/lib and DEPS/include.
#
# The sources come through tools/debian-source.sh: Debian's patches
# applied, nothing of the system's configuration changed.
set -eu
deps=$1
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}   # Debian's acorn, for emcc's optimiser
jobs=$2
mkdir -p "$deps/lib" "$deps/include"
deps=$(cd "$deps" && pwd)
echo "web/deps.sh: fetching the sources of libxmp and libjpeg-turbo"
"$(dirname "$0")/../tools/debian-source.sh" "$deps" libxmp libjpeg-turbo
xmp=$(find "$deps/src" -maxdepth 1 -type d -name 'libxmp-*' | head -n 1)
jpeg=$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)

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
