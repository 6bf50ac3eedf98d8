// The display: an SDL2 window stands in for the 512 x 384 x 24 VESA mode.
// The demo writes whole Pictures into frame_buffer, exactly as it wrote the
// card's linear frame buffer; once per shown frame that block is converted
// into a streaming XRGB8888 texture (the renderers' own format: SDL converts
// 24-bit textures slowly) and presented with vertical sync, so nothing tears.
// A frame is shown when the program says it is complete (host_display_show),
// never at the presents inside it: the window shows one picture per frame,
// the one the renderer writes.
//
// The window opens at the largest whole multiple of 512 x 384 that fits the
// usable part of the screen with its decorations (MOLVERN_SCALE=N sets N,
// reduced when it would not fit) and can be resized.  How the picture fills
// the window or the screen is MOLVERN_SCALING's: "integer" (the default) the
// largest whole multiple that fits, so every source pixel is the same square
// of screen pixels, in black borders; "fit" the largest 4:3 rectangle,
// nearest neighbour; "smooth" the same, filtered linearly.  Alt+Enter
// toggles desktop fullscreen (MOLVERN_FULLSCREEN=1 starts there); F12 asks
// the program for a screenshot.  Neither is a key of the demo.
//
// The remaster asks for frames of its own size (host_display_frames): they
// replace the Picture and are shown at their size, centred, in black.
//
// SDL_VIDEODRIVER=dummy or offscreen, asked for by name, gives the same
// window with nothing on a screen; SDL falling back to one of them by itself
// (a DISPLAY that cannot be reached) is reported as no display.
#include "host/host.h"
#include "host/keys_local.h"
#include "base/base.h"
#include <SDL.h>
#ifdef MOLVERN_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// ---- module state ----
// On a cache line, as the Pictures copied into it are: copies between
// blocks aligned differently run slower, and where the link happened to
// put the block would decide how much.
alignas(64) static uint8_t frame_buffer[PICTURE_BYTES];   // the display: Picture layout, BGR bytes, rows of 1,536
static SDL_Window* window;                    // null while no window is open
static SDL_Renderer* renderer;
static SDL_Texture* texture;                  // 512 x 384 XRGB8888, streaming
static int video_started;                     // 1 while the SDL video subsystem is ours
static int fullscreen;                        // 1 in desktop fullscreen
static int show_failed;                       // a failed update was reported once
static int scaling;                           // SCALE_INTEGER, SCALE_FIT or SCALE_SMOOTH
static int64_t frames_shown;                  // host_display_show calls with a window
static int shot_wanted;                       // F12 pressed since the last host_display_shot_wanted
static SDL_Rect windowed;                     // the window's place before fullscreen, for going back
static uint8_t* frames;                       // the remaster's frame buffer (frames_w x frames_h), or null
static int frames_w, frames_h;
static int64_t pace_period;   // ns between paced presents, 0: each at once (host_display_pace)
static int pace_vsync;        // the paced presents wait for the retrace
static int64_t next_show;     // when the next paced present is due (monotonic ns)
static int64_t last_show;     // when the last present returned, 0 before the first
static int64_t present_cost;   // how long a present that does not wait takes (a running mean)
static int late_run;           // paced presents with vertical sync back after their time, in a row
static int64_t late_least;     // the least they were late by

enum { WIDTH = 512, HEIGHT = 384 };
enum { SCALE_INTEGER, SCALE_FIT, SCALE_SMOOTH };

// ---- internal helpers ----

// The usable part of the screen the window is on (without panels and docks).
static int usable_area(SDL_Rect* r)
{
    int d = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (d < 0)
        d = 0;
    return SDL_GetDisplayUsableBounds(d, r) == 0 || SDL_GetDisplayBounds(d, r) == 0;
}

// The largest whole multiple of 512 x 384 that fits w x h with the given
// decorations around it, at least 1.
static int fitting_scale(int w, int h, int top, int left, int bottom, int right)
{
    int a = (w - left - right) / WIDTH, b = (h - top - bottom) / HEIGHT;
    int n = a < b ? a : b;
    return n < 1 ? 1 : n;
}

