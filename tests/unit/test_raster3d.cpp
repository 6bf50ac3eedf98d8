#include "engine3d/engine3d.h"
#include "video/video.h"
#include "tests/support.h"
#include "tests/engine_fixture.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace {

const std::vector<uint8_t>& tex()
{
    static std::vector<uint8_t> t = noise_texture(12345);
    return t;
}

// One triangle, the same texture coordinates and depth at every corner.
void flat(Screen& s, int xa, int ya, int xb, int yb, int xc, int yc, int u, int v, int d)
{
    tri_texture(xa, ya, xb, yb, xc, yc, u, v, u, v, u, v, d, d, d, s.pic.data(), tex().data(), s.z.data());
}

} // namespace

TEST(TriTexture, FillsRowsFromTheTopCornerAndColumnsFromTheLeftEnd)
{
    // Corners (0,0), (100,0), (0,100): row y gets columns 0 .. 99 - y; the
    // bottom corner's row and each span's right end stay empty.
    Screen s;
    flat(s, 0, 0, 100, 0, 0, 100, 0, 0, -70);
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++)
            ASSERT_EQ(s.zat(x, y) != 0, y < 100 && x < 100 - y) << x << "," << y;
    EXPECT_EQ(s.zat(0, 0), 65466);   // depth -70

    // Either winding and any corner order fill the same pixels.
    Screen r;
    flat(r, 0, 100, 100, 0, 0, 0, 0, 0, -70);
    EXPECT_EQ(r.z, s.z);
}

TEST(TriTexture, NeverWritesRow383OrOutsideTheScreen)
{
    Screen s;
    flat(s, -1000, -1000, 3000, -1000, 500, 3000, 5, 5, -10);
    for (int x = 0; x < 512; x++) {
        EXPECT_NE(s.zat(x, 382), 0) << x;
        EXPECT_EQ(s.zat(x, 383), 0) << x;
    }

    struct { const char* what; int xa, ya, xb, yb, xc, yc; } none[] = {
        {"one row", 10, 50, 200, 50, 90, 50},
        {"below row 382", 10, 383, 200, 390, 90, 500},
        {"above row 0", 10, -50, 200, -1, 90, -20},
        {"right of 511", 512, 10, 700, 10, 600, 90},
        {"left of 0", -300, 10, -1, 10, -90, 90},
        {"one column", 40, 10, 40, 90, 40, 50},
    };
    for (auto& c : none) {
        Screen e;
        flat(e, c.xa, c.ya, c.xb, c.yb, c.xc, c.yc, 5, 5, -10);
        EXPECT_EQ(e.drawn(), 0) << c.what;
        EXPECT_EQ(e.pic, std::vector<uint8_t>(PICTURE_BYTES, 0)) << c.what;
    }
}

TEST(TriTexture, DepthTestLetsEqualAndNearerKeysThrough)
{
    struct { const char* what; int first, second; bool overwrites; } cases[] = {
        {"equal key", -70, -70, true},
        {"nearer", -70, -20, true},
        {"farther", -20, -70, false},
    };
    for (auto& c : cases) {
        Screen s;
        flat(s, 10, 10, 60, 10, 10, 60, 0, 0, c.first);     // texel 0
        flat(s, 10, 10, 60, 10, 10, 60, 10, 0, c.second);   // texel 10
        const uint8_t* want = &tex()[c.overwrites ? 30 : 0];
        EXPECT_EQ(std::memcmp(s.px(20, 20), want, 3), 0) << c.what;
        EXPECT_EQ(s.zat(20, 20), 65536 + (c.overwrites ? c.second : c.first)) << c.what;
    }

    // Key 0 is never drawn, and an entry above every key keeps its pixel.
    Screen s;
    flat(s, 10, 10, 60, 10, 10, 60, 0, 0, 0);
    EXPECT_EQ(s.drawn(), 0);
    std::fill(s.z.begin(), s.z.end(), 0x7F7F7F7F);
    flat(s, 10, 10, 60, 10, 10, 60, 0, 0, -5);
    EXPECT_EQ(s.pic, std::vector<uint8_t>(PICTURE_BYTES, 0));
}

TEST(TriTexture, DepthKeyZeroOnlyWhereTheInterpolatedDepthIsZero)
{
    // Depth 0 at the top corner and -70 below it: only the pixels whose depth
    // is exactly 0 get the key 0.
    Screen s;
    tri_texture(100, 0, 300, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, -70, -70,
                s.pic.data(), tex().data(), s.z.data());
    EXPECT_EQ(s.zat(100, 0), 0);
    EXPECT_GT(s.drawn(), 5000);
    for (int32_t e : s.z)
        EXPECT_TRUE(e == 0 || (e >= 65466 && e <= 65535)) << e;
}

