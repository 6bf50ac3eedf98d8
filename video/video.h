// video: the Picture, presenting it, fades, and the display mode (VESA access).
//
// Conventions of this room:
//  - Pictures as base/base.h lays them out; the display's frame buffer has
//    the same layout, so presenting is one straight copy.
//  - No operation here allocates; source and destination never overlap.
//
// Errors: vbe_set_mode and the VBE queries return null or 0 on failure, as
// the BIOS calls they wrap report it; nothing here prints or ends the
// program.
//
// Stands on: host (the window, the virtual video BIOS), base.
#pragma once
#include <cstddef>
#include <cstdint>
#include "base/base.h"

// --- whole-picture operations (picture.cpp) ---
void flip_512_384(const uint8_t* src, uint8_t* dst);          // copies one Picture (into the display too)
void fade_step(uint8_t* current, const uint8_t* target, uint8_t* display);  // up to 3 levels per byte toward target, then copies current into display
// Shows what the copies wrote into the display: on this host the window is
// updated from the frame buffer (on the original machine the copy itself
// was the present).  Every scene calls it after each whole-picture copy into
// the display, so each is seen (the opening scene presents four a frame).
void present(const uint8_t* display);
enum { SMEAR_BYTES = 196608 };   // the top third: 128 rows of 1,536 bytes
void smear_top_third(uint8_t* picture);   // byte i := (byte i-2 + byte i+2) / 2, in increasing order, 0 before the first (smear.cpp)
// Which smear runs: 0 the fastest this processor has, 1 the plain one, 2
// SSE2 at most.  Every one writes the same bytes (the tests compare them).
extern int32_t smear_path;
void cls_512_384(uint8_t* picture);                           // all bytes 0
void flipByte(uint32_t value, uint8_t* picture);              // fills with the 4-byte pattern, low byte first
void avg_512_384(const uint8_t* a, const uint8_t* b, uint8_t* out);  // byte average, rounded down
void flipjpg(const uint8_t* src, uint8_t* dst);               // copies 921,600 bytes (640 x 480 x 3)
void flip(const uint8_t* src, uint8_t* dst);                  // copies 64,000 bytes (320 x 200 x 8)
void clear_bytes(uint8_t* buffer, int32_t count);             // count bytes to 0
void fill_320_200(int32_t value, uint8_t* buffer);            // 64,000 bytes to the low byte of value
void set_video_mode(int32_t mode);                            // mode 3: gives the display up, text console back
void wait(int32_t count);                                     // count x 10,000 retrace starts
void waitret();                                               // returns at once
// The rest of the room's interface for the 320 x 200 mode: nothing in the
// demo or the tools calls these; they are kept because the room offers them.
void cls_13h(int32_t value);                                  // the stand-in VGA memory to the low byte of value
void set_mode_13h();                                          // set_video_mode(0x13)
void set_text_mode();                                         // set_video_mode(3)

// --- display mode (vesa.cpp) ---
struct VideoMode {
    int32_t mode;             // VBE mode number, without the linear-frame-buffer bit
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;
    int32_t bytes_per_pixel;
    uint8_t* frame_buffer;    // the display: a block in the Picture layout
};

const uint8_t* vbe_detect();                                  // controller information copy, or null
const uint8_t* vbe_string(uint32_t address);                 // an address field of the copy, resolved (null if outside)
int32_t vbe_mode_info(int32_t mode, uint8_t* destination);    // 1 when the 256-byte block was copied
VideoMode* vbe_set_mode(int32_t width, int32_t height, int32_t bits_per_pixel);  // null on failure
void vbe_close();                                             // gives the display up, text mode 3
// The logical line length and the display start, each one VBE call, 1 when
// the BIOS reports success.  Part of the room's interface; nothing in the
// demo or the tools calls them (the demo's mode keeps rows of 1,536 bytes
// and shows from pixel 0, 0).
int32_t vbe_set_line_length(int32_t pixels);
int32_t vbe_get_line_length();
int32_t vbe_set_display_start(int32_t x, int32_t y);
int32_t vbe_get_display_start(int32_t* x, int32_t* y);
