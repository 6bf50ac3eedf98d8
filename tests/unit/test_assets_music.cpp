// The generated music: the three modules load, carry every sync cue at the
// order positions where the scene chain listens for it, hold each cue long
// enough for the scenes to see it, play as music, and come out byte for
// byte the same every time.
#include "tools/assets/music.cpp"      // the generator program is its only other user
#include "tests/support.h"
#include "music/music.h"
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
    int rows = 0;                       // rows played through the order table
    int effects = 0;                    // of them, cells with an expressive effect: any effect
                                        // column but panning and W, or a volume-column effect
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
        s.rows += rows[(size_t)p];
        for (int r = 0; r < rows[(size_t)p]; r++)
            for (int ch = 0; ch < s.channels; ch++) {
                const XmCell& c = pats[(size_t)p][(size_t)r * s.channels + ch];
                if (c.effect == 0x20) {
                    s.cues.push_back(Cue{ pos, r, ch, c.param });
                    sync_channels.insert(ch);
                }
                if (((c.effect || c.param) && c.effect != 0x08 && c.effect != 0x20) || c.volume >= 0x60) s.effects++;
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

// The whole module, or with solo > 0 only the channels whose bits are set
// in it (a stem: the others muted).
Render render(const std::string& path, uint32_t solo = 0)
{
    Render out;
    xmp_context ctx = xmp_create_context();
    EXPECT_EQ(xmp_load_module(ctx, (char*)path.c_str()), 0) << path;
    EXPECT_EQ(xmp_start_player(ctx, 44100, 0), 0);
    for (int c = 0; solo && c < 32; c++)
        xmp_channel_mute(ctx, c, (solo >> c & 1) ? 0 : 1);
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

// ---- what a listener hears, in figures --------------------------------------
//
// The figures are those that tell tracker music from a test signal.  The
// ranges the tests allow are set round the medians of real modules of the
// era (rendered by libxmp at 44.1 kHz) as far as they are known: a
// spectral centroid near 300 Hz, the 31 Hz octave about 14 dB and the
// 125 Hz octave about 6.5 dB below the whole, the top two octaves well
// below it, L/R correlation near 0.66; where this measure differs in scale
// from theirs (the pulse), the bound lies above what a static, groove-less
// arrangement scores.

void fft(std::vector<double>& re, std::vector<double>& im)
{
    size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) { std::swap(re[i], re[j]); std::swap(im[i], im[j]); }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double a = -2 * M_PI / (double)len;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; k++) {
                double wr = std::cos(a * (double)k), wi = std::sin(a * (double)k);
                double xr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
                double xi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
                re[i + k + len / 2] = re[i + k] - xr;
                im[i + k + len / 2] = im[i + k] - xi;
                re[i + k] += xr;
                im[i + k] += xi;
            }
    }
}

// One biquad section, direct form I.
struct Biquad {
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x)
    {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        return y;
    }
};

// The K-weighting of loudness metering (a shelf of +4 dB above 1.7 kHz and a
// high-pass at 38 Hz), designed for 44.1 kHz.
void k_weighting(Biquad& shelf, Biquad& hp)
{
    const double fs = 44100;
    double A = std::pow(10.0, 3.999843853973347 / 40), w = 2 * M_PI * 1681.974450955533 / fs;
    double al = std::sin(w) / (2 * 0.7071752369554196), c = std::cos(w), r = 2 * std::sqrt(A) * al;
    double a0 = (A + 1) - (A - 1) * c + r;
    shelf = Biquad{ A * ((A + 1) + (A - 1) * c + r) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
                    A * ((A + 1) + (A - 1) * c - r) / a0, 2 * ((A - 1) - (A + 1) * c) / a0,
                    ((A + 1) - (A - 1) * c - r) / a0 };
    w = 2 * M_PI * 38.13547087602444 / fs;
    al = std::sin(w) / (2 * 0.5003270373238773);
    c = std::cos(w);
    hp = Biquad{ (1 + c) / 2 / (1 + al), -(1 + c) / (1 + al), (1 + c) / 2 / (1 + al), -2 * c / (1 + al),
                 (1 - al) / (1 + al) };
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[(size_t)std::lround(p * (double)(v.size() - 1))];
}

struct Figures {
    double centroid = 0;                // Hz, of the power spectrum
    double octave[10] = {};             // dB of the whole power, octaves at 31.25 Hz .. 16 kHz
    double pulse = 0;                   // 0..1, the strongest periodicity of the onsets
    double correlation = 0;             // of left and right
    double peak = 0;                    // dBFS
    double integrated = 0;              // LUFS
    double range = 0;                   // LU, 10th to 95th percentile of short-term loudness
    double median = 0;                  // LUFS, short-term
    std::vector<double> short_term;     // LUFS, 3 s windows, one a tenth of a second
};

