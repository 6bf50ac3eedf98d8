#!/usr/bin/env bash
# The programs as a new user meets them: help and version, where the data
# tree is found, why a run ends before it starts, Ctrl-C, and an installed
# copy.
#
#   newuser_run.sh CASE BUILD WORK
#
# BUILD is the build directory (the programs and data/ in it).  CASE is one of
#   help        --help, -h and --version of every program: text, status 0
#   say-why     no terminal for the set-up screen: one line on standard
#               error saying why, status 0
#   data        the data tree beside the executable, from MOLVERN_DATA, and
#               none at all (one line saying where it looked)
#   ctrl-c      Ctrl-C in a terminal while the demo plays ends with 130,
#               with and without the set-up screen before
#   install     cmake --install into a scratch prefix: every file in place,
#               and the installed demo and renderer find their data from
#               any directory
set -euo pipefail

case=$1 build=$2 work=$3/$1
demo=$build/molvern

fail() {
    echo "FAIL ($case): $*" >&2
    # A terminal still open: its end hangs the program in it up.
    [ -z "${script_pid:-}" ] || kill "$script_pid" 2>/dev/null || true
    for f in out err typescript; do
        if [ -f "$work/$f" ]; then
            echo "--- $f:" >&2
            cat -A "$work/$f" | head -60 >&2 || true
        fi
    done
    exit 1
}

[ -f "$build/data/short.xm" ] || fail "no data tree in $build/data (the assets target makes it)"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# A data tree whose module is the short one, so that a run ends quickly.
short_tree() {
    mkdir -p "$1"
    ln -s "$build/data/asc" "$1/asc"
    ln -s "$build/data/jpg" "$1/jpg"
    cp "$build/data/short.xm" "$1/molvern6.xm"
}

# Waits until the file $1 holds the text $2.
wait_for() {
    for _ in $(seq 600); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "no '$2' in $1 within 60 s"
}

# Runs "$@" in a terminal (script(1)) whose input is the fifo on fd 3;
# standard output is the terminal (saved in typescript), standard error
# goes to err; the exit status lands in status.  A job started in the
# background ignores SIGINT: the program gets the default action back, as
# from an interactive shell.
in_terminal() {
    rm -f in status typescript err
    mkfifo in
    local cmd="env --default-signal=INT $(printf '%q ' "$@") 2>err; echo \$? >status"
    script -qfec "$cmd" typescript <in >/dev/null 2>&1 &
    script_pid=$!
    exec 3>in
}

end_terminal() {
    for _ in $(seq 600); do
        [ -f status ] && break
        sleep 0.1
    done
    exec 3>&-
    wait "$script_pid" || true
    [ -f status ] || fail "no end within 60 s"
}

case $case in
help)
    for prog in molvern molvern-render molvern-probe; do
        for opt in --help -h; do
            status=0
            "$build/$prog" "$opt" >out 2>err </dev/null || status=$?
            [ "$status" = 0 ] || fail "$prog $opt: status $status"
            [ ! -s err ] || fail "$prog $opt wrote on standard error"
            grep -q "^usage: $prog" out || fail "$prog $opt: no usage line"
        done
        status=0
        "$build/$prog" --version >out 2>err </dev/null || status=$?
        [ "$status" = 0 ] && [ "$(cat out)" = "$prog 1.0.0" ] || fail "$prog --version: $status '$(cat out)'"
    done
    # Every option and variable the demo reads is in its help.
    "$demo" --help >out
    for word in MOLVERN_DATA MOLVERN_FPS MOLVERN_SCALE= MOLVERN_SCALING MOLVERN_FULLSCREEN MOLVERN_WAV \
        SDL_AUDIODRIVER SDL_VIDEODRIVER Alt+Enter F12; do
        grep -qF -- "$word" out || fail "molvern --help does not mention $word"
    done
    "$build/molvern-render" --help >out
    for word in --fps --from --to --png --max-seconds --music --y4m --scale --crf --help --version; do
        grep -qF -- "$word" out || fail "molvern-render --help does not mention $word"
    done
    ;;
say-why)
    short_tree tree
    export MOLVERN_DATA=$work/tree
    # No output that needs no questions, and no terminal; then an argument
    # and no terminal.
    for run in "none" "dummy x"; do
        set -- $run
        status=0
        SDL_AUDIODRIVER=$1 "$demo" ${2:+"$2"} </dev/null >out 2>err || status=$?
        [ "$status" = 0 ] || fail "$run: status $status"
        [ "$(wc -l <err)" = 1 ] || fail "$run: not one line on standard error"
        grep -q '^molvern: .*no terminal' err || fail "$run: the line does not say why"
        ! grep -q '>>>' out || fail "$run: the run went on past the banner"
    done
    grep -q 'an argument asks for the sound set-up' err || fail "the argument is not named as the reason"
    ;;
