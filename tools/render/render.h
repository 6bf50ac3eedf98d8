// molvern-render: the demo rendered offline into a video file.  Its parts,
// each with one job, below the frame loop in main.cpp:
//   options.cpp   the command line and the checks of where the output goes
//   progress.cpp  the run's length (a play of the music alone) and the bar
//   ahead.cpp     the music rendered ahead of the chain on a thread of its own
//   queue.cpp     the frames' slots, the colour converters and the writer
//   outputs.cpp   the Y4M and WAV pair, the null output, where files are put
//   ffmpeg.cpp    the encoders' pipes, the mux and the check of its result
//   signals.cpp   Ctrl-C and the termination signals
//   remaster.cpp  --remaster: the chain recorded, its frames drawn between
//                 at --fps through the remaster, into the same queue
//   out.cpp, convert.cpp, children.cpp: the file writers, the colour
//                 conversion, the child processes
//
// Every output is written to NAME.XXXXXX.part and renamed when complete, so
// a file is there whole or not at all.  A writer that fails returns false
// having printed one line on standard error that says what was attempted.
#pragma once
#include "music/music.h"   // PlayStatus, MusicModule
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

struct FrameLoop;

enum {
    RENDER_RATE = 44100,                 // audio sample frames per second, 16-bit stereo
    Y4M_LUMA = 512 * 384,                // bytes of Y in one frame
    Y4M_CHROMA = 256 * 192,              // bytes of Cb, and of Cr (4:2:0, JPEG siting)
    Y4M_FRAME = Y4M_LUMA + 2 * Y4M_CHROMA,
};

// ---- the writers (out.cpp; the conversion in convert.cpp) ----
// One output file in progress: written to tmp, renamed to path at the end.
// A pipe to ffmpeg is one too, with path and tmp naming it in messages.
struct OutFile {
    FILE* file;
    char path[4096];
    char tmp[4200];
    uint64_t written;    // bytes handed to out_write
    uint64_t reserved;   // bytes of the file given room ahead of the writes (fallocate)
    int32_t no_room;     // the file cannot be given room ahead: a pipe, or a file system without it
};

bool out_open(OutFile* out, const char* path);
// Writes size bytes.  A file is given its room ahead of the writes, 64 MiB
// at a time (best effort): written into room the file system has already
// set aside, a large file is not all allocated and flushed at once when it
// is renamed over an older one, as ext4 does with delayed allocation.
bool out_write(OutFile* out, const void* data, size_t size);
bool out_finish(OutFile* out);             // flush, trim the spare room, close, rename into place
bool out_close(OutFile* out);              // the same but the renaming: the file stays at tmp
bool out_place(OutFile* out, const char* path);   // tmp renamed to path (nothing for a device)
void out_discard(OutFile* out);            // close and remove the unfinished file
void out_discard_signal(OutFile* out);     // the same from a signal handler (unlink only)

// Y4M: the stream header, one Picture (blue, green, red) converted into its
// planes, and a frame as "FRAME\n" and its planes.  BT.601, full range
// (studio 0) or studio range (studio 1, for the encoder), integer arithmetic
// only.  The conversion keeps no state: several threads may convert at once.
// The remaster's frames are opt.width x opt.height, 4:4:4 (every pixel its
// own colour samples), always full range.
bool y4m_header(OutFile* out, int32_t fps, int32_t studio);
void bgr_to_ycbcr420(const uint8_t* picture, uint8_t* planes, int32_t studio);   // Y4M_FRAME bytes: Y, Cb, Cr
// count pixels into three planes of count bytes each: Y, Cb, Cr.
void bgr_to_ycbcr444(const uint8_t* picture, uint8_t* planes, size_t count);
bool y4m_planes(OutFile* out, const uint8_t* planes);   // "FRAME\n" and the frame's planes
extern int32_t ycbcr_plain;   // 1: the conversion without the SIMD units (the tests compare them)

// WAV: 16-bit stereo PCM at RENDER_RATE.  The header is written with a
// length of 0 and rewritten by wav_close with the length written.
bool wav_open(OutFile* out, const char* path);
bool wav_samples(OutFile* out, const int16_t* stereo, int32_t frames);
bool wav_close(OutFile* out);              // the header rewritten, then out_close

