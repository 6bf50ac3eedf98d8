// The six devices: their table, detection, the settings they start with,
// and the two real-time drivers of the player: the SDL audio callback
// (devices 0..3, in SDL's audio thread) and a wall-clock thread (devices 4
// and 5) that plays each tick when its time comes, writing it to the
// recording or nowhere.
#include "music/music_local.h"
#ifdef __EMSCRIPTEN__
#include "music/sdl_audio_web.h"   // the same calls over the page's Web Audio
#else
#include <SDL.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>
#if !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#endif

enum DeviceKind { KIND_SDL, KIND_WAV, KIND_NONE };

struct Device {
    const char* name;   // as reported by music_device_info
    const char* card;   // its one card type
    DeviceKind kind;
    const char* driver;   // SDL audio driver, null for SDL's own choice
};

#define VERSION_DIGITS(n) #n
#define VERSION_TEXT(n) VERSION_DIGITS(n)

// ---- module state ----

// Detection order.  0 is whatever SDL picks for this host (SDL_AUDIODRIVER
// respected); 1..3 name the sound servers and drivers SDL can reach here;
// 4 writes the music to the WAV file named by MOLVERN_WAV, in real time.
static const Device devices[MUSIC_DEVICES] = {
    {"SDL Default Audio Output Sound Device v" VERSION_TEXT(SDL_MAJOR_VERSION) "." VERSION_TEXT(SDL_MINOR_VERSION),
     "Default output", KIND_SDL, nullptr},
    {"PulseAudio Sound Server Sound Device v1.00", "PulseAudio default sink", KIND_SDL, "pulseaudio"},
    {"PipeWire Sound Server Sound Device v1.00", "PipeWire default sink", KIND_SDL, "pipewire"},
    {"ALSA Sound Device v1.00", "ALSA default PCM", KIND_SDL, "alsa"},
    {"WAV File Writer Sound Device v1.00", "WAV file (MOLVERN_WAV)", KIND_WAV, nullptr},
    {"No Sound Sound Device v2.00", "No Sound", KIND_NONE, nullptr},
};

const int32_t music_rates[MUSIC_RATES] = {11025, 16000, 22050, 32000, 44100, 48000};
const char* const music_modes[MUSIC_MODES] = {"Automatic", "16-bit stereo", "16-bit mono", "8-bit stereo",
                                              "8-bit mono"};

MusicSettings music_settings = {-1, -1, -1, -1, -1, 0, 44100};
int32_t music_detected = -1;
static int present[MUSIC_DEVICES];            // detection result per device
static char why_absent[MUSIC_DEVICES][160];   // why detection found a device absent
static int detect_done;

static int active = -1;                       // device music_init started, -1 none
static char card_name[4200];                  // card type text of the active device
static int out_bits = 16, out_channels = 2;   // the active output format
static SDL_AudioDeviceID sdl_dev;             // open SDL device, 0 none
static int sdl_audio_up;                      // SDL_AudioInit done
static std::atomic<MusicModule*> playing;     // module the device is playing, null none
static std::thread clock_thread;              // wall-clock driver (devices 4, 5)
static std::atomic<int> clock_stop;
static int32_t play_rate;   // the mixing rate of the module playing

// The audio clock: what the driver last handed over, written by the
// driver's thread alone and read whole through the sequence count (odd
// while a hand-over is being written).
static std::atomic<uint32_t> hand_seq;
static std::atomic<int64_t> hand_total;   // sample frames handed over since music_play
static std::atomic<int64_t> hand_held;    // of which the device still held this many at hand_time
static std::atomic<int64_t> hand_time;    // monotonic ns of the last hand-over
static int64_t heard_last;                // the last position music_heard gave (it never goes back)
static int sdl_buffers_held = 1;          // buffers an SDL output holds as it asks for the next
static int clock_is_wall;                 // the wall-clock devices: heard runs on past what was handed

// ---- internal helpers ----

