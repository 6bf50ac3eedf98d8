// The tunnel: rays on a coarse grid meet a cylinder of radius 256 around the
// z axis; the pixel pass fills the picture between the grid points.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include <cmath>

// ---- module state ----
int32_t tunnel_u[25 * 33];          // (col, row) at row * 33 + col: depth, 64 per texel column
int32_t tunnel_v[25 * 33];          // angle about the axis, 128 per texel row, 0..65536
int32_t tunnel_l[25 * 33];          // light, 256 per step, normally 0..63 x 256
static int32_t grid_col, grid_row;  // grid loop counters

// ---- the tunnel ----

void fx_tunnel(const uint8_t* texture, uint8_t* dest, int32_t phase, int32_t blend,
               const uint8_t* background)
{
    // Angles 2 phase, 2 phase, phase, reduced here so that no product overflows.
    int32_t a1 = (int32_t)((2u * (uint32_t)phase) & 511), a3 = (int32_t)((uint32_t)phase & 511);
    for (grid_row = 0; grid_row <= 24; grid_row++)
        for (grid_col = 0; grid_col <= 32; grid_col++) {
            // Not centred: grid point (0, 0) looks straight along +z before turning.
            fx_cast((float)(16 * grid_col), (float)(16 * grid_row), 128.0f, a1, a1, a3);
            fx_cylinder_hit();
            int32_t i = grid_row * 33 + grid_col;
            tunnel_u[i] = ftoi(std::fabs((double)fx_hit[2]) * 0.03 * 256.0);
            tunnel_v[i] = ftoi(std::fabs(std::atan2((double)fx_hit[1], (double)fx_hit[0]) * 256.0 /
                                         3.141592653589793) * 256.0);
            // 20000 / -0 is -infinity: left as it is, it converts to -2147483648.
            fx_light = (float)(20000.0 / fx_t);
            if (fx_light > 63.0f)
                fx_light = 63.0f;
            tunnel_l[i] = ftoi((double)fx_light * 256.0);
        }
    FxPass p = {tunnel_u, tunnel_v, tunnel_l, 33, 4, 0, 6, 7, 0, 8, 0, blend,
                texture, background, dest};
    fx_pixels(&p);
}
