// music/sdl_audio_web.cpp: SDL's audio device calls (sdl_audio_web.h) over the
// page's Web Audio graph.  The page's processing node asks for the next
// block of samples with web_audio_fill, which runs the device's callback, as
// SDL's audio thread would; the music layer's status therefore moves as the
// samples are handed to the browser, as it does natively.
#include "music/sdl_audio_web.h"
#include <cstdarg>
#include <cstdio>
#include <emscripten.h>

// ---- module state ----
static char error_text[256];         // the last SDL_SetError
static int audio_up;                 // SDL_AudioInit done
static SDL_AudioDeviceID open_dev;   // 1 while the device is open, else 0
static SDL_AudioSpec opened;         // what it was opened with
static uint8_t block[65536];         // the bytes of one request from the page

enum { NODE_FRAMES = 2048 };   // frames per request: 46 ms at 44,100 Hz
static const char* const driver_name = "Web Audio";

int SDL_SetError(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error_text, sizeof error_text, fmt, ap);
    va_end(ap);
    return -1;
}

const char* SDL_GetError()
{
    return error_text;
}
int SDL_GetNumAudioDrivers()
{
    return 1;
}
const char* SDL_GetAudioDriver(int index)
{
    return index == 0 ? driver_name : nullptr;
}
const char* SDL_GetCurrentAudioDriver()
{
    return audio_up ? driver_name : nullptr;
}

int SDL_AudioInit(const char* driver)
{
    if (driver && SDL_strcmp(driver, driver_name) != 0)
        return SDL_SetError("audio driver %s is not available in the browser", driver);
    if (!web_audio_init())
        return SDL_SetError("the page has no running Web Audio context");
    audio_up = 1;
    return 0;
}

void SDL_AudioQuit()
{
    SDL_CloseAudioDevice(open_dev);
    audio_up = 0;
}

SDL_AudioDeviceID SDL_OpenAudioDevice(const char*, int iscapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                      int)
{
    if (!audio_up) {
        SDL_SetError("audio is not initialized");
        return 0;
    }
    if (iscapture || open_dev || !desired->callback) {
        SDL_SetError(iscapture      ? "no recording in the browser"
                         : open_dev ? "the device is already open"
                                    : "no callback");
        return 0;
    }
    int bits = desired->format == AUDIO_S8 ? 8 : desired->format == AUDIO_S16SYS ? 16 : 0;
    if (!bits || desired->channels < 1 || desired->channels > 2) {
        SDL_SetError("unsupported sample format %#x, %d channels", desired->format, desired->channels);
        return 0;
    }
    // The page's rate is set when its context is made; the music is mixed
    // at the rate asked for, so the two must agree.
    int rate = web_audio_rate();
    if (rate != desired->freq) {
        SDL_SetError("the page's audio runs at %d Hz, not %d Hz", rate, desired->freq);
        return 0;
    }
    if (!web_audio_open(desired->channels, bits, NODE_FRAMES)) {
        SDL_SetError("cannot create the audio processing node");
        return 0;
    }
    opened = *desired;
    opened.samples = NODE_FRAMES;
    opened.silence = 0;
    opened.size = (Uint32)(NODE_FRAMES * desired->channels * bits / 8);
    if (obtained)
        *obtained = opened;
    open_dev = 1;
    return open_dev;
}

void SDL_CloseAudioDevice(SDL_AudioDeviceID dev)
{
    if (!dev || dev != open_dev)
        return;
    web_audio_close();
    open_dev = 0;
}

void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on)
{
    if (dev && dev == open_dev)
        web_audio_pause(pause_on);
}

extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* web_audio_fill(int32_t bytes)
{
    if (bytes < 0 || bytes > (int32_t)sizeof block)
        bytes = 0;
    if (open_dev)
        opened.callback(opened.userdata, block, bytes);
    else
        std::memset(block, 0, (size_t)bytes);
    return block;
}
