// The demo as a viewer sees it: one whole render of the generated data tree
// at 35 frames a second, measured scene by scene in the figures that tell a
// lively picture from a grey one, and with OCR where the screen carries text.
//
// - colourfulness: Hasler and Suesstrunk's M over the RGB of a frame (about
//   15 reads as "slightly colourful", 33 "moderately", 45 "quite", 59
//   "highly"), the mean of twelve frames spread over the scene;
// - luma spread: the standard deviation of Y over the frame, the same
//   twelve frames;
// - change where the ray-cast effects reach furthest: the mean |dY| between
//   consecutive frames over the pixels that the effect shows from far away
//   (found by drawing the same view with a white texture: those lit but
//   dimmer than a quarter), where point sampling turns any fine texture
//   into static;
// - OCR (tesseract, where installed): the share of sampled frames in which
//   each word on screen is read.
#include "base/base.h"
#include "effects/effects.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const int W = 512, H = 384;

// One frame of the render, back in RGB (full-range BT.601, as the renderer
// wrote it; the colour of each 2 x 2 block is shared).
struct Frame {
    std::vector<uint8_t> y, cb, cr;
    void rgb(int x, int yy, double* r, double* g, double* b) const
    {
        double l = y[(size_t)yy * W + x], u = cb[(size_t)(yy / 2) * (W / 2) + x / 2] - 128.0,
               v = cr[(size_t)(yy / 2) * (W / 2) + x / 2] - 128.0;
        *r = std::clamp(l + 1.402 * v, 0.0, 255.0);
        *g = std::clamp(l - 0.344136 * u - 0.714136 * v, 0.0, 255.0);
        *b = std::clamp(l + 1.772 * u, 0.0, 255.0);
    }
};

double colourfulness(const Frame& f)
{
    double srg = 0, syb = 0, qrg = 0, qyb = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double r, g, b;
            f.rgb(x, y, &r, &g, &b);
            double rg = r - g, yb = 0.5 * (r + g) - b;
            srg += rg;
            syb += yb;
            qrg += rg * rg;
            qyb += yb * yb;
        }
    double n = (double)W * H, mrg = srg / n, myb = syb / n;
    double vrg = qrg / n - mrg * mrg, vyb = qyb / n - myb * myb;
    return std::sqrt(vrg + vyb) + 0.3 * std::sqrt(mrg * mrg + myb * myb);
}

double luma_std(const Frame& f)
{
    double s = 0, q = 0;
    for (uint8_t v : f.y) {
        s += v;
        q += (double)v * v;
    }
    double n = (double)f.y.size(), m = s / n;
    return std::sqrt(q / n - m * m);
}

// The pixels an effect shows from far away at this phase: lit, but under a
// quarter of the light of the nearest wall.
std::vector<uint8_t> far_mask(int scene, int32_t phase)
{
    static std::vector<uint8_t> white(196608, 255), out(W * H * 3);
    static bool tables = (degtbl(), mekktbl(), true);
    (void)tables;
    if (scene == 7)
        fx_tunnel(white.data(), out.data(), phase, 0, out.data());
    else
        fx_planes(white.data(), out.data(), phase);
    int top = scene == 7 ? 125 : 251;
    std::vector<uint8_t> m(W * H);
    for (int i = 0; i < W * H; i++)
        m[i] = out[i * 3] > 0 && out[i * 3] < top / 4;
    return m;
}

struct SceneFigures {
    int first = -1, last = -1;
    double colour = 0, luma = 0, far_change = 0;
    int samples = 0, pairs = 0;
    int settled = 0;   // the picture ring: frames until it stays within 3 levels of its last frame
};

struct Watch {
    std::string dir, out;
    std::map<int, SceneFigures> scenes;
    std::vector<std::string> ocr_frames[11];   // per scene, the PPM files written for OCR
    bool ok = false;
};

Watch* watched;

// Which scene frame k belongs to, from the renderer's scene lines.
int scene_of(const Watch& w, int k)
{
    for (const auto& s : w.scenes)
        if (k >= s.second.first && k <= s.second.last)
            return s.first;
    return 0;
}

