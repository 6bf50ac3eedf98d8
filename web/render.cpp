// web/render.cpp: the deterministic run (see render.h).
#include "web/render.h"
#include "demo/demo.h"
#include "host/host.h"
#include "host/web.h"
#include <cinttypes>
#include <cstdio>

enum { RATE = 44100, FPS = 35, AUDIO_CHECK_FRAMES = 10 * RATE, MAX_FRAMES = 600 * FPS };

// ---- module state ----
static int64_t frames_drawn;              // frames reported by the chain so far
static int64_t samples_done;              // stereo sample frames rendered so far
static int16_t chunk[2 * RATE];           // the audio of one poll (one frame's time, at most a second)
static uint64_t audio_hash = FNV1A64_START;   // FNV-1a over the first ten seconds' bytes
static int64_t audio_hashed;              // sample frames in audio_hash
static MusicModule* module;               // the module, played offline

// ---- the frame loop's hooks ----

// The poll after frame k: the music moves on to where frame k + 1 starts.
static void lockstep_poll(FrameLoop* loop)
{
    int64_t n = lockstep_samples(frames_drawn, RATE, FPS) - samples_done;
    int error = music_render(module, chunk, (int32_t)n);
    if (!error)
        error = music_get_status(module, &loop->status);
    if (error)
        music_fail(error, "molvern");
    samples_done += n;
    for (int64_t i = 0; i < n && audio_hashed < AUDIO_CHECK_FRAMES; i++, audio_hashed++) {
        for (int c = 0; c < 2; c++) {
            uint16_t v = (uint16_t)chunk[2 * i + c];
            const uint8_t bytes[2] = {(uint8_t)(v & 0xff), (uint8_t)(v >> 8)};   // little-endian
            audio_hash = fnv1a64_more(audio_hash, bytes, 2);
        }
        if (audio_hashed + 1 == AUDIO_CHECK_FRAMES) {
            char line[64];
            std::snprintf(line, sizeof line, "audio %d %016" PRIx64, AUDIO_CHECK_FRAMES, audio_hash);
            web_console(line);
        }
    }
}

// A key on the page still ends the run; so does the length cap.
static int lockstep_stop(FrameLoop*)
{
    return host_key_waiting() || frames_drawn >= MAX_FRAMES;
}

static void report_frame(FrameLoop* loop, int32_t)
{
    host_display_show();   // the frame, once, as the renderer writes it
    char line[64];
    std::snprintf(line, sizeof line, "frame %" PRId64 " %016" PRIx64, frames_drawn,
                  fnv1a64(loop->display, PICTURE_BYTES));
    web_console(line);
    frames_drawn++;
    web_yield(0);   // the browser's turn, once a frame
}

// ---- entry ----

int web_render_main(int, char**)
{
    int error = music_set_defaults();
    if (!error)
        error = music_load_xm("molvern6.xm", 1, nullptr, &module);
    if (error)
        music_fail(error, "molvern");
    std::printf(">>> Loading data...\n");
    Report report;
    if (load_objects(&report) || load_pictures(&report)) {
        report_print(&report, "molvern");
        return report.status;
    }
    uint8_t* display = host_display_open();
    if (!display)
        return 1;
    error = music_render_start(module, RATE);
    if (error)
        music_fail(error, "molvern");
    std::printf(">>> Rendering in lock-step at %d frames a second\n", FPS);

    FrameLoop loop;
    frame_loop_start(&loop, display);
    loop.poll = lockstep_poll;
    loop.stop = lockstep_stop;
    loop.frame_done = report_frame;
    int32_t end = run_scenes(&loop);
    web_console(end == END_MARK ? "end mark" : end == END_LAST ? "end last" : "end key");
    std::printf(">>> %" PRId64 " frames rendered, ended by %s\n", frames_drawn,
                end == END_MARK ? "the end mark" : end == END_LAST ? "the last position" : "a key");
    host_display_close();
    music_free_module(module);
    return 0;
}
