// host/keys_web.cpp: the browser's keyboard, built in place of keys.cpp by
// the web build.  The page's keyboard stands in for the DOS keyboard buffer.  A key pressed anywhere on the page counts, as a key on the
// native window does; modifier and lock keys alone do not, and Alt+Enter
// toggles fullscreen instead.  Keys arrive while the demo yields to the
// browser (once a frame).  There is no terminal to put into a mode.
#include "host/host.h"
#include "host/keys_local.h"
#include "host/web.h"
#include <cstring>
#include <emscripten/html5.h>

// ---- module state ----
static int key_held;    // 1 while a key is waiting
static int held_code;   // its key code
static int listening;   // the keydown callback is registered

// ---- internal helpers ----

static int modifier_only(const char* key)
{
    static const char* const names[] = {"Shift",    "Control", "Alt",        "AltGraph", "Meta",  "OS",
                                        "CapsLock", "NumLock", "ScrollLock", "Fn",       "Hyper", "Super"};
    for (const char* n : names)
        if (!std::strcmp(key, n))
            return 1;
    return 0;
}

static void toggle_fullscreen()
{
    EmscriptenFullscreenChangeEvent s;
    if (emscripten_get_fullscreen_status(&s) == EMSCRIPTEN_RESULT_SUCCESS && s.isFullscreen)
        emscripten_exit_fullscreen();
    else
        emscripten_request_fullscreen("#stage", 1);
}

static EM_BOOL on_keydown(int, const EmscriptenKeyboardEvent* e, void*)
{
    if (!std::strcmp(e->key, "Enter") && e->altKey) {
        if (!e->repeat)
            toggle_fullscreen();
        return 1;
    }
    if (!modifier_only(e->key))
        host_key_note((int)e->keyCode);
    return 0;
}

// ---- public routines ----

void host_terminal_start()
{
    if (listening)
        return;
    listening = 1;
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, 1, on_keydown);
}

void host_key_note(int code)
{
    if (!key_held) {
        held_code = code;
        key_held = 1;
    }
}

// Asked once a frame by the scene chain: that is where the page counts its
// frame rate.
int host_key_waiting()
{
    host_terminal_start();
    web_frame_done();
    return key_held;
}

int host_read_key()
{
    host_terminal_start();
    while (!key_held)
        web_yield(10);
    key_held = 0;
    return held_code;
}

void host_terminal_restore() { }