static int scaling_from_env()
{
    const char* text = std::getenv("MOLVERN_SCALING");
    if (!text || !*text || !std::strcmp(text, "integer"))
        return SCALE_INTEGER;
    if (!std::strcmp(text, "fit"))
        return SCALE_FIT;
    if (!std::strcmp(text, "smooth"))
        return SCALE_SMOOTH;
    std::fprintf(stderr, "display: ignoring MOLVERN_SCALING='%s' (integer, fit or smooth)\n", text);
    return SCALE_INTEGER;
}

// A driver that shows nothing, which SDL took because no real one started.
static int fell_back_to_nothing()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") && std::strcmp(driver, "dummy")))
        return 0;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return !asked || SDL_strcasecmp(asked, driver) != 0;
}

// Where the picture goes in an output of w x h pixels.
void host_display_layout(int w, int h, int* x, int* y, int* pw, int* ph)
{
    if (frames && frames_w <= w && frames_h <= h) {
        // The remaster's frames are drawn at the size they are shown at.
        *pw = frames_w;
        *ph = frames_h;
        *x = (w - *pw) / 2;
        *y = (h - *ph) / 2;
        return;
    }
    int n = w / WIDTH < h / HEIGHT ? w / WIDTH : h / HEIGHT;
    if (scaling == SCALE_INTEGER && n >= 1) {
        *pw = WIDTH * n;
        *ph = HEIGHT * n;
    } else if ((int64_t)w * HEIGHT <= (int64_t)h * WIDTH) {   // a window smaller than 1x, or fit
        *pw = w;
        *ph = (int)((int64_t)w * HEIGHT / WIDTH);
    } else {
        *ph = h;
        *pw = (int)((int64_t)h * WIDTH / HEIGHT);
    }
    *x = (w - *pw) / 2;
    *y = (h - *ph) / 2;
}

// On an X server with no window manager nobody carries out SDL's requests to
// go fullscreen or back: the window is then put where SDL believes it is.
static void place_without_wm()
{
#ifdef MOLVERN_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    ::Display* d = info.info.x11.display;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        int r = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType,
                                   &type, &format, &items, &after, &data);
        if (data)
            XFree(data);
        if (r == Success && items > 0)
            return;   // a window manager: it places the window
    }
    int x, y, w, h;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    XMoveResizeWindow(d, info.info.x11.window, x, y, (unsigned)w, (unsigned)h);
    XRaiseWindow(d, info.info.x11.window);
    XSync(d, False);
#endif
}

// The window's title bar and frame.  A window manager reports them a moment
// after the window is mapped; when the window is close to the screen's size
// they are waited for (a fifth of a second at most: with no window manager
// they never come).
static void decorations(int wait, int* top, int* left, int* bottom, int* right)
{
    for (int i = 0;; i++) {
        if (SDL_GetWindowBordersSize(window, top, left, bottom, right) != 0)
            *top = *left = *bottom = *right = 0;
        if (*top || *left || *bottom || *right || !wait || i == 20)
            return;
        SDL_PumpEvents();
        SDL_Delay(10);
    }
}

// Desktop fullscreen on and off; the window comes back where it was.
static void set_fullscreen(int on)
{
    if (on) {
        SDL_GetWindowPosition(window, &windowed.x, &windowed.y);
        SDL_GetWindowSize(window, &windowed.w, &windowed.h);
    }
    if (SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        std::fprintf(stderr, "display: cannot %s fullscreen (%s)\n", on ? "enter" : "leave",
                     SDL_GetError());
        return;
    }
    fullscreen = on;
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    if (!on && windowed.w > 0) {
        SDL_SetWindowSize(window, windowed.w, windowed.h);
        SDL_SetWindowPosition(window, windowed.x, windowed.y);
    }
    place_without_wm();
}

