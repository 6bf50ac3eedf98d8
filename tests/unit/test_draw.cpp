#include "engine3d/engine3d.h"
#include "effects/effects.h"
#include "video/video.h"
#include "tests/support.h"
#include "tests/engine_fixture.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A mesh over its own arrays, with face normals and vertex normal sums made
// the way the loader makes them.
struct TestMesh {
    // finish points the Mesh into these lists, so a TestMesh must outlive the Mesh it returned.
    // Adding a vertex or face after finish may reallocate a list and leave the Mesh pointing at
    // freed memory.
    std::vector<Vertex> vertices, model;
    std::vector<Face> faces;
    Mesh mesh = {};
    void add_vertex(float x, float y, float z, int u = 0, int v = 0)
    {
        // Zero initialisation matters: finish adds face normals and use counts onto what is stored
        // here.
        Vertex p = {};
        p.x = x; p.y = y; p.z = z; p.u = u; p.v = v;
        vertices.push_back(p);
    }
    void add_face(int a, int b, int c) { faces.push_back(Face{a, b, c, 0, 0, 0}); }
    // Call once, after all vertices and faces are added. A second call would add the normals to
    // the vertex sums again and double the use counts. Face indices are not range checked.
    Mesh& finish(const uint8_t* texture)
    {
        for (Face& f : faces) {
            const Vertex &a = vertices[f.a], &b = vertices[f.b], &c = vertices[f.c];
            float n[3];
            // Both edges are measured from corner c, so listing two corners in swapped order turns
            // the normal round.
            vec_cross(n, a.x - c.x, a.y - c.y, a.z - c.z, b.x - c.x, b.y - c.y, b.z - c.z);
            vec_normalize(n);
            f.nx = n[0]; f.ny = n[1]; f.nz = n[2];
            for (int i : {f.a, f.b, f.c}) {
                // The sum stays unnormalised and use_count tells how many faces went into it. In
                // square, corners 0 and 2 lie on the shared diagonal and count 2, while corners 1
                // and 3 count 1.
                vertices[i].nx += n[0]; vertices[i].ny += n[1]; vertices[i].nz += n[2];
                vertices[i].use_count++;
            }
        }
        // Copied after the loop so that the second list carries the summed normals and counts as
        // well as the positions.
        model = vertices;
        mesh.vertices = vertices.data();
        mesh.model = model.data();
        mesh.faces = faces.data();
        mesh.vertex_count = (int32_t)vertices.size();
        mesh.face_count = (int32_t)faces.size();
        mesh.texture = texture;
        return mesh;
    }
};

// A flat square of two faces at depth z, centred on (cx, cy), in view space.
Mesh& square(TestMesh& t, float cx, float cy, float z, float half, const uint8_t* texture)
{
    t.add_vertex(cx - half, cy - half, z, 130, 130);
    t.add_vertex(cx + half, cy - half, z, 380, 130);
    t.add_vertex(cx + half, cy + half, z, 380, 380);
    t.add_vertex(cx - half, cy + half, z, 130, 380);
    // Both faces run round the square the same way and share the diagonal from vertex 0 to vertex
    // 2, so their normals agree.
    t.add_face(0, 1, 2);
    t.add_face(0, 2, 3);
    return t.finish(texture);
}

// A torus of rings x segments quads, about 2 x rings x segments faces.
Mesh& torus(TestMesh& t, int rings, int segments, float big, float small, const uint8_t* texture)
{
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < segments; j++) {
            // Angle a goes round the z axis and b round the tube. With big 20 and small 7, points
            // lie 13 to 27 from the axis and between z = -7 and 7.
            double a = 2 * M_PI * i / rings, b = 2 * M_PI * j / segments;
            t.add_vertex((float)((big + small * std::cos(b)) * std::cos(a)),
                         (float)((big + small * std::cos(b)) * std::sin(a)),
                         (float)(small * std::sin(b)));
        }
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < segments; j++) {
            // The remainders join the last ring and segment to the first. With 24 rings of 12, i =
            // 23 and j = 11 give p = 287, q = 11, p1 = 276 and q1 = 0, so no index passes the end
            // of the list.
            int p = i * segments + j, q = ((i + 1) % rings) * segments + j;
            int p1 = i * segments + (j + 1) % segments, q1 = ((i + 1) % rings) * segments + (j + 1) % segments;
            t.add_face(p, q, q1);
            t.add_face(p, q1, p1);
        }
    return t.finish(texture);
}

