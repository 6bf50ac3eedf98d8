// The planes: a ceiling and a floor met by centred rays, textured by |x| and
// |z| of the hit point (mirrored about both axes), lit by the inverse square
// of the horizontal distance, the texture moving one column per phase step.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include "engine3d/engine3d.h"   // vec_normalize, ftoi (engine3d room)
#include <cmath>

// ---- module state ----
int32_t planes_u[13 * 17];          // (col, row) at row * 17 + col: |x|, 128 per texel column
int32_t planes_v[13 * 17];          // |z|, 128 per texel row
int32_t planes_l[13 * 17];          // light, 0..63 x 256
static int32_t grid_col, grid_row;  // grid loop counters
static float ray[3];                // V, normalised in place
static float dir[3], org[3];        // D and O: both the turned V
static float root;                  // t, the distance along the ray to the plane
static float hit[3];                // P = D t + O
static float light;                 // L before scaling

void fx_planes(const uint8_t* texture, uint8_t* dest, int32_t phase)
{
    int32_t a = (int32_t)((uint32_t)phase & 255);
    for (grid_col = 0; grid_col <= 16; grid_col++)
        for (grid_row = 0; grid_row <= 12; grid_row++) {
            // Centred: grid point (8, 6) looks straight along +z before turning.
            ray[0] = (float)(32 * grid_col - 256);
            ray[1] = (float)(32 * grid_row - 192);
            ray[2] = 256.0f;
            vec_normalize(ray);
            rotate_512(a, a, a, ray, dir);
            // O is the same turn of the same V: one call, copied.
            org[0] = dir[0];
            org[1] = dir[1];
            org[2] = dir[2];
            // A downward ray gets a negative t and meets y = 59 behind the eye;
            // only |x|, |z| and distances are used, so it shows as a floor.
            double h = dir[1] > 0.0f ? 61.0 : 59.0;
            root = (float)((h - org[1]) / dir[1]);   // Dy = 0 gives an infinite t
            for (int k = 0; k < 3; k++)
                hit[k] = (float)((double)dir[k] * root + org[k]);
            int32_t i = grid_row * 17 + grid_col;
            planes_u[i] = ftoi(std::fabs((double)hit[0]) * 0.3 * 256.0);
            planes_v[i] = ftoi(std::fabs((double)hit[2]) * 0.3 * 256.0);
            double dz = (double)hit[2] - org[2], dx = (double)hit[0] - org[0];
            double d2 = dz * dz + dx * dx;   // not rounded to float; NaN fails the test below
            if (d2 > 0.000001) {
                light = (float)(1000000.0 / d2);
                if (light > 63.0f)
                    light = 63.0f;
                planes_l[i] = ftoi((double)light * 256.0);
            } else {
                planes_l[i] = 0;
            }
        }
    FxPass p = {planes_u, planes_v, planes_l, 17, 5, 1, 7, 7, (uint32_t)phase, 7, 0, 0,
                texture, dest, dest};
    fx_pixels(&p);
}
