// The music layer: the sync rules on small modules written here, W never
// heard, the W reader on damaged files, the devices, and the probe's view.
#include "music/music.h"
#include "host/host.h"   // the set-up screen
#include "tests/support.h"
#include "tools/xm/xmwrite.h"
#include <gtest/gtest.h>
#include <xmp.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

// ---- fixtures ------------------------------------------------------------

// A module of `rows` rows per pattern whose instrument 1 is a looped sine,
// so that notes are heard.
static XmModule module_of(int channels, std::vector<uint8_t> orders, std::vector<int> rows)
{
    // One pattern is made for each entry of rows, so every number in orders that is below
    // rows.size() names a real pattern. The same number may stand in orders more than once.
    XmModule m;
    m.name = "sync test";
    m.channels = channels;
    // Two ticks a row at 255 beats a minute. A tick lasts 2.5 / 255 seconds, about 9.8 ms or 432
    // frames at 44100 Hz, so a row takes about 20 ms and whole modules render quickly.
    m.tempo = 2;
    m.bpm = 255;
    m.orders = orders;
    // Cells lie row after row, all channels of a row together, and start out empty. A test
    // therefore writes just the cells it cares about.
    for (int r : rows) m.patterns.push_back(XmPattern{r, std::vector<XmCell>((size_t)(r * channels), XmCell{})});
    XmInstrument ins;
    ins.name = "sine";
    XmSample s;
    // One full period in 64 samples. The last sample leads straight back to the first, so the loop
    // over the whole sample adds no click and a note sounds until something replaces it.
    for (int i = 0; i < 64; i++) s.data.push_back((int16_t)std::lround(12000 * std::sin(i * 2 * M_PI / 64)));
    s.loop_type = 1;
    s.loop_length = 64;
    ins.samples.push_back(s);
    m.instruments.push_back(ins);
    return m;
}

// Gives a reference into the module, so a test can assign a whole cell through it. Row 2, channel
// 1 of a three-channel pattern is cell 2 * 3 + 1 = 7. Nothing checks the indices, so they must lie
// inside the pattern.
static XmCell& cell(XmModule& m, int pattern, int row, int channel)
{
    return m.patterns[(size_t)pattern].cells[(size_t)(row * m.channels + channel)];
}

// Writes the effect column and its parameter and leaves note, instrument and volume as they were,
// so a W can be laid over a sounding note. An effect already in the cell is replaced, which is why
// the tests put a W and a break or loop command of the same row on different channels.
static void put_w(XmModule& m, int pattern, int row, int channel, int param)
{
    XmCell& c = cell(m, pattern, row, channel);
    c.effect = 0x20;
    c.param = (uint8_t)param;
}

// Writes the bytes under dir and hands back the full path, ready to be passed to the loader. Tests
// that run many cases reuse one name, so each case overwrites the file of the case before.
static std::string save(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes)
{
    std::string path = dir + "/" + name;
    write_file(path, bytes.data(), bytes.size());
    return path;
}

// A failed load is reported here but does not end the calling test, because EXPECT continues. The
// result can then be null, so callers check it before use. A loaded module belongs to the caller,
// who frees it with music_free_module.
static MusicModule* load(const std::string& path)
{
    MusicModule* m = nullptr;
    int err = music_load_xm(path.c_str(), 1, nullptr, &m);
    EXPECT_EQ(err, 0) << music_error_text(err);
    return m;
}

// "POS PATTERN ROW SYNC" at the start of each row, "end" when the module
// loops back: what the probe prints, here taken straight from the layer.
static std::string rows_of(MusicModule* m, int cap = 2000)
{
    std::string out;
    EXPECT_EQ(music_render_start(m, 44100), 0);
    // The count goes up at row starts, not at ticks, so cap limits the length of the text. It
    // stops a module that does not report its loop from running on for ever.
    for (int rows = 0; rows < cap;) {
        const int16_t* samples;
        int32_t frames, row_start, looped;
        EXPECT_EQ(music_render_tick(m, &samples, &frames, &row_start, &looped), 0);
        // Tested before the row is recorded, because the tick that reports the loop already
        // belongs to the second pass. Recording it would list the first row twice.
        if (looped) return out + "end";
        if (row_start) {
            // The status is read after the tick has been rendered, so it includes the W of the row
            // that has just started.
            PlayStatus s;
            music_get_status(m, &s);
            out += std::to_string(s.position) + " " + std::to_string(s.pattern) + " " + std::to_string(s.row) +
                   " " + std::to_string(s.sync) + "|";
            rows++;
        }
    }
    // Reached when cap rows went by without a loop. The text then lacks its "end", and a
    // comparison with a complete row list fails.
    return out;
}

// Starts the module from its beginning on every call, so two calls with the same length can be
// compared sample by sample. The buffer holds interleaved stereo, two values a frame.
static std::vector<int16_t> render(MusicModule* m, int32_t frames)
{
    std::vector<int16_t> pcm((size_t)frames * 2);
    EXPECT_EQ(music_render_start(m, 44100), 0);
    EXPECT_EQ(music_render(m, pcm.data(), frames), 0);
    return pcm;
}

static std::string probe() { return std::string(MOLVERN_BINARY_DIR) + "/molvern-probe"; }

// ---- the sync rules --------------------------------------------------------

TEST(MusicSync, FollowsTheRulesRowByRow)
{
    // make builds the module when its case is run, and rows is the exact text expected from
    // rows_of. A sync of -1 there means that no W has been played yet, which is different from the
    // 0 that W00 sets.
    struct Case { const char* name; std::function<XmModule()> make; const char* rows; };
    const Case cases[] = {
        {"two channels on one row: the highest wins, and the value persists",
         [] {
             XmModule m = module_of(3, {0}, {4});
             put_w(m, 0, 1, 0, 0x10);
             put_w(m, 0, 1, 2, 0x20);
             put_w(m, 0, 3, 0, 0x50);
             // The channel decides and not the value: 0x05 on channel 2 beats 0x50 on channel 0,
             // so row 3 reads 5. On row 1 the winner, 0x20, happens to be the larger value too, so
             // that row alone could not tell the two rules apart.
             put_w(m, 0, 3, 2, 0x05);
             return m;
         },
         "0 0 0 -1|0 0 1 32|0 0 2 32|0 0 3 5|end"},
        {"W00 sets 0; other effects leave it",
         [] {
             XmModule m = module_of(2, {0}, {4});
             put_w(m, 0, 0, 1, 0x07);
             put_w(m, 0, 1, 0, 0x00);
             // A note, an instrument and another effect whose parameter is also 0. Row 3 must keep
             // the 0 set on row 1.
             cell(m, 0, 3, 1) = XmCell{49, 1, 0, 0x0A, 0x00};
             return m;
         },
         "0 0 0 7|0 0 1 0|0 0 2 0|0 0 3 0|end"},
        {"pattern break: the W of the break row, then of the row it lands on",
         [] {
             XmModule m = module_of(2, {0, 1}, {4, 4});
             // The break leads to row 2 of the next position. Rows 2 and 3 of pattern 0 are left
             // out, and so is row 0 of pattern 1 with its 0x40; the list goes from 48 straight to
             // 65.
             cell(m, 0, 1, 0) = XmCell{0, 0, 0, 0x0D, 0x02};
             put_w(m, 0, 1, 1, 0x30);
             put_w(m, 1, 0, 1, 0x40);       // skipped by the break
             put_w(m, 1, 2, 0, 0x41);
             return m;
         },
         "0 0 0 -1|0 0 1 48|1 1 2 65|1 1 3 65|end"},
        {"position jump, and one pattern at two positions",
         [] {
             // Positions 2 and 3 both play pattern 2, so its two W values appear twice with
             // different positions in front: 2 2 0 17 and later 3 2 0 17.
             XmModule m = module_of(2, {0, 1, 2, 2}, {2, 2, 2});
             cell(m, 0, 1, 0) = XmCell{0, 0, 0, 0x0B, 0x02};
             put_w(m, 1, 0, 0, 0x99);       // position 1 is jumped over
             put_w(m, 2, 0, 1, 0x11);
             put_w(m, 2, 1, 1, 0x12);
             return m;
         },
         "0 0 0 -1|0 0 1 -1|2 2 0 17|2 2 1 18|3 2 0 17|3 2 1 18|end"},
        {"pattern loop: W applies again on every pass",
         [] {
             XmModule m = module_of(2, {0}, {4});
             // E60 marks the loop start and E61 on row 2 sends play back to it once. Rows 0 to 2
             // are therefore listed twice before row 3, seven rows in all.
             cell(m, 0, 0, 0) = XmCell{0, 0, 0, 0x0E, 0x60};
             put_w(m, 0, 0, 1, 1);
             // Row 2 has no W and keeps this 2, so a second pass that reads 1 on row 0 proves that
             // the W there was applied again and not just remembered.
             put_w(m, 0, 1, 1, 2);
             cell(m, 0, 2, 0) = XmCell{0, 0, 0, 0x0E, 0x61};
             return m;
         },
         "0 0 0 1|0 0 1 2|0 0 2 2|0 0 0 1|0 0 1 2|0 0 2 2|0 0 3 2|end"},
        {"row delay: the row starts once",
         [] {
             XmModule m = module_of(2, {0}, {3});
             // The delay holds row 1 for two further row lengths. Those extra ticks must not be
             // flagged as row starts, or row 1 would appear more than once in the list.
             cell(m, 0, 1, 0) = XmCell{0, 0, 0, 0x0E, 0xE2};
             put_w(m, 0, 1, 1, 3);
             return m;
         },
         "0 0 0 -1|0 0 1 3|0 0 2 3|end"},
    };
    std::string dir = scratch_dir("music_sync");
    for (const Case& c : cases) {
        // A case that does not load ends the whole test, since rows_of needs a module. A wrong row
        // list just marks its own case and the next one still runs.
        MusicModule* m = load(save(dir, "case.xm", xm_write(c.make())));
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(rows_of(m), c.rows) << c.name;
        EXPECT_EQ(music_free_module(m), 0);
    }
}

