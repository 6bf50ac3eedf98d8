// The host window that stands in for the display, run on SDL's dummy video
// driver: what the window shows is the frame buffer with its B, G, R bytes
// in the right places, and which window events count as a key.
#include "host/host.h"
#include "video/video.h"
#include <SDL.h>
#include <gtest/gtest.h>
#include "tests/sdl_fixture.h"
#include <cstdlib>

namespace {

class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("MOLVERN_SCALE", "1", 1);
        fb = host_display_open();
        ASSERT_NE(fb, nullptr) << SDL_GetError();
        while (host_key_waiting())   // nothing left over from a test before
            host_read_key();
    }
    void TearDown() override { host_display_close(); }

    uint8_t* fb = nullptr;
};

TEST_F(Display, ShowsTheFrameBufferInItsColours)
{
    // Three pixels of known colour, the rest grey.
    for (int i = 0; i < PICTURE_BYTES; i++)
        fb[i] = 0x80;
    const struct {
        int x, y;
        uint8_t b, g, r;
    } px[] = {{0, 0, 10, 20, 30}, {511, 0, 200, 100, 50}, {5, 383, 1, 2, 255}};
    for (const auto& p : px) {
        uint8_t* at = fb + (p.y * 512 + p.x) * 3;
        at[0] = p.b, at[1] = p.g, at[2] = p.r;
    }
    host_display_show();

    SDL_Window* w = the_window();
    ASSERT_NE(w, nullptr);
    int ww, wh;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 512);
    EXPECT_EQ(wh, 384);
    SDL_Surface* s = SDL_GetWindowSurface(w);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_LockSurface(s), 0);
    for (const auto& p : px) {
        Uint32 v = *(Uint32*)((uint8_t*)s->pixels + p.y * s->pitch + p.x * 4);
        Uint8 r, g, b;
        SDL_GetRGB(v, s->format, &r, &g, &b);
        EXPECT_EQ(r, p.r) << p.x << "," << p.y;
        EXPECT_EQ(g, p.g) << p.x << "," << p.y;
        EXPECT_EQ(b, p.b) << p.x << "," << p.y;
    }
    SDL_UnlockSurface(s);
}

TEST_F(Display, KeysModifiersAndAltEnter)
{
    // Modifiers alone and the host's Alt+Enter are not keys of the demo.
    push_key(SDLK_LALT);
    push_key(SDLK_LSHIFT);
    push_key(SDLK_RETURN, KMOD_LALT);
    EXPECT_EQ(host_key_waiting(), 0);
    push_key(SDLK_RETURN, KMOD_LALT);   // and back out of fullscreen
    EXPECT_EQ(host_key_waiting(), 0);

    // A key stays waiting until it is read.
    push_key(SDLK_a);
    EXPECT_EQ(host_key_waiting(), 1);
    EXPECT_EQ(host_key_waiting(), 1);
    EXPECT_EQ(host_read_key(), SDLK_a);
    EXPECT_EQ(host_key_waiting(), 0);

    // Closing the window ends the run as a key does.
    SDL_Event e = {};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_EQ(host_key_waiting(), 1);
    EXPECT_EQ(host_read_key(), -1);
}

TEST(DisplayLifecycle, CloseTwiceAndOpenAgain)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    uint8_t* a = host_display_open();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(host_display_open(), a);   // already open: the same buffer
    host_display_close();
    host_display_close();
    host_display_show();                 // no window: nothing happens
    uint8_t* b = host_display_open();
    EXPECT_EQ(b, a);
    host_display_close();
    EXPECT_NE(host_display_open_null(), nullptr);
    host_display_show();
}

TEST(DisplayLifecycle, NoDisplayAtAllIsNull)
{
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    EXPECT_EQ(host_display_open(), nullptr);
    host_display_close();
    // An X display that is not there: SDL would fall back to a driver that
    // shows nothing, which is no display either.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":9876", 1);
    EXPECT_EQ(host_display_open(), nullptr);
    host_display_close();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

TEST(DisplayLayout, WholeMultiplesOrTheLargest4By3)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("MOLVERN_SCALE", "1", 1);
    const struct {
        const char* scaling;
        int w, h, x, y, pw, ph;
    } cases[] = {
        {"integer", 1920, 1080, 448, 156, 1024, 768},
        {"integer", 1366, 768, 171, 0, 1024, 768},
        {"integer", 1535, 1151, 255, 191, 1024, 768},   // one pixel short of 3x
        {"integer", 400, 400, 0, 50, 400, 300},        // below 1x: the largest 4:3
        {"fit", 1920, 1080, 240, 0, 1440, 1080},
        {"smooth", 1000, 1000, 0, 125, 1000, 750},
        {"bogus", 1920, 1080, 448, 156, 1024, 768},    // reported, integer
    };
    for (const auto& c : cases) {
        setenv("MOLVERN_SCALING", c.scaling, 1);
        ASSERT_NE(host_display_open(), nullptr);
        int x, y, pw, ph;
        host_display_layout(c.w, c.h, &x, &y, &pw, &ph);
        EXPECT_EQ(x, c.x) << c.scaling << " " << c.w << "x" << c.h;
        EXPECT_EQ(y, c.y) << c.scaling << " " << c.w << "x" << c.h;
        EXPECT_EQ(pw, c.pw) << c.scaling << " " << c.w << "x" << c.h;
        EXPECT_EQ(ph, c.ph) << c.scaling << " " << c.w << "x" << c.h;
        host_display_close();
    }
    unsetenv("MOLVERN_SCALING");
}

}  // namespace
