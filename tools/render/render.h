// molvern-render: the demo rendered offline into a video file.  The writers
// (out.cpp) behind the frame loop (main.cpp).
//
// Every output is written to NAME.part and renamed when complete, so a file
// is there whole or not at all.  A writer that fails returns false having
// printed one line on standard error that says what was attempted.
#pragma once
#include <cstdint>
#include <cstdio>

enum {
    RENDER_RATE = 44100,                 // audio sample frames per second, 16-bit stereo
    Y4M_LUMA = 512 * 384,                // bytes of Y in one frame
    Y4M_CHROMA = 256 * 192,              // bytes of Cb, and of Cr (4:2:0, JPEG siting)
    Y4M_FRAME = Y4M_LUMA + 2 * Y4M_CHROMA,
};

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
void out_discard(OutFile* out);            // close and remove the unfinished file
void out_discard_signal(OutFile* out);     // the same from a signal handler (unlink only)

// Y4M: the stream header, one Picture (blue, green, red) converted into its
// planes, and a frame as "FRAME\n" and its planes.  BT.601, full range
// (studio 0) or studio range (studio 1, for the encoder), integer arithmetic
// only.  The conversion keeps no state: several threads may convert at once.
bool y4m_header(OutFile* out, int32_t fps, int32_t studio);
void bgr_to_ycbcr420(const uint8_t* picture, uint8_t* planes, int32_t studio);   // Y4M_FRAME bytes: Y, Cb, Cr
bool y4m_planes(OutFile* out, const uint8_t* planes);   // "FRAME\n" and the Y4M_FRAME bytes
extern int32_t ycbcr_plain;   // 1: the conversion without the SIMD units (the tests compare them)

// WAV: 16-bit stereo PCM at RENDER_RATE.  The header is written with a
// length of 0 and rewritten by wav_close with the length written.
bool wav_open(OutFile* out, const char* path);
bool wav_samples(OutFile* out, const int16_t* stereo, int32_t frames);
bool wav_close(OutFile* out);

// PNG: one Picture as an RGB file, whole or not at all.
bool png_write(const char* path, const uint8_t* picture);

// ffmpeg on the PATH, or null.
const char* find_ffmpeg();
// The file a child writes is handed to it open, as descriptor 3: it names
// it /proc/self/fd/3, so that it never opens a path of its own to write.
#define CHILD_OUTPUT "/proc/self/fd/3"
// Starts `argv` (argv[0] the program) with its standard input on a pipe,
// `output` (or nothing, -1) as its descriptor 3, and its own process group,
// so that a Ctrl-C at the terminal reaches only the renderer, which then
// closes the pipe in order.  Returns the pipe, or null.
FILE* spawn_with_pipe(char* const* argv, int output, int* pid);
// Runs argv to its end, `output` as its descriptor 3; returns its exit
// status (-1 when it could not run).
int run_program(char* const* argv, int output);
int wait_program(int pid);
// Kills every child still running (its whole process group) and waits for
// it.  Async-signal-safe; also run at exit, so that no way out leaves one.
void kill_children();

// The remaster's render (remaster.cpp): the whole command line of a run
// given --remaster; returns the exit status.
int render_remaster(int argc, char** argv);
