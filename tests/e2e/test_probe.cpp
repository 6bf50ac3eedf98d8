// The probe as a program, on inputs no routine sees: an input that never
// ends (a device, a pipe) is read only one byte past the most it may hold,
// then refused with status 64 and no output written.
//
// Earlier name of the case: probe_endless_inputs ->
// Probe/EndlessInput.Refused/{smear,play,fade} (one row per command).
#include <gtest/gtest.h>
#include "tests/support.h"

namespace {

struct endless_case {
    const char* name;
    std::vector<std::string> args;   // after the probe's path; "out" is the output file
};

class EndlessInput : public ::testing::TestWithParam<endless_case> { };

TEST_P(EndlessInput, Refused)
{
    std::string dir = scratch_dir(GetParam().name);
    program p;
    p.args = {build_path("molvern-probe")};
    p.args.insert(p.args.end(), GetParam().args.begin(), GetParam().args.end());
    p.dir = dir;
    p.timeout = 60;
    ran r = run_program(p);
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("'/dev/zero' holds more than"), std::string::npos) << "no message: " << r.err;
    EXPECT_FALSE(file_exists(dir + "/out")) << "wrote an output";
}

INSTANTIATE_TEST_SUITE_P(Probe, EndlessInput,
                         ::testing::Values(endless_case{"smear", {"smear", "/dev/zero", "out"}},
                                           endless_case{"play", {"play", "/dev/zero"}},
                                           endless_case{"fade", {"fade", "/dev/zero", "/dev/zero", "1", "out"}}),
                         [](const ::testing::TestParamInfo<endless_case>& i) { return std::string(i.param.name); });

}   // namespace
