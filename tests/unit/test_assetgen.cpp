// The asset generator end to end: molvern-assets writes the whole data tree
// into a scratch directory, and the tree is checked as the demo will read it:
// every picture decodes to its size, every sprite rectangle holds light and
// the sheets are black elsewhere, textures tile, films move smoothly, the
// objects load as closed meshes that stay in front of the near limit and fill
// the screen where their scenes draw them, and a second run writes the same
// bytes.
#include "effects/effects.h"
#include "engine3d/engine3d.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string tree;   // the first run's output

std::vector<std::string> jpeg_files()
{
    std::vector<std::string> f = {"jpg/film/en.jpg", "jpg/film/to.jpg", "jpg/film/tre.jpg", "jpg/film/fire.jpg",
                                  "jpg/molvern3.jpg", "jpg/bye.jpg", "jpg/nesehorn.jpg", "jpg/rose4u.jpg",
                                  "jpg/creds.jpg", "jpg/sprites2.jpg", "jpg/qman.jpg", "jpg/lens.jpg"};
    for (const char* t : {"02", "03", "05", "06", "09"}) f.push_back(std::string("jpg/text") + t + ".jpg");
    for (char c = 'a'; c <= 't'; c++) f.push_back(std::string("jpg/film/3") + c + ".jpg");
    for (const char* c = "ACEGIKMOSUWY"; *c; c++) f.push_back(std::string("jpg/film/") + *c + ".jpg");
    return f;
}

// Every file, the remaster tree's too (the same pictures under remaster/).
std::vector<std::string> all_files()
{
    std::vector<std::string> f = jpeg_files();
    for (const std::string& j : jpeg_files())
        f.push_back("remaster/" + j);
    for (const char* a : {"asc/skrott.asc", "asc/hodefon.asc", "asc/piss.asc", "asc/distlogo.asc", "molvern6.xm",
                          "short.xm", "short-last.xm"})
        f.push_back(a);
    return f;
}

int generate(const std::string& dir, std::string* err)
{
    std::string out;
    return run_command(std::string(MOLVERN_BINARY_DIR) + "/molvern-assets --out " + dir, &out, err);
}

struct Decoded {
    bool ok = false;
    int w = 0, h = 0, comps = 0;
    std::vector<uint8_t> rgb;   // rows top first, r g b
    int at(int x, int y, int c) const { return rgb[((size_t)y * w + x) * 3 + c]; }
};

struct Trap {
    jpeg_error_mgr mgr;
    jmp_buf env;
};

void trap_exit(j_common_ptr c)
{
    longjmp(((Trap*)c->err)->env, 1);
}

// Decodes with libjpeg's defaults, as the demo's loader does; a damaged file
// gives ok = false instead of ending the test program.
Decoded decode(const std::string& path)
{
    Decoded d;
    FILE* volatile f = std::fopen(path.c_str(), "rb");   // kept across the longjmp
    if (!f) return d;
    jpeg_decompress_struct c;
    Trap trap;
    c.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = trap_exit;
    if (setjmp(trap.env)) {
        jpeg_destroy_decompress(&c);
        std::fclose(f);
        return Decoded();
    }
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    d.w = c.output_width;
    d.h = c.output_height;
    d.comps = c.output_components;
    d.rgb.resize((size_t)d.w * d.h * d.comps);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.rgb.data() + (size_t)c.output_scanline * d.w * d.comps;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    d.ok = d.comps == 3;
    return d;
}

double mean_abs_diff(const Decoded& a, const Decoded& b)
{
    double s = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) s += std::abs((int)a.rgb[i] - (int)b.rgb[i]);
    return s / a.rgb.size();
}

double mtime(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec + st.st_mtim.tv_nsec * 1e-9 : -1;
}

// The tree under test: the one the build generated, when its stamp is newer
// than the generator (ctest runs each case as its own process, and a run
// costs half a minute of processor time); otherwise a fresh run of our own.
class AssetGen : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string built = std::string(MOLVERN_BINARY_DIR) + "/data";
        double stamp = mtime(built + "/.stamp");
        if (stamp >= 0 && stamp >= mtime(std::string(MOLVERN_BINARY_DIR) + "/molvern-assets")) {
            tree = built;
            return;
        }
        tree = scratch_dir(("assetgen-" + std::to_string(getpid())).c_str());
        std::string err;
        int status = generate(tree, &err);
        ASSERT_EQ(status, 0) << err;
    }
};

