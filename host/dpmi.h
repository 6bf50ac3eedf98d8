// host/dpmi.h: the platform services the VESA access is written against:
// conventional-memory blocks, a real-mode interrupt call with the DPMI
// register structure, a flat view of the first megabyte, physical mapping and
// its release, and the video BIOS interrupt for register-only calls.
//
// The demo uses the host's virtual video BIOS (vbios.cpp), whose one real
// mode, 512 x 384 x 24, shows its frame buffer in the host window.  Tests
// point `dpmi` at scripted BIOSes of their own.
#pragma once
#include <cstdint>

// The real-mode register structure, in the DPMI layout.
struct DpmiRegs {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};

struct DpmiServices {
    // 0100h: a block of paragraphs of conventional memory; 0 on success
    // (carry clear), non-zero on failure (carry set).
    int (*alloc_dos)(uint16_t paragraphs, uint16_t* segment, uint16_t* selector);
    int (*free_dos)(uint16_t selector);                                  // 0101h
    int (*real_mode_int)(uint8_t number, DpmiRegs* regs);               // 0300h; 0 = carry clear
    int (*map_physical)(uint32_t physical, uint32_t size, uint8_t** linear);  // 0800h
    int (*unmap_physical)(uint8_t* linear);                              // 0801h
    void (*video_int)(DpmiRegs* regs);        // int 10h issued from protected mode (register-only calls)
    uint8_t* low_memory;                      // the first megabyte, 1,048,576 bytes, flat
};

enum { LOW_MEMORY_BYTES = 1 << 20 };

extern DpmiServices* dpmi;        // the services in use: the virtual BIOS unless a test swaps them
extern DpmiServices host_dpmi;    // the host's virtual video BIOS
