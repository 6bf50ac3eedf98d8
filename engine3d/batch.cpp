// The whole-object path of draw_object on processors with AVX2: the same
// pixels and depth keys as draw_face and tri_texture face by face, with the
// work that does not depend on the face done once per object and the
// divisions replaced by ones that give the same quotients for less.
//
//  - Each vertex is projected once (draw_face projects a corner again for
//    every face that names it); the projection is the same expression.
//  - An edge's four steps and a span's three share one divisor w: one
//    reciprocal r = RN(1 / w) serves them all.  For a 32-bit n and
//    1 <= |w| < 2^19, trunc(n * r + copysign(2^-20, n * r)) = trunc(n / w):
//    n * r is within 2^-22 of n / w (|n / w| <= 2^30 for |w| >= 2, and
//    exact for |w| = 1), the offset moves it away from zero by less than the
//    gap to the next integer (at least 1 / |w| > 2^-19) and never across
//    zero.  INT32_MIN / -1 comes out as the conversion's INT32_MIN, the
//    wrapped quotient.  Larger divisors divide as tri_texture does.
//  - A triangle's rows are walked eight at a time, one row to a lane, each
//    edge evaluated as tri_texture does (start + k steps, wrapping), the ends
//    chosen by blends in the order AB, BC, CA.  Then its spans are drawn top
//    to bottom, and the faces in file order.
#include "engine3d/engine3d.h"
#include "engine3d/engine3d_local.h"
#include <cstdlib>
#include <cstring>
#include <new>

// ---- module state ----
struct Corner {
    int32_t x, u, v, d;         // screen column, texture coordinates, depth: as draw_face has them
    int32_t y;                  // screen row
    int32_t drawn;              // 0: z <= 0.5, every face naming it is dropped
};
#if defined(__x86_64__)            // only the AVX2 path projects corners ahead
static Corner* corners;         // one per vertex of the object being drawn, from the heap
static int32_t corner_room;     // entries corners has room for
#endif

enum { RECIPROCALS = 1024 };
static double reciprocal[RECIPROCALS];   // RN(1 / w) for w = 1..1023; entry 0 unused

// ---- internal helpers ----

// RN(1 / w) for 2 <= |w| < 2^19.
static inline double reciprocal_of(int32_t w)
{
    if (w > 0)
        return w < RECIPROCALS ? reciprocal[w] : 1.0 / (double)w;
    return w > -RECIPROCALS ? -reciprocal[-w] : 1.0 / (double)w;
}

// ---- the AVX2 path ----
#if defined(__x86_64__)
#include <immintrin.h>

// trunc(n / w) in each lane, from r = RN(1 / w) broadcast, 2 <= |w| < 2^19.
// The sum lies inside the 32-bit range or, for INT32_MIN / -1 only, just
// past it, where the conversion gives INT32_MIN as ftoi does.
__attribute__((target("avx2"))) static inline __m128i quotients4(__m128i n, __m256d r)
{
    __m256d q = _mm256_mul_pd(_mm256_cvtepi32_pd(n), r);
    __m256d away = _mm256_or_pd(_mm256_and_pd(q, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0x1p-20));
    return _mm256_cvttpd_epi32(_mm256_add_pd(q, away));
}

// The four steps (x, u, v, d lanes) of the edge from p to q over dy rows,
// as tri_texture makes them: 0 for a horizontal edge.
__attribute__((target("avx2"))) static inline __m128i edge_steps4(__m128i p, __m128i q, int32_t dy)
{
    __m128i n = _mm_slli_epi32(_mm_sub_epi32(q, p), 16);
    if (dy == 0)
        return _mm_setzero_si128();
    if (dy == 1)
        return n;
    if (dy == -1)
        return _mm_sub_epi32(_mm_setzero_si128(), n);
    if (dy > -(1 << 19) && dy < (1 << 19))
        return quotients4(n, _mm256_set1_pd(reciprocal_of(dy)));
    alignas(16) int32_t l[4];
    _mm_store_si128((__m128i*)l, n);
    return _mm_setr_epi32(div32(l[0], dy), div32(l[1], dy), div32(l[2], dy), div32(l[3], dy));
}

// The 32-bit value at p in every lane, broadcast from memory.
__attribute__((target("avx2"), always_inline)) static inline __m256i broadcast(const int32_t* p)
{
    return _mm256_castps_si256(_mm256_broadcast_ss((const float*)p));
}

__attribute__((target("avx2"), always_inline)) static inline __m128i broadcast4(const int32_t* p)
{
    return _mm_castps_si128(_mm_broadcast_ss((const float*)p));
}

// Eight pixels' 24 bytes as the low 24 bytes of a vector, and back: no
// more, so that the next eight pixels' load does not overlap this store
// (a load that overlaps part of a store waits until the store lands).
__attribute__((target("avx2"), always_inline)) static inline __m256i load24(const uint8_t* p)
{
    __m128i lo = _mm_loadu_si128((const __m128i*)p);
    __m128i hi = _mm_loadl_epi64((const __m128i*)(p + 16));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

__attribute__((target("avx2"), always_inline)) static inline void store24(uint8_t* p, __m256i v)
{
    _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(v));
    _mm_storel_epi64((__m128i*)(p + 16), _mm256_extracti128_si256(v, 1));
}

// The depth test of the eight pixels from column x: the lanes of pixels
// inside the span (before right) whose key (d >> 16) is not 0 and at least
// the depth buffer's entry; with the keys and the entries as they were.
__attribute__((target("avx2"), always_inline)) static inline __m256i depth_test8(const int32_t* zrow, int32_t x,
                                                                                 int32_t right, __m256i d,
                                                                                 __m256i* z, __m256i* key)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(right - x), lane);
    *key = _mm256_srli_epi32(d, 16);
    *z = _mm256_loadu_si256((const __m256i*)(zrow + x));
    return _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(*z, *key),
                                               _mm256_cmpeq_epi32(*key, _mm256_setzero_si256())), in);
}

// Eight lanes of four bytes (a pixel's mask, a texel) packed to the eight
// pixels' 24 bytes, three from each lane, in the low 24 bytes.
__attribute__((target("avx2"), always_inline)) static inline __m256i pack24(__m256i v)
{
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

// The face's three corners name one texel.
static inline bool one_texel(const Corner* a, const Corner* b, const Corner* c)
{
    return ((a->u ^ b->u) | (a->u ^ c->u) | (a->v ^ b->v) | (a->v ^ c->v)) == 0;
}

// The 24 bytes of eight pixels of one texel, or 0 when the texel's offset
// is past the end of the texture's block (such texels take tex_span's
// careful way).
__attribute__((target("avx2"), always_inline)) static inline int32_t texel_bytes(uint32_t u0, uint32_t v0,
                                                                                 const uint8_t* texture,
                                                                                 __m256i* bytes)
{
    uint32_t t = (v0 >> 16) * 256u + (u0 >> 16);
    uint32_t off = (t & 0xFFFF0000u) | ((t * 3u) & 0xFFFFu);
    if (off > PICTURE_BYTES - 3)
        return 0;
    int32_t texel = texture[off] | texture[off + 1] << 8 | texture[off + 2] << 16;
    *bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(texel),
                                 _mm256_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0,
                                                  1, 2, 0, 1, 2, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0));
    return 1;
}

