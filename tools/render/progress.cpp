// The renderer's progress: the run's length, measured by playing the music
// alone on a second copy of the module, and the bar (or, when standard
// error is no terminal, a line each tenth) counted over the frames written.
#include "tools/render/render.h"
#include "host/host.h"
#include <thread>
#include <unistd.h>

enum { BAR_WIDTH = 30 };

// ---- module state ----
static int64_t estimate;                  // frames the run is expected to draw
static int32_t estimate_ends;             // the estimate found the run's end before the cap
static std::atomic<int32_t> estimate_known;   // estimate and estimate_ends are set
static std::thread estimate_thread;       // makes the estimate while the render runs, when it may
static int64_t started_ns, last_bar_ns;
static int32_t bar_on_tty;
static int32_t last_tenth = -1;           // progress lines when stderr is not a terminal
static int64_t last_line_frames = -1;     // frames the last of them reported

// ---- the run's length ----

// The music alone played until it first shows an end status: the chain ends
// there unless the final scene has not been reached yet.  Frees m.
static int64_t estimate_frames(MusicModule* m, int64_t limit)
{
    if (!m)
        return limit;
    int64_t start = 0;   // first sample frame of the tick
    int64_t frames = limit;
    while (start < samples_after(limit - 1)) {
        const int16_t* samples;
        int32_t n, row_start, looped;
        if (music_render_tick(m, &samples, &n, &row_start, &looped) != 0 || n == 0)
            break;
        PlayStatus s;
        music_get_status(m, &s);
        if (is_end_status(s) || (opt.own_music && looped)) {
            estimate_ends = 1;
            // The first poll that has rendered into this tick sees it.
            frames = ((start + 1) * opt.fps + RENDER_RATE - 1) / RENDER_RATE;
            break;
        }
        start += n;
    }
    music_free_module(m);
    return frames < limit ? frames : limit;
}

// The second copy of the module, loaded and started; null when it cannot be
// (the bar then counts up to the limit).  Its failures are the music
// layer's to record, on the thread that reports them: so it is loaded here.
static MusicModule* estimate_module()
{
    MusicModule* m = nullptr;
    if (music_load_xm(opt.music_file.c_str(), 1, nullptr, &m) != 0 || music_render_start(m, RENDER_RATE) != 0) {
        if (m)
            music_free_module(m);
        return nullptr;
    }
    return m;
}

static void estimate_run(MusicModule* m)
{
    estimate = estimate_frames(m, opt.stop_frame);
    estimate_known = 1;
}

void estimate_start(int32_t may_thread)
{
    MusicModule* second = estimate_module();
    if (may_thread) {
        try {
            estimate_thread = std::thread(estimate_run, second);
            second = nullptr;
            std::atexit(estimate_finish);   // every way out waits for it: a running thread may not be destroyed
        } catch (...) {
        }
    }
    if (!estimate_thread.joinable())
        estimate_run(second);
}

void estimate_finish()
{
    if (estimate_thread.joinable())
        estimate_thread.join();
}

int64_t estimate_frames_known(int32_t* ends)
{
    if (!estimate_known)
        return -1;
    *ends = estimate_ends;
    return estimate;
}

// ---- the bar ----

void progress_start()
{
    bar_on_tty = isatty(2);
    started_ns = last_bar_ns = clock_ns();
}

double progress_seconds()
{
    return (double)(clock_ns() - started_ns) / 1e9;
}

// A line each tenth of the run when standard error is no terminal.
static void progress_line(int64_t done, int64_t total, int32_t before_from, int32_t last, double speed,
                          double left)
{
    int32_t tenth = (int32_t)(10 * done / (total ? total : 1));
    if ((tenth == last_tenth && !last) || done == last_line_frames || (!last && before_from))
        return;
    last_tenth = tenth;
    last_line_frames = done;
    std::fprintf(stderr, "molvern-render: %lld/%lld frames written, %.1fx real time, %s left\n", (long long)done,
                 (long long)total, speed, clock_text(left).c_str());
}

// Counted over the frames written: the frames before --from are run through
// first, and the bar says so while it lasts.
void progress(int64_t frames_drawn, int32_t last)
{
    if (!estimate_known)
        return;   // the first lines wait for the length of the run
    int64_t now = clock_ns();
    int64_t end = estimate > frames_drawn ? estimate : frames_drawn;
    int64_t total = end - opt.from_frame;
    int64_t done = frames_drawn > opt.from_frame ? frames_drawn - opt.from_frame : 0;
    double elapsed = (double)(now - started_ns) / 1e9;
    double left = frames_drawn ? elapsed * (double)(end - frames_drawn) / (double)frames_drawn : 0.0;
    double speed = elapsed > 0.0 ? (double)frames_drawn / opt.fps / elapsed : 0.0;
    if (!bar_on_tty) {
        progress_line(done, total, frames_drawn < opt.from_frame, last, speed, left);
        return;
    }
    if (!last && now - last_bar_ns < 100000000)
        return;
    last_bar_ns = now;
    char lead[96] = "";
    if (frames_drawn < opt.from_frame)
        std::snprintf(lead, sizeof lead, ", running up to --from (%lld/%lld)", (long long)frames_drawn,
                      (long long)opt.from_frame);
    int32_t filled = (int32_t)(done * BAR_WIDTH / (total ? total : 1));
    char bar[BAR_WIDTH + 1];
    for (int32_t i = 0; i < BAR_WIDTH; i++)
        bar[i] = i < filled ? '#' : '.';
    bar[BAR_WIDTH] = 0;
    std::fprintf(stderr, "\r[%s] %lld/%lld frames%s  %.1fx real time  %s left \x1b[K", bar, (long long)done,
                 (long long)total, lead, speed, clock_text(left).c_str());
    if (last)
        std::fprintf(stderr, "\n");
}
