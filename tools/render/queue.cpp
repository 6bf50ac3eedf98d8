// The frame queue: the frames wait in slots for the converters and the
// writer, which turn them into Y4M planes and hand them to the outputs in
// order while the chain draws the next ones.
#include "tools/render/render.h"
#include "base/base.h"
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Up to MAX_SLOTS frames wait; large frames (the remaster's) in as many as
// SLOT_BUDGET bytes hold, MIN_SLOTS at least.  Small frames wake the
// converters BATCH at a time; a large one is work enough to wake them for.
enum { MAX_SLOTS = 16, MIN_SLOTS = 4, MAX_CONVERTERS = 3, BATCH = 4 };
static const size_t SLOT_BUDGET = (size_t)320 << 20;

// ---- module state ----
// Frame k goes into slot k % slots: drawn there by the chain, whose display
// the slot is once k - written < slots, converted by one of the converters
// (or, with none, by the writer itself), written by the writer when
// slot_ready says so.
static int32_t slots, batch;
static size_t picture_bytes, planes_bytes;               // of one frame
static std::vector<uint8_t> slot_picture[MAX_SLOTS];     // the displays the frames were drawn into
static std::vector<uint8_t> slot_planes[MAX_SLOTS];      // the Y4M planes made from it
static int16_t slot_audio[MAX_SLOTS][2 * RENDER_RATE];   // the frame's audio
static int32_t slot_audio_frames[MAX_SLOTS];
static int64_t slot_frame[MAX_SLOTS];                // frame number, for the PNG name
static int32_t slot_ready[MAX_SLOTS];                // converted: the writer may take it (under queue_lock)
static int64_t queued, converting, written;          // slots filled, handed to a converter, written (under queue_lock)
static int32_t queue_closed;                         // no more frames come
static std::mutex queue_lock;
static std::condition_variable slot_free, slot_filled, slot_converted;
static std::thread writer;
static std::thread converter[MAX_CONVERTERS];
static int32_t converters;                           // converter threads running
static int32_t planes_wanted;                        // the outputs take Y4M planes
std::atomic<int32_t> write_failed;

// Slot i's picture into its planes: 4:2:0 at 512 x 384, the remaster's
// 4:4:4 at its size.
static void convert_slot(int32_t i)
{
    if (opt.remaster)
        bgr_to_ycbcr444(slot_picture[i].data(), slot_planes[i].data(), picture_bytes / 3);
    else
        bgr_to_ycbcr420(slot_picture[i].data(), slot_planes[i].data(), 0);
}

// One frame's outputs, on the writer thread.
static bool write_slot(int32_t i)
{
    if (planes_wanted && !converters)
        convert_slot(i);
    return outputs_frame(slot_frame[i], slot_picture[i].data(), slot_planes[i].data(), slot_audio[i],
                         slot_audio_frames[i]);
}

// The writer: the frames in order, each once it is converted.
static void writer_run()
{
    for (;;) {
        int32_t i;
        {
            std::unique_lock<std::mutex> hold(queue_lock);
            slot_converted.wait(hold, [] {
                return (written < queued && (slot_ready[written % slots] || !converters)) ||
                    (queue_closed && written == queued);
            });
            if (written == queued)
                return;
            i = (int32_t)(written % slots);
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
            i = (int32_t)(converting++ % slots);
        }
        if (!write_failed)
            convert_slot(i);
        std::lock_guard<std::mutex> hold(queue_lock);
        slot_ready[i] = 1;
        slot_converted.notify_all();
    }
}

uint8_t* queue_start(int32_t converters_wanted)
{
    planes_wanted = outputs_want_planes();
    picture_bytes = (size_t)opt.width * opt.height * 3;
    planes_bytes = !planes_wanted ? 0 : opt.remaster ? picture_bytes : (size_t)Y4M_FRAME;
    size_t fit = SLOT_BUDGET / (picture_bytes + planes_bytes);
    slots = fit > MAX_SLOTS ? MAX_SLOTS : fit < MIN_SLOTS ? MIN_SLOTS : (int32_t)fit;
    batch = slots == MAX_SLOTS ? BATCH : 1;
    try {
        for (int32_t i = 0; i < slots; i++) {
            slot_picture[i].assign(picture_bytes, 0);
            slot_planes[i].assign(planes_bytes, 0);
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "molvern-render: no memory for %d frames of %d x %d\n", slots, opt.width, opt.height);
        return nullptr;
    }
    int32_t n = planes_wanted ? converters_wanted : 0;
    for (converters = 0; converters < n && converters < MAX_CONVERTERS; converters++) {
        try {
            converter[converters] = std::thread(converter_run);
        } catch (...) {
            break;
        }
    }
    writer = std::thread(writer_run);
    return slot_picture[0].data();
}

uint8_t* queue_put(int64_t k, const int16_t* audio, int32_t frames)
{
    int32_t i = (int32_t)(queued % slots);   // the display the frame was drawn into
    std::memcpy(slot_audio[i], audio, (size_t)frames * 4);
    slot_audio_frames[i] = frames;
    slot_frame[i] = k;
    std::unique_lock<std::mutex> hold(queue_lock);
    queued++;
    // The converters are woken for several small frames at once, as the
    // music thread is; the slots leave room for the batch while they work.
    if (queued - converting >= batch)
        slot_filled.notify_all();
    if (!converters)
        slot_converted.notify_all();
    slot_free.wait(hold, [] { return queued - written < slots; });
    return slot_picture[queued % slots].data();
}

void queue_finish()
{
    {
        std::lock_guard<std::mutex> hold(queue_lock);
        queue_closed = 1;
        slot_filled.notify_all();
        slot_converted.notify_all();
    }
    for (int32_t c = 0; c < converters; c++)
        if (converter[c].joinable())
            converter[c].join();
    if (writer.joinable())
        writer.join();
}

int64_t queue_count()
{
    std::lock_guard<std::mutex> hold(queue_lock);
    return queued;
}
