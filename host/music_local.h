// host/music_local.h: what the music layer shares with its set-up screen
// (setup.cpp).  Not for the rest of the program.
#pragma once
#include <cstdint>

// The settings music_init starts the device with; -1 means automatic.
struct MusicSettings {
    int32_t device, card, port, irq, dma;
    int32_t mode;          // 0 the device's best, else an index into music_modes
    int32_t rate;          // mixing rate in Hz
};
extern MusicSettings music_settings;
extern int32_t music_detected;            // last detection result, -1 before or when none

enum { MUSIC_RATES = 6, MUSIC_MODES = 5 };
extern const int32_t music_rates[MUSIC_RATES];     // the mixing rates the set-up offers
extern const char* const music_modes[MUSIC_MODES]; // output modes: 0 automatic, 1..4

const char* music_device_name(int32_t device);      // "... Sound Device v..." for 0..5
int music_device_present(int32_t device);           // as the last detection found it
const char* music_device_why_absent(int32_t device); // why it is not present ("" when it is)
int music_device_makes_sound(int32_t device);       // 1 when it asks for rate and output mode
int music_error(int code, const char* fmt, ...);    // records the text of a failure, returns code
enum { MUSIC_ERR_SETUP = 21 };                      // the set-up screen could not start
