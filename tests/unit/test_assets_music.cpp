// The generated music: the three modules load, carry every sync cue at the
// order positions where the scene chain listens for it, hold each cue long
// enough for the scenes to see it, play as music, and come out byte for
// byte the same every time.
#include "tools/assets/music.cpp"      // the generator program is its only other user
#include "tests/support.h"
#include "host/music.h"
#include <gtest/gtest.h>
#include <xmp.h>
#include <algorithm>
#include <cmath>
#include <set>

namespace {

// ---- reading a module back ---------------------------------------------

struct Cue { int pos, row, channel, value; };

struct Scan {
    int orders = 0, channels = 0;
    std::vector<Cue> cues;              // every W, in playing order
    bool sync_channel_clean = true;     // the channels holding W hold nothing else
};

// Our own reading of the packed patterns, independent of the writer and of
// libxmp (which keeps W's parameter but not its type).
Scan scan(const std::vector<uint8_t>& f)
{
    Scan s;
    auto u16 = [&](size_t at) { return at + 2 <= f.size() ? (int)(f[at] | f[at + 1] << 8) : -1; };
    auto u32 = [&](size_t at) { return at + 4 <= f.size() ? (long)u16(at) | (long)u16(at + 2) << 16 : -1L; };
    EXPECT_GE(f.size(), 336u);
    if (f.size() < 336 || std::memcmp(f.data(), "Extended Module: ", 17) != 0) return s;
    s.orders = u16(64);
    s.channels = u16(68);
    int npat = u16(70);
    std::vector<std::vector<XmCell>> pats;
    std::vector<int> rows;
    size_t at = 60 + (size_t)u32(60);
    for (int p = 0; p < npat; p++) {
        long hlen = u32(at);
        int nrows = u16(at + 5), packed = u16(at + 7);
        EXPECT_TRUE(hlen == 9 && nrows >= 1 && packed >= 0 && at + 9 + (size_t)packed <= f.size()) << "pattern " << p;
        if (!(hlen == 9 && nrows >= 1 && packed >= 0 && at + 9 + (size_t)packed <= f.size())) return s;
        std::vector<XmCell> cells((size_t)nrows * s.channels, XmCell{});
        size_t q = at + 9, end = q + (size_t)packed;
        for (size_t i = 0; packed && i < cells.size(); i++) {
            uint8_t v[5] = {}, mask = 0x1f;
            if (q < end && f[q] & 0x80) mask = f[q++] & 0x1f;
            for (int k = 0; k < 5; k++)
                if (mask & (1 << k)) v[k] = q < end ? f[q++] : 0;
            cells[i] = XmCell{ v[0], v[1], v[2], v[3], v[4] };
        }
        EXPECT_EQ(q, end) << "pattern " << p << " packed size";
        pats.push_back(cells);
        rows.push_back(nrows);
        at = end;
    }
    std::set<int> sync_channels;
    for (int pos = 0; pos < s.orders; pos++) {
        int p = f[80 + pos];
        EXPECT_LT(p, npat);
        if (p >= npat) return s;
        for (int r = 0; r < rows[(size_t)p]; r++)
            for (int ch = 0; ch < s.channels; ch++) {
                const XmCell& c = pats[(size_t)p][(size_t)r * s.channels + ch];
                if (c.effect == 0x20) {
                    s.cues.push_back(Cue{ pos, r, ch, c.param });
                    sync_channels.insert(ch);
                }
            }
    }
    for (const auto& cells : pats)
        for (size_t i = 0; i < cells.size(); i++) {
            const XmCell& c = cells[i];
            if (sync_channels.count((int)(i % s.channels)) &&
                (c.note || c.instrument || c.volume || (c.effect && c.effect != 0x20)))
                s.sync_channel_clean = false;
        }
    return s;
}

// ---- playing a module ----------------------------------------------------

struct Render {
    std::vector<int16_t> audio;                 // 44.1 kHz, stereo interleaved
    struct Frame { int pos, row; double time; size_t first; };
    std::vector<Frame> frames;                  // one per player tick
    double length = 0;                          // seconds, to the end of the order table
    // Time at which (pos, row) first plays, -1 if never.
    double when(int pos, int row) const
    {
        for (const Frame& f : frames)
            if (f.pos == pos && f.row == row) return f.time;
        return -1;
    }
};

Render render(const std::string& path)
{
    Render out;
    xmp_context ctx = xmp_create_context();
    EXPECT_EQ(xmp_load_module(ctx, (char*)path.c_str()), 0) << path;
    EXPECT_EQ(xmp_start_player(ctx, 44100, 0), 0);
    xmp_frame_info fi;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) break;
        out.frames.push_back(Render::Frame{ fi.pos, fi.row, out.audio.size() / 2 / 44100.0, out.audio.size() });
        const int16_t* b = (const int16_t*)fi.buffer;
        out.audio.insert(out.audio.end(), b, b + fi.buffer_size / 2);
        if (out.audio.size() > (size_t)44100 * 2 * 400) break;      // a module that never ends
    }
    out.length = out.audio.size() / 2 / 44100.0;
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return out;
}

