// output: where the demo's screenshots go, and a screenshot written through
// the part file, so that a link planted under the name it writes is never
// followed.
#include "output/output.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// The environment variable set to value for the test's time (null: unset).
struct EnvFor {
    std::string name, old;
    // Tells a variable that was unset from one set to an empty value, so the destructor can put
    // back exactly the state it found.
    bool had;
    EnvFor(const char* n, const char* value) : name(n)
    {
        const char* v = std::getenv(n);
        had = v != nullptr;
        // Copied into a string before the environment changes, because the pointer from getenv may
        // not stay valid after setenv or unsetenv.
        old = had ? v : "";
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvFor()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Shots, FolderFollowsThePicturesFolder)
{
    std::string root = scratch_dir("output-shot-dir");
    std::string home = root + "/home", config = root + "/config";
    ASSERT_EQ(0, std::system(("mkdir -p '" + home + "/.config' '" + config + "' '" + root + "/blocked'").c_str()));
    // The file holds $HOME literally, since no shell reads it here. The reader has to expand it,
    // so the second case ends in home + "/Bilder/molvern".
    write_file(config + "/user-dirs.dirs",
               std::string("# written by xdg-user-dirs-update\n"
                           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
    write_file(home + "/.config/user-dirs.dirs", std::string("XDG_PICTURES_DIR=\"$HOME/\"\n"));   // none named
    // A plain file in this place means no folder can be made under it, which drives that case to
    // the fallback.
    write_file(root + "/blocked/Pictures", std::string("a file, not a folder"));
    struct Case {
        const char* name;
        std::string xdg_pictures, home, config, want;
    } cases[] = {
        {"XDG_PICTURES_DIR", root + "/shots", home, "", root + "/shots/molvern"},
        {"user-dirs.dirs", "", home, config, home + "/Bilder/molvern"},
        {"user-dirs.dirs naming the home folder", "", home, "", home + "/Pictures/molvern"},
        {"a relative XDG_PICTURES_DIR is not taken", "shots", home, "", home + "/Pictures/molvern"},
        {"Pictures is a file", "", root + "/blocked", "", "/start"},
        {"no HOME", "", "", "", "/start"},
    };
    for (const Case& c : cases) {
        // An empty field becomes null, which unsets the variable. All three are pinned so the
        // caller's own settings can't sway a case, and they are restored at the end of each pass.
        EnvFor x("XDG_PICTURES_DIR", c.xdg_pictures.empty() ? nullptr : c.xdg_pictures.c_str());
        EnvFor h("HOME", c.home.empty() ? nullptr : c.home.c_str());
        EnvFor g("XDG_CONFIG_HOME", c.config.empty() ? nullptr : c.config.c_str());
        char dir[4096];
        shot_dir("/start", dir, sizeof dir);
        EXPECT_EQ(std::string(dir), c.want) << c.name;
        // The fallback is skipped because /start is only a name passed in, not a folder this test
        // expects to exist.
        if (c.want != "/start") {
            EXPECT_TRUE(is_dir(c.want)) << c.name << ": not made";
        }
    }
}

TEST(Shots, PlantedLinksAreNotFollowed)
{
    std::string dir = scratch_dir("output-shot-links");
    write_file(dir + "/victim", std::string("keep me"));
    // The names a writer with a predictable temporary would open.
    for (const char* name : {"molvern-00007.png.part", "molvern-00007.png"})
        ASSERT_EQ(0, symlink((dir + "/victim").c_str(), (dir + "/" + name).c_str())) << name;
    // 512 * 384 pixels at 3 bytes each make 589824.
    std::vector<uint8_t> picture(589824, 200);
    char path[4200];
    ASSERT_TRUE(shot_write(dir.c_str(), picture.data(), 512, 384, 7, path, sizeof path)) << std::strerror(errno);
    EXPECT_EQ(std::string(path), dir + "/molvern-00007.png");
    std::vector<uint8_t> victim = read_file(dir + "/victim");
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep me");
    struct stat st;
    // lstat, not stat: stat would follow a link left at this name and report the victim's regular
    // file, hiding the failure.
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the shot is not a file of its own";
    std::vector<uint8_t> png = read_file(path);
    // Stops the test here if the file is too short, as the memcmp below reads 8 bytes.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(0, std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));

    // A folder that is not there: false with the reason, no file.
    errno = 0;
    // errno was cleared just before, so the ENOENT checked next must come from this call.
    EXPECT_FALSE(shot_write((dir + "/missing").c_str(), picture.data(), 512, 384, 8, path, sizeof path));
    EXPECT_EQ(errno, ENOENT);
}

}   // namespace
