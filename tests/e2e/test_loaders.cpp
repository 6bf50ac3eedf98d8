// The loaders end to end, through the probe and the demo: a missing file,
// an object file, a sprite of the wrong size, and special files (a FIFO, a
// directory) where a data file should be.
//
// Earlier names of the cases:
//   loaders_probe_missing_jpg    -> Loaders.ProbeMissingJpg
//   loaders_probe_asc            -> Loaders.ProbeAsc
//   loaders_probe_sprite_sizes   -> Loaders.ProbeSpriteSizes
//   loaders_probe_special_files  -> Loaders/ProbeSpecialFiles.Refused/{jpg,asc,raw320,music}_{fifo,dir}
//   loaders_demo_missing_frame   -> Loaders.DemoMissingFrame
//   loaders_demo_special_files   -> Loaders.DemoSpecialFiles
#include <gtest/gtest.h>
#include "tests/support.h"
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string probe = build_path("molvern-probe");

ran run_in(const std::string& dir, std::vector<std::string> args, int timeout = 60)
{
    program p;
    p.args = std::move(args);
    p.dir = dir;
    p.timeout = timeout;
    return run_program(p);
}

}   // namespace

TEST(Loaders, ProbeMissingJpg)
{
    std::string dir = scratch_dir("missing-jpg");
    ran r = run_in(dir, {probe, "jpg", dir + "/absent.jpg", dir + "/out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "JPG file not found\n");
    EXPECT_EQ(r.err, "molvern-probe: " + dir + "/absent.jpg: No such file or directory\n");
    EXPECT_FALSE(file_exists(dir + "/out.bin")) << "an output file was written";
}

TEST(Loaders, ProbeAsc)
{
    std::string dir = scratch_dir("asc");
    // One triangle with the normal (0.6, 0, 0.8) and a vertex no face uses.
    write_file(dir + "/t.asc",
               "Named object: \"t\"\r\nTri-mesh, Vertices: 4 Faces: 1\r\nVertex list:\r\n"
               "Vertex 0: X: 0.8 Y: 0 Z: -0.6\r\nVertex 1: X: 0 Y: 1 Z: 0\r\n"
               "Vertex 2: X: 0 Y: 0 Z: 0\r\nVertex 3: X: 5 Y: 5 Z: 5\r\n"
               "Face list:\r\nFace 0: A:0 B:1 C:2 AB:1 BC:1 CA:1\r\n");
    ran r = run_in(dir, {probe, "asc", "t.asc", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The face normal's y is -0 (0 x -0.6 - 0.8 x 0); the sums start at +0.
    EXPECT_EQ(r.out,
              "counten ble 0\n"
              "counts 4 1\n"
              "v 0 3f4ccccd 00000000 bf19999a 3f19999a 00000000 3f4ccccd 1 189 128\n"
              "v 1 00000000 3f800000 00000000 3f19999a 00000000 3f4ccccd 1 189 128\n"
              "v 2 00000000 00000000 00000000 3f19999a 00000000 3f4ccccd 1 189 128\n"
              "v 3 40a00000 40a00000 40a00000 00000000 00000000 00000000 0 0 0\n"
              "f 0 0 1 2 3f19999a 80000000 3f4ccccd\n");

    write_file(dir + "/cut.asc", "Tri-mesh, Vertices: 4 Fac");
    r = run_in(dir, {probe, "asc", "cut.asc", "0"});
    EXPECT_EQ(r.status, 2) << "at the end of the file";
    EXPECT_EQ(r.out, "") << "at the end of the file";
    EXPECT_EQ(r.err, "molvern-probe: cut.asc: the file ends inside the object\n");

    r = run_in(dir, {probe, "asc", "absent.asc", "0"});
    EXPECT_EQ(r.status, 2) << "a missing file";
    EXPECT_EQ(r.out, "dAh fiLe iz gONe!\n") << "a missing file";
    EXPECT_EQ(r.err, "molvern-probe: absent.asc: No such file or directory\n");
}

// A sprite file must hold W x H x 3 bytes; a wrong one is a usage error and
// writes nothing.
TEST(Loaders, ProbeSpriteSizes)
{
    std::string dir = scratch_dir("sprite-sizes");
    write_file(dir + "/s.bin", "0123456789AB");   // 12 bytes: a 2 x 2 sprite
    ran r = run_in(dir, {probe, "putsprite_vbe", "0", "0", "3", "2", "s.bin", "s.bin", "out.bin"});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_FALSE(file_exists(dir + "/out.bin")) << "an output file was written";
}

namespace {

// A FIFO with no writer and a directory where a data file should be: each
// loader refuses it at once (a blocking open of the FIFO would wait for
// ever: the time limit catches that), with its own message and status and
// a line naming the file.
struct special_case {
    const char* command;   // of the probe
    const char* kind;      // "fifo" or "dir", also the file's name
    int status;
    const char* out;
};

class ProbeSpecialFiles : public ::testing::TestWithParam<special_case> { };

TEST_P(ProbeSpecialFiles, Refused)
{
    const special_case& c = GetParam();
    std::string name = c.kind, what = name == "fifo" ? "a FIFO" : "a directory";
    std::string dir = scratch_dir((std::string(c.command) + "-" + name).c_str());
    if (name == "fifo")
        ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    else
        ASSERT_EQ(mkdir((dir + "/dir").c_str(), 0700), 0);
    std::vector<std::string> args = {probe, c.command, name, "out.bin"};
    if (args[1] == "asc")
        args[3] = "0";
    if (args[1] == "music")
        args.pop_back();
    ran r = run_in(dir, args, 20);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, std::string(c.out) + (args[1] == "raw320" ? name + ": raw file not found\n" : ""));
    std::string from = args[1] == "music" ? "MIDAS Error: Unable to open file " : "molvern-probe: ";
    EXPECT_EQ(r.err, from + name + ": not a regular file (" + what + ")\n");
}

std::vector<special_case> special_cases()
{
    std::vector<special_case> v;
    for (const char* kind : {"fifo", "dir"}) {
        v.push_back({"jpg", kind, 1, "JPG file not found\n"});
        v.push_back({"asc", kind, 2, "dAh fiLe iz gONe!\n"});
        v.push_back({"raw320", kind, 1, ""});   // the output names the file
        v.push_back({"music", kind, 255, ""});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Loaders, ProbeSpecialFiles, ::testing::ValuesIn(special_cases()),
                         [](const ::testing::TestParamInfo<special_case>& i) {
                             return std::string(i.param.command) + "_" + i.param.kind;
                         });

// The generated data tree as links, less the last frame of the second film
// (with a FIFO in its place when fifo is set).
std::string tree_without_a_frame(const char* name, bool fifo)
{
    std::string data = build_path("data"), work = scratch_dir(name);
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        DIR* d = opendir((data + rel).c_str());
        if (!d)
            continue;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name, item = rel + "/" + n;
            if (n == "." || n == "..")
                continue;
            struct stat st;
            if (stat((data + item).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                mkdir((work + item).c_str(), 0700);
                todo.push_back(item);
            } else if (item != "/jpg/film/Y.jpg" && symlink((data + item).c_str(), (work + item).c_str()) != 0) {
                ADD_FAILURE() << "cannot link " << work + item;
            }
        }
        closedir(d);
    }
    if (fifo) {
        EXPECT_EQ(mkfifo((work + "/jpg/film/Y.jpg").c_str(), 0600), 0);
    }
    return work;
}

ran demo_in(const std::string& work)
{
    program demo;
    demo.args = {build_path("molvern")};
    demo.dir = work;
    // The music layer's WAV writer is the card that needs no questions.
    demo.env = headless;
    demo.env.push_back("MOLVERN_WAV=" + work + "/music.wav");
    demo.timeout = 100;
    return run_program(demo);
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const char* refused = ">>> Loading data...\n>>> for faen!!\nJPG file not found\n";

}   // namespace

TEST(Loaders, DemoMissingFrame)
{
    ran r = demo_in(tree_without_a_frame("demo-missing-frame", false));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, refused)) << "output does not end with the message:\n" << r.out;
    EXPECT_EQ(r.err, "molvern: jpg/film/Y.jpg: No such file or directory\n");
}

TEST(Loaders, DemoSpecialFiles)
{
    std::string work = tree_without_a_frame("demo-special-files", true);
    ran r = demo_in(work);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, refused)) << "output does not end with the message:\n" << r.out;
    EXPECT_EQ(r.err, "molvern: jpg/film/Y.jpg: not a regular file (a FIFO)\n");

    // The renderer loads the same tree, and refuses the same file.
    program render;
    render.args = {build_path("molvern-render"), "--y4m", work + "/video"};
    render.dir = work;
    render.env = headless;
    render.timeout = 60;
    r = run_program(render);
    EXPECT_EQ(r.status, 1) << "renderer";
    EXPECT_EQ(r.out, refused) << "renderer";
    EXPECT_EQ(r.err, "molvern-render: jpg/film/Y.jpg: not a regular file (a FIFO)\n");
    EXPECT_FALSE(file_exists(work + "/video.y4m") || file_exists(work + "/video.wav")) << "the renderer wrote a file";
}
