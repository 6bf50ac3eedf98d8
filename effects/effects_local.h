// effects, private: the pixel pass that the four ray-cast effects share, and
// their value grids (readable by the tests).
//
// The pass covers the 512 x 384 picture with square blocks.  Each of the
// three values u, v, l is interpolated bilinearly inside a block from its four
// corner grid points:
//  - edge steps (BL - TL) >> n and (BR - TR) >> n, and per line the
//    horizontal step (right - left) >> n, n = log2 of the block side; with
//    `narrow` each difference is first reduced to a signed 16-bit number;
//  - left, right and current values are 32-bit and wrap.
// Per pixel, with "/" truncating toward zero:
//    index = (u / 2^u_log2 + (v / 2^v_log2) * 256 + index_add) mod 65536
//    shade: s = l / 2^l_log2, channel = ((texel * s) >> 7) mod 256,
//       or with l_direct:     channel = ((texel * l) >> 14) mod 256
//    blend: dest = ((background >> 2) + 2 * channel) mod 256, no clamping.
#pragma once
#include <cstdint>

struct FxPass {
    const int32_t* u;          // grids of cols x (rows + 1) values, row-major
    const int32_t* v;
    const int32_t* l;
    int32_t cols;              // grid columns: 33 for 16-pixel blocks, 17 for 32
    int32_t block_log2;        // 4 (16 x 16 blocks) or 5 (32 x 32)
    int32_t narrow;            // 1: differences taken in 16 bits
    int32_t u_log2, v_log2;    // texel column and row divisors, as powers of two
    uint32_t index_add;        // added before the 16-bit reduction (texture scroll)
    int32_t l_log2;            // light divisor for s
    int32_t l_direct;          // 1: texel times l, shifted by 14 (the tube)
    int32_t blend;             // non-zero: mix with background
    const uint8_t* texture;    // 256 x 256 x 3 bytes; only the first 196,608 are read
    const uint8_t* background; // a Picture, read only when blending; may be dest
    uint8_t* dest;             // a Picture, every byte written
};

// --- the pixel pass (pixels.cpp) ---
void fx_pixels(const FxPass* p);        // the fastest pass the processor runs (AVX2, SSE2 or plain)
void fx_pixels_plain(const FxPass* p);  // the plain transcription; every pass writes its bytes

// --- value grids, as left by the last call ---
extern int32_t tunnel_u[25 * 33], tunnel_v[25 * 33], tunnel_l[25 * 33];   // tunnel.cpp
extern int32_t tube_u[13 * 17], tube_v[13 * 17], tube_l[13 * 17];         // tube.cpp
extern int32_t planes_u[13 * 17], planes_v[13 * 17], planes_l[13 * 17];   // planes.cpp
extern int32_t tunnel2_u[13 * 17], tunnel2_v[13 * 17], tunnel2_l[13 * 17];   // tunnel2.cpp

// --- the grid passes' shared steps (rays.cpp) ---
// The floats of the grid point being cast, module-level like all the
// effects' intermediates, one set per thread: the grid points are cast in
// bands of rows on base's pool, each point on its own.
extern thread_local float fx_ray[3], fx_dir[3], fx_org[3];
extern thread_local float fx_a, fx_b, fx_c, fx_t1, fx_t2, fx_t, fx_hit[3], fx_light;
// The view angles of one frame, for the grid points.
struct FxAngles {
    int32_t a1, a2, a3;
};
// Runs point(col, row, angles) for every point of a grid of cols x rows, the
// rows cut into bands; each point writes only its own grid entries.
typedef void (*FxPoint)(int32_t col, int32_t row, const FxAngles& angles);
void fx_grid(int32_t cols, int32_t rows, FxPoint point, const FxAngles& angles);
void fx_cast(float x, float y, float z, int32_t a1, int32_t a2, int32_t a3);  // V normalised; D = O = V turned
void fx_cylinder();             // A, B, C of the cylinder x^2 + y^2 = 65536 along O + t D
void fx_cylinder_hit();         // the tunnel's roots (den 2A + 0.000001, in double), t and P
void fx_hit_point();            // P = D t + O for the chosen t
int32_t fx_inverse_square(double k);   // l from k / (horizontal distance)^2, capped at 63; 0 up close
