#!/bin/sh
# Runs each fuzz target for SECONDS (default 60) from a fresh seed corpus in
# BUILD/fuzz-corpus: the files of the data tree DATA (asc, jpg, the modules)
# and, when given, the real files in FIXTURES, plus a few written here.
# Prints each target's executions, coverage and peak memory; ends with
# status 1 at the first crash or sanitizer report (the input is kept as
# BUILD/crash-*).
#   tools/fuzz/run.sh BUILD [SECONDS] [DATA] [FIXTURES]
set -e
build=$1
seconds=${2:-60}
data=${3:-$build/data}
fixtures=${4:-}
corpus=$build/fuzz-corpus
rm -rf "$corpus"
for t in asc jpeg xmscan module script; do mkdir -p "$corpus/$t"; done

# Seeds.  The object target's first byte chooses baking.
seed_from() {   # TARGET PREFIX FILE...
    t=$1 prefix=$2
    shift 2
    for f in "$@"; do
        [ -f "$f" ] || continue
        { printf '%s' "$prefix"; cat "$f"; } >"$corpus/$t/$prefix$(basename "$f")"
    done
}
seed_from asc 0 "$data"/asc/*.asc ${fixtures:+"$fixtures"/*.asc}
seed_from asc 1 "$data"/asc/*.asc
seed_from jpeg "" "$data"/jpg/*.jpg "$data"/jpg/*/*.jpg ${fixtures:+"$fixtures"/*.jpg}
seed_from xmscan "" "$data"/*.xm ${fixtures:+"$fixtures"/*.xm}
seed_from module "" "$data"/*.xm ${fixtures:+"$fixtures"/*.xm}
printf '0 -1\n0 3\n1 3 key\n' >"$corpus/script/seed1"
printf '4294967295\t-2147483648\r\n17 145  key \n' >"$corpus/script/seed2"

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
run() {   # TARGET MAX_LEN [OPTIONS...]
    t=$1 len=$2
    shift 2
    if ! "$build/fuzz_$t" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len="$len" \
        -rss_limit_mb=2048 -print_final_stats=1 "$@" "$corpus/$t" >/dev/null 2>"$build/fuzz_$t.log"; then
        tail -40 "$build/fuzz_$t.log"
        exit 1
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$t.log")
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$build/fuzz_$t.log")
    cov=$(grep -o 'cov: [0-9]*' "$build/fuzz_$t.log" | tail -n 1)
    echo "fuzz_$t: $execs runs in $seconds s, $cov edges, ${rss} MB"
}
run asc 8192
run jpeg 8192 -malloc_limit_mb=2048
run xmscan 65536
run module 32768
run script 4096
rm -rf "$corpus"
