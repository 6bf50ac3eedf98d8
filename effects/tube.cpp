// The tube: the tunnel's cylinder seen with centred-left rays looking along
// -z, mapped by elevation (an arcsine) and azimuth, scrolling with the phase,
// lit by depth.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include <cmath>

// ---- module state ----
int32_t tube_u[13 * 17];            // (col, row) at row * 17 + col: elevation, 64 per texel column
int32_t tube_v[13 * 17];            // azimuth, 64 per texel row, -65536..65536
int32_t tube_l[13 * 17];            // light, a multiple of 256, 0..63 x 256
static thread_local float den, q_float;   // 2A and the root of the discriminant, rounded to float

// ---- the tube ----

static void tube_point(int32_t col, int32_t row, const FxAngles& a)
{
    fx_cast((float)(32 * col - 100), (float)(32 * row), -256.0f, a.a1, a.a2, a.a3);
    fx_cylinder();
    double q = std::sqrt((double)fx_b * fx_b - (double)fx_a * 4.0 * fx_c);
    den = (float)((double)fx_a * 2.0);
    q_float = (float)q;
    // t1 takes the root in double, t2 the root rounded to float.
    fx_t1 = (float)((q - fx_b) / den);
    fx_t2 = (float)((-(double)fx_b - q_float) / den);
    fx_t = fx_t1 > 0.0f ? fx_t1 : fx_t2;
    fx_hit_point();
    int32_t i = row * 17 + col;
    double dist = std::sqrt((double)fx_hit[0] * fx_hit[0] + (double)fx_hit[1] * fx_hit[1] +
                            (double)fx_hit[2] * fx_hit[2]);
    tube_u[i] = ftoi((std::asin((double)fx_hit[1] / dist) * 128.0 + 128.0) * 256.0);
    // No absolute value: v jumps by 131072 at +-pi, which is 0 in the
    // 16-bit differences of the pixel pass.
    tube_v[i] = ftoi(std::atan2((double)fx_hit[2], (double)fx_hit[0]) * 256.0 /
                     3.141592653589793 * 256.0);
    fx_light = (float)(std::fabs((double)fx_hit[2]) * 0.00390625 * 90.0);
    if (fx_light > 63.0f)
        fx_light = 63.0f;
    // The integer part is taken before scaling: whole steps of 256.
    tube_l[i] = (int32_t)(((uint32_t)ftoi(fx_light) & 255) * 256);
}

void fx_tube(const uint8_t* texture, uint8_t* dest, int32_t phase)
{
    // Only the low 8 bits: half a turn of each table angle, then back to 0.
    int32_t a1 = (int32_t)((uint32_t)phase & 255), a3 = (int32_t)((0u - (uint32_t)phase) & 255);
    fx_grid(17, 13, tube_point, FxAngles{a1, a1, a3});
    // Index: u / 64 + 2 phase + 256 (phase + v / 64); the full 32-bit phase
    // moves the texture two columns and one row per step.
    uint32_t scroll = 2u * (uint32_t)phase + 256u * (uint32_t)phase;
    FxPass p = {tube_u, tube_v, tube_l, 17, 5, 1, 6, 6, scroll, 0, 1, 0,
                texture, dest, dest};
    fx_pixels(&p);
}
