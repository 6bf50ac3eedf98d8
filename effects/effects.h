// effects: trigonometric tables, the table rotation and the four ray-cast
// effects (tunnel, tube, planes, swinging tunnel).
//
// Conventions of this room:
//  - Angles of rotate_512 are in 1/512 turn; of sin_deg / cos_deg in whole
//    degrees, with 256 = 1.0.
//  - Every effect writes all 512 x 384 pixels of its destination Picture
//    (blue, green, red, rows of 1,536 bytes) from a 256 x 256 texture (rows of
//    768 bytes).  Grid values are computed in float/double at grid points and
//    interpolated in 32-bit wrapping integer arithmetic between them.
//  - Float to integer conversion goes through ftoi() (engine3d.h).
//  - State (grids, counters, intermediates) is module-level; nothing is
//    re-entrant.
#pragma once
#include <cstdint>

// --- tables (tables.cpp) ---
extern float sin_512[513];      // sine at the float sum of i steps of 2pi/512; entry 512 stays 0
extern float cos_512[513];
extern int32_t sin_deg[361];    // 256 x sine of i degrees, truncated
extern int32_t cos_deg[361];
extern const int32_t sintab255[256];   // 255 x sin(2 pi i / 256), truncated
extern const int32_t costab127[256];   // 127 x cos(2 pi i / 255), rounded
extern int32_t mekktbl_counter;        // mekktbl's entry counter after the build (512)
extern float mekktbl_angle;            // and its float accumulator (6.2831993)

void degtbl();                  // fills sin_deg, cos_deg
void mekktbl();                 // fills sin_512, cos_512 entries 0..511
// Turns src by three table angles into dst (dst may be src).  Each stage is a
// reflection, not a rotation: angles 0, 0, 0 give (-x, y, z).
void rotate_512(int32_t a1, int32_t a2, int32_t a3, const float* src, float* dst);

// --- ray-cast effects ---
void fx_tunnel(const uint8_t* texture, uint8_t* dest, int32_t phase,
               int32_t blend, const uint8_t* background);     // tunnel.cpp
void fx_tube(const uint8_t* texture, uint8_t* dest, int32_t phase);     // tube.cpp
void fx_planes(const uint8_t* texture, uint8_t* dest, int32_t phase);   // planes.cpp
void fx_tunnel2(const uint8_t* texture, uint8_t* dest, int32_t phase);  // tunnel2.cpp
