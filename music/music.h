// music: the music layer.  It plays one XM module in the background and
// reports the player's status; the operations and their order are those the
// demo's start-up and shutdown rely on.  libxmp plays the module; SDL2
// carries the sound to the host's audio output; the "No Sound" device
// advances the module on the wall clock without output.
//
// What it offers, by file:
//   load.cpp     reading a module (and reading it ahead on a thread)
//   xmscan.cpp   the W reader: the demo's sync commands, read from the file
//   xmguard.cpp  the guard that blanks the cells on which libxmp 4.5 would
//                read outside its arrays
//   player.cpp   the player: ticks, the status, offline playback
//   devices.cpp  the six devices: detection, start, real-time playback, the
//                audio clock
//   wav.cpp      the recording (MOLVERN_WAV) and the WAV header
//   errors.cpp   the error codes' texts and the report
//
// State it owns: the settings and the last detection (below), the device
// started and its thread, the audio clock, the recording, the module read ahead, and the
// text of the last failure.  A module's own state is in its MusicModule.
//
// Errors: every operation returns 0 on success or one of the negative
// MUSIC_ERR_ codes below; music_error_text gives the failure's text (naming
// the file where there is one) until the next failure.  music_report turns
// a code into a Report (base/base.h): "MIDAS Error: <text>" on standard
// error, status 255, and the file when the text does not name it.  The
// layer never prints a failure or ends the program: the program shuts the
// layer down (music_close) and says the report (the demo's music_fail).
// A recording that cannot be written is not a failure of the operation
// under way: the recording stops, and music_recording_lost says so once.
//
// Devices, in detection order: 0 the host's default output as SDL picks it
// (SDL_AUDIODRIVER respected), 1 PulseAudio, 2 PipeWire, 3 ALSA (each
// present when SDL reaches it and it opens), 4 a WAV file writer (present
// when MOLVERN_WAV names a file: the music is written there in real time,
// a way to run the demo unattended with a device that needs no set-up),
// 5 No Sound (always present).  Whatever the device, MOLVERN_WAV=FILE also
// records into FILE what is played, as a WAV file complete at every moment.
// SDL_AUDIODRIVER=dummy makes device 0 SDL's dummy output, which plays into
// nothing in real time (how the tests run the demo headless, with no
// questions); SDL_AUDIODRIVER=disk makes it SDL's raw-file writer.
//
// Stands on: base (reports, the data-file open).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "base/base.h"

struct PlayStatus {
    uint32_t position;   // index into the order table, 0 at the start of playback
    uint32_t pattern;    // pattern played at that position
    uint32_t row;        // row within the pattern
    int32_t sync;        // parameter of the last W command met, -1 before the first
};

struct MusicModule;   // a loaded module, owned by the music layer

// The error codes, as libxmp's: 0 is success, each failure its own
// negative number.
enum {
    MUSIC_ERR_NOFILE = -1,      // the module's file does not exist ("File does not exist")
    MUSIC_ERR_OPEN = -2,        // it exists and cannot be opened
    MUSIC_ERR_READ = -3,        // reading it failed
    MUSIC_ERR_NOMEM = -4,       // no memory for the player
    MUSIC_ERR_BADMODULE = -5,   // not an XM module the W reader accepts, or over 256 MiB
    MUSIC_ERR_FORMAT = -6,      // libxmp: a format it does not play
    MUSIC_ERR_LOAD = -7,        // libxmp: damaged or truncated data
    MUSIC_ERR_DEPACK = -8,      // libxmp: a packed file it cannot unpack
    MUSIC_ERR_SYSTEM = -9,      // libxmp: a system call failed while loading
    MUSIC_ERR_INTERNAL = -10,   // libxmp: an internal error
    MUSIC_ERR_INVALID = -11,    // libxmp: an invalid parameter
    MUSIC_ERR_STATE = -12,      // libxmp: called in the wrong state
    MUSIC_ERR_END = -13,        // libxmp: the module has ended
    MUSIC_ERR_NODEVICE = -14,   // no device to start, or device 4 without MOLVERN_WAV
    MUSIC_ERR_AUDIO = -15,      // SDL cannot open the device's output
    MUSIC_ERR_WAV = -16,        // the recording (MOLVERN_WAV) cannot be created
    MUSIC_ERR_NOTINIT = -17,    // music_play before music_init
    MUSIC_ERR_BADARG = -18,     // an argument out of range, or a null module
    MUSIC_ERR_PLAYING = -19,    // the module is already playing (or playing on a device)
    MUSIC_ERR_THREAD = -20,     // the wall-clock thread cannot be started
    MUSIC_ERR_SETUP = -21,      // the set-up screen cannot start
};
enum { MUSIC_DEVICES = 6, MUSIC_NO_SOUND = 5 };