// PNG: one frame (opt.width x opt.height) as an RGB file, whole or not at all.
bool png_write(const char* path, const uint8_t* picture);

// ---- the children (children.cpp) ----
// ffmpeg on the PATH, or null.
const char* find_ffmpeg();
// The file a child writes is handed to it open, as descriptor 3: it names
// it /proc/self/fd/3, so that it never opens a path of its own to write.
#define CHILD_OUTPUT "/proc/self/fd/3"
// Starts `argv` (argv[0] the program) with its standard input on a pipe,
// `output` (or nothing, -1) as its descriptor 3, and its own process group,
// so that a Ctrl-C at the terminal reaches only the renderer, which then
// closes the pipe in order.  The program sees the end of its input only
// from end_pipe: when the renderer dies, however it dies, it is killed
// first.  (A keeper process between them sees to that; *pid is the
// keeper's, and its exit status is the program's.)  Returns the pipe, or null.
FILE* spawn_with_pipe(char* const* argv, int output, int* pid);
// The pipe's end on purpose: flushed and closed, and its program waited
// for; returns its exit status as wait_program, *written 0 when the pipe's
// last bytes could not be written.
int end_pipe(FILE* pipe, int pid, int* written);
// Runs argv to its end, `output` as its descriptor 3; returns its exit
// status (-1 when it could not run).
int run_program(char* const* argv, int output);
// A child's exit status, -1 when a signal ended it.  A pipe's program that
// end_pipe has not ended is killed.
int wait_program(int pid);
// Kills every child still running (its whole process group) and waits for
// it.  Async-signal-safe; also run at exit, so that no way out leaves one.
void kill_children();

// ---- the run (options.cpp) ----
enum { USAGE_STATUS = 64 };
struct RenderOptions {
    int32_t fps = 35;                    // the chain's frames per second (the lock-step rate)
    int32_t out_fps = 35;                // the video's: fps, or the remaster's --fps
    int32_t remaster = 0;                // --remaster: drawn at width x height between the chain's frames
    int32_t width = 512, height = 384;   // the frames' size (--size with --remaster)
    int32_t wide = 0;                    // --wide: the remaster composed wide, the size from 4:3 to 16:9
    std::string music_file = "molvern6.xm";
    int32_t own_music = 0;            // --music: the song's end ends the render too
    std::string name;                 // the output as given, made absolute, without its extension
    std::string ext;                  // ".mp4" or ".y4m" as typed, or "" (then the default one)
    std::string png_dir;              // --png DIR made absolute, or ""
    int32_t null_out = 0;             // --null: everything but the writing
    int32_t force_y4m = 0;            // --y4m (or NAME.y4m): Y4M and WAV even with ffmpeg
    int32_t scale = 0;                // --scale N for the MP4
    int32_t crf = 20;                 // --crf Q: the H.264 quality
    double from_s = 0.0, to_s = -1.0; // --from, --to in seconds (-1: none)
    int64_t from_frame = 0;           // first chain frame written (with --remaster, the one it is drawn from)
    int64_t from_out = 0;             // first video frame written
    int64_t stop_frame = 0;           // frames drawn at most: min(--to, cap)
    int64_t cap_frames = 0;           // --max-seconds in frames
    const char* ffmpeg = nullptr;     // the encoder, or null: Y4M and WAV (or nothing, --null)
};
extern RenderOptions opt;
// The command line into opt, checked, and the outputs' places checked: a
// wrong command line ends with its message and status 64, an output that
// cannot be made with status 1, --help and --version with 0.
void options_read(int argc, char** argv);
[[noreturn]] void usage(const char* fmt, ...);
std::string clock_text(double seconds);   // M:SS.CC

// The lock-step rule: sample frames the module has played after poll k
// (frame k + 1 starts).
int64_t samples_after(int64_t k);
// The music's status at which the demo ends.
int32_t is_end_status(const PlayStatus& s);

// ---- progress (progress.cpp) ----
// The run's length measured on a second copy of the module, on a thread of
// its own while the render runs when it may, else at once.
void estimate_start(int32_t may_thread);
void estimate_finish();                   // the thread joined
int64_t estimate_frames_known(int32_t* ends);   // the estimate; -1 while it is not known
void progress_start();                    // the clock starts
// The bar (a terminal) or a line each tenth (otherwise) on standard error,
// after frames_drawn frames; `last`: the final one.
void progress(int64_t frames_drawn, int32_t last);
double progress_seconds();                // since progress_start

