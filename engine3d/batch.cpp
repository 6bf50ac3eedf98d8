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

static inline int32_t div32(int32_t n, int32_t d)
{
    if (d == -1)
        return (int32_t)(0u - (uint32_t)n);
    return n / d;
}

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

// tex_span eight pixels at a time: the depth test and the texel offsets in
// lanes, the texels of the pixels that pass gathered, their three bytes
// blended into the picture.  The blend loads and stores 32 bytes from the
// first pixel on; bytes past the span go back as they were, and never past
// the row.  A texel whose four
// bytes would reach past the texture's block takes tex_span's careful way.
__attribute__((target("avx2"))) static inline void span_avx2(uint8_t* prow, int32_t* zrow, int32_t left,
                                                             int32_t right, uint32_t u0, uint32_t v0, uint32_t d0,
                                                             uint32_t du0, uint32_t dv0, uint32_t dd0,
                                                             const uint8_t* texture)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i du = _mm256_set1_epi32((int32_t)du0), dv = _mm256_set1_epi32((int32_t)dv0), dd = _mm256_set1_epi32((int32_t)dd0);
    __m256i u = _mm256_add_epi32(_mm256_set1_epi32((int32_t)u0), _mm256_mullo_epi32(du, lane));
    __m256i v = _mm256_add_epi32(_mm256_set1_epi32((int32_t)v0), _mm256_mullo_epi32(dv, lane));
    __m256i d = _mm256_add_epi32(_mm256_set1_epi32((int32_t)d0), _mm256_mullo_epi32(dd, lane));
    du = _mm256_slli_epi32(du, 3);
    dv = _mm256_slli_epi32(dv, 3);
    dd = _mm256_slli_epi32(dd, 3);
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    for (int32_t x = left; x < right; x += 8) {
        __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(right - x), lane);
        __m256i key = _mm256_srli_epi32(d, 16);
        __m256i z = _mm256_maskload_epi32(zrow + x, in);
        __m256i pass = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(z, key),
                                                           _mm256_cmpeq_epi32(key, _mm256_setzero_si256())), in);
        if (!_mm256_testz_si256(pass, pass)) {
            __m256i t = _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(v, 16), 8), _mm256_srli_epi32(u, 16));
            __m256i t3 = _mm256_add_epi32(t, _mm256_slli_epi32(t, 1));
            __m256i off = _mm256_or_si256(_mm256_andnot_si256(low16, t), _mm256_and_si256(t3, low16));
            __m256i far = _mm256_and_si256(pass, _mm256_cmpgt_epi32(_mm256_add_epi32(off, _mm256_set1_epi32(INT32_MIN)),
                                                                   _mm256_set1_epi32(INT32_MIN + PICTURE_BYTES - 4)));
            // Near the row's end the 32-byte store would reach the next row,
            // which may be another thread's: those pixels go one at a time.
            if (!_mm256_testz_si256(far, far) || x > 501) {
                int32_t n = right - x < 8 ? right - x : 8;
                tex_span(prow, zrow, x, x + n, (uint32_t)_mm256_extract_epi32(u, 0), (uint32_t)_mm256_extract_epi32(v, 0),
                         (uint32_t)_mm256_extract_epi32(d, 0), du0, dv0, dd0, texture);
            } else {
                __m256i texel = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int*)texture, off, pass, 1);
                _mm256_maskstore_epi32(zrow + x, pass, key);
                __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(texel, pack), join);
                __m256i where = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pass, pack), join);
                uint8_t* px = prow + x * 3;
                __m256i old = _mm256_loadu_si256((const __m256i*)px);
                _mm256_storeu_si256((__m256i*)px, _mm256_blendv_epi8(old, bytes, where));
            }
        }
        u = _mm256_add_epi32(u, du);
        v = _mm256_add_epi32(v, dv);
        d = _mm256_add_epi32(d, dd);
    }
}
// trunc(n / w) in eight lanes: w in 1..65535, r = RN(1 / w) in two halves.
__attribute__((target("avx2"))) static inline __m256i quotients8(__m256i n, __m256d rlo, __m256d rhi)
{
    __m128i lo = quotients4(_mm256_castsi256_si128(n), rlo);
    __m128i hi = quotients4(_mm256_extracti128_si256(n, 1), rhi);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Rows walked eight at a time, one row to a lane, with no branch on the
// data: every edge is evaluated on every row, the ends picked by blends in
// the order AB, BC, CA (the first edge to reach an end keeps it on equal
// columns), each span's steps taken from its whole width.  Then the spans
// are drawn from top to bottom.
__attribute__((target("avx2"))) static void triangle_avx2(const Corner* a, const Corner* b, const Corner* c,
                                                          uint8_t* picture, const uint8_t* texture,
                                                          int32_t* zbuffer, int32_t band, int32_t bands)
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
    // One thread walks the rows eight at a time from the top; with several,
    // each takes every bands-th band of eight rows, from its first one that
    // reaches the triangle.
    int32_t y = ymin, step = 8;
    if (bands > 1) {
        int32_t first = ymin >> 3;
        first += (int32_t)(((uint32_t)band - (uint32_t)first % (uint32_t)bands + (uint32_t)bands) % (uint32_t)bands);
        y = first * 8;
        step = 8 * bands;
    }
    for (; y < ymax; y += step) {
        __m256i yy = _mm256_add_epi32(_mm256_set1_epi32(y), lane);
        __m256i live = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(ymin), yy),
                                           _mm256_cmpgt_epi32(_mm256_set1_epi32(ymax), yy));
        __m256i right = _mm256_setzero_si256(), left = _mm256_set1_epi32(512);
        __m256i ur = right, vr = right, dr = right, ul = right, vl = right, dl = right;
        for (int e = 0; e < 3; e++) {
            __m256i k = _mm256_sub_epi32(yy, top[e]);   // wraps past rows above the edge
            __m256i on = _mm256_and_si256(live, _mm256_cmpeq_epi32(_mm256_min_epu32(k, rows[e]), k));
            __m256i xi = _mm256_srai_epi32(_mm256_add_epi32(bx[e], _mm256_mullo_epi32(k, sx[e])), 16);
            __m256i u = _mm256_add_epi32(bu[e], _mm256_mullo_epi32(k, su[e]));
            __m256i v = _mm256_add_epi32(bv[e], _mm256_mullo_epi32(k, sv[e]));
            __m256i d = _mm256_add_epi32(bd[e], _mm256_mullo_epi32(k, sd[e]));
            __m256i gt = _mm256_and_si256(on, _mm256_cmpgt_epi32(xi, right));
            __m256i lt = _mm256_and_si256(on, _mm256_cmpgt_epi32(left, xi));
            right = _mm256_blendv_epi8(right, xi, gt);
            ur = _mm256_blendv_epi8(ur, u, gt);
            vr = _mm256_blendv_epi8(vr, v, gt);
            dr = _mm256_blendv_epi8(dr, d, gt);
            left = _mm256_blendv_epi8(left, xi, lt);
            ul = _mm256_blendv_epi8(ul, u, lt);
            vl = _mm256_blendv_epi8(vl, v, lt);
            dl = _mm256_blendv_epi8(dl, d, lt);
        }
        __m256i x0 = _mm256_max_epi32(left, _mm256_setzero_si256());
        __m256i x1 = _mm256_min_epi32(right, _mm256_set1_epi32(512));
        int32_t drawn = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(x1, x0)));
        if (!drawn)
            continue;
        // Where a row draws, both ends were set by an edge and 1 <= w <= 65535;
        // elsewhere w is replaced by 1 so that no lane divides by 0.
        __m256i w = _mm256_sub_epi32(right, left);
        w = _mm256_max_epi32(w, _mm256_set1_epi32(1));
        __m256d one = _mm256_set1_pd(1.0);
        __m256d rlo = _mm256_div_pd(one, _mm256_cvtepi32_pd(_mm256_castsi256_si128(w)));
        __m256d rhi = _mm256_div_pd(one, _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)));
        __m256i du = quotients8(_mm256_sub_epi32(ur, ul), rlo, rhi);
        __m256i dv = quotients8(_mm256_sub_epi32(vr, vl), rlo, rhi);
        __m256i dd = quotients8(_mm256_sub_epi32(dr, dl), rlo, rhi);
        // A span starting left of column 0 carries its values at column 0.
        __m256i skip = _mm256_max_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), left), _mm256_setzero_si256());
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
#endif

