#!/bin/sh
# ./molvern.sh run [ARGS...]   install what is missing, build, run the demo in build/data
#                              (with no display server: render it to a video,
#                              ARGS being molvern-render's options)
# ./molvern.sh test            install what is missing, build, run the whole test suite
# ./molvern.sh web [--build-only]   the same for the browser: build into build-web/ and
#                               serve the page on 127.0.0.1 (--build-only: do not serve)
# ./molvern.sh deb             install what is missing, build the Debian package
#                              (build-deb/package/molvern_VERSION_ARCH.deb)
#
# For a fresh Debian 12 machine.  Packages are installed with apt-get (with
# sudo when not root) only when some are missing.  The build makes the demo,
# the probe, the tools and the data tree (build/data: the music, objects and
# pictures, generated from the source).
set -eu

usage() {
    echo "usage: ./molvern.sh run [ARGS...] | ./molvern.sh test | ./molvern.sh web [--build-only] | ./molvern.sh deb" >&2
    exit 2
}
[ $# -ge 1 ] || usage
what=$1
shift
case $what in
run | test) ;;
deb) [ $# -eq 0 ] || usage ;;
web)
    case "$*" in
    "" | --build-only) ;;
    *) usage ;;
    esac
    ;;
*) usage ;;
esac
cd "$(dirname "$0")"

packages="build-essential cmake pkg-config libsdl2-dev libxmp-dev libjpeg-dev libncurses-dev
libgtest-dev libbenchmark-dev libfreetype-dev fonts-dejavu-core fonts-dejavu-extra libpng-dev
zlib1g-dev bsdutils valgrind"
# The window's tests run on an X server of their own; the package's test
# validates the metainfo and builds the package; the set-up screen is read
# in a terminal of tmux.
if [ "$what" = test ]; then
    packages="$packages xvfb xauth appstream dpkg-dev tmux"
fi
# dpkg-shlibdeps (dpkg-dev) names the libraries the package depends on.
if [ "$what" = deb ]; then
    packages="$packages dpkg-dev"
fi
# The browser build: Emscripten (with its python3 and node), and dpkg-dev
# to unpack the Debian source packages of libxmp and libjpeg-turbo.
if [ "$what" = web ]; then
    packages="$packages emscripten dpkg-dev"
fi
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
# The package is a build of its own, installed under /usr with the programs
# in /usr/games; its output goes to build-deb/build.log.
if [ "$what" = deb ]; then
    echo "molvern.sh: building the Debian package (output in build-deb/build.log)"
    deb=$(dist/deb.sh . build-deb "$jobs")
    echo "molvern.sh: the package is $deb; install it with: sudo apt install ./$deb"
    exit 0
fi

# The build's output goes to build/build.log; it is shown when the build
# fails.
mkdir -p build
log=build/build.log
# For the browser only the data tree is needed from the native build.
targets=""
[ "$what" = web ] && targets="--target assets"
# The build's progress, from its log, while it runs: one line kept up to
# date on a terminal, a line at every tenth otherwise.  It runs beside the
# build, which keeps the terminal's Ctrl-C; it ends with the build.
progress() {
    last=-1
    while sleep 1; do
        pct=$(sed -n 's/^\[ *\([0-9]*\)%\].*/\1/p' "$log" 2>/dev/null | tail -n 1)
        [ -n "$pct" ] && [ "$pct" != "$last" ] || continue
        if [ -t 1 ]; then
            printf '\rmolvern.sh: building: %3s%%' "$pct"
        elif [ $((pct / 10)) -ne $((last / 10)) ]; then
            echo "molvern.sh: building: $pct%"
        fi
        last=$pct
    done
}
echo "molvern.sh: building (output in $log)"
: >"$log"
progress &
progress_pid=$!
trap 'kill "$progress_pid" 2>/dev/null || true' EXIT
status=0
# shellcheck disable=SC2086
{ cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j "$jobs" $targets; } >"$log" 2>&1 ||
    status=$?
kill "$progress_pid" 2>/dev/null || true
wait "$progress_pid" 2>/dev/null || true
trap - EXIT
[ ! -t 1 ] || printf '\n'
if [ $status -ne 0 ]; then
    cat "$log" >&2
    echo "molvern.sh: the build failed; its output is above and in $log" >&2
    exit 1
fi
if [ "$what" = web ]; then
    # The page is built from the same sources by web/build.sh.
    web/build.sh build-web build/data
    [ "${1:-}" = --build-only ] && exit 0
    exec python3 web/serve.py build-web
fi

# The tests run side by side; the few that measure the wall clock (music
# played in real time, signals after a pause) are marked to run alone.
if [ "$what" = test ]; then
    exec ctest --test-dir build --output-on-failure -j "$jobs"
fi
if [ ! -f build/data/molvern6.xm ]; then
    echo "molvern.sh: build/data has no molvern6.xm: the data tree was not generated" >&2
    exit 1
fi
cd build/data
# No display server to show the window on: neither DISPLAY nor WAYLAND_DISPLAY
# is set, and SDL_VIDEODRIVER was not chosen by hand (SDL_VIDEODRIVER=dummy
# still runs the demo headless).  SDL would otherwise fall back to a driver
# that shows nothing, so the demo is rendered to a video file instead; the
# arguments are then molvern-render's options (--fps, --from, --to, --scale,
# --crf, --y4m, --png, --music, --max-seconds).  A render made by the same
# programs, data and options is not made again.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
    video="$(cd .. && pwd)/molvern-video"
    kind=mp4
    if ! command -v ffmpeg >/dev/null 2>&1; then
        kind=y4m
    fi
    for a in "$@"; do
        [ "$a" != --y4m ] || kind=y4m
    done
    if [ $kind = mp4 ]; then
        where="$video.mp4"
        files="$video.mp4"
    else
        where="$video.y4m and $video.wav"
        files="$video.y4m $video.wav"
        command -v ffmpeg >/dev/null 2>&1 || where="$where (install ffmpeg for one MP4 file)"
    fi
    options="$kind $*"
    fresh=yes
    for f in $files "$video.options"; do
        if [ ! -f "$f" ] || [ ../molvern-render -nt "$f" ] || [ .stamp -nt "$f" ]; then
            fresh=no
        fi
    done
    if [ $fresh = yes ] && [ "$(cat "$video.options")" = "$options" ]; then
        echo "molvern.sh: no display server (DISPLAY and WAYLAND_DISPLAY are unset): $where is up to date (same build, data and options); delete it to render again"
        exit 0
    fi
    echo "molvern.sh: no display server (DISPLAY and WAYLAND_DISPLAY are unset): rendering the demo to $where with molvern-render instead"
    rm -f "$video.options"
    status=0
    ../molvern-render "$@" "$video" || status=$?
    [ $status -ne 0 ] || printf '%s\n' "$options" >"$video.options"
    exit $status
fi
exec ../molvern "$@"