// span_avx2 for a span whose texture coordinates do not move (du = dv = 0,
// as on every face whose three corners name one texel: the flat-faced
// objects), its texel's bytes given (texel_bytes): laid over the eight
// pixels' 24 bytes, so no pixel gathers.  The same bytes and keys as
// tex_span.
__attribute__((target("avx2"), always_inline)) static inline void span_texel(uint8_t* prow, int32_t* zrow,
                                                                             int32_t left, int32_t right,
                                                                             uint32_t u0, uint32_t v0, uint32_t d0,
                                                                             uint32_t dd0, __m256i bytes,
                                                                             const uint8_t* texture)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i dd = _mm256_set1_epi32((int32_t)dd0);
    __m256i d = _mm256_add_epi32(_mm256_set1_epi32((int32_t)d0), _mm256_mullo_epi32(dd, lane));
    dd = _mm256_slli_epi32(dd, 3);
    for (int32_t x = left; x < right; x += 8) {
        if (x > 501) {
            tex_span(prow, zrow, x, right, u0, v0, (uint32_t)_mm256_cvtsi256_si32(d), 0, 0, dd0, texture);
            return;
        }
        __m256i z, key;
        __m256i pass = depth_test8(zrow, x, right, d, &z, &key);
        if (!_mm256_testz_si256(pass, pass)) {
            _mm256_storeu_si256((__m256i*)(zrow + x), _mm256_blendv_epi8(z, key, pass));
            uint8_t* px = prow + x * 3;
            store24(px, _mm256_blendv_epi8(load24(px), bytes, pack24(pass)));
        }
        d = _mm256_add_epi32(d, dd);
    }
}

__attribute__((target("avx2"), always_inline)) static inline void span_one_texel(uint8_t* prow, int32_t* zrow,
                                                                                 int32_t left, int32_t right,
                                                                                 uint32_t u0, uint32_t v0, uint32_t d0,
                                                                                 uint32_t dd0, const uint8_t* texture)
{
    __m256i bytes;
    if (texel_bytes(u0, v0, texture, &bytes))
        span_texel(prow, zrow, left, right, u0, v0, d0, dd0, bytes, texture);
    else
        tex_span(prow, zrow, left, right, u0, v0, d0, 0, 0, dd0, texture);
}

// The four pixels' 12 bytes at px with the 12 bytes of `bytes` blended in
// where the lanes of pass are set, and the keys where they pass.
__attribute__((target("avx2"), always_inline)) static inline void blend4(uint8_t* px, int32_t* zp, __m128i bytes,
                                                                         __m128i pass, __m128i z, __m128i key)
{
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
    _mm_storeu_si128((__m128i*)zp, _mm_blendv_epi8(z, key, pass));
    int32_t rest;
    std::memcpy(&rest, px + 8, 4);
    __m128i old = _mm_insert_epi32(_mm_loadl_epi64((const __m128i*)px), rest, 2);
    __m128i now = _mm_blendv_epi8(old, bytes, _mm_shuffle_epi8(pass, spread));
    _mm_storel_epi64((__m128i*)px, now);
    rest = _mm_extract_epi32(now, 2);
    std::memcpy(px + 8, &rest, 4);
}

// The depth test of the four pixels from column x0 <= 508 of a span of w
// (1..3) pixels, as depth_test8's.
__attribute__((target("avx2"), always_inline)) static inline __m128i depth_test4(const int32_t* zrow, int32_t x0,
                                                                                 int32_t w, uint32_t d0, uint32_t dd0,
                                                                                 __m128i* z, __m128i* key)
{
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    __m128i d = _mm_add_epi32(_mm_set1_epi32((int32_t)d0), _mm_mullo_epi32(_mm_set1_epi32((int32_t)dd0), lane));
    *key = _mm_srli_epi32(d, 16);
    *z = _mm_loadu_si128((const __m128i*)(zrow + x0));
    __m128i in = _mm_cmpgt_epi32(_mm_set1_epi32(w), lane);
    return _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(*z, *key), _mm_cmpeq_epi32(*key, _mm_setzero_si128())), in);
}

// span_short for a span of one texel whose bytes are given.
__attribute__((target("avx2"), always_inline)) static inline void span_short_texel(uint8_t* prow, int32_t* zrow,
                                                                                   int32_t x0, int32_t w, uint32_t d0,
                                                                                   uint32_t dd0, __m256i bytes)
{
    __m128i z, key;
    __m128i pass = depth_test4(zrow, x0, w, d0, dd0, &z, &key);
    if (!_mm_testz_si128(pass, pass))
        blend4(prow + x0 * 3, zrow + x0, _mm256_castsi256_si128(bytes), pass, z, key);
}

// The span x0 .. x1 - 1 of a face whose corners name one texel at (u, v),
// its bytes given (texel_bytes): eight pixels at a time, or four lanes for
// one to three pixels, or, near the row's end, tex_span.
__attribute__((target("avx2"), always_inline)) static inline void span_of_texel(uint8_t* prow, int32_t* zrow,
                                                                                int32_t x0, int32_t x1, uint32_t u,
                                                                                uint32_t v, uint32_t d, uint32_t dd,
                                                                                __m256i bytes, const uint8_t* texture)
{
    if (x1 - x0 >= 4)
        span_texel(prow, zrow, x0, x1, u, v, d, dd, bytes, texture);
    else if (x0 <= 508)
        span_short_texel(prow, zrow, x0, x1 - x0, d, dd, bytes);
    else
        tex_span(prow, zrow, x0, x1, u, v, d, 0, 0, dd, texture);
}

// The eight pixels from column x whose lanes pass, their texels at the
// 16.16 coordinates u and v (tex_span's wrapping offsets), gathered and
// blended in with their keys; 0, with nothing written, when a passing
// texel's four bytes would reach past the texture's block.
__attribute__((target("avx2"), always_inline)) static inline int32_t blend8(uint8_t* prow, int32_t* zrow, int32_t x,
                                                                            __m256i u, __m256i v, __m256i z,
                                                                            __m256i key, __m256i pass,
                                                                            const uint8_t* texture)
{
    __m256i t = _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(v, 16), 8), _mm256_srli_epi32(u, 16));
    __m256i t3 = _mm256_add_epi32(t, _mm256_slli_epi32(t, 1));
    // t's high 16 bits and 3t's low 16; t < 2^24, so off is never negative
    // and compares as signed.
    __m256i off = _mm256_blend_epi16(t, t3, 0x55);
    __m256i far = _mm256_and_si256(pass, _mm256_cmpgt_epi32(off, _mm256_set1_epi32(PICTURE_BYTES - 4)));
    if (!_mm256_testz_si256(far, far))
        return 0;
    __m256i texel = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int*)texture, off, pass, 1);
    _mm256_storeu_si256((__m256i*)(zrow + x), _mm256_blendv_epi8(z, key, pass));
    uint8_t* px = prow + x * 3;
    store24(px, _mm256_blendv_epi8(load24(px), pack24(texel), pack24(pass)));
    return 1;
}

