#!/bin/sh
# Builds the two libraries the loaders hand their files to, libjpeg-turbo and
# libxmp, from Debian's source packages with the fuzzer's instrumentation
# (AddressSanitizer, UndefinedBehaviorSanitizer, coverage), as static
# libraries under PREFIX:
#   tools/fuzz/instrumented-libs.sh PREFIX
# then configure the fuzz build with -DMOLVERN_FUZZ_LIBS=PREFIX.
#
# The sources come through tools/debian-source.sh, which leaves the system's
# apt configuration untouched.  Nothing is kept in the repository.  Needs
# dpkg-dev, clang and cmake; a second run reuses what the first built.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 64; }
prefix=$(realpath -m "$1")
[ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libxmp.a" ] && exit 0
work=$prefix/work
rm -rf "$work"
want=""
[ -f "$prefix/lib/libjpeg.a" ] || want="$want libjpeg-turbo"
[ -f "$prefix/lib/libxmp.a" ] || want="$want libxmp"
# shellcheck disable=SC2086
"$(dirname "$0")/../debian-source.sh" "$work" $want

# A sanitizer's report inside a library ends the run as one in our code does.
# Four checks are left out for libxmp: its mixer shifts negative samples left
# (defined by every compiler here), its volume envelope arithmetic can pass
# the range of int on extreme envelopes and fade-outs (a wrong loudness, no
# memory touched), its player converts out-of-range periods to int (the same
# kind: a wrong pitch, no memory touched), and its tone portamento can index an
# instrument's key map at -1 when the channel's last note was dropped (FT2's
# note range); that read stays inside the instrument's own record and its
# result is clamped.  AddressSanitizer still sees every read outside it.
flags="-g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
jobs=${FUZZ_JOBS:-4}

jpeg=$(find "$work/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
if [ -n "$jpeg" ]; then
    # Only the static library and its headers are wanted, and copied by hand
    # (the project's install step writes outside the prefix).
    { cmake -S "$jpeg" -B "$work/jpeg-build" -DCMAKE_C_COMPILER=clang -DCMAKE_C_FLAGS="$flags" \
          -DCMAKE_BUILD_TYPE=None -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
          -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib &&
      cmake --build "$work/jpeg-build" -j "$jobs" --target jpeg-static &&
      mkdir -p "$prefix/lib" "$prefix/include" && cp "$work/jpeg-build/libjpeg.a" "$prefix/lib/" &&
      cp "$jpeg/jpeglib.h" "$jpeg/jerror.h" "$jpeg/jmorecfg.h" "$work/jpeg-build/jconfig.h" "$prefix/include/"; } >"$work/jpeg.log" 2>&1 ||
        { tail -30 "$work/jpeg.log" >&2; exit 1; }
fi

xmp=$(find "$work/src" -maxdepth 1 -type d -name 'libxmp-*' | head -n 1)
if [ -n "$xmp" ]; then
    (cd "$xmp" && CC=clang CFLAGS="$flags -fno-sanitize=shift-base,signed-integer-overflow,array-bounds,float-cast-overflow" ./configure --prefix="$prefix" --libdir="$prefix/lib" \
        --disable-shared --enable-static && make -j "$jobs" && make install) >"$work/xmp.log" 2>&1 ||
        { tail -30 "$work/xmp.log" >&2; exit 1; }
fi

rm -rf "$work"
echo "instrumented libjpeg-turbo and libxmp in $prefix"
