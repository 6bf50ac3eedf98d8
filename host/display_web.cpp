// host/display_web.cpp: the browser's display, built in place of display.cpp
// by the web build.  The page's canvas stands in for the 512 x 384 x 24
// VESA mode.  The demo writes whole Pictures into frame_buffer as it writes
// the native window's; every present converts the block to RGBA here and
// hands it to the page in one putImageData.  Scaling (whole multiples,
// crisp pixels, 4:3 in black bars) and fullscreen are the page's.
#include "host/host.h"
#include "host/keys_local.h"
#include "video/video.h"
#include "host/web.h"
#include "base/base.h"
#include <cstdio>
#include <cstring>

// ---- module state ----
static uint8_t frame_buffer[PICTURE_BYTES];   // the display: Picture layout, BGR bytes, rows of 1,536
static int64_t frames_shown;                  // host_display_show calls with a canvas
static uint32_t rgba[512 * 384];              // what the canvas gets: R, G, B, 255 in memory order
static int canvas_open;                       // 1 while the canvas shows the display

// ---- public routines ----

uint8_t* host_display_open()
{
    if (canvas_open)
        return frame_buffer;
    if (!web_canvas_open()) {
        std::fprintf(stderr, "display: the page has no canvas to draw in\n");
        return nullptr;
    }
    canvas_open = 1;
    std::memset(frame_buffer, 0, sizeof frame_buffer);   // a new mode starts black
    host_display_show();
    return frame_buffer;
}

uint8_t* host_display_open_null()
{
    return frame_buffer;
}

void host_display_show()
{
    if (!canvas_open)
        return;
    // B, G, R bytes become one little-endian word R | G << 8 | B << 16 | A << 24.
    const uint8_t* s = frame_buffer;
    for (uint32_t i = 0; i < 512 * 384; i++, s += 3)
        rgba[i] = 0xFF000000u | (uint32_t)s[0] << 16 | (uint32_t)s[1] << 8 | s[2];
    web_present((const uint8_t*)rgba);
    frames_shown++;
}

// As on the native host: a present shows nothing; the frame is shown once,
// when it is complete.
void host_display_presented(const uint8_t*) { }

int64_t host_display_shown()
{
    return frames_shown;
}

void host_display_close()
{
    if (canvas_open)
        web_canvas_close();
    canvas_open = 0;
}

// The page shows the Picture only: the remaster is not offered there.
void host_display_area(int* width, int* height)
{
    *width = 512;
    *height = 384;
}

void host_display_wide_area(int* width, int* height)
{
    host_display_area(width, height);
}

uint8_t* host_display_frames(int width, int height)
{
    return width <= 0 || height <= 0 ? frame_buffer : nullptr;
}

// F12 is the browser's own key; the page takes no screenshots.
int host_display_shot_wanted()
{
    return 0;
}

// As the page lays the canvas out: the largest whole multiple that fits,
// centred; below one, the largest 4:3 that fits.
void host_display_layout(int w, int h, int* x, int* y, int* pw, int* ph)
{
    int n = w / 512 < h / 384 ? w / 512 : h / 384;
    if (n >= 1) {
        *pw = 512 * n;
        *ph = 384 * n;
    } else if ((int64_t)w * 384 <= (int64_t)h * 512) {
        *pw = w;
        *ph = (int)((int64_t)w * 384 / 512);
    } else {
        *ph = h;
        *pw = (int)((int64_t)h * 512 / 384);
    }
    *x = (w - *pw) / 2;
    *y = (h - *ph) / 2;
}

// The page's events arrive while the demo yields, through the callbacks the
// keyboard registered; there is nothing to pump.
int host_display_pump()
{
    return canvas_open;
}

int host_display_wait_event(int ms)
{
    if (!canvas_open)
        return 0;
    web_yield(ms);
    return 1;
}

// The page paces itself by the browser's animation frames: no rate is
// reported here and the presents are made at once.
int host_display_refresh()
{
    return 0;
}

int host_display_pace(int64_t, int)
{
    return 0;
}

int64_t host_display_next_show()
{
    return clock_ns();
}

int64_t host_display_last_show()
{
    return 0;
}
