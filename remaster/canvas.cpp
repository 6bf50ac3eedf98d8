// Canvases and the passes over a whole canvas.
#include "remaster/remaster.h"
#include "remaster/remaster_local.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

int32_t rm_size_ok(int32_t width, int32_t height)
{
    return width >= RM_MIN_SIDE && width <= RM_MAX_SIDE && height >= RM_MIN_SIDE && height <= RM_MAX_SIDE;
}

size_t rm_canvas_bytes(const Canvas& c)
{
    return (size_t)c.width * (size_t)c.height * 3;
}

int32_t rm_canvas_alloc(Canvas* c, int32_t width, int32_t height)
{
    c->width = width;
    c->height = height;
    c->depth = nullptr;
    c->pixels = (uint8_t*)std::calloc(rm_canvas_bytes(*c), 1);
    return c->pixels != nullptr;
}

int32_t rm_canvas_depth(Canvas* c)
{
    if (!c->depth)
        c->depth = (float*)std::calloc((size_t)c->width * (size_t)c->height, sizeof(float));
    return c->depth != nullptr;
}

void rm_canvas_free(Canvas* c)
{
    std::free(c->pixels);
    std::free(c->depth);
    c->pixels = nullptr;
    c->depth = nullptr;
}

Image rm_image(const Canvas& c)
{
    return Image{c.pixels, c.width, c.height};
}

RmView rm_view(const Canvas& c)
{
    if (!c.wide)
        return RmView{c.width / 512.0, c.height / 384.0, 0.0};
    double s = c.height / 384.0;
    return RmView{s, s, (c.width - 512.0 * s) * 0.5};
}

// ---- the row bands ----

static int32_t band_first(int32_t rows, int32_t band, int32_t bands)
{
    return (int32_t)((int64_t)rows * band / bands);
}

struct Stretch {
    const Image* src;
    Canvas* dst;
    double fx, ox;                  // canvas column edge x is source column edge x fx + ox
    int32_t xa, xb;                 // the canvas columns the source reaches: [xa, xb)
    std::vector<int32_t> iu, iu1;   // per canvas column: the source columns it blends (enlarged), or
                                    // the first and one past the last it averages (reduced)
    std::vector<uint16_t> wu;       // and the weight of the second, in 256ths (enlarged)
    std::vector<int32_t> iv, iv1;   // per canvas row: the source rows it averages (reduced)
    std::vector<uint32_t> recip;    // reciprocal32(2 n) by pixels averaged n, below 2048 (reduced)
    int32_t most;                   // the most columns a canvas column averages (reduced)
};

// a / d for a * d below 2^32: a multiply by the reciprocal rounded up,
// whose error stays below one unit of the quotient there.
static inline uint32_t reciprocal32(uint32_t d)
{
    return (uint32_t)((1ull << 32) / d + 1);
}

// sum[i] += bytes[i] for n bytes.
static void add_row(uint32_t* sum, const uint8_t* bytes, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i b = _mm_loadu_si128((const __m128i*)(bytes + i));
        __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        __m128i* s = (__m128i*)(sum + i);
        _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), _mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_si128(s + 2, _mm_add_epi32(_mm_loadu_si128(s + 2), _mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_si128(s + 3, _mm_add_epi32(_mm_loadu_si128(s + 3), _mm_unpackhi_epi16(hi, zero)));
    }
#endif
    for (; i < n; i++)
        sum[i] += bytes[i];
}

