// The ray-cast effects against a plain transcription written here, their
// corner cases, golden hashes, and the probe's fx command.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include "engine3d/engine3d.h"
#include "tests/support.h"
#include "video/video.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Checks four ray-cast texture effects by building each picture twice and comparing the results
// exactly. The reference side casts rays through a coarse grid of screen points, turns each hit
// into fixed-point texture coordinates and light with 8 fractional bits, then interpolates those
// between the points for the pixels. The side under test goes through fx_run, fx_pixels or the
// probe program, and leaves its grid values in module arrays that module_grid reads afterwards.
// Tests steer the implementation through the shared fx_path and the band thread count, which must
// be set before a run and are put back after each test.
typedef std::vector<uint8_t> Bytes;
static const double PI = 3.141592653589793;

// ---- the reference: each effect written out step by step, slowly ----

struct RefGrid {
    // Counts of grid points, one more each way than the blocks between them: 33 by 25 points
    // enclose the tunnel's 32 by 24 blocks of 16 pixels. The extra column and row hold the right
    // and bottom corners of the last blocks.
    int cols, rows;
    std::vector<int32_t> u, v, l;
    int32_t& at(std::vector<int32_t>& g, int col, int row) { return g[row * cols + col]; }
};

static RefGrid new_grid(int cols, int rows)
{
    RefGrid g;
    g.cols = cols;
    g.rows = rows;
    g.u.assign(cols * rows, 0);
    g.v.assign(cols * rows, 0);
    g.l.assign(cols * rows, 0);
    return g;
}

// The cylinder x^2 + y^2 = 65536 for the ray O + t D; tube_den selects the
// tube's float den and float root for t2.
static float ref_cylinder(const float* d, const float* o, bool tube_den)
{
    // The places where a value is narrowed to float are part of what is tested. The grids are
    // compared with ASSERT_EQ after ftoi, so keeping a, b or c in double could move a result
    // across an integer boundary.
    float a = (float)((double)d[1] * d[1] + (double)d[0] * d[0]);
    float b = (float)(((double)o[1] * d[1] + (double)o[0] * d[0]) * 2.0);
    float c = (float)((double)o[1] * o[1] + (double)o[0] * o[0] + (-65536.0));
    double q = std::sqrt((double)b * b - (double)a * 4.0 * c);
    float t1, t2;
    if (tube_den) {
        // Here q is also cut to float, but for the second root only; t1 still uses it in double.
        // There is no small term in the divisor, unlike the other branch.
        float den = (float)((double)a * 2.0);
        t1 = (float)((q - b) / den);
        t2 = (float)((-(double)b - (double)(float)q) / den);
    } else {
        // The added 0.000001 keeps the divisor from zero when a ray runs along the cylinder's axis
        // and a is 0. The quotient is then a signed zero instead of NaN.
        double den = (double)a * 2.0 + 0.000001;
        t1 = (float)((q - b) / den);
        t2 = (float)((-(double)b - q) / den);
    }
    // t1 is the larger root, the hit ahead of the origin. A t1 of zero, or NaN, fails the
    // comparison too and hands over to t2, which is how the axis ray ends up with t = -0.
    return t1 > 0 ? t1 : t2;
}

// Both outputs come from the same normalized vector and the same three angles, so the ray starts
// at the tip of its own direction vector, not at the centre. Hit points are therefore d * t + d,
// and the small offset matters to the exact integers.
static void turned_ray(float x, float y, float z, int a1, int a2, int a3, float* d, float* o)
{
    float v[3] = {x, y, z};
    vec_normalize(v);
    rotate_512(a1, a2, a3, v, d);
    rotate_512(a1, a2, a3, v, o);
}

// Only the upper end is limited: 63 * 256 = 16128 is the largest result. Negative values and
// -infinity pass through to ftoi, and so does NaN, because it fails the comparison; callers that
// must not see NaN have to filter it first.
static int32_t capped_light(double value)
{
    float l = (float)value;
    if (l > 63.0f)
        l = 63.0f;
    return ftoi((double)l * 256.0);
}

static RefGrid ref_tunnel_grid(int32_t phase)
{
    RefGrid g = new_grid(33, 25);
    // Doubling is done in 64 bits because the largest phase would overflow an int: 2147483647 * 2
    // = 4294967294, which leaves 510. The doubled angle repeats every 256 phases but a3 only every
    // 512, so the whole view has a period of 512.
    int a1 = (int)(((int64_t)phase * 2) % 512), a3 = (int)(phase % 512);
    for (int row = 0; row <= 24; row++)
        for (int col = 0; col <= 32; col++) {
            float d[3], o[3], p[3];
            // The rays are not centred: x runs from 0 to 512 and y from 0 to 384, so the ray along
            // the axis belongs to the top left grid point.
            turned_ray((float)(16 * col), (float)(16 * row), 128.0f, a1, a1, a3, d, o);
            float t = ref_cylinder(d, o, false);
            for (int k = 0; k < 3; k++)
                p[k] = (float)((double)d[k] * t + o[k]);
            g.at(g.u, col, row) = ftoi(std::fabs(p[2]) * 0.03 * 256.0);
            // The absolute value folds the angle into 0 to 256, mirroring one half of the tunnel
            // onto the other. After the fixed-point factor v can reach 65536, which is row 512 in
            // the pixel pass and wraps to row 0 there.
            g.at(g.v, col, row) = ftoi(std::fabs(std::atan2((double)p[1], (double)p[0]) * 256.0 / PI) * 256.0);
            g.at(g.l, col, row) = capped_light(20000.0 / t);
        }
    return g;
}

