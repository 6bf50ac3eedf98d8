// Vector helpers shared by the object loader and the ray-cast effects.
#include "base/base.h"
#include <cmath>

void vec_normalize(float* v)
{
    // The sum runs y, x, z, and both s and l are rounded to float (fround:
    // each is read back, and the rounding must not be optimised away).
    float s = fround((double)v[1] * v[1] + (double)v[0] * v[0] + (double)v[2] * v[2]);
    if (s == 0.0f)
        s = 1.0f;
    float l = fround(std::sqrt((double)s));
    if (l == 0.0f)
        l = 1.0f;
    v[0] = fround((double)v[0] / l);
    v[1] = fround((double)v[1] / l);
    v[2] = fround((double)v[2] / l);
}

void vec_cross(float* result, float d1x, float d1y, float d1z,
               float d2x, float d2y, float d2z)
{
    float x = fround((double)d1y * d2z - (double)d2y * d1z);
    float y = fround((double)d2x * d1z - (double)d1x * d2z);
    float z = fround((double)d1x * d2y - (double)d2x * d1y);
    result[0] = x;
    result[1] = y;
    result[2] = z;
}
