// raster: sprites cut from pictures and drawn with additive blending; lines,
// pixel setters and small helpers.
//
// Conventions of this room:
//  - Pixels are 3 bytes blue, green, red.  Destinations are Pictures (512
//    wide, rows of 1,536 bytes) unless a name says 320 or 640.
//  - Black (0, 0, 0) is transparent for every sprite draw.
//  - x grows to the right, y downward; (0, 0) is the first pixel.
//
// Errors: only the sprite cut can fail (no memory); it returns 0 or its exit
// status and fills a Report (base/base.h).  The draws cannot fail.
//
// Stands on: base.
#pragma once
#include <cstdint>
#include "base/base.h"

struct Sprite {
    int32_t width;
    int32_t height;
    uint8_t* pixels;          // width x height x 3 bytes from the heap, rows packed, kept until exit
};

// --- sprites (sprite.cpp) ---
// Cuts x1..x2-1 by y1..y2-1 out of a Picture into a new heap block; pixels
// outside the Picture come out black.  0, or status 1 with the report when
// there is no memory for the block.
int getsprite_vbe(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Sprite* sprite, const uint8_t* source,
                  Report* report);
// Adds the sprite's light, each byte divided by divisor (below 1 counts as 1)
// and limited to 255; the last row and last two columns are never drawn;
// columns from 512 on are clipped; drawn only when enable is exactly 1.
void putsprite_add(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                   int32_t divisor, uint8_t* destination, int32_t enable);
void putsprite_vbe(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                   uint8_t* destination);    // transparent copy onto a 320-wide true-colour picture
void putsprite_vbe2(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                    uint8_t* destination);   // transparent copy onto a Picture

// --- lines and pixels (lines.cpp) ---
// The setters and line8 do not clip: a position lands on byte (y width + x)
// of its picture, x past the edge on the next row, but nothing is written
// where that byte lies outside the picture (320 x 200 for the 8-bit screen
// and the 320-wide picture, 512 x 384 for a Picture; the 640-wide picture's
// height is the caller's to keep).  line2 clips each point to the Picture.
void line2(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t intensity, uint8_t* picture);
void line8(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour, uint8_t* buffer);
void putpixel8(int32_t x, int32_t y, int32_t colour, uint8_t* buffer);
void putpixel_512(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture);
// The rest of the toolkit's interface: nothing in the demo or the tools
// calls these; they are kept because the room offers them.
void putpixel_320(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture);
void putpixel_640(int32_t x, int32_t y, int32_t red, int32_t green, int32_t blue, uint8_t* picture);
void swap_int(int32_t* a, int32_t* b);
