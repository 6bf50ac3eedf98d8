// molvern-render [options] NAME: the whole demo rendered offline into a
// video file, with no window and no sound device.
//
// The scene chain runs as in the demo, in the data tree of the current
// directory, but the music is the clock in lock-step: every poll renders
// exactly one frame's time of audio (44,100 / fps sample frames, the
// remainder carried so that after frame k the module has played
// floor((k + 1) x 44,100 / fps) of them) and hands the scenes the player's
// status at that point.  Frame k is shown for the audio rendered in the poll
// that follows it.  Nothing depends on the wall clock, so two renders give
// the same bytes.
//
// With ffmpeg on the PATH the result is NAME.mp4 (H.264 and AAC, the picture
// scaled up by whole pixels, twice by default, so that the encoder's 4:2:0
// keeps one colour sample per source pixel); otherwise, or with --y4m,
// NAME.y4m and NAME.wav side by side.  A NAME ending in .mp4 or .y4m is used
// as given.  The data tree is found as the demo finds it; the paths on the
// command line are taken from the directory the renderer was started in.  The run ends as the
// demo's does (end mark or last position), at --to, at the length cap, or
// at Ctrl-C (the files then hold what was rendered up to that frame).
#include "demo/demo.h"
#include "host/host.h"
#include "tools/common/files.h"
#include "tools/render/render.h"
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <signal.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

enum { USAGE_STATUS = 64, MAX_FPS = 240, BAR_WIDTH = 30, SLOTS = 16, MAX_SCALE = 8, AHEAD = 16, MAX_CONVERTERS = 3,
       BATCH = 4, RENDER_THREADS = 8 };

// ---- module state ----
static int32_t fps = 35;                  // frames per second of the video
static const char* music_file = "molvern6.xm";
static const char* name;                  // output name without its extension
static const char* png_dir;               // --png DIR, or null
static int32_t force_y4m;                 // --y4m (or NAME.y4m): Y4M and WAV even with ffmpeg
static int32_t want_mp4;                  // NAME.mp4: ffmpeg is needed
static int32_t scale;                     // --scale N for the MP4; 0 when not given (2)
static int32_t crf = 20;                  // --crf Q: the H.264 quality
static int32_t own_music;                 // --music: the song's end ends the render too
static int32_t song_ended;                // the render stopped there
static int32_t estimate_ends;             // the estimate found the run's end before the cap
static std::string name_text;             // NAME as given, made absolute
static int64_t from_frame;                // first frame written
static int64_t stop_frame;                // frames drawn at most: min(--to, cap)
static int64_t cap_frames;                // --max-seconds in frames
static int64_t estimate;                  // frames the run is expected to draw (progress bar)
static std::atomic<int32_t> estimate_known;   // estimate and estimate_ends are set
static std::thread estimate_thread;       // makes the estimate while the render starts, when it may

static int64_t frames_drawn;              // frames reported by the chain so far
static int64_t samples_done;              // stereo sample frames rendered so far
static int16_t own_chunk[2 * RENDER_RATE];   // the audio of the last poll when the chain renders it itself
static const int16_t* chunk = own_chunk;  // the audio of the last poll: one frame's time, at 1 fps a second
static int32_t chunk_frames;              // sample frames in chunk
static PlayStatus last_status;            // status of the last poll
static int32_t last_looped;               // the song had ended or looped after the last poll

static int64_t scene_first[SCENES + 1];   // first frame of each scene 1..10, -1 before it is reached
static int64_t scene_frames[SCENES + 1];  // frames each scene drew

// Without ffmpeg: NAME.y4m and NAME.wav.  With it: two encoders, one for
// the picture (Y4M on a pipe, studio range) and one for the sound (raw
// samples on a pipe), each into its own temporary, then put together into
// NAME.mp4 without encoding again.
static MusicModule* music_module;         // the module the sound is rendered from
static OutFile video_out, audio_out;      // the two files, or the two pipes
static int32_t use_ffmpeg;
static const char* ffmpeg;
static int video_pid, audio_pid;          // the encoders
static std::string video_tmp, audio_tmp;  // what they write
static std::string mp4_path, mp4_tmp;

// With more than one thread (MOLVERN_THREADS), the music is rendered on a
// thread of its own, up to AHEAD polls ahead of the chain: what the player
// plays never depends on the pictures.  Entry k is made by that thread when
// k - ahead_taken < AHEAD, and taken by poll k when k < ahead_made.
struct AheadEntry {
    int16_t audio[2 * RENDER_RATE];   // the poll's sound
    int32_t frames;                   // sample frames in audio
    PlayStatus status;                // the player's status after it
    int32_t looped;                   // music_render_looped after it
    int error;                        // a music layer error code: no entries follow
};
static AheadEntry ahead[AHEAD];
static int64_t ahead_made, ahead_taken;   // entries made, entries taken (under ahead_lock)
static int32_t ahead_stop;                // the chain has ended: the thread stops
static std::mutex ahead_lock;
static std::condition_variable ahead_changed;
static std::thread music_thread;          // joinable while the music runs ahead