// The song's end is where the order goes back, not where libxmp's loop
// count moves: it also moves inside a pattern loop that runs past about 512
// rows.  Each case: the rows played before "end", and the last of them.
TEST(MusicSync, LoopBackIsToldFromTheOrder)
{
    auto looped = [](std::vector<uint8_t> orders, int pattern, int count) {
        XmModule m = module_of(1, orders, {4, 64});
        cell(m, pattern, 0, 0) = XmCell{0, 0, 0, 0x0E, 0x60};
        cell(m, pattern, 63, 0) = XmCell{0, 0, 0, 0x0E, (uint8_t)(0x60 | count)};
        return m;
    };
    struct Case { const char* name; XmModule module; int rows; const char* last; };
    const Case cases[] = {
        {"16 passes of 64 rows between two positions", looped({0, 1, 0}, 1, 15), 4 + 1024 + 4, "2 0 3 -1|"},
        {"16 passes of 64 rows at the only position", looped({1}, 1, 15), 1024, "0 1 63 -1|"},
        {"two passes, then the restart", looped({0, 1}, 1, 1), 4 + 128, "1 1 63 -1|"},
    };
    std::string dir = scratch_dir("music_long_loop");
    for (const Case& c : cases) {
        MusicModule* m = load(save(dir, "loop.xm", xm_write(c.module)));
        ASSERT_NE(m, nullptr) << c.name;
        std::string rows = rows_of(m, 5000);
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '|'), c.rows) << c.name;
        ASSERT_GE(rows.size(), 4u + std::strlen(c.last)) << c.name;
        EXPECT_EQ(rows.substr(rows.size() - 3 - std::strlen(c.last)), std::string(c.last) + "end") << c.name;
        EXPECT_EQ(music_render_looped(m), 1) << c.name;
        EXPECT_EQ(music_free_module(m), 0);
    }
}

TEST(MusicSync, StatusBeforeTheFirstTick)
{
    std::string dir = scratch_dir("music_first");
    XmModule x = module_of(1, {0}, {2});
    put_w(x, 0, 0, 0, 9);
    MusicModule* m = load(save(dir, "a.xm", xm_write(x)));
    ASSERT_NE(m, nullptr);
    // Starting sets position and row at once, so they can be read before any audio has been asked
    // for. The sync value waits for the first tick.
    ASSERT_EQ(music_render_start(m, 44100), 0);
    PlayStatus s;
    ASSERT_EQ(music_get_status(m, &s), 0);
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.row, 0u);
    EXPECT_EQ(s.sync, -1);                  // the first row's W counts only once its tick is played
    // A single stereo frame is enough: to deliver it the player has to play the first tick, and
    // with it the W of row 0.
    int16_t pcm[2];
    ASSERT_EQ(music_render(m, pcm, 1), 0);
    music_get_status(m, &s);
    EXPECT_EQ(s.sync, 9);
    music_free_module(m);
}

// ---- W is never heard ------------------------------------------------------

TEST(MusicSync, AudioIsThatOfTheModuleWithoutW)
{
    // Notes go on even rows and alternate between channels 0 and 1, stepping through the four
    // pitches. Row 6, for instance, has 61 on channel 1. Channels 2 and 3 stay free of notes.
    XmModule with = module_of(4, {0, 1}, {16, 16});
    const int notes[] = {49, 53, 56, 61};
    for (int p = 0; p < 2; p++)
        for (int r = 0; r < 16; r += 2) cell(with, p, r, r / 2 % 2) = XmCell{(uint8_t)notes[r / 2 % 4], 1, 0, 0, 0};
    // The copy must be taken here, with the notes in and before the first W goes in. Both modules
    // then differ in nothing but the W commands.
    XmModule without = with;
    for (int p = 0; p < 2; p++)
        for (int r = 0; r < 16; r++) {
            put_w(with, p, r, 3, r * 17 % 256);           // every row, on a channel of its own
            if (r % 2 == 0) put_w(with, p, r, r / 2 % 2, 0x37);   // and on the channel of a sounding note
        }
    std::string dir = scratch_dir("music_silent_w");
    std::vector<uint8_t> bytes = xm_write(with);
    MusicModule* a = load(save(dir, "with.xm", bytes));
    MusicModule* b = load(save(dir, "without.xm", xm_write(without)));
    ASSERT_TRUE(a && b);
    // Two seconds. The module has 32 rows of about 20 ms, roughly 0.63 seconds, so the comparison
    // also covers the way back to the start and the passes after it.
    const int32_t frames = 44100 * 2;
    std::vector<int16_t> pa = render(a, frames), pb = render(b, frames);
    EXPECT_TRUE(pa == pb);
    // Two silent renders would be equal as well. Counting the samples above 1000 makes sure that
    // there was sound to compare.
    int32_t loud = 0;
    for (int16_t v : pa) loud += std::abs(v) > 1000;
    EXPECT_GT(loud, frames / 4);

    // Without the W reader libxmp would play W37 as an arpeggio.
    xmp_context ctx = xmp_create_context();
    // The same bytes go to libxmp directly, past the music layer, to show that the equality above
    // is the layer's doing and not something libxmp gives by itself.
    ASSERT_EQ(xmp_load_module_from_memory(ctx, bytes.data(), (long)bytes.size()), 0);
    ASSERT_EQ(xmp_start_player(ctx, 44100, 0), 0);
    std::vector<int16_t> raw(pa.size());
    // The size is in bytes, hence two for each sample. The last argument is the loop limit, and 0
    // sets none, so the buffer is filled across the module's end just as the layer's render is.
    xmp_play_buffer(ctx, raw.data(), (int)(raw.size() * 2), 0);
    EXPECT_FALSE(raw == pa);
    xmp_end_player(ctx);
    xmp_free_context(ctx);
    music_free_module(a);
    music_free_module(b);
}

// ---- the W reader on odd and damaged files ----------------------------------

