// The tools' command lines at their edges: a standard output that cannot be
// written, a disk that fills up under the generator, counts and sizes past
// what any caller needs, and --help and --version.
#include "tests/support.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string bin = MOLVERN_BINARY_DIR;
const std::string probe = bin + "/molvern-probe";
const std::string data = bin + "/data";

// A tmpfs of `size` mounted on a scratch directory for as long as the object
// lives; mounted() is false where this process may not mount (not root, or
// a sandbox without the right), and the test says so as it skips.
struct SmallDisk {
    std::string dir;
    bool ok = false;
    SmallDisk(const char* name, const char* size)
    {
        dir = scratch_dir(name);
        ok = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (ok)
            umount2(dir.c_str(), MNT_DETACH);
    }
};

// Every file under dir whose name ends in ".part", with its path.
void find_parts(const std::string& dir, std::vector<std::string>* found)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            found->push_back(path);
        if (e->d_type == DT_DIR)
            find_parts(path, found);
    }
    closedir(d);
}

TEST(ProbeOutput, StandardOutputThatCannotBeWrittenIsAFailure)
{
    std::string dir = scratch_dir("probe-out");
    write_file(dir + "/script", std::string("0 -1\n0 -1\n0 -1 key\n"));
    struct Case {
        const char* name;
        std::string command;
    } cases[] = {
        {"tables", probe + " tables"},
        {"a one-line result", probe + " rotate 10 20 30 3f800000 00000000 00000000"},
        {"music", probe + " music " + data + "/short.xm"},
        {"play", "cd " + data + " && " + probe + " play " + dir + "/script"},
        {"help", probe + " --help"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run_command(c.command + " >/dev/full", &out, &err), 1) << c.name << ": " << err;
        EXPECT_NE(err.find("molvern-probe: cannot write standard output (No space left on device)"), std::string::npos)
            << c.name << ": " << err;
        // The same command with somewhere to write succeeds.
        EXPECT_EQ(run_command(c.command, &out, &err), 0) << c.name << ": " << err;
        EXPECT_FALSE(out.empty()) << c.name;
    }
}

TEST(ProbeOutput, TablesOnASmallDiskFail)
{
    SmallDisk disk("probe-disk", "16k");
    if (!disk.ok)
        GTEST_SKIP() << "cannot mount a 16 KB tmpfs here (needs root): the full disk is not tried";
    std::string err;
    EXPECT_EQ(run_command(probe + " tables >" + disk.dir + "/tables.txt", nullptr, &err), 1) << err;
    EXPECT_NE(err.find("cannot write standard output"), std::string::npos) << err;
}

TEST(ProbeOutput, WavOnADeviceIsNamed)
{
    std::string err;
    EXPECT_EQ(run_command(probe + " music " + data + "/short.xm /dev/full >/dev/null", nullptr, &err), 64);
    EXPECT_NE(err.find("cannot write '/dev/full' (No space left on device)"), std::string::npos) << err;
}

TEST(ProbeLimits, CountsAndSizesPastAnySaneCallerAreRefusedAtOnce)
{
    std::string dir = scratch_dir("probe-limits");
    struct Case {
        const char* name;
        std::string args;
        const char* message;
    } cases[] = {
        {"transform REPEAT 2^31 - 1", "transform " + data + "/asc/hodefon.asc 0 0 0 500 0 0 0 0 2147483647",
         "REPEAT must be 0 to 1000000 (2147483647)"},
        {"getsprite 46000 x 46000", "getsprite 0 0 46000 46000 " + dir + "/sheet " + dir + "/sprite",
         "a 46000 x 46000 sprite is larger than the 67108864 bytes a sprite file may hold"},
        {"putsprite_add 65536 x 65536",
         "putsprite_add 0 0 65536 65536 " + dir + "/sheet 1 1 " + dir + "/sheet " + dir + "/out",
         "a 65536 x 65536 sprite is larger than"},
    };
    ASSERT_EQ(run_command(probe + " flipbyte 0 " + dir + "/sheet", nullptr), 0);
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run_command("timeout 20 " + probe + " " + c.args, nullptr, &err), 64) << c.name << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_NE(access((dir + "/sprite").c_str(), F_OK), 0) << "getsprite wrote a sprite past the cap";
    // A sprite as large as the sheet itself is well inside the cap.
    EXPECT_EQ(run_command(probe + " getsprite 0 0 512 384 " + dir + "/sheet " + dir + "/sprite", nullptr), 0);
}

