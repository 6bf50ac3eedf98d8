/*
 * These tests draw small sprites into blocks of known bytes and check exactly which pixels change.
 * Dest supplies the block with a guard at each end, solid builds one-colour sprites, and rect
 * lists expected pixels in the order Dest::changed reports them, so the two vectors compare
 * directly. Table cases cover scaling, clipping and transparency; the last test draws random
 * sprites through several code paths and compares whole buffers with one reference. That test also
 * sets the raster path and thread count, which must be chosen before each draw.
 */
#include "raster/raster.h"
#include "raster/raster_local.h"
#include "video/video.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// A destination block with guard bytes on both sides, so that a write
// before the first byte or after the last one shows.
struct Dest {
    // Each guard holds more than two rows of a 512-pixel picture (1536 bytes a row), so a sprite
    // that runs one row too far still lands inside mem, where guards_intact can see it.
    enum { GUARD = 4096 };
    std::vector<uint8_t> mem;
    size_t size;
    Dest(size_t bytes, uint8_t fill) : mem(bytes + 2 * GUARD, 0x77), size(bytes)
    {
        std::fill(mem.begin() + GUARD, mem.begin() + GUARD + bytes, fill);
    }
    uint8_t* data() { return mem.data() + GUARD; }
    const uint8_t* px(int x, int y, int width) const { return &mem[GUARD + ((size_t)y * width + x) * 3]; }
    bool guards_intact() const
    {
        return std::all_of(mem.begin(), mem.begin() + GUARD, [](uint8_t b) { return b == 0x77; }) &&
               std::all_of(mem.end() - GUARD, mem.end(), [](uint8_t b) { return b == 0x77; });
    }
    // Pixels (as linear indices) that differ from fill.
    std::vector<int> changed(uint8_t fill) const
    {
        // Ascending order matters to the callers, which compare with literal lists. A pixel
        // painted in the fill colour counts as unchanged, so a case that expects drawing needs a
        // result that differs from fill in at least one byte.
        std::vector<int> out;
        for (size_t p = 0; p < size / 3; p++) {
            const uint8_t* q = &mem[GUARD + p * 3];
            if (q[0] != fill || q[1] != fill || q[2] != fill)
                out.push_back((int)p);
        }
        return out;
    }
};

std::vector<uint8_t> solid(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    // Negative sizes count as zero, and the one extra pixel keeps the vector non-empty, so data()
    // is a usable pointer even for an empty sprite. The spare pixel gets the colour too.
    std::vector<uint8_t> s((size_t)std::max(w, 0) * std::max(h, 0) * 3 + 3);
    for (size_t i = 0; i + 2 < s.size(); i += 3) {
        s[i] = b;
        s[i + 1] = g;
        s[i + 2] = r;
    }
    return s;
}

std::vector<int> rect(int x0, int y0, int x1, int y1, int width)
{
    // Both corners are inclusive: rect(10, 10, 11, 11, 512) gives the four indices 5130, 5131,
    // 5642 and 5643, row by row.
    std::vector<int> out;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            out.push_back(y * width + x);
    return out;
}
}

