/*
 * These tests pin the sine and cosine tables, and the small numeric routines beside them, to exact
 * or tightly bounded values. The fixture runs degtbl and mekktbl once, and its tests then read the
 * results: integer degree tables, 512-step float tables, stored wave tables and rotate_512.
 * Rounding quirks are part of what is expected, so a mathematically nicer table would fail. The
 * vector and ftoi tests need no tables, and the last test checks the same tables as printed by the
 * separate probe program.
 */
#include "effects/effects.h"
#include "engine3d/engine3d.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <string>
#include "tests/support.h"

namespace {
struct Tables : ::testing::Test {
    // This runs once, before the first Tables test, so those tests must leave the tables as they
    // found them.
    static void SetUpTestSuite() { degtbl(); mekktbl(); }
};
}

TEST_F(Tables, DegreeTableTruncatesMultiplesOf30)
{
    const int deg[] = {0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 360};
    // Truncation goes toward zero and exposes the last bit of the double: sin of 30 degrees comes
    // out just below 0.5, so 256 times it gives 127, while at 210 degrees it is just below -0.5
    // and gives -128.
    const int sins[] = {0, 127, 221, 256, 221, 127, 0, -128, -221, -256, -221, -128, 0};
    const int coss[] = {256, 221, 128, 0, -127, -221, -256, -221, -128, 0, 128, 221, 256};
    for (int k = 0; k < 13; k++) {
        EXPECT_EQ(sin_deg[deg[k]], sins[k]) << deg[k];
        EXPECT_EQ(cos_deg[deg[k]], coss[k]) << deg[k];
    }
    // Between the multiples of 30 the fraction is simply cut: 256 sin 1 is about 4.47 and gives 4,
    // and 256 sin 89 is about 255.96 and gives 255, not 256.
    EXPECT_EQ(sin_deg[1], 4);
    EXPECT_EQ(sin_deg[45], 181);
    EXPECT_EQ(sin_deg[89], 255);
    EXPECT_EQ(cos_deg[1], 255);
    EXPECT_EQ(cos_deg[45], 181);
    EXPECT_EQ(cos_deg[179], -255);
}

