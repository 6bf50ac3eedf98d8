// The VESA access against scripted BIOSes.
#include "video/video.h"
#include "host/dpmi.h"
#include "demo/demo.h"
#include "tests/support.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One mode the scripted BIOS offers. The number appears in the 4F00h mode list, the size and depth
// in the 4F01h block. real_mode_int reads the vector afresh on each call, so a test may change the
// modes between calls.
struct FakeMode {
    uint16_t number, width, height;
    uint8_t bits;
};

// One scripted BIOS: what it answers and what it was asked.
struct Fake {
    uint32_t version = 0x0200;
    std::string oem = "FAKE OEM", vendor = "vendor", product = "product", revision = "rev";
    std::vector<FakeMode> modes;
    size_t extra_mode_entries = 0;      // filler entries that make the list long
    // A value of 1 makes AX 014Fh, the same answer no_controller gives; only the filled-in block
    // tells the two cases apart.
    uint32_t ah_4f00 = 0;               // AH answered to 4F00h
    bool no_controller = false;
    bool map_fails = false;
    // What happened:
    int allocated = 0, freed = 0, outstanding = 0;
    // BX of each 4F02h call in order, so the size also counts the mode sets.
    std::vector<uint32_t> set_mode_bx;
    int text_mode_sets = 0, unmaps = 0;
    uint32_t mapped_physical = 0, mapped_size = 0;
    uint32_t line_length_set = 0;
};

// The service callbacks are plain functions without a context argument, so they reach the current
// test's Fake through this pointer.
Fake* fake;
// Plays real-mode memory: the exchange block and the fake ROM from 0xC0000 up are both offsets
// into this vector.
std::vector<uint8_t> low(LOW_MEMORY_BYTES);
uint8_t frame_buffer[PICTURE_BYTES];

void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, v); put16(p + 2, v >> 16); }
uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

uint32_t rom_at;
// Appends n bytes to the fake ROM and returns their far pointer, segment in the high word. After
// "FAKE OEM" and its zero, 9 bytes, rom_at is 0xC0009 and the next item is returned as 0xC0000009,
// that is C000:0009. Each successful 4F00h call rewinds rom_at, so it overwrites the strings of
// the one before.
uint32_t rom_put(const void* data, size_t n)
{
    uint32_t far = (0xC000u << 16) | (rom_at - 0xC0000u);
    std::memcpy(&low[rom_at], data, n);
    rom_at += (uint32_t)n;
    return far;
}

int alloc_dos(uint16_t paragraphs, uint16_t* segment, uint16_t* selector)
{
    // 32 paragraphs of 16 bytes make the 512 bytes that the 4F00h answer clears.
    EXPECT_EQ(paragraphs, 32);
    fake->allocated++;
    fake->outstanding++;
    *segment = 0x2000;
    *selector = 0x77;
    return 0;
}

int free_dos(uint16_t selector)
{
    EXPECT_EQ(selector, 0x77);
    fake->freed++;
    fake->outstanding--;
    return 0;
}

int real_mode_int(uint8_t number, DpmiRegs* r)
{
    EXPECT_EQ(number, 0x10);
    EXPECT_EQ(r->ss, 0);
    EXPECT_EQ(r->sp, 0);
    // Segment times 16 plus offset: segment 0x2000 from alloc_dos with offset 0 gives
    // low[0x20000].
    uint8_t* block = &low[(uint32_t)r->es * 16 + r->edi];
    if ((r->eax & 0xffff) == 0x4F00) {
        // Returns with the block untouched, so it still holds the caller's "VBE2" and never gets
        // the "VESA" signature.
        if (fake->no_controller) {
            r->eax = 0x014F;
            return 0;
        }
        // The caller must put this signature in the block to ask for the VBE 2.0 fields; it has to
        // be checked before the memset wipes it.
        EXPECT_EQ(0, std::memcmp(block, "VBE2", 4));
        std::memset(block, 0, 512);
        rom_at = 0xC0000;
        std::memcpy(block, "VESA", 4);
        put16(block + 4, fake->version);
        put32(block + 6, rom_put(fake->oem.c_str(), fake->oem.size() + 1));
        std::vector<uint8_t> list;
        // Each filler entry is mode 0x0100, low byte first. No test scripts that number as a
        // FakeMode, so a 4F01h query for it would fail.
        for (size_t i = 0; i < fake->extra_mode_entries; i++)
            list.push_back(0x00), list.push_back(0x01);
        for (auto& m : fake->modes)
            list.push_back((uint8_t)m.number), list.push_back((uint8_t)(m.number >> 8));
        list.push_back(0xff), list.push_back(0xff);
        put32(block + 14, rom_put(list.data(), list.size()));
        // Below 2.0 the far pointers at 22, 26 and 30 stay zero from the memset.
        if (fake->version >= 0x0200) {
            put32(block + 22, rom_put(fake->vendor.c_str(), fake->vendor.size() + 1));
            put32(block + 26, rom_put(fake->product.c_str(), fake->product.size() + 1));
            put32(block + 30, rom_put(fake->revision.c_str(), fake->revision.size() + 1));
        }
        r->eax = (fake->ah_4f00 << 8) | 0x4F;
        return 0;
    }
    if ((r->eax & 0xffff) == 0x4F01) {
        for (auto& m : fake->modes)
            if (m.number == (r->ecx & 0xffff)) {
                std::memset(block, 0, 256);
                put16(block + 18, m.width);
                put16(block + 20, m.height);
                block[25] = m.bits;
                // The address carries the mode number, so a test can tell whose frame buffer was
                // mapped: mode 0x120 gives 0xE0000120.
                put32(block + 40, 0xE0000000u + m.number);
                r->eax = 0x004F;
                return 0;
            }
        r->eax = 0x0100;   // AL is not 0x4F: the call failed
        return 0;
    }
    r->eax = 0x0100;
    return 0;
}