static RefGrid ref_tube_grid(int32_t phase)
{
    RefGrid g = new_grid(17, 13);
    // Negating in 64 bits keeps the lowest int32_t value from overflowing. The mask then gives a
    // turn from 0 to 255 in the opposite direction: phase 1 gives a1 = 1 and a3 = 255.
    int a1 = phase & 255, a3 = (int)(-(int64_t)phase & 255);
    for (int col = 0; col <= 16; col++)
        for (int row = 0; row <= 12; row++) {
            float d[3], o[3], p[3];
            turned_ray((float)(32 * col - 100), (float)(32 * row), -256.0f, a1, a1, a3, d, o);
            float t = ref_cylinder(d, o, true);
            for (int k = 0; k < 3; k++)
                p[k] = (float)((double)d[k] * t + o[k]);
            double r = std::sqrt((double)p[0] * p[0] + (double)p[1] * p[1] + (double)p[2] * p[2]);
            // The arcsine spans a quarter turn either way, so before the last factor u lies
            // between about -73 and 329. It can be negative, and v below is signed as well because
            // it has no fabs; the pixel pass must therefore divide signed values.
            g.at(g.u, col, row) = ftoi((std::asin(p[1] / r) * 128.0 + 128.0) * 256.0);
            g.at(g.v, col, row) = ftoi(std::atan2((double)p[2], (double)p[0]) * 256.0 / PI * 256.0);
            float l = (float)(std::fabs(p[2]) * 0.00390625 * 90.0);
            if (l > 63.0f)
                l = 63.0f;
            // The tube's light is cut to a whole step before scaling, unlike capped_light. With
            // |z| = 100, l is 35.15625 and the result is 35 * 256 = 8960, where capped_light would
            // give 9000.
            g.at(g.l, col, row) = (ftoi(l) & 255) * 256;
        }
    return g;
}

static int32_t inverse_square_light(const float* p, const float* o, double k)
{
    // The distance is measured in x and z alone; height is left out. The test below is written so
    // that a NaN distance fails it and gives 0, instead of slipping past the cap into ftoi. With k
    // = 1000000 the cap holds until the distance passes about 126.
    double d2 = ((double)p[2] - o[2]) * ((double)p[2] - o[2]) + ((double)p[0] - o[0]) * ((double)p[0] - o[0]);
    return d2 > 0.000001 ? capped_light(k / d2) : 0;
}

static RefGrid ref_planes_grid(int32_t phase)
{
    RefGrid g = new_grid(17, 13);
    int a = phase & 255;
    for (int col = 0; col <= 16; col++)
        for (int row = 0; row <= 12; row++) {
            float d[3], o[3], p[3];
            turned_ray((float)(32 * col - 256), (float)(32 * row - 192), 256.0f, a, a, a, d, o);
            double h = d[1] > 0 ? 61 : 59;
            // For a ray with d[1] below zero t comes out negative: d[1] = o[1] = -0.5 gives 59.5 /
            // -0.5 = -119, and the point lands at height 59. A level ray divides by zero and
            // yields an infinite t, which DegenerateRaysGiveTheDefinedIntegers pins down.
            float t = (float)((h - o[1]) / d[1]);
            for (int k = 0; k < 3; k++)
                p[k] = (float)((double)d[k] * t + o[k]);
            g.at(g.u, col, row) = ftoi(std::fabs(p[0]) * 0.3 * 256.0);
            g.at(g.v, col, row) = ftoi(std::fabs(p[2]) * 0.3 * 256.0);
            g.at(g.l, col, row) = inverse_square_light(p, o, 1000000.0);
        }
    return g;
}

static RefGrid ref_tunnel2_grid(int32_t phase)
{
    RefGrid g = new_grid(17, 13);
    // The table index needs a phase of zero or more, since % keeps the sign of a negative one. All
    // three angles depend on the phase modulo 256 only, so this view repeats every 256 phases.
    int a1 = (costab127[phase % 256] + 128) & 255, a2 = phase & 255, a3 = (int)(-(int64_t)phase & 255);
    for (int col = 0; col <= 16; col++)
        for (int row = 0; row <= 12; row++) {
            float d[3], o[3], p[3];
            turned_ray((float)(32 * col - 256), (float)(32 * row - 192), 256.0f, a1, a2, a3, d, o);
            float t = ref_cylinder(d, o, false);
            for (int k = 0; k < 3; k++)
                p[k] = (float)((double)d[k] * t + o[k]);
            g.at(g.u, col, row) = ftoi(std::fabs(p[2]) * 0.03 * 256.0);
            // The arguments are in the other order from the tunnel's, so the angle is measured
            // from the y axis, not from the x axis.
            g.at(g.v, col, row) = ftoi(std::fabs(std::atan2((double)p[0], (double)p[1]) * 256.0 / PI) * 256.0);
            g.at(g.l, col, row) = inverse_square_light(p, o, 100000.0);
        }
    return g;
}

