#include "engine3d/engine3d.h"
#include "engine3d/engine3d_local.h"   // engine_path
#include "output/output.h"             // stdout_redirect
#include "effects/effects.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Transform : ::testing::Test {
    static void SetUpTestSuite() { degtbl(); }
};

// A mesh over caller-owned arrays; model holds the given vertices.
struct TestMesh {
    std::vector<Vertex> vertices, model;
    Mesh mesh = {};
    explicit TestMesh(std::vector<Vertex> v) : vertices(v), model(v)
    {
        mesh.vertices = vertices.data();
        mesh.model = model.data();
        mesh.vertex_count = (int32_t)v.size();
    }
};

Vertex vertex(float x, float y, float z, float nx = 0, float ny = 0, float nz = 0, int use = 1)
{
    Vertex v = {};
    v.x = x; v.y = y; v.z = z;
    v.nx = nx; v.ny = ny; v.nz = nz;
    v.use_count = use;
    return v;
}

std::vector<float> upper3x3(const float* m)
{
    return {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
}

const float P60 = 1152921504606846976.0f;   // 2^60
const float P30 = 1073741824.0f;            // 2^30

} // namespace

TEST_F(Transform, RotationFromTheDegreeTables)
{
    const float s1 = 4 / 256.0f, c1 = 255 / 256.0f;
    struct { int ax, ay, az; std::vector<float> want; } cases[] = {
        {0, 0, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {90, 0, 0, {1, 0, 0, 0, 0, 1, 0, -1, 0}},
        {0, 90, 0, {0, 0, -1, 0, 1, 0, 1, 0, 0}},
        {0, 0, 90, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
        {1, 0, 0, {1, 0, 0, 0, c1, s1, 0, -s1, c1}},   // cos 1 degree is 255/256
        {30, 0, 0, {1, 0, 0, 0, 221 / 256.0f, 127 / 256.0f, 0, -127 / 256.0f, 221 / 256.0f}},
    };
    for (auto& c : cases) {
        float m[16];
        std::memset(m, 0x55, sizeof m);
        mat_rotate(c.ax, c.ay, c.az, m);
        EXPECT_EQ(upper3x3(m), c.want) << c.ax << " " << c.ay << " " << c.az;
        for (int i : {3, 7, 11, 12, 13, 14})
            EXPECT_EQ(m[i], 0.0f) << i;
        EXPECT_EQ(m[15], 1.0f);
    }
}

TEST_F(Transform, MatMulAndApplySumInDoubleInTheirOrder)
{
    // With B all ones each entry is the sum of A's row: 1 survives only when
    // the sum is kept in double, and only when row element 3 comes last.
    float a[16] = {1, P30, -P30, 0, 0, P60, -P60, 1, 2, 3, 4, 5, 0, 0, 0, 0};
    float ones[16];
    for (float& x : ones)
        x = 1;
    mat_mul(a, ones);
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(a[c], 1.0f) << c;
        EXPECT_EQ(a[4 + c], 1.0f) << c;
        EXPECT_EQ(a[8 + c], 14.0f) << c;
        EXPECT_EQ(a[12 + c], 0.0f) << c;
    }

    // A product of a matrix with itself (B may be A).
    float r[16], r2[16];
    mat_rotate(90, 0, 0, r);
    mat_rotate(180, 0, 0, r2);
    mat_mul(r, r);
    EXPECT_EQ(upper3x3(r), upper3x3(r2));

    // mat_apply: y, x, z, then the translation.
    float m[16] = {1, 0, 2, 0, P30, P60, 3, 0, -P30, -P60, 4, 0, 0, 1, 5, 0};
    float out[3];
    mat_apply(m, out, 1, 1, 1);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 14.0f);
}

TEST_F(Transform, PlacesTheObjectAndLeavesViewIdentity)
{
    TestMesh t({vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)});
    float view[16];
    std::memset(view, 0x55, sizeof view);
    transform_object(40, 40, 70, 0, 0, 0, &t.mesh, view, 0, 0, 0, 0);
    float id[16];
    mat_identity(id);
    EXPECT_EQ(std::vector<float>(view, view + 16), std::vector<float>(id, id + 16));
    EXPECT_EQ(std::vector<float>(t.mesh.rotation, t.mesh.rotation + 16), std::vector<float>(id, id + 16));
    auto pos = [&](int i) { return std::vector<float>{t.vertices[i].x, t.vertices[i].y, t.vertices[i].z}; };
    EXPECT_EQ(pos(0), (std::vector<float>{-40, -40, 70}));
    EXPECT_EQ(pos(1), (std::vector<float>{-39, -40, 70}));

    // The eye is subtracted from the position; the x turn by 90 degrees
    // takes (0, 1, 0) to (0, 0, 1).
    transform_object(40, 40, 70, 90, 0, 0, &t.mesh, view, 10, 20, 30, 0);
    EXPECT_EQ(pos(0), (std::vector<float>{-30, -20, 40}));
    EXPECT_EQ(pos(2), (std::vector<float>{-30, -20, 41}));
    EXPECT_EQ(std::vector<float>(t.mesh.matrix + 12, t.mesh.matrix + 16), (std::vector<float>{-30, -20, 40, 1}));
}

