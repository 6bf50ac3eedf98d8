// The ray-cast effects at any size: the demo's tunnel, tube and planes cast
// with the same geometry, in double, every RM_RAY_STEP canvas pixels; the
// texture coordinates between the rays interpolated; the texture read
// through mip levels with trilinear filtering.
//
// A texture is addressed as at 512 x 384: column X and row Y make texel
// index floor(X) + 256 floor(Y) modulo 65536, so columns past 255 carry into
// the next row.  Here the carry is applied per pixel to the interpolated X
// and Y, and each mip level wraps in both directions.
#include "remaster/remaster.h"
#include "remaster/remaster_local.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---- module state: mip levels by texture ----
enum { MAX_LEVELS = 14, CACHED = 16 };   // 8192 texels square at most
struct Mips {
    const uint8_t* texture;
    int32_t side;                 // level 0's texels square, a power of two
    int32_t levels;               // down to 1 x 1
    double scale;                 // side / 256: level-0 texels per texel as the effects address them
    uint8_t* level[MAX_LEVELS];   // side >> k texels square, 3 bytes each
};
static Mips cache[CACHED];
static int32_t cached;

static const Mips* mips_of(const Image& texture)
{
    for (int32_t i = 0; i < cached; i++)
        if (cache[i].texture == texture.pixels && cache[i].side == texture.width)
            return &cache[i];
    if (cached == CACHED)
        rm_forget_textures();
    Mips* m = &cache[cached++];
    m->texture = texture.pixels;
    m->side = texture.width;
    m->levels = 1;
    while ((1 << (m->levels - 1)) < m->side)
        m->levels++;
    m->scale = m->side / 256.0;   // exact: both powers of two
    for (int32_t k = 0; k < m->levels; k++) {
        int32_t n = m->side >> k;
        m->level[k] = (uint8_t*)std::malloc((size_t)n * n * 3);
        if (!m->level[k])
            std::abort();   // a few hundred kilobytes
        if (k == 0) {
            std::memcpy(m->level[0], texture.pixels, (size_t)n * n * 3);
            continue;
        }
        const uint8_t* up = m->level[k - 1];
        for (int32_t y = 0; y < n; y++)
            for (int32_t x = 0; x < n; x++)
                for (int32_t c = 0; c < 3; c++) {
                    size_t a = ((size_t)(2 * y) * 2 * n + 2 * x) * 3 + c, b = a + (size_t)2 * n * 3;
                    int32_t s = up[a] + up[a + 3] + up[b] + up[b + 3];
                    m->level[k][((size_t)y * n + x) * 3 + c] = (uint8_t)((s + 2) >> 2);
                }
    }
    return m;
}

void rm_forget_textures()
{
    for (int32_t i = 0; i < cached; i++)
        for (int32_t k = 0; k < cache[i].levels; k++)
            std::free(cache[i].level[k]);
    cached = 0;
}

// Bilinear at level k, (x, y) in that level's texels, wrapping.
static void sample_level(const Mips* m, int32_t k, double x, double y, double* out)
{
    int32_t n = m->side >> k;
    x -= 0.5;
    y -= 0.5;
    double fx = floor_fast(x), fy = floor_fast(y);
    double ax = x - fx, ay = y - fy;
    int32_t x0 = (int32_t)((int64_t)fx & (n - 1)), y0 = (int32_t)((int64_t)fy & (n - 1));
    int32_t x1 = (x0 + 1) & (n - 1), y1 = (y0 + 1) & (n - 1);
    const uint8_t* r0 = m->level[k] + (size_t)y0 * n * 3;
    const uint8_t* r1 = m->level[k] + (size_t)y1 * n * 3;
    blend4(r0 + x0 * 3, r0 + x1 * 3, r1 + x0 * 3, r1 + x1 * 3, ax, ay, out);
}