TEST(PutspriteAdd, DividesAddsSaturatesAndSkipsTheLastRowAndTwoColumns)
{
    // Each drawn channel is source / divisor, rounded down, plus the destination, limited to 255:
    // with divisor 3 over 5, 200 gives 66 + 5 = 71, 2 gives 0 + 5 and 3 gives 1 + 5. A 3 x 2
    // sprite draws a single pixel, which keeps the arithmetic cases small. In "rows before the
    // start", height 42 from row -40 reaches row 0 as its last drawn row. In "far away", y * 512
    // would not fit in 32 bits, so clipping has to cope with such positions.
    struct {
        const char* name;
        int x, y, w, h;
        uint8_t s[3];
        int divisor, enable;
        uint8_t dest;
        std::vector<int> want_changed;
        uint8_t want[3];
    } cases[] = {
        {"enable 0", 10, 10, 8, 8, {100, 100, 100}, 1, 0, 5, {}, {}},
        {"enable 2", 10, 10, 8, 8, {100, 100, 100}, 1, 2, 5, {}, {}},
        {"4 x 3 draws 2 x 2", 10, 10, 4, 3, {10, 20, 30}, 1, 1, 5, rect(10, 10, 11, 11, 512), {15, 25, 35}},
        {"divisor 0 is 1", 10, 10, 4, 3, {10, 20, 30}, 0, 1, 5, rect(10, 10, 11, 11, 512), {15, 25, 35}},
        {"divisor -7 is 1", 10, 10, 4, 3, {10, 20, 30}, -7, 1, 5, rect(10, 10, 11, 11, 512), {15, 25, 35}},
        {"divisor 3", 0, 0, 3, 2, {200, 2, 3}, 3, 1, 5, rect(0, 0, 0, 0, 512), {71, 5, 6}},
        {"divisor 255", 0, 0, 3, 2, {255, 254, 0}, 255, 1, 5, rect(0, 0, 0, 0, 512), {6, 5, 5}},
        {"limited to 255", 0, 0, 3, 2, {10, 5, 6}, 1, 1, 250, rect(0, 0, 0, 0, 512), {255, 255, 255}},
        {"blue 1 is drawn", 0, 0, 3, 2, {1, 0, 0}, 1, 1, 0, rect(0, 0, 0, 0, 512), {1, 0, 0}},
        {"black is not", 0, 0, 8, 8, {0, 0, 0}, 1, 1, 0, {}, {}},
        {"width 2", 0, 0, 2, 9, {9, 9, 9}, 1, 1, 0, {}, {}},
        {"height 1", 0, 0, 9, 1, {9, 9, 9}, 1, 1, 0, {}, {}},
        {"right edge clips", 500, 0, 30, 2, {9, 9, 9}, 1, 1, 0, rect(500, 0, 511, 0, 512), {9, 9, 9}},
        {"beyond the right edge", 512, 0, 30, 2, {9, 9, 9}, 1, 1, 0, {}, {}},
        {"last row is 383", 0, 382, 3, 3, {9, 9, 9}, 1, 1, 0, rect(0, 382, 0, 383, 512), {9, 9, 9}},
        {"rows past the end", 0, 383, 3, 50, {9, 9, 9}, 1, 1, 0, rect(0, 383, 0, 383, 512), {9, 9, 9}},
        {"rows before the start", 0, -40, 3, 42, {9, 9, 9}, 1, 1, 0, rect(0, 0, 0, 0, 512), {9, 9, 9}},
        {"far away", -2000000000, 2000000000, 5, 5, {9, 9, 9}, 1, 1, 0, {}, {}},
    };
    for (auto& c : cases) {
        Dest d(PICTURE_BYTES, c.dest);
        std::vector<uint8_t> s = solid(c.w, c.h, c.s[0], c.s[1], c.s[2]);
        putsprite_add(c.x, c.y, c.w, c.h, s.data(), c.divisor, d.data(), c.enable);
        EXPECT_EQ(d.changed(c.dest), c.want_changed) << c.name;
        // All drawn pixels of a case share one expected colour, because both the sprite and the
        // background are uniform.
        for (int p : c.want_changed)
            EXPECT_EQ(0, memcmp(d.px(p % 512, p / 512, 512), c.want, 3)) << c.name << " pixel " << p;
        EXPECT_TRUE(d.guards_intact()) << c.name;
    }
}