TEST_F(Transform, AnglesAreTakenModulo360)
{
    auto vertices_at = [](int rx, int ry, int rz) {
        TestMesh t({vertex(3, 5, 7, 1, 2, 3), vertex(-2, 1, 4, 0, 1, 1)});
        float view[16];
        transform_object(5, -6, 90, rx, ry, rz, &t.mesh, view, 0, 0, 0, 1);
        std::vector<float> out;
        for (auto& v : t.vertices)
            out.insert(out.end(), {v.x, v.y, v.z, v.nx, v.ny, v.nz, (float)v.u, (float)v.v});
        return out;
    };
    EXPECT_EQ(vertices_at(370, 725, 10), vertices_at(10, 5, 10));
    EXPECT_EQ(vertices_at(360, 0, 720), vertices_at(0, 0, 0));
    EXPECT_EQ(vertices_at(-10, -370, -90), vertices_at(350, 350, 270));   // no caller does this
    EXPECT_NE(vertices_at(10, 5, 10), vertices_at(0, 0, 0));
}

TEST_F(Transform, RemapTurnsTheNormalThroughTheWholeMatrix)
{
    struct { int px, py, pz; Vertex v; int u, v_; } cases[] = {
        // (1,0,0) + (-40,-40,70): u from -142.63, v from -146.29.
        {40, 40, 70, vertex(0, 0, 0, 1, 0, 0, 1), 242, 238},
        // The division by use_count comes after the translation.
        {40, 40, 70, vertex(0, 0, 0, 2, 0, 0, 2), 246, 238},
        {0, 0, 40, vertex(0, 0, 0, 0, 0, 1, 1), 128, 128},
    };
    for (auto& c : cases) {
        TestMesh t({c.v});
        float view[16];
        transform_object(c.px, c.py, c.pz, 0, 0, 0, &t.mesh, view, 0, 0, 0, 1);
        EXPECT_EQ(t.vertices[0].u, c.u) << c.px << " " << c.v.nx;
        EXPECT_EQ(t.vertices[0].v, c.v_) << c.px << " " << c.v.nx;
        float len2 = t.vertices[0].nx * t.vertices[0].nx + t.vertices[0].ny * t.vertices[0].ny +
                     t.vertices[0].nz * t.vertices[0].nz;
        EXPECT_NEAR(len2, 1.0f, 1e-5);
    }

    // Without remap, or with any value but 1, only positions change.
    for (int remap : {0, 2}) {
        Vertex v = vertex(1, 2, 3, 9, 8, 7, 1);
        v.u = 1234;
        v.v = -5;
        TestMesh t({v});
        float view[16];
        transform_object(40, 40, 70, 30, 0, 0, &t.mesh, view, 0, 0, 0, remap);
        EXPECT_EQ(t.vertices[0].nx, 9.0f);
        EXPECT_EQ(t.vertices[0].nz, 7.0f);
        EXPECT_EQ(t.vertices[0].u, 1234);
        EXPECT_EQ(t.vertices[0].v, -5);
    }

    // Two calls with the same arguments give the same vertices.
    TestMesh t({vertex(1, 2, 3, 0.5f, 0.25f, 1, 3), vertex(4, 5, 6, 1, 1, 1, 2)});
    float view[16];
    transform_object(7, 8, 90, 33, 66, 99, &t.mesh, view, 0, 0, 0, 1);
    std::vector<Vertex> first = t.vertices;
    transform_object(7, 8, 90, 33, 66, 99, &t.mesh, view, 0, 0, 0, 1);
    EXPECT_EQ(std::memcmp(first.data(), t.vertices.data(), first.size() * sizeof(Vertex)), 0);
}