// --- the operations, in the order the demo first uses them ---
// (music_setup_dialog, the set-up screen, is the host's: host/host.h.)
int music_set_defaults();
int music_detect(int32_t* device);   // first present device 0..5, or -1 when none
int music_measure_refresh(int32_t* refresh);
int music_init();
// The device music_init started: its name, its card type name, port, IRQ, DMA.
void music_device_info(const char** device, const char** card, int32_t* port, int32_t* irq, int32_t* dma);
// Starts reading and loading `file` on a thread of its own and returns at
// once; music_load_xm of the same file then takes what it found and reports
// it as if it had read the file itself.  Nothing is recorded before then.
void music_preload_xm(const char* file);
int music_load_xm(const char* file, int32_t to_device, void* callback, MusicModule** module);
int music_sync_timer(int32_t refresh);
int music_play(MusicModule* module, int32_t extra_channels);
int music_get_status(MusicModule* module, PlayStatus* status);
// The audio clock: the music the listener hears now, in nanoseconds of
// music time since music_play.  It is the sample frames handed to the
// device, less what the device still holds (the buffer just handed over;
// on a real SDL output the one before it too), advanced at the mixing rate
// by the wall clock since that hand-over, never past what was handed and
// never going back.  The WAV writer and No Sound hand each tick over when
// the wall clock reaches it: their clock is the wall clock since
// music_play.  A recording (MOLVERN_WAV) changes nothing.  Read it from one
// thread.  MUSIC_ERR_BADARG for a null argument, MUSIC_ERR_STATE when the
// module is not playing on a device.
int music_heard(MusicModule* module, int64_t* ns);
int music_stop(MusicModule* module);
int music_free_module(MusicModule* module);
int music_close();
const char* music_error_text(int error);
int music_report(int error, Report* report);   // fills the report; returns its status, 255
// Once after the recording (MOLVERN_WAV) failed to be written: what failed,
// "Unable to write the WAV file FILE: REASON"; null otherwise.  The music
// plays on, unrecorded, from the failed write on.
const char* music_recording_lost();

// --- offline playback, for the probe and the video renderer ---
// No device, no thread, the caller pulls the audio.  The W commands are
// applied and the status published on the same path as in real-time
// playback, so music_get_status reports the row of the last tick rendered.
int music_render_start(MusicModule* module, int32_t rate);   // from order position 0, 16-bit stereo at rate Hz
// Renders exactly `frames` stereo frames into stereo[0..2 * frames), ticks
// split as needed; the module loops back like a playing one; silence after
// its end.
int music_render(MusicModule* module, int16_t* stereo, int32_t frames);
// Renders one player tick: its *frames stereo frames at *samples (valid
// until the next call).  *row_start is 1 when a row started in this tick,
// *looped 1 when the module ended or went back to an earlier order position
// (its restart, or a jump back: then the tick belongs to the second pass;
// *frames is 0 after the end).  A pattern loop (E6x) stays at its position
// and is no loop back, however long it runs.  Do not mix with music_render
// on one module.
int music_render_tick(MusicModule* module, const int16_t** samples, int32_t* frames, int32_t* row_start,
                      int32_t* looped);
// 1 once the module rendered offline has ended or looped back (the song's
// end), 0 before.
int music_render_looped(MusicModule* module);

// The 44-byte header of a PCM WAV file holding `bytes` bytes of samples: the
// one the recorder, the probe and the renderer write.
void music_wav_header(uint8_t* header, uint32_t bytes, int32_t rate, int32_t bits, int32_t channels);

// --- for the set-up screen (the host's) ---
// The settings music_init starts the device with; -1 means automatic.
struct MusicSettings {
    int32_t device, card, port, irq, dma;
    int32_t mode;   // 0 the device's best, else an index into music_modes
    int32_t rate;   // mixing rate in Hz
};
extern MusicSettings music_settings;
extern int32_t music_detected;   // last detection result, -1 before or when none

