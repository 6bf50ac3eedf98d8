// host/music.h: the music layer.  It plays one XM module in the background
// and reports the player's status; the operations and their order are those
// the demo's start-up and shutdown rely on.  libxmp plays the module; SDL2
// carries the sound to the host's audio output; the "No Sound" device
// advances the module on the wall clock without output.
//
// Every operation returns 0 on success or a positive error code; the caller
// passes a failure to music_fail, which shuts the layer down, writes
// "MIDAS Error: <text>" on standard error and ends the program with 255.
#pragma once
#include <cstdint>

struct PlayStatus {
    uint32_t position;     // index into the order table, 0 at the start of playback
    uint32_t pattern;      // pattern played at that position
    uint32_t row;          // row within the pattern
    int32_t sync;          // parameter of the last W command met, -1 before the first
};

struct MusicModule;        // a loaded module, owned by the music layer

enum { MUSIC_DEVICES = 6, MUSIC_NO_SOUND = 5 };

int music_set_defaults();
int music_detect(int32_t* device);       // first present device 0..5, or -1 when none
int music_setup_dialog(int32_t* confirmed);  // full-screen set-up; confirmed 0 when Esc was pressed
int music_measure_refresh(int32_t* refresh);
int music_init();
// The device music_init started: its name, its card type name, port, IRQ, DMA.
void music_device_info(const char** device, const char** card, int32_t* port,
                       int32_t* irq, int32_t* dma);
int music_load_xm(const char* file, int32_t to_device, void* callback, MusicModule** module);
int music_sync_timer(int32_t refresh);
int music_play(MusicModule* module, int32_t extra_channels);
int music_get_status(MusicModule* module, PlayStatus* status);
int music_stop(MusicModule* module);
int music_free_module(MusicModule* module);
int music_close();
[[noreturn]] void music_fail(int error);
const char* music_error_text(int error);
