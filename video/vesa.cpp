// VESA BIOS Extensions access through the DPMI services (host/dpmi.h): find
// the controller, find and set a mode with a linear frame buffer, map the
// frame buffer, and give it all back.
//
// Addresses in the controller information copy: the BIOS's far pointers are
// replaced by addresses of the program's own copies in vbe_strings.  A field
// is 32 bits and the host's addresses are 64, so a field holds its item's
// offset within vbe_strings; vbe_string() turns it back into an address.
#include "video/video.h"
#include "host/dpmi.h"
#include <cstring>

// ---- module state ----
static uint8_t controller[512];          // controller information copy (4F00h block)
uint8_t vbe_strings[1024];               // mode list, OEM string, vendor, product, revision; at most 1,023 used
static VideoMode descriptor;             // the mode that vbe_set_mode set
static int32_t mode_set;                 // 1 while a mode set by vbe_set_mode is active
static uint8_t* mapped_frame_buffer;     // linear address of the frame-buffer mapping
static uint16_t buffer_segment;          // exchange buffer of the current call: 32 paragraphs
static uint16_t buffer_selector;
static uint8_t* buffer;                  // its flat address
static DpmiRegs regs;                    // real-mode register structure

enum { EXCHANGE_PARAGRAPHS = 32, STRINGS_LIMIT = 1023, MAP_SIZE = 0x3FFFFF };

static uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }
static void put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}

static int allocate_buffer()
{
    if (dpmi->alloc_dos(EXCHANGE_PARAGRAPHS, &buffer_segment, &buffer_selector) != 0)
        return 0;
    buffer = dpmi->low_memory + (uint32_t)buffer_segment * 16u;
    return 1;
}

static void free_buffer()
{
    dpmi->free_dos(buffer_selector);
    buffer = nullptr;
}

static void clear_regs()
{
    // Everything zero, SS:SP included, so that the host supplies the stack.
    std::memset(&regs, 0, sizeof regs);
}

// Copies items from real-mode memory into vbe_strings, never past its limit
// and never reading outside the first megabyte.
static uint32_t strings_used;
static bool strings_overflow;

static uint32_t copy_item(uint32_t far, bool words)
{
    uint32_t start = strings_used;
    uint32_t flat = (far >> 16) * 16u + (far & 0xffff);
    uint32_t unit = words ? 2 : 1;
    for (;;) {
        if (strings_used + unit > STRINGS_LIMIT || flat + unit > LOW_MEMORY_BYTES) {
            strings_overflow = true;
            return start;
        }
        const uint8_t* src = dpmi->low_memory + flat;
        std::memcpy(vbe_strings + strings_used, src, unit);
        strings_used += unit;
        flat += unit;
        if (words ? get16(src) == 0xFFFF : src[0] == 0)
            return start;
    }
}

static uint32_t copy_empty()
{
    if (strings_used + 1 > STRINGS_LIMIT) {
        strings_overflow = true;
        return strings_used;
    }
    vbe_strings[strings_used] = 0;
    return strings_used++;
}

const uint8_t* vbe_string(uint32_t address)
{
    return address < sizeof vbe_strings ? vbe_strings + address : nullptr;
}

const uint8_t* vbe_detect()
{
    if (!allocate_buffer())
        return nullptr;
    std::memcpy(buffer, "VBE2", 4);      // asks for the VBE 2.0 form of the block
    clear_regs();
    regs.eax = 0x4F00;
    regs.es = buffer_segment;
    regs.edi = 0;
    // AH is not examined: only AL = 0x4F and the signature count.
    if (dpmi->real_mode_int(0x10, &regs) != 0 || (regs.eax & 0xff) != 0x4F ||
        std::memcmp(buffer, "VESA", 4) != 0) {
        free_buffer();
        return nullptr;
    }
    std::memcpy(controller, buffer, 512);
    strings_used = 0;
    strings_overflow = false;
    uint32_t version = get16(controller + 4);
    put32(controller + 14, copy_item(get32(controller + 14), true));
    uint32_t oem = copy_item(get32(controller + 6), false);
    put32(controller + 6, oem);
    if (version >= 0x0200) {
        put32(controller + 22, copy_item(get32(controller + 22), false));
        put32(controller + 26, copy_item(get32(controller + 26), false));
        put32(controller + 30, copy_item(get32(controller + 30), false));
    } else {
        uint32_t empty = copy_empty();
        put32(controller + 22, empty);
        put32(controller + 26, empty);
        put32(controller + 30, empty);
    }
    if (strings_overflow) {
        free_buffer();
        return nullptr;
    }
    // Such a BIOS claims more than it can do: it is treated as VBE 1.2,
    // which the start-up refuses.
    if (version > 0x0200 && std::strncmp((const char*)vbe_strings + oem, "VORTEX", 6) == 0) {
        controller[4] = 0x02;
        controller[5] = 0x01;
    }
    free_buffer();
    return controller;
}