enum { MUSIC_RATES = 6, MUSIC_MODES = 5 };
extern const int32_t music_rates[MUSIC_RATES];       // the mixing rates the set-up offers
extern const char* const music_modes[MUSIC_MODES];   // output modes: 0 automatic, 1..4

const char* music_device_name(int32_t device);         // "... Sound Device v..." for 0..5
int music_device_present(int32_t device);              // as the last detection found it
const char* music_device_why_absent(int32_t device);   // why it is not present ("" when it is)
int music_device_makes_sound(int32_t device);          // 1 when it asks for rate and output mode
// Records the text of a failure (a printf format) and returns code, for the
// set-up screen's own failures (MUSIC_ERR_SETUP).
int music_error(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// --- the W reader ---
// libxmp turns the XM effect W (number 32, the demo's sync command) into an
// arpeggio, so the layer reads the W commands from the file itself, blanks
// them, and hands libxmp the cleaned copy.  Only the parts of the file that
// lead to the pattern data (and the instrument headers, for the guard) are
// read; libxmp checks the rest when it loads the copy.

// The W commands of one module, by the file's pattern number and row.
struct XmSync {
    int32_t patterns;              // patterns in the file
    std::vector<uint32_t> first;   // patterns entries: index in `value` of each pattern's row 0
    std::vector<uint32_t> rows;    // patterns entries: rows of each pattern, 1..256
    std::vector<int16_t> value;    // one entry per row of every pattern: the W parameter that
                                   // wins on that row (the highest channel carrying one), -1 none
    std::vector<uint8_t> flow;     // one entry per row, as value: the largest pattern-loop count
                                   // (E6x, x > 0) on the row in bits 0..3, XM_FLOW_LEAVES for a B or D
    int32_t commands;              // W commands found (all channels)
    int32_t channels;              // from the header
    std::vector<size_t> offset;    // patterns entries: file offset of each pattern's header
    std::vector<uint32_t> used;    // patterns entries: packed bytes up to the last whole cell
    std::vector<uint32_t> cells;   // patterns entries: whole cells found
    int32_t short_patterns;        // patterns stored with a row count of 0 or fewer cells than rows
    int32_t envpos_blanked;        // L commands blanked because their channel may have no instrument yet
    int32_t porta_blanked;         // tone portamentos blanked because their channel may have had no note yet
};

enum { XM_FLOW_LOOP = 0x0f, XM_FLOW_LEAVES = 0x10 };

// Reads the .xm file in data[0..size), records every W command and blanks
// it in place (the cell's effect and parameter bytes set to 0; the cell keeps
// its packing, so the file keeps its size).  Then the guard, in the same
// way, blanks every L (set envelope position) that may be played on a
// channel before that channel has had an instrument: libxmp 4.5 then reads
// the instrument before its array.  "May be played" follows every order the
// song can take (jumps, breaks, loops, the restart position), so no such L
// survives; an L blanked there was silent anyway, since a channel with no
// instrument plays nothing.  Likewise a tone portamento (3xx, 5xx, or Fx in
// the volume column) that may run on a channel that has had no note yet,
// for which libxmp reads the instrument's key map at key -1: the effect (or
// the volume byte) is blanked; with no note there was nothing to slide.
// Returns 0, or -1 with a short description of what is wrong in
// why[0..whysize) (data then half blanked).  Keeps nothing between calls.
int xm_scan_sync(uint8_t* data, size_t size, XmSync* sync, char* why, size_t whysize);

// A copy of the file in which every short pattern is whole: a row count of
// 0 becomes 256, and packed data that ends early (or in the middle of a
// cell) is completed with empty cells, which is how the tracker reads such
// a pattern and what libxmp needs to load it.  Returns 0, or -1 when a
// pattern would then pass the 65,535 bytes its size field can hold.
int xm_complete_patterns(const uint8_t* data, size_t size, const XmSync* sync, std::vector<uint8_t>* out);

// The W parameter that wins on that row of that pattern, -1 when the row
// carries none or lies outside the file's patterns.
int32_t xm_sync_at(const XmSync* sync, uint32_t pattern, uint32_t row);
