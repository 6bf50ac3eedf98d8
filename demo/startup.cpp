// The run from start to end: banner and progress lines in text mode, the music
// layer's detection and set-up, the module, the pictures and objects, the
// display, then the scene chain and one of its three ends.
//
// Every failure of the music layer ends the run through music_fail (status
// 255); a loader's failure is said as its report says (the system's own text,
// then a line naming the file) and ends with its status; the display
// failures print their VARNEK line and end with status 0, with no shutdown
// step and no closing line, as they always did.
#include "demo/demo.h"
#include "host/host.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>

// ---- module state ----
static int32_t refresh;          // the display's refresh period, measured by the music layer
static int64_t frame_period;     // nanoseconds between frames; 0 = as fast as the machine draws
static int64_t next_frame;       // monotonic time at which the next frame may start
static MusicModule* music_module;   // the playing module
static int64_t frames_shown;     // frames of the scene chain so far (the screenshots' numbers)
static int pictures_pending;     // the load goes on behind the first frame (load_first_pictures)
static int late_status;          // a picture that failed behind the first frame: the run's status
static Report late_report;       // and what to say
static int32_t remaster_on;      // MOLVERN_REMASTER=1 (--remaster): drawn at the window's own size
static int32_t wide_on;          // MOLVERN_WIDE=1 (--wide): the remaster composed wide, up to 16:9
static int32_t remaster_w, remaster_h;   // the size the remaster draws at now
void (*shot_writer)(const uint8_t* picture, int64_t frame);
int32_t shot_width = 512, shot_height = 384;
// The remaster live (live_frame): the chain records its frames, and each
// present draws the time the audio clock says it will be shown at.
static TweenFrame* tape;           // two chain frames, j - 1 and j, by j's parity
static int64_t chain_frames;       // chain frames recorded so far
static int64_t drawn_chain = -1;   // the chain frame the display was last drawn from
static FILE* frame_log;            // MOLVERN_FRAME_LOG's file, or null

// ---- internal helpers ----

static void banner()
{
    std::printf("\n"
                "  .--------------------------------------------------------------.\n"
                "  |   m  o  l  v  e  r  n         512 x 384 x 24  -  1997        |\n"
                "  |   pictures, films, sprites, objects and tunnels, to music    |\n"
                "  '--------------------------------------------------------------'\n"
                "\n");
}

// A music-layer operation whose failure ends the run.
static void music_or_fail(int error)
{
    if (error)
        music_fail(error, "molvern");
}

// Frames per second from MOLVERN_FPS: 35 unless set, 0 for no limit.
static int32_t frames_per_second()
{
    return env_int("molvern", "MOLVERN_FPS", 35, 0, 1000, "0 draws as fast as possible");
}

// After every frame, show it (once, as it stands at its end: the presents
// inside it show nothing by themselves) and hold the pace.  The original
// drew as fast as its machine could,
// which on this host would run every per-frame counter hundreds of times
// too fast; the music still picks the scenes and the synced frames either
// way.
// The remaster at the 4:3 area the window offers now (wide: the area up to
// 16:9), drawn into frames of that size; when they cannot be had the frames
// stay as they were.
static void remaster_fit(FrameLoop* loop)
{
    int w, h;
    if (wide_on) {
        host_display_wide_area(&w, &h);
        // Kept inside the room's sizes at the same shape.
        if (w > RM_MAX_SIDE) {
            h = (int)((int64_t)h * RM_MAX_SIDE / w);
            w = RM_MAX_SIDE;
        }
        if (h < RM_MIN_SIDE) {
            w = (int)((int64_t)w * RM_MIN_SIDE / h);
            h = RM_MIN_SIDE;
        }
        if ((int64_t)w * 9 > (int64_t)h * 16)
            w = (int)((int64_t)h * 16 / 9);
        if ((int64_t)w * 3 < (int64_t)h * 4)
            w = (int)(((int64_t)h * 4 + 2) / 3);
    } else
        host_display_area(&w, &h);
    w = w < RM_MIN_SIDE ? RM_MIN_SIDE : w > RM_MAX_SIDE ? RM_MAX_SIDE : w;
    h = h < RM_MIN_SIDE ? RM_MIN_SIDE : h > RM_MAX_SIDE ? RM_MAX_SIDE : h;
    if (w == remaster_w && h == remaster_h)
        return;
    uint8_t* frames = remaster_start(loop, w, h, wide_on) ? host_display_frames(w, h) : nullptr;
    if (!frames) {
        std::fprintf(stderr, "molvern: no memory for the remaster at %d x %d; %s\n", w, h,
                     remaster_w ? "keeping the size it had" : "drawing at 512 x 384");
        if (remaster_w && remaster_start(loop, remaster_w, remaster_h, wide_on))
            return;
        remaster_stop();
        loop->draw = &draw_exact;
        loop->canvas = loop->work;
        loop->display = host_display_frames(0, 0);
        remaster_on = 0;
        shot_width = 512;
        shot_height = 384;
        return;
    }
    loop->display = frames;
    remaster_w = shot_width = w;
    remaster_h = shot_height = h;
}

