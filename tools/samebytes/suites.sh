#!/bin/sh
# tools/samebytes/suites.sh [--targets]
#
# Prints the ctest regular expression of the byte-exact suites: the tests
# whose results depend only on the routines' arithmetic (engine, effects,
# tables, lines, sprites, pictures, loaders, scene chain, frame hashes, the
# probe's picture commands), not on the wall clock, a terminal or a sound
# device.  With --targets, the build targets those tests need instead.
# The build matrix and the arm64 run take these.
if [ "${1:-}" = --targets ]; then
    echo molvern-probe molvern-assets assets test_transform test_draw test_raster3d test_asc \
        test_effects test_tables test_lines test_picture test_sprite test_jpeg test_scenes \
        test_play test_spine
else
    printf '%s' '^(Transform|TransformProbe|DrawFace|DrawObject|DrawProbe|ClearZBuffer|TriTexture|Asc|Effects|Tables|TablesProbe|Vectors|Numeric|Line8|Line2|Pixels|LinesProbe|PutspriteAdd|PutspriteCopies|Getsprite|Smear|FadeStep|FlipByte|Avg|BlockOperations|Jpeg|Scenes)\.|^(Play\.Golden|Spine\.ProbePictures)$'
fi
