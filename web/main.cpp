// web/main.cpp: the page's program.  With no argument it is the demo as
// the native executable runs it (the page never passes the demo an
// argument: that would ask for the set-up screen); with "render" it is the
// deterministic run of web/render.cpp.
#include "base/base.h"   // fnv1a64_more
#include "demo/demo.h"
#include "web/render.h"
#include <emscripten.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The page's hash of the sound it hands Web Audio, the same FNV-1a 64 as the
// deterministic run's: each call folds the size bytes at data (in this
// program's memory) into the run's hash and returns it so far, 16 lower-case
// hex digits in a buffer that the next call overwrites.  Every run is an
// instance of its own, so the hash starts afresh with each.
extern "C" EMSCRIPTEN_KEEPALIVE const char* web_tap_hash(const uint8_t* data, int32_t size)
{
    static uint64_t hash = FNV1A64_START;
    static char hex[17];
    hash = fnv1a64_more(hash, data, (size_t)size);
    std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
    return hex;
}

int main(int argc, char** argv)
{
    int status = argc > 1 && !std::strcmp(argv[1], "render") ? web_render_main(argc - 2, argv + 2)
                                                              : demo_main(1, argv);
    // The run may have yielded to the browser many times, after which a
    // return from main reaches nobody; exit() ends the runtime, flushes the
    // last line and tells the page the status.
    std::exit(status);
}
