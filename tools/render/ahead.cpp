// The music ahead of the chain: with more than one thread the sound is
// rendered on a thread of its own, up to AHEAD polls ahead, so that the
// chain never waits for the player (and what the player plays never depends
// on the pictures).  With one thread each poll renders its own sound.
#include "tools/render/render.h"
#include <condition_variable>
#include <mutex>
#include <thread>

enum { AHEAD = 16 };

// ---- module state ----
// Entry k is made by the music thread when k - ahead_taken < AHEAD, and
// taken by poll k when k < ahead_made.
struct AheadEntry {
    int16_t audio[2 * RENDER_RATE];   // the poll's sound
    int32_t frames;                   // sample frames in audio
    PlayStatus status;                // the player's status after it
    int32_t looped;                   // music_render_looped after it
    int error;                        // a music layer error code: no entries follow
};
static MusicModule* module;               // what the sound is rendered from
static AheadEntry ahead[AHEAD];
static int64_t ahead_made, ahead_taken;   // entries made, entries taken (under ahead_lock)
static int32_t ahead_stop;                // the chain has ended: the thread stops
static std::mutex ahead_lock;
static std::condition_variable ahead_changed;
static std::thread music_thread;          // joinable while the music runs ahead
static AheadEntry own;                    // the last poll's sound when the chain renders it itself
static int64_t own_done;                  // sample frames rendered so far, then

// Poll k's sound and the status after it into e; `done` counts the sample
// frames rendered so far.
static void render_poll(int64_t k, int64_t* done, AheadEntry* e)
{
    int64_t n = samples_after(k) - *done;
    e->frames = (int32_t)n;
    e->error = music_render(module, e->audio, e->frames);
    if (!e->error)
        e->error = music_get_status(module, &e->status);
    e->looped = music_render_looped(module);
    *done += n;
}

// The music thread: entry k holds the sound of poll k.
static void music_run()
{
    int64_t done = 0;
    for (int64_t k = 0;; k++) {
        {
            std::unique_lock<std::mutex> hold(ahead_lock);
            ahead_changed.wait(hold, [k] { return k - ahead_taken < AHEAD || ahead_stop; });
            if (ahead_stop)
                return;
        }
        AheadEntry& e = ahead[k % AHEAD];
        render_poll(k, &done, &e);
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_made++;
        ahead_changed.notify_all();
        if (e.error)
            return;
    }
}

void music_start(MusicModule* m, int32_t threads)
{
    module = m;
    if (threads > 1) {
        try {
            music_thread = std::thread(music_run);
        } catch (...) {
            // No thread to spare: the chain renders the music itself.
        }
    }
}

// Entry k, once the music thread has made it; entry k - 1, whose sound has
// been copied into its slot, is given back.
static const AheadEntry* take_entry(int64_t k)
{
    std::unique_lock<std::mutex> hold(ahead_lock);
    if (k > 0) {
        ahead_taken++;
        // Waking a thread costs the chain's thread a while: the music
        // thread is woken to make several entries at once, once half of
        // them are taken.  It waits only when all are made.
        if (ahead_made - ahead_taken <= AHEAD / 2)
            ahead_changed.notify_all();
    }
    ahead_changed.wait(hold, [] { return ahead_made > ahead_taken; });
    return &ahead[ahead_taken % AHEAD];
}

int music_poll(int64_t k, Poll* p)
{
    const AheadEntry* e = &own;
    if (music_thread.joinable())
        e = take_entry(k);
    else
        render_poll(k, &own_done, &own);
    p->audio = e->audio;
    p->frames = e->frames;
    p->status = e->status;
    p->looped = e->looped;
    return e->error;
}

void music_finish()
{
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_stop = 1;
        ahead_changed.notify_all();
    }
    if (music_thread.joinable())
        music_thread.join();
}
