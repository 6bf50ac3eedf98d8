/* Preloaded into the demo by molvern-bench's start line (LD_PRELOAD): it
 * marks the moment the first frame of the scene chain reaches the window
 * and ends the process there.
 *
 * The window shows what the display copies into SDL's texture, between
 * SDL_LockTexture and SDL_UnlockTexture.  The display shows its black frame
 * buffer once when it opens; the first texture with a pixel that is not
 * black is the first frame (the picture ring's first fade step).  At that
 * unlock the monotonic clock's nanoseconds are written, as decimal text, to
 * the descriptor MOLVERN_FIRSTFRAME_FD names, and the process ends with
 * status 0 at once, without its shutdown.  Without the variable it does
 * nothing but pass the calls on. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void* locked;   /* the pixels of the texture locked last */
static int locked_pitch;

int SDL_LockTexture(SDL_Texture* texture, const SDL_Rect* rect, void** pixels, int* pitch)
{
    static int (*real)(SDL_Texture*, const SDL_Rect*, void**, int*);
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "SDL_LockTexture");
    int r = real(texture, rect, pixels, pitch);
    locked = r == 0 && !rect ? *pixels : NULL;
    locked_pitch = r == 0 ? *pitch : 0;
    return r;
}

void SDL_UnlockTexture(SDL_Texture* texture)
{
    static void (*real)(SDL_Texture*);
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "SDL_UnlockTexture");
    const char* fd_text = getenv("MOLVERN_FIRSTFRAME_FD");
    int w = 0, h = 0;
    if (locked && fd_text && SDL_QueryTexture(texture, NULL, NULL, &w, &h) == 0) {
        int shown = 0;
        for (int y = 0; y < h && !shown; y++) {
            const Uint32* row = (const Uint32*)((const Uint8*)locked + (size_t)y * (size_t)locked_pitch);
            for (int x = 0; x < w; x++)
                if (row[x] & 0xFFFFFFu) {
                    shown = 1;
                    break;
                }
        }
        if (shown) {
            struct timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            char text[32];
            int n = snprintf(text, sizeof text, "%lld\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
            ssize_t unused = write(atoi(fd_text), text, (size_t)n);
            (void)unused;
            _exit(0);
        }
    }
    locked = NULL;
    real(texture);
}