// The frame's columns x0..511 as a PPM file.
void write_ppm(const std::string& path, const Frame& f, int x0)
{
    int w = W - x0;
    std::vector<uint8_t> rgb((size_t)w * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = x0; x < W; x++) {
            double r, g, b;
            f.rgb(x, y, &r, &g, &b);
            uint8_t* p = &rgb[((size_t)y * w + x - x0) * 3];
            p[0] = (uint8_t)std::lround(r);
            p[1] = (uint8_t)std::lround(g);
            p[2] = (uint8_t)std::lround(b);
        }
    std::string head = "P6\n" + std::to_string(w) + " 384\n255\n";
    std::string all = head + std::string(rgb.begin(), rgb.end());
    write_file(path, all);
}

// Every OCR_STEP-th frame of the scenes with text is kept for tesseract.
const int OCR_STEP = 12;
bool wants_ocr(int scene)
{
    return scene == 6 || scene == 9;
}

void watch_render(Watch& w)
{
    w.dir = scratch_dir("watch");
    std::string err;
    int status = run_command("cd '" + std::string(MOLVERN_BINARY_DIR) + "/data' && '" + MOLVERN_BINARY_DIR +
                                 "/molvern-render' --y4m '" + w.dir + "/whole'",
                             &w.out, &err);
    ASSERT_EQ(status, 0) << err;
    std::istringstream lines(w.out);
    std::string line;
    while (std::getline(lines, line)) {
        int s, a, b;
        if (std::sscanf(line.c_str(), " scene %d: frames %d to %d", &s, &a, &b) == 3) {
            w.scenes[s].first = a;
            w.scenes[s].last = b;
        }
    }
    ASSERT_EQ(w.scenes.size(), 10u) << w.out;
    FILE* f = std::fopen((w.dir + "/whole.y4m").c_str(), "rb");
    ASSERT_TRUE(f);
    char head[256];
    ASSERT_TRUE(std::fgets(head, sizeof head, f));
    Frame prev, cur;
    for (Frame* fr : {&prev, &cur}) {
        fr->y.resize(W * H);
        fr->cb.resize(W * H / 4);
        fr->cr.resize(W * H / 4);
    }
    std::vector<std::vector<uint8_t>> ring;   // the ring's luma, frame by frame
    for (int k = 0;; k++) {
        char tag[6];
        if (std::fread(tag, 1, 6, f) != 6)
            break;
        ASSERT_EQ(std::memcmp(tag, "FRAME\n", 6), 0);
        ASSERT_EQ(std::fread(cur.y.data(), 1, cur.y.size(), f), cur.y.size());
        ASSERT_EQ(std::fread(cur.cb.data(), 1, cur.cb.size(), f), cur.cb.size());
        ASSERT_EQ(std::fread(cur.cr.data(), 1, cur.cr.size(), f), cur.cr.size());
        int s = scene_of(w, k);
        SceneFigures& sf = w.scenes[s];
        int n = sf.last - sf.first + 1, i = k - sf.first;
        // Twelve frames spread evenly, the first and last excluded.
        for (int j = 0; j < 12; j++)
            if (i == (int)((j + 0.5) * n / 12)) {
                sf.colour += colourfulness(cur);
                sf.luma += luma_std(cur);
                sf.samples++;
            }
        if ((s == 7 || s == 10) && i > 0) {
            std::vector<uint8_t> m = far_mask(s, i), mp = far_mask(s, i - 1);
            double d = 0;
            long c = 0;
            for (int p = 0; p < W * H; p++)
                if (m[p] && mp[p]) {
                    d += std::abs((int)cur.y[p] - (int)prev.y[p]);
                    c++;
                }
            // Scene 10 freezes on its closing picture: only the planes count.
            if (c > 1000 && (s == 7 || i < 640)) {
                sf.far_change += d / c;
                sf.pairs++;
            }
        }
        if (s == 1)
            ring.push_back(cur.y);
        if (wants_ocr(s) && i % OCR_STEP == 0) {
            std::string path = w.dir + "/s" + std::to_string(s) + "-" + std::to_string(k) + ".ppm";
            // The credit lines of scene 6 only, right of the panel (whose
            // own lines name the same crafts).
            write_ppm(path, cur, s == 6 ? 272 : 0);
            w.ocr_frames[s].push_back(path);
        }
        std::swap(prev, cur);
    }
    std::fclose(f);
    std::remove((w.dir + "/whole.y4m").c_str());
    for (size_t i = ring.size(); i-- > 0;) {
        double d = 0;
        for (size_t p = 0; p < ring[i].size(); p++)
            d += std::abs((int)ring[i][p] - (int)ring.back()[p]);
        if (d / ring[i].size() > 3) {
            w.scenes[1].settled = (int)i + 1;
            break;
        }
    }
    std::printf("scene  1: settles after %d frames (%.2f s)\n", w.scenes[1].settled, w.scenes[1].settled / 35.0);
    for (auto& s : w.scenes) {
        if (s.second.samples) {
            s.second.colour /= s.second.samples;
            s.second.luma /= s.second.samples;
        }
        if (s.second.pairs)
            s.second.far_change /= s.second.pairs;
        std::printf("scene %2d: colourfulness %5.1f, luma std %5.1f, far change %5.2f\n", s.first, s.second.colour,
                    s.second.luma, s.second.far_change);
    }
    w.ok = true;
}

