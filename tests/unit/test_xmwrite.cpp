// The .xm writer: libxmp reads back what it writes, field for field.
#include "tools/xm/xmwrite.h"
#include <gtest/gtest.h>
#include <xmp.h>
#include <cstring>
#include <stdexcept>

// Builds a small module, writes it with xm_write and checks the bytes from both sides: libxmp
// loads and plays them, and a second test compares the packed cells byte by byte. The module made
// here has edge values in its cells, sample data, loops and envelope, and the read-back test
// relies on these exact numbers. The refusal test starts from the same module and spoils one thing
// at a time, so it must stay valid as built. Cells are stored row by row: with 3 channels,
// cells[4] is row 1, channel 1 and cells[11] is row 3, channel 2.
static XmModule two_pattern_module()
{
    XmModule m;
    m.name = "writer test";
    m.channels = 3;
    m.tempo = 4;
    m.bpm = 140;
    m.restart = 1;
    m.orders = { 0, 1, 0 };
    XmPattern p0{ 4, std::vector<XmCell>(12, XmCell{}) };
    p0.cells[0] = { 49, 1, 0x40, 0x0C, 0x20 };    // all five fields: stored unpacked
    p0.cells[4] = { 0, 0, 0, 0x20, 0x91 };        // W 0x91 on channel 1, row 1
    p0.cells[8] = { 97, 0, 0, 0, 0 };             // key off
    p0.cells[11] = { 0, 0, 0x30, 0, 0 };
    XmPattern p1{ 256, std::vector<XmCell>(256 * 3, XmCell{}) };   // all empty: packed size 0
    m.patterns = { p0, p1 };

    XmInstrument ins;
    ins.name = "square";
    XmSample s;
    s.name = "sq";
    for (int i = 0; i < 64; i++) s.data.push_back(i < 32 ? 20000 : -20000);
    // From 20000 down to -32768 the delta is -52768, stored as 12768; the step up to 32767 is
    // 65535, stored as -1. A reader that adds modulo 2^16 gets the samples back.
    s.data[5] = -32768;                           // deltas that wrap modulo 2^16
    s.data[6] = 32767;
    s.loop_type = 1;
    s.loop_start = 8;
    // 8 + 56 is exactly the 64 samples of data, the longest loop that fits from this start.
    s.loop_length = 56;
    s.volume = 48;
    s.finetune = -16;
    s.relative_note = 3;
    s.panning = 100;
    ins.samples = { s, s };
    ins.samples[1].loop_type = 2;
    // Only this key plays the second sample; its neighbour 51 is checked below to still use the
    // first.
    ins.sample_map[50] = 1;
    ins.volume.points = { {0, 64}, {10, 32}, {40, 0} };
    ins.volume.sustain = 1;
    ins.volume.flags = 3;
    ins.fadeout = 512;
    ins.vibrato_depth = 4;
    m.instruments = { ins, XmInstrument{} };
    m.instruments[1].name = "empty";
    return m;
}

