#!/usr/bin/env bash
# Every catchable signal whose default action ends the program, sent to the
# demo in a terminal (a pty from script(1)) while the terminal is in the
# demo's own modes: the modes afterwards are those from before, and the
# signal has ended the program.
#
#   signals_run.sh SHELL MODE DEMO DATA WORK
#
# SHELL runs the commands inside the terminal (dash, bash).  MODE is
#   play    during the run, after the start-up
#   setup   in the sound set-up screen (an argument brings it up)
set -euo pipefail

shell=$1 mode=$2 demo=$3 data=$4 work=$5/$1-$2
signals="HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM STKFLT XCPU XFSZ VTALRM PROF IO PWR SYS RTMIN RTMAX"

command -v "$shell" >/dev/null || { echo "no $shell here: skipped"; exit 0; }
[ -d "$data/asc" ] && [ -f "$data/molvern6.xm" ] || { echo "no data tree in $data" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
ln -s "$data/asc" "$data/jpg" "$data/molvern6.xm" "$work/"
cd "$work"
ulimit -c 0
export TERM=${TERM:-xterm}
[ "$TERM" = dumb ] && export TERM=xterm

args="" redirect=">out 2>err"
[ "$mode" = setup ] && args=x redirect="2>err"   # the screen needs the terminal on standard output

for sig in $signals; do
    rm -f stty.before stty.after status pid tty out err in
    mkfifo in
    # A shell without job control starts a background command with SIGINT
    # and SIGQUIT ignored: script(1) gets them back, and the demo runs in
    # the foreground.
    cmd="tty >tty; stty -a >stty.before; $shell -c 'echo \$\$ >pid; exec \"$demo\" $args' </dev/tty $redirect; echo \$? >status; stty -a >stty.after"
    SHELL=$(command -v "$shell") env --default-signal=INT,QUIT script -qfec "$cmd" /dev/null <in >/dev/null 2>&1 &
    script_pid=$!
    exec 3>in
    # The demo's modes are in force once canonical input is off.
    set_up=0
    for _ in $(seq 300); do
        if [ -f pid ] && [ -f tty ] && stty -a <"$(cat tty)" 2>/dev/null | grep -q -- '-icanon'; then
            set_up=1
            break
        fi
        sleep 0.1
    done
    [ "$set_up" = 1 ] || { echo "FAIL ($shell $mode SIG$sig): the terminal never left canonical mode" >&2; exit 1; }
    [ "$mode" = play ] && sleep 0.3
    kill -s "$sig" "$(cat pid)"
    for _ in $(seq 300); do
        [ -f stty.after ] && break
        sleep 0.1
    done
    exec 3>&-
    wait "$script_pid" || true
    [ -f stty.after ] || { echo "FAIL ($shell $mode SIG$sig): the demo did not end within 30 s" >&2; exit 1; }
    if ! cmp -s stty.before stty.after; then
        echo "FAIL ($shell $mode SIG$sig): terminal modes differ afterwards" >&2
        diff stty.before stty.after >&2 || true
        exit 1
    fi
    [ "$(cat status)" != 0 ] || { echo "FAIL ($shell $mode SIG$sig): the signal did not end the program" >&2; exit 1; }
done
echo "modes unchanged after: $signals"

# Standard output a pipe whose reader goes away: the run ends as after a
# key, with status 0 and the modes put back.
if [ "$mode" = play ]; then
    rm -f stty.before stty.after status out in
    mkfifo in
    cmd="stty -a >stty.before; $shell -c '{ \"$demo\" </dev/tty 2>err; echo \$? >status; } | head -n 3 >out'; stty -a >stty.after"
    SHELL=$(command -v "$shell") env --default-signal=INT,QUIT script -qfec "$cmd" /dev/null <in >/dev/null 2>&1 &
    script_pid=$!
    exec 3>in
    for _ in $(seq 300); do
        [ -f stty.after ] && break
        sleep 0.1
    done
    exec 3>&-
    wait "$script_pid" || true
    [ -f stty.after ] || { echo "FAIL ($shell, a closed pipe): the demo did not end within 30 s" >&2; exit 1; }
    cmp -s stty.before stty.after || { echo "FAIL ($shell, a closed pipe): terminal modes differ" >&2; exit 1; }
    [ "$(cat status)" = 0 ] || { echo "FAIL ($shell, a closed pipe): exit status $(cat status), 0 expected" >&2; exit 1; }
    echo "a closed standard output ends the run with status 0"
fi
