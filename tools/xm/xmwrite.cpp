// tools/xm/xmwrite.cpp: the .xm writer.  Layout as FastTracker 2 writes it:
// a 60-byte preamble, a 276-byte header (counted from its own length field)
// with the 256-byte order table, the patterns (9-byte header, packed
// cells), then each instrument's header, its sample headers and the sample
// data, 16-bit and delta-coded.
#include "tools/xm/xmwrite.h"
#include <cstring>
#include <stdexcept>

// ---- internal helpers ----------------------------------------------------

static void fail(const std::string& what)
{
    throw std::invalid_argument("xm_write: " + what);
}

static void put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back((uint8_t)v); }
static void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}
static void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A text field of exactly size bytes, padded with zeros.
static void puttext(std::vector<uint8_t>& out, const std::string& s, size_t size, const char* field)
{
    if (s.size() > size) fail(std::string(field) + " \"" + s + "\" is longer than " + std::to_string(size) + " bytes");
    out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), size - s.size(), 0);
}

// A cell with all five fields is stored whole (5 bytes, the note byte below
// 0x80); any other as a 0x80 flag byte naming the fields that follow.
static void putcell(std::vector<uint8_t>& out, const XmCell& c)
{
    uint8_t f[5] = { c.note, c.instrument, c.volume, c.effect, c.param };
    uint8_t mask = 0;
    for (int i = 0; i < 5; i++)
        if (f[i]) mask |= (uint8_t)(1 << i);
    if (mask == 0x1f) {
        out.insert(out.end(), f, f + 5);
        return;
    }
    put8(out, 0x80 | mask);
    for (int i = 0; i < 5; i++)
        if (f[i]) put8(out, f[i]);
}

static void putpattern(std::vector<uint8_t>& out, const XmPattern& p, int channels, size_t index)
{
    std::string name = "pattern " + std::to_string(index);
    if (p.rows < 1 || p.rows > 256) fail(name + ": rows " + std::to_string(p.rows) + " outside 1..256");
    if (p.cells.size() != (size_t)p.rows * (size_t)channels)
        fail(name + ": " + std::to_string(p.cells.size()) + " cells, expected rows * channels = " +
             std::to_string(p.rows * channels));
    std::vector<uint8_t> packed;
    bool empty = true;
    for (const XmCell& c : p.cells) {
        putcell(packed, c);
        if (c.note || c.instrument || c.volume || c.effect || c.param) empty = false;
    }
    if (empty) packed.clear();      // a packed size of 0 is FT2's empty pattern
    put32(out, 9);                  // header length
    put8(out, 0);                   // packing type
    put16(out, (uint32_t)p.rows);
    put16(out, (uint32_t)packed.size());   // at most 256 * 32 * 5 bytes: fits
    out.insert(out.end(), packed.begin(), packed.end());
}

static void putenvelope_points(std::vector<uint8_t>& out, const XmEnvelope& e, const char* which,
                               const std::string& name)
{
    if (e.points.size() > 12) fail(name + ": " + which + " envelope has more than 12 points");
    for (size_t i = 0; i < 12; i++) {
        if (i < e.points.size()) {
            put16(out, e.points[i].first);
            put16(out, e.points[i].second);
        } else {
            put32(out, 0);
        }
    }
}

