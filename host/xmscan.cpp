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
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

enum {
    XM_EFFECT_W = 32, XM_EFFECT_PORTA = 0x03, XM_EFFECT_PORTA_VOLUME = 0x05, XM_EFFECT_JUMP = 0x0B, XM_EFFECT_BREAK = 0x0D, XM_EFFECT_EXTENDED = 0x0E,
    XM_EFFECT_ENVPOS = 0x15, XM_MAX_CHANNELS = 64, XM_MAX_PATTERNS = 256, XM_MAX_ROWS = 256,
    XM_MAX_ORDERS = 256, XM_MAX_INSTRUMENTS = 256,
};

// What the envelope-position walk needs of one row of a pattern.
struct RowFlow {
    uint64_t instrument;       // channels whose cell names an instrument that has samples
    uint64_t envpos;           // channels whose cell carries L
    uint64_t note;             // channels whose cell plays a note (1..96) that is no portamento's target
    uint64_t porta;            // channels whose cell carries a tone portamento (3xx, 5xx, volume Fx)
    uint8_t loops;             // an E6x with x > 0: the row may jump back to a loop start
    uint8_t leaves;            // a B or a D: the row may end the pattern
};

// A cell to blank when it may run unready: row * 64 + channel, then the
// bytes to clear (0: none): the effect (or the volume byte), its parameter,
// and a portamento's target note, which with no note before it played
// nothing and must not start one now.
struct EnvPos { uint32_t key; size_t effect, param, note; };

// What the scan collects for the walk, besides the W commands.
struct FlowScan {
    std::vector<RowFlow> rows;                          // by row, numbered as XmSync::value
    std::vector<std::pair<uint32_t, uint8_t>> named;    // (row * 64 + channel, instrument 1..255)
    std::vector<EnvPos> envpos;                         // every L, in order of row and channel
    std::vector<EnvPos> porta;                          // every tone portamento, in the same order
    std::vector<std::pair<uint32_t, uint32_t>> jumps;   // (row, B's target position)
    uint8_t entry[XM_MAX_ROWS];                         // 1 for each row a pattern may be entered at
    uint8_t loop_start[XM_MAX_ROWS];                    // 1 for each row an E60 marks
};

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

// Which instruments have samples, as libxmp reads the instrument headers
// that follow the patterns at `pos`: valid[i] for instrument i + 1.  Where
// this walk and the library could differ (a header it would refuse, data
// past the end of the file) it stops, and the rest count as empty: that
// can only blank more.
static void instruments_with_samples(const uint8_t* data, size_t size, size_t pos, uint32_t count,
                                     uint8_t* valid)
{
    std::memset(valid, 0, XM_MAX_INSTRUMENTS);
    for (uint32_t i = 0; i < count && i < XM_MAX_INSTRUMENTS; i++) {
        if (size < 33 || pos > size - 33) return;
        uint32_t hsize = rd32(data + pos);
        uint32_t samples = rd16(data + pos + 27);
        uint32_t shsize = rd32(data + pos + 29);
        if (hsize < 33 || samples > 16 || (samples > 0 && (shsize < 40 || shsize > 0x100))) return;
        if (hsize > size - pos) return;
        pos += hsize;
        if (samples == 0) continue;
        if ((size_t)samples * shsize > size - pos) return;
        uint64_t bytes = 0;
        for (uint32_t j = 0; j < samples; j++) {
            const uint8_t* h = data + pos + (size_t)j * shsize;
            uint32_t len = rd32(h);
            bytes += h[17] == 0xAD && !(h[14] & 0x10) ? (uint64_t)(len + 1) / 2 + 16 : len;   // 4-bit packed
        }
        pos += (size_t)samples * shsize;
        if (bytes > size - pos) return;
        pos += (size_t)bytes;
        valid[i] = 1;
    }
}

