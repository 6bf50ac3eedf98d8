#include "demo/demo.h"
#include "effects/effects.h"
#include "image/image.h"
#include "tests/jpeg_fixture.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Every picture file in loading order, with the block it must end up in.
struct File {
    std::string path;
    uint8_t* dest;   // null for the sheets
    int size;        // 512 (a Picture) or 256 (a texture)
};
std::vector<File> files;

const char* sheets[] = {"jpg/creds.jpg", "jpg/sprites2.jpg", "jpg/qman.jpg", "jpg/lens.jpg"};

void list_files()
{
    const char* ring[] = {"en", "to", "tre", "fire"};
    for (int n = 0; n < 4; n++)
        files.push_back({std::string("jpg/film/") + ring[n] + ".jpg", picture_bank[n], 512});
    const char* tex[] = {"02", "03", "09", "06", "05"};
    // Textures fill the bank downwards from entry 40, so 02 lands in 40 and 05 in 36, just behind
    // the second film's last frame in 35.
    for (int n = 0; n < 5; n++)
        files.push_back({std::string("jpg/text") + tex[n] + ".jpg", picture_bank[40 - n], 256});
    // The order of this list matters: the test of missing frames relies on the sheets standing
    // before both films and on Y.jpg being last.
    files.push_back({sheets[0], nullptr, 512});
    files.push_back({"jpg/molvern3.jpg", pic_molvern3, 512});
    files.push_back({"jpg/bye.jpg", pic_bye, 512});
    files.push_back({sheets[1], nullptr, 512});
    files.push_back({"jpg/nesehorn.jpg", pic_nesehorn, 512});
    files.push_back({"jpg/rose4u.jpg", pic_rose4u, 512});
    files.push_back({sheets[2], nullptr, 512});
    files.push_back({sheets[3], nullptr, 512});
    for (int n = 0; n < 20; n++)
        files.push_back({std::string("jpg/film/3") + (char)('a' + n) + ".jpg", picture_bank[4 + n], 512});
    // Every second letter from A to Y with Q left out, which makes twelve frames for entries 24 to
    // 35.
    const char* second = "ACEGIKMOSUWY";
    for (int n = 0; n < 12; n++)
        files.push_back({std::string("jpg/film/") + second[n] + ".jpg", picture_bank[24 + n], 512});
}

// What loadjpg makes of the file in a zeroed Picture.
std::vector<uint8_t> decoded(const std::string& path)
{
    // The block starts zeroed because a 256 by 256 texture fills just its first 196608 bytes,
    // while callers compare all PICTURE_BYTES.
    std::vector<uint8_t> block(PICTURE_BYTES, 0);
    EXPECT_EQ(loadjpg(path.c_str(), block.data(), block.size(), nullptr, nullptr, nullptr), 0) << path;
    return block;
}

const char* triangle =
    "Tri-mesh, Vertices: 3 Faces: 1\nVertex list:\nVertex 0: X: 1 Y: 0 Z: 1\n"
    "Vertex 1: X: 0 Y: 1 Z: 0\nVertex 2: X: 0 Y: 0 Z: 0\nFace list:\nFace 0: A:0 B:1 C:2\n";