// Offsets into xm_write's output: 60 header length, 68 channels, 70
// patterns, 336 the first pattern's header.
static void patch16(std::vector<uint8_t>& b, size_t at, uint32_t v) { b[at] = (uint8_t)v; b[at + 1] = (uint8_t)(v >> 8); }
// The low half goes first, as XM numbers are little-endian: 0xfffffff0 is stored as f0 ff ff ff.
static void patch32(std::vector<uint8_t>& b, size_t at, uint32_t v) { patch16(b, at, v & 0xffff); patch16(b, at + 2, v >> 16); }

TEST(MusicReader, RefusesDamagedFilesWithAClearMessage)
{
    XmModule x = module_of(2, {0}, {4});
    put_w(x, 0, 1, 0, 5);
    // Kept constant and copied for each case, so every case carries exactly one kind of damage and
    // the message can be tied to it.
    const std::vector<uint8_t> good = xm_write(x);
    struct Case { const char* name; std::function<void(std::vector<uint8_t>&)> spoil; const char* text; };
    // Further offsets used here: 58 is the version, 80 the first order entry, and inside the first
    // pattern's header 341 is the row count and 343 the packed size. The huge header length is a
    // value that would wrap in 32 bits: 60 + 0xfffffff0 gives 44, which would look like a place
    // inside the file.
    const Case cases[] = {
        {"not an XM", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "not an XM module"},
        {"old version", [](std::vector<uint8_t>& b) { patch16(b, 58, 0x0103); }, "XM version 1.03 is not supported"},
        {"header length past the end", [](std::vector<uint8_t>& b) { patch32(b, 60, 0xfffffff0u); }, "header length"},
        {"no channels", [](std::vector<uint8_t>& b) { patch16(b, 68, 0); }, "0 channels"},
        {"too many patterns", [](std::vector<uint8_t>& b) { patch16(b, 70, 300); }, "300 patterns"},
        {"more patterns than the file holds", [](std::vector<uint8_t>& b) { patch16(b, 70, 40); }, "pattern "},
        {"pattern header too short", [](std::vector<uint8_t>& b) { patch32(b, 336, 4); }, "pattern 0: header length 4"},
        {"packed size past the end", [](std::vector<uint8_t>& b) { patch16(b, 343, 0xffff); }, "pattern 0: packed data"},
        {"rows above 256", [](std::vector<uint8_t>& b) { patch16(b, 341, 257); }, "pattern 0: 257 rows"},
        {"no order names a pattern it holds", [](std::vector<uint8_t>& b) { b[80] = 5; }, "no order position names"},
    };
    std::string dir = scratch_dir("music_damaged");
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.spoil(b);
        // Starts as null and must still be null after the failure, so a caller has nothing to free
        // when loading fails.
        MusicModule* m = nullptr;
        int err = music_load_xm(save(dir, "bad.xm", b).c_str(), 1, nullptr, &m);
        ASSERT_NE(err, 0) << c.name;
        EXPECT_EQ(m, nullptr);
        std::string text = music_error_text(err);
        // The message has to begin with the path, so that a user who loads several modules can
        // tell which one is bad. The reason follows and is checked next.
        EXPECT_EQ(text.find("Invalid module file " + dir + "/bad.xm: "), 0u) << c.name << ": " << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    }

    // Every truncation: a clear error or a module, never a read past the end
    // (the sanitizer build watches); cut inside the patterns, always an error.
    size_t patterns_end = 336 + 9 + (good[343] | good[344] << 8);
    // n is the number of bytes kept, starting with an empty file. The full length is left out,
    // because that is the undamaged module.
    for (size_t n = 0; n < good.size(); n++) {
        std::vector<uint8_t> b(good.begin(), good.begin() + (long)n);
        MusicModule* m = nullptr;
        int err = music_load_xm(save(dir, "cut.xm", b).c_str(), 1, nullptr, &m);
        // Up to this point the reader still needs bytes that are gone. A cut further on falls into
        // the instruments and samples, where either outcome is accepted as long as a failure has
        // its message and a success can be played.
        if (n < patterns_end) {
            EXPECT_NE(err, 0) << n;
        }
        if (err == 0) {
            int16_t pcm[2048];
            ASSERT_EQ(music_render_start(m, 44100), 0);
            ASSERT_EQ(music_render(m, pcm, 1024), 0);
            music_free_module(m);
        } else {
            EXPECT_EQ(std::string(music_error_text(err)).find("Invalid module file"), 0u) << n;
        }
    }
}

TEST(MusicReader, MutatedFilesNeverReadOutOfBounds)
{
    // Bytes changed at random in the headers and the pattern data, where
    // the reader and the pattern completion work: each file either fails
    // with a message or plays.
    XmModule x = module_of(3, {0, 1, 0}, {8, 5});
    // Every row has a note, an instrument, a volume and a W, so the packed data of pattern 0
    // offers many different fields to damage.
    for (int r = 0; r < 8; r++) cell(x, 0, r, r % 3) = XmCell{(uint8_t)(40 + r), 1, 0x30, 0x20, (uint8_t)r};
    put_w(x, 1, 4, 2, 0x77);
    const std::vector<uint8_t> good = xm_write(x);
    // The end of the area that is changed. It takes in the file header, both nine-byte pattern
    // headers, the packed data of pattern 0, and 60 bytes from where the data of pattern 1 begins.
    size_t span = 336 + 2 * 9 + (good[343] | good[344] << 8) + 60;    // into the pattern after the first
    std::string dir = scratch_dir("music_mutated");
    // A fixed seed gives the same 1500 files on every run, so a failure can be repeated. Changing
    // the seed or the order of the calls to next changes all files from there on.
    uint32_t seed = 12345;
    // The low bits of such a generator repeat after a few steps, the lowest one simply
    // alternating. The shift drops them, because the code below takes small remainders that would
    // otherwise follow a pattern.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    int played = 0;
    for (int i = 0; i < 1500; i++) {
        std::vector<uint8_t> b = good;
        // One to four changes a file. Few changes leave many files plausible enough to get past
        // the header checks and reach the deeper code.
        for (int k = 1 + (int)(next() % 4); k > 0; k--) {
            // Changes begin at the version field. The identifying text before it stays whole, as
            // damage there would make the loader refuse the file before the pattern code had run.
            size_t at = 58 + next() % (span - 58);
            // About one change in three flips the top bit, which in packed pattern data tells a
            // packed cell from one stored whole. That shifts the meaning of all bytes after it.
            // The other changes put in any byte.
            b[at] = next() % 3 == 0 ? (uint8_t)(b[at] ^ 0x80) : (uint8_t)next();
        }
        // About one file in eight is also cut short, at a length between 60 bytes and one byte
        // less than the whole.
        if (next() % 8 == 0) b.resize(60 + next() % (b.size() - 60));
        MusicModule* m = nullptr;
        int err = music_load_xm(save(dir, "m.xm", b).c_str(), 1, nullptr, &m);
        if (err) {
            EXPECT_NE(std::string(music_error_text(err)).find("module"), std::string::npos) << music_error_text(err);
            continue;
        }
        played++;
        int16_t pcm[4096];
        ASSERT_EQ(music_render_start(m, 44100), 0);
        ASSERT_EQ(music_render(m, pcm, 2048), 0);
        music_free_module(m);
    }
    // Guards the test itself: if nearly every file were refused, the playing of damaged modules
    // would hardly be tried and the loop would pass all the same.
    EXPECT_GT(played, 100);
}

