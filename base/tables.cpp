// Trigonometric tables and the table rotation.
#include "base/base.h"
#include <cmath>

// ---- module state ----
float sin_512[513];             // 1/512 turn steps, entries 0..511 filled by mekktbl
float cos_512[513];
int32_t sin_deg[361];           // whole degrees 0..360, 256 = 1.0
int32_t cos_deg[361];
int32_t mekktbl_counter;        // kept at module level: its end state is observable
float mekktbl_angle;

// The two wave tables are data, not computed: sintab255 is 255 sin(2 pi i/256)
// truncated, costab127 is 127 cos(2 pi i/255) rounded (period 255, not 256),
// with the two exact halves -63.5 fixed as entry 85 = -64 and entry 170 = -63.
const int32_t sintab255[256] = {
       0,    6,   12,   18,   24,   31,   37,   43,   49,   55,   61,   68,   74,   79,   85,   91,
      97,  103,  109,  114,  120,  125,  131,  136,  141,  146,  151,  156,  161,  166,  171,  175,
     180,  184,  188,  193,  197,  201,  204,  208,  212,  215,  218,  221,  224,  227,  230,  233,
     235,  237,  240,  242,  244,  245,  247,  248,  250,  251,  252,  253,  253,  254,  254,  254,
     255,  254,  254,  254,  253,  253,  252,  251,  250,  248,  247,  245,  244,  242,  240,  237,
     235,  233,  230,  227,  224,  221,  218,  215,  212,  208,  204,  201,  197,  193,  188,  184,
     180,  175,  171,  166,  161,  156,  151,  146,  141,  136,  131,  125,  120,  114,  109,  103,
      97,   91,   85,   79,   74,   68,   61,   55,   49,   43,   37,   31,   24,   18,   12,    6,
       0,   -6,  -12,  -18,  -24,  -31,  -37,  -43,  -49,  -55,  -61,  -68,  -74,  -79,  -85,  -91,
     -97, -103, -109, -114, -120, -125, -131, -136, -141, -146, -151, -156, -161, -166, -171, -175,
    -180, -184, -188, -193, -197, -201, -204, -208, -212, -215, -218, -221, -224, -227, -230, -233,
    -235, -237, -240, -242, -244, -245, -247, -248, -250, -251, -252, -253, -253, -254, -254, -254,
    -255, -254, -254, -254, -253, -253, -252, -251, -250, -248, -247, -245, -244, -242, -240, -237,
    -235, -233, -230, -227, -224, -221, -218, -215, -212, -208, -204, -201, -197, -193, -188, -184,
    -180, -175, -171, -166, -161, -156, -151, -146, -141, -136, -131, -125, -120, -114, -109, -103,
     -97,  -91,  -85,  -79,  -74,  -68,  -61,  -55,  -49,  -43,  -37,  -31,  -24,  -18,  -12,   -6,
};

const int32_t costab127[256] = {
     127,  127,  127,  127,  126,  126,  126,  125,  125,  124,  123,  122,  121,  121,  120,  118,
     117,  116,  115,  113,  112,  110,  109,  107,  105,  104,  102,  100,   98,   96,   94,   92,
      90,   87,   85,   83,   80,   78,   75,   73,   70,   68,   65,   62,   59,   57,   54,   51,
      48,   45,   42,   39,   36,   33,   30,   27,   24,   21,   18,   15,   12,    9,    5,    2,
      -1,   -4,   -7,  -10,  -13,  -16,  -19,  -23,  -26,  -29,  -32,  -35,  -38,  -41,  -44,  -47,
     -50,  -52,  -55,  -58,  -61,  -64,  -66,  -69,  -71,  -74,  -77,  -79,  -81,  -84,  -86,  -88,
     -91,  -93,  -95,  -97,  -99, -101, -103, -105, -106, -108, -110, -111, -113, -114, -115, -117,
    -118, -119, -120, -121, -122, -123, -124, -124, -125, -125, -126, -126, -127, -127, -127, -127,
    -127, -127, -127, -127, -126, -126, -125, -125, -124, -124, -123, -122, -121, -120, -119, -118,
    -117, -115, -114, -113, -111, -110, -108, -106, -105, -103, -101,  -99,  -97,  -95,  -93,  -91,
     -88,  -86,  -84,  -81,  -79,  -77,  -74,  -71,  -69,  -66,  -63,  -61,  -58,  -55,  -52,  -50,
     -47,  -44,  -41,  -38,  -35,  -32,  -29,  -26,  -23,  -19,  -16,  -13,  -10,   -7,   -4,   -1,
       2,    5,    9,   12,   15,   18,   21,   24,   27,   30,   33,   36,   39,   42,   45,   48,
      51,   54,   57,   59,   62,   65,   68,   70,   73,   75,   78,   80,   83,   85,   87,   90,
      92,   94,   96,   98,  100,  102,  104,  105,  107,  109,  110,  112,  113,  115,  116,  117,
     118,  120,  121,  121,  122,  123,  124,  125,  125,  126,  126,  126,  127,  127,  127,  127,
};