static void putinstrument(std::vector<uint8_t>& out, const XmInstrument& ins, size_t index)
{
    std::string name = "instrument " + std::to_string(index + 1);
    if (ins.samples.size() > 16) fail(name + ": more than 16 samples");
    size_t start = out.size();
    // FT2 writes 263 bytes for an instrument with samples, 29 without.
    uint32_t size = ins.samples.empty() ? 29 : 263;
    put32(out, size);
    puttext(out, ins.name, 22, "instrument name");
    put8(out, 0);                   // type
    put16(out, (uint32_t)ins.samples.size());
    if (ins.samples.empty()) return;

    put32(out, 40);                 // sample header size
    for (int i = 0; i < 96; i++) {
        if (ins.sample_map[i] >= ins.samples.size()) fail(name + ": sample map names a missing sample");
        put8(out, ins.sample_map[i]);
    }
    putenvelope_points(out, ins.volume, "volume", name);
    putenvelope_points(out, ins.panning, "panning", name);
    put8(out, (uint32_t)ins.volume.points.size());
    put8(out, (uint32_t)ins.panning.points.size());
    put8(out, ins.volume.sustain);
    put8(out, ins.volume.loop_start);
    put8(out, ins.volume.loop_end);
    put8(out, ins.panning.sustain);
    put8(out, ins.panning.loop_start);
    put8(out, ins.panning.loop_end);
    put8(out, ins.volume.flags);
    put8(out, ins.panning.flags);
    put8(out, ins.vibrato_type);
    put8(out, ins.vibrato_sweep);
    put8(out, ins.vibrato_depth);
    put8(out, ins.vibrato_rate);
    put16(out, ins.fadeout);
    out.resize(start + size, 0);    // reserved bytes up to the header length

    for (const XmSample& s : ins.samples) {
        std::string sname = name + " sample \"" + s.name + "\"";
        if (s.data.size() > 0x7fffffff / 2) fail(sname + ": too long");
        if (s.loop_type > 2) fail(sname + ": loop type " + std::to_string(s.loop_type) + " outside 0..2");
        if (s.loop_type != 0 &&
            (s.loop_length == 0 || s.loop_start > s.data.size() || s.loop_length > s.data.size() - s.loop_start))
            fail(sname + ": loop outside the sample");
        if (s.volume > 64) fail(sname + ": volume above 64");
        uint32_t ls = s.loop_type ? s.loop_start : 0, ll = s.loop_type ? s.loop_length : 0;
        put32(out, (uint32_t)s.data.size() * 2);
        put32(out, ls * 2);
        put32(out, ll * 2);
        put8(out, s.volume);
        put8(out, (uint8_t)s.finetune);
        put8(out, 0x10 | s.loop_type);  // 16-bit
        put8(out, s.panning);
        put8(out, (uint8_t)s.relative_note);
        put8(out, 0);                   // reserved
        puttext(out, s.name, 22, "sample name");
    }
    for (const XmSample& s : ins.samples) {
        // Each value is stored as its difference from the previous one,
        // modulo 2^16 (the reader adds them back with the same wrap).
        uint16_t prev = 0;
        for (int16_t v : s.data) {
            uint16_t u = (uint16_t)v;
            put16(out, (uint16_t)(u - prev));
            prev = u;
        }
    }
}

// ---- public routines -----------------------------------------------------

std::vector<uint8_t> xm_write(const XmModule& m)
{
    if (m.channels < 1 || m.channels > 32) fail("channels " + std::to_string(m.channels) + " outside 1..32");
    if (m.orders.empty() || m.orders.size() > 256) fail("order count outside 1..256");
    if (m.patterns.empty() || m.patterns.size() > 256) fail("pattern count outside 1..256");
    if (m.instruments.size() > 128) fail("more than 128 instruments");
    if (m.tempo < 1 || m.tempo > 31) fail("tempo outside 1..31");
    if (m.bpm < 32 || m.bpm > 255) fail("bpm outside 32..255");
    if (m.restart < 0 || (size_t)m.restart >= m.orders.size()) fail("restart position outside the order table");
    for (uint8_t o : m.orders)
        if (o >= m.patterns.size()) fail("order names missing pattern " + std::to_string(o));

    std::vector<uint8_t> out;
    for (const char* c = "Extended Module: "; *c; c++) put8(out, (uint8_t)*c);
    puttext(out, m.name, 20, "module name");
    put8(out, 0x1a);
    puttext(out, "FastTracker v2.00", 20, "tracker name");
    put16(out, 0x0104);
    put32(out, 276);                // header length, from this field to the end of the order table
    put16(out, (uint32_t)m.orders.size());
    put16(out, (uint32_t)m.restart);
    put16(out, (uint32_t)m.channels);
    put16(out, (uint32_t)m.patterns.size());
    put16(out, (uint32_t)m.instruments.size());
    put16(out, m.linear_frequencies ? 1 : 0);
    put16(out, (uint32_t)m.tempo);
    put16(out, (uint32_t)m.bpm);
    for (size_t i = 0; i < 256; i++) put8(out, i < m.orders.size() ? m.orders[i] : 0);

    for (size_t i = 0; i < m.patterns.size(); i++) putpattern(out, m.patterns[i], m.channels, i);
    for (size_t i = 0; i < m.instruments.size(); i++) putinstrument(out, m.instruments[i], i);
    return out;
}
