#!/bin/sh
# Runs both fuzz targets for SECONDS each (default 120) from a fresh seed
# corpus in BUILD/fuzz-corpus, plus any seed directories given after it.
#   tools/fuzz/run.sh BUILD [SECONDS] [SEED_DIR...]
set -e
build=$1
seconds=${2:-120}
shift 2 || shift $#
corpus=$build/fuzz-corpus
mkdir -p "$corpus/asc" "$corpus/jpeg"

# Seeds: a small object (the first byte selects baking) and two small JPEGs.
printf '1Named object: "t"\nTri-mesh, Vertices: 3 Faces: 1\nVertex list:\nVertex 0: X: 1 Y: 0 Z: 1\nVertex 1: X: 0 Y: 1 Z: 0\nVertex 2: X: 0 Y: 0 Z: 0\nFace list:\nFace 0: A:0 B:1 C:2 AB:1 BC:1 CA:1\nSmoothing: 1\n' >"$corpus/asc/seed1"
printf 'P6\n8 8\n255\n' >"$corpus/seed.ppm"
head -c 192 /dev/urandom >>"$corpus/seed.ppm"
cjpeg -quality 90 "$corpus/seed.ppm" >"$corpus/jpeg/seed-colour.jpg"
cjpeg -grayscale -progressive "$corpus/seed.ppm" >"$corpus/jpeg/seed-grey.jpg"
rm -f "$corpus/seed.ppm"

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
"$build/fuzz_asc" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus/asc" "$@" >/dev/null 2>"$build/fuzz_asc.log" || { tail -40 "$build/fuzz_asc.log"; exit 1; }
"$build/fuzz_jpeg" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=4096 -malloc_limit_mb=4096 -print_final_stats=1 "$corpus/jpeg" "$@" >/dev/null 2>"$build/fuzz_jpeg.log" || { tail -40 "$build/fuzz_jpeg.log"; exit 1; }
grep -h 'stat::number_of_executed_units\|stat::peak_rss_mb\|Done' "$build/fuzz_asc.log" "$build/fuzz_jpeg.log"
