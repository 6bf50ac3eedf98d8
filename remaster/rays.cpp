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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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
        rm_forget_textures();   // the straight layouts too: they are made again as wanted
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
        m->level[k] = (uint8_t*)std::malloc((size_t)n * n * 3 + 1);   // a pad byte: texels are read four bytes at once
        if (!m->level[k])
            std::abort();   // a few hundred kilobytes
        m->level[k][(size_t)n * n * 3] = 0;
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
    rm_forget_straight();
    for (int32_t i = 0; i < cached; i++)
        for (int32_t k = 0; k < cache[i].levels; k++)
            std::free(cache[i].level[k]);
    cached = 0;
}

// The texture is read in integers, so that the bytes are the same whatever
// a compiler makes of the loops, with or without SIMD: a place (u, v) is
// in 256ths of level 0's texels, the blends' weights in 128ths, a level's
// bilinear value each byte times 2^14 and the colour after the blend of two
// levels each byte times 128 (every product of two fits 16 x 16 bits).

// The level a footprint of rho texels (as the effects address them) per
// canvas pixel reads: level k and the weight toward k + 1 in 128ths.  A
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
    return Level{k, ftoi((lod - k) * 128.0 + 0.5)};
}

// Level k's four texels around (u, v), less half a texel (the texel
// centres), wrapping, and the weights of the second column and row.
struct Quad {
    const uint8_t *p00, *p01, *p10, *p11;
    int32_t ax, ay;
};

static inline Quad quad_at(const Mips* m, int32_t k, int64_t u, int64_t v)
{
    int32_t n = m->side >> k;
    int64_t x = (u >> k) - 128, y = (v >> k) - 128;
    int32_t x0 = (int32_t)((x >> 8) & (n - 1)), y0 = (int32_t)((y >> 8) & (n - 1));
    int32_t x1 = (x0 + 1) & (n - 1), y1 = (y0 + 1) & (n - 1);
    const uint8_t* r0 = m->level[k] + (size_t)y0 * n * 3;
    const uint8_t* r1 = m->level[k] + (size_t)y1 * n * 3;
    return Quad{
        r0 + x0 * 3, r0 + x1 * 3, r1 + x0 * 3, r1 + x1 * 3, (int32_t)((x >> 1) & 127), (int32_t)((y >> 1) & 127)};
}

#if defined(__SSE2__)
// The same arithmetic four bytes at a time (the fourth, the next texel's
// first byte or a level's pad byte, unused): pairs of 16-bit products.
static inline __m128i four_bytes(const uint8_t* p)
{
    int32_t w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}

static inline __m128i weights(int32_t a)   // (128 - a, a) in each 32-bit lane
{
    return _mm_set1_epi32((a << 16) | (128 - a));
}

// Two 32-bit lanes' vectors below 2^15, interleaved as 16-bit pairs.
static inline __m128i pairs(__m128i a, __m128i b)
{
    __m128i ab = _mm_packs_epi32(a, b);
    return _mm_unpacklo_epi16(ab, _mm_srli_si128(ab, 8));
}

static inline __m128i level_value(const Mips* m, int32_t k, int64_t u, int64_t v)
{
    Quad q = quad_at(m, k, u, v);
    const __m128i zero = _mm_setzero_si128();
    __m128i t = _mm_unpacklo_epi8(_mm_unpacklo_epi8(four_bytes(q.p00), four_bytes(q.p01)), zero);
    __m128i b = _mm_unpacklo_epi8(_mm_unpacklo_epi8(four_bytes(q.p10), four_bytes(q.p11)), zero);
    __m128i wx = weights(q.ax);
    return _mm_madd_epi16(pairs(_mm_madd_epi16(t, wx), _mm_madd_epi16(b, wx)), weights(q.ay));
}

static inline __m128i colour128(const Mips* m, Level l, int64_t u, int64_t v)
{
    __m128i c0 = _mm_srai_epi32(level_value(m, l.k, u, v), 7);
    if (!l.a)
        return c0;
    __m128i c1 = _mm_srai_epi32(level_value(m, l.k + 1, u, v), 7);
    return _mm_srai_epi32(_mm_madd_epi16(pairs(c0, c1), weights(l.a)), 7);
}

// The colour at (u, v) at level l, each byte times 128.
static inline void colour_at(const Mips* m, Level l, int64_t u, int64_t v, int32_t* out)
{
    __m128i c = colour128(m, l, u, v);
    out[0] = _mm_cvtsi128_si32(c);
    out[1] = _mm_cvtsi128_si32(_mm_srli_si128(c, 4));
    out[2] = _mm_cvtsi128_si32(_mm_srli_si128(c, 8));
}
#else
static inline void level_value(const Mips* m, int32_t k, int64_t u, int64_t v, int32_t* out)
{
    Quad q = quad_at(m, k, u, v);
    for (int c = 0; c < 3; c++) {
        int32_t top = q.p00[c] * (128 - q.ax) + q.p01[c] * q.ax;
        int32_t bottom = q.p10[c] * (128 - q.ax) + q.p11[c] * q.ax;
        out[c] = top * (128 - q.ay) + bottom * q.ay;
    }
}

