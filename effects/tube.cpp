// The tube: the tunnel's cylinder seen with centred-left rays looking along
// -z, mapped by elevation (an arcsine) and azimuth, scrolling with the phase,
// lit by depth.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include "engine3d/engine3d.h"   // vec_normalize, ftoi (engine3d room)
#include <cmath>

// ---- module state ----
int32_t tube_u[13 * 17];            // (col, row) at row * 17 + col: elevation, 64 per texel column
int32_t tube_v[13 * 17];            // azimuth, 64 per texel row, -65536..65536
int32_t tube_l[13 * 17];            // light, a multiple of 256, 0..63 x 256
static int32_t grid_col, grid_row;  // grid loop counters
static float ray[3];                // V, normalised in place
static float dir[3], org[3];        // D and O: both the turned V
static float coef_a, coef_b, coef_c;   // the quadratic A t^2 + B t + C
static float den, q_float;          // 2A and the root of the discriminant, rounded to float
static float root1, root2, root;    // t1, t2 and the chosen t
static float hit[3];                // P = D t + O
static float light;                 // L before scaling

void fx_tube(const uint8_t* texture, uint8_t* dest, int32_t phase)
{
    // Only the low 8 bits: half a turn of each table angle, then back to 0.
    int32_t a1 = (int32_t)((uint32_t)phase & 255), a3 = (int32_t)((0u - (uint32_t)phase) & 255);
    for (grid_col = 0; grid_col <= 16; grid_col++)
        for (grid_row = 0; grid_row <= 12; grid_row++) {
            ray[0] = (float)(32 * grid_col - 100);
            ray[1] = (float)(32 * grid_row);
            ray[2] = -256.0f;
            vec_normalize(ray);
            rotate_512(a1, a1, a3, ray, dir);
            // O is the same turn of the same V: one call, copied.
            org[0] = dir[0];
            org[1] = dir[1];
            org[2] = dir[2];
            coef_a = (float)((double)dir[1] * dir[1] + (double)dir[0] * dir[0]);
            coef_b = (float)(((double)org[1] * dir[1] + (double)org[0] * dir[0]) * 2.0);
            coef_c = (float)((double)org[1] * org[1] + (double)org[0] * org[0] + (-65536.0));
            double q = std::sqrt((double)coef_b * coef_b - (double)coef_a * 4.0 * coef_c);
            den = (float)((double)coef_a * 2.0);
            q_float = (float)q;
            // t1 takes the root in double, t2 the root rounded to float.
            root1 = (float)((q - coef_b) / den);
            root2 = (float)((-(double)coef_b - q_float) / den);
            root = root1 > 0.0f ? root1 : root2;
            for (int k = 0; k < 3; k++)
                hit[k] = (float)((double)dir[k] * root + org[k]);
            int32_t i = grid_row * 17 + grid_col;
            double dist = std::sqrt((double)hit[0] * hit[0] + (double)hit[1] * hit[1] +
                                    (double)hit[2] * hit[2]);
            tube_u[i] = ftoi((std::asin((double)hit[1] / dist) * 128.0 + 128.0) * 256.0);
            // No absolute value: v jumps by 131072 at +-pi, which is 0 in the
            // 16-bit differences of the pixel pass.
            tube_v[i] = ftoi(std::atan2((double)hit[2], (double)hit[0]) * 256.0 /
                             3.141592653589793 * 256.0);
            light = (float)(std::fabs((double)hit[2]) * 0.00390625 * 90.0);
            if (light > 63.0f)
                light = 63.0f;
            // The integer part is taken before scaling: whole steps of 256.
            tube_l[i] = (int32_t)(((uint32_t)ftoi(light) & 255) * 256);
        }
    // Index: u / 64 + 2 phase + 256 (phase + v / 64); the full 32-bit phase
    // moves the texture two columns and one row per step.
    uint32_t scroll = 2u * (uint32_t)phase + 256u * (uint32_t)phase;
    FxPass p = {tube_u, tube_v, tube_l, 17, 5, 1, 6, 6, scroll, 0, 1, 0,
                texture, dest, dest};
    fx_pixels(&p);
}
