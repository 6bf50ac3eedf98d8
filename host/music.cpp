// host/music.cpp: the music layer over libxmp.
//
// libxmp plays the module one tick at a time (xmp_play_frame); every tick
// passes through advance(), which applies the W command recorded for a row
// when the row's first tick is played and publishes the status.  Three
// drivers pull ticks through it:
//   - the SDL audio callback (devices 0..3), in SDL's audio thread;
//   - a wall-clock thread (devices 4 and 5) that plays each tick when its
//     time comes, writing it to a WAV file (4) or nowhere (5);
//   - the offline calls music_render and music_render_tick, in the
//     caller's thread, for the probe and the video renderer.
// The status is packed into one 64-bit atomic, so a poll always sees the
// four fields of one tick.
#include "host/music.h"
#include "host/music_local.h"
#include "host/xmscan.h"

#ifdef __EMSCRIPTEN__
#include "host/sdl_audio_web.h"   // the same calls over the page's Web Audio
#else
#include <SDL.h>
#endif
#include <xmp.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// ---- types ---------------------------------------------------------------

enum DeviceKind { KIND_SDL, KIND_WAV, KIND_NONE };

struct Device {
    const char* name;          // as reported by music_device_info
    const char* card;          // its one card type
    DeviceKind kind;
    const char* driver;        // SDL audio driver, null for SDL's own choice
};

struct MusicModule {
    xmp_context ctx;
    XmSync sync;               // the W commands, by file pattern and row
    int started;               // xmp_start_player done
    int frame_bytes;           // bytes of one sample frame in the player's format
    const uint8_t* tick;       // audio of the tick being consumed (libxmp's buffer)
    int32_t tick_bytes, tick_used;
    int32_t loops;             // libxmp's loop count at the last tick
    int32_t last_sync;         // W parameter in force, -1 before the first
    int ended;                 // the player reported the end of the module
    std::atomic<uint64_t> status;   // position, pattern, row, sync + 1: 16 bits each
};

// ---- module state --------------------------------------------------------

#define VERSION_DIGITS(n) #n
#define VERSION_TEXT(n) VERSION_DIGITS(n)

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
const char* const music_modes[MUSIC_MODES] = {"Automatic", "16-bit stereo", "16-bit mono",
                                              "8-bit stereo", "8-bit mono"};

MusicSettings music_settings = {-1, -1, -1, -1, -1, 0, 44100};
int32_t music_detected = -1;
static int present[MUSIC_DEVICES];          // detection result per device
static int detect_done;

static int active = -1;                     // device music_init started, -1 none
static char card_name[4200];                  // card type text of the active device
static int out_bits = 16, out_channels = 2; // the active output format
static SDL_AudioDeviceID sdl_dev;           // open SDL device, 0 none
static int sdl_audio_up;                    // SDL_AudioInit done
static std::atomic<MusicModule*> playing;   // module the device is playing, null none
static std::thread clock_thread;            // wall-clock driver (devices 4, 5)
static void join_clock_at_exit();
static std::atomic<int> clock_stop;
static char why_absent[MUSIC_DEVICES][160]; // why detection found a device absent
static int wav_fd = -1;                     // the recording (MOLVERN_WAV), whatever the device; -1 none
static const char* wav_path;
static uint64_t wav_bytes;                  // sample bytes written so far
static int32_t wav_rate;                    // the recording's format
static int wav_bits, wav_channels;
static std::atomic<int> wav_failed;         // errno of a failed write, 0 none
static int reported_wav;                    // the failure was returned once

static int last_code;                       // code whose text is in last_text
static char last_text[512];
static char last_file[256];                 // the file a failure of last_code's left unnamed in its text
static char last_reason[256];               // and why

// ---- error codes ---------------------------------------------------------

enum {
    ERR_NOFILE = 1, ERR_OPEN, ERR_READ, ERR_NOMEM, ERR_BADMODULE, ERR_XMP_FORMAT, ERR_XMP_LOAD,
    ERR_XMP_DEPACK, ERR_XMP_SYSTEM, ERR_XMP_INTERNAL, ERR_XMP_INVALID, ERR_XMP_STATE, ERR_END,
    ERR_NODEVICE, ERR_AUDIO, ERR_WAV, ERR_NOTINIT, ERR_BADARG, ERR_PLAYING, ERR_THREAD,
};
static_assert(MUSIC_ERR_SETUP == ERR_THREAD + 1, "set-up error follows the layer's own");