// Frames wait here for the converters and the writer, which turn them into
// Y4M planes and write them in order while the chain draws the next ones.
// Frame k goes into slot k % SLOTS: drawn there by the chain, whose display
// the slot is once k - written < SLOTS, converted by one of the converters
// (or, with none, by the writer itself), written by the writer when
// slot_ready says so.
static uint8_t slot_picture[SLOTS][PICTURE_BYTES];   // the displays the frames were drawn into
static uint8_t slot_planes[SLOTS][Y4M_FRAME];        // the Y4M planes made from it
static int16_t slot_audio[SLOTS][2 * RENDER_RATE];   // the frame's audio
static int32_t slot_audio_frames[SLOTS];
static int64_t slot_frame[SLOTS];                    // frame number, for the PNG name
static int32_t slot_ready[SLOTS];                    // converted: the writer may take it (under queue_lock)
static int64_t queued, converting, written;          // slots filled, handed to a converter, written (under queue_lock)
static int32_t queue_closed;                         // no more frames come
static std::mutex queue_lock;
static std::condition_variable slot_free, slot_filled, slot_converted;
static std::thread writer;
static std::thread converter[MAX_CONVERTERS];
static int32_t converters;                           // converter threads running: 0 with MOLVERN_THREADS=1 or ffmpeg

static volatile sig_atomic_t interrupted; // Ctrl-C or a termination signal: stop after this frame
static std::atomic<int32_t> write_failed; // an output could not be written: stop, discard
static int64_t started_ns, last_bar_ns;
static int32_t bar_on_tty;
static int32_t last_tenth = -1;           // progress lines when stderr is not a terminal
static int64_t last_line_frames = -1;     // frames the last of them reported

// ---- internal helpers ----

[[noreturn]] static void usage(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "molvern-render: ");
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\nusage: molvern-render [--fps N] [--from S] [--to S] [--png DIR] "
                         "[--max-seconds S] [--music FILE] [--y4m] [--scale N] [--crf Q] NAME "
                         "(--help for more)\n");
    va_end(ap);
    std::exit(USAGE_STATUS);
}

static const char help[] =
    "usage: molvern-render [OPTIONS] NAME\n"
    "Renders the demo offline, with no window and no sound device, at a fixed frame rate: the\n"
    "music is the clock in lock-step and two renders give the same bytes.  With ffmpeg on the\n"
    "PATH the result is NAME.mp4 (H.264 and AAC); otherwise, or with --y4m, NAME.y4m and NAME.wav.\n"
    "A NAME that ends in .mp4 or .y4m is used as given.\n"
    "\n"
    "options:\n"
    "  --fps N           frames per second, 1 to 240 (default 35)\n"
    "  --from S, --to S  only the frames from S up to T seconds, and their sound\n"
    "  --png DIR         also every written frame as DIR/NNNNN.png (frame number)\n"
    "  --max-seconds S   a cap for modules that never end (default 600)\n"
    "  --music FILE      another XM module in place of molvern6.xm; the render stops at the\n"
    "                    song's end (its first loop or end) unless the demo ends first\n"
    "  --y4m             Y4M and WAV even when ffmpeg is there\n"
    "  --scale N         the MP4's picture N times as large, 1 to 8, nearest neighbour (default\n"
    "                    2: 4:2:0 then keeps one colour sample per source pixel)\n"
    "  --crf Q           the MP4's quality, 0 (lossless) to 51 (default 20)\n"
    "  --remaster        the demo remastered: drawn at --size WxH (both 320 to 7680, default\n"
    "                    1440x1080) into NAME.y4m (4:4:4) and NAME.wav, at 35 fps; takes --to\n"
    "  --help, -h        this text\n"
    "  --version         the version\n"
    "\n"
    "environment:\n"
    "  MOLVERN_DATA=DIR  the data tree (molvern6.xm, asc/, jpg/), found otherwise as the demo\n"
    "                    finds it: the current directory, data/ beside the program, or the\n"
    "                    installed share/molvern\n"
    "\n"
    "Exit status: 0 done, 64 a wrong command line, 1 an output that could not be written, 255 a\n"
    "module that cannot be loaded, 128 + the signal after Ctrl-C.  See molvern-render(1).\n";

// A whole number from lo to hi for option o.
static int32_t arg_int(const char* o, const char* v, int32_t lo, int32_t hi)
{
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (end == v || *end || errno || n < lo || n > hi)
        usage("%s wants a whole number from %d to %d, not '%s'", o, lo, hi, v);
    return (int32_t)n;
}

// A path from the command line, from the directory the renderer started in.
static std::string absolute(const char* path)
{
    if (path[0] == '/')
        return path;
    return std::string(host_start_dir()) + "/" + path;
}