struct Assets : ::testing::Test {
    // A data tree of its own for each test: ctest runs them side by side.
    void SetUp() override
    {
        std::string name = std::string("assets-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string dir = scratch_dir(name.c_str());
        ASSERT_EQ(chdir(dir.c_str()), 0);
        mkdir("jpg", 0777);
        mkdir("jpg/film", 0777);
        mkdir("asc", 0777);
        // The list is a global, so when several tests run in one process it would otherwise keep
        // the entries of the test before.
        files.clear();
        list_files();
        // Plain pictures are solid colours, each its own; sheets are
        // gradients, so that a rectangle cut from the wrong place shows.
        int n = 0, s = 0;
        for (auto& f : files) {
            if (f.dest) {
                // n runs from 1 to 45 and no channel wraps: the last picture gets 20 + 225 = 245,
                // 230 - 180 = 50 and 30 + 1665 % 200 = 95.
                n++;
                write_solid_jpeg(f.path, f.size, f.size == 256 ? 256 : 384, (uint8_t)(20 + n * 5),
                                 (uint8_t)(230 - n * 4), (uint8_t)(30 + n * 37 % 200));
                continue;
            }
            std::vector<uint8_t> p(512 * 384 * 3);
            for (int y = 0; y < 384; y++)
                for (int x = 0; x < 512; x++) {
                    uint8_t* q = &p[(y * 512 + x) * 3];
                    // The low bytes of x and y repeat after 256, so the third channel carries the
                    // sheet number and the high bits. On sheet 1, x = 300, y = 260 gives 44, 4 and
                    // 60 + 20 + 10 + 1 = 91.
                    q[0] = (uint8_t)x;
                    q[1] = (uint8_t)y;
                    q[2] = (uint8_t)(s * 60 + (x >> 8) * 20 + (y >> 8) * 10 + 1);
                }
            write_jpeg(f.path, 512, 384, 3, p);
            s++;
        }
        for (const char* name : {"skrott", "hodefon", "piss", "distlogo"})
            write_file(std::string("asc/") + name + ".asc", std::string(triangle));
    }
};

// The rectangle excludes x2 and y2. Sprite rows are packed at the sprite's own width while sheet
// rows are 512 pixels apart, so the comparison goes row by row. The size is asserted first, as the
// loop takes its bounds from the sprite; a failed assertion leaves this helper but not the calling
// test.
void expect_cut(const Sprite& s, const std::vector<uint8_t>& sheet, int x1, int y1, int x2, int y2)
{
    ASSERT_EQ(s.width, x2 - x1);
    ASSERT_EQ(s.height, y2 - y1);
    for (int j = 0; j < s.height; j++)
        ASSERT_EQ(0, memcmp(&s.pixels[(size_t)j * s.width * 3], &sheet[((y1 + j) * 512 + x1) * 3],
                            (size_t)s.width * 3)) << x1 << "," << y1 << " row " << j;
}

// Back to the state before loading, as a fresh program starts.
void forget_pictures()
{
    memset(picture_bank, 0, sizeof picture_bank);
    for (Sprite* s : all_sprites) {
        // Resetting the sprite after the free leaves no dangling pointer for the next load or the
        // next call here.
        free(s->pixels);
        *s = Sprite();
    }
}

}

TEST_F(Assets, EveryFileLandsInItsEntry)
{
    ASSERT_EQ(load_pictures(nullptr), 0);
    for (auto& f : files) {
        if (!f.dest)
            continue;
        std::vector<uint8_t> want = decoded(f.path);
        EXPECT_EQ(0, memcmp(f.dest, want.data(), PICTURE_BYTES)) << f.path;
        if (f.size == 256) {
            // 196608 is 256 * 256 * 3: the texture's last byte must be set, and everything behind
            // it in the picture-sized block must still be zero.
            EXPECT_NE(f.dest[196607], 0) << f.path;
            EXPECT_EQ(std::count(f.dest + 196608, f.dest + PICTURE_BYTES, 0), PICTURE_BYTES - 196608) << f.path;
        }
    }
    // The films: entry 3 + n is frame n of the first from n = 1, 24 + n of the second from n = 0.
    EXPECT_EQ(0, memcmp(picture_bank[4], decoded("jpg/film/3a.jpg").data(), PICTURE_BYTES));
    EXPECT_EQ(0, memcmp(picture_bank[35], decoded("jpg/film/Y.jpg").data(), PICTURE_BYTES));

    std::vector<uint8_t> creds = decoded(sheets[0]), sp = decoded(sheets[1]), qman = decoded(sheets[2]),
                         lens = decoded(sheets[3]);
    expect_cut(creds_0, creds, 0, 0, 270, 350);
    expect_cut(creds_1, creds, 330, 55, 490, 90);
    expect_cut(creds_2, creds, 300, 90, 490, 130);
    expect_cut(creds_3, creds, 272, 140, 502, 180);
    expect_cut(creds_4, creds, 315, 195, 490, 230);
    expect_cut(sprites2_0, sp, 30, 330, 490, 370);
    expect_cut(sprites2_1, sp, 30, 290, 486, 322);
    expect_cut(sprites2_2, sp, 25, 250, 448, 281);
    expect_cut(sprites2_3, sp, 20, 205, 175, 242);
    expect_cut(sprites2_4, sp, 314, 205, 480, 252);
    expect_cut(sprites2_5, sp, 265, 14, 462, 189);
    expect_cut(qman_0, qman, 200, 5, 350, 45);
    expect_cut(qman_1, qman, 200, 55, 400, 95);
    expect_cut(qman_2, qman, 183, 121, 460, 365);
    expect_cut(qman_3, qman, 0, 0, 170, 384);
    expect_cut(lens_0, lens, 15, 185, 320, 290);
    expect_cut(lens_1, lens, 10, 305, 233, 377);
}