// Where the source is reduced, each canvas pixel is the mean of the source
// pixels under it (a box), so that a large source does not alias.  The
// mean is rounded as floor(sum / n + 1/2), which in integers is
// (2 sum + n) / 2n: the double quotient lies at least 1/2n from any
// integer it does not equal, far beyond its rounding error.  The columns
// of a band's row are summed down first, then across.
static void reduce_band(void* job, int32_t band, int32_t bands)
{
    const Stretch* s = (const Stretch*)job;
    const Image& src = *s->src;
    Canvas* dst = s->dst;
    int32_t y0 = band_first(dst->height, band, bands), y1 = band_first(dst->height, band + 1, bands);
    size_t sn = (size_t)src.width * 3;
    std::vector<uint32_t> down(sn + 3);
    for (int32_t y = y0; y < y1; y++) {
        int32_t sy0 = s->iv[y], sy1 = s->iv1[y];
        std::fill(down.begin(), down.begin() + sn, 0u);
        for (int32_t v = sy0; v < sy1; v++)
            add_row(down.data(), src.pixels + (size_t)v * sn, sn);
        uint8_t* out = dst->pixels + (size_t)y * dst->width * 3;
        uint32_t rows = (uint32_t)(sy1 - sy0);
        int32_t x = s->xa;
        if (s->most == 2 && rows * 2 < s->recip.size()) {
            // One or two columns a pixel (a reduction below 2): the second
            // taken times 0 or 1, without a branch (down has a zero pixel
            // past its end).
            uint64_t r1 = s->recip[rows], r2 = s->recip[2 * rows];
            for (; x < s->xb; x++) {
                int32_t sx0 = s->iu[x];
                uint32_t two = (uint32_t)(s->iu1[x] - sx0 - 1), n = rows + rows * two;
                uint64_t r = two ? r2 : r1;
                const uint32_t* d = &down[3 * (size_t)sx0];
                for (int k = 0; k < 3; k++)
                    out[3 * x + k] = (uint8_t)(((2 * (d[k] + two * d[k + 3]) + n) * r) >> 32);
            }
        }
        for (; x < s->xb; x++) {
            int32_t sx0 = s->iu[x], sx1 = s->iu1[x];
            uint32_t acc[3] = {down[3 * sx0], down[3 * sx0 + 1], down[3 * sx0 + 2]};
            for (int32_t u = sx0 + 1; u < sx1; u++)
                for (int k = 0; k < 3; k++)
                    acc[k] += down[3 * u + k];
            uint32_t n = rows * (uint32_t)(sx1 - sx0);
            if (n < s->recip.size()) {   // 2 sum + n is at most 511 n: (511 n) (2 n) below 2^32
                uint64_t r = s->recip[n];
                for (int k = 0; k < 3; k++)
                    out[3 * x + k] = (uint8_t)(((2 * acc[k] + n) * r) >> 32);
            } else {
                for (int k = 0; k < 3; k++)
                    out[3 * x + k] = (uint8_t)((2 * (uint64_t)acc[k] + n) / (2 * n));
            }
        }
    }
}

// Where it is enlarged, bilinear at each pixel's centre, in integers: the
// weights are in 256ths, so the bytes are the same in every build whatever
// the compiler makes of the loops.  The columns' places are the same on
// every row and made once; each source row is blended across once per band
// (into 256ths of a byte) and kept while the canvas rows that read it go by,
// so a canvas row costs one blend down.
static inline uint16_t weight256(double a)
{
    return (uint16_t)ftoi(a * 256.0 + 0.5);
}

static void across(const Stretch* s, int32_t row, uint16_t* out)
{
    const Image& src = *s->src;
    const uint8_t* p = src.pixels + (size_t)row * src.width * 3;
    const int32_t* iu = s->iu.data();
    const int32_t* iu1 = s->iu1.data();
    const uint16_t* wu = s->wu.data();
    for (int32_t x = 0; x < s->dst->width; x++) {
        const uint8_t* a = p + iu[x] * 3;
        const uint8_t* b = p + iu1[x] * 3;
        uint32_t w1 = wu[x], w0 = 256 - w1;
        for (int k = 0; k < 3; k++)
            out[3 * x + k] = (uint16_t)(a[k] * w0 + b[k] * w1);
    }
}

static void enlarge_band(void* job, int32_t band, int32_t bands)
{
    const Stretch* s = (const Stretch*)job;
    const Image& src = *s->src;
    Canvas* dst = s->dst;
    size_t n = (size_t)dst->width * 3;
    std::vector<uint16_t> rows(2 * n);
    uint16_t* h[2] = {rows.data(), rows.data() + n};
    int32_t made[2] = {-1, -1};   // the source row each of h holds
    double fy = (double)src.height / dst->height;
    int32_t y0 = band_first(dst->height, band, bands), y1 = band_first(dst->height, band + 1, bands);
    for (int32_t y = y0; y < y1; y++) {
        uint8_t* out = dst->pixels + (size_t)y * n;
        double v = (y + 0.5) * fy - 0.5;
        if (v < 0)
            v = 0;
        int32_t iv = ftoi(v);
        uint32_t w1 = weight256(v - iv), w0 = 256 - w1;
        int32_t iv1 = iv + 1 < src.height ? iv + 1 : iv;
        // Keep whichever of the two blended rows is still wanted.
        if (made[0] != iv) {
            if (made[1] == iv) {
                std::swap(h[0], h[1]);
                std::swap(made[0], made[1]);
            } else {
                across(s, iv, h[0]);
                made[0] = iv;
            }
        }
        if (made[1] != iv1) {
            across(s, iv1, h[1]);
            made[1] = iv1;
        }
        const uint16_t* t = h[0];
        const uint16_t* b = h[1];
        for (size_t i = 0; i < n; i++)
            out[i] = (uint8_t)((t[i] * w0 + b[i] * w1 + 32768u) >> 16);
    }
}

