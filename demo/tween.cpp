// Continuous time for the remaster: one chain frame's drawings recorded,
// and replayed at a fraction of the way toward the next frame's.
//
// The scenes advance their counters once a frame; the remaster shown at a
// higher rate draws between two frames by carrying the fraction in every
// argument that moves smoothly (a phase, a position, an angle, a sprite's
// divisor) and taking every other one (an id, a switch) from the earlier
// frame.
#include "demo/demo.h"
#include <cstring>
#include <new>

// ---- module state ----
static TweenFrame* tape;   // where draw_record writes; null: the calls are dropped
static Vertex* between;    // a mesh's vertices at the later frame's transform
static int32_t between_size;

// ---- the argument table ----
// How each argument of each drawing goes from one frame to the next.  A
// slide moves by its difference (taken through uint32_t, as the counters
// wrap); a turn by its difference brought into half a turn either way.
// A change larger than most is a jump the chain makes on purpose (a
// sprite's slide starting over, a counter's wrap showing in an angle), and
// is taken as a step.
enum { STEP, SLIDE, TURN };
struct Arg {
    int8_t kind;
    int16_t turn;   // a turn's steps (TURN)
    int16_t most;   // the largest change carried
};
static const Arg S = {STEP, 0, 0};
static const Arg PHASE = {SLIDE, 0, 16};
static const Arg PLACE = {SLIDE, 0, 64};
static const Arg DEGREES = {TURN, 360, 30};
static const Arg LIGHT = {SLIDE, 0, 16};   // a sprite's divisor, pulsing with a wave

static const Arg arg_table[TWEEN_OPS][TWEEN_ARGS] = {
    {S},                                                      // picture
    {S, PHASE},                                               // tube: texture, phase
    {S, PHASE, S},                                            // tunnel: texture, phase, over
    {S, PHASE},                                               // planes: texture, phase
    {S, PLACE, PLACE, LIGHT},                                 // sprite: id, x, y, divisor
    {S, S},                                                   // texture: mesh, picture
    {S, PLACE, PLACE, PLACE, DEGREES, DEGREES, DEGREES, S},   // transform
    {S},
    {S},
    {S},
    {S},
    {S},
    {S},   // clear_depth, object, smear, show, show_picture, fade
};
static const int8_t arg_count[TWEEN_OPS] = {1, 2, 3, 2, 4, 2, 8, 0, 1, 0, 0, 1, 2};

// ---- the recording Draw ----
static void put(int32_t op, int32_t a0 = 0, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0, int32_t a4 = 0,
                int32_t a5 = 0, int32_t a6 = 0, int32_t a7 = 0)
{
    if (!tape)
        return;
    if (tape->count >= TWEEN_CALLS) {
        tape->overflow = 1;
        return;
    }
    TweenCall& c = tape->call[tape->count++];
    c.op = op;
    const int32_t a[TWEEN_ARGS] = {a0, a1, a2, a3, a4, a5, a6, a7};
    std::memcpy(c.arg, a, sizeof a);
}

static void rec_picture(FrameLoop*, int32_t p)
{
    put(TW_PICTURE, p);
}
static void rec_tube(FrameLoop*, int32_t t, int32_t phase)
{
    put(TW_TUBE, t, phase);
}
static void rec_tunnel(FrameLoop*, int32_t t, int32_t phase, int32_t over)
{
    put(TW_TUNNEL, t, phase, over);
}
static void rec_planes(FrameLoop*, int32_t t, int32_t phase)
{
    put(TW_PLANES, t, phase);
}
static void rec_sprite(FrameLoop*, int32_t s, int32_t x, int32_t y, int32_t divisor)
{
    put(TW_SPRITE, s, x, y, divisor);
}
static void rec_texture(FrameLoop*, int32_t mesh, int32_t p)
{
    put(TW_TEXTURE, mesh, p);
}
static void rec_transform(FrameLoop*, int32_t mesh, int32_t px, int32_t py, int32_t pz, int32_t rx, int32_t ry,
                          int32_t rz, int32_t remap_uv)
{
    put(TW_TRANSFORM, mesh, px, py, pz, rx, ry, rz, remap_uv);
}
static void rec_clear_depth(FrameLoop*)
{
    put(TW_CLEAR_DEPTH);
}
static void rec_object(FrameLoop*, int32_t mesh)
{
    put(TW_OBJECT, mesh);
}
static void rec_smear(FrameLoop*)
{
    put(TW_SMEAR);
}
static void rec_show(FrameLoop*)
{
    put(TW_SHOW);
}
static void rec_show_picture(FrameLoop*, int32_t p)
{
    put(TW_SHOW_PICTURE, p);
}
static void rec_fade(FrameLoop*, int32_t from, int32_t to)
{
    put(TW_FADE, from, to);
}

