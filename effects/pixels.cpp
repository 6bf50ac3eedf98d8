// The pixel pass that all four ray-cast effects share: the texel coordinates
// and the light are interpolated between grid points in wrapping 32-bit
// integers, with SSE2 and AVX2 passes that write the plain pass's bytes.
// The fast passes run on base's row-band pool: each band takes whole block
// rows, and no byte of one band is read or written by another, so the
// picture is the same for any count.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// ---- module state ----
int32_t fx_path;                    // 0: the fastest pass this processor runs, 1: plain, 2: SSE2

#if defined(__SSE2__)
enum { TEXTURE_BYTES = 196608, MAX_BLOCKS = 32, QUARTER = 384 + 32 };
alignas(16) static uint8_t texture_copy[TEXTURE_BYTES + 16];  // the texture, padded for 4-byte texel loads

// What one band of a fast pass works in: on its thread's stack.
struct Band {
    alignas(16) uint8_t row_texels[4 * QUARTER];  // one screen row: quarter k (128 pixels) at k * QUARTER
    alignas(16) uint16_t row_shade[4 * QUARTER];  // for each byte of row_texels, its pixel's multiplier
    alignas(32) int32_t edge[4][3][MAX_BLOCKS];   // left, right, left step, right step of u, v, l;
                                                  // SSE2: block column k * blocks / 4 + g at 4 g + k
    alignas(32) int32_t line_step[3][MAX_BLOCKS]; // AVX2: the current line's horizontal steps
    int32_t r0, r1;                               // the block rows it draws
};
#endif

// ---- the pixel pass ----

// (b - a) >> log2 of the block side, in 32 or (narrow) 16 bits.
static int32_t edge_step(const FxPass* p, int32_t b, int32_t a)
{
    uint32_t d = (uint32_t)b - (uint32_t)a;
    if (p->narrow)
        return (int32_t)(int16_t)(uint16_t)d >> p->block_log2;
    return (int32_t)d >> p->block_log2;
}

void fx_pixels_plain(const FxPass* p)
{
    const int32_t* grid[3] = {p->u, p->v, p->l};
    int32_t n = 1 << p->block_log2, cols = p->cols;
    for (int32_t r = 0; r < 384 / n; r++)
        for (int32_t c = 0; c < 512 / n; c++) {
            int32_t left[3], right[3], lstep[3], rstep[3], cur[3], h[3];
            for (int k = 0; k < 3; k++) {
                const int32_t* g = grid[k] + r * cols + c;
                left[k] = g[0];
                right[k] = g[1];
                lstep[k] = edge_step(p, g[cols], g[0]);
                rstep[k] = edge_step(p, g[cols + 1], g[1]);
            }
            for (int32_t y = r * n; y < r * n + n; y++) {
                for (int k = 0; k < 3; k++) {
                    h[k] = edge_step(p, right[k], left[k]);
                    cur[k] = left[k];
                }
                for (int32_t x = c * n; x < c * n + n; x++) {
                    // Only the sum is reduced: a column past 255 carries into the next row.
                    uint32_t index = ((uint32_t)(cur[0] / (1 << p->u_log2)) +
                                      ((uint32_t)(cur[1] / (1 << p->v_log2)) << 8) + p->index_add) &
                                     0xffff;
                    const uint8_t* t = p->texture + index * 3;
                    const uint8_t* b = p->background + (y * 512 + x) * 3;
                    uint8_t* d = p->dest + (y * 512 + x) * 3;
                    for (int k = 0; k < 3; k++) {
                        // Products in uint32_t: the low bits are those of the signed product.
                        uint32_t ch;
                        if (p->l_direct)
                            ch = ((uint32_t)t[k] * (uint32_t)cur[2] >> 14) & 0xff;
                        else
                            ch = ((uint32_t)t[k] * (uint32_t)(cur[2] / (1 << p->l_log2)) >> 7) & 0xff;
                        if (p->blend)
                            d[k] = (uint8_t)((b[k] >> 2) + 2 * ch);   // wraps, no clamping
                        else
                            d[k] = (uint8_t)ch;
                    }
                    for (int k = 0; k < 3; k++)
                        cur[k] = (int32_t)((uint32_t)cur[k] + (uint32_t)h[k]);
                }
                for (int k = 0; k < 3; k++) {
                    left[k] = (int32_t)((uint32_t)left[k] + (uint32_t)lstep[k]);
                    right[k] = (int32_t)((uint32_t)right[k] + (uint32_t)rstep[k]);
                }
            }
        }
}

