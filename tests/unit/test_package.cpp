// The installed product: the AppStream metainfo is valid, an install into a
// prefix is taken away again by the uninstall target, and the Debian package
// installs (into the system when root, else unpacked into a scratch folder),
// runs from /usr/games with its data found beside it, and is removed.
#include "tests/support.h"
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

const std::string src = MOLVERN_SOURCE_DIR;
const std::string bin = MOLVERN_BINARY_DIR;

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(Package, MetainfoIsValid)
{
    if (run_command("command -v appstreamcli", nullptr) != 0)
        GTEST_SKIP() << "no appstreamcli (Debian's appstream): the metainfo is not validated";
    std::string out;
    EXPECT_EQ(run_command("appstreamcli validate --no-net " + src + "/dist/io.github.molvern.metainfo.xml", &out), 0)
        << out;
}

// The programs run from a folder they were put in: the renderer renders a
// frame, and the demo loads everything (its data found from the program's
// own folder) before Ctrl-C ends it.
void expect_runs_from(const std::string& games, const std::string& dir)
{
    std::string err;
    EXPECT_EQ(run_command("cd " + dir + " && " + games + "/molvern-render --y4m --to 0.03 clip", nullptr, &err), 0)
        << err;
    EXPECT_TRUE(exists(dir + "/clip.y4m")) << err;
    std::string out;
    int status = run_command("cd " + dir +
                                 " && env -u MOLVERN_DATA SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy "
                                 "timeout --preserve-status -s INT 8 " +
                                 games + "/molvern",
                             &out, &err);
    EXPECT_EQ(status, 130) << err;
    EXPECT_NE(out.find(">>> Loading vesa bios extension..."), std::string::npos) << out << err;
}

TEST(Package, DebianPackageInstallsRunsAndIsRemoved)
{
    if (run_command("command -v cpack && command -v dpkg-deb && command -v dpkg-shlibdeps", nullptr) != 0)
        GTEST_SKIP() << "no cpack, dpkg-deb or dpkg-shlibdeps (dpkg-dev): the package is not built";
    std::string dir = scratch_dir("package");
    std::string deb, err;
    ASSERT_EQ(run_command(src + "/dist/deb.sh " + src + " " + dir + "/build 4", &deb, &err), 0) << err;
    while (!deb.empty() && deb.back() == '\n')
        deb.pop_back();
    ASSERT_TRUE(exists(deb)) << deb;
    std::string listing;
    ASSERT_EQ(run_command("dpkg-deb -c " + deb, &listing), 0);
    for (const char* f : {"./usr/games/molvern", "./usr/games/molvern-render", "./usr/share/molvern/molvern6.xm",
                          "./usr/share/metainfo/io.github.molvern.metainfo.xml", "./usr/share/doc/molvern/LICENSE"})
        EXPECT_NE(listing.find(f), std::string::npos) << f;

    // The same build into a prefix, and the uninstall target after it.
    std::string prefix = dir + "/prefix";
    ASSERT_EQ(run_command("cmake --install " + dir + "/build --prefix " + prefix, nullptr, &err), 0) << err;
    EXPECT_TRUE(exists(prefix + "/games/molvern"));
    ASSERT_EQ(run_command("cmake --build " + dir + "/build --target uninstall", nullptr, &err), 0) << err;
    std::string left;
    run_command("find " + prefix + " -type f -o -type l", &left);
    EXPECT_EQ(left, "") << "left after uninstall";
    EXPECT_FALSE(exists(prefix + "/share/molvern")) << "the data tree's folders stay";

    bool installed_before = run_command("dpkg -s molvern", nullptr) == 0;
    if (geteuid() == 0 && !installed_before) {
        ASSERT_EQ(run_command("dpkg -i " + deb, nullptr, &err), 0) << err;
        expect_runs_from("/usr/games", dir);
        EXPECT_EQ(run_command("dpkg -r molvern", nullptr, &err), 0) << err;
        EXPECT_FALSE(exists("/usr/games/molvern"));
        EXPECT_FALSE(exists("/usr/share/molvern"));
    } else {
        // Not root, or a molvern package is there already: unpacked instead.
        ASSERT_EQ(run_command("dpkg-deb -x " + deb + " " + dir + "/root", nullptr, &err), 0) << err;
        expect_runs_from(dir + "/root/usr/games", dir);
    }
}

}   // namespace