// The file `path` can be made: its directory is there and writable, and it
// is not a directory itself.  Otherwise one line and status 1, before
// anything is loaded.
static void check_output(const std::string& path)
{
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty())
        dir = "/";
    struct stat st;
    const char* why = nullptr;
    if (stat(dir.c_str(), &st) != 0)
        why = "its directory does not exist";
    else if (!S_ISDIR(st.st_mode))
        why = "its directory is not a directory";
    else if (access(dir.c_str(), W_OK) != 0)
        why = "its directory is not writable";
    else if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        why = "it is a directory";
    if (why) {
        std::fprintf(stderr, "molvern-render: cannot write '%s': %s\n", path.c_str(), why);
        std::exit(1);
    }
}

static bool ends_with(const std::string& s, const char* tail)
{
    size_t n = std::strlen(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// Seconds: a plain decimal number, 0 or more, below a day.
static double arg_seconds(const char* option, const char* text)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end || errno || !(v >= 0.0 && v < 86400.0))
        usage("%s wants seconds (a number from 0 to 86400), not '%s'", option, text);
    return v;
}

static int64_t seconds_to_frames(double seconds)
{
    return ftoi(seconds * fps + 0.5);   // the nearest frame; seconds < 86400 keep it in range
}

static std::string clock_text(double seconds)
{
    char text[32];
    int64_t cs = ftoi(seconds * 100.0 + 0.5);   // hundredths; runs stay far below 2^31 of them
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", (long long)(cs / 6000),
                  (long long)(cs / 100 % 60), (long long)(cs % 100));
    return text;
}

// Sample frames the module has played after poll k (frame k + 1 starts).
static int64_t samples_after(int64_t k)
{
    return lockstep_samples(k, RENDER_RATE, fps);
}

static int32_t is_end_status(const PlayStatus& s)
{
    return ends_run(s);
}

// The length of the run, for the progress bar: the music alone played on a
// second copy of the module until it first shows an end status.  The chain
// ends there unless the final scene has not been reached yet.
// The module is loaded and started by the caller (its failures are the
// music layer's to record, on the thread that reports them), and freed here.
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
        if (is_end_status(s) || (own_music && looped)) {
            estimate_ends = 1;
            // The first poll that has rendered into this tick sees it.
            frames = ((start + 1) * fps + RENDER_RATE - 1) / RENDER_RATE;
            break;
        }
        start += n;
    }
    music_free_module(m);
    return frames < limit ? frames : limit;
}

// The second copy of the module, loaded and started; null when it cannot be
// (the bar then counts up to the limit).
static MusicModule* estimate_module()
{
    MusicModule* m = nullptr;
    if (music_load_xm(music_file, 1, nullptr, &m) != 0 || music_render_start(m, RENDER_RATE) != 0) {
        if (m)
            music_free_module(m);
        return nullptr;
    }
    return m;
}

static void estimate_run(MusicModule* m)
{
    estimate = estimate_frames(m, stop_frame);
    estimate_known = 1;
}

static void estimate_finish()
{
    if (estimate_thread.joinable())
        estimate_thread.join();
}