#if defined(__SSE2__)
// The fast pass works one screen row at a time.  The row is cut into four
// quarter rows of 128 pixels, one per vector lane; lane k of group g
// interpolates block column k * blocks / 4 + g, so the steps need no set-up
// per pixel.  Stage one interpolates, fetches each texel with a 4-byte load
// into row_texels (the fourth byte is overwritten by the next pixel, or lands
// in the spare bytes after a quarter) and writes the pixel's multiplier three
// times into row_shade; stage two shades and blends 16 bytes at a time into
// the destination row.

// x / 2^k, truncating toward zero (negative x gets 2^k - 1 added first).
static inline __m128i div_pow2(__m128i x, __m128i k, __m128i k_rest)
{
    __m128i bias = _mm_srl_epi32(_mm_srai_epi32(x, 31), k_rest);   // k_rest = 32 - k; 32 gives 0
    return _mm_sra_epi32(_mm_add_epi32(x, bias), k);
}

template <int DIRECT, int N, int ADD>
static inline __attribute__((always_inline)) void gather_row(const FxPass* p, int32_t groups, Band& w)
{
    auto& edge = w.edge;
    const __m128i ku = _mm_cvtsi32_si128(p->u_log2), ku_rest = _mm_cvtsi32_si128(32 - p->u_log2);
    const __m128i kv = _mm_cvtsi32_si128(p->v_log2), kv_rest = _mm_cvtsi32_si128(32 - p->v_log2);
    const __m128i kl = _mm_cvtsi32_si128(p->l_log2), kl_rest = _mm_cvtsi32_si128(32 - p->l_log2);
    // Narrow: keep the low 16 bits as a signed number, then shift by n.
    const __m128i up = _mm_cvtsi32_si128(p->narrow ? 16 : 0);
    const __m128i down = _mm_cvtsi32_si128(p->block_log2 + (p->narrow ? 16 : 0));
    const __m128i add = _mm_set1_epi32((int32_t)p->index_add);
    for (int32_t g = 0; g < groups; g++) {
        __m128i cu = _mm_load_si128((const __m128i*)&edge[0][0][4 * g]);
        __m128i cv = _mm_load_si128((const __m128i*)&edge[0][1][4 * g]);
        __m128i cl = _mm_load_si128((const __m128i*)&edge[0][2][4 * g]);
        __m128i hu = _mm_sub_epi32(_mm_load_si128((const __m128i*)&edge[1][0][4 * g]), cu);
        __m128i hv = _mm_sub_epi32(_mm_load_si128((const __m128i*)&edge[1][1][4 * g]), cv);
        __m128i hl = _mm_sub_epi32(_mm_load_si128((const __m128i*)&edge[1][2][4 * g]), cl);
        hu = _mm_sra_epi32(_mm_sll_epi32(hu, up), down);
        hv = _mm_sra_epi32(_mm_sll_epi32(hv, up), down);
        hl = _mm_sra_epi32(_mm_sll_epi32(hl, up), down);
        uint8_t* tp = w.row_texels + g * 3 * N;
        uint16_t* sp = w.row_shade + g * 3 * N;
#pragma GCC unroll 4
        for (int32_t x = 0; x < 3 * N; x += 3) {
            __m128i index = _mm_add_epi32(div_pow2(cu, ku, ku_rest),
                                          _mm_slli_epi32(div_pow2(cv, kv, kv_rest), 8));
            if (ADD)
                index = _mm_add_epi32(index, add);
            // The word extraction is the reduction to 16 bits.
            uint32_t i0 = (uint32_t)_mm_extract_epi16(index, 0);
            uint32_t i1 = (uint32_t)_mm_extract_epi16(index, 2);
            uint32_t i2 = (uint32_t)_mm_extract_epi16(index, 4);
            uint32_t i3 = (uint32_t)_mm_extract_epi16(index, 6);
            std::memcpy(tp + x, texture_copy + i0 * 3, 4);
            std::memcpy(tp + x + QUARTER, texture_copy + i1 * 3, 4);
            std::memcpy(tp + x + 2 * QUARTER, texture_copy + i2 * 3, 4);
            std::memcpy(tp + x + 3 * QUARTER, texture_copy + i3 * 3, 4);
            // Multiplier as a 16-bit word: 2 s (stage two keeps bits 8..15 of
            // texel x 2 s, which are bits 7..14 of texel x s), or l itself;
            // each lane's low word is spread over the four words of a store.
            __m128i s = DIRECT ? cl : _mm_slli_epi32(div_pow2(cl, kl, kl_rest), 1);
            __m128i s02 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0x00), 0x00);
            __m128i s13 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xaa), 0xaa);
            _mm_storel_epi64((__m128i*)(sp + x), s02);
            _mm_storel_epi64((__m128i*)(sp + x + QUARTER), s13);
            _mm_storeh_pi((__m64*)(sp + x + 2 * QUARTER), _mm_castsi128_ps(s02));
            _mm_storeh_pi((__m64*)(sp + x + 3 * QUARTER), _mm_castsi128_ps(s13));
            cu = _mm_add_epi32(cu, hu);
            cv = _mm_add_epi32(cv, hv);
            cl = _mm_add_epi32(cl, hl);
        }
    }
}

