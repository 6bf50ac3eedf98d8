// Matrices and the object transform: rotation from the integer degree tables,
// translation, the view matrix, and the moving texture coordinates.
//
// Every entry and every transformed component is summed in double and stored
// into a float at the point where it is formed; the pictures depend on those
// roundings and on the summation orders below.  Each rounding goes through
// fround, because the next step reads the float back and an optimiser that
// inlines these routines into one another must not skip the rounding.
#include "engine3d/engine3d.h"
#include "engine3d/engine3d_local.h"
#include <cstdio>
#include <cstring>

// ---- module state ----
// None: the transform writes only the Mesh and the caller's view matrix.

// ---- internal helpers ----

// Whole degrees into 0..359.  Callers pass angles >= 0; a negative one is
// brought into range instead of reading outside the tables.
static int32_t deg_index(int32_t a)
{
    a %= 360;
    return a < 0 ? a + 360 : a;
}

// One vertex's unit normal and the texture coordinates it names, from its
// model normal (the sum of its faces' normals) through the whole matrix.
static void normal_of(const float* matrix, Vertex* p, const Vertex* model)
{
    // The normal goes through the whole matrix, translation included, so
    // the coordinates follow the object's place as well as its turning.
    float nrm[3];
    mat_apply(matrix, nrm, model->nx, model->ny, model->nz);
    int32_t c = p->use_count;
    if (c != 0) {
        nrm[0] = fround((double)nrm[0] / c);
        nrm[1] = fround((double)nrm[1] / c);
        nrm[2] = fround((double)nrm[2] / c);
        vec_normalize(nrm);
    } else {
        counten_ble_0();
    }
    p->nx = nrm[0];
    p->ny = nrm[1];
    p->nz = nrm[2];
    if (nrm[2] != 0.0f) {
        p->u = texel_coord(nrm[0], nrm[2], 1.0);
        p->v = texel_coord(nrm[1], nrm[2], 1.0);
    } else {
        counten_ble_0();
    }
}

#if defined(__x86_64__)
#include <immintrin.h>

// Four doubles rounded to float and read back: the asm keeps the floats, so
// no optimiser can drop the rounding.
__attribute__((target("avx2"))) static inline __m256d round4(__m256d d)
{
    __m128 f = _mm256_cvtpd_ps(d);
    __asm__("" : "+x"(f));
    return _mm256_cvtps_pd(f);
}

// normal_of for the four vertices vert[k] (model normals model[k]) in four
// lanes, with the same operations in the same order: packed double
// operations round each lane as the scalar ones do, cvtpd_ps is the
// rounding to float, and cvttpd_epi32 converts as ftoi does (INT32_MIN
// outside the range).  A vertex may stand in more than one lane.  0, with
// nothing written, when a vertex meets the diagnostic (no face uses it, or
// its normal's z is 0).
__attribute__((target("avx2"))) static int32_t normals4(const float* m, Vertex* const* vert,
                                                       const Vertex* const* model)
{
    alignas(32) double in[4][4];   // nx, ny, nz, use count by lane
    for (int k = 0; k < 4; k++) {
        if (vert[k]->use_count == 0)
            return 0;
        in[0][k] = model[k]->nx;
        in[1][k] = model[k]->ny;
        in[2][k] = model[k]->nz;
        in[3][k] = vert[k]->use_count;
    }
    __m256d x = _mm256_load_pd(in[0]), y = _mm256_load_pd(in[1]), z = _mm256_load_pd(in[2]);
    __m256d c = _mm256_load_pd(in[3]);
    // A vertex of one face (every vertex of a flat-faced object) divides by
    // 1, which changes nothing: four such skip the divisions.
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    int32_t shared = _mm256_movemask_pd(_mm256_cmp_pd(c, one, _CMP_NEQ_UQ));
    __m256d n[3];
    for (int r = 0; r < 3; r++) {   // mat_apply: y first, then x, z and the translation
        __m256d s = _mm256_add_pd(_mm256_mul_pd(y, _mm256_set1_pd(m[4 + r])), _mm256_mul_pd(x, _mm256_set1_pd(m[r])));
        s = _mm256_add_pd(s, _mm256_mul_pd(z, _mm256_set1_pd(m[8 + r])));
        n[r] = round4(_mm256_add_pd(s, _mm256_set1_pd(m[12 + r])));
        if (shared)
            n[r] = round4(_mm256_div_pd(n[r], c));
    }
    // vec_normalize: the sum y, x, z; a zero sum or length taken as 1.
    __m256d sum = _mm256_add_pd(_mm256_mul_pd(n[1], n[1]), _mm256_mul_pd(n[0], n[0]));
    sum = round4(_mm256_add_pd(sum, _mm256_mul_pd(n[2], n[2])));
    sum = _mm256_blendv_pd(sum, one, _mm256_cmp_pd(sum, zero, _CMP_EQ_OQ));
    __m256d len = round4(_mm256_sqrt_pd(sum));
    len = _mm256_blendv_pd(len, one, _mm256_cmp_pd(len, zero, _CMP_EQ_OQ));
    for (int r = 0; r < 3; r++)
        n[r] = round4(_mm256_div_pd(n[r], len));
    if (_mm256_movemask_pd(_mm256_cmp_pd(n[2], zero, _CMP_EQ_OQ)))
        return 0;
    // texel_coord with divisor 1: num / den * 256, truncated, low 8 bits + 128.
    const __m256d k256 = _mm256_set1_pd(256.0);
    __m128i u = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_div_pd(n[0], n[2]), k256));
    __m128i v = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_div_pd(n[1], n[2]), k256));
    const __m128i low = _mm_set1_epi32(0xFF), base = _mm_set1_epi32(128);
    u = _mm_add_epi32(_mm_and_si128(u, low), base);
    v = _mm_add_epi32(_mm_and_si128(v, low), base);
    alignas(16) float fx[4], fy[4], fz[4];
    alignas(16) int32_t iu[4], iv[4];
    _mm_store_ps(fx, _mm256_cvtpd_ps(n[0]));
    _mm_store_ps(fy, _mm256_cvtpd_ps(n[1]));
    _mm_store_ps(fz, _mm256_cvtpd_ps(n[2]));
    _mm_store_si128((__m128i*)iu, u);
    _mm_store_si128((__m128i*)iv, v);
    for (int k = 0; k < 4; k++) {
        vert[k]->nx = fx[k];
        vert[k]->ny = fy[k];
        vert[k]->nz = fz[k];
        vert[k]->u = iu[k];
        vert[k]->v = iv[k];
    }
    return 1;
}

