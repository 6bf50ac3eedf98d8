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
#   no-display   no display can be opened: the first VARNEK line, status 0
#   key          in a terminal (a pty), a key typed during the run ends it;
#                the terminal's modes are the same afterwards
#   signal       in a terminal, SIGTERM ends the run; the modes are restored
#   probe        (DEMO is the probe, DATA unused) its fade, flipbyte and avg
#                commands write what the routines make, and refuse bad input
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

[ "$case" = probe ] || { [ -d "$data/asc" ] && [ -d "$data/jpg" ] && [ -f "$data/short.xm" ]; } ||
    fail "no data tree in $data (the assets target makes it)"

rm -rf "$work"
mkdir -p "$work"
ln -s "$data/asc" "$work/asc"
ln -s "$data/jpg" "$work/jpg"
case $case in
end-mark | key | signal | no-display) cp "$data/short.xm" "$work/molvern6.xm" ;;
last) cp "$data/short-last.xm" "$work/molvern6.xm" ;;
missing | probe) ;;
*) fail "unknown case" ;;
esac
cd "$work"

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

# The distinct byte values in a file (od options pass through), in order.
values() {
    od -An -tu1 -v -w1 "$@" | tr -d ' ' | sort -un | tr '\n' ' '
}

# A picture file of one byte value (octal escape, as tr takes it).
picture_of() {
    head -c 589824 /dev/zero | tr '\0' "$1" >"$2"
}

case $case in
probe)
    probe=$demo
    picture_of '\310' p200   # 200
    picture_of '\000' p0
    picture_of '\377' p255
    # 200 toward 0 at three levels a call: 197 after one, 2 after 66, 0 after
    # 67, except for the first two bytes (one and two levels a call).
    "$probe" fade p200 p0 1 f1
    [ "$(od -An -tu1 -N4 f1 | tr -s ' ')" = " 199 198 197 197" ] || fail "fade 1: $(od -An -tu1 -N4 f1)"
    "$probe" fade p200 p0 67 f67
    [ "$(values -j2 f67)" = "0 " ] || fail "fade 67 leaves bytes above 0"
    cmp -s p200 <(head -c 589824 /dev/zero | tr '\0' '\310') || fail "fade changed its input file"
    "$probe" flipbyte 67305985 fb   # 0x04030201
    [ "$(od -An -tu1 -N8 fb | tr -s ' ')" = " 1 2 3 4 1 2 3 4" ] || fail "flipbyte: $(od -An -tu1 -N8 fb)"
    [ "$(stat -c %s fb)" = 589824 ] || fail "flipbyte wrote $(stat -c %s fb) bytes"
    "$probe" avg p255 p0 av
    [ "$(values av)" = "127 " ] || fail "avg of 255 and 0 is not 127 everywhere"
    # Wrong input: status 64, one line on standard error, no output file.
    head -c 1000 /dev/zero >small
    for bad in "fade small p0 1 bad" "fade p0 p0 x bad" "avg p0 bad" "flipbyte 4294967296 bad"; do
        status=0
        # shellcheck disable=SC2086
        "$probe" $bad 2>err || status=$?
        [ "$status" = 64 ] || fail "'$bad': status $status, 64 expected"
        [ "$(wc -l <err)" = 1 ] || fail "'$bad': not one line on standard error"
        [ ! -e bad ] || fail "'$bad' wrote an output file"
    done
    ;;
end-mark | last | missing | no-display)
    [ "$case" != no-display ] || export SDL_VIDEODRIVER=x11 DISPLAY= WAYLAND_DISPLAY=
    # This directory is the data tree, even where it has no module (the
    # demo would otherwise look beside itself).
    export MOLVERN_DATA=$work
    status=0
    "$demo" </dev/null >out 2>err || status=$?
    echo "$status" >status
    whole out
    out=$WHOLE
    startup_text "$out"
    if [ "$case" = missing ]; then
        [ "$status" = 255 ] || fail "exit status $status, 255 expected"
        whole err && [ "${WHOLE#*$'\n'}" = $'MIDAS Error: File does not exist\nmolvern: molvern6.xm: No such file or directory\n' ] ||
            fail "not the music layer's error and the line naming the file"
        [[ $WHOLE = "molvern: no data tree "*"MOLVERN_DATA=$work;"* ]] || fail "no line saying where it looked"
        [ "$out" = "$STARTUP" ] || fail "standard output is not the start-up up to the '>>> Using ' line"
    elif [ "$case" = no-display ]; then
        [ "$status" = 0 ] || fail "exit status $status, 0 expected"
        [ "$out" = "$STARTUP$loaded>>> VARNEK Error : Can't find VESA bios extentions."$'\n' ] ||
            fail "standard output is not the start-up and the first VARNEK line"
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
