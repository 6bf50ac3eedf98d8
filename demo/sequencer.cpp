// The frame loop's storage: the work picture, the depth buffer and the view
// matrix that every scene shares.
#include "demo/demo.h"

// ---- module state ----
alignas(64) static Picture work_picture;   // composed frame, 589,824 bytes
static ZBuffer zbuffer;             // 512 x 384 depth keys, 0 = empty
static float view_matrix[16];       // reset and used inside every transform_object call

void frame_loop_start(FrameLoop* loop, uint8_t* display)
{
    loop->work = work_picture;
    loop->zbuffer = zbuffer;
    loop->zrows = {0, 384, ZROWS_UNKNOWN};
    loop->view = view_matrix;
    loop->display = display;
    loop->draw = &draw_exact;
    loop->canvas = work_picture;
    loop->status = {0, 0, 0, -1};
    loop->poll = nullptr;
    loop->stop = nullptr;
    loop->frame_done = nullptr;
    loop->context = nullptr;
}
