// tools/common: the picture and sound file formats the tools write (the
// probe's frame dumps and audio, the renderer's video), and the one way the
// tools create an output file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// A file that is to become `path` once it is complete, created under a name
// of its own beside it, PATH.XXXXXX.part (six random characters), with
// O_CREAT | O_EXCL | O_NOFOLLOW: never through a link planted there, never
// over another file.  Its mode is 0666 less the umask, as fopen's would be.
// Returns the open descriptor (close-on-exec) with the name in
// tmp[0..tmp_size), or -1 with errno set.  A character device or FIFO at
// `path` (/dev/null, a named pipe) is opened as it is, with tmp "": there is
// nothing to rename.
int part_create(const char* path, char* tmp, size_t tmp_size);
// The same as a stream for writing; null with errno set.
FILE* part_open(const char* path, char* tmp, size_t tmp_size);
// Flushes and closes `file`, then renames tmp to path.  On any failure the
// temporary is removed and false returned with errno set.
bool part_finish(FILE* file, const char* tmp, const char* path);

// Standard output sent elsewhere for a while (the loaders' progress lines
// out of a tool's own output): flushes, points descriptor 1 at fd and
// returns a copy of the old one for stdout_restore; -1 with errno set, and
// nothing changed, when it cannot.
int stdout_redirect(int fd);
bool stdout_restore(int saved);   // flushes, puts the old standard output back, closes the copy

// A Picture (512 x 384, blue, green, red) as an RGB PNG onto an open file.
// False when libpng fails; what it said is on standard error, after
// `who` ("molvern-probe: ").
bool png_picture(FILE* file, const uint8_t* picture, const char* who);
// The same for any width x height block of blue, green, red pixels.
bool png_pixels(FILE* file, const uint8_t* pixels, int32_t width, int32_t height, const char* who);