// The colour at (u, v) at level l, each byte times 128.
static inline void colour_at(const Mips* m, Level l, int64_t u, int64_t v, int32_t* out)
{
    int32_t c0[3], c1[3];
    level_value(m, l.k, u, v, c0);
    if (!l.a) {
        for (int c = 0; c < 3; c++)
            out[c] = c0[c] >> 7;
        return;
    }
    level_value(m, l.k + 1, u, v, c1);
    for (int c = 0; c < 3; c++)
        out[c] = ((c0[c] >> 7) * (128 - l.a) + (c1[c] >> 7) * l.a) >> 7;
}
#endif

// The carry of whole turns of 256 columns into the row, and the row taken
// modulo the 256 rows of a turn, which every level wraps at: exact, whole
// multiples of 256 taken away from numbers below 2^62.
static inline void unturn(double* x, double* y)
{
    double carry = floor_fast(*x * (1.0 / 256.0));
    *x -= carry * 256.0;
    *y += carry;
    *y -= floor_fast(*y * (1.0 / 256.0)) * 256.0;
}

// A shade of 0..1 in 32768ths, at most 32767 (a product with a colour
// times 128 fits 16 x 16 bits).
static inline int32_t shade15(double shade)
{
    int32_t s = ftoi(shade * 32768.0);
    return s < 32767 ? s : 32767;
}

// The shaded byte, over a quarter of the picture under it where there is
// one, as at 512 x 384 (plus twice the tunnel, wrapping).
static inline void put(int32_t b, const uint8_t* under, uint8_t* out)
{
    if (under)
        b = (*under >> 2) + 2 * b;
    *out = (uint8_t)(b & 255);
}

// A cell's row of pixels, count from out on, where the texture place runs
// from (xa, ya) to (xb, yb) over the cell's width and the shade from sa to
// sb, stepped in integers: U = X side, V = Y side (256ths of level 0's
// texels); a turn of columns carries into the row as a shift.  0 when the
// values are not ones this can take (a ray that meets nothing, a shade
// outside 0..1): the caller then samples each pixel on its own.
static int32_t cell_run(const Mips* m, Level l, double xa, double ya, double xb, double yb, double sa, double sb,
                        int32_t count, const uint8_t* under, uint8_t* out)
{
    static_assert(RM_RAY_STEP == 4, "the steps across a cell are quarters");
    const double most = 1e12;
    if (!(std::fabs(xa) <= most && std::fabs(xb) <= most && std::fabs(ya) <= most && std::fabs(yb) <= most))
        return 0;   // NaN too
    if (!(sa >= 0.0 && sa <= 1.0 && sb >= 0.0 && sb <= 1.0))
        return 0;
    // The first place's turns and rows taken away from both ends.
    double xb0 = xb - xa, yb0 = yb - ya;
    unturn(&xa, &ya);
    xb = xa + xb0;
    yb = ya + yb0;
    double side = (double)m->side;
    int64_t ua = (int64_t)floor_fast(xa * side), ub = (int64_t)floor_fast(xb * side);
    int64_t va = (int64_t)floor_fast(ya * side), vb = (int64_t)floor_fast(yb * side);
    int32_t sha = shade15(sa), shb = shade15(sb);
    int32_t row_shift = 8 + m->lg;
    for (int32_t j = 0; j < count; j++) {
        int64_t u = ua + (((ub - ua) * j) >> 2), v = va + (((vb - va) * j) >> 2);
        int64_t turn = u >> row_shift;   // floored
        u -= turn * ((int64_t)1 << row_shift);
        v += turn * ((int64_t)1 << m->lg);
        int32_t sh = sha + (((shb - sha) * j) >> 2);
        int32_t colour[3];
        colour_at(m, l, u, v, colour);
        for (int c = 0; c < 3; c++)
            put((colour[c] * sh) >> 22, under ? under + 3 * j + c : nullptr, out + 3 * j + c);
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
    Ray* grid;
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
                // A ray that meets nothing is black; a ray from behind the
                // eye has a negative shade, its product truncated.
                int32_t colour[3] = {0, 0, 0};
                X += e->add_x;
                Y += e->add_y;
                if (std::isfinite(X) && std::isfinite(Y) && std::fabs(X) <= 1e15 && std::fabs(Y) <= 1e15) {
                    unturn(&X, &Y);
                    double side = (double)e->mips->side;
                    colour_at(e->mips, l, (int64_t)floor_fast(X * side), (int64_t)floor_fast(Y * side), colour);
                }
                int32_t sh = shade >= 0.0 && shade <= 1.0 ? shade15(shade) : -1;
                for (int k = 0; k < 3; k++)
                    put(sh >= 0 ? (colour[k] * sh) >> 22 : ftoi(colour[k] * (1.0 / 128.0) * shade),
                        under ? under + (size_t)y * c->width * 3 + 3 * x + k : nullptr, out + 3 * x + k);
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
    // The grid's memory is kept from frame to frame: a frame's fresh
    // megabytes cost their page faults again each time.
    static std::vector<Ray> grid;
    grid.resize((size_t)e.cols * e.rows);
    e.grid = grid.data();
    rm_bands(grid_band, &e);
    rm_bands(pixel_band, &e);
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