// tex_span eight pixels at a time: the depth test and the texel offsets in
// lanes, the texels of the pixels that pass gathered, their three bytes and
// their keys blended into the picture and the depth buffer.  The blends load
// and store the eight pixels' 24 bytes and 8 keys whole: entries of pixels
// past the span go back as they were, and never past the row's end (the
// next row may be another thread's), so the last pixels of a row go one at
// a time.  A texel whose four bytes would reach past the texture's block
// takes tex_span's careful way.
__attribute__((target("avx2"), always_inline)) static inline void span_avx2(uint8_t* prow, int32_t* zrow,
                                                                            int32_t left, int32_t right, uint32_t u0,
                                                                            uint32_t v0, uint32_t d0, uint32_t du0,
                                                                            uint32_t dv0, uint32_t dd0,
                                                                            const uint8_t* texture)
{
    if ((du0 | dv0) == 0) {
        span_one_texel(prow, zrow, left, right, u0, v0, d0, dd0, texture);
        return;
    }
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i du = _mm256_set1_epi32((int32_t)du0), dv = _mm256_set1_epi32((int32_t)dv0), dd = _mm256_set1_epi32((int32_t)dd0);
    __m256i u = _mm256_add_epi32(_mm256_set1_epi32((int32_t)u0), _mm256_mullo_epi32(du, lane));
    __m256i v = _mm256_add_epi32(_mm256_set1_epi32((int32_t)v0), _mm256_mullo_epi32(dv, lane));
    __m256i d = _mm256_add_epi32(_mm256_set1_epi32((int32_t)d0), _mm256_mullo_epi32(dd, lane));
    du = _mm256_slli_epi32(du, 3);
    dv = _mm256_slli_epi32(dv, 3);
    dd = _mm256_slli_epi32(dd, 3);
    for (int32_t x = left; x < right; x += 8) {
        if (x > 501) {
            tex_span(prow, zrow, x, right, (uint32_t)_mm256_cvtsi256_si32(u), (uint32_t)_mm256_cvtsi256_si32(v),
                     (uint32_t)_mm256_cvtsi256_si32(d), du0, dv0, dd0, texture);
            return;
        }
        __m256i z, key;
        __m256i pass = depth_test8(zrow, x, right, d, &z, &key);
        if (!_mm256_testz_si256(pass, pass) && !blend8(prow, zrow, x, u, v, z, key, pass, texture)) {
            int32_t n = right - x < 8 ? right - x : 8;
            tex_span(prow, zrow, x, x + n, (uint32_t)_mm256_cvtsi256_si32(u), (uint32_t)_mm256_cvtsi256_si32(v),
                     (uint32_t)_mm256_cvtsi256_si32(d), du0, dv0, dd0, texture);
        }
        u = _mm256_add_epi32(u, du);
        v = _mm256_add_epi32(v, dv);
        d = _mm256_add_epi32(d, dd);
    }
}
// tex_span for a span of one to three pixels from column x0 <= 508, four
// lanes with no branch on the data (the widths of the small faces' spans
// vary from row to row, and a loop over one to three pixels mispredicts its
// end about once a span): the depth test in lanes, each passing pixel's
// texel read as four bytes, and the four pixels' 12 bytes and keys blended
// and stored whole (lanes past the span go back as they were; the row is
// this thread's).  A texel whose four bytes would reach past the texture's
// block takes tex_span's careful way.
__attribute__((target("avx2"), always_inline)) static inline void span_short(uint8_t* prow, int32_t* zrow,
                                                                             const int32_t* r, const uint8_t* texture)
{
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    int32_t x0 = r[0];
    __m128i inside = _mm_cmpgt_epi32(broadcast4(r + 8), lane);
    __m128i d = _mm_add_epi32(broadcast4(r + 32), _mm_mullo_epi32(broadcast4(r + 56), lane));
    __m128i key = _mm_srli_epi32(d, 16);
    __m128i z = _mm_loadu_si128((const __m128i*)(zrow + x0));
    __m128i pass =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(z, key), _mm_cmpeq_epi32(key, _mm_setzero_si128())), inside);
    if (_mm_testz_si128(pass, pass))
        return;
    __m128i u = _mm_add_epi32(broadcast4(r + 16), _mm_mullo_epi32(broadcast4(r + 40), lane));
    __m128i v = _mm_add_epi32(broadcast4(r + 24), _mm_mullo_epi32(broadcast4(r + 48), lane));
    __m128i t = _mm_add_epi32(_mm_slli_epi32(_mm_srli_epi32(v, 16), 8), _mm_srli_epi32(u, 16));
    __m128i t3 = _mm_add_epi32(t, _mm_slli_epi32(t, 1));
    // As blend8's: t's high 16 bits and 3t's low 16, never negative.
    __m128i off = _mm_and_si128(pass, _mm_blend_epi16(t, t3, 0x55));
    __m128i far = _mm_cmpgt_epi32(off, _mm_set1_epi32(PICTURE_BYTES - 4));
    if (!_mm_testz_si128(far, far)) {
        tex_span(prow, zrow, x0, x0 + r[8], (uint32_t)r[16], (uint32_t)r[24], (uint32_t)r[32], (uint32_t)r[40],
                 (uint32_t)r[48], (uint32_t)r[56], texture);
        return;
    }
    // Lane 3 lies past the span: its texel is not read.
    uint32_t o0 = (uint32_t)_mm_cvtsi128_si32(off), o1 = (uint32_t)_mm_extract_epi32(off, 1);
    uint32_t o2 = (uint32_t)_mm_extract_epi32(off, 2);
    int32_t t0, t1, t2;
    std::memcpy(&t0, texture + o0, 4);
    std::memcpy(&t1, texture + o1, 4);
    std::memcpy(&t2, texture + o2, 4);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    blend4(prow + x0 * 3, zrow + x0, _mm_shuffle_epi8(_mm_setr_epi32(t0, t1, t2, 0), pack), pass, z, key);
}

// tex_span for a span of one to eight pixels from column x0 <= 504, in one
// pass of eight lanes with no branch on its width: span_avx2's depth test,
// offsets, gather and blends without its loop and its set-up for longer
// spans.  Every pixel the eight lanes load and store lies in the row
// (x0 + 7 <= 511, 24 bytes from x0 * 3 <= 1512), so the row's end needs no
// pixel-by-pixel tail.  r is the span's lane of its Spans8 record, a field
// at r[8 * field] (window_draw); its values are broadcast from there.  A
// texel whose four bytes would reach past the texture's block takes
// tex_span's careful way.
__attribute__((target("avx2"), always_inline)) static inline void span8(uint8_t* prow, int32_t* zrow, const int32_t* r,
                                                                        const uint8_t* texture)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t x0 = r[0];
    __m256i d = _mm256_add_epi32(broadcast(r + 32), _mm256_mullo_epi32(broadcast(r + 56), lane));
    __m256i key = _mm256_srli_epi32(d, 16);
    __m256i z = _mm256_loadu_si256((const __m256i*)(zrow + x0));
    __m256i fail = _mm256_or_si256(_mm256_cmpgt_epi32(z, key), _mm256_cmpeq_epi32(key, _mm256_setzero_si256()));
    __m256i pass = _mm256_andnot_si256(fail, _mm256_cmpgt_epi32(broadcast(r + 8), lane));
    if (_mm256_testz_si256(pass, pass))
        return;
    __m256i u = _mm256_add_epi32(broadcast(r + 16), _mm256_mullo_epi32(broadcast(r + 40), lane));
    __m256i v = _mm256_add_epi32(broadcast(r + 24), _mm256_mullo_epi32(broadcast(r + 48), lane));
    if (!blend8(prow, zrow, x0, u, v, z, key, pass, texture))
        tex_span(prow, zrow, x0, x0 + r[8], (uint32_t)r[16], (uint32_t)r[24], (uint32_t)r[32], (uint32_t)r[40],
                 (uint32_t)r[48], (uint32_t)r[56], texture);
}

