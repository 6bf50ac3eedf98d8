// Placeholder scene chain: one scene that runs the frame protocol until a
// key, the end mark or the last position.  The real chain replaces it.
#include "demo/demo.h"

int32_t run_scenes()
{
    for (uint32_t frame = 0;; frame++) {
        flipByte(0x00402010u + (frame & 0xff), work_picture);
        flip_512_384(work_picture, display);
        poll_music();
        frame_done(10);
        if (play_status.sync == 145)
            return END_MARK;
        if (key_source())
            return END_KEY;
        if (play_status.position >= 19)
            return END_LAST;
    }
}
