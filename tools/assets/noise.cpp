// Hashes and noise: gradient noise, its fractal sums and cellular noise, all
// optionally periodic so that textures tile.
#include "tools/assets/assets.h"

// The words are absorbed in order, so swapping two arguments generally changes the result. cells
// passes 1, 2 or 3 as the last word to draw separate values for one cell.
uint32_t hash_u32(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Each word goes through a full avalanche before the next is mixed in.
    uint32_t h = 0x9E3779B9u;
    const uint32_t w[4] = {a, b, c, d};
    for (uint32_t x : w) {
        h ^= x + 0x7F4A7C15u + (h << 6) + (h >> 2);
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
    }
    return h;
}

double hash_unit(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // The top 24 bits give steps of 1/16777216, so the result can be 0 but stays below 1.
    return (hash_u32(a, b, c, d) >> 8) * (1.0 / 16777216.0);
}

static int wrap(int i, int period)
{
    if (period <= 0) return i;
    // The remainder takes the sign of i: with period 4, -1 gives -1 and then 3, the cell that
    // tiling needs.
    i %= period;
    return i < 0 ? i + period : i;
}

// One multiply-xorshift round per lattice point: enough for gradients, and
// the noise is most of the generator's time.
static inline uint32_t lattice_hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

static double grad(int ix, int iy, int period, uint32_t seed, double dx, double dy)
{
    // Only the hash sees wrapped coordinates; dx and dy still measure from the unwrapped corner,
    // so opposite edges of a tile share gradients.
    uint32_t h = lattice_hash((uint32_t)wrap(ix, period), (uint32_t)wrap(iy, period), seed);
    // Eight directions, unit length: cheap and free of axis streaks.
    static const double gx[8] = {1, -1, 0, 0, 0.70710678, -0.70710678, 0.70710678, -0.70710678};
    static const double gy[8] = {0, 0, 1, -1, 0.70710678, 0.70710678, -0.70710678, -0.70710678};
    int k = h & 7;
    return gx[k] * dx + gy[k] * dy;
}

double gnoise(double x, double y, int period, uint32_t seed)
{
    double fx = std::floor(x), fy = std::floor(y);
    int ix = (int)fx, iy = (int)fy;
    double dx = x - fx, dy = y - fy;
    // The fade runs from 0 to 1 with zero first and second derivatives at both ends, which hides
    // the cell borders.
    double ux = dx * dx * dx * (dx * (dx * 6 - 15) + 10);
    double uy = dy * dy * dy * (dy * (dy * 6 - 15) + 10);
    double a = grad(ix, iy, period, seed, dx, dy);
    double b = grad(ix + 1, iy, period, seed, dx - 1, dy);
    double c = grad(ix, iy + 1, period, seed, dx, dy - 1);
    double d = grad(ix + 1, iy + 1, period, seed, dx - 1, dy - 1);
    double ab = a + (b - a) * ux, cd = c + (d - c) * ux;
    // Midway between four corners each diagonal gradient can contribute 0.7071, so this factor
    // brings the peak to about 1.
    return (ab + (cd - ab) * uy) * 1.41421356;
}

double fbm(double x, double y, int octaves, double gain, int period, uint32_t seed)
{
    double sum = 0, amp = 1, norm = 0;
    for (int i = 0; i < octaves; i++) {
        sum += amp * gnoise(x, y, period, seed + (uint32_t)i * 131u);
        norm += amp;
        amp *= gain;
        x *= 2;
        y *= 2;
        // The period doubles with the coordinates: a shift of 4 at period 4 becomes 8 at period 8,
        // so every octave repeats over the same tile.
        if (period > 0) period *= 2;
    }
    // octaves must be at least 1, or this divides zero by zero. The 1.6 can push results beyond 1
    // in magnitude.
    return sum / norm * 1.6;
}

double ridged(double x, double y, int octaves, int period, uint32_t seed)
{
    double sum = 0, amp = 0.5, norm = 0, weight = 1;
    for (int i = 0; i < octaves; i++) {
        // Folding at zero turns the noise's zero crossings into crests of height 1.
        double n = 1 - std::fabs(gnoise(x, y, period, seed + (uint32_t)i * 977u));
        n *= n;
        n *= weight;                     // crests feed the finer octaves
        // Noise of 0.6 gives 0.4, squared 0.16, so the next octave is scaled by 0.32; from 0.5 up
        // it keeps full weight.
        weight = clamp01(n * 2);
        sum += amp * n;
        norm += amp;
        amp *= 0.5;
        x *= 2;
        y *= 2;
        if (period > 0) period *= 2;
    }
    return sum / norm;
}

void cells(double x, double y, int period, uint32_t seed, double* f1, double* f2, uint32_t* id)
{
    int ix = ftoi(std::floor(x)), iy = ftoi(std::floor(y));
    double d1 = 1e9, d2 = 1e9;
    uint32_t best = 0;
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            int cx = ix + i, cy = iy + j;
            uint32_t wx = (uint32_t)wrap(cx, period), wy = (uint32_t)wrap(cy, period);
            // The point lies in the unwrapped cell, so distances stay right across a tile's edge
            // while its jitter repeats.
            double px = cx + hash_unit(wx, wy, seed, 1);
            double py = cy + hash_unit(wx, wy, seed, 2);
            double d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
            if (d < d1) {
                d2 = d1;
                d1 = d;
                best = hash_u32(wx, wy, seed, 3);
            } else if (d < d2) {
                d2 = d;
            }
        }
    *f1 = d1;
    *f2 = d2;
    if (id) *id = best;
}
