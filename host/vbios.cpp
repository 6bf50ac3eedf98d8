// The host's virtual video BIOS.  It answers the VBE calls the demo makes
// the way a VBE 2.0 card would, with a short mode list; its one mode that
// can really be shown, 512 x 384 x 24, has the host window's frame buffer as
// its linear frame buffer.  Set mode 3 gives the window up.
#include "host/dpmi.h"
#include "host/host.h"
#include <cstring>

// ---- module state ----
static uint8_t conventional[LOW_MEMORY_BYTES];   // the first megabyte, flat
enum { BLOCKS = 8, FIRST_BLOCK_SEGMENT = 0x1000, BLOCK_SPACING = 0x1000, ROM_SEGMENT = 0xC000 };
static uint8_t block_used[BLOCKS];       // conventional-memory blocks handed out, selector = index + 1
static uint8_t* window_buffer;           // the host window's frame buffer, once opened
static uint32_t line_length = 512;       // logical scan line, pixels
static uint32_t display_x, display_y;    // display start

struct ModeEntry {
    uint16_t number, width, height;
    uint8_t bits;
};
// The 512 x 384 x 24 mode is the one the host can show; the others are
// listed as a card of the time listed them, and refuse to be set.
static const ModeEntry modes[] = {
    {0x101, 640, 480, 8}, {0x103, 800, 600, 8}, {0x111, 640, 480, 16},
    {0x112, 640, 480, 24}, {0x115, 800, 600, 24}, {0x136, 512, 384, 24},
};
enum { WINDOW_MODE = 0x136, FRAME_BUFFER_PHYSICAL = 0xE0000000u };

static void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static void put32(uint8_t* p, uint32_t v) { put16(p, v); put16(p + 2, v >> 16); }

// Lays out the BIOS's own strings and mode list in its ROM segment.
static uint32_t rom_put(uint32_t* at, const void* data, uint32_t n)
{
    uint32_t far = ((uint32_t)ROM_SEGMENT << 16) | (*at - ROM_SEGMENT * 16u);
    std::memcpy(conventional + *at, data, n);
    *at += n;
    return far;
}

static int alloc_dos(uint16_t paragraphs, uint16_t* segment, uint16_t* selector)
{
    if (paragraphs > BLOCK_SPACING)
        return 1;
    for (int i = 0; i < BLOCKS; i++)
        if (!block_used[i]) {
            block_used[i] = 1;
            *segment = (uint16_t)(FIRST_BLOCK_SEGMENT + i * BLOCK_SPACING);
            *selector = (uint16_t)(i + 1);
            return 0;
        }
    return 1;
}

static int free_dos(uint16_t selector)
{
    if (selector < 1 || selector > BLOCKS || !block_used[selector - 1])
        return 1;
    block_used[selector - 1] = 0;
    return 0;
}

static const ModeEntry* find_mode(uint32_t number)
{
    for (const ModeEntry& m : modes)
        if (m.number == (number & 0x1ff))
            return &m;
    return nullptr;
}

static void controller_info(uint8_t* block)
{
    // No window can be opened at all: no controller, as on a machine without
    // a VESA BIOS.
    if (!window_buffer)
        window_buffer = host_display_open();
    if (!window_buffer)
        return;
    bool vbe2 = std::memcmp(block, "VBE2", 4) == 0;
    std::memset(block, 0, vbe2 ? 512 : 256);
    uint32_t at = ROM_SEGMENT * 16u;
    std::memcpy(block, "VESA", 4);
    put16(block + 4, 0x0200);
    put32(block + 6, rom_put(&at, "molvern virtual VBE", 20));
    put32(block + 10, 0x1);                      // capabilities: switchable DAC
    uint8_t list[2 * (sizeof modes / sizeof modes[0]) + 2];
    uint32_t n = 0;
    for (const ModeEntry& m : modes) {
        put16(list + n, m.number);
        n += 2;
    }
    put16(list + n, 0xFFFF);
    put32(block + 14, rom_put(&at, list, n + 2));
    put16(block + 18, 64);                       // 4 MiB in 64 KiB blocks
    if (vbe2) {
        put16(block + 20, 0x0100);
        put32(block + 22, rom_put(&at, "molvern", 8));
        put32(block + 26, rom_put(&at, "host window display", 20));
        put32(block + 30, rom_put(&at, "1.0", 4));
    }
}

static bool mode_info(uint32_t number, uint8_t* block)
{
    const ModeEntry* m = find_mode(number);
    if (!m)
        return false;
    std::memset(block, 0, 256);
    put16(block + 0, 0x9B);                      // supported, colour, graphics, linear frame buffer
    put16(block + 16, (uint32_t)m->width * (m->bits + 7) / 8);
    put16(block + 18, m->width);
    put16(block + 20, m->height);
    block[24] = 1;                               // planes
    block[25] = m->bits;
    block[27] = m->bits == 8 ? 4 : 6;            // packed pixel or direct colour
    put32(block + 40, FRAME_BUFFER_PHYSICAL);
    return true;
}

static int real_mode_int(uint8_t number, DpmiRegs* r)
{
    if (number != 0x10)
        return 1;
    uint8_t* block = conventional + (uint32_t)r->es * 16u + (r->edi & 0xffff);
    if (block + 512 > conventional + LOW_MEMORY_BYTES)
        return 1;
    uint32_t ax = r->eax & 0xffff;
    if (ax == 0x4F00) {
        controller_info(block);
        r->eax = window_buffer ? 0x004F : 0x014F;
    } else if (ax == 0x4F01) {
        r->eax = mode_info(r->ecx & 0xffff, block) ? 0x004F : 0x014F;
    } else {
        r->eax = (r->eax & ~0xffffu) | 0x0100;   // function not supported
    }
    return 0;
}

static void video_int(DpmiRegs* r)
{
    uint32_t ax = r->eax & 0xffff;
    if (ax == 0x4F02) {
        const ModeEntry* m = find_mode(r->ebx & 0x3fff);
        bool ok = m && m->number == WINDOW_MODE && window_buffer;
        r->eax = ok ? 0x004F : 0x034F;           // others: not supported by this hardware
    } else if (ax == 0x4F06) {
        if ((r->ebx & 0xff) == 0)
            line_length = r->ecx & 0xffff;
        r->ecx = line_length;
        r->eax = 0x004F;
    } else if (ax == 0x4F07) {
        if ((r->ebx & 0xff) == 0) {
            display_x = r->ecx & 0xffff;
            display_y = r->edx & 0xffff;
        } else {
            r->ecx = display_x;
            r->edx = display_y;
        }
        r->eax = 0x004F;
    } else if ((ax & 0xff00) == 0 && (ax & 0xff) == 3) {
        // Text mode 3: the window goes, the terminal stays as it was.
        host_display_close();
        window_buffer = nullptr;
    }
}

static int map_physical(uint32_t physical, uint32_t size, uint8_t** linear)
{
    if (physical != FRAME_BUFFER_PHYSICAL || !window_buffer || size == 0)
        return 1;
    *linear = window_buffer;
    return 0;
}

static int unmap_physical(uint8_t*) { return 0; }

DpmiServices host_dpmi = {alloc_dos, free_dos, real_mode_int, map_physical,
                          unmap_physical, video_int, conventional};
DpmiServices* dpmi = &host_dpmi;