// Counted over the frames written: the frames before --from are run through
// first, and the bar says so while it lasts.
static void progress(int32_t last)
{
    if (!estimate_known)
        return;   // the first lines wait for the length of the run
    int64_t now = host_clock_ns();
    int64_t end = estimate > frames_drawn ? estimate : frames_drawn;
    int64_t total = end - from_frame;
    int64_t done = frames_drawn > from_frame ? frames_drawn - from_frame : 0;
    double elapsed = (double)(now - started_ns) / 1e9;
    double left = frames_drawn ? elapsed * (double)(end - frames_drawn) / (double)frames_drawn : 0.0;
    double speed = elapsed > 0.0 ? (double)frames_drawn / fps / elapsed : 0.0;
    char lead[96] = "";
    if (frames_drawn < from_frame)
        std::snprintf(lead, sizeof lead, ", running up to --from (%lld/%lld)", (long long)frames_drawn,
                      (long long)from_frame);
    if (!bar_on_tty) {
        int32_t tenth = (int32_t)(10 * done / (total ? total : 1));
        if ((tenth == last_tenth && !last) || done == last_line_frames || (!last && frames_drawn < from_frame))
            return;
        last_tenth = tenth;
        last_line_frames = done;
        std::fprintf(stderr, "molvern-render: %lld/%lld frames written, %.1fx real time, %s left\n",
                     (long long)done, (long long)total, speed, clock_text(left).c_str());
        return;
    }
    if (!last && now - last_bar_ns < 100000000)
        return;
    last_bar_ns = now;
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

// ---- the frame loop's calls ----

static void discard_outputs();
static void render_fail(int error);

// The poll after frame k: the music moves on to where frame k + 1 starts,
// and its sound is kept for the frame.
static void render_status(FrameLoop* loop)
{
    if (!music_thread.joinable()) {
        int64_t n = samples_after(frames_drawn) - samples_done;
        chunk_frames = (int32_t)n;
        int error = music_render(music_module, own_chunk, chunk_frames);
        if (!error)
            error = music_get_status(music_module, &last_status);
        if (error)
            render_fail(error);
        samples_done += n;
        last_looped = music_render_looped(music_module);
        loop->status = last_status;
        return;
    }
    // The entry of the last poll has been copied into its slot: it is free.
    const AheadEntry* e;
    {
        std::unique_lock<std::mutex> hold(ahead_lock);
        if (frames_drawn > 0) {
            ahead_taken++;
            // Waking a thread costs the chain's thread a while: the music
            // thread is woken to make several entries at once, once half of
            // them are taken.  It waits only when all are made.
            if (ahead_made - ahead_taken <= AHEAD / 2)
                ahead_changed.notify_all();
        }
        ahead_changed.wait(hold, [] { return ahead_made > ahead_taken; });
        e = &ahead[ahead_taken % AHEAD];
    }
    if (e->error)
        render_fail(e->error);
    chunk = e->audio;
    chunk_frames = e->frames;
    last_status = e->status;
    last_looped = e->looped;
    loop->status = last_status;
}

// The music thread: entry k holds the sound of poll k, as render_status
// would render it on the chain's thread.
static void music_run()
{
    int64_t done = 0;   // sample frames rendered
    for (int64_t k = 0;; k++) {
        {
            std::unique_lock<std::mutex> hold(ahead_lock);
            ahead_changed.wait(hold, [k] { return k - ahead_taken < AHEAD || ahead_stop; });
            if (ahead_stop)
                return;
        }
        AheadEntry& e = ahead[k % AHEAD];
        int64_t n = samples_after(k) - done;
        e.frames = (int32_t)n;
        e.error = music_render(music_module, e.audio, e.frames);
        if (!e.error)
            e.error = music_get_status(music_module, &e.status);
        e.looped = music_render_looped(music_module);
        done += n;
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_made++;
        ahead_changed.notify_all();
        if (e.error)
            return;
    }
}

// The music thread stopped, wherever it was.
static void music_finish()
{
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_stop = 1;
        ahead_changed.notify_all();
    }
    if (music_thread.joinable())
        music_thread.join();
}

static int render_stop(FrameLoop*)
{
    if (own_music && !song_ended && last_looped)
        song_ended = 1;
    return frames_drawn >= stop_frame || interrupted || write_failed || song_ended;
}

// One frame's outputs, on the writer thread.
static bool write_slot(int32_t i)
{
    // ffmpeg takes the frames as they are (blue, green, red) and scales and
    // converts them itself: the colour is subsampled after the scaling.
    if (!use_ffmpeg && !converters)
        bgr_to_ycbcr420(slot_picture[i], slot_planes[i], 0);
    bool ok = use_ffmpeg ? out_write(&video_out, slot_picture[i], PICTURE_BYTES)
                         : y4m_planes(&video_out, slot_planes[i]);
    if (use_ffmpeg)
        ok = ok && out_write(&audio_out, slot_audio[i], (size_t)slot_audio_frames[i] * 4);
    else
        ok = ok && wav_samples(&audio_out, slot_audio[i], slot_audio_frames[i]);
    if (ok && png_dir) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%05lld.png", png_dir, (long long)slot_frame[i]);
        ok = png_write(path, slot_picture[i]);
    }
    return ok;
}

// The writer: the frames in order, each once it is converted.
static void writer_run()
{
    for (;;) {
        int32_t i;
        {
            std::unique_lock<std::mutex> hold(queue_lock);
            slot_converted.wait(hold, [] {
                return (written < queued && (slot_ready[written % SLOTS] || !converters)) ||
                       (queue_closed && written == queued);
            });
            if (written == queued)
                return;
            i = (int32_t)(written % SLOTS);
        }
        // After a failure the frames are still taken off the queue, so that
        // the frame loop never waits for a writer that has stopped.
        if (!write_failed && !write_slot(i))
            write_failed = 1;
        std::lock_guard<std::mutex> hold(queue_lock);
        slot_ready[i] = 0;
        written++;
        slot_free.notify_all();
    }
}

// A converter: the next frame not yet taken, into its slot's planes.
static void converter_run()
{
    for (;;) {
        int32_t i;
        {
            std::unique_lock<std::mutex> hold(queue_lock);
            slot_filled.wait(hold, [] { return converting < queued || queue_closed; });
            if (converting == queued)
                return;
            i = (int32_t)(converting++ % SLOTS);
        }
        if (!write_failed)
            bgr_to_ycbcr420(slot_picture[i], slot_planes[i], 0);
        std::lock_guard<std::mutex> hold(queue_lock);
        slot_ready[i] = 1;
        slot_converted.notify_all();
    }
}

