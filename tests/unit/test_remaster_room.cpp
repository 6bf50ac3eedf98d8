// The remaster room on its own, over small fixtures of noise: the object
// pass's coverage and depth rules, and golden hashes of every pass at two
// sizes (one not a multiple of the ray step, nor 4:3).
#include "remaster/remaster.h"
#include "tests/engine_fixture.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

// A square of two faces at depth z, facing the viewer, seen over the
// middle of the picture: view-space corners, texture coordinates 128..383.
struct Square {
    Vertex v[4];
    Face f[2];
    Mesh mesh;
    Square(float z, float half, const uint8_t* texture)
    {
        const float xs[4] = {-half, half, half, -half}, ys[4] = {-half, -half, half, half};
        const int32_t us[4] = {128, 383, 383, 128}, vs[4] = {128, 128, 383, 383};
        for (int i = 0; i < 4; i++) {
            v[i] = Vertex{};
            v[i].x = xs[i];
            v[i].y = ys[i];
            v[i].z = z;
            v[i].u = us[i];
            v[i].v = vs[i];
        }
        f[0] = Face{0, 1, 2, 0, 0, 1};
        f[1] = Face{0, 2, 3, 0, 0, 1};
        mesh = Mesh{};
        mesh.vertices = v;
        mesh.faces = f;
        mesh.vertex_count = 4;
        mesh.face_count = 2;
        mesh.texture = texture;
    }
};

std::vector<uint8_t> flat_texture(uint8_t value)
{
    return std::vector<uint8_t>(PICTURE_BYTES, value);
}

// A smooth texture that wraps, side 256 scale texels, sampled at each
// texel's centre, in a block of at least PICTURE_BYTES (the rest black).
std::vector<uint8_t> wave_texture(int32_t scale)
{
    int32_t n = 256 * scale;
    std::vector<uint8_t> t(std::max<size_t>((size_t)n * n * 3, PICTURE_BYTES), 0);
    const double turn = 2.0 * 3.141592653589793 / 256.0;
    for (int32_t y = 0; y < n; y++)
        for (int32_t x = 0; x < n; x++)
            for (int32_t c = 0; c < 3; c++) {
                double u = (x + 0.5) / scale, v = (y + 0.5) / scale;
                double w = 128.0 + 100.0 * std::sin(turn * u * (c + 1)) * std::cos(turn * v * (3 - c));
                t[((size_t)y * n + x) * 3 + c] = (uint8_t)std::lround(w);
            }
    return t;
}

double mean_difference(const Canvas& a, const Canvas& b)
{
    double sum = 0;
    size_t n = rm_canvas_bytes(a);
    for (size_t i = 0; i < n; i++)
        sum += std::abs(a.pixels[i] - b.pixels[i]);
    return sum / (double)n;
}

}   // namespace

// A texture of 1024 texels a side, the same waves at four times the texels,
// draws what the 256 one does: the ray-cast effects and the object read
// the same places of it, only finer (measured at most 0.17 levels a byte;
// a texture read at the wrong scale is off by 1.7 or more).
TEST(RemasterRoom, TexturesAtTheirOwnSizeDrawTheSamePicture)
{
    degtbl();
    mekktbl();
    std::vector<uint8_t> small = wave_texture(1), large = wave_texture(4);
    Image small_image = {small.data(), 256, 256}, large_image = {large.data(), 1024, 1024};
    Square square(2.5f, 0.8f, small.data());
    Canvas a, b;
    ASSERT_TRUE(rm_canvas_alloc(&a, 640, 480) && rm_canvas_depth(&a) && rm_canvas_alloc(&b, 640, 480) &&
                rm_canvas_depth(&b));
    struct Pass {
        const char* name;
        std::function<void(const Image&, Canvas*)> draw;
    } passes[] = {
        {"tunnel", [](const Image& t, Canvas* c) { rm_tunnel(t, 100, nullptr, c); }},
        {"tube", [](const Image& t, Canvas* c) { rm_tube(t, 100, c); }},
        {"planes", [](const Image& t, Canvas* c) { rm_planes(t, 100, c); }},
        {"object",
         [&](const Image& t, Canvas* c) {
             rm_clear_depth(c);
             rm_object(square.mesh, t.width == 256 ? nullptr : &t, c);
         }},
    };
    for (const Pass& p : passes) {
        std::fill(a.pixels, a.pixels + rm_canvas_bytes(a), 0);
        std::fill(b.pixels, b.pixels + rm_canvas_bytes(b), 0);
        p.draw(small_image, &a);
        p.draw(large_image, &b);
        EXPECT_LE(mean_difference(a, b), 0.5) << p.name;
    }
    rm_canvas_free(&a);
    rm_canvas_free(&b);
}

