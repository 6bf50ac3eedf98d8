// The frame queue: the frames wait in slots for the converters and the
// writer, which turn them into Y4M planes and hand them to the outputs in
// order while the chain draws the next ones.
#include "tools/render/render.h"
#include "base/base.h"
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

enum { SLOTS = 16, MAX_CONVERTERS = 3, BATCH = 4 };

// ---- module state ----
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
static int32_t converters;                           // converter threads running
static int32_t planes_wanted;                        // the outputs take Y4M planes
std::atomic<int32_t> write_failed;

// One frame's outputs, on the writer thread.
static bool write_slot(int32_t i)
{
    if (planes_wanted && !converters)
        bgr_to_ycbcr420(slot_picture[i], slot_planes[i], 0);
    return outputs_frame(slot_frame[i], slot_picture[i], slot_planes[i], slot_audio[i], slot_audio_frames[i]);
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

uint8_t* queue_start(int32_t converters_wanted)
{
    planes_wanted = outputs_want_planes();
    int32_t n = planes_wanted ? converters_wanted : 0;
    for (converters = 0; converters < n && converters < MAX_CONVERTERS; converters++) {
        try {
            converter[converters] = std::thread(converter_run);
        } catch (...) {
            break;
        }
    }
    writer = std::thread(writer_run);
    return slot_picture[0];
}

uint8_t* queue_put(int64_t k, const int16_t* audio, int32_t frames)
{
    int32_t i = (int32_t)(queued % SLOTS);   // the display the frame was drawn into
    std::memcpy(slot_audio[i], audio, (size_t)frames * 4);
    slot_audio_frames[i] = frames;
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
    return slot_picture[queued % SLOTS];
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
