#!/bin/sh
# tools/samebytes/fingerprint.sh BUILD [DATA]
#
# Prints one line "NAME HASH" for each byte-exact output of the build in the
# directory BUILD: every file of the data tree DATA (default BUILD/data), the
# tables, the vector helpers, every effect at chosen phases, the JPEG decoder
# on the data tree's pictures, the object loader and the transform and
# renderer on every object at the scenes' places and at random poses, and
# the frame hashes of a scripted walk through the scene chain.  Two builds
# give the same bytes when their fingerprints are the same file:
#     tools/samebytes/fingerprint.sh build > a; tools/samebytes/fingerprint.sh build-o3 > b; diff a b
#
# RUN, when set, is put before each program the build made (an emulator:
# RUN="qemu-aarch64 -L /usr/aarch64-linux-gnu").
set -eu
[ $# -ge 1 ] || { echo "usage: $0 BUILD [DATA]" >&2; exit 2; }
build=$(cd "$1" && pwd)
data=$(cd "${2:-$build/data}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
probe="${RUN:-} $build/molvern-probe"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

hash() { sha256sum "$@" | cut -c1-16; }
out() { printf '%s %s\n' "$1" "$(hash "$2")"; }
# Runs the probe with its standard output to a file; a failure ends the
# fingerprint (set -e), since a missing line would pass for a difference.
p() { name=$1; shift; $probe "$@" < /dev/null > "$tmp/o"; out "$name" "$tmp/o"; }

(cd "$data" && find . -type f ! -name .stamp | LC_ALL=C sort) > "$tmp/files"
while read -r f; do
    out "data/${f#./}" "$data/$f"
done < "$tmp/files"

p tables tables
p rotate rotate 77 300 5 3fc00000 c0000000 40500000
p normalize normalize 3f9e0419 c0153f7d 3e4ccccd
p cross cross 3f9e0419 c0153f7d 3e4ccccd 40490fdb bf000000 41200000

# Textures and backgrounds from the data tree, decoded by the probe.
for j in $(cd "$data/jpg" && ls ./*.jpg | LC_ALL=C sort); do
    j=${j#./}
    $probe jpg "$data/jpg/$j" "$tmp/$j.bin" > "$tmp/o"
    out "jpg/$j" "$tmp/$j.bin"
done
set -- $(cd "$data/jpg" && ls ./*.jpg | LC_ALL=C sort)
tex=$tmp/${1#./}.bin
bg=$tmp/${2#./}.bin
for fx in tunnel tube planes tunnel2; do
    for phase in 0 1 77 255 256 300 511 1000; do
        (cd "$tmp" && $probe fx $fx $phase "$tex" "$tmp/fx.bin" > /dev/null)
        out "fx/$fx/$phase" "$tmp/fx.bin"
    done
done
for phase in 0 45 300; do
    (cd "$tmp" && $probe fx tunnel $phase "$tex" "$tmp/fx.bin" 1 "$bg" > /dev/null)
    out "fx/tunnel-blend/$phase" "$tmp/fx.bin"
done

# Objects: loading, then transform and draw at the poses of the transform
# table, and at more random ones.
for o in skrott hodefon piss distlogo; do
    p "asc/$o/0" asc "$data/asc/$o.asc" 0
    p "asc/$o/1" asc "$data/asc/$o.asc" 1
done
grep -v '^#' "$src/tests/golden/transform.txt" | cut -d' ' -f1-9 > "$tmp/poses"
seed=14
for o in skrott.asc hodefon.asc distlogo.asc piss.asc; do
    for k in 1 2 3 4 5 6; do
        set --
        for range in 121 121 381 360 360 360; do
            seed=$(( (seed * 1103515245 + 12345) % 2147483648 ))
            set -- "$@" $(( seed / 65536 % range ))
        done
        echo "$o 0 $(( $1 - 60 )) $(( $2 - 60 )) $(( $3 + 20 )) $4 $5 $6 1" >> "$tmp/poses"
    done
done
printf '' > "$tmp/zero"
head -c 589824 /dev/zero | tr '\0' '\063' > "$tmp/dest"
n=0
while read -r f bake px py pz rx ry rz remap; do
    n=$((n + 1))
    p "transform/$n" transform "$data/asc/$f" $bake $px $py $pz $rx $ry $rz $remap
    $probe draw "$data/asc/$f" $bake $px $py $pz $rx $ry $rz $remap "$tex" "$tmp/dest" \
        "$tmp/draw.bin" "$tmp/z.bin" < /dev/null > /dev/null
    out "draw/$n" "$tmp/draw.bin"
    out "draw-z/$n" "$tmp/z.bin"
done < "$tmp/poses"

# The scene chain, frame by frame (each line holds the frame's hash).
(cd "$data" && $probe play "$src/tests/golden/play-script.txt") > "$tmp/play" 2> "$tmp/play.err"
awk 'NF == 3 && $1 ~ /^[0-9]+$/ { print "play/" $1 " " $3; next } { print "play/line " $0 }' "$tmp/play"