// The map from canvas columns to source columns.  A source of 4:3 or
// narrower on a canvas that is not wide: its width over the canvas's.
// Else the source's 4:3 centre (its height, 4 / 3 of it across, centred)
// lies where the canvas's view puts the demo's 512 x 384; the canvas
// columns whose footprint lies in the source are drawn, the others left to
// be black.
static void map_columns(Stretch* s)
{
    const Image& src = *s->src;
    const Canvas& dst = *s->dst;
    s->xa = 0;
    s->xb = dst.width;
    if (!dst.wide && (int64_t)src.width * 3 <= (int64_t)src.height * 4) {
        s->fx = (double)src.width / dst.width;
        s->ox = 0.0;
        return;
    }
    RmView v = rm_view(dst);
    double centre = src.height * (4.0 / 3.0);   // the source's 4:3 centre, across
    double f = centre / (512.0 * v.sx);
    s->fx = f;
    s->ox = (src.width - centre) * 0.5 - v.x0 * f;
    // A column is drawn when its centre lies on the source and its edges,
    // truncated as the reduction reads them, inside it: a source that just
    // covers the canvas loses no column to rounding, and none reads past it.
    const double w = src.width;
    while (s->xa < s->xb && !((s->xa + 0.5) * f + s->ox >= 0.0 && ftoi(s->xa * f + s->ox) >= 0))
        s->xa++;
    while (s->xb > s->xa &&
           !((s->xb - 0.5) * f + s->ox <= w && ftoi(s->xb * f + s->ox) <= src.width &&
             ftoi((s->xb - 1) * f + s->ox) < src.width))
        s->xb--;
}

// The columns no source reaches, black.
static void black_sides(const Stretch& s)
{
    Canvas* c = s.dst;
    if (s.xa == 0 && s.xb == c->width)
        return;
    for (int32_t y = 0; y < c->height; y++) {
        uint8_t* row = c->pixels + (size_t)y * c->width * 3;
        std::memset(row, 0, (size_t)s.xa * 3);
        std::memset(row + (size_t)s.xb * 3, 0, (size_t)(c->width - s.xb) * 3);
    }
}

void rm_picture(const Image& src, Canvas* dst)
{
    if (src.width == dst->width && src.height == dst->height) {
        copy_bands(dst->pixels, src.pixels, rm_canvas_bytes(*dst));
        return;
    }
    Stretch job = {&src, dst, 0.0, 0.0, 0, 0, {}, {}, {}, {}, {}, {}, 0};
    map_columns(&job);
    double fx = job.fx, ox = job.ox, fy = (double)src.height / dst->height;
    if (fx > 1.0 || fy > 1.0) {
        // The source pixels whose box each canvas column and row covers,
        // at least one: the same for every row and column.
        job.iu.resize(dst->width);
        job.iu1.resize(dst->width);
        job.iv.resize(dst->height);
        job.iv1.resize(dst->height);
        for (int32_t x = job.xa; x < job.xb; x++) {
            job.iu[x] = ftoi(x * fx + ox);
            int32_t end = ftoi((x + 1) * fx + ox);
            job.iu1[x] = end > job.iu[x] ? end : job.iu[x] + 1;
        }
        for (int32_t y = 0; y < dst->height; y++) {
            job.iv[y] = ftoi(y * fy);
            int32_t end = ftoi((y + 1) * fy);
            job.iv1[y] = end > job.iv[y] ? end : job.iv[y] + 1;
        }
        int32_t most = 1, most_rows = 1;
        for (int32_t x = job.xa; x < job.xb; x++)
            most = job.iu1[x] - job.iu[x] > most ? job.iu1[x] - job.iu[x] : most;
        for (int32_t y = 0; y < dst->height; y++)
            most_rows = job.iv1[y] - job.iv[y] > most_rows ? job.iv1[y] - job.iv[y] : most_rows;
        int64_t n = (int64_t)most * most_rows + 1;
        job.recip.resize(n < 2048 ? n : 2048);
        job.most = most;
        for (size_t i = 1; i < job.recip.size(); i++)
            job.recip[i] = reciprocal32(2 * (uint32_t)i);
        rm_bands(reduce_band, &job);
        black_sides(job);
        return;
    }
    job.iu.resize(dst->width);
    job.iu1.resize(dst->width);
    job.wu.resize(dst->width);
    for (int32_t x = 0; x < dst->width; x++) {
        double u = (x + 0.5) * fx + ox - 0.5;
        if (u < 0)
            u = 0;
        if (u > src.width - 1 && (job.xa > 0 || job.xb < dst->width))
            u = src.width - 1;   // a column past the source, made black below
        job.iu[x] = ftoi(u);
        job.wu[x] = weight256(u - job.iu[x]);
        job.iu1[x] = job.iu[x] + 1 < src.width ? job.iu[x] + 1 : job.iu[x];
    }
    rm_bands(enlarge_band, &job);
    black_sides(job);
}