static const char* const error_texts[] = {
    "Undefined error",
    "File does not exist",
    "Unable to open file",
    "Unable to read file",
    "Not enough memory",
    "Invalid module file",
    "Unsupported module format",
    "Invalid module file: damaged or truncated data",
    "Unable to depack module file",
    "System error while loading the module",
    "Internal error in the player",
    "Invalid player parameter",
    "Invalid player state",
    "End of module",
    "Sound device not found",
    "Unable to open the audio device",
    "Unable to write the WAV file",
    "Music system not initialized",
    "Invalid argument",
    "A module is already playing",
    "Unable to start the music thread",
    "Unable to start the set-up screen",
};

int music_error(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(last_text, sizeof last_text, fmt, ap);
    va_end(ap);
    last_code = code;
    last_file[0] = last_reason[0] = 0;
    return code;
}

// libxmp's negative codes to ours, naming the file.
static int xmp_error(int r, const char* file)
{
    switch (-r) {
    case XMP_END: return music_error(ERR_END, "%s", error_texts[ERR_END]);
    case XMP_ERROR_FORMAT: return music_error(ERR_XMP_FORMAT, "Unsupported module format: %s", file);
    case XMP_ERROR_LOAD: return music_error(ERR_XMP_LOAD, "Invalid module file: %s is damaged or truncated", file);
    case XMP_ERROR_DEPACK: return music_error(ERR_XMP_DEPACK, "Unable to depack module file %s", file);
    case XMP_ERROR_SYSTEM:
        return music_error(ERR_XMP_SYSTEM, "System error while loading %s: %s", file, std::strerror(errno));
    case XMP_ERROR_INVALID: return music_error(ERR_XMP_INVALID, "%s", error_texts[ERR_XMP_INVALID]);
    case XMP_ERROR_STATE: return music_error(ERR_XMP_STATE, "%s", error_texts[ERR_XMP_STATE]);
    default: return music_error(ERR_XMP_INTERNAL, "%s", error_texts[ERR_XMP_INTERNAL]);
    }
}

// ---- internal helpers ----------------------------------------------------

static uint64_t pack_status(uint32_t position, uint32_t pattern, uint32_t row, int32_t sync)
{
    return (uint64_t)(position & 0xffff) | (uint64_t)(pattern & 0xffff) << 16 |
           (uint64_t)(row & 0xffff) << 32 | (uint64_t)((uint32_t)(sync + 1) & 0xffff) << 48;
}

// Plays one tick.  On a row's first tick (frame 0: next row, break, jump,
// loop and delay all start there) the row's W, if any, replaces the sync
// value.  Returns 1 when the module looped back in this tick, 0 otherwise,
// -1 when the player has ended.
static int advance(MusicModule* m)
{
    int r = xmp_play_frame(m->ctx);
    if (r != 0) {
        m->ended = 1;
        m->tick_bytes = m->tick_used = 0;
        return -1;
    }
    xmp_frame_info fi;
    xmp_get_frame_info(m->ctx, &fi);
    if (fi.frame == 0) {
        int32_t w = xm_sync_at(&m->sync, (uint32_t)fi.pattern, (uint32_t)fi.row);
        if (w >= 0) m->last_sync = w;
    }
    int looped = fi.loop_count > m->loops;
    m->loops = fi.loop_count;
    m->status.store(pack_status((uint32_t)fi.pos, (uint32_t)fi.pattern, (uint32_t)fi.row, m->last_sync),
                    std::memory_order_release);
    m->tick = (const uint8_t*)fi.buffer;
    m->tick_bytes = fi.buffer_size;
    m->tick_used = 0;
    return looped;
}

// Fills out[0..bytes) with the module's audio, playing ticks as needed;
// silence once the player has ended.
static void fill(MusicModule* m, uint8_t* out, int32_t bytes, uint8_t silence)
{
    while (bytes > 0) {
        if (m->tick_used == m->tick_bytes && (m->ended || advance(m) < 0)) {
            std::memset(out, silence, (size_t)bytes);
            return;
        }
        int32_t n = m->tick_bytes - m->tick_used;
        if (n > bytes) n = bytes;
        std::memcpy(out, m->tick + m->tick_used, (size_t)n);
        m->tick_used += n;
        out += n;
        bytes -= n;
    }
}

