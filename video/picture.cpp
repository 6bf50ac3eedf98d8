// Whole-picture operations: copy, present, clear, pattern fill, the fade
// step, the average, and the small copies for other screen sizes.
//
// On this host there is no video BIOS, retrace port or VGA memory of a PC:
// set_video_mode goes to the host's virtual video BIOS, wait counts the
// retraces of a virtual 70 Hz display on the monotonic clock, and cls_13h
// fills a private block that stands in for the memory at 0xA0000.
#include "video/video.h"
#include "host/dpmi.h"
#include "host/host.h"
#include <chrono>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <thread>

// ---- module state ----
static uint8_t vga_memory[64000];   // stands in for the mode 13h memory at 0xA0000
enum { RETRACE_HZ = 70 };           // the refresh of the VGA text and 13h modes

void flip_512_384(const uint8_t* src, uint8_t* dst)
{
    copy_bands(dst, src, PICTURE_BYTES);
}

void present(const uint8_t* display)
{
    host_display_presented(display);
}

// One byte moved up to n levels toward its target, never past it.
static inline uint8_t fade_byte(uint8_t c, uint8_t t, int n)
{
    if (c < t)
        return (uint8_t)(t - c <= n ? t : c + n);
    if (c > t)
        return (uint8_t)(c - t <= n ? t : c - n);
    return c;
}

struct FadeJob {
    uint8_t* current;
    const uint8_t* target;
    uint8_t* display;
};

// Bytes lo..hi of one fade step, each stored into the display as it is
// stored into current (one pass, not a copy after).  Each byte depends
// only on its own two, so the picture may be cut anywhere.
static void fade_band(void* job, int32_t band, int32_t bands)
{
    const FadeJob* j = (const FadeJob*)job;
    uint8_t* current = j->current;
    const uint8_t* target = j->target;
    uint8_t* display = j->display != current ? j->display : nullptr;   // null: nothing more to store
    int p = PICTURE_BYTES / 64 * band / bands * 64;
    int hi = band + 1 == bands ? PICTURE_BYTES : PICTURE_BYTES / 64 * (band + 1) / bands * 64;
    if (p == 0) {
        // The original slid a window of three bytes over the picture one byte
        // at a time, so byte 0 takes one step, byte 1 two and every later byte
        // three (the last two included).  Three single steps toward the target
        // equal one move of up to three levels that never passes it.
        current[0] = fade_byte(current[0], target[0], 1);
        current[1] = fade_byte(current[1], target[1], 2);
        if (display) {
            display[0] = current[0];
            display[1] = current[1];
        }
        p = 2;
    }
#if defined(__SSE2__)
    // Sixteen bytes at a time: the distance to the target on each side,
    // saturated at 0 and capped at 3, added and taken away.
    const __m128i three = _mm_set1_epi8(3);
    for (; p + 16 <= hi; p += 16) {
        __m128i c = _mm_loadu_si128((const __m128i*)(current + p));
        __m128i t = _mm_loadu_si128((const __m128i*)(target + p));
        __m128i up = _mm_min_epu8(_mm_subs_epu8(t, c), three);
        __m128i down = _mm_min_epu8(_mm_subs_epu8(c, t), three);
        __m128i r = _mm_sub_epi8(_mm_add_epi8(c, up), down);
        _mm_storeu_si128((__m128i*)(current + p), r);
        if (display)
            _mm_storeu_si128((__m128i*)(display + p), r);
    }
#endif
    for (; p < hi; p++) {
        current[p] = fade_byte(current[p], target[p], 3);
        if (display)
            display[p] = current[p];
    }
}

void fade_step(uint8_t* current, const uint8_t* target, uint8_t* display)
{
    FadeJob job = {current, target, display};
    run_bands(fade_band, &job);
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
    // Interrupt 10h with AX = mode, on the host's video BIOS.  Only the way
    // back to text mode means anything there: it gives the window up.  The
    // terminal is left as the program found it.
    if (dpmi && dpmi->video_int) {
        DpmiRegs r = {};
        r.eax = (uint32_t)mode & 0xffffu;
        dpmi->video_int(&r);
    }
    if (mode == 3)
        host_terminal_restore();
}

void set_mode_13h() { set_video_mode(0x13); }
void set_text_mode() { set_video_mode(3); }

void wait(int32_t count)
{
    // Each repetition ends at the start of a retrace, so count x 10,000 of
    // them end at the n-th retrace start from now.  The product wraps in 32
    // bits, as the original's did.
    if (count <= 0)
        return;
    uint32_t n = (uint32_t)count * 10000u;
    int64_t now = clock_ns();
    int64_t period = 1000000000 / RETRACE_HZ;
    int64_t target = (now / period + (int64_t)n) * period;
    std::this_thread::sleep_for(std::chrono::nanoseconds(target - now));
}

void waitret() {}