// Interpolation as the pixel pass defines it: 32-bit differences >> 4 on
// 16-pixel blocks (tunnel), or 16-bit differences >> 5 on 32-pixel blocks.
static int32_t ref_step(int32_t b, int32_t a, int n)
{
    // Subtracting as unsigned makes wrapping well defined, which the random grids rely on. The
    // shift then rounds down, not toward zero: -1 >> 4 is -1 while 15 >> 4 is 0.
    int32_t d = (int32_t)((uint32_t)b - (uint32_t)a);
    if (n == 16)
        return d >> 4;
    // Only the low 16 bits of the difference count, read as signed. A difference of 40000 becomes
    // -25536 and steps by -798, and one of 65536 gives no step at all.
    return (int32_t)(int16_t)(uint16_t)d >> 5;
}

static int32_t wrap_add(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

// The values are indices: they select the name in fx_names, the row in module_grid and the effect
// in fx_run. Their order must agree with all three.
enum Effect { TUNNEL, TUBE, PLANES, TUNNEL2 };

// Works block by block. Each block starts afresh from its four corners, so the rounding of the
// steps does not build up across the picture. Within a block the left and right edges move down by
// fixed steps, and each row is walked from left to right between them.
static void ref_pixels(Effect e, RefGrid& g, const uint8_t* tex, uint8_t* dst, int32_t phase,
                       int32_t blend, const uint8_t* bg)
{
    int n = e == TUNNEL ? 16 : 32;
    for (int r = 0; r < 384 / n; r++)
        for (int c = 0; c < 512 / n; c++) {
            std::vector<int32_t>* grids[3] = {&g.u, &g.v, &g.l};
            int32_t left[3], right[3], ls[3], rs[3], cur[3], hs[3];
            for (int k = 0; k < 3; k++) {
                int32_t tl = g.at(*grids[k], c, r), tr = g.at(*grids[k], c + 1, r);
                int32_t bl = g.at(*grids[k], c, r + 1), br = g.at(*grids[k], c + 1, r + 1);
                left[k] = tl;
                right[k] = tr;
                ls[k] = ref_step(bl, tl, n);
                rs[k] = ref_step(br, tr, n);
            }
            for (int j = 0; j < n; j++) {
                int y = n * r + j;
                for (int k = 0; k < 3; k++) {
                    // The horizontal step is taken anew for each row from the edges as they stand,
                    // before they move on at the end of the loop. Deriving it once per block would
                    // give different low bits.
                    hs[k] = ref_step(right[k], left[k], n);
                    cur[k] = left[k];
                }
                for (int x = n * c; x < n * c + n; x++) {
                    int32_t u = cur[0], v = cur[1], l = cur[2];
                    uint32_t index;
                    // Divisions here round toward zero for negative values, so replacing them with
                    // shifts changes the texel: -100 / 64 is -1, but -100 >> 6 is -2.
                    if (e == TUNNEL)
                        index = (uint32_t)(v / 128) * 256 + (uint32_t)(u / 64);
                    else if (e == TUBE) {
                        int32_t w = (int32_t)((uint32_t)phase + (uint32_t)(int16_t)(uint16_t)(v / 64));
                        // The phase enters twice, as 2 columns and as 1 row through w, 258 texels
                        // a step in all. EveryPassMatchesTheTranscriptionOnWildGrids hands the
                        // same sum to fx_pixels as one offset.
                        index = (uint32_t)(u / 64) + 2u * (uint32_t)phase + 256u * (uint32_t)w;
                    } else if (e == PLANES)
                        index = (uint32_t)(u / 128) + (uint32_t)phase +
                                256u * (uint32_t)(int32_t)(int16_t)(uint16_t)(v / 128);
                    else
                        index = (uint32_t)(u / 256) + 256u * (uint32_t)(int32_t)(int16_t)(uint16_t)(v / 256);
                    // Wraps the index into the 65536 texels, so whatever u, v and phase hold, the
                    // last byte read is 65535 * 3 + 2 = 196607, the end of the texture.
                    index &= 0xffff;
                    int64_t s = e == PLANES ? l / 128 : l / 256;
                    int off = (y * 512 + x) * 3;
                    for (int k = 0; k < 3; k++) {
                        int64_t t = tex[index * 3 + k];
                        // The tube multiplies by the unreduced light and shifts once: texel 255 at
                        // light 8960 gives 139. The others reduce the light first, so a full 63
                        // gives 255 * 63 >> 7 = 125. The 64-bit product holds even an INT32_MIN
                        // light, and the cast keeps the low byte without clamping.
                        uint8_t ck = e == TUBE ? (uint8_t)((t * l) >> 14) : (uint8_t)((t * s) >> 7);
                        if (e == TUNNEL && blend)
                            dst[off + k] = (uint8_t)((bg[off + k] >> 2) + 2 * ck);
                        else
                            dst[off + k] = ck;
                    }
                    for (int k = 0; k < 3; k++)
                        cur[k] = wrap_add(cur[k], hs[k]);
                }
                for (int k = 0; k < 3; k++) {
                    left[k] = wrap_add(left[k], ls[k]);
                    right[k] = wrap_add(right[k], rs[k]);
                }
            }
        }
}

static RefGrid ref_grid(Effect e, int32_t phase)
{
    switch (e) {
    case TUNNEL: return ref_tunnel_grid(phase);
    case TUBE: return ref_tube_grid(phase);
    case PLANES: return ref_planes_grid(phase);
    default: return ref_tunnel2_grid(phase);
    }
}

// Without a background the destination stands in as a valid pointer; it is not read, because those
// calls leave blend at 0. The loops in ref_pixels overwrite the whole 0x5a fill.
static Bytes ref_effect(Effect e, const Bytes& tex, int32_t phase, int32_t blend = 0, const Bytes* bg = nullptr)
{
    Bytes dst(PICTURE_BYTES, 0x5a);
    RefGrid g = ref_grid(e, phase);
    ref_pixels(e, g, tex.data(), dst.data(), phase, blend, bg ? bg->data() : dst.data());
    return dst;
}

// ---- the routines under test ----

static Bytes run_effect(Effect e, const Bytes& tex, int32_t phase, int32_t blend = 0, const Bytes* bg = nullptr)
{
    // The fill makes a pixel that the effect fails to write show up as 0x5a against the reference,
    // unless the expected byte happens to be the same.
    Bytes dst(PICTURE_BYTES, 0x5a);
    fx_run(e, tex.data(), dst.data(), phase, blend, bg ? bg->data() : nullptr);
    return dst;
}

static const char* effect_name(Effect e)
{
    return fx_names[e];
}

// Returns the array that the latest run of that effect filled, so run_effect has to come first.
// The rows follow the order of Effect, and k is 0 for u, 1 for v and 2 for light.
static const int32_t* module_grid(Effect e, int k)
{
    static const int32_t* grids[4][3] = {{tunnel_u, tunnel_v, tunnel_l},
                                         {tube_u, tube_v, tube_l},
                                         {planes_u, planes_v, planes_l},
                                         {tunnel2_u, tunnel2_v, tunnel2_l}};
    return grids[e][k];
}

// Deterministic textures of exactly 196,608 bytes (so a read past the
// texture shows under the address sanitizer).
static Bytes noise_bytes(uint32_t seed, size_t size)
{
    Bytes b(size);
    // The shifts below would turn a zero state into zeros for ever, hence the scrambled seed plus
    // one. The golden hashes depend on this exact sequence, so changing any constant here
    // invalidates the whole table.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = (uint8_t)(x >> 24);
    }
    return b;
}

