// molvern-render --remaster: the whole demo remastered at --size, written
// as NAME.y4m (4:4:4, full range, BT.601) and NAME.wav.  The chain runs in
// lock-step with the offline player as the exact render does, at 35 frames
// a second, and records each frame's drawings; the video, at --fps N,
// shows at time t = j / N chain frame k = floor(35 t) drawn by the remaster
// the fraction 35 t - k of the way to frame k + 1.  The sound is the
// chain's, the same samples at any N.
#include "demo/demo.h"
#include "host/host.h"
#include "tools/render/render.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

enum { REMASTER_FPS = 35, REMASTER_USAGE = 64, MIN_FPS_OUT = 24, MAX_FPS_OUT = 240 };

// ---- module state ----
static MusicModule* module;
static int64_t frames_drawn, samples_done, stop_frame;
static std::vector<int16_t> chunk(2 * RENDER_RATE);
static std::vector<uint8_t> frame, planes;
static int32_t width, height;
static int32_t wide;   // --wide: composed wide, the size between 4:3 and 16:9
static OutFile video, audio;
static int32_t failed;
static int32_t fps;                // the video's frames a second
static int64_t out_frames;         // video frames drawn (written from first_out on)
static int64_t first_out;          // --from, in video frames
static int64_t first_sample;       // the sound from here on is written
static int64_t last_sample = -1;   // and up to here (-1: to the end)
static int64_t drawn_chain = -1;   // the chain frame the display was last drawn from
static TweenFrame tape[2];         // the chain's frames k - 1 and k
static FrameLoop* chain;

[[noreturn]] static void remaster_usage(const char* what)
{
    std::fprintf(stderr,
                 "molvern-render: %s (molvern-render --remaster [--size WxH] [--wide] [--fps N] [--from SECONDS] [--to "
                 "SECONDS] NAME)\n",
                 what);
    std::exit(REMASTER_USAGE);
}

static int32_t parse_size(const char* text, int32_t* w, int32_t* h)
{
    char* end;
    long a = std::strtol(text, &end, 10);
    if (end == text || *end != 'x')
        return 0;
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end || a > RM_MAX_SIDE || b > RM_MAX_SIDE || !rm_size_ok((int32_t)a, (int32_t)b))
        return 0;
    *w = (int32_t)a;
    *h = (int32_t)b;
    return 1;
}

