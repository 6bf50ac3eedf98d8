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
    int32_t lg;                   // log2 side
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
    m->lg = m->levels - 1;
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

// The texture is read in integers: the places in 256ths of a texel, the
// bilinear blend of a level in 65536ths of a byte, the blend of two levels
// in 2^24ths, so that the bytes are the same whatever a compiler makes of
// the loops.

// Bilinear at level k, (x, y) in 256ths of that level's texels, less half
// a texel (the texel centres), wrapping: each byte times 65536.
static inline void sample_level(const Mips* m, int32_t k, int64_t x, int64_t y, uint32_t* out)
{
    int32_t n = m->side >> k;
    uint32_t ax = (uint32_t)(x & 255), ay = (uint32_t)(y & 255);
    int32_t x0 = (int32_t)((x >> 8) & (n - 1)), y0 = (int32_t)((y >> 8) & (n - 1));
    int32_t x1 = (x0 + 1) & (n - 1), y1 = (y0 + 1) & (n - 1);
    const uint8_t* r0 = m->level[k] + (size_t)y0 * n * 3;
    const uint8_t* r1 = m->level[k] + (size_t)y1 * n * 3;
    const uint8_t *p00 = r0 + x0 * 3, *p01 = r0 + x1 * 3, *p10 = r1 + x0 * 3, *p11 = r1 + x1 * 3;
    for (int c = 0; c < 3; c++) {
        uint32_t top = p00[c] * (256 - ax) + p01[c] * ax;
        uint32_t bottom = p10[c] * (256 - ax) + p11[c] * ax;
        out[c] = top * (256 - ay) + bottom * ay;
    }
}

// The level a footprint of rho texels (as the effects address them) per
// canvas pixel reads: level k and the weight toward k + 1 in 256ths.  A
// texture of another side than 256 is read at its own texels, the
// footprint scaled with them.
struct Level {
    int32_t k, a;
};

static Level level_of(const Mips* m, double rho)
{
    rho *= m->scale;
    double lod = rho > 1.0 ? std::log2(rho) : 0.0;
    int32_t last = m->levels - 1;
    if (lod >= last)
        return Level{last, 0};
    int32_t k = (int32_t)lod;
    return Level{k, ftoi((lod - k) * 256.0 + 0.5)};
}

// The texel colour at column X, row Y (texels as the effects address
// them, 256 to the turn) at level l: each byte times 2^24.
static void sample(const Mips* m, double X, double Y, Level l, uint32_t* out)
{
    if (!std::isfinite(X) || !std::isfinite(Y) || std::fabs(X) > 1e15 || std::fabs(Y) > 1e15) {
        out[0] = out[1] = out[2] = 0;   // a ray that meets nothing
        return;
    }
    // The carry of whole rows of 256 columns into the row; then the row
    // taken modulo the 256 rows of a turn, which every level wraps at
    // (exact: a multiple of 256 taken away from a number below 2^62).
    double carry = floor_fast(X * (1.0 / 256.0));
    X -= carry * 256.0;
    Y += carry;
    Y -= floor_fast(Y * (1.0 / 256.0)) * 256.0;
    // In 256ths of level k's texels (a power of two: exact), less half a
    // texel, floored.
    double s = m->scale * 256.0 / (double)(1 << l.k);
    int64_t x = (int64_t)floor_fast(X * s - 128.0), y = (int64_t)floor_fast(Y * s - 128.0);
    uint32_t v[3];
    sample_level(m, l.k, x, y, v);
    if (!l.a) {
        for (int c = 0; c < 3; c++)
            out[c] = v[c] << 8;
        return;
    }
    uint32_t w[3];
    s *= 0.5;
    x = (int64_t)floor_fast(X * s - 128.0);
    y = (int64_t)floor_fast(Y * s - 128.0);
    sample_level(m, l.k + 1, x, y, w);
    for (int c = 0; c < 3; c++)
        out[c] = v[c] * (uint32_t)(256 - l.a) + w[c] * (uint32_t)l.a;
}