double rms(const std::vector<int16_t>& a, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; i++) s += (double)a[i] * a[i];
    return to > from ? std::sqrt(s / (double)(to - from)) : 0;
}

// The modules, generated once per process into a directory named after the
// test (ctest runs each test as a process of its own, side by side).
const std::string& generated()
{
    static std::string dir;
    if (dir.empty()) {
        std::string name = std::string("assets_music_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = scratch_dir(name.c_str());
        write_music(dir.c_str());
    }
    return dir;
}

bool in_table_a(int v) { return v >= 5 && v <= 68; }
bool in_table_b(int v) { return v >= 69 && v <= 84; }
bool in_table_t(int v) { return v >= 89 && v <= 143 && v != 96 && v != 128; }

}  // namespace

TEST(GeneratedMusic, ModulesLoadWithTheirTwentyOrders)
{
    for (const char* file : { "molvern6.xm", "short.xm", "short-last.xm" }) {
        SCOPED_TRACE(file);
        std::string path = generated() + "/" + file;
        xmp_context ctx = xmp_create_context();
        ASSERT_EQ(xmp_load_module(ctx, (char*)path.c_str()), 0);
        xmp_module_info mi;
        xmp_get_module_info(ctx, &mi);
        EXPECT_GE(mi.mod->len, 20);
        xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
}

// Every cue the scenes respond to, at the positions where they listen, in a
// channel of its own; nothing anywhere else.
TEST(GeneratedMusic, CuesStandWhereTheScenesListen)
{
    struct Case { const char* file; bool end_mark; } cases[] = {
        { "molvern6.xm", true }, { "short.xm", true }, { "short-last.xm", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Scan s = scan(read_file(generated() + "/" + c.file));
        ASSERT_GE(s.orders, 20);
        EXPECT_TRUE(s.sync_channel_clean);
        std::set<int> channels;
        std::vector<Cue> film1, film2, credits, cuts, last;
        for (const Cue& q : s.cues) {
            channels.insert(q.channel);
            if (q.pos == 2) film1.push_back(q);
            else if (q.pos == 7) film2.push_back(q);
            else if (q.pos >= 8 && q.pos <= 10) credits.push_back(q);
            else if (q.pos == 11) cuts.push_back(q);
            else if (q.pos >= 16 && q.pos <= 18) last.push_back(q);
            else ADD_FAILURE() << "cue " << q.value << " at position " << q.pos << " row " << q.row;
        }
        EXPECT_EQ(channels.size(), 1u);

        EXPECT_GE(film1.size(), 8u);
        int lens = 0;
        for (const Cue& q : film1) {
            EXPECT_TRUE(in_table_a(q.value)) << q.value;
            lens += q.value == 28;
        }
        EXPECT_EQ(lens, 1);                         // the lens starts sliding once

        EXPECT_GE(film2.size(), 8u);
        for (const Cue& q : film2) EXPECT_TRUE(in_table_b(q.value)) << q.value;

        ASSERT_EQ(credits.size(), 4u);
        for (int i = 0; i < 4; i++) EXPECT_EQ(credits[(size_t)i].value, 85 + i);

        EXPECT_GE(cuts.size(), 8u);
        for (const Cue& q : cuts) EXPECT_TRUE(in_table_t(q.value)) << q.value;

        ASSERT_EQ(last.size(), c.end_mark ? 2u : 1u);
        EXPECT_EQ(last[0].value, 144);
        if (c.end_mark) {
            EXPECT_EQ(last[1].value, 145);
        }
    }
}

// The song plays as music: two to three minutes, never silent, not clipped,
// its sections differing in loudness.
TEST(GeneratedMusic, SongPlaysAsMusic)
{
    Render r = render(generated() + "/molvern6.xm");
    double end_mark = r.when(18, 60);
    EXPECT_GE(r.length, 120.0);
    EXPECT_LE(r.length, 180.0);
    EXPECT_GE(end_mark, 120.0);
    EXPECT_LT(end_mark, r.length);

    // Not silent: every second up to the end mark is heard.
    size_t sec = 44100 * 2, upto = (size_t)(end_mark * 44100) * 2;
    for (size_t at = 0; at + sec <= upto; at += sec)
        EXPECT_GT(rms(r.audio, at, at + sec), 200.0) << "second " << at / sec;
    // Not clipped for long: no run of full-scale samples beyond a millisecond.
    size_t run = 0, longest = 0, clipped = 0;
    for (size_t i = 0; i < r.audio.size(); i += 2) {
        bool full = std::abs((int)r.audio[i]) >= 32767 || std::abs((int)r.audio[i + 1]) >= 32767;
        run = full ? run + 1 : 0;
        longest = std::max(longest, run);
        clipped += full;
    }
    EXPECT_LT(longest, 44u);
    EXPECT_LT(clipped, r.audio.size() / 2 / 10000);

    // Sections audible: loudness by position.
    std::vector<size_t> start(21, r.audio.size());
    for (const Render::Frame& f : r.frames)
        if (f.pos < 20 && start[(size_t)f.pos] == r.audio.size()) start[(size_t)f.pos] = f.first;
    std::vector<double> level(20, 0);
    for (size_t pos = 0; pos < 19; pos++) level[pos] = rms(r.audio, start[pos], start[pos + 1]);
    double lo = *std::min_element(level.begin(), level.begin() + 18);
    double hi = *std::max_element(level.begin(), level.begin() + 18);
    EXPECT_GT(hi / lo, 2.0);
    EXPECT_LT(level[0] * 1.5, level[16]);       // the intro builds to the finale
    EXPECT_LT(level[3], level[4]);               // the still is calmer than the tube
    EXPECT_LT(level[14], level[16]);             // the breakdown before the last rise
}

// What the scene chain sees, polling the music layer: every cue held long
// enough to be seen at 35 frames a second (the credit lines and the freeze
// for seconds), the gates in order, and the run's end by the end mark or,
// for short-last.xm, by position 19.
TEST(GeneratedMusic, SceneChainSeesEveryCue)
{
    struct Case { const char* file; bool end_mark; double step, credit, freeze, max_length; } cases[] = {
        { "molvern6.xm", true, 2 / 35.0, 3.0, 3.0, 180 },
        { "short.xm", true, 0.039, 0.15, 0.15, 10 },
        { "short-last.xm", false, 0.039, 0.15, 0.15, 10 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MusicModule* m = nullptr;
        int err = music_load_xm((generated() + "/" + c.file).c_str(), 1, nullptr, &m);
        ASSERT_EQ(err, 0) << music_error_text(err);
        ASSERT_EQ(music_render_start(m, 44100), 0);
        struct Run { int32_t sync; uint32_t pos; double from, to; };
        std::vector<Run> runs;                          // the sync value's changes
        std::vector<double> gate(21, -1);               // when each position starts
        double t = 0;
        uint32_t last_pos = 0;
        for (;;) {
            const int16_t* samples;
            int32_t frames, row_start, looped;
            ASSERT_EQ(music_render_tick(m, &samples, &frames, &row_start, &looped), 0);
            if (looped || t > c.max_length) break;
            PlayStatus s;
            ASSERT_EQ(music_get_status(m, &s), 0);
            EXPECT_GE(s.position, last_pos);
            last_pos = s.position;
            if (s.position < 21 && gate[s.position] < 0) gate[s.position] = t;
            if (runs.empty() || runs.back().sync != s.sync) runs.push_back(Run{ s.sync, s.position, t, t });
            t += frames / 44100.0;
            runs.back().to = t;
        }
        music_free_module(m);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs[0].sync, -1);
        EXPECT_GE(runs[0].to, gate[2]);                 // no cue before the first film
        for (int p = 0; p < 20; p++) EXPECT_GE(gate[(size_t)p], 0.0) << "position " << p;
        bool lens = false, freeze = false, end = false;
        int credit = 85;
        for (const Run& r : runs) {
            double held = r.to - r.from;
            if (r.pos == 2 || r.pos == 7 || r.pos == 11) {
                EXPECT_GE(held, c.step) << r.sync;
            }
            if (r.sync == 28) lens = r.pos == 2;
            if (r.sync >= 85 && r.sync <= 88) {
                EXPECT_EQ(r.sync, credit++);
                EXPECT_GE(held, c.credit) << r.sync;
            }
            if (r.sync == 144) {
                freeze = r.pos >= 16 && r.pos <= 18;
                EXPECT_GE(held, c.freeze);
            }
            if (r.sync == 145) {
                end = freeze;
                EXPECT_LT(r.from, gate[19]);            // the end mark comes before the last position
            }
        }
        EXPECT_TRUE(lens);
        EXPECT_EQ(credit, 89);
        EXPECT_TRUE(freeze);
        EXPECT_EQ(end, c.end_mark);
        EXPECT_LE(t, c.max_length);
        if (c.max_length > 10) {
            EXPECT_GE(gate[14] - gate[12], 12.0);       // scene 8: four strips, 101 frames apart
            double lens_at = 0;
            for (const Run& r : runs)
                if (r.sync == 28) lens_at = r.from;
            EXPECT_LT((lens_at - gate[2]) * 35, 400.0); // the lens starts on screen (x = 440 - frames)
            EXPECT_GE(gate[3] - lens_at, 1.0);          // and is seen sliding
        }
    }
}

TEST(GeneratedMusic, SameSourceSameBytes)
{
    std::string again = scratch_dir("assets_music_again");
    write_music(again.c_str());
    for (const char* file : { "molvern6.xm", "short.xm", "short-last.xm" }) {
        std::vector<uint8_t> a = read_file(generated() + "/" + file), b = read_file(again + "/" + file);
        EXPECT_FALSE(a.empty()) << file;
        EXPECT_TRUE(a == b) << file;
    }
}

TEST(GeneratedMusic, UnwritableDirectoryThrowsAndLeavesNothing)
{
    std::string dir = scratch_dir("assets_music_bad") + "/missing";
    EXPECT_THROW(write_music(dir.c_str()), std::runtime_error);
    EXPECT_TRUE(read_file(dir + "/molvern6.xm.tmp").empty());
}