TEST(MusicReader, ShortPatternsAreCompleted)
{
    std::string dir = scratch_dir("music_short");
    // A row count of 0 means 256; pattern 1 has no packed data at all.
    XmModule x = module_of(1, {0, 1}, {1, 3});
    put_w(x, 0, 0, 0, 0x21);
    std::vector<uint8_t> b = xm_write(x);
    // Pattern 0 was written with one row, so its packed data covers row 0 alone. Now that it
    // claims 256 rows, the other 255 have to be filled in as empty.
    patch16(b, 341, 0);
    XmSync sync;
    char why[200];
    // The scan works on a copy, so that b is saved further down exactly as it was patched.
    std::vector<uint8_t> copy = b;
    ASSERT_EQ(xm_scan_sync(copy.data(), copy.size(), &sync, why, sizeof why), 0) << why;
    EXPECT_EQ(sync.rows[0], 256u);
    EXPECT_EQ(sync.rows[1], 3u);
    EXPECT_EQ(xm_sync_at(&sync, 0, 0), 0x21);
    // The table holds what each row itself says, and -1 means that the row has no W. Carrying a
    // value on to later rows is left to playback, as the row list below shows.
    EXPECT_EQ(xm_sync_at(&sync, 0, 1), -1);
    EXPECT_EQ(xm_sync_at(&sync, 1, 2), -1);
    EXPECT_EQ(xm_sync_at(&sync, 2, 0), -1);          // outside the file's patterns
    MusicModule* m = load(save(dir, "rows0.xm", b));
    ASSERT_NE(m, nullptr);
    std::string rows = rows_of(m);
    EXPECT_EQ(rows.find("0 0 0 33|0 0 1 33|"), 0u);
    // The 33 set on the first row is still in force 255 rows later and on into pattern 1, which
    // has no W of its own. The loop is reached after 256 + 3 rows, well under the cap of rows_of.
    EXPECT_NE(rows.find("|0 0 255 33|1 1 0 33|1 1 1 33|1 1 2 33|end"), std::string::npos);
    music_free_module(m);

    // Packed data that stops inside its third cell: two whole cells, the
    // W among them, the cut cell dropped, the remaining rows empty.
    XmModule y = module_of(2, {0}, {4});
    cell(y, 0, 0, 0) = XmCell{49, 1, 0, 0, 0};
    put_w(y, 0, 0, 1, 5);
    // With all five fields in use the cell needs no flag byte. The two cells before it take three
    // bytes each, a flag byte and two fields, so a limit of ten bytes keeps four of these five.
    cell(y, 0, 1, 0) = XmCell{50, 1, 0x40, 0x0C, 0x20};     // five bytes, stored whole
    std::vector<uint8_t> full = xm_write(y);
    size_t packed = full[343] | full[344] << 8;
    std::vector<uint8_t> cut(full.begin(), full.begin() + 345 + 10);
    // What follows the pattern in the file moves up right behind the shortened data. The size
    // field must then say 10 as well, or the reader would look for the instruments in the wrong
    // place.
    cut.insert(cut.end(), full.begin() + 345 + (long)packed, full.end());
    patch16(cut, 343, 10);
    m = load(save(dir, "cut.xm", cut));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rows_of(m), "0 0 0 5|0 0 1 5|0 0 2 5|0 0 3 5|end");
    // Emptying the cell gives the module that the cut one should amount to, so the two renders can
    // be compared directly.
    cell(y, 0, 1, 0) = XmCell{};
    MusicModule* whole = load(save(dir, "whole.xm", xm_write(y)));
    ASSERT_NE(whole, nullptr);
    // The four rows last about 3500 frames, so 8000 frames cover the module twice and part of a
    // third pass.
    EXPECT_TRUE(render(m, 8000) == render(whole, 8000));   // the cut note is not played
    music_free_module(m);
    music_free_module(whole);
}

TEST(MusicReader, EffectsThatNeedAnInstrumentOrANoteFirstAreBlanked)
{
    // libxmp 4.5 reads the channel's instrument for L, before its array when
    // the channel has had none, and the instrument's key map at key -1 for a
    // tone portamento on a channel that has had no note.  Each case: a
    // module, and how many L commands and portamentos the reader blanks.
    // Every module then plays under valgrind (when it is installed) without
    // an invalid read.
    auto l = [](XmModule& m, int pattern, int row, int channel) {
        // The cell is overwritten as a whole, so an L placed this way brings no note and no
        // instrument of its own.
        cell(m, pattern, row, channel) = XmCell{0, 0, 0, 0x15, 0x08};
    };
    auto note = [](uint8_t instrument) { return XmCell{49, instrument, 0, 0, 0}; };
    // blanked counts L commands and porta counts portamentos. porta has a default, so cases that
    // concern L alone can leave it out and still require that no portamento was touched.
    struct Case { const char* name; std::function<XmModule()> make; int blanked, porta = 0; };
    const Case cases[] = {
        {"no instrument yet", [&] { XmModule m = module_of(1, {0}, {8}); l(m, 0, 0, 0); return m; }, 1},
        {"instrument in the same cell", [&] {
             XmModule m = module_of(1, {0}, {8});
             // The instrument of a cell takes effect before its L, so this L is kept. A portamento
             // is judged differently: a note in its own cell does not help it, as a later case
             // shows.
             cell(m, 0, 0, 0) = XmCell{49, 1, 0, 0x15, 0x08};
             return m; }, 0},
        {"instrument on an earlier row", [&] {
             XmModule m = module_of(1, {0}, {8});
             cell(m, 0, 0, 0) = note(1);
             l(m, 0, 1, 0);
             return m; }, 0},
        {"instrument on another channel", [&] {
             XmModule m = module_of(2, {0}, {8});
             // Instruments are tracked for each channel by itself. Channel 0 having one does
             // nothing for the L on channel 1.
             cell(m, 0, 0, 0) = note(1);
             l(m, 0, 1, 1);
             return m; }, 1},
        {"instrument without samples", [&] {
             XmModule m = module_of(1, {0}, {8});
             // Instrument 2 exists in the file but has no sample to play. Naming it leaves the
             // channel as good as without an instrument, so the L on the next row is blanked.
             XmInstrument empty;
             empty.name = "empty";
             m.instruments.push_back(empty);
             cell(m, 0, 0, 0) = note(2);
             l(m, 0, 1, 0);
             return m; }, 1},
        {"played in order", [&] {
             XmModule m = module_of(1, {0, 1}, {8, 8});
             // Pattern 1 has its instrument on row 0 and its L on row 6. Entered from the top, it
             // is in order; the next cases keep the same idea and change how the L is reached.
             cell(m, 1, 0, 0) = note(1);
             l(m, 1, 6, 0);
             return m; }, 0},
        {"entered past the instrument by a break", [&] {
             XmModule m = module_of(1, {0, 1}, {8, 8});
             // Play enters pattern 1 at row 5, so the instrument on row 0 is passed over and the L
             // on row 6 finds none. A reader that went through the patterns from top to bottom
             // would miss this.
             cell(m, 0, 0, 0) = XmCell{0, 0, 0, 0x0D, 0x05};
             cell(m, 1, 0, 0) = note(1);
             l(m, 1, 6, 0);
             return m; }, 1},
        {"reached by a jump over the instrument", [&] {
             XmModule m = module_of(1, {0, 1, 2}, {8, 8, 8});
             // The jump goes from position 0 to position 2. Position 1, the one place with an
             // instrument, is not played before the L.
             cell(m, 0, 0, 0) = XmCell{0, 0, 0, 0x0B, 0x02};
             cell(m, 1, 0, 0) = note(1);
             l(m, 2, 1, 0);
             return m; }, 1},
        {"next pattern started at a loop mark", [&] {
             XmModule m = module_of(1, {0, 1}, {8, 8});
             // The loop mark on row 2 outlives its pattern: pattern 1 is started at row 2 as well.
             // That is past the instrument on row 0 and before the L on row 3.
             cell(m, 0, 2, 0) = XmCell{0, 0, 0, 0x0E, 0x60};
             cell(m, 1, 0, 0) = note(1);
             l(m, 1, 3, 0);
             return m; }, 1},
        {"portamento before any note", [&] {
             XmModule m = module_of(1, {0}, {8});
             // An instrument without a note. That would be enough for an L, but a portamento needs
             // a note that has been played, so the one on row 1 is blanked.
             cell(m, 0, 0, 0) = XmCell{0, 1, 0, 0, 0};
             cell(m, 0, 1, 0) = XmCell{0, 0, 0, 0x03, 0x10};
             return m; }, 0, 1},
        {"portamento after a note", [&] {
             XmModule m = module_of(1, {0}, {8});
             cell(m, 0, 0, 0) = note(1);
             cell(m, 0, 1, 0) = XmCell{61, 0, 0, 0x03, 0x10};
             return m; }, 0, 0},
        {"portamento to the first note", [&] {
             XmModule m = module_of(1, {0}, {8});
             // The first note of the channel is itself the target of the slide, so there is no
             // earlier key to slide from. Effect 5 is a tone portamento combined with a volume
             // slide and follows the same rule as effect 3.
             cell(m, 0, 0, 0) = XmCell{49, 1, 0, 0x05, 0x10};
             return m; }, 0, 1},
        {"volume-column portamento before any note", [&] {
             XmModule m = module_of(1, {0}, {8});
             // In the volume column, values from 0xF0 up are a tone portamento too, so the reader
             // has to look at both columns of a cell.
             cell(m, 0, 0, 0) = XmCell{49, 1, 0xF4, 0, 0};
             return m; }, 0, 1},
    };
    std::string dir = scratch_dir("music_envpos");
    // valgrind cannot run a program built with AddressSanitizer, whose
    // shadow memory it does not know; there the plain build's run counts.
#if defined(__SANITIZE_ADDRESS__)
    bool valgrind = false;
#else
    bool valgrind = run_command("valgrind --version", nullptr) == 0;
#endif
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = xm_write(c.make());
        // Saved before the scan, so that the probe gets the module as it was written and has to do
        // the blanking itself.
        std::string path = save(dir, "l.xm", bytes);
        XmSync sync;
        char why[200];
        ASSERT_EQ(xm_scan_sync(bytes.data(), bytes.size(), &sync, why, sizeof why), 0) << c.name << ": " << why;
        EXPECT_EQ(sync.envpos_blanked, c.blanked) << c.name;
        EXPECT_EQ(sync.porta_blanked, c.porta) << c.name;
        std::string out, err;
        if (valgrind) {
            // A memory error makes valgrind exit with 99; otherwise it passes on the probe's own
            // exit code. A result of 0 therefore means that the module played to its end and no
            // error was seen.
            EXPECT_EQ(run_command("valgrind -q --error-exitcode=99 " + probe() + " music " + path, &out, &err), 0)
                << c.name << "\n" << err;
        }
    }
    // The counts have been checked by now. The skip makes it visible in the results that the
    // second half of the test was not run.
    if (!valgrind) GTEST_SKIP() << "no valgrind for this build: the modules were not played under it";
}