static int start_player(MusicModule* m, int32_t rate, int bits, int channels, int is_unsigned)
{
    int flags = (bits == 8 ? XMP_FORMAT_8BIT : 0) | (channels == 1 ? XMP_FORMAT_MONO : 0) |
                (bits == 8 && is_unsigned ? XMP_FORMAT_UNSIGNED : 0);
    if (m->started) {
        xmp_end_player(m->ctx);
        m->started = 0;
    }
    int r = xmp_start_player(m->ctx, rate, flags);
    if (r != 0) return xmp_error(r, "module");
    m->started = 1;
    m->frame_bytes = bits / 8 * channels;
    m->tick = nullptr;
    m->tick_bytes = m->tick_used = 0;
    m->loops = 0;
    m->last_sync = -1;
    m->ended = 0;
    xmp_module_info mi;
    xmp_get_module_info(m->ctx, &mi);
    m->status.store(pack_status(0, mi.mod->len > 0 ? mi.mod->xxo[0] : 0, 0, -1));
    return 0;
}

static void record(const void* data, size_t size);

static void sdl_callback(void*, Uint8* stream, int len)
{
    MusicModule* m = playing.load(std::memory_order_acquire);
    if (!m) {
        std::memset(stream, 0, (size_t)len);
        return;
    }
    fill(m, stream, len, 0);
    record(stream, (size_t)len);
}

// The SDL driver a device may use: its own, unless SDL_AUDIODRIVER names
// another (then only device 0, SDL's choice, may be present).
static int sdl_driver_allowed(const Device* d)
{
    const char* forced = SDL_getenv("SDL_AUDIODRIVER");
    if (!d->driver) return 1;
    if (forced && *forced && SDL_strcasecmp(forced, d->driver) != 0) return 0;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); i++)
        if (SDL_strcmp(SDL_GetAudioDriver(i), d->driver) == 0) return 1;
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
        if (d->driver) SDL_SetError("no %s server or device answers", d->driver);
        return -1;
    }
    // SDL's "dummy" driver (plays into nothing, in real time) and its "disk"
    // driver (raw samples into SDL_DISKAUDIOFILE) count as outputs: SDL only
    // ever uses them when SDL_AUDIODRIVER asks for them, which is how a
    // headless run says where its sound goes.
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver) {
        SDL_SetError("no audio output (SDL driver %s)", driver ? driver : "none");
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
    return 0;
}

static void sdl_close()
{
    if (sdl_dev) SDL_CloseAudioDevice(sdl_dev);
    sdl_dev = 0;
    if (sdl_audio_up) SDL_AudioQuit();
    sdl_audio_up = 0;
}

static void silent_callback(void*, Uint8* stream, int len) { std::memset(stream, 0, (size_t)len); }

static int probe_device(int32_t i)
{
    const Device* d = &devices[i];
    switch (d->kind) {
    case KIND_NONE: return 1;
    case KIND_WAV: {
        const char* path = std::getenv("MOLVERN_WAV");
        if (!path || !*path)
            std::snprintf(why_absent[i], sizeof why_absent[i], "needs MOLVERN_WAV=FILE");
        return path && *path;
    }
    case KIND_SDL: {
        // A driver that finds no card says so at length on standard error
        // (ALSA's configuration walk); a probe that fails is not an error,
        // so that is kept off the terminal.
        std::fflush(stderr);
        int saved = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        // Small buffers: closing waits for the device's thread, which SDL's
        // dummy output puts to sleep for two buffers' time.
        int ok = sdl_open(d, 44100, 16, 2, 64, silent_callback) == 0;
        if (ok) sdl_close();
        else std::snprintf(why_absent[i], sizeof why_absent[i], "%s", SDL_GetError());
        std::fflush(stderr);
        if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
        if (saved >= 0) close(saved);
        if (null >= 0) close(null);
        return ok;
    }
    }
    return 0;
}

static void put_le(uint8_t* p, uint32_t v, int n)
{
    for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void music_wav_header(uint8_t* h, uint32_t bytes, int32_t rate, int32_t bits, int32_t channels)
{
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + bytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);
    put_le(h + 22, (uint32_t)channels, 2);
    put_le(h + 24, (uint32_t)rate, 4);
    put_le(h + 28, (uint32_t)(rate * channels * bits / 8), 4);
    put_le(h + 32, (uint32_t)(channels * bits / 8), 2);
    put_le(h + 34, (uint32_t)bits, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, bytes, 4);
}

