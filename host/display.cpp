// The display: an SDL2 window stands in for the 512 x 384 x 24 VESA mode.
// The demo writes whole Pictures into frame_buffer, exactly as it wrote the
// card's linear frame buffer; once per shown frame that block is converted
// into a streaming XRGB8888 texture (the renderers' own format: SDL converts
// 24-bit textures slowly) and presented with vertical sync, so nothing tears.
//
// The window opens at the largest whole multiple of 512 x 384 that fits the
// screen (MOLVERN_SCALE=N sets N), can be resized with the picture kept at
// 4:3 in black bars, and Alt+Enter toggles desktop fullscreen
// (MOLVERN_FULLSCREEN=1 starts there).  SDL_VIDEODRIVER=dummy or offscreen
// gives the same window with nothing on a screen.
#include "host/host.h"
#include "host/keys_local.h"
#include "base/base.h"
#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- module state ----
static uint8_t frame_buffer[PICTURE_BYTES];   // the display: Picture layout, BGR bytes, rows of 1,536
static SDL_Window* window;                    // null while no window is open
static SDL_Renderer* renderer;
static SDL_Texture* texture;                  // 512 x 384 XRGB8888, streaming
static int video_started;                     // 1 while the SDL video subsystem is ours
static int fullscreen;                        // 1 in desktop fullscreen
static int show_failed;                       // a failed update was reported once

enum { WIDTH = 512, HEIGHT = 384 };

// ---- internal helpers ----

// A whole number from the environment, or fallback when the variable is
// unset; a value that is not a whole number in [lo, hi] is reported and
// ignored.
static int env_int(const char* name, int fallback, int lo, int hi)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end || v < lo || v > hi) {
        std::fprintf(stderr, "display: ignoring %s='%s' (a whole number from %d to %d)\n", name,
                     text, lo, hi);
        return fallback;
    }
    return (int)v;
}

// The largest whole multiple of 512 x 384 that fits the usable part of the
// screen, at least 1.
static int fitting_scale()
{
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0)
        return 1;
    int n = r.w / WIDTH < r.h / HEIGHT ? r.w / WIDTH : r.h / HEIGHT;
    return n < 1 ? 1 : n;
}

static void set_fullscreen(int on)
{
    if (SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        std::fprintf(stderr, "display: cannot %s fullscreen (%s)\n", on ? "enter" : "leave",
                     SDL_GetError());
        return;
    }
    fullscreen = on;
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
}

static int make_texture()
{
    if (texture)
        SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING,
                                WIDTH, HEIGHT);
    if (!texture) {
        std::fprintf(stderr, "display: cannot create the frame texture (%s)\n", SDL_GetError());
        return 0;
    }
    return 1;
}

// Copies the texture to the window, letterboxed by the renderer's logical
// size, and presents it (waiting for the retrace when vsync is on).
static void present()
{
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture)
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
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
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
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
        } else if (!modifier_only(k)) {
            host_key_note(k);
        }
        break;
    }
    default:
        break;
    }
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
    int scale = env_int("MOLVERN_SCALE", 0, 1, 64);
    if (scale == 0)
        scale = fitting_scale();
    fullscreen = env_int("MOLVERN_FULLSCREEN", 0, 0, 1);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");   // whole pixels, as a CRT of the time showed them
    Uint32 flags = SDL_WINDOW_RESIZABLE | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    window = SDL_CreateWindow("molvern", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              WIDTH * scale, HEIGHT * scale, flags);
    if (!window) {
        std::fprintf(stderr, "display: cannot open a %d x %d window (%s)\n", WIDTH * scale,
                     HEIGHT * scale, SDL_GetError());
        host_display_close();
        return nullptr;
    }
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
    if (SDL_RenderSetLogicalSize(renderer, WIDTH, HEIGHT) != 0)
        std::fprintf(stderr, "display: cannot keep the 4:3 aspect (%s)\n", SDL_GetError());
    if (!make_texture()) {
        host_display_close();
        return nullptr;
    }
    if (fullscreen)
        SDL_ShowCursor(SDL_DISABLE);
    show_failed = 0;
    std::memset(frame_buffer, 0, sizeof frame_buffer);   // a new mode starts black
    host_display_show();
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
        for (int y = 0; y < HEIGHT; y++) {
            const uint8_t* s = frame_buffer + y * (WIDTH * 3);
            uint32_t* d = (uint32_t*)((uint8_t*)pixels + (size_t)y * pitch);
            for (int x = 0; x < WIDTH; x++, s += 3)
                d[x] = 0xFF000000u | (uint32_t)s[2] << 16 | (uint32_t)s[1] << 8 | s[0];
        }
        SDL_UnlockTexture(texture);
    } else if (!show_failed) {
        std::fprintf(stderr, "display: cannot update the frame texture (%s)\n", SDL_GetError());
        show_failed = 1;
    }
    present();
    host_display_pump();
}

void host_display_presented(const uint8_t* dst)
{
    if (dst == frame_buffer)
        host_display_show();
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
