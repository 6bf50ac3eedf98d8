// The scene chain end to end: the probe's play command (which writes its
// frame dumps with libpng) over the generated data tree.
//
// Earlier names of the cases:
//   play_golden             -> Play.Golden
//   play_bad_script         -> Play.BadScript
//   play_short_module       -> Play/Module.ScenesThenEnd/short
//   play_short-last_module  -> Play/Module.ScenesThenEnd/short_last
#include <gtest/gtest.h>
#include "tests/support.h"
#include <sstream>

namespace {

const std::string golden_dir = MOLVERN_SOURCE_DIR "/tests/golden";

ran play(const std::vector<std::string>& args)
{
    program p;
    p.args = {build_path("molvern-probe"), "play"};
    p.args.insert(p.args.end(), args.begin(), args.end());
    p.dir = build_path("data");
    p.timeout = 280;
    return run_program(p);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    return v;
}

}   // namespace

// A scripted walk through all ten scenes over the generated pictures,
// objects and textures; every frame's hash against the table in git.  On a
// mismatch the run is repeated with --png, so that the frames can be looked
// at.  The table follows the generated data: a change to the asset
// generator's pictures or objects changes it too, and is reviewed as its
// diff; MOLVERN_UPDATE_GOLDEN=1 rewrites it.
TEST(Play, Golden)
{
    std::string table = golden_dir + "/play-hashes.txt";
    ran r = play({golden_dir + "/play-script.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (update_golden()) {
        write_file(table, r.out);
        GTEST_SKIP() << "rewrote " << table;
    }
    std::vector<std::string> want = lines(read_text(table)), got = lines(r.out);
    ASSERT_FALSE(want.empty()) << "no table " << table;
    if (got == want)
        return;
    std::string dir = scratch_dir("play-frames");
    play({"--png", dir, golden_dir + "/play-script.txt"});
    int shown = 0;
    for (size_t i = 0; i < std::max(want.size(), got.size()) && shown < 10; i++) {
        std::string w = i < want.size() ? want[i] : "(none)", g = i < got.size() ? got[i] : "(none)";
        if (w != g) {
            ADD_FAILURE() << "line " << i + 1 << ": " << g << ", wanted " << w;
            shown++;
        }
    }
    ADD_FAILURE() << (got.size() == want.size() ? "" : "a different number of frames; ")
                  << "frames of this run: " << dir << " (after an intended change: MOLVERN_UPDATE_GOLDEN=1)";
}

// A malformed script line is a usage error before anything runs.
TEST(Play, BadScript)
{
    std::string dir = scratch_dir("play-bad");
    write_file(dir + "/bad.txt", "2 0\n3 x\n");
    ran r = play({dir + "/bad.txt"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "") << "output on a usage error";
    EXPECT_NE(r.err.find(":2:"), std::string::npos) << "no line number in the message: " << r.err;
}

namespace {

struct module_case {
    const char* name;     // of the case
    const char* module;   // in the data tree
    const char* end;      // what the last line says after "end "
};

class Module : public ::testing::TestWithParam<module_case> { };

// The scene chain over the statuses the music layer reports for the short
// test modules, one frame per row: every scene in order, then the end mark
// (short.xm) or the last position (short-last.xm).
TEST_P(Module, ScenesThenEnd)
{
    const module_case& c = GetParam();
    program music;
    music.args = {build_path("molvern-probe"), "music", c.module};
    music.dir = build_path("data");
    ran rows = run_program(music);
    ASSERT_EQ(rows.status, 0) << rows.err;
    // Its rows as a script: the frame's order position and the W value.
    std::string script;
    for (const std::string& line : lines(rows.out)) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;)
            f.push_back(w);
        if (f.size() == 4)
            script += f[0] + " " + f[3] + "\n";
    }
    std::string dir = scratch_dir(c.name);
    write_file(dir + "/script.txt", script);
    ran r = play({dir + "/script.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The scenes as they come (each once), then the end.
    std::string got, last;
    for (const std::string& line : lines(r.out)) {
        std::istringstream in(line);
        std::string first, second;
        in >> first >> second;
        if (first == "end")
            got += second;
        else if (second != last)
            got += second + " ";
        last = second;
    }
    EXPECT_EQ(got, std::string("1 2 3 4 5 6 7 8 9 10 ") + c.end);
}

INSTANTIATE_TEST_SUITE_P(Play, Module,
                         ::testing::Values(module_case{"short", "short.xm", "mark"},
                                           module_case{"short_last", "short-last.xm", "last"}),
                         [](const ::testing::TestParamInfo<module_case>& i) { return std::string(i.param.name); });

}   // namespace
