// The remaster over the real data tree, the chain driven by a scripted walk
// that holds each scene a few frames at its busiest position: the bytes do
// not depend on the threads, each scene downscaled stays close to the exact
// frames, and the effects do not shimmer where the exact ones do.
#include "demo/demo.h"
#include "host/host.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

int32_t frames_per_scene = 4;
int32_t scene_now, in_scene;
FrameLoop loop;

struct Shot {
    int32_t scene;
    std::vector<uint8_t> small;   // at 512 x 384
    uint64_t hash;                // of the whole frame
    std::vector<uint8_t> full;    // the whole frame, where the walk keeps it
};
std::vector<Shot> shots;
int32_t shot_width, shot_height;   // the frames' size: 512 x 384 for the exact run
int32_t shot_wide, keep_full;      // the frames are composed wide; whole frames are kept

// The sync a scene sees on its frame n: the cues that switch its layers on.
int32_t sync_for(int32_t scene, int32_t n)
{
    if (scene == 2)
        return 28;   // the lens slides
    if (scene == 6)
        return 85 + (n < 3 ? n : 3);   // the credit lines, one a frame
    return -1;
}

void walk_status(FrameLoop* l)
{
    if (++in_scene >= frames_per_scene) {
        scene_now++;
        in_scene = 0;
    }
    if (scene_now > SCENES) {
        l->status = {scene_table[SCENES - 1].threshold, 0, 0, -1};
        return;
    }
    l->status = {scene_table[scene_now - 1].busiest, 0, 0, sync_for(scene_now, in_scene)};
}

int walk_key(FrameLoop*)
{
    return 0;
}

void keep_frame(FrameLoop* l, int32_t scene)
{
    Shot s;
    s.scene = scene;
    s.small.resize(PICTURE_BYTES);
    size_t bytes = (size_t)shot_width * shot_height * 3;
    s.hash = fnv1a64(l->display, bytes);
    Canvas c = {l->display, nullptr, shot_width, shot_height, shot_wide};
    rm_downscale(c, s.small.data());
    if (keep_full)
        s.full.assign(l->display, l->display + bytes);
    shots.push_back(std::move(s));
}

// The whole walk, exact (width 0) or remastered at width x height (wide:
// composed wide).
std::vector<Shot> walk(int32_t width, int32_t height, int32_t wide = 0)
{
    static std::vector<uint8_t> display;
    frame_loop_start(&loop, host_display_open_null());
    shot_width = 512;
    shot_height = 384;
    shot_wide = wide;
    if (width) {
        display.assign((size_t)width * height * 3, 0);
        EXPECT_TRUE(remaster_start(&loop, width, height, wide));
        loop.display = display.data();
        shot_width = width;
        shot_height = height;
    }
    loop.poll = walk_status;
    loop.stop = walk_key;
    loop.frame_done = keep_frame;
    loop.status = {0, 0, 0, -1};
    scene_now = 1;
    in_scene = 0;
    shots.clear();
    EXPECT_EQ(run_scenes(&loop), END_LAST);
    remaster_stop();
    return shots;
}

// Frame-to-frame sparkle between two frames in a row: the change from one
// to the next less its 3 x 3 neighbourhood's mean, averaged over the
// picture's bytes.  A texture that moves smoothly changes smoothly; one
// that is picked at far too few points changes from pixel to pixel.
double sparkle(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<int32_t> d(a.size());
    for (size_t i = 0; i < a.size(); i++)
        d[i] = b[i] - a[i];
    double sum = 0;
    for (int32_t y = 1; y < 383; y++)
        for (int32_t x = 3; x < 1533; x++) {
            int32_t around = 0;
            for (int32_t dy = -1; dy <= 1; dy++)
                for (int32_t dx = -3; dx <= 3; dx += 3)
                    around += d[(size_t)(y + dy) * 1536 + x + dx];
            sum += std::fabs(d[(size_t)y * 1536 + x] - around / 9.0);
        }
    return sum / (382.0 * 1530.0);
}

std::vector<Shot> exact_shots, remaster_shots, remaster_one_thread;