template <int DIRECT, int BLEND>
static inline __attribute__((always_inline)) void shade_row(const FxPass* p, int32_t y, const Band& w)
{
    const __m128i zero = _mm_setzero_si128(), low6 = _mm_set1_epi8(0x3f), low8 = _mm_set1_epi16(0xff);
    for (int32_t k = 0; k < 4; k++) {
        const uint8_t* t = w.row_texels + k * QUARTER;
        const uint16_t* s = w.row_shade + k * QUARTER;
        uint8_t* d = p->dest + y * 1536 + k * 384;
        const uint8_t* b = p->background + y * 1536 + k * 384;
#pragma GCC unroll 4
        for (int32_t i = 0; i < 384; i += 16) {
            __m128i tx = _mm_load_si128((const __m128i*)(t + i));
            __m128i lo = _mm_unpacklo_epi8(tx, zero), hi = _mm_unpackhi_epi8(tx, zero);
            __m128i slo = _mm_load_si128((const __m128i*)(s + i));
            __m128i shi = _mm_load_si128((const __m128i*)(s + i + 8));
            if (DIRECT) {
                // (4 texel x l) >> 16 is (texel x l) >> 14, l being within 16 bits here.
                lo = _mm_and_si128(_mm_mulhi_epi16(_mm_slli_epi16(lo, 2), slo), low8);
                hi = _mm_and_si128(_mm_mulhi_epi16(_mm_slli_epi16(hi, 2), shi), low8);
            } else {
                lo = _mm_srli_epi16(_mm_mullo_epi16(lo, slo), 8);
                hi = _mm_srli_epi16(_mm_mullo_epi16(hi, shi), 8);
            }
            __m128i out = _mm_packus_epi16(lo, hi);
            if (BLEND) {
                __m128i quarter = _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128((const __m128i*)(b + i)), 2), low6);
                out = _mm_add_epi8(_mm_add_epi8(out, out), quarter);   // wraps, no clamping
            }
            _mm_storeu_si128((__m128i*)(d + i), out);
        }
    }
}

// The tube's product is taken in 16 bits; that holds while every grid light
// lies in 0..16384 (it is a multiple of 256 up to 63 x 256 by construction),
// since interpolation then stays within -60..16384.
static int32_t light_fits_16(const FxPass* p)
{
    int32_t count = p->cols * ((384 >> p->block_log2) + 1);
    for (int32_t i = 0; i < count; i++)
        if (p->l[i] < 0 || p->l[i] > 16384)
            return 0;
    return 1;
}