// Every entry of the degree tables: 256 sin and 256 cos of the double angle
// (i pi) / 180, correctly rounded to double, then truncated (worked out to
// 300 bits apart from any C library).
TEST_F(Tables, DegreeTablesHoldEveryEntry)
{
    // Each line holds fifteen entries, so line r starts at 15 r degrees, counting from 0; the last
    // line holds 360 alone.
    static const int32_t want_sin[361] = {
           0,    4,    8,   13,   17,   22,   26,   31,   35,   40,   44,   48,   53,   57,   61,
          66,   70,   74,   79,   83,   87,   91,   95,  100,  104,  108,  112,  116,  120,  124,
         127,  131,  135,  139,  143,  146,  150,  154,  157,  161,  164,  167,  171,  174,  177,
         181,  184,  187,  190,  193,  196,  198,  201,  204,  207,  209,  212,  214,  217,  219,
         221,  223,  226,  228,  230,  232,  233,  235,  237,  238,  240,  242,  243,  244,  246,
         247,  248,  249,  250,  251,  252,  252,  253,  254,  254,  255,  255,  255,  255,  255,
         256,  255,  255,  255,  255,  255,  254,  254,  253,  252,  252,  251,  250,  249,  248,
         247,  246,  244,  243,  242,  240,  238,  237,  235,  233,  232,  230,  228,  226,  223,
         221,  219,  217,  214,  212,  209,  207,  204,  201,  198,  196,  193,  190,  187,  184,
         181,  177,  174,  171,  167,  164,  161,  157,  154,  150,  146,  143,  139,  135,  131,
         127,  124,  120,  116,  112,  108,  104,  100,   95,   91,   87,   83,   79,   74,   70,
          66,   61,   57,   53,   48,   44,   40,   35,   31,   26,   22,   17,   13,    8,    4,
           0,   -4,   -8,  -13,  -17,  -22,  -26,  -31,  -35,  -40,  -44,  -48,  -53,  -57,  -61,
         -66,  -70,  -74,  -79,  -83,  -87,  -91,  -95, -100, -104, -108, -112, -116, -120, -124,
        -128, -131, -135, -139, -143, -146, -150, -154, -157, -161, -164, -167, -171, -174, -177,
        -181, -184, -187, -190, -193, -196, -198, -201, -204, -207, -209, -212, -214, -217, -219,
        -221, -223, -226, -228, -230, -232, -233, -235, -237, -238, -240, -242, -243, -244, -246,
        -247, -248, -249, -250, -251, -252, -252, -253, -254, -254, -255, -255, -255, -255, -255,
        -256, -255, -255, -255, -255, -255, -254, -254, -253, -252, -252, -251, -250, -249, -248,
        -247, -246, -244, -243, -242, -240, -238, -237, -235, -233, -232, -230, -228, -226, -223,
        -221, -219, -217, -214, -212, -209, -207, -204, -201, -198, -196, -193, -190, -187, -184,
        -181, -177, -174, -171, -167, -164, -161, -157, -154, -150, -146, -143, -139, -135, -131,
        -128, -124, -120, -116, -112, -108, -104, -100,  -95,  -91,  -87,  -83,  -79,  -74,  -70,
         -66,  -61,  -57,  -53,  -48,  -44,  -40,  -35,  -31,  -26,  -22,  -17,  -13,   -8,   -4,
           0,
    };
    // This table cannot be derived by shifting the sine table: cos of 60 is 128 where sin of 30 is
    // 127, because the two doubles fall on different sides of 0.5.
    static const int32_t want_cos[361] = {
         256,  255,  255,  255,  255,  255,  254,  254,  253,  252,  252,  251,  250,  249,  248,
         247,  246,  244,  243,  242,  240,  238,  237,  235,  233,  232,  230,  228,  226,  223,
         221,  219,  217,  214,  212,  209,  207,  204,  201,  198,  196,  193,  190,  187,  184,
         181,  177,  174,  171,  167,  164,  161,  157,  154,  150,  146,  143,  139,  135,  131,
         128,  124,  120,  116,  112,  108,  104,  100,   95,   91,   87,   83,   79,   74,   70,
          66,   61,   57,   53,   48,   44,   40,   35,   31,   26,   22,   17,   13,    8,    4,
           0,   -4,   -8,  -13,  -17,  -22,  -26,  -31,  -35,  -40,  -44,  -48,  -53,  -57,  -61,
         -66,  -70,  -74,  -79,  -83,  -87,  -91,  -95, -100, -104, -108, -112, -116, -120, -124,
        -127, -131, -135, -139, -143, -146, -150, -154, -157, -161, -164, -167, -171, -174, -177,
        -181, -184, -187, -190, -193, -196, -198, -201, -204, -207, -209, -212, -214, -217, -219,
        -221, -223, -226, -228, -230, -232, -233, -235, -237, -238, -240, -242, -243, -244, -246,
        -247, -248, -249, -250, -251, -252, -252, -253, -254, -254, -255, -255, -255, -255, -255,
        -256, -255, -255, -255, -255, -255, -254, -254, -253, -252, -252, -251, -250, -249, -248,
        -247, -246, -244, -243, -242, -240, -238, -237, -235, -233, -232, -230, -228, -226, -223,
        -221, -219, -217, -214, -212, -209, -207, -204, -201, -198, -196, -193, -190, -187, -184,
        -181, -177, -174, -171, -167, -164, -161, -157, -154, -150, -146, -143, -139, -135, -131,
        -128, -124, -120, -116, -112, -108, -104, -100,  -95,  -91,  -87,  -83,  -79,  -74,  -70,
         -66,  -61,  -57,  -53,  -48,  -44,  -40,  -35,  -31,  -26,  -22,  -17,  -13,   -8,   -4,
           0,    4,    8,   13,   17,   22,   26,   31,   35,   40,   44,   48,   53,   57,   61,
          66,   70,   74,   79,   83,   87,   91,   95,  100,  104,  108,  112,  116,  120,  124,
         128,  131,  135,  139,  143,  146,  150,  154,  157,  161,  164,  167,  171,  174,  177,
         181,  184,  187,  190,  193,  196,  198,  201,  204,  207,  209,  212,  214,  217,  219,
         221,  223,  226,  228,  230,  232,  233,  235,  237,  238,  240,  242,  243,  244,  246,
         247,  248,  249,  250,  251,  252,  252,  253,  254,  254,  255,  255,  255,  255,  255,
         256,
    };
    for (int i = 0; i <= 360; i++) {
        EXPECT_EQ(sin_deg[i], want_sin[i]) << i;
        EXPECT_EQ(cos_deg[i], want_cos[i]) << i;
    }
}

