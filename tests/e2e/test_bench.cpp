// molvern-bench as a program: a few of its lines, on every path they have,
// give the table with a ratio each; outside a data tree it says where to run
// it.  (The figures themselves are for reading, never checked here.)
//
// Earlier name of the case: bench_table -> Bench.Table.
#include <gtest/gtest.h>
#include "tests/support.h"

TEST(Bench, Table)
{
    program bench;
    bench.args = {build_path("molvern-bench"), "--benchmark_filter=^copy|fx/planes|object/skrott",
                  "--benchmark_min_time=0.01"};
    bench.dir = build_path("data");
    bench.env = headless;
    ran r = run_program(bench);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line : {"| fx planes |", "| fx planes, SSE2 path |", "| fx planes, plain path |",
                             "| object skrott |", "| object skrott, plain path |"})
        EXPECT_NE((r.out + r.err).find(line), std::string::npos) << "no line " << line << " in\n" << r.out << r.err;

    bench.args.resize(1);
    bench.dir = "/";
    r = run_program(bench);
    EXPECT_EQ(r.status, 1) << "outside a data tree";
    EXPECT_NE(r.err.find("run it in a data tree"), std::string::npos) << "no hint where to run it: " << r.err;
}