// trunc(n / w) in eight lanes: w in 1..65535, r = RN(1 / w) in two halves.
__attribute__((target("avx2"))) static inline __m256i quotients8(__m256i n, __m256d rlo, __m256d rhi)
{
    __m128i lo = quotients4(_mm256_castsi256_si128(n), rlo);
    __m128i hi = quotients4(_mm256_extracti128_si256(n, 1), rhi);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// RN(1 / w) of the eight lanes of w (none 0), in two halves for quotients8.
__attribute__((target("avx2"))) static inline void reciprocals8(__m256i w, __m256d* rlo, __m256d* rhi)
{
    __m256d one = _mm256_set1_pd(1.0);
    *rlo = _mm256_div_pd(one, _mm256_cvtepi32_pd(_mm256_castsi256_si128(w)));
    *rhi = _mm256_div_pd(one, _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)));
}

// The steps of eight spans from their ends' 16.16 values over their widths
// w, 1..65535 in each lane, as tri_texture divides them.
__attribute__((target("avx2"))) static inline void span_steps8(__m256i w, __m256i ur, __m256i ul, __m256i vr,
                                                               __m256i vl, __m256i dr, __m256i dl, __m256i* du,
                                                               __m256i* dv, __m256i* dd)
{
    __m256d rlo, rhi;
    reciprocals8(w, &rlo, &rhi);
    *du = quotients8(_mm256_sub_epi32(ur, ul), rlo, rhi);
    *dv = quotients8(_mm256_sub_epi32(vr, vl), rlo, rhi);
    *dd = quotients8(_mm256_sub_epi32(dr, dl), rlo, rhi);
}

// span_steps8's depth step alone, for spans whose u and v do not move.
__attribute__((target("avx2"))) static inline __m256i depth_steps8(__m256i w, __m256i dr, __m256i dl)
{
    __m256d rlo, rhi;
    reciprocals8(w, &rlo, &rhi);
    return quotients8(_mm256_sub_epi32(dr, dl), rlo, rhi);
}

// The first row of band b of n: bands of whole blocks of eight rows, cut
// as the effects and the picture copies cut theirs, so that a band's rows
// stay with the thread that takes that band in every pass.
static inline int32_t band_top(int32_t b, int32_t n)
{
    return 48 * b / n * 8;
}

// Rows walked eight at a time, one row to a lane, with no branch on the
// data: every edge is evaluated on every row, the ends picked by blends in
// the order AB, BC, CA (the first edge to reach an end keeps it on equal
// columns), each span's steps taken from its whole width.  Then the spans
// are drawn from top to bottom.
// Without uv (a face whose corners name one texel, whose bytes are given
// in `bytes`), u and v are not walked: every span has the corners' values.
template <bool uv>
__attribute__((target("avx2"))) static void triangle_rows(const Corner* a, const Corner* b, const Corner* c,
                                                          uint8_t* picture, const uint8_t* texture,
                                                          int32_t* zbuffer, int32_t band, int32_t bands,
                                                          __m256i bytes)
{
    int32_t ymin, ymax;
    if (!tri_rows(a->y, b->y, c->y, &ymin, &ymax))
        return;

    __m128i va = _mm_loadu_si128((const __m128i*)a), vb = _mm_loadu_si128((const __m128i*)b);
    __m128i vc = _mm_loadu_si128((const __m128i*)c);
    const Corner* ends[3][2] = {{a, b}, {b, c}, {c, a}};
    __m128i steps[3] = {edge_steps4(va, vb, (int32_t)((uint32_t)b->y - (uint32_t)a->y)),
                        edge_steps4(vb, vc, (int32_t)((uint32_t)c->y - (uint32_t)b->y)),
                        edge_steps4(vc, va, (int32_t)((uint32_t)a->y - (uint32_t)c->y))};
    // Per edge: its upper corner's row, its rows, its 16.16 start values and
    // steps broadcast to every lane.
    __m256i top[3], rows[3], sx[3], su[3], sv[3], sd[3], bx[3], bu[3], bv[3], bd[3];
    for (int e = 0; e < 3; e++) {
        const Corner* p = ends[e][0];
        const Corner* q = ends[e][1];
        const Corner* t = q->y < p->y ? q : p;
        const Corner* o = q->y < p->y ? p : q;
        top[e] = _mm256_set1_epi32(t->y);
        rows[e] = _mm256_set1_epi32((int32_t)((uint32_t)o->y - (uint32_t)t->y));
        __m256i s8 = _mm256_castsi128_si256(steps[e]);
        sx[e] = _mm256_permutevar8x32_epi32(s8, _mm256_set1_epi32(0));
        su[e] = _mm256_permutevar8x32_epi32(s8, _mm256_set1_epi32(1));
        sv[e] = _mm256_permutevar8x32_epi32(s8, _mm256_set1_epi32(2));
        sd[e] = _mm256_permutevar8x32_epi32(s8, _mm256_set1_epi32(3));
        bx[e] = _mm256_set1_epi32((int32_t)((uint32_t)t->x << 16));
        bu[e] = _mm256_set1_epi32((int32_t)((uint32_t)t->u << 16));
        bv[e] = _mm256_set1_epi32((int32_t)((uint32_t)t->v << 16));
        bd[e] = _mm256_set1_epi32((int32_t)((uint32_t)t->d << 16));
    }

    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    alignas(32) int32_t sl[8], sr[8];
    alignas(32) uint32_t su0[8], sv0[8], sd0[8], sdu[8], sdv[8], sdd[8];
    // With several bands only the rows of this one, eight at a time from
    // its first row that reaches the triangle.
    int32_t lo = ymin, hi = ymax;
    if (bands > 1) {
        int32_t top = band_top(band, bands), bottom = band_top(band + 1, bands);
        lo = lo > top ? lo : top;
        hi = hi < bottom ? hi : bottom;
    }
    for (int32_t y = lo; y < hi; y += 8) {
        __m256i yy = _mm256_add_epi32(_mm256_set1_epi32(y), lane);
        __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(hi), yy);
        __m256i right = _mm256_setzero_si256(), left = _mm256_set1_epi32(512);
        __m256i ur = right, vr = right, dr = right, ul = right, vl = right, dl = right;
        for (int e = 0; e < 3; e++) {
            __m256i k = _mm256_sub_epi32(yy, top[e]);   // wraps past rows above the edge
            __m256i on = _mm256_and_si256(live, _mm256_cmpeq_epi32(_mm256_min_epu32(k, rows[e]), k));
            __m256i xi = _mm256_srai_epi32(_mm256_add_epi32(bx[e], _mm256_mullo_epi32(k, sx[e])), 16);
            __m256i d = _mm256_add_epi32(bd[e], _mm256_mullo_epi32(k, sd[e]));
            __m256i gt = _mm256_and_si256(on, _mm256_cmpgt_epi32(xi, right));
            __m256i lt = _mm256_and_si256(on, _mm256_cmpgt_epi32(left, xi));
            right = _mm256_blendv_epi8(right, xi, gt);
            dr = _mm256_blendv_epi8(dr, d, gt);
            left = _mm256_blendv_epi8(left, xi, lt);
            dl = _mm256_blendv_epi8(dl, d, lt);
            if (uv) {
                __m256i u = _mm256_add_epi32(bu[e], _mm256_mullo_epi32(k, su[e]));
                __m256i v = _mm256_add_epi32(bv[e], _mm256_mullo_epi32(k, sv[e]));
                ur = _mm256_blendv_epi8(ur, u, gt);
                vr = _mm256_blendv_epi8(vr, v, gt);
                ul = _mm256_blendv_epi8(ul, u, lt);
                vl = _mm256_blendv_epi8(vl, v, lt);
            }
        }
        __m256i x0 = _mm256_max_epi32(left, _mm256_setzero_si256());
        __m256i x1 = _mm256_min_epi32(right, _mm256_set1_epi32(512));
        int32_t drawn = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(x1, x0)));
        if (!drawn)
            continue;
        // Where a row draws, both ends were set by an edge and 1 <= w <= 65535;
        // elsewhere w is replaced by 1 so that no lane divides by 0.
        __m256i w = _mm256_max_epi32(_mm256_sub_epi32(right, left), _mm256_set1_epi32(1));
        // A span starting left of column 0 carries its values at column 0.
        __m256i skip = _mm256_max_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), left), _mm256_setzero_si256());
        if (!uv) {
            __m256i dd = depth_steps8(w, dr, dl);
            dl = _mm256_add_epi32(dl, _mm256_mullo_epi32(dd, skip));
            _mm256_store_si256((__m256i*)sl, x0);
            _mm256_store_si256((__m256i*)sr, x1);
            _mm256_store_si256((__m256i*)sd0, dl);
            _mm256_store_si256((__m256i*)sdd, dd);
            uint32_t u = (uint32_t)a->u << 16, v = (uint32_t)a->v << 16;
            while (drawn) {
                int i = __builtin_ctz((uint32_t)drawn);
                drawn &= drawn - 1;
                uint8_t* prow = picture + (y + i) * 1536;
                int32_t* zrow = zbuffer + (y + i) * 512;
                span_of_texel(prow, zrow, sl[i], sr[i], u, v, sd0[i], sdd[i], bytes, texture);
            }
            continue;
        }
        __m256i du, dv, dd;
        span_steps8(w, ur, ul, vr, vl, dr, dl, &du, &dv, &dd);
        ul = _mm256_add_epi32(ul, _mm256_mullo_epi32(du, skip));
        vl = _mm256_add_epi32(vl, _mm256_mullo_epi32(dv, skip));
        dl = _mm256_add_epi32(dl, _mm256_mullo_epi32(dd, skip));
        _mm256_store_si256((__m256i*)sl, x0);
        _mm256_store_si256((__m256i*)sr, x1);
        _mm256_store_si256((__m256i*)su0, ul);
        _mm256_store_si256((__m256i*)sv0, vl);
        _mm256_store_si256((__m256i*)sd0, dl);
        _mm256_store_si256((__m256i*)sdu, du);
        _mm256_store_si256((__m256i*)sdv, dv);
        _mm256_store_si256((__m256i*)sdd, dd);
        while (drawn) {
            int i = __builtin_ctz((uint32_t)drawn);
            drawn &= drawn - 1;
            // Spans of a few pixels (most of them on the small faces) go
            // faster one pixel at a time.
            if (sr[i] - sl[i] >= 4)
                span_avx2(picture + (y + i) * 1536, zbuffer + (y + i) * 512, sl[i], sr[i], su0[i], sv0[i],
                          sd0[i], sdu[i], sdv[i], sdd[i], texture);
            else
                tex_span(picture + (y + i) * 1536, zbuffer + (y + i) * 512, sl[i], sr[i], su0[i], sv0[i],
                         sd0[i], sdu[i], sdv[i], sdd[i], texture);
        }
    }
}

