// remaster, private: the bilinear blend every sampler shares, and the
// passes' way onto the row-band pool.
#pragma once
#include <cstddef>
#include <cstdint>
#include "remaster/remaster.h"

// The bytes of four neighbouring texels (top left, top right, bottom left,
// bottom right) blended at fractions au across and av down, per channel.
static inline void blend4(const uint8_t* p00, const uint8_t* p01, const uint8_t* p10, const uint8_t* p11, double au,
                          double av, double* out)
{
    for (int k = 0; k < 3; k++) {
        double top = p00[k] + (p01[k] - p00[k]) * au;
        double bottom = p10[k] + (p11[k] - p10[k]) * au;
        out[k] = top + (bottom - top) * av;
    }
}

// The same over an image's pixels (iu, iv) to (iu1, iv1), columns and rows
// already kept inside it.
static inline void image_blend(const Image& m, int32_t iu, int32_t iv, int32_t iu1, int32_t iv1, double au, double av,
                               double* out)
{
    const uint8_t* row0 = m.pixels + (size_t)iv * m.width * 3;
    const uint8_t* row1 = m.pixels + (size_t)iv1 * m.width * 3;
    blend4(row0 + iu * 3, row0 + iu1 * 3, row1 + iu * 3, row1 + iu1 * 3, au, av, out);
}

// floor(x) for |x| below 2^62, without a call into the C library (the
// baseline processor has no rounding instruction): the same value.
static inline double floor_fast(double x)
{
    double t = (double)(int64_t)x;
    return t > x ? t - 1.0 : t;
}

// Drops the finer object textures' straight layouts (objects.cpp).
void rm_forget_straight();

// A pass over the canvas's rows in four bands a thread: the pool shares
// them out, so that a thread the machine runs late, or a band with more
// to draw, does not hold the others up.  The bytes are the same for any
// count.
static inline void rm_bands(BandWork work, void* job)
{
    int32_t n = 4 * band_threads();
    run_bands_n(work, job, n < 64 ? n : 64);
}
