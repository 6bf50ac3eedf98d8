// image: JPEG files decoded into 24-bit blocks, and the raw readers.
//
// Conventions of this room:
//  - A decoded block holds the image's rows one after another, top first,
//    each width x 3 bytes, pixels blue, green, red.  A 512 x 384 file fills a
//    Picture exactly; a 256 x 256 texture fills its first 196,608 bytes.
//  - Files are opened only when they are regular files (open_data_file).
//
// Errors: each loader returns 0, or the exit status the program ends with,
// having filled the Report (base/base.h); none prints or ends the program.
//
// Stands on: base.
#pragma once
#include <cstdint>
#include <cstddef>
#include "base/base.h"

// Decodes path into destination, a block of capacity bytes.  A file that
// cannot be opened (missing, or not a regular file) is status 1 with the
// text "JPG file not found\n" on standard output; a file that does not fit
// is status 1 with a text on standard error saying so and the file named,
// having written nothing beyond the block; damaged data is libjpeg's message on standard error and status 1,
// as its standard error manager would have ended.  width_out and height_out
// may be null.  libjpeg's warnings (a file cut short: the rest of the
// picture is completed) go to standard error as they come, unless warnings
// is given: then its first warnings_size bytes hold them instead, each line
// as it would have been printed ("" for none), for the caller to say.
int loadjpg(const char* path, uint8_t* destination, size_t capacity,
            int32_t* width_out, int32_t* height_out, Report* report,
            char* warnings = nullptr, size_t warnings_size = 0);
// size bytes, at most capacity; an unopenable file is status 1 and
// "PATH: raw file not found\n" on standard output, as for the next one.
int loadraw(const char* path, int32_t size, uint8_t* buffer, size_t capacity, Report* report);
int loadraw_320_200(const char* path, uint8_t* buffer, Report* report);   // 64,000 bytes; past the end of the file: 255