static void hold_pace(FrameLoop* loop, int32_t)
{
    host_display_show();
    if (host_display_shot_wanted() && shot_writer)
        shot_writer(loop->display, frames_shown);
    if (remaster_on)
        remaster_fit(loop);   // the window may have been resized or gone fullscreen
    frames_shown++;
    if (pictures_pending) {
        // The first frame is shown: the rest of the load, which the first
        // scene does not need, ends here.  A failure ends the run (stop).
        pictures_pending = 0;
        late_status = load_pictures(&late_report);
    }
    if (!frame_period)
        return;
    int64_t now = clock_ns();
    if (next_frame - now > 0) {
        struct timespec t = {(time_t)(next_frame / 1000000000), (long)(next_frame % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
        }
        next_frame += frame_period;
    } else if (now - next_frame > frame_period) {
        next_frame = now + frame_period;   // fell behind: start the pace again rather than rush
    } else {
        next_frame += frame_period;
    }
}

// ---- the remaster live ----
// The scene chain runs at 35 frames a second of music time, one frame ahead
// of what is shown, and only records its drawings (draw_record).  Each
// present is drawn for the moment it will be on the screen: t from the
// audio clock (what is heard now, plus the time to the present), chain
// frame k = floor(35 t) drawn the fraction 35 t - k of the way to frame
// k + 1, as molvern-render --remaster --fps draws its frames.  The chain's
// frames follow the music status as it is polled when each is wanted, so
// scene changes, cues and the end come from the music as in the exact demo.

enum { CHAIN_FPS = 35, LIVE_MIN_FPS = 24, LIVE_MAX_FPS = 240, LIVE_NO_REFRESH = 60 };

// The presents' period in ns: MOLVERN_FPS (24..240) when set, by the clock
// (with vertical sync only at the display's own rate); else the display's
// refresh, with vertical sync.  What cannot be used is said, with what is.
static int64_t live_period(int* vsync)
{
    int hz = host_display_refresh();
    const char* text = std::getenv("MOLVERN_FPS");
    int used = hz ? hz : LIVE_NO_REFRESH;
    if (text && *text) {
        char* end;
        long n = std::strtol(text, &end, 10);
        if (end != text && !*end && n >= LIVE_MIN_FPS && n <= LIVE_MAX_FPS) {
            *vsync = n == hz;
            return 1000000000 / n;
        }
        std::fprintf(stderr,
                     "molvern: ignoring MOLVERN_FPS='%s' for the remaster (a whole number from %d to %d); "
                     "presenting at %d a second, %s\n",
                     text, LIVE_MIN_FPS, LIVE_MAX_FPS, used,
                     hz ? "the display's refresh" : "as the display reports no refresh rate");
    } else if (!hz) {
        std::fprintf(stderr, "molvern: the display reports no refresh rate; the remaster presents at %d a second\n",
                     used);
    }
    *vsync = 1;
    return 1000000000 / used;
}

// When the next present will be on the screen, in ns of music time; *due
// the same on the monotonic clock.
static int64_t live_time(int64_t* due)
{
    int64_t heard;
    int error = music_heard(music_module, &heard);
    if (error)
        music_fail(error, "molvern");
    int64_t now = clock_ns();
    *due = host_display_next_show();
    return heard + (*due - now);
}

// One line a present into MOLVERN_FRAME_LOG: when the present returned
// (monotonic ns), the music time the frame was drawn for, what was heard
// as it returned, the chain frame drawn, the ns its drawing took and how
// long before the present's time the frame was ready (below 0: late).
static void log_present(int64_t t, int64_t k, int64_t drawing, int64_t spare)
{
    if (!frame_log)
        return;
    int64_t heard;
    int error = music_heard(music_module, &heard);
    if (error)
        music_fail(error, "molvern");
    if (std::fprintf(frame_log, "%lld %lld %lld %lld %lld %lld\n", (long long)host_display_last_show(), (long long)t,
                     (long long)heard, (long long)k, (long long)drawing, (long long)spare) < 0) {
        std::fprintf(stderr, "molvern: cannot write the frame log (%s); no longer logged\n", std::strerror(errno));
        std::fclose(frame_log);
        frame_log = nullptr;
    }
}

static void live_stop(FrameLoop* loop);
static int key_waiting(FrameLoop* loop);
static void status_from_music(FrameLoop* loop);

// After each chain frame j is recorded: every present whose time falls in
// chain frame j - 1 is drawn and shown; then the chain goes on to j + 1.
static void live_frame(FrameLoop* loop, int32_t)
{
    int64_t j = chain_frames;
    for (;;) {
        int64_t due;
        int64_t t = live_time(&due);
        int64_t k = t * CHAIN_FPS / 1000000000;
        if (k >= j) {
            // A frame never shown (the display fell behind the music) still
            // leaves what later frames stand on.
            if (j > 0 && drawn_chain != j - 1) {
                tween_keep(loop, tape[(j - 1) & 1]);
                drawn_chain = j - 1;
            }
            if (k > j) {
                tween_keep(loop, tape[j & 1]);
                drawn_chain = j;
            }
            break;
        }
        const TweenFrame& a = tape[k & 1];
        int64_t drawing = clock_ns();
        if (!(tween_once(a) && drawn_chain == k)) {   // else shown again as it stands
            double f = (double)(t * CHAIN_FPS - k * 1000000000) / 1e9;
            tween_draw(loop, a, &tape[(k + 1) & 1], f, drawn_chain != k);
            drawn_chain = k;
        }
        int64_t ready = clock_ns();
        drawing = ready - drawing;
        host_display_show();
        log_present(t, k, drawing, due - ready);
        if (host_display_shot_wanted() && shot_writer)
            shot_writer(loop->display, frames_shown);
        frames_shown++;
        int32_t w = remaster_w, h = remaster_h;
        remaster_fit(loop);   // the window may have been resized or gone fullscreen
        if (!remaster_on) {
            live_stop(loop);   // drawn exactly from here on, at 35 a second
            return;
        }
        loop->draw = &draw_record;
        if (w != remaster_w || h != remaster_h)
            drawn_chain = -1;   // new frames: what stood in the old ones is drawn again
        // A key ends the run even while the music holds still (a device
        // that stopped taking samples holds the clock).
        if (key_waiting(loop))
            break;
    }
    // Frame j + 1 is wanted now, for the present after the next: the status
    // is read again, so that it is the music's as late as it can be (the
    // poll before this call was one chain frame ago).
    status_from_music(loop);
    chain_frames = j + 1;
    tween_record_into(&tape[chain_frames & 1]);
}

// The live loop set up on the loop: the chain records, live_frame shows.
// 0 when there is no memory for the two frames' records (said).
static int live_start(FrameLoop* loop)
{
    tape = new (std::nothrow) TweenFrame[2];
    if (!tape) {
        std::fprintf(stderr, "molvern: no memory for the remaster's frame records; drawing at 35 a second\n");
        return 0;
    }
    int vsync;
    int64_t period = live_period(&vsync);
    host_display_pace(period, vsync);
    if (const char* path = std::getenv("MOLVERN_FRAME_LOG")) {
        if (*path && !(frame_log = std::fopen(path, "w")))
            std::fprintf(stderr, "molvern: cannot write the frame log '%s' (%s); not logged\n", path,
                         std::strerror(errno));
        if (frame_log) {
            std::setvbuf(frame_log, nullptr, _IOLBF, 0);   // whole lines at every moment
            std::fprintf(frame_log, "# present_ns music_ns heard_ns chain_frame draw_ns spare_ns (period %lld ns)\n",
                         (long long)period);
        }
    }
    chain_frames = 0;
    drawn_chain = -1;
    loop->draw = &draw_record;
    loop->frame_done = live_frame;
    tween_record_into(&tape[0]);
    return 1;
}

// Back to the exact pace (the remaster given up, or the run over).
static void live_stop(FrameLoop* loop)
{
    tween_record_into(nullptr);
    if (loop->frame_done == live_frame) {
        loop->frame_done = hold_pace;
        frame_period = 1000000000 / CHAIN_FPS;
        next_frame = clock_ns();
        host_display_pace(0, 1);
    }
    if (frame_log)
        std::fclose(frame_log);
    frame_log = nullptr;
    delete[] tape;
    tape = nullptr;
}

// A recording (MOLVERN_WAV) that could not be written is said once, when
// it is found; the music plays on unrecorded and the run goes on.
static void say_recording_lost()
{
    if (const char* lost = music_recording_lost())
        std::fprintf(stderr, "molvern: %s; the music plays on, no longer recorded\n", lost);
}

// The frame loop's view of the world: the music layer's status, the keyboard.
static void status_from_music(FrameLoop* loop)
{
    int error = music_get_status(music_module, &loop->status);
    if (error)
        music_fail(error, "molvern");
    say_recording_lost();
}

static int key_waiting(FrameLoop*)
{
    return late_status || host_key_waiting();
}

// The key and end-mark ends: everything stopped and given back, text mode,
// the banner and the closing text.
static int finish(const char* text)
{
    music_or_fail(music_stop(music_module));
    music_or_fail(music_free_module(music_module));
    music_or_fail(music_close());
    say_recording_lost();
    vbe_close();
    set_video_mode(3);
    banner();
    std::fputs(text, stdout);
    return 0;
}

static const char* const closing = " \t\t\t  \t- Serving mankind since 1997 -            \n";

// ---- entry ----

void music_fail(int error, const char* program)
{
    Report report;
    music_report(error, &report);   // before music_close, which may record a failure of its own
    music_close();
    report_print(&report, program);
    std::exit(report.status);
}

int demo_main(int argc, char**)
{
    // --remaster, like the other host options, has been taken out of the
    // arguments by the executable and said through the variable.
    remaster_on = env_int("molvern", "MOLVERN_REMASTER", 0, 0, 1);
    // Wide is a way of drawing the remaster: asked for alone, it brings it.
    wide_on = env_int("molvern", "MOLVERN_WIDE", 0, 0, 1);
    if (wide_on)
        remaster_on = 1;
    int args = argc;
    // Each line reaches the terminal or pipe when it is printed, in order
    // with the music layer's errors on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    key_wait_hook = host_read_key;   // the objects' diagnostic waits on the keyboard
    // The remaster live takes MOLVERN_FPS as its presents' rate (live_period).
    int32_t fps = remaster_on ? CHAIN_FPS : frames_per_second();
    frame_period = fps ? 1000000000 / fps : 0;
    // Paced, a frame of any scene takes a small part of its period on one
    // thread (molvern-bench: about 1 ms of 28.6), and helpers would only
    // add their wake-ups: the frames' work stays on the scene's thread
    // unless MOLVERN_THREADS asks for more.
    if (frame_period && !remaster_on)
        band_set_default(1);

    char looked[8192];
    int data_found = host_data_enter(looked, sizeof looked);
    // The module loads while the music layer starts, and the pictures decode
    // once the set-up has not been cancelled; what went wrong, and what the
    // JPEG library warned of, is said in its place, as if each file had been
    // read there.
    if (data_found)
        music_preload_xm("molvern6.xm");

    banner();
    band_start();
    music_or_fail(music_set_defaults());
    int32_t device = -1;
    music_or_fail(music_detect(&device));
    // Only a card detected as one the layer trusts, with no argument, skips
    // the questions.
    if (!((device == 0 || device == 4) && args <= 1)) {
        int32_t confirmed = 0;
        int can_ask = music_setup_can_ask();
        music_or_fail(music_setup_dialog(&confirmed));
        if (!confirmed && !can_ask) {
            // Nobody can answer the set-up screen: say why the run ends here.
            if (args > 1)
                std::fprintf(stderr, "molvern: an argument asks for the sound set-up, and there is no "
                                     "terminal to ask in; run it in a terminal, or without arguments\n");
            else
                std::fprintf(stderr, "molvern: no sound output that needs no questions, and no terminal "
                                     "to ask in; set SDL_AUDIODRIVER (pulseaudio, pipewire, alsa, or dummy "
                                     "for none), run it in a terminal, or set MOLVERN_WAV=FILE\n");
        }
        if (!confirmed)
            return 0;
    }
    if (data_found)
        start_pictures();
    host_terminal_start();   // from here a key typed in the terminal is seen at once

    music_or_fail(music_measure_refresh(&refresh));
    std::printf(">>> Initializing Midas music system...\n");
    music_or_fail(music_init());
    say_recording_lost();   // a recording whose header could not be written
    const char* device_name = "";
    const char* card_name = "";
    int32_t port = 0, irq = 0, dma = 0;
    music_device_info(&device_name, &card_name, &port, &irq, &dma);
    std::printf(">>> Using %s\n    %s, using port %X, IRQ %i and DMA %i\n", device_name, card_name,
                (unsigned)port, irq, dma);
    if (!data_found)
        std::fprintf(stderr, "molvern: no data tree (molvern6.xm, asc/, jpg/) in %s; "
                             "MOLVERN_DATA=DIR chooses one\n", looked);
    music_or_fail(music_load_xm("molvern6.xm", 1, nullptr, &music_module));

    std::printf(">>> Loading data...\n");
    Report report;
    if (load_objects(&report) || load_first_pictures(&report)) {
        report_print(&report, "molvern");
        return report.status;
    }
    pictures_pending = 1;
    if (remaster_on) {
        // The remaster's tree is loaded before the first frame, so the rest
        // of the demo's pictures are finished first: a failure then ends
        // the run with no decoder left running.
        pictures_pending = 0;
        if (load_pictures(&report) || load_remaster_assets(&report, wide_on)) {
            report_print(&report, "molvern");
            return report.status;
        }
    }

    std::printf(">>> Loading vesa bios extension...\n");
    const uint8_t* info = vbe_detect();
    if (!info) {
        std::printf(">>> VARNEK Error : Can't find VESA bios extentions.\n");
        return 0;
    }
    if ((uint32_t)(info[4] | info[5] << 8) < 0x0200) {
        std::printf(">>> VARNEK Error : VESA bios extention 2.0 or better needed.\n");
        return 0;
    }
    VideoMode* mode = vbe_set_mode(512, 384, 24);
    if (!mode) {
        std::printf(">>> VARNEK Error : Mode not supported. Try univbe.\n");
        return 0;
    }
    FrameLoop loop;
    frame_loop_start(&loop, mode->frame_buffer);
    loop.poll = status_from_music;
    loop.stop = key_waiting;
    loop.frame_done = hold_pace;
    if (remaster_on)
        remaster_fit(&loop);
    int live = remaster_on && live_start(&loop);

    music_or_fail(music_sync_timer(refresh));
    music_or_fail(music_play(music_module, 0));
    next_frame = clock_ns();

    int32_t end = run_scenes(&loop);
    if (live)
        live_stop(&loop);
    if (late_status) {
        // A picture the first scene did not need failed to decode: said,
        // with its status, once the music and the display are given back.
        music_or_fail(music_stop(music_module));
        music_or_fail(music_free_module(music_module));
        music_or_fail(music_close());
        vbe_close();
        set_video_mode(3);
        report_print(&late_report, "molvern");
        return late_report.status;
    }
    switch (end) {
    case END_KEY:
        return finish("You pushed dah fuckin' button...");
    case END_MARK:
        return finish(closing);
    default:
        // The last position: the meshes are released too, and vbe_close has
        // already given the text mode back.
        music_or_fail(music_stop(music_module));
        music_or_fail(music_free_module(music_module));
        release_meshes();
        music_or_fail(music_close());
        say_recording_lost();
        vbe_close();
        banner();
        std::fputs(closing, stdout);
        return 0;
    }
}
