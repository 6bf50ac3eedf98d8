// The test support's own promises, where a fault would hide others: a
// failed picture comparison leaves a picture a person can look at, and a
// program run reports its status, output and time-out truly.
#include <gtest/gtest.h>
#include "tests/support.h"
#include <png.h>

namespace {

// The picture a PNG file holds, as rows of blue, green, red; empty when it
// cannot be read.
std::vector<uint8_t> read_png(const std::string& path, int* w, int* h)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_BGR;   // as the pictures hold their bytes
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    *w = (int)image.width;
    *h = (int)image.height;
    return rgb;
}

}   // namespace

// The actual picture on the left, the expected one (or black, for a golden
// hash, which has no picture) on the right, every byte in its place.
TEST(SideBySide, ActualLeftExpectedRight)
{
    std::vector<uint8_t> actual((size_t)512 * 384 * 3), expected(actual.size());
    for (size_t i = 0; i < actual.size(); i++) {
        actual[i] = (uint8_t)(i * 7 + i / 1536);
        expected[i] = (uint8_t)(255 - i % 251);
    }
    for (bool golden_hash : {false, true}) {
        std::string name = golden_hash ? "hash" : "pictures";
        std::string said = write_side_by_side(name, actual.data(), golden_hash ? nullptr : expected.data());
        std::string path = said.substr(0, said.find(' '));
        ASSERT_EQ(said, path + " (actual left, expected right)");
        int w = 0, h = 0;
        std::vector<uint8_t> png = read_png(path, &w, &h);
        ASSERT_EQ(w, 1024) << path;
        ASSERT_EQ(h, 384);
        bool left = true, right = true;
        for (size_t y = 0; y < 384; y++)
            for (size_t x = 0; x < 1536; x++) {
                left = left && png[y * 3072 + x] == actual[y * 1536 + x];
                right = right && png[y * 3072 + 1536 + x] == (golden_hash ? 0 : expected[y * 1536 + x]);
            }
        EXPECT_TRUE(left) << name << ": the left half is not the actual picture";
        EXPECT_TRUE(right) << name << ": the right half is not " << (golden_hash ? "black" : "the expected picture");
    }
}

TEST(RunProgram, StatusOutputEnvironmentAndTimeOut)
{
    std::string dir = scratch_dir("run-program");
    write_file(dir + "/in", "typed\n");
    program p;
    p.args = {"env"};
    p.dir = dir;
    p.env = {"MOLVERN_TEST_SET=yes", "HOME"};
    ran r = run_program(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nMOLVERN_TEST_SET=yes\n"), std::string::npos) << "a variable set";
    EXPECT_EQ(r.out.find("\nHOME="), std::string::npos) << "a variable removed";

    p.args = {"cat"};   // standard input, and the directory it runs in
    p.input = "in";
    EXPECT_EQ(run_program(p).out, "typed\n");

    p.args = {"ls", "absent"};   // standard error apart, the status as it is
    r = run_program(p);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("absent"), std::string::npos);

    p.args = {"no-such-program-here"};
    EXPECT_EQ(run_program(p).status, 127);

    // A program that outlives its time is killed, with what it started.
    p.args = {"sleep", "30"};
    p.timeout = 1;
    r = run_program(p);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
}