TEST_F(AssetGen, WritesEveryFileOfTheTree)
{
    for (const std::string& f : all_files()) {
        struct stat st;
        EXPECT_TRUE(stat((tree + "/" + f).c_str(), &st) == 0 && st.st_size > 0) << f;
    }
}

TEST_F(AssetGen, EveryPictureDecodesToItsSizeAndLooksLikeAPicture)
{
    for (const std::string& f : jpeg_files()) {
        Decoded d = decode(tree + "/" + f);
        ASSERT_TRUE(d.ok) << f;
        bool texture = f.find("jpg/text") == 0;
        EXPECT_EQ(d.w, texture ? 256 : 512) << f;
        EXPECT_EQ(d.h, texture ? 256 : 384) << f;
        bool sheet = f == "jpg/creds.jpg" || f == "jpg/sprites2.jpg" || f == "jpg/qman.jpg" || f == "jpg/lens.jpg";
        if (sheet) continue;   // mostly black by design; their rectangles are checked below
        // Neither flat nor grey: some spread of brightness and some colour.
        double sum = 0, sum2 = 0, chroma = 0;
        size_t n = (size_t)d.w * d.h;
        for (size_t i = 0; i < n; i++) {
            int r = d.rgb[i * 3], g = d.rgb[i * 3 + 1], b = d.rgb[i * 3 + 2];
            double y = 0.3 * r + 0.59 * g + 0.11 * b;
            sum += y;
            sum2 += y * y;
            chroma += std::max({r, g, b}) - std::min({r, g, b});
        }
        double sd = std::sqrt(sum2 / n - (sum / n) * (sum / n));
        EXPECT_GT(sd, 10.0) << f;
        EXPECT_GT(chroma / n, 8.0) << f;
    }
}

struct Rect { const char* sheet; const char* name; int x1, y1, x2, y2; };
const Rect rects[] = {
    {"creds", "creds_0", 0, 0, 270, 350},       {"creds", "creds_1", 330, 55, 490, 90},
    {"creds", "creds_2", 300, 90, 490, 130},    {"creds", "creds_3", 272, 140, 502, 180},
    {"creds", "creds_4", 315, 195, 490, 230},   {"sprites2", "sprites2_0", 30, 330, 490, 370},
    {"sprites2", "sprites2_1", 30, 290, 486, 322}, {"sprites2", "sprites2_2", 25, 250, 448, 281},
    {"sprites2", "sprites2_3", 20, 205, 175, 242}, {"sprites2", "sprites2_4", 314, 205, 480, 252},
    {"sprites2", "sprites2_5", 265, 14, 462, 189}, {"qman", "qman_0", 200, 5, 350, 45},
    {"qman", "qman_1", 200, 55, 400, 95},       {"qman", "qman_2", 183, 121, 460, 365},
    {"qman", "qman_3", 0, 0, 170, 384},         {"lens", "lens_0", 15, 185, 320, 290},
    {"lens", "lens_1", 10, 305, 233, 377},
};

TEST_F(AssetGen, SpriteRectanglesHoldLightAndTheSheetsAreBlackElsewhere)
{
    std::map<std::string, Decoded> sheets;
    for (const char* s : {"creds", "sprites2", "qman", "lens"})
        sheets[s] = decode(tree + "/jpg/" + s + ".jpg");
    for (const Rect& r : rects) {
        const Decoded& d = sheets[r.sheet];
        ASSERT_TRUE(d.ok) << r.sheet;
        // Only the part that putsprite_add draws: not the last row, not the last two columns.
        int lit = 0, area = (r.x2 - 2 - r.x1) * (r.y2 - 1 - r.y1);
        for (int y = r.y1; y < r.y2 - 1; y++)
            for (int x = r.x1; x < r.x2 - 2; x++)
                if (std::max({d.at(x, y, 0), d.at(x, y, 1), d.at(x, y, 2)}) > 48) lit++;
        EXPECT_GT(lit, area / 100) << r.name << ": " << lit << " lit pixels of " << area;
    }
    for (auto& [name, d] : sheets) {
        int stray = 0;
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++) {
                bool near = false;   // within 4 pixels of a rectangle (JPEG ringing)
                for (const Rect& r : rects)
                    if (name == r.sheet && x >= r.x1 - 4 && x < r.x2 + 4 && y >= r.y1 - 4 && y < r.y2 + 4)
                        near = true;
                if (!near && std::max({d.at(x, y, 0), d.at(x, y, 1), d.at(x, y, 2)}) > 24) stray++;
            }
        EXPECT_EQ(stray, 0) << name;
    }
}