TEST(PutspriteAdd, PixelsLeftOfColumn0WrapOntoTheRowAbove)
{
    // Columns -3..-1 of rows 5 and 6 land at 509..511 of rows 4 and 5; on
    // row 0 they would lie before the picture and are dropped.
    struct { int y; std::vector<int> want; } cases[] = {
        {5, {4 * 512 + 509, 4 * 512 + 510, 4 * 512 + 511, 5 * 512, 5 * 512 + 509, 5 * 512 + 510, 5 * 512 + 511, 6 * 512}},
        {0, {0, 509, 510, 511, 512}},
    };
    for (auto& c : cases) {
        Dest d(PICTURE_BYTES, 0);
        std::vector<uint8_t> s = solid(6, 3, 1, 2, 3);
        // Width 6 less two columns leaves columns -3..0, and height 3 less one row leaves two
        // rows. That is why each list also holds the first pixel of a row, from column 0.
        putsprite_add(-3, c.y, 6, 3, s.data(), 1, d.data(), 1);
        EXPECT_EQ(d.changed(0), c.want) << c.y;
        EXPECT_TRUE(d.guards_intact());
    }
}

TEST(PutspriteCopies, CopyNonBlackPixelsWithinTheirBlocks)
{
    // Sprite 4 x 3: pixel (1, 0) black, (2, 0) has one zero byte.
    std::vector<uint8_t> s = solid(4, 3, 10, 20, 30);
    // Bytes 3..5 are pixel (1, 0) and byte 6 is the first byte of pixel (2, 0). The second pixel
    // separates the two transparency rules: putsprite_vbe2 skips a pixel when all three bytes are
    // zero, putsprite_vbe when any one is.
    memset(&s[3], 0, 3);
    s[6] = 0;

    Dest p(PICTURE_BYTES, 0x40);
    putsprite_vbe2(10, 10, 4, 3, s.data(), p.data());
    std::vector<int> want = {10 * 512 + 10, 10 * 512 + 12, 11 * 512 + 10, 11 * 512 + 11, 11 * 512 + 12};
    EXPECT_EQ(p.changed(0x40), want);   // last row and column never, black never
    EXPECT_EQ(p.px(12, 10, 512)[0], 0);

    // 192000 bytes are 320 x 200 pixels of three bytes, hence the row stride of 320 in the indices
    // below.
    Dest w(192000, 0x40);
    putsprite_vbe(10, 10, 4, 3, s.data(), w.data());
    want = {10 * 320 + 10, 10 * 320 + 13};
    for (int y = 11; y <= 12; y++)
        for (int x = 10; x <= 13; x++)
            want.push_back(y * 320 + x);
    EXPECT_EQ(w.changed(0x40), want);   // every row and column; any zero byte is transparent

    // No column clipping: past column 319 the copy goes on in the next row;
    // nothing lands outside either block.
    Dest e(192000, 0x40);
    std::vector<uint8_t> t = solid(4, 3, 1, 1, 1);
    // Row 198 covers columns 318..321, and the last two become columns 0 and 1 of row 199. Row 199
    // keeps its first two pixels; its other two, and all of row 200, fall past the end and are
    // dropped.
    putsprite_vbe(318, 198, 4, 3, t.data(), e.data());
    EXPECT_EQ(e.changed(0x40), std::vector<int>({198 * 320 + 318, 198 * 320 + 319, 199 * 320, 199 * 320 + 1,
                                                 199 * 320 + 318, 199 * 320 + 319}));
    EXPECT_TRUE(e.guards_intact());
    Dest f(PICTURE_BYTES, 0x40);
    // Three columns, -2..0, and two rows, 383 and 384, are attempted. Row 384 starts past the end,
    // but its columns -2 and -1 wrap back to 510 and 511 of row 383 and are drawn.
    putsprite_vbe2(-2, 383, 4, 3, t.data(), f.data());
    EXPECT_EQ(f.changed(0x40), std::vector<int>({382 * 512 + 510, 382 * 512 + 511, 383 * 512,
                                                 383 * 512 + 510, 383 * 512 + 511}));
    EXPECT_TRUE(f.guards_intact());
}

