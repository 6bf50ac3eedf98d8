// The programs as a new user meets them: help and version, where the data
// tree is found, why a run ends before it starts, Ctrl-C in a terminal, and
// an installed copy.
//
// Earlier names of the cases:
//   newuser_help     -> NewUser.Help
//   newuser_say-why  -> NewUser.SayWhy
//   newuser_data     -> NewUser.Data
//   newuser_ctrl-c   -> NewUser.CtrlC
//   newuser_install  -> NewUser.Install
#include <gtest/gtest.h>
#include "tests/support.h"
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string demo = build_path("molvern");
const std::string pushed = "You pushed dah fuckin' button...";

// A data tree whose module is the short one, so that a run ends quickly.
void short_tree(const std::string& dir)
{
    std::string data = build_path("data");
    mkdir(dir.c_str(), 0700);
    EXPECT_EQ(symlink((data + "/asc").c_str(), (dir + "/asc").c_str()), 0);
    EXPECT_EQ(symlink((data + "/jpg").c_str(), (dir + "/jpg").c_str()), 0);
    std::vector<uint8_t> xm = read_file(data + "/short.xm");
    ASSERT_FALSE(xm.empty()) << "no data tree in " << data << " (the assets target makes it)";
    write_file(dir + "/molvern6.xm", xm.data(), xm.size());
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Whether some line of text matches the pattern from its start.
bool line_matches(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex("(^|\n)" + pattern));
}

int lines_in(const std::string& text)
{
    return (int)std::count(text.begin(), text.end(), '\n');
}

}   // namespace

TEST(NewUser, Help)
{
    for (const char* name : {"molvern", "molvern-render", "molvern-probe"}) {
        program prog;
        prog.env = headless;
        for (const char* opt : {"--help", "-h"}) {
            prog.args = {build_path(name), opt};
            ran r = run_program(prog);
            EXPECT_EQ(r.status, 0) << name << " " << opt;
            EXPECT_EQ(r.err, "") << name << " " << opt << " wrote on standard error";
            EXPECT_TRUE(line_matches(r.out, std::string("usage: ") + name)) << name << " " << opt << ": no usage line";
        }
        prog.args = {build_path(name), "--version"};
        ran r = run_program(prog);
        EXPECT_EQ(r.status, 0) << name << " --version";
        EXPECT_EQ(r.out, std::string(name) + " 1.0.0\n");
    }
    // Every option and variable the demo reads is in its help.
    program help;
    help.args = {demo, "--help"};
    std::string out = run_program(help).out;
    for (const char* word : {"MOLVERN_DATA", "MOLVERN_FPS", "MOLVERN_SCALE=", "MOLVERN_SCALING", "MOLVERN_FULLSCREEN",
                             "MOLVERN_WAV", "SDL_AUDIODRIVER", "SDL_VIDEODRIVER", "Alt+Enter", "F12"})
        EXPECT_TRUE(has(out, word)) << "molvern --help does not mention " << word;
    help.args = {build_path("molvern-render"), "--help"};
    out = run_program(help).out;
    for (const char* word : {"--fps", "--from", "--to", "--png", "--max-seconds", "--music", "--y4m", "--scale",
                             "--crf", "--help", "--version"})
        EXPECT_TRUE(has(out, word)) << "molvern-render --help does not mention " << word;
}

// No terminal for the set-up screen: one line on standard error saying why,
// status 0; first with no output that needs no questions, then with an
// argument (which asks for the screen).
TEST(NewUser, SayWhy)
{
    std::string work = scratch_dir("say-why");
    short_tree(work + "/tree");
    struct {
        const char* audio;
        const char* arg;
        const char* why;
    } runs[] = {{"none", nullptr, ""}, {"dummy", "x", "an argument asks for the sound set-up"}};
    for (const auto& run : runs) {
        program p;
        p.args = {demo};
        if (run.arg)
            p.args.push_back(run.arg);
        p.env = headless;
        p.env.push_back("MOLVERN_DATA=" + work + "/tree");
        p.env.push_back(std::string("SDL_AUDIODRIVER=") + run.audio);
        ran r = run_program(p);
        EXPECT_EQ(r.status, 0) << run.audio;
        EXPECT_EQ(lines_in(r.err), 1) << run.audio << ": not one line on standard error: " << r.err;
        EXPECT_TRUE(line_matches(r.err, "molvern: .*no terminal")) << run.audio << ": the line does not say why";
        EXPECT_TRUE(has(r.err, run.why)) << r.err;
        EXPECT_FALSE(has(r.out, ">>>")) << run.audio << ": the run went on past the banner";
    }
}

