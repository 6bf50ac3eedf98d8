// The W reader over the bytes of an .xm file.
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
// The reader records the W commands and blanks them, and collects for the
// guard (xmguard.cpp) what each row does to the song's flow; all it keeps
// is in the XmSync and in a FlowScan of its own call.
#include "music/xm_local.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

enum {
    XM_EFFECT_PORTA = 0x03,
    XM_EFFECT_PORTA_VOLUME = 0x05,
    XM_EFFECT_JUMP = 0x0B,
    XM_EFFECT_BREAK = 0x0D,
    XM_EFFECT_EXTENDED = 0x0E,
    XM_EFFECT_ENVPOS = 0x15,
    XM_EFFECT_W = 32,
};

// ---- internal helpers ----

static int bad(char* why, size_t whysize, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

static int bad(char* why, size_t whysize, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (whysize)
        std::vsnprintf(why, whysize, fmt, ap);
    va_end(ap);
    return -1;
}

// The module header's checks: 0, or -1 with why.
static int check_header(const uint8_t* data, size_t size, char* why, size_t whysize)
{
    if (size < 80 || std::memcmp(data, "Extended Module: ", 17) != 0)
        return bad(why, whysize, "not an XM module");
    uint32_t version = xm_rd16(data + 58);
    if (version != 0x0104)
        return bad(why, whysize, "XM version %u.%02X is not supported (only 1.04)", version >> 8, version & 0xff);
    uint32_t header = xm_rd32(data + 60);
    uint32_t channels = xm_rd16(data + 68);
    uint32_t patterns = xm_rd16(data + 70);
    if (header < 20 || header > size - 60)
        return bad(why, whysize, "header length %u does not fit the file", header);
    if (channels < 1 || channels > XM_MAX_CHANNELS)
        return bad(why, whysize, "%u channels (1 to %d allowed)", channels, XM_MAX_CHANNELS);
    if (patterns > XM_MAX_PATTERNS)
        return bad(why, whysize, "%u patterns (at most %d allowed)", patterns, XM_MAX_PATTERNS);

    // libxmp 4.5 passes over the order positions whose pattern the file does
    // not hold; with none left it plays from outside its pattern array.
    uint32_t len = xm_rd16(data + 64);
    if (len > XM_MAX_ORDERS)
        len = XM_MAX_ORDERS;
    if (len == 0)
        len = 1;
    uint32_t held = 0;
    for (uint32_t i = 0; i < len; i++)
        if ((80 + i < size ? data[80 + i] : 0) < patterns)
            held++;
    if (held == 0)
        return bad(why, whysize, "no order position names one of its %u patterns", patterns);
    return 0;
}

// One cell of row r (row g of the whole file) on channel c, its fields at
// at[0..5) (0 when absent): its W recorded and blanked, its flow noted.
static void read_cell(uint8_t* data, const size_t* at, uint32_t r, uint32_t g, uint32_t c, XmSync* sync, FlowScan* scan)
{
    if (at[1] && data[at[1]])
        scan->named.push_back({g * 64 + c, data[at[1]]});
    // A note with a portamento in its cell is the slide's target, and does
    // not become the channel's key.
    uint64_t bit = (uint64_t)1 << c;
    int fx_porta = at[3] && (data[at[3]] == XM_EFFECT_PORTA || data[at[3]] == XM_EFFECT_PORTA_VOLUME);
    int vol_porta = at[2] && data[at[2]] >= 0xF0;
    if (at[0] && data[at[0]] >= 1 && data[at[0]] <= 96 && !fx_porta && !vol_porta)
        scan->rows[g].note |= bit;
    if (fx_porta)
        scan->porta.push_back(EnvPos{g * 64 + c, at[3], at[4], at[0]});
    if (vol_porta)
        scan->porta.push_back(EnvPos{g * 64 + c, at[2], 0, at[0]});
    if (fx_porta || vol_porta)
        scan->rows[g].porta |= bit;
    if (!at[3])
        return;
    uint32_t v = at[4] ? data[at[4]] : 0;
    uint8_t& flow = sync->flow[g];
    switch (data[at[3]]) {
    case XM_EFFECT_ENVPOS:
        scan->envpos.push_back(EnvPos{g * 64 + c, at[3], at[4], 0});
        scan->rows[g].envpos |= bit;
        break;
    case XM_EFFECT_JUMP:
        scan->jumps.push_back({g, v});
        flow |= XM_FLOW_LEAVES;
        break;
    case XM_EFFECT_BREAK:
        flow |= XM_FLOW_LEAVES;
        scan->entry[v] = 1;
        if ((v >> 4) * 10 + (v & 15) < XM_MAX_ROWS)
            scan->entry[(v >> 4) * 10 + (v & 15)] = 1;
        break;
    case XM_EFFECT_EXTENDED:
        if (v >> 4 != 6)
            break;
        if ((v & 15) > (flow & XM_FLOW_LOOP))
            flow = (uint8_t)((flow & ~XM_FLOW_LOOP) | (v & 15));
        if ((v & 15) == 0)
            scan->loop_start[r] = scan->entry[r] = 1;
        break;
    case XM_EFFECT_W:
        // Channels come in increasing order, so the last W met on a row wins.
        sync->value[g] = (int16_t)v;
        sync->commands++;
        data[at[3]] = 0;
        if (at[4])
            data[at[4]] = 0;
        break;
    }
}

// Pattern p, whose header is at *pos: its rows read cell by cell, and *pos
// moved past its packed data.  Returns 0, or -1 with why.  Packed data that ends
// early leaves the remaining cells empty, as the tracker does; a cell cut
// off by the end is not read.
static int read_pattern(uint8_t* data, size_t size, size_t* at_pattern, uint32_t p, XmSync* sync, FlowScan* scan,
                        char* why, size_t whysize)
{
    size_t pos = *at_pattern;
    if (size - pos < 9)
        return bad(why, whysize, "pattern %u: header past the end of the file", p);
    uint32_t plen = xm_rd32(data + pos);
    uint32_t rows = xm_rd16(data + pos + 5);
    uint32_t packed = xm_rd16(data + pos + 7);
    if (plen < 9 || plen > size - pos)
        return bad(why, whysize, "pattern %u: header length %u does not fit the file", p, plen);
    int stored_rows_zero = rows == 0;
    if (rows == 0)
        rows = XM_MAX_ROWS;
    if (rows > XM_MAX_ROWS)
        return bad(why, whysize, "pattern %u: %u rows (at most %d allowed)", p, rows, XM_MAX_ROWS);
    size_t cells = pos + plen;
    if (packed > size - cells)
        return bad(why, whysize, "pattern %u: packed data runs past the end of the file", p);
    size_t end = cells + packed;

    uint32_t first = (uint32_t)sync->value.size();
    sync->first[p] = first;
    sync->rows[p] = rows;
    sync->value.resize(first + rows, -1);
    sync->flow.resize(first + rows, 0);
    scan->rows.resize(first + rows, RowFlow{0, 0, 0, 0});

    uint32_t channels = (uint32_t)sync->channels;
    size_t q = cells;
    uint32_t whole = 0;
    int cut = 0;
    for (uint32_t r = 0; r < rows && q < end && !cut; r++) {
        for (uint32_t c = 0; c < channels && q < end; c++) {
            uint8_t flags = data[q];
            size_t at[5];   // offset of each field, 0 when absent
            size_t next;
            if (flags & 0x80) {
                next = q + 1;
                for (int f = 0; f < 5; f++)
                    at[f] = (flags >> f & 1) ? next++ : 0;
            } else {
                for (int f = 0; f < 5; f++)
                    at[f] = q + (size_t)f;
                next = q + 5;
            }
            if (next > end) {
                cut = 1;
                break;
            }
            q = next;
            whole++;
            read_cell(data, at, r, first + r, c, sync, scan);
        }
    }
    sync->offset[p] = pos;
    sync->used[p] = (uint32_t)(q - cells);
    sync->cells[p] = whole;
    // An empty pattern (packed size 0) is whole as it is.
    if (stored_rows_zero || (packed > 0 && whole < rows * channels))
        sync->short_patterns++;
    *at_pattern = end;
    return 0;
}

// ---- routines ----

int xm_scan_sync(uint8_t* data, size_t size, XmSync* sync, char* why, size_t whysize)
{
    *sync = XmSync{};
    if (check_header(data, size, why, whysize) != 0)
        return -1;
    uint32_t patterns = xm_rd16(data + 70);
    sync->patterns = (int32_t)patterns;
    sync->channels = (int32_t)xm_rd16(data + 68);
    sync->first.resize(patterns);
    sync->rows.resize(patterns);
    sync->offset.resize(patterns);
    sync->used.resize(patterns);
    sync->cells.resize(patterns);

    FlowScan scan;
    std::memset(scan.entry, 0, sizeof scan.entry);
    std::memset(scan.loop_start, 0, sizeof scan.loop_start);
    scan.entry[0] = 1;
    size_t pos = 60 + (size_t)xm_rd32(data + 60);
    for (uint32_t p = 0; p < patterns; p++) {
        if (read_pattern(data, size, &pos, p, sync, &scan, why, whysize) != 0)
            return -1;
    }
    xm_guard(data, size, sync, &scan, pos);
    return 0;
}

int xm_complete_patterns(const uint8_t* data, size_t size, const XmSync* sync, std::vector<uint8_t>* out)
{
    out->clear();
    size_t done = 0;   // bytes of data copied so far
    for (int32_t p = 0; p < sync->patterns; p++) {
        size_t pos = sync->offset[(size_t)p];
        uint32_t plen = xm_rd32(data + pos);
        uint32_t packed = xm_rd16(data + pos + 7);
        uint32_t want = sync->rows[(size_t)p] * (uint32_t)sync->channels;
        uint32_t used = packed ? sync->used[(size_t)p] : 0;
        uint32_t pad = packed ? want - sync->cells[(size_t)p] : 0;
        if (used + pad > 0xffff)
            return -1;
        out->insert(out->end(), data + done, data + pos + plen);
        uint8_t* h = out->data() + out->size() - plen;
        h[5] = (uint8_t)sync->rows[(size_t)p];   // 256 is stored as 0x0100
        h[6] = (uint8_t)(sync->rows[(size_t)p] >> 8);
        h[7] = (uint8_t)(used + pad);
        h[8] = (uint8_t)((used + pad) >> 8);
        out->insert(out->end(), data + pos + plen, data + pos + plen + used);
        out->insert(out->end(), pad, 0x80);   // an empty cell: no field follows
        done = pos + plen + packed;
    }
    out->insert(out->end(), data + done, data + size);
    return 0;
}

int32_t xm_sync_at(const XmSync* sync, uint32_t pattern, uint32_t row)
{
    if (pattern >= (uint32_t)sync->patterns || row >= sync->rows[pattern])
        return -1;
    return sync->value[sync->first[pattern] + row];
}
