// The planes: a ceiling and a floor met by centred rays, textured by |x| and
// |z| of the hit point (mirrored about both axes), lit by the inverse square
// of the horizontal distance, the texture moving one column per phase step.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include <cmath>

// ---- module state ----
int32_t planes_u[13 * 17];          // (col, row) at row * 17 + col: |x|, 128 per texel column
int32_t planes_v[13 * 17];          // |z|, 128 per texel row
int32_t planes_l[13 * 17];          // light, 0..63 x 256

// ---- the planes ----

static void planes_point(int32_t col, int32_t row, const FxAngles& a)
{
    // Centred: grid point (8, 6) looks straight along +z before turning.
    fx_cast((float)(32 * col - 256), (float)(32 * row - 192), 256.0f, a.a1, a.a2, a.a3);
    // A downward ray gets a negative t and meets y = 59 behind the eye;
    // only |x|, |z| and distances are used, so it shows as a floor.
    double h = fx_dir[1] > 0.0f ? 61.0 : 59.0;
    fx_t = (float)((h - fx_org[1]) / fx_dir[1]);   // Dy = 0 gives an infinite t
    fx_hit_point();
    int32_t i = row * 17 + col;
    planes_u[i] = ftoi(std::fabs((double)fx_hit[0]) * 0.3 * 256.0);
    planes_v[i] = ftoi(std::fabs((double)fx_hit[2]) * 0.3 * 256.0);
    planes_l[i] = fx_inverse_square(1000000.0);
}

void fx_planes(const uint8_t* texture, uint8_t* dest, int32_t phase)
{
    int32_t a = (int32_t)((uint32_t)phase & 255);
    fx_grid(17, 13, planes_point, FxAngles{a, a, a});
    FxPass p = {planes_u, planes_v, planes_l, 17, 5, 1, 7, 7, (uint32_t)phase, 7, 0, 0,
                texture, dest, dest};
    fx_pixels(&p);
}