static void sse2_pixels(const FxPass* p, Band& w)
{
    auto& edge = w.edge;
    const int32_t* grid[3] = {p->u, p->v, p->l};
    int32_t n = 1 << p->block_log2, blocks = 512 / n, groups = blocks / 4, cols = p->cols;
    for (int32_t r = w.r0; r < w.r1; r++) {
        for (int k = 0; k < 3; k++)
            for (int32_t c = 0; c < blocks; c++) {
                const int32_t* g = grid[k] + r * cols + c;
                int32_t slot = (c % groups) * 4 + c / groups;   // group, then lane
                edge[0][k][slot] = g[0];
                edge[1][k][slot] = g[1];
                edge[2][k][slot] = edge_step(p, g[cols], g[0]);
                edge[3][k][slot] = edge_step(p, g[cols + 1], g[1]);
            }
        for (int32_t y = r * n; y < r * n + n; y++) {
            switch ((p->l_direct ? 4 : 0) + (n == 16 ? 2 : 0) + (p->index_add ? 1 : 0)) {
            case 0: gather_row<0, 32, 0>(p, groups, w); break;
            case 1: gather_row<0, 32, 1>(p, groups, w); break;
            case 2: gather_row<0, 16, 0>(p, groups, w); break;
            case 3: gather_row<0, 16, 1>(p, groups, w); break;
            case 4: gather_row<1, 32, 0>(p, groups, w); break;
            case 5: gather_row<1, 32, 1>(p, groups, w); break;
            case 6: gather_row<1, 16, 0>(p, groups, w); break;
            default: gather_row<1, 16, 1>(p, groups, w); break;
            }
            if (p->l_direct)
                p->blend ? shade_row<1, 1>(p, y, w) : shade_row<1, 0>(p, y, w);
            else
                p->blend ? shade_row<0, 1>(p, y, w) : shade_row<0, 0>(p, y, w);
            for (int k = 0; k < 3; k++)
                for (int32_t c = 0; c < blocks; c += 4) {
                    __m128i* left = (__m128i*)&edge[0][k][c];
                    __m128i* right = (__m128i*)&edge[1][k][c];
                    _mm_store_si128(left, _mm_add_epi32(*left, *(const __m128i*)&edge[2][k][c]));
                    _mm_store_si128(right, _mm_add_epi32(*right, *(const __m128i*)&edge[3][k][c]));
                }
        }
    }
}


#if defined(__x86_64__)
// The AVX2 pass works along each block line, eight neighbouring pixels to a
// vector: a row's texels are fetched first, and the shaded pixels are stored
// packed, the 12 bytes of each half side by side.  Each 32-byte store leaves
// 8 spare bytes that the next store overwrites, so a line is written left to
// right and the picture top to bottom; the last 8 pixels of a band (the next
// band's first row may already be drawn) go through a scratch block.  A
// background that overlaps the destination is left to the SSE2 pass, since
// the spare bytes would land on background not yet read.

// x / 2^k, truncating toward zero.
__attribute__((target("avx2"))) static inline __m256i div_pow2_8(__m256i x, __m128i k, __m128i k_rest)
{
    __m256i bias = _mm256_srl_epi32(_mm256_srai_epi32(x, 31), k_rest);
    return _mm256_sra_epi32(_mm256_add_epi32(x, bias), k);
}

// The constants and running values of one block line.
struct Avx2Line {
    __m128i ku, ku_rest, kv, kv_rest, kl, kl_rest;   // shift counts of the three divisions
    __m256i add, low16, three, zero, low6;
    __m256i pick_lo, pick_hi;   // the channel bytes of the four pixels of each product, to the front of each half
    __m256i cl, hl;         // l of the eight pixels, eight steps of it
    __m256i slo, shi, sh;   // l_direct: the multiplier words and their step
    __m256i order;          // the two halves' 12 bytes next to each other
};

