// The row-band pool: one routine run on n bands of a picture at once, on
// the caller's thread and on helpers that wait between jobs.  A job is
// handed out by bumping a generation counter; the helpers spin on it for
// SPIN_NS (most jobs of a frame follow the last one sooner, and waking a
// sleeping thread costs the caller tens of microseconds) and then sleep on
// a condition variable, so an idle pool, or one whose jobs come seldom,
// costs nothing.  The bands are
// not dealt out in advance: each thread takes the bands of its own share
// first and then any other not yet taken, so that a helper the system has
// not yet run (a busy machine) holds nobody up; the caller waits only for
// bands that are being drawn.
#include "base/base.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

// A browser build without threads runs every job on the one thread there is.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define NO_THREADS 1
#endif

// ---- module state ----
// SPIN_NS: in the whole-demo render 96 % of the gaps between one job and
// the next are under 32 us and 99 % under 64 us, the rest a millisecond or
// more (between frames); a longer spin only burns a processor there.
enum { MAX_BANDS = 64, SPIN_NS = 50000, MAX_START = 8 };
static std::atomic<int32_t> threads_wanted{0};   // 0 until set or read from MOLVERN_THREADS
static std::atomic<int32_t> threads_most{4};     // without MOLVERN_THREADS: the processors up to this many,
static std::atomic<int32_t> threads_spare{0};    // less this many

#if !NO_THREADS

struct Pool {
    std::mutex lock;                       // guards the sleeps
    std::condition_variable start, done;
    // Odd while the caller writes the next job, even once it is out: two
    // more for each job.  A helper reads the job between two equal even
    // readings, so it never takes the fields of two jobs for one, and no
    // helper waits for another to read it.
    std::atomic<uint64_t> generation{0};
    std::atomic<int32_t> finished{0};      // bands of the current job drawn
    std::atomic<BandWork> work{nullptr};   // the current job
    std::atomic<void*> job{nullptr};
    std::atomic<int32_t> bands{0};
    std::atomic<int32_t> threads{0};       // threads the bands are meant for: each has bands / threads of its own
    // claimed[b]: the last generation whose band b a thread took.  Each on
    // a cache line of its own: the threads claim at once.
    struct alignas(64) Claim {
        std::atomic<uint64_t> generation{0};
    } claimed[MAX_BANDS];
};
static Pool* pool;                     // from the heap, never freed: the helpers outlive static destruction
static int32_t helpers;                // helper threads started
static std::atomic_flag busy = ATOMIC_FLAG_INIT;   // a job is out: another caller runs its bands itself
static thread_local int32_t in_band;   // this thread is inside a band: a nested call runs inline
static thread_local int32_t own_band;  // the band this thread takes first: 0 the caller, i for helper i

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
    return clock_ns();
}