__attribute__((target("avx2"))) static void triangle_avx2(const Corner* a, const Corner* b, const Corner* c,
                                                          uint8_t* picture, const uint8_t* texture,
                                                          int32_t* zbuffer, int32_t band, int32_t bands)
{
    __m256i bytes = _mm256_setzero_si256();
    if (one_texel(a, b, c) && texel_bytes((uint32_t)a->u << 16, (uint32_t)a->v << 16, texture, &bytes))
        triangle_rows<false>(a, b, c, picture, texture, zbuffer, band, bands, bytes);
    else
        triangle_rows<true>(a, b, c, picture, texture, zbuffer, band, bands, bytes);
}

// ---- faces in windows, eight at a time ----
// Most faces are a few rows high: set up alone, with its rows walked one to
// a lane, a face costs its setup many times over its pixels.  So faces are
// taken in windows of WINDOW faces: their rows counted first, eight faces at
// a time; then the faces sorted by their row counts and taken eight at a
// time, one face to a lane, so that a group's faces have about as many rows:
// corners gathered, the three edges' steps made in lanes, the eight faces'
// rows walked in lock step (step s is row ymin + s of each face), each edge
// evaluated as tri_texture does.  The spans are kept and drawn at the end of
// the window, face by face in the mesh's order and each face from the top:
// computing them never reads the picture or the depth buffer, so drawing
// them afterwards in the faces' order gives the same bytes.  A face with
// more than LONG_ROWS rows goes, at its turn, to triangle_avx2, whose rows
// fill its lanes.
enum { WINDOW = 64, LONG_ROWS = 48 };

// Spans by step and lane: columns x0 .. x0 + n - 1 (n 0: none), the 16.16
// values at x0 and their steps.
struct alignas(32) Spans8 {   // window_draw reads the fields by their places
    int32_t x0[8], n[8];
    uint32_t u[8], v[8], d[8], du[8], dv[8], dd[8];
};
static_assert(sizeof(Spans8) == 256, "eight fields of eight lanes");

// trunc(n / w) in eight lanes for any 32-bit n and w != 0: the quotient of
// the two doubles lies nearer to n / w (within 2^-22 / |w|) than n / w lies
// to the next integer away from zero or to its truncation (at least 1 / |w|
// apart unless equal); INT32_MIN / -1 gives the conversion's INT32_MIN.
__attribute__((target("avx2"))) static inline __m256i exact_quotients8(__m256i n, __m256i w)
{
    __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(n)),
                                                   _mm256_cvtepi32_pd(_mm256_castsi256_si128(w))));
    __m128i hi = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(n, 1)),
                                                   _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1))));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// One edge of eight faces as edge_setup in raster3d.cpp makes it, its
// values already moved to the face's first row ymin (start + (ymin - ytop)
// steps, wrapping).
struct Edge8 {
    __m256i k, rows;            // k = y - ytop on the current row; active while k <= rows (unsigned)
    __m256i x, u, v, d;         // 16.16 values on the current row
    __m256i sx, su, sv, sd;     // steps per row, 0 for a horizontal edge
};

// The edge from corners p to q (x, u, v, d, y of eight faces); without
// uv, only x and d (u and v are left unset).
template <bool uv>
__attribute__((target("avx2"))) static inline void edge8(Edge8* e, const __m256i* p, const __m256i* q, __m256i ymin)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i dy = _mm256_sub_epi32(q[4], p[4]);
    __m256i flat = _mm256_cmpeq_epi32(dy, zero);
    __m256i w = _mm256_blendv_epi8(dy, _mm256_set1_epi32(1), flat);
    // |dy| >= 2^19 (INT32_MIN too, as unsigned) is past the reciprocal's reach.
    __m256i mag = _mm256_abs_epi32(w);
    __m256i big = _mm256_cmpeq_epi32(_mm256_max_epu32(mag, _mm256_set1_epi32(1 << 19)), mag);
    int32_t any_big = !_mm256_testz_si256(big, big);
    __m256d rlo, rhi;
    reciprocals8(w, &rlo, &rhi);
    // The edge starts at its upper end; a horizontal one at its first corner.
    __m256i from_q = _mm256_cmpgt_epi32(p[4], q[4]);
    __m256i top = _mm256_blendv_epi8(p[4], q[4], from_q);
    e->rows = _mm256_sub_epi32(_mm256_blendv_epi8(q[4], p[4], from_q), top);
    e->k = _mm256_sub_epi32(ymin, top);
    __m256i* start[4] = {&e->x, &e->u, &e->v, &e->d};
    __m256i* step[4] = {&e->sx, &e->su, &e->sv, &e->sd};
    for (int f = 0; f < 4; f++) {
        if (!uv && (f == 1 || f == 2))
            continue;
        __m256i n = _mm256_slli_epi32(_mm256_sub_epi32(q[f], p[f]), 16);
        __m256i s = quotients8(n, rlo, rhi);
        if (any_big)
            s = _mm256_blendv_epi8(s, exact_quotients8(n, w), big);
        s = _mm256_andnot_si256(flat, s);
        *step[f] = s;
        __m256i b = _mm256_slli_epi32(_mm256_blendv_epi8(p[f], q[f], from_q), 16);
        *start[f] = _mm256_add_epi32(b, _mm256_mullo_epi32(e->k, s));
    }
}