data)
    # A copy of the demo with a data tree beside it, run from elsewhere.
    mkdir bin elsewhere
    cp "$demo" bin/molvern
    short_tree bin/data
    status=0
    (cd elsewhere && ../bin/molvern </dev/null >../out 2>../err) || status=$?
    [ "$status" = 0 ] || fail "data beside the program: status $status"
    grep -qF -- '- Serving mankind since 1997 -' out || fail "data beside the program: the run did not end by the music"
    # MOLVERN_DATA chooses, even over a current directory that holds a
    # module: one without a module is the place the demo looked.
    mkdir chosen
    status=0
    (cd bin/data && MOLVERN_DATA=$work/chosen ../molvern </dev/null >../../out 2>../../err) || status=$?
    [ "$status" = 255 ] || fail "MOLVERN_DATA: status $status, 255 expected"
    grep -q "^molvern: no data tree .* in MOLVERN_DATA=$work/chosen;" err || fail "MOLVERN_DATA was not the place"
    # None at all: where it looked, then the music layer's error.
    rm -rf bin/data
    status=0
    (cd elsewhere && ../bin/molvern </dev/null >../out 2>../err) || status=$?
    [ "$status" = 255 ] || fail "no data: status $status, 255 expected"
    [ "$(sed -n 2p err)" = "MIDAS Error: File does not exist" ] || fail "no data: not the music layer's error after one line"
    grep -q "^molvern: no data tree .* in the current directory $work/elsewhere, $work/bin/data, " err ||
        fail "no data: the line does not say where it looked"
    ;;
ctrl-c)
    short_tree tree
    export MOLVERN_DATA=$work/tree SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy MOLVERN_FPS=35
    for with in plain setup; do
        if [ $with = plain ]; then
            in_terminal "$demo"
        else
            in_terminal "$demo" ask
            # SDL's default output, its rate and its mode, as preselected
            # (ncurses draws only what changes from one question to the next).
            wait_for typescript "Select Sound Card"
            sleep 0.2; printf '\r' >&3
            wait_for typescript "48000 Hz"
            sleep 0.2; printf '\r' >&3
            wait_for typescript "8-bit mono"
            sleep 0.2; printf '\r' >&3
        fi
        wait_for typescript ">>> Loading vesa bios extension..."
        sleep 0.3
        printf '\003' >&3
        end_terminal
        [ "$(cat status)" = 130 ] || fail "$with: status $(cat status) after Ctrl-C, 130 expected"
    done
    ;;
install)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >install.log || fail "cmake --install failed"
    for f in bin/molvern bin/molvern-render bin/molvern-probe share/molvern/molvern6.xm \
        share/molvern/asc/skrott.asc share/molvern/jpg share/man/man6/molvern.6 \
        share/man/man1/molvern-render.1 share/man/man1/molvern-probe.1 \
        share/applications/molvern.desktop share/icons/hicolor/scalable/apps/molvern.svg; do
        [ -e "$prefix/$f" ] || fail "not installed: $f"
    done
    ! [ -e "$prefix/share/molvern/short.xm" ] || fail "the test modules were installed"
    if command -v man >/dev/null; then
        for page in share/man/man6/molvern.6 share/man/man1/molvern-render.1 share/man/man1/molvern-probe.1; do
            MANWIDTH=80 man -l "$prefix/$page" 2>&1 >/dev/null | grep . && fail "$page: man warns"
        done
    fi
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$prefix/share/applications/molvern.desktop" || fail "the desktop entry is not valid"
    fi
    # From an unrelated directory: the renderer renders a frame, the demo
    # loads everything and a key ends it.
    mkdir elsewhere
    cd elsewhere
    status=0
    "$prefix/bin/molvern-render" --y4m --to 0.03 clip >../out 2>../err || status=$?
    [ "$status" = 0 ] && [ -s clip.y4m ] || fail "the installed renderer: status $status"
    export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
    in_terminal "$prefix/bin/molvern"
    wait_for typescript ">>> Loading vesa bios extension..."
    printf k >&3
    end_terminal
    [ "$(cat status)" = 0 ] || fail "the installed demo: status $(cat status)"
    grep -qF "You pushed dah fuckin' button..." typescript || fail "the installed demo did not end by the key"
    ;;
*) fail "unknown case" ;;
esac
echo "ok ($case)"
