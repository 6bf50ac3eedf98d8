// The swinging tunnel: the tunnel's cylinder seen with centred rays on the
// 32-pixel grid, the first view angle swinging with costab127, lit by the
// inverse square of the horizontal distance; the texture does not scroll.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include "engine3d/engine3d.h"   // vec_normalize, ftoi (engine3d room)
#include <cmath>

// ---- module state ----
int32_t tunnel2_u[13 * 17];         // (col, row) at row * 17 + col: depth, 256 per texel column
int32_t tunnel2_v[13 * 17];         // angle from the +y axis, 256 per texel row, 0..65536
int32_t tunnel2_l[13 * 17];         // light, 0..63 x 256
static int32_t grid_col, grid_row;  // grid loop counters
static float ray[3];                // V, normalised in place
static float dir[3], org[3];        // D and O: both the turned V
static float coef_a, coef_b, coef_c;   // the quadratic A t^2 + B t + C
static float root1, root2, root;    // t1, t2 and the chosen t
static float hit[3];                // P = D t + O
static float light;                 // L before scaling

void fx_tunnel2(const uint8_t* texture, uint8_t* dest, int32_t phase)
{
    // costab127 is -127..127, so a1 is 1..255: phase 0 gives (255, 0, 0).
    int32_t a1 = (costab127[(uint32_t)phase & 255] + 128) & 255;
    int32_t a2 = (int32_t)((uint32_t)phase & 255), a3 = (int32_t)((0u - (uint32_t)phase) & 255);
    for (grid_col = 0; grid_col <= 16; grid_col++)
        for (grid_row = 0; grid_row <= 12; grid_row++) {
            ray[0] = (float)(32 * grid_col - 256);
            ray[1] = (float)(32 * grid_row - 192);
            ray[2] = 256.0f;
            vec_normalize(ray);
            rotate_512(a1, a2, a3, ray, dir);
            // O is the same turn of the same V: one call, copied.
            org[0] = dir[0];
            org[1] = dir[1];
            org[2] = dir[2];
            coef_a = (float)((double)dir[1] * dir[1] + (double)dir[0] * dir[0]);
            coef_b = (float)(((double)org[1] * dir[1] + (double)org[0] * dir[0]) * 2.0);
            coef_c = (float)((double)org[1] * org[1] + (double)org[0] * org[0] + (-65536.0));
            double q = std::sqrt((double)coef_b * coef_b - (double)coef_a * 4.0 * coef_c);
            double den = (double)coef_a * 2.0 + 0.000001;
            root1 = (float)((q - coef_b) / den);
            root2 = (float)((-(double)coef_b - q) / den);
            root = root1 > 0.0f ? root1 : root2;
            for (int k = 0; k < 3; k++)
                hit[k] = (float)((double)dir[k] * root + org[k]);
            int32_t i = grid_row * 17 + grid_col;
            tunnel2_u[i] = ftoi(std::fabs((double)hit[2]) * 0.03 * 256.0);
            // x is atan2's first argument: the angle runs from the +y axis.
            tunnel2_v[i] = ftoi(std::fabs(std::atan2((double)hit[0], (double)hit[1]) * 256.0 /
                                          3.141592653589793) * 256.0);
            double dz = (double)hit[2] - org[2], dx = (double)hit[0] - org[0];
            double d2 = dz * dz + dx * dx;
            if (d2 > 0.000001) {
                light = (float)(100000.0 / d2);
                if (light > 63.0f)
                    light = 63.0f;
                tunnel2_l[i] = ftoi((double)light * 256.0);
            } else {
                tunnel2_l[i] = 0;
            }
        }
    FxPass p = {tunnel2_u, tunnel2_v, tunnel2_l, 17, 5, 1, 8, 8, 0, 8, 0, 0,
                texture, dest, dest};
    fx_pixels(&p);
}