// BT.601, full range, integer weights that sum to 256 (and to 0 for the
// colour differences).
static void to_planes()
{
    size_t n = (size_t)width * height;
    uint8_t* y = planes.data();
    uint8_t* cb = y + n;
    uint8_t* cr = cb + n;
    for (size_t i = 0; i < n; i++) {
        int32_t b = frame[3 * i], g = frame[3 * i + 1], r = frame[3 * i + 2];
        y[i] = (uint8_t)((77 * r + 150 * g + 29 * b + 128) >> 8);
        int32_t u = ((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128;
        int32_t v = ((128 * r - 107 * g - 21 * b + 128) >> 8) + 128;
        cb[i] = (uint8_t)(u < 0 ? 0 : u > 255 ? 255 : u);
        cr[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

static void lockstep_poll(FrameLoop* loop)
{
    int64_t n = lockstep_samples(frames_drawn, RENDER_RATE, REMASTER_FPS) - samples_done;
    int error = music_render(module, chunk.data(), (int32_t)n);
    if (!error)
        error = music_get_status(module, &loop->status);
    if (error) {
        out_discard(&video);
        out_discard(&audio);
        music_fail(error, "molvern-render");
    }
    // The part of the chunk at or after --from's sample is kept.
    int64_t skip = first_sample - samples_done;
    skip = skip < 0 ? 0 : skip > n ? n : skip;
    int64_t keep = last_sample < 0 ? n : last_sample - samples_done;
    keep = keep < skip ? skip : keep > n ? n : keep;
    samples_done += n;
    if (!failed && keep > skip && !wav_samples(&audio, chunk.data() + 2 * skip, (int32_t)(keep - skip)))
        failed = 1;
}

static int lockstep_stop(FrameLoop*)
{
    // One chain frame past --to: the last frames are drawn toward it.
    return failed || (stop_frame >= 0 && frames_drawn > stop_frame);
}

// The video frames whose time falls in chain frame k, from a toward b
// (null: k is the last).  Before --from only what later frames draw over
// is drawn.
static void draw_between_frames(int64_t k, const TweenFrame& a, const TweenFrame* b)
{
    for (;; out_frames++) {
        int64_t at = out_frames * REMASTER_FPS;   // 35 t, in 1 / fps
        if (at / fps != k)
            return;
        double f = (double)(at - k * fps) / fps;
        int32_t once = tween_once(a);
        if (once && drawn_chain == k) {
            // drawn over the last one already: shown as it stands
        } else if (out_frames >= first_out || once) {
            tween_draw(chain, a, b, f);
            drawn_chain = k;
        } else {
            // Not drawn, but a mesh's texture, set once as a scene starts,
            // is kept for the frames that are.
            for (int32_t i = 0; i < a.count; i++)
                if (a.call[i].op == TW_TEXTURE)
                    draw_remaster.texture(chain, a.call[i].arg[0], a.call[i].arg[1]);
        }
        if (out_frames < first_out)
            continue;
        to_planes();
        if (!failed && !(out_write(&video, "FRAME\n", 6) && out_write(&video, planes.data(), planes.size())))
            failed = 1;
    }
}

// Chain frame k is recorded: frame k - 1 is drawn toward it.
static void write_frame(FrameLoop*, int32_t)
{
    TweenFrame& now = tape[frames_drawn & 1];
    TweenFrame& before = tape[(frames_drawn + 1) & 1];
    if (now.overflow)
        failed = 1;
    if (frames_drawn > 0)
        draw_between_frames(frames_drawn - 1, before, &now);
    frames_drawn++;
    tween_record_into(&tape[frames_drawn & 1]);
}

// What the command line asks for.
struct RemasterOptions {
    const char* name;
    double from_s, to_s;   // seconds; to_s -1: to the end
};

// The command line, into the module's size and rate and o; a usage
// error ends the program.
static void read_options(int argc, char** argv, RemasterOptions* o)
{
    width = 1440;
    height = 1080;
    fps = REMASTER_FPS;
    *o = RemasterOptions{nullptr, 0.0, -1.0};
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--remaster"))
            continue;
        if (!std::strcmp(a, "--wide")) {
            wide = 1;
            continue;
        }
        if (!std::strcmp(a, "--size") || !std::strcmp(a, "--to") || !std::strcmp(a, "--from") ||
            !std::strcmp(a, "--fps")) {
            if (i + 1 >= argc)
                remaster_usage((std::string(a) + " wants a value").c_str());
            const char* v = argv[++i];
            if (!std::strcmp(a, "--fps")) {
                char* end;
                long n = std::strtol(v, &end, 10);
                if (end == v || *end || n < MIN_FPS_OUT || n > MAX_FPS_OUT)
                    remaster_usage((std::string("--fps wants a whole number from 24 to 240, not '") + v + "'").c_str());
                fps = (int32_t)n;
            } else if (a[2] == 's') {
                if (!parse_size(v, &width, &height))
                    remaster_usage((std::string("--size wants WxH, both from 320 to 7680, not '") + v + "'").c_str());
            } else {
                char* end;
                double s = std::strtod(v, &end);
                if (end == v || *end || !(s >= 0.0 && s < 86400.0))
                    remaster_usage(
                        (std::string(a) + " wants seconds (a number from 0 to 86400), not '" + v + "'").c_str());
                (a[2] == 't' ? o->to_s : o->from_s) = s;
            }
            continue;
        }
        if (a[0] == '-' && a[1])
            remaster_usage((std::string("with --remaster, unknown option '") + a + "'").c_str());
        if (o->name)
            remaster_usage("one NAME only");
        o->name = a;
    }
    if (!o->name)
        remaster_usage("no NAME given");
    if (wide && !remaster_wide_ok(width, height)) {
        char what[120];
        std::snprintf(what, sizeof what, "--wide wants a --size from 4:3 to 16:9, not '%dx%d'", width, height);
        remaster_usage(what);
    }
    stop_frame = o->to_s >= 0.0 ? (int64_t)(o->to_s * REMASTER_FPS + 0.5) : -1;
    first_out = (int64_t)(o->from_s * fps + 0.5);
    if (stop_frame >= 0 && first_out * REMASTER_FPS >= stop_frame * (int64_t)fps) {
        char what[128];
        std::snprintf(what, sizeof what, "--to %.3f is not after --from %.3f", o->to_s, o->from_s);
        remaster_usage(what);
    }
    first_sample = first_out > 0 ? lockstep_samples(first_out - 1, RENDER_RATE, fps) : 0;
    last_sample = stop_frame > 0 ? lockstep_samples(stop_frame - 1, RENDER_RATE, REMASTER_FPS) : stop_frame;
}

// The video's header written and the sound opened; 0 (said) when either
// cannot be, with nothing left behind.
static int32_t open_outputs(const std::string& video_path, const std::string& audio_path)
{
    char header[128];
    int n = std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C444 XCOLORRANGE=FULL\n", width,
                          height, fps);
    if (!out_open(&video, video_path.c_str()) || !out_write(&video, header, (size_t)n))
        return 0;
    if (!wav_open(&audio, audio_path.c_str())) {
        out_discard(&video);
        return 0;
    }
    return 1;
}

// The run's end: both files put in place, or neither kept.  The status.
static int finish_outputs(const std::string& audio_path, double from_s)
{
    if (!failed && out_frames <= first_out) {
        out_discard(&video);
        out_discard(&audio);
        std::fprintf(stderr, "molvern-render: the run ended before --from %.3f; nothing written\n", from_s);
        return 1;
    }
    if (failed || !out_finish(&video)) {
        out_discard(&video);
        out_discard(&audio);
        std::fprintf(stderr, "molvern-render: stopped at frame %lld; no output kept\n", (long long)out_frames);
        return 1;
    }
    // The sound is closed, then put in place under its name: half a pair is
    // no result.
    if (!wav_close(&audio) || !out_place(&audio, audio_path.c_str())) {
        std::remove(video.path);
        return 1;
    }
    return 0;
}

// The module and every asset loaded from the data tree (entered); a
// failure ends the program or is the returned status.
static int load_all()
{
    int error = music_set_defaults();
    if (!error)
        error = music_load_xm("molvern6.xm", 1, nullptr, &module);
    if (error)
        music_fail(error, "molvern-render");
    std::printf(">>> Loading data...\n");
    Report report;
    if (load_objects(&report) || load_pictures(&report) || load_remaster_assets(&report, wide)) {
        report_print(&report, "molvern-render");
        return report.status;
    }
    return 0;
}

// The chain run to its end (or --to) through loop, recording, each frame
// drawn as the next is recorded.  How the run ended.
static int32_t run_chain(FrameLoop* loop)
{
    loop->display = frame.data();
    loop->poll = lockstep_poll;
    loop->stop = lockstep_stop;
    loop->frame_done = write_frame;
    // The chain only records; its frames are drawn by write_frame.
    loop->draw = &draw_record;
    chain = loop;
    tween_record_into(&tape[0]);
    int error = music_render_start(module, RENDER_RATE);
    if (error) {
        out_discard(&video);
        out_discard(&audio);
        music_fail(error, "molvern-render");
    }
    int32_t end = run_scenes(loop);
    tween_record_into(nullptr);
    // The last chain frame has no next one, but for the one past --to,
    // which is not shown.
    if (frames_drawn > 0 && (stop_frame < 0 || frames_drawn <= stop_frame))
        draw_between_frames(frames_drawn - 1, tape[(frames_drawn - 1) & 1], nullptr);
    return end;
}

int render_remaster(int argc, char** argv)
{
    RemasterOptions o;
    read_options(argc, argv, &o);
    std::string base = o.name;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".y4m") == 0)
        base.resize(base.size() - 4);
    char looked[4096];
    int data_found = host_data_enter(looked, sizeof looked);
    // The outputs are named from the directory the renderer was started in.
    std::string here = std::string(host_start_dir()) + "/";
    std::string video_path = (base[0] == '/' ? base : here + base) + ".y4m";
    std::string audio_path = (base[0] == '/' ? base : here + base) + ".wav";
    if (!data_found)
        std::fprintf(stderr,
                     "molvern-render: no data tree (molvern6.xm, asc/, jpg/) in %s; "
                     "MOLVERN_DATA=DIR chooses one\n",
                     looked);
    if (int status = load_all())
        return status;
    frame.assign((size_t)width * height * 3, 0);
    planes.assign((size_t)width * height * 3, 0);
    FrameLoop loop;
    frame_loop_start(&loop, host_display_open_null());
    if (!remaster_start(&loop, width, height, wide)) {
        std::fprintf(stderr, "molvern-render: no memory for the remaster at %d x %d\n", width, height);
        return 1;
    }
    if (!open_outputs(video_path, audio_path))
        return 1;
    std::printf(">>> Rendering the remaster at %d x %d, %d fps, into %s.y4m and %s.wav\n", width, height, fps,
                base.c_str(), base.c_str());
    int64_t started = clock_ns();
    int32_t end = run_chain(&loop);
    double wall = (double)(clock_ns() - started) / 1e9;
    remaster_stop();
    music_free_module(module);
    if (int status = finish_outputs(audio_path, o.from_s))
        return status;
    std::printf(">>> %lld frames written, ended by %s; %.1f s, %.2fx real time\n", (long long)(out_frames - first_out),
                end == END_MARK       ? "the end mark"
                    : end == END_LAST ? "the last position"
                                      : "--to",
                wall, wall > 0.0 ? (double)frames_drawn / REMASTER_FPS / wall : 0.0);
    return 0;
}
