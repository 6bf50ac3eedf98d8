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
// NAME.y4m and NAME.wav side by side; with --null nothing at all.  The data
// tree is found as the demo finds it; the paths on the command line are
// taken from the directory the renderer was started in.  The run ends as
// the demo's does (end mark or last position), at --to, at the length cap,
// or at a signal (the files then hold what was rendered up to that frame,
// beside any file of the same name, which stays).  Any failure ends with
// status 1 and removes what the run made.
#include "demo/demo.h"
#include "host/host.h"
#include "tools/render/render.h"
#include <cerrno>
#include <cstdio>
#include <cstring>

// Offline, nothing else needs the processors: the frame's bands on up to
// eight threads unless MOLVERN_THREADS says otherwise.  Into an MP4 the
// encoder is the bottleneck by far: the chain keeps two and leaves the rest
// to x264.  The remaster's frames are many times the work and its passes
// split into bands well: it takes up to sixteen (four into an MP4).
enum { RENDER_THREADS = 8, MP4_THREADS = 2, REMASTER_THREADS = 16, REMASTER_MP4_THREADS = 4 };

// ---- module state ----
static MusicModule* music_module;         // the module the sound is rendered from
static int64_t frames_drawn;              // frames reported by the chain so far
static Poll last_poll;                    // the sound and status of the last poll
static int32_t song_ended;                // --music: the render stopped at the song's end
static int64_t scene_first[SCENES + 1];   // first frame of each scene 1..10, -1 before it is reached
static int64_t scene_frames[SCENES + 1];  // frames each scene drew

// ---- the rules the render shares with the demo ----

int64_t samples_after(int64_t k)
{
    return lockstep_samples(k, RENDER_RATE, opt.fps);
}

int32_t is_end_status(const PlayStatus& s)
{
    return ends_run(s);
}

// ---- the frame loop's calls ----

// A music layer failure while rendering: every thread stopped, the
// unfinished files removed, then the music layer's message and status.
[[noreturn]] static void render_fail(int error)
{
    music_finish();
    queue_finish();
    outputs_discard();
    music_fail(error, "molvern-render");
}

// The poll after frame k: the music moves on to where frame k + 1 starts,
// and its sound is kept for the frame.
static void render_status(FrameLoop* loop)
{
    int error = music_poll(frames_drawn, &last_poll);
    if (error)
        render_fail(error);
    loop->status = last_poll.status;
}

static int render_stop(FrameLoop*)
{
    if (opt.own_music && !song_ended && last_poll.looped)
        song_ended = 1;
    // The remaster draws its last frames toward the one at --to: that one
    // is run too.
    int64_t last = opt.remaster ? opt.stop_frame + 1 : opt.stop_frame;
    return frames_drawn >= last || interrupted || write_failed || song_ended;
}

// The chain draws each frame straight into the slot it is written from:
// every frame writes the whole display (a copy or a fade of all its bytes)
// and none reads it, so the display may move from slot to slot.
static void write_frame(FrameLoop* loop, int32_t scene)
{
    int64_t k = frames_drawn;
    if (scene_first[scene] < 0)
        scene_first[scene] = k;
    scene_frames[scene]++;
    frames_drawn++;
    if (opt.remaster)
        remaster_frame(loop, k, last_poll.audio, last_poll.frames);
    else if (k >= opt.from_frame && !write_failed)
        loop->display = queue_put(k, last_poll.audio, last_poll.frames);
    // The remaster's chain frame past --to is no frame of the video.
    progress(opt.remaster && frames_drawn > opt.stop_frame ? opt.stop_frame : frames_drawn, 0);
}

// ---- before the run ----

// The music first, as the demo loads it: a missing or bad module ends with
// the music layer's message and status before anything is written.  Then
// the run's length, on a thread of its own unless --from needs it first.
static void load_music(int data_found, const char* looked)
{
    int error = music_set_defaults();
    if (!data_found)
        std::fprintf(stderr, "molvern-render: no data tree (molvern6.xm, asc/, jpg/) in %s; "
                             "MOLVERN_DATA=DIR chooses one\n", looked);
    if (!error)
        error = music_load_xm(opt.music_file.c_str(), 1, nullptr, &music_module);
    if (error)
        music_fail(error, "molvern-render");
    estimate_start(opt.from_frame == 0 && band_threads() > 1);
    int32_t ends = 0;
    int64_t estimate = estimate_frames_known(&ends);
    if (estimate >= 0 && ends && opt.from_frame >= estimate) {
        music_free_module(music_module);
        usage("--from %.3f is past the end of the %s at %s (%lld frames at %d fps)", opt.from_s,
              opt.own_music ? "song" : "demo", clock_text((double)estimate / opt.fps).c_str(),
              (long long)estimate, opt.fps);
    }
}