// Between two whole phases the ray-cast effects move on: at phase + 1/2
// each frame lies about half way between the frames at phase and phase + 1
// (over a smooth texture the difference grows with the distance moved),
// and every whole phase draws what it drew before (the golden hashes).  An
// effect that stood still between whole steps is 0 from one end.
TEST(RemasterRoom, RayEffectsMoveWithTheFractionOfThePhase)
{
    degtbl();
    mekktbl();
    std::vector<uint8_t> wave = wave_texture(1);
    Image texture = {wave.data(), 256, 256};
    Canvas at[3];
    for (Canvas& c : at)
        ASSERT_TRUE(rm_canvas_alloc(&c, 640, 480));
    struct Effect {
        const char* name;
        std::function<void(double, Canvas*)> draw;
    } effects[] = {
        {"tunnel", [&](double p, Canvas* c) { rm_tunnel(texture, p, nullptr, c); }},
        {"tube", [&](double p, Canvas* c) { rm_tube(texture, p, c); }},
        {"planes", [&](double p, Canvas* c) { rm_planes(texture, p, c); }},
    };
    for (const Effect& e : effects)
        for (double phase : {100.0, 255.0 - 64.0}) {
            for (int32_t i = 0; i < 3; i++)
                e.draw(phase + 0.5 * i, &at[i]);
            double whole = mean_difference(at[0], at[2]), first = mean_difference(at[0], at[1]),
                   second = mean_difference(at[1], at[2]);
            ASSERT_GT(whole, 0.5) << e.name;
            EXPECT_GT(first, 0.3 * whole) << e.name << " at " << phase;
            EXPECT_GT(second, 0.3 * whole) << e.name << " at " << phase;
            EXPECT_LT(first, 0.7 * whole) << e.name << " at " << phase;
            EXPECT_LT(second, 0.7 * whole) << e.name << " at " << phase;
        }
    for (Canvas& c : at)
        rm_canvas_free(&c);
}

// A fade drawn a fraction of its next step on: at 0 the picture as it
// stands, at 1 exactly the step, at a half within a level of halfway; the
// picture itself does not move.
TEST(RemasterRoom, FadeTowardCarriesTheFractionOfItsStep)
{
    Canvas cur, target, out, stepped, scratch;
    for (Canvas* c : {&cur, &target, &out, &stepped, &scratch})
        ASSERT_TRUE(rm_canvas_alloc(c, 320, 240));
    size_t n = rm_canvas_bytes(cur);
    for (size_t i = 0; i < n; i++) {
        cur.pixels[i] = (uint8_t)(i * 7 % 256);
        target.pixels[i] = (uint8_t)(i * 13 % 256);
    }
    std::vector<uint8_t> before(cur.pixels, cur.pixels + n);
    std::copy(before.begin(), before.end(), stepped.pixels);
    rm_fade_step(&stepped, target, &scratch);   // stepped: the next step's picture

    rm_fade_toward(cur, target, 0.0, &out);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), out.pixels));
    rm_fade_toward(cur, target, 1.0, &out);
    EXPECT_TRUE(std::equal(stepped.pixels, stepped.pixels + n, out.pixels));
    rm_fade_toward(cur, target, 0.5, &out);
    for (size_t i = 0; i < n; i++)
        ASSERT_LE(std::abs(2 * out.pixels[i] - before[i] - stepped.pixels[i]), 2) << i;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), cur.pixels));
    for (Canvas* c : {&cur, &target, &out, &stepped, &scratch})
        rm_canvas_free(c);
}

