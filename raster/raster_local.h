// raster's own helpers, shared between its source files only.
#pragma once
#include <cstdint>

// Which putsprite_add row loop runs: 0 the fastest this processor has,
// 1 the plain one, 2 SSE2 at most (the tests compare them).
extern int32_t raster_path;

// --- additive rows (sprite_simd.cpp) ---
// dst[i] = min(255, dst[i] + src[i] / divisor) for n bytes, 1 <= divisor
// <= 255, with the SIMD units; src and dst do not overlap.  0 when there is
// no such unit here, and nothing is written then.
int32_t add_bytes_simd(uint8_t* dst, const uint8_t* src, int64_t n, int32_t divisor);