const std::vector<uint8_t>& tex()
{
    // Static, so the bytes are made once and stay in place; meshes keep a bare pointer to them.
    static std::vector<uint8_t> t = noise_texture(777);
    return t;
}

std::vector<uint8_t> solid(uint8_t level)
{
    // With one level everywhere, a drawn pixel tells which object it came from, whichever texel
    // was sampled.
    return std::vector<uint8_t>(PICTURE_BYTES, level);
}

} // namespace

TEST(DrawFace, ProjectsWithMirroredAxesAndNegatedDepth)
{
    // (-40,-40,70) -> (328,264), d -70; (0,0,40) -> (256,192), d -40;
    // (10,5,20) -> (192,160), d -20.
    TestMesh t;
    // The second vertex shows that the view axis lands on (256, 192). From there the third one, at
    // x = 10 and y = 5, goes 64 pixels left and 32 up, which is the mirroring the test is named
    // for.
    t.add_vertex(-40, -40, 70, 130, 140);
    t.add_vertex(0, 0, 40, 200, 250);
    t.add_vertex(10, 5, 20, 300, 380);
    t.add_face(0, 1, 2);
    Mesh& m = t.finish(tex().data());
    Screen got, want;
    draw_face(0, 4, m, got.pic.data(), got.z.data());
    tri_texture(328, 264, 256, 192, 192, 160, 130, 140, 200, 250, 300, 380, -70, -40, -20,
                want.pic.data(), tex().data(), want.z.data());
    // Two blank screens would also match, so the comparisons below mean something only if enough
    // was drawn.
    EXPECT_GT(want.drawn(), 1000);
    EXPECT_EQ(got.z, want.z);
    EXPECT_EQ(got.pic, want.pic);
}

TEST(DrawFace, DropsFacesThatReachTheNearLimit)
{
    // The next float above 0.5, about 0.50000006, pins the limit exactly: 0.5 itself drops the
    // face and the smallest step beyond it does not.
    const float just_beyond = std::nextafter(0.5f, 1.0f);
    // One corner at or below the limit drops the whole face, even with the other two at depth 70.
    // In the last case each corner passes the limit, but the negated depths -0.6, -0.7 and -0.9
    // cut to integers are all 0.
    struct { const char* what; float z0, z1, z2; bool drawn; } cases[] = {
        {"corner at 0.5", 0.5f, 70, 70, false},
        {"corner behind the eye", -3, 70, 70, false},
        {"corner just beyond 0.5", just_beyond, 70, 70, true},
        {"all corners below depth 1: keys 0", 0.6f, 0.7f, 0.9f, false},
    };
    for (auto& c : cases) {
        TestMesh t;
        t.add_vertex(0, 0, c.z0);
        t.add_vertex(-40, -40, c.z1);
        t.add_vertex(40, -40, c.z2);
        t.add_face(0, 1, 2);
        Screen s;
        draw_object(t.finish(tex().data()), 4, s.pic.data(), s.z.data());
        EXPECT_EQ(s.drawn() > 0, c.drawn) << c.what;
    }
}

