// molvern-probe: runs one routine on inputs from files or arguments and
// writes exactly what the routine produced.  A thin layer over the routines
// the demo runs; never a second copy of one.
#pragma once
#include <cstdint>
#include "video/video.h"   // fnv1a64
#include <cstddef>
#include <vector>

enum { USAGE_STATUS = 64, OUTPUT_FAIL_STATUS = 1, TEXTURE_MIN_BYTES = 196608 };
constexpr size_t SCRIPT_MAX_BYTES = 64u << 20;   // a play script: about five million frames
// The most the probe takes where a count or a size is the caller's to give:
// far past any the demo uses (a sprite of the whole 589,824-byte sheet, a
// few hundred transforms), short of runs of hours and files of gigabytes.
constexpr uint64_t SPRITE_MAX_BYTES = 64u << 20;  // 22 million pixels
enum { TRANSFORM_MAX_REPEAT = 1000000 };

[[noreturn]] void usage_error(const char* fmt, ...);   // one line on stderr, status 64
// A loader's failure, as the demo says it (its text, then the line naming the
// file after "molvern-probe: "), and its status.
[[noreturn]] void loader_fail(const Report& report);
void expect_args(int argc, int min, int max, const char* usage);  // argc counts the command's own arguments
// Standard output carries the result, so a write to it that failed (a full
// disk, a closed descriptor) makes the run worthless: one line on stderr and
// status 1.  stdout_check ends the run at once if an earlier write failed
// (for the long commands); stdout_finish flushes and returns status, or 1.
void stdout_check();
int stdout_finish(int status);

int32_t arg_int(const char* text);          // decimal, may be negative
float arg_float(const char* text);          // 8 hex digits of the IEEE-754 bit pattern
void print_float(float f);                  // the same form, lower case, no separator

// Whole-file reads; a file of the wrong size is a usage error, and no more
// than one byte past the most a file may hold is ever read.
std::vector<uint8_t> read_exact(const char* path, size_t size);
std::vector<uint8_t> read_at_most(const char* path, size_t size);
// A Picture file (589,824 bytes) into a fresh block.
std::vector<uint8_t> read_picture(const char* path);
// A texture file (196,608 bytes or more, at most a Picture) at the start of a
// zeroed 589,824-byte block.
std::vector<uint8_t> read_texture(const char* path);
// Writes the file whole, or not at all (through a temporary and a rename).
void write_whole(const char* path, const void* data, size_t size);


// One function per command; argv[0] is the command's name.
typedef int (*probe_command)(int argc, char** argv);
int cmd_tables(int, char**);
int cmd_rotate(int, char**);
int cmd_normalize(int, char**);
int cmd_cross(int, char**);
int cmd_fx(int, char**);
int cmd_fade(int, char**);
int cmd_flipbyte(int, char**);
int cmd_avg(int, char**);
int cmd_smear(int, char**);
int cmd_getsprite(int, char**);
int cmd_putsprite_add(int, char**);
int cmd_putsprite_vbe2(int, char**);
int cmd_putsprite_vbe(int, char**);
int cmd_line2(int, char**);
int cmd_line8(int, char**);
int cmd_jpg(int, char**);
int cmd_raw320(int, char**);
int cmd_asc(int, char**);
int cmd_transform(int, char**);
int cmd_draw(int, char**);
int cmd_tri(int, char**);
int cmd_music(int, char**);
int cmd_play(int, char**);
