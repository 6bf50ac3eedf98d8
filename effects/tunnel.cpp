// The tunnel: rays on a coarse grid meet a cylinder of radius 256 around the
// z axis; the pixel pass fills the picture between the grid points.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include <cmath>

// ---- module state ----
int32_t tunnel_u[25 * 33];          // (col, row) at row * 33 + col: depth, 64 per texel column
int32_t tunnel_v[25 * 33];          // angle about the axis, 128 per texel row, 0..65536
int32_t tunnel_l[25 * 33];          // light, 256 per step, normally 0..63 x 256

// ---- the tunnel ----

static void tunnel_point(int32_t col, int32_t row, const FxAngles& a)
{
    // Not centred: grid point (0, 0) looks straight along +z before turning.
    fx_cast((float)(16 * col), (float)(16 * row), 128.0f, a.a1, a.a2, a.a3);
    fx_cylinder_hit();
    int32_t i = row * 33 + col;
    tunnel_u[i] = ftoi(std::fabs((double)fx_hit[2]) * 0.03 * 256.0);
    tunnel_v[i] = ftoi(std::fabs(std::atan2((double)fx_hit[1], (double)fx_hit[0]) * 256.0 /
                                 3.141592653589793) * 256.0);
    // 20000 / -0 is -infinity: left as it is, it converts to -2147483648.
    fx_light = (float)(20000.0 / fx_t);
    if (fx_light > 63.0f)
        fx_light = 63.0f;
    tunnel_l[i] = ftoi((double)fx_light * 256.0);
}

void fx_tunnel(const uint8_t* texture, uint8_t* dest, int32_t phase, int32_t blend,
               const uint8_t* background)
{
    // Angles 2 phase, 2 phase, phase, reduced here so that no product overflows.
    int32_t a1 = (int32_t)((2u * (uint32_t)phase) & 511), a3 = (int32_t)((uint32_t)phase & 511);
    fx_grid(33, 25, tunnel_point, FxAngles{a1, a1, a3});
    FxPass p = {tunnel_u, tunnel_v, tunnel_l, 33, 4, 0, 6, 7, 0, 8, 0, blend,
                texture, background, dest};
    fx_pixels(&p);
}
