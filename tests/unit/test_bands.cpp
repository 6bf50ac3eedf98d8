// The row-band pool: every band of a job runs exactly once, whatever the
// thread and band counts, and a job started from inside a band runs inline.
#include "base/base.h"
#include <atomic>
#include <gtest/gtest.h>

namespace {

struct Tally {
    std::atomic<int32_t> runs[64];
    std::atomic<int32_t> wrong_count;   // calls whose bands differ from the first call's
    std::atomic<int32_t> bands;
};

void count_band(void* job, int32_t band, int32_t bands)
{
    Tally* t = (Tally*)job;
    int32_t expected = 0;
    if (!t->bands.compare_exchange_strong(expected, bands) && expected != bands)
        t->wrong_count++;
    if (band >= 0 && band < 64)
        t->runs[band]++;
}

void nested_band(void* job, int32_t band, int32_t bands)
{
    Tally* t = (Tally*)job;
    Tally inner = {};
    run_bands_n(count_band, &inner, 8);
    // Inside a band the pool is busy: the inner job is one band, here.
    if (inner.bands != 1 || inner.runs[0] != 1)
        t->wrong_count++;
    count_band(job, band, bands);
}

class Bands : public testing::Test {
protected:
    void TearDown() override { band_set_threads(0); }
};

} // namespace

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
            for (int32_t b = 0; b < 64; b++)
                ASSERT_EQ(t.runs[b], b < c.want ? 1 : 0) << "band " << b << " of " << c.want << ", " << c.threads
                                                          << " threads";
        }
}

TEST_F(Bands, JobInsideABandRunsInline)
{
    band_set_threads(4);
    Tally t = {};
    run_bands_n(nested_band, &t, 6);
    EXPECT_EQ(t.wrong_count, 0);
    for (int32_t b = 0; b < 6; b++)
        EXPECT_EQ(t.runs[b], 1) << "band " << b;
}
