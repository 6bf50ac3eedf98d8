// host/xmscan.h: the W reader.  libxmp turns the XM effect W (number 32,
// the demo's sync command) into an arpeggio, so the music layer reads the W
// commands from the file itself, blanks them, and hands libxmp the cleaned
// copy.  Only the parts of the file that lead to the pattern data are read;
// libxmp checks the rest when it loads the copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The W commands of one module, by the file's pattern number and row.
struct XmSync {
    int32_t patterns;              // patterns in the file
    std::vector<uint32_t> first;   // patterns entries: index in `value` of each pattern's row 0
    std::vector<uint32_t> rows;    // patterns entries: rows of each pattern, 1..256
    std::vector<int16_t> value;    // one entry per row of every pattern: the W parameter that
                                   // wins on that row (the highest channel carrying one), -1 none
    int32_t commands;              // W commands found (all channels)
    int32_t channels;              // from the header
    std::vector<size_t> offset;    // patterns entries: file offset of each pattern's header
    std::vector<uint32_t> used;    // patterns entries: packed bytes up to the last whole cell
    std::vector<uint32_t> cells;   // patterns entries: whole cells found
    int32_t short_patterns;        // patterns stored with a row count of 0 or fewer cells than rows
    int32_t envpos_blanked;        // L commands blanked because their channel may have no instrument yet
    int32_t porta_blanked;         // tone portamentos blanked because their channel may have had no note yet
};

// Reads the .xm file in data[0..size), records every W command and blanks
// it in place (the cell's effect and parameter bytes set to 0; the cell keeps
// its packing, so the file keeps its size).  In the same way it blanks every
// L (set envelope position) that may be played on a channel before that
// channel has had an instrument: libxmp 4.5 then reads the instrument before
// its array.  "May be played" follows every order the song can take (jumps,
// breaks, loops, the restart position), so no such L survives; an L blanked
// there was silent anyway, since a channel with no instrument plays nothing.
// Likewise a tone portamento (3xx, 5xx, or Fx in the volume column) that may
// run on a channel that has had no note yet, for which libxmp reads the
// instrument's key map at key -1: the effect (or the volume byte) is blanked;
// with no note there was nothing to slide.  Returns 0, or -1 with a short
// description of what is wrong in why[0..whysize) (data then half blanked).
int xm_scan_sync(uint8_t* data, size_t size, XmSync* sync, char* why, size_t whysize);

// A copy of the file in which every short pattern is whole: a row count of
// 0 becomes 256, and packed data that ends early (or in the middle of a
// cell) is completed with empty cells, which is how the tracker reads such
// a pattern and what libxmp needs to load it.  Returns 0, or -1 when a
// pattern would then pass the 65,535 bytes its size field can hold.
int xm_complete_patterns(const uint8_t* data, size_t size, const XmSync* sync, std::vector<uint8_t>* out);

// The W parameter that wins on that row of that pattern, -1 when the row
// carries none or lies outside the file's patterns.
int32_t xm_sync_at(const XmSync* sync, uint32_t pattern, uint32_t row);