// x, u, v, d and y of one corner of eight faces, c[l] the lane's: each
// record read in two loads (x, u, v, d; y, drawn) and transposed.
__attribute__((target("avx2"))) static inline void load_corners(const Corner* const* c, __m256i out[5])
{
    static_assert(sizeof(Face) == 24 && sizeof(Corner) == 24, "records of six 32-bit fields");
    __m256i r[4], t[4];
    for (int i = 0; i < 4; i++)
        r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)&c[i]->x)),
                                       _mm_loadu_si128((const __m128i*)&c[i + 4]->x), 1);
    __m256i lo01 = _mm256_unpacklo_epi32(r[0], r[1]), hi01 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i lo23 = _mm256_unpacklo_epi32(r[2], r[3]), hi23 = _mm256_unpackhi_epi32(r[2], r[3]);
    out[0] = _mm256_unpacklo_epi64(lo01, lo23);
    out[1] = _mm256_unpackhi_epi64(lo01, lo23);
    out[2] = _mm256_unpacklo_epi64(hi01, hi23);
    out[3] = _mm256_unpackhi_epi64(hi01, hi23);
    for (int i = 0; i < 4; i++)
        t[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64((const __m128i*)&c[i]->y)),
                                       _mm_loadl_epi64((const __m128i*)&c[i + 4]->y), 1);
    out[4] = _mm256_unpacklo_epi64(_mm256_unpacklo_epi32(t[0], t[1]), _mm256_unpacklo_epi32(t[2], t[3]));
}

// The rows of eight faces walked in lock step, steps rows, into out[0 ..
// steps - 1]; a lane with fewer rows (walk) leaves empty spans after them.
// Without uv (eight faces whose corners each name one texel, which
// window_draw draws from the corners' coordinates) the spans' u, v and
// their steps are left unset.
template <bool uv>
__attribute__((target("avx2"))) static inline void walk8(__m256i cv[3][5], __m256i ymin, __m256i walk,
                                                         int32_t steps, Spans8* out)
{
    const __m256i zero = _mm256_setzero_si256();
    Edge8 e[3];
    edge8<uv>(&e[0], cv[0], cv[1], ymin);
    edge8<uv>(&e[1], cv[1], cv[2], ymin);
    edge8<uv>(&e[2], cv[2], cv[0], ymin);
    for (int32_t s = 0; s < steps; s++) {
        __m256i on_row = _mm256_cmpgt_epi32(walk, _mm256_set1_epi32(s));
        // Each active edge, in the order AB, BC, CA, may move the right end
        // (from 0) or the left end (from 512); on equal columns the edge
        // examined first keeps the end.
        __m256i right = zero, left = _mm256_set1_epi32(512);
        __m256i ur = zero, vr = zero, dr = zero, ul = zero, vl = zero, dl = zero;
#pragma GCC unroll 3
        for (int k = 0; k < 3; k++) {
            Edge8* p = &e[k];
            __m256i on = _mm256_and_si256(on_row, _mm256_cmpeq_epi32(_mm256_min_epu32(p->k, p->rows), p->k));
            __m256i xi = _mm256_srai_epi32(p->x, 16);
            __m256i gt = _mm256_and_si256(on, _mm256_cmpgt_epi32(xi, right));
            __m256i lt = _mm256_and_si256(on, _mm256_cmpgt_epi32(left, xi));
            right = _mm256_blendv_epi8(right, xi, gt);
            dr = _mm256_blendv_epi8(dr, p->d, gt);
            left = _mm256_blendv_epi8(left, xi, lt);
            dl = _mm256_blendv_epi8(dl, p->d, lt);
            if (uv) {
                ur = _mm256_blendv_epi8(ur, p->u, gt);
                vr = _mm256_blendv_epi8(vr, p->v, gt);
                ul = _mm256_blendv_epi8(ul, p->u, lt);
                vl = _mm256_blendv_epi8(vl, p->v, lt);
                p->u = _mm256_add_epi32(p->u, p->su);
                p->v = _mm256_add_epi32(p->v, p->sv);
            }
            p->k = _mm256_sub_epi32(p->k, _mm256_set1_epi32(-1));
            p->x = _mm256_add_epi32(p->x, p->sx);
            p->d = _mm256_add_epi32(p->d, p->sd);
        }
        __m256i x0 = _mm256_max_epi32(left, zero);
        __m256i x1 = _mm256_min_epi32(right, _mm256_set1_epi32(512));
        __m256i drawn = _mm256_and_si256(on_row, _mm256_cmpgt_epi32(x1, x0));
        // Where a row draws, both ends were set by an edge and 1 <= w <= 65535;
        // elsewhere w is replaced by 1 so that no lane divides by 0.  Span
        // steps come from the whole width, before clipping.
        __m256i w = _mm256_blendv_epi8(_mm256_set1_epi32(1), _mm256_sub_epi32(right, left), drawn);
        // A span starting left of column 0 carries its values at column 0.
        __m256i skip = _mm256_max_epi32(_mm256_sub_epi32(zero, left), zero);
        Spans8* o = &out[s];
        _mm256_store_si256((__m256i*)o->x0, x0);
        _mm256_store_si256((__m256i*)o->n, _mm256_and_si256(_mm256_sub_epi32(x1, x0), drawn));
        if (uv) {
            __m256i du, dv, dd;
            span_steps8(w, ur, ul, vr, vl, dr, dl, &du, &dv, &dd);
            _mm256_store_si256((__m256i*)o->u, _mm256_add_epi32(ul, _mm256_mullo_epi32(du, skip)));
            _mm256_store_si256((__m256i*)o->v, _mm256_add_epi32(vl, _mm256_mullo_epi32(dv, skip)));
            _mm256_store_si256((__m256i*)o->d, _mm256_add_epi32(dl, _mm256_mullo_epi32(dd, skip)));
            _mm256_store_si256((__m256i*)o->du, du);
            _mm256_store_si256((__m256i*)o->dv, dv);
            _mm256_store_si256((__m256i*)o->dd, dd);
        } else {
            __m256i dd = depth_steps8(w, dr, dl);
            _mm256_store_si256((__m256i*)o->d, _mm256_add_epi32(dl, _mm256_mullo_epi32(dd, skip)));
            _mm256_store_si256((__m256i*)o->dd, dd);
        }
    }
}

// One window's faces and spans, from window_spans to window_draw.
struct Window {
    const Face* f;              // its first face
    int32_t m;                  // its faces, 1..WINDOW
    int32_t rows[WINDOW];       // rows a face draws (0: none), from row y0; LONG_ROWS + 1 or more: triangle_avx2's
    int32_t y0[WINDOW];
    int32_t where[WINDOW];      // a face's first span: spans[where / 8], lane where % 8
    Spans8 spans[WINDOW / 8 * LONG_ROWS];
};

