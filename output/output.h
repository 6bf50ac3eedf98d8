// output: how the programs write their files.  One way to create an output
// file (under a name of its own, renamed into place once it is complete, so
// that a file is there whole or not at all and a planted link is never
// followed), PNG pictures, the demo's screenshots and where they go, and
// standard output sent elsewhere for a while.
//
// State: none between calls, but for the `who` that png_pixels prints while
// it runs (so one PNG at a time).
//
// Errors: a routine that can fail returns -1, null or false with errno set
// and leaves no file behind; the caller says what failed.  The one exception
// is libpng's own message, which png_picture and png_pixels print on
// standard error after `who`, since only libpng knows what went wrong.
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

// The folder the demo's screenshots go to, made when missing:
// $XDG_PICTURES_DIR/molvern, else the pictures folder named in
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs), else
// ~/Pictures/molvern; `fallback` (the directory the program was started in)
// when none of those can be made.  Into dir[0..size).
void shot_dir(const char* fallback, char* dir, size_t size);
// width x height pixels in a Picture's layout (a Picture, or a remastered
// frame) as DIR/molvern-NNNNN.png (NNNNN the frame number), through the
// part file: whole or not at all, never through a link.  The path written
// (or attempted) is in path[0..size).  False with errno set on failure.
bool shot_write(const char* dir, const uint8_t* pixels, int32_t width, int32_t height, int64_t frame, char* path,
                size_t size);