// A driver has handed `frames` more sample frames over; the device holds
// `buffers` times as many, still to be heard from time `at` on.
static void note_handed(int64_t frames, int buffers, int64_t at)
{
    int64_t total = hand_total.load(std::memory_order_relaxed) + frames;
    int64_t held = frames * buffers;
    hand_seq.fetch_add(1, std::memory_order_acq_rel);
    hand_total.store(total, std::memory_order_relaxed);
    hand_held.store(held < total ? held : total, std::memory_order_relaxed);
    hand_time.store(at, std::memory_order_relaxed);
    hand_seq.fetch_add(1, std::memory_order_release);
}

static void clock_reset()
{
    hand_seq.fetch_add(1, std::memory_order_acq_rel);
    hand_total.store(0, std::memory_order_relaxed);
    hand_held.store(0, std::memory_order_relaxed);
    hand_time.store(clock_ns(), std::memory_order_relaxed);
    hand_seq.fetch_add(1, std::memory_order_release);
    heard_last = 0;
}

static void sdl_callback(void*, Uint8* stream, int len)
{
    MusicModule* m = playing.load(std::memory_order_acquire);
    if (!m) {
        std::memset(stream, 0, (size_t)len);
        return;
    }
    player_fill(m, stream, len, 0);
    wav_record(stream, (size_t)len);
    // SDL asks for the next buffer as the device takes this one: the whole
    // of it is still to be heard, and on a real output the one before it
    // too (ALSA's two periods, PulseAudio's target of one buffer).
    note_handed(len / (out_bits / 8 * out_channels), sdl_buffers_held, clock_ns());
}

static void silent_callback(void*, Uint8* stream, int len)
{
    std::memset(stream, 0, (size_t)len);
}

// The SDL driver a device may use: its own, unless SDL_AUDIODRIVER names
// another (then only device 0, SDL's choice, may be present).
static int sdl_driver_allowed(const Device* d)
{
    const char* forced = SDL_getenv("SDL_AUDIODRIVER");
    if (!d->driver)
        return 1;
    if (forced && *forced && SDL_strcasecmp(forced, d->driver) != 0)
        return 0;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); i++)
        if (SDL_strcmp(SDL_GetAudioDriver(i), d->driver) == 0)
            return 1;
    return 0;
}

// Brings SDL's audio up on the device's driver and opens its default
// output with buffers of `samples` sample frames; the device stays paused.
// Returns 0 or -1 (SDL_GetError says why).
static int sdl_open(const Device* d, int32_t rate, int bits, int channels, int samples, SDL_AudioCallback callback)
{
    if (!sdl_driver_allowed(d)) {
        const char* forced = SDL_getenv("SDL_AUDIODRIVER");
        if (forced && *forced)
            SDL_SetError("SDL_AUDIODRIVER=%s chooses another output", forced);
        else
            SDL_SetError("this SDL has no %s driver", d->driver);
        return -1;
    }
    if (SDL_AudioInit(d->driver) != 0) {
        if (d->driver)
            SDL_SetError("no %s server or device answers", d->driver);
        return -1;
    }
    // SDL's "dummy" driver (plays into nothing, in real time) and its "disk"
    // driver (raw samples into SDL_DISKAUDIOFILE) count as outputs: SDL only
    // ever uses them when SDL_AUDIODRIVER asks for them, which is how a
    // headless run says where its sound goes.
    if (!SDL_GetCurrentAudioDriver()) {
        SDL_SetError("no audio output (SDL driver none)");
        SDL_AudioQuit();
        return -1;
    }
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = rate;
    want.format = bits == 8 ? AUDIO_S8 : AUDIO_S16SYS;
    want.channels = (Uint8)channels;
    want.samples = (Uint16)samples;
    want.callback = callback;
    sdl_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (sdl_dev == 0) {
        SDL_AudioQuit();
        return -1;
    }
    sdl_audio_up = 1;
    // SDL's dummy and disk outputs take each buffer as they ask for the
    // next, and hold nothing more.
    const char* driver = SDL_GetCurrentAudioDriver();
    sdl_buffers_held = !SDL_strcmp(driver, "dummy") || !SDL_strcmp(driver, "disk") ? 1 : 2;
    return 0;
}

