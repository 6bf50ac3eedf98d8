#include "raster/raster.h"
#include "video/video.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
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

// The decision value stepped point by point, as the line is specified, with
// each point's byte y 320 + x written when it is one of the screen's; for
// end points small enough that nothing overflows.
static std::vector<uint8_t> stepped8(int x1, int y1, int x2, int y2)
{
    std::vector<uint8_t> screen(64000, 0);
    auto plot = [&](long x, long y) {
        long at = y * 320 + x;
        if (at >= 0 && at < 64000)
            screen[at] = 7;
    };
    long adx = std::labs((long)x2 - x1), ady = std::labs((long)y2 - y1);
    bool xm = adx >= ady;
    long x = x1, y = y1, xe = x2, ye = y2;
    if (xm ? x1 > x2 : y1 > y2) {
        std::swap(x, xe);
        std::swap(y, ye);
    }
    long step = xm ? (ady == 0 ? 0 : ye > y ? 1 : -1) : (adx == 0 ? 0 : xe > x ? 1 : -1);
    long major = xm ? adx : ady, minor = xm ? ady : adx, d = 2 * minor - major;
    for (;;) {
        plot(x, y);
        if ((xm ? x : y) == (xm ? xe : ye))
            break;
        (xm ? x : y)++;
        if (d < 0) {
            d += 2 * minor;
        } else {
            (xm ? y : x) += step;
            d += 2 * (minor - major);
        }
    }
    return screen;
}

// Off the screen a point still lands on byte y 320 + x, as it always did,
// but only when that byte is one of the screen's: a line that leaves the
// screen (0,199 to 319,203 runs below it) writes nothing past its end.
TEST(Line8, EveryBytePlottedAsSteppingPointByPointAndNoneOutside)
{
    struct { int x1, y1, x2, y2; } cases[] = {
        {0, 199, 319, 203}, {-40, 10, 400, 30}, {300, -5, 20, 180}, {-700, 1000, 900, -650},
        {5, -300, 17, 400}, {319, 0, 0, 199}, {-1, 0, 320, 199}, {100, 100, 100, 100},
    };
    std::vector<std::array<int, 4>> lines;
    for (auto& c : cases)
        lines.push_back({c.x1, c.y1, c.x2, c.y2});
    uint32_t seed = 14;
    for (int i = 0; i < 300; i++) {
        std::array<int, 4> l;
        for (int& v : l) {
            seed = seed * 1664525u + 1013904223u;
            v = (int)(seed >> 20) % 1400 - 500;
        }
        lines.push_back(l);
    }
    std::vector<uint8_t> guarded(3 * 64000, 0);
    for (auto& l : lines) {
        std::fill(guarded.begin(), guarded.end(), 0);
        line8(l[0], l[1], l[2], l[3], 7, guarded.data() + 64000);
        std::vector<uint8_t> inside(guarded.begin() + 64000, guarded.begin() + 128000);
        EXPECT_TRUE(inside == stepped8(l[0], l[1], l[2], l[3])) << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
        EXPECT_EQ(std::count(guarded.begin(), guarded.end(), 7), std::count(inside.begin(), inside.end(), 7));
    }
}

// End points anywhere in the 32-bit range: no overflow, nothing written
// outside, the bytes the points land on, and quickly (the stretches off the
// screen are passed over in jumps).
TEST(Line8, EndPointsAtTheLimitsOfTheRange)
{
    const int lo = INT32_MIN, hi = INT32_MAX;
    std::vector<int> row0(64000), diagonal, anti, column;
    for (int i = 0; i < 64000; i++)
        row0[i] = i;   // y 0 from x 0 to 63,999: every byte of the screen
    for (int i = 0; i < 200; i++) {
        diagonal.push_back(321 * i);      // (i, i)
        column.push_back(320 * i + 5);    // (5, i)
    }
    for (int x = -201; x <= -2; x++)
        anti.push_back(-319 * x - 320);   // (x, -1 - x)
    std::sort(anti.begin(), anti.end());
    struct { int x1, y1, x2, y2; const std::vector<int>& bytes; } cases[] = {
        {lo, 0, hi, 0, row0}, {hi, 0, lo, 0, row0}, {lo, lo, hi, hi, diagonal},
        {lo, hi, hi, lo, anti}, {5, lo, 5, hi, column}, {5, hi, 5, lo, column},
    };
    std::vector<uint8_t> guarded(3 * 64000);
    for (auto& c : cases) {
        std::fill(guarded.begin(), guarded.end(), 0);
        line8(c.x1, c.y1, c.x2, c.y2, 7, guarded.data() + 64000);
        std::vector<int> got;
        for (int i = 0; i < 3 * 64000; i++)
            if (guarded[i])
                got.push_back(i - 64000);
        EXPECT_TRUE(got == c.bytes) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << ": "
                                    << got.size() << " bytes";
    }
}

// The pixel setters write only inside their picture; inside it, byte
// y width + x as ever, so x past the right edge lands on the next row.
TEST(Pixels, SettersWriteOnlyInsideTheirPicture)
{
    std::vector<uint8_t> guarded(3 * PICTURE_BYTES, 0);
    uint8_t* pic = guarded.data() + PICTURE_BYTES;
    struct { int x, y; long at; } cases[] = {
        {0, 0, 0}, {511, 383, 512 * 384 - 1}, {512, 0, 512}, {-1, 1, 511},
        {0, 384, -1}, {-1, 0, -1}, {INT32_MAX, INT32_MAX, -1}, {INT32_MIN, 5, -1},
    };
    for (auto& c : cases) {
        std::fill(guarded.begin(), guarded.end(), 0);
        putpixel_512(c.x, c.y, 3, 2, 1, pic);
        std::vector<uint8_t> want(3 * PICTURE_BYTES, 0);
        if (c.at >= 0)
            for (int k = 0; k < 3; k++)
                want[PICTURE_BYTES + c.at * 3 + k] = (uint8_t)(k + 1);
        EXPECT_TRUE(guarded == want) << c.x << "," << c.y;

        std::vector<uint8_t> screen(3 * 64000, 0);
        putpixel8(c.x, c.y, 0x107, screen.data() + 64000);
        long at8 = (long)c.y * 320 + c.x;
        bool in8 = at8 >= 0 && at8 < 64000;
        EXPECT_EQ(std::count(screen.begin(), screen.end(), 7), in8 ? 1 : 0) << c.x << "," << c.y;
        EXPECT_TRUE(!in8 || screen[64000 + at8] == 7) << c.x << "," << c.y;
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
