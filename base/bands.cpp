// The row-band pool: one routine run on n bands of a picture at once, band 0
// on the caller's thread and the others on helpers that wait between jobs.
// A job is handed out by bumping a generation counter; the helpers spin on
// it for a short while (the next job of a frame usually comes within tens of
// microseconds) and then sleep on a condition variable, so an idle pool
// costs nothing.
#include "base/base.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

// A browser build without threads runs every job on the one thread there is.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define NO_THREADS 1
#endif

// ---- module state ----
enum { MAX_BANDS = 64, SPIN_NS = 50000 };
static std::atomic<int32_t> threads_wanted{0};   // 0 until set or read from MOLVERN_THREADS

#if !NO_THREADS

struct Pool {
    std::mutex lock;
    std::condition_variable start, done;
    std::atomic<uint64_t> generation{0};   // one more for each job handed out
    std::atomic<int32_t> running{0};       // helpers still on the current job
    BandWork work;                         // the current job, set before generation moves
    void* job;
    int32_t bands;
};
static Pool* pool;                     // from the heap, never freed: the helpers outlive static destruction
static int32_t helpers;                // helper threads started, bands 1..helpers
static std::atomic_flag busy = ATOMIC_FLAG_INIT;   // a job is out: another caller runs its bands itself
static thread_local int32_t in_band;   // this thread is inside a band: a nested call runs inline

// ---- internal helpers ----

static inline void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

static int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits until generation differs from seen: a short spin, then sleep.
static uint64_t wait_for_job(uint64_t seen)
{
    uint64_t g = pool->generation.load(std::memory_order_acquire);
    int64_t until = 0;
    for (int32_t i = 0; g == seen; i++) {
        pause_briefly();
        g = pool->generation.load(std::memory_order_acquire);
        if ((i & 63) == 63 && g == seen) {
            int64_t t = now_ns();
            if (!until)
                until = t + SPIN_NS;
            else if (t > until)
                break;
        }
    }
    if (g == seen) {
        std::unique_lock<std::mutex> hold(pool->lock);
        pool->start.wait(hold, [&] { return pool->generation.load(std::memory_order_acquire) != seen; });
        g = pool->generation.load(std::memory_order_acquire);
    }
    return g;
}

// Every helper takes part in every job, so that none reads the job's fields
// while the next one is being set up; a helper whose band is past the job's
// count only says it is done.
static void helper(int32_t band)
{
    in_band = 1;
    uint64_t seen = 0;
    for (;;) {
        seen = wait_for_job(seen);
        if (band < pool->bands)
            pool->work(pool->job, band, pool->bands);
        if (pool->running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> hold(pool->lock);
            pool->done.notify_one();
        }
    }
}

// Helpers for bands 1..n-1, started as first needed; fewer when the system
// gives fewer.  Only called while busy is held.
static void grow(int32_t n)
{
    if (!pool) {
        pool = new (std::nothrow) Pool();
        if (!pool)
            return;
    }
    while (helpers + 1 < n) {
        try {
            std::thread(helper, helpers + 1).detach();
        } catch (...) {
            break;
        }
        helpers++;
    }
}
#endif

// ---- public routines ----

#if NO_THREADS
void run_bands(BandWork work, void* job)
{
    work(job, 0, 1);
}

void band_start()
{
}
#else
void run_bands(BandWork work, void* job)
{
    int32_t n = band_threads();
    if (n > 1 && !in_band && !busy.test_and_set(std::memory_order_acquire)) {
        grow(n);
        if (helpers > 0) {
            // Helpers started earlier for a larger count still take part.
            pool->work = work;
            pool->job = job;
            pool->bands = n < helpers + 1 ? n : helpers + 1;
            pool->running.store(helpers, std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> hold(pool->lock);
                pool->generation.fetch_add(1, std::memory_order_release);
            }
            pool->start.notify_all();
            in_band = 1;
            work(job, 0, pool->bands);
            in_band = 0;
            for (int32_t i = 0; i < 4096 && pool->running.load(std::memory_order_acquire); i++)
                pause_briefly();
            if (pool->running.load(std::memory_order_acquire)) {
                std::unique_lock<std::mutex> hold(pool->lock);
                pool->done.wait(hold, [] { return pool->running.load(std::memory_order_acquire) == 0; });
            }
            busy.clear(std::memory_order_release);
            return;
        }
        busy.clear(std::memory_order_release);
    }
    work(job, 0, 1);
}

// The helpers started on a thread of their own, while the caller goes on.
static void start_helpers(int32_t n)
{
    if (busy.test_and_set(std::memory_order_acquire))
        return;   // a job is out: it starts what it needs itself
    grow(n);
    busy.clear(std::memory_order_release);
}

void band_start()
{
    int32_t n = band_threads();
    if (n <= 1)
        return;
    try {
        std::thread(start_helpers, n).detach();
    } catch (...) {
        // The first job starts them instead.
    }
}
#endif

void band_set_threads(int32_t n)
{
    threads_wanted = n < 0 ? 0 : n > MAX_BANDS ? MAX_BANDS : n;
}

int32_t band_threads()
{
    if (threads_wanted > 0)
        return threads_wanted;
    unsigned cores = std::thread::hardware_concurrency();
    int32_t n = cores >= 4 ? 4 : cores >= 1 ? (int32_t)cores : 1;
    n = env_int("molvern", "MOLVERN_THREADS", n, 1, MAX_BANDS);
    threads_wanted = n;   // two threads reading it at once read the same
    return n;
}

// ---- copies in bands ----

struct CopyJob {
    uint8_t* dst;
    const uint8_t* src;
    size_t bytes;
};

// Band b copies from the b-th cut to the next, cuts on 64-byte steps.
static void copy_band(void* job, int32_t band, int32_t bands)
{
    const CopyJob* c = (const CopyJob*)job;
    size_t lo = c->bytes / 64 * (size_t)band / (size_t)bands * 64;
    size_t hi = band + 1 == bands ? c->bytes : c->bytes / 64 * (size_t)(band + 1) / (size_t)bands * 64;
    std::memcpy(c->dst + lo, c->src + lo, hi - lo);
}

void copy_bands(void* dst, const void* src, size_t bytes)
{
    if (bytes < 65536) {
        std::memcpy(dst, src, bytes);
        return;
    }
    CopyJob job = {(uint8_t*)dst, (const uint8_t*)src, bytes};
    run_bands(copy_band, &job);
}
