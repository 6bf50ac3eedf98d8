#!/usr/bin/env bash
# The demo end to end, as a person runs it: in a copy of the data tree, with
# a chosen module as molvern6.xm, checking every byte it prints and how it
# exits.
#
#   spine_run.sh CASE DEMO DATA WORK
#
# CASE is one of
#   end-mark     short.xm: runs to its end mark (W 145)
#   last         short-last.xm: runs to order position 19
#   missing      no molvern6.xm: the music layer's error, status 255
#   key          in a terminal (a pty), a key typed during the run ends it;
#                the terminal's modes are the same afterwards
#   signal       in a terminal, SIGTERM ends the run; the modes are restored
set -euo pipefail

case=$1 demo=$2 data=$3 work=$4/$1

fail() {
    echo "FAIL ($case): $*" >&2
    for f in out err status; do
        if [ -f "$work/$f" ]; then
            echo "--- $f:" >&2
            cat -A "$work/$f" >&2 || true
        fi
    done
    exit 1
}

[ -d "$data/asc" ] && [ -d "$data/jpg" ] && [ -f "$data/short.xm" ] ||
    fail "no data tree in $data (the assets target makes it)"

rm -rf "$work"
mkdir -p "$work"
ln -s "$data/asc" "$work/asc"
ln -s "$data/jpg" "$work/jpg"
case $case in
end-mark | key | signal) cp "$data/short.xm" "$work/molvern6.xm" ;;
last) cp "$data/short-last.xm" "$work/molvern6.xm" ;;
missing) ;;
*) fail "unknown case" ;;
esac
cd "$work"
# SDL's dummy audio driver is no output, and the music layer would ask for a
# sound card (and, with no terminal, stop there); its WAV writer is detected
# as the card that needs no questions, and takes the music in real time.
export MOLVERN_WAV="$work/music.wav"

# The whole of a file, trailing line ends included, into WHOLE.
whole() {
    local s
    s=$(cat "$1"; printf x)
    WHOLE=${s%x}
}

closing=$' \t\t\t  \t- Serving mankind since 1997 -            \n'
pushed="You pushed dah fuckin' button..."

# Waits until the demo has printed LINE (it is line-buffered).
wait_for_line() {
    for _ in $(seq 600); do
        grep -qxF -- "$1" out 2>/dev/null && return 0
        sleep 0.1
    done
    fail "no '$1' within 60 s"
}

# What the start-up prints up to the display set-up, taking the banner and
# the device lines from the output itself: the banner is whatever comes
# before the first progress line, and must be there.
startup_text() {
    local out=$1 banner using
    banner=${out%%">>> Initializing Midas music system..."*}
    [ -n "$banner" ] && [ "$banner" != "$out" ] || fail "no banner before the first progress line"
    using=$(grep -A1 '^>>> Using ' out || true)
    [[ $using =~ ^'>>> Using '.+$'\n''    '.+', using port '[0-9A-F]+', IRQ '-?[0-9]+' and DMA '-?[0-9]+$ ]] ||
        fail "no well-formed '>>> Using ' line"
    BANNER=$banner
    STARTUP="$banner>>> Initializing Midas music system..."$'\n'"$using"$'\n'
}

loaded=$'>>> Loading data...\n>>> for faen!!\n>>> Loading vesa bios extension...\n'

case $case in
end-mark | last | missing)
    status=0
    "$demo" </dev/null >out 2>err || status=$?
    echo "$status" >status
    whole out
    out=$WHOLE
    startup_text "$out"
    if [ "$case" = missing ]; then
        [ "$status" = 255 ] || fail "exit status $status, 255 expected"
        whole err && [ "$WHOLE" = $'MIDAS Error: File does not exist\n' ] || fail "not the music layer's error"
        [ "$out" = "$STARTUP" ] || fail "standard output is not the start-up up to the '>>> Using ' line"
    else
        [ "$status" = 0 ] || fail "exit status $status, 0 expected"
        [ "$out" = "$STARTUP$loaded$BANNER$closing" ] || fail "standard output differs from the start-up, the banner and the closing line"
    fi
    ;;
key | signal)
    # script(1) gives the demo a terminal; its input comes through a fifo
    # held open here, so that it sees no end of input of its own.
    mkfifo in
    cmd="stty -g >stty.before; \"$demo\" </dev/tty >out 2>err & echo \$! >pid; wait \$!; echo \$? >status; stty -g >stty.after"
    script -qfec "$cmd" /dev/null <in >/dev/null 2>&1 &
    script_pid=$!
    exec 3>in
    if [ "$case" = key ]; then
        wait_for_line ">>> Initializing Midas music system..."
        printf k >&3
    else
        wait_for_line ">>> Loading data..."
        kill -TERM "$(cat pid)"
    fi
    for _ in $(seq 600); do
        [ -f stty.after ] && break
        sleep 0.1
    done
    exec 3>&-
    wait "$script_pid" || true
    [ -f stty.after ] || fail "the demo did not end within 60 s"
    cmp -s stty.before stty.after || fail "terminal modes differ afterwards: $(cat stty.before) / $(cat stty.after)"
    status=$(cat status)
    whole out
    out=$WHOLE
    if [ "$case" = key ]; then
        [ "$status" = 0 ] || fail "exit status $status, 0 expected"
        startup_text "$out"
        [ "$out" = "$STARTUP$loaded$BANNER$pushed" ] || fail "standard output differs from the start-up, the banner and '$pushed'"
    else
        [ "$status" = 143 ] || fail "exit status $status, 143 (SIGTERM) expected"
    fi
    ;;
esac
echo "ok ($case)"
