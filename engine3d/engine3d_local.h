// engine3d's own helpers, shared between its source files only.
#pragma once
#include "engine3d/engine3d.h"

// --- the whole-object path (batch.cpp) ---
// draw_object with mode DRAW_TEXTURED and a texture, the same bytes as face by face;
// 0 when it cannot run here (no AVX2), and nothing is drawn then.  With
// rows, they are widened by every row a face may have drawn.
int32_t draw_object_batched(const Mesh& mesh, uint8_t* picture, int32_t* zbuffer, ZRows* rows = nullptr);

// Signed 32-bit division truncating toward zero.  INT32_MIN / -1 wraps to
// INT32_MIN instead of trapping.
static inline int32_t div32(int32_t n, int32_t d)
{
    if (d == -1)
        return (int32_t)(0u - (uint32_t)n);
    return n / d;
}

// The rows a triangle with corners on rows ya, yb, yc draws: ymin up to
// ymax - 1, the bottom corner's row never, nor row 383.  0 when none.
static inline int32_t tri_rows(int32_t ya, int32_t yb, int32_t yc, int32_t* ymin, int32_t* ymax)
{
    int32_t lo = ya, hi = ya;
    if (yb < lo) lo = yb;
    if (yc < lo) lo = yc;
    if (yb > hi) hi = yb;
    if (yc > hi) hi = yc;
    *ymax = hi >= 384 ? 383 : hi;
    *ymin = lo < 0 ? 0 : lo;
    return *ymin < *ymax;
}

// One span of a row from column left (included) to right (excluded), both
// clipped, with its 16.16 values at column left: the textured triangle's
// pixels with the depth test (conventions in engine3d.h and raster3d.cpp).
static inline void tex_span(uint8_t* prow, int32_t* zrow, int32_t left, int32_t right, uint32_t u,
                            uint32_t v, uint32_t d, uint32_t du, uint32_t dv, uint32_t dd,
                            const uint8_t* texture)
{
    for (int32_t x = left; x < right; x++) {
        uint32_t key = d >> 16;   // logical: 65536 + floor(depth) for depths < 0
        if (key != 0 && zrow[x] <= (int32_t)key) {
            uint32_t t = (v >> 16) * 256u + (u >> 16);
            // Not 3 * t: only the low 16 bits are multiplied, so past
            // t = 21846 the offset wraps inside t's 64 KB bank and the
            // three bytes may straddle two texels.
            uint32_t off = (t & 0xFFFF0000u) | ((t * 3u) & 0xFFFFu);
            uint8_t* px = prow + x * 3;
            if (off <= PICTURE_BYTES - 3) {
                px[0] = texture[off];
                px[1] = texture[off + 1];
                px[2] = texture[off + 2];
            } else {
                // Coordinates far outside the texture would read past
                // its Picture-sized block: those bytes read as 0.
                for (uint32_t k = 0; k < 3; k++)
                    px[k] = off + k < (uint32_t)PICTURE_BYTES ? texture[off + k] : 0;
            }
            zrow[x] = (int32_t)key;
        }
        u += du;
        v += dv;
        d += dd;
    }
}

// --- texture coordinates (asc.cpp, transform.cpp) ---
// A texture coordinate from a normal's slope q (x/z or y/z): the low 8 bits
// of the truncated q x 256 / divisor, taken through uint32_t so that negative
// and saturated values wrap as on the x86, moved into 128..383.  The two
// remaps differ only in the divisor: the loader's baked coordinates divide
// by pi, the transform's moving ones by 1.  The operations run in that
// order, in double: the coordinates depend on it.
static inline int32_t texel_coord(float num, float den, double divisor)
{
    int32_t t = ftoi((double)num / den * 256.0 / divisor);
    return (int32_t)((uint32_t)t & 0xFFu) + 128;
}
