// draw_object's paths against each other: the fast ones must leave every
// byte of the picture and the depth buffer as the plain face-by-face path
// does, on the demo's own objects at random poses and on random meshes that
// reach the near limit, lie far off the screen and read outside the texture.
#include "engine3d/engine3d.h"
#include "engine3d/engine3d_local.h"
#include "tests/engine_fixture.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
    uint32_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int32_t in(int32_t lo, int32_t hi) { return lo + (int32_t)(next() % (uint32_t)(hi - lo + 1)); }
};

// A start that is not empty: noise in the picture, a third of the depth
// buffer holding keys that the objects' depths reach.
Screen busy_screen(Rng& r)
{
    Screen s;
    for (auto& b : s.pic)
        b = (uint8_t)r.next();
    for (auto& z : s.z)
        z = r.next() % 3 ? 0 : (int32_t)(65000 + r.next() % 536);
    return s;
}

// Draws the mesh with each path, on one thread and on three, from the same
// start; returns whether all agree, and says where the first difference is.
::testing::AssertionResult same_on_every_path(const Mesh& m, const Screen& start)
{
    engine_path = 1;
    Screen want = start;
    draw_object(m, 4, want.pic.data(), want.z.data());
    engine_path = 0;
    for (int threads : {1, 3, 16}) {
        band_set_threads(threads);
        Screen got = start;
        draw_object(m, 4, got.pic.data(), got.z.data());
        for (size_t i = 0; i < want.z.size(); i++)
            if (want.z[i] != got.z[i] || std::memcmp(&want.pic[i * 3], &got.pic[i * 3], 3) != 0)
                return ::testing::AssertionFailure() << threads << " threads, first difference at x " << i % 512
                                                     << ", y " << i / 512 << ": depth " << got.z[i] << ", want "
                                                     << want.z[i];
    }
    band_set_threads(0);
    return ::testing::AssertionSuccess();
}

class EnginePaths : public testing::Test {
protected:
    void TearDown() override
    {
        engine_path = 0;
        band_set_threads(0);
    }
};

} // namespace

TEST_F(EnginePaths, DemoObjectsAtRandomPoses)
{
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data/asc/";
    if (read_file(data + "skrott.asc").empty())
        GTEST_SKIP() << "no generated data tree in " << data;
    // Each object near the place its scene draws it, moved and turned at random.
    struct { const char* file; int bake, px, py, pz, remap; } objects[] = {
        {"skrott.asc", 0, 40, 40, 70, 1}, {"hodefon.asc", 0, 0, 20, 35, 1},
        {"piss.asc", 1, 20, 0, 813, 0},   {"distlogo.asc", 0, 0, 0, 40, 1},
    };
    std::vector<uint8_t> texture = noise_texture(99);
    degtbl();
    Rng r = {12345};
    for (auto& o : objects) {
        Mesh m = {};
        ASSERT_EQ(load_asc((data + o.file).c_str(), &m, o.bake, nullptr), 0) << o.file;
        m.texture = texture.data();
        for (int i = 0; i < 12; i++) {
            int32_t px = o.px + r.in(-30, 30), py = o.py + r.in(-30, 30);
            int32_t pz = i < 2 ? r.in(0, 12) : o.pz + r.in(-o.pz / 2, o.pz / 2);   // the first two reach the eye
            float view[16];
            transform_object(px, py, pz, r.in(0, 720), r.in(0, 720), r.in(0, 720), &m, view, 0, 0, 0, o.remap);
            Screen start = i % 2 ? busy_screen(r) : Screen();
            EXPECT_TRUE(same_on_every_path(m, start)) << o.file << " at " << px << " " << py << " " << pz;
        }
        free_object(&m);
    }
}

TEST_F(EnginePaths, RandomMeshesNearFarAndOffTheTexture)
{
    std::vector<uint8_t> texture = noise_texture(5);
    Rng r = {777};
    for (int round = 0; round < 40; round++) {
        // Vertex scales from inside the screen to far off it, depths from
        // behind the eye to far away, texture coordinates from the usual
        // 128..383 to ones that run past the texture's block.
        float spread = (float)(round % 4 == 0 ? 5000 : round % 4 == 1 ? 200 : 40);
        int32_t uv_hi = round % 5 == 0 ? 70000 : 383;
        std::vector<Vertex> v(60);
        for (Vertex& p : v) {
            p = Vertex{};
            p.x = (float)r.in(-1000, 1000) * spread / 1000.0f;
            p.y = (float)r.in(-1000, 1000) * spread / 1000.0f;
            p.z = round % 3 == 0 ? (float)r.in(-20, 400) / 4.0f : (float)r.in(40, 900);
            p.u = r.in(round % 5 == 0 ? -1000 : 128, uv_hi);
            p.v = r.in(round % 5 == 0 ? -1000 : 128, uv_hi);
        }
        std::vector<Face> f(300);
        for (Face& q : f) {
            q = Face{};
            q.a = r.in(0, 59), q.b = r.in(0, 59), q.c = r.in(0, 59);
            if (r.next() % 50 == 0)
                q.b = r.in(-3, 64);   // now and then a corner the mesh does not have
        }
        // Small faces too: neighbouring corners, as objects are made of.
        for (int i = 0; i < 100; i++) {
            f[i].b = f[i].a + 1 < 60 ? f[i].a + 1 : f[i].a;
            f[i].c = f[i].a + 2 < 60 ? f[i].a + 2 : f[i].a;
            v[f[i].b].x = v[f[i].a].x + (float)r.in(-30, 30) / 10.0f;
            v[f[i].c].y = v[f[i].a].y + (float)r.in(-30, 30) / 10.0f;
        }
        Mesh m = {};
        m.vertices = v.data();
        m.model = v.data();
        m.faces = f.data();
        m.vertex_count = 60;
        m.face_count = 300;
        m.texture = texture.data();
        Screen start = round % 2 ? busy_screen(r) : Screen();
        EXPECT_TRUE(same_on_every_path(m, start)) << "round " << round;
    }
}