int map_physical(uint32_t physical, uint32_t size, uint8_t** linear)
{
    // Recorded ahead of the failure exit, so a refused mapping still shows what was asked for;
    // *linear is then left unwritten.
    fake->mapped_physical = physical;
    fake->mapped_size = size;
    if (fake->map_fails)
        return 1;
    *linear = frame_buffer;
    return 0;
}

int unmap_physical(uint8_t* linear)
{
    EXPECT_EQ(linear, frame_buffer);
    fake->unmaps++;
    return 0;
}

void video_int(DpmiRegs* r)
{
    uint32_t ax = r->eax & 0xffff;
    if (ax == 0x4F02) {
        fake->set_mode_bx.push_back(r->ebx);
        r->eax = 0x004F;
    } else if (ax == 0x4F06) {
        fake->line_length_set = r->ecx;
        r->eax = 0x004F;
    } else if (ax == 0x0003) {
        fake->text_mode_sets++;
    }
}

// The initialisers are positional and must follow the field order of DpmiServices. SetUp fills in
// low_memory.
DpmiServices fake_services = {alloc_dos, free_dos, real_mode_int, map_physical, unmap_physical,
                              video_int, nullptr};

// Installs the fake services around each test. GoogleTest builds a new fixture per test, so the
// counters start from zero; the two modes set here are a default that a test may replace before it
// calls the VESA code.
struct Vesa : ::testing::Test {
    Fake f;
    void SetUp() override
    {
        fake = &f;
        fake_services.low_memory = low.data();
        dpmi = &fake_services;
        f.modes = {{0x101, 640, 480, 8}, {0x130, 512, 384, 24}};
    }
    void TearDown() override
    {
        // Must run while the fake table is still installed, so that unmapping and the return to
        // text mode reach this Fake and not the host. The buffer check after it covers failing
        // tests of detection and mode setting too.
        vbe_close();
        EXPECT_EQ(f.outstanding, 0) << "exchange buffer not freed";
        dpmi = &host_dpmi;
    }
};

std::string item(const uint8_t* info, int field)
{
    return (const char*)vbe_string(get32(info + field));
}

} // namespace

TEST_F(Vesa, DetectCopiesTheBlockAndItsStrings)
{
    const uint8_t* info = vbe_detect();
    ASSERT_TRUE(info);
    EXPECT_EQ(get16(info + 4), 0x0200u);
    EXPECT_EQ(item(info, 6), "FAKE OEM");
    EXPECT_EQ(item(info, 22), "vendor");
    EXPECT_EQ(item(info, 26), "product");
    EXPECT_EQ(item(info, 30), "rev");
    const uint8_t* list = vbe_string(get32(info + 14));
    EXPECT_EQ(get16(list), 0x101u);
    EXPECT_EQ(get16(list + 2), 0x130u);
    EXPECT_EQ(get16(list + 4), 0xFFFFu);
    EXPECT_EQ(f.allocated, 1);
}