// A cell's row of pixels, count from out on, where the texture place runs
// from (xa, ya) to (xb, yb) over the cell's width and the shade from sa to
// sb: the places in integers.  A place is kept as U = X side, V = Y side
// (256ths of level 0's texels); a turn of columns carries into the row as a
// shift, and level k reads U >> k.  0 when the values are not ones this
// can take (a ray that meets nothing, a shade outside 0..1): the caller
// then samples each pixel on its own.
static int32_t cell_run(const Mips* m, Level l, double xa, double ya, double xb, double yb, double sa, double sb,
                        int32_t count, const uint8_t* under, uint8_t* out)
{
    const double most = 1e12;
    if (!(std::fabs(xa) <= most && std::fabs(xb) <= most && std::fabs(ya) <= most && std::fabs(yb) <= most))
        return 0;   // NaN too
    if (!(sa >= 0.0 && sa <= 1.0 && sb >= 0.0 && sb <= 1.0))
        return 0;
    // The first place's whole turns and rows taken away from both ends
    // (exact: multiples of 256 below 2^40).
    double carry = floor_fast(xa * (1.0 / 256.0));
    xa -= carry * 256.0;
    xb -= carry * 256.0;
    ya += carry;
    yb += carry;
    double turns = floor_fast(ya * (1.0 / 256.0)) * 256.0;
    ya -= turns;
    yb -= turns;
    double side = (double)m->side;
    int64_t ua = (int64_t)floor_fast(xa * side), ub = (int64_t)floor_fast(xb * side);
    int64_t va = (int64_t)floor_fast(ya * side), vb = (int64_t)floor_fast(yb * side);
    int32_t sha = ftoi(sa * 65536.0), shb = ftoi(sb * 65536.0);
    int32_t row_shift = 8 + m->lg;
    for (int32_t j = 0; j < count; j++) {
        int64_t u = ua + (((ub - ua) * j) >> 2), v = va + (((vb - va) * j) >> 2);
        int64_t turn = u >> row_shift;   // floored
        u -= turn * ((int64_t)1 << row_shift);
        v += turn * ((int64_t)1 << m->lg);
        uint32_t t[3];
        sample_level(m, l.k, (u >> l.k) - 128, (v >> l.k) - 128, t);
        if (l.a) {
            uint32_t w[3];
            sample_level(m, l.k + 1, (u >> (l.k + 1)) - 128, (v >> (l.k + 1)) - 128, w);
            for (int c = 0; c < 3; c++)
                t[c] = t[c] * (uint32_t)(256 - l.a) + w[c] * (uint32_t)l.a;
        } else {
            for (int c = 0; c < 3; c++)
                t[c] <<= 8;
        }
        uint64_t sh = (uint64_t)(sha + (((int64_t)(shb - sha) * j) >> 2));
        for (int c = 0; c < 3; c++) {
            int32_t b = (int32_t)((t[c] * sh) >> 40);
            if (under)   // as at 512 x 384: a quarter of the picture plus twice the tunnel, wrapping
                b = (under[3 * j + c] >> 2) + 2 * b;
            out[3 * j + c] = (uint8_t)(b & 255);
        }
    }
    return 1;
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
    double cs[6];          // cosine and sine of the frame's three table angles
    double add_x, add_y;   // the texture's scroll, in columns and rows
    int32_t unwrap_rows;   // rows jump by whole turns of 256 between rays (the tube)
    const Mips* mips;
    const Image* over;   // blended over this picture, or null
    Canvas* dst;
    int32_t cols, rows;   // of the ray grid
    std::vector<Ray> grid;
};

// The rotation at 512 x 384 (rotate_512), its angles in table steps with
// a fraction: the cosine and sine between two entries taken on the line
// between them, so that a whole angle reads the table's own values.
static void table_turn(double a, double* cs)
{
    double whole = floor_fast(a), f = a - whole;
    int32_t i = (int32_t)((int64_t)whole & 511), j = (i + 1) & 511;
    cs[0] = cos_512[i] + ((double)cos_512[j] - cos_512[i]) * f;
    cs[1] = sin_512[i] + ((double)sin_512[j] - sin_512[i]) * f;
}