TEST(MusicReader, RealFilesLoadOrFailCleanly)
{
    const char* base = MOLVERN_SOURCE_DIR "/../shared/fixtures/real/";
    struct Case { const char* file; bool loads; };
    const Case cases[] = {
        {"libxmp_test.xm", true},
        {"libxmp_format_xm_pattrunc.xm", true},
        {"libxmp_load_xm_invalid_instsize.xm", false},
    };
    for (const Case& c : cases) {
        std::string path = std::string(base) + c.file;
        std::vector<uint8_t> bytes = read_file(path);
        // The files lie beside the checkout and may be absent. The first one missing ends the test
        // as skipped, including the files after it.
        if (bytes.empty()) GTEST_SKIP() << "no " << path;
        MusicModule* m = nullptr;
        int err = music_load_xm(path.c_str(), 1, nullptr, &m);
        EXPECT_EQ(err == 0, c.loads) << c.file << ": " << (err ? music_error_text(err) : "loaded");
        if (err) {
            EXPECT_EQ(std::string(music_error_text(err)).find("Invalid module file"), 0u) << music_error_text(err);
            continue;
        }
        // The reader walks the patterns where libxmp finds them.
        XmSync sync;
        char why[200];
        ASSERT_EQ(xm_scan_sync(bytes.data(), bytes.size(), &sync, why, sizeof why), 0) << why;
        std::vector<uint8_t> whole;
        ASSERT_EQ(xm_complete_patterns(bytes.data(), bytes.size(), &sync, &whole), 0);
        // Completion has to change the bytes exactly when the scan found a short pattern.
        // Comparing the two truths catches both a needless rewrite and a missing one.
        EXPECT_EQ(whole == bytes, sync.short_patterns == 0) << c.file;
        xmp_context ctx = xmp_create_context();
        ASSERT_EQ(xmp_load_module_from_memory(ctx, whole.data(), (long)whole.size()), 0);
        xmp_module_info mi;
        xmp_get_module_info(ctx, &mi);
        // A reader that lost its way between two patterns would take its row counts from the wrong
        // bytes, so agreement with libxmp on every pattern shows that both found the same headers.
        for (int p = 0; p < sync.patterns; p++) EXPECT_EQ((int)sync.rows[(size_t)p], mi.mod->xxp[p]->rows) << p;
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        // The samples are not looked at: render itself checks that starting and playing succeed.
        std::vector<int16_t> pcm = render(m, 44100);
        music_free_module(m);
    }
}

TEST(MusicReader, MissingFile)
{
    MusicModule* m = nullptr;
    int err = music_load_xm("/nonexistent/molvern6.xm", 1, nullptr, &m);
    ASSERT_NE(err, 0);
    // The exact text, without a path and without the words used for a damaged file, so a missing
    // file can be told from a bad one.
    EXPECT_STREQ(music_error_text(err), "File does not exist");
}

// ---- devices ----------------------------------------------------------------

