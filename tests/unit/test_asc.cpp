/*
 * Feeds small ASC texts to load_asc and checks the mesh or the error report that comes back. Each
 * test gets a fresh directory in SetUp, which must run before asc_file, because asc_file writes
 * there under the next serial number. The third argument of load_asc switches baking of normals
 * and texture coordinates on, and the fourth takes a Report or null. Meshes that load are given
 * back with free_object.
 */
#include "engine3d/engine3d.h"
#include "tests/support.h"
#include <regex>
#include <gtest/gtest.h>
#include <cstring>
#include <unistd.h>

namespace {
std::string dir;
int serial;

std::string asc_file(const std::string& text)
{
    std::string path = dir + "/o" + std::to_string(serial++) + ".asc";
    write_file(path, text);
    return path;
}

// One triangle c = (0, 0, 0), b = (0, 1, 0), a = (nz, 0, -nx): its unit
// normal points along (nx, 0, nz).
std::string triangle(const char* ax, const char* az)
{
    // Corner a is vertex 0, so ax is the normal's z and az its negated x: "0.8" and "-0.6" give
    // (0.6, 0, 0.8). The numbers come as text so that a case decides the exact digits the loader
    // reads.
    return std::string("Tri-mesh, Vertices: 3 Faces: 1\r\nVertex list:\r\n") +
           "Vertex 0: X: " + ax + " Y: 0 Z: " + az + "\r\n" +
           "Vertex 1: X: 0 Y: 1 Z: 0\r\nVertex 2: X: 0 Y: 0 Z: 0\r\n" +
           "Face list:\r\nFace 0: A:0 B:1 C:2 AB:1 BC:1 CA:1\r\n";
}

struct Asc : ::testing::Test {
    // A directory of its own: ctest runs the tests of a suite side by side.
    void SetUp() override
    {
        std::string name = std::string("asc-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = scratch_dir(name.c_str());
    }
};
}

TEST_F(Asc, ReadsTheListsByKeywordAndIgnoresTheFileNumbers)
{
    // A word before each keyword, CRLF lines, a page footer inside the list,
    // numbers out of order, a label joined to its number, extra fields.
    std::string path = asc_file(
        "Named object: \"Box\"\r\nTri-mesh, Vertices: 4     Faces: 2\r\n"
        "Vertex list:\r\n"
        "Vertex 9:  X: 1.5     Y: -2     Z: 3e1\r\n"
        "Vertex 3:  X: 4  Y: 5  Z: 6   U: 0.5  V: 0.5\r\n"
        "\r\n                  Page 1\r\n\r\n"
        "Vertex 0:  X:7 Y: 8 Z: 9\r\n"
        "Vertex 1:  X: -1 Y: .25 Z: 0\r\n"
        "Face list:\r\n"
        "Face 5:    A:0 B:2 C:3 AB:1 BC:1 CA:0\r\nMaterial:\"RED PLASTIC\"\r\nSmoothing:  1, 2\r\n"
        "Face 0:    A:3 B:1 C:0 AB:1 BC:1 CA:1\r\n");
    Mesh m = {};
    EXPECT_EQ(load_asc(path.c_str(), &m, 0, nullptr), 0);
    ASSERT_EQ(m.vertex_count, 4);
    ASSERT_EQ(m.face_count, 2);
    // Position in the list counts, not the printed number: "Vertex 9" comes first and is index 0,
    // "Face 5" is faces[0]. The face corners use these positions too, so C:3 means the line
    // printed as "Vertex 1".
    struct { float x, y, z; } want[] = {{1.5f, -2, 30}, {4, 5, 6}, {0, 8, 9}, {-1, 0.25f, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m.vertices[i].x, want[i].x) << i;   // "X:7" is one token: x is never read
        EXPECT_EQ(m.vertices[i].y, want[i].y) << i;
        EXPECT_EQ(m.vertices[i].z, want[i].z) << i;
    }
    EXPECT_EQ(m.faces[0].a, 0);
    EXPECT_EQ(m.faces[0].b, 2);
    EXPECT_EQ(m.faces[0].c, 3);
    EXPECT_EQ(m.faces[1].a, 3);
    EXPECT_EQ(m.faces[1].b, 1);
    EXPECT_EQ(m.faces[1].c, 0);
    // Right after loading, the working vertices are an exact copy of the model's.
    EXPECT_EQ(0, memcmp(m.vertices, m.model, 4 * sizeof(Vertex)));
    EXPECT_EQ(m.rotation[0], 0.0f);
    EXPECT_EQ(m.texture, nullptr);
    free_object(&m);
}

TEST_F(Asc, NormalsAreSumsWithoutBakingAndUnitAveragesWith)
{
    // Faces 0 and 1 meet at vertex 0; face 2 is degenerate and names vertex
    // 3 twice.
    std::string path = asc_file(
        "Vertices: 4 Faces: 3 Vertex list:\n"
        "Vertex 0: X: 0 Y: 0 Z: 0\nVertex 1: X: 1 Y: 0 Z: 0\n"
        "Vertex 2: X: 0 Y: 1 Z: 0\nVertex 3: X: 0 Y: 0 Z: 1\n"
        "Face list:\nFace 0: A:1 B:2 C:0\nFace 1: A:3 B:2 C:0\nFace 2: A:3 B:3 C:1\n");
    Mesh m = {};
    EXPECT_EQ(load_asc(path.c_str(), &m, 0, nullptr), 0);
    // Face 0: (1,0,0) x (0,1,0) = (0,0,1); face 1: (0,0,1) x (0,1,0) = (-1,0,0).
    EXPECT_EQ(m.faces[0].nz, 1.0f);
    EXPECT_EQ(m.faces[1].nx, -1.0f);
    const Vertex& v0 = m.model[0];
    EXPECT_EQ(v0.use_count, 2);
    EXPECT_EQ(v0.nx, -1.0f);
    EXPECT_EQ(v0.nz, 1.0f);   // a sum, not a unit vector
    // Corners are counted, not faces: vertex 3 is a corner of face 1 once and of face 2 twice. The
    // degenerate face adds to the count although its normal is zero.
    EXPECT_EQ(m.model[3].use_count, 3);
    EXPECT_EQ(m.model[1].use_count, 2);
    free_object(&m);

    // The same file again, now baked, into the Mesh that free_object has just released.
    EXPECT_EQ(load_asc(path.c_str(), &m, 1, nullptr), 0);
    const float h = 0.70710677f;   // (-1, 0, 1) / 2, made unit
    EXPECT_EQ(m.model[0].nx, -h);
    EXPECT_EQ(m.model[0].nz, h);
    // The low byte of -81 is 175, so u is 175 + 128 = 303: the offset is added after the masking
    // and the sum is not cut to a byte again.
    EXPECT_EQ(m.model[0].u, (int32_t)(((uint32_t)-81 & 255) + 128));   // T(-1 x 256 / pi) = -81
    EXPECT_EQ(m.model[0].v, 128);
    EXPECT_EQ(0, memcmp(m.vertices, m.model, 4 * sizeof(Vertex)));
    free_object(&m);
}

TEST_F(Asc, BakedTextureCoordinatesKeepTheLowByteOfTheTruncatedQuotient)
{
    // The quotient is nx / nz x 256 / pi, truncated towards zero; u is its low byte plus 128. In
    // the first case 0.75 x 81.49 = 61.1, so u = 61 + 128 = 189; in the second, 110 + 128 = 238.
    // With nz = 0 there is no quotient, and both coordinates stay 0.
    struct { const char *ax, *az; int32_t u, v; } cases[] = {
        {"0.8", "-0.6", 189, 128},     // normal (0.6, 0, 0.8): T(61.1) = 61
        {"1", "1.8", 238, 128},        // quotient -146.7: T = -146, low byte 110
        {"1e-9", "-1", 128, 128},      // beyond 32 bits: -2147483648, low byte 0
        {"0", "-1", 0, 0},             // nz = 0: never set
    };
    for (auto& c : cases) {
        Mesh m = {};
        EXPECT_EQ(load_asc(asc_file(triangle(c.ax, c.az)).c_str(), &m, 1, nullptr), 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(m.model[i].u, c.u) << c.ax << " " << c.az << " vertex " << i;
            EXPECT_EQ(m.model[i].v, c.v) << c.ax << " " << c.az << " vertex " << i;
        }
        free_object(&m);
    }
}

TEST_F(Asc, NumbersRoundAsTheCLibraryRoundsThem)
{
    // Halfway cases, the limits of a float, long digit strings, and a few
    // thousand random decimals of every length and exponent.
    std::vector<std::string> nums = {
        "16777217", "16777219", "1.00000005960464477539062500", "1.0000000596046447753906251",
        "0.1", "-0", "-0.0", "0.0000", "3.4028235e38", "3.5e38", "1e-50", "1.4e-45", "7.038531e-26",
        "9007199254740993", "123456789012345678901234567890", "0.000000000000000000000000000000000001",
        "4.9406564584124654e-324", "1e22", "1e23", "8388608.5", "8388609.5", "-1166.367065", "5.", ".25"};
    uint32_t seed = 12345;
    // The seed is fixed, so a failing number comes up again on the next run. The lowest eight bits
    // are dropped because in a generator of this kind they repeat after short cycles.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffff; };
    for (int i = 0; i < 3000; i++) {
        std::string t = next() & 1 ? "-" : "";
        // One to twenty digits. A point of 0 puts the dot before the first digit, as in ".25"; a
        // point equal to len is never reached in the loop and leaves a whole number.
        int len = 1 + next() % 20, point = next() % (len + 1);
        for (int d = 0; d < len; d++) {
            if (d == point)
                t += '.';
            t += (char)('0' + next() % 10);
        }
        // About one number in three gets an exponent, from -30 to 30.
        if (next() % 3 == 0)
            t += "e" + std::to_string((int)(next() % 61) - 30);
        nums.push_back(t);
    }
    // All the numbers go into one file as x values, so vertex i must hold nums[i]; the count in
    // the header has to agree with the list.
    std::string text = "Vertices: " + std::to_string(nums.size()) + " Faces: 0 Vertex list:\n";
    for (size_t i = 0; i < nums.size(); i++)
        text += "Vertex " + std::to_string(i) + ": X: " + nums[i] + " Y: 0 Z: 0\n";
    text += "Face list:\n";
    Mesh m = {};
    EXPECT_EQ(load_asc(asc_file(text).c_str(), &m, 0, nullptr), 0);
    ASSERT_EQ(m.vertex_count, (int32_t)nums.size());
    for (size_t i = 0; i < nums.size(); i++) {
        float want = strtof(nums[i].c_str(), nullptr);
        // Comparing the bytes tells -0 from 0, which == would not.
        EXPECT_EQ(0, memcmp(&m.vertices[i].x, &want, 4)) << nums[i];
    }
    free_object(&m);
}

TEST_F(Asc, TheSameFileTwiceGivesIndependentArrays)
{
    std::string path = asc_file(triangle("1", "0"));
    Mesh a = {}, b = {};
    EXPECT_EQ(load_asc(path.c_str(), &a, 1, nullptr), 0);
    EXPECT_EQ(load_asc(path.c_str(), &b, 1, nullptr), 0);
    EXPECT_NE(a.vertices, b.vertices);
    EXPECT_NE(a.model, b.model);
    EXPECT_NE(a.faces, b.faces);
    // A write through one mesh must not show in the other, and freeing both below needs arrays
    // that are not shared.
    a.vertices[0].x = 99;
    EXPECT_EQ(b.vertices[0].x, 1.0f);
    free_object(&a);
    free_object(&b);
}

TEST_F(Asc, BadFilesReportStatus2)
{
    // The end of the file inside a scan ends silently, as the format's
    // readers always did; the rest name the file and the fault.
    const char* head = "Vertices: 2 Faces: 1 Vertex list: Vertex 0: X: 0 Y: 0 Z: 0 Vertex 1: X: 1 Y: 0 Z: 0 ";
    std::string long_token(300, 'q');
    // Each message is a regular expression searched for inside the report, so most cases give only
    // the telling part; "^$" stands for a report without text. The limits are tried just past
    // their edge: 1000001 vertices, or corner 2 where the 2 vertices are 0 and 1. 99999999999 does
    // not fit 32 bits and must still count as outside the range.
    struct { std::string text, message; } cases[] = {
        {"Tri-mesh, Vertices: 3 Fac", "^$"},
        {std::string(head) + "Face list: Face 0: A:0 B:1", "^$"},
        {std::string(head) + "Face list: Face 0: A:0 B:", "^$"},
        {"Vertices: -3 Faces: 1", "o[0-9]+\\.asc: the vertex count is outside 0\\.\\.1000000\n$"},
        {"Vertices: 1000001 Faces: 1", "the vertex count is outside"},
        {"Vertices: 99999999999 Faces: 1", "the vertex count is outside"},
        {"Vertices: x Faces: 1", "the vertex count is not a number"},
        {"Vertices: 2 Faces: -1", "the face count is outside"},
        {std::string(head) + "Face list: Face 0: A:0 B:2 C:1", "face 0: corner B names vertex 2, but there are 2 vertices\n$"},
        {std::string(head) + "Face list: Face 0: A:-1 B:0 C:1", "face 0: corner A names vertex -1,"},
        {std::string(head) + "Face list: Face 0: A:0 B:1 C:z", "face 0: corner C is not a number"},
        {"Vertices: 0 Faces: 1 Vertex list: Face list: Face 0: A:0 B:0 C:0", "corner A names vertex 0, but there are 0 vertices"},
        {"Vertices: 2 " + long_token + " Faces: 1", "a token is longer than 255 characters"},
        {std::string(head) + "Face list: Face " + std::string(300, '7'), "a number is longer than 255 characters"},
    };
    for (auto& c : cases) {
        std::string path = asc_file(c.text);
        Mesh m = {};
        Report r;
        // The text is cut to 80 characters because two of the cases carry a run of 300.
        EXPECT_EQ(load_asc(path.c_str(), &m, 0, &r), 2) << c.text.substr(0, 80);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(std::regex_search(r.text, std::regex(c.message))) << r.text;
        // The silent ending names the file for the line beside it; the
        // messages name it themselves.
        if (c.message == "^$") {
            EXPECT_EQ(std::string(r.file), path);
            EXPECT_STREQ(r.reason, "the file ends inside the object");
        } else {
            EXPECT_STREQ(r.file, "");
        }
    }
    // A file that cannot be opened has status 2 as well, but here the report has all three: a
    // text, the file's name and the system's reason.
    std::string missing = dir + "/missing.asc";
    Mesh m = {};
    Report r;
    EXPECT_EQ(load_asc(missing.c_str(), &m, 0, &r), 2);
    EXPECT_STREQ(r.text, "dAh fiLe iz gONe!\n");
    EXPECT_EQ(std::string(r.file), missing);
    EXPECT_STREQ(r.reason, "No such file or directory");
}