// The multiplier words of the eight pixels, each pixel's low word of s
// spread over the four words of its texel: pixels 0, 1 and 4, 5 in lo, 2,
// 3 and 6, 7 in hi, as the texel bytes unpack.
__attribute__((target("avx2"), always_inline)) static inline void avx2_spread(__m256i s, __m256i* lo, __m256i* hi)
{
    s = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xa0), 0xa0);
    *lo = _mm256_unpacklo_epi32(s, s);
    *hi = _mm256_unpackhi_epi32(s, s);
}

// Eight pixels from their texels and the running light, written at d (24
// bytes and 8 spare).
template <int DIRECT, int BLEND>
__attribute__((target("avx2"), always_inline)) static inline void avx2_eight(Avx2Line& a, uint8_t* d, const uint8_t* b,
                                                                             const uint32_t* texels)
{
    __m256i tx = _mm256_load_si256((const __m256i*)texels);
    // Multiplier words as in the SSE2 pass.  With l_direct they are the low
    // words of l, which run on in 16 bits as l does in 32 (the low bits of
    // a wrapping sum are the sum of the low bits).
    __m256i slo = a.slo, shi = a.shi;
    if (!DIRECT)
        avx2_spread(_mm256_slli_epi32(div_pow2_8(a.cl, a.kl, a.kl_rest), 1), &slo, &shi);
    __m256i lo = _mm256_unpacklo_epi8(tx, a.zero), hi = _mm256_unpackhi_epi8(tx, a.zero);
    // The channel is one byte of each product word: the low byte of the
    // high half (l_direct), or the high byte of the low half; picking it is
    // the reduction mod 256.
    if (DIRECT) {
        lo = _mm256_mulhi_epi16(_mm256_slli_epi16(lo, 2), slo);
        hi = _mm256_mulhi_epi16(_mm256_slli_epi16(hi, 2), shi);
    } else {
        lo = _mm256_mullo_epi16(lo, slo);
        hi = _mm256_mullo_epi16(hi, shi);
    }
    __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(lo, a.pick_lo), _mm256_shuffle_epi8(hi, a.pick_hi));
    out = _mm256_permutevar8x32_epi32(out, a.order);
    if (BLEND) {
        __m256i bg = _mm256_and_si256(_mm256_srli_epi16(_mm256_loadu_si256((const __m256i*)b), 2), a.low6);
        out = _mm256_add_epi8(_mm256_add_epi8(out, out), bg);   // wraps, no clamping
    }
    _mm256_storeu_si256((__m256i*)d, out);
    if (DIRECT) {
        a.slo = _mm256_add_epi16(a.slo, a.sh);
        a.shi = _mm256_add_epi16(a.shi, a.sh);
    } else {
        a.cl = _mm256_add_epi32(a.cl, a.hl);
    }
}