const Draw draw_record = {
    rec_picture,     rec_tube,   rec_tunnel, rec_planes, rec_sprite,       rec_texture, rec_transform,
    rec_clear_depth, rec_object, rec_smear,  rec_show,   rec_show_picture, rec_fade,
};

void tween_record_into(TweenFrame* frame)
{
    tape = frame;
    if (frame) {
        frame->count = 0;
        frame->overflow = 0;
    }
}

// ---- mixing two frames ----

// The same drawing in the next frame: the same call of the same thing (the
// first argument names it: the picture, texture, sprite or mesh).  Its
// other steps (the picture under the tunnel, a switch) may differ; frame
// k's are drawn.
static int32_t same_call(const TweenCall& a, const TweenCall& b)
{
    return a.op == b.op && (arg_count[a.op] == 0 || a.arg[0] == b.arg[0]);
}

// The change from a to b that is carried, or 0 for a step.
static double change(const Arg& kind, int32_t a, int32_t b)
{
    if (kind.kind == STEP)
        return 0.0;
    int64_t d = (int32_t)((uint32_t)b - (uint32_t)a);
    if (kind.kind == TURN) {
        d %= kind.turn;
        if (d > kind.turn / 2)
            d -= kind.turn;
        else if (d <= -kind.turn / 2)
            d += kind.turn;
    }
    return d > kind.most || d < -kind.most ? 0.0 : (double)d;
}

int32_t tween_mix(const TweenFrame& a, const TweenFrame* b, double f, TweenMix* out)
{
    int32_t next = 0;   // b's first call not yet matched
    for (int32_t i = 0; i < a.count; i++) {
        const TweenCall& c = a.call[i];
        TweenMix& m = out[i];
        m.op = c.op;
        m.from = &c;
        m.to = nullptr;
        m.f = 0.0;
        for (int32_t j = 0; j < TWEEN_ARGS; j++)
            m.arg[j] = (double)c.arg[j];
        // Matched in order, so that a call b adds (a layer switched on) or
        // lacks leaves the others matched; an unmatched call stands as it is.
        if (!b || f == 0.0)
            continue;
        int32_t j = next;
        while (j < b->count && !same_call(c, b->call[j]))
            j++;
        if (j == b->count)
            continue;
        next = j + 1;
        m.to = &b->call[j];
        m.f = f;
        for (int32_t k = 0; k < arg_count[c.op]; k++)
            m.arg[k] += f * change(arg_table[c.op][k], c.arg[k], m.to->arg[k]);
    }
    return a.count;
}

int32_t tween_once(const TweenFrame& a)
{
    for (int32_t i = 0; i < a.count; i++) {
        const TweenCall& c = a.call[i];
        if (c.arg[0] == PIC_FRAME && (c.op == TW_FADE || c.op == TW_PICTURE))
            return 1;
    }
    return 0;
}

// ---- the replay ----

