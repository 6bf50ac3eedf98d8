// The whole-picture operations: the fade step's pace and its first two
// bytes, the 4-byte fill pattern across 3-byte pixels, the average's
// rounding, and the exact extent of every copy and fill.
#include "video/video.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <vector>
#include <algorithm>

namespace {

std::vector<uint8_t> picture(uint8_t fill)
{
    return std::vector<uint8_t>(PICTURE_BYTES, fill);
}

// One byte position of a fade: where it starts, where it heads, after how
// many calls, and where it must be.
struct FadeCase {
    const char* name;
    int position;
    uint8_t current, target;
    int calls;
    uint8_t expected;
};

const FadeCase fade_cases[] = {
    {"arrives within three levels", 1000, 10, 12, 1, 12},
    {"three levels down", 1000, 200, 0, 1, 197},
    {"one level short after 66 calls", 1000, 200, 0, 66, 2},
    {"arrives after 67 calls", 1000, 200, 0, 67, 0},
    {"full swing takes 85 calls", 5000, 0, 255, 84, 252},
    {"full swing arrives", 5000, 0, 255, 85, 255},
    {"never passes the target", 5000, 100, 101, 9, 101},
    {"byte 0 takes one step", 0, 0, 255, 1, 1},
    {"byte 0 downward", 0, 50, 0, 10, 40},
    {"byte 1 takes two steps", 1, 0, 255, 1, 2},
    {"byte 1 downward", 1, 50, 0, 10, 30},
    {"byte 2 takes three", 2, 0, 255, 1, 3},
    {"the last byte takes three", PICTURE_BYTES - 1, 255, 0, 1, 252},
    {"the one before it too", PICTURE_BYTES - 2, 0, 9, 2, 6},
};

TEST(FadeStep, MovesEachByteAtItsPace)
{
    std::vector<uint8_t> display(PICTURE_BYTES);
    for (const FadeCase& c : fade_cases) {
        std::vector<uint8_t> current = picture(0x77), target = picture(0x77);
        current[c.position] = c.current;
        target[c.position] = c.target;
        for (int i = 0; i < c.calls; i++)
            fade_step(current.data(), target.data(), display.data());
        EXPECT_EQ(current[c.position], c.expected) << c.name;
        // The bytes around it were already at their target and stay there.
        if (c.position > 0) {
            EXPECT_EQ(current[c.position - 1], 0x77) << c.name;
        }
        if (c.position + 1 < PICTURE_BYTES) {
            EXPECT_EQ(current[c.position + 1], 0x77) << c.name;
        }
    }
}

TEST(FadeStep, WholePictureAndPresentsCurrent)
{
    // A whole picture one call into a swing from black to white: 1, 2, then
    // 3 everywhere; the target is only read; the display gets current.
    std::vector<uint8_t> current = picture(0), target = picture(255), display = picture(0x5A);
    fade_step(current.data(), target.data(), display.data());
    EXPECT_EQ(current[0], 1);
    EXPECT_EQ(current[1], 2);
    std::vector<uint8_t> rest(current.begin() + 2, current.end());
    EXPECT_EQ(rest, std::vector<uint8_t>(PICTURE_BYTES - 2, 3));
    EXPECT_EQ(target, picture(255));
    EXPECT_EQ(display, current);

    // Already at the target: nothing changes, and it is presented anyway.
    std::vector<uint8_t> same = target;
    display = picture(0x5A);
    fade_step(same.data(), target.data(), display.data());
    EXPECT_EQ(same, target);
    EXPECT_EQ(display, target);
}

TEST(FlipByte, FourBytePatternRunsAcrossPixels)
{
    std::vector<uint8_t> p = picture(0);
    flipByte(0x44332211u, p.data());
    // Pixel 0: blue 11, green 22, red 33; pixel 1: blue 44, green 11, red 22.
    const uint8_t first_pixels[12] = {0x11, 0x22, 0x33, 0x44, 0x11, 0x22,
                                      0x33, 0x44, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(0, std::memcmp(p.data(), first_pixels, 12));
    for (int i = 0; i < PICTURE_BYTES; i++)
        ASSERT_EQ(p[i], (uint8_t)(0x44332211u >> (8 * (i % 4)))) << "byte " << i;
}

TEST(Avg, RoundsDownFromAWideSum)
{
    struct {
        uint8_t a, b, out;
    } cases[] = {{255, 255, 255}, {255, 254, 254}, {255, 0, 127}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0},
                 {200, 100, 150}, {7, 8, 7}};
    const int n = sizeof cases / sizeof cases[0];
    std::vector<uint8_t> a = picture(0), b = picture(0), out = picture(0x5A);
    // Each case at positions that fall on blue, green and red bytes, and at
    // the picture's last byte.
    for (int k = 0; k < n; k++)
        for (int at : {k * 3, k * 3 + 1000, k * 3 + 2002, PICTURE_BYTES - 1 - k}) {
            a[at] = cases[k].a;
            b[at] = cases[k].b;
        }
    avg_512_384(a.data(), b.data(), out.data());
    for (int k = 0; k < n; k++) {
        for (int at : {k * 3, k * 3 + 1000, k * 3 + 2002, PICTURE_BYTES - 1 - k})
            EXPECT_EQ(out[at], cases[k].out) << (int)cases[k].a << " and " << (int)cases[k].b;
    }
}

// Every copy and fill writes exactly its block and not a byte past it.
TEST(BlockOperations, WriteExactlyTheirExtent)
{
    const int guard = 64;
    struct {
        const char* name;
        int bytes;
        uint8_t expected;   // value of the block afterwards
        void (*run)(uint8_t* src, uint8_t* dst);
    } cases[] = {
        {"flip_512_384", PICTURE_BYTES, 0xC3, [](uint8_t* s, uint8_t* d) { flip_512_384(s, d); }},
        {"flipjpg", 921600, 0xC3, [](uint8_t* s, uint8_t* d) { flipjpg(s, d); }},
        {"flip", 64000, 0xC3, [](uint8_t* s, uint8_t* d) { flip(s, d); }},
        {"cls_512_384", PICTURE_BYTES, 0, [](uint8_t*, uint8_t* d) { cls_512_384(d); }},
        {"fill_320_200", 64000, 0x34, [](uint8_t*, uint8_t* d) { fill_320_200(0x1234, d); }},
        {"clear_bytes 1000", 1000, 0, [](uint8_t*, uint8_t* d) { clear_bytes(d, 1000); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> src(c.bytes + guard, 0xC3), dst(c.bytes + guard, 0xEE);
        c.run(src.data(), dst.data());
        std::vector<uint8_t> block(dst.begin(), dst.begin() + c.bytes);
        EXPECT_EQ(block, std::vector<uint8_t>(c.bytes, c.expected)) << c.name;
        std::vector<uint8_t> after(dst.begin() + c.bytes, dst.end());
        EXPECT_EQ(after, std::vector<uint8_t>(guard, 0xEE)) << c.name;
    }
}

TEST(BlockOperations, NoCountClearsNothing)
{
    std::vector<uint8_t> b(16, 0xEE);
    clear_bytes(b.data(), 0);
    clear_bytes(b.data(), -5);
    EXPECT_EQ(b, std::vector<uint8_t>(16, 0xEE));
}

TEST(Wait, NoCountReturnsAtOnce)
{
    auto start = std::chrono::steady_clock::now();
    wait(0);
    wait(-1);
    wait(INT32_MIN);
    waitret();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

}  // namespace

TEST(FadeStep, EveryPairOfLevelsAnywhere)
{
    // Every (current, target) pair of levels, at every offset modulo 16, so
    // the wide pass and the byte tail are both held to the one rule.
    std::vector<uint8_t> current(PICTURE_BYTES), target(PICTURE_BYTES), display(PICTURE_BYTES);
    for (int p = 0; p < PICTURE_BYTES; p++) {
        current[p] = (uint8_t)(p * 7 + p / 4099);
        target[p] = (uint8_t)(p / 256 + p * 3);
    }
    std::vector<uint8_t> before = current;
    fade_step(current.data(), target.data(), display.data());
    for (int p = 0; p < PICTURE_BYTES; p++) {
        int n = p == 0 ? 1 : p == 1 ? 2 : 3;
        int c = before[p], t = target[p];
        int want = c < t ? std::min(c + n, t) : std::max(c - n, t);
        ASSERT_EQ(current[p], want) << "byte " << p << " from " << c << " toward " << t;
    }
}