// ---- the music ahead (ahead.cpp) ----
// One poll's sound, and the player's status after it.
struct Poll {
    const int16_t* audio;
    int32_t frames;
    PlayStatus status;
    int32_t looped;
};
// The music rendered on a thread of its own ahead of the chain when
// threads > 1 (else on the chain's); poll k is music_poll(k).
void music_start(MusicModule* m, int32_t threads);
int music_poll(int64_t k, Poll* p);       // 0, or a music layer error code
void music_finish();                      // the thread stopped, wherever it was

// ---- the frame queue (queue.cpp) ----
// Slots of frames: the chain draws into one, the converters turn it into
// Y4M planes, the writer hands it to the outputs in order.  The frames are
// opt.width x opt.height; a slot's audio holds a second at most.  0 (said)
// when memory is short for the slots.
uint8_t* queue_start(int32_t converters_wanted);   // the writer started; the first display
// Frame k, drawn into the current display, with its audio: queued; returns
// the display to draw the next frame into.
uint8_t* queue_put(int64_t k, const int16_t* audio, int32_t frames);
void queue_finish();                      // everything queued written, the threads stopped
int64_t queue_count();                    // frames queued so far
extern std::atomic<int32_t> write_failed; // an output could not be written: stop, discard

// ---- the outputs (outputs.cpp, ffmpeg.cpp) ----
// NAME.y4m and NAME.wav, the two encoders into NAME.mp4, or nothing
// (--null); a failure to open them ends with status 1, nothing left.
void outputs_open();
int32_t outputs_want_planes();            // 1: the frames are converted into Y4M planes first
// One frame: the picture (and its planes), its audio, its PNG dump.
bool outputs_frame(int64_t k, const uint8_t* picture, const uint8_t* planes, const int16_t* audio, int32_t frames);
// Closed and put in place (a partial run beside a file already there, as
// NAME.partial.EXT); false, with nothing left, when any step failed.
bool outputs_finish(int32_t partial);
void outputs_discard();                   // everything made so far removed
void outputs_discard_signal();            // the same from a signal handler (unlink only)
std::string outputs_text();               // where the result is, for the summary
// Where a finished file goes: `path`, or when the run is partial and a file
// is already there, the same name with ".partial" before its extension.
std::string outputs_place(const std::string& path, int32_t partial);
// ffmpeg.cpp: the two encoders on pipes, and their result muxed and checked.
void ffmpeg_open();
bool ffmpeg_frame(const uint8_t* picture, const int16_t* audio, int32_t frames);
bool ffmpeg_finish(int32_t partial);
void ffmpeg_discard();
void ffmpeg_discard_signal();
std::string ffmpeg_result();
// A file that an MP4 player can open: top-level boxes that fill it exactly,
// with ftyp, moov and mdat among them.  False with why set.
bool mp4_whole(const char* path, const char** why);

// ---- signals (signals.cpp) ----
extern volatile sig_atomic_t interrupted;   // the signal that asked to stop after this frame, or 0
void catch_signals();

// ---- the remaster (remaster.cpp) ----
// --size's value into *width, *height: 1, or 0 when it is not WxH with both
// sides in the remaster's range.
int32_t remaster_size(const char* text, int32_t* width, int32_t* height);
// The remaster set up on loop (remaster_start at opt's size) and the
// chain's drawings recorded; loop's frame_done, poll's audio and display
// then go through remaster_frame.  0 (said) when memory is short.
int32_t remaster_begin(FrameLoop* loop);
// Chain frame k done, audio its poll's sound: frame k - 1 drawn toward it
// at every video frame whose time falls in it, each queued.
void remaster_frame(FrameLoop* loop, int64_t k, const int16_t* audio, int32_t frames);
// The run's end after chain_frames frames: the last one's video frames,
// unless the run stopped past it (--to) or early (a signal, a failed
// write); then the remaster's memory freed.
void remaster_end(FrameLoop* loop, int64_t chain_frames);