TEST(ClearZBuffer, FillsBytesWithTheLowByte)
{
    // Only the lowest byte of the fill counts, repeated four times per entry. -65536 is
    // 0xFFFF0000, whose low byte is 0, so the usual clear in these tests leaves zeros.
    struct { int32_t fill; int32_t entry; } cases[] = {
        {-65536, 0}, {0x7F, 0x7F7F7F7F}, {0x12345601, 0x01010101}, {-1, -1}};
    for (auto& c : cases) {
        // The odd starting value makes an entry that the clear skipped show up in the comparison.
        std::vector<int32_t> z(ZBUFFER_ENTRIES, 0x5A5A5A5A);
        clear_zbuffer(z.data(), c.fill);
        EXPECT_EQ(z, std::vector<int32_t>(ZBUFFER_ENTRIES, c.entry)) << c.fill;
    }

    // A low byte of 0x7F leaves every entry above any key: nothing is drawn.
    TestMesh t;
    Screen s;
    clear_zbuffer(s.z.data(), 0x7F);
    draw_object(square(t, 0, 0, 50, 20, tex().data()), 4, s.pic.data(), s.z.data());
    EXPECT_EQ(s.pic, std::vector<uint8_t>(PICTURE_BYTES, 0));
}

// A depth buffer cleared only over the rows drawn since its last clear
// must equal one cleared whole: frames of a torus moving up and down the
// screen, past its top and bottom and through the near limit, and a square
// above or below it, drawn both ways on two buffers.
TEST(ClearZBuffer, RowsClearedAreTheRowsDrawn)
{
    degtbl();
    TestMesh t, high, low;
    Mesh& m = torus(t, 24, 12, 20, 7, tex().data());
    Mesh* squares[2] = {&square(high, 0, 30, 60, 5, tex().data()), &square(low, 0, -30, 60, 5, tex().data())};
    Screen whole, rows;
    ZRows written = {0, 384, ZROWS_UNKNOWN};
    std::fill(rows.z.begin(), rows.z.end(), 0x5A5A5A5A);   // unknown contents: the first clear is whole
    struct {
        int py, pz;
    } frames[] = {{0, 80}, {-60, 50}, {0, 80}, {70, 40}, {0, 8}, {0, 200}, {0, 80}};
    int rot = 0;
    for (auto& f : frames) {
        float view[16];
        transform_object(0, f.py, f.pz, rot, 2 * rot, rot, &m, view, 0, 0, 0, 1);
        Mesh& sq = *squares[rot / 37 % 2];
        rot += 37;
        clear_zbuffer(whole.z.data(), -65536);
        draw_object(m, 4, whole.pic.data(), whole.z.data());
        draw_object(sq, 4, whole.pic.data(), whole.z.data());
        clear_zbuffer_rows(rows.z.data(), -65536, &written);
        draw_object_rows(m, 4, rows.pic.data(), rows.z.data(), &written);
        draw_object_rows(sq, 4, rows.pic.data(), rows.z.data(), &written);
        ASSERT_EQ(rows.z, whole.z) << f.py << " " << f.pz;
        ASSERT_EQ(rows.pic, whole.pic) << f.py << " " << f.pz;
    }
    // Another fill clears the whole buffer.
    clear_zbuffer_rows(rows.z.data(), 0x7F, &written);
    EXPECT_EQ(rows.z, std::vector<int32_t>(ZBUFFER_ENTRIES, 0x7F7F7F7F));
}