TEST_F(Tables, FloatTableHoldsTheFloatSum)
{
    EXPECT_EQ(mekktbl_counter, 512);
    // A full turn should be about 6.2831853; the float steps add up to about 0.000014 more. The
    // table's angles drift the same way.
    EXPECT_EQ(mekktbl_angle, 6.283199310302734f);
    // The drift is visible near the zero crossings: at index 256 the sine is about -5.1e-6,
    // because the summed angle is already a little past pi. Recomputing each angle directly from
    // its index would lose these values.
    struct { int i; float s, c; } rows[] = {
        {0, 0.0f, 1.0f}, {1, 0.012271538f, 0.99992472f}, {128, 1.0f, -7.589671e-7f},
        {256, -5.094213e-6f, -1.0f}, {384, -1.0f, 9.548668e-6f}, {511, -0.012257571f, 0.99992490f}};
    for (auto& r : rows) {
        // The tolerance is relative, so the tiny drift values are still checked to about six
        // digits; the added 1e-12 keeps the bound above zero where the expected value is 0.
        EXPECT_NEAR(sin_512[r.i], r.s, std::fabs(r.s) * 1e-6 + 1e-12) << r.i;
        EXPECT_NEAR(cos_512[r.i], r.c, std::fabs(r.c) * 1e-6 + 1e-12) << r.i;
    }
    // Entry 512 is zero in both tables, so it is no copy of entry 0, whose cosine is 1. An angle
    // of 512 has to be reduced to 0 before the lookup.
    EXPECT_EQ(sin_512[512], 0.0f);
    EXPECT_EQ(cos_512[512], 0.0f);
}

TEST_F(Tables, StoredWaveTablesMatchTheirSamples)
{
    // The samples follow 255 sin(2 pi i / 256), truncated: index 63 is about 254.9 and is stored
    // as 254.
    struct { int i, v; } sins[] = {{0, 0}, {1, 6}, {2, 12}, {5, 31}, {32, 180}, {63, 254}, {64, 255},
                                   {128, 0}, {129, -6}, {192, -255}, {255, -6}};
    for (auto& s : sins)
        EXPECT_EQ(sintab255[s.i], s.v) << s.i;
    // These samples fit a period of 255 steps rather than 256: the minimum -127 stands at both 127
    // and 128, and index 255 is back at the peak of index 0. At index 64 a 256-step cosine would
    // be 0, but the table has -1.
    struct { int i, v; } coss[] = {{0, 127}, {1, 127}, {2, 127}, {3, 127}, {5, 126}, {32, 90},
                                   {63, 2}, {64, -1}, {85, -64}, {127, -127}, {128, -127},
                                   {170, -63}, {192, 2}, {255, 127}};
    for (auto& c : coss)
        EXPECT_EQ(costab127[c.i], c.v) << c.i;
}

TEST_F(Tables, RotateIsAReflectionPerStage)
{
    float v[3] = {1.5f, -2.0f, 3.25f}, r[3];
    // Three reflections make an odd number, so zero angles do not give the input back: x ends up
    // negated. Three plain rotations would return v unchanged.
    rotate_512(0, 0, 0, v, r);
    EXPECT_EQ(r[0], -1.5f);
    EXPECT_EQ(r[1], -2.0f);
    EXPECT_EQ(r[2], 3.25f);

    float z[3] = {0, 0, 1};
    rotate_512(128, 0, 0, z, r);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 1.0f);
    EXPECT_EQ(r[2], cos_512[128]);  // z1 = -cos, then reflected again by stage 2

    float a[3], b[3];
    // The angles wrap at 512: 513 becomes 1, 512 becomes 0 and 1000 becomes 488. The comparison is
    // by bytes, so even a different sign of zero would fail.
    rotate_512(513, 512, 1000, v, a);
    rotate_512(1, 0, 488, v, b);
    EXPECT_EQ(0, memcmp(a, b, sizeof a));
    float in_place[3] = {v[0], v[1], v[2]};
    // Source and destination may be the same array, so the routine must not read a component it
    // has already overwritten.
    rotate_512(77, 300, 5, in_place, in_place);
    rotate_512(77, 300, 5, v, a);
    EXPECT_EQ(0, memcmp(a, in_place, sizeof a));
}