TEST_F(AssetGen, TexturesTileWithoutASeam)
{
    for (const char* t : {"02", "03", "05", "06", "09"}) {
        Decoded d = decode(tree + "/jpg/text" + t + ".jpg");
        ASSERT_TRUE(d.ok) << t;
        // The step across the wrap, against the mean step between neighbours.
        auto col_step = [&](int x0, int x1) {
            double s = 0;
            for (int y = 0; y < 256; y++)
                for (int c = 0; c < 3; c++) s += std::abs(d.at(x0, y, c) - d.at(x1, y, c));
            return s / 768;
        };
        auto row_step = [&](int y0, int y1) {
            double s = 0;
            for (int x = 0; x < 256; x++)
                for (int c = 0; c < 3; c++) s += std::abs(d.at(x, y0, c) - d.at(x, y1, c));
            return s / 768;
        };
        double cols = 0, rows = 0;
        for (int i = 0; i < 255; i++) {
            cols += col_step(i, i + 1);
            rows += row_step(i, i + 1);
        }
        cols /= 255;
        rows /= 255;
        EXPECT_LT(col_step(255, 0), 2.5 * cols + 3) << "text" << t << " left/right";
        EXPECT_LT(row_step(255, 0), 2.5 * rows + 3) << "text" << t << " top/bottom";
    }
}

// The textures as the scenes show them: the tunnel over the second film
// adds twice text03 to a quarter of the film in wrapping bytes, so no
// channel may pass 197; the two rings read rows 0 to 170 of text03 and
// text05 through the wrapping texel address, in bands 21,845 texels apart
// whose colour channels are exchanged (red shows green, green blue, blue
// red), so where one band meets the next the texel 21,845 on must show what
// the exchange makes of the one before it, and the rows change gently; the
// smear of the object scene mixes the channels of the rose's first 128
// rows, so they are nearly grey, and row 128 continues row 127.
TEST_F(AssetGen, TexturesAndTheRoseSuitTheirScenes)
{
    Decoded marble = decode(tree + "/jpg/text03.jpg");
    ASSERT_TRUE(marble.ok);
    int top = 0;
    for (uint8_t v : marble.rgb) top = std::max(top, (int)v);
    EXPECT_LE(top, 198);   // 197 and the decoder's rounding
    struct Bands {
        const char* name;
        double seam;
    };
    // (text03 keeps its contrast to the tunnel's near columns: a softer seam.)
    for (const Bands& t : {Bands{"03", 54.0}, Bands{"05", 12.0}}) {
        Decoded d = decode(tree + "/jpg/text" + t.name + ".jpg");
        ASSERT_TRUE(d.ok) << t.name;
        double seam = 0, step = 0;
        for (int p = 0; p < 85 * 256; p++) {
            int x = p % 256, y = p / 256, qx = (p + 21845) % 256, qy = (p + 21845) / 256;
            for (int c = 0; c < 3; c++)
                seam += std::abs(d.at(qx, qy, c) - d.at(x, y, (c + 1) % 3));
        }
        for (int y = 0; y < 171; y++)
            for (int x = 1; x < 256; x++)
                for (int c = 0; c < 3; c++)
                    step += std::abs(d.at(x, y, c) - d.at(x - 1, y, c));
        EXPECT_LT(seam / (85 * 256 * 3), t.seam) << "text" << t.name;
        EXPECT_LT(step / (171 * 255 * 3), 4.0) << "text" << t.name;
    }
    Decoded rose = decode(tree + "/jpg/rose4u.jpg");
    ASSERT_TRUE(rose.ok);
    double spread = 0, seam = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 512; x++)
            spread += std::max({rose.at(x, y, 0), rose.at(x, y, 1), rose.at(x, y, 2)}) -
                      std::min({rose.at(x, y, 0), rose.at(x, y, 1), rose.at(x, y, 2)});
    for (int x = 0; x < 512; x++)
        for (int c = 0; c < 3; c++) seam += std::abs(rose.at(x, 128, c) - rose.at(x, 127, c));
    EXPECT_LT(spread / (128 * 512), 6.0);
    EXPECT_LT(seam / (512 * 3), 3.0);
}

