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
    for (int32_t i = 0; i < n; i++) {
        float pos[3];
        mat_apply(matrix, pos, model[i].x, model[i].y, model[i].z);
        vert[i].x = pos[0];
        vert[i].y = pos[1];
        vert[i].z = pos[2];
    }

    if (remap_uv != 1)
        return;
    for (int32_t i = 0; i < n; i++) {
        Vertex* p = &vert[i];
        // The normal goes through the whole matrix, translation included, so
        // the coordinates follow the object's place as well as its turning.
        float nrm[3];
        mat_apply(matrix, nrm, model[i].nx, model[i].ny, model[i].nz);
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
}