TEST_F(Assets, ObjectsComeAfterTheTablesWithTheirBakeFlags)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_objects(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ">>> for faen!!\n");
    // The test builds no tables itself, so these two values show that load_objects did.
    EXPECT_EQ(sin_deg[90], 256);
    EXPECT_EQ(mekktbl_counter, 512);
    Mesh* const* all = all_meshes;
    for (int k = 0; k < MESHES; k++) {
        ASSERT_EQ(all[k]->vertex_count, 3) << k;
        // Only the two copies of piss are baked: unit normals and set coordinates.
        bool baked = k == 2 || k == 3;
        EXPECT_EQ(all[k]->model[0].u != 0, baked) << k;
    }
    // transform_object writes its result into vertices, so two copies drawn in one scene need
    // arrays of their own.
    EXPECT_NE(mesh_piss_a.vertices, mesh_piss_b.vertices);
    release_meshes();
}

TEST_F(Assets, AMissingFrameEndsTheLoadAfterEverythingBeforeIt)
{
    // Y.jpg is the last file in the list, so hiding it lets the checks below expect all the other
    // pictures.
    std::rename("jpg/film/Y.jpg", "jpg/film/Y.off");
    forget_pictures();
    Report r;
    EXPECT_EQ(load_pictures(&r), 1);
    EXPECT_STREQ(r.text, "JPG file not found\n");
    EXPECT_STREQ(r.file, "jpg/film/Y.jpg");
    EXPECT_STREQ(r.reason, "No such file or directory");
    // Everything before the missing frame was loaded.
    EXPECT_EQ(memcmp(picture_bank[34], decoded("jpg/film/W.jpg").data(), PICTURE_BYTES), 0);
    EXPECT_EQ(memcmp(picture_bank[23], decoded("jpg/film/3t.jpg").data(), PICTURE_BYTES), 0);

    // The files are decoded side by side, but the failure reported is the
    // first in file order.
    std::rename("jpg/film/3c.jpg", "jpg/film/3c.off");
    // Without this, pictures left from the first load could satisfy the checks on the second.
    forget_pictures();
    EXPECT_EQ(load_pictures(&r), 1);
    EXPECT_STREQ(r.file, "jpg/film/3c.jpg");
    // First row of lens_1, cut at x = 10, y = 305 and 233 - 10 = 223 pixels wide. The lens sheet
    // comes before 3c.jpg in file order, so it must be cut although that frame fails.
    EXPECT_EQ(memcmp(lens_1.pixels, decoded(sheets[3]).data() + (305 * 512 + 10) * 3, 223 * 3), 0);
    std::rename("jpg/film/3c.off", "jpg/film/3c.jpg");
    std::rename("jpg/film/Y.off", "jpg/film/Y.jpg");
}

