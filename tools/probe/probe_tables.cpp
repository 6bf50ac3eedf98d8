// Probe commands over the tables and the vector helpers.
#include "tools/probe/probe.h"
#include "effects/effects.h"
#include "engine3d/engine3d.h"
#include <cstdio>

// Prints the sine and cosine tables and the results of the vector helpers as text on standard
// output. Each command first checks its argument count, then reads its operands from argv[1] on,
// and returns 0 once its lines are out. The table dump and the rotation both call degtbl and
// mekktbl before anything else is computed; normalize and cross call neither. Vector results all
// go through one printer, three numbers on a line.
static void print_vector(const float* v)
{
    print_float(v[0]);
    std::putchar(' ');
    print_float(v[1]);
    std::putchar(' ');
    print_float(v[2]);
    std::putchar('\n');
}

int cmd_tables(int argc, char**)
{
    expect_args(argc, 0, 0, "tables");
    degtbl();
    mekktbl();
    // One loop per pair of tables: for each index, the sine line, then the
    // cosine line.
    for (int i = 0; i <= 360; i++) {
        std::printf("sin_deg %d %d\n", i, sin_deg[i]);
        std::printf("cos_deg %d %d\n", i, cos_deg[i]);
    }
    // Index 512 is included, so 513 entries of each table are read; the byte-indexed pair below
    // stops at 255.
    for (int i = 0; i <= 512; i++) {
        std::printf("sin_512 %d ", i);
        print_float(sin_512[i]);
        std::printf("\ncos_512 %d ", i);
        print_float(cos_512[i]);
        std::putchar('\n');
    }
    for (int i = 0; i < 256; i++) {
        std::printf("sintab255 %d %d\n", i, sintab255[i]);
        std::printf("costab127 %d %d\n", i, costab127[i]);
    }
    std::printf("mekktbl_counter %d\nmekktbl_angle ", mekktbl_counter);
    print_float(mekktbl_angle);
    std::putchar('\n');
    return 0;
}

int cmd_rotate(int argc, char** argv)
{
    expect_args(argc, 6, 6, "rotate A1 A2 A3 X Y Z");
    int32_t a1 = arg_int(argv[1]), a2 = arg_int(argv[2]), a3 = arg_int(argv[3]);
    float v[3] = {arg_float(argv[4]), arg_float(argv[5]), arg_float(argv[6])};
    degtbl();
    mekktbl();
    float r[3];
    rotate_512(a1, a2, a3, v, r);
    print_vector(r);
    return 0;
}

int cmd_normalize(int argc, char** argv)
{
    expect_args(argc, 3, 3, "normalize X Y Z");
    float v[3] = {arg_float(argv[1]), arg_float(argv[2]), arg_float(argv[3])};
    // Works in place: the input array is also the result printed next.
    vec_normalize(v);
    print_vector(v);
    return 0;
}

int cmd_cross(int argc, char** argv)
{
    expect_args(argc, 6, 6, "cross AX AY AZ BX BY BZ");
    float a[6];
    // argv[0] is skipped, so BX, which is argv[4], lands in a[3].
    for (int i = 0; i < 6; i++)
        a[i] = arg_float(argv[i + 1]);
    float r[3];
    vec_cross(r, a[0], a[1], a[2], a[3], a[4], a[5]);
    print_vector(r);
    return 0;
}