// The built data tree entered and loaded, the remaster's set wide or not.
bool load_tree(int32_t wide)
{
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data";
    Report report;
    return chdir(data.c_str()) == 0 && load_objects(&report) == 0 && load_pictures(&report) == 0 &&
           load_remaster_assets(&report, wide) == 0;
}

struct Remaster : ::testing::Test {
    static void SetUpTestSuite()
    {
        loaded = load_tree(0);
        if (!loaded)
            return;
        // The remaster first: the exact ring fades the bank's pictures in place.
        frames_per_scene = 6;
        band_set_threads(1);
        remaster_one_thread = walk(800, 600);
        band_set_threads(5);
        remaster_shots = walk(800, 600);
        band_set_threads(0);
        exact_shots = walk(0, 0);
    }
    void SetUp() override
    {
        if (!loaded)
            GTEST_SKIP() << "no data tree in the build directory (molvern.sh makes it)";
    }
    static bool loaded;
};
bool Remaster::loaded = false;
double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs(a[i] - b[i]);
    return sum / (double)a.size();
}

}   // namespace

// Every frame of the walk, remastered at 800 x 600 on one thread and on
// five, is the same bytes.
TEST_F(Remaster, SameBytesForAnyThreadCount)
{
    ASSERT_EQ(remaster_shots.size(), remaster_one_thread.size());
    ASSERT_EQ(remaster_shots.size(), (size_t)(SCENES * frames_per_scene));
    for (size_t i = 0; i < remaster_shots.size(); i++)
        EXPECT_EQ(remaster_shots[i].hash, remaster_one_thread[i].hash)
            << "frame " << i << " (scene " << remaster_shots[i].scene << ")";
}

// Each frame downscaled to 512 x 384, drawn from the remaster tree, is
// within 8 levels a byte, on average, of the exact frame (measured: at most
// 7.65, in the tube, whose exact picture is interpolated over 32-pixel
// blocks and whose texture here is four times as fine); the still, which
// differs by filtering and by its picture made at four times the size,
// within 3.5 (measured 2.95).
TEST_F(Remaster, EachSceneDownscaledStaysCloseToExact)
{
    ASSERT_EQ(exact_shots.size(), remaster_shots.size());
    for (size_t i = 0; i < exact_shots.size(); i++) {
        int32_t scene = exact_shots[i].scene;
        ASSERT_EQ(remaster_shots[i].scene, scene);
        double bound = scene == 3 ? 3.5 : 8.0;
        double d = mean_difference(remaster_shots[i].small, exact_shots[i].small);
        EXPECT_LE(d, bound) << "frame " << i << " of scene " << scene << ": "
                            << write_side_by_side("remaster-" + std::to_string(i), remaster_shots[i].small.data(),
                                                  exact_shots[i].small.data());
    }
}

// The ray-cast scenes (tube, tunnel, blended tunnel, planes): from frame to
// frame the remaster sparkles at most 0.65 times as much as the exact
// frames do (measured, from the remaster tree: 0.41 to 0.59).
TEST_F(Remaster, EffectsSparkleLessThanExact)
{
    for (int32_t scene : {4, 6, 7, 10}) {
        double exact = 0, remaster = 0;
        for (size_t i = 0; i + 1 < exact_shots.size(); i++) {
            if (exact_shots[i].scene != scene || exact_shots[i + 1].scene != scene)
                continue;
            exact += sparkle(exact_shots[i].small, exact_shots[i + 1].small);
            remaster += sparkle(remaster_shots[i].small, remaster_shots[i + 1].small);
        }
        ASSERT_GT(exact, 0.0) << "scene " << scene;
        EXPECT_LE(remaster, 0.65 * exact) << "scene " << scene << ": remaster " << remaster << ", exact " << exact;
    }
}