static void sdl_close()
{
    if (sdl_dev)
        SDL_CloseAudioDevice(sdl_dev);
    sdl_dev = 0;
    if (sdl_audio_up)
        SDL_AudioQuit();
    sdl_audio_up = 0;
}

// A driver that finds no card says so at length on standard error (ALSA's
// walk through its configuration); a probe that fails is not an error, so
// ALSA's own error handler is pointed at a silent one while SDL probes.
// The library is opened here and kept, so that SDL's later dlopen finds the
// same copy and the handler is the one it calls.  Nothing else in the
// process loses its standard error meanwhile.
typedef void (*AlsaErrorHandler)(const char* file, int line, const char* function, int err, const char* fmt, ...);

static void alsa_silent(const char*, int, const char*, int, const char*, ...) { }

static void alsa_quiet(int quiet)
{
#if !defined(__EMSCRIPTEN__)
    static int (*set_handler)(AlsaErrorHandler);
    static int tried;
    if (!tried) {
        tried = 1;
        if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL))
            set_handler = (int (*)(AlsaErrorHandler))dlsym(alsa, "snd_lib_error_set_handler");
    }
    if (set_handler)
        set_handler(quiet ? alsa_silent : nullptr);   // null: ALSA's default, standard error
#else
    (void)quiet;
#endif
}

static int probe_device(int32_t i)
{
    const Device* d = &devices[i];
    switch (d->kind) {
    case KIND_NONE:
        return 1;
    case KIND_WAV: {
        const char* path = std::getenv("MOLVERN_WAV");
        if (!path || !*path)
            std::snprintf(why_absent[i], sizeof why_absent[i], "needs MOLVERN_WAV=FILE");
        return path && *path;
    }
    case KIND_SDL: {
        alsa_quiet(1);
        // Small buffers: closing waits for the device's thread, which SDL's
        // dummy output puts to sleep for two buffers' time.
        int ok = sdl_open(d, 44100, 16, 2, 64, silent_callback) == 0;
        if (ok)
            sdl_close();
        else
            std::snprintf(why_absent[i], sizeof why_absent[i], "%s", SDL_GetError());
        alsa_quiet(0);
        return ok;
    }
    }
    return 0;
}

// Devices 4 and 5: plays each tick when the wall clock reaches its start,
// so the status moves as it would with a sound card.
static void clock_run(MusicModule* m)
{
    int64_t t0 = clock_ns();
    uint64_t frames = 0;
    while (!clock_stop.load()) {
        if (player_tick(m) < 0)
            break;
        wav_record(m->tick, (size_t)m->tick_bytes);
        // Heard from its time on the wall clock, however late this thread is.
        note_handed(m->tick_bytes / m->frame_bytes, 1,
                    t0 + (int64_t)(frames * 1000000000 / (uint64_t)music_settings.rate));
        frames += (uint64_t)(m->tick_bytes / m->frame_bytes);
        m->tick_used = m->tick_bytes;
        int64_t due = t0 + (int64_t)(frames * 1000000000 / (uint64_t)music_settings.rate);
        for (int64_t now = clock_ns(); !clock_stop.load() && now < due; now = clock_ns()) {
            int64_t nap = due - now < 20000000 ? due - now : 20000000;   // stop is seen within 20 ms
            std::this_thread::sleep_for(std::chrono::nanoseconds(nap));
        }
    }
}

// A program that ends with exit() while the module plays (an X connection
// lost under the window, say) must not destroy a joinable thread: that
// aborts.  Handlers run before the thread's own destructor, which was
// constructed earlier.
static void join_clock_at_exit()
{
    clock_stop.store(1);
    if (clock_thread.joinable())
        clock_thread.join();
}