// The mesh placed as between its two transforms: each vertex's place and
// texture coordinates carried the fraction toward the later one's (the
// coordinates wrap at 256, as the moving ones do).  Steps of a few degrees
// a frame keep the chord within a hair of the arc.
static int32_t transform_between(FrameLoop* loop, const TweenMix& m)
{
    const int32_t* a = m.from->arg;
    const int32_t* b = m.to->arg;
    Mesh* mesh = all_meshes[a[0]];
    int32_t n = mesh->vertex_count;
    if (n > between_size) {
        Vertex* grown = new (std::nothrow) Vertex[n];
        if (!grown)
            return 0;
        delete[] between;
        between = grown;
        between_size = n;
    }
    transform_object(b[1], b[2], b[3], b[4], b[5], b[6], mesh, loop->view, 0, 0, 0, b[7]);
    std::memcpy(between, mesh->vertices, (size_t)n * sizeof(Vertex));
    transform_object(a[1], a[2], a[3], a[4], a[5], a[6], mesh, loop->view, 0, 0, 0, a[7]);
    // A jump in any of the place or the angles (a change not carried) is
    // drawn as frame k has it.
    double f = m.f;
    for (int32_t k = 1; k <= 6; k++)
        if (a[k] != b[k] && m.arg[k] == (double)a[k])
            return 1;
    for (int32_t i = 0; i < n; i++) {
        Vertex& v = mesh->vertices[i];
        const Vertex& w = between[i];
        v.x = fround((double)v.x + f * ((double)w.x - (double)v.x));
        v.y = fround((double)v.y + f * ((double)w.y - (double)v.y));
        v.z = fround((double)v.z + f * ((double)w.z - (double)v.z));
        if (b[7]) {
            int32_t du = (int32_t)(((uint32_t)w.u - (uint32_t)v.u + 128u) & 255u) - 128;
            int32_t dv = (int32_t)(((uint32_t)w.v - (uint32_t)v.v + 128u) & 255u) - 128;
            v.u = 128 + (int32_t)(((uint32_t)(v.u - 128) + (uint32_t)ftoi(f * du)) & 255u);
            v.v = 128 + (int32_t)(((uint32_t)(v.v - 128) + (uint32_t)ftoi(f * dv)) & 255u);
        }
    }
    return 1;
}

void tween_keep(FrameLoop* loop, const TweenFrame& a)
{
    if (tween_once(a)) {
        tween_draw(loop, a, nullptr, 0.0, 1);
        return;
    }
    for (int32_t i = 0; i < a.count; i++) {
        const TweenCall& c = a.call[i];
        if (c.op == TW_TEXTURE)
            draw_remaster.texture(loop, c.arg[0], c.arg[1]);
        else if (c.op == TW_FADE)
            draw_remaster.fade(loop, c.arg[0], c.arg[1]);
    }
}

void tween_draw(FrameLoop* loop, const TweenFrame& a, const TweenFrame* b, double f, int32_t first)
{
    static TweenMix mix[TWEEN_CALLS];
    int32_t n = tween_mix(a, b, f, mix);
    const Draw& d = draw_remaster;
    for (int32_t i = 0; i < n; i++) {
        const TweenMix& m = mix[i];
        const int32_t* v = m.from->arg;
        switch (m.op) {
        case TW_PICTURE:
            d.picture(loop, v[0]);
            break;
        case TW_TUBE:
            draw_between.tube(loop, v[0], m.arg[1]);
            break;
        case TW_TUNNEL:
            draw_between.tunnel(loop, v[0], m.arg[1], v[2]);
            break;
        case TW_PLANES:
            draw_between.planes(loop, v[0], m.arg[1]);
            break;
        case TW_SPRITE:
            draw_between.sprite(loop, v[0], m.arg[1], m.arg[2], m.arg[3]);
            break;
        case TW_TEXTURE:
            d.texture(loop, v[0], v[1]);
            break;
        case TW_TRANSFORM:
            if (!m.to || !transform_between(loop, m))
                d.transform(loop, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
            break;
        case TW_CLEAR_DEPTH:
            d.clear_depth(loop);
            break;
        case TW_OBJECT:
            d.object(loop, v[0]);
            break;
        case TW_SMEAR:
            d.smear(loop);
            break;
        case TW_SHOW:
            d.show(loop);
            break;
        case TW_SHOW_PICTURE:
            d.show_picture(loop, v[0]);
            break;
        default:   // TW_FADE
            if (first)
                d.fade(loop, v[0], v[1]);
            if (m.to && m.to->arg[1] == v[1] && f > 0.0)
                draw_between.fade(loop, v[0], v[1], f);
            else if (!first)
                draw_between.fade(loop, v[0], v[1], 0.0);
            break;
        }
    }
}