// molvern-render --remaster as a program: the same file on one thread and
// on four, and sizes out of range refused with one line naming them.
TEST_F(Remaster, RenderWritesTheSameFileOnAnyThreadCount)
{
    std::string render = std::string(MOLVERN_BINARY_DIR) + "/molvern-render";
    std::string dir = scratch_dir("remaster-render");
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data";
    std::string out;
    for (const char* threads : {"1", "4"})
        ASSERT_EQ(run_command("cd '" + data + "' && MOLVERN_THREADS=" + threads + " '" + render +
                                  "' --remaster --size 480x360 --to 0.5 '" + dir + "/t" + threads + "'",
                              &out),
                  0)
            << out;
    std::vector<uint8_t> one = read_file(dir + "/t1.y4m"), four = read_file(dir + "/t4.y4m");
    const char header[] = "YUV4MPEG2 W480 H360 F35:1 Ip A1:1 C444 XCOLORRANGE=FULL\n";
    ASSERT_GT(one.size(), sizeof header);
    EXPECT_EQ(std::string(one.begin(), one.begin() + sizeof header - 1), header);
    EXPECT_EQ(one.size(), sizeof header - 1 + 18 * (6 + 480 * 360 * 3));   // frames 0..17 of half a second
    EXPECT_TRUE(one == four);

    for (const char* size : {"319x240", "7681x480", "640", "640x480x", "x480", "-640x480", "640x480.5"}) {
        std::string err;
        EXPECT_EQ(run_command("'" + render + "' --remaster --size " + size + " '" + dir + "/bad'", &out, &err), 64)
            << size;
        EXPECT_NE(err.find(std::string("'") + size + "'"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// molvern-render --remaster --fps at 35 and at 120 frames a second, over
// a second of the first film (its object turning) and the ring's first
// 0.4 s (its fades, which carry the fraction too).  Each 35 fps frame is
// the 120 fps frame of its time, byte for byte; the frames between differ
// from both neighbours (no pose or fade step held); the sound is the same
// samples.  Rates outside 24..240 are refused, naming the value.
TEST_F(Remaster, RenderAtAnyRateMeetsTheChainFrames)
{
    std::string render = std::string(MOLVERN_BINARY_DIR) + "/molvern-render";
    std::string dir = scratch_dir("remaster-fps");
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data";
    std::string out;
    struct Slice {
        const char *from, *to;
        size_t frames35;   // 35 (to - from)
    };
    for (const Slice& c : {Slice{"16", "17", 35}, Slice{"0", "0.4", 14}}) {
        SCOPED_TRACE(std::string("from ") + c.from);
        for (const char* fps : {"35", "120"})
            ASSERT_EQ(run_command("cd '" + data + "' && '" + render + "' --remaster --size 428x320 --fps " + fps +
                                      " --from " + c.from + " --to " + c.to + " '" + dir + "/f" + fps + "'",
                                  &out),
                      0)
                << out;
        std::vector<uint8_t> at35 = read_file(dir + "/f35.y4m"), at120 = read_file(dir + "/f120.y4m");
        const size_t frame = 6 + 428 * 320 * 3, frames120 = c.frames35 * 120 / 35;
        const size_t h35 = std::string(at35.begin(), at35.begin() + 100).find('\n') + 1;
        const size_t h120 = std::string(at120.begin(), at120.begin() + 100).find('\n') + 1;
        EXPECT_EQ(std::string(at120.begin(), at120.begin() + h120),
                  "YUV4MPEG2 W428 H320 F120:1 Ip A1:1 C444 XCOLORRANGE=FULL\n");
        ASSERT_EQ(at35.size(), h35 + c.frames35 * frame);
        ASSERT_EQ(at120.size(), h120 + frames120 * frame);
        auto frame_of = [&](const std::vector<uint8_t>& v, size_t h, size_t i) {
            return std::vector<uint8_t>(v.begin() + h + i * frame, v.begin() + h + (i + 1) * frame);
        };
        for (size_t m = 0; 7 * m < c.frames35; m++)
            EXPECT_TRUE(frame_of(at35, h35, 7 * m) == frame_of(at120, h120, 24 * m)) << m;
        for (size_t j = 1; j < frames120; j++)
            EXPECT_FALSE(frame_of(at120, h120, j) == frame_of(at120, h120, j - 1)) << j;
        EXPECT_TRUE(read_file(dir + "/f35.wav") == read_file(dir + "/f120.wav"));
    }

    for (const char* fps : {"23", "241", "60.5", "x"}) {
        std::string err;
        EXPECT_EQ(run_command("'" + render + "' --remaster --fps " + fps + " '" + dir + "/bad'", &out, &err), 64)
            << fps;
        EXPECT_NE(err.find(std::string("'") + fps + "'"), std::string::npos) << err;
    }
}

// molvern-render --remaster through the renderer's own outputs: --null
// writes nothing; NAME.mp4 is a whole MP4 at the size, one frame each
// 1 / 35 s; a SIGTERM beside complete files keeps them and writes what was
// rendered as NAME.partial.y4m and .wav, whole, the sound the frames' own.
TEST_F(Remaster, RenderTakesTheRenderersOutputs)
{
    std::string render = std::string(MOLVERN_BINARY_DIR) + "/molvern-render";
    std::string dir = scratch_dir("remaster-outputs");
    std::string run =
        "cd '" + std::string(MOLVERN_BINARY_DIR) + "/data' && '" + render + "' --remaster --size 428x320 ";
    std::string out, err;
    ASSERT_EQ(run_command(run + "--to 0.3 --null", &out, &err), 0) << err;
    EXPECT_NE(out.find("nothing written (--null)"), std::string::npos) << out;

    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0) {
        ASSERT_EQ(run_command(run + "--to 0.3 '" + dir + "/m.mp4'", &out, &err), 0) << err;
        ASSERT_EQ(run_command("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=width,height,nb_read_frames -of csv=p=0 '" +
                                  dir + "/m.mp4'",
                              &out),
                  0);
        EXPECT_EQ(out, "428,320,11\n");
    }

    write_file(dir + "/v.y4m", "complete");
    write_file(dir + "/v.wav", "complete");
    int status = run_command("{ " + run + "'" + dir + "/v' > '" + dir +
                                 "/out' 2>&1 & pid=$!; n=0; "
                                 "until [ -n \"$(find '" +
                                 dir +
                                 "' -name 'v.y4m.*.part' -size +10M)\" ] || "
                                 "[ $n -ge 600 ]; do sleep 0.05; n=$((n + 1)); done; kill -TERM $pid; wait $pid; }",
                             &out);
    std::vector<uint8_t> log = read_file(dir + "/out");
    EXPECT_EQ(status, 128 + 15) << std::string(log.begin(), log.end());
    EXPECT_EQ(read_file(dir + "/v.y4m"), std::vector<uint8_t>({'c', 'o', 'm', 'p', 'l', 'e', 't', 'e'}));
    std::vector<uint8_t> video = read_file(dir + "/v.partial.y4m"), sound = read_file(dir + "/v.partial.wav");
    const std::string header = "YUV4MPEG2 W428 H320 F35:1 Ip A1:1 C444 XCOLORRANGE=FULL\n";
    const size_t frame = 6 + 428 * 320 * 3;
    ASSERT_GT(video.size(), header.size() + frame);
    EXPECT_EQ(std::string(video.begin(), video.begin() + header.size()), header);
    size_t frames = (video.size() - header.size()) / frame;
    EXPECT_EQ(video.size(), header.size() + frames * frame);
    ASSERT_GT(sound.size(), 44u);
    EXPECT_EQ(sound.size() - 44, frames * 44100 / 35 * 4);
}

// molvern --remaster (or MOLVERN_REMASTER=1) is the host's option: the run
// goes straight to the demo, as with no argument, and ends as it does.
TEST_F(Remaster, DemoTakesTheOptionWithoutTheSoundSetUp)
{
    std::string dir = scratch_dir("remaster-demo"), data = std::string(MOLVERN_BINARY_DIR) + "/data";
    ASSERT_EQ(run_command("ln -s '" + data + "/asc' '" + data + "/jpg' '" + data + "/remaster' '" + dir + "/' && cp '" +
                              data + "/short.xm' '" + dir + "/molvern6.xm'",
                          nullptr),
              0);
    for (const char* how : {"", "MOLVERN_REMASTER=1 "}) {
        std::string out, err;
        int status =
            run_command(std::string("MOLVERN_DATA='") + dir + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + how +
                            "'" + MOLVERN_BINARY_DIR + "/molvern'" + (how[0] ? "" : " --remaster") + " < /dev/null",
                        &out, &err);
        EXPECT_EQ(status, 0) << how << err;
        EXPECT_NE(out.find("Serving mankind since 1997"), std::string::npos) << how << out;
        EXPECT_EQ(err.find("sound set-up"), std::string::npos) << how << err;
    }
}

// A data tree without the remaster tree: the demo and the renderer with
// --remaster stop before drawing, as a missing picture stops the demo: its
// words and status, the file named and the generator that writes it.
TEST_F(Remaster, RunsRefuseADataTreeWithoutTheRemasterTree)
{
    std::string dir = scratch_dir("remaster-missing"), data = std::string(MOLVERN_BINARY_DIR) + "/data";
    ASSERT_EQ(run_command("ln -s '" + data + "/asc' '" + data + "/jpg' '" + dir + "/' && cp '" + data + "/short.xm' '" +
                              dir + "/molvern6.xm'",
                          nullptr),
              0);
    const std::string bin = MOLVERN_BINARY_DIR;
    const std::string runs[] = {
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + bin + "/molvern' --remaster < /dev/null",
        "'" + bin + "/molvern-render' --remaster --size 480x360 --to 0.5 '" + dir + "/out'",
    };
    for (const std::string& run : runs) {
        std::string out, err;
        int status = run_command("cd '" + dir + "' && MOLVERN_DATA='" + dir + "' " + run, &out, &err);
        EXPECT_EQ(status, 1) << run << err;
        EXPECT_NE(out.find("JPG file not found\n"), std::string::npos) << run << out;
        EXPECT_NE(err.find(": remaster/jpg/film/en.jpg: "), std::string::npos) << run << err;
        EXPECT_NE(err.find("molvern-assets --out"), std::string::npos) << run << err;
        EXPECT_EQ(out.find("Serving mankind"), std::string::npos) << run << out;
    }
    EXPECT_NE(access((dir + "/out.y4m").c_str(), F_OK), 0);   // nothing half written
}

namespace {

// The walk composed wide at 640 x 360 and at 4:3 at 480 x 360, the wide one's
// 4:3 centre: from the wide set and from the 4:3 tree.
std::vector<Shot> wide_shots, wide_one_thread, narrow_shots;
bool wide_loaded;

struct RemasterWide : ::testing::Test {
    static void SetUpTestSuite()
    {
        wide_loaded = load_tree(1);
        if (!wide_loaded)
            return;
        frames_per_scene = 4;
        band_set_threads(1);
        wide_one_thread = walk(640, 360, 1);
        band_set_threads(5);
        keep_full = 1;
        wide_shots = walk(640, 360, 1);
        band_set_threads(0);
        Report report;
        wide_loaded = load_remaster_assets(&report, 0) == 0;
        narrow_shots = walk(480, 360);
        keep_full = 0;
    }
    void SetUp() override
    {
        if (!wide_loaded)
            GTEST_SKIP() << "no data tree in the build directory (molvern.sh makes it)";
    }
};

// The mean of |a - b| over the 4:3 centre of a wide frame (640 x 360) and
// the 4:3 frame (480 x 360), and the largest.
void centre_difference(const std::vector<uint8_t>& wide, const std::vector<uint8_t>& narrow, double* mean, int* most)
{
    double sum = 0;
    *most = 0;
    for (size_t y = 0; y < 360; y++)
        for (size_t i = 0; i < 480 * 3; i++) {
            int d = std::abs(wide[(y * 640 + 80) * 3 + i] - narrow[y * 480 * 3 + i]);
            sum += d;
            *most = std::max(*most, d);
        }
    *mean = sum / (360.0 * 480 * 3);
}

}   // namespace

// Every scene composed wide: its 4:3 centre is the 4:3 remaster within
// 0.05 levels a byte on average (measured: at most 0.0031, in scene 8: the
// objects' edges differ by rounding, the smear where its rows run into the
// sides, the pictures by the wide set's own compression), and the sides
// show the scene, not black: at least 8 levels a byte on average in every
// scene (measured: 17.9 at the least, the rose of scene 8).
TEST_F(RemasterWide, EachSceneWideHasThe43CentreAndFilledSides)
{
    ASSERT_EQ(wide_shots.size(), narrow_shots.size());
    ASSERT_EQ(wide_shots.size(), (size_t)(SCENES * frames_per_scene));
    double least_side[SCENES + 1];
    for (double& v : least_side)
        v = 1e9;
    for (size_t i = 0; i < wide_shots.size(); i++) {
        const Shot& w = wide_shots[i];
        ASSERT_EQ(w.scene, narrow_shots[i].scene);
        double mean;
        int most;
        centre_difference(w.full, narrow_shots[i].full, &mean, &most);
        EXPECT_LE(mean, 0.05) << "frame " << i << " of scene " << w.scene << " (largest " << most << ")";
        double side = 0;
        for (size_t y = 0; y < 360; y++)
            for (size_t x = 0; x < 80; x++)
                for (size_t c = 0; c < 3; c++)
                    side += w.full[(y * 640 + x) * 3 + c] + w.full[(y * 640 + 560 + x) * 3 + c];
        side /= 360.0 * 160 * 3;
        least_side[w.scene] = std::min(least_side[w.scene], side);
    }
    for (int32_t scene = 1; scene <= SCENES; scene++)
        EXPECT_GE(least_side[scene], 8.0) << "scene " << scene << "'s sides";
}

// The wide walk on one thread and on five: the same bytes.
TEST_F(RemasterWide, SameBytesForAnyThreadCount)
{
    ASSERT_EQ(wide_shots.size(), wide_one_thread.size());
    for (size_t i = 0; i < wide_shots.size(); i++)
        EXPECT_EQ(wide_shots[i].hash, wide_one_thread[i].hash)
            << "frame " << i << " (scene " << wide_shots[i].scene << ")";
}

// --wide on the command line: the renderer takes sizes from 4:3 to 16:9
// and refuses others naming the value; a data tree without the wide set
// is refused as one without the remaster tree, by the renderer and by the
// demo.  In both, --wide alone brings the remaster.
TEST_F(RemasterWide, RunsRefuseSizesAndTreesWideCannotUse)
{
    const std::string bin = MOLVERN_BINARY_DIR, data = bin + "/data";
    std::string dir = scratch_dir("remaster-wide"), out;
    ASSERT_EQ(run_command("cd '" + data + "' && '" + bin +
                              "/molvern-render' --remaster --wide --size 568x320 --to 0.1 '" + dir + "/w'",
                          &out),
              0)
        << out;
    EXPECT_EQ(read_file(dir + "/w.y4m").size(),
              std::string("YUV4MPEG2 W568 H320 F35:1 Ip A1:1 C444 XCOLORRANGE=FULL\n").size() +
                  4 * (6 + 568 * 320 * 3));
    for (const char* size : {"569x320", "426x320", "7680x320"}) {
        std::string err;
        EXPECT_EQ(run_command("'" + bin + "/molvern-render' --wide --size " + size + " '" + dir + "/bad'", &out, &err),
                  64)
            << size;
        EXPECT_NE(err.find(std::string("'") + size + "'"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }

    std::string tree = scratch_dir("remaster-no-wide");
    ASSERT_EQ(run_command("mkdir -p '" + tree + "/remaster' && ln -s '" + data + "/asc' '" + data + "/jpg' '" + tree +
                              "/' && ln -s '" + data + "/remaster/jpg' '" + tree + "/remaster/' && cp '" + data +
                              "/short.xm' '" + tree + "/molvern6.xm'",
                          nullptr),
              0);
    const std::string runs[] = {
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + bin + "/molvern' --wide < /dev/null",
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy MOLVERN_WIDE=1 '" + bin + "/molvern' < /dev/null",
        "'" + bin + "/molvern-render' --remaster --wide --size 640x360 --to 0.5 '" + tree + "/out'",
    };
    for (const std::string& run : runs) {
        std::string err;
        int status = run_command("cd '" + tree + "' && MOLVERN_DATA='" + tree + "' " + run, &out, &err);
        EXPECT_EQ(status, 1) << run << err;
        EXPECT_NE(out.find("JPG file not found\n"), std::string::npos) << run << out;
        EXPECT_NE(err.find(": remaster/wide/jpg/film/en.jpg: "), std::string::npos) << run << err;
        EXPECT_NE(err.find("molvern-assets --out"), std::string::npos) << run << err;
    }
    EXPECT_NE(access((tree + "/out.y4m").c_str(), F_OK), 0);
}