static Bytes pattern_texture()
{
    Bytes t(196608);
    for (int row = 0; row < 256; row++)
        for (int col = 0; col < 256; col++) {
            uint8_t* p = &t[(row * 256 + col) * 3];
            // The first two bytes carry the texel's own column and row, and the third a
            // checkerboard of 16-texel squares, so a wrong lookup shows where it came from.
            p[0] = (uint8_t)col;
            p[1] = (uint8_t)row;
            p[2] = (uint8_t)(((row >> 4) ^ (col >> 4)) & 1 ? 255 : 40);
        }
    return t;
}

// Expects want to be at least as long as got. Byte 1541, for instance, is byte 2 of pixel 513,
// reported as (1, 1).
static std::string first_difference(const Bytes& got, const Bytes& want)
{
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i]) {
            std::ostringstream s;
            s << "first difference at pixel (" << (i / 3) % 512 << ", " << (i / 3) / 512 << ") byte "
              << i % 3 << ": " << (int)got[i] << " instead of " << (int)want[i];
            return s.str();
        }
    return "";
}

struct Effects : ::testing::Test {
    static void SetUpTestSuite() { degtbl(); mekktbl(); }
    void TearDown() override
    {
        // Runs after a failed ASSERT as well, so a test that stops half way does not leave its
        // path or thread count to the next one.
        fx_path = 0;
        band_set_threads(0);
    }
};

// ---- grids ----

TEST_F(Effects, GridPointsMatchTheTranscription)
{
    const int32_t phases[] = {0, 1, 2, 37, 100, 255, 256, 257, 300, 511, 512, 1000, 2147483647};
    const Effect effects[] = {TUNNEL, TUBE, PLANES, TUNNEL2};
    Bytes tex = pattern_texture();
    // The points are cast in bands of rows: on one thread, on three (uneven
    // bands) and on sixteen (more than the 13 rows of most grids).
    for (int32_t threads : {1, 3, 16})
        for (Effect e : effects)
            for (int32_t phase : phases) {
                band_set_threads(threads);
                // The picture is thrown away; the call is made for the grids it leaves behind.
                run_effect(e, tex, phase);
                RefGrid g = ref_grid(e, phase);
                std::vector<int32_t>* want[3] = {&g.u, &g.v, &g.l};
                for (int k = 0; k < 3; k++)
                    for (int i = 0; i < g.cols * g.rows; i++)
                        ASSERT_EQ(module_grid(e, k)[i], (*want[k])[i])
                            << effect_name(e) << " phase " << phase << " value " << "uvl"[k] << " point ("
                            << i % g.cols << ", " << i / g.cols << "), " << threads << " threads";
            }
}