TEST(DrawObject, ObjectsHideEachOtherByDepthAfterOneClear)
{
    std::vector<uint8_t> near_tex = solid(0x40), far_tex = solid(0xC0);
    TestMesh a, b;
    Mesh& near_sq = square(a, 0, 0, 50, 20, near_tex.data());
    Mesh& far_sq = square(b, 10, 10, 60, 20, far_tex.data());

    // Draws two meshes into a fresh screen. Without the clear between them the second draw is
    // tested against the depths the first one left.
    auto frame = [&](Mesh& first, Mesh& second, bool clear_between) {
        Screen s;
        clear_zbuffer(s.z.data(), -65536);
        draw_object(first, 4, s.pic.data(), s.z.data());
        if (clear_between)
            clear_zbuffer(s.z.data(), -65536);
        draw_object(second, 4, s.pic.data(), s.z.data());
        return s;
    };
    Screen ab = frame(near_sq, far_sq, false), ba = frame(far_sq, near_sq, false);
    EXPECT_EQ(ab.pic, ba.pic);
    EXPECT_EQ(ab.z, ba.z);
    // The middle of the screen lies in both squares: the nearer one shows.
    EXPECT_EQ(ab.pic[(192 * 512 + 256) * 3], 0x40);
    // A pixel only the farther square covers (up and to the left).
    EXPECT_EQ(ab.pic[(134 * 512 + 198) * 3], 0xC0);

    // With a clear between them the second is drawn over the first.
    Screen cleared = frame(near_sq, far_sq, true);
    EXPECT_EQ(cleared.pic[(192 * 512 + 256) * 3], 0xC0);

    // No faces, nothing drawn.
    Mesh empty = near_sq;
    // The copy shares its arrays with near_sq, and only its own face count changes.
    empty.face_count = 0;
    Screen s;
    draw_object(empty, 4, s.pic.data(), s.z.data());
    EXPECT_EQ(s.drawn(), 0);
}

// Whole objects through the transform and the renderer, hashed to guard
// every byte: a torus turned and placed inside the screen, crossing the near
// limit, projecting thousands of pixels off the screen, and a near corner
// throwing a face far to the left (x = 100 at z = 0.75).
TEST(DrawObject, GoldenHashesOfATransformedTorus)
{
    // Called here too, because a test can be run alone and must not lean on another test having
    // made the call.
    degtbl();
    // The hashes depend on the torus sizes and the noise seed as well as on the drawing code, so
    // changing either calls for new values.
    struct { int px, py, pz, rx, ry, rz, remap; uint64_t want; } cases[] = {
        {0, 0, 80, 30, 45, 60, 1, 0xd31b926cb8de779eull},
        {-20, 15, 60, 350, 10, 200, 0, 0xae49a350623ebe29ull},
        {0, 0, 8, 90, 0, 0, 1, 0x32ebb843b8c8a8d3ull},
        {60, -30, 20, 0, 300, 0, 1, 0xcef0e53ef04bf5eaull},
    };
    for (auto& c : cases) {
        // Built anew for each case, since transform_object works on the mesh itself and would
        // leave it moved for the next one.
        TestMesh t;
        Mesh& m = torus(t, 24, 12, 20, 7, tex().data());
        float view[16];
        transform_object(c.px, c.py, c.pz, c.rx, c.ry, c.rz, &m, view, 0, 0, 0, c.remap);
        Screen s;
        clear_zbuffer(s.z.data(), -65536);
        draw_object(m, 4, s.pic.data(), s.z.data());
        EXPECT_EQ(s.hash(), c.want) << c.px << " " << c.py << " " << c.pz << " " << std::hex << s.hash();
    }

    TestMesh t;
    // These points are already in view space. At x = 100 and depth 0.75 the corner projects about
    // 100 x 128 / 0.75, or 17,000 pixels, left of the centre, yet it is beyond the near limit and
    // the face is kept.
    t.add_vertex(100, 0, 0.75f, 200, 200);
    t.add_vertex(-30, -30, 60, 150, 300);
    t.add_vertex(30, 20, 40, 350, 140);
    t.add_face(0, 1, 2);
    Screen s;
    draw_object(t.finish(tex().data()), 4, s.pic.data(), s.z.data());
    EXPECT_EQ(s.hash(), 0xf150105eb0b25113ull) << std::hex << s.hash();
}

