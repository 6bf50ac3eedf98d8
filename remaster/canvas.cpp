// Canvases and the passes over a whole canvas.
#include "remaster/remaster.h"
#include "remaster/remaster_local.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstdlib>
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
    std::vector<int32_t> iu, iu1;   // per canvas column: the source columns it blends
    std::vector<uint16_t> wu;       // and the weight of the second, in 256ths
};

// Where the source is reduced, each canvas pixel is the mean of the source
// pixels under it (a box), so that a large source does not alias.
static void reduce_band(void* job, int32_t band, int32_t bands)
{
    const Stretch* s = (const Stretch*)job;
    const Image& src = *s->src;
    Canvas* dst = s->dst;
    double fx = s->fx, ox = s->ox, fy = (double)src.height / dst->height;
    int32_t y0 = band_first(dst->height, band, bands), y1 = band_first(dst->height, band + 1, bands);
    for (int32_t y = y0; y < y1; y++) {
        uint8_t* out = dst->pixels + (size_t)y * dst->width * 3;
        for (int32_t x = s->xa; x < s->xb; x++) {
            double acc[3] = {0, 0, 0};
            int32_t sx0 = ftoi(x * fx + ox), sx1 = ftoi((x + 1) * fx + ox), sy0 = ftoi(y * fy),
                    sy1 = ftoi((y + 1) * fy);
            if (sx1 <= sx0)
                sx1 = sx0 + 1;
            if (sy1 <= sy0)
                sy1 = sy0 + 1;
            for (int32_t v = sy0; v < sy1; v++)
                for (int32_t u = sx0; u < sx1; u++) {
                    const uint8_t* p = src.pixels + ((size_t)v * src.width + u) * 3;
                    for (int k = 0; k < 3; k++)
                        acc[k] += p[k];
                }
            double n = (double)(sx1 - sx0) * (sy1 - sy0);
            for (int k = 0; k < 3; k++)
                out[3 * x + k] = (uint8_t)ftoi(acc[k] / n + 0.5);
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
    Stretch job = {&src, dst, 0.0, 0.0, 0, 0, {}, {}, {}};
    map_columns(&job);
    double fx = job.fx, fy = (double)src.height / dst->height;
    if (fx > 1.0 || fy > 1.0) {
        run_bands(reduce_band, &job);
        black_sides(job);
        return;
    }
    job.iu.resize(dst->width);
    job.iu1.resize(dst->width);
    job.wu.resize(dst->width);
    for (int32_t x = 0; x < dst->width; x++) {
        double u = (x + 0.5) * fx + job.ox - 0.5;
        if (u < 0)
            u = 0;
        if (u > src.width - 1 && (job.xa > 0 || job.xb < dst->width))
            u = src.width - 1;   // a column past the source, made black below
        job.iu[x] = ftoi(u);
        job.wu[x] = weight256(u - job.iu[x]);
        job.iu1[x] = job.iu[x] + 1 < src.width ? job.iu[x] + 1 : job.iu[x];
    }
    run_bands(enlarge_band, &job);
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