TEST_F(AssetGen, FilmFramesMoveEvenly)
{
    std::vector<std::vector<std::string>> films(2);
    for (char c = 'a'; c <= 't'; c++) films[0].push_back(std::string("jpg/film/3") + c + ".jpg");
    for (const char* c = "ACEGIKMOSUWY"; *c; c++) films[1].push_back(std::string("jpg/film/") + *c + ".jpg");
    for (auto& film : films) {
        // Exposed as films are, not washed out: mean luma at most 170.
        std::vector<double> steps;
        Decoded first = decode(tree + "/" + film[0]), prev = first;
        for (size_t i = 0; i < film.size(); i++) {
            Decoded cur = i ? decode(tree + "/" + film[i]) : first;
            double luma = 0;
            for (size_t p = 0; p < cur.rgb.size(); p += 3)
                luma += 0.299 * cur.rgb[p] + 0.587 * cur.rgb[p + 1] + 0.114 * cur.rgb[p + 2];
            EXPECT_LE(luma / (double)(cur.rgb.size() / 3), 170.0) << film[i];
            if (i) steps.push_back(mean_abs_diff(prev, cur));
            prev = cur;
        }
        // The music runs the second film round from its last frame to its
        // first: that step is one like the others.
        if (&film == &films[1]) steps.push_back(mean_abs_diff(prev, first));
        film.push_back(film[0]);
        std::vector<double> sorted = steps;
        std::sort(sorted.begin(), sorted.end());
        double median = sorted[sorted.size() / 2];
        for (size_t i = 0; i < steps.size(); i++) {
            EXPECT_GT(steps[i], 0.5) << film[i] << " to " << film[i + 1] << " does not move";
            EXPECT_LT(steps[i], 3 * median) << film[i] << " to " << film[i + 1] << " jumps";
        }
    }
}

struct ObjectFile { const char* path; int bake; };
const ObjectFile objects[] = {
    {"asc/skrott.asc", 0}, {"asc/hodefon.asc", 0}, {"asc/piss.asc", 1}, {"asc/distlogo.asc", 0}};

TEST_F(AssetGen, ObjectsLoadAsClosedMeshes)
{
    for (const ObjectFile& o : objects) {
        Mesh m{};
        EXPECT_EQ(load_asc((tree + "/" + o.path).c_str(), &m, o.bake, nullptr), 0);
        EXPECT_GE(m.face_count, 300) << o.path;
        EXPECT_LE(m.face_count, 5000) << o.path;
        // Closed and consistently wound: every edge a->b is matched by exactly
        // one b->a, and every vertex is used.  Corners are told apart by
        // place, as flat-faced objects give each face corners of its own.
        std::map<std::array<float, 3>, int> place;
        std::vector<int> id(m.vertex_count);
        for (int i = 0; i < m.vertex_count; i++)
            id[i] = place.emplace(std::array<float, 3>{m.model[i].x, m.model[i].y, m.model[i].z}, (int)place.size())
                        .first->second;
        std::map<std::pair<int, int>, int> edges;
        std::vector<int> used(m.vertex_count, 0);
        for (int j = 0; j < m.face_count; j++) {
            const Face& f = m.faces[j];
            int c[3] = {f.a, f.b, f.c};
            for (int k = 0; k < 3; k++) {
                ASSERT_TRUE(c[k] >= 0 && c[k] < m.vertex_count) << o.path << " face " << j;
                used[c[k]] = 1;
            }
            for (int k = 0; k < 3; k++) edges[{id[c[k]], id[c[(k + 1) % 3]]}]++;
        }
        int open = 0;
        for (auto& [e, n] : edges)
            if (n != 1 || edges.count({e.second, e.first}) == 0 || edges[{e.second, e.first}] != 1) open++;
        EXPECT_EQ(open, 0) << o.path;
        EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0) << o.path;
        free_object(&m);
    }
}