// The outputs opened and the music started, with the line that says what
// is made.
static void start_run()
{
    catch_signals();
    outputs_open();
    int error = music_render_start(music_module, RENDER_RATE);
    if (error) {
        outputs_discard();
        music_fail(error, "molvern-render");
    }
    music_start(music_module, band_threads());
    char how_big[64] = "";
    if (opt.ffmpeg)
        std::snprintf(how_big, sizeof how_big, " through ffmpeg, %d x %d, quality %d", opt.width * opt.scale,
                      opt.height * opt.scale, opt.crf);
    std::string what = opt.null_out ? "with no output (--null)"
                       : opt.ffmpeg ? opt.name + opt.ext
                                    : opt.name + opt.ext + " and " + opt.name + ".wav";
    if (opt.remaster)
        std::printf(">>> Rendering the remaster at %d x %d, %d fps, %s%s\n", opt.width, opt.height, opt.out_fps,
                    opt.null_out ? what.c_str() : ("into " + what).c_str(), how_big);
    else
        std::printf(">>> Rendering %s at %d fps%s\n", what.c_str(), opt.fps, how_big);
    progress_start();
}

// ---- after the run ----

static const char* ended_by(int32_t end)
{
    return interrupted == SIGINT        ? "a signal (SIGINT, Ctrl-C)"
           : interrupted == SIGTERM     ? "a signal (SIGTERM)"
           : interrupted == SIGHUP      ? "a signal (SIGHUP)"
           : interrupted == SIGQUIT     ? "a signal (SIGQUIT)"
           : end == END_MARK            ? "the end mark"
           : end == END_LAST            ? "the last position"
           : song_ended                 ? "the song's end (--music)"
           : frames_drawn >= opt.cap_frames ? "the length cap (--max-seconds)"
                                            : "--to";
}

static void summary(int32_t end, double wall)
{
    int64_t written = queue_count();
    std::printf(">>> %lld frames (%s to %s) %s, ended by %s; %.1f s, %.1fx real time\n", (long long)written,
                clock_text((double)opt.from_out / opt.out_fps).c_str(),
                clock_text((double)(opt.from_out + written) / opt.out_fps).c_str(),
                opt.null_out ? "drawn and converted" : "written", ended_by(end), wall,
                wall > 0.0 ? (double)frames_drawn / opt.fps / wall : 0.0);
    for (int s = 1; s <= SCENES; s++) {
        if (scene_first[s] < 0)
            continue;
        std::printf("    scene %2d: frames %6lld to %6lld, %s to %s\n", s, (long long)scene_first[s],
                    (long long)(scene_first[s] + scene_frames[s] - 1),
                    clock_text((double)scene_first[s] / opt.fps).c_str(),
                    clock_text((double)(scene_first[s] + scene_frames[s]) / opt.fps).c_str());
    }
    std::printf(">>> %s\n", outputs_text().c_str());
}

// The files closed and put in place; the status the run ends with.
static int finish_run(int32_t end)
{
    double wall = progress_seconds();
    if (write_failed) {
        outputs_discard();
        std::fprintf(stderr, "molvern-render: stopped at frame %lld; no output kept\n", (long long)frames_drawn);
        return 1;
    }
    if (queue_count() == 0) {
        outputs_discard();
        std::fprintf(stderr, "molvern-render: %s at %s, before --from; nothing written\n",
                     interrupted ? "stopped by a signal" : "the demo ended",
                     clock_text((double)frames_drawn / opt.fps).c_str());
        return interrupted ? 128 + interrupted : 1;
    }
    if (!outputs_finish(interrupted != 0)) {
        std::fprintf(stderr, "molvern-render: no output kept\n");
        return 1;
    }
    summary(end, wall);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The video is whole and stays; only the report of it is lost.
        std::fprintf(stderr, "molvern-render: cannot write the summary on standard output (%s)\n",
                     std::strerror(errno));
        return 1;
    }
    music_free_module(music_module);
    return interrupted ? 128 + interrupted : 0;
}

// ---- entry ----

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    key_wait_hook = host_read_key;
    options_read(argc, argv);
    // Offline, nothing else needs the processors: the frame's bands on all
    // but one of those the process may use (the writer's), up to eight,
    // unless MOLVERN_THREADS says otherwise; into an MP4 on two, leaving the
    // rest to the encoder.  The remaster takes more (above).
    if (opt.remaster)
        band_set_default(opt.ffmpeg ? REMASTER_MP4_THREADS : REMASTER_THREADS, 1);
    else
        band_set_default(opt.ffmpeg ? MP4_THREADS : RENDER_THREADS, 1);
    char looked[8192];
    int data_found = host_data_enter(looked, sizeof looked);
    if (data_found)
        start_pictures();   // while the module loads and its length is measured
    load_music(data_found, looked);

    std::printf(">>> Loading data...\n");
    Report report;
    if (load_objects(&report) || load_pictures(&report) || (opt.remaster && load_remaster_assets(&report, opt.wide))) {
        report_print(&report, "molvern-render");
        return report.status;
    }
    for (int i = 0; i <= SCENES; i++)
        scene_first[i] = -1;
    start_run();
    FrameLoop loop;
    uint8_t* display = queue_start(band_threads() - 1);
    if (display)
        frame_loop_start(&loop, display);
    if (!display || (opt.remaster && !remaster_begin(&loop))) {
        music_finish();
        queue_finish();
        outputs_discard();
        return 1;
    }
    loop.poll = render_status;
    loop.stop = render_stop;
    loop.frame_done = write_frame;
    int32_t end = run_scenes(&loop);
    if (opt.remaster)
        remaster_end(&loop, frames_drawn);
    music_finish();
    queue_finish();
    estimate_finish();
    progress(opt.remaster && frames_drawn > opt.stop_frame ? opt.stop_frame : frames_drawn, 1);
    return finish_run(end);
}