// ---- the recording ---------------------------------------------------------
//
// MOLVERN_WAV=FILE records what the device is given, whatever the device.
// The header's two lengths are brought up to date after every write, so the
// file is a complete WAV at any moment: after Ctrl-C or a kill too.  A pipe
// keeps the placeholder, which players read as "to the end of the data".

static void record(const void* data, size_t size)
{
    if (wav_fd < 0 || wav_failed.load() || size == 0) return;
    const uint8_t* p = (const uint8_t*)data;
    size_t left = size;
    while (left > 0) {
        ssize_t n = write(wav_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            wav_failed.store(n < 0 ? errno : EIO);
            return;
        }
        p += n;
        left -= (size_t)n;
    }
    wav_bytes += size;
    uint32_t bytes = wav_bytes > 0xffffffd0u ? 0xffffffd0u : (uint32_t)wav_bytes;
    uint8_t riff[4], data_len[4];
    put_le(riff, 36 + bytes, 4);
    put_le(data_len, bytes, 4);
    // A pipe cannot be rewritten (ESPIPE): that is not a failure.
    if (pwrite(wav_fd, riff, 4, 4) == 4 && pwrite(wav_fd, data_len, 4, 40) != 4) wav_failed.store(errno ? errno : EIO);
}

static int record_open(int required)
{
    wav_path = std::getenv("MOLVERN_WAV");
    if (!wav_path || !*wav_path) {
        if (required)
            return music_error(ERR_NODEVICE, "Sound device not found: %s needs MOLVERN_WAV set to a file name",
                               devices[4].name);
        return 0;
    }
    wav_fd = open(wav_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (wav_fd < 0)
        return music_error(ERR_WAV, "Unable to create the WAV file %s: %s", wav_path, std::strerror(errno));
    wav_rate = music_settings.rate;
    wav_bits = out_bits;
    wav_channels = out_channels;
    // A file says "no data yet"; a pipe gets the open-ended placeholder.
    uint8_t h[44];
    int seekable = lseek(wav_fd, 0, SEEK_CUR) >= 0;
    music_wav_header(h, seekable ? 0 : 0xffffffd0u, wav_rate, wav_bits, wav_channels);
    wav_bytes = 0;
    wav_failed.store(0);
    reported_wav = 0;
    if (write(wav_fd, h, sizeof h) != (ssize_t)sizeof h) wav_failed.store(errno ? errno : EIO);
    return 0;
}

// Devices 4 and 5: plays each tick when the wall clock reaches its start,
// so the status moves as it would with a sound card.
static void clock_run(MusicModule* m)
{
    auto t0 = std::chrono::steady_clock::now();
    uint64_t frames = 0;
    while (!clock_stop.load()) {
        if (advance(m) < 0) break;
        record(m->tick, (size_t)m->tick_bytes);
        frames += (uint64_t)(m->tick_bytes / m->frame_bytes);
        m->tick_used = m->tick_bytes;
        auto due = t0 + std::chrono::microseconds(frames * 1000000 / (uint64_t)music_settings.rate);
        while (!clock_stop.load() && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(20)));
    }
}

static int take_wav_failure()
{
    int e = wav_failed.load();
    if (!e || reported_wav) return 0;
    reported_wav = 1;
    return music_error(ERR_WAV, "Unable to write the WAV file %s: %s", wav_path, std::strerror(e));
}

static void wav_finish()
{
    if (wav_fd < 0) return;
    if (close(wav_fd) != 0 && !wav_failed.load()) wav_failed.store(errno ? errno : EIO);
    wav_fd = -1;
}

// ---- public routines -----------------------------------------------------

int music_set_defaults()
{
    music_settings = MusicSettings{-1, -1, -1, -1, -1, 0, 44100};
    return 0;
}