// The texel colour at column X, row Y (texels as the effects address
// them, 256 to the turn) for a footprint of rho such texels per canvas
// pixel.  A texture of another side than 256 is read at its own texels,
// the footprint scaled with them; at 256 the scale is 1 and changes no bit.
static void sample(const Mips* m, double X, double Y, double rho, double* out)
{
    if (!std::isfinite(X) || !std::isfinite(Y) || std::fabs(X) > 1e15 || std::fabs(Y) > 1e15) {
        out[0] = out[1] = out[2] = 0.0;   // a ray that meets nothing
        return;
    }
    // The carry of whole rows of 256 columns into the row.
    double carry = floor_fast(X / 256.0);
    X -= carry * 256.0;
    Y += carry;
    X *= m->scale;
    Y *= m->scale;
    rho *= m->scale;
    double lod = rho > 1.0 ? std::log2(rho) : 0.0;
    int32_t last = m->levels - 1;
    if (lod >= last) {
        double s = 1.0 / (double)m->side;   // exact: a power of two
        sample_level(m, last, X * s, Y * s, out);
        return;
    }
    int32_t k = (int32_t)lod;
    double a = lod - k;
    double s = 1.0 / (double)(1 << k);   // exact: a power of two
    sample_level(m, k, X * s, Y * s, out);
    if (a > 0.0) {
        double o2[3];
        sample_level(m, k + 1, X * s * 0.5, Y * s * 0.5, o2);
        for (int c = 0; c < 3; c++)
            out[c] = out[c] + (o2[c] - out[c]) * a;
    }
}

// ---- the rays ----

// One ray's values: texture column and row (before the scroll) and the
// shade factor by which the texel is multiplied.
struct Ray {
    double x, y, shade;
};

struct Effect;
typedef Ray (*RayAt)(const Effect& e, double px, double py);

struct Effect {
    RayAt ray;
    int32_t a1, a2, a3;    // table angles of the frame
    double add_x, add_y;   // the texture's scroll, in columns and rows
    int32_t unwrap_rows;   // rows jump by whole turns of 256 between rays (the tube)
    const Mips* mips;
    const Image* over;   // blended over this picture, or null
    Canvas* dst;
    int32_t cols, rows;   // of the ray grid
    std::vector<Ray> grid;
};

static void turned(double x, double y, double z, const Effect& e, double* d)
{
    float v[3] = {(float)x, (float)y, (float)z};
    vec_normalize(v);
    float r[3];
    rotate_512(e.a1, e.a2, e.a3, v, r);
    d[0] = r[0];
    d[1] = r[1];
    d[2] = r[2];
}

static const double PI = 3.141592653589793;

static Ray tunnel_ray(const Effect& e, double px, double py)
{
    double d[3];
    turned(px, py, 128.0, e, d);
    double a = d[1] * d[1] + d[0] * d[0];
    double b = (d[1] * d[1] + d[0] * d[0]) * 2.0;   // origin = direction
    double c = d[1] * d[1] + d[0] * d[0] - 65536.0;
    double q = std::sqrt(b * b - a * 4.0 * c);
    double den = a * 2.0 + 0.000001;
    double t1 = (q - b) / den, t2 = (-b - q) / den;
    double t = t1 > 0.0 ? t1 : t2;
    double h[3] = {d[0] * t + d[0], d[1] * t + d[1], d[2] * t + d[2]};
    double light = t != 0.0 ? 20000.0 / t : 63.0;
    if (!(light <= 63.0))
        light = 63.0;
    Ray r;
    r.x = std::fabs(h[2]) * 0.03 * 256.0 / 64.0;
    r.y = std::fabs(std::atan2(h[1], h[0]) * 256.0 / PI) * 256.0 / 128.0;
    r.shade = light / 128.0;   // (texel x light) >> 7
    return r;
}

static Ray tube_ray(const Effect& e, double px, double py)
{
    double d[3];
    turned(px - 100.0, py, -256.0, e, d);
    double a = d[1] * d[1] + d[0] * d[0];
    double b = (d[1] * d[1] + d[0] * d[0]) * 2.0;
    double c = d[1] * d[1] + d[0] * d[0] - 65536.0;
    double q = std::sqrt(b * b - a * 4.0 * c);
    double den = a * 2.0;
    double t1 = (q - b) / den, t2 = (-b - q) / den;
    double t = t1 > 0.0 ? t1 : t2;
    double h[3] = {d[0] * t + d[0], d[1] * t + d[1], d[2] * t + d[2]};
    double dist = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    double light = std::fabs(h[2]) * 0.00390625 * 90.0;
    if (!(light <= 63.0))
        light = 63.0;
    Ray r;
    r.x = (std::asin(h[1] / dist) * 128.0 + 128.0) * 256.0 / 64.0;
    r.y = std::atan2(h[2], h[0]) * 256.0 / PI * 256.0 / 64.0;
    r.shade = light / 64.0;   // (texel x light x 256) >> 14
    return r;
}