static int make_texture()
{
    if (texture)
        SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING,
                                frames ? frames_w : WIDTH, frames ? frames_h : HEIGHT);
    if (!texture) {
        std::fprintf(stderr, "display: cannot create the frame texture (%s)\n", SDL_GetError());
        return 0;
    }
    SDL_ScaleMode m = scaling == SCALE_SMOOTH ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    if (SDL_SetTextureScaleMode(texture, m) != 0)
        std::fprintf(stderr, "display: cannot choose the scaling filter (%s)\n", SDL_GetError());
    return 1;
}

// Copies the texture into its place in the window, black around it, and
// presents it (waiting for the retrace when vsync is on).
static void present()
{
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0)
        SDL_GetWindowSize(window, &w, &h);
    SDL_Rect to;
    host_display_layout(w, h, &to.x, &to.y, &to.w, &to.h);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture)
        SDL_RenderCopy(renderer, texture, nullptr, &to);
    SDL_RenderPresent(renderer);
}

// A present at its time on the schedule host_display_pace set, made as
// long before its time as presents have been taking, so that it is on the
// screen at it.  With vertical sync it is made a little earlier still and
// may wait for the retrace.  Presents that come back after their time, four
// in a row, met retraces later than the schedule's: the schedule moves to
// them (a display whose rate is not quite the one it reports is followed,
// not beaten against).  Where vertical sync waits for nothing (Xvfb) a
// present is late only now and then, when the machine is busy, and the
// clock keeps the schedule.  A present more than a period late starts the
// schedule again from itself.
static void paced_present()
{
    int64_t margin = pace_vsync ? (pace_period / 8 < 2000000 ? pace_period / 8 : 2000000) : 0;
    int64_t wake = next_show - present_cost - margin;
    if (wake - clock_ns() > 0) {
        struct timespec t = {(time_t)(wake / 1000000000), (long)(wake % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) { }
    }
    int64_t start = clock_ns();
    present();
    int64_t now = clock_ns();
    int64_t late = now - next_show;
    if (pace_vsync && late > 500000) {
        late_least = late_run++ && late_least < late ? late_least : late;
        if (late_run == 4) {
            next_show += late_least;   // the retraces' time
            late_run = 0;
        }
    } else {
        late_run = 0;
        int64_t took = now - start < pace_period / 2 ? now - start : pace_period / 2;
        present_cost += (took - present_cost) / 8;
    }
    if (now - next_show > pace_period)
        next_show = now;
    next_show += pace_period;
}

// Modifier and lock keys alone put nothing in a keyboard buffer, so they do
// not end the run (and Alt must be free to start Alt+Enter).
static int modifier_only(SDL_Keycode k)
{
    switch (k) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI:
    case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK: case SDLK_MODE:
        return 1;
    default:
        return 0;
    }
}

static void handle(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_QUIT:
        host_key_note(-1);
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            host_key_note(-1);
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            present();
        break;
    case SDL_RENDER_DEVICE_RESET:
        // The textures went with the device; the next frame refills a new one.
        make_texture();
        break;
    case SDL_KEYDOWN: {
        SDL_Keycode k = e.key.keysym.sym;
        if ((k == SDLK_RETURN || k == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT)) {
            if (!e.key.repeat)
                set_fullscreen(!fullscreen);
        } else if (k == SDLK_F12) {
            if (!e.key.repeat)
                shot_wanted = 1;
        } else if (!modifier_only(k)) {
            host_key_note(k);
        }
        break;
    }
    default:
        break;
    }
}

// The window at `scale` times the picture's size; on failure says so and
// gives up the display.
static int open_window(int scale, Uint32 flags)
{
    window = SDL_CreateWindow("molvern", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              WIDTH * scale, HEIGHT * scale, flags);
    if (window)
        return 1;
    std::fprintf(stderr, "display: cannot open a %d x %d window (%s)\n", WIDTH * scale, HEIGHT * scale,
                 SDL_GetError());
    host_display_close();
    return 0;
}

// ---- public routines ----

