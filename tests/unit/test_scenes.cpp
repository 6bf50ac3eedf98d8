// The scene chain over a small in-memory fixture, driven by scripted music
// statuses: which scene draws each frame, how the run ends, which picture a
// frame shows, where the sliding sprites stand, and when layers come and go.
//
// The fixture makes every frame readable: each bank picture is flat, with
// blue = 4 x (entry + 1) and green 100, and red 0; the single pictures carry
// the ids 49..52 the same way.  The effect textures (entries 36, 39) are
// black, so the tunnel, the tube and the planes come out black and the
// blended tunnel shows a quarter of its film frame (blue = entry + 1, green
// 25).  Sprites are black (invisible) unless a test paints one, and a painted
// sprite only ever adds red or only blue, so its columns can be found.  Every
// mesh is a cube with a flat grey-200 texture (flat in every byte, since a
// texel may straddle two), so an object is "green 200 somewhere in the
// frame"; the tests look for sprites away from the objects.  Row 383 is never drawn by a sprite, and no object
// reaches it, so pixel (500, 383) tells the background.
#include "demo/demo.h"
#include "effects/effects.h"
#include "host/host.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Cue {
    uint32_t position;
    int32_t sync;
    int32_t key;
};

std::vector<Cue> script;
size_t next_cue;
int32_t key_now;
std::vector<int32_t> scenes;                 // the scene of each frame, in order
FrameLoop loop;   // the chain's pictures and the script's calls
std::function<void(int32_t frame, int32_t scene)> on_frame;

void script_status(FrameLoop* loop)
{
    PlayStatus* s = &loop->status;
    if (next_cue >= script.size()) {
        key_now = 1;
        return;
    }
    s->position = script[next_cue].position;
    s->sync = script[next_cue].sync;
    key_now = script[next_cue].key;
    next_cue++;
}

int script_key(FrameLoop*) { return key_now; }

void record_frame(FrameLoop*, int32_t scene)
{
    scenes.push_back(scene);
    if (on_frame)
        on_frame((int32_t)scenes.size() - 1, scene);
}

void cue(int n, uint32_t position, int32_t sync)
{
    for (int i = 0; i < n; i++)
        script.push_back({position, sync, 0});
}

void flat(uint8_t* picture, int32_t id)
{
    for (int32_t i = 0; i < PICTURE_BYTES; i += 3) {
        picture[i] = (uint8_t)(4 * (id + 1));
        picture[i + 1] = 100;
        picture[i + 2] = 0;
    }
}

void paint(Sprite* s, int32_t w, int32_t h, uint8_t b, uint8_t r)
{
    std::free(s->pixels);
    s->width = w;
    s->height = h;
    s->pixels = (uint8_t*)std::malloc((size_t)w * h * 3);
    for (int32_t i = 0; i < w * h; i++) {
        s->pixels[i * 3] = b;
        s->pixels[i * 3 + 1] = 0;
        s->pixels[i * 3 + 2] = r;
    }
}

// A cube of half-size 8 about the origin: every vertex on three faces, so
// the texture remap never meets a vertex without faces.
void cube(Mesh* mesh, int32_t slot)
{
    static const int corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                     {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    static const int tri[12][3] = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                                   {3, 2, 6}, {3, 6, 7}, {0, 3, 7}, {0, 7, 4}, {1, 5, 6}, {1, 6, 2}};
    static Vertex models[5][8], works[5][8];
    static Face faces[12];
    Vertex* model = models[slot];
    Vertex* work = works[slot];
    for (int i = 0; i < 8; i++) {
        Vertex v = {};
        v.x = 8.0f * corner[i][0];
        v.y = 8.0f * corner[i][1];
        v.z = 8.0f * corner[i][2];
        v.nx = 3.0f * corner[i][0];
        v.ny = 3.0f * corner[i][1];
        v.nz = 3.0f * corner[i][2];
        v.use_count = 0;
        v.u = 200;
        v.v = 200;
        model[i] = v;
    }
    for (int i = 0; i < 12; i++) {
        faces[i] = {tri[i][0], tri[i][1], tri[i][2], 0.0f, 0.0f, 1.0f};
        for (int k = 0; k < 3; k++)
            model[tri[i][k]].use_count++;
    }
    std::memcpy(work, model, sizeof works[slot]);
    *mesh = Mesh{};
    mesh->vertices = work;
    mesh->model = model;
    mesh->faces = faces;
    mesh->vertex_count = 8;
    mesh->face_count = 12;
}