static Ray planes_ray(const Effect& e, double px, double py)
{
    double d[3];
    turned(px - 256.0, py - 192.0, 256.0, e, d);
    double h = d[1] > 0.0 ? 61.0 : 59.0;
    double t = (h - d[1]) / d[1];
    double p[3] = {d[0] * t + d[0], d[1] * t + d[1], d[2] * t + d[2]};
    double dz = p[2] - d[2], dx = p[0] - d[0];
    double d2 = dz * dz + dx * dx;
    double light = d2 > 0.000001 ? 1000000.0 / d2 : 0.0;
    if (!(light <= 63.0))
        light = 63.0;
    Ray r;
    r.x = std::fabs(p[0]) * 0.3 * 256.0 / 128.0;
    r.y = std::fabs(p[2]) * 0.3 * 256.0 / 128.0;
    r.shade = light * 2.0 / 128.0;   // (texel x light x 256 / 128) >> 7
    if (!std::isfinite(r.x) || !std::isfinite(r.y)) {
        r.x = r.y = 0.0;
        r.shade = 0.0;
    }
    return r;
}

// ---- the passes ----

static void grid_band(void* job, int32_t band, int32_t bands)
{
    Effect* e = (Effect*)job;
    RmView v = rm_view(*e->dst);
    int32_t r0 = (int32_t)((int64_t)e->rows * band / bands), r1 = (int32_t)((int64_t)e->rows * (band + 1) / bands);
    for (int32_t j = r0; j < r1; j++)
        for (int32_t i = 0; i < e->cols; i++) {
            // A ray at canvas point (i, j) x step, a pixel's centre at 512 x 384
            // (past 0 and 512 at a wide canvas's sides).
            double px = (i * RM_RAY_STEP + 0.5 - v.x0) / v.sx - 0.5, py = (j * RM_RAY_STEP + 0.5) / v.sy - 0.5;
            e->grid[(size_t)j * e->cols + i] = e->ray(*e, px, py);
        }
}