namespace {

// Corners placed by where they land on the screen (column, row) at view
// depth z, each face's three in turn; texture coordinates run over the
// usual range.
struct Placed {
    std::vector<Vertex> v;
    std::vector<Face> f;
    // One texel for the whole face when u >= 0 (its corners name the same
    // u, v), else each corner a texel of its own.
    void face(const float (&c)[6], float z, int32_t u = -1, int32_t tv = 0)
    {
        int32_t n = (int32_t)v.size();
        for (int k = 0; k < 3; k++) {
            Vertex p = {};
            p.x = (256.0f - c[2 * k]) * z / 127.5f;
            p.y = (192.0f - c[2 * k + 1]) * z / 127.5f;
            p.z = z;
            p.u = u >= 0 ? u : 128 + (n + k) * 37 % 256;
            p.v = u >= 0 ? tv : 128 + (n + k) * 91 % 256;
            v.push_back(p);
        }
        f.push_back(Face{n, n + 1, n + 2, 0, 0, 0});
    }
    Mesh mesh(const std::vector<uint8_t>& texture)
    {
        Mesh m = {};
        m.vertices = m.model = v.data();
        m.faces = f.data();
        m.vertex_count = (int32_t)v.size();
        m.face_count = (int32_t)f.size();
        m.texture = texture.data();
        return m;
    }
};

} // namespace

TEST_F(EnginePaths, FacesAtTheEdgesOfTheBatches)
{
    // Each case a run of faces, one shape moved along: the count decides how
    // the faces fall into groups of eight and windows of 64; the shape how
    // many rows a face has against the lock-step walk's longest (48), where
    // its spans end, and how far its edges reach; a texel for the whole face
    // where the texture coordinates do not move, down to the texture block's
    // last three bytes and past them.
    struct Case {
        const char* what;
        int count;
        float c[6];         // corners at the first face; the others move right and down
        float z;
        int32_t u = -1, v = 0;   // u >= 0: every corner names texel (u, v)
    } cases[] = {
        {"one small face", 1, {100, 100, 104, 101, 101, 103}, 60},
        {"a group and one", 9, {100, 100, 104, 101, 101, 103}, 60},
        {"a window less one", 63, {20, 20, 26, 22, 21, 25}, 60},
        {"a window and one", 65, {20, 20, 26, 22, 21, 25}, 60},
        {"47 to 49 rows", 40, {50, 40, 90, 60, 60, 87}, 80},
        {"hundreds of rows", 9, {30, -50, 70, 200, 40, 420}, 80},
        {"spans at the row's end", 30, {496, 10, 515, 12, 505, 16}, 70},
        {"wide and flat", 20, {-300, 100, 800, 101, 250, 102}, 70},
        {"corners on one row", 12, {10, 50, 90, 50, 40, 50}, 70},
        {"reaching far past the screen", 16, {-90000, -70000, 256, 192, 90000, 900000}, 0.75f},
        {"one texel a face", 24, {20, 30, 300, 60, 120, 200}, 60, 200, 170},
        {"one texel, the block's last", 8, {40, 30, 510, 50, 100, 90}, 60, 255, 2303},
        {"one texel, past the block", 8, {40, 30, 510, 50, 100, 90}, 60, 170, 2218},
    };
    std::vector<uint8_t> texture = noise_texture(31);
    Rng r = {4242};
    for (const Case& k : cases) {
        Placed p;
        for (int i = 0; i < k.count; i++) {
            float dx = (float)(i % 8) * 3.0f, dy = (float)(i / 8) * 2.0f + (float)(i % 3);
            float c[6] = {k.c[0] + dx, k.c[1] + dy, k.c[2] + dx, k.c[3] + dy, k.c[4] + dx, k.c[5] + dy + (float)(i % 5)};
            p.face(c, k.z + (float)(i % 4), k.u, k.v);
        }
        Mesh m = p.mesh(texture);
        for (int busy = 0; busy < 2; busy++)
            EXPECT_TRUE(same_on_every_path(m, busy ? busy_screen(r) : Screen())) << k.what;
    }
}