// mat_apply of the model positions of vertices 0..3 into their view
// positions, in four lanes: the same products and sums in the same order,
// each lane rounded to float once at the end.
__attribute__((target("avx2"))) static void positions4(const float* m, Vertex* vert, const Vertex* model)
{
    // x, y, z (and nx) of each vertex, then one coordinate to a register.
    __m128 a = _mm_loadu_ps(&model[0].x), b = _mm_loadu_ps(&model[1].x);
    __m128 c = _mm_loadu_ps(&model[2].x), d = _mm_loadu_ps(&model[3].x);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    __m256d x = _mm256_cvtps_pd(a), y = _mm256_cvtps_pd(b), z = _mm256_cvtps_pd(c);
    alignas(16) float out[3][4];
    for (int r = 0; r < 3; r++) {   // y first, then x, z and the translation
        __m256d s = _mm256_add_pd(_mm256_mul_pd(y, _mm256_set1_pd(m[4 + r])), _mm256_mul_pd(x, _mm256_set1_pd(m[r])));
        s = _mm256_add_pd(s, _mm256_mul_pd(z, _mm256_set1_pd(m[8 + r])));
        _mm_store_ps(out[r], _mm256_cvtpd_ps(_mm256_add_pd(s, _mm256_set1_pd(m[12 + r]))));
    }
    for (int k = 0; k < 4; k++) {
        vert[k].x = out[0][k];
        vert[k].y = out[1][k];
        vert[k].z = out[2][k];
    }
}

// Vertex i's normal pass has the same inputs as vertex i - 1's: the same
// model normal, bit for bit, and the same use count.  The corners of one
// face of a flat-faced object follow one another so.
static inline bool repeats(const Vertex* vert, const Vertex* model, int32_t i)
{
    return i > 0 && vert[i].use_count == vert[i - 1].use_count &&
           std::memcmp(&model[i].nx, &model[i - 1].nx, 3 * sizeof(float)) == 0;
}

// The normal pass of n > 0 vertices: the first vertex of each run of
// repeats in groups of four lanes (the last group's spare lanes repeat its
// last vertex), then every repeat copies the results of the vertex before
// it, which normal_of would have given it.  0 when a group meets the
// diagnostic: the vertices written so far are ones normal_of writes in full,
// and the caller does the whole pass again vertex by vertex.
__attribute__((target("avx2"))) static int32_t normals_in_runs(const float* m, Vertex* vert, const Vertex* model,
                                                              int32_t n)
{
    Vertex* v[4];
    const Vertex* mo[4];
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++) {
        if (repeats(vert, model, i))
            continue;
        v[k] = &vert[i];
        mo[k] = &model[i];
        if (++k == 4) {
            if (!normals4(m, v, mo))
                return 0;
            k = 0;
        }
    }
    if (k > 0) {
        for (int32_t l = k; l < 4; l++) {
            v[l] = v[k - 1];
            mo[l] = mo[k - 1];
        }
        if (!normals4(m, v, mo))
            return 0;
    }
    for (int32_t i = 1; i < n; i++)
        if (repeats(vert, model, i)) {
            vert[i].nx = vert[i - 1].nx;
            vert[i].ny = vert[i - 1].ny;
            vert[i].nz = vert[i - 1].nz;
            vert[i].u = vert[i - 1].u;
            vert[i].v = vert[i - 1].v;
        }
    return 1;
}
#endif

