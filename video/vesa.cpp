// Display mode set-up.  Stand-in until the VESA access over the virtual video
// BIOS lands: the host window is the 512 x 384 x 24 display.
#include "video/video.h"
#include "host/host.h"
#include <cstring>

static uint8_t controller[512];     // controller information copy
static VideoMode current_mode;      // descriptor returned by vbe_set_mode
static int32_t mode_set;            // 1 while a mode is active

const uint8_t* vbe_detect()
{
    std::memset(controller, 0, sizeof controller);
    std::memcpy(controller, "VESA", 4);
    controller[4] = 0x00;
    controller[5] = 0x02;
    return controller;
}

int32_t vbe_mode_info(int32_t, uint8_t*) { return 0; }

VideoMode* vbe_set_mode(int32_t width, int32_t height, int32_t bits_per_pixel)
{
    if (mode_set || width != 512 || height != 384 || bits_per_pixel != 24)
        return nullptr;
    uint8_t* fb = host_display_open();
    if (!fb)
        return nullptr;
    current_mode = VideoMode{0x105, width, height, bits_per_pixel, bits_per_pixel / 8, fb};
    mode_set = 1;
    return &current_mode;
}

void vbe_close()
{
    if (!mode_set)
        return;
    host_display_close();
    mode_set = 0;
}

int32_t vbe_set_line_length(int32_t) { return 0; }
int32_t vbe_get_line_length() { return 0; }
int32_t vbe_set_display_start(int32_t, int32_t) { return 0; }
int32_t vbe_get_display_start(int32_t*, int32_t*) { return 0; }