TEST(ProbeLimits, FadeOfAnyLengthEndsOnceThePictureStandsStill)
{
    std::string dir = scratch_dir("probe-fade");
    ASSERT_EQ(run_command(probe + " flipbyte 0 " + dir + "/from", nullptr), 0);
    ASSERT_EQ(run_command(probe + " flipbyte 2147483647 " + dir + "/to", nullptr), 0);
    std::string fade = probe + " fade " + dir + "/from " + dir + "/to ";
    ASSERT_EQ(run_command(fade + "1 " + dir + "/one", nullptr), 0);
    ASSERT_EQ(run_command(fade + "254 " + dir + "/almost", nullptr), 0);
    ASSERT_EQ(run_command(fade + "255 " + dir + "/done", nullptr), 0);
    std::string err;
    ASSERT_EQ(run_command("timeout 20 " + fade + "2147483647 " + dir + "/long", nullptr, &err), 0) << err;
    std::vector<uint8_t> done = read_file(dir + "/done"), to = read_file(dir + "/to");
    EXPECT_NE(read_file(dir + "/one"), done);
    EXPECT_NE(read_file(dir + "/almost"), done) << "byte 0 takes one level a step: 255 steps from 0";
    EXPECT_EQ(done, to);
    EXPECT_EQ(read_file(dir + "/long"), done);
}

TEST(Assets, FullDiskFailsOneGroupAndGoesOnWithTheRest)
{
    SmallDisk disk("assets-disk", "1m");
    if (!disk.ok)
        GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (needs root): the full disk is not tried";
    std::string err;
    EXPECT_EQ(run_command(bin + "/molvern-assets --out " + disk.dir, nullptr, &err), 1) << err;
    std::vector<std::string> parts;
    find_parts(disk.dir, &parts);
    EXPECT_TRUE(parts.empty()) << parts.size() << " part files left, the first " << parts[0];
    // The JPEG groups fail on the disk, each on its own line naming a file,
    // and the last group is still tried after the first JPEG failure.
    for (const char* line : {"molvern-assets: sprite sheets: cannot write ", "molvern-assets: films: cannot write "})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    EXPECT_NE(err.find("out of disk space"), std::string::npos) << err;
    EXPECT_NE(err.find("is incomplete (not written: "), std::string::npos) << err;
}

TEST(Help, GeneratorAndBenchmarkTakeHelpAndVersion)
{
    struct Case {
        const char* program;
        const char* also;   // a line the help must hold besides the usage
    } cases[] = {
        {"molvern-assets", "--out DIR"},
        {"molvern-bench", "--benchmark_filter"},
    };
    for (const Case& c : cases) {
        for (const char* opt : {"--help", "-h"}) {
            std::string out, err;
            EXPECT_EQ(run_command(bin + "/" + c.program + " " + opt, &out, &err), 0) << c.program << " " << opt;
            EXPECT_EQ(out.rfind(std::string("usage: ") + c.program, 0), 0u) << c.program << " " << opt << ":\n" << out;
            EXPECT_NE(out.find(c.also), std::string::npos) << c.program << " " << opt;
            EXPECT_TRUE(err.empty()) << c.program << " " << opt << ": " << err;
        }
        std::string out;
        EXPECT_EQ(run_command(bin + "/" + c.program + " --version", &out), 0) << c.program;
        EXPECT_EQ(out, std::string(c.program) + " " + MOLVERN_VERSION + "\n");
        EXPECT_EQ(run_command(bin + "/" + c.program + " --version >/dev/full", nullptr), 1) << c.program;
    }
}

