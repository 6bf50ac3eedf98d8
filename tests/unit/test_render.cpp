// molvern-render: the colour conversion, and the renderer run as a program
// over the generated data tree with the short test modules: complete files,
// the audio in lock-step with the frames, a time range that is a slice of the
// whole render, the same bytes twice, and refusals that leave nothing behind.
#include "tools/render/render.h"
#include "output/output.h"
#include "music/music.h"   // music_wav_header
#include "tests/support.h"
#include "tools/xm/xmwrite.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

const std::string render = std::string(MOLVERN_BINARY_DIR) + "/molvern-render";
const std::string data = std::string(MOLVERN_BINARY_DIR) + "/data";

uint8_t picture[589824];
uint8_t planes[Y4M_FRAME];

void set_pixel(int x, int y, int b, int g, int r)
{
    uint8_t* p = picture + (y * 512 + x) * 3;
    p[0] = (uint8_t)b;
    p[1] = (uint8_t)g;
    p[2] = (uint8_t)r;
}

// ---- colour conversion ----

struct ColourCase {
    const char* name;
    int b, g, r;
    int studio;
    int y, cb, cr;
};

TEST(RenderColour, SolidColoursBothRanges)
{
    const ColourCase cases[] = {
        {"black full", 0, 0, 0, 0, 0, 128, 128},        {"white full", 255, 255, 255, 0, 255, 128, 128},
        {"grey full", 77, 77, 77, 0, 77, 128, 128},     {"red full (Cr clamps)", 0, 0, 255, 0, 76, 85, 255},
        {"blue full (Cb clamps)", 255, 0, 0, 0, 29, 255, 107},
        {"black studio", 0, 0, 0, 1, 16, 128, 128},     {"white studio", 255, 255, 255, 1, 235, 128, 128},
        {"red studio", 0, 0, 255, 1, 81, 90, 240},      {"blue studio", 255, 0, 0, 1, 41, 240, 110},
    };
    for (const ColourCase& c : cases) {
        for (int y = 0; y < 384; y++)
            for (int x = 0; x < 512; x++)
                set_pixel(x, y, c.b, c.g, c.r);
        bgr_to_ycbcr420(picture, planes, c.studio);
        for (int i : {0, 1, 511, 512 * 383 + 511})
            EXPECT_EQ(planes[i], c.y) << c.name << " Y at " << i;
        for (int i : {0, 255, Y4M_CHROMA - 1}) {
            EXPECT_EQ(planes[Y4M_LUMA + i], c.cb) << c.name << " Cb at " << i;
            EXPECT_EQ(planes[Y4M_LUMA + Y4M_CHROMA + i], c.cr) << c.name << " Cr at " << i;
        }
    }
}

// Chroma is the mean of each 2 x 2 block, blocks starting at even x and y.
TEST(RenderColour, ChromaIsTheMeanOfItsBlock)
{
    std::memset(picture, 0, sizeof picture);
    set_pixel(3, 1, 0, 0, 255);   // one red pixel in block (1, 0)
    bgr_to_ycbcr420(picture, planes, 0);
    EXPECT_EQ(planes[512 + 3], 76);
    EXPECT_EQ(planes[512 + 2], 0);
    const uint8_t* cr = planes + Y4M_LUMA + Y4M_CHROMA;
    EXPECT_EQ(cr[1], 160);   // (255.5 + 3 x 128) / 4, rounded
    EXPECT_EQ(cr[0], 128);
    EXPECT_EQ(cr[2], 128);
    EXPECT_EQ(cr[256 + 1], 128);
}

