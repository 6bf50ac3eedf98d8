// The guard: libxmp 4.5 reads outside its arrays on two kinds of cell, and
// these are blanked before it loads the file.  An L (set envelope position)
// played on a channel that has had no instrument reads the instrument
// before its array; a tone portamento on a channel that has had no note
// reads the instrument's key map at key -1.  Both were silent (a channel
// with no instrument plays nothing; with no note there is nothing to
// slide), so blanking them changes no sound.
#include "music/xm_local.h"
#include <algorithm>
#include <cstring>

// ---- internal helpers ----

// Which instruments have samples, as libxmp reads the instrument headers
// that follow the patterns at `pos`: valid[i] for instrument i + 1.  Where
// this walk and the library could differ (a header it would refuse, data
// past the end of the file) it stops, and the rest count as empty: that
// can only blank more.
static void instruments_with_samples(const uint8_t* data, size_t size, size_t pos, uint32_t count, uint8_t* valid)
{
    std::memset(valid, 0, XM_MAX_INSTRUMENTS);
    for (uint32_t i = 0; i < count && i < XM_MAX_INSTRUMENTS; i++) {
        if (size < 33 || pos > size - 33)
            return;
        uint32_t hsize = xm_rd32(data + pos);
        uint32_t samples = xm_rd16(data + pos + 27);
        uint32_t shsize = xm_rd32(data + pos + 29);
        if (hsize < 33 || samples > 16 || (samples > 0 && (shsize < 40 || shsize > 0x100)))
            return;
        if (hsize > size - pos)
            return;
        pos += hsize;
        if (samples == 0)
            continue;
        if ((size_t)samples * shsize > size - pos)
            return;
        uint64_t bytes = 0;
        for (uint32_t j = 0; j < samples; j++) {
            const uint8_t* h = data + pos + (size_t)j * shsize;
            uint32_t len = xm_rd32(h);
            bytes += h[17] == 0xAD && !(h[14] & 0x10) ? (uint64_t)(len + 1) / 2 + 16 : len;   // 4-bit packed
        }
        pos += (size_t)samples * shsize;
        if (bytes > size - pos)
            return;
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
    if (cells.empty())
        return 0;
    uint32_t len = xm_rd16(data + 64), restart = xm_rd16(data + 66);
    if (len > XM_MAX_ORDERS)
        len = XM_MAX_ORDERS;
    if (len == 0)
        len = 1;
    if (restart >= len)
        restart = 0;
    uint8_t order[XM_MAX_ORDERS];
    for (uint32_t i = 0; i < len; i++)
        order[i] = 80 + i < size ? data[80 + i] : 0;   // libxmp reads 256 bytes from 80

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
        if (row >= rows_at(pos))
            row = 0;
        size_t k = (size_t)pos * XM_MAX_ROWS + row;
        uint64_t next = seen[k] ? have[k] & channels : channels;
        if (seen[k] && next == have[k])
            return;
        seen[k] = 1;
        have[k] = next;
        if (!queued[k]) {
            queued[k] = 1;
            work.push_back((uint32_t)k);
        }
    };
    auto leave = [&](uint32_t pos, uint64_t channels) {
        for (uint32_t r = 0; r < XM_MAX_ROWS; r++) {
            if (!scan->entry[r])
                continue;
            if (pos + 1 < len)
                reach(pos + 1, r, channels);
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
        if (row + 1 < rows_at(pos))
            reach(pos, row + 1, out);
        else
            leave(pos, out);
        if (!f)
            continue;
        uint32_t g = sync->first[order[pos]] + row;
        auto j = std::lower_bound(scan->jumps.begin(), scan->jumps.end(), std::make_pair(g, 0u));
        for (; j != scan->jumps.end() && j->first == g; j++) {
            uint32_t to = j->second < len ? j->second : 0;
            for (uint32_t r = 0; r < XM_MAX_ROWS; r++)
                if (scan->entry[r]) {
                    reach(to, r, out);
                    if (j->second >= len)
                        reach(restart, r, out);
                }
        }
        if (sync->flow[g] & XM_FLOW_LEAVES)
            leave(pos, out);
        if (sync->flow[g] & XM_FLOW_LOOP)
            for (uint32_t r = 0; r < XM_MAX_ROWS; r++)
                if (r == 0 || scan->loop_start[r])
                    reach(pos, r, out);
    }

    // Blank L where some way reaches its cell with the channel still empty.
    std::vector<uint8_t> blank(cells.size(), 0);
    for (uint32_t pos = 0; pos < len; pos++) {
        if (order[pos] >= (uint32_t)sync->patterns)
            continue;
        for (uint32_t row = 0; row < rows_at(pos); row++) {
            size_t k = (size_t)pos * XM_MAX_ROWS + row;
            uint32_t g = sync->first[order[pos]] + row;
            const RowFlow& f = scan->rows[g];
            uint64_t empty = want(f) & ~(have[k] | gain(f));
            if (!seen[k] || !empty)
                continue;
            auto e = std::lower_bound(cells.begin(), cells.end(), g * 64,
                                      [](const EnvPos& a, uint32_t key) { return a.key < key; });
            for (; e != cells.end() && e->key / 64 == g; e++)
                if (empty >> (e->key % 64) & 1)
                    blank[(size_t)(e - cells.begin())] = 1;
        }
    }
    int32_t blanked = 0;
    for (size_t i = 0; i < blank.size(); i++) {
        if (!blank[i])
            continue;
        data[cells[i].effect] = 0;
        if (cells[i].param)
            data[cells[i].param] = 0;
        if (cells[i].note)
            data[cells[i].note] = 0;
        blanked++;
    }
    return blanked;
}

// ---- routines ----

void xm_guard(uint8_t* data, size_t size, XmSync* sync, FlowScan* scan, size_t instruments)
{
    uint8_t valid[XM_MAX_INSTRUMENTS];
    instruments_with_samples(data, size, instruments, xm_rd16(data + 72), valid);
    for (const auto& n : scan->named)
        if (valid[n.second - 1])
            scan->rows[n.first / 64].instrument |= (uint64_t)1 << (n.first % 64);
    sync->envpos_blanked = blank_unready(data, size, sync, scan, 0);
    sync->porta_blanked = blank_unready(data, size, sync, scan, 1);
}
