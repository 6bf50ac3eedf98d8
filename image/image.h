// image: JPEG files decoded into 24-bit blocks, and the raw readers.
//
// Conventions of this room:
//  - A decoded block holds the image's rows one after another, top first,
//    each width x 3 bytes, pixels blue, green, red.  A 512 x 384 file fills a
//    Picture exactly; a 256 x 256 texture fills its first 196,608 bytes.
#pragma once
#include <cstdint>
#include <cstddef>

// Decodes path into destination, a block of capacity bytes.  A missing file
// prints "JPG file not found\n" and ends the program with status 1; a file
// that does not fit ends it with a message naming the file, having written
// nothing beyond the block; damaged data ends it through libjpeg's error
// manager.  width_out and height_out may be null.
void loadjpg(const char* path, uint8_t* destination, size_t capacity,
             int32_t* width_out, int32_t* height_out);
void loadraw(const char* path, int32_t size, uint8_t* buffer, size_t capacity);  // size bytes, at most capacity
void loadraw_320_200(const char* path, uint8_t* buffer);   // 64,000 bytes; past the end of the file: 255
