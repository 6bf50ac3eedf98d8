// molvern-render --remaster: the chain runs in lock-step with the offline
// player at its own 35 frames a second and records each frame's drawings;
// the video, at --fps N, shows at time t = j / N chain frame k = floor(35 t)
// drawn by the remaster the fraction 35 t - k of the way to frame k + 1.
// Each video frame is drawn into a slot of the renderer's queue and goes
// out through its converters and writer like any other.  The sound is the
// chain's, the same samples at any N, handed to the video frames whose time
// they fall in.
#include "demo/demo.h"
#include "tools/render/render.h"
#include <cstdlib>
#include <cstring>
#include <vector>

// ---- module state ----
static TweenFrame tape[2];                  // the chain's frames k - 1 and k
static int64_t out_frames;                  // video frames drawn or run through so far
static int64_t drawn_chain = -1;            // the chain frame the last drawing was made from
static const uint8_t* shown;                // the display that drawing went into
static int64_t first_sample, last_sample;   // the sound kept: [first_sample, last_sample)
static int64_t samples_done;                // sample frames the polls have rendered
static std::vector<int16_t> pending;        // the sound kept and not yet handed to a video frame
static int64_t pending_start;               // the sample frame pending begins at

int32_t remaster_size(const char* text, int32_t* width, int32_t* height)
{
    char* end;
    long a = std::strtol(text, &end, 10);
    if (end == text || *end != 'x')
        return 0;
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end || a > RM_MAX_SIDE || b > RM_MAX_SIDE || !rm_size_ok((int32_t)a, (int32_t)b))
        return 0;
    *width = (int32_t)a;
    *height = (int32_t)b;
    return 1;
}

int32_t remaster_begin(FrameLoop* loop)
{
    if (!remaster_start(loop, opt.width, opt.height, opt.wide)) {
        std::fprintf(stderr, "molvern-render: no memory for the remaster at %d x %d\n", opt.width, opt.height);
        return 0;
    }
    // The chain only records; its frames are drawn by remaster_frame.
    loop->draw = &draw_record;
    tween_record_into(&tape[0]);
    first_sample = opt.from_out > 0 ? lockstep_samples(opt.from_out - 1, RENDER_RATE, opt.out_fps) : 0;
    last_sample = lockstep_samples(opt.stop_frame - 1, RENDER_RATE, opt.fps);
    pending_start = first_sample;
    pending.reserve(4 * RENDER_RATE);   // never null, even before the first sound
    return 1;
}

// A poll's sound: the part inside the kept range waits for its video frames.
static void keep_sound(const int16_t* audio, int32_t frames)
{
    int64_t skip = first_sample - samples_done;
    skip = skip < 0 ? 0 : skip > frames ? frames : skip;
    int64_t keep = last_sample - samples_done;
    keep = keep < skip ? skip : keep > frames ? frames : keep;
    samples_done += frames;
    pending.insert(pending.end(), audio + 2 * skip, audio + 2 * keep);
}

// Video frame j queued with the sound kept before its end that has been
// rendered (the rest goes with the next one: the file's sound is the same).
static void queue_video_frame(FrameLoop* loop, int64_t j)
{
    int64_t end = lockstep_samples(j, RENDER_RATE, opt.out_fps);
    int64_t n = end - pending_start;
    int64_t have = (int64_t)pending.size() / 2;
    n = n < 0 ? 0 : n > have ? have : n > (int64_t)RENDER_RATE ? (int64_t)RENDER_RATE : n;
    loop->display = queue_put(j, pending.data(), (int32_t)n);
    pending.erase(pending.begin(), pending.begin() + 2 * n);
    pending_start += n;
}

// The video frames whose time falls in chain frame k, from a toward b
// (null: k is the last).  Before --from only what later frames draw over
// is drawn.
static void draw_between_frames(FrameLoop* loop, int64_t k, const TweenFrame& a, const TweenFrame* b)
{
    const size_t bytes = (size_t)opt.width * opt.height * 3;
    for (; !write_failed; out_frames++) {
        int64_t at = out_frames * opt.fps;   // 35 t, in 1 / fps
        if (at / opt.out_fps != k)
            return;
        double f = (double)(at - k * opt.out_fps) / opt.out_fps;
        int32_t once = tween_once(a), first = drawn_chain != k;
        if (once && !first) {
            // Drawn over the last one already: shown as it stands, in the
            // slot this frame goes out from.
            if (loop->display != shown)
                std::memcpy(loop->display, shown, bytes);
            shown = loop->display;
        } else if (out_frames >= opt.from_out || once) {
            tween_draw(loop, a, b, f, first);
            drawn_chain = k;
            shown = loop->display;
        } else if (first) {
            tween_keep(loop, a);   // not drawn: what the frames that are stand on
            drawn_chain = k;
        }
        if (out_frames >= opt.from_out)
            queue_video_frame(loop, out_frames);
    }
}

void remaster_frame(FrameLoop* loop, int64_t k, const int16_t* audio, int32_t frames)
{
    keep_sound(audio, frames);
    TweenFrame& now = tape[k & 1];
    TweenFrame& before = tape[(k + 1) & 1];
    if (now.overflow && !write_failed) {
        std::fprintf(stderr, "molvern-render: frame %lld makes more drawings than can be recorded\n", (long long)k);
        write_failed = 1;
    }
    if (k > 0)
        draw_between_frames(loop, k - 1, before, &now);
    tween_record_into(&tape[(k + 1) & 1]);
}

void remaster_end(FrameLoop* loop, int64_t chain_frames)
{
    tween_record_into(nullptr);
    // The last chain frame has no next one, but for the one past --to,
    // which is not shown.
    if (chain_frames > 0 && chain_frames <= opt.stop_frame && !interrupted)
        draw_between_frames(loop, chain_frames - 1, tape[(chain_frames - 1) & 1], nullptr);
    remaster_stop();
}