void rm_copy(const Canvas& src, Canvas* dst)
{
    copy_bands(dst->pixels, src.pixels, rm_canvas_bytes(*dst));
}

// Bytes of the three canvases, by index: one fade step of byte i reads and
// writes byte i alone, so the canvas may be cut anywhere.
struct Fade {
    uint8_t* current;
    const uint8_t* target;
    uint8_t* out;
    size_t bytes;
};

static void fade_band(void* job, int32_t band, int32_t bands)
{
    const Fade* f = (const Fade*)job;
    uint8_t* cur = f->current;
    const uint8_t* tgt = f->target;
    uint8_t* out = f->out;
    size_t i = f->bytes * band / bands, end = f->bytes * (band + 1) / bands;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the distance to the target on each side,
    // saturated at 0 and capped at 3, added and taken away.
    const __m128i three = _mm_set1_epi8(3);
    for (; i + 16 <= end; i += 16) {
        __m128i c = _mm_loadu_si128((const __m128i*)(cur + i));
        __m128i t = _mm_loadu_si128((const __m128i*)(tgt + i));
        __m128i up = _mm_min_epu8(_mm_subs_epu8(t, c), three);
        __m128i down = _mm_min_epu8(_mm_subs_epu8(c, t), three);
        c = _mm_sub_epi8(_mm_add_epi8(c, up), down);
        _mm_storeu_si128((__m128i*)(cur + i), c);
        _mm_storeu_si128((__m128i*)(out + i), c);
    }
#endif
    for (; i < end; i++) {
        int32_t c = cur[i], t = tgt[i];
        c += t > c ? (t - c < 3 ? t - c : 3) : -(c - t < 3 ? c - t : 3);
        cur[i] = (uint8_t)c;
        out[i] = (uint8_t)c;
    }
}

void rm_fade_step(Canvas* current, const Canvas& target, Canvas* out)
{
    Fade job = {current->pixels, target.pixels, out->pixels, rm_canvas_bytes(*out)};
    run_bands(fade_band, &job);
}

struct FadeToward {
    const uint8_t* current;
    const uint8_t* target;
    uint8_t* out;
    size_t bytes;
    int32_t w;   // the fraction, in 256ths
};

static void fade_toward_band(void* job, int32_t band, int32_t bands)
{
    const FadeToward* f = (const FadeToward*)job;
    size_t i = f->bytes * band / bands, end = f->bytes * (band + 1) / bands;
    for (; i < end; i++) {
        int32_t c = f->current[i], d = f->target[i] - c;
        d = d > 3 ? 3 : d < -3 ? -3 : d;
        int32_t m = (((d < 0 ? -d : d) * f->w) + 128) >> 8;
        f->out[i] = (uint8_t)(c + (d < 0 ? -m : m));
    }
}

void rm_fade_toward(const Canvas& current, const Canvas& target, double f, Canvas* out)
{
    FadeToward job = {current.pixels, target.pixels, out->pixels, rm_canvas_bytes(*out),
                      ftoi((f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f) * 256.0 + 0.5)};
    run_bands(fade_toward_band, &job);
}

void rm_smear(Canvas* c)
{
    // One chain through the whole third, as at 512 x 384: each byte reads
    // the one just smeared, so this pass cannot be cut into bands.
    size_t n = (size_t)(c->height / 3) * c->width * 3;
    uint8_t* p = c->pixels;
    if (n < 3)
        return;
    p[0] = (uint8_t)(p[2] >> 1);
    p[1] = (uint8_t)(p[3] >> 1);
    for (size_t i = 2; i < n; i++)
        p[i] = (uint8_t)(((uint32_t)p[i - 2] + p[i + 2]) >> 1);
}

void rm_clear_depth(Canvas* c)
{
    fill_bands(c->depth, 0, (size_t)c->width * c->height * sizeof(float));
}

void rm_downscale(const Canvas& src, uint8_t* picture)
{
    Image image = rm_image(src);
    Canvas out = {picture, nullptr, 512, 384, src.wide};
    rm_picture(image, &out);
}