// Figures of audio[0..frames) (stereo, 44.1 kHz).
Figures figures(const std::vector<int16_t>& a, size_t frames)
{
    Figures f;
    const size_t N = 8192;
    std::vector<double> power(N / 2, 0), re(N), im(N);
    for (size_t at = 0; at + N <= frames; at += N / 2) {
        for (size_t i = 0; i < N; i++) {
            double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double)i / N);
            re[i] = w * ((double)a[2 * (at + i)] + a[2 * (at + i) + 1]) / 65536.0;
            im[i] = 0;
        }
        fft(re, im);
        for (size_t k = 0; k < N / 2; k++) power[k] += re[k] * re[k] + im[k] * im[k];
    }
    double total = 0, moment = 0, band[10] = {};
    for (size_t k = 1; k < N / 2; k++) {
        double hz = (double)k * 44100 / N;
        total += power[k];
        moment += hz * power[k];
        int b = (int)std::floor(std::log2(hz / 31.25) + 0.5);
        if (b >= 0 && b < 10) band[b] += power[k];
    }
    f.centroid = moment / total;
    for (int b = 0; b < 10; b++) f.octave[b] = 10 * std::log10(band[b] / total + 1e-30);

    // Onsets: the rise of the level in dB, 10 ms a step, and how strongly
    // they repeat at one period between a sixteenth and two bars.
    const size_t hop = 441;
    std::vector<double> level, onset;
    for (size_t at = 0; at + hop <= frames; at += hop) {
        double s = 0;
        for (size_t i = at; i < at + hop; i++) s += ((double)a[2 * i] + a[2 * i + 1]) * ((double)a[2 * i] + a[2 * i + 1]);
        level.push_back(10 * std::log10(s / hop + 1.0));
    }
    for (size_t i = 1; i < level.size(); i++) onset.push_back(std::fmax(0.0, level[i] - level[i - 1]));
    double r0 = 0;
    for (double o : onset) r0 += o * o;
    for (size_t lag = 12; lag <= 400; lag++) {
        double r = 0;
        for (size_t i = 0; i + lag < onset.size(); i++) r += onset[i] * onset[i + lag];
        f.pulse = std::fmax(f.pulse, r / r0);
    }

    double sl = 0, sr = 0, sll = 0, srr = 0, slr = 0, peak = 0;
    for (size_t i = 0; i < frames; i++) {
        double l = a[2 * i], r = a[2 * i + 1];
        sl += l; sr += r; sll += l * l; srr += r * r; slr += l * r;
        peak = std::fmax(peak, std::fmax(std::fabs(l), std::fabs(r)));
    }
    double n = (double)frames;
    f.correlation = (slr - sl * sr / n) / std::sqrt((sll - sl * sl / n) * (srr - sr * sr / n));
    f.peak = 20 * std::log10(peak / 32768.0);

    // Loudness: K-weighted mean square, summed over both channels.
    std::vector<double> ms(frames + 1, 0);     // running sum
    Biquad s1[2], s2[2];
    for (int c = 0; c < 2; c++) k_weighting(s1[c], s2[c]);
    for (size_t i = 0; i < frames; i++) {
        double e = 0;
        for (int c = 0; c < 2; c++) {
            double y = s2[c].run(s1[c].run(a[2 * i + c] / 32768.0));
            e += y * y;
        }
        ms[i + 1] = ms[i] + e;
    }
    auto lufs = [&](size_t from, size_t len) {
        return -0.691 + 10 * std::log10((ms[from + len] - ms[from]) / (double)len + 1e-30);
    };
    std::vector<double> blocks;
    for (size_t at = 0; at + 17640 <= frames; at += 4410) blocks.push_back(lufs(at, 17640));
    auto gated = [](const std::vector<double>& v, double rel) {
        double e = 0;
        size_t k = 0;
        for (double x : v) if (x > -70) { e += std::pow(10.0, (x + 0.691) / 10); k++; }
        double gate = -0.691 + 10 * std::log10(e / (double)k) + rel;
        std::vector<double> kept;
        for (double x : v) if (x > -70 && x > gate) kept.push_back(x);
        return kept;
    };
    double e = 0;
    std::vector<double> kept = gated(blocks, -10);
    for (double x : kept) e += std::pow(10.0, (x + 0.691) / 10);
    f.integrated = -0.691 + 10 * std::log10(e / (double)kept.size());
    for (size_t at = 0; at + 132300 <= frames; at += 4410) f.short_term.push_back(lufs(at, 132300));
    kept = gated(f.short_term, -20);
    f.range = percentile(kept, 0.95) - percentile(kept, 0.10);
    f.median = percentile(f.short_term, 0.5);
    return f;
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
        EXPECT_EQ(last[0].value, SYNC_FREEZE);
        if (c.end_mark) {
            EXPECT_EQ(last[1].value, SYNC_END);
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
// enough to be seen at 35 frames a second (a credit line's flag is set by
// the first frame that sees its cue: half a second is plenty; the freeze
// for seconds: the song's closing picture for eight, and its last chord
// dies below -50 dBFS in the 100 ms before the end mark cuts it), the
// gates in order, and the run's end by the end mark or, for short-last.xm,
// by position 19.
TEST(GeneratedMusic, SceneChainSeesEveryCue)
{
    struct Case {
        const char* file;
        bool end_mark;
        double step, credit, freeze, max_length, tail_dbfs;
    } cases[] = {{"molvern6.xm", true, 2 / 35.0, 0.5, 8.0, 180, -50},
                 {"short.xm", true, 0.039, 0.15, 0.15, 10, 0},
                 {"short-last.xm", false, 0.039, 0.15, 0.15, 10, 0}};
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
        std::vector<int16_t> recent;   // the last 100 ms played
        double tail_dbfs = 1;          // their level when the end mark came
        for (;;) {
            const int16_t* samples;
            int32_t frames, row_start, looped;
            ASSERT_EQ(music_render_tick(m, &samples, &frames, &row_start, &looped), 0);
            if (looped || t > c.max_length) break;
            PlayStatus s;
            ASSERT_EQ(music_get_status(m, &s), 0);
            if (s.sync == SYNC_END && tail_dbfs > 0) {
                double sum = 0;
                for (int16_t v : recent)
                    sum += (double)v * v;
                tail_dbfs = 10 * std::log10(sum / std::max<size_t>(recent.size(), 1) / (32768.0 * 32768.0) + 1e-30);
            }
            recent.insert(recent.end(), samples, samples + 2 * frames);
            if (recent.size() > 2 * 4410)
                recent.erase(recent.begin(), recent.end() - 2 * 4410);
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
            if (r.sync == SYNC_FREEZE) {
                freeze = r.pos >= 16 && r.pos <= 18;
                EXPECT_GE(held, c.freeze);
            }
            if (r.sync == SYNC_END) {
                end = freeze;
                EXPECT_LT(r.from, gate[19]);            // the end mark comes before the last position
            }
        }
        EXPECT_TRUE(lens);
        EXPECT_EQ(credit, 89);
        EXPECT_TRUE(freeze);
        EXPECT_EQ(end, c.end_mark);
        if (c.tail_dbfs < 0) {
            std::printf("%s: the last 100 ms before the end mark at %.1f dBFS\n", c.file, tail_dbfs);
            EXPECT_LT(tail_dbfs, c.tail_dbfs) << "the last 100 ms before the end mark";
        }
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

// What a listener hears, in the figures of real tracker modules: the
// spectrum's balance, a clear pulse (over the song and in each position
// with drums), the tune on top of the mix, stereo width, dynamics from the
// quiet intro to a climax near the end, headroom, and effects as musicians
// use them.
TEST(GeneratedMusic, SoundsLikeTrackerMusic)
{
    std::string path = generated() + "/molvern6.xm";
    Render r = render(path);
    size_t frames = (size_t)(r.when(18, 60) * 44100);
    ASSERT_GT(frames, (size_t)44100 * 120);
    Figures f = figures(r.audio, frames);
    Scan s = scan(read_file(path));
    // The climax: the short-term loudness of the last two choruses.
    std::vector<double> climax;
    double from = r.when(16, 0), to = r.when(18, 0);
    for (size_t i = 0; i < f.short_term.size(); i++)
        if (i * 0.1 >= from && i * 0.1 + 3 <= to) climax.push_back(f.short_term[i]);
    double climax_median = percentile(climax, 0.5);
    std::printf("centroid %.0f Hz, pulse %.2f, correlation %.2f, peak %.2f dBFS, integrated %.1f LUFS, range %.1f LU,"
                " climax %.1f LU over the median, %.2f effects a row\noctaves (31 Hz to 16 kHz, dB):",
                f.centroid, f.pulse, f.correlation, f.peak, f.integrated, f.range, climax_median - f.median,
                (double)s.effects / s.rows);
    for (double o : f.octave) std::printf(" %.1f", o);
    std::printf("\n");

    // Warm, as real modules are (their centroids lie around 300 Hz), with
    // neither a sub-bass boom nor a fizz on top.
    EXPECT_GE(f.centroid, 200.0);
    EXPECT_LE(f.centroid, 450.0);
    static const double lo[10] = { -20, -9, -11, -11, -12, -16, -20, -24, -28, -36 };
    // The 500 Hz octave's ceiling, -9, holds the mid-range down (-7.8 with a
    // lead that sang on its fundamentals).
    static const double hi[10] = { -11, -2, -5, -4, -9, -9, -12, -15, -19, -22 };
    for (int b = 0; b < 10; b++) {
        EXPECT_GE(f.octave[b], lo[b]) << "octave " << b;
        EXPECT_LE(f.octave[b], hi[b]) << "octave " << b;
    }
    EXPECT_GE(f.pulse, 0.75);   // 0.66 with a legato bass under a louder pad bed
    // The pulse of each position with drums (all but the intro, 0, and the
    // breakdown, 14), the ending's fade excluded.
    // All but the half-time bridges (7, 12, 13), where the lead's own
    // onsets fall between the few drum hits, reach 0.70.  The builds (1, 3)
    // were 0.60 and 0.64 with a bass held through the bar; position 6 0.70
    // with its tom fill as loud as the snare, the last chorus 0.64 with a
    // fill of its own.
    static const double floor_[18] = { 0,    0.75, 0.75, 0.75, 0.75, 0.75, 0.70, 0.52, 0.75,
                                       0.75, 0.70, 0.75, 0.52, 0.52, 0,    0.70, 0.70, 0.70 };
    std::printf("pulse by position:");
    for (int pos = 1; pos < 18; pos++) {
        size_t at = (size_t)(r.when(pos, 0) * 44100), end = (size_t)(r.when(pos + 1, 0) * 44100);
        Figures p = figures(std::vector<int16_t>(r.audio.begin() + 2 * at, r.audio.begin() + 2 * end), end - at);
        std::printf(" %d:%.2f", pos, p.pulse);
        EXPECT_GE(p.pulse, floor_[pos]) << "position " << pos;
    }
    std::printf("\n");
    // The tune on top: the lead (its channel and its echo's) against the
    // whole mix, each as integrated loudness.
    Render lead = render(path, 3u << 9);
    Figures lf = figures(lead.audio, frames);
    std::printf("lead %.2f LU under the mix\n", f.integrated - lf.integrated);
    EXPECT_LE(f.integrated - lf.integrated, 4.0);   // 6.6 when the lead sat under the bed
    EXPECT_GE(f.correlation, 0.5);
    EXPECT_LE(f.correlation, 0.82);
    EXPECT_LT(f.peak, -0.3);
    EXPECT_GE(f.integrated, -20.0);
    EXPECT_LE(f.integrated, -12.0);
    EXPECT_GE(f.range, 6.0);
    EXPECT_GE(climax_median - f.median, 3.0);
    EXPECT_GE(s.effects * 10, s.rows);
}

// The sounds that carry the groove: a kick whose beater click reaches small
// speakers, a bass above the kick's body, hats whose energy lies where real
// cymbals have it rather than at the top of the band.
TEST(GeneratedMusic, DrumsAndBassCarryOnSmallSpeakers)
{
    make_sine();
    // Share of the power above hz in the first n samples of a 44.1 kHz sample.
    auto above = [](const std::vector<int16_t>& x, size_t n, double hz, double* centroid) {
        std::vector<double> re(8192, 0), im(8192, 0);
        for (size_t i = 0; i < n && i < x.size(); i++) re[i] = x[i];
        fft(re, im);
        double all = 0, high = 0, moment = 0;
        for (size_t k = 1; k < 4096; k++) {
            double p = re[k] * re[k] + im[k] * im[k], f = (double)k * 44100 / 8192;
            all += p;
            moment += f * p;
            if (f >= hz) high += p;
        }
        if (centroid) *centroid = moment / all;
        return high / all;
    };
    EXPECT_GE(above(kick().data, 1323, 1000, nullptr), 0.02);      // the click, in the first 30 ms
    double c = 0;
    above(closed_hat().data, 3969, 0, &c);
    EXPECT_GE(c, 3000.0);
    EXPECT_LE(c, 10000.0);
    EXPECT_LE(above(closed_hat().data, 3969, 12000, nullptr), 0.25);

    // Every bass note of the song is A1 (55 Hz) or higher.
    XmModule m = song();
    int lowest = 97;
    for (const XmPattern& p : m.patterns)
        for (int r = 0; r < p.rows; r++) {
            const XmCell& q = p.cells[(size_t)r * CHANNELS + C_BASS];
            if (q.note && q.note < KEY_OFF) lowest = std::min(lowest, (int)q.note);
        }
    EXPECT_GE(lowest, pitch("A1"));
}
