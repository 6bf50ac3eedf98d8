// The host window on a real X server (Xvfb, 1920 x 1080, no window
// manager), read back from the screen: how each scaling fills it, that
// Alt+Enter covers the screen and comes back, that a too large
// MOLVERN_SCALE is reduced, and that F12 is a screenshot request and not a
// key.  Run by tests/window.cmake under xvfb-run.
#include "host/host.h"
#include "video/video.h"
#include <SDL.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>   // after gtest: its macros (None, Bool) clash with gtest's names
#include <X11/Xutil.h>
#include <cstdlib>
#include <thread>

namespace {

// Source pixel (x, y) gets a colour of its own, never black.
void fill_pattern(uint8_t* fb)
{
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t* p = fb + (y * 512 + x) * 3;
            p[0] = (uint8_t)(x & 0xff);
            p[1] = (uint8_t)(y & 0xff);
            p[2] = (uint8_t)(128 | (x >> 8) << 1 | (y >> 8));
        }
}

struct Screen {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;   // 0xRRGGBB
    uint32_t at(int x, int y) const { return rgb[(size_t)y * w + x]; }
};

// What the X server shows, after the window has had time to be drawn.
Screen grab()
{
    for (int i = 0; i < 10; i++) {
        host_display_show();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    Screen s;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return s;
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img) {
        s.w = a.width;
        s.h = a.height;
        s.rgb.resize((size_t)s.w * s.h);
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++)
                s.rgb[(size_t)y * s.w + x] = (uint32_t)XGetPixel(img, x, y) & 0xffffff;
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return s;
}

uint32_t source_colour(int x, int y)
{
    return (uint32_t)(128 | (x >> 8) << 1 | (y >> 8)) << 16 | (uint32_t)(y & 0xff) << 8 | (x & 0xff);
}

// Checks that the screen shows the pattern as n x n squares with its top
// left corner at (x0, y0) and black everywhere else.
void expect_whole_squares(const Screen& s, int x0, int y0, int n)
{
    int wrong = 0;
    for (int y = 0; y < s.h && wrong < 5; y++)
        for (int x = 0; x < s.w && wrong < 5; x++) {
            bool inside = x >= x0 && y >= y0 && x < x0 + 512 * n && y < y0 + 384 * n;
            uint32_t want = inside ? source_colour((x - x0) / n, (y - y0) / n) : 0;
            if (s.at(x, y) != want) {
                ADD_FAILURE() << "screen pixel " << x << "," << y << " is " << std::hex << s.at(x, y)
                              << ", not " << want;
                wrong++;
            }
        }
}

SDL_Window* the_window()
{
    for (Uint32 id = 1; id < 64; id++)
        if (SDL_Window* w = SDL_GetWindowFromID(id))
            return w;
    return nullptr;
}

void push_key(SDL_Keycode k, Uint16 mod = KMOD_NONE)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class OnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server";
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("MOLVERN_SCALE");
        unsetenv("MOLVERN_SCALING");
        unsetenv("MOLVERN_FULLSCREEN");
    }
    void TearDown() override { host_display_close(); }
};

TEST_F(OnX, FullscreenAt1080pShowsWholeSquaresOfEveryPixel)
{
    setenv("MOLVERN_FULLSCREEN", "1", 1);
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    fill_pattern(fb);
    Screen s = grab();
    ASSERT_EQ(s.w, 1920);
    ASSERT_EQ(s.h, 1080);
    // 2 x 2 screen pixels for each source pixel, 1024 x 768 in the middle.
    expect_whole_squares(s, 448, 156, 2);
}

TEST_F(OnX, FitAndSmoothFillTheHeight)
{
    const struct {
        const char* scaling;
        bool exact_corners;   // nearest neighbour keeps the corner pixels' colours
    } cases[] = {{"fit", true}, {"smooth", false}};
    for (const auto& c : cases) {
        setenv("MOLVERN_SCALING", c.scaling, 1);
        setenv("MOLVERN_FULLSCREEN", "1", 1);
        uint8_t* fb = host_display_open();
        ASSERT_NE(fb, nullptr);
        fill_pattern(fb);
        Screen s = grab();
        ASSERT_EQ(s.w, 1920);
        // 1440 x 1080 from x = 240: black to the left and right of it.
        EXPECT_EQ(s.at(239, 540), 0u) << c.scaling;
        EXPECT_EQ(s.at(1680, 540), 0u) << c.scaling;
        EXPECT_NE(s.at(240, 540), 0u) << c.scaling;
        EXPECT_NE(s.at(1679, 540), 0u) << c.scaling;
        if (c.exact_corners) {
            EXPECT_EQ(s.at(240, 0), source_colour(0, 0));
            EXPECT_EQ(s.at(1679, 1079), source_colour(511, 383));
        }
        host_display_close();
    }
}

TEST_F(OnX, TooLargeScaleIsReduced)
{
    setenv("MOLVERN_SCALE", "3", 1);   // 1536 x 1152 does not fit 1080 rows
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    fill_pattern(fb);
    SDL_Window* w = the_window();
    ASSERT_NE(w, nullptr);
    int ww, wh, wx, wy;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 1024);
    EXPECT_EQ(wh, 768);
    Screen s = grab();
    SDL_GetWindowPosition(w, &wx, &wy);
    expect_whole_squares(s, wx, wy, 2);
}

TEST_F(OnX, AltEnterCoversTheScreenAndComesBack)
{
    setenv("MOLVERN_SCALE", "1", 1);
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    fill_pattern(fb);
    SDL_Window* w = the_window();
    ASSERT_NE(w, nullptr);
    Screen s = grab();
    int wx, wy;
    SDL_GetWindowPosition(w, &wx, &wy);
    expect_whole_squares(s, wx, wy, 1);

    // Fullscreen with no window manager: the whole screen, picture centred.
    push_key(SDLK_RETURN, KMOD_LALT);
    EXPECT_EQ(host_key_waiting(), 0);
    s = grab();
    expect_whole_squares(s, 448, 156, 2);

    // And back to the window as it was.
    push_key(SDLK_RETURN, KMOD_LALT);
    EXPECT_EQ(host_key_waiting(), 0);
    s = grab();
    expect_whole_squares(s, wx, wy, 1);
}

TEST_F(OnX, F12AsksForAShotAndIsNoKey)
{
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(host_display_shot_wanted(), 0);
    push_key(SDLK_F12);
    EXPECT_EQ(host_key_waiting(), 0);
    EXPECT_EQ(host_display_shot_wanted(), 1);
    EXPECT_EQ(host_display_shot_wanted(), 0);   // once per press
    push_key(SDLK_F11);                          // any other key still ends the run
    EXPECT_EQ(host_key_waiting(), 1);
}

}  // namespace