// 4F01h into the exchange buffer, which the caller has allocated.
static int query_mode(uint32_t mode)
{
    clear_regs();
    regs.eax = 0x4F01;
    regs.ebx = 0;
    regs.ecx = mode;
    regs.es = buffer_segment;
    regs.edi = 0;
    return dpmi->real_mode_int(0x10, &regs) == 0 && (regs.eax & 0xff) == 0x4F;
}

int32_t vbe_mode_info(int32_t mode, uint8_t* destination)
{
    if (!vbe_detect() || !allocate_buffer())
        return 0;
    if (!query_mode((uint32_t)mode)) {
        free_buffer();
        return 0;
    }
    std::memcpy(destination, buffer, 256);
    free_buffer();
    return 1;
}

VideoMode* vbe_set_mode(int32_t width, int32_t height, int32_t bits_per_pixel)
{
    if (mode_set)
        return nullptr;
    if (!vbe_detect() || !allocate_buffer())
        return nullptr;
    const uint8_t* list = vbe_strings + get32(controller + 14);
    uint32_t mode = 0xFFFF;
    for (uint32_t i = 0;; i++) {
        uint32_t m = get16(list + 2 * i);   // the copy always ends with 0xFFFF inside vbe_strings
        if (m == 0xFFFF) {
            free_buffer();
            return nullptr;
        }
        if (!query_mode(m)) {
            free_buffer();
            return nullptr;
        }
        // Only the three fields count, not the memory model or the
        // linear-frame-buffer capability.
        if ((int32_t)get16(buffer + 18) == width && (int32_t)get16(buffer + 20) == height &&
            buffer[25] == (uint8_t)bits_per_pixel) {
            mode = m;
            break;
        }
    }
    clear_regs();
    regs.eax = 0x4F02;
    regs.ebx = mode | 0x4000;            // with the linear frame buffer
    dpmi->video_int(&regs);
    if ((regs.eax >> 8 & 0xff) != 0) {
        free_buffer();
        return nullptr;
    }
    uint8_t* linear = nullptr;
    if (dpmi->map_physical(get32(buffer + 40), MAP_SIZE, &linear) != 0) {
        // The graphics mode stays set; the flag stays 0.
        free_buffer();
        return nullptr;
    }
    mapped_frame_buffer = linear;
    // Rows of width pixels: 1,536 bytes for 512 x 384 x 24, a Picture's row.
    clear_regs();
    regs.eax = 0x4F06;
    regs.ebx = 0;
    regs.ecx = (uint32_t)width;
    regs.edx = 0;
    dpmi->video_int(&regs);
    mode_set = 1;
    descriptor = VideoMode{(int32_t)mode, width, height, bits_per_pixel, bits_per_pixel / 8, linear};
    free_buffer();
    return &descriptor;
}

void vbe_close()
{
    if (!mode_set)
        return;
    dpmi->unmap_physical(mapped_frame_buffer);
    clear_regs();
    regs.eax = 0x0003;
    dpmi->video_int(&regs);
    mode_set = 0;
}

static int32_t register_call(uint32_t ax, uint32_t bx, uint32_t cx, uint32_t dx)
{
    clear_regs();
    regs.eax = ax;
    regs.ebx = bx;
    regs.ecx = cx;
    regs.edx = dx;
    dpmi->video_int(&regs);
    return (regs.eax & 0xff) == 0x4F;
}

int32_t vbe_set_line_length(int32_t pixels)
{
    return register_call(0x4F06, 0, (uint32_t)pixels, 0);
}

int32_t vbe_get_line_length()
{
    return register_call(0x4F06, 1, 0, 0) ? (int32_t)(regs.ecx & 0xffff) : 0;
}

int32_t vbe_set_display_start(int32_t x, int32_t y)
{
    return register_call(0x4F07, 0, (uint32_t)x, (uint32_t)y);
}

int32_t vbe_get_display_start(int32_t* x, int32_t* y)
{
    if (!register_call(0x4F07, 1, 0, 0))
        return 0;
    *x = (int32_t)(regs.ecx & 0xffff);
    *y = (int32_t)(regs.edx & 0xffff);
    return 1;
}