// ---- reading a frame ----

const uint8_t* at(int32_t x, int32_t y) { return loop.display + (y * 512 + x) * 3; }

// The bank entry (or single picture id) behind the frame: plain, or seen
// through the blended tunnel; -1 for black (an effect), -2 for anything else.
int32_t shown()
{
    const uint8_t* px = at(500, 383);
    if (px[1] == 100 && px[0] % 4 == 0 && px[0] > 0)
        return px[0] / 4 - 1;
    if (px[1] == 25)
        return px[0] - 1;
    if (px[0] == 0 && px[1] == 0 && px[2] == 0)
        return -1;
    return -2;
}

int32_t leftmost_red(int32_t y)
{
    for (int32_t x = 0; x < 512; x++)
        if (at(x, y)[2])
            return x;
    return -1;
}

int32_t object_pixels()
{
    int32_t n = 0;
    for (int32_t i = 0; i < 512 * 384; i++)
        n += loop.display[i * 3 + 1] == 200;
    return n;
}

class Scenes : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int32_t n = 0; n < BANK_ENTRIES; n++)
            flat(picture_bank[n], n);
        std::memset(picture_bank[36], 0, PICTURE_BYTES);
        std::memset(picture_bank[39], 0, PICTURE_BYTES);
        for (int32_t n : {37, 38, 40})
            std::memset(picture_bank[n], 200, PICTURE_BYTES);
        flat(pic_molvern3, 49);
        flat(pic_bye, 50);
        flat(pic_nesehorn, 51);
        flat(pic_rose4u, 52);
        struct { Sprite* s; int32_t w, h; } all[] = {
            {&creds_0, 270, 350},    {&creds_1, 160, 35},    {&creds_2, 190, 40},
            {&creds_3, 230, 40},     {&creds_4, 175, 35},    {&sprites2_0, 460, 40},
            {&sprites2_1, 456, 32},  {&sprites2_2, 423, 31}, {&sprites2_3, 155, 37},
            {&sprites2_4, 166, 47},  {&sprites2_5, 197, 175}, {&qman_0, 150, 40},
            {&qman_1, 200, 40},      {&qman_2, 277, 244},    {&qman_3, 170, 384},
            {&lens_0, 305, 105},     {&lens_1, 223, 72}};
        for (auto& a : all)
            paint(a.s, a.w, a.h, 0, 0);
        for (int32_t i = 0; i < MESHES; i++)
            cube(all_meshes[i], i);
        degtbl();
        mekktbl();
        frame_loop_start(&loop, host_display_open_null());
        script.clear();
        next_cue = 0;
        key_now = 0;
        scenes.clear();
        on_frame = nullptr;
        loop.poll = script_status;
        loop.stop = script_key;
        loop.frame_done = record_frame;
    }
    void TearDown() override { on_frame = nullptr; }
};

// Cues that bring the chain to the first frame of a scene, with the sync
// value the scene sees on entry.
void reach(int32_t scene, int32_t sync)
{
    static const uint32_t start[11] = {0, 0, 2, 3, 4, 7, 8, 11, 12, 14, 16};
    for (int32_t s = 2; s <= scene; s++)
        cue(1, start[s], s == scene ? sync : -1);
}

}  // namespace