// The normal pass at poses whose sums are not exact: every component's bit
// pattern and the coordinates, as the routines round them (the values of an
// unoptimised build, which clang at every level agrees with).
TEST_F(Transform, NormalBitsAtInexactPoses)
{
    auto bits = [](float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; };
    struct { int px, py, pz, rx, ry, rz; uint32_t n[3][3]; int uv[3][2]; } cases[] = {
        {-9, 28, 35, 347, 77, 227,
         {{0x3e2ae56c, 0xbf1ec377, 0x3f4439f5}, {0x3e352439, 0xbf21190e, 0x3f41bbcc},
          {0x3e52b4b6, 0xbf23828f, 0x3f3dcde5}},
         {{183, 177}, {187, 172}, {199, 164}}},
        {40, 40, 70, 34, 17, 17,
         {{0xbedec0f5, 0xbeeb1848, 0x3f4646ee}, {0xbedd5a90, 0xbee40196, 0x3f48b937},
          {0xbedd9ca0, 0xbee39d36, 0x3f48c378}},
         {{241, 233}, {243, 239}, {243, 239}}},
        {6, -41, 102, 282, 340, 339,
         {{0xbd50fc4f, 0x3ebc4760, 0x3f6db436}, {0xbd50984b, 0x3ec66142, 0x3f6ba47b},
          {0xbd11b706, 0x3eb76f3a, 0x3f6ed525}},
         {{370, 229}, {370, 235}, {375, 226}}},
    };
    for (auto& c : cases) {
        TestMesh t({vertex(1.5f, -2.25f, 3.1f, 0.8123f, -1.377f, 0.4411f, 3),
                    vertex(-7.3f, 0.6f, 2.9f, -0.3371f, 0.2716f, 1.9382f, 2),
                    vertex(0.1f, 5.7f, -4.4f, 2.6174f, 0.0135f, -0.7241f, 4)});
        float view[16];
        transform_object(c.px, c.py, c.pz, c.rx, c.ry, c.rz, &t.mesh, view, 0, 0, 0, 1);
        for (int i = 0; i < 3; i++) {
            const Vertex& v = t.vertices[i];
            EXPECT_EQ(bits(v.nx), c.n[i][0]) << c.rx << " " << i;
            EXPECT_EQ(bits(v.ny), c.n[i][1]) << c.rx << " " << i;
            EXPECT_EQ(bits(v.nz), c.n[i][2]) << c.rx << " " << i;
            EXPECT_EQ(v.u, c.uv[i][0]) << c.rx << " " << i;
            EXPECT_EQ(v.v, c.uv[i][1]) << c.rx << " " << i;
        }
    }
}

// The positions and the moving coordinates four vertices at a time give the
// bytes and the diagnostics of the plain loop: random normals and use counts
// (0, a vertex no face names; 1, a flat face's corner; several), zero normals, vertex
// counts that are not multiples of four, a pose at the eye, where a
// normal's z can be 0, and runs of vertices that repeat the one before (a
// flat-faced object's corners), diagnostic ones among them.
TEST_F(Transform, EveryPathGivesTheSameVertices)
{
    uint32_t seed = 77;
    auto rnd = [&] { seed = seed * 1103515245u + 12345u; return (float)((seed >> 8) & 0xFFFF) / 8192.0f - 4.0f; };
    struct { int px, py, pz, rx, ry, rz; } poses[] = {
        {40, 40, 70, 34, 17, 17}, {0, 0, 813, 2, 1, 1}, {-9, 28, 35, 347, 77, 227}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 90, 0, 0},
    };
    std::string out = scratch_dir("transform_paths") + "/stdout";
    for (int runs : {0, 1})
        for (int32_t count : {3, 4, 403}) {
            std::vector<Vertex> vs;
            for (int32_t i = 0; i < count; i++) {
                static const int uses[] = {1, 1, 1, 2, 3, 0, 6, 1};
                float nx = rnd(), ny = rnd(), nz = rnd();
                if (i % 17 == 5)
                    nx = ny = nz = 0;   // a zero sum
                if (i % 13 == 7)
                    nz = 0, nx = 1, ny = 0;   // at the eye its z stays 0
                vs.push_back(vertex(rnd(), rnd(), rnd(), nx, ny, nz, uses[i % 8]));
                if (runs && i % 3 != 0) {   // the normal and use count of the vertex before
                    Vertex& v = vs.back();
                    const Vertex& before = vs[vs.size() - 2];
                    v.nx = before.nx, v.ny = before.ny, v.nz = before.nz, v.use_count = before.use_count;
                }
            }
            for (auto& p : poses) {
                TestMesh a(vs), b(vs);
                float view[16];
                std::vector<uint8_t> said[2];   // the diagnostics of each path
                for (int path : {1, 0}) {
                    int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);   // the diagnostics
                    ASSERT_GE(file, 0);
                    int saved = stdout_redirect(file);
                    close(file);
                    engine_path = path;
                    transform_object(p.px, p.py, p.pz, p.rx, p.ry, p.rz, path ? &a.mesh : &b.mesh, view, 0, 0, 0, 1);
                    engine_path = 0;
                    stdout_restore(saved);
                    said[path] = read_file(out);
                }
                EXPECT_EQ(0, std::memcmp(a.vertices.data(), b.vertices.data(), sizeof(Vertex) * count))
                    << count << " vertices at " << p.px << " " << p.py << " " << p.pz << " " << p.rx << ", runs " << runs;
                EXPECT_EQ(said[0], said[1]) << count << " vertices at " << p.px << " " << p.py << " " << p.pz << " "
                                            << p.rx << ", runs " << runs;
            }
        }
}

