// The ways of drawing the scenes, side by side: which routine draws each of
// the scenes' drawings (demo.h's Draw), and with what.
#include "demo/demo.h"
#include "effects/effects.h"   // fx_tube, fx_tunnel, fx_planes

// ---- exact: 512 x 384, today's routines and arguments ----
// Where a frame is composed is the only liberty taken: every drawing that
// begins a frame writes the whole picture (a copy, or an effect, which
// writes every pixel), so the frame is composed straight in the display,
// which is presented once the frame is complete; a copy into the work
// picture and back would be one full-picture pass more.  loop->canvas is
// where the frame being composed, or the last one, is; the work picture
// holds a frame only when one is read again (the freeze's fade).

// The frame last composed, in the work picture.  One composed in a display
// is copied back from it: nothing is drawn into that display before the
// next frame is presented (a program that moves the display from frame to
// frame keeps the one presented last as it was until then).
static uint8_t* exact_frame(FrameLoop* loop)
{
    if (loop->canvas != loop->work) {
        flip_512_384(loop->canvas, loop->work);
        loop->canvas = loop->work;
    }
    return loop->work;
}

static uint8_t* exact_picture_of(FrameLoop* loop, int32_t id)
{
    if (id < BANK_ENTRIES)
        return picture_bank[id];
    switch (id) {
    case PIC_MOLVERN3:
        return pic_molvern3;
    case PIC_BYE:
        return pic_bye;
    case PIC_NESEHORN:
        return pic_nesehorn;
    case PIC_ROSE4U:
        return pic_rose4u;
    default:
        return exact_frame(loop);   // PIC_FRAME
    }
}

static void exact_picture(FrameLoop* loop, int32_t picture)
{
    if (picture == PIC_FRAME)
        return;   // the frame goes on from the last one, as it stands
    loop->canvas = loop->display;
    flip_512_384(exact_picture_of(loop, picture), loop->canvas);
}

static void exact_tube(FrameLoop* loop, int32_t texture, int32_t phase)
{
    loop->canvas = loop->display;   // every pixel written
    fx_tube(exact_picture_of(loop, texture), loop->canvas, phase);
}

static void exact_tunnel(FrameLoop* loop, int32_t texture, int32_t phase, int32_t over)
{
    // Every pixel written; unblended, the picture under the tunnel is not
    // read.
    loop->canvas = loop->display;
    if (over < 0)
        fx_tunnel(exact_picture_of(loop, texture), loop->canvas, phase, 0, loop->canvas);
    else
        fx_tunnel(exact_picture_of(loop, texture), loop->canvas, phase, 1, exact_picture_of(loop, over));
}

static void exact_planes(FrameLoop* loop, int32_t texture, int32_t phase)
{
    loop->canvas = loop->display;   // every pixel written
    fx_planes(exact_picture_of(loop, texture), loop->canvas, phase);
}

static void exact_sprite(FrameLoop* loop, int32_t sprite, int32_t x, int32_t y, int32_t divisor)
{
    const Sprite& s = *all_sprites[sprite];
    putsprite_add(x, y, s.width, s.height, s.pixels, divisor, loop->canvas, 1);
}

static void exact_texture(FrameLoop* loop, int32_t mesh, int32_t picture)
{
    all_meshes[mesh]->texture = exact_picture_of(loop, picture);
}

static void exact_transform(FrameLoop* loop, int32_t mesh, int32_t px, int32_t py, int32_t pz, int32_t rx, int32_t ry,
                            int32_t rz, int32_t remap_uv)
{
    transform_object(px, py, pz, rx, ry, rz, all_meshes[mesh], loop->view, 0, 0, 0, remap_uv);
}

// The depth buffer is cleared over the rows the draws since the last clear
// may have written (loop->zrows), which leaves it as a whole clear would.
static void exact_clear_depth(FrameLoop* loop)
{
    clear_zbuffer_rows(loop->zbuffer, -65536, &loop->zrows);
}

static void exact_object(FrameLoop* loop, int32_t mesh)
{
    draw_object_rows(*all_meshes[mesh], DRAW_TEXTURED, loop->canvas, loop->zbuffer, &loop->zrows);
}

static void exact_smear(FrameLoop* loop)
{
    smear_top_third(loop->canvas);
}