// The spans of faces f[0] .. f[m - 1] (1 <= m <= WINDOW) of a mesh with
// n > 0 corners.
__attribute__((target("avx2"))) static void window_spans(const Face* f, int32_t m, int32_t n, const Corner* corner,
                                                         Window* win)
{
    int32_t* rows = win->rows;
    int32_t* y0 = win->y0;
    int32_t* where = win->where;
    Spans8* spans = win->spans;
    int32_t order[WINDOW];      // faces of 1..LONG_ROWS rows, fewest first
    __m256i cv[3][5];
    win->f = f;
    win->m = m;

    // tri_rows of each face; 0 for one that is not drawn.
    for (int32_t j = 0; j < m; j++) {
        const Face* q = &f[j];
        rows[j] = 0;
        if ((uint32_t)q->a >= (uint32_t)n || (uint32_t)q->b >= (uint32_t)n || (uint32_t)q->c >= (uint32_t)n)
            continue;
        const Corner *a = &corner[q->a], *b = &corner[q->b], *c = &corner[q->c];
        int32_t ymin, ymax;
        if ((a->drawn & b->drawn & c->drawn) && tri_rows(a->y, b->y, c->y, &ymin, &ymax)) {
            rows[j] = ymax - ymin;
            y0[j] = ymin;
        }
    }

    // A counting sort by rows.
    int32_t count[LONG_ROWS + 2] = {};
    for (int32_t j = 0; j < m; j++)
        count[rows[j] > LONG_ROWS ? LONG_ROWS + 1 : rows[j]]++;
    int32_t walked = 0;
    for (int32_t r = 1; r <= LONG_ROWS; r++) {
        int32_t c = count[r];
        count[r] = walked;
        walked += c;
    }
    for (int32_t j = 0; j < m; j++)
        if (rows[j] >= 1 && rows[j] <= LONG_ROWS)
            order[count[rows[j]]++] = j;

    int32_t used = 0;
    for (int32_t g = 0; g < walked; g += 8) {
        int32_t k = walked - g < 8 ? walked - g : 8;
        // Lanes past the last face repeat it and walk no rows.
        const Corner* c[3][8];
        alignas(32) int32_t walk_rows[8], first_row[8];
        for (int32_t l = 0; l < 8; l++) {
            int32_t j = order[g + (l < k ? l : k - 1)];
            c[0][l] = &corner[f[j].a];
            c[1][l] = &corner[f[j].b];
            c[2][l] = &corner[f[j].c];
            walk_rows[l] = l < k ? rows[j] : 0;
            first_row[l] = y0[j];
        }
        for (int32_t e = 0; e < 3; e++)
            load_corners(c[e], cv[e]);
        __m256i ymin = _mm256_load_si256((const __m256i*)first_row);
        __m256i walk = _mm256_load_si256((const __m256i*)walk_rows);
        int32_t steps = rows[order[g + k - 1]];   // the group's most
        // Eight faces whose corners each name one texel walk without u and v.
        __m256i same = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi32(cv[0][1], cv[1][1]), _mm256_cmpeq_epi32(cv[0][1], cv[2][1])),
            _mm256_and_si256(_mm256_cmpeq_epi32(cv[0][2], cv[1][2]), _mm256_cmpeq_epi32(cv[0][2], cv[2][2])));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF)
            walk8<false>(cv, ymin, walk, steps, spans + used);
        else
            walk8<true>(cv, ymin, walk, steps, spans + used);
        for (int32_t l = 0; l < k; l++)
            where[order[g + l]] = used * 8 + l;
        used += steps;
    }
}

// The window's faces drawn in order; with bands > 1 only the rows of band
// (see draw_faces).
__attribute__((target("avx2"))) static void window_draw(const Window* win, const Corner* corner, uint8_t* picture,
                                                        const uint8_t* texture, int32_t* zbuffer, int32_t band,
                                                        int32_t bands)
{
    const Face* f = win->f;
    const int32_t* rows = win->rows;
    const int32_t* y0 = win->y0;
    int32_t lo = 0, hi = 384;
    if (bands > 1) {
        lo = band_top(band, bands);
        hi = band_top(band + 1, bands);
    }
    for (int32_t j = 0; j < win->m; j++) {
        if (rows[j] == 0 || y0[j] >= hi || y0[j] + rows[j] <= lo)
            continue;
        if (rows[j] > LONG_ROWS) {
            const Corner *a = &corner[f[j].a], *b = &corner[f[j].b], *c = &corner[f[j].c];
            triangle_avx2(a, b, c, picture, texture, zbuffer, band, bands);
            continue;
        }
        int32_t y = y0[j], end = y0[j] + rows[j];
        if (y < lo)
            y = lo;
        if (end > hi)
            end = hi;
        // The face's lane of its first span record: a field's value at
        // s[8 * field], the next row's a record further on.
        const int32_t* s = &win->spans[win->where[j] / 8].x0[win->where[j] % 8] + (y - y0[j]) * (int32_t)(sizeof(Spans8) / 4);
        uint8_t* prow = picture + y * 1536;
        int32_t* zrow = zbuffer + y * 512;
        // A face whose corners name one texel: the edges' and the spans'
        // steps of u and v are differences of equal values, 0, so every
        // span of it starts at the corners' 16.16 coordinates, and the
        // texel's bytes are read once for the face.
        const Corner *a = &corner[f[j].a], *b = &corner[f[j].b], *c = &corner[f[j].c];
        __m256i bytes = _mm256_setzero_si256();
        uint32_t u = (uint32_t)a->u << 16, v = (uint32_t)a->v << 16;
        // Their span records may carry no u and v (walk8): only the
        // columns and the depths are read.
        if (one_texel(a, b, c)) {
            int32_t near = texel_bytes(u, v, texture, &bytes);
            for (; y < end; y++, s += sizeof(Spans8) / 4, prow += 1536, zrow += 512) {
                int32_t x0 = s[0], w = s[8];
                uint32_t d = (uint32_t)s[32], dd = (uint32_t)s[56];
                if (w == 0)
                    continue;
                if (near)
                    span_of_texel(prow, zrow, x0, x0 + w, u, v, d, dd, bytes, texture);
                else
                    tex_span(prow, zrow, x0, x0 + w, u, v, d, 0, 0, dd, texture);
            }
            continue;
        }
        for (; y < end; y++, s += sizeof(Spans8) / 4, prow += 1536, zrow += 512) {
            int32_t x0 = s[0], w = s[8];
            // One to three pixels: span_short's four lanes and three
            // texel loads cost less time than span8's gather.
            if ((uint32_t)(w - 1) < 3u && x0 <= 508) {
                span_short(prow, zrow, s, texture);
                continue;
            }
            if ((uint32_t)(w - 4) <= 4u && x0 <= 504) {
                span8(prow, zrow, s, texture);
                continue;
            }
            if (w == 0)
                continue;
            uint32_t u = (uint32_t)s[16], v = (uint32_t)s[24], d = (uint32_t)s[32];
            uint32_t du = (uint32_t)s[40], dv = (uint32_t)s[48], dd = (uint32_t)s[56];
            if (w >= 4)
                span_avx2(prow, zrow, x0, x0 + w, u, v, d, du, dv, dd, texture);
            else
                tex_span(prow, zrow, x0, x0 + w, u, v, d, du, dv, dd, texture);
        }
    }
}
#endif

