// Whole objects: the depth buffer clear, and each face projected onto the
// screen and handed to the triangle rasterizer.
#include "engine3d/engine3d.h"
#include "engine3d/engine3d_local.h"

// ---- module state ----
// A frame's state is the caller's picture and z-buffer.
int32_t engine_path;            // 0: the whole-object path where it runs, 1: face by face

// ---- public routines ----

void clear_zbuffer(int32_t* zbuffer, int32_t fill)
{
    // A byte fill, not an entry fill: 0xFFFF0000 clears every entry to 0,
    // and a low byte of 0x7F makes every entry nearer than any key.
    fill_bands(zbuffer, (int)((uint32_t)fill & 0xFFu), sizeof(ZBuffer));
}

void draw_object(Mesh mesh, int32_t mode, uint8_t* picture, int32_t* zbuffer)
{
    // File order: on equal keys the later face wins.
    if (mode == DRAW_TEXTURED && mesh.texture != nullptr && engine_path == 0 && draw_object_batched(mesh, picture, zbuffer))
        return;
    for (int32_t i = 0; i < mesh.face_count; i++)
        draw_face(i, mode, mesh, picture, zbuffer);
}

void draw_object_rows(const Mesh& mesh, int32_t mode, uint8_t* picture, int32_t* zbuffer, ZRows* rows)
{
    if (mode != DRAW_TEXTURED || mesh.texture == nullptr)
        return;
    if (engine_path == 0 && draw_object_batched(mesh, picture, zbuffer, rows))
        return;
    for (int32_t i = 0; i < mesh.face_count; i++)
        draw_face(i, mode, mesh, picture, zbuffer);
    rows->first = 0;   // face by face the rows are not followed
    rows->end = 384;
}

void clear_zbuffer_rows(int32_t* zbuffer, int32_t fill, ZRows* rows)
{
    int32_t byte = (int32_t)((uint32_t)fill & 0xFFu);
    if (rows->fill != byte)
        clear_zbuffer(zbuffer, fill);
    else if (rows->first < rows->end)
        fill_bands(zbuffer + rows->first * 512, byte, (size_t)(rows->end - rows->first) * 512 * sizeof(int32_t));
    rows->first = 384;
    rows->end = 0;
    rows->fill = byte;
}

void draw_face(int32_t i, int32_t mode, Mesh mesh, uint8_t* picture, int32_t* zbuffer)
{
    if (mode != DRAW_TEXTURED || mesh.texture == nullptr || i < 0 || i >= mesh.face_count)
        return;
    const Face* f = &mesh.faces[i];
    int32_t n = mesh.vertex_count;
    // A face naming a vertex the mesh does not have is not drawn, rather than
    // read from outside the array.
    if (f->a < 0 || f->a >= n || f->b < 0 || f->b >= n || f->c < 0 || f->c >= n)
        return;
    const Vertex* corner[3] = {&mesh.vertices[f->a], &mesh.vertices[f->b], &mesh.vertices[f->c]};

    int32_t xs[3], ys[3], d[3];
    for (int k = 0; k < 3; k++) {
        const Vertex* p = corner[k];
        // w = -2z rounded to float; a corner at z <= 0.5 drops the whole face.
        float w = (float)((double)(float)(-p->z) * 2.0);
        if (w >= -1.0f)
            return;
        // Dividing by -2z mirrors x and y: larger x lands further left,
        // larger y further up.
        xs[k] = ftoi((double)p->x * 255.0 / w + 256.0);
        ys[k] = ftoi((double)p->y * 255.0 / w + 192.0);
        d[k] = ftoi(-(double)p->z);
    }
    tri_texture(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2],
                corner[0]->u, corner[0]->v, corner[1]->u, corner[1]->v, corner[2]->u, corner[2]->v,
                d[0], d[1], d[2], picture, mesh.texture, zbuffer);
}