// The probe runs the same routines: its files match the in-process results.
TEST(DrawProbe, TriAndDrawWriteWhatTheRoutinesDraw)
{
    std::string dir = scratch_dir("draw_probe");
    std::string probe = std::string(MOLVERN_BINARY_DIR) + "/molvern-probe";
    Screen start;
    // A varied background shows whether the probe really loads the destination and leaves pixels
    // outside the triangle alone.
    for (size_t i = 0; i < start.pic.size(); i++)
        start.pic[i] = (uint8_t)(i * 7);
    // Every third entry gets 65450 to 65499 and the rest 0; i = 51 gives 65451. Uneven contents
    // make the result depend on the z-buffer file being read, and in the right order.
    for (int i = 0; i < ZBUFFER_ENTRIES; i++)
        start.z[i] = i % 3 ? 0 : 65450 + i % 50;
    write_file(dir + "/tex", tex().data(), 196608);
    write_file(dir + "/dest", start.pic.data(), start.pic.size());
    write_file(dir + "/zin", start.z.data(), start.z.size() * 4);

    std::string out;
    EXPECT_EQ(run_command(probe + " tri -30 10 300 -20 120 400 130 140 370 200 200 380 -80 -20 -40 " +
                              dir + "/tex " + dir + "/dest " + dir + "/zin " + dir + "/out " + dir + "/zout",
                          &out), 0);
    Screen want = start;
    // The same 196,608 bytes as the texture file, padded with zeros so that a texel read beyond
    // them is still defined on this side.
    std::vector<uint8_t> t196(tex().begin(), tex().begin() + 196608);
    t196.resize(PICTURE_BYTES, 0);
    tri_texture(-30, 10, 300, -20, 120, 400, 130, 140, 370, 200, 200, 380, -80, -20, -40,
                want.pic.data(), t196.data(), want.z.data());
    EXPECT_EQ(read_file(dir + "/out"), want.pic);
    std::vector<uint8_t> zout = read_file(dir + "/zout");
    // The size is asserted first because memcmp reads that many bytes from both buffers.
    ASSERT_EQ(zout.size(), want.z.size() * 4);
    EXPECT_EQ(std::memcmp(zout.data(), want.z.data(), zout.size()), 0);

    write_file(dir + "/tri.asc",
               "Named object: \"tri\"\nTri-mesh, Vertices: 3     Faces: 1\nVertex list:\n"
               "Vertex 0:  X: -30     Y: -20     Z: 0\nVertex 1:  X: 25     Y: -10     Z: 5\n"
               "Vertex 2:  X: 0     Y: 30     Z: -10\nFace list:\nFace 0:    A:0 B:1 C:2 AB:1 BC:1 CA:1\n");
    // After the file name come the bake flag, three position values, three angles and the remap
    // flag, the same numbers as in the load_asc and transform_object calls below. No depth file is
    // passed, so the local side starts from a cleared buffer.
    EXPECT_EQ(run_command(probe + " draw " + dir + "/tri.asc 0 5 -10 70 20 30 40 1 " + dir + "/tex " +
                              dir + "/dest " + dir + "/out " + dir + "/zout", &out), 0);
    degtbl();
    Mesh m = {};
    EXPECT_EQ(load_asc((dir + "/tri.asc").c_str(), &m, 0, nullptr), 0);
    float view[16];
    transform_object(5, -10, 70, 20, 30, 40, &m, view, 0, 0, 0, 1);
    m.texture = t196.data();
    Screen drawn;
    drawn.pic = start.pic;
    clear_zbuffer(drawn.z.data(), -65536);
    draw_object(m, 4, drawn.pic.data(), drawn.z.data());
    // load_asc allocated this mesh, unlike those of TestMesh, so it has to be released here.
    free_object(&m);
    EXPECT_GT(drawn.drawn(), 1000);
    EXPECT_EQ(read_file(dir + "/out"), drawn.pic);
    zout = read_file(dir + "/zout");
    ASSERT_EQ(zout.size(), drawn.z.size() * 4);
    EXPECT_EQ(std::memcmp(zout.data(), drawn.z.data(), zout.size()), 0);

    // A z-buffer file of the wrong size is a usage error, and nothing is written.
    std::remove((dir + "/out").c_str());
    // 1000 bytes hold only 250 entries. The old output was removed first, so an empty read
    // afterwards proves that this run wrote none.
    write_file(dir + "/short", start.z.data(), 1000);
    EXPECT_EQ(run_command(probe + " tri 0 0 9 0 0 9 0 0 0 0 0 0 -5 -5 -5 " + dir + "/tex " + dir +
                              "/dest " + dir + "/short " + dir + "/out " + dir + "/zout", &out), 64);
    EXPECT_TRUE(read_file(dir + "/out").empty());
}