TEST(TriTexture, TexelOffsetWrapsInItsBank)
{
    // t = tv * 256 + tu; the offset keeps t's upper half and the low 16 bits
    // of 3t.
    struct { int tu, tv, off; } cases[] = {
        {0, 0, 0},
        {5, 10, 3 * 2565},
        {0, 86, 512},
        {255, 85, 509},                  // t = 22015, the first bank wrapped
        {85, 85, 65535 & (3 * 21845)},   // t = 21845, just below the wrap
        {300, 200, 23428},               // tu past 255 runs into the next row
        {0, 300, 65536 + 33792},         // second bank
    };
    for (auto& c : cases) {
        Screen s;
        flat(s, 10, 10, 30, 10, 10, 30, c.tu, c.tv, -30);
        EXPECT_EQ(std::memcmp(s.px(12, 12), &tex()[c.off], 3), 0) << c.tu << "," << c.tv;
    }

    // Coordinates far past the texture read bytes beyond its block as 0.
    Screen s;
    flat(s, 10, 10, 30, 10, 10, 30, 0, 3000, -30);
    EXPECT_EQ(s.px(12, 12)[0] | s.px(12, 12)[1] | s.px(12, 12)[2], 0);
    EXPECT_EQ(s.zat(12, 12), 65536 - 30);
}

TEST(TriTexture, ClippedTrianglesShowTheSamePixelsAsUnclipped)
{
    // A textured, shaded triangle crossing the top edge (or the left edge)
    // shows from row 0 (column 0) on the pixels it shows when moved inside.
    auto draw = [](int dx, int dy) {
        Screen s;
        tri_texture(60 + dx, -40 + dy, 250 + dx, 30 + dy, 10 + dx, 150 + dy,
                    130, 140, 370, 200, 200, 380, -80, -20, -200,
                    s.pic.data(), tex().data(), s.z.data());
        return s;
    };
    Screen top = draw(0, 0), down = draw(0, 100);
    EXPECT_GT(top.zat(100, 0), 0);
    for (int y = 0; y < 150; y++)
        for (int x = 0; x < 512; x++) {
            ASSERT_EQ(top.zat(x, y), down.zat(x, y + 100)) << x << "," << y;
            ASSERT_EQ(std::memcmp(top.px(x, y), down.px(x, y + 100), 3), 0) << x << "," << y;
        }

    Screen left = draw(-40, 100), right = draw(100, 100);
    EXPECT_GT(left.zat(0, 150), 0);
    for (int y = 0; y < 383; y++)
        for (int x = 0; x < 300; x++) {
            ASSERT_EQ(left.zat(x, y), right.zat(x + 140, y)) << x << "," << y;
            ASSERT_EQ(std::memcmp(left.px(x, y), right.px(x + 140, y), 3), 0) << x << "," << y;
        }
}

// Random triangles, hashed (picture and z-buffer) after each group, to guard
// every byte of the rasterizer against unintended change.  The far group
// has corners tens of thousands of pixels away and extreme coordinates,
// where the fixed point wraps.
TEST(TriTexture, GoldenHashesOfRandomTriangles)
{
    uint32_t seed = 2024;
    auto rnd = [&](int lo, int hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (int)((seed >> 8) % (uint32_t)(hi - lo + 1));
    };
    struct Group { const char* name; int xy0, xy1, uv0, uv1, d0, d1; uint64_t want; };
    Group groups[] = {
        {"inside", -60, 560, 128, 383, -400, -1, 0x0380f55bdcbc44b7ull},
        {"far", -40000, 40000, -70000, 70000, -70000, 70000, 0x15292376bce3f7aeull},
    };
    for (auto& g : groups) {
        Screen s;
        for (int i = 0; i < 300; i++) {
            int a[15];
            for (int k = 0; k < 6; k++)
                a[k] = rnd(g.xy0, g.xy1) * (k % 2 ? 3 : 4) / 4;
            for (int k = 6; k < 12; k++)
                a[k] = rnd(g.uv0, g.uv1);
            for (int k = 12; k < 15; k++)
                a[k] = rnd(g.d0, g.d1);
            tri_texture(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                        a[12], a[13], a[14], s.pic.data(), tex().data(), s.z.data());
        }
        EXPECT_EQ(s.hash(), g.want) << g.name << " " << std::hex << s.hash();
    }

    // Extremes: INT32_MIN corners (what a projection far beyond range gives),
    // and an edge whose step is INT32_MIN / -1.
    Screen s;
    tri_texture(INT32_MIN, 10, 200, INT32_MIN, 100, 300, 0, 0, 255, 255, 0, 255, -10, -10, -10,
                s.pic.data(), tex().data(), s.z.data());
    tri_texture(32768, 1, 0, 0, 0, 200, INT32_MIN, 0, 0, 0, 0, 0, -32768, 0, -20,
                s.pic.data(), tex().data(), s.z.data());
    tri_texture(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, 0, 0, INT32_MAX, INT32_MIN, 7, 7, 7, 7,
                INT32_MIN, INT32_MAX, -1, s.pic.data(), tex().data(), s.z.data());
    EXPECT_EQ(s.hash(), 0xf9daea2b51c53571ull) << std::hex << s.hash();
}