TEST_F(Effects, DegenerateRaysGiveTheDefinedIntegers)
{
    Bytes tex = pattern_texture();
    // The tunnel's axis ray at phases that are multiples of 256: t = -0,
    // P = O, light 20000 / -0 = -infinity.
    for (int32_t phase : {0, 256, 512, 1024}) {
        run_effect(TUNNEL, tex, phase);
        // The ray is (0, 0, 1) after normalizing, so u is 1 * 0.03 * 256 = 7.68, cut to 7.
        EXPECT_EQ(tunnel_u[0], 7) << phase;
        EXPECT_EQ(tunnel_v[0], 0) << phase;
        EXPECT_EQ(tunnel_l[0], INT32_MIN) << phase;
    }
    // The planes' middle ray at phase 0 (mod 256) is level: t = +infinity,
    // P = (NaN, NaN, +infinity), d2 NaN, so the light is 0, not the cap.
    for (int32_t phase : {0, 256, 768}) {
        run_effect(PLANES, tex, phase);
        // Row 6, column 8 of a grid 17 points wide: 32 * 8 - 256 and 32 * 6 - 192 are both 0, so
        // this ray points straight ahead.
        int i = 6 * 17 + 8;
        EXPECT_EQ(planes_u[i], INT32_MIN) << phase;
        EXPECT_EQ(planes_v[i], INT32_MIN) << phase;
        EXPECT_EQ(planes_l[i], 0) << phase;
    }
}

// ---- the pixel pass on small fixtures ----

static int32_t texel_of(const Bytes& pic, int x, int y, int k)
{
    return pic[(y * 512 + x) * 3 + k];
}

TEST_F(Effects, PixelPassFixtures)
{
    // Constant grids except where a case sets a corner.  Texture: blue =
    // column, green = row, red = 255 (so the light shows in red).
    Bytes tex(196608);
    for (int i = 0; i < 65536; i++) {
        tex[i * 3] = (uint8_t)(i & 255);
        tex[i * 3 + 1] = (uint8_t)(i >> 8);
        tex[i * 3 + 2] = 255;
    }
    // Two rows traced: u = 256 * 64 is column 256, and texel 256 is column 0 of row 1, so blue is
    // 0 and green 1. An edge starting at 320 with a step of -1 has 319 in row 1, and 319 / 64 = 4;
    // a step rounded to 0 would show 5.
    struct Case {
        const char* what;
        Effect e;                  // parameters as that effect uses them
        int32_t u, v, l;           // constant grid values
        int32_t bl_u;              // bottom-left corner of block (0, 0) for u (if not u)
        int32_t blend, bg;         // blend switch and background byte
        int x, y;                  // pixel looked at
        int32_t blue, green, red;  // what it must hold
    } cases[] = {
        // (255 x 63) >> 7 = 125, doubled and a quarter of 255 added: 313 wraps to 57.
        {"blend wraps", TUNNEL, 0, 0, 63 * 256, 0, 1, 255, 3, 3, 63, 63, 57},
        {"blend switch 2 blends like 1", TUNNEL, 0, 0, 63 * 256, 0, 2, 255, 3, 3, 63, 63, 57},
        {"no blend: half the texel", TUNNEL, 0, 0, 63 * 256, 0, 0, 255, 3, 3, 0, 0, 125},
        // From here the light is 1.0 (s = 128, or l = 16384 for the tube): the texel itself.
        {"column 256 carries into the next row", TUNNEL, 256 * 64, 0, 32768, 256 * 64, 0, 0, 5, 5, 0, 1, 255},
        {"row 512 (v = 65536) folds onto row 0", TUNNEL, 64 * 7, 65536, 32768, 64 * 7, 0, 0, 5, 5, 7, 0, 255},
        // Left edge: difference -1 steps by -1 (320 - j), 15 steps by 0 (319).
        {"edge step of -1 is -1", TUNNEL, 320, 0, 32768, 319, 0, 0, 0, 1, 4, 0, 255},
        {"edge step of 15 is 0", TUNNEL, 319, 0, 32768, 334, 0, 0, 0, 1, 4, 0, 255},
        // v / 64 of -100 is -1, not -2: texel row 255 (the phase is 0).
        {"negative v divides toward zero", TUBE, 64 * 9, -100, 16384, 64 * 9, 0, 0, 7, 7, 9, 255, 255},
        // Light -256 at every corner: (255 x -256) >> 14 = -4, a bright 252.
        {"a negative tube light wraps bright", TUBE, 0, 0, -256, 0, 0, 0, 7, 7, 0, 0, 252},
        {"INT32_MIN light", TUNNEL, 0, 0, INT32_MIN, 0, 0, 0, 3, 3, 0, 0, 0},
        // The planes' light of 63 x 256 is s = 126: (255 x 126) >> 7 = 251.
        {"planes full light", PLANES, 128 * 3, 128 * 2, 63 * 256, 128 * 3, 0, 0, 40, 40, 2, 1, 251},
    };
    for (auto& c : cases) {
        int cols = c.e == TUNNEL ? 33 : 17, rows = c.e == TUNNEL ? 25 : 13;
        std::vector<int32_t> gu(cols * rows, c.u), gv(cols * rows, c.v), gl(cols * rows, c.l);
        // Index cols is the first point of the second row, the bottom left corner of block (0, 0).
        // It is also a corner of the block below, so a case that sets it apart from u must look at
        // a pixel in the first block.
        gu[cols] = c.bl_u;
        Bytes bg(PICTURE_BYTES, (uint8_t)c.bg);
        for (int path = 0; path < 3; path++) {
            Bytes dst(PICTURE_BYTES, 0x5a);
            // The fields are filled by position and mirror ref_pixels: 4 or 5 is the step shift, 6
            // and 7 stand for division by 64 and 128. The u and v shifts here suit the three
            // effects used in the table.
            FxPass p = {gu.data(), gv.data(), gl.data(), cols, c.e == TUNNEL ? 4 : 5, c.e != TUNNEL,
                        c.e == TUBE ? 6 : c.e == TUNNEL ? 6 : 7, c.e == TUBE ? 6 : c.e == TUNNEL ? 7 : 7,
                        0, c.e == PLANES ? 7 : 8, c.e == TUBE, c.blend, tex.data(), bg.data(), dst.data()};
            fx_path = path;
            fx_pixels(&p);
            EXPECT_EQ(texel_of(dst, c.x, c.y, 0), c.blue) << c.what << " path " << path;
            EXPECT_EQ(texel_of(dst, c.x, c.y, 1), c.green) << c.what << " path " << path;
            EXPECT_EQ(texel_of(dst, c.x, c.y, 2), c.red) << c.what << " path " << path;
        }
    }
}