// At the multiples of 30 degrees the exact value is a multiple of 128 and
// the truncation falls on the last bit of sin and cos: 256 sin(30 degrees)
// comes out 127.99999999999999 from a correctly rounded sin, 128 from one
// that is half a unit off, and 256 needs sin 90 degrees to be exactly 1.
// These are the values a correctly rounded sin and cos give, so that the
// table does not depend on the C library's luck.  At every other degree the
// product lies more than 10^11 units of its last place from an integer:
// any sin and cos give the same entries there.
static const int32_t sin_deg_30[13] = {0, 127, 221, 256, 221, 127, 0, -128, -221, -256, -221, -128, 0};
static const int32_t cos_deg_30[13] = {256, 221, 128, 0, -127, -221, -256, -221, -128, 0, 128, 221, 256};

void degtbl()
{
    for (int32_t i = 0; i <= 360; i++) {
        double angle = (i * 3.141592653589793) / 180.0;
        // Truncated, not rounded: sin 30 degrees comes out 127, sin 210 -128.
        cos_deg[i] = ftoi(std::cos(angle) * 256.0);
        sin_deg[i] = ftoi(std::sin(angle) * 256.0);
        if (i % 30 == 0) {
            cos_deg[i] = cos_deg_30[i / 30];
            sin_deg[i] = sin_deg_30[i / 30];
        }
    }
}

void mekktbl()
{
    // The angle is summed in a float, so entry i holds the sine of that float
    // sum, not of i 2pi/512, and the loop ends after exactly 512 passes.
    // Every sine and cosine here lies over 70,000 units of a double's last
    // place away from a point halfway between two floats: any sin and cos
    // that good give the same table.
    mekktbl_counter = 0;
    mekktbl_angle = 0.0f;
    while ((double)mekktbl_angle < 6.283185307179586) {
        cos_512[mekktbl_counter] = (float)std::cos((double)mekktbl_angle);
        sin_512[mekktbl_counter] = (float)std::sin((double)mekktbl_angle);
        mekktbl_angle = fround((double)mekktbl_angle + 0.01227184630308513);
        mekktbl_counter++;
    }
}

void rotate_512(int32_t a1, int32_t a2, int32_t a3, const float* src, float* dst)
{
    // Negative angles (no caller passes one) are folded into 0..511 rather
    // than read outside the tables.
    int32_t i1 = a1 % 512, i2 = a2 % 512, i3 = a3 % 512;
    if (i1 < 0) i1 += 512;
    if (i2 < 0) i2 += 512;
    if (i3 < 0) i3 += 512;
    double c1 = cos_512[i1], s1 = sin_512[i1];
    double c2 = cos_512[i2], s2 = sin_512[i2];
    double c3 = cos_512[i3], s3 = sin_512[i3];
    double x = src[0], y = src[1], z = src[2];
    // Every stage maps (p, q) to (p cos + q sin, p sin - q cos): a reflection.
    // The stages read the floats of the one before: fround keeps those
    // roundings however the caller is optimised.
    float y1 = fround(y * c1 + z * s1);
    float z1 = fround(y * s1 - z * c1);
    float x2 = fround(x * c2 + (double)z1 * s2);
    float z2 = fround(x * s2 - (double)z1 * c2);
    float y3 = fround((double)y1 * c3 + (double)x2 * s3);
    float x3 = fround((double)y1 * s3 - (double)x2 * c3);
    dst[0] = x3;
    dst[1] = y3;
    dst[2] = z2;
}
