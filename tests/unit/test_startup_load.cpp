// The demo's start-up load as a program: the first scene's pictures are
// waited for before the display opens and the rest behind the first frame,
// so where a failure is said depends on which file fails and how.
#include "tests/support.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// The generated data tree as links in a scratch directory, with one file
// replaced by `bytes` (an empty text removes it).
std::string tree_with(const char* name, const std::string& file, const std::string& bytes)
{
    std::string dir = scratch_dir(name);
    std::string out;
    EXPECT_EQ(run_command("cp -rs '" MOLVERN_BINARY_DIR "/data/.' '" + dir + "/'", &out), 0);
    EXPECT_EQ(run_command("rm -f '" + dir + "/" + file + "'", &out), 0);
    if (!bytes.empty())
        write_file(dir + "/" + file, bytes);
    return dir;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(StartupLoad, FailuresAreSaidWhereTheirFileIsWaitedFor)
{
    const std::string no_image = std::string("\xff\xd8\xff\xe0", 4) + "garbage";
    struct {
        const char* name;
        const char* file;
        std::string bytes;
        const char* stdout_tail;   // the display opens only when the failure comes behind the first frame
        const char* stderr_line;
    } cases[] = {
        {"a first-scene picture that does not decode", "jpg/film/tre.jpg", no_image, ">>> for faen!!\n",
         "molvern: jpg/film/tre.jpg: JPEG datastream contains no image\n"},
        {"a later file missing: said before the display, as always", "jpg/film/Y.jpg", "",
         ">>> for faen!!\nJPG file not found\n", "molvern: jpg/film/Y.jpg: No such file or directory\n"},
        {"a later file that does not decode: said after the first frame", "jpg/film/Y.jpg", no_image,
         ">>> Loading vesa bios extension...\n", "molvern: jpg/film/Y.jpg: JPEG datastream contains no image\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tree_with("startup_load", c.file, c.bytes);
        std::string out, err;
        int status = run_command("cd '" + dir + "' && MOLVERN_WAV='" + dir +
                                     "/music.wav' timeout 60 '" MOLVERN_BINARY_DIR "/molvern' < /dev/null",
                                 &out, &err);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(ends_with(out, c.stdout_tail)) << out;
        EXPECT_NE(err.find(c.stderr_line), std::string::npos) << err;
    }
}

}   // namespace