// Where the scenes draw each object, and how they turn it with their counter t.
struct Placement {
    const char* what;
    const char* path;
    int bake, px, py, pz, remap;
    int ax, ay, az;   // angle = a * t, or the fixed value when a is negative: -value - 1
    double min_cover;   // share of the screen it must cover on average
};
int angle(int a, int t) { return a >= 0 ? a * t : -a - 1; }
const Placement placements[] = {
    {"scene 2 skrott", "asc/skrott.asc", 0, 40, 40, 70, 1, 2, 1, 1, 0.03},
    {"scene 4 hodefon", "asc/hodefon.asc", 0, 0, 20, 35, 1, -277, 3, 0, 0.025},
    {"scene 8 piss b", "asc/piss.asc", 1, 20, 0, 813, 0, 1, 2, 1, 0.03},
    {"scene 8 piss a", "asc/piss.asc", 1, 0, 20, 813, 0, 2, 1, 1, 0.03},
    {"scene 9 distlogo", "asc/distlogo.asc", 0, 0, 0, 40, 1, -257, 0, 1, 0.06},
    {"scene 10 distlogo", "asc/distlogo.asc", 0, 20, 0, 50, 1, -257, 0, 1, 0.04},
};

TEST_F(AssetGen, ObjectsStayInFrontOfTheNearLimitAndFillTheScreen)
{
    degtbl();
    mekktbl();
    static ZBuffer z;
    static float view[16];
    std::vector<uint8_t> texture(512 * 384 * 3, 200);
    std::vector<uint8_t> picture(512 * 384 * 3, 0);
    for (const Placement& p : placements) {
        Mesh m{};
        EXPECT_EQ(load_asc((tree + "/" + p.path).c_str(), &m, p.bake, nullptr), 0);
        m.texture = texture.data();
        double radius = 0;
        for (int i = 0; i < m.vertex_count; i++) {
            const Vertex& v = m.model[i];
            radius = std::max(radius, std::sqrt((double)v.x * v.x + (double)v.y * v.y + (double)v.z * v.z));
        }
        EXPECT_LT(radius, p.pz - 0.5) << p.what;
        double nearest = 1e30, cover_sum = 0, cover_min = 1;
        int frames = 0;
        for (int t = 0; t < 360; t++) {
            transform_object(p.px, p.py, p.pz, angle(p.ax, t), angle(p.ay, t), angle(p.az, t), &m, view, 0, 0, 0,
                             p.remap);
            for (int i = 0; i < m.vertex_count; i++) nearest = std::min(nearest, (double)m.vertices[i].z);
            if (t % 6) continue;
            clear_zbuffer(z, -65536);
            draw_object(m, 4, picture.data(), z);
            int covered = 0;
            for (int i = 0; i < ZBUFFER_ENTRIES; i++) covered += z[i] != 0;
            double share = (double)covered / ZBUFFER_ENTRIES;
            cover_sum += share;
            cover_min = std::min(cover_min, share);
            frames++;
        }
        double mean = cover_sum / frames;
        std::printf("%-18s radius %7.2f  nearest view z %7.2f  screen covered: mean %5.1f%%, least %5.1f%%\n",
                    p.what, radius, nearest, 100 * mean, 100 * cover_min);
        EXPECT_GT(nearest, 0.5) << p.what;
        EXPECT_GT(mean, p.min_cover) << p.what;
        free_object(&m);
    }
}

// A texture of the tree as the picture bank holds it: blue, green, red, in
// a picture-sized block; empty when it does not decode.
std::vector<uint8_t> bank_texture(const std::string& file)
{
    Decoded d = decode(tree + "/" + file);
    if (!d.ok) return {};
    std::vector<uint8_t> texture(512 * 384 * 3, 0);
    for (int i = 0; i < 256 * 256; i++)
        for (int c = 0; c < 3; c++) texture[(size_t)i * 3 + c] = d.rgb[(size_t)i * 3 + 2 - c];
    return texture;
}