TEST_F(Vesa, OldBiosSharesOneEmptyString)
{
    f.version = 0x0102;
    const uint8_t* info = vbe_detect();
    ASSERT_TRUE(info);
    EXPECT_EQ(get16(info + 4), 0x0102u);
    // All three fields must hold one and the same far pointer, and the last check shows that it
    // resolves to an empty string.
    EXPECT_EQ(get32(info + 22), get32(info + 26));
    EXPECT_EQ(get32(info + 26), get32(info + 30));
    EXPECT_EQ(item(info, 22), "");
}

TEST_F(Vesa, NonZeroAhWithTheSignatureIsAccepted)
{
    f.ah_4f00 = 0x01;
    EXPECT_TRUE(vbe_detect());
}

TEST_F(Vesa, NoControllerFails)
{
    f.no_controller = true;
    EXPECT_FALSE(vbe_detect());
    EXPECT_FALSE(vbe_set_mode(512, 384, 24));
    // Two failing calls take two buffers in all; TearDown then checks that both were given back.
    EXPECT_EQ(f.allocated, 2);
}

TEST_F(Vesa, VortexRule)
{
    // The version is lowered only when a 3.0 BIOS has an OEM string beginning with "VORTEX":
    // longer text still matches, one letter less does not, and a 2.0 BIOS keeps its number.
    struct { uint32_t version; const char* oem; uint32_t reported; } cases[] = {
        {0x0300, "VORTEX graphics", 0x0102},
        {0x0300, "VORTEX", 0x0102},
        {0x0200, "VORTEX graphics", 0x0200},
        {0x0300, "VORTE", 0x0300},
    };
    for (auto& c : cases) {
        f.version = c.version;
        f.oem = c.oem;
        const uint8_t* info = vbe_detect();
        ASSERT_TRUE(info);
        EXPECT_EQ(get16(info + 4), c.reported) << c.oem << " " << c.version;
    }
}

TEST_F(Vesa, OverflowingModeListFailsWithoutWritingPastTheStorage)
{
    f.extra_mode_entries = 600;       // 1,200 bytes of list
    EXPECT_FALSE(vbe_detect());
    // Just fits: 1,023 bytes in all (list, OEM string, three strings).
    f.extra_mode_entries = 0;
    f.modes.clear();
    f.oem = "";
    f.vendor = f.product = "";
    size_t strings = 3 + f.revision.size() + 1;   // oem, vendor, product, revision with their zeros
    size_t list_bytes = 1023 - strings;
    // The revision "rev" makes strings 7, so the list gets 1,016 bytes: 507 fillers and the end
    // marker. The list is always even and the strings odd, so 1,024 itself cannot be hit; 1,023
    // and 1,025 are the nearest totals on either side.
    ASSERT_EQ(list_bytes % 2, 0u);
    f.extra_mode_entries = list_bytes / 2 - 1;
    EXPECT_TRUE(vbe_detect());
    f.extra_mode_entries++;         // one word more: 1,025 bytes needed
    EXPECT_FALSE(vbe_detect());
}

TEST_F(Vesa, SetModeTakesTheFirstMatchAndMapsItsFrameBuffer)
{
    f.modes = {{0x101, 640, 480, 8}, {0x120, 512, 384, 24}, {0x121, 512, 384, 24}};
    VideoMode* m = vbe_set_mode(512, 384, 24);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mode, 0x120);
    EXPECT_EQ(m->width, 512);
    EXPECT_EQ(m->height, 384);
    EXPECT_EQ(m->bits_per_pixel, 24);
    EXPECT_EQ(m->bytes_per_pixel, 3);
    EXPECT_EQ(m->frame_buffer, frame_buffer);
    ASSERT_EQ(f.set_mode_bx.size(), 1u);
    // Mode 0x120 with bit 14 set, the VBE request for a linear frame buffer.
    EXPECT_EQ(f.set_mode_bx[0], 0x4120u);
    EXPECT_EQ(f.mapped_physical, 0xE0000120u);
    EXPECT_EQ(f.mapped_size, 0x3FFFFFu);
    EXPECT_EQ(f.line_length_set, 512u);
    // A second set is refused and leaves the first in place.
    EXPECT_FALSE(vbe_set_mode(640, 480, 8));
    // 640 x 480 x 8 is in the list, so the refusal comes from the mode already set and not from a
    // failed search; no further 4F02h is issued.
    EXPECT_EQ(f.set_mode_bx.size(), 1u);
    EXPECT_EQ(f.unmaps, 0);
    vbe_close();
    EXPECT_EQ(f.unmaps, 1);
    EXPECT_EQ(f.text_mode_sets, 1);
    vbe_close();                      // nothing set: does nothing at all
    EXPECT_EQ(f.unmaps, 1);
    EXPECT_EQ(f.text_mode_sets, 1);
}