// The SIMD conversion against the plain one on noise, on runs of one level
// and on the extremes that clamp, in both ranges.
TEST(RenderColour, EveryPathGivesThePlainPlanes)
{
    static uint8_t want[Y4M_FRAME];
    uint32_t s = 99;
    for (int round = 0; round < 6; round++) {
        for (size_t i = 0; i < sizeof picture; i++) {
            s = s * 1664525u + 1013904223u;
            uint8_t noise = (uint8_t)(s >> 24);
            picture[i] = round < 2 ? noise : round < 4 ? (uint8_t)((i / 3000) % 2 ? 255 : noise & 7) : (uint8_t)(i % 3 == 2 ? 255 : 0);
        }
        for (int studio : {0, 1}) {
            ycbcr_plain = 1;
            bgr_to_ycbcr420(picture, want, studio);
            ycbcr_plain = 0;
            bgr_to_ycbcr420(picture, planes, studio);
            ASSERT_EQ(std::memcmp(planes, want, Y4M_FRAME), 0) << "round " << round << ", studio " << studio;
        }
        // The remaster's 4:4:4, on the same pixels taken as a frame of any
        // length (the SIMD units leave its last few to the plain code).
        static uint8_t want444[3 * (PICTURE_BYTES / 3)], got444[3 * (PICTURE_BYTES / 3)];
        for (size_t count : {(size_t)(PICTURE_BYTES / 3), (size_t)(PICTURE_BYTES / 3) - 5, (size_t)13}) {
            ycbcr_plain = 1;
            bgr_to_ycbcr444(picture, want444, count);
            ycbcr_plain = 0;
            bgr_to_ycbcr444(picture, got444, count);
            ASSERT_EQ(std::memcmp(got444, want444, 3 * count), 0) << "round " << round << ", 4:4:4, " << count;
        }
    }
}

// ---- the renderer as a program ----

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run_render(const std::string& args)
{
    Outcome r;
    r.status = run_command("cd '" + data + "' && '" + render + "' " + args, &r.out, &r.err);
    return r;
}

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// The frame count the renderer reports: ">>> N frames (...".
long reported_frames(const std::string& out)
{
    size_t at = out.find(" frames (");
    size_t start = at == std::string::npos ? at : out.rfind(">>> ", at);
    return start == std::string::npos ? -1 : std::strtol(out.c_str() + start + 4, nullptr, 10);
}

// A Y4M file's frames, checked as they are read: the header the renderer
// writes, then "FRAME\n" and 294,912 bytes each, nothing after the last.
std::vector<std::vector<uint8_t>> y4m_frames(const std::string& path, int fps)
{
    std::vector<uint8_t> file = read_file(path);
    std::string header = "YUV4MPEG2 W512 H384 F" + std::to_string(fps) + ":1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n";
    std::vector<std::vector<uint8_t>> frames;
    EXPECT_GE(file.size(), header.size()) << path;
    if (file.size() < header.size() || std::string(file.begin(), file.begin() + header.size()) != header) {
        ADD_FAILURE() << path << ": header is not " << header;
        return frames;
    }
    size_t at = header.size();
    while (at < file.size()) {
        if (file.size() - at < 6 + (size_t)Y4M_FRAME || std::memcmp(&file[at], "FRAME\n", 6) != 0) {
            ADD_FAILURE() << path << ": frame " << frames.size() << " cut short or without its marker";
            break;
        }
        frames.emplace_back(file.begin() + at + 6, file.begin() + at + 6 + Y4M_FRAME);
        at += 6 + Y4M_FRAME;
    }
    return frames;
}

// A WAV file's samples (bytes), with its header checked against them.
std::vector<uint8_t> wav_data(const std::string& path)
{
    std::vector<uint8_t> file = read_file(path);
    if (file.size() < 44) {
        ADD_FAILURE() << path << ": no WAV header";
        return {};
    }
    uint8_t expect[44];
    music_wav_header(expect, (uint32_t)(file.size() - 44), RENDER_RATE, 16, 2);
    EXPECT_EQ(0, std::memcmp(file.data(), expect, 44)) << path << ": header does not describe its data";
    EXPECT_EQ(le32(file, 24), 44100u);
    return std::vector<uint8_t>(file.begin() + 44, file.end());
}

