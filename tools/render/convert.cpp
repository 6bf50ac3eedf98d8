// The renderer's colour conversion: a Picture into the Y4M planes, with the
// SIMD units where the processor has them, byte for byte the plain code.
#include "tools/render/render.h"

// BT.601 in 16.16 fixed point: Y = 0.299 R + 0.587 G + 0.114 B and the two
// colour differences centred on 128, either over the full 0..255 (as JFIF
// has it) or over 16..235 and 16..240 (studio range, what video players
// expect of H.264).  The weights are rounded so that each chroma row sums
// exactly to 0: grey stays grey.  Chroma is the mean over each 2 x 2 block,
// taken on the fixed-point sums before the one rounding shift.  Only chroma
// can pass 255 (full range, 256 at most), and is clamped.
struct Weights {
    int32_t yb, yg, yr, y_offset;
    int32_t ub, ug, ur, vb, vg, vr;
};
static const Weights full_range = {7471, 38470, 19595, 0, 32768, -21709, -11059, -5329, -27439, 32768};
static const Weights studio_range = {6416, 33039, 16829, 16 << 16, 28784, -19070, -9714, -4681, -24103, 28784};

// Rows 2 pair and 2 pair + 1 of the picture: their luma, and the pair's
// row of chroma.  The weights are taken into locals: the byte stores could
// otherwise alias them, and the compiler would reload them for every pixel.
static inline void convert_pair(const uint8_t* __restrict picture, uint8_t* __restrict out, int32_t pair,
                                const Weights& weights)
{
    const int32_t yb = weights.yb, yg = weights.yg, yr = weights.yr, round = weights.y_offset + 32768;
    const int32_t ub = weights.ub, ug = weights.ug, ur = weights.ur;
    const int32_t vb = weights.vb, vg = weights.vg, vr = weights.vr;
    uint8_t* luma = out + pair * 1024;
    uint8_t* cb = out + Y4M_LUMA + pair * 256;
    uint8_t* cr = cb + Y4M_CHROMA;
    const uint8_t* top = picture + pair * 2 * 1536;
    const uint8_t* bottom = top + 1536;
    for (int32_t i = 0; i < 1024; i++) {
        const uint8_t* p = top + 3 * i;
        luma[i] = (uint8_t)((yb * p[0] + yg * p[1] + yr * p[2] + round) >> 16);
    }
    for (int32_t x = 0; x < 256; x++) {
        int32_t b = top[6 * x] + top[6 * x + 3] + bottom[6 * x] + bottom[6 * x + 3];
        int32_t g = top[6 * x + 1] + top[6 * x + 4] + bottom[6 * x + 1] + bottom[6 * x + 4];
        int32_t r = top[6 * x + 2] + top[6 * x + 5] + bottom[6 * x + 2] + bottom[6 * x + 5];
        // Four pixels' worth: the offset is 4 x 128 x 65,536 and the shift
        // 16 + 2; the sums stay positive and below 2^27.
        int32_t u = (ub * b + ug * g + ur * r + 33554432 + 131072) >> 18;
        int32_t v = (vb * b + vg * g + vr * r + 33554432 + 131072) >> 18;
        cb[x] = (uint8_t)(u > 255 ? 255 : u);
        cr[x] = (uint8_t)(v > 255 ? 255 : v);
    }
}

#if defined(__x86_64__)
#include <immintrin.h>

// Blue, green and red of eight pixels from 24 bytes at p, as 32-bit lanes.
// It reads 32 bytes: p must lie 8 or more bytes before the picture's end.
__attribute__((target("avx2"))) static inline void channels8(const uint8_t* p, __m256i* b, __m256i* g, __m256i* r)
{
    __m256i v = _mm256_loadu_si256((const __m256i*)p);
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));   // pixels 4..7 from byte 12
    const __m256i sb = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,
                                        0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i one = _mm256_set1_epi32(1);
    *b = _mm256_shuffle_epi8(v, sb);
    *g = _mm256_shuffle_epi8(v, _mm256_add_epi32(sb, one));    // the -1 bytes stay negative: zero
    *r = _mm256_shuffle_epi8(v, _mm256_add_epi32(sb, _mm256_add_epi32(one, one)));
}

