// The row-band pool: every band of a job runs exactly once, whatever the
// thread and band counts, and a job started from inside a band runs inline.
#include "base/base.h"
#include "tests/support.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

namespace {

// Bands may run on several threads at once, so every counter is atomic. A job needs a zeroed
// Tally, since bands == 0 means no call has arrived yet.
struct Tally {
    std::atomic<int32_t> runs[64];
    std::atomic<int32_t> wrong_count;   // calls whose bands differ from the first call's
    std::atomic<int32_t> bands;
};

void count_band(void* job, int32_t band, int32_t bands)
{
    Tally* t = (Tally*)job;
    int32_t expected = 0;
    // The first call swaps its count in for 0. Later swaps fail and load the stored count into
    // expected: with 7 stored, another 7 passes and an 8 counts as wrong.
    if (!t->bands.compare_exchange_strong(expected, bands) && expected != bands)
        t->wrong_count++;
    if (band >= 0 && band < 64)
        t->runs[band]++;
}

// Failures go to the outer job's tally, the one the test reads, because inner lives only on this
// band's stack.
void nested_band(void* job, int32_t band, int32_t bands)
{
    Tally* t = (Tally*)job;
    Tally inner = {};
    run_bands_n(count_band, &inner, 8);
    // Inside a band the pool is busy: the inner job is one band, here.
    if (inner.bands != 1 || inner.runs[0] != 1)
        t->wrong_count++;
    // The outer band is counted too, so the test also sees whether nesting lost or repeated one.
    count_band(job, band, bands);
}

class Bands : public testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so a count set there does not reach the next
    // test.
    void TearDown() override { band_set_threads(0); }
};

} // namespace

// One thread gives one band even when 12 are asked for, and 100 asked for are cut to 64.
TEST_F(Bands, EveryBandRunsOnce)
{
    // threads, bands asked for (0: one a thread), bands expected
    struct { int32_t threads, count, want; } cases[] = {
        {1, 0, 1}, {1, 12, 1}, {2, 0, 2}, {5, 0, 5}, {5, 1, 1}, {5, 7, 7}, {5, 15, 15}, {3, 64, 64}, {3, 100, 64},
    };
    for (auto& c : cases)
        for (int repeat = 0; repeat < 50; repeat++) {
            band_set_threads(c.threads);
            Tally t = {};
            run_bands_n(count_band, &t, c.count);
            ASSERT_EQ(t.bands, c.want) << c.threads << " threads, " << c.count << " bands";
            ASSERT_EQ(t.wrong_count, 0);
            // All 64 slots are checked, so a band run beyond the wanted count shows up as well as
            // a missing one.
            for (int32_t b = 0; b < 64; b++)
                ASSERT_EQ(t.runs[b], b < c.want ? 1 : 0) << "band " << b << " of " << c.want << ", " << c.threads
                                                          << " threads";
        }
}

TEST_F(Bands, JobInsideABandRunsInline)
{
    // With a single thread the inner job would be one band anyway and prove nothing about nesting.
    band_set_threads(4);
    Tally t = {};
    run_bands_n(nested_band, &t, 6);
    EXPECT_EQ(t.wrong_count, 0);
    for (int32_t b = 0; b < 6; b++)
        EXPECT_EQ(t.runs[b], 1) << "band " << b;
}

// ---- the processors the process may use ----

TEST(Processors, QuotaRoundsUp)
{
    // 150000 / 100000 is 1.5 and gives 2; 100000000 / 1000 is capped at 64. No limit, a zero quota
    // and malformed text all give 0.
    struct {
        const char* text;
        int32_t want;
    } cases[] = {{"max 100000\n", 0},
                 {"150000 100000\n", 2},
                 {"50000 100000", 1},
                 {"200000 100000\n", 2},
                 {"100000000 1000\n", 64},
                 {"0 100000\n", 0},
                 {"", 0},
                 {"12 x\n", 0},
                 {"100 100 7\n", 0}};
    for (auto& c : cases)
        EXPECT_EQ(quota_processors(c.text), c.want) << c.text;
}

// Run by AffinityMaskIsTheCount in a process of its own under taskset.
TEST(Processors, Report)
{
    if (!std::getenv("MOLVERN_TEST_REPORT_PROCESSORS"))
        GTEST_SKIP() << "run under taskset by AffinityMaskIsTheCount";
    std::printf("processors %d threads %d\n", usable_processors(), band_threads());
}

TEST(Processors, AffinityMaskIsTheCount)
{
    cpu_set_t mask;
    // The allowed processors need not start at 0, so the lists for taskset are built from this
    // mask.
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &mask))
            cpus.push_back(c);
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    // readlink writes no terminator; the size passed above leaves room for it.
    self[len] = 0;
    struct {
        size_t cpus;
        const char* env;
        const char* want;
    } cases[] = {{1, "", "processors 1 threads 1"},
                 {2, "", "processors 2 threads 2"},
                 {2, "MOLVERN_THREADS=6 ", "processors 2 threads 6"}};
    for (auto& c : cases) {
        if (cpus.size() < c.cpus)
            continue;
        std::string list = std::to_string(cpus[0]);
        if (c.cpus == 2)
            list += "," + std::to_string(cpus[1]);
        std::string out;
        // An inherited MOLVERN_THREADS is removed first, so only the case's own setting counts.
        ASSERT_EQ(run_command("env -u MOLVERN_THREADS " + std::string(c.env) +
                                  "MOLVERN_TEST_REPORT_PROCESSORS=1 taskset -c " + list + " '" + self +
                                  "' --gtest_filter=Processors.Report",
                              &out),
                  0);
        // A search, because the test runner prints lines of its own around the report.
        EXPECT_NE(out.find(c.want), std::string::npos) << list << ": " << out;
    }
}
