// music/sdl_audio_web.h: the part of SDL2's audio interface that the music
// layer uses, over Web Audio (sdl_audio_web.cpp and web/library.js).  The
// SDL2 port that would normally provide it is not part of the toolchain
// here, so the music layer includes this header in place of <SDL.h> when
// it is built for the browser.
//
// One driver, "Web Audio": the page's AudioContext, 44,100 Hz.  The device
// callback is called from the page's audio processing event on the one
// thread there is, so locking a device has nothing to wait for.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#define SDL_MAJOR_VERSION 2
#define SDL_MINOR_VERSION 0

typedef uint8_t Uint8;
typedef uint16_t Uint16;
typedef uint32_t Uint32;
typedef uint16_t SDL_AudioFormat;
typedef uint32_t SDL_AudioDeviceID;
typedef void (*SDL_AudioCallback)(void* userdata, Uint8* stream, int len);

enum { AUDIO_S8 = 0x8008, AUDIO_S16SYS = 0x8010 };

struct SDL_AudioSpec {
    int freq;
    SDL_AudioFormat format;
    Uint8 channels;
    Uint8 silence;
    Uint16 samples;
    Uint16 padding;
    Uint32 size;
    SDL_AudioCallback callback;
    void* userdata;
};

#define SDL_zero(x) std::memset(&(x), 0, sizeof(x))
inline const char* SDL_getenv(const char* name)
{
    return std::getenv(name);
}
inline int SDL_strcmp(const char* a, const char* b)
{
    return std::strcmp(a, b);
}
inline int SDL_strcasecmp(const char* a, const char* b)
{
    return strcasecmp(a, b);
}

int SDL_SetError(const char* fmt, ...);
const char* SDL_GetError();
int SDL_GetNumAudioDrivers();
const char* SDL_GetAudioDriver(int index);
int SDL_AudioInit(const char* driver);     // null or "Web Audio"; -1 when the page has no audio
const char* SDL_GetCurrentAudioDriver();   // "Web Audio" between init and quit, else null
void SDL_AudioQuit();
// Only 16-bit stereo or mono and 8-bit signed; the rate is the page's.
SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                      SDL_AudioSpec* obtained, int allowed_changes);
void SDL_CloseAudioDevice(SDL_AudioDeviceID dev);
void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on);
inline void SDL_LockAudioDevice(SDL_AudioDeviceID) { }
inline void SDL_UnlockAudioDevice(SDL_AudioDeviceID) { }

// The page's audio graph (web/library.js), which the calls above stand on.
extern "C" {
int web_audio_init();                    // 1 when the page's AudioContext is there and running
int web_audio_rate();                    // its sample rate
int web_audio_open(int32_t channels, int32_t bits, int32_t frames);   // the processing node; 0 on failure
void web_audio_pause(int32_t pause);                                  // 0: the node pulls web_audio_fill; 1: silence
void web_audio_close();

// --- called by the page ---
uint8_t* web_audio_fill(int32_t bytes);   // the device's next bytes, from its callback
}