TEST_F(Effects, EveryPassMatchesTheTranscriptionOnWildGrids)
{
    // Grid values over the whole 32-bit range (and the tube's light within
    // the range its fast product covers, and outside it), so that every
    // difference and running value wraps somewhere.
    Bytes tex = noise_bytes(11, 196608), bg = noise_bytes(12, PICTURE_BYTES);
    const Effect effects[] = {TUNNEL, TUBE, PLANES, TUNNEL2};
    uint32_t x = 99;
    auto next = [&x]() { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
    for (Effect e : effects)
        for (int round = 0; round < 4; round++) {
            // Wanted only for its dimensions; the loop below replaces every value.
            RefGrid g = ref_grid(e, 0);
            for (auto* grid : {&g.u, &g.v, &g.l})
                for (int32_t& value : *grid) {
                    uint32_t r = next();
                    static const int32_t special[] = {INT32_MIN, INT32_MAX, 0, -1, 65536, 32767, -32768};
                    // Round 0 draws from the extremes, round 1 from all 32-bit patterns, and the
                    // last two from -100000 to 99999, where steps are more moderate. The generator
                    // starts from a fixed value, so a failing round comes back the same on each
                    // run.
                    value = round == 0 ? special[r % 7] : round == 1 ? (int32_t)r : (int32_t)(r % 200000) - 100000;
                }
            if (e == TUBE && round == 3)
                for (int32_t& value : g.l)
                    value = (int32_t)(next() % 16385);
            int32_t phase = (int32_t)(next() & 0x7fffffff), blend = e == TUNNEL ? (int32_t)(round & 1) : 0;
            Bytes want(PICTURE_BYTES, 0x5a);
            ref_pixels(e, g, tex.data(), want.data(), phase, blend, bg.data());
            // The phase's share of the texel index, worked out in unsigned arithmetic because the
            // product may overflow. Only its low 16 bits matter after the mask.
            uint32_t add = e == TUBE ? 258u * (uint32_t)phase : e == PLANES ? (uint32_t)phase : 0;
            // The fast passes also in row bands: three (uneven), and sixteen,
            // more than the tube's twelve block rows, so that some are empty.
            for (int32_t run = 0; run < 7; run++) {
                // Runs 0 to 2 take paths 0, 1 and 2 on one thread. Runs 3 and 4 repeat path 0, and
                // runs 5 and 6 path 2, each on three and then sixteen threads.
                int32_t path = run < 3 ? run : run < 5 ? 0 : 2, threads = run < 3 ? 1 : run % 2 ? 3 : 16;
                band_set_threads(threads);
                Bytes got(PICTURE_BYTES, 0x5a);
                FxPass p = {g.u.data(), g.v.data(), g.l.data(), g.cols, e == TUNNEL ? 4 : 5, e != TUNNEL,
                            e == TUNNEL || e == TUBE ? 6 : e == PLANES ? 7 : 8,
                            e == TUNNEL ? 7 : e == TUBE ? 6 : e == PLANES ? 7 : 8, add,
                            e == PLANES ? 7 : 8, e == TUBE, blend, tex.data(), bg.data(), got.data()};
                fx_path = path;
                fx_pixels(&p);
                ASSERT_TRUE(got == want) << effect_name(e) << " round " << round << " path " << path << ", "
                                         << threads << " threads: " << first_difference(got, want);
            }
        }
}

// ---- whole pictures ----

TEST_F(Effects, PicturesMatchTheTranscriptionAtEveryPhase)
{
    // Every view (phases 0..600 cover the 256 or 512 distinct ones), large
    // phases, four textures and blending on and off.
    std::vector<Bytes> textures = {pattern_texture(), noise_bytes(1, 196608), Bytes(196608, 255),
                                   noise_bytes(2, 196608)};
    Bytes bg = noise_bytes(3, PICTURE_BYTES);
    std::vector<int32_t> phases;
    for (int32_t p = 0; p <= 600; p++)
        phases.push_back(p);
    // The values sit at 16-bit wraps and around 2^30, where doubling the phase first exceeds a
    // signed 32-bit integer, up to the largest phase.
    for (int32_t p : {65535, 65536, 65537, 1 << 24, 1073741823, 1073741824, 2147483646, 2147483647})
        phases.push_back(p);
    const Effect effects[] = {TUNNEL, TUBE, PLANES, TUNNEL2};
    for (int32_t phase : phases)
        for (Effect e : effects) {
            // The sum is unsigned because the largest phase plus the effect's number would
            // overflow an int.
            const Bytes& tex = textures[((uint32_t)phase + e) % textures.size()];
            // The -7 checks that any nonzero switch blends. Three blend settings against four
            // textures meet in every combination over twelve consecutive phases.
            int32_t blend = e == TUNNEL ? (phase % 3 == 1 ? 1 : phase % 3 == 2 ? -7 : 0) : 0;
            Bytes got = run_effect(e, tex, phase, blend, &bg);
            Bytes want = ref_effect(e, tex, phase, blend, &bg);
            // The streamed part is evaluated only when the assertion fails, so write_side_by_side
            // is not called for matching pictures.
            ASSERT_TRUE(got == want) << effect_name(e) << " phase " << phase << " blend " << blend << ": "
                                     << first_difference(got, want) << "; "
                                     << write_side_by_side(std::string(effect_name(e)) + "-" + std::to_string(phase),
                                                           got.data(), want.data());
            // The SSE2 and the plain pass too, on a sample.
            if (phase % 25 == 0 || phase > 600)
                for (int32_t path : {1, 2}) {
                    fx_path = path;
                    got = run_effect(e, tex, phase, blend, &bg);
                    // Restored before the assertion so that the next phase starts on path 0 again.
                    fx_path = 0;
                    ASSERT_TRUE(got == want) << effect_name(e) << " (path " << path << ") phase " << phase
                                             << ": " << first_difference(got, want) << "; "
                                             << write_side_by_side(std::string(effect_name(e)) + "-path" +
                                                                       std::to_string(path) + "-" + std::to_string(phase),
                                                                   got.data(), want.data());
                }
        }
}

TEST_F(Effects, BlendingOverTheDestinationItself)
{
    // The scene chain may pass the picture being drawn as its own background.
    Bytes tex = noise_bytes(4, 196608);
    Bytes start = noise_bytes(5, PICTURE_BYTES);
    for (int32_t phase : {0, 77}) {
        Bytes want = ref_effect(TUNNEL, tex, phase, 1, &start);
        Bytes dst = start;
        // Matches only if each background byte is read before the same byte is overwritten. The
        // reference blends over start, an untouched copy, and so has no such dependence.
        fx_tunnel(tex.data(), dst.data(), phase, 1, dst.data());
        EXPECT_TRUE(dst == want) << phase << ": " << first_difference(dst, want);
    }
}

// texture'[i] = texture[(i + shift) mod 65536].
static Bytes shifted(const Bytes& tex, uint32_t shift)
{
    Bytes t(196608);
    for (uint32_t i = 0; i < 65536; i++)
        std::memcpy(&t[i * 3], &tex[((i + shift) & 0xffff) * 3], 3);
    return t;
}

TEST_F(Effects, ViewsRepeatAndTexturesScroll)
{
    Bytes tex = noise_bytes(6, 196608);
    struct { Effect e; int32_t p, q; uint32_t shift; } cases[] = {
        {TUBE, 0, 256, 512},         // same view, 2 x 256 + 256 x 256 texels on: two rows
        {TUBE, 5, 261, 512},
        {PLANES, 0, 256, 256},       // one column per phase step
        {PLANES, 9, 265, 256},
        {TUNNEL2, 3, 259, 0},        // no scroll at all
        {TUNNEL, 10, 522, 0},        // the tunnel's view repeats every 512
    };
    for (auto& c : cases) {
        // The earlier phase gets the texture moved forward by shift, which should equal the later
        // phase reading the original. For the tube, 256 steps of 258 texels make 66048, or 512
        // after wrapping.
        Bytes a = run_effect(c.e, shifted(tex, c.shift), c.p);
        Bytes b = run_effect(c.e, tex, c.q);
        EXPECT_TRUE(a == b) << effect_name(c.e) << " " << c.p << " / " << c.q << ": " << first_difference(b, a);
    }
}

// ---- golden hashes ----

TEST_F(Effects, GoldenHashes)
{
    // tests/golden/effects.txt: "NAME PHASE BLEND HASH", texture and
    // background from noise_bytes.  MOLVERN_UPDATE_GOLDEN=1 rewrites it.
    std::string path = std::string(MOLVERN_SOURCE_DIR) + "/tests/golden/effects.txt";
    Bytes tex = noise_bytes(7, 196608), bg = noise_bytes(8, PICTURE_BYTES);
    std::map<std::string, std::string> golden = read_golden(path);
    // Only the presence of the variable counts, so even an empty value or 0 rewrites the table. In
    // that mode nothing is compared.
    bool update = std::getenv("MOLVERN_UPDATE_GOLDEN") != nullptr;
    std::string table = "# effect phase blend fnv1a64 (texture noise 7, background noise 8)\n";
    const Effect effects[] = {TUNNEL, TUBE, PLANES, TUNNEL2};
    for (Effect e : effects)
        for (int32_t phase : {0, 1, 100, 255, 256, 1000})
            for (int32_t blend : {0, 1}) {
                if (blend && e != TUNNEL)
                    continue;
                Bytes pic = run_effect(e, tex, phase, blend, &bg);
                char hash[17];
                std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)fnv1a64(pic.data(), pic.size()));
                std::string key = std::string(effect_name(e)) + " " + std::to_string(phase) + " " +
                                  std::to_string(blend);
                table += key + " " + hash + "\n";
                if (update)
                    continue;
                // A key absent from the table reads as an empty string and fails like a wrong
                // hash, so a new effect or phase needs the table rewritten.
                if (golden[key] != hash) {
                    // The table keeps hashes only: beside the picture made now
                    // stands the plain transcription's, the reference every
                    // pass must match.
                    Bytes want = ref_effect(e, tex, phase, blend, &bg);
                    std::string file = write_side_by_side(std::string("golden-") + effect_name(e) + "-" +
                                                              std::to_string(phase) + "-" + std::to_string(blend),
                                                          pic.data(), want.data());
                    ADD_FAILURE() << key << ": hash " << hash << ", table has '" << golden[key]
                                  << "'; the pictures: " << file;
                }
            }
    if (update)
        write_file(path, table);
}