int music_detect(int32_t* device)
{
    if (active >= 0) {          // probing would close the device in use
        *device = music_detected;
        return 0;
    }
    music_detected = -1;
    for (int32_t i = 0; i < MUSIC_DEVICES; i++) {
        why_absent[i][0] = 0;
        present[i] = probe_device(i);
        if (present[i] && music_detected < 0) music_detected = i;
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
    if (device < 0 || device >= MUSIC_DEVICES || music_device_present(device)) return "";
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

int music_init()
{
    if (active >= 0) music_close();
    int32_t d = music_settings.device;
    if (d < 0) {
        if (!detect_done) {
            int32_t unused;
            music_detect(&unused);
        }
        d = music_detected;
    }
    if (d < 0 || d >= MUSIC_DEVICES) return music_error(ERR_NODEVICE, "No sound device found");
    const Device* dev = &devices[d];
    int mode = music_settings.mode;
    out_bits = mode == 3 || mode == 4 ? 8 : 16;
    out_channels = mode == 2 || mode == 4 ? 1 : 2;
    if (music_settings.rate < 8000 || music_settings.rate > 48000)
        return music_error(ERR_BADARG, "Invalid mixing rate %d Hz", music_settings.rate);

    switch (dev->kind) {
    case KIND_SDL:
        if (sdl_open(dev, music_settings.rate, out_bits, out_channels, 1024, sdl_callback) != 0)
            return music_error(ERR_AUDIO, "Unable to open the audio device (%s: %s)", dev->name, SDL_GetError());
        if (dev->driver)
            std::snprintf(card_name, sizeof card_name, "%s", dev->card);
        else
            std::snprintf(card_name, sizeof card_name, "%s (%s)", dev->card, SDL_GetCurrentAudioDriver());
        break;
    case KIND_WAV:
        std::snprintf(card_name, sizeof card_name, "WAV file %s", std::getenv("MOLVERN_WAV") ? std::getenv("MOLVERN_WAV") : "");
        break;
    case KIND_NONE:
        std::snprintf(card_name, sizeof card_name, "%s", dev->card);
        break;
    }
    int err = record_open(dev->kind == KIND_WAV);
    if (err) {
        sdl_close();
        return err;
    }
    if (dev->kind != KIND_WAV && wav_fd >= 0) {
        size_t n = std::strlen(card_name);
        std::snprintf(card_name + n, sizeof card_name - n, ", recorded to %s", wav_path);
    }
    active = d;
    return take_wav_failure();
}

void music_device_info(const char** device, const char** card, int32_t* port, int32_t* irq, int32_t* dma)
{
    // None of these devices sits on an ISA port, IRQ or DMA channel.
    int32_t d = active >= 0 ? active : MUSIC_NO_SOUND;
    *device = devices[d].name;
    *card = active >= 0 ? card_name : devices[d].card;
    *port = *irq = *dma = 0;
}

// ---- loading a module ----------------------------------------------------

// What loading a module met, step by step, recorded without touching the
// layer's error state, so that the steps may run on another thread; the
// first step that failed is the failure, said by music_load_xm as it always
// was.
struct LoadSteps {
    std::string file;
    int open_failed, open_errno;      // open_data_file and its errno
    char reason[256];                 // and its words
    int too_large;                    // more than 256 MiB
    int read_failed, read_errno;
    int scan_failed;                  // xm_scan_sync, with why
    char why[200];
    int complete_failed;              // xm_complete_patterns
    int no_context;                   // xmp_create_context
    int xmp_result, xmp_errno;        // xmp_load_module_from_memory and errno after it
    MusicModule* module;              // the module, when every step went well
};

static void load_steps(LoadSteps* s)
{
    const char* file = s->file.c_str();
    FILE* f = open_data_file(file, s->reason, sizeof s->reason);
    if (!f) {
        s->open_failed = 1;
        s->open_errno = errno;
        return;
    }
    // Whole file into memory, growing as it reads.
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    const size_t limit = 256u << 20;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data.size() + n > limit) {
            std::fclose(f);
            s->too_large = 1;
            return;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    s->read_failed = std::ferror(f);
    s->read_errno = errno;
    std::fclose(f);
    if (s->read_failed) return;

    MusicModule* m = new MusicModule();
    if (xm_scan_sync(data.data(), data.size(), &m->sync, s->why, sizeof s->why) != 0) {
        delete m;
        s->scan_failed = 1;
        return;
    }
    if (m->sync.short_patterns > 0) {
        std::vector<uint8_t> whole;
        if (xm_complete_patterns(data.data(), data.size(), &m->sync, &whole) != 0) {
            delete m;
            s->complete_failed = 1;
            return;
        }
        data.swap(whole);
    }
    m->ctx = xmp_create_context();
    if (!m->ctx) {
        delete m;
        s->no_context = 1;
        return;
    }
    s->xmp_result = xmp_load_module_from_memory(m->ctx, data.data(), (long)data.size());
    s->xmp_errno = errno;
    if (s->xmp_result != 0) {
        xmp_free_context(m->ctx);
        delete m;
        return;
    }
    m->status.store(pack_status(0, 0, 0, -1));
    m->last_sync = -1;
    s->module = m;
}

// The module read ahead (music_preload_xm): its steps, on their thread.
static LoadSteps preload;
static std::thread preload_thread;   // joinable while the preload has not been taken

static void join_preload_at_exit()
{
    if (preload_thread.joinable()) preload_thread.join();
}

void music_preload_xm(const char* file)
{
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    (void)file;   // no threads: music_load_xm reads it
#else
    static bool at_exit;
    if (preload_thread.joinable() || !(at_exit || (at_exit = std::atexit(join_preload_at_exit) == 0))) return;
    preload = LoadSteps{};
    preload.file = file;
    try {
        preload_thread = std::thread(load_steps, &preload);
    } catch (...) {
        // music_load_xm reads it itself.
    }
#endif
}

int music_load_xm(const char* file, int32_t, void*, MusicModule** module)
{
    *module = nullptr;
    LoadSteps s{};
    if (preload_thread.joinable()) {
        preload_thread.join();
        s = preload;
        preload = LoadSteps{};
        if (s.file != file) {
            // Read ahead under another name: not this one.
            if (s.module) music_free_module(s.module);
            s = LoadSteps{};
        }
    }
    if (s.file.empty()) {
        s.file = file;
        load_steps(&s);
    }
    if (s.open_failed) {
        if (s.open_errno == ENOENT) {
            music_error(ERR_NOFILE, "File does not exist");
            std::snprintf(last_file, sizeof last_file, "%s", file);
            std::snprintf(last_reason, sizeof last_reason, "%s", s.reason);
            return ERR_NOFILE;
        }
        return music_error(ERR_OPEN, "Unable to open file %s: %s", file, s.reason);
    }
    if (s.too_large) return music_error(ERR_BADMODULE, "Invalid module file %s: larger than 256 MiB", file);
    if (s.read_failed) return music_error(ERR_READ, "Unable to read file %s: %s", file, std::strerror(s.read_errno));
    if (s.scan_failed) return music_error(ERR_BADMODULE, "Invalid module file %s: %s", file, s.why);
    if (s.complete_failed)
        return music_error(ERR_BADMODULE, "Invalid module file %s: a short pattern cannot be completed", file);
    if (s.no_context) return music_error(ERR_NOMEM, "%s", error_texts[ERR_NOMEM]);
    if (s.xmp_result != 0) {
        errno = s.xmp_errno;
        return xmp_error(s.xmp_result, file);
    }
    *module = s.module;
    return 0;
}

int music_sync_timer(int32_t refresh)
{
    // The sound device keeps its own time; only the argument is checked.
    return refresh > 0 ? 0 : music_error(ERR_BADARG, "Invalid display refresh %d", refresh);
}

int music_play(MusicModule* module, int32_t extra_channels)
{
    if (!module || extra_channels < 0) return music_error(ERR_BADARG, "%s", error_texts[ERR_BADARG]);
    if (active < 0) return music_error(ERR_NOTINIT, "%s", error_texts[ERR_NOTINIT]);
    if (playing.load()) return music_error(ERR_PLAYING, "%s", error_texts[ERR_PLAYING]);
    int kind = devices[active].kind;
    int err = start_player(module, music_settings.rate, out_bits, out_channels, kind == KIND_WAV);
    if (err) return err;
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
        // A program that ends with exit() while the module plays (an X
        // connection lost under the window, say) must not destroy a
        // joinable thread: that aborts.  Handlers run before the thread's
        // own destructor, which was constructed earlier.
        std::atexit(join_clock_at_exit);
        joins_at_exit = true;
    }
    try {
        clock_thread = std::thread(clock_run, module);
    } catch (...) {
        playing.store(nullptr);
        return music_error(ERR_THREAD, "%s", error_texts[ERR_THREAD]);
    }
    return 0;
}

static void join_clock_at_exit()
{
    clock_stop.store(1);
    if (clock_thread.joinable()) clock_thread.join();
}

int music_get_status(MusicModule* module, PlayStatus* status)
{
    if (!module) return music_error(ERR_BADARG, "%s", error_texts[ERR_BADARG]);
    uint64_t s = module->status.load(std::memory_order_acquire);
    status->position = (uint32_t)(s & 0xffff);
    status->pattern = (uint32_t)(s >> 16 & 0xffff);
    status->row = (uint32_t)(s >> 32 & 0xffff);
    status->sync = (int32_t)(s >> 48 & 0xffff) - 1;
    return 0;
}

int music_stop(MusicModule* module)
{
    if (!module) return music_error(ERR_BADARG, "%s", error_texts[ERR_BADARG]);
    if (playing.load() == module) {
        if (sdl_dev) {
            SDL_PauseAudioDevice(sdl_dev, 1);
            SDL_LockAudioDevice(sdl_dev);    // waits out a callback in progress
            playing.store(nullptr);
            SDL_UnlockAudioDevice(sdl_dev);
        } else {
            clock_stop.store(1);
            if (clock_thread.joinable()) clock_thread.join();
            playing.store(nullptr);
        }
    }
    if (module->started) {
        xmp_end_player(module->ctx);
        module->started = 0;
    }
    return take_wav_failure();
}

int music_free_module(MusicModule* module)
{
    if (!module) return music_error(ERR_BADARG, "%s", error_texts[ERR_BADARG]);
    int err = music_stop(module);
    xmp_release_module(module->ctx);
    xmp_free_context(module->ctx);
    delete module;
    return err;
}

int music_close()
{
    MusicModule* m = playing.load();
    if (m) music_stop(m);
    sdl_close();
    wav_finish();
    active = -1;
    return take_wav_failure();
}

const char* music_error_text(int error)
{
    if (error == last_code && last_text[0]) return last_text;
    if (error > 0 && error < (int)(sizeof error_texts / sizeof error_texts[0])) return error_texts[error];
    return error_texts[0];
}

int music_report(int error, Report* report)
{
    const char* file = error == last_code ? last_file : "";
    const char* reason = error == last_code ? last_reason : "";
    return report_fail(report, 255, 1, file, reason, "MIDAS Error: %s\n", music_error_text(error));
}

// ---- offline playback ----------------------------------------------------

int music_render_start(MusicModule* module, int32_t rate)
{
    if (!module || rate < 8000 || rate > 48000) return music_error(ERR_BADARG, "%s", error_texts[ERR_BADARG]);
    if (playing.load() == module) return music_error(ERR_PLAYING, "%s", error_texts[ERR_PLAYING]);
    return start_player(module, rate, 16, 2, 0);
}

int music_render(MusicModule* module, int16_t* stereo, int32_t frames)
{
    if (!module || frames < 0 || !module->started || module->frame_bytes != 4) return music_error(ERR_BADARG, "%s", error_texts[ERR_BADARG]);
    if (playing.load() == module) return music_error(ERR_PLAYING, "%s", error_texts[ERR_PLAYING]);
    fill(module, (uint8_t*)stereo, frames * 4, 0);
    return 0;
}

int music_render_tick(MusicModule* module, const int16_t** samples, int32_t* frames, int32_t* row_start,
                      int32_t* looped)
{
    if (!module || !module->started || module->frame_bytes != 4) return music_error(ERR_BADARG, "%s", error_texts[ERR_BADARG]);
    if (playing.load() == module) return music_error(ERR_PLAYING, "%s", error_texts[ERR_PLAYING]);
    *samples = nullptr;
    *frames = 0;
    *row_start = 0;
    *looped = 1;
    if (module->ended) return 0;
    int r = advance(module);
    if (r < 0) return 0;
    xmp_frame_info fi;
    xmp_get_frame_info(module->ctx, &fi);
    *samples = (const int16_t*)module->tick;
    *frames = module->tick_bytes / 4;
    module->tick_used = module->tick_bytes;
    *row_start = fi.frame == 0;
    *looped = r;
    return 0;
}

int music_render_looped(MusicModule* module)
{
    return module && (module->ended || module->loops > 0);
}
