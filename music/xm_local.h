// music/xm_local.h: what the W reader (xmscan.cpp) hands its guard
// (xmguard.cpp): the facts of every row that the guard's walk over the
// song's flow needs.  Not for the rest of the program.
#pragma once
#include "music/music.h"
#include <utility>
#include <vector>

enum {
    XM_MAX_CHANNELS = 64, XM_MAX_PATTERNS = 256, XM_MAX_ROWS = 256, XM_MAX_ORDERS = 256, XM_MAX_INSTRUMENTS = 256,
};

// What the guard needs of one row of a pattern, by channel bit.
struct RowFlow {
    uint64_t instrument;   // channels whose cell names an instrument that has samples
    uint64_t envpos;       // channels whose cell carries L
    uint64_t note;         // channels whose cell plays a note (1..96) that is no portamento's target
    uint64_t porta;        // channels whose cell carries a tone portamento (3xx, 5xx, volume Fx)
};

// A cell to blank when it may run unready: row * 64 + channel, then the
// bytes to clear (0: none): the effect (or the volume byte), its parameter,
// and a portamento's target note, which with no note before it played
// nothing and must not start one now.
struct EnvPos {
    uint32_t key;
    size_t effect, param, note;
};

// What the reader collects for the guard, besides the W commands (rows are
// numbered as XmSync::value, whose flow entries the guard reads too).
struct FlowScan {
    std::vector<RowFlow> rows;                          // by row
    std::vector<std::pair<uint32_t, uint8_t>> named;    // (row * 64 + channel, instrument 1..255)
    std::vector<EnvPos> envpos;                         // every L, in order of row and channel
    std::vector<EnvPos> porta;                          // every tone portamento, in the same order
    std::vector<std::pair<uint32_t, uint32_t>> jumps;   // (row, B's target position)
    uint8_t entry[XM_MAX_ROWS];                         // 1 for each row a pattern may be entered at
    uint8_t loop_start[XM_MAX_ROWS];                    // 1 for each row an E60 marks
};

static inline uint32_t xm_rd16(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static inline uint32_t xm_rd32(const uint8_t* p)
{
    return xm_rd16(p) | xm_rd16(p + 2) << 16;
}

// The guard over the file the reader has read, whose instrument headers
// start at `instruments`: blanks the L commands and tone portamentos that
// may run unready, and counts them into sync.
void xm_guard(uint8_t* data, size_t size, XmSync* sync, FlowScan* scan, size_t instruments);