// ---- routines ----

int music_is_playing(const MusicModule* m)
{
    return m && playing.load() == m;
}

int music_set_defaults()
{
    music_settings = MusicSettings{-1, -1, -1, -1, -1, 0, 44100};
    return 0;
}

int music_detect(int32_t* device)
{
    if (active >= 0) {   // probing would close the device in use
        *device = music_detected;
        return 0;
    }
    music_detected = -1;
    for (int32_t i = 0; i < MUSIC_DEVICES; i++) {
        why_absent[i][0] = 0;
        present[i] = probe_device(i);
        if (present[i] && music_detected < 0)
            music_detected = i;
    }
    detect_done = 1;
    *device = music_detected;
    return 0;
}

const char* music_device_name(int32_t device)
{
    return device >= 0 && device < MUSIC_DEVICES ? devices[device].name : "";
}

const char* music_device_why_absent(int32_t device)
{
    if (device < 0 || device >= MUSIC_DEVICES || music_device_present(device))
        return "";
    return why_absent[device][0] ? why_absent[device] : "not found";
}

int music_device_present(int32_t device)
{
    if (!detect_done) {
        int32_t unused;
        music_detect(&unused);
    }
    return device >= 0 && device < MUSIC_DEVICES && present[device];
}

int music_device_makes_sound(int32_t device)
{
    return device >= 0 && device < MUSIC_DEVICES && devices[device].kind != KIND_NONE;
}

int music_measure_refresh(int32_t* refresh)
{
    // The output runs on its own clock here; the value only has to be a
    // plausible display rate: 70 Hz, in millihertz.
    *refresh = 70000;
    return 0;
}

int music_sync_timer(int32_t refresh)
{
    // The sound device keeps its own time; only the argument is checked.
    return refresh > 0 ? 0 : music_error(MUSIC_ERR_BADARG, "Invalid display refresh %d", refresh);
}

int music_init()
{
    if (active >= 0)
        music_close();
    int32_t d = music_settings.device;
    if (d < 0) {
        if (!detect_done) {
            int32_t unused;
            music_detect(&unused);
        }
        d = music_detected;
    }
    if (d < 0 || d >= MUSIC_DEVICES)
        return music_error(MUSIC_ERR_NODEVICE, "No sound device found");
    const Device* dev = &devices[d];
    int mode = music_settings.mode;
    out_bits = mode == 3 || mode == 4 ? 8 : 16;
    out_channels = mode == 2 || mode == 4 ? 1 : 2;
    if (music_settings.rate < 8000 || music_settings.rate > 48000)
        return music_error(MUSIC_ERR_BADARG, "Invalid mixing rate %d Hz", music_settings.rate);

    switch (dev->kind) {
    case KIND_SDL:
        if (sdl_open(dev, music_settings.rate, out_bits, out_channels, 1024, sdl_callback) != 0)
            return music_error(MUSIC_ERR_AUDIO, "Unable to open the audio device (%s: %s)", dev->name, SDL_GetError());
        if (dev->driver)
            std::snprintf(card_name, sizeof card_name, "%s", dev->card);
        else
            std::snprintf(card_name, sizeof card_name, "%s (%s)", dev->card, SDL_GetCurrentAudioDriver());
        break;
    case KIND_WAV: {
        const char* path = std::getenv("MOLVERN_WAV");
        std::snprintf(card_name, sizeof card_name, "WAV file %s", path ? path : "");
        break;
    }
    case KIND_NONE:
        std::snprintf(card_name, sizeof card_name, "%s", dev->card);
        break;
    }
    int err = wav_open(dev->kind == KIND_WAV, devices[4].name, music_settings.rate, out_bits, out_channels);
    if (err) {
        sdl_close();
        return err;
    }
    if (dev->kind != KIND_WAV && wav_path_recording()) {
        size_t n = std::strlen(card_name);
        std::snprintf(card_name + n, sizeof card_name - n, ", recorded to %s", wav_path_recording());
    }
    active = d;
    return 0;
}