// Two faces sharing a diagonal leave no pixel of the square undrawn, and the
// nearer square stays in front whichever is drawn first.
TEST(RemasterRoom, ObjectsCoverSharedEdgesAndKeepTheNearer)
{
    Canvas c;
    ASSERT_TRUE(rm_canvas_alloc(&c, 643, 481) && rm_canvas_depth(&c));
    std::vector<uint8_t> near_tex = flat_texture(200), far_tex = flat_texture(50);
    Square near_square(2.0f, 0.5f, near_tex.data()), far_square(3.0f, 1.0f, far_tex.data());
    for (int order = 0; order < 2; order++) {
        std::fill(c.pixels, c.pixels + rm_canvas_bytes(c), 0);
        rm_clear_depth(&c);
        rm_object(order ? far_square.mesh : near_square.mesh, nullptr, &c);
        rm_object(order ? near_square.mesh : far_square.mesh, nullptr, &c);
        // The near square spans 256 +- 0.5 x 127.5 / 2 pixels at 512 x 384.
        double sx = 643 / 512.0, sy = 481 / 384.0;
        int32_t undrawn = 0, wrong = 0;
        for (int32_t y = (int32_t)((192 - 31) * sy); y < (int32_t)((192 + 31) * sy); y++)
            for (int32_t x = (int32_t)((256 - 31) * sx); x < (int32_t)((256 + 31) * sx); x++) {
                undrawn += c.depth[(size_t)y * 643 + x] == 0.0f;
                wrong += c.pixels[((size_t)y * 643 + x) * 3] != 200;
            }
        EXPECT_EQ(undrawn, 0) << "order " << order;
        EXPECT_EQ(wrong, 0) << "order " << order;
        // Around it, the far square.
        EXPECT_EQ(c.pixels[((size_t)(int32_t)(192 * sy) * 643 + (int32_t)((256 + 38) * sx)) * 3], 50);
    }
    rm_canvas_free(&c);
}

// tests/golden/remaster.txt: "PASS WIDTHxHEIGHT HASH" over noise sources.
// MOLVERN_UPDATE_GOLDEN=1 rewrites it.
// A picture on a wide canvas (640 x 360, its 4:3 centre 480 x 360 from
// column 80): its 4:3 centre lands there as on a 4:3 canvas of 480 x 360
// (within 0.05 levels a byte, enlarged or reduced; measured: the same
// bytes), and what it does not reach is black; a wide source whose centre
// is that picture fills the sides too.
TEST(RemasterRoom, PicturesOnAWideCanvasKeepTheirCentre)
{
    std::vector<uint8_t> pic = noise_texture(5), side = noise_texture(6);
    // 88 columns of other noise on each side of the 512 x 384 picture.
    std::vector<uint8_t> wide((size_t)688 * 384 * 3);
    for (size_t y = 0; y < 384; y++)
        for (size_t x = 0; x < 688; x++)
            for (size_t c = 0; c < 3; c++)
                wide[(y * 688 + x) * 3 + c] =
                    x >= 88 && x < 600 ? pic[(y * 512 + x - 88) * 3 + c] : side[(y * 512 + x % 512) * 3 + c];
    struct Case {
        Image centre, source;   // the 4:3 picture, and what the wide canvas is given
        bool black_sides;
    } cases[] = {
        {{pic.data(), 512, 384}, {pic.data(), 512, 384}, true},     // reduced
        {{pic.data(), 128, 96}, {pic.data(), 128, 96}, true},       // enlarged
        {{pic.data(), 512, 384}, {wide.data(), 688, 384}, false},   // wide, reduced
    };
    for (const Case& k : cases) {
        Canvas w, n;
        ASSERT_TRUE(rm_canvas_alloc(&w, 640, 360) && rm_canvas_alloc(&n, 480, 360));
        w.wide = 1;
        rm_picture(k.source, &w);
        rm_picture(k.centre, &n);
        double diff = 0, sides = 0;
        for (size_t y = 0; y < 360; y++)
            for (size_t i = 0; i < 480 * 3; i++)
                diff += std::abs(w.pixels[(y * 640 + 80) * 3 + i] - n.pixels[y * 480 * 3 + i]);
        for (size_t y = 0; y < 360; y++)
            for (size_t i = 0; i < 80 * 3; i++)
                sides += w.pixels[y * 640 * 3 + i] + w.pixels[(y * 640 + 560) * 3 + i];
        EXPECT_LT(diff / (360.0 * 480 * 3), 0.05) << k.source.width;
        if (k.black_sides)
            EXPECT_EQ(sides, 0.0) << k.source.width;
        else
            EXPECT_GT(sides / (360.0 * 160 * 3), 50.0) << k.source.width;
        rm_canvas_free(&w);
        rm_canvas_free(&n);
    }
}

