// Placeholder display: a frame buffer with no window.  The SDL window replaces it.
#include "host/host.h"
#include "video/video.h"

static uint8_t frame_buffer[PICTURE_BYTES];

uint8_t* host_display_open() { return frame_buffer; }
uint8_t* host_display_open_null() { return frame_buffer; }
void host_display_show() {}
void host_display_close() {}