void music_device_info(const char** device, const char** card, int32_t* port, int32_t* irq, int32_t* dma)
{
    // None of these devices sits on an ISA port, IRQ or DMA channel.
    int32_t d = active >= 0 ? active : MUSIC_NO_SOUND;
    *device = devices[d].name;
    *card = active >= 0 ? card_name : devices[d].card;
    *port = *irq = *dma = 0;
}

int music_play(MusicModule* module, int32_t extra_channels)
{
    if (!module || extra_channels < 0)
        return music_error_plain(MUSIC_ERR_BADARG);
    if (active < 0)
        return music_error_plain(MUSIC_ERR_NOTINIT);
    if (playing.load())
        return music_error_plain(MUSIC_ERR_PLAYING);
    int kind = devices[active].kind;
    int err = player_start(module, music_settings.rate, out_bits, out_channels, kind == KIND_WAV);
    if (err)
        return err;
    play_rate = music_settings.rate;
    clock_is_wall = kind != KIND_SDL;
    clock_reset();
    if (kind == KIND_SDL) {
        SDL_LockAudioDevice(sdl_dev);
        playing.store(module);
        SDL_UnlockAudioDevice(sdl_dev);
        SDL_PauseAudioDevice(sdl_dev, 0);
        return 0;
    }
    playing.store(module);
    clock_stop.store(0);
    static bool joins_at_exit;
    if (!joins_at_exit) {
        std::atexit(join_clock_at_exit);
        joins_at_exit = true;
    }
    try {
        clock_thread = std::thread(clock_run, module);
    } catch (...) {
        playing.store(nullptr);
        return music_error_plain(MUSIC_ERR_THREAD);
    }
    return 0;
}

int music_heard(MusicModule* module, int64_t* ns)
{
    if (!module || !ns)
        return music_error_plain(MUSIC_ERR_BADARG);
    if (playing.load() != module)
        return music_error(MUSIC_ERR_STATE, "The module is not playing");
    int64_t total, held, at;
    for (;;) {
        uint32_t seq = hand_seq.load(std::memory_order_acquire);
        total = hand_total.load(std::memory_order_relaxed);
        held = hand_held.load(std::memory_order_relaxed);
        at = hand_time.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(seq & 1) && hand_seq.load(std::memory_order_relaxed) == seq)
            break;
    }
    // What the device held at the hand-over plays out at the mixing rate;
    // nothing past what it was given is heard, but on the wall-clock devices,
    // whose music is the wall clock's however late their thread hands it.
    int64_t since = clock_ns() - at;
    int64_t played = since <= 0 ? 0 : since / 1000000000 * play_rate + since % 1000000000 * play_rate / 1000000000;
    int64_t heard = total - held + (played < held || clock_is_wall ? played : held);
    if (heard > heard_last)
        heard_last = heard;
    *ns = heard_last / play_rate * 1000000000 + heard_last % play_rate * 1000000000 / play_rate;
    return 0;
}

int music_stop(MusicModule* module)
{
    if (!module)
        return music_error_plain(MUSIC_ERR_BADARG);
    if (playing.load() == module) {
        if (sdl_dev) {
            SDL_PauseAudioDevice(sdl_dev, 1);
            SDL_LockAudioDevice(sdl_dev);   // waits out a callback in progress
            playing.store(nullptr);
            SDL_UnlockAudioDevice(sdl_dev);
        } else {
            clock_stop.store(1);
            if (clock_thread.joinable())
                clock_thread.join();
            playing.store(nullptr);
        }
    }
    if (module->started) {
        xmp_end_player(module->ctx);
        module->started = 0;
    }
    return 0;
}

int music_close()
{
    MusicModule* m = playing.load();
    if (m)
        music_stop(m);
    sdl_close();
    wav_close();
    active = -1;
    return 0;
}