TEST(XmWrite, LibxmpReadsBackEveryField)
{
    XmModule m = two_pattern_module();
    std::vector<uint8_t> bytes = xm_write(m);
    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(ctx, bytes.data(), (long)bytes.size()), 0);
    xmp_module_info mi;
    xmp_get_module_info(ctx, &mi);
    const xmp_module* x = mi.mod;
    EXPECT_STREQ(x->name, "writer test");
    EXPECT_EQ(x->chn, 3);
    EXPECT_GE(x->pat, 2);                        // libxmp may add a blank pattern of its own
    EXPECT_EQ(x->len, 3);
    EXPECT_EQ(x->rst, 1);
    EXPECT_EQ(x->spd, 4);
    EXPECT_EQ(x->bpm, 140);
    EXPECT_EQ(x->ins, 2);
    EXPECT_EQ(x->smp, 2);
    EXPECT_EQ(x->xxo[1], 1);
    EXPECT_EQ(x->xxp[0]->rows, 4);
    EXPECT_EQ(x->xxp[1]->rows, 256);

    // libxmp keeps each channel of a pattern as a separate track, so the cell is found through the
    // pattern's track index for that channel.
    auto ev = [&](int pat, int row, int ch) { return x->xxt[x->xxp[pat]->index[ch]]->event[row]; };
    xmp_event e = ev(0, 0, 0);
    EXPECT_EQ(e.note, 49 + 12);                  // libxmp counts notes from C-(-1)
    EXPECT_EQ(e.ins, 1);
    // The XM volume column stores volumes 0 to 64 as 0x10 to 0x50, so 0x40 is volume 48 and libxmp
    // reports 49. That leaves 0 for a cell without a volume, as checked for row 3, channel 1.
    EXPECT_EQ(e.vol, 0x40 - 0x10 + 1);           // its volumes are 1-based
    EXPECT_EQ(e.fxt, 0x0C);
    EXPECT_EQ(e.fxp, 0x20);
    EXPECT_EQ(ev(0, 1, 1).fxp, 0x91);            // W arrives as parameter 0x91 (libxmp drops the type)
    EXPECT_EQ(ev(0, 2, 2).note, XMP_KEY_OFF);
    EXPECT_EQ(ev(0, 3, 2).vol, 0x30 - 0x10 + 1);
    EXPECT_EQ(ev(0, 3, 1).vol, 0);
    // The last row of the pattern with no packed data: all 256 rows must still exist and be blank.
    EXPECT_EQ(ev(1, 255, 2).note, 0);

    const xmp_instrument& xi = x->xxi[0];
    EXPECT_STREQ(xi.name, "square");
    EXPECT_EQ(xi.nsm, 2);
    EXPECT_EQ(xi.rls, 512 * 2);                  // libxmp keeps fadeout doubled
    EXPECT_EQ(xi.aei.npt, 3);
    EXPECT_EQ(xi.aei.flg & (XMP_ENVELOPE_ON | XMP_ENVELOPE_SUS), XMP_ENVELOPE_ON | XMP_ENVELOPE_SUS);
    EXPECT_EQ(xi.aei.sus, 1);
    // The points lie flat as x, y pairs, so entries 2 and 3 are the second point, {10, 32}.
    EXPECT_EQ(xi.aei.data[2], 10);
    EXPECT_EQ(xi.aei.data[3], 32);
    EXPECT_EQ(xi.map[50 + 12].ins, 1);           // its key map starts an octave lower
    EXPECT_EQ(xi.map[51 + 12].ins, 0);
    EXPECT_EQ(xi.sub[0].vol, 48);
    EXPECT_EQ(xi.sub[0].xpo, 3);
    EXPECT_EQ(xi.sub[0].fin, -16);
    EXPECT_EQ(xi.sub[0].pan, 100);
    EXPECT_EQ(xi.sub[0].vde, 4 * 4);             // and vibrato depth in quarter steps
    EXPECT_EQ(x->xxi[1].nsm, 0);

    const xmp_sample& xs = x->xxs[xi.sub[0].sid];
    EXPECT_EQ(xs.len, 64);
    EXPECT_EQ(xs.lps, 8);
    // The end is exclusive: start 8 plus length 56.
    EXPECT_EQ(xs.lpe, 64);
    EXPECT_TRUE(xs.flg & XMP_SAMPLE_16BIT);
    EXPECT_TRUE(xs.flg & XMP_SAMPLE_LOOP);
    EXPECT_FALSE(xs.flg & XMP_SAMPLE_LOOP_BIDIR);
    EXPECT_TRUE(x->xxs[xi.sub[1].sid].flg & XMP_SAMPLE_LOOP_BIDIR);
    int16_t back[64];
    // libxmp hands the data out as bytes, while len counts 16-bit samples, so 64 samples are 128
    // bytes.
    std::memcpy(back, xs.data, sizeof back);
    for (int i = 0; i < 64; i++) EXPECT_EQ(back[i], m.instruments[0].samples[0].data[i]) << "sample " << i;

    // And it plays: the first row's note is heard.
    ASSERT_EQ(xmp_start_player(ctx, 44100, 0), 0);
    bool heard = false;
    // One libxmp frame is one tick and the module runs at 4 ticks per row, so these four frames
    // cover just the first row.
    for (int f = 0; f < 4 && !heard; f++) {
        xmp_frame_info fi;
        ASSERT_EQ(xmp_play_frame(ctx), 0);
        xmp_get_frame_info(ctx, &fi);
        const int16_t* b = (const int16_t*)fi.buffer;
        for (int i = 0; i < fi.buffer_size / 2; i++) heard |= b[i] != 0;
    }
    EXPECT_TRUE(heard);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
}