// The diagnostic of the remap, seen from outside: a vertex no face names
// (use_count 0) prints "counten ble 0" and waits for a key; at the origin its
// undivided normal has nz 0, which prints it a second time and leaves u, v.
TEST(TransformProbe, UnusedVertexPrintsTheDiagnosticAndGoesOn)
{
    std::string dir = scratch_dir("transform_probe");
    write_file(dir + "/quad.asc",
               "Named object: \"quad\"\n"
               "Tri-mesh, Vertices: 4     Faces: 1\n"
               "Vertex list:\n"
               "Vertex 0:  X: 0     Y: 0     Z: 0\n"
               "Vertex 1:  X: 10     Y: 0     Z: 0\n"
               "Vertex 2:  X: 0     Y: 10     Z: 0\n"
               "Vertex 3:  X: 5     Y: 5     Z: 5\n"
               "Face list:\n"
               "Face 0:    A:0 B:1 C:2 AB:1 BC:1 CA:1\n");
    std::string probe = std::string(MOLVERN_BINARY_DIR) + "/molvern-probe";
    struct { int pz; int messages; } cases[] = {{0, 2}, {50, 1}};
    for (auto& c : cases) {
        std::string out;
        int status = run_command(probe + " transform " + dir + "/quad.asc 0 0 0 " + std::to_string(c.pz) +
                                     " 0 0 0 1", &out);
        EXPECT_EQ(status, 0);
        std::string prefix;
        for (int i = 0; i < c.messages; i++)
            prefix += "counten ble 0\n";
        EXPECT_EQ(out.compare(0, prefix.size() + 9, prefix + "rotation "), 0) << out;
        EXPECT_EQ(out.find("counten", prefix.size()), std::string::npos) << out;
    }
}

TEST(TransformProbe, RejectsAWrongCommandLine)
{
    std::string probe = std::string(MOLVERN_BINARY_DIR) + "/molvern-probe";
    const char* lines[] = {"transform x.asc 0 0 0 0 0 0 0",            // REMAP missing
                           "transform x.asc 0 0 0 0 0 0 0 1 1 1",      // one too many
                           "transform x.asc 0 0 0 zero 0 0 0 1",
                           "transform x.asc 0 0 0 0 0 0 0 1 -1"};      // negative REPEAT
    for (const char* l : lines) {
        std::string err;
        EXPECT_EQ(run_command(probe + " " + l, nullptr, &err), 64) << l;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << l << ": " << err;
    }
}

// The objects of the data tree through the probe's transform, hashed over
// every float's bit pattern: tests/golden/transform.txt lists the poses.
// The sums there are not exact, so a rounding that an optimiser drops (as
// GCC's vectoriser did to the normal pass at -O3) shows as a changed hash.
TEST(TransformProbe, GoldenBitsOfTheGeneratedObjects)
{
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data/asc/";
    if (read_file(data + "skrott.asc").empty())
        GTEST_SKIP() << "no generated data tree in " << data;
    std::string path = std::string(MOLVERN_SOURCE_DIR) + "/tests/golden/transform.txt";
    std::string probe = std::string(MOLVERN_BINARY_DIR) + "/molvern-probe";
    bool update = std::getenv("MOLVERN_UPDATE_GOLDEN") != nullptr;
    std::ifstream in(path);
    std::string line, table;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            table += line + "\n";
            continue;
        }
        size_t cut = line.rfind(' ');
        std::string pose = line.substr(0, cut), want = line.substr(cut + 1);
        std::string out;
        ASSERT_EQ(run_command(probe + " transform " + data + pose, &out), 0) << pose;
        ASSERT_EQ(out.find("counten"), std::string::npos) << pose;
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx",
                      (unsigned long long)fnv1a64((const uint8_t*)out.data(), out.size()));
        table += pose + " " + hash + "\n";
        EXPECT_TRUE(update || want == hash) << pose << ": hash " << hash << ", table has " << want;
        cases++;
    }
    EXPECT_GT(cases, 0) << path;
    if (update)
        write_file(path, table);
}