TEST(Render, WholeShortModuleToY4mAndWav)
{
    std::string dir = scratch_dir("render-whole");
    Outcome a = run_render("--y4m --music short.xm '" + dir + "/a'");
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find(">>> for faen!!"), std::string::npos) << "the loaders' lines";
    EXPECT_NE(a.out.find("ended by the end mark"), std::string::npos) << a.out;
    for (int s = 1; s <= 10; s++)
        EXPECT_NE(a.out.find("scene " + std::string(s < 10 ? " " : "") + std::to_string(s) + ": frames"),
                  std::string::npos)
            << "scene " << s << " missing from\n" << a.out;
    EXPECT_NE(a.err.find("frames"), std::string::npos) << "no progress on standard error";

    auto frames = y4m_frames(dir + "/a.y4m", 35);
    std::vector<uint8_t> audio = wav_data(dir + "/a.wav");
    ASSERT_GT(frames.size(), 100u);
    EXPECT_EQ((long)frames.size(), reported_frames(a.out));
    // floor(frames x 44,100 / 35) sample frames of 4 bytes: the audio ends
    // where the last frame does.
    EXPECT_EQ(audio.size(), frames.size() * 44100 / 35 * 4);

    Outcome b = run_render("--y4m --music short.xm '" + dir + "/b'");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(read_file(dir + "/a.y4m") == read_file(dir + "/b.y4m")) << "two renders differ (picture)";
    EXPECT_TRUE(read_file(dir + "/a.wav") == read_file(dir + "/b.wav")) << "two renders differ (sound)";
    EXPECT_EQ(files_in(dir).size(), 4u) << "temporaries left behind";

    // --null: the same run, every frame drawn and converted, nothing written.
    std::vector<std::string> tree = files_in(data);
    Outcome n = run_render("--null --music short.xm");
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(reported_frames(n.out), (long)frames.size()) << n.out;
    EXPECT_NE(n.out.find("nothing written (--null)"), std::string::npos) << n.out;
    EXPECT_EQ(files_in(data), tree) << "--null wrote into the data tree";
}

// A time range is the same frames and samples as the whole render has
// there, at a rate that does not divide 44,100 (the remainder carried), and
// its PNG dumps are named by frame.
TEST(Render, RangeIsASliceOfTheWholeRender)
{
    std::string dir = scratch_dir("render-range");
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "/png'").c_str()));
    Outcome whole = run_render("--y4m --fps 48 --music short.xm '" + dir + "/whole'");
    ASSERT_EQ(whole.status, 0) << whole.err;
    Outcome part = run_render("--y4m --fps 48 --from 1 --to 3 --png '" + dir + "/png' --music short.xm '" + dir + "/part'");
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_NE(part.out.find("ended by --to"), std::string::npos) << part.out;
    EXPECT_NE(part.err.find(" 96/96 frames written"), std::string::npos) << "progress not over the written frames:\n"
                                                                        << part.err;

    auto all = y4m_frames(dir + "/whole.y4m", 48);
    auto some = y4m_frames(dir + "/part.y4m", 48);
    ASSERT_GE(all.size(), 144u);
    ASSERT_EQ(some.size(), 96u);
    for (size_t k = 0; k < some.size(); k++)
        ASSERT_TRUE(some[k] == all[48 + k]) << "frame " << 48 + k;
    std::vector<uint8_t> all_audio = wav_data(dir + "/whole.wav");
    std::vector<uint8_t> some_audio = wav_data(dir + "/part.wav");
    // Frames 48..143 sound from sample 48 x 44,100 / 48 to 144 x 44,100 / 48.
    ASSERT_EQ(some_audio.size(), (size_t)(132300 - 44100) * 4);
    EXPECT_TRUE(std::equal(some_audio.begin(), some_audio.end(), all_audio.begin() + 44100 * 4));
    EXPECT_EQ(all_audio.size(), all.size() * 44100 / 48 * 4);

    std::vector<std::string> pngs = files_in(dir + "/png");
    EXPECT_EQ(pngs.size(), 96u);
    std::vector<uint8_t> first = read_file(dir + "/png/00048.png");
    ASSERT_GT(first.size(), 8u);
    EXPECT_EQ(0, std::memcmp(first.data(), "\x89PNG\r\n\x1a\n", 8));
    EXPECT_FALSE(read_file(dir + "/png/00143.png").empty());
    EXPECT_TRUE(read_file(dir + "/png/00144.png").empty());
}

struct EndCase {
    const char* args;
    const char* ends_by;
    long frames;   // -1: whatever the module gives
};

// A song of 16 empty rows, 0.12 s each, with no end mark and no position
// 19: it only loops.
std::string looping_song(const std::string& dir)
{
    XmModule m;
    m.name = "loop";
    m.channels = 2;
    m.orders = {0};
    m.patterns.push_back(XmPattern{16, std::vector<XmCell>(32, XmCell{})});
    std::vector<uint8_t> bytes = xm_write(m);
    write_file(dir + "/loop.xm", bytes.data(), bytes.size());
    return dir + "/loop.xm";
}