TEST(RemasterRoom, GoldenHashes)
{
    std::string path = std::string(MOLVERN_SOURCE_DIR) + "/tests/golden/remaster.txt";
    std::map<std::string, std::string> golden = read_golden(path);
    bool update = std::getenv("MOLVERN_UPDATE_GOLDEN") != nullptr;
    degtbl();   // the rays are turned by the tables' angles
    mekktbl();
    std::string table = "# pass size fnv1a64 (noise textures 3 and 4, picture noise 5, sprite noise 6)\n";
    std::vector<uint8_t> tex = noise_texture(3), tex2 = noise_texture(4), pic = noise_texture(5);
    std::vector<uint8_t> sprite = noise_texture(6);
    Image picture = {pic.data(), 512, 384}, sprite_image = {sprite.data(), 60, 40};
    Square square(2.5f, 0.8f, tex2.data());
    for (auto size : {std::pair<int32_t, int32_t>{640, 480}, {643, 481}}) {
        Canvas c, over;
        ASSERT_TRUE(rm_canvas_alloc(&c, size.first, size.second) && rm_canvas_depth(&c) &&
                    rm_canvas_alloc(&over, size.first, size.second));
        rm_picture(picture, &over);
        Image under = rm_image(over);
        struct Pass {
            const char* name;
            std::function<void()> draw;
        } passes[] = {
            {"picture", [&] { rm_picture(picture, &c); }},
            {"tunnel",
             [&] {
                 rm_tunnel(Image{tex.data(), 256, 256}, 100, nullptr, &c);
             }},
            {"tunnel-over",
             [&] {
                 rm_tunnel(Image{tex.data(), 256, 256}, 7, &under, &c);
             }},
            {"tube",
             [&] {
                 rm_tube(Image{tex.data(), 256, 256}, 100, &c);
             }},
            {"planes",
             [&] {
                 rm_planes(Image{tex.data(), 256, 256}, 100, &c);
             }},
            {"sprite", [&] { rm_sprite_add(sprite_image, 1, 100.5, 50, 2, &c); }},
            {"object",
             [&] {
                 rm_clear_depth(&c);
                 rm_object(square.mesh, nullptr, &c);
             }},
            {"smear", [&] { rm_smear(&c); }},
        };
        for (const Pass& p : passes) {
            p.draw();   // each pass over what the one before left
            char hash[17];
            std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)fnv1a64(c.pixels, rm_canvas_bytes(c)));
            std::string key =
                std::string(p.name) + " " + std::to_string(size.first) + "x" + std::to_string(size.second);
            table += key + " " + hash + "\n";
            if (!update) {
                EXPECT_EQ(golden[key], hash) << key;
            }
        }
        rm_canvas_free(&c);
        rm_canvas_free(&over);
    }
    if (update) {
        std::ofstream out(path);
        out << table;
    }
}