// Eight 32-bit lanes 0..255 as eight bytes in order.
__attribute__((target("avx2"))) static inline void store8(uint8_t* out, __m256i v)
{
    __m256i w = _mm256_packus_epi16(_mm256_packus_epi32(v, v), v);
    __m128i lo = _mm256_castsi256_si128(w), hi = _mm256_extracti128_si256(w, 1);
    _mm_storel_epi64((__m128i*)out, _mm_unpacklo_epi32(lo, hi));
}

// convert_pair eight chroma samples (sixteen pixels of both rows) at a time,
// the same integer arithmetic in lanes.  Not for the last pair: its last
// load would read past the picture.
__attribute__((target("avx2"))) static void convert_pair_avx2(const uint8_t* picture, uint8_t* out, int32_t pair,
                                                              const Weights& w)
{
    const __m256i yb = _mm256_set1_epi32(w.yb), yg = _mm256_set1_epi32(w.yg), yr = _mm256_set1_epi32(w.yr);
    const __m256i round = _mm256_set1_epi32(w.y_offset + 32768);
    const __m256i ub = _mm256_set1_epi32(w.ub), ug = _mm256_set1_epi32(w.ug), ur = _mm256_set1_epi32(w.ur);
    const __m256i vb = _mm256_set1_epi32(w.vb), vg = _mm256_set1_epi32(w.vg), vr = _mm256_set1_epi32(w.vr);
    const __m256i centre = _mm256_set1_epi32(33554432 + 131072), top255 = _mm256_set1_epi32(255);
    uint8_t* luma = out + pair * 1024;
    uint8_t* cb = out + Y4M_LUMA + pair * 256;
    uint8_t* cr = cb + Y4M_CHROMA;
    const uint8_t* top = picture + pair * 2 * 1536;
    for (int32_t x = 0; x < 512; x += 16) {
        __m256i sb[2], sg[2], sr[2];
        for (int32_t half = 0; half < 2; half++) {
            __m256i b0, g0, r0, b1, g1, r1;
            channels8(top + (x + 8 * half) * 3, &b0, &g0, &r0);
            channels8(top + 1536 + (x + 8 * half) * 3, &b1, &g1, &r1);
            __m256i y0 = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(yb, b0), _mm256_mullo_epi32(yg, g0)),
                                          _mm256_add_epi32(_mm256_mullo_epi32(yr, r0), round));
            __m256i y1 = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(yb, b1), _mm256_mullo_epi32(yg, g1)),
                                          _mm256_add_epi32(_mm256_mullo_epi32(yr, r1), round));
            store8(luma + x + 8 * half, _mm256_srai_epi32(y0, 16));
            store8(luma + 512 + x + 8 * half, _mm256_srai_epi32(y1, 16));
            sb[half] = _mm256_add_epi32(b0, b1);
            sg[half] = _mm256_add_epi32(g0, g1);
            sr[half] = _mm256_add_epi32(r0, r1);
        }
        // Neighbouring columns summed; hadd works inside each 128-bit half,
        // and the 64-bit permute puts the eight sums back in order.
        __m256i b = _mm256_permute4x64_epi64(_mm256_hadd_epi32(sb[0], sb[1]), 0xD8);
        __m256i g = _mm256_permute4x64_epi64(_mm256_hadd_epi32(sg[0], sg[1]), 0xD8);
        __m256i r = _mm256_permute4x64_epi64(_mm256_hadd_epi32(sr[0], sr[1]), 0xD8);
        __m256i u = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ub, b), _mm256_mullo_epi32(ug, g)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(ur, r), centre));
        __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(vb, b), _mm256_mullo_epi32(vg, g)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(vr, r), centre));
        store8(cb + x / 2, _mm256_min_epi32(_mm256_srai_epi32(u, 18), top255));
        store8(cr + x / 2, _mm256_min_epi32(_mm256_srai_epi32(v, 18), top255));
    }
}
#endif