// Converters for Y4M (none for ffmpeg, which converts itself, nor with
// MOLVERN_THREADS=1), then the writer.
static void writer_start()
{
    int32_t n = use_ffmpeg ? 0 : band_threads() - 1;
    for (converters = 0; converters < n && converters < MAX_CONVERTERS; converters++) {
        try {
            converter[converters] = std::thread(converter_run);
        } catch (...) {
            break;
        }
    }
    writer = std::thread(writer_run);
}

// All frames queued so far written, and the writer and converters stopped.
static void writer_finish()
{
    {
        std::lock_guard<std::mutex> hold(queue_lock);
        queue_closed = 1;
        slot_filled.notify_all();
        slot_converted.notify_all();
    }
    for (int32_t c = 0; c < converters; c++)
        converter[c].join();
    if (writer.joinable())
        writer.join();
}

// A music layer failure while rendering: every thread stopped, the
// unfinished files removed, then the music layer's message and status.
static void render_fail(int error)
{
    music_finish();
    writer_finish();
    discard_outputs();
    music_fail(error, "molvern-render");
}

static void write_frame(FrameLoop* loop, int32_t scene)
{
    int64_t k = frames_drawn;
    if (scene_first[scene] < 0)
        scene_first[scene] = k;
    scene_frames[scene]++;
    frames_drawn++;
    if (k >= from_frame && !write_failed) {
        int32_t i = (int32_t)(queued % SLOTS);   // the display the frame was drawn into
        std::memcpy(slot_audio[i], chunk, (size_t)chunk_frames * 4);
        slot_audio_frames[i] = chunk_frames;
        slot_frame[i] = k;
        std::unique_lock<std::mutex> hold(queue_lock);
        queued++;
        // The converters are woken for several frames at once, as the music
        // thread is; SLOTS leaves room for the batch while they work.
        if (queued - converting >= BATCH)
            slot_filled.notify_all();
        if (!converters)
            slot_converted.notify_all();
        slot_free.wait(hold, [] { return queued - written < SLOTS; });
        loop->display = slot_picture[queued % SLOTS];
    }
    progress(0);
}

// ---- signals ----

static void on_signal(int sig)
{
    if (interrupted) {
        // A second one: give up at once, leaving no partial file behind.
        static const char said[] = "\nmolvern-render: a second signal: stopped at once, the unfinished files removed\n";
        ssize_t unused = write(STDERR_FILENO, said, sizeof said - 1);
        (void)unused;
        kill_children();
        if (use_ffmpeg) {
            unlink(video_tmp.c_str());
            unlink(audio_tmp.c_str());
            unlink(mp4_tmp.c_str());
        } else {
            out_discard_signal(&video_out);
            out_discard_signal(&audio_out);
        }
        _exit(128 + sig);
    }
    interrupted = sig;
}

static void catch_signals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);   // a dead encoder shows as a failed write
}

// ---- outputs ----

// A pipe into a program, as an output file whose messages name it.
static bool open_pipe(OutFile* out, char* const* argv, int output, int* pid, const char* what)
{
    out->file = spawn_with_pipe(argv, output, pid);
    std::snprintf(out->path, sizeof out->path, "ffmpeg (%s)", what);
    std::snprintf(out->tmp, sizeof out->tmp, "the pipe to ffmpeg (%s)", what);
    return out->file != nullptr;
}

