// The demo end to end, as a person runs it: in a copy of the data tree, with
// a chosen module as molvern6.xm, checking every byte it prints and how it
// exits; headless (SDL's dummy drivers, frames unpaced), and in a terminal
// of its own for a key and a signal.  And the probe's picture commands.
//
// Earlier names of the cases:
//   spine_end-mark        -> Spine/Headless.Run/end_mark     (short.xm runs to its end mark, W 145)
//   spine_last            -> Spine/Headless.Run/last         (short-last.xm runs to order position 19)
//   spine_missing         -> Spine/Headless.Run/missing      (no molvern6.xm)
//   spine_no-display      -> Spine/Headless.Run/no_display   (no display can be opened)
//   spine_key             -> Spine/InTerminal.Run/key        (a key typed during the run ends it)
//   spine_signal          -> Spine/InTerminal.Run/signal     (SIGTERM ends it)
//   spine_probe_pictures  -> Spine.ProbePictures
#include <gtest/gtest.h>
#include "tests/support.h"
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <unistd.h>

namespace {

const std::string data = build_path("data");
const std::string closing = " \t\t\t  \t- Serving mankind since 1997 -            \n";
const std::string pushed = "You pushed dah fuckin' button...";
const std::string loaded = ">>> Loading data...\n>>> for faen!!\n>>> Loading vesa bios extension...\n";
const std::string initializing = ">>> Initializing Midas music system...";

// A data tree of links to the generated one, with module (if any) copied
// in as molvern6.xm.
std::string tree_with(const char* name, const char* module)
{
    std::string work = scratch_dir(name);
    EXPECT_EQ(symlink((data + "/asc").c_str(), (work + "/asc").c_str()), 0);
    EXPECT_EQ(symlink((data + "/jpg").c_str(), (work + "/jpg").c_str()), 0);
    if (module) {
        std::vector<uint8_t> xm = read_file(data + "/" + module);
        EXPECT_FALSE(xm.empty()) << "no " << module << " in " << data << " (the assets target makes it)";
        write_file(work + "/molvern6.xm", xm.data(), xm.size());
    }
    return work;
}

// What the start-up prints up to the display set-up, taking the banner and
// the device lines from the output itself: the banner is whatever comes
// before the first progress line, and must be there.
struct startup {
    std::string banner, text;
};

startup startup_of(const std::string& out)
{
    startup s;
    size_t at = out.find(initializing);
    EXPECT_TRUE(at != std::string::npos && at > 0) << "no banner before the first progress line:\n" << out;
    if (at == std::string::npos)
        return s;
    s.banner = out.substr(0, at);
    static const std::regex using_lines(
        "\n(>>> Using [^\n]+\n    [^\n]+, using port [0-9A-F]+, IRQ -?[0-9]+ and DMA -?[0-9]+)\n");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, using_lines)) << "no well-formed '>>> Using ' line:\n" << out;
    s.text = s.banner + initializing + "\n" + (m.empty() ? std::string() : m[1].str()) + "\n";
    return s;
}

struct headless_case {
    const char* name;
    const char* module;   // copied in as molvern6.xm, or none
};

class Headless : public ::testing::TestWithParam<headless_case> { };

TEST_P(Headless, Run)
{
    const headless_case& c = GetParam();
    std::string work = tree_with(c.name, c.module), name = c.name;
    program demo;
    demo.args = {build_path("molvern")};
    demo.dir = work;
    // This directory is the data tree, even where it has no module (the
    // demo would otherwise look beside itself).
    demo.env = headless;
    demo.env.push_back("MOLVERN_DATA=" + work);
    if (name == "no_display")
        demo.env.insert(demo.env.end(), {"SDL_VIDEODRIVER=x11", "DISPLAY=", "WAYLAND_DISPLAY="});
    demo.timeout = 280;
    ran r = run_program(demo);
    SCOPED_TRACE("standard error: " + r.err);
    startup s = startup_of(r.out);
    if (name == "missing") {
        EXPECT_EQ(r.status, 255);
        size_t first = r.err.find('\n');
        EXPECT_EQ(r.err.substr(first + 1),
                  "MIDAS Error: File does not exist\nmolvern: molvern6.xm: No such file or directory\n")
            << "not the music layer's error and the line naming the file";
        EXPECT_EQ(r.err.rfind("molvern: no data tree ", 0), 0u) << r.err;
        EXPECT_NE(r.err.substr(0, first).find("MOLVERN_DATA=" + work + ";"), std::string::npos)
            << "no line saying where it looked: " << r.err;
        EXPECT_EQ(r.out, s.text) << "standard output is not the start-up up to the '>>> Using ' line";
    } else if (name == "no_display") {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.text + loaded + ">>> VARNEK Error : Can't find VESA bios extentions.\n");
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.text + loaded + s.banner + closing)
            << "standard output differs from the start-up, the banner and the closing line";
    }
}

INSTANTIATE_TEST_SUITE_P(Spine, Headless,
                         ::testing::Values(headless_case{"end_mark", "short.xm"},
                                           headless_case{"last", "short-last.xm"}, headless_case{"missing", nullptr},
                                           headless_case{"no_display", "short.xm"}),
                         [](const ::testing::TestParamInfo<headless_case>& i) { return std::string(i.param.name); });

bool has_line(const std::string& path, const std::string& line)
{
    return ("\n" + read_text(path)).find("\n" + line + "\n") != std::string::npos;
}