template <int DIRECT, int BLEND>
__attribute__((target("avx2"))) static void avx2_row(const FxPass* p, int32_t n, int32_t blocks, int32_t y,
                                                     const Band& w)
{
    auto& edge = w.edge;
    auto& line_step = w.line_step;
    Avx2Line a;
    a.ku = _mm_cvtsi32_si128(p->u_log2);
    a.ku_rest = _mm_cvtsi32_si128(32 - p->u_log2);
    a.kv = _mm_cvtsi32_si128(p->v_log2);
    a.kv_rest = _mm_cvtsi32_si128(32 - p->v_log2);
    a.kl = _mm_cvtsi32_si128(p->l_log2);
    a.kl_rest = _mm_cvtsi32_si128(32 - p->l_log2);
    a.add = _mm256_set1_epi32((int32_t)p->index_add);
    a.low16 = _mm256_set1_epi32(0xffff);
    a.three = _mm256_set1_epi32(3);
    a.zero = _mm256_setzero_si256();
    a.low6 = _mm256_set1_epi8(0x3f);
    // Blue, green, red of pixels 0, 1 (from lo) and 2, 3 (from hi) of each
    // half, 12 bytes at its front.
    const char k = DIRECT ? 0 : 1;
    a.pick_lo = _mm256_setr_epi8(k, k + 2, k + 4, k + 8, k + 10, k + 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, k,
                                 k + 2, k + 4, k + 8, k + 10, k + 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    a.pick_hi = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, k, k + 2, k + 4, k + 8, k + 10, k + 12, -1, -1, -1, -1, -1, -1,
                                 -1, -1, -1, -1, k, k + 2, k + 4, k + 8, k + 10, k + 12, -1, -1, -1, -1);
    a.order = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    uint8_t* d = p->dest + y * 1536;
    const uint8_t* b = p->background + y * 1536;
    const uint8_t* last = p->dest + w.r1 * n * 1536 - 24;   // the band's last 8 pixels
    alignas(32) uint8_t last_out[32] = {}, last_bg[32] = {};
    // The row's texels first: their offsets in vectors, then the loads one
    // at a time (cheaper than a gather here), then the shading of each
    // block line.
    alignas(32) uint32_t texels[512], at[512];
    {
        int32_t x = 0;
        for (int32_t c = 0; c < blocks; c++) {
            __m256i hu = _mm256_set1_epi32(line_step[0][c]);
            __m256i hv = _mm256_set1_epi32(line_step[1][c]);
            __m256i cu = _mm256_add_epi32(_mm256_set1_epi32(edge[0][0][c]), _mm256_mullo_epi32(lanes, hu));
            __m256i cv = _mm256_add_epi32(_mm256_set1_epi32(edge[0][1][c]), _mm256_mullo_epi32(lanes, hv));
            hu = _mm256_slli_epi32(hu, 3);
            hv = _mm256_slli_epi32(hv, 3);
            for (int32_t i = 0; i < n; i += 8, x += 8) {
                __m256i index = _mm256_add_epi32(div_pow2_8(cu, a.ku, a.ku_rest),
                                                 _mm256_slli_epi32(div_pow2_8(cv, a.kv, a.kv_rest), 8));
                index = _mm256_and_si256(_mm256_add_epi32(index, a.add), a.low16);
                _mm256_store_si256((__m256i*)(at + x), _mm256_mullo_epi32(index, a.three));
                cu = _mm256_add_epi32(cu, hu);
                cv = _mm256_add_epi32(cv, hv);
            }
        }
#pragma GCC unroll 8
        for (int32_t i = 0; i < 512; i++)
            std::memcpy(texels + i, texture_copy + at[i], 4);
    }
    const uint32_t* tp = texels;
    for (int32_t c = 0; c < blocks; c++) {
        a.hl = _mm256_set1_epi32(line_step[2][c]);
        a.cl = _mm256_add_epi32(_mm256_set1_epi32(edge[0][2][c]), _mm256_mullo_epi32(lanes, a.hl));
        a.hl = _mm256_slli_epi32(a.hl, 3);
        if (DIRECT) {
            avx2_spread(a.cl, &a.slo, &a.shi);
            a.sh = _mm256_set1_epi16((int16_t)(uint16_t)_mm256_cvtsi256_si32(a.hl));
        }
        for (int32_t i = 0; i < n; i += 8) {
            if (d != last) {
                avx2_eight<DIRECT, BLEND>(a, d, b, tp);
            } else {
                if (BLEND)
                    std::memcpy(last_bg, b, 24);
                avx2_eight<DIRECT, BLEND>(a, last_out, last_bg, tp);
                std::memcpy(d, last_out, 24);
            }
            d += 24;
            b += 24;
            tp += 8;
        }
    }
}

