// The build's guards for exact arithmetic: base/base.h does not compile with
// fast-math or with excess precision (x87 arithmetic, what 32-bit x86 has by
// default), and the configuration stops on a fast-math flag.
//
// Earlier name of the case: numerics_guards -> Numerics.Guards.
#include <gtest/gtest.h>
#include "tests/support.h"

TEST(Numerics, Guards)
{
    std::string dir = scratch_dir("numerics");
    write_file(dir + "/t.cpp", "#include \"base/base.h\"\nint main() { return ftoi(1.5); }\n");
    auto compile = [&](const char* flag) {
        program cc;
        cc.args = {MOLVERN_CXX_COMPILER, "-std=c++17", "-fsyntax-only", "-I" MOLVERN_SOURCE_DIR};
        if (flag)
            cc.args.push_back(flag);
        cc.args.push_back("t.cpp");
        cc.dir = dir;
        return run_program(cc);
    };
    ran plain = compile(nullptr);
    ASSERT_EQ(plain.status, 0) << "base/base.h does not compile with the plain flags:\n" << plain.err;

    std::vector<const char*> refused = {"-ffast-math", "-ffinite-math-only"};
    if (MOLVERN_CXX_IS_GCC)
        refused.push_back("-mfpmath=387");   // x87 arithmetic on x86-64
    for (const char* flag : refused) {
        ran r = compile(flag);
        EXPECT_NE(r.status, 0) << "base/base.h compiles with " << flag;
        EXPECT_NE(r.err.find("molvern"), std::string::npos) << "no message of ours for " << flag << ":\n" << r.err;
    }

    program conf;
    conf.args = {
        MOLVERN_CMAKE_COMMAND, "-S", MOLVERN_SOURCE_DIR, "-B", dir + "/conf", "-DCMAKE_CXX_FLAGS=-O2 -ffast-math"};
    ran r = run_program(conf);
    EXPECT_NE(r.status, 0) << "the configuration accepts -ffast-math";
    EXPECT_NE((r.out + r.err).find("CMAKE_CXX_FLAGS has -ffast-math"), std::string::npos) << "no message of ours:\n"
                                                                                          << r.out << r.err;
}