TEST_F(Vesa, SetModeFailures)
{
    f.modes = {{0x101, 640, 480, 8}};
    EXPECT_FALSE(vbe_set_mode(512, 384, 24));        // no such mode
    EXPECT_TRUE(f.set_mode_bx.empty());
    f.modes = {{0x101, 640, 480, 8}, {0x130, 512, 384, 24}};
    f.map_fails = true;
    EXPECT_FALSE(vbe_set_mode(512, 384, 24));        // the mode stays set, the flag does not
    // The 4F02h call was made before the mapping failed. Since no mode counts as set, vbe_close
    // must not switch to text mode.
    EXPECT_EQ(f.set_mode_bx.size(), 1u);
    vbe_close();
    EXPECT_EQ(f.text_mode_sets, 0);
}

TEST_F(Vesa, ModeInfoCopiesTheBlock)
{
    uint8_t block[256];
    EXPECT_EQ(vbe_mode_info(0x130, block), 1);
    EXPECT_EQ(get16(block + 18), 512u);
    EXPECT_EQ(vbe_mode_info(0x999, block), 0);
}

// The demo's start-up against BIOSes that fail in each of the three ways:
// the VARNEK line, status 0, and no closing line.
TEST_F(Vesa, StartUpEndsOnEachDisplayFailure)
{
    std::string data = std::string(MOLVERN_BINARY_DIR) + "/data";
    if (access((data + "/short.xm").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no generated data tree at " << data;
    // Builds a working directory laid out as the demo expects it, with the short module copied
    // under the name of the real music file.
    std::string dir = scratch_dir("vesa_startup");
    std::string make = "ln -s '" + data + "/asc' '" + dir + "/asc' && ln -s '" + data + "/jpg' '" + dir +
                       "/jpg' && cp '" + data + "/short.xm' '" + dir + "/molvern6.xm'";
    ASSERT_EQ(std::system(make.c_str()), 0);

    struct { const char* name; uint32_t version; bool no_controller; bool has_mode; const char* line; } cases[] = {
        {"no controller", 0x0200, true, true, ">>> VARNEK Error : Can't find VESA bios extentions.\n"},
        {"VBE 1.2", 0x0102, false, true, ">>> VARNEK Error : VESA bios extention 2.0 or better needed.\n"},
        {"no 512 x 384 x 24", 0x0200, false, false, ">>> VARNEK Error : Mode not supported. Try univbe.\n"},
    };
    for (auto& c : cases) {
        f.version = c.version;
        f.no_controller = c.no_controller;
        // The first two cases do offer the wanted mode, so only the missing controller or the old
        // version can stop them. The third offers the right size at 16 bits, so the depth alone
        // rules it out.
        f.modes = {{0x101, 640, 480, 8}};
        if (c.has_mode)
            f.modes.push_back({0x130, 512, 384, 24});
        if (!c.has_mode)
            f.modes.push_back({0x131, 512, 384, 16});
        std::string out = dir + "/out.txt";
        // Text still buffered at the fork would be duplicated in the child and could be printed
        // twice.
        std::fflush(stdout);
        // The child inherits the fake services through dpmi, while its chdir, redirected stdout
        // and environment change leave the test process alone.
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout))
                _exit(90);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            char name[] = "molvern";
            char* argv[] = {name, nullptr};
            int status = demo_main(1, argv);
            std::fflush(stdout);
            // _exit skips the exit handlers inherited from the test process, so stdout has to be
            // flushed by hand first. Status 90 above marks a failed set-up, distinct from the 0
            // expected here.
            _exit(status);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
        std::vector<uint8_t> bytes = read_file(out);
        std::string text(bytes.begin(), bytes.end());
        // Searching for both lines as one string also proves that nothing is printed between them.
        EXPECT_NE(text.find(std::string(">>> Loading vesa bios extension...\n") + c.line), std::string::npos)
            << c.name << ":\n" << text;
        EXPECT_EQ(text.find("Serving mankind"), std::string::npos) << c.name;
        // First and last occurrence coincide, so the error line is printed once and no second one
        // follows.
        EXPECT_EQ(text.find("VARNEK"), text.rfind("VARNEK")) << c.name;
    }
}
