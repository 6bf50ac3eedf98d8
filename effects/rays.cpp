// The ray-casting steps that the effects' grid passes share: the turned view
// ray, the cylinder of radius 256 around the z axis, the hit point and the
// light by the inverse square of the horizontal distance.  Every per-point
// value is a float, stored at the point where it is formed.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include <cmath>

// ---- module state: the grid point being cast, one per thread ----
thread_local float fx_ray[3];             // V, normalised in place
thread_local float fx_dir[3], fx_org[3];  // D and O: both the turned V
thread_local float fx_a, fx_b, fx_c;      // the cylinder's quadratic A t^2 + B t + C
thread_local float fx_t1, fx_t2, fx_t;    // its two roots and the chosen t
thread_local float fx_hit[3];             // P = D t + O
thread_local float fx_light;              // L before scaling

// ---- the grid in bands ----

struct GridJob {
    int32_t cols, rows;
    FxPoint point;
    const FxAngles* angles;
};

static void grid_band(void* job, int32_t band, int32_t bands)
{
    const GridJob* g = (const GridJob*)job;
    for (int32_t row = g->rows * band / bands; row < g->rows * (band + 1) / bands; row++)
        for (int32_t col = 0; col < g->cols; col++)
            g->point(col, row, *g->angles);
}

void fx_grid(int32_t cols, int32_t rows, FxPoint point, const FxAngles& angles)
{
    GridJob job = {cols, rows, point, &angles};
    run_bands(grid_band, &job);
}

void fx_cast(float x, float y, float z, int32_t a1, int32_t a2, int32_t a3)
{
    fx_ray[0] = x;
    fx_ray[1] = y;
    fx_ray[2] = z;
    vec_normalize(fx_ray);
    // Origin and direction are the same unit vector: the ray starts on the
    // unit sphere and runs outward.  O is the same turn of the same V, so one
    // call serves for both.
    rotate_512(a1, a2, a3, fx_ray, fx_dir);
    fx_org[0] = fx_dir[0];
    fx_org[1] = fx_dir[1];
    fx_org[2] = fx_dir[2];
}

void fx_cylinder()
{
    fx_a = (float)((double)fx_dir[1] * fx_dir[1] + (double)fx_dir[0] * fx_dir[0]);
    fx_b = (float)(((double)fx_org[1] * fx_dir[1] + (double)fx_org[0] * fx_dir[0]) * 2.0);
    fx_c = (float)((double)fx_org[1] * fx_org[1] + (double)fx_org[0] * fx_org[0] + (-65536.0));
}

void fx_cylinder_hit()
{
    fx_cylinder();
    // The root of the discriminant and the denominator stay double here.
    double q = std::sqrt((double)fx_b * fx_b - (double)fx_a * 4.0 * fx_c);
    double den = (double)fx_a * 2.0 + 0.000001;
    fx_t1 = (float)((q - fx_b) / den);
    fx_t2 = (float)((-(double)fx_b - q) / den);
    // Along the axis (A = B = 0) t1 is 0 and t becomes t2 = -0.
    fx_t = fx_t1 > 0.0f ? fx_t1 : fx_t2;
    fx_hit_point();
}

void fx_hit_point()
{
    for (int k = 0; k < 3; k++)
        fx_hit[k] = (float)((double)fx_dir[k] * fx_t + fx_org[k]);
}

int32_t fx_inverse_square(double k)
{
    double dz = (double)fx_hit[2] - fx_org[2], dx = (double)fx_hit[0] - fx_org[0];
    double d2 = dz * dz + dx * dx;   // not rounded to float; NaN fails the test below
    if (!(d2 > 0.000001))
        return 0;
    fx_light = (float)(k / d2);
    if (fx_light > 63.0f)
        fx_light = 63.0f;
    return ftoi((double)fx_light * 256.0);
}