TEST(Render, EndsAsTheDemoDoesOrAtTheCap)
{
    std::string song = looping_song(scratch_dir("render-song"));
    // --music stops at the song's end: 1.92 s, 67 frames at 35 fps.
    std::string at_song_end = "--music '" + song + "'";
    const EndCase cases[] = {
        {at_song_end.c_str(), "ended by the song's end (--music)", 68},
        {"--music short-last.xm", "ended by the last position", -1},
        {"--music short.xm --max-seconds 1", "ended by the length cap", 35},
        {"--music short.xm --fps 10 --to 0.5", "ended by --to", 5},
    };
    std::string dir = scratch_dir("render-ends");
    for (const EndCase& c : cases) {
        Outcome r = run_render(std::string("--y4m ") + c.args + " '" + dir + "/e'");
        ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_NE(r.out.find(c.ends_by), std::string::npos) << c.args << "\n" << r.out;
        if (c.frames >= 0) {
            EXPECT_EQ(reported_frames(r.out), c.frames) << c.args;
        }
    }
}

struct RefusalCase {
    const char* args;
    int status;
    const char* message;
};

TEST(Render, RefusalsLeaveNoFiles)
{
    std::string dir = scratch_dir("render-refusals");
    const RefusalCase cases[] = {
        {"--music missing.xm", 255, "MIDAS Error: File does not exist\nmolvern-render: /"},   // the path from where it started
        {"--png /nonexistent/dir", 64, "not a writable directory"},
        {"--fps 0", 64, "--fps"},
        {"--fps 35x", 64, "--fps"},
        {"--from 2 --to 1", 64, "not after --from"},
        {"--to -1", 64, "--to"},
        {"--max-seconds 0", 64, "no frame"},
        {"--frobnicate 1", 64, "unknown option"},
        {"--music short.xm --from 30", 64, "past the end of the song"},
        {"--scale 0", 64, "--scale"},
        {"--scale 2", 64, "--scale is for the MP4"},   // with --y4m
        {"--crf 52", 64, "--crf"},
        {"-h2", 64, "unknown option '-h2'"},
        {"--null", 64, "--null writes nothing: no NAME"},
    };
    for (const RefusalCase& c : cases) {
        Outcome r = run_render(std::string("--y4m ") + c.args + " '" + dir + "/x'");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_TRUE(files_in(dir).empty()) << c.args << " left a file";
    }
    // Any extension but .mp4 and .y4m: refused, not made NAME.mkv.mp4.
    for (const char* name : {"x.mkv", "x.wav"}) {
        Outcome r = run_render("--music short.xm '" + dir + "/" + name + "'");
        EXPECT_EQ(r.status, 64) << name;
        EXPECT_NE(r.err.find("unknown extension '" + std::string(std::strchr(name, '.')) + "'"), std::string::npos)
            << r.err;
        EXPECT_TRUE(files_in(dir).empty()) << name << " left a file";
    }
    Outcome none = run_render("--y4m");
    EXPECT_EQ(none.status, 64);
    EXPECT_NE(none.err.find("usage:"), std::string::npos);
    // Where the output cannot go is found before anything is loaded.
    std::string taken = scratch_dir("render-refusals-taken");
    ASSERT_EQ(0, std::system(("mkdir '" + taken + "/x.y4m'").c_str()));
    const struct {
        std::string name;
        const char* message;
    } outputs[] = {{"/nonexistent/dir/x", "its directory does not exist"}, {taken + "/x", "it is a directory"}};
    for (const auto& o : outputs) {
        Outcome r = run_render("--y4m --music short.xm '" + o.name + "'");
        EXPECT_EQ(r.status, 1) << o.name << "\n" << r.err;
        EXPECT_NE(r.err.find(o.message), std::string::npos) << o.name << "\n" << r.err;
        EXPECT_EQ(r.out.find(">>> Loading data"), std::string::npos) << o.name << ": loaded first";
    }
}

