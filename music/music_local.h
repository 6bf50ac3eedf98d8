// music/music_local.h: what the music layer's files share among themselves.
// Not for the rest of the program: music/music.h is the room's offer.
#pragma once
#include "music/music.h"
#include <xmp.h>
#include <atomic>

struct MusicModule {
    xmp_context ctx;
    XmSync sync;                    // the W commands, by file pattern and row
    int started;                    // xmp_start_player done
    int frame_bytes;                // bytes of one sample frame in the player's format
    const uint8_t* tick;            // audio of the tick being consumed (libxmp's buffer)
    int32_t tick_bytes, tick_used;
    int32_t last_pos, last_row;     // where the last row started, -1 before the first
    uint8_t back_jumps[256];        // by row: pattern-loop jumps back from it on this visit of last_pos
    int32_t last_sync;              // W parameter in force, -1 before the first
    int ended;                      // the player reported the end of the module
    int looped;                     // the module has gone back to an earlier position once
    std::atomic<uint64_t> status;   // position, pattern, row, sync + 1: 16 bits each
};

// --- errors (errors.cpp) ---
int music_error_plain(int code);                                 // the code's own text, returns code
int music_error_xmp(int result, const char* file);               // a libxmp result as ours, naming the file
int music_error_missing(const char* file, const char* reason);   // MUSIC_ERR_NOFILE, the file for the report

// --- the player (player.cpp) ---
uint64_t player_pack_status(uint32_t position, uint32_t pattern, uint32_t row, int32_t sync);
// Starts (or restarts) libxmp's player for the module in that format.
int player_start(MusicModule* m, int32_t rate, int bits, int channels, int is_unsigned);
// Plays one tick; 1 when it went back to an earlier order position, 0
// otherwise, -1 when the player has ended.
int player_tick(MusicModule* m);
// Fills out[0..bytes) with the module's audio, playing ticks as needed;
// silence once the player has ended.
void player_fill(MusicModule* m, uint8_t* out, int32_t bytes, uint8_t silence);

// --- the devices (devices.cpp) ---
int music_is_playing(const MusicModule* m);   // 1 while a device plays it

// --- the recording (wav.cpp) ---
// Opens MOLVERN_WAV's file for a recording in that format; 0 when it is
// unset (an error when `required`, naming `device`), or an error code.
int wav_open(int required, const char* device, int32_t rate, int bits, int channels);
void wav_record(const void* data, size_t size);   // appends, keeping the header whole; any thread
void wav_close();                                 // ends the recording; safe to call twice
const char* wav_path_recording();                 // the file being recorded, or null