// ---- row bands ----
#if defined(__x86_64__)
// With several threads the spans of all the object's windows are made
// first, the windows shared out between the bands; then each band draws
// every window in order, but only the rows of its own bands of eight:
// every pixel is written by one thread, in the faces' order, so the bytes
// are those of one thread.  Without room for the windows each band makes
// the spans it needs itself.
static Window* windows;         // one per window of the object being drawn, from the heap
static int32_t window_room;     // entries windows has room for

struct FaceJob {
    const Mesh* mesh;
    uint8_t* picture;
    int32_t* zbuffer;
    int32_t shared;             // the spans are in windows
};

__attribute__((target("avx2"))) static void draw_faces(const Mesh& mesh, uint8_t* picture, int32_t* zbuffer,
                                                       int32_t band, int32_t bands)
{
    Window win;                 // on this thread's stack: several may run at once
    for (int32_t i = 0; i < mesh.face_count; i += WINDOW) {
        window_spans(mesh.faces + i, mesh.face_count - i < WINDOW ? mesh.face_count - i : WINDOW, mesh.vertex_count,
                     corners, &win);
        window_draw(&win, corners, picture, mesh.texture, zbuffer, band, bands);
    }
}

static void spans_band(void* job, int32_t band, int32_t bands)
{
    const Mesh& mesh = *((const FaceJob*)job)->mesh;
    for (int32_t i = band * WINDOW; i < mesh.face_count; i += bands * WINDOW)
        window_spans(mesh.faces + i, mesh.face_count - i < WINDOW ? mesh.face_count - i : WINDOW, mesh.vertex_count,
                     corners, &windows[i / WINDOW]);
}

static void draw_band(void* job, int32_t band, int32_t bands)
{
    const FaceJob* j = (const FaceJob*)job;
    if (!j->shared) {
        draw_faces(*j->mesh, j->picture, j->zbuffer, band, bands);
        return;
    }
    for (int32_t i = 0; i * WINDOW < j->mesh->face_count; i++)
        window_draw(&windows[i], corners, j->picture, j->mesh->texture, j->zbuffer, band, bands);
}
#endif

#if defined(__x86_64__)
// Corners lo .. hi - 1 projected from the vertices, four at a time in
// packed doubles: the same operations in the same order, w's rounding to
// float kept by an asm, the conversions as ftoi's (INT32_MIN outside the
// range).
__attribute__((target("avx2"))) static void project(const Vertex* vertices, int32_t lo, int32_t hi)
{
    int32_t i = lo;
    for (; i + 4 <= hi; i += 4) {
        const Vertex* p = &vertices[i];
        __m128 a = _mm_loadu_ps(&p[0].x), b = _mm_loadu_ps(&p[1].x);
        __m128 c = _mm_loadu_ps(&p[2].x), d = _mm_loadu_ps(&p[3].x);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        __m256d x = _mm256_cvtps_pd(a), y = _mm256_cvtps_pd(b);
        __m256d minus_z = _mm256_cvtps_pd(_mm_xor_ps(c, _mm_set1_ps(-0.0f)));
        __m128 wf = _mm256_cvtpd_ps(_mm256_mul_pd(minus_z, _mm256_set1_pd(2.0)));
        __asm__("" : "+x"(wf));
        __m256d w = _mm256_cvtps_pd(wf);
        __m128i drawn = _mm_srli_epi32(_mm_castps_si128(_mm_cmpnge_ps(wf, _mm_set1_ps(-1.0f))), 31);
        __m256d k255 = _mm256_set1_pd(255.0);
        alignas(16) int32_t cx[4], cy[4], cd[4], cw[4];
        _mm_store_si128((__m128i*)cx, _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(x, k255), w),
                                                                        _mm256_set1_pd(256.0))));
        _mm_store_si128((__m128i*)cy, _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(y, k255), w),
                                                                        _mm256_set1_pd(192.0))));
        _mm_store_si128((__m128i*)cd, _mm256_cvttpd_epi32(minus_z));
        _mm_store_si128((__m128i*)cw, drawn);
        for (int k = 0; k < 4; k++) {
            Corner* o = &corners[i + k];
            o->drawn = cw[k];
            o->x = cx[k];
            o->y = cy[k];
            o->d = cd[k];
            o->u = p[k].u;
            o->v = p[k].v;
        }
    }
    for (; i < hi; i++) {
        const Vertex* p = &vertices[i];
        Corner* c = &corners[i];
        float w = (float)((double)(float)(-p->z) * 2.0);
        c->drawn = !(w >= -1.0f);
        c->x = ftoi((double)p->x * 255.0 / w + 256.0);
        c->y = ftoi((double)p->y * 255.0 / w + 192.0);
        c->d = ftoi(-(double)p->z);
        c->u = p->u;
        c->v = p->v;
    }
}

// Every row a face of the mesh may draw added to rows: a face draws only
// when its three corners are drawn, and only rows from its top corner's
// (0 at least) to before its bottom corner's (383 at most, tri_rows).
static void widen_rows(const Mesh& mesh, ZRows* rows)
{
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t i = 0; i < mesh.vertex_count; i++)
        if (corners[i].drawn) {
            int32_t y = corners[i].y;
            lo = y < lo ? y : lo;
            hi = y > hi ? y : hi;
        }
    lo = lo < 0 ? 0 : lo;
    hi = hi > 383 ? 383 : hi;
    if (lo >= hi)
        return;
    rows->first = lo < rows->first ? lo : rows->first;
    rows->end = hi > rows->end ? hi : rows->end;
}

static void project_band(void* job, int32_t band, int32_t bands)
{
    const Mesh& mesh = *(const Mesh*)job;
    int64_t n = mesh.vertex_count;
    project(mesh.vertices, (int32_t)(n * band / bands), (int32_t)(n * (band + 1) / bands));
}
#endif

// ---- room routines ----

int32_t draw_object_batched(const Mesh& mesh, uint8_t* picture, int32_t* zbuffer, ZRows* rows)
{
#if defined(__x86_64__)
    static const int32_t avx2 = __builtin_cpu_supports("avx2");
    int32_t n = mesh.vertex_count;
    if (!avx2 || n <= 0)
        return 0;
    if (n > corner_room) {
        Corner* grown = (Corner*)std::realloc(corners, (size_t)n * sizeof(Corner));
        if (!grown)
            return 0;   // no room for the projected corners: face by face instead
        corners = grown;
        corner_room = n;
    }
    if (reciprocal[1] == 0.0)
        for (int32_t w = 1; w < RECIPROCALS; w++)
            reciprocal[w] = 1.0 / (double)w;
    // Every corner is its own: a large object projects in bands too.
    if (n >= 512 && band_threads() > 1)
        run_bands(project_band, (void*)&mesh);
    else
        project(mesh.vertices, 0, n);
    if (rows)
        widen_rows(mesh, rows);
    if (band_threads() <= 1) {
        draw_faces(mesh, picture, zbuffer, 0, 1);
        return 1;
    }
    int32_t count = (mesh.face_count + WINDOW - 1) / WINDOW;
    if (count > window_room) {
        delete[] windows;
        windows = new (std::nothrow) Window[count];
        window_room = windows ? count : 0;
    }
    FaceJob job = {&mesh, picture, zbuffer, count <= window_room};
    if (job.shared)
        run_bands(spans_band, &job);
    // Most faces lie in a few bands: more bands than threads, so that the
    // threads share the rows that draw.
    run_bands_n(draw_band, &job, 3 * band_threads());
    return 1;
#else
    (void)mesh, (void)picture, (void)zbuffer, (void)rows;
    return 0;
#endif
}