// A signal that ends a run (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) in the middle:
// the files are closed with what was rendered, the sound as long as the
// picture, the summary names the signal and the status is 128 + it.
TEST(Render, SignalKeepsWholeFilesOfWhatWasRendered)
{
    struct Case { const char* sig; int number; const char* named; };
    const Case cases[] = {{"INT", 2, "a signal (SIGINT, Ctrl-C)"}, {"TERM", 15, "a signal (SIGTERM)"},
                          {"HUP", 1, "a signal (SIGHUP)"}, {"QUIT", 3, "a signal (SIGQUIT)"}};
    for (const Case& c : cases) {
        std::string dir = scratch_dir((std::string("render-signal-") + c.sig).c_str());
        std::string out;
        int status = run_command("cd '" + data + "' && { '" + render + "' --y4m '" + dir + "/i' > '" + dir +
                                     ".out' 2>&1 & pid=$!; n=0; until [ -n \"$(find '" + dir +
                                     "' -name 'i.wav.*.part' -size +1k)\" ] || [ $n -ge 600 ]; "
                                     "do sleep 0.05; n=$((n + 1)); done; sleep 0.3; kill -" + c.sig +
                                     " $pid; wait $pid; }",
                                 &out);
        EXPECT_EQ(status, 128 + c.number) << c.sig;
        auto frames = y4m_frames(dir + "/i.y4m", 35);
        std::vector<uint8_t> audio = wav_data(dir + "/i.wav");
        EXPECT_GT(frames.size(), 0u) << c.sig;
        EXPECT_EQ(audio.size(), frames.size() * 44100 / 35 * 4) << c.sig;
        EXPECT_EQ(files_in(dir).size(), 2u) << c.sig << ": temporaries left behind";
        std::vector<uint8_t> said = read_file(dir + ".out");
        EXPECT_NE(std::string(said.begin(), said.end()).find(std::string("ended by ") + c.named), std::string::npos)
            << c.sig;
    }
}