TEST(Vectors, NormalizeAndCross)
{
    float z[3] = {0, 0, 0};
    // A zero vector has no direction and must come back as zeros; dividing by its length would
    // give NaN.
    vec_normalize(z);
    EXPECT_EQ(z[0], 0.0f);
    EXPECT_EQ(z[1], 0.0f);
    EXPECT_EQ(z[2], 0.0f);
    float v[3] = {3, 0, 4};
    // The length is 5, so the result is 3/5, 0 and 4/5.
    vec_normalize(v);
    EXPECT_EQ(v[0], 0.6f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 0.8f);
    float c[3];
    // The operands are passed as components, x axis first and then y axis; the result +z fixes
    // both the operand order and the sign.
    vec_cross(c, 1, 0, 0, 0, 1, 0);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(c[2], 1.0f);
}

TEST(Numeric, FtoiTruncatesAndSaturatesToTheMinimum)
{
    EXPECT_EQ(ftoi(61.9), 61);
    EXPECT_EQ(ftoi(-146.7), -146);
    EXPECT_EQ(ftoi(2147483647.0), 2147483647);
    // One past the largest int is the first positive value out of range. A plain C++ cast is
    // undefined there, so ftoi has to give INT32_MIN by its own rule, and for NaN and the
    // infinities as well.
    EXPECT_EQ(ftoi(2147483648.0), INT32_MIN);
    // This one is still in range, since truncation takes it to -2147483648; the next line holds
    // the first negative value that is not. A caller cannot tell the two apart from the result.
    EXPECT_EQ(ftoi(-2147483648.9), INT32_MIN);
    EXPECT_EQ(ftoi(-2147483649.0), INT32_MIN);
    EXPECT_EQ(ftoi(NAN), INT32_MIN);
    EXPECT_EQ(ftoi(INFINITY), INT32_MIN);
    EXPECT_EQ(ftoi(-INFINITY), INT32_MIN);
}

TEST(TablesProbe, PrintsEachPairOfTablesIndexByIndex)
{
    std::string out;
    ASSERT_EQ(run_command(std::string(MOLVERN_BINARY_DIR) + "/molvern-probe tables", &out), 0);
    // With a start position of 0, rfind can match only at the beginning of the output, which makes
    // this a prefix test.
    EXPECT_EQ(out.rfind("sin_deg 0 0\ncos_deg 0 256\nsin_deg 1 4\ncos_deg 1 255\n", 0), 0u);
    EXPECT_NE(out.find("sin_deg 210 -128\ncos_deg 210 -221\n"), std::string::npos);
    // The strings that span two tables fix the order of the sections. Floats are printed as their
    // bit patterns, so 3f800000 is 1.0 and 40c90ff8 is the mekktbl_angle value 6.2831993.
    EXPECT_NE(out.find("cos_deg 360 256\nsin_512 0 00000000\ncos_512 0 3f800000\n"), std::string::npos);
    EXPECT_NE(out.find("cos_512 512 00000000\nsintab255 0 0\ncostab127 0 127\n"), std::string::npos);
    EXPECT_NE(out.find("sintab255 255 -6\ncostab127 255 127\nmekktbl_counter 512\nmekktbl_angle 40c90ff8\n"),
              std::string::npos);
    // One line per entry: 722 for the degree tables, 1026 for the float tables with their extra
    // entry 512, 512 for the wave tables and 2 for the single values, 2262 in all. Stray or
    // repeated lines that the searches above miss change this count.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * 361 + 2 * 513 + 2 * 256 + 2);
}
