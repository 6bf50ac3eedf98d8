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

void line8(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour, uint8_t* buffer)
{
    int32_t adx = x2 > x1 ? x2 - x1 : x1 - x2;
    int32_t ady = y2 > y1 ? y2 - y1 : y1 - y2;
    // Drawing always starts from the end with the smaller major coordinate,
    // so swapping the end points gives the same pixels.
    if (adx >= ady) {
        int32_t x = x1, y = y1, xe = x2, ye = y2;
        if (x1 > x2) {
            x = x2; y = y2; xe = x1; ye = y1;
        }
        int32_t ys = ady == 0 ? 0 : (ye > y ? 1 : -1);
        int32_t d = 2 * ady - adx;
        for (;;) {
            putpixel8(x, y, colour, buffer);
            if (x == xe)
                break;
            x++;
            if (d < 0) {
                d += 2 * ady;
            } else {
                y += ys;
                d += 2 * (ady - adx);
            }
        }
    } else {
        int32_t x = x1, y = y1, xe = x2, ye = y2;
        if (y1 > y2) {
            x = x2; y = y2; xe = x1; ye = y1;
        }
        int32_t xs = adx == 0 ? 0 : (xe > x ? 1 : -1);
        int32_t d = 2 * adx - ady;
        for (;;) {
            putpixel8(x, y, colour, buffer);
            if (y == ye)
                break;
            y++;
            if (d < 0) {
                d += 2 * adx;
            } else {
                x += xs;
                d += 2 * (adx - ady);
            }
        }
    }
}

void putpixel8(int32_t x, int32_t y, int32_t colour, uint8_t* buffer)
{
    buffer[y * 320 + x] = (uint8_t)colour;
}

int32_t getpixel8(int32_t x, int32_t y, const uint8_t* buffer)
{
    return buffer[y * 320 + x];
}

static void put_rgb(uint8_t* p, int32_t red, int32_t green, int32_t blue)
{
    p[0] = (uint8_t)blue;
    p[1] = (uint8_t)green;
    p[2] = (uint8_t)red;
}

void putpixel_320(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture)
{
    put_rgb(picture + (y * 320 + x) * 3, red, green, blue);
}

void putpixel_512(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture)
{
    put_rgb(picture + (y * 512 + x) * 3, red, green, blue);
}

void putpixel_640(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture)
{
    put_rgb(picture + (y * 640 + x) * 3, red, green, blue);
}

void swap_int(int32_t* a, int32_t* b)
{
    int32_t t = *a;
    *a = *b;
    *b = t;
}