uint8_t* host_display_open()
{
    if (window)
        return frame_buffer;
    // The keyboard's signal handlers restore the terminal; SDL must not take
    // SIGINT and SIGTERM over.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "display: cannot start SDL video (%s)\n", SDL_GetError());
        return nullptr;
    }
    video_started = 1;
    if (fell_back_to_nothing()) {
        const char* x = std::getenv("DISPLAY");
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        std::fprintf(stderr, "display: no window can be shown here (DISPLAY='%s', WAYLAND_DISPLAY='%s' "
                             "cannot be reached); SDL_VIDEODRIVER=dummy runs without a window\n",
                     x ? x : "", wl ? wl : "");
        host_display_close();
        return nullptr;
    }
    scaling = scaling_from_env();
    int asked = env_int("display", "MOLVERN_SCALE", 0, 1, 64);
    SDL_Rect area;
    int have_area = usable_area(&area);
    int scale = asked ? asked : have_area ? fitting_scale(area.w, area.h, 0, 0, 0, 0) : 1;
    fullscreen = env_int("display", "MOLVERN_FULLSCREEN", 0, 0, 1);
    Uint32 flags = SDL_WINDOW_RESIZABLE | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!open_window(scale, flags))
        return nullptr;
    // The decorations are known once the window is on the screen: with them
    // it must still fit the usable area (a title bar must not push the
    // picture's bottom off the screen).
    // SDL's drivers that show nothing have no window manager to wait for.
    int top = 0, left = 0, bottom = 0, right = 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    int shown = !driver || (SDL_strcmp(driver, "dummy") != 0 && SDL_strcmp(driver, "offscreen") != 0);
    decorations(shown && have_area && !fullscreen && (WIDTH * scale + 64 > area.w || HEIGHT * scale + 64 > area.h),
                &top, &left, &bottom, &right);
    int fits = have_area ? fitting_scale(area.w, area.h, top, left, bottom, right) : scale;
    if (scale > fits) {
        if (asked)
            std::fprintf(stderr, "display: MOLVERN_SCALE=%d makes a %d x %d window, larger than the "
                                 "screen's usable %d x %d; using %d\n", asked, WIDTH * asked,
                         HEIGHT * asked, area.w, area.h, fits);
        // Made again at its size: a window moved and resized at once ends
        // up in the wrong place on some X servers.
        scale = fits;
        SDL_DestroyWindow(window);
        if (!open_window(scale, flags))
            return nullptr;
    }

    windowed = SDL_Rect{0, 0, 0, 0};
    SDL_SetWindowMinimumSize(window, WIDTH / 2, HEIGHT / 2);
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer) {
        std::fprintf(stderr, "display: no renderer with vertical sync (%s); frames may tear\n",
                     SDL_GetError());
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    if (!renderer) {
        std::fprintf(stderr, "display: cannot create a renderer (%s)\n", SDL_GetError());
        host_display_close();
        return nullptr;
    }
    if (!make_texture()) {
        host_display_close();
        return nullptr;
    }
    if (fullscreen)
        SDL_ShowCursor(SDL_DISABLE);
    show_failed = 0;
    shot_wanted = 0;
    std::memset(frame_buffer, 0, sizeof frame_buffer);   // a new mode starts black
    host_display_show();
    if (fullscreen)
        place_without_wm();
    return frame_buffer;
}

uint8_t* host_display_open_null()
{
    return frame_buffer;
}

void host_display_show()
{
    if (!window)
        return;
    void* pixels;
    int pitch;
    if (texture && SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
        // B, G, R bytes become one little-endian XRGB word: the same three
        // bytes with an unused fourth after them.
        int w = frames ? frames_w : WIDTH, h = frames ? frames_h : HEIGHT;
        const uint8_t* from = frames ? frames : frame_buffer;
        for (int y = 0; y < h; y++) {
            const uint8_t* s = from + (size_t)y * (w * 3);
            uint32_t* d = (uint32_t*)((uint8_t*)pixels + (size_t)y * pitch);
            for (int x = 0; x < w; x++, s += 3)
                d[x] = 0xFF000000u | (uint32_t)s[2] << 16 | (uint32_t)s[1] << 8 | s[0];
        }
        SDL_UnlockTexture(texture);
    } else if (!show_failed) {
        std::fprintf(stderr, "display: cannot update the frame texture (%s)\n", SDL_GetError());
        show_failed = 1;
    }
    if (pace_period)
        paced_present();
    else
        present();
    last_show = clock_ns();
    frames_shown++;
    host_display_pump();
}