// The generated objects at the places and angles the scenes draw them: the
// probe's draw matches the routines run here, the object shows, and no vertex
// trips the remap's diagnostic.
TEST(DrawProbe, GeneratedObjectsAtTheirScenePlaces)
{
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data/asc/";
    if (read_file(data + "skrott.asc").empty())
        GTEST_SKIP() << "no generated data tree in " << data;
    // The bake flag goes to load_asc and the other seven numbers to transform_object; the probe
    // takes all eight in this order.
    struct { const char* file; int bake, px, py, pz, rx, ry, rz, remap; } cases[] = {
        {"skrott.asc", 0, 40, 40, 70, 0, 0, 0, 1},
        {"skrott.asc", 0, 40, 40, 70, 250, 125, 125, 1},
        {"hodefon.asc", 0, 0, 20, 35, 276, 6, 0, 1},
        {"hodefon.asc", 0, 0, 20, 35, 276, 300, 0, 1},
        {"piss.asc", 1, 20, 0, 813, 40, 80, 40, 0},
        {"piss.asc", 1, 0, 20, 813, 80, 40, 40, 0},
        {"distlogo.asc", 0, 0, 0, 40, 256, 0, 100, 1},
        {"distlogo.asc", 0, 20, 0, 50, 256, 0, 359, 1},
    };
    std::string dir = scratch_dir("draw_generated");
    std::string probe = std::string(MOLVERN_BINARY_DIR) + "/molvern-probe";
    std::vector<uint8_t> start(PICTURE_BYTES, 0x33);
    write_file(dir + "/tex", tex().data(), tex().size());
    write_file(dir + "/dest", start.data(), start.size());
    degtbl();
    for (auto& c : cases) {
        // Eight numbers of at most 11 characters and nine spaces need 97 characters, so nothing is
        // cut off.
        char args[160];
        std::snprintf(args, sizeof args, " %d %d %d %d %d %d %d %d ", c.bake, c.px, c.py, c.pz, c.rx,
                      c.ry, c.rz, c.remap);
        std::string out;
        ASSERT_EQ(run_command(probe + " draw " + data + c.file + args + dir + "/tex " + dir + "/dest " +
                                  dir + "/out " + dir + "/zout", &out), 0) << c.file << args;
        EXPECT_EQ(out, "") << c.file << args;

        Mesh m = {};
        EXPECT_EQ(load_asc((data + c.file).c_str(), &m, c.bake, nullptr), 0);
        float view[16];
        transform_object(c.px, c.py, c.pz, c.rx, c.ry, c.rz, &m, view, 0, 0, 0, c.remap);
        m.texture = tex().data();
        Screen s;
        s.pic = start;
        clear_zbuffer(s.z.data(), -65536);
        draw_object(m, 4, s.pic.data(), s.z.data());
        free_object(&m);
        EXPECT_GT(s.drawn(), 500) << c.file << args;
        EXPECT_EQ(read_file(dir + "/out"), s.pic) << c.file << args;
        std::vector<uint8_t> zout = read_file(dir + "/zout");
        ASSERT_EQ(zout.size(), s.z.size() * 4);
        EXPECT_EQ(std::memcmp(zout.data(), s.z.data(), zout.size()), 0) << c.file << args;
    }
}