TEST(Getsprite, CutsTheRectangleByteForByte)
{
    std::vector<uint8_t> sheet(PICTURE_BYTES);
    // The bytes vary with position, so a copy taken from a wrong offset does not match.
    for (size_t i = 0; i < sheet.size(); i++)
        sheet[i] = (uint8_t)(i * 2654435761u >> 13);
    struct { int x1, y1, x2, y2; } cases[] = {{0, 0, 170, 384}, {330, 55, 490, 90}, {183, 121, 460, 365}};
    for (auto& c : cases) {
        Sprite s;
        // The right and lower bounds are exclusive: {330, 55, 490, 90} gives 160 x 35 pixels.
        EXPECT_EQ(getsprite_vbe(c.x1, c.y1, c.x2, c.y2, &s, sheet.data(), nullptr), 0);
        ASSERT_EQ(s.width, c.x2 - c.x1);
        ASSERT_EQ(s.height, c.y2 - c.y1);
        for (int j = 0; j < s.height; j++)
            ASSERT_EQ(0, memcmp(&s.pixels[(size_t)j * s.width * 3], &sheet[((c.y1 + j) * 512 + c.x1) * 3],
                                (size_t)s.width * 3)) << c.x1 << "," << c.y1 << " row " << j;
        // The pixel block belongs to the caller once the sprite is cut, and is released with free.
        free(s.pixels);
    }

    // A rectangle reaching outside the sheet reads black there.
    Sprite s;
    EXPECT_EQ(getsprite_vbe(510, 383, 514, 385, &s, sheet.data(), nullptr), 0);
    ASSERT_EQ(s.width, 4);
    ASSERT_EQ(s.height, 2);
    EXPECT_EQ(0, memcmp(&s.pixels[0], &sheet[(383 * 512 + 510) * 3], 6));
    // Of the 4 x 2 pixels only (510, 383) and (511, 383) lie on the sheet, which is 6 bytes; the
    // other 6 pixels make up the 18 zero bytes.
    EXPECT_EQ(std::count(s.pixels + 6, s.pixels + 24, 0), 18);
    free(s.pixels);
}

// The SIMD rows against the plain ones: random sprites, divisors (0, 1,
// 2..255 and past), places that clip at every side and wrap onto the row
// above, with the guards watching both ends of the destination.  Every
// tenth sprite is large enough to be drawn in row bands, on one thread and
// on four.
TEST(PutspriteAdd, EveryPathGivesThePlainBytes)
{
    uint32_t seed = 2024;
    // The fixed seed makes every run draw the same sprites, so a failing round can be repeated.
    // The order of the calls to next is part of that sequence: adding one changes all later
    // rounds.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; round++) {
        bool large = round % 10 == 0;
        int w = 1 + (int)(next() % (large ? 520 : 200)), h = 1 + (int)(next() % (large ? 200 : 40));
        std::vector<uint8_t> sprite((size_t)w * h * 3);
        for (auto& b : sprite)
            b = next() % 4 == 0 ? 0 : (uint8_t)next();   // black pixels among the rest
        int x = (int)(next() % 700) - 150, y = (int)(next() % 460) - 40;
        // Rounds 0..256 step through the divisors -1..255 one by one; later rounds pick from
        // -50..349.
        int divisor = round < 257 ? round - 1 : (int)(next() % 400) - 50;
        Dest want(PICTURE_BYTES, 0), got(PICTURE_BYTES, 0);
        for (size_t i = 0; i < PICTURE_BYTES; i++)
            want.data()[i] = got.data()[i] = (uint8_t)next();
        // Path 1 on a single thread produces the reference bytes.
        raster_path = 1;
        band_set_threads(1);
        putsprite_add(x, y, w, h, sprite.data(), divisor, want.data(), 1);
        for (int path : {0, 2})
            for (int threads : {1, 4}) {
                // Each combination starts from the same untouched background, since got itself is
                // never drawn on. Copying is sound because Dest stores no pointer into mem, and
                // comparing mem takes in the guards as well.
                Dest d = got;
                raster_path = path;
                band_set_threads(threads);
                putsprite_add(x, y, w, h, sprite.data(), divisor, d.data(), 1);
                ASSERT_TRUE(d.mem == want.mem) << "path " << path << ", " << threads << " threads, " << w << " x "
                                               << h << " at " << x << ", " << y << ", divisor " << divisor;
            }
        raster_path = 0;
        band_set_threads(0);
    }
}
