#include "image/image.h"
#include "video/video.h"
#include "tests/jpeg_fixture.h"
#include "tests/support.h"
#include <regex>
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace {
std::string dir;

// A gradient with every channel different, so that a channel mix-up shows.
std::vector<uint8_t> gradient(int w, int h, int components)
{
    std::vector<uint8_t> p((size_t)w * h * components);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < components; c++)
                p[((size_t)y * w + x) * components + c] = (uint8_t)(x * 7 + y * 3 + c * 80);
    return p;
}

struct Jpeg : ::testing::Test {
    // A directory of its own: ctest runs the tests of a suite side by side.
    void SetUp() override
    {
        std::string name = std::string("jpeg-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = scratch_dir(name.c_str());
    }
};
}

TEST_F(Jpeg, ColourAndGreyBecomeBlueGreenRed)
{
    // Widths around the five-pixel steps of the colour conversion, each into
    // a block of exactly its size with a guard behind it.
    struct { int components, width; } cases[] = {{3, 1}, {3, 5}, {3, 6}, {3, 7}, {3, 11}, {3, 40}, {1, 7}, {1, 40}};
    for (auto& k : cases) {
        const int w = k.width, h = 3;
        std::string path = dir + "/g" + std::to_string(k.components) + "_" + std::to_string(w) + ".jpg";
        write_jpeg(path, w, h, k.components, gradient(w, h, k.components));
        int comps = 0;
        std::vector<uint8_t> ref = reference_decode(path, &comps);
        ASSERT_EQ(comps, k.components);
        std::vector<uint8_t> block(w * h * 3 + 16, 0xA5);
        EXPECT_EQ(loadjpg(path.c_str(), block.data(), w * h * 3, nullptr, nullptr, nullptr), 0);
        for (int p = 0; p < w * h; p++) {
            const uint8_t* out = &block[p * 3];
            if (k.components == 3) {
                const uint8_t* rgb = &ref[p * 3];
                ASSERT_TRUE(out[0] == rgb[2] && out[1] == rgb[1] && out[2] == rgb[0]) << w << " pixel " << p;
            } else {
                ASSERT_TRUE(out[0] == ref[p] && out[1] == ref[p] && out[2] == ref[p]) << w << " pixel " << p;
            }
        }
        EXPECT_EQ(std::count(block.begin() + w * h * 3, block.end(), 0xA5), 16) << w;
    }

    // Pure red ends up in the third byte.
    std::string red = dir + "/red.jpg";
    write_solid_jpeg(red, 16, 16, 255, 0, 0);
    uint8_t px[16 * 16 * 3];
    EXPECT_EQ(loadjpg(red.c_str(), px, sizeof px, nullptr, nullptr, nullptr), 0);
    EXPECT_LE(px[0], 2);
    EXPECT_LE(px[1], 2);
    EXPECT_GE(px[2], 253);
}

TEST_F(Jpeg, TextureFillsOnlyItsRowsAndReportsTheSizeAsked)
{
    std::string path = dir + "/t256.jpg";
    write_jpeg(path, 256, 256, 3, gradient(256, 256, 3));
    std::vector<uint8_t> block(PICTURE_BYTES, 0xA5);
    int32_t w = -1, h = -1;
    EXPECT_EQ(loadjpg(path.c_str(), block.data(), block.size(), &w, &h, nullptr), 0);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    int changed_after = 0;
    for (size_t i = 196608; i < block.size(); i++)
        changed_after += block[i] != 0xA5;
    EXPECT_EQ(changed_after, 0);
    EXPECT_NE(block[196607], 0xA5);

    w = h = -1;
    EXPECT_EQ(loadjpg(path.c_str(), block.data(), block.size(), &w, nullptr, nullptr), 0);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(loadjpg(path.c_str(), block.data(), block.size(), nullptr, &h, nullptr), 0);
    EXPECT_EQ(h, 256);
}

TEST_F(Jpeg, FourComponentRowsAreLeftAsTheyWere)
{
    std::string path = dir + "/cmyk.jpg";
    write_jpeg(path, 20, 10, 4, gradient(20, 10, 4));
    std::vector<uint8_t> block(PICTURE_BYTES, 0xA5);
    int32_t w = 0, h = 0;
    EXPECT_EQ(loadjpg(path.c_str(), block.data(), block.size(), &w, &h, nullptr), 0);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(std::count(block.begin(), block.end(), 0xA5), (long)PICTURE_BYTES);
}