class Watched : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static Watch w;
        if (!watched) {
            watched = &w;
            watch_render(w);
        }
    }
    void SetUp() override
    {
        if (!watched->ok)
            GTEST_FAIL() << "the render could not be watched";
    }
};

bool have_tesseract()
{
    return on_path("tesseract");
}

// Runs tesseract over the files, six at a time, each with one thread of its
// own; the text read from each.
std::vector<std::string> ocr(const std::vector<std::string>& files)
{
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < files.size();) {
            program p;
            p.args = {"tesseract", files[i], files[i] + ".ocr", "--psm", "11"};
            p.env = {"OMP_THREAD_LIMIT=1"};
            run_program(p);   // a file it could not read shows as no text
        }
    };
    std::vector<std::thread> workers;
    for (int k = 0; k < 6; k++)
        workers.emplace_back(work);
    for (std::thread& t : workers)
        t.join();
    std::vector<std::string> text;
    for (const std::string& f : files) {
        std::vector<uint8_t> t = read_file(f + ".ocr.txt");
        std::string s(t.begin(), t.end());
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::toupper(c); });
        text.push_back(s);
    }
    return text;
}

// What the scenes must show, against the figures of a grey, static run.
TEST_F(Watched, EffectScenesAreColourfulAndCalmFarAway)
{
    // The change far off: in scene 7 at most half of what the grey textures
    // before these gave (8.1); the planes of scene 10 show the same texels
    // near and far as they turn, so there the bound holds their gain (2.1
    // before, 1.7 now).
    struct Target {
        int scene;
        double colour, luma, far_change;
    };
    const Target targets[] = {
        {4, 35, 0, 0},
        {6, 35, 0, 0},
        {7, 35, 45, 4.0},
        {10, 35, 0, 1.9},
    };
    for (const Target& t : targets) {
        const SceneFigures& s = watched->scenes[t.scene];
        EXPECT_GE(s.colour, t.colour) << "scene " << t.scene;
        EXPECT_GE(s.luma, t.luma) << "scene " << t.scene;
        if (t.far_change > 0) {
            EXPECT_LE(s.far_change, t.far_change) << "scene " << t.scene;
        }
    }
}

// The picture ring is seen changing for a while before it settles into its
// blend: 29 frames with these pictures, 20 before them; the ring's rule
// (each byte three levels a fade toward the next picture) allows 41 at most.
TEST_F(Watched, PictureRingMorphsVisibly)
{
    EXPECT_GE(watched->scenes[1].settled, 27);
}

TEST_F(Watched, TextReads)
{
    if (!have_tesseract())
        GTEST_SKIP() << "no tesseract on the PATH";
    // A credit line can be read only while it is on screen and its divisor
    // is small: for the first line a quarter of the tunnel's cycle, for the
    // third and fourth (twice as fast) a quarter of their own at best, for
    // the second four tenths; each bound is a little under what this data
    // reaches, so that a change that loses the text fails here.
    struct Word {
        int scene;
        const char* word;
        double share;
    };
    const Word words[] = {
        {6, "CODE", 0.10}, {6, "MUSIC", 0.18}, {6, "PICTURES", 0.07}, {6, "DEMO", 0.07}, {9, "MOLVERN", 0.35},
    };
    std::map<int, std::vector<std::string>> read;
    for (int s : {6, 9})
        read[s] = ocr(watched->ocr_frames[s]);
    for (const Word& w : words) {
        const std::vector<std::string>& t = read[w.scene];
        int hits = 0;
        for (const std::string& s : t)
            hits += s.find(w.word) != std::string::npos;
        double share = t.empty() ? 0 : (double)hits / t.size();
        std::printf("scene %d: %s read in %.1f %% of %zu frames\n", w.scene, w.word, 100 * share, t.size());
        EXPECT_GE(share, w.share) << w.word << " in scene " << w.scene;
    }
}

}   // namespace
