// What the window tests do to the host's SDL window from outside: find it,
// and hand it key presses as if typed.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

// The one window the display opened, or null.
static inline SDL_Window* the_window()
{
    for (Uint32 id = 1; id < 64; id++)
        if (SDL_Window* w = SDL_GetWindowFromID(id))
            return w;
    return nullptr;
}

// A key-down event with modifiers mod, queued for the display to poll.
static inline void push_key(SDL_Keycode k, Uint16 mod = KMOD_NONE)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}
