// host/web.h: what the page (web/library.js) offers the host's browser
// variants (the *_web.cpp files, built by the web build in place of the
// files they are named after), and what those files share.  Not for the
// other rooms; the page's own program (web/) uses web_yield and
// web_console.
#pragma once
#include <cstdint>

extern "C" {
// --- the page (library.js) ---
int web_canvas_open();                   // shows the canvas; 0 when the page has none
void web_canvas_close();                 // the display is given up; the page keeps its last picture
void web_present(const uint8_t* rgba);   // one putImageData of 512 x 384 RGBA
void web_yield(int32_t ms);              // gives the browser its turn for ms (0: at once); resumes here
void web_frame_done();                   // one frame of the scene chain has ended (the page's frame rate)
void web_console(const char* line);      // one line on the browser's console
// (the page's audio calls are the music layer's: music/sdl_audio_web.h)
}

// --- sleep.cpp ---
void web_sleep_ns(int64_t ns);   // yields for that long (at least once)
