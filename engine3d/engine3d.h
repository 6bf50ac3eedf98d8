// engine3d: 3D Studio ASCII objects, the Mesh record, matrices and the object
// transform, the textured triangle rasterizer and the depth buffer.
//
// Conventions of this room:
//  - Vectors as base/base.h defines them.  Geometry is kept in floats and
//    computed in double.
//  - Matrices are 16 floats, row-major, element (r, c) at 4r + c; points are
//    row vectors on the left: (x, y, z, 1) . M.  Row 3 is the translation.
//  - View space: z grows away from the viewer, larger x lies further left on
//    the screen, larger y further up.  Only z > 0.5 is drawn.
//  - ZBuffer (base/base.h): 0 = empty, a drawn pixel holds its depth key
//    1..65535, larger is nearer.
//  - Textures are 256 x 256 texels, 3 bytes blue, green, red, rows of 768
//    bytes, at the start of a Picture-sized block.
//  - Float to integer conversion always goes through ftoi() (base/base.h).
//
// Errors: only the object loader can fail; it returns 0 or its exit status
// and fills a Report (base/base.h).  Nothing here prints a failure or ends
// the program; "counten ble 0" is a diagnostic, not a failure.
//
// Stands on: base (ftoi, the degree tables, the vectors, the key-wait hook).
#pragma once
#include <cstdint>
#include "base/base.h"

struct Vertex {
    float x, y, z;          // position: object space in model, view space in vertices
    float nx, ny, nz;       // normal: sum of face normals, or their unit average
    int32_t use_count;      // face corners naming this vertex
    int32_t u, v;           // texture coordinates in texels, 128..383 when set
};

struct Face {
    int32_t a, b, c;        // 0-based corner indices, in file order
    float nx, ny, nz;       // unit face normal
};

struct Mesh {
    Vertex* vertices;       // working array, rewritten by transform_object
    Vertex* model;          // copy taken at the end of loading, read only after
    Face* faces;
    int32_t vertex_count;
    int32_t face_count;
    int32_t reserved[2];    // in the record's layout only: never set or read
    float rotation[16];     // the rotation alone
    float matrix[16];       // rotation, translation and view
    const uint8_t* texture; // 256 x 256 texture, set by the scene that draws the mesh
};

// --- ASC objects (asc.cpp) ---
// Loads the first object of a 3D Studio ASCII file into mesh; 0, or status 2
// with the report (the file's messages are in asc.cpp).
int load_asc(const char* path, Mesh* mesh, int32_t bake_uv, Report* report);
void free_object(Mesh* mesh);   // releases vertices, model, faces; leaves the record's fields

// --- matrices and transform (transform.cpp) ---
void mat_identity(float* m);
void mat_rotate(int32_t ax, int32_t ay, int32_t az, float* m);
void mat_mul(float* a, const float* b);                        // a := a x b
void mat_apply(const float* m, float* out, float x, float y, float z);
void transform_object(int32_t pos_x, int32_t pos_y, int32_t pos_z,
                      int32_t rot_x, int32_t rot_y, int32_t rot_z,
                      Mesh* mesh, float* view,
                      int32_t eye_x, int32_t eye_y, int32_t eye_z, int32_t remap_uv);

// --- rasterizer (raster3d.cpp) ---
void tri_texture(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t xc, int32_t yc,
                 int32_t ua, int32_t va, int32_t ub, int32_t vb, int32_t uc, int32_t vc,
                 int32_t da, int32_t db, int32_t dc,
                 uint8_t* picture, const uint8_t* texture, int32_t* zbuffer);

// --- objects and the depth buffer (draw.cpp) ---
void clear_zbuffer(int32_t* zbuffer, int32_t fill);   // byte fill with the low 8 bits of fill
// Draw modes: DRAW_TEXTURED (textured, depth-tested) is the one mode there
// is; any other mode, or a mesh without a texture, draws nothing.
enum { DRAW_TEXTURED = 4 };
void draw_object(Mesh mesh, int32_t mode, uint8_t* picture, int32_t* zbuffer);
// A depth buffer cleared only where it was drawn: ZRows follows one buffer,
// whose rows outside first .. end - 1 hold the byte fill of its last clear
// (fill -1: unknown, the next clear is a whole one).  draw_object_rows is
// draw_object that widens the rows by those it may have written;
// clear_zbuffer_rows is clear_zbuffer that fills only them when the fill is
// the same, and leaves none.  Whoever writes the buffer otherwise sets fill
// to -1.
struct ZRows {
    int32_t first, end;
    int32_t fill;
};
enum { ZROWS_UNKNOWN = -1 };
void draw_object_rows(const Mesh& mesh, int32_t mode, uint8_t* picture, int32_t* zbuffer, ZRows* rows);
void clear_zbuffer_rows(int32_t* zbuffer, int32_t fill, ZRows* rows);
void draw_face(int32_t i, int32_t mode, Mesh mesh, uint8_t* picture, int32_t* zbuffer);
// Which draw_object path runs (draw.cpp): 0 the fastest this processor has,
// 1 the plain face-by-face one.  Both write the same bytes: the benchmark
// and the tests set it to compare them.
extern int32_t engine_path;

// --- threads for object draws ---
// On the AVX2 path an object is drawn on base's row-band pool (run_bands,
// band_set_threads), each band taking every bands-th band of eight rows and
// every face in order: the bytes are the same for any count.