class InTerminal : public ::testing::TestWithParam<const char*> { };

// The terminal's modes afterwards are those from before; standard output
// and error are files, so that every byte can be checked.
TEST_P(InTerminal, Run)
{
    std::string name = GetParam(), work = tree_with(GetParam(), "short.xm");
    std::string out = work + "/out", err = work + "/err";
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_TRUE(out_fd >= 0 && err_fd >= 0);
    program demo;
    demo.args = {build_path("molvern")};
    demo.dir = work;
    demo.env = headless;
    demo.env.push_back("MOLVERN_DATA=" + work);
    terminal t;
    ASSERT_TRUE(terminal_start(t, demo, out_fd, err_fd));
    close(out_fd);
    close(err_fd);
    if (name == "key") {
        ASSERT_TRUE(terminal_wait(
            t, [&] { return has_line(out, initializing); }, 60))
            << "no start-up";
        terminal_type(t, "k");
    } else {
        ASSERT_TRUE(terminal_wait(
            t, [&] { return has_line(out, ">>> Loading data..."); }, 60))
            << "no loading";
        kill(t.pid, SIGTERM);
    }
    int status = terminal_end(t, 60);
    ASSERT_NE(status, -1) << "the demo did not end within 60 s";
    EXPECT_TRUE(same_modes(t.before, terminal_modes(t))) << "terminal modes differ afterwards";
    std::string text = read_text(out);
    if (name == "key") {
        EXPECT_EQ(status, 0) << read_text(err);
        startup s = startup_of(text);
        EXPECT_EQ(text, s.text + loaded + s.banner + pushed)
            << "standard output differs from the start-up, the banner and '" << pushed << "'";
    } else {
        EXPECT_EQ(status, 128 + SIGTERM);
    }
}

INSTANTIATE_TEST_SUITE_P(Spine, InTerminal, ::testing::Values("key", "signal"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// A picture file of one byte value.
std::string picture_of(uint8_t value)
{
    return std::string(589824, (char)value);
}

std::vector<int> bytes(const std::string& path, size_t from, size_t count)
{
    std::vector<uint8_t> f = read_file(path);
    std::vector<int> v;
    for (size_t i = from; i < from + count && i < f.size(); i++)
        v.push_back(f[i]);
    return v;
}

// The distinct byte values of a file from an offset on, in order.
std::vector<int> values(const std::string& path, size_t from = 0)
{
    std::vector<uint8_t> f = read_file(path);
    bool seen[256] = {};
    for (size_t i = from; i < f.size(); i++)
        seen[f[i]] = true;
    std::vector<int> v;
    for (int i = 0; i < 256; i++)
        if (seen[i])
            v.push_back(i);
    return v;
}

}   // namespace

// The probe's fade, flipbyte and avg commands write what the routines make,
// and refuse bad input.
TEST(Spine, ProbePictures)
{
    std::string dir = scratch_dir("probe-pictures");
    auto probe = [&](std::vector<std::string> args) {
        program p;
        p.args = {build_path("molvern-probe")};
        p.args.insert(p.args.end(), args.begin(), args.end());
        p.dir = dir;
        return run_program(p);
    };
    write_file(dir + "/p200", picture_of(200));
    write_file(dir + "/p0", picture_of(0));
    write_file(dir + "/p255", picture_of(255));
    // 200 toward 0 at three levels a call: 197 after one, 2 after 66, 0 after
    // 67, except for the first two bytes (one and two levels a call).
    ASSERT_EQ(probe({"fade", "p200", "p0", "1", "f1"}).status, 0);
    EXPECT_EQ(bytes(dir + "/f1", 0, 4), (std::vector<int>{199, 198, 197, 197})) << "fade 1";
    ASSERT_EQ(probe({"fade", "p200", "p0", "67", "f67"}).status, 0);
    EXPECT_EQ(values(dir + "/f67", 2), std::vector<int>{0}) << "fade 67 leaves bytes above 0";
    EXPECT_EQ(read_text(dir + "/p200"), picture_of(200)) << "fade changed its input file";
    ASSERT_EQ(probe({"flipbyte", "67305985", "fb"}).status, 0);   // 0x04030201
    EXPECT_EQ(bytes(dir + "/fb", 0, 8), (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4})) << "flipbyte";
    EXPECT_EQ(read_file(dir + "/fb").size(), 589824u) << "flipbyte's size";
    ASSERT_EQ(probe({"avg", "p255", "p0", "av"}).status, 0);
    EXPECT_EQ(values(dir + "/av"), std::vector<int>{127}) << "avg of 255 and 0 is not 127 everywhere";

    // Wrong input: status 64, one line on standard error, no output file.
    write_file(dir + "/small", std::string(1000, '\0'));
    const std::vector<std::vector<std::string>> bad = {{"fade", "small", "p0", "1", "bad"},
                                                       {"fade", "p0", "p0", "x", "bad"},
                                                       {"avg", "p0", "bad"},
                                                       {"flipbyte", "4294967296", "bad"}};
    for (const auto& args : bad) {
        ran r = probe(args);
        std::string what = args[0] + " " + args[1] + " " + args[2];
        EXPECT_EQ(r.status, 64) << what;
        EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << what << ": not one line: " << r.err;
        EXPECT_FALSE(file_exists(dir + "/bad")) << what << " wrote an output file";
    }
}
