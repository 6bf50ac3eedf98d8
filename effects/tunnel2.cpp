// The swinging tunnel: the tunnel's cylinder seen with centred rays on the
// 32-pixel grid, the first view angle swinging with costab127, lit by the
// inverse square of the horizontal distance; the texture does not scroll.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include <cmath>

// ---- module state ----
int32_t tunnel2_u[13 * 17];         // (col, row) at row * 17 + col: depth, 256 per texel column
int32_t tunnel2_v[13 * 17];         // angle from the +y axis, 256 per texel row, 0..65536
int32_t tunnel2_l[13 * 17];         // light, 0..63 x 256

// ---- the swinging tunnel ----

static void tunnel2_point(int32_t col, int32_t row, const FxAngles& a)
{
    fx_cast((float)(32 * col - 256), (float)(32 * row - 192), 256.0f, a.a1, a.a2, a.a3);
    fx_cylinder_hit();
    int32_t i = row * 17 + col;
    tunnel2_u[i] = ftoi(std::fabs((double)fx_hit[2]) * 0.03 * 256.0);
    // x is atan2's first argument: the angle runs from the +y axis.
    tunnel2_v[i] = ftoi(std::fabs(std::atan2((double)fx_hit[0], (double)fx_hit[1]) * 256.0 /
                                  3.141592653589793) * 256.0);
    tunnel2_l[i] = fx_inverse_square(100000.0);
}

void fx_tunnel2(const uint8_t* texture, uint8_t* dest, int32_t phase)
{
    // costab127 is -127..127, so a1 is 1..255: phase 0 gives (255, 0, 0).
    int32_t a1 = (costab127[(uint32_t)phase & 255] + 128) & 255;
    int32_t a2 = (int32_t)((uint32_t)phase & 255), a3 = (int32_t)((0u - (uint32_t)phase) & 255);
    fx_grid(17, 13, tunnel2_point, FxAngles{a1, a2, a3});
    FxPass p = {tunnel2_u, tunnel2_v, tunnel2_l, 17, 5, 1, 8, 8, 0, 8, 0, 0,
                texture, dest, dest};
    fx_pixels(&p);
}
