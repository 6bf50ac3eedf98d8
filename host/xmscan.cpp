// host/xmscan.cpp: the W reader over the bytes of an .xm file.
//
// The layout it walks (version 1.04, little-endian):
//   0   17 bytes "Extended Module: ", name, 0x1A, tracker name, version
//   60  header length H, counted from this field; the channel count is at
//       68, the pattern count at 70; the patterns start at 60 + H
//   each pattern: header length P (at least 9), packing type, rows (16-bit,
//       0 meaning 256), packed size S (0: an empty pattern); the packed
//       cells start P bytes after the pattern's start and fill S bytes
//   each cell: a byte with bit 7 set says which of note, instrument,
//       volume, effect, parameter follow (bits 0..4); any other byte is the
//       note of a cell stored whole, five bytes.
// Every offset is checked against the end of the file before it is read.
#include "host/xmscan.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

enum { XM_EFFECT_W = 32, XM_MAX_CHANNELS = 64, XM_MAX_PATTERNS = 256, XM_MAX_ROWS = 256 };

// ---- internal helpers ----------------------------------------------------

static uint32_t rd16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t rd32(const uint8_t* p) { return rd16(p) | rd16(p + 2) << 16; }

static int bad(char* why, size_t whysize, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (whysize) std::vsnprintf(why, whysize, fmt, ap);
    va_end(ap);
    return -1;
}

// ---- public routines -----------------------------------------------------

int xm_scan_sync(uint8_t* data, size_t size, XmSync* sync, char* why, size_t whysize)
{
    sync->patterns = 0;
    sync->commands = 0;
    sync->first.clear();
    sync->rows.clear();
    sync->value.clear();
    sync->offset.clear();
    sync->used.clear();
    sync->cells.clear();
    sync->channels = 0;
    sync->short_patterns = 0;

    if (size < 80 || std::memcmp(data, "Extended Module: ", 17) != 0)
        return bad(why, whysize, "not an XM module");
    uint32_t version = rd16(data + 58);
    if (version != 0x0104)
        return bad(why, whysize, "XM version %u.%02X is not supported (only 1.04)", version >> 8, version & 0xff);
    uint32_t header = rd32(data + 60);
    uint32_t channels = rd16(data + 68);
    uint32_t patterns = rd16(data + 70);
    if (header < 20 || header > size - 60)
        return bad(why, whysize, "header length %u does not fit the file", header);
    if (channels < 1 || channels > XM_MAX_CHANNELS)
        return bad(why, whysize, "%u channels (1 to %d allowed)", channels, XM_MAX_CHANNELS);
    if (patterns > XM_MAX_PATTERNS)
        return bad(why, whysize, "%u patterns (at most %d allowed)", patterns, XM_MAX_PATTERNS);

    sync->patterns = (int32_t)patterns;
    sync->channels = (int32_t)channels;
    sync->first.resize(patterns);
    sync->rows.resize(patterns);
    sync->offset.resize(patterns);
    sync->used.resize(patterns);
    sync->cells.resize(patterns);
    size_t pos = 60 + (size_t)header;
    for (uint32_t p = 0; p < patterns; p++) {
        if (size - pos < 9)
            return bad(why, whysize, "pattern %u: header past the end of the file", p);
        uint32_t plen = rd32(data + pos);
        uint32_t rows = rd16(data + pos + 5);
        uint32_t packed = rd16(data + pos + 7);
        if (plen < 9 || plen > size - pos)
            return bad(why, whysize, "pattern %u: header length %u does not fit the file", p, plen);
        int stored_rows_zero = rows == 0;
        if (rows == 0) rows = XM_MAX_ROWS;
        if (rows > XM_MAX_ROWS)
            return bad(why, whysize, "pattern %u: %u rows (at most %d allowed)", p, rows, XM_MAX_ROWS);
        size_t cells = pos + plen;
        if (packed > size - cells)
            return bad(why, whysize, "pattern %u: packed data runs past the end of the file", p);
        size_t end = cells + packed;

        sync->first[p] = (uint32_t)sync->value.size();
        sync->rows[p] = rows;
        sync->value.resize(sync->value.size() + rows, -1);
        int16_t* value = &sync->value[sync->first[p]];

        // Channels in increasing order, so the last W met on a row wins.
        // Packed data that ends early leaves the remaining cells empty, as
        // the tracker does; a cell cut off by the end is not read.
        size_t q = cells;
        uint32_t whole = 0;
        int cut = 0;
        for (uint32_t r = 0; r < rows && q < end && !cut; r++) {
            for (uint32_t c = 0; c < channels && q < end; c++) {
                uint8_t flags = data[q];
                size_t at[5];               // offset of each field, 0 when absent
                size_t next;
                if (flags & 0x80) {
                    next = q + 1;
                    for (int f = 0; f < 5; f++) at[f] = (flags >> f & 1) ? next++ : 0;
                } else {
                    for (int f = 0; f < 5; f++) at[f] = q + (size_t)f;
                    next = q + 5;
                }
                if (next > end) {
                    cut = 1;
                    break;
                }
                q = next;
                whole++;
                if (!at[3] || data[at[3]] != XM_EFFECT_W) continue;
                value[r] = at[4] ? data[at[4]] : 0;
                sync->commands++;
                data[at[3]] = 0;
                if (at[4]) data[at[4]] = 0;
            }
        }
        sync->offset[p] = pos;
        sync->used[p] = (uint32_t)(q - cells);
        sync->cells[p] = whole;
        // An empty pattern (packed size 0) is whole as it is.
        if (stored_rows_zero || (packed > 0 && whole < rows * channels)) sync->short_patterns++;
        pos = end;
    }
    return 0;
}

int xm_complete_patterns(const uint8_t* data, size_t size, const XmSync* sync, std::vector<uint8_t>* out)
{
    out->clear();
    size_t done = 0;                // bytes of data copied so far
    for (int32_t p = 0; p < sync->patterns; p++) {
        size_t pos = sync->offset[(size_t)p];
        uint32_t plen = rd32(data + pos);
        uint32_t packed = rd16(data + pos + 7);
        uint32_t want = sync->rows[(size_t)p] * (uint32_t)sync->channels;
        uint32_t used = packed ? sync->used[(size_t)p] : 0;
        uint32_t pad = packed ? want - sync->cells[(size_t)p] : 0;
        if (used + pad > 0xffff) return -1;
        out->insert(out->end(), data + done, data + pos + plen);
        uint8_t* h = out->data() + out->size() - plen;
        h[5] = (uint8_t)sync->rows[(size_t)p];          // 256 is stored as 0x0100
        h[6] = (uint8_t)(sync->rows[(size_t)p] >> 8);
        h[7] = (uint8_t)(used + pad);
        h[8] = (uint8_t)((used + pad) >> 8);
        out->insert(out->end(), data + pos + plen, data + pos + plen + used);
        out->insert(out->end(), pad, 0x80);         // an empty cell: no field follows
        done = pos + plen + packed;
    }
    out->insert(out->end(), data + done, data + size);
    return 0;
}

int32_t xm_sync_at(const XmSync* sync, uint32_t pattern, uint32_t row)
{
    if (pattern >= (uint32_t)sync->patterns || row >= sync->rows[pattern]) return -1;
    return sync->value[sync->first[pattern] + row];
}