int32_t ycbcr_plain;

void bgr_to_ycbcr420(const uint8_t* picture, uint8_t* out, int32_t studio)
{
    const Weights& w = studio ? studio_range : full_range;
    int32_t pair = 0;
#if defined(__x86_64__)
    static const int32_t avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !ycbcr_plain)
        for (; pair < 191; pair++)
            convert_pair_avx2(picture, out, pair, w);
#endif
    for (; pair < 192; pair++)
        convert_pair(picture, out, pair, w);
}

// The remaster's 4:4:4 planes: BT.601 full range, integer weights that sum
// to 256 (and to 0 for the colour differences), one pixel at a time.  The
// shifts of negative sums are arithmetic, as both compilers make them.
static void convert444(const uint8_t* __restrict picture, uint8_t* __restrict y, uint8_t* __restrict cb,
                       uint8_t* __restrict cr, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++) {
        int32_t b = picture[3 * i], g = picture[3 * i + 1], r = picture[3 * i + 2];
        y[i] = (uint8_t)((77 * r + 150 * g + 29 * b + 128) >> 8);
        int32_t u = ((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128;
        int32_t v = ((128 * r - 107 * g - 21 * b + 128) >> 8) + 128;
        cb[i] = (uint8_t)(u < 0 ? 0 : u > 255 ? 255 : u);
        cr[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

#if defined(__x86_64__)
// convert444 eight pixels at a time, the same arithmetic in lanes: the
// saturating packs of store8 are the clamps.  Pixels [0, returned) done;
// the last few are left, for channels8 reads past the eighth pixel.
__attribute__((target("avx2"))) static size_t convert444_avx2(const uint8_t* picture, uint8_t* y, uint8_t* cb,
                                                              uint8_t* cr, size_t count)
{
    const __m256i yr = _mm256_set1_epi32(77), yg = _mm256_set1_epi32(150), yb = _mm256_set1_epi32(29);
    const __m256i ur = _mm256_set1_epi32(-43), ug = _mm256_set1_epi32(-85), ub = _mm256_set1_epi32(128);
    const __m256i vr = _mm256_set1_epi32(128), vg = _mm256_set1_epi32(-107), vb = _mm256_set1_epi32(-21);
    const __m256i half = _mm256_set1_epi32(128);
    size_t i = 0;
    for (; i + 11 <= count; i += 8) {
        __m256i b, g, r;
        channels8(picture + 3 * i, &b, &g, &r);
        __m256i l = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(yr, r), _mm256_mullo_epi32(yg, g)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(yb, b), half));
        __m256i u = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ur, r), _mm256_mullo_epi32(ug, g)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(ub, b), half));
        __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(vr, r), _mm256_mullo_epi32(vg, g)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(vb, b), half));
        store8(y + i, _mm256_srai_epi32(l, 8));
        store8(cb + i, _mm256_add_epi32(_mm256_srai_epi32(u, 8), half));
        store8(cr + i, _mm256_add_epi32(_mm256_srai_epi32(v, 8), half));
    }
    return i;
}
#endif

void bgr_to_ycbcr444(const uint8_t* picture, uint8_t* planes, size_t count)
{
    uint8_t* y = planes;
    uint8_t* cb = planes + count;
    uint8_t* cr = cb + count;
    size_t done = 0;
#if defined(__x86_64__)
    static const int32_t avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !ycbcr_plain)
        done = convert444_avx2(picture, y, cb, cr, count);
#endif
    convert444(picture, y, cb, cr, done, count);
}
