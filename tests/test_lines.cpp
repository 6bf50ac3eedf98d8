/*
 * Draws single lines into blank buffers and checks which pixels changed, for the 8-bit line on a
 * 320 x 200 screen and the adding line on a 512 x 384 picture of three bytes a pixel. plotted8
 * turns a screen into a sorted list of points, hits2 a picture into a count for each pixel.
 */
#include "raster/raster.h"
#include "video/video.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <utility>
#include <vector>

typedef std::vector<std::pair<int, int>> Points;

static Points plotted8(int x1, int y1, int x2, int y2)
{
    std::vector<uint8_t> screen(64000, 0);
    line8(x1, y1, x2, y2, 7, screen.data());
    Points p;
    for (int i = 0; i < 64000; i++)
        if (screen[i])
            p.push_back({i % 320, i / 320});
    // The scan collects row by row, while pairs sort by x first; the test sorts its expected list
    // the same way, so only the set of points matters.
    std::sort(p.begin(), p.end());
    return p;
}

TEST(Line8, PlotsBresenhamFromTheSmallerEndBothWays)
{
    // The second case tells which end the line starts from: halfway, y is 0.5 and the tie steps at
    // once, so from (0, 0) the middle point is (1, 1), but from (2, 1) it would be (1, 0).
    struct { int x1, y1, x2, y2; Points want; } cases[] = {
        {0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
        {2, 1, 0, 0, {{0, 0}, {1, 1}, {2, 1}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {4, 0, 0, 2, {{0, 2}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}},
        {9, 9, 9, 9, {{9, 9}}},
    };
    for (auto& c : cases) {
        Points want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(plotted8(c.x1, c.y1, c.x2, c.y2), want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
}

// How many times line2 added its intensity to each pixel, from a black picture.
static std::vector<int> hits2(int x1, int y1, int x2, int y2)
{
    std::vector<uint8_t> pic(PICTURE_BYTES, 0);
    line2(x1, y1, x2, y2, 1, pic.data());
    std::vector<int> h(512 * 384);
    for (int i = 0; i < 512 * 384; i++)
        h[i] = pic[i * 3];
    return h;
}

TEST(Line2, StepsByTheEuclideanLengthAndSkipsOffscreenPoints)
{
    std::vector<int> h = hits2(20, 5, 30, 5);
    for (int x = 20; x < 30; x++)
        EXPECT_EQ(h[5 * 512 + x], 1) << x;
    EXPECT_EQ(h[5 * 512 + 30], 0);

    // Length 5 gives five steps of (0.6, 0.8), cut to whole pixels: offsets (0, 0), (0, 0), (1,
    // 1), (1, 2), (2, 3). The first pixel is hit twice and the end point (13, 14) not at all.
    h = hits2(10, 10, 13, 14);
    EXPECT_EQ(h[10 * 512 + 10], 2);
    EXPECT_EQ(h[11 * 512 + 11], 1);
    EXPECT_EQ(h[12 * 512 + 11], 1);
    EXPECT_EQ(h[13 * 512 + 12], 1);
    int total = 0;
    for (int v : h)
        total += v;
    EXPECT_EQ(total, 5);

    h = hits2(5, 5, 5, 5);
    EXPECT_EQ(h[5 * 512 + 5], 1);

    // From left of column 0 and above row 0: the points out there are
    // skipped, not wrapped onto the far edge.
    h = hits2(-10, 3, 5, 3);
    for (int x = 0; x < 5; x++)
        EXPECT_EQ(h[3 * 512 + x], 1);
    // Column -1 of row 3 has the same index as column 511 of row 2.
    EXPECT_EQ(h[2 * 512 + 511], 0);
    EXPECT_EQ(h[3 * 512 + 511], 0);
    h = hits2(7, -4, 7, 2);
    EXPECT_EQ(h[0 * 512 + 7], 1);
    EXPECT_EQ(h[383 * 512 + 7], 0);
}

TEST(Line2, AddsWithSaturationPerByte)
{
    std::vector<uint8_t> pic(PICTURE_BYTES, 0);
    uint8_t* p = &pic[(5 * 512 + 5) * 3];
    p[0] = 250;
    p[1] = 100;
    p[2] = 0;
    line2(5, 5, 5, 5, 0x10a, pic.data());   // only the low byte, 10, counts
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 110);
    EXPECT_EQ(p[2], 10);
}
