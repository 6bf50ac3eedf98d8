// remaster: the scenes' drawings at any output size, filtered, from sources
// of any size.
//
// Conventions of this room:
//  - A Canvas is width x height pixels of 3 bytes (blue, green, red), rows
//    packed, top row first: a Picture's layout at another size, so a 512 x
//    384 canvas is a Picture.  Its depth plane, where objects are drawn,
//    holds 1 / z per pixel (0 = empty, larger is nearer).
//  - Positions are given as the demo gives them, in pixels of 512 x 384,
//    and placed on the canvas by its view (rm_view): stretched over the
//    whole canvas (width / 512 across, height / 384 down), or, on a wide
//    canvas, over its 4:3 centre at one scale, the demo's coordinates going
//    on past 0 and 512 at the sides.  A pixel's value is taken at its
//    centre.
//  - Sources (pictures, sprites, textures) are Images of any size, sampled
//    with bilinear filtering; the ray-cast effects and the textures they
//    read add mip levels, so that what lies far away is averaged, not
//    picked, and does not shimmer from frame to frame.
//  - Work is cut into bands of rows on base's pool; each output byte is
//    computed by one band alone from inputs no band writes, so the bytes are
//    the same for any thread count.  Arithmetic is double with explicit
//    conversions (no contraction), so they are the same on every run.
//
// Errors: none; sizes are the caller's to check (rm_size_ok says which are
// taken).  Nothing here prints or ends the program.
//
// Owns: the texture mip levels, made on first use of a texture and kept by
// its address until rm_forget_textures; the finer object textures laid out
// for straight reads, kept the same way (eight at most); the ray grid's
// memory, kept for the next frame.
//
// Stands on: engine3d (the Mesh after transform_object), base (the tables,
// ftoi, the row-band pool).
#pragma once
#include <cstddef>
#include <cstdint>
#include "base/base.h"
#include "engine3d/engine3d.h"

struct Image {
    const uint8_t* pixels;   // width x height x 3 bytes, rows packed
    int32_t width, height;
};

struct Canvas {
    uint8_t* pixels;   // width x height x 3 bytes
    float* depth;      // width x height; null until rm_canvas_depth
    int32_t width, height;
    // 0: the demo's 512 x 384 stretched over the whole canvas.  1: a wide
    // canvas; the 512 x 384 is its 4:3 centre (the canvas's height, 4 / 3 of
    // it across, centred) and every pass covers the sides too.
    int32_t wide = 0;
};

// Where the demo's 512 x 384 lies on a canvas: demo point (X, Y), pixel
// edges counted, is canvas point (x0 + X sx, Y sy).  Every pass maps its
// pixels through this and nothing else.
struct RmView {
    double sx, sy;   // canvas pixels per pixel of 512 x 384, across and down
    double x0;       // the canvas column where the demo's column 0 begins
};
RmView rm_view(const Canvas& c);

enum { RM_MIN_SIDE = 320, RM_MAX_SIDE = 7680 };
int32_t rm_size_ok(int32_t width, int32_t height);   // 1 when both lie in RM_MIN_SIDE..RM_MAX_SIDE

// --- canvases (canvas.cpp) ---
int32_t rm_canvas_alloc(Canvas* c, int32_t width, int32_t height);   // black, no depth plane; 0 when memory is short
int32_t rm_canvas_depth(Canvas* c);   // gives c a depth plane (once); 0 when memory is short
void rm_canvas_free(Canvas* c);
size_t rm_canvas_bytes(const Canvas& c);
Image rm_image(const Canvas& c);

// --- whole-canvas passes (canvas.cpp) ---
// src over the whole of dst, filtered: stretched, or on a wide dst its 4:3
// centre (its height, 4 / 3 of it across, centred) on dst's 4:3 centre at
// one scale, so that a wide source shows its sides; columns of dst the
// source does not reach are black.
void rm_picture(const Image& src, Canvas* dst);
void rm_copy(const Canvas& src, Canvas* dst);     // same sizes: a straight copy
// Each byte of current up to 3 levels toward target's (same sizes), then
// current copied into out: the picture ring's fade, at the canvas's size.
void rm_fade_step(Canvas* current, const Canvas& target, Canvas* out);
// out: current moved the fraction f in [0, 1] of its next fade step toward
// target (each byte by f of up to 3 levels, rounded to the nearest level);
// current is not changed.  At f = 0 a copy of current, at 1 the step.
void rm_fade_toward(const Canvas& current, const Canvas& target, double f, Canvas* out);
// The top third blurred along its bytes, byte i := (byte i - 2 + byte i + 2)
// / 2 in increasing order (0 before the first), as at 512 x 384; the blur
// is a few bytes long at any size.
void rm_smear(Canvas* c);
void rm_clear_depth(Canvas* c);
// The canvas averaged down to 512 x 384 (a Picture): each output pixel the
// mean of the canvas pixels whose centres fall in it; of a wide canvas, its
// 4:3 centre.
void rm_downscale(const Canvas& src, uint8_t* picture);

// --- sprites (sprites.cpp) ---
// Adds sprite's light with its top left corner at x, y, each byte divided
// by divisor (below 1 counts as 1) and limited to 255; as at 512 x 384 the
// sprite's last row and last two columns are not drawn.  The sprite is
// scaled by the canvas's scale times scale (its source is scale times the
// size it has at 512 x 384) and clipped at the canvas's edges: on a wide
// canvas it shows past the 4:3 centre's.
void rm_sprite_add(const Image& sprite, int32_t scale, double x, double y, double divisor, Canvas* c);

// --- ray-cast effects (rays.cpp) ---
// The three effects of the scenes, their rays cast every few canvas pixels
// (RM_RAY_STEP), the values between them interpolated, the texture sampled
// trilinearly.  texture: square, its side a power of two (up to 8192); the
// effects address it as 256 x 256 texels, a larger one read at its own
// finer texels over the same turn.
enum { RM_RAY_STEP = 4 };
void rm_tunnel(const Image& texture, double phase, const Image* over, Canvas* dst);   // over null: no blend
void rm_tube(const Image& texture, double phase, Canvas* dst);
void rm_planes(const Image& texture, double phase, Canvas* dst);
void rm_forget_textures();   // drops every texture's mip levels and straight layouts

// --- objects (objects.cpp) ---
// mesh as transform_object left it (view space), drawn with texture:
// edges to the sub-pixel, perspective-correct, bilinear texels, the depth
// test on c's depth plane (equal depths: the later face wins).  texture
// null: the mesh's own, the demo's block of PICTURE_BYTES read as 256
// texels a row (a 256 x 256 texture is read so too).  Else square, 256 to
// 8192 texels a side, a power of two: the demo's texel addressing at its
// finer texels, nothing read outside it.  Another size draws nothing.
void rm_object(const Mesh& mesh, const Image* texture, Canvas* c);