__attribute__((target("avx2"))) static void avx2_pixels(const FxPass* p, Band& w)
{
    auto& edge = w.edge;
    auto& line_step = w.line_step;
    const int32_t* grid[3] = {p->u, p->v, p->l};
    int32_t n = 1 << p->block_log2, blocks = 512 / n, cols = p->cols;
    const __m128i up = _mm_cvtsi32_si128(p->narrow ? 16 : 0);
    const __m128i down = _mm_cvtsi32_si128(p->block_log2 + (p->narrow ? 16 : 0));
    for (int32_t r = w.r0; r < w.r1; r++) {
        for (int k = 0; k < 3; k++)
            for (int32_t c = 0; c < blocks; c++) {
                const int32_t* g = grid[k] + r * cols + c;
                edge[0][k][c] = g[0];
                edge[1][k][c] = g[1];
                edge[2][k][c] = edge_step(p, g[cols], g[0]);
                edge[3][k][c] = edge_step(p, g[cols + 1], g[1]);
            }
        for (int32_t y = r * n; y < r * n + n; y++) {
            for (int k = 0; k < 3; k++)
                for (int32_t c = 0; c < blocks; c += 8) {
                    __m256i* left = (__m256i*)&edge[0][k][c];
                    __m256i* right = (__m256i*)&edge[1][k][c];
                    __m256i h = _mm256_sub_epi32(*right, *left);
                    _mm256_store_si256((__m256i*)&line_step[k][c], _mm256_sra_epi32(_mm256_sll_epi32(h, up), down));
                }
            if (p->l_direct)
                p->blend ? avx2_row<1, 1>(p, n, blocks, y, w) : avx2_row<1, 0>(p, n, blocks, y, w);
            else
                p->blend ? avx2_row<0, 1>(p, n, blocks, y, w) : avx2_row<0, 0>(p, n, blocks, y, w);
            for (int k = 0; k < 3; k++)
                for (int32_t c = 0; c < blocks; c += 8) {
                    __m256i* left = (__m256i*)&edge[0][k][c];
                    __m256i* right = (__m256i*)&edge[1][k][c];
                    _mm256_store_si256(left, _mm256_add_epi32(*left, *(const __m256i*)&edge[2][k][c]));
                    _mm256_store_si256(right, _mm256_add_epi32(*right, *(const __m256i*)&edge[3][k][c]));
                }
        }
    }
}
#endif

// One band of a fast pass: block rows rows * band / bands up to the next
// band's first.
struct PassJob {
    const FxPass* p;
    int32_t avx2;
};

static void pass_band(void* job, int32_t band, int32_t bands)
{
    const PassJob* j = (const PassJob*)job;
    int32_t rows = 384 >> j->p->block_log2;
    Band w;
    w.r0 = rows * band / bands;
    w.r1 = rows * (band + 1) / bands;
    if (w.r0 == w.r1)
        return;
#if defined(__x86_64__)
    if (j->avx2) {
        avx2_pixels(j->p, w);
        return;
    }
#endif
    sse2_pixels(j->p, w);
}

// The texture into texture_copy, 4 KB at a time and only where they
// differ.  The texture is mostly the same from frame to frame, and every
// band reads all of the copy: rewritten each frame, its lines would move
// from the core that wrote them to every other one.
static void refresh_band(void* job, int32_t band, int32_t bands)
{
    enum { PIECE = 4096, PIECES = TEXTURE_BYTES / PIECE };
    const uint8_t* texture = (const uint8_t*)job;
    for (int32_t i = PIECES * band / bands; i < PIECES * (band + 1) / bands; i++)
        if (std::memcmp(texture_copy + i * PIECE, texture + i * PIECE, PIECE) != 0)
            std::memcpy(texture_copy + i * PIECE, texture + i * PIECE, PIECE);
}

void fx_pixels(const FxPass* p)
{
    if (fx_path == 1 || (p->l_direct && !light_fits_16(p))) {
        fx_pixels_plain(p);
        return;
    }
    run_bands(refresh_band, (void*)p->texture);
#if defined(__x86_64__)
    static int32_t has_avx2 = -1;
    if (has_avx2 < 0)
        has_avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
    uintptr_t bg = (uintptr_t)p->background, dest = (uintptr_t)p->dest;
    bool overlap = p->blend && bg < dest + PICTURE_BYTES && dest < bg + PICTURE_BYTES;
    PassJob job = {p, has_avx2 && fx_path != 2 && !overlap};
#else
    PassJob job = {p, 0};
#endif
    run_bands(pass_band, &job);
}
#else
void fx_pixels(const FxPass* p)
{
    fx_pixels_plain(p);
}
#endif