TEST_F(Jpeg, ATruncatedFileIsCompletedWithAWarning)
{
    std::string path = dir + "/whole.jpg", cut = dir + "/cut.jpg";
    write_jpeg(path, 64, 64, 3, gradient(64, 64, 3));
    std::vector<uint8_t> data = read_file(path);
    write_file(cut, data.data(), data.size() * 2 / 3);
    std::vector<uint8_t> block(PICTURE_BYTES, 0xA5);
    int32_t w = 0;
    EXPECT_EQ(loadjpg(cut.c_str(), block.data(), block.size(), &w, nullptr, nullptr), 0);
    EXPECT_EQ(w, 64);
    EXPECT_NE(block[64 * 64 * 3 - 1], 0xA5);   // the missing rows are still written
    EXPECT_EQ(block[64 * 64 * 3], 0xA5);
}

TEST_F(Jpeg, FailuresComeBackAsReports)
{
    std::string missing = dir + "/missing.jpg";
    std::string junk = dir + "/junk.jpg";
    write_file(junk, std::string("not a picture at all"));
    std::string big = dir + "/big.jpg";
    write_solid_jpeg(big, 300, 300, 10, 20, 30);   // 270,000 bytes
    std::vector<uint8_t> block(196608);
    // A progressive file whose header claims 65,000 x 65,000 pixels: the
    // decoder would want gigabytes for it, so the size is checked first.
    std::string huge = dir + "/huge.jpg";
    write_jpeg(huge, 16, 16, 3, gradient(16, 16, 3), true);
    std::vector<uint8_t> data = read_file(huge);
    for (size_t i = 0; i + 9 < data.size(); i++)
        if (data[i] == 0xFF && data[i + 1] == 0xC2) {
            data[i + 5] = data[i + 7] = 0xFD;
            data[i + 6] = data[i + 8] = 0xE8;
            break;
        }
    write_file(huge, data.data(), data.size());

    struct {
        std::string path;
        int32_t to_stderr;
        const char* text;        // a regular expression over the report's text
        const char* reason;      // of the line naming the file; null when the text names it
    } cases[] = {
        {missing, 0, "^JPG file not found\n$", "No such file or directory"},
        {junk, 1, "^Not a JPEG file: starts with 0x6e 0x6f\n$", "Not a JPEG file: starts with 0x6e 0x6f"},
        {big, 1, "^300 x 300 pixels need 270000 bytes, more than the 196608 of its block\n$",
         "300 x 300 pixels need 270000 bytes, more than the 196608 of its block"},
    };
    for (auto& c : cases) {
        Report r;
        EXPECT_EQ(loadjpg(c.path.c_str(), block.data(), block.size(), nullptr, nullptr, &r), 1) << c.path;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.to_stderr, c.to_stderr) << c.path;
        EXPECT_TRUE(std::regex_search(r.text, std::regex(c.text))) << r.text;
        EXPECT_EQ(std::string(r.file), c.reason ? c.path : "");
        EXPECT_STREQ(r.reason, c.reason ? c.reason : "");
    }
    // In a child, under a cap on the address space that makes a decoder that
    // asks for the gigabytes fail at once (AddressSanitizer needs more than
    // this cap for its own shadow memory, so it goes without).
    EXPECT_EXIT(
        {
#ifndef __SANITIZE_ADDRESS__
            struct rlimit r;
            r.rlim_cur = r.rlim_max = 1u << 30;
            setrlimit(RLIMIT_AS, &r);
#endif
            Report report;
            int status = loadjpg(huge.c_str(), block.data(), block.size(), nullptr, nullptr, &report);
            std::fputs(report.text, stderr);
            std::exit(status);
        },
        ::testing::ExitedWithCode(1), "^65000 x 65000 pixels need 12675000000 bytes");
}

TEST_F(Jpeg, RawReadersStayInsideTheirBuffers)
{
    std::string path = dir + "/raw.bin";
    std::vector<uint8_t> data(100);
    for (int i = 0; i < 100; i++)
        data[i] = (uint8_t)(i + 1);
    write_file(path, data.data(), data.size());

    std::vector<uint8_t> screen(64000, 0);
    EXPECT_EQ(loadraw_320_200(path.c_str(), screen.data(), nullptr), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), screen.begin()));
    EXPECT_EQ(std::count(screen.begin() + 100, screen.end(), 255), 64000 - 100);

    std::vector<uint8_t> buffer(64, 0xEE);
    EXPECT_EQ(loadraw(path.c_str(), 100, buffer.data(), 32, nullptr), 0);   // asks for more than fits
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 32, buffer.begin()));
    EXPECT_EQ(std::count(buffer.begin() + 32, buffer.end(), 0xEE), 32);
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(loadraw(path.c_str(), 10, buffer.data(), 64, nullptr), 0);    // a short request leaves the rest
    EXPECT_EQ(buffer[9], 10);
    EXPECT_EQ(buffer[10], 0xEE);
}