void host_display_presented(const uint8_t*) { }

int64_t host_display_shown()
{
    return frames_shown;
}

// The window's or the screen's output size now, in pixels.
static void output_size(int* width, int* height)
{
    int w = 0, h = 0;
    if (renderer && SDL_GetRendererOutputSize(renderer, &w, &h) != 0)
        w = h = 0;
    if (window && (w <= 0 || h <= 0))
        SDL_GetWindowSize(window, &w, &h);
    if (w <= 0 || h <= 0) {
        w = WIDTH;
        h = HEIGHT;
    }
    *width = w;
    *height = h;
}

void host_display_wide_area(int* width, int* height)
{
    int w, h;
    output_size(&w, &h);
    if ((int64_t)w * 3 < (int64_t)h * 4) {
        host_display_area(width, height);
        return;
    }
    *height = h;
    *width = (int64_t)w * 9 > (int64_t)h * 16 ? (int)((int64_t)h * 16 / 9) : w;
}

void host_display_area(int* width, int* height)
{
    int w, h;
    output_size(&w, &h);
    if ((int64_t)w * HEIGHT <= (int64_t)h * WIDTH) {
        *width = w;
        *height = (int)((int64_t)w * HEIGHT / WIDTH);
    } else {
        *height = h;
        *width = (int)((int64_t)h * WIDTH / HEIGHT);
    }
}

uint8_t* host_display_frames(int width, int height)
{
    if (width <= 0 || height <= 0) {
        std::free(frames);
        frames = nullptr;
        if (renderer)
            make_texture();
        return frame_buffer;
    }
    uint8_t* made = (uint8_t*)std::calloc((size_t)width * height, 3);
    if (!made) {
        std::fprintf(stderr, "display: no memory for %d x %d frames\n", width, height);
        return nullptr;
    }
    std::free(frames);
    frames = made;
    frames_w = width;
    frames_h = height;
    if (renderer && !make_texture())
        return nullptr;
    return frames;
}

int host_display_refresh()
{
    if (!window)
        return 0;
    int d = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode;
    if (d < 0 || SDL_GetCurrentDisplayMode(d, &mode) != 0)
        return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

int host_display_pace(int64_t period, int vsync)
{
    pace_period = period > 0 ? period : 0;
    pace_vsync = 0;
    present_cost = 0;
    late_run = 0;
    next_show = clock_ns();
    if (!renderer)
        return 0;
    int want = !pace_period || vsync;   // presents at once keep vertical sync, as the window was made
    if (SDL_RenderSetVSync(renderer, want) == 0) {
        pace_vsync = want;
        return pace_vsync;
    }
    SDL_RendererInfo info;
    pace_vsync = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
    if (pace_vsync != want)
        std::fprintf(stderr, "display: cannot turn vertical sync %s (%s)\n", want ? "on" : "off", SDL_GetError());
    return pace_vsync;
}

int64_t host_display_next_show()
{
    int64_t now = clock_ns();
    return pace_period && next_show > now ? next_show : now;
}

int64_t host_display_last_show()
{
    return last_show;
}

int host_display_shot_wanted()
{
    int wanted = shot_wanted;
    shot_wanted = 0;
    return wanted;
}

void host_display_close()
{
    if (texture)
        SDL_DestroyTexture(texture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    fullscreen = 0;
    pace_period = 0;
    pace_vsync = 0;
    last_show = 0;
    std::free(frames);
    frames = nullptr;
    if (video_started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started = 0;
}

int host_display_pump()
{
    if (!window)
        return 0;
    SDL_Event e;
    while (window && SDL_PollEvent(&e))
        handle(e);
    return 1;
}

int host_display_wait_event(int ms)
{
    if (!window)
        return 0;
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, ms))
        handle(e);
    return host_display_pump();
}
