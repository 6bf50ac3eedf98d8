// host/music.h: the music layer.  It plays one XM module in the background
// and reports the player's status; the operations and their order are those
// the demo's start-up and shutdown rely on.  libxmp plays the module; SDL2
// carries the sound to the host's audio output; the "No Sound" device
// advances the module on the wall clock without output.
//
// Errors: every operation returns 0 on success or a positive error code,
// whose text music_error_text gives until the next failure.  music_report
// turns a code into a Report (base/base.h): "MIDAS Error: <text>" on
// standard error, status 255, and the file when the text does not name it.
// The layer never prints a failure or ends the program: the program shuts
// the layer down (music_close) and says the report (the demo's music_fail).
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
#include <cstdint>
#include "base/base.h"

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
int music_setup_can_ask();                   // 1 when there is a terminal to show it in (else it cancels at once)
int music_measure_refresh(int32_t* refresh);
int music_init();
// The device music_init started: its name, its card type name, port, IRQ, DMA.
void music_device_info(const char** device, const char** card, int32_t* port,
                       int32_t* irq, int32_t* dma);
// Starts reading and loading `file` on a thread of its own and returns at
// once; music_load_xm of the same file then takes what it found and reports
// it as if it had read the file itself.  Nothing is recorded before then.
void music_preload_xm(const char* file);
int music_load_xm(const char* file, int32_t to_device, void* callback, MusicModule** module);
int music_sync_timer(int32_t refresh);
int music_play(MusicModule* module, int32_t extra_channels);
int music_get_status(MusicModule* module, PlayStatus* status);
int music_stop(MusicModule* module);
int music_free_module(MusicModule* module);
int music_close();
const char* music_error_text(int error);
int music_report(int error, Report* report);   // fills the report; returns its status, 255

// Offline playback, for the probe and the video renderer: no device, no
// thread, the caller pulls the audio.  The W commands are applied and the
// status published on the same path as in real-time playback, so
// music_get_status reports the row of the last tick rendered.
int music_render_start(MusicModule* module, int32_t rate);   // from order position 0, 16-bit stereo at rate Hz
// Renders exactly `frames` stereo frames into stereo[0..2 * frames), ticks
// split as needed; the module loops back like a playing one; silence after
// its end.
int music_render(MusicModule* module, int16_t* stereo, int32_t frames);
// Renders one player tick: its *frames stereo frames at *samples (valid
// until the next call).  *row_start is 1 when a row started in this tick,
// *looped 1 when the module ended or looped back to an earlier point (then
// the tick belongs to the second pass; *frames is 0 after the end).  Do not
// mix with music_render on one module.
int music_render_tick(MusicModule* module, const int16_t** samples, int32_t* frames,
                      int32_t* row_start, int32_t* looped);
// 1 once the module rendered offline has ended or looped back (the song's
// end), 0 before.
int music_render_looped(MusicModule* module);

// The 44-byte header of a PCM WAV file holding `bytes` bytes of samples: the
// one the recorder, the probe and the renderer write.
void music_wav_header(uint8_t* header, uint32_t bytes, int32_t rate, int32_t bits, int32_t channels);