TEST(XmWrite, PacksCellsAsFt2Does)
{
    XmModule m;
    m.channels = 2;
    m.orders = { 0 };
    m.patterns = { XmPattern{ 1, { XmCell{ 1, 2, 0x10, 3, 4 }, XmCell{ 0, 0, 0, 0x20, 0 } } } };
    std::vector<uint8_t> b = xm_write(m);
    // 60 and 276 bytes of file header, 9 of pattern header, then 5 for the full cell and 2 for the
    // one with only an effect. Without instruments nothing follows, and the pattern starts at 60 +
    // 276 = 336.
    ASSERT_EQ(b.size(), 60u + 276u + 9u + 5u + 2u);
    EXPECT_EQ(b[60], 276 & 0xff);
    const uint8_t* p = &b[336];
    EXPECT_EQ(p[0], 9);                           // pattern header length
    EXPECT_EQ(p[5] | p[6] << 8, 1);               // rows
    EXPECT_EQ(p[7] | p[8] << 8, 7);               // packed size
    // A full cell needs no flag byte, because a note stays below 0x80 and bit 7 marks a packed
    // cell. In the second cell bit 3 announces the effect type; the zero parameter is left out.
    const uint8_t want[] = { 1, 2, 0x10, 3, 4, 0x80 | 8, 0x20 };
    EXPECT_EQ(0, std::memcmp(p + 9, want, sizeof want));
}

TEST(XmWrite, RefusesWhatTheFormatCannotHold)
{
    struct Case { const char* what; void (*spoil)(XmModule&); };
    // Most cases sit one step past a limit: pattern 2 where only 0 and 1 exist, restart 3 with
    // three orders, a 21-character name, a loop ending at 8 + 57 = 65 of 64 samples, sample 2 of
    // an instrument that has 0 and 1.
    const Case cases[] = {
        { "cell count", [](XmModule& m) { m.patterns[0].cells.pop_back(); } },
        { "rows 0", [](XmModule& m) { m.patterns[1] = XmPattern{ 0, {} }; } },
        { "rows 257", [](XmModule& m) { m.patterns[1] = XmPattern{ 257, std::vector<XmCell>(257 * 3) }; } },
        { "channels", [](XmModule& m) { m.channels = 33; } },
        { "order to a missing pattern", [](XmModule& m) { m.orders.push_back(2); } },
        { "no orders", [](XmModule& m) { m.orders.clear(); } },
        { "restart", [](XmModule& m) { m.restart = 3; } },
        { "long name", [](XmModule& m) { m.name = "twenty-one characters"; } },
        { "envelope points", [](XmModule& m) { m.instruments[0].volume.points.resize(13); } },
        { "loop past the end", [](XmModule& m) { m.instruments[0].samples[0].loop_length = 57; } },
        { "sample map", [](XmModule& m) { m.instruments[0].sample_map[0] = 2; } },
    };
    for (const Case& c : cases) {
        // A fresh module for each case, so that no earlier spoiling can cause the exception.
        XmModule m = two_pattern_module();
        c.spoil(m);
        EXPECT_THROW(xm_write(m), std::invalid_argument) << c.what;
    }
}
