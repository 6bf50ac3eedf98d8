#!/bin/sh
# ./molvern.sh run [ARGS...]   install what is missing, build, run the demo in build/data
# ./molvern.sh test            install what is missing, build, run the whole test suite
#
# For a fresh Debian 12 machine.  Packages are installed with apt-get (with
# sudo when not root) only when some are missing.  The build makes the demo,
# the probe, the tools and the data tree (build/data: the music, objects and
# pictures, generated from the source).
set -eu

usage() {
    echo "usage: ./molvern.sh run [ARGS...] | ./molvern.sh test" >&2
    exit 2
}
[ $# -ge 1 ] || usage
what=$1
shift
case $what in
run | test) ;;
*) usage ;;
esac
cd "$(dirname "$0")"

packages="build-essential cmake pkg-config libsdl2-dev libxmp-dev libjpeg-dev libncurses-dev
libgtest-dev libbenchmark-dev libfreetype-dev fonts-dejavu-core fonts-dejavu-extra libpng-dev
zlib1g-dev bsdutils valgrind xvfb xauth"
missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "molvern.sh: installing$missing"
    if [ "$(id -u)" -eq 0 ]; then
        sudo=""
    elif command -v sudo >/dev/null 2>&1; then
        sudo="sudo"
    else
        echo "molvern.sh: these packages are missing and there is no sudo: $missing" >&2
        exit 1
    fi
    $sudo apt-get update
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

# The tests run one at a time: a few of them play music on the wall clock
# and count the rows it reached, which a machine busy with other tests can
# put off.
if [ "$what" = test ]; then
    exec ctest --test-dir build --output-on-failure
fi
if [ ! -f build/data/molvern6.xm ]; then
    echo "molvern.sh: build/data has no molvern6.xm: the data tree was not generated" >&2
    exit 1
fi
cd build/data
# No display server to show the window on: neither DISPLAY nor WAYLAND_DISPLAY
# is set, and SDL_VIDEODRIVER was not chosen by hand (SDL_VIDEODRIVER=dummy
# still runs the demo headless).  SDL would otherwise fall back to a driver
# that shows nothing, so the demo is rendered to a video file instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
    video="$(cd .. && pwd)/molvern-video"
    if command -v ffmpeg >/dev/null 2>&1; then
        where="$video.mp4"
    else
        where="$video.y4m and $video.wav (install ffmpeg for one MP4 file)"
    fi
    echo "molvern.sh: no display server (DISPLAY and WAYLAND_DISPLAY are unset): rendering the demo to $where with molvern-render instead"
    exec ../molvern-render "$video"
fi
exec ../molvern "$@"
