// enginebench [FILE BAKE PX PY PZ REMAP]: times one object frame
// (transform_object + clear_zbuffer + draw_object) against one flip_512_384
// of a Picture in the same run, and prints the ratio.  Without a file the
// object is a torus of 4,608 faces made here, turning at (0, 0, 35), where it covers about a third of the screen.
#include "engine3d/engine3d.h"
#include "engine3d/engine3d_local.h"   // engine_path
#include "video/video.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// ---- module state ----
static Picture work;            // the frame being drawn
static Picture background;      // copied into work by the flip being timed
static Picture texture;         // 256 x 256 texels at the start
static ZBuffer zbuf;
static float view[16];
static std::vector<Vertex> torus_vertices, torus_model;   // the built-in object
static std::vector<Face> torus_faces;

static const int FRAMES = 300;  // timed, after one untimed frame

static void make_torus(Mesh* m, int rings, int segments, double big, double small)
{
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < segments; j++) {
            double a = 2 * M_PI * i / rings, b = 2 * M_PI * j / segments;
            Vertex v = {};
            v.x = (float)((big + small * std::cos(b)) * std::cos(a));
            v.y = (float)((big + small * std::cos(b)) * std::sin(a));
            v.z = (float)(small * std::sin(b));
            torus_vertices.push_back(v);
        }
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < segments; j++) {
            int p = i * segments + j, q = ((i + 1) % rings) * segments + j;
            int p1 = i * segments + (j + 1) % segments, q1 = ((i + 1) % rings) * segments + (j + 1) % segments;
            torus_faces.push_back(Face{p, q, q1, 0, 0, 0});
            torus_faces.push_back(Face{p, q1, p1, 0, 0, 0});
        }
    for (Face& f : torus_faces) {
        const Vertex &a = torus_vertices[f.a], &b = torus_vertices[f.b], &c = torus_vertices[f.c];
        float n[3];
        vec_cross(n, a.x - c.x, a.y - c.y, a.z - c.z, b.x - c.x, b.y - c.y, b.z - c.z);
        vec_normalize(n);
        for (int k : {f.a, f.b, f.c}) {
            torus_vertices[k].nx += n[0];
            torus_vertices[k].ny += n[1];
            torus_vertices[k].nz += n[2];
            torus_vertices[k].use_count++;
        }
    }
    torus_model = torus_vertices;
    m->vertices = torus_vertices.data();
    m->model = torus_model.data();
    m->faces = torus_faces.data();
    m->vertex_count = (int32_t)torus_vertices.size();
    m->face_count = (int32_t)torus_faces.size();
}

static double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv)
{
    if (argc != 1 && argc != 7) {
        std::fprintf(stderr, "usage: enginebench [FILE BAKE PX PY PZ REMAP]\n");
        return 64;
    }
    // MOLVERN_ENGINE_PATH=1 times the plain face-by-face path.
    const char* path = std::getenv("MOLVERN_ENGINE_PATH");
    engine_path = path ? std::atoi(path) : 0;
    degtbl();
    mekktbl();
    for (int i = 0; i < PICTURE_BYTES; i++) {
        texture[i] = (uint8_t)(i * 13 + i / 768);
        background[i] = (uint8_t)(i / 1536);
    }
    Mesh mesh = {};
    int32_t px = 0, py = 0, pz = 35, remap = 1;
    if (argc == 7) {
        Report report;
        if (load_asc(argv[1], &mesh, std::atoi(argv[2]), &report)) {
            report_print(&report, "enginebench");
            return report.status;
        }
        px = std::atoi(argv[3]);
        py = std::atoi(argv[4]);
        pz = std::atoi(argv[5]);
        remap = std::atoi(argv[6]);
    } else {
        make_torus(&mesh, 96, 24, 17.0, 9.0);
    }
    mesh.texture = texture;

    // The same frame protocol as a scene: the background copy is timed as
    // the unit, the object frame against it.  Medians, as the machine may be
    // busy with other work.
    uint64_t pixels = 0;
    std::vector<double> t_obj, t_flip;
    for (int f = 0; f <= FRAMES; f++) {
        double t0 = seconds();
        flip_512_384(background, work);
        double t1 = seconds();
        transform_object(px, py, pz, 2 * f, f, f, &mesh, view, 0, 0, 0, remap);
        clear_zbuffer(zbuf, -65536);
        draw_object(mesh, 4, work, zbuf);
        double t2 = seconds();
        if (f == 0)
            continue;
        t_flip.push_back(t1 - t0);
        t_obj.push_back(t2 - t1);
        for (int32_t e : zbuf)
            pixels += e != 0;
    }
    std::printf("faces %d, vertices %d, %d frames, %.0f object pixels a frame\n", mesh.face_count,
                mesh.vertex_count, FRAMES, (double)pixels / FRAMES);
    double flip = median(t_flip), obj = median(t_obj);
    std::printf("median: flip_512_384 %.1f us, object frame %.1f us, ratio %.2f\n", flip * 1e6,
                obj * 1e6, obj / flip);
    flip = *std::min_element(t_flip.begin(), t_flip.end());
    obj = *std::min_element(t_obj.begin(), t_obj.end());
    std::printf("best:   flip_512_384 %.1f us, object frame %.1f us, ratio %.2f\n", flip * 1e6,
                obj * 1e6, obj / flip);
    if (argc == 7)
        free_object(&mesh);
    return 0;
}
