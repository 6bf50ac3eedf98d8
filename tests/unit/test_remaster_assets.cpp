// The remaster's assets as the demo reads them from the built data tree:
// every picture, texture and sprite of the remaster tree, averaged down by
// the scale, is close to the demo's own (the same descriptions painted
// finer, the sprites cut from the right place), and a tree without them is
// refused naming the file and the generator.
#include "demo/demo.h"
#include "image/image.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The mean of |a - b| over the bytes, both averaged over blocks of block x
// block pixels of the small one (the large one's REMASTER_SCALE times as
// many); blocks that do not fit whole at the right and bottom are left out.
double mean_difference(const Image& large, const uint8_t* small, int32_t width, int32_t height, int32_t block = 1)
{
    const int32_t k = REMASTER_SCALE, bw = width / block, bh = height / block;
    double sum = 0;
    for (int32_t y = 0; y < bh; y++)
        for (int32_t x = 0; x < bw; x++)
            for (int32_t c = 0; c < 3; c++) {
                int64_t big = 0, little = 0;
                for (int32_t j = 0; j < block * k; j++)
                    for (int32_t i = 0; i < block * k; i++)
                        big += large.pixels[((size_t)(y * block * k + j) * large.width + x * block * k + i) * 3 + c];
                for (int32_t j = 0; j < block; j++)
                    for (int32_t i = 0; i < block; i++)
                        little += small[((size_t)(y * block + j) * width + x * block + i) * 3 + c];
                sum += std::fabs(big / double(block * block * k * k) - little / double(block * block));
            }
    return sum / (3.0 * bw * bh);
}

struct RemasterAssets : ::testing::Test {
    static void SetUpTestSuite()
    {
        if (chdir((std::string(MOLVERN_BINARY_DIR) + "/data").c_str()) != 0)
            return;
        Report report;
        loaded = load_objects(&report) == 0 && load_pictures(&report) == 0;
        ASSERT_EQ(load_remaster_assets(&report), 0) << report.text << report.file << ": " << report.reason;
    }
    void SetUp() override
    {
        if (!loaded)
            GTEST_SKIP() << "no data tree in the build directory (molvern.sh makes it)";
    }
    static bool loaded;
};
bool RemasterAssets::loaded;

// The bounds, in levels of 255.  The demo's files are JPEGs of the same
// paintings at a quarter of the resolution: they differ from the remaster's
// averaged down by their own compression and by what the finer sampling
// resolves, at most about 3 levels a byte on the pictures (the titled ones),
// where a film frame four frames on differs by 29 and another light of the
// ring by 48.  The sprites are mostly text, which FreeType hints
// differently at each size (strokes and advances rounded to other pixels),
// so they are compared over blocks of 4 x 4 pixels: within about 11 levels,
// where a cut four pixels to the side differs by 16 to 58.
const double picture_bound = 4.0, sprite_bound = 12.0;

TEST_F(RemasterAssets, PicturesAndTexturesAveragedDownAreTheDemosOwn)
{
    for (int32_t id = 0; id <= PIC_ROSE4U; id++) {
        const Image* large = remaster_asset(REMASTER_PICTURE, id);
        ASSERT_NE(large, nullptr) << id;
        bool texture = id >= 36 && id < BANK_ENTRIES;
        int32_t w = texture ? 256 : 512, h = texture ? 256 : 384;
        ASSERT_EQ(large->width, w * REMASTER_SCALE);
        ASSERT_EQ(large->height, h * REMASTER_SCALE);
        static const uint8_t* const singles[4] = {pic_molvern3, pic_bye, pic_nesehorn, pic_rose4u};
        const uint8_t* small = id < BANK_ENTRIES ? picture_bank[id] : singles[id - BANK_ENTRIES];
        EXPECT_LT(mean_difference(*large, small, w, h), picture_bound) << "picture " << id;
    }
}

TEST_F(RemasterAssets, SpritesAreTheDemosSpritesAtScale)
{
    for (int32_t s = 0; s < SPRITES; s++) {
        const Image* large = remaster_asset(REMASTER_SPRITE, s);
        ASSERT_NE(large, nullptr);
        const Sprite& small = *all_sprites[s];
        ASSERT_EQ(large->width, small.width * REMASTER_SCALE) << "sprite " << s;
        ASSERT_EQ(large->height, small.height * REMASTER_SCALE) << "sprite " << s;
        EXPECT_LT(mean_difference(*large, small.pixels, small.width, small.height, 4), sprite_bound) << "sprite " << s;
    }
    EXPECT_EQ(remaster_asset(REMASTER_SPRITE, SPRITES), nullptr);
    EXPECT_EQ(remaster_asset(REMASTER_PICTURE, PIC_FRAME), nullptr);
}

