#!/bin/bash
# tools/samebytes/matrix.sh [REFERENCE] CONFIG...
#
# Builds the program once for each CONFIG into build-CONFIG, runs the
# byte-exact suites there (tools/samebytes/suites.sh), and compares the
# build's fingerprint (tools/samebytes/fingerprint.sh) with that of the
# built REFERENCE directory (default build, the README's build).  CONFIG is
# one of:
#   debug   relwithdebinfo   release (-O3)   native (release, -march=native)
#   lto (release, link-time optimisation)   clang (clang, release)
#   nofma (no build: REFERENCE itself, with glibc's math functions taking
#   their paths for processors without FMA and AVX2, which round some
#   results differently)
# Exit status 0 when every suite passes and every fingerprint is the same.
set -euo pipefail
cd "$(dirname "$0")/../.."
ref=build
if [ $# -gt 0 ] && [ -d "$1" ]; then
    ref=$1
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [REFERENCE] CONFIG..." >&2; exit 2; }
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8

tools/samebytes/fingerprint.sh "$ref" > "$ref/fingerprint.txt"
status=0
for config in "$@"; do
    env=()
    run=()
    dir=build-$config
    case $config in
    debug) args=(-DCMAKE_BUILD_TYPE=Debug) ;;
    relwithdebinfo) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
    native) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-march=native -DCMAKE_C_FLAGS=-march=native) ;;
    lto) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON) ;;
    clang) args=(-DCMAKE_BUILD_TYPE=Release); env=(CC=clang CXX=clang++) ;;
    nofma) dir=$ref; run=(GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA) ;;
    *) echo "matrix.sh: unknown configuration $config" >&2; exit 2 ;;
    esac
    start=$(date +%s)
    if [ "$dir" != "$ref" ]; then
        env "${env[@]}" cmake -S . -B "$dir" "${args[@]}" > /dev/null
        # shellcheck disable=SC2046
        cmake --build "$dir" -j "$jobs" --target $(tools/samebytes/suites.sh --targets) > "$dir/matrix-build.log" 2>&1 ||
            { echo "matrix.sh: $config: build failed, see $dir/matrix-build.log" >&2; tail -20 "$dir/matrix-build.log" >&2; status=1; continue; }
    fi
    log=$dir/matrix-$config
    env "${run[@]}" ctest --test-dir "$dir" -j "$jobs" --output-on-failure -R "$(tools/samebytes/suites.sh)" > "$log-tests.log" 2>&1 ||
        { echo "matrix.sh: $config: tests failed:" >&2; grep -E "Failed|\*\*\*" "$log-tests.log" >&2 || true; status=1; }
    env "${run[@]}" tools/samebytes/fingerprint.sh "$dir" > "$log-fingerprint.txt" || status=1
    if diff "$ref/fingerprint.txt" "$log-fingerprint.txt" > "$log-fingerprint.diff"; then
        same="fingerprint the same as $ref's ($(wc -l < "$log-fingerprint.txt") outputs)"
    else
        same="FINGERPRINT DIFFERS from $ref's: $log-fingerprint.diff"
        head -20 "$log-fingerprint.diff"
        status=1
    fi
    echo "matrix.sh: $config: $(grep -o '[0-9]*% tests passed.*' "$log-tests.log" || echo 'no tests run'); $same; $(( $(date +%s) - start )) s"
done
exit $status