static void pixel_band(void* job, int32_t band, int32_t bands)
{
    const Effect* e = (const Effect*)job;
    Canvas* c = e->dst;
    int32_t y0 = (int32_t)((int64_t)c->height * band / bands), y1 = (int32_t)((int64_t)c->height * (band + 1) / bands);
    const double inv = 1.0 / RM_RAY_STEP;
    for (int32_t y = y0; y < y1; y++) {
        int32_t j = y / RM_RAY_STEP;
        double fy = (y - j * RM_RAY_STEP) * inv;
        uint8_t* out = c->pixels + (size_t)y * c->width * 3;
        const uint8_t* under = e->over ? e->over->pixels : nullptr;
        const Ray* row0 = &e->grid[(size_t)j * e->cols];
        const Ray* row1 = row0 + e->cols;
        // A cell's four rays, and the rows unwrapped toward its first, are
        // the same for its RM_RAY_STEP pixels: taken once per cell.
        for (int32_t i = 0; i * RM_RAY_STEP < c->width; i++) {
            const Ray& r00 = row0[i];
            const Ray& r01 = row0[i + 1];
            const Ray& r10 = row1[i];
            const Ray& r11 = row1[i + 1];
            double y01 = r01.y, y10 = r10.y, y11 = r11.y;
            if (e->unwrap_rows) {
                y01 -= 256.0 * std::nearbyint((y01 - r00.y) / 256.0);
                y10 -= 256.0 * std::nearbyint((y10 - r00.y) / 256.0);
                y11 -= 256.0 * std::nearbyint((y11 - r00.y) / 256.0);
            }
            // The slopes across depend on the row alone.
            double dxx = ((r01.x - r00.x) * (1 - fy) + (r11.x - r10.x) * fy) * inv;
            double dyx = ((y01 - r00.y) * (1 - fy) + (y11 - y10) * fy) * inv;
            double r2x = dxx * dxx + dyx * dyx;
            int32_t x1 = (i + 1) * RM_RAY_STEP < c->width ? (i + 1) * RM_RAY_STEP : c->width;
            for (int32_t x = i * RM_RAY_STEP; x < x1; x++) {
                double fx = (x - i * RM_RAY_STEP) * inv;
                // Bilinear in the cell, and the cell's slopes for the footprint.
                double dxy = ((r10.x - r00.x) * (1 - fx) + (r11.x - r01.x) * fx) * inv;
                double dyy = ((y10 - r00.y) * (1 - fx) + (y11 - y01) * fx) * inv;
                double X = r00.x + (r01.x - r00.x) * fx;
                X += (r10.x + (r11.x - r10.x) * fx - X) * fy;
                double Y = r00.y + (y01 - r00.y) * fx;
                Y += (y10 + (y11 - y10) * fx - Y) * fy;
                double shade = r00.shade + (r01.shade - r00.shade) * fx;
                shade += (r10.shade + (r11.shade - r10.shade) * fx - shade) * fy;
                // The longer of the two steps, its root taken only where the
                // texture is reduced (the root is monotonic: the same value).
                double r2y = dxy * dxy + dyy * dyy, r2 = r2x > r2y ? r2x : r2y;
                double rho = r2 > 1.0 ? std::sqrt(r2) : 0.0;
                double texel[3];
                sample(e->mips, X + e->add_x, Y + e->add_y, rho, texel);
                for (int k = 0; k < 3; k++) {
                    int32_t v = ftoi(texel[k] * shade);
                    if (under)   // as at 512 x 384: a quarter of the picture plus twice the tunnel, wrapping
                        v = (under[3 * x + k + (size_t)y * c->width * 3] >> 2) + 2 * v;
                    out[3 * x + k] = (uint8_t)(v & 255);
                }
            }
        }
    }
}

// One frame of an effect: the table angles a1, a2, a3 turn the rays; the
// texture scrolls by add_x columns and add_y rows.
static void run_effect(RayAt ray, const Image& texture, const Image* over, Canvas* dst, int32_t a1, int32_t a2,
                       int32_t a3, double add_x, double add_y, int32_t unwrap_rows)
{
    Effect e;
    e.ray = ray;
    e.a1 = a1;
    e.a2 = a2;
    e.a3 = a3;
    e.add_x = add_x;
    e.add_y = add_y;
    e.unwrap_rows = unwrap_rows;
    e.mips = mips_of(texture);
    e.over = over;
    e.dst = dst;
    e.cols = dst->width / RM_RAY_STEP + 2;
    e.rows = dst->height / RM_RAY_STEP + 2;
    e.grid.resize((size_t)e.cols * e.rows);
    run_bands(grid_band, &e);
    run_bands(pixel_band, &e);
}

// The frame's whole step of a phase: the angles and scrolls are whole
// steps, as at 512 x 384.
static uint32_t step_of(double phase)
{
    return (uint32_t)(int64_t)std::floor(phase);
}

void rm_tunnel(const Image& texture, double phase, const Image* over, Canvas* dst)
{
    uint32_t p = step_of(phase);
    int32_t a = (int32_t)((2u * p) & 511);
    run_effect(tunnel_ray, texture, over, dst, a, a, (int32_t)(p & 511), 0.0, 0.0, 0);
}

void rm_tube(const Image& texture, double phase, Canvas* dst)
{
    uint32_t p = step_of(phase);
    // Two columns and one row a step, the row wrapping at 256.
    run_effect(tube_ray, texture, nullptr, dst, (int32_t)(p & 255), (int32_t)(p & 255), (int32_t)((0u - p) & 255),
               (double)((2u * p) & 65535u), (double)(p & 255u), 1);
}

void rm_planes(const Image& texture, double phase, Canvas* dst)
{
    uint32_t p = step_of(phase);
    int32_t a = (int32_t)(p & 255);
    run_effect(planes_ray, texture, nullptr, dst, a, a, a, (double)(p & 65535u), 0.0, 0);
}