// A frame that no drawing began (the freeze standing) is the last one,
// shown again: from the work picture, or from the display it was composed
// in, which then hands it on to this one.
static void exact_show(FrameLoop* loop)
{
    if (loop->canvas != loop->display) {
        flip_512_384(loop->canvas, loop->display);
        if (loop->canvas != loop->work)
            loop->canvas = loop->display;
    }
    present(loop->display);
}

static void exact_show_picture(FrameLoop* loop, int32_t picture)
{
    flip_512_384(exact_picture_of(loop, picture), loop->display);
    present(loop->display);
}

static void exact_fade(FrameLoop* loop, int32_t from, int32_t to)
{
    fade_step(exact_picture_of(loop, from), exact_picture_of(loop, to), loop->display);
    present(loop->display);
}

const Draw draw_exact = {
    exact_picture,     exact_tube,   exact_tunnel, exact_planes, exact_sprite,       exact_texture, exact_transform,
    exact_clear_depth, exact_object, exact_smear,  exact_show,   exact_show_picture, exact_fade,
};

// ---- remaster: any size, filtered, through the remaster room ----
// The remaster tree's pictures, sprites and textures once it is loaded
// (load_remaster_assets), the demo's own otherwise, sampled with filtering.
// The ring's four pictures and the frame are kept at the output size, so
// that the ring fades in place as at 512 x 384.

// ---- module state ----
static Canvas rm_frame;     // the frame being composed, with its depth plane
static Canvas rm_ring[4];   // the ring's pictures at the output size, made at the first fade
static Canvas rm_scratch;   // a picture stretched to the output size (a fade's target, the tunnel's film)
static int32_t rm_ring_made;
static int32_t rm_mesh_picture[MESHES] = {-1, -1, -1, -1, -1};   // each mesh's texture by picture id, once set

static Image rm_source(int32_t id)
{
    if (const Image* made = remaster_asset(REMASTER_PICTURE, id))   // the remaster tree, once loaded
        return *made;
    if (id >= 36 && id < BANK_ENTRIES)
        return Image{picture_bank[id], 256, 256};   // a texture
    return Image{exact_picture_of(nullptr, id), 512, 384};
}

static Canvas rm_display(FrameLoop* loop)
{
    return Canvas{loop->display, nullptr, rm_frame.width, rm_frame.height, rm_frame.wide};
}

static void rm_draw_picture(FrameLoop*, int32_t picture)
{
    if (picture != PIC_FRAME)
        rm_picture(rm_source(picture), &rm_frame);
}

static void rm_between_tube(FrameLoop*, int32_t texture, double phase)
{
    rm_tube(rm_source(texture), phase, &rm_frame);
}

static void rm_draw_tube(FrameLoop* loop, int32_t texture, int32_t phase)
{
    rm_between_tube(loop, texture, phase);
}

static void rm_between_tunnel(FrameLoop*, int32_t texture, double phase, int32_t over)
{
    if (over < 0) {
        rm_tunnel(rm_source(texture), phase, nullptr, &rm_frame);
        return;
    }
    rm_picture(rm_source(over), &rm_scratch);
    Image under = rm_image(rm_scratch);
    rm_tunnel(rm_source(texture), phase, &under, &rm_frame);
}

static void rm_draw_tunnel(FrameLoop* loop, int32_t texture, int32_t phase, int32_t over)
{
    rm_between_tunnel(loop, texture, phase, over);
}

static void rm_between_planes(FrameLoop*, int32_t texture, double phase)
{
    rm_planes(rm_source(texture), phase, &rm_frame);
}

static void rm_draw_planes(FrameLoop* loop, int32_t texture, int32_t phase)
{
    rm_between_planes(loop, texture, phase);
}

static void rm_between_sprite(FrameLoop*, int32_t sprite, double x, double y, double divisor)
{
    if (const Image* made = remaster_asset(REMASTER_SPRITE, sprite)) {
        rm_sprite_add(*made, REMASTER_SCALE, x, y, divisor, &rm_frame);
        return;
    }
    const Sprite& s = *all_sprites[sprite];
    rm_sprite_add(Image{s.pixels, s.width, s.height}, 1, x, y, divisor, &rm_frame);
}

static void rm_draw_sprite(FrameLoop* loop, int32_t sprite, int32_t x, int32_t y, int32_t divisor)
{
    rm_between_sprite(loop, sprite, x, y, divisor);
}

