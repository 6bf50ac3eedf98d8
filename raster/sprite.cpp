// Sprites: cut out of a sheet Picture once at load time, then drawn every
// frame by adding their light (putsprite_add) or as plain transparent copies.
//
// The draws place pixel (i, j) at linear pixel (y + j) x W + x + i of a
// destination W pixels wide, so a pixel left of column 0 lands at the end of
// the row above, and only putsprite_add clips columns (at 512).  Whatever the
// arguments, a pixel whose place lies before the destination's first byte or
// after its last is not written: each row's range of columns is clipped to
// the block once, before its loop.
#include "raster/raster.h"
#include "raster/raster_local.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    PICTURE_PIXELS = 512 * 384,     // a Picture: 589,824 bytes
    WIDE320_PIXELS = 320 * 200,     // a 320-wide true-colour picture: 192,000 bytes
};

// ---- module state ----
static uint8_t add_share[256];      // putsprite_add: sprite byte s adds s / divisor

// Columns lo..hi of a row whose column 0 sits at linear pixel start, out of
// 0..last, that land inside a block of pixels pixels.  Empty when hi < lo.
static void clip_row(int64_t start, int64_t last, int64_t pixels, int64_t* lo, int64_t* hi)
{
    *lo = start < 0 ? -start : 0;
    *hi = last;
    if (*hi > pixels - 1 - start)
        *hi = pixels - 1 - start;
}

int getsprite_vbe(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Sprite* sprite, const uint8_t* source,
                  Report* report)
{
    int32_t width = (int32_t)((uint32_t)x2 - (uint32_t)x1);
    int32_t height = (int32_t)((uint32_t)y2 - (uint32_t)y1);
    sprite->width = width;
    sprite->height = height;
    uint64_t bytes = (width > 0 && height > 0) ? (uint64_t)width * (uint64_t)height * 3 : 0;
    sprite->pixels = bytes <= SIZE_MAX ? (uint8_t*)std::malloc(bytes ? (size_t)bytes : 1) : nullptr;
    if (!sprite->pixels)
        return report_fail(report, 1, 0, "", "", "getsprite_vbe: no memory for a %d x %d sprite\n", width, height);
    // Source pixels outside the sheet (no rectangle of the demo has any)
    // come out black, that is transparent.
    for (int32_t j = 0; bytes && j < height; j++) {
        uint8_t* out = sprite->pixels + (size_t)j * width * 3;
        int64_t start = ((int64_t)y1 + j) * 512 + x1, lo, hi;
        clip_row(start, (int64_t)width - 1, PICTURE_PIXELS, &lo, &hi);
        if (hi < lo) {
            std::memset(out, 0, (size_t)width * 3);
            continue;
        }
        std::memset(out, 0, (size_t)lo * 3);
        std::memcpy(out + lo * 3, source + (start + lo) * 3, (size_t)(hi - lo + 1) * 3);
        std::memset(out + (hi + 1) * 3, 0, (size_t)(width - 1 - hi) * 3);
    }
    return 0;
}

// ---- additive sprites ----
struct AddJob {
    int32_t x, y, width, height, divisor;
    const uint8_t* pixels;
    uint8_t* destination;
};

// Rows j0 .. j1 - 1 of putsprite_add's job.
static void add_rows(const AddJob* a, int32_t j0, int32_t j1)
{
    int32_t x = a->x, width = a->width, divisor = a->divisor;
    for (int32_t j = j0; j < j1; j++) {
        int64_t start = ((int64_t)a->y + j) * 512 + x, lo, hi;
        clip_row(start, (int64_t)width - 3, PICTURE_PIXELS, &lo, &hi);
        if (hi > 511 - (int64_t)x)
            hi = 511 - (int64_t)x;      // the right edge, the only clip the scenes rely on
        if (hi < lo)
            continue;
        const uint8_t* src = a->pixels + ((size_t)j * width + lo) * 3;
        uint8_t* dst = a->destination + (start + lo) * 3;
        // Black adds nothing: a row is one run of bytes for the SIMD units,
        // unless the sprite's bytes overlap the destination's.
        int64_t n = (hi - lo + 1) * 3;
        bool apart = src + n <= dst || dst + n <= src;
        if (apart && add_bytes_simd(dst, src, n, divisor))
            continue;
        for (int64_t i = lo; i <= hi; i++, src += 3, dst += 3) {
            if ((src[0] | src[1] | src[2]) == 0)
                continue;
            for (int k = 0; k < 3; k++) {
                int32_t v = dst[k] + add_share[src[k]];
                dst[k] = (uint8_t)(v > 255 ? 255 : v);
            }
        }
    }
}

static void add_band(void* job, int32_t band, int32_t bands)
{
    const AddJob* a = (const AddJob*)job;
    int32_t rows = a->height - 1;
    add_rows(a, (int32_t)((int64_t)rows * band / bands), (int32_t)((int64_t)rows * (band + 1) / bands));
}

void putsprite_add(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                   int32_t divisor, uint8_t* destination, int32_t enable)
{
    if (divisor < 1)
        divisor = 1;
    if (enable != 1 || divisor > 255 || height < 2)
        return;   // past 255 every share is 0: nothing changes; the last row is never drawn
    for (int32_t s = 0; s < 256; s++)
        add_share[s] = (uint8_t)(s / divisor);
    AddJob job = {x, y, width, height, divisor, pixels, destination};
    // The last row and the last two columns are never drawn.  From column
    // 0 on, every row lands in its own row of the Picture, so rows can be
    // drawn on several threads at once when the sprite is large and none
    // of its bytes is in the Picture.
    uint64_t bytes = (uint64_t)(height - 1) * (uint64_t)(width > 0 ? width : 0) * 3;
    uintptr_t p = (uintptr_t)pixels, d = (uintptr_t)destination;
    bool apart = p + bytes <= d || d + (uintptr_t)PICTURE_PIXELS * 3 <= p;
    if (x >= 0 && bytes >= 65536 && bytes < ((uint64_t)1 << 40) && apart)
        run_bands(add_band, &job);
    else
        add_rows(&job, 0, height - 1);
}

void putsprite_vbe(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                   uint8_t* destination)
{
    for (int32_t j = 0; j < height; j++) {
        int64_t start = ((int64_t)y + j) * 320 + x, lo, hi;
        clip_row(start, (int64_t)width - 1, WIDE320_PIXELS, &lo, &hi);
        if (hi < lo)
            continue;
        const uint8_t* src = pixels + ((size_t)j * width + lo) * 3;
        uint8_t* dst = destination + (start + lo) * 3;
        for (int64_t i = lo; i <= hi; i++, src += 3, dst += 3)
            if (src[0] && src[1] && src[2]) {  // any zero byte is transparent here
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
    }
}

void putsprite_vbe2(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                    uint8_t* destination)
{
    // The last row and the last column are never drawn.
    for (int32_t j = 0; j < (int64_t)height - 1; j++) {
        int64_t start = ((int64_t)y + j) * 512 + x, lo, hi;
        clip_row(start, (int64_t)width - 2, PICTURE_PIXELS, &lo, &hi);
        if (hi < lo)
            continue;
        const uint8_t* src = pixels + ((size_t)j * width + lo) * 3;
        uint8_t* dst = destination + (start + lo) * 3;
        for (int64_t i = lo; i <= hi; i++, src += 3, dst += 3)
            if (src[0] | src[1] | src[2]) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
    }
}
