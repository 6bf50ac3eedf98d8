// host: the stand-ins for the platform the demo was written for: the window
// that shows the display, the keyboard, the terminal, and the virtual video
// BIOS, and the music layer's set-up screen.  The music layer itself is a
// room of its own (music/music.h), which this one stands on.
//
// The browser build compiles NAME_web.cpp in place of NAME.cpp (the page's
// canvas, keys and no set-up screen) behind the same calls; what the page
// itself offers those files is in host/web.h.
//
// Every call into SDL, ncurses or the C library is checked; a failure says
// what was attempted, on standard error after "display: " (the display's
// own: the caller gets a null frame buffer or a picture shown without what
// failed, and the demo says the rest), or through the music layer's codes.  A null back end (SDL_VIDEODRIVER=dummy or offscreen,
// or host_display_open_null) runs everything with no window.
#pragma once
#include <cstddef>
#include <cstdint>

// --- display (display.cpp) ---
// Opens the window and returns its frame buffer: a 589,824-byte block in the
// Picture layout.  Null when no display can be opened at all.
uint8_t* host_display_open();
// A frame buffer with no window behind it (tests, probe, renderer).
uint8_t* host_display_open_null();
// Shows the frame buffer in the window, and pumps the window's events
// (keys, close, Alt+Enter).  A program calls it once per frame, after the
// frame: every frame is seen once, as it stands at its end, however often
// it presented (the opening scene presents four pictures a frame, the
// freeze two), so the window shows the frames the renderer writes, at the
// pace the program holds, and no present flashes by between them.
void host_display_show();
// A whole-picture copy into the display (dst its frame buffer) is a
// present; it changes the frame buffer only, and shows nothing by itself.
void host_display_presented(const uint8_t* dst);
int64_t host_display_shown();      // frames shown in the window since the program started
void host_display_close();         // gives the window up; safe to call twice
// 1 once for each F12 pressed on the window since the last call: the
// program writes the screenshot (the host knows no file formats).
int host_display_shot_wanted();
// Where the picture goes in a window or screen of w x h pixels, under the
// MOLVERN_SCALING in force when the window was opened: x, y, width, height.
void host_display_layout(int w, int h, int* x, int* y, int* pw, int* ph);
// The largest 4:3 area the window (or fullscreen) offers now, in pixels.
void host_display_area(int* width, int* height);
// The largest area the window offers now whose shape lies between 4:3 and
// 16:9 (the whole of it when it does; a wider one less its sides, a
// narrower one its largest 4:3).
void host_display_wide_area(int* width, int* height);
// Frames of width x height x 3 bytes (the Picture's layout at that size),
// shown from now on in place of the frame buffer, centred at their own
// size; made again at each call.  Null when there is no memory for them;
// 0 x 0 gives the frame buffer back (and returns it).
uint8_t* host_display_frames(int width, int height);
// The refresh rate of the window's screen in Hz, as the system reports it;
// 0 when it reports none, or with no window.
int host_display_refresh();
// From now on host_display_show presents on a schedule: once every period
// ns, each at the time host_display_next_show gives, with vertical sync
// when vsync is 1 (the schedule then follows the retrace each present
// waited for), by the clock alone when 0.  Period 0 presents each at once,
// with vertical sync, as the window was made.  Returns 1 when the presents
// wait for the retrace (a renderer that cannot change it is said on
// standard error and kept as it is).
int host_display_pace(int64_t period, int vsync);
int64_t host_display_next_show();   // when the next frame shown is expected on the screen (monotonic ns)
int64_t host_display_last_show();   // when the last present returned (monotonic ns), 0 before any

// --- the data tree (datatree.cpp) ---
// Finds the data tree (MOLVERN_DATA, the current directory, data/ beside
// the executable, the installed share/molvern) and makes it the current
// directory.  1 when found; 0 otherwise, with the places tried in looked.
int host_data_enter(char* looked, size_t size);
const char* host_start_dir();      // the current directory before host_data_enter

// --- the music layer's set-up screen (setup.cpp) ---
// Full-screen set-up of music_settings; *confirmed 0 when Esc was pressed.
// A failure to start it is MUSIC_ERR_SETUP, with the music layer's text.
int music_setup_dialog(int32_t* confirmed);
int music_setup_can_ask();   // 1 when there is a terminal to show it in (else it cancels at once)

// --- keyboard and terminal (keys.cpp) ---
int host_key_waiting();            // 1 when a key was pressed (window or terminal) or the window closed; not consumed
int host_read_key();               // waits for one key and consumes it; at end of input returns -1
void host_terminal_restore();      // puts the terminal back as it was; safe to call at any time
void host_terminal_start();        // stdin a terminal: no line buffering, no echo, until restored (also at exit and on signals)