// The data tree beside the executable, from MOLVERN_DATA, and none at all
// (one line saying where it looked).
TEST(NewUser, Data)
{
    std::string work = scratch_dir("data");
    mkdir((work + "/bin").c_str(), 0700);
    mkdir((work + "/elsewhere").c_str(), 0700);
    mkdir((work + "/chosen").c_str(), 0700);
    std::vector<uint8_t> exe = read_file(demo);
    write_file(work + "/bin/molvern", exe.data(), exe.size());
    chmod((work + "/bin/molvern").c_str(), 0700);
    short_tree(work + "/bin/data");

    // A copy of the demo with a data tree beside it, run from elsewhere.
    program p;
    p.args = {"../bin/molvern"};
    p.dir = work + "/elsewhere";
    p.env = headless;
    p.env.push_back("MOLVERN_DATA");
    ran r = run_program(p);
    EXPECT_EQ(r.status, 0) << "data beside the program: " << r.err;
    EXPECT_TRUE(has(r.out, "- Serving mankind since 1997 -"))
        << "data beside the program: the run did not end by the music";

    // MOLVERN_DATA chooses, even over a current directory that holds a
    // module: one without a module is the place the demo looked.
    program chosen = p;
    chosen.args = {"../molvern"};
    chosen.dir = work + "/bin/data";
    chosen.env.push_back("MOLVERN_DATA=" + work + "/chosen");
    r = run_program(chosen);
    EXPECT_EQ(r.status, 255) << "MOLVERN_DATA";
    EXPECT_TRUE(line_matches(r.err, "molvern: no data tree .* in MOLVERN_DATA=" + work + "/chosen;"))
        << "MOLVERN_DATA was not the place: " << r.err;

    // None at all: where it looked, then the music layer's error.
    ASSERT_EQ(run_command("rm -rf '" + work + "/bin/data'", nullptr), 0);
    r = run_program(p);
    EXPECT_EQ(r.status, 255) << "no data";
    size_t second = r.err.find('\n') + 1;
    EXPECT_EQ(r.err.substr(second, r.err.find('\n', second) - second), "MIDAS Error: File does not exist")
        << "no data: not the music layer's error after one line: " << r.err;
    EXPECT_TRUE(line_matches(
        r.err, "molvern: no data tree .* in the current directory " + work + "/elsewhere, " + work + "/bin/data, "))
        << "no data: the line does not say where it looked: " << r.err;
}

// Ctrl-C in a terminal while the demo plays ends it with 130, with and
// without the set-up screen before.
TEST(NewUser, CtrlC)
{
    std::string work = scratch_dir("ctrl-c");
    short_tree(work + "/tree");
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "after the set-up screen" : "plain");
        program p;
        p.args = {demo};
        if (setup)
            p.args.push_back("ask");
        p.env = headless;
        p.env.push_back("MOLVERN_DATA=" + work + "/tree");
        p.env.push_back("MOLVERN_FPS=35");
        terminal t;
        ASSERT_TRUE(terminal_start(t, p));
        if (setup) {
            // SDL's default output, its rate and its mode, as preselected
            // (ncurses draws only what changes from one question to the next).
            for (const char* question : {"Select Sound Card", "48000 Hz", "8-bit mono"}) {
                ASSERT_TRUE(terminal_wait_for(t, question, 60)) << "no '" << question << "':\n" << t.seen;
                terminal_pause(t, 0.2);
                terminal_type(t, "\r");
            }
        }
        ASSERT_TRUE(terminal_wait_for(t, ">>> Loading vesa bios extension...", 60)) << t.seen;
        terminal_pause(t, 0.3);
        terminal_type(t, "\003");
        EXPECT_EQ(terminal_end(t, 60), 130) << "after Ctrl-C";
    }
}

// cmake --install into a scratch prefix: every file in place, and the
// installed demo and renderer find their data from any directory.
TEST(NewUser, Install)
{
    std::string work = scratch_dir("install"), prefix = work + "/prefix";
    program install;
    install.args = {MOLVERN_CMAKE_COMMAND, "--install", MOLVERN_BINARY_DIR, "--prefix", prefix};
    ran r = run_program(install);
    ASSERT_EQ(r.status, 0) << "cmake --install failed: " << r.err;
    for (const char* f : {"bin/molvern", "bin/molvern-render", "bin/molvern-probe", "share/molvern/molvern6.xm",
                          "share/molvern/asc/skrott.asc", "share/molvern/jpg", "share/man/man6/molvern.6",
                          "share/man/man1/molvern-render.1", "share/man/man1/molvern-probe.1",
                          "share/applications/molvern.desktop", "share/icons/hicolor/scalable/apps/molvern.svg"})
        EXPECT_TRUE(file_exists(prefix + "/" + f)) << "not installed: " << f;
    EXPECT_FALSE(file_exists(prefix + "/share/molvern/short.xm")) << "the test modules were installed";
    if (on_path("man")) {
        for (const char* page :
             {"share/man/man6/molvern.6", "share/man/man1/molvern-render.1", "share/man/man1/molvern-probe.1"}) {
            program man;
            man.args = {"man", "-l", prefix + "/" + page};
            man.env = {"MANWIDTH=80"};
            EXPECT_EQ(run_program(man).err, "") << page << ": man warns";
        }
    }
    if (on_path("desktop-file-validate")) {
        program validate;
        validate.args = {"desktop-file-validate", prefix + "/share/applications/molvern.desktop"};
        r = run_program(validate);
        EXPECT_EQ(r.status, 0) << "the desktop entry is not valid: " << r.out << r.err;
    }

    // From an unrelated directory: the renderer renders a frame, the demo
    // loads everything and a key ends it.
    std::string elsewhere = work + "/elsewhere";
    mkdir(elsewhere.c_str(), 0700);
    program render;
    render.args = {prefix + "/bin/molvern-render", "--y4m", "--to", "0.03", "clip"};
    render.dir = elsewhere;
    render.env = headless;
    render.env.push_back("MOLVERN_DATA");
    r = run_program(render);
    EXPECT_EQ(r.status, 0) << "the installed renderer: " << r.err;
    EXPECT_FALSE(read_file(elsewhere + "/clip.y4m").empty()) << "the installed renderer wrote no video";

    program p;
    p.args = {prefix + "/bin/molvern"};
    p.dir = elsewhere;
    p.env = render.env;
    terminal t;
    ASSERT_TRUE(terminal_start(t, p));
    ASSERT_TRUE(terminal_wait_for(t, ">>> Loading vesa bios extension...", 60)) << t.seen;
    terminal_type(t, "k");
    EXPECT_EQ(terminal_end(t, 60), 0) << "the installed demo";
    EXPECT_TRUE(has(t.seen, pushed)) << "the installed demo did not end by the key:\n" << t.seen;
}