// ---- public routines ----

void mat_identity(float* m)
{
    for (int i = 0; i < 16; i++)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void mat_rotate(int32_t ax, int32_t ay, int32_t az, float* m)
{
    ax = deg_index(ax);
    ay = deg_index(ay);
    az = deg_index(az);
    // Table values over 256, each rounded to float: cos 1 degree is 255/256,
    // so the rows are not quite of unit length.
    // (Multiples of 1/256 in -1..1: the roundings here are exact.)
    float sx = (float)(sin_deg[ax] * 0.00390625), cx = (float)(cos_deg[ax] * 0.00390625);
    float sy = (float)(sin_deg[ay] * 0.00390625), cy = (float)(cos_deg[ay] * 0.00390625);
    float sz = (float)(sin_deg[az] * 0.00390625), cz = (float)(cos_deg[az] * 0.00390625);

    // Rx . Ry . Rz for row vectors: x turn first, then y, then z.
    m[0] = fround((double)cy * cz);
    m[1] = fround((double)cy * sz);
    m[2] = -sy;
    m[3] = 0.0f;
    m[4] = fround((double)sx * sy * cz - (double)cx * sz);
    m[5] = fround((double)sx * sy * sz + (double)cx * cz);
    m[6] = fround((double)sx * cy);
    m[7] = 0.0f;
    m[8] = fround((double)cx * sy * cz + (double)sx * sz);
    m[9] = fround((double)cx * sy * sz - (double)sx * cz);
    m[10] = fround((double)cx * cy);
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void mat_mul(float* a, const float* b)
{
    float t[16];   // b may be a: the product is formed apart, then copied
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            const float* ar = a + 4 * r;
            // Row element 1 comes first, then 0, 2, 3: the sum is rounded in
            // this order.
            t[4 * r + c] = fround((double)ar[1] * b[4 + c] + (double)ar[0] * b[c] +
                                  (double)ar[2] * b[8 + c] + (double)ar[3] * b[12 + c]);
        }
    for (int i = 0; i < 16; i++)
        a[i] = t[i];
}

void mat_apply(const float* m, float* out, float x, float y, float z)
{
    // y first, then x, z and the translation, as the products are summed.
    float r0 = fround((double)y * m[4] + (double)x * m[0] + (double)z * m[8] + m[12]);
    float r1 = fround((double)y * m[5] + (double)x * m[1] + (double)z * m[9] + m[13]);
    float r2 = fround((double)y * m[6] + (double)x * m[2] + (double)z * m[10] + m[14]);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}

void transform_object(int32_t pos_x, int32_t pos_y, int32_t pos_z,
                      int32_t rot_x, int32_t rot_y, int32_t rot_z,
                      Mesh* mesh, float* view,
                      int32_t eye_x, int32_t eye_y, int32_t eye_z, int32_t remap_uv)
{
    int32_t ax = deg_index(rot_x), ay = deg_index(rot_y), az = deg_index(rot_z);
    float* rotation = mesh->rotation;
    float* matrix = mesh->matrix;

    mat_identity(view);
    mat_identity(rotation);
    mat_identity(matrix);
    mat_rotate(ax, ay, az, rotation);
    mat_mul(matrix, rotation);

    // The row becomes (eye_x - pos_x, eye_y - pos_y, pos_z - eye_z): x and y
    // are negated here and mirrored back by the projection.  The differences
    // wrap as 32-bit integers before they become floats.
    float dx = (float)(int32_t)((uint32_t)pos_x - (uint32_t)eye_x);
    float dy = (float)(int32_t)((uint32_t)pos_y - (uint32_t)eye_y);
    float dz = (float)(int32_t)((uint32_t)eye_z - (uint32_t)pos_z);
    matrix[12] = fround((double)matrix[12] - dx);
    matrix[13] = fround((double)matrix[13] - dy);
    matrix[14] = fround((double)matrix[14] - dz);

    // view was just reset, so this leaves matrix as it is.
    mat_mul(matrix, view);

    Vertex* vert = mesh->vertices;
    const Vertex* model = mesh->model;
    int32_t n = mesh->vertex_count;
    int32_t i = 0;
#if defined(__x86_64__)
    static const int32_t avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && engine_path == 0)
        for (; i + 4 <= n; i += 4)
            positions4(matrix, vert + i, model + i);
#endif
    for (; i < n; i++) {
        float pos[3];
        mat_apply(matrix, pos, model[i].x, model[i].y, model[i].z);
        vert[i].x = pos[0];
        vert[i].y = pos[1];
        vert[i].z = pos[2];
    }

    if (remap_uv != 1)
        return;
#if defined(__x86_64__)
    if (avx2 && engine_path == 0 && n > 0 && normals_in_runs(matrix, vert, model, n))
        return;
#endif
    for (int32_t i = 0; i < n; i++)
        normal_of(matrix, &vert[i], &model[i]);
}