// The logo as its two scenes draw it, at every turn of its spin: every face
// shows the one texel its facing names, so the ground is one dark colour and
// the letters and rim gold, and hardly a pixel falls between.
TEST_F(AssetGen, TheLogoShowsGoldLettersOnADarkGround)
{
    degtbl();
    mekktbl();
    static ZBuffer z;
    static float view[16];
    struct Place { const char* texture; int px, pz; };
    for (Place p : {Place{"jpg/text02.jpg", 0, 40}, Place{"jpg/text09.jpg", 20, 50}}) {
        std::vector<uint8_t> texture = bank_texture(p.texture);
        ASSERT_FALSE(texture.empty()) << p.texture;
        Mesh m{};
        ASSERT_EQ(load_asc((tree + "/asc/distlogo.asc").c_str(), &m, 0, nullptr), 0);
        m.texture = texture.data();
        std::vector<uint8_t> picture(512 * 384 * 3, 0);
        double dark = 0, gold = 0, between = 0;
        for (int spin = 0; spin < 360; spin += 15) {
            transform_object(p.px, 0, p.pz, 256, 0, spin, &m, view, 0, 0, 0, 1);
            clear_zbuffer(z, -65536);
            draw_object(m, 4, picture.data(), z);
            for (int i = 0; i < ZBUFFER_ENTRIES; i++) {
                if (!z[i]) continue;
                const uint8_t* q = &picture[(size_t)i * 3];
                double luma = 0.114 * q[0] + 0.587 * q[1] + 0.299 * q[2];
                bool yellow = q[2] > q[0] + 60;
                (luma < 40 ? dark : luma > 110 && yellow ? gold : between) += 1;
            }
        }
        double all = dark + gold + between;
        std::printf("%s: ground %.1f%%, gold %.1f%%, between %.1f%%\n", p.texture, 100 * dark / all, 100 * gold / all,
                    100 * between / all);
        EXPECT_GT(dark / all, 0.4) << p.texture;
        EXPECT_GT(gold / all, 0.3) << p.texture;
        EXPECT_LT(between / all, 0.03) << p.texture;
        free_object(&m);
    }
}

// The scrap as scene 2 draws it while it tumbles: flat faces lit by their
// facing, so its pixels run from shadow to light (its form reads), in rust.
TEST_F(AssetGen, TheScrapIsLitByItsFacing)
{
    degtbl();
    mekktbl();
    static ZBuffer z;
    static float view[16];
    std::vector<uint8_t> texture = bank_texture("jpg/text06.jpg");
    ASSERT_FALSE(texture.empty());
    Mesh m{};
    ASSERT_EQ(load_asc((tree + "/asc/skrott.asc").c_str(), &m, 0, nullptr), 0);
    m.texture = texture.data();
    std::vector<uint8_t> picture(512 * 384 * 3, 0);
    std::vector<double> lumas;
    double red = 0, blue = 0, pairs = 0, same = 0;   // neighbours in a row, and those of one colour
    for (int t = 0; t < 360; t += 20) {
        transform_object(40, 40, 70, 2 * t, t, t, &m, view, 0, 0, 0, 1);
        clear_zbuffer(z, -65536);
        draw_object(m, 4, picture.data(), z);
        for (int i = 0; i < ZBUFFER_ENTRIES; i++) {
            if (!z[i]) continue;
            const uint8_t* q = &picture[(size_t)i * 3];
            lumas.push_back(0.114 * q[0] + 0.587 * q[1] + 0.299 * q[2]);
            red += q[2];
            blue += q[0];
            if (i % 512 == 511 || !z[i + 1]) continue;
            pairs++;
            same += std::memcmp(q, q + 3, 3) == 0;
        }
    }
    std::sort(lumas.begin(), lumas.end());
    double dark = lumas[lumas.size() / 10], light = lumas[lumas.size() * 9 / 10];
    std::printf("skrott: luma 10%% %.0f, 90%% %.0f; red %.0f, blue %.0f; flat %.0f%%\n", dark, light,
                red / lumas.size(), blue / lumas.size(), 100 * same / pairs);
    EXPECT_GT(same / pairs, 0.6);   // one colour a face, not a texture swept over it
    EXPECT_GT(light - dark, 50);
    EXPECT_GT(red, 2 * blue);
    free_object(&m);
}

TEST_F(AssetGen, GeneratingTwiceGivesTheSameBytes)
{
    std::string again = scratch_dir("assetgen-again");
    std::string err;
    ASSERT_EQ(generate(again, &err), 0) << err;
    for (const std::string& f : all_files())
        EXPECT_TRUE(read_file(tree + "/" + f) == read_file(again + "/" + f)) << f;
}

}   // namespace