// libjpeg's warnings are kept per file and said in file order, each before
// a later file's failure; a file after the failure says nothing, as it
// would not have been read.
TEST_F(Assets, WarningsAreSaidInFileOrderUpToTheFailure)
{
    auto cut = [](const char* path) {
        std::vector<uint8_t> data = read_file(path);
        write_file(path, data.data(), data.size() / 2);
    };
    cut("jpg/film/en.jpg");
    cut("jpg/film/3a.jpg");
    cut("jpg/film/W.jpg");
    forget_pictures();
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_pictures(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Premature end of JPEG file\nPremature end of JPEG file\nPremature end of JPEG file\n");
    std::rename("jpg/film/3c.jpg", "jpg/film/3c.off");
    forget_pictures();
    Report r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_pictures(&r), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Premature end of JPEG file\nPremature end of JPEG file\n");
    EXPECT_STREQ(r.file, "jpg/film/3c.jpg");
    std::rename("jpg/film/3c.off", "jpg/film/3c.jpg");
}

// The demo says a damaged file's warning where the loading is, after
// ">>> for faen!!", on every run, though the pictures decode on threads
// while the sound devices are probed; a cancelled set-up decodes nothing.
TEST(AssetsDemo, WarningsComeWhereTheLoadingIs)
{
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data";
    if (access((data + "/jpg/film/en.jpg").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no data tree in " << data;
    std::string dir = scratch_dir("assets_demo_warnings");
    std::string out;
    // The tree as links, with the first picture cut to half its length and
    // the last frame missing, so that the run ends once loading is done.
    ASSERT_EQ(run_command("cp -rs '" + data + "/.' '" + dir + "' && cd '" + dir +
                              "' && rm jpg/film/en.jpg jpg/film/Y.jpg && head -c $(($(stat -c %s '" + data +
                              "/jpg/film/en.jpg') / 2)) '" + data + "/jpg/film/en.jpg' > jpg/film/en.jpg",
                          &out),
              0);
    std::string demo = "cd '" + dir + "' && SDL_AUDIODRIVER=dummy " + MOLVERN_BINARY_DIR + "/molvern";
    for (int run = 0; run < 5; run++) {
        ASSERT_EQ(run_command(demo + " </dev/null 2>&1", &out), 1) << out;
        const char* tail = ">>> Loading data...\n>>> for faen!!\nPremature end of JPEG file\nJPG file not found\n"
                           "molvern: jpg/film/Y.jpg: No such file or directory\n";
        ASSERT_GE(out.size(), std::strlen(tail)) << out;
        EXPECT_EQ(out.substr(out.size() - std::strlen(tail)), tail) << "run " << run;
        EXPECT_EQ(out.find("Premature"), out.rfind("Premature")) << out;
    }
    // With every driver probed (no SDL_AUDIODRIVER), ALSA's long complaint
    // of a missing card is kept quiet by ALSA's own handler, and nothing
    // else the program says is lost meanwhile.
    std::string probing = "cd '" + dir + "' && env -u SDL_AUDIODRIVER MOLVERN_WAV='" + dir + "/music.wav' " +
                          MOLVERN_BINARY_DIR + "/molvern </dev/null 2>&1";
    ASSERT_EQ(run_command(probing, &out), 1) << out;
    EXPECT_EQ(out.find("ALSA lib"), std::string::npos) << out;
    EXPECT_NE(out.find(">>> for faen!!\nPremature end of JPEG file\n"), std::string::npos) << out;
    // An argument asks for the set-up screen, which cannot be shown here: a
    // cancel, before anything is decoded.
    for (int run = 0; run < 3; run++) {
        EXPECT_EQ(run_command(demo + " --setup </dev/null 2>&1", &out), 0) << out;
        EXPECT_EQ(out.find("Premature"), std::string::npos) << out;
    }
}