static void open_outputs()
{
    std::string base(name);
    char size_text[32], fps_text[16], crf_text[16], filter[160];
    std::snprintf(size_text, sizeof size_text, "512x384");
    std::snprintf(fps_text, sizeof fps_text, "%d", fps);
    std::snprintf(crf_text, sizeof crf_text, "%d", crf);
    // One scaler does both steps with whole pixels: the picture N times as
    // large, then BT.601 studio range 4:2:0, each colour sample taken from
    // one 2 x 2 block (at N = 2, exactly one source pixel).
    std::snprintf(filter, sizeof filter,
                  "scale=w=iw*%d:h=ih*%d:flags=neighbor+accurate_rnd:out_color_matrix=bt601:out_range=tv,"
                  "format=yuv420p", scale, scale);
    if (!use_ffmpeg) {
        if (!out_open(&video_out, (base + ".y4m").c_str()))
            std::exit(1);
        if (!y4m_header(&video_out, fps, 0) || !wav_open(&audio_out, (base + ".wav").c_str())) {
            out_discard(&video_out);
            std::exit(1);
        }
        return;
    }
    // Each encoder writes a temporary of its own, NAME.video.XXXXXX.part and
    // NAME.audio.XXXXXX.part, made here and handed to it open.
    mp4_path = base + ".mp4";
    char tmp[4200];
    int video_fd = part_create((base + ".video").c_str(), tmp, sizeof tmp);
    video_tmp = video_fd >= 0 ? tmp : "";
    int audio_fd = video_fd >= 0 ? part_create((base + ".audio").c_str(), tmp, sizeof tmp) : -1;
    audio_tmp = audio_fd >= 0 ? tmp : "";
    if (audio_fd < 0) {
        std::fprintf(stderr, "molvern-render: cannot create a file beside '%s' (%s)\n", mp4_path.c_str(),
                     std::strerror(errno));
        if (video_fd >= 0)
            close(video_fd);
        discard_outputs();
        std::exit(1);
    }
    // Fixed thread counts: the encoder's output depends on them, and two
    // renders must give the same bytes.
    const char* video_args[] = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                                "-f", "rawvideo", "-pix_fmt", "bgr24", "-video_size", size_text,
                                "-framerate", fps_text, "-i", "pipe:0", "-vf", filter,
                                "-c:v", "libx264", "-preset", "veryfast", "-tune", "animation",
                                "-crf", crf_text, "-threads", "6",
                                "-pix_fmt", "yuv420p", "-color_range", "tv", "-colorspace", "smpte170m",
                                "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
                                "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
                                "-f", "mp4", CHILD_OUTPUT, nullptr};
    const char* audio_args[] = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                                "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "pipe:0",
                                "-c:a", "aac", "-b:a", "192k", "-threads", "1",
                                "-fflags", "+bitexact", "-flags:a", "+bitexact", "-map_metadata", "-1",
                                "-f", "mp4", CHILD_OUTPUT, nullptr};
    bool ok = open_pipe(&video_out, (char* const*)video_args, video_fd, &video_pid, "picture");
    ok = ok && open_pipe(&audio_out, (char* const*)audio_args, audio_fd, &audio_pid, "sound");
    close(video_fd);
    close(audio_fd);
    if (!ok) {
        discard_outputs();
        std::exit(1);
    }
}

// Closes a pipe and waits for its encoder; true when it ended well.
static bool close_pipe(OutFile* out, int pid)
{
    if (!out->file)
        return false;
    int closed = std::fclose(out->file);
    out->file = nullptr;
    int status = wait_program(pid);
    if (status != 0)
        std::fprintf(stderr, "molvern-render: %s failed (exit status %d)\n", out->path, status);
    return closed == 0 && status == 0;
}

static void discard_outputs()
{
    if (use_ffmpeg) {
        close_pipe(&video_out, video_pid);
        close_pipe(&audio_out, audio_pid);
        for (const std::string* t : {&video_tmp, &audio_tmp, &mp4_tmp})
            if (!t->empty())
                std::remove(t->c_str());
        return;
    }
    out_discard(&video_out);
    out_discard(&audio_out);
}

// Picture and sound into NAME.mp4, copied as they are; the temporaries go.
static bool finish_ffmpeg()
{
    bool ok = close_pipe(&video_out, video_pid);
    ok = close_pipe(&audio_out, audio_pid) && ok;
    char tmp[4200];
    int mp4_fd = ok ? part_create(mp4_path.c_str(), tmp, sizeof tmp) : -1;
    if (ok && mp4_fd < 0) {
        std::fprintf(stderr, "molvern-render: cannot create a file beside '%s' (%s)\n", mp4_path.c_str(),
                     std::strerror(errno));
        ok = false;
    }
    if (ok) {
        mp4_tmp = tmp;
        const char* args[] = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                              "-i", video_tmp.c_str(), "-i", audio_tmp.c_str(),
                              "-map", "0:v", "-map", "1:a", "-c", "copy",
                              "-fflags", "+bitexact", "-map_metadata", "-1", "-movflags", "+faststart",
                              "-f", "mp4", CHILD_OUTPUT, nullptr};
        int status = run_program((char* const*)args, mp4_fd);
        close(mp4_fd);
        ok = status == 0;
        if (!ok)
            std::fprintf(stderr, "molvern-render: ffmpeg could not put picture and sound together (exit status %d)\n",
                         status);
    }
    std::remove(video_tmp.c_str());
    std::remove(audio_tmp.c_str());
    if (ok && !mp4_tmp.empty() && std::rename(mp4_tmp.c_str(), mp4_path.c_str()) != 0) {
        std::fprintf(stderr, "molvern-render: cannot write '%s' (%s)\n", mp4_path.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok && !mp4_tmp.empty())
        std::remove(mp4_tmp.c_str());
    return ok;
}

