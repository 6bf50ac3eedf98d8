// libFuzzer target: a module through the whole music layer, as the demo
// loads it (the W reader, the completion, libxmp's loader), then up to 2,000
// ticks of offline playing.  Built against an instrumented libxmp, a read
// outside libxmp's own arrays is caught too.
#include "music/music.h"
#include "tools/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzz_scratch(data, size);
    if (!path)
        return 0;
    MusicModule* m = nullptr;
    if (music_load_xm(path, 1, nullptr, &m) != 0)
        return 0;
    if (music_render_start(m, 8000) == 0) {
        for (int tick = 0; tick < 2000; tick++) {
            const int16_t* samples;
            int32_t frames, row_start, looped;
            if (music_render_tick(m, &samples, &frames, &row_start, &looped) != 0 || looped)
                break;
            PlayStatus status;
            music_get_status(m, &status);
        }
    }
    music_free_module(m);
    return 0;
}