// A data tree whose module is the short one, so that a run ends quickly.
std::string short_tree(const char* name)
{
    std::string dir = scratch_dir(name);
    EXPECT_EQ(run_command("ln -s " + data + "/asc " + data + "/jpg " + dir + " && cp " + data + "/short.xm " + dir +
                              "/molvern6.xm",
                          nullptr),
              0);
    return dir;
}

TEST(DemoOptions, HostOptionsAskNoQuestionsAndOtherArgumentsStillDo)
{
    std::string tree = short_tree("options");
    struct Case {
        const char* args;
        const char* audio;   // SDL_AUDIODRIVER, or null for none set
        bool plays;          // runs to the closing line; else the set-up is asked for
    } cases[] = {
        {"--nosound", nullptr, true}, {"--window --nosound", nullptr, true}, {"--fullscreen", "dummy", true},
        {"--window", "dummy", true},  {"--fulscreen", "dummy", false},       {"--nosound x", nullptr, false},
    };
    for (const Case& c : cases) {
        std::string env = std::string("env -u SDL_AUDIODRIVER ") +
            (c.audio ? std::string("SDL_AUDIODRIVER=") + c.audio : "") + " MOLVERN_FPS=0 MOLVERN_DATA=" + tree +
            " SDL_VIDEODRIVER=dummy ";
        std::string out, err;
        EXPECT_EQ(run_command(env + bin + "/molvern " + c.args, &out, &err), 0) << c.args << ": " << err;
        EXPECT_EQ(out.find("Serving mankind since 1997") != std::string::npos, c.plays) << c.args << ":\n" << out;
        EXPECT_EQ(err.find("an argument asks for the sound set-up") != std::string::npos, !c.plays)
            << c.args << ": " << err;
    }
}

// The set-up screen in a terminal of a given size (a tmux server of the
// test's own), read once it asks for the card; Esc then cancels it.
std::string setup_screen(const std::string& tree, int columns, int rows)
{
    std::string session = "molvern-setup-" + std::to_string(getpid()) + "-" + std::to_string(columns);
    std::string run =
        "SDL_AUDIODRIVER=dummy MOLVERN_DATA=" + tree + " SDL_VIDEODRIVER=dummy " + bin + "/molvern x; sleep 30";
    std::string start = "tmux -L " + session + " new-session -d -s " + session + " -x " + std::to_string(columns) +
        " -y " + std::to_string(rows) + " '" + run + "'";
    if (run_command(start, nullptr) != 0)
        return "";
    std::string screen;
    for (int i = 0; i < 100 && screen.find("Select Sound Card") == std::string::npos; i++) {
        usleep(100000);
        run_command("tmux -L " + session + " capture-pane -p -t " + session, &screen);
    }
    run_command("tmux -L " + session + " send-keys -t " + session + " Escape; sleep 0.3; tmux -L " + session +
                    " kill-server",
                nullptr);
    return screen;
}

TEST(SetupScreen, ReasonsWrapToTheTerminalsWidth)
{
    if (run_command("tmux -V", nullptr) != 0)
        GTEST_SKIP() << "no tmux: the set-up screen is not tried in a terminal";
    std::string tree = short_tree("setup-screen");
    for (int columns : {80, 50}) {
        std::string screen = setup_screen(tree, columns, 30);
        ASSERT_NE(screen.find("Select Sound Card"), std::string::npos) << columns << " columns:\n" << screen;
        // Words joined over the line breaks: every reason is there whole.
        std::string words;
        for (char ch : screen) {
            if (ch != ' ' && ch != '\n')
                words += ch;
            else if (!words.empty() && words.back() != ' ')
                words += ' ';
        }
        size_t whole = 0;
        const std::string reason = "(SDL_AUDIODRIVER=dummy chooses another output)";
        for (size_t at = 0; (at = words.find(reason, at)) != std::string::npos; at++)
            whole++;
        EXPECT_EQ(whole, 3u) << columns << " columns: PulseAudio, PipeWire and ALSA:\n" << screen;
        EXPECT_NE(words.find("No Sound Sound Device v2.00"), std::string::npos) << screen;
    }
}

}   // namespace
