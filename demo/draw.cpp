// The ways of drawing the scenes, side by side: which routine draws each of
// the scenes' drawings (demo.h's Draw), and with what.
#include "demo/demo.h"
#include "effects/effects.h"   // fx_tube, fx_tunnel, fx_planes

// ---- exact: 512 x 384, today's routines and arguments ----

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
        return loop->canvas;   // PIC_FRAME
    }
}

static void exact_picture(FrameLoop* loop, int32_t picture)
{
    flip_512_384(exact_picture_of(loop, picture), loop->canvas);
}

static void exact_tube(FrameLoop* loop, int32_t texture, int32_t phase)
{
    fx_tube(exact_picture_of(loop, texture), loop->canvas, phase);
}

static void exact_tunnel(FrameLoop* loop, int32_t texture, int32_t phase, int32_t over)
{
    if (over < 0)
        fx_tunnel(exact_picture_of(loop, texture), loop->canvas, phase, 0, loop->canvas);
    else
        fx_tunnel(exact_picture_of(loop, texture), loop->canvas, phase, 1, exact_picture_of(loop, over));
}

static void exact_planes(FrameLoop* loop, int32_t texture, int32_t phase)
{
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

static void exact_clear_depth(FrameLoop* loop)
{
    clear_zbuffer(loop->zbuffer, -65536);
}

static void exact_object(FrameLoop* loop, int32_t mesh)
{
    draw_object(*all_meshes[mesh], DRAW_TEXTURED, loop->canvas, loop->zbuffer);
}

static void exact_smear(FrameLoop* loop)
{
    smear_top_third(loop->canvas);
}

static void exact_show(FrameLoop* loop)
{
    if (loop->canvas != loop->display)
        flip_512_384(loop->canvas, loop->display);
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