// ---- row bands ----
#if defined(__x86_64__)
// Each band draws every face of the object in order, but only the rows of
// its own bands of eight: every pixel is written by one thread, in the
// faces' order, so the bytes are those of one thread.

struct FaceJob {
    const Mesh* mesh;
    uint8_t* picture;
    int32_t* zbuffer;
};

__attribute__((target("avx2"))) static void draw_faces(const Mesh& mesh, uint8_t* picture, int32_t* zbuffer,
                                                       int32_t band, int32_t bands)
{
    int32_t n = mesh.vertex_count;
    for (int32_t i = 0; i < mesh.face_count; i++) {
        const Face* f = &mesh.faces[i];
        if ((uint32_t)f->a >= (uint32_t)n || (uint32_t)f->b >= (uint32_t)n || (uint32_t)f->c >= (uint32_t)n)
            continue;
        const Corner *a = &corners[f->a], *b = &corners[f->b], *c = &corners[f->c];
        if (a->drawn & b->drawn & c->drawn)
            triangle_avx2(a, b, c, picture, mesh.texture, zbuffer, band, bands);
    }
}

static void draw_band(void* job, int32_t band, int32_t bands)
{
    const FaceJob* j = (const FaceJob*)job;
    draw_faces(*j->mesh, j->picture, j->zbuffer, band, bands);
}
#endif

// ---- room routines ----

int32_t draw_object_batched(const Mesh& mesh, uint8_t* picture, int32_t* zbuffer)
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
    for (int32_t i = 0; i < n; i++) {
        const Vertex* p = &mesh.vertices[i];
        Corner* c = &corners[i];
        float w = (float)((double)(float)(-p->z) * 2.0);
        c->drawn = !(w >= -1.0f);
        c->x = ftoi((double)p->x * 255.0 / w + 256.0);
        c->y = ftoi((double)p->y * 255.0 / w + 192.0);
        c->d = ftoi(-(double)p->z);
        c->u = p->u;
        c->v = p->v;
    }
    FaceJob job = {&mesh, picture, zbuffer};
    run_bands(draw_band, &job);
    return 1;
#else
    (void)mesh, (void)picture, (void)zbuffer;
    return 0;
#endif
}