// Waits until generation differs from seen: a spin of up to spin_ns, then
// sleep.
static uint64_t wait_for_job(uint64_t seen, int64_t spin_ns)
{
    uint64_t g = pool->generation.load(std::memory_order_acquire);
    int64_t until = 0;
    for (int32_t i = 0; g == seen && spin_ns > 0; i++) {
        pause_briefly();
        g = pool->generation.load(std::memory_order_relaxed);
        if ((i & 63) == 63 && g == seen) {
            int64_t t = now_ns();
            if (!until)
                until = t + spin_ns;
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

// Band b of job g taken, unless another thread has it.  Every band of a
// finished job was taken in its generation or later, so a thread still
// holding an older job takes nothing of a newer one.
static bool claim(int32_t b, uint64_t g)
{
    std::atomic<uint64_t>& c = pool->claimed[b].generation;
    uint64_t v = c.load(std::memory_order_acquire);
    while (v < g)
        if (c.compare_exchange_weak(v, g, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    return false;
}

// Band b of job g drawn, unless another thread has it; the last band of the
// job drawn wakes the caller.
static void take(int32_t b, uint64_t g, BandWork work, void* job, int32_t bands)
{
    if (!claim(b, g))
        return;
    work(job, b, bands);
    if (pool->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == bands) {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->done.notify_one();
    }
}

// Draws bands of job g until none is left: first the ones of its own
// share, in order, so that a band's rows stay in the cache of the core that
// drew them in the last job; then any other not yet taken, from the end of
// the other shares (whose owners work from their starts), so that a helper
// the system has not run yet holds nobody up.
static void claim_bands(uint64_t g, BandWork work, void* job, int32_t bands, int32_t threads)
{
    // A helper started earlier for a larger count has no share of its own.
    int32_t first = 0, end = 0;
    if (own_band < threads) {
        first = own_band * bands / threads;
        end = (own_band + 1) * bands / threads;
    }
    for (int32_t b = first; b < end; b++)
        take(b, g, work, job, bands);
    for (int32_t b = bands - 1; b >= 0; b--)
        if (b < first || b >= end)
            take(b, g, work, job, bands);
}

// A helper reads the job and then claims what is left of it; one that
// comes late finds nothing and waits for the next.
static void helper(int32_t index)
{
    in_band = 1;
    own_band = index;
    uint64_t seen = 0;
    // Started ahead of the first job (band_start), a helper does not spin
    // for it: the program is still busy starting up.
    for (int64_t spin = 0;; spin = SPIN_NS) {
        seen = wait_for_job(seen, spin);
        BandWork work;
        void* job;
        int32_t bands, threads;
        for (;;) {
            seen = pool->generation.load(std::memory_order_acquire);
            if (seen & 1) {
                pause_briefly();
                continue;
            }
            work = pool->work.load(std::memory_order_relaxed);
            job = pool->job.load(std::memory_order_relaxed);
            bands = pool->bands.load(std::memory_order_relaxed);
            threads = pool->threads.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (pool->generation.load(std::memory_order_relaxed) == seen)
                break;
        }
        claim_bands(seen, work, job, bands, threads);
    }
}

// Helpers for n threads in all, started as first needed; fewer when the
// system gives fewer.  Only called while busy is held.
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
void run_bands_n(BandWork work, void* job, int32_t)
{
    work(job, 0, 1);
}

void band_start()
{
}
#else
void run_bands_n(BandWork work, void* job, int32_t count)
{
    int32_t n = band_threads();
    if (n > 1 && !in_band && !busy.test_and_set(std::memory_order_acquire)) {
        grow(n);
        if (helpers > 0) {
            // Helpers started earlier for a larger count may claim bands too.
            int32_t threads = n < helpers + 1 ? n : helpers + 1;
            int32_t bands = count > 0 ? (count < MAX_BANDS ? count : MAX_BANDS) : threads;
            uint64_t g = pool->generation.load(std::memory_order_relaxed) + 2;
            pool->generation.store(g - 1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
            pool->work.store(work, std::memory_order_relaxed);
            pool->job.store(job, std::memory_order_relaxed);
            pool->bands.store(bands, std::memory_order_relaxed);
            pool->threads.store(threads, std::memory_order_relaxed);
            pool->finished.store(0, std::memory_order_relaxed);
            pool->generation.store(g, std::memory_order_release);
            {
                // A helper about to sleep tests generation under the lock:
                // taking it here means none misses the wake-up.
                std::lock_guard<std::mutex> hold(pool->lock);
            }
            pool->start.notify_all();
            in_band = 1;
            claim_bands(g, work, job, bands, threads);
            in_band = 0;
            for (int32_t i = 0; i < 4096 && pool->finished.load(std::memory_order_acquire) < bands; i++)
                pause_briefly();
            if (pool->finished.load(std::memory_order_acquire) < bands) {
                std::unique_lock<std::mutex> hold(pool->lock);
                pool->done.wait(hold, [&] { return pool->finished.load(std::memory_order_acquire) == bands; });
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

void run_bands(BandWork work, void* job)
{
    run_bands_n(work, job, 0);
}

void band_set_threads(int32_t n)
{
    threads_wanted = n < 0 ? 0 : n > MAX_BANDS ? MAX_BANDS : n;
}

void band_set_default(int32_t most, int32_t spare)
{
    threads_most = most < 1 ? 1 : most > MAX_BANDS ? MAX_BANDS : most;
    threads_spare = spare < 0 ? 0 : spare;
}

int32_t quota_processors(const char* text)
{
    long long quota = 0, period = 0;
    char end = 0;
    if (std::sscanf(text, "%lld %lld%c", &quota, &period, &end) < 2 || quota <= 0 || period <= 0 ||
        (end && end != '\n'))
        return 0;
    long long n = (quota + period - 1) / period;
    return n > MAX_BANDS ? MAX_BANDS : (int32_t)n;
}

// The smallest quota of the process's cgroup (v2) and those above it; 0 for
// none.
static int32_t cgroup_processors()
{
    std::string path;
    if (FILE* f = std::fopen("/proc/self/cgroup", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "0::", 3) == 0) {
                path = line + 3;
                while (!path.empty() && (path.back() == '\n' || path.back() == '/'))
                    path.pop_back();
            }
        std::fclose(f);
    }
    int32_t least = 0;
    for (;;) {
        if (FILE* f = std::fopen(("/sys/fs/cgroup" + path + "/cpu.max").c_str(), "r")) {
            char text[128] = "";
            if (std::fgets(text, sizeof text, f)) {
                int32_t n = quota_processors(text);
                if (n > 0 && (least == 0 || n < least))
                    least = n;
            }
            std::fclose(f);
        }
        size_t cut = path.rfind('/');
        if (path.empty() || cut == std::string::npos)
            return least;
        path.resize(cut);
    }
}

int32_t usable_processors()
{
    static std::atomic<int32_t> known{0};
    int32_t n = known.load(std::memory_order_relaxed);
    if (n > 0)
        return n;
#if defined(__linux__)
    cpu_set_t mask;
    n = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
    int32_t quota = cgroup_processors();
    if (quota > 0 && (n <= 0 || quota < n))
        n = quota;
#endif
    if (n <= 0) {
        unsigned cores = std::thread::hardware_concurrency();
        n = cores >= 1 ? (int32_t)cores : 1;
    }
    known.store(n, std::memory_order_relaxed);
    return n;
}

// MOLVERN_THREADS, or 0 when it is unset (or not a count: said once).
static int32_t threads_asked()
{
    static std::atomic<int32_t> asked{-1};
    int32_t n = asked.load(std::memory_order_relaxed);
    if (n < 0) {
        n = env_int("molvern", "MOLVERN_THREADS", 0, 1, MAX_BANDS);
        asked.store(n, std::memory_order_relaxed);   // two threads reading it at once read the same
    }
    return n;
}

int32_t band_threads()
{
    if (threads_wanted > 0)
        return threads_wanted;
    int32_t n = threads_asked();
    if (n == 0) {
        int32_t most = threads_most, free = usable_processors() - threads_spare;
        n = free < 1 ? 1 : free < most ? free : most;
    }
    threads_wanted = n;
    return n;
}

int32_t start_threads()
{
    int32_t n = threads_asked();
    if (n == 0) {
        n = usable_processors();
        n = n < MAX_START ? n : MAX_START;
    }
    return n;
}

// ---- copies in bands ----

struct CopyJob {
    uint8_t* dst;
    const uint8_t* src;         // null: fill with `fill`
    size_t bytes;
    int fill;
};

// Band b copies from the b-th cut to the next, cuts on 64-byte steps.
static void copy_band(void* job, int32_t band, int32_t bands)
{
    const CopyJob* c = (const CopyJob*)job;
    size_t lo = c->bytes / 64 * (size_t)band / (size_t)bands * 64;
    size_t hi = band + 1 == bands ? c->bytes : c->bytes / 64 * (size_t)(band + 1) / (size_t)bands * 64;
    if (c->src)
        std::memcpy(c->dst + lo, c->src + lo, hi - lo);
    else
        std::memset(c->dst + lo, c->fill, hi - lo);
}

void copy_bands(void* dst, const void* src, size_t bytes)
{
    if (bytes < 65536) {
        std::memcpy(dst, src, bytes);
        return;
    }
    CopyJob job = {(uint8_t*)dst, (const uint8_t*)src, bytes, 0};
    run_bands(copy_band, &job);
}

void fill_bands(void* dst, int byte, size_t bytes)
{
    if (bytes < 65536) {
        std::memset(dst, byte, bytes);
        return;
    }
    CopyJob job = {(uint8_t*)dst, nullptr, bytes, byte};
    run_bands(copy_band, &job);
}
