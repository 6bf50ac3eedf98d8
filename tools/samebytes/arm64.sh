#!/bin/bash
# tools/samebytes/arm64.sh [--install] [X86_BUILD]
#
# Cross-compiles the program for arm64 (Debian's g++-aarch64-linux-gnu and
# the arm64 development packages through multiarch) into build-arm64, runs
# the byte-exact test suites there under qemu-aarch64, and compares the
# arm64 build's fingerprint (tools/samebytes/fingerprint.sh: data tree,
# probe outputs, frame hashes) with that of the x86 build X86_BUILD (default
# build, which must be built).  --install first installs what is missing
# (root or sudo; adds the arm64 architecture to dpkg).  BUILD_TYPE chooses
# the configuration (default RelWithDebInfo).  Exit status 0 when
# every suite passes and the fingerprints are the same.
#
# Without binfmt_misc the host cannot start an arm64 program by itself: the
# programs that the tests and the build start by path (the probe, the
# asset generator) are replaced, once linked, by two-line scripts that start
# the real program (NAME.arm64) under qemu.  The build then generates the
# exact data tree with the arm64 generator (not the remaster tree, which
# would take most of the run under the emulator).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$(pwd)

install=0
if [ "${1:-}" = --install ]; then
    install=1
    shift
fi
x86=${1:-build}
out=build-arm64
type=${BUILD_TYPE:-RelWithDebInfo}
start=$(date +%s)
took() { echo "arm64.sh: $1 after $(( $(date +%s) - start )) s"; }
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8

arm64_dev="libsdl2-dev libxmp-dev libjpeg-dev libncurses-dev libgtest-dev libbenchmark-dev libpng-dev
libfreetype-dev zlib1g-dev"
missing=""
command -v aarch64-linux-gnu-g++ > /dev/null || missing="$missing g++-aarch64-linux-gnu"
command -v qemu-aarch64 > /dev/null || missing="$missing qemu-user"
for p in $arm64_dev; do
    dpkg-query -W -f='${Status}' "$p:arm64" 2> /dev/null | grep -q 'install ok installed' ||
        missing="$missing $p:arm64"
done
if [ -n "$missing" ]; then
    if [ $install -eq 0 ]; then
        echo "arm64.sh: missing:$missing (run with --install)" >&2
        exit 1
    fi
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "arm64.sh: installing$missing"
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $sudo dpkg --add-architecture arm64
    fi
    $sudo apt-get update
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

mkdir -p "$out"
cat > "$out/toolchain.cmake" << 'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
TOOLCHAIN
took "installed"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_TOOLCHAIN_FILE="$src/$out/toolchain.cmake" \
    -DMOLVERN_REMASTER_TREE=OFF > /dev/null

# The two programs started by path, then their stand-ins.
cmake --build "$out" -j "$jobs" --target molvern-probe molvern-assets
for prog in molvern-probe molvern-assets; do
    if ! head -c 2 "$out/$prog" | grep -q '#!'; then
        mv "$out/$prog" "$out/$prog.arm64"
        printf '#!/bin/sh\nexec qemu-aarch64 "$0.arm64" "$@"\n' > "$out/$prog"
        chmod +x "$out/$prog"
    fi
done

# The byte-exact suites (tools/samebytes/suites.sh) and what they need.
# shellcheck disable=SC2046
cmake --build "$out" -j "$jobs" --target $(tools/samebytes/suites.sh --targets)
took "built, data tree generated"
status=0
ctest --test-dir "$out" -j "$jobs" --output-on-failure -R "$(tools/samebytes/suites.sh)" || status=1

took "suites run"
# The remaster tree is not generated here (MOLVERN_REMASTER_TREE=OFF): the
# x86 fingerprint is compared without its lines.
tools/samebytes/fingerprint.sh "$out" > "$out/fingerprint.txt" || status=1
tools/samebytes/fingerprint.sh "$x86" | grep -v '^data/remaster/' > "$out/fingerprint-x86.txt" || status=1
if diff "$out/fingerprint-x86.txt" "$out/fingerprint.txt" > "$out/fingerprint.diff"; then
    echo "arm64.sh: fingerprint the same as $x86's ($(wc -l < "$out/fingerprint.txt") outputs)"
else
    echo "arm64.sh: fingerprints differ from $x86's (first lines of $out/fingerprint.diff):"
    head -20 "$out/fingerprint.diff"
    status=1
fi
took "done"
exit $status
