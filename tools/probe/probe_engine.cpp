// Probe commands over the object engine: the transform, whole objects, and
// one textured triangle.
#include "tools/probe/probe.h"
#include "engine3d/engine3d.h"
#include "effects/effects.h"
#include "video/video.h"
#include <cstdio>

// ---- module state ----
static ZBuffer probe_zbuffer;   // 512 x 384 entries, for draw and tri
static float probe_view[16];    // the one view matrix every transform call gets

// ---- helpers ----

static void print_matrix(const char* name, const float* m)
{
    std::printf("%s", name);
    for (int i = 0; i < 16; i++) {
        std::putchar(' ');
        print_float(m[i]);
    }
    std::putchar('\n');
}

// One line per working vertex, in the form the asc command prints.
static void print_vertices(const Mesh* mesh)
{
    for (int32_t i = 0; i < mesh->vertex_count; i++) {
        const Vertex* p = &mesh->vertices[i];
        std::printf("v %d", i);
        const float f[6] = {p->x, p->y, p->z, p->nx, p->ny, p->nz};
        for (float x : f) {
            std::putchar(' ');
            print_float(x);
        }
        std::printf(" %d %d %d\n", p->use_count, p->u, p->v);
    }
}

// The z-buffer file: little-endian signed 32-bit entries.
static void read_zbuffer(const char* path, int32_t* z)
{
    std::vector<uint8_t> b = read_exact(path, sizeof(ZBuffer));
    for (int i = 0; i < ZBUFFER_ENTRIES; i++)
        z[i] = (int32_t)((uint32_t)b[4 * i] | (uint32_t)b[4 * i + 1] << 8 |
                         (uint32_t)b[4 * i + 2] << 16 | (uint32_t)b[4 * i + 3] << 24);
}

static void write_zbuffer(const char* path, const int32_t* z)
{
    std::vector<uint8_t> b(sizeof(ZBuffer));
    for (int i = 0; i < ZBUFFER_ENTRIES; i++) {
        uint32_t e = (uint32_t)z[i];
        b[4 * i] = (uint8_t)e;
        b[4 * i + 1] = (uint8_t)(e >> 8);
        b[4 * i + 2] = (uint8_t)(e >> 16);
        b[4 * i + 3] = (uint8_t)(e >> 24);
    }
    write_whole(path, b.data(), b.size());
}

// Loads FILE with BAKE and transforms it with the next seven arguments
// (PX PY PZ RX RY RZ REMAP), REPEAT times, eye at the origin.
static void load_and_transform(char** argv, int32_t repeat, Mesh* mesh)
{
    int32_t bake = arg_int(argv[2]);
    int32_t a[7];
    for (int i = 0; i < 7; i++)
        a[i] = arg_int(argv[3 + i]);
    degtbl();
    Report report;
    if (load_asc(argv[1], mesh, bake, &report))
        loader_fail(report);
    for (int32_t r = 0; r < repeat; r++)
        transform_object(a[0], a[1], a[2], a[3], a[4], a[5], mesh, probe_view, 0, 0, 0, a[6]);
}

// ---- commands ----

int cmd_transform(int argc, char** argv)
{
    const char* usage = "transform FILE BAKE PX PY PZ RX RY RZ REMAP [REPEAT]";
    expect_args(argc, 9, 10, usage);
    int32_t repeat = argc > 10 ? arg_int(argv[10]) : 1;
    if (repeat < 0 || repeat > TRANSFORM_MAX_REPEAT)
        usage_error("molvern-probe: REPEAT must be 0 to %d (%d)", TRANSFORM_MAX_REPEAT, repeat);
    for (int i = 2; i <= 9; i++)
        arg_int(argv[i]);   // every number is checked before the file is read
    Mesh mesh = {};
    load_and_transform(argv, repeat, &mesh);
    print_matrix("rotation", mesh.rotation);
    print_matrix("matrix", mesh.matrix);
    print_vertices(&mesh);
    free_object(&mesh);
    return 0;
}

int cmd_draw(int argc, char** argv)
{
    expect_args(argc, 13, 13, "draw FILE BAKE PX PY PZ RX RY RZ REMAP TEXTURE DEST OUT ZOUT");
    for (int i = 2; i <= 9; i++)
        arg_int(argv[i]);
    std::vector<uint8_t> texture = read_texture(argv[10]);
    std::vector<uint8_t> picture = read_picture(argv[11]);
    Mesh mesh = {};
    load_and_transform(argv, 1, &mesh);
    mesh.texture = texture.data();
    clear_zbuffer(probe_zbuffer, -65536);
    draw_object(mesh, 4, picture.data(), probe_zbuffer);
    write_whole(argv[12], picture.data(), picture.size());
    write_zbuffer(argv[13], probe_zbuffer);
    free_object(&mesh);
    return 0;
}

int cmd_tri(int argc, char** argv)
{
    expect_args(argc, 20, 20,
                "tri XA YA XB YB XC YC UA VA UB VB UC VC DA DB DC TEXTURE DEST ZIN OUT ZOUT");
    int32_t a[15];
    for (int i = 0; i < 15; i++)
        a[i] = arg_int(argv[i + 1]);
    std::vector<uint8_t> texture = read_texture(argv[16]);
    std::vector<uint8_t> picture = read_picture(argv[17]);
    read_zbuffer(argv[18], probe_zbuffer);
    tri_texture(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                a[12], a[13], a[14], picture.data(), texture.data(), probe_zbuffer);
    write_whole(argv[19], picture.data(), picture.size());
    write_zbuffer(argv[20], probe_zbuffer);
    return 0;
}