// Blanks each L that may run on a channel that has had no valid instrument
// yet (kind 0), or each tone portamento on a channel that has had no note
// yet (kind 1: libxmp 4.5 then reads the instrument's key map at key -1).
// A must-have analysis over (order position, row): a row's channels are
// those that have an instrument (a note) on every way the song can reach it.
// The ways are over-approximated (each extra way can only blank more):
// leaving a pattern (its end, B, D) may enter the next one at any row a D
// names (decimal or hexadecimal) or an E60 marks (FT2's loop quirk sets the
// next pattern's first row), and an E6x may go back to row 0 or to any row
// an E60 marks.  The song starts at position 0, row 0, with no instrument.
static int32_t blank_unready(uint8_t* data, size_t size, const XmSync* sync, const FlowScan* scan, int kind)
{
    const std::vector<EnvPos>& cells = kind ? scan->porta : scan->envpos;
    auto gain = [kind](const RowFlow& f) { return kind ? f.note : f.instrument; };
    auto want = [kind](const RowFlow& f) { return kind ? f.porta : f.envpos; };
    if (cells.empty()) return 0;
    uint32_t len = rd16(data + 64), restart = rd16(data + 66);
    if (len > XM_MAX_ORDERS) len = XM_MAX_ORDERS;
    if (len == 0) len = 1;
    if (restart >= len) restart = 0;
    uint8_t order[XM_MAX_ORDERS];
    for (uint32_t i = 0; i < len; i++) order[i] = 80 + i < size ? data[80 + i] : 0;   // libxmp reads 256 bytes from 80

    // A position whose pattern the file does not hold plays 64 empty rows.
    auto rows_at = [&](uint32_t pos) -> uint32_t {
        return order[pos] < (uint32_t)sync->patterns ? sync->rows[order[pos]] : 64;
    };
    auto flow = [&](uint32_t pos, uint32_t row) -> const RowFlow* {
        return order[pos] < (uint32_t)sync->patterns ? &scan->rows[sync->first[order[pos]] + row] : nullptr;
    };
    std::vector<uint64_t> have((size_t)len * XM_MAX_ROWS, ~(uint64_t)0);   // must-have channels on entry
    std::vector<uint8_t> seen((size_t)len * XM_MAX_ROWS, 0), queued((size_t)len * XM_MAX_ROWS, 0);
    std::vector<uint32_t> work;
    auto reach = [&](uint32_t pos, uint32_t row, uint64_t channels) {
        if (row >= rows_at(pos)) row = 0;
        size_t k = (size_t)pos * XM_MAX_ROWS + row;
        uint64_t next = seen[k] ? have[k] & channels : channels;
        if (seen[k] && next == have[k]) return;
        seen[k] = 1;
        have[k] = next;
        if (!queued[k]) {
            queued[k] = 1;
            work.push_back((uint32_t)k);
        }
    };
    auto leave = [&](uint32_t pos, uint64_t channels) {
        for (uint32_t r = 0; r < XM_MAX_ROWS; r++) {
            if (!scan->entry[r]) continue;
            if (pos + 1 < len) reach(pos + 1, r, channels);
            else {
                reach(restart, r, channels);
                reach(0, r, channels);
            }
        }
    };
    reach(0, 0, 0);
    while (!work.empty()) {
        uint32_t k = work.back();
        work.pop_back();
        queued[k] = 0;
        uint32_t pos = k / XM_MAX_ROWS, row = k % XM_MAX_ROWS;
        const RowFlow* f = flow(pos, row);
        uint64_t out = have[k] | (f ? gain(*f) : 0);
        if (row + 1 < rows_at(pos)) reach(pos, row + 1, out);
        else leave(pos, out);
        if (!f) continue;
        uint32_t g = sync->first[order[pos]] + row;
        auto j = std::lower_bound(scan->jumps.begin(), scan->jumps.end(), std::make_pair(g, 0u));
        for (; j != scan->jumps.end() && j->first == g; j++) {
            uint32_t to = j->second < len ? j->second : 0;
            for (uint32_t r = 0; r < XM_MAX_ROWS; r++)
                if (scan->entry[r]) {
                    reach(to, r, out);
                    if (j->second >= len) reach(restart, r, out);
                }
        }
        if (f->leaves) leave(pos, out);
        if (f->loops)
            for (uint32_t r = 0; r < XM_MAX_ROWS; r++)
                if (r == 0 || scan->loop_start[r]) reach(pos, r, out);
    }

    // Blank L where some way reaches its cell with the channel still empty.
    std::vector<uint8_t> blank(cells.size(), 0);
    for (uint32_t pos = 0; pos < len; pos++) {
        if (order[pos] >= (uint32_t)sync->patterns) continue;
        for (uint32_t row = 0; row < rows_at(pos); row++) {
            size_t k = (size_t)pos * XM_MAX_ROWS + row;
            uint32_t g = sync->first[order[pos]] + row;
            const RowFlow& f = scan->rows[g];
            uint64_t empty = want(f) & ~(have[k] | gain(f));
            if (!seen[k] || !empty) continue;
            auto e = std::lower_bound(cells.begin(), cells.end(), g * 64,
                                      [](const EnvPos& a, uint32_t key) { return a.key < key; });
            for (; e != cells.end() && e->key / 64 == g; e++)
                if (empty >> (e->key % 64) & 1) blank[(size_t)(e - cells.begin())] = 1;
        }
    }
    int32_t blanked = 0;
    for (size_t i = 0; i < blank.size(); i++) {
        if (!blank[i]) continue;
        data[cells[i].effect] = 0;
        if (cells[i].param) data[cells[i].param] = 0;
        if (cells[i].note) data[cells[i].note] = 0;
        blanked++;
    }
    return blanked;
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
    sync->envpos_blanked = 0;
    sync->porta_blanked = 0;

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

    // libxmp 4.5 passes over the order positions whose pattern the file does
    // not hold; with none left it plays from outside its pattern array.
    uint32_t len = rd16(data + 64);
    if (len > XM_MAX_ORDERS) len = XM_MAX_ORDERS;
    if (len == 0) len = 1;
    uint32_t held = 0;
    for (uint32_t i = 0; i < len; i++)
        if ((80 + i < size ? data[80 + i] : 0) < patterns) held++;
    if (held == 0)
        return bad(why, whysize, "no order position names one of its %u patterns", patterns);

    sync->patterns = (int32_t)patterns;
    sync->channels = (int32_t)channels;
    sync->first.resize(patterns);
    sync->rows.resize(patterns);
    sync->offset.resize(patterns);
    sync->used.resize(patterns);
    sync->cells.resize(patterns);
    // Kept between calls for its capacity, and never destroyed: a module's
    // preload may still be scanning when the start-up ends the program.
    static FlowScan& scan = *new FlowScan;
    scan.rows.clear();
    scan.named.clear();
    scan.envpos.clear();
    scan.porta.clear();
    scan.jumps.clear();
    std::memset(scan.entry, 0, sizeof scan.entry);
    std::memset(scan.loop_start, 0, sizeof scan.loop_start);
    scan.entry[0] = 1;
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
        scan.rows.resize(sync->value.size(), RowFlow{0, 0, 0, 0, 0, 0});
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
                uint32_t g = sync->first[p] + r;
                if (at[1] && data[at[1]]) scan.named.push_back({g * 64 + c, data[at[1]]});
                // A note with a portamento in its cell is the slide's target,
                // and does not become the channel's key.
                uint64_t bit = (uint64_t)1 << c;
                int fx_porta = at[3] && (data[at[3]] == XM_EFFECT_PORTA || data[at[3]] == XM_EFFECT_PORTA_VOLUME);
                int vol_porta = at[2] && data[at[2]] >= 0xF0;
                if (at[0] && data[at[0]] >= 1 && data[at[0]] <= 96 && !fx_porta && !vol_porta)
                    scan.rows[g].note |= bit;
                if (fx_porta) scan.porta.push_back(EnvPos{g * 64 + c, at[3], at[4], at[0]});
                if (vol_porta) scan.porta.push_back(EnvPos{g * 64 + c, at[2], 0, at[0]});
                if (fx_porta || vol_porta) scan.rows[g].porta |= bit;
                if (!at[3]) continue;
                uint32_t v = at[4] ? data[at[4]] : 0;
                switch (data[at[3]]) {
                case XM_EFFECT_ENVPOS:
                    scan.envpos.push_back(EnvPos{g * 64 + c, at[3], at[4], 0});
                    scan.rows[g].envpos |= (uint64_t)1 << c;
                    break;
                case XM_EFFECT_JUMP:
                    scan.jumps.push_back({g, v});
                    scan.rows[g].leaves = 1;
                    break;
                case XM_EFFECT_BREAK:
                    scan.rows[g].leaves = 1;
                    scan.entry[v] = 1;
                    if ((v >> 4) * 10 + (v & 15) < XM_MAX_ROWS) scan.entry[(v >> 4) * 10 + (v & 15)] = 1;
                    break;
                case XM_EFFECT_EXTENDED:
                    if (v >> 4 != 6) break;
                    if (v & 15) scan.rows[g].loops = 1;
                    else scan.loop_start[r] = scan.entry[r] = 1;
                    break;
                }
                if (data[at[3]] != XM_EFFECT_W) continue;
                value[r] = (int16_t)v;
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

    uint8_t valid[XM_MAX_INSTRUMENTS];
    instruments_with_samples(data, size, pos, rd16(data + 72), valid);
    for (const auto& n : scan.named)
        if (valid[n.second - 1]) scan.rows[n.first / 64].instrument |= (uint64_t)1 << (n.first % 64);
    sync->envpos_blanked = blank_unready(data, size, sync, &scan, 0);
    sync->porta_blanked = blank_unready(data, size, sync, &scan, 1);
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