static void rm_draw_texture(FrameLoop* loop, int32_t mesh, int32_t picture)
{
    exact_texture(loop, mesh, picture);   // the mesh keeps the demo's texture too
    rm_mesh_picture[mesh] = picture;
}

static void rm_draw_clear_depth(FrameLoop*)
{
    rm_clear_depth(&rm_frame);
}

static void rm_draw_object(FrameLoop*, int32_t mesh)
{
    // A texture from the remaster tree where it has one; the mesh's own
    // (the demo's, as the scenes set it) otherwise.
    const Image* made = rm_mesh_picture[mesh] >= 0 ? remaster_asset(REMASTER_PICTURE, rm_mesh_picture[mesh]) : nullptr;
    rm_object(*all_meshes[mesh], made, &rm_frame);
}

static void rm_draw_smear(FrameLoop*)
{
    rm_smear(&rm_frame);
}

static void rm_draw_show(FrameLoop* loop)
{
    Canvas out = rm_display(loop);
    rm_copy(rm_frame, &out);
    present(loop->display);
}

static void rm_draw_show_picture(FrameLoop* loop, int32_t picture)
{
    Canvas out = rm_display(loop);
    rm_picture(rm_source(picture), &out);
    present(loop->display);
}

static void rm_draw_fade(FrameLoop* loop, int32_t from, int32_t to)
{
    Canvas out = rm_display(loop);
    if (from < 4 && to < 4) {
        if (!rm_ring_made) {
            for (int32_t i = 0; i < 4; i++)
                rm_picture(rm_source(i), &rm_ring[i]);
            rm_ring_made = 1;
        }
        rm_fade_step(&rm_ring[from], rm_ring[to], &out);
    } else {
        rm_picture(rm_source(to), &rm_scratch);
        rm_fade_step(from == PIC_FRAME ? &rm_frame : &rm_scratch, rm_scratch, &out);
    }
    present(loop->display);
}

const Draw draw_remaster = {
    rm_draw_picture, rm_draw_tube,         rm_draw_tunnel,      rm_draw_planes, rm_draw_sprite,
    rm_draw_texture, exact_transform,      rm_draw_clear_depth, rm_draw_object, rm_draw_smear,
    rm_draw_show,    rm_draw_show_picture, rm_draw_fade,
};

// The ring's fade a fraction of its next step on: drawn from the pictures as
// the last step left them, which stay as they are.  Any other fade has no
// between and is shown as it stands.
static void rm_between_fade(FrameLoop* loop, int32_t from, int32_t to, double f)
{
    if (from >= 4 || to >= 4 || !rm_ring_made)
        return;
    Canvas out = rm_display(loop);
    rm_fade_toward(rm_ring[from], rm_ring[to], f, &out);
    present(loop->display);
}

const DrawBetween draw_between = {rm_between_tube, rm_between_tunnel, rm_between_planes, rm_between_sprite,
                                  rm_between_fade};

void remaster_stop()
{
    rm_canvas_free(&rm_frame);
    rm_canvas_free(&rm_scratch);
    for (Canvas& c : rm_ring)
        rm_canvas_free(&c);
    rm_ring_made = 0;
}

int32_t remaster_wide_ok(int32_t width, int32_t height)
{
    return (int64_t)width * 3 >= (int64_t)height * 4 && (int64_t)width * 9 <= (int64_t)height * 16;
}

int32_t remaster_start(FrameLoop* loop, int32_t width, int32_t height, int32_t wide)
{
    remaster_stop();
    if (wide && !remaster_wide_ok(width, height))
        return 0;
    int32_t ok = rm_canvas_alloc(&rm_frame, width, height) && rm_canvas_depth(&rm_frame) &&
                 rm_canvas_alloc(&rm_scratch, width, height);
    for (Canvas& c : rm_ring)
        ok = ok && rm_canvas_alloc(&c, width, height);
    if (!ok) {
        remaster_stop();
        return 0;
    }
    // Every canvas of the frame's making has the frame's view: the ring and
    // the scratch are read pixel for pixel into it.
    rm_frame.wide = rm_scratch.wide = wide ? 1 : 0;
    for (Canvas& c : rm_ring)
        c.wide = rm_frame.wide;
    loop->draw = &draw_remaster;
    loop->canvas = nullptr;
    return 1;
}