// The wide set: each picture that covers a frame, 2752 x 1536, has the 4:3
// picture as its centre within JPEG noise, under 0.01 levels a byte on
// average (measured: at most 0.00015, where the decoder's smoothing of the
// colour planes reads across the 4:3 edge), and its sides are painted, not
// a flat fill: they differ from their own mean by more than 1 level a byte
// on average (measured: 2.53 at the least, the rose's velvet; 9.7 and more
// elsewhere).
TEST_F(RemasterAssets, WidePicturesHaveThe43PictureAsCentre)
{
    const int32_t k = REMASTER_SCALE, w = (512 + 2 * REMASTER_WIDE_EXTRA) * k, h = 384 * k;
    const int32_t x0 = REMASTER_WIDE_EXTRA * k;
    std::vector<uint8_t> wide((size_t)w * h * 3);
    static const char* const ring[4] = {"en", "to", "tre", "fire"};
    static const char* const singles[4] = {"molvern3", "bye", "nesehorn", "rose4u"};
    for (int32_t id = 0; id <= PIC_ROSE4U; id++) {
        if (id >= 36 && id < BANK_ENTRIES)
            continue;   // the textures are not wide
        char path[64];
        if (id < 4)
            std::snprintf(path, sizeof path, "remaster/wide/jpg/film/%s.jpg", ring[id]);
        else if (id < 24)
            std::snprintf(path, sizeof path, "remaster/wide/jpg/film/3%c.jpg", 'a' + (id - 4));
        else if (id < 36)
            std::snprintf(path, sizeof path, "remaster/wide/jpg/film/%c.jpg", "ACEGIKMOSUWY"[id - 24]);
        else
            std::snprintf(path, sizeof path, "remaster/wide/jpg/%s.jpg", singles[id - BANK_ENTRIES]);
        int32_t got_w = 0, got_h = 0;
        Report report{};
        ASSERT_EQ(loadjpg(path, wide.data(), wide.size(), &got_w, &got_h, &report), 0) << path;
        ASSERT_EQ(got_w, w) << path;
        ASSERT_EQ(got_h, h) << path;
        const Image& narrow = *remaster_asset(REMASTER_PICTURE, id);
        double centre = 0, side_sum = 0, side_spread = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < narrow.width; x++)
                for (int32_t c = 0; c < 3; c++)
                    centre += std::abs(wide[((size_t)y * w + x0 + x) * 3 + c] -
                                       narrow.pixels[((size_t)y * narrow.width + x) * 3 + c]);
        centre /= 3.0 * h * narrow.width;
        size_t n = (size_t)h * 2 * x0 * 3;
        auto side_byte = [&](size_t i) {
            size_t px = i / 3, y = px / (2 * x0), x = px % (2 * x0);
            return wide[((size_t)y * w + (x < (size_t)x0 ? x : x + 512 * k)) * 3 + i % 3];
        };
        for (size_t i = 0; i < n; i++)
            side_sum += side_byte(i);
        for (size_t i = 0; i < n; i++)
            side_spread += std::fabs(side_byte(i) - side_sum / n);
        side_spread /= n;
        EXPECT_LT(centre, 0.01) << path;
        EXPECT_GT(side_spread, 1.0) << path;
    }
}

// A data tree without the remaster tree, or with a file of it at the demo's
// size, is refused by the first such file, named, in the words of the
// demo's own loader; nothing stays loaded.
TEST(RemasterAssetsRefused, NameTheFileAndHowTheTreeIsMade)
{
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data";
    struct Case {
        const char* what;
        bool small_first_file;   // the demo's en.jpg put where the remaster's belongs
        const char* text;
        const char* reason;
    } cases[] = {
        {"no tree", false, "JPG file not found\n", "molvern-assets --out"},
        {"a file of the demo's size", true, "remaster/jpg/film/en.jpg: 512 x 384 pixels, not 2048 x 1536\n",
         "not the remaster tree's size"},
    };
    for (const Case& c : cases) {
        std::string dir = scratch_dir("remaster-refused");
        if (c.small_first_file) {
            ASSERT_EQ(std::system(("mkdir -p " + dir + "/remaster/jpg/film").c_str()), 0);
            std::vector<uint8_t> en = read_file(data + "/jpg/film/en.jpg");
            ASSERT_FALSE(en.empty());
            write_file(dir + "/remaster/jpg/film/en.jpg", en.data(), en.size());
        }
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        Report report{};
        int status = load_remaster_assets(&report);
        ASSERT_EQ(chdir(here), 0);
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_EQ(report.status, 1) << c.what;
        EXPECT_STREQ(report.text, c.text) << c.what;
        EXPECT_STREQ(report.file, "remaster/jpg/film/en.jpg") << c.what;
        EXPECT_NE(std::string(report.reason).find(c.reason), std::string::npos) << c.what << ": " << report.reason;
        EXPECT_EQ(remaster_asset(REMASTER_PICTURE, 0), nullptr) << c.what;
    }
}

}   // namespace
