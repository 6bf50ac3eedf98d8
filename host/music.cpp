// Placeholder music layer: reports position 0, sync -1.
#include "host/music.h"
#include <cstdio>
#include <cstdlib>

struct MusicModule { int unused; };
static MusicModule the_module;

int music_set_defaults() { return 0; }
int music_detect(int32_t* device) { *device = MUSIC_NO_SOUND; return 0; }
int music_setup_dialog(int32_t* confirmed) { *confirmed = 1; return 0; }
int music_measure_refresh(int32_t* refresh) { *refresh = 7000; return 0; }
int music_init() { return 0; }
void music_device_info(const char** device, const char** card, int32_t* port, int32_t* irq, int32_t* dma)
{
    *device = "No Sound Sound Device v2.00";
    *card = "No Sound";
    *port = *irq = *dma = 0;
}
int music_load_xm(const char*, int32_t, void*, MusicModule** module) { *module = &the_module; return 0; }
int music_sync_timer(int32_t) { return 0; }
int music_play(MusicModule*, int32_t) { return 0; }
int music_get_status(MusicModule*, PlayStatus* s) { *s = PlayStatus{0, 0, 0, -1}; return 0; }
int music_stop(MusicModule*) { return 0; }
int music_free_module(MusicModule*) { return 0; }
int music_close() { return 0; }
const char* music_error_text(int) { return "Undefined error"; }
void music_fail(int error)
{
    music_close();
    std::fprintf(stderr, "MIDAS Error: %s\n", music_error_text(error));
    std::exit(255);
}
