// Whole-picture operations: copy and present, clear, pattern fill, the fade
// step, the average, and the small copies for other screen sizes.
#include "video/video.h"
#include "host/host.h"
#include <cstring>

// ---- module state ----
static uint8_t vga_memory[64000];   // stands in for the mode 13h memory at 0xA0000

void flip_512_384(const uint8_t* src, uint8_t* dst)
{
    std::memcpy(dst, src, PICTURE_BYTES);
}

void fade_step(uint8_t* current, const uint8_t* target, uint8_t* display)
{
    // The original slid a window of three bytes over the picture one byte at
    // a time, so byte 0 takes one step, byte 1 two and every later byte three
    // (the last two included).  Three single steps toward the target equal one
    // move of up to three levels that never passes it.
    static const int steps_at_start[2] = {1, 2};
    for (int p = 0; p < PICTURE_BYTES; p++) {
        int n = p < 2 ? steps_at_start[p] : 3;
        int c = current[p], t = target[p];
        if (c < t)
            c = (t - c <= n) ? t : c + n;
        else if (c > t)
            c = (c - t <= n) ? t : c - n;
        current[p] = (uint8_t)c;
    }
    flip_512_384(current, display);
}

void cls_512_384(uint8_t* picture)
{
    std::memset(picture, 0, PICTURE_BYTES);
}

void flipByte(uint32_t value, uint8_t* picture)
{
    // A 4-byte pattern over 3-byte pixels: it does not follow the pixels.
    uint8_t pattern[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                          (uint8_t)(value >> 24)};
    for (int p = 0; p < PICTURE_BYTES; p += 4)
        std::memcpy(picture + p, pattern, 4);
}

void avg_512_384(const uint8_t* a, const uint8_t* b, uint8_t* out)
{
    for (int p = 0; p < PICTURE_BYTES; p++)
        out[p] = (uint8_t)(((unsigned)a[p] + b[p]) >> 1);
}

void flipjpg(const uint8_t* src, uint8_t* dst)
{
    std::memcpy(dst, src, 921600);
}

void flip(const uint8_t* src, uint8_t* dst)
{
    std::memcpy(dst, src, 64000);
}

void clear_bytes(uint8_t* buffer, int32_t count)
{
    if (count > 0)
        std::memset(buffer, 0, (size_t)count);
}

void fill_320_200(int32_t value, uint8_t* buffer)
{
    std::memset(buffer, value & 0xff, 64000);
}

void cls_13h(int32_t value)
{
    // There is no VGA memory on this host; a private block stands in for it.
    std::memset(vga_memory, value & 0xff, sizeof vga_memory);
}

void set_video_mode(int32_t mode)
{
    // Only the way back to text mode means anything here: it gives the
    // window up and leaves the terminal as it was.  Graphics modes set
    // through the BIOS have no stand-in.
    if (mode == 3) {
        host_display_close();
        host_terminal_restore();
    }
}

void set_mode_13h() { set_video_mode(0x13); }
void set_text_mode() { set_video_mode(3); }

void wait(int32_t count)
{
    // No retrace to wait for: the host's pacing replaces it.  The repeat
    // count is still formed in 32-bit arithmetic as the original did.
    uint32_t n = (uint32_t)count * 10000u;
    (void)n;
}

void waitret() {}