// Links planted under the names a temporary might take do not lead the
// writers anywhere: the file they point to stays as it was, and every output
// is a file of its own.
std::string text_of(const std::string& path)
{
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The whole demo rendered on one thread and on five (row bands, the music
// ahead, the colour conversion on threads of its own): the same frames and
// samples.  The pictures go through named pipes straight into cmp, so that
// the two 1.5 GB streams never reach the disk.
TEST(Render, ThreadsGiveTheBytesOfOneThread)
{
    std::string dir = scratch_dir("render-threads");
    for (const char* name : {"/one.y4m", "/five.y4m"})
        ASSERT_EQ(mkfifo((dir + name).c_str(), 0600), 0) << name;
    auto start = [&](const char* threads, const char* name) {
        return "MOLVERN_THREADS=" + std::string(threads) + " '" + render + "' '" + dir + "/" + name + ".y4m' > /dev/null 2> '" +
               dir + "/" + name + ".err' & ";
    };
    std::string out;
    ASSERT_EQ(run_command("cd '" + data + "' && { " + start("1", "one") + "a=$!; " + start("5", "five") + "b=$!; " +
                              "timeout 280 cmp '" + dir + "/one.y4m' '" + dir + "/five.y4m'; c=$?; " +
                              "wait $a; x=$?; wait $b; y=$?; echo \"$c $x $y\"; }",
                          &out),
              0);
    EXPECT_EQ(out, "0 0 0\n") << "cmp, then the two renders' statuses; one thread:\n"
                              << text_of(dir + "/one.err") << "five:\n" << text_of(dir + "/five.err");
    std::vector<uint8_t> one = read_file(dir + "/one.wav");
    EXPECT_GT(one.size(), 25000000u);
    EXPECT_TRUE(one == read_file(dir + "/five.wav")) << "the sound differs";
}

TEST(Render, PlantedLinksAreNotFollowed)
{
    std::string dir = scratch_dir("render-links");
    write_file(dir + "/victim", std::string("keep me"));
    for (const char* name : {"l.y4m.part", "l.wav.part", "l.y4m", "p.part"})
        ASSERT_EQ(0, symlink((dir + "/victim").c_str(), (dir + "/" + name).c_str())) << name;
    Outcome r = run_render("--y4m --music short.xm --to 0.2 '" + dir + "/l'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string probe = std::string(MOLVERN_BINARY_DIR) + "/molvern-probe";
    std::vector<uint8_t> pic(589824, 9);
    write_file(dir + "/in", pic.data(), pic.size());
    std::string out;
    ASSERT_EQ(run_command(probe + " smear '" + dir + "/in' '" + dir + "/p'", &out), 0);
    std::vector<uint8_t> victim = read_file(dir + "/victim");
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep me");
    for (const char* name : {"l.y4m", "l.wav", "p"}) {
        struct stat st;
        ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " is not a file of its own";
    }

    // A pipe (or a device such as /dev/null) named as the output is written
    // as it is, not replaced by a file renamed over it.
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(run_command("cat '" + dir + "/pipe' > '" + dir + "/piped' & " + probe + " smear '" + dir + "/in' '" +
                          dir + "/pipe'; wait", &out), 0);
    struct stat st;
    ASSERT_EQ(lstat((dir + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    EXPECT_EQ(read_file(dir + "/piped").size(), pic.size());
}

// Through ffmpeg: a second Ctrl-C stops at once, with the encoders killed
// and waited for and nothing left; SIGKILL takes the encoders with it before
// they see the end of their input, and leaves only unfinished .part files,
// none of them under a name a player would take for the video, none that
// plays.  A stand-in encoder shows the end of input itself: its input is read
// by a second process of its group, which a death signal to the encoder
// alone would leave running, and which leaves a note when its input ends.
TEST(Render, EncodersEndWithTheRenderer)
{
    const struct {
        const char* name;
        bool stand_in;         // the stand-in encoder, else ffmpeg from the PATH
        const char* signals;   // sent to the renderer ($pid)
        int status;            // the renderer's
    } cases[] = {
        {"twice", false, "kill -INT $pid; sleep 0.05; kill -INT $pid", 130},
        {"killed", false, "kill -KILL $pid", 137},
        {"reader", true, "kill -KILL $pid", 137},
    };
    bool ffmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
    bool can_probe = std::system("command -v ffprobe >/dev/null 2>&1") == 0;
    std::string dir = scratch_dir("render-encoders");
    std::string bin = dir + "/bin", notes = dir + "/notes";
    ASSERT_EQ(0, std::system(("mkdir '" + bin + "' '" + notes + "'").c_str()));
    write_file(bin + "/ffmpeg",
               "#!/bin/sh\n"
               "exec 4<&0\n"
               "{ cat <&4 >&3; echo ended > \"$NOTES/$$\"; } &\n"
               "wait\n");
    ASSERT_EQ(0, chmod((bin + "/ffmpeg").c_str(), 0755));
    std::string mark = "MOLVERN_RENDER_TEST=" + std::to_string(getpid());
    // Processes that still carry the mark in their environment: encoders,
    // their keepers, the stand-in's reader.
    auto marked = [&] {
        std::string out;
        run_command("grep -l -s -a '" + mark + "' /proc/[0-9]*/environ | grep -v \"/proc/$$/\" || true", &out);
        return out;
    };
    for (const auto& c : cases) {
        if (!c.stand_in && !ffmpeg) {
            std::printf("%s: skipped, no ffmpeg on the PATH\n", c.name);
            continue;
        }
        std::string run = dir + "/" + c.name, path = c.stand_in ? "PATH='" + bin + "':\"$PATH\" " : "";
        ASSERT_EQ(0, std::system(("mkdir '" + run + "'").c_str()));
        std::string launch = "env " + path + "NOTES='" + notes + "' " + mark + " '" + render + "' '" + run +
            "/out' > '" + dir + "/" + c.name + ".log' 2>&1 & pid=$!; ";
        std::string started = "n=0; until [ -n \"$(find '" + run +
            "' -name 'out.video.*.part' -size +1k)\" ] || "
            "[ $n -ge 600 ]; do sleep 0.05; n=$((n + 1)); done; ";
        std::string out;
        int status = run_command("cd '" + data + "' && { " + launch + started + c.signals + "; wait $pid; }", &out);
        EXPECT_EQ(status, c.status) << c.name << ": " << text_of(dir + "/" + c.name + ".log");
        for (int i = 0; i < 30 && !marked().empty(); i++)
            usleep(100000);
        EXPECT_EQ(marked(), "") << c.name << ": an encoder or its keeper outlived the renderer";
        std::vector<std::string> left = files_in(run);
        if (c.status == 130) {
            EXPECT_EQ(left.size(), 0u) << c.name << ": files left: " << left.size();
        }
        for (const std::string& f : left) {
            EXPECT_EQ(f.substr(f.size() - 5), ".part") << c.name << ": " << f;
            if (can_probe && !c.stand_in) {
                EXPECT_NE(0, run_command("ffprobe -v quiet '" + run + "/" + f + "'", nullptr)) << f << " plays";
            }
        }
    }
    EXPECT_EQ(files_in(notes), std::vector<std::string>{}) << "an encoder saw the end of its input";
}

// With ffmpeg on the PATH: one MP4 with both streams, of the frames and the
// length the run reports, twice as large as the picture by default, the same
// bytes twice, no temporaries left; a NAME ending in .mp4 is used as given.
TEST(Render, Mp4ThroughFfmpeg)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ffmpeg on the PATH";
    std::string dir = scratch_dir("render-mp4");
    Outcome a = run_render("--music short.xm --to 1.5 '" + dir + "/a'");
    ASSERT_EQ(a.status, 0) << a.err;
    Outcome b = run_render("--music short.xm --to 1.5 '" + dir + "/b.mp4'");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(read_file(dir + "/a.mp4") == read_file(dir + "/b.mp4")) << "two renders differ";
    EXPECT_EQ(files_in(dir).size(), 2u) << "temporaries left behind, or b.mp4.mp4";
    std::string probe;
    ASSERT_EQ(0, run_command("ffprobe -v error -count_frames -show_entries "
                             "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate "
                             "-of compact '" + dir + "/a.mp4'", &probe));
    long frames = reported_frames(a.out);
    EXPECT_NE(probe.find("codec_name=h264|codec_type=video|width=1024|height=768"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(frames)), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac|codec_type=audio|sample_rate=44100"), std::string::npos) << probe;
}

// At --scale 2 every source pixel keeps its own colour through 4:2:0: a
// lossless encode (--crf 0) of one frame, read back square by square, is
// the frame's PNG within the rounding of the colour conversion.
TEST(Render, Mp4AtScaleTwoKeepsEachPixelsColour)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ffmpeg on the PATH";
    std::string dir = scratch_dir("render-mp4-colour");
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "/png'").c_str()));
    Outcome r = run_render("--music short.xm --from 2 --to 2.02 --crf 0 --png '" + dir + "/png' '" + dir + "/c.mp4'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string png = dir + "/png/" + files_in(dir + "/png").at(0);
    // Both to raw RGB: the MP4 with whole-pixel chroma, the PNG as it is.
    ASSERT_EQ(0, run_command("ffmpeg -v error -i '" + dir + "/c.mp4' -vf scale=flags=neighbor+accurate_rnd+"
                             "full_chroma_int:in_color_matrix=bt601:in_range=tv -pix_fmt rgb24 -f rawvideo '" +
                             dir + "/c.rgb' && ffmpeg -v error -i '" + png + "' -pix_fmt rgb24 -f rawvideo '" +
                             dir + "/p.rgb'", nullptr));
    std::vector<uint8_t> video = read_file(dir + "/c.rgb"), want = read_file(dir + "/p.rgb");
    ASSERT_EQ(video.size(), 1024u * 768 * 3);
    ASSERT_EQ(want.size(), 512u * 384 * 3);
    int worst = 0;
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++)
            for (int c = 0; c < 3; c++) {
                int d = std::abs(video[((size_t)(2 * y) * 1024 + 2 * x) * 3 + c] - want[((size_t)y * 512 + x) * 3 + c]);
                worst = d > worst ? d : worst;
            }
    EXPECT_LE(worst, 8) << "a colour moved by " << worst << " levels";
}

// Where the output cannot take the bytes, the run ends with status 1 and
// leaves nothing it made: a device that is always full named as the output
// (the message names it), and a small tmpfs that fills during the run, as
// the Y4M pair and through ffmpeg, which may exit 0 on a full disk with a
// file that does not play.  Mounting and making devices need root.
TEST(Render, FullDiskFailsAndLeavesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: no tmpfs or device to fill";
    std::string dir = scratch_dir("render-full-device");
    ASSERT_EQ(0, mknod((dir + "/full.y4m").c_str(), S_IFCHR | 0666, makedev(1, 7)));   // as /dev/full
    Outcome d = run_render("--y4m --music short.xm '" + dir + "/full'");
    EXPECT_EQ(d.status, 1) << d.err;
    EXPECT_NE(d.err.find("cannot write '" + dir + "/full.y4m' (No space left on device)"), std::string::npos) << d.err;
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"full.y4m"}) << "the WAV left, or the device replaced";

    std::string mnt = scratch_dir("render-full-tmpfs");
    if (run_command("mount -t tmpfs -o size=2400k tmpfs '" + mnt + "'", nullptr) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    bool ffmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
    const struct {
        const char* args;
        bool through_ffmpeg;
    } cases[] = {{"--y4m --to 10", false}, {"--to 10", true}, {"--to 10 --crf 0", true}};
    for (const auto& c : cases) {
        if (c.through_ffmpeg && !ffmpeg)
            continue;
        Outcome r = run_render(std::string(c.args) + " '" + mnt + "/v'");
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("The video is in"), std::string::npos) << c.args << ": called done";
        EXPECT_TRUE(files_in(mnt).empty()) << c.args << ": left " << files_in(mnt).at(0);
    }
    EXPECT_EQ(0, run_command("umount '" + mnt + "'", nullptr));
}

