// The frame loop's shared state and the music poll.
#include "demo/demo.h"
#include "host/host.h"

// ---- module state ----
Picture work_picture;               // composed frame, 589,824 bytes
ZBuffer zbuffer;                    // 512 x 384 depth keys, 0 = empty
float view_matrix[16];              // reset and used inside every transform_object call
uint8_t* display;                   // frame buffer of the mode set at start-up
PlayStatus play_status = {0, 0, 0, -1};
MusicModule* music_module;

static void status_from_music(PlayStatus* status)
{
    int error = music_get_status(music_module, status);
    if (error)
        music_fail(error);
}

static void no_frame_hook(int32_t) {}

void (*status_source)(PlayStatus* status) = status_from_music;
int (*key_source)() = host_key_waiting;
void (*frame_done)(int32_t scene) = no_frame_hook;

void poll_music()
{
    status_source(&play_status);
}
