// Probe commands over the two line drawers.
#include "tools/probe/probe.h"
#include "raster/raster.h"
#include "video/video.h"

// Both commands draw one line into a picture read from DEST and write the whole result to OUT,
// leaving the DEST file itself unchanged unless both paths name the same file.
int cmd_line2(int argc, char** argv)
{
    expect_args(argc, 7, 7, "line2 X1 Y1 X2 Y2 INTENSITY DEST OUT");
    int32_t a[5];
    for (int i = 0; i < 5; i++)
        a[i] = arg_int(argv[i + 1]);
    std::vector<uint8_t> picture = read_picture(argv[6]);
    line2(a[0], a[1], a[2], a[3], a[4], picture.data());
    write_whole(argv[7], picture.data(), picture.size());
    return 0;
}

int cmd_line8(int argc, char** argv)
{
    expect_args(argc, 7, 7, "line8 X1 Y1 X2 Y2 COLOUR DEST OUT");
    int32_t a[5];
    for (int i = 0; i < 5; i++)
        a[i] = arg_int(argv[i + 1]);
    // 64,000 bytes is 320 x 200 at one byte each, not line2's picture size.
    std::vector<uint8_t> screen = read_exact(argv[6], 64000);
    line8(a[0], a[1], a[2], a[3], a[4], screen.data());
    write_whole(argv[7], screen.data(), screen.size());
    return 0;
}