static void turned(double x, double y, double z, const Effect& e, double* d)
{
    float v[3] = {(float)x, (float)y, (float)z};
    vec_normalize(v);
    const double *t1 = e.cs, *t2 = e.cs + 2, *t3 = e.cs + 4;
    double vx = v[0], vy = v[1], vz = v[2];
    // Every stage a reflection, rounded to float, as rotate_512's.
    float y1 = fround(vy * t1[0] + vz * t1[1]);
    float z1 = fround(vy * t1[1] - vz * t1[0]);
    float x2 = fround(vx * t2[0] + (double)z1 * t2[1]);
    float z2 = fround(vx * t2[1] - (double)z1 * t2[0]);
    float y3 = fround((double)y1 * t3[0] + (double)x2 * t3[1]);
    float x3 = fround((double)y1 * t3[1] - (double)x2 * t3[0]);
    d[0] = x3;
    d[1] = y3;
    d[2] = z2;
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
    double sx = e->dst->width / 512.0, sy = e->dst->height / 384.0;
    int32_t r0 = (int32_t)((int64_t)e->rows * band / bands), r1 = (int32_t)((int64_t)e->rows * (band + 1) / bands);
    for (int32_t j = r0; j < r1; j++)
        for (int32_t i = 0; i < e->cols; i++) {
            // A ray at canvas point (i, j) x step, a pixel's centre at 512 x 384.
            double px = (i * RM_RAY_STEP + 0.5) / sx - 0.5, py = (j * RM_RAY_STEP + 0.5) / sy - 0.5;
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
            // The longer of the two steps across and down, at the middle of
            // the cell's row: its mip level, the same for its pixels.
            double dxx = ((r01.x - r00.x) * (1 - fy) + (r11.x - r10.x) * fy) * inv;
            double dyx = ((y01 - r00.y) * (1 - fy) + (y11 - y10) * fy) * inv;
            double dxy = ((r10.x - r00.x) + (r11.x - r01.x)) * 0.5 * inv;
            double dyy = ((y10 - r00.y) + (y11 - y01)) * 0.5 * inv;
            double r2x = dxx * dxx + dyx * dyx, r2y = dxy * dxy + dyy * dyy, r2 = r2x > r2y ? r2x : r2y;
            Level l = level_of(e->mips, r2 > 1.0 ? std::sqrt(r2) : 0.0);
            int32_t x1 = (i + 1) * RM_RAY_STEP < c->width ? (i + 1) * RM_RAY_STEP : c->width;
            // The cell's row at its two ends, fx = 0 and fx = 1.
            double xa = r00.x + (r10.x - r00.x) * fy, xb = r01.x + (r11.x - r01.x) * fy;
            double ya = r00.y + (y10 - r00.y) * fy, yb = y01 + (y11 - y01) * fy;
            double sa = r00.shade + (r10.shade - r00.shade) * fy, sb = r01.shade + (r11.shade - r01.shade) * fy;
            int32_t x0 = i * RM_RAY_STEP;
            if (cell_run(e->mips, l, xa + e->add_x, ya + e->add_y, xb + e->add_x, yb + e->add_y, sa, sb, x1 - x0,
                         under ? under + ((size_t)y * c->width + x0) * 3 : nullptr, out + 3 * x0))
                continue;
            for (int32_t x = i * RM_RAY_STEP; x < x1; x++) {
                double fx = (x - i * RM_RAY_STEP) * inv;
                // Bilinear in the cell.
                double X = r00.x + (r01.x - r00.x) * fx;
                X += (r10.x + (r11.x - r10.x) * fx - X) * fy;
                double Y = r00.y + (y01 - r00.y) * fx;
                Y += (y10 + (y11 - y10) * fx - Y) * fy;
                double shade = r00.shade + (r01.shade - r00.shade) * fx;
                shade += (r10.shade + (r11.shade - r10.shade) * fx - shade) * fy;
                uint32_t texel[3];
                sample(e->mips, X + e->add_x, Y + e->add_y, l, texel);
                // The shade in 65536ths where it lies in 0..1, the product
                // floored; a ray from behind the eye has a negative shade,
                // its product truncated as a double's would be.
                int32_t sh = shade >= 0.0 && shade <= 1.0 ? ftoi(shade * 65536.0) : -1;
                for (int k = 0; k < 3; k++) {
                    int32_t v = sh >= 0 ? (int32_t)(((uint64_t)texel[k] * (uint32_t)sh) >> 40)
                                        : ftoi(texel[k] * (1.0 / 16777216.0) * shade);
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
static void run_effect(RayAt ray, const Image& texture, const Image* over, Canvas* dst, double a1, double a2, double a3,
                       double add_x, double add_y, int32_t unwrap_rows)
{
    Effect e;
    e.ray = ray;
    table_turn(a1, e.cs);
    table_turn(a2, e.cs + 2);
    table_turn(a3, e.cs + 4);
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

// The phase's angles and scrolls are the frame's at a whole phase (their
// whole steps wrapping as at 512 x 384) and carry its fraction between
// two frames: v modulo a period that is a power of two, exact.
static double wrapped(double v, double period)
{
    return v - floor_fast(v / period) * period;
}

void rm_tunnel(const Image& texture, double phase, const Image* over, Canvas* dst)
{
    if (!(std::fabs(phase) < 1e15))
        phase = 0.0;
    double a = wrapped(2.0 * phase, 512.0);
    run_effect(tunnel_ray, texture, over, dst, a, a, wrapped(phase, 512.0), 0.0, 0.0, 0);
}

void rm_tube(const Image& texture, double phase, Canvas* dst)
{
    if (!(std::fabs(phase) < 1e15))
        phase = 0.0;
    // Two columns and one row a step, the row wrapping at 256.
    double a = wrapped(phase, 256.0);
    run_effect(tube_ray, texture, nullptr, dst, a, a, wrapped(-phase, 256.0), wrapped(2.0 * phase, 65536.0), a, 1);
}

void rm_planes(const Image& texture, double phase, Canvas* dst)
{
    if (!(std::fabs(phase) < 1e15))
        phase = 0.0;
    double a = wrapped(phase, 256.0);
    run_effect(planes_ray, texture, nullptr, dst, a, a, a, wrapped(phase, 65536.0), 0.0, 0);
}