// ---- entry ----

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    key_wait_hook = host_read_key;
    // Offline, nothing else needs the processors: the frame's bands on up
    // to eight threads unless MOLVERN_THREADS says otherwise.
    band_set_default(RENDER_THREADS);
    for (int i = 1; i < argc && std::strcmp(argv[i], "--"); i++)
        if (!std::strcmp(argv[i], "--remaster"))
            return render_remaster(argc, argv);
    double from_s = 0.0, to_s = -1.0, max_s = 600.0;
    const char* music_arg = nullptr;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1]; arg++) {
        const char* o = argv[arg];
        if (!std::strcmp(o, "--help") || !std::strcmp(o, "-h")) {
            std::fputs(help, stdout);
            return 0;
        }
        if (!std::strcmp(o, "--version")) {
            std::printf("molvern-render %s\n", MOLVERN_VERSION);
            return 0;
        }
        if (!std::strcmp(o, "--y4m")) {
            force_y4m = 1;
            continue;
        }
        if (!std::strcmp(o, "--"))
            break;
        if (o[1] != '-')
            usage("unknown option '%s'", o);
        if (arg + 1 >= argc)
            usage("%s wants a value", o);
        const char* v = argv[++arg];
        if (!std::strcmp(o, "--fps")) {
            fps = arg_int(o, v, 1, MAX_FPS);
        } else if (!std::strcmp(o, "--scale")) {
            scale = arg_int(o, v, 1, MAX_SCALE);
        } else if (!std::strcmp(o, "--crf")) {
            crf = arg_int(o, v, 0, 51);
        } else if (!std::strcmp(o, "--from")) {
            from_s = arg_seconds(o, v);
        } else if (!std::strcmp(o, "--to")) {
            to_s = arg_seconds(o, v);
        } else if (!std::strcmp(o, "--max-seconds")) {
            max_s = arg_seconds(o, v);
        } else if (!std::strcmp(o, "--png")) {
            png_dir = v;
        } else if (!std::strcmp(o, "--music")) {
            music_arg = v;
        } else {
            usage("unknown option '%s'", o);
        }
    }
    if (arg < argc && !std::strcmp(argv[arg], "--"))
        arg++;
    if (argc - arg != 1 || !argv[arg][0])
        usage(argc - arg < 1 ? "no output NAME" : "one output NAME only");

    cap_frames = seconds_to_frames(max_s);
    from_frame = seconds_to_frames(from_s);
    stop_frame = to_s >= 0.0 ? seconds_to_frames(to_s) : cap_frames;
    if (stop_frame > cap_frames)
        stop_frame = cap_frames;
    if (cap_frames < 1)
        usage("--max-seconds %s leaves no frame to render", clock_text(max_s).c_str());
    if (stop_frame <= from_frame)
        usage("--to %.3f is not after --from %.3f (at %d fps)", to_s, from_s, fps);

    // The paths as the user meant them, before the data tree becomes the
    // current directory.
    char looked[8192];
    host_start_dir();
    name_text = absolute(argv[arg]);
    if (ends_with(name_text, ".mp4")) {
        want_mp4 = 1;
        name_text.resize(name_text.size() - 4);
    } else if (ends_with(name_text, ".y4m")) {
        force_y4m = 1;
        name_text.resize(name_text.size() - 4);
    }
    if (want_mp4 && force_y4m)
        usage("a NAME ending in .mp4 and --y4m do not go together");
    name = name_text.c_str();
    static std::string png_text, music_text;
    if (png_dir)
        png_dir = (png_text = absolute(png_dir)).c_str();
    if (music_arg) {
        music_file = (music_text = absolute(music_arg)).c_str();
        own_music = 1;
    }
    struct stat st;
    if (png_dir && (stat(png_dir, &st) != 0 || !S_ISDIR(st.st_mode) || access(png_dir, W_OK) != 0))
        usage("--png '%s' is not a writable directory", png_dir);
    ffmpeg = force_y4m ? nullptr : find_ffmpeg();
    use_ffmpeg = ffmpeg != nullptr;
    if (want_mp4 && !use_ffmpeg) {
        std::fprintf(stderr, "molvern-render: %s.mp4 needs ffmpeg on the PATH (or give --y4m and a NAME "
                             "without .mp4)\n", name);
        return 1;
    }
    if (scale > 1 && !use_ffmpeg)
        usage("--scale is for the MP4: the Y4M file keeps the picture at 512 x 384");
    if (!scale)
        scale = use_ffmpeg ? 2 : 1;
    if (use_ffmpeg) {
        check_output(name_text + ".mp4");
    } else {
        check_output(name_text + ".y4m");
        check_output(name_text + ".wav");
    }
    int data_found = host_data_enter(looked, sizeof looked);
    if (data_found)
        start_pictures();   // while the module loads and its length is measured

    // The music first, as the demo loads it: a missing or bad module ends
    // with the music layer's message and status before anything is written.
    int error = music_set_defaults();
    if (!data_found)
        std::fprintf(stderr, "molvern-render: no data tree (molvern6.xm, asc/, jpg/) in %s; "
                             "MOLVERN_DATA=DIR chooses one\n", looked);
    if (!error)
        error = music_load_xm(music_file, 1, nullptr, &music_module);
    if (error)
        music_fail(error, "molvern-render");
    // The estimate takes a play of the whole song: on a thread of its own
    // while the pictures load and the render runs, unless --from needs it
    // first.
    MusicModule* second = estimate_module();
    if (from_frame == 0 && band_threads() > 1) {
        try {
            estimate_thread = std::thread(estimate_run, second);
            second = nullptr;
            std::atexit(estimate_finish);   // every way out waits for it: a running thread may not be destroyed
        } catch (...) {
        }
    }
    if (!estimate_thread.joinable())
        estimate_run(second);
    if (estimate_known && estimate_ends && from_frame >= estimate) {
        music_free_module(music_module);
        usage("--from %.3f is past the end of the %s at %s (%lld frames at %d fps)", from_s,
              own_music ? "song" : "demo", clock_text((double)estimate / fps).c_str(), (long long)estimate, fps);
    }

    std::printf(">>> Loading data...\n");
    Report report;
    if (load_objects(&report) || load_pictures(&report)) {
        report_print(&report, "molvern-render");
        return report.status;
    }
    // The chain draws each frame straight into the slot it is written from:
    // every frame writes the whole display (a copy or a fade of all its
    // bytes) and none reads it, so the display may move from slot to slot.
    FrameLoop loop;
    frame_loop_start(&loop, slot_picture[0]);
    loop.poll = render_status;
    loop.stop = render_stop;
    loop.frame_done = write_frame;

    for (int i = 0; i <= SCENES; i++)
        scene_first[i] = -1;
    catch_signals();
    open_outputs();
    error = music_render_start(music_module, RENDER_RATE);
    if (error) {
        discard_outputs();
        music_fail(error, "molvern-render");
    }
    if (band_threads() > 1) {
        try {
            music_thread = std::thread(music_run);
        } catch (...) {
            // No thread to spare: the chain renders the music itself.
        }
    }
    char how_big[64] = "";
    if (use_ffmpeg)
        std::snprintf(how_big, sizeof how_big, " through ffmpeg, %d x %d, quality %d", 512 * scale,
                      384 * scale, crf);
    std::printf(">>> Rendering %s at %d fps%s\n",
                use_ffmpeg ? (std::string(name) + ".mp4").c_str()
                           : (std::string(name) + ".y4m and " + name + ".wav").c_str(),
                fps, how_big);
    bar_on_tty = isatty(2);
    started_ns = last_bar_ns = host_clock_ns();

    writer_start();
    int32_t end = run_scenes(&loop);
    music_finish();
    writer_finish();
    estimate_finish();
    progress(1);
    double wall = (double)(host_clock_ns() - started_ns) / 1e9;

    if (write_failed) {
        discard_outputs();
        std::fprintf(stderr, "molvern-render: stopped at frame %lld; no output kept\n", (long long)frames_drawn);
        return 1;
    }
    if (frames_drawn <= from_frame) {
        discard_outputs();
        std::fprintf(stderr, "molvern-render: the demo ended at %s, before --from; nothing written\n",
                     clock_text((double)frames_drawn / fps).c_str());
        return 1;
    }
    bool ok;
    if (use_ffmpeg) {
        ok = finish_ffmpeg();
    } else {
        ok = out_finish(&video_out);
        ok = ok ? wav_close(&audio_out) : (out_discard(&audio_out), false);
        if (!ok)
            std::remove(video_out.path);
    }
    if (!ok)
        return 1;

    const char* how = interrupted == SIGINT  ? "a signal (SIGINT, Ctrl-C)"
                      : interrupted == SIGTERM ? "a signal (SIGTERM)"
                      : interrupted == SIGHUP  ? "a signal (SIGHUP)"
                      : interrupted == SIGQUIT ? "a signal (SIGQUIT)"
                      : end == END_MARK      ? "the end mark"
                      : end == END_LAST      ? "the last position"
                      : song_ended           ? "the song's end (--music)"
                      : frames_drawn >= cap_frames ? "the length cap (--max-seconds)"
                                                   : "--to";
    int64_t written = frames_drawn - from_frame;
    std::printf(">>> %lld frames (%s to %s) written, ended by %s; %.1f s, %.1fx real time\n",
                (long long)written, clock_text((double)from_frame / fps).c_str(),
                clock_text((double)frames_drawn / fps).c_str(), how, wall,
                wall > 0.0 ? (double)frames_drawn / fps / wall : 0.0);
    for (int s = 1; s <= SCENES; s++) {
        if (scene_first[s] < 0)
            continue;
        std::printf("    scene %2d: frames %6lld to %6lld, %s to %s\n", s, (long long)scene_first[s],
                    (long long)(scene_first[s] + scene_frames[s] - 1),
                    clock_text((double)scene_first[s] / fps).c_str(),
                    clock_text((double)(scene_first[s] + scene_frames[s]) / fps).c_str());
    }
    if (use_ffmpeg)
        std::printf(">>> The video is in %s\n", mp4_path.c_str());
    else
        std::printf(">>> The video is in %s.y4m, its sound in %s.wav\n", name, name);
    music_free_module(music_module);
    return interrupted ? 128 + interrupted : 0;
}
