#include "raster/raster.h"
#include "video/video.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "tests/support.h"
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
    std::sort(p.begin(), p.end());
    return p;
}

TEST(Line8, PlotsBresenhamFromTheSmallerEndBothWays)
{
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

// The probe's line commands write what the routines draw.
TEST(LinesProbe, WritesTheDrawnBuffers)
{
    std::string dir = scratch_dir("lines_probe");
    std::string probe = std::string(MOLVERN_BINARY_DIR) + "/molvern-probe";
    std::vector<uint8_t> pic(PICTURE_BYTES);
    for (size_t i = 0; i < pic.size(); i++)
        pic[i] = (uint8_t)(i * 7);
    write_file(dir + "/pic", pic.data(), pic.size());
    std::string out;
    ASSERT_EQ(run_command(probe + " line2 -20 300 600 -40 77 " + dir + "/pic " + dir + "/out", &out), 0);
    line2(-20, 300, 600, -40, 77, pic.data());
    EXPECT_TRUE(read_file(dir + "/out") == pic);

    std::vector<uint8_t> screen(64000, 3);
    write_file(dir + "/scr", screen.data(), screen.size());
    ASSERT_EQ(run_command(probe + " line8 319 0 0 199 300 " + dir + "/scr " + dir + "/out8", &out), 0);
    line8(319, 0, 0, 199, 300, screen.data());
    EXPECT_TRUE(read_file(dir + "/out8") == screen);

    EXPECT_EQ(run_command(probe + " line8 1 2 3 4 5 " + dir + "/pic " + dir + "/x", &out), 64);   // wrong size
    EXPECT_EQ(run_command(probe + " line2 1 2 3", &out), 64);
}
