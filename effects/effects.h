// effects: the four ray-cast effects (tunnel, tube, planes, swinging tunnel).
//
// Conventions of this room:
//  - The tables and the table rotation they turn rays with are base's.
//  - Every effect writes all 512 x 384 pixels of its destination Picture
//    (blue, green, red, rows of 1,536 bytes) from a 256 x 256 texture (rows of
//    768 bytes).  Grid values are computed in float/double at grid points and
//    interpolated in 32-bit wrapping integer arithmetic between them.
//  - Float to integer conversion goes through ftoi() (base/base.h).
//  - State (grids, counters, intermediates) is module-level; nothing is
//    re-entrant.  The grid points and the pixel pass run in bands of rows on
//    base's row-band pool, the intermediates one set per thread; the bytes
//    are the same for any count.
//
// Stands on: base (ftoi, the tables, the vectors, PICTURE_BYTES, the row-band pool).
#pragma once
#include <cstdint>
#include "base/base.h"

// --- ray-cast effects ---
void fx_tunnel(const uint8_t* texture, uint8_t* dest, int32_t phase,
               int32_t blend, const uint8_t* background);     // tunnel.cpp
void fx_tube(const uint8_t* texture, uint8_t* dest, int32_t phase);     // tube.cpp
void fx_planes(const uint8_t* texture, uint8_t* dest, int32_t phase);   // planes.cpp
void fx_tunnel2(const uint8_t* texture, uint8_t* dest, int32_t phase);  // tunnel2.cpp

// --- the four by number and name (run.cpp) ---
enum { FX_TUNNEL, FX_TUBE, FX_PLANES, FX_TUNNEL2, FX_COUNT };
extern const char* const fx_names[FX_COUNT];   // "tunnel", "tube", "planes", "tunnel2"
int32_t fx_by_name(const char* name);          // FX_..., or -1 for none of them
// One frame of effect fx; blend and background are the tunnel's only (a null
// background is dest itself).
void fx_run(int32_t fx, const uint8_t* texture, uint8_t* dest, int32_t phase, int32_t blend,
            const uint8_t* background);

// --- which pixel pass runs (pixels.cpp) ---
// 0: the fastest this processor runs (the demo's); 1: the plain one; 2: SSE2
// at most.  Every path writes the same bytes: the benchmark and the tests
// set it to compare them.
extern int32_t fx_path;