// ---- the probe ----

TEST_F(Effects, ProbeWritesTheEffect)
{
    std::string probe = std::string(MOLVERN_BINARY_DIR) + "/molvern-probe";
    if (!std::ifstream(probe).good())
        GTEST_SKIP() << "no probe at " << probe;
    std::string dir = scratch_dir("effects-probe");
    Bytes tex = noise_bytes(9, 196608), bg = noise_bytes(10, PICTURE_BYTES);
    write_file(dir + "/tex", tex.data(), tex.size());
    write_file(dir + "/bg", bg.data(), bg.size());
    // The third run names a background but switches blending off, and must give the same picture
    // as a run without one.
    struct { Effect e; int32_t phase; const char* extra; int32_t blend; } runs[] = {
        {TUNNEL, 0, "", 0}, {TUNNEL, 300, " 1 bg", 1}, {TUNNEL, 301, " 0 bg", 0},
        {TUBE, 2, "", 0}, {PLANES, 256, "", 0}, {TUNNEL2, 100, "", 0}};
    for (auto& r : runs) {
        std::string cmd = "cd '" + dir + "' && '" + probe + "' fx " + effect_name(r.e) + " " +
                          std::to_string(r.phase) + " tex out" + r.extra;
        std::string out, err;
        ASSERT_EQ(run_command(cmd, &out, &err), 0) << cmd << ": " << err;
        Bytes got = read_file(dir + "/out");
        Bytes want = ref_effect(r.e, tex, r.phase, r.blend, &bg);
        EXPECT_TRUE(got == want) << cmd;
    }
    // Covers missing arguments, a blend switch without its background, blending on an effect other
    // than the tunnel, an unknown name, a phase that is no number or negative, an absent texture,
    // and a texture file too short to serve as background. Each must exit with 64 and print a
    // message.
    const char* wrong[] = {"fx", "fx tunnel 0 tex", "fx tunnel 0 tex out 1", "fx tube 0 tex out 1 bg",
                           "fx spiral 0 tex out", "fx tunnel x tex out", "fx tunnel -1 tex out",
                           "fx tunnel 0 bg-missing out", "fx tunnel 0 tex out 1 tex"};
    for (const char* args : wrong) {
        std::string err;
        EXPECT_EQ(run_command("cd '" + dir + "' && '" + probe + "' " + args, nullptr, &err), 64) << args;
        EXPECT_FALSE(err.empty()) << args;
    }
}
