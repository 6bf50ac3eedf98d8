// Lines, pixel setters and the integer swap.
#include "raster/raster.h"
#include "base/base.h"
#include <cmath>

void line2(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t intensity, uint8_t* picture)
{
    // All fixed-point arithmetic wraps in 32 bits, as the original's did.
    uint32_t dx = (uint32_t)x2 - (uint32_t)x1, dy = (uint32_t)y2 - (uint32_t)y1;
    int32_t sum = (int32_t)(dx * dx + dy * dy);
    // The length is Euclidean, so a slanted line steps less than a pixel
    // along its longer axis and may hit a pixel twice.
    int32_t n = ftoi(std::sqrt((double)sum));
    if (n == 0)
        n = 1;
    if (n < 0)
        return;
    int32_t step_x = (int32_t)(dx << 16) / n;
    int32_t step_y = (int32_t)(dy << 16) / n;
    uint32_t x = (uint32_t)x1 * 65536u, y = (uint32_t)y1 * 65536u;
    uint32_t add = (uint32_t)intensity & 0xff;
    for (int32_t k = 0; k < n; k++) {
        // Unsigned shifts: a position left of or above the picture becomes a
        // huge one and is skipped, never wrapped.
        uint32_t column = x >> 16, row = y >> 16;
        if (row <= 383 && column <= 511) {
            uint8_t* p = picture + (row * 512 + column) * 3;
            for (int c = 0; c < 3; c++) {
                uint32_t v = p[c] + add;
                p[c] = (uint8_t)(v > 255 ? 255 : v);
            }
        }
        x += (uint32_t)step_x;
        y += (uint32_t)step_y;
    }
}

// Minor-axis offset of point k of a Bresenham line with these major and minor
// lengths (0 <= minor <= major, major > 0): floor((2 k minor + major) / (2 major)),
// the count of minor steps the decision value d = 2 minor - major, stepped
// as line8 describes, has taken after k points.  k minor < 2^64 and so
// is every intermediate.
static uint64_t minor_steps(uint64_t k, uint64_t major, uint64_t minor)
{
    uint64_t p = k * minor;
    return p / major + (2 * (p % major) + major) / (2 * major);
}

// Bytes of the 320 x 200 screen: where a point's byte y 320 + x lands
// outside them, nothing is written.
static const int64_t screen8_bytes = 320 * 200;

void line8(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour, uint8_t* buffer)
{
    // Lengths and positions in 64 bits: the end points may be anywhere in
    // the 32-bit range.  Drawing always starts from the end with the smaller
    // major coordinate, so swapping the end points gives the same pixels.
    int64_t adx = (int64_t)x2 - x1, ady = (int64_t)y2 - y1;
    adx = adx < 0 ? -adx : adx;
    ady = ady < 0 ? -ady : ady;
    bool x_major = adx >= ady;
    int64_t x = x1, y = y1, xe = x2, ye = y2;
    if (x_major ? x1 > x2 : y1 > y2) {
        x = x2; y = y2; xe = x1; ye = y1;
    }
    int64_t major = x_major ? adx : ady, minor = x_major ? ady : adx;
    int64_t minor_step = x_major ? (ye > y ? 1 : -1) : (xe > x ? 1 : -1);
    // Point k lies at k along the major axis and minor_steps(k) along the
    // minor one: the same pixels as stepping d point by point, but a
    // stretch that lands outside the screen is passed over in one jump.
    // One point moves the byte y 320 + x by at most 321, so no byte inside
    // is ever jumped.
    for (int64_t k = 0; k <= major;) {
        int64_t m = major == 0 ? 0 : (int64_t)minor_steps((uint64_t)k, (uint64_t)major, (uint64_t)minor);
        int64_t px = x_major ? x + k : x + minor_step * m;
        int64_t py = x_major ? y + minor_step * m : y + k;
        int64_t at = py * 320 + px;
        int64_t outside = at < 0 ? -at : at - (screen8_bytes - 1);
        if (outside <= 0) {
            putpixel8((int32_t)px, (int32_t)py, colour, buffer);
            k++;
        } else {
            k += outside > 321 ? outside / 321 : 1;
        }
    }
}

void putpixel8(int32_t x, int32_t y, int32_t colour, uint8_t* buffer)
{
    // No clipping: a position off the screen lands on the byte the formula
    // names, as long as that byte is one of the screen's.
    int64_t at = (int64_t)y * 320 + x;
    if (at >= 0 && at < screen8_bytes)
        buffer[at] = (uint8_t)colour;
}

static void put_rgb(uint8_t* p, int32_t red, int32_t green, int32_t blue)
{
    p[0] = (uint8_t)blue;
    p[1] = (uint8_t)green;
    p[2] = (uint8_t)red;
}

// Like putpixel8, the setters whose picture size is known write only where
// pixel y width + x is one of the picture's pixels.
void putpixel_320(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture)
{
    int64_t at = (int64_t)y * 320 + x;
    if (at >= 0 && at < 320 * 200)
        put_rgb(picture + at * 3, red, green, blue);
}

void putpixel_512(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture)
{
    int64_t at = (int64_t)y * 512 + x;
    if (at >= 0 && at < 512 * 384)
        put_rgb(picture + at * 3, red, green, blue);
}

// The 640-wide picture has no fixed height: the caller keeps (x, y) inside.
void putpixel_640(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture)
{
    put_rgb(picture + ((int64_t)y * 640 + x) * 3, red, green, blue);
}

void swap_int(int32_t* a, int32_t* b)
{
    int32_t t = *a;
    *a = *b;
    *b = t;
}