// An ffmpeg that takes everything, exits 0 and writes nothing: the video is
// not called done.
TEST(Render, EncoderThatWritesNothingIsAFailure)
{
    std::string dir = scratch_dir("render-empty-encoder");
    ASSERT_EQ(0, std::system(("mkdir '" + dir + "/bin' '" + dir + "/out'").c_str()));
    write_file(dir + "/bin/ffmpeg", std::string("#!/bin/sh\ncat > /dev/null\nexit 0\n"));
    ASSERT_EQ(0, chmod((dir + "/bin/ffmpeg").c_str(), 0755));
    Outcome r;
    r.status = run_command("cd '" + data + "' && PATH='" + dir + "/bin':\"$PATH\" '" + render +
                               "' --music short.xm --to 0.5 '" + dir + "/out/v'",
                           &r.out, &r.err);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no playable MP4 (it is empty)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("The video is in"), std::string::npos) << r.out;
    EXPECT_TRUE(files_in(dir + "/out").empty()) << "left " << files_in(dir + "/out").at(0);
}

// A run stopped by a signal where complete files of its name are already
// there: they stay as they were, and what was rendered goes beside them as
// NAME.partial.EXT, whole, and the summary says where.
TEST(Render, SignalBesideCompleteFilesKeepsThem)
{
    const struct {
        const char* args;
        const char* grows;   // the temporary whose growth shows the run is under way
        std::vector<std::string> complete, partial;
    } cases[] = {
        {"--y4m", "v.wav.*.part", {"v.wav", "v.y4m"}, {"v.partial.wav", "v.partial.y4m"}},
        {"", "v.video.*.part", {"v.mp4"}, {"v.partial.mp4"}},
    };
    bool ffmpeg = std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
    for (const auto& c : cases) {
        if (!c.args[0] && !ffmpeg)
            continue;
        std::string dir = scratch_dir(c.args[0] ? "render-aside-y4m" : "render-aside-mp4");
        for (const std::string& f : c.complete)
            write_file(dir + "/" + f, "complete " + f);
        std::string out;
        int status = run_command("cd '" + data + "' && { '" + render + "' " + c.args + " '" + dir + "/v' > '" + dir +
                                     ".out' 2>&1 & pid=$!; n=0; until [ -n \"$(find '" + dir + "' -name '" +
                                     c.grows + "' -size +1k)\" ] || [ $n -ge 600 ]; "
                                     "do sleep 0.05; n=$((n + 1)); done; sleep 0.3; kill -TERM $pid; wait $pid; }",
                                 &out);
        EXPECT_EQ(status, 128 + 15) << c.args << "\n" << text_of(dir + ".out");
        for (const std::string& f : c.complete)
            EXPECT_EQ(text_of(dir + "/" + f), "complete " + f) << f << " was replaced";
        std::vector<std::string> want = c.complete, have = files_in(dir);
        want.insert(want.end(), c.partial.begin(), c.partial.end());
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        EXPECT_EQ(have, want) << c.args;
        EXPECT_NE(text_of(dir + ".out").find("(partial: the file already at " + dir + "/" + c.complete.back() +
                                             " is kept)"),
                  std::string::npos)
            << text_of(dir + ".out");
        if (c.args[0]) {
            auto frames = y4m_frames(dir + "/v.partial.y4m", 35);
            EXPECT_GT(frames.size(), 0u);
            EXPECT_EQ(wav_data(dir + "/v.partial.wav").size(), frames.size() * 44100 / 35 * 4);
        } else {
            EXPECT_EQ(0, run_command("ffprobe -v error '" + dir + "/v.partial.mp4'", nullptr)) << "it does not play";
        }
    }
}

}  // namespace