TEST(MusicDevices, DetectionAndRealTimePlayback)
{
    // SDL's dummy driver, asked for by name, is the default output of a
    // headless run; a driver that does not exist leaves no output at all.
    unsetenv("MOLVERN_WAV");
    ASSERT_EQ(music_set_defaults(), 0);
    // Any value other than 0 would do here. It makes sure that the 0 expected below was written by
    // the detection.
    int32_t device = -2;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(music_detect(&device), 0);
    EXPECT_EQ(device, 0);
    setenv("SDL_AUDIODRIVER", "none", 1);
    ASSERT_EQ(music_detect(&device), 0);
    EXPECT_EQ(device, MUSIC_NO_SOUND);

    std::string dir = scratch_dir("music_devices");
    // With one tick a row, a row lasts about 9.8 ms and the 64 rows about 630 ms. The sleeps below
    // are shorter than that, so the row number has not wrapped round when it is read.
    XmModule x = module_of(1, {0}, {64});
    x.tempo = 1;
    for (int r = 0; r < 64; r += 4) cell(x, 0, r, 0) = XmCell{49, 1, 0, 0x20, (uint8_t)r};
    std::string path = save(dir, "rt.xm", xm_write(x));

    // No Sound: the module moves on the wall clock.
    ASSERT_EQ(music_init(), 0);
    const char *name, *card;
    int32_t port, irq, dma;
    music_device_info(&name, &card, &port, &irq, &dma);
    EXPECT_STREQ(name, "No Sound Sound Device v2.00");
    EXPECT_STREQ(card, "No Sound");
    MusicModule* m = load(path);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(music_play(m, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PlayStatus s;
    ASSERT_EQ(music_get_status(m, &s), 0);
    // The limits are wide because a sleep can overrun on a busy machine. The upper one stays below
    // 64, the row at which the pattern would start again.
    EXPECT_GT(s.row, 8u);                       // 9.8 ms a row: about 30 by now
    EXPECT_LT(s.row, 60u);
    // A W stands on every fourth row with the row number as its value. At row 30 the last one
    // played is that of row 28, and 30 / 4 * 4 is 28.
    EXPECT_EQ(s.sync, (int32_t)(s.row / 4 * 4));
    EXPECT_EQ(music_stop(m), 0);
    EXPECT_EQ(music_free_module(m), 0);
    EXPECT_EQ(music_close(), 0);

    // The WAV writer: present once MOLVERN_WAV names a file; what it writes
    // is what the offline path renders.
    std::string wav = dir + "/out.wav";
    setenv("MOLVERN_WAV", wav.c_str(), 1);
    ASSERT_EQ(music_detect(&device), 0);
    EXPECT_EQ(device, 4);
    ASSERT_EQ(music_init(), 0);
    m = load(path);
    ASSERT_EQ(music_play(m, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Freed while it is still playing, with no music_stop before it, unlike the run above. The
    // device is closed after the module, and the file is read once both are done.
    EXPECT_EQ(music_free_module(m), 0);
    EXPECT_EQ(music_close(), 0);
    // Cleared before the SDL part, which would otherwise be recorded to the same file and show a
    // different device name.
    unsetenv("MOLVERN_WAV");
    std::vector<uint8_t> file = read_file(wav);
    ASSERT_GT(file.size(), 44u + 4000u);
    EXPECT_EQ(0, std::memcmp(file.data(), "RIFF", 4));
    // The size of the sample data, lowest byte first. The top byte is made unsigned before the
    // shift, as a value of 128 or more moved up by 24 bits would run into the sign of an int.
    uint32_t data = file[40] | file[41] << 8 | file[42] << 16 | (uint32_t)file[43] << 24;
    EXPECT_EQ(data, file.size() - 44);
    m = load(path);
    // Four bytes a frame, two channels of 16 bits. The offline render gets exactly the length that
    // was recorded, as that length depends on timing and differs from run to run.
    std::vector<int16_t> pcm = render(m, (int32_t)(data / 4));
    EXPECT_EQ(0, std::memcmp(file.data() + 44, pcm.data(), data));
    music_free_module(m);

    // SDL's path, through its raw-file driver: the callback plays the same
    // audio, after whatever silence the paused device wrote first.
    std::string raw = dir + "/sdl.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    ASSERT_EQ(music_detect(&device), 0);
    EXPECT_EQ(device, 0);
    ASSERT_EQ(music_init(), 0);
    music_device_info(&name, &card, &port, &irq, &dma);
    EXPECT_STREQ(card, "Default output (disk)");
    m = load(path);
    ASSERT_EQ(music_play(m, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(music_get_status(m, &s), 0);
    // The later limit is left out here, since the speed is set by the SDL driver and not by the
    // wall clock.
    EXPECT_GT(s.row, 8u);
    EXPECT_EQ(music_free_module(m), 0);
    EXPECT_EQ(music_close(), 0);
    // Put back at once, so that later tests in this process do not write to the raw file.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    file = read_file(raw);
    // The music begins with a callback, so it can start just at multiples of one block, 1024
    // frames of four bytes. Two blocks are compared, which includes the seam between one callback
    // and the next.
    const size_t want = 8192, block = 4096;     // 1,024 frames a callback
    bool found = false;
    for (size_t at = 0; at + want <= file.size() && !found; at += block)
        found = std::memcmp(file.data() + at, pcm.data(), want) == 0;
    EXPECT_TRUE(found) << file.size() << " bytes of raw audio";
    // The settings are shared by the whole process. They are set back and detected anew so that
    // the tests after this one do not inherit the disk driver.
    music_set_defaults();
    music_detect(&device);
}

// MOLVERN_WAV records what SDL's default output plays, and the file is a
// whole WAV even when the program is killed while it plays.
TEST(MusicDevices, RecordingWhateverTheDeviceSurvivesAKill)
{
    std::string dir = scratch_dir("music_record");
    XmModule x = module_of(1, {0}, {64});
    for (int r = 0; r < 64; r += 4) cell(x, 0, r, 0) = XmCell{49, 1, 0, 0, 0};
    std::string path = save(dir, "rec.xm", xm_write(x));
    std::string wav = dir + "/rec.wav";
    // The recording runs in a child, because the test has to kill the process that plays.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("MOLVERN_WAV", wav.c_str(), 1);
        int32_t device;
        music_set_defaults();
        music_detect(&device);
        // Each failing step has its own exit code, which the parent prints. _exit leaves without
        // running the test framework's own cleanup in the child. Device 0 is required: with both
        // outputs at hand, SDL is chosen and the WAV file comes along with it.
        if (device != 0 || music_init() != 0) _exit(3);
        const char *name, *card;
        int32_t port, irq, dma;
        music_device_info(&name, &card, &port, &irq, &dma);
        if (std::string(card).find(", recorded to " + wav) == std::string::npos) _exit(4);
        MusicModule* m = load(path);
        if (!m || music_play(m, 0) != 0) _exit(5);
        // The child does nothing more by itself, so the kill finds it in the middle of playing.
        for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // SIGKILL cannot be caught, so no code runs to finish the file. Whatever the header says must
    // have been written while the module played.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // If the child had left early through one of its exit codes, the file would prove nothing
    // about a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    std::vector<uint8_t> file = read_file(wav);
    ASSERT_GT(file.size(), 44u + 4096u);
    auto le32 = [&](size_t at) { return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | (uint32_t)file[at + 3] << 24; };
    // Both sizes in the header have to match the real length: the sample data without the 44
    // header bytes, and the whole file without its first eight.
    EXPECT_EQ(le32(40), file.size() - 44);
    EXPECT_EQ(le32(4), file.size() - 8);
    MusicModule* m = load(path);
    std::vector<int16_t> pcm = render(m, (int32_t)(le32(40) / 4));
    // The comparison starts at the first recorded byte, so no silence from before the start of the
    // module may be in the file.
    EXPECT_EQ(0, std::memcmp(file.data() + 44, pcm.data(), le32(40)));
    music_free_module(m);
}

// A recording that cannot be written (here a file-size limit, as a full
// disk) is said once, when the write fails, and the music plays on: the
// operations after it succeed, and the file keeps what was written.
TEST(MusicDevices, RecordingThatCannotBeWrittenIsSaidOnceWhenItFails)
{
    std::string dir = scratch_dir("music_record_lost");
    std::string path = save(dir, "lost.xm", xm_write(module_of(1, {0}, {64})));
    std::string wav = dir + "/lost.wav";
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fd[0]);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {65536, 65536};   // a third of a second of 44.1 kHz stereo
        setrlimit(RLIMIT_FSIZE, &limit);
        setenv("MOLVERN_WAV", wav.c_str(), 1);
        music_set_defaults();
        music_settings.device = MUSIC_NO_SOUND;
        if (music_init() != 0) _exit(3);
        MusicModule* m = load(path);
        if (!m || music_play(m, 0) != 0) _exit(4);
        auto start = std::chrono::steady_clock::now();
        const char* lost = nullptr;
        while (!lost && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lost = music_recording_lost();
        }
        auto waited = std::chrono::steady_clock::now() - start;
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
        PlayStatus before, after;
        music_get_status(m, &before);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        music_get_status(m, &after);
        std::string said = std::string(lost ? lost : "(nothing)") + "|" + std::to_string(ms) + "|" +
                           (music_recording_lost() ? "again" : "once") + "|" +
                           (after.row != before.row ? "plays on" : "stopped") + "|";
        said += std::to_string(music_stop(m));
        said += std::to_string(music_free_module(m));
        said += std::to_string(music_close());
        ssize_t unused = write(pipe_fd[1], said.data(), said.size());
        (void)unused;
        _exit(0);
    }
    close(pipe_fd[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;) said.append(buf, (size_t)n);
    close(pipe_fd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string text = said.substr(0, said.find('|'));
    EXPECT_EQ(text, "Unable to write the WAV file " + wav + ": File too large") << said;
    long ms = std::atol(said.c_str() + said.find('|') + 1);
    EXPECT_GT(ms, 150) << "said before the limit was reached";
    EXPECT_LT(ms, 1500) << "said long after the write failed";
    EXPECT_NE(said.find("|once|plays on|000"), std::string::npos) << said;
    std::vector<uint8_t> file = read_file(wav);
    EXPECT_LE(file.size(), 65536u);
    EXPECT_GT(file.size(), 44u + 32768u);
}

// The demo says a lost recording once, when it is lost: here at once, the
// header being unwritable, and the run goes on to its next step.
TEST(MusicProbe, DemoSaysALostRecordingOnceWhenItHappens)
{
    std::string dir = scratch_dir("music_demo_lost");
    std::string out;
    std::string demo = std::string(MOLVERN_BINARY_DIR) + "/molvern";
    EXPECT_EQ(run_command("cd '" + dir + "' && SDL_AUDIODRIVER=dummy MOLVERN_DATA=. MOLVERN_WAV=/dev/full " + demo +
                              " </dev/null 2>&1",
                          &out),
              255);
    const std::string lost = "molvern: Unable to write the WAV file /dev/full: No space left on device; the music "
                             "plays on, no longer recorded\n";
    size_t at = out.find(lost);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(lost, at + 1), std::string::npos) << out;
    EXPECT_LT(at, out.find("MIDAS Error: File does not exist")) << out;
}

TEST(MusicDevices, SetupScreenWithoutATerminalIsACancel)
{
    // Standard input stays on /dev/null for the rest of this process. The tests that need a
    // terminal give their child a new one.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    // Neither yes nor no, so the 0 checked below must come from the dialog. Its return value is 0
    // as well: cancelling is an answer and not an error.
    int32_t confirmed = 7;
    EXPECT_EQ(music_setup_dialog(&confirmed), 0);
    EXPECT_EQ(confirmed, 0);
}

// The set-up screen in a pseudo-terminal: the keys are typed once the
// screen is up; the child prints what the dialog returned and the settings
// music_init would start with (device info after it).
static std::string run_setup(const std::vector<std::string>& keys, std::string* screen,
                             unsigned short cols = 80, unsigned short rows = 24)
{
    int fd;
    struct winsize size = {};
    size.ws_col = cols;
    size.ws_row = rows;
    // The child gets the new terminal as its input, output and error stream, and the parent holds
    // the other end in fd. What is written there arrives as typed keys, and what is read there is
    // the screen.
    pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
    if (pid == 0) {
        // The names of the keys follow from the terminal type. The arrow sequences that the tests
        // send are those of xterm, so the child must not inherit another TERM.
        setenv("TERM", "xterm", 1);
        setenv("MOLVERN_WAV", "/dev/null", 1);
        setenv("SDL_AUDIODRIVER", "none", 1);      // no SDL output: the WAV writer is detected
        int32_t device, confirmed;
        music_set_defaults();
        music_detect(&device);
        int err = music_setup_dialog(&confirmed);
        if (!err && confirmed) err = music_init();
        const char *name = "", *card = "";
        int32_t port, irq, dma;
        // After a cancel nothing was started and both names stay empty, which is why the expected
        // text then has [] in it.
        if (confirmed) music_device_info(&name, &card, &port, &irq, &dma);
        std::printf("RESULT %d %d [%s] %d %d\n", err, confirmed, name, music_settings.rate, music_settings.mode);
        // _exit does not flush what printf has buffered, so without this the result could be lost.
        std::fflush(stdout);
        music_close();
        _exit(0);
    }
    std::string out;
    size_t next = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The search goes through everything received so far and not just the current screen. A
        // text that was already shown earlier is found at once, so each wait has to name something
        // new.
        if (next < keys.size() && keys[next][0] == '?') {
            // A "?TEXT" entry waits for TEXT on the screen.
            if (out.find(keys[next].substr(1)) != std::string::npos) next++;
        } else if (next < keys.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));   // past the Esc delay
            ssize_t w = write(fd, keys[next].data(), keys[next].size());
            (void)w;
            next++;
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits a tenth of a second at most, so the loop comes back to the pending entries and to
        // the deadline even when the child is silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        // On Linux, reading this end fails once the child has closed its side, so an error here is
        // the normal sign that the child has gone.
        if (n <= 0) break;
        out.append(buf, (size_t)n);
        // A read may end in the middle of the line, so the loop goes on until the newline after
        // RESULT has arrived.
        if (out.find("RESULT") != std::string::npos && out.find('\n', out.find("RESULT")) != std::string::npos) break;
    }
    int status;
    // WNOHANG returns 0 while the child is still running, as it does when the dialog hangs until
    // the deadline. It is then killed and waited for again, so no process is left behind.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(fd);
    *screen = out;
    size_t at = out.find("RESULT ");
    // The terminal turns the newline into a carriage return and a newline, so the result ends at
    // the carriage return. The 7 steps over "RESULT " with its space.
    return at == std::string::npos ? "no result" : out.substr(at + 7, out.find('\r', at) - at - 7);
}

TEST(MusicDevices, SetupScreenAsksAndAnswers)
{
    // Down is sent in the form that xterm uses in application mode, which is what curses expects
    // once it has switched the keypad on. Plain Esc is the first byte of the same sequence, so the
    // pause before each key keeps the two apart.
    const std::string down = "\x1bOB", enter = "\r", esc = "\x1b", wait_card = "?Select Sound Card",
                      wait_rate = "?48000 Hz", wait_mode = "?8-bit mono";   // ncurses redraws only what changed
    // The result reads as error, confirmed, device name, rate and mode. In the first case one step
    // down changes the rate from 44100 to 48000 and two steps change the mode from 0 to 2; the
    // cases that choose neither show 44100 and 0.
    struct Case { const char* name; std::vector<std::string> keys; const char* result; };
    const Case cases[] = {
        {"the detected device, then rate and mode", {wait_card, enter, wait_rate, down, enter, wait_mode, down, down, enter},
         "0 1 [WAV File Writer Sound Device v1.00] 48000 2"},
        {"No Sound asks nothing more", {wait_card, down, enter}, "0 1 [No Sound Sound Device v2.00] 44100 0"},
        {"Esc at the first question", {wait_card, esc}, "0 0 [] 44100 0"},
        {"Esc at a later question", {wait_card, enter, wait_rate, enter, wait_mode, esc}, "0 0 [] 44100 0"},
        {"Ctrl-C cancels too", {wait_card, "\x03"}, "0 0 [] 44100 0"},
    };
    for (const Case& c : cases) {
        std::string screen;
        EXPECT_EQ(run_setup(c.keys, &screen), c.result) << c.name;
        EXPECT_NE(screen.find("MIDAS Sound System v0.6.1 configuration"), std::string::npos) << c.name;
        EXPECT_NE(screen.find("Use arrows to select, Enter to confirm or Esc to cancel"), std::string::npos);
    }
}

TEST(MusicDevices, SetupScreenSaysWhyAndScrolls)
{
    // A wide terminal: the dimmed devices carry their reasons.
    std::string screen;
    // At 160 columns the reason fits on the line beside its device. The environment set in
    // run_setup is what makes SDL unavailable, so the text can be predicted.
    EXPECT_EQ(run_setup({"?Select Sound Card", "\x1b"}, &screen, 160, 24), "0 0 [] 44100 0");
    EXPECT_NE(screen.find("(SDL_AUDIODRIVER=none chooses another output)"), std::string::npos) << screen;
    // 40 x 8: room for four devices; the preselected fifth (the WAV writer)
    // is in view, and moving down to the sixth still shows it.
    EXPECT_EQ(run_setup({"?WAV File Writer", "\x1bOB", "?No Sound Sound", "\r"}, &screen, 40, 8),
              "0 1 [No Sound Sound Device v2.00] 44100 0");
}

// ---- the probe ---------------------------------------------------------------

TEST(MusicProbe, RowsAudioAndFailures)
{
    std::string dir = scratch_dir("music_probe");
    XmModule x = module_of(3, {0, 1}, {4, 4});
    cell(x, 0, 0, 0) = XmCell{49, 1, 0, 0, 0};
    put_w(x, 0, 1, 0, 0x10);
    put_w(x, 0, 1, 2, 0x20);
    // The break enters pattern 1 at row 1. The value 32 set before it has to carry over to that
    // row, and the W00 on row 2 then brings it to 0.
    cell(x, 0, 2, 0) = XmCell{0, 0, 0, 0x0D, 0x01};
    put_w(x, 1, 2, 1, 0x00);
    std::string path = save(dir, "p.xm", xm_write(x));
    std::string out, err;
    ASSERT_EQ(run_command(probe() + " music " + path + " " + dir + "/p.wav", &out, &err), 0) << err;
    EXPECT_EQ(out, "0 0 0 -1\n0 0 1 32\n0 0 2 32\n1 1 1 32\n1 1 2 0\n1 1 3 0\nend\n");
    std::vector<uint8_t> wav = read_file(dir + "/p.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
    EXPECT_EQ(wav[22] | wav[23] << 8, 2);                                      // stereo
    // Three bytes are enough, as 44100 is below 65536 and the fourth byte of the field is 0.
    EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 44100);
    EXPECT_EQ(wav[34], 16);
    // Six rows of two ticks: the audio up to the loop, no more.
    MusicModule* m = load(path);
    // The length comes from the file, so this alone would accept a file that stops too early. The
    // tick rendered afterwards rules that out: it continues from where this render ended and must
    // be the one that loops.
    std::vector<int16_t> pcm = render(m, (int32_t)((wav.size() - 44) / 4));
    EXPECT_EQ(0, std::memcmp(wav.data() + 44, pcm.data(), wav.size() - 44));
    const int16_t* samples;
    int32_t frames, row_start, looped;
    ASSERT_EQ(music_render_tick(m, &samples, &frames, &row_start, &looped), 0);
    EXPECT_EQ(looped, 1);                       // the next tick is the second pass
    music_free_module(m);

    EXPECT_EQ(run_command(probe() + " music " + dir + "/none.xm", &out, &err), 255);
    // Both lines go to the error stream, the layer's message first and then the probe's own with
    // the path. Standard output stays empty, so a script that reads rows gets nothing from a
    // failed run.
    EXPECT_EQ(err, "MIDAS Error: File does not exist\nmolvern-probe: " + dir + "/none.xm: No such file or directory\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(run_command(probe() + " music", &out, &err), 64);
    // A damaged module from elsewhere, where the checkout has the real files beside it.
    std::string bad = std::string(MOLVERN_SOURCE_DIR) + "/../shared/fixtures/real/libxmp_load_xm_invalid_instsize.xm";
    if (read_file(bad).empty())
        GTEST_SKIP() << "no " << bad;
    EXPECT_EQ(run_command(probe() + " music " + bad, &out, &err), 255);
    EXPECT_EQ(err.find("MIDAS Error: Invalid module file"), 0u) << err;
}

TEST(MusicDevices, ExitWhilePlayingOnTheClockEndsCleanly)
{
    std::string dir = scratch_dir("music_exit");
    // The patterns are empty. This test is about the running clock, so no sound is needed.
    std::string path = save(dir, "exit.xm", xm_write(module_of(1, {0}, {64})));
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_AUDIODRIVER", "none", 1);
        unsetenv("MOLVERN_WAV");
        int32_t device;
        music_set_defaults();
        music_detect(&device);
        // With no SDL output and no WAV file, No Sound is all that remains. It is the device that
        // moves the module with a thread of its own, and that thread is what the test needs.
        if (device != MUSIC_NO_SOUND || music_init() != 0)
            _exit(3);
        MusicModule* m = load(path);
        if (!m || music_play(m, 0) != 0)
            _exit(4);
        // Unlike _exit, this runs exit handlers and destroys static objects. A std::thread
        // destroyed while it can still be joined calls std::terminate, which would end the child
        // with a signal.
        std::exit(0);          // the wall-clock thread is still running
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A crash on the way out shows up as a signal, and a failed preparation as exit code 3 or 4.
    // Success is a normal exit with 0.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The audio clock on each kind of device: the wall clock's pace from
// music_play (or the device's own, a little faster), behind it by no more
// than what the device holds (SDL's dummy output: a buffer of 1,024 frames,
// 23 ms), never ahead of what the device has played and never going back;
// an error when nothing plays.
TEST(MusicDevices, HeardClockRunsWithThePlayback)
{
    std::string dir = scratch_dir("music_heard");
    std::string path = save(dir, "heard.xm", xm_write(module_of(1, {0}, {64})));
    const struct {
        const char* name;
        const char* driver;   // SDL_AUDIODRIVER
        bool wav;             // MOLVERN_WAV set: the WAV writer
        int32_t device;
        int64_t behind;     // the most the clock may be behind the wall clock, ns
        int fast_percent;   // how much faster than the wall clock the device may play
    } cases[] = {
        {"No Sound", "none", false, MUSIC_NO_SOUND, 15000000, 0},
        {"WAV writer", "none", true, 4, 15000000, 0},
        // SDL's dummy output takes its buffers of 23.2 ms every 23 ms.
        {"SDL's dummy output", "dummy", false, 0, 60000000, 2},
    };
    for (const auto& c : cases) {
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        if (c.wav)
            setenv("MOLVERN_WAV", (dir + "/heard.wav").c_str(), 1);
        else
            unsetenv("MOLVERN_WAV");
        int32_t device = -1;
        ASSERT_EQ(music_set_defaults(), 0);
        ASSERT_EQ(music_detect(&device), 0);
        ASSERT_EQ(device, c.device) << c.name;
        ASSERT_EQ(music_init(), 0) << c.name;
        MusicModule* m = load(path);
        ASSERT_NE(m, nullptr);
        int64_t heard = -1;
        EXPECT_EQ(music_heard(m, &heard), MUSIC_ERR_STATE) << c.name << ": before it plays";
        EXPECT_EQ(music_heard(nullptr, &heard), MUSIC_ERR_BADARG);
        int64_t start = clock_ns();
        ASSERT_EQ(music_play(m, 0), 0) << c.name;
        int64_t last = 0, last_after = 0, first_wall = 0, first_heard = -1, wall = 0;
        int back = 0, ahead = 0, behind = 0, jumps = 0;
        while ((wall = clock_ns() - start) < 400000000) {
            int64_t before = clock_ns() - start;
            ASSERT_EQ(music_heard(m, &heard), 0) << c.name;
            int64_t after = clock_ns() - start;
            back += heard < last;
            ahead += heard > after + after * c.fast_percent / 100 + 1000000;
            behind += heard < before - c.behind && before > c.behind;
            jumps += heard - last > after - last_after + 3000000;   // runs on between hand-overs
            if (first_heard < 0 && before > 100000000) {
                first_wall = before;
                first_heard = heard;
            }
            last = heard;
            last_after = after;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(back, 0) << c.name << ": the clock went back";
        EXPECT_EQ(ahead, 0) << c.name << ": ahead of the wall clock";
        EXPECT_EQ(behind, 0) << c.name << ": further behind than the device holds";
        // A thread that runs late on a busy machine may hold the clock back
        // once or twice: without the wall clock it would move by every buffer.
        EXPECT_LE(jumps, 2) << c.name << ": moves by the device's buffers, not with the wall clock";
        double pace = (double)(last - first_heard) / (double)(wall - first_wall);
        EXPECT_NEAR(pace, 1.0, 0.05) << c.name;
        EXPECT_EQ(music_stop(m), 0);
        EXPECT_EQ(music_heard(m, &heard), MUSIC_ERR_STATE) << c.name << ": stopped";
        EXPECT_EQ(music_free_module(m), 0);
        EXPECT_EQ(music_close(), 0);
    }
    unsetenv("MOLVERN_WAV");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    int32_t device;
    music_set_defaults();
    music_detect(&device);
}

TEST(MusicErrors, TheTextIsThatOfTheLastFailure)
{
    // Two failures with the same code: the second's text, not the first's.
    ASSERT_EQ(music_set_defaults(), 0);
    int err = music_sync_timer(0);
    ASSERT_NE(err, 0);
    // The text is read before the next failing call, because that call replaces it.
    EXPECT_STREQ(music_error_text(err), "Invalid display refresh 0");
    // The code has to be the same as before, or the check below would say nothing about two
    // failures that share one.
    EXPECT_EQ(music_render_start(nullptr, 44100), err);
    EXPECT_STREQ(music_error_text(err), "Invalid argument");
}