TEST_F(Scenes, ChainOrderAndEnds)
{
    struct Case {
        const char* name;
        std::vector<Cue> cues;
        std::vector<int32_t> scenes;
        int32_t end;
    } cases[] = {
        {"walk, 145 idle before the final scene, one frame on a passed threshold",
         {{1, -1, 0}, {2, -1, 0}, {2, SYNC_END, 0}, {3, 5, 0}, {3, SYNC_END, 0}, {8, -1, 0},
          {8, -1, 0}, {8, -1, 0}, {9, SYNC_END, 0}, {11, -1, 0}, {12, -1, 0}, {14, -1, 0},
          {15, SYNC_END, 0}, {16, -1, 0}, {17, -1, 0}, {18, SYNC_END, 0}},
         {1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 10},
         END_MARK},
        {"145 on the final scene's first frame",
         {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {7, 0, 0}, {8, 0, 0}, {11, 0, 0}, {12, 0, 0},
          {14, 0, 0}, {16, SYNC_END, 0}, {16, SYNC_END, 0}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         END_MARK},
        {"the last position",
         {{30, 0, 0}, {30, 0, 0}, {30, 0, 0}, {30, 0, 0}, {30, 0, 0}, {30, 0, 0}, {30, 0, 0},
          {30, 0, 0}, {30, 0, 0}, {18, 0, 0}, {19, 0, 0}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10},
         END_LAST},
        {"the position going back does not bring a scene back",
         {{8, 0, 0}, {8, 0, 0}, {8, 0, 0}, {8, 0, 0}, {8, 0, 0}, {0, 0, 0}, {2, 0, 0},
          {11, 0, 0}, {0, 0, 1}},
         {1, 2, 3, 4, 5, 6, 6, 6, 7},
         END_KEY},
        {"a huge position is still a reached threshold (unsigned)",
         {{0xFFFFFFFFu, 0, 0}, {0, 0, 1}},
         {1, 2},
         END_KEY},
        {"a key in scene 9",
         {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {7, 0, 0}, {8, 0, 0}, {11, 0, 0}, {12, 0, 0},
          {14, 0, 0}, {14, 0, 0}, {14, 0, 0}, {14, 0, 1}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9},
         END_KEY},
        {"the script running out is a key", {{2, 0, 0}}, {1, 2}, END_KEY},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        script = c.cues;
        EXPECT_EQ(run_scenes(&loop), c.end);
        EXPECT_EQ(scenes, c.scenes);
    }
}

TEST_F(Scenes, KeyDuringTheRingEndsAfterItsFourFades)
{
    script = {{0, -1, 1}};
    EXPECT_EQ(run_scenes(&loop), END_KEY);
    EXPECT_EQ(scenes, std::vector<int32_t>{1});
    // Blues 4, 8, 12, 16: each moved 3 toward the next, the last toward the
    // already moved first; the loop.display shows the last one.
    EXPECT_EQ(picture_bank[0][0], 5);    // byte 0 takes one step only
    EXPECT_EQ(picture_bank[0][3], 7);
    EXPECT_EQ(picture_bank[1][3], 11);
    EXPECT_EQ(picture_bank[2][3], 15);
    EXPECT_EQ(picture_bank[3][3], 13);
    EXPECT_EQ(std::memcmp(loop.display, picture_bank[3], PICTURE_BYTES), 0);
}

TEST_F(Scenes, FilmFramesFollowTheSyncTables)
{
    // Scene 2: {sync seen by the frame, entry shown}; values outside table A
    // keep the frame.  The first frame sees -1, the status before any W
    // command (the first line is read after scene 1's only frame).
    std::vector<std::pair<int32_t, int32_t>> film_a = {
        {-1, 4}, {66, 21}, {4, 21}, {5, 4},   {24, 23}, {25, 4},  {44, 23},
        {45, 4}, {64, 23}, {65, 22}, {68, 19}, {69, 19}, {28, 7}, {0, 7}};
    // Scene 5 entered with 68: f runs 0, 1, 2... (entries 23, 24, 25...);
    // 83 holds frame 3; then it runs on and past 12 holds the last frame.
    std::vector<std::pair<int32_t, int32_t>> film_b = {
        {68, 23}, {68, 24}, {68, 25}, {83, 26}, {83, 26}, {1, 27}, {1, 28}, {1, 29}, {1, 30},
        {1, 31},  {1, 32},  {1, 33},  {1, 34},  {1, 35},  {1, 35}, {1, 35}, {69, 24}, {84, 27}};
    // Scene 7: table T picks the film frame under the tunnel; 96, 128 and
    // any value outside the table keep it.
    std::vector<std::pair<int32_t, int32_t>> film_t = {
        {88, 24},  {89, 24},  {95, 30},  {96, 30},  {97, 31},  {101, 35}, {102, 34},
        {112, 24}, {113, 25}, {114, 24}, {115, 25}, {125, 35}, {126, 34}, {127, 33},
        {128, 33}, {129, 32}, {137, 24}, {138, 26}, {139, 27}, {140, 28}, {141, 27},
        {142, 26}, {143, 25}, {SYNC_END, 25}};
    cue(1, 2, film_a[0].first);
    for (size_t i = 1; i < film_a.size(); i++)
        cue(1, 2, film_a[i].first);
    cue(1, 3, 0);                       // scene 3 next
    cue(1, 4, 0);
    cue(1, 7, film_b[0].first);         // one tube frame, then scene 5
    for (size_t i = 1; i < film_b.size(); i++)
        cue(1, 7, film_b[i].first);
    cue(1, 8, 0);
    cue(1, 11, film_t[0].first);        // one tunnel frame, then scene 7
    for (size_t i = 1; i < film_t.size(); i++)
        cue(1, 11, film_t[i].first);
    script.push_back({11, 0, 1});

    std::vector<int32_t> want_2, want_5, want_7, got_2, got_5, got_7, got_3;
    for (auto& c : film_a) want_2.push_back(c.second);
    for (auto& c : film_b) want_5.push_back(c.second);
    for (auto& c : film_t) want_7.push_back(c.second);
    on_frame = [&](int32_t, int32_t scene) {
        if (scene == 2) got_2.push_back(shown());
        if (scene == 3) got_3.push_back(shown());
        if (scene == 5) got_5.push_back(shown());
        if (scene == 7) got_7.push_back(shown());
    };
    EXPECT_EQ(run_scenes(&loop), END_KEY);
    EXPECT_EQ(got_2, want_2);
    EXPECT_EQ(got_3, std::vector<int32_t>{49});
    EXPECT_EQ(got_5, want_5);
    EXPECT_EQ(got_7, want_7);
}

TEST_F(Scenes, FirstFilmLenses)
{
    paint(&lens_0, 305, 105, 0, 255);
    paint(&lens_1, 223, 72, 0, 255);
    // t = 0..99 without the cue, 28 arrives for t = 100, then t = 101, 102.
    cue(100, 2, 0);
    cue(3, 2, 28);
    script.push_back({2, 28, 1});
    std::vector<int32_t> lens0, lens1;
    int32_t objects = 0;
    on_frame = [&](int32_t, int32_t scene) {
        if (scene != 2)
            return;
        lens0.push_back(leftmost_red(31));
        lens1.push_back(leftmost_red(320));   // below the object
        objects += object_pixels() > 0;
    };
    EXPECT_EQ(run_scenes(&loop), END_KEY);
    ASSERT_EQ(lens1.size(), 103u);
    EXPECT_EQ(lens1[99], -1);
    EXPECT_EQ(lens1[100], 340);
    EXPECT_EQ(lens1[101], 339);
    EXPECT_EQ(lens1[102], 338);
    EXPECT_EQ(lens0[0], 10);    // sin 0 = 0
    EXPECT_EQ(lens0[4], 9);     // sin 4 < 0: the shiver
    EXPECT_EQ(lens0[7], 10);    // sin 7 > 0
    EXPECT_EQ(objects, 103);    // the turning object on every frame
}

TEST_F(Scenes, LayersSwitchedByPosition)
{
    // Scene 2 entered with its threshold passed: its one frame has no lens_0.
    // Scene 4: the strip at position 4 only, the object at 5 and 6 only.
    paint(&lens_0, 305, 105, 0, 255);
    paint(&qman_3, 170, 384, 0, 255);
    paint(&qman_0, 150, 40, 0, 255);
    paint(&qman_1, 200, 40, 0, 255);
    paint(&qman_2, 277, 244, 255, 0);
    cue(1, 5, 0);                                  // scene 2, one frame at position 5
    cue(1, 4, 0);                                  // scene 3, one frame
    cue(2, 4, 0); cue(1, 5, 0); cue(1, 6, 0); cue(1, 7, 0);   // scene 4 at 4, 4, 5, 6
    cue(1, 8, 0);                                  // scene 5
    cue(1, 11, 0); cue(1, 12, 0); cue(1, 14, 0); cue(1, 16, 0);
    cue(2, 16, 0); cue(2, 17, 0); cue(1, 18, 0);   // scene 10 at 16, 16, 16, 17, 17, 18
    script.push_back({18, 0, 1});
    struct Seen { int32_t scene, red_left, objects, qman0, qman1, qman2; };
    std::vector<Seen> seen;
    on_frame = [&](int32_t, int32_t scene) {
        seen.push_back({scene, leftmost_red(31), object_pixels(), at(25, 35)[2], at(380, 310)[2],
                        at(200, 200)[0]});
    };
    EXPECT_EQ(run_scenes(&loop), END_KEY);
    std::vector<int32_t> strip, object, qmen;
    for (auto& s : seen) {
        if (s.scene == 2) {
            EXPECT_EQ(s.red_left, -1);
        }
        if (s.scene == 4) {
            strip.push_back(s.red_left == 0);
            object.push_back(s.objects > 0);
        }
        if (s.scene == 10) {
            qmen.push_back((s.qman0 > 0) + (s.qman1 > 0));
            EXPECT_GT(s.qman2, 0);
        }
    }
    EXPECT_EQ(strip, (std::vector<int32_t>{1, 1, 0, 0}));
    EXPECT_EQ(object, (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(qmen, (std::vector<int32_t>{0, 0, 0, 2, 2, 2}));
}

TEST_F(Scenes, CreditLinesSlideInOnTheirCues)
{
    paint(&creds_0, 270, 350, 255, 0);
    for (Sprite* s : {&creds_1, &creds_2, &creds_3, &creds_4})
        paint(s, s->width, s->height, 0, 255);
    // Scene 5 entered with 68 runs five frames (f ends at 5, the tunnel's
    // first phase); line 1 is cued on the tunnel's first frame, line 2 on
    // its second, line 3 on its eleventh.
    reach(5, 68);
    cue(4, 7, 68);
    cue(1, 8, 85);
    cue(9, 8, 86);
    cue(290, 8, 87);
    script.push_back({8, 87, 1});
    std::vector<int32_t> line1, line2, line3;
    int32_t blue_corner = 1;
    on_frame = [&](int32_t, int32_t scene) {
        if (scene != 6)
            return;
        line1.push_back(leftmost_red(51));
        line2.push_back(leftmost_red(116));
        line3.push_back(leftmost_red(171));
        blue_corner &= at(5, 5)[0] == 255 && at(5, 5)[2] == 0;
    };
    EXPECT_EQ(run_scenes(&loop), END_KEY);
    ASSERT_EQ(line2.size(), 300u);
    EXPECT_TRUE(blue_corner);                       // creds_0 on every frame
    EXPECT_EQ(line1[0], 511 - sintab255[5]);        // the phase carries over from the film
    EXPECT_EQ(line1[0], 480);
    EXPECT_EQ(line2[0], -1);
    EXPECT_EQ(line2[1], 511);                       // counter 0: the cue's own frame
    EXPECT_EQ(line2[2], 505);
    EXPECT_EQ(line2[65], 256);                      // counter 64
    for (int32_t k = 129; k <= 255; k++)
        EXPECT_EQ(line2[1 + k], -1) << "counter " << k;
    EXPECT_EQ(line2[1 + 256], 511);                 // the cycle again
    EXPECT_EQ(line3[9], -1);
    EXPECT_EQ(line3[10], 511);
    EXPECT_EQ(line3[10 + 32], 256);                 // twice the speed
}

TEST_F(Scenes, StripsOfTheTwoObjectScene)
{
    paint(&sprites2_0, 460, 40, 255, 0);
    paint(&sprites2_1, 456, 32, 0, 255);
    reach(8, 0);
    cue(110, 12, 0);
    script.push_back({12, 0, 1});
    std::vector<int32_t> strip2;
    int32_t smeared = 1;
    on_frame = [&](int32_t, int32_t scene) {
        if (scene != 8)
            return;
        strip2.push_back(leftmost_red(251));
        // rose4u is blue 212, green 100, red 0: the smear's first bytes.
        smeared &= loop.display[0] == 0 && loop.display[1] == 106;
    };
    EXPECT_EQ(run_scenes(&loop), END_KEY);
    ASSERT_GE(strip2.size(), 103u);
    EXPECT_EQ(strip2[100], -1);          // the 101st frame
    EXPECT_EQ(strip2[101], 508);         // the 102nd
    EXPECT_EQ(strip2[102], 504);
    EXPECT_TRUE(smeared);
}

TEST_F(Scenes, FinalSceneFreezesOn144)
{
    reach(10, 3);
    cue(2, 16, 3);
    cue(3, 17, SYNC_FREEZE);
    cue(3, 17, 7);
    cue(1, 17, SYNC_FREEZE);
    cue(1, 17, SYNC_END);
    std::vector<int32_t> bg, objects;
    std::vector<uint64_t> hashes;
    on_frame = [&](int32_t, int32_t scene) {
        if (scene != 10)
            return;
        bg.push_back(shown());
        objects.push_back(object_pixels() > 0);
        hashes.push_back(fnv1a64(loop.display, PICTURE_BYTES));
    };
    EXPECT_EQ(run_scenes(&loop), END_MARK);
    // planes x3, bye + logo x3, frozen x3, bye + logo again, then 145.
    EXPECT_EQ(bg, (std::vector<int32_t>{-1, -1, -1, 50, 50, 50, 50, 50, 50, 50}));
    EXPECT_EQ(objects, (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_NE(hashes[3], hashes[4]);     // the logo turns
    EXPECT_NE(hashes[4], hashes[5]);
    EXPECT_EQ(hashes[6], hashes[5]);     // frozen: the last logo frame stands
    EXPECT_EQ(hashes[7], hashes[5]);
    EXPECT_EQ(hashes[8], hashes[5]);
    EXPECT_NE(hashes[9], hashes[5]);     // 144 again: the logo, turned further
}

TEST(Smear, EachByteIsTheMeanOfItsSmearedNeighbours)
{
    // A pattern, noise, white with rare dark bytes (the largest sums), and
    // dark with rare white ones.
    // Every path the processor has: the fastest, the plain one, SSE2.
    static Picture pic, before;
    for (int path = 0; path < 3; path++) {
        smear_path = path;
        uint32_t seed = 7;
        for (int round = 0; round < 4; round++) {
            for (int32_t i = 0; i < PICTURE_BYTES; i++) {
                seed = seed * 1664525u + 1013904223u;
                uint8_t noise = (uint8_t)(seed >> 24);
                pic[i] = round == 0 ? (uint8_t)(i * 7 + 3)
                    : round == 1    ? noise
                    : round == 2    ? (uint8_t)(noise < 8 ? noise : 255)
                                    : (uint8_t)(noise < 8 ? 255 : noise & 3);
            }
            std::memcpy(before, pic, PICTURE_BYTES);
            smear_top_third(pic);
            // 0 stands in for the two bytes before the first.
            EXPECT_EQ(pic[0], before[2] / 2);
            EXPECT_EQ(pic[1], before[3] / 2);
            for (int32_t i = 2; i < SMEAR_BYTES; i++)
                ASSERT_EQ(pic[i], (pic[i - 2] + before[i + 2]) / 2)
                    << "byte " << i << ", round " << round << ", path " << path;
            EXPECT_EQ(std::memcmp(pic + SMEAR_BYTES, before + SMEAR_BYTES, PICTURE_BYTES - SMEAR_BYTES), 0);
        }
    }
    smear_path = 0;

    // 10, 0, 20 at i - 2, i, i + 2 give 15; the last byte reads past the
    // top third.
    std::memset(pic, 0, PICTURE_BYTES);
    pic[2] = 20;      // byte 0 becomes 10
    pic[4] = 20;      // byte 2 becomes (10 + 20) / 2 = 15
    pic[SMEAR_BYTES + 1] = 200;
    smear_top_third(pic);
    EXPECT_EQ(pic[0], 10);
    EXPECT_EQ(pic[2], 15);
    EXPECT_EQ(pic[SMEAR_BYTES - 1], 100);
    EXPECT_EQ(pic[SMEAR_BYTES + 1], 200);
}

// The scene table is what the benchmark, the renderer and the browser's run
// read: the scenes follow one another without a gap, each busiest position
// lies inside its scene, and the final threshold is where a run is over.
TEST(SceneTable, ScenesFollowOneAnotherAndTheEndIsTheFinalThreshold)
{
    for (int32_t i = 0; i < SCENES; i++) {
        const Scene& s = scene_table[i];
        EXPECT_EQ(s.number, i + 1);
        EXPECT_EQ(s.entry, i ? scene_table[i - 1].threshold : 0u) << s.name;
        EXPECT_LT(s.entry, s.threshold) << s.name;
        EXPECT_GE(s.busiest, s.entry) << s.name;
        EXPECT_LT(s.busiest, s.threshold) << s.name;
    }
    uint32_t last = scene_table[SCENES - 1].threshold;
    EXPECT_TRUE(ends_run({last, 0, 0, -1}));
    EXPECT_FALSE(ends_run({last - 1, 0, 0, SYNC_FREEZE}));
    EXPECT_TRUE(ends_run({0, 0, 0, SYNC_END}));
    // Lock-step: frame k + 1 starts at floor((k + 1) x rate / fps).
    EXPECT_EQ(lockstep_samples(0, 44100, 35), 1260);
    EXPECT_EQ(lockstep_samples(2, 44100, 60), 2205);
    EXPECT_EQ(lockstep_samples(6, 44100, 240), 1286);   // 7 x 183.75, rounded down
}

// A hash fed in pieces is the hash of the whole.
TEST(SceneTable, StreamingHashMatchesTheWhole)
{
    uint8_t bytes[300];
    for (int i = 0; i < 300; i++) bytes[i] = (uint8_t)(i * 37 + 11);
    uint64_t h = FNV1A64_START;
    h = fnv1a64_more(h, bytes, 1);
    h = fnv1a64_more(h, bytes + 1, 0);
    h = fnv1a64_more(h, bytes + 1, 299);
    EXPECT_EQ(h, fnv1a64(bytes, 300));
}

// The scenes name sprites and meshes by id: each id is the asset its name says.
TEST(SceneTable, IdsNameTheirAssets)
{
    const Sprite* sprites[SPRITES] = {&creds_0,    &creds_1,    &creds_2,    &creds_3,    &creds_4,   &sprites2_0,
                                      &sprites2_1, &sprites2_2, &sprites2_3, &sprites2_4, &sprites2_5, &qman_0,
                                      &qman_1,     &qman_2,     &qman_3,     &lens_0,     &lens_1};
    const int32_t ids[SPRITES] = {SPR_CREDS_0,    SPR_CREDS_1,    SPR_CREDS_2,    SPR_CREDS_3,    SPR_CREDS_4,
                                  SPR_SPRITES2_0, SPR_SPRITES2_1, SPR_SPRITES2_2, SPR_SPRITES2_3, SPR_SPRITES2_4,
                                  SPR_SPRITES2_5, SPR_QMAN_0,     SPR_QMAN_1,     SPR_QMAN_2,     SPR_QMAN_3,
                                  SPR_LENS_0,     SPR_LENS_1};
    for (int32_t i = 0; i < SPRITES; i++)
        EXPECT_EQ(all_sprites[ids[i]], sprites[i]) << "sprite " << i;
    EXPECT_EQ(all_meshes[MESH_SKROTT], &mesh_skrott);
    EXPECT_EQ(all_meshes[MESH_HODEFON], &mesh_hodefon);
    EXPECT_EQ(all_meshes[MESH_PISS_A], &mesh_piss_a);
    EXPECT_EQ(all_meshes[MESH_PISS_B], &mesh_piss_b);
    EXPECT_EQ(all_meshes[MESH_DISTLOGO], &mesh_distlogo);
}
