// The scene chain: ten scenes played in order while the music runs, each
// repeating the frame protocol until the music's order position reaches the
// scene's threshold.  The order position picks the scene and switches layers
// on and off; the music's sync value picks film frames, starts the sliding
// sprites, freezes the final scene (SYNC_FREEZE) and ends the run
// (SYNC_END).
//
// Every frame: compose in the work picture, present, then the shared tail:
// poll the music, report the frame (frame_done), [final scene: the end
// mark], the stop test (a key), the threshold test.  Thresholds are unsigned
// compares of the position, made once per frame, so a scene entered with its
// threshold already reached still draws one frame, and a scene never comes
// back.  A scene's counters are its own locals; each moves once per frame,
// after the frame is presented and before the tail (where in the frame they
// move cannot be seen: only the next frame reads them).
//
// Counters are 32-bit and advance by wrapping (through uint32_t): the demo
// may run for as long as the music does, and a counter that passes 2^31 must
// not become undefined behaviour.  Table indices use the low 8 bits, which
// is the counter modulo 256 for every non-negative counter.
#include "demo/demo.h"
#include <cmath>

// ---- internal helpers ----

static inline int32_t inc(int32_t c)
{
    return (int32_t)((uint32_t)c + 1u);
}

static inline int32_t twice(int32_t c)
{
    return (int32_t)((uint32_t)c * 2u);
}

static inline int32_t wave_sin(int32_t c)
{
    return sintab255[(uint32_t)c & 0xFFu];
}

static inline int32_t wave_cos(int32_t c)
{
    return costab127[(uint32_t)c & 0xFFu];
}

// transform, clear depth and draw for one mesh.
static void object_step(FrameLoop* loop, int32_t mesh, int32_t px, int32_t py, int32_t pz, int32_t rx,
                        int32_t ry, int32_t rz)
{
    loop->draw->transform(loop, mesh, px, py, pz, rx, ry, rz, 1);
    loop->draw->clear_depth(loop);
    loop->draw->object(loop, mesh);
}

// Sync table A: the first film's frame for a sync value, or 0 for none.
static int32_t table_a(int32_t s)
{
    if (s >= 5 && s <= 24)
        return s - 4;
    if (s >= 25 && s <= 44)
        return s - 24;
    if (s >= 45 && s <= 64)
        return s - 44;
    if (s >= 65 && s <= 68)
        return 84 - s;   // 65..68 run back over frames 19..16
    return 0;
}

// Sync table B: the second film's frame for a sync value, or -1 for none.
static int32_t table_b(int32_t s)
{
    if (s >= 69 && s <= 80)
        return s - 68;
    if (s >= 81 && s <= 84)
        return s - 80;
    return -1;
}

// Sync table T: the film frame under the blended tunnel, or -1 for none
// (96 and 128 are holes in the table).
static int32_t table_t(int32_t s)
{
    if (s >= 89 && s <= 95)
        return s - 89;
    if (s >= 97 && s <= 101)
        return s - 90;
    if (s >= 102 && s <= 112)
        return 112 - s;
    if (s == 113)
        return 1;
    if (s == 114)
        return 0;
    if (s >= 115 && s <= 125)
        return s - 114;
    if (s == 126)
        return 10;
    if (s == 127)
        return 9;
    if (s >= 129 && s <= 137)
        return 137 - s;
    static const int32_t tail[6] = {2, 3, 4, 3, 2, 1};   // 138..143
    if (s >= 138 && s <= 143)
        return tail[s - 138];
    return -1;
}

// The second film's entry for frame number n.  n = 0 is the first film's
// last frame (entry 23), 1..12 the second film (24..35).  The number runs on
// by itself and has no bound; past 12 the film holds its last frame rather
// than reading the textures or beyond the bank.
static int32_t second_film(int32_t n)
{
    if ((uint32_t)n > 12u)
        return 35;
    return 23 + n;
}

// Copies the player's status into the frame loop.
static void poll_music(FrameLoop* loop)
{
    loop->poll(loop);
}

// The shared tail of every frame, after it has been presented.  0 when the
// scene draws another frame, SCENE_OVER at its threshold, or how the run
// ends.  The final scene tests the end mark before the key, and its
// threshold ends the run.
static int32_t frame_tail(FrameLoop* loop, int32_t scene)
{
    poll_music(loop);
    if (loop->frame_done)
        loop->frame_done(loop, scene);
    int32_t final_scene = scene == SCENES;
    if (final_scene && loop->status.sync == SYNC_END)
        return END_MARK;
    if (loop->stop(loop))
        return END_KEY;
    if (loop->status.position >= scene_table[scene - 1].threshold)
        return final_scene ? END_LAST : SCENE_OVER;
    return 0;
}

// ---- the scenes ----
// Each returns SCENE_OVER when the next scene is to start, or how the run
// ended.

// Scene 1, picture ring (positions 0, 1): each of four pictures fades a step
// toward the next, in place, and is shown.
static int32_t scene_ring(FrameLoop* loop, int32_t*)
{
    const Draw* d = loop->draw;
    int32_t r;
    do {
        for (int32_t i = 0; i < 4; i++)
            d->fade(loop, i, (i + 1) % 4);
    } while (!(r = frame_tail(loop, 1)));
    return r;
}

// Scene 2, first film (position 2).
static int32_t scene_film(FrameLoop* loop, int32_t*)
{
    const Draw* d = loop->draw;
    int32_t h = 1;       // first film frame 1..20 (entry 3 + h)
    int32_t t = 0;       // frame counter: object angles, shiver, slide
    int32_t slide = 0;   // lens_1 slides once sync 28 has been seen
    int32_t r;
    d->texture(loop, MESH_SKROTT, 37);
    do {
        int32_t a = table_a(loop->status.sync);
        if (a)
            h = a;
        if (loop->status.sync == 28)
            slide = 1;
        d->picture(loop, 3 + h);
        object_step(loop, MESH_SKROTT, 40, 40, 70, twice(t), t, t);
        if (loop->status.position < 3)
            d->sprite(loop, SPR_LENS_0, ftoi(10.0 + std::sin((double)t)), 30, 1);   // 9 or 10: the shiver
        if (slide)
            d->sprite(loop, SPR_LENS_1, (int32_t)(440u - (uint32_t)t), 290, 1);
        d->show(loop);
        t = inc(t);
    } while (!(r = frame_tail(loop, 2)));
    return r;
}

// Scene 3, still (position 3): the picture goes straight to the display.
static int32_t scene_still(FrameLoop* loop, int32_t*)
{
    int32_t r;
    do {
        loop->draw->show_picture(loop, PIC_MOLVERN3);
    } while (!(r = frame_tail(loop, 3)));
    return r;
}

// Scene 4, tube (positions 4 to 6): the strip at position 4, the object at
// 5 and 6.
static int32_t scene_tube(FrameLoop* loop, int32_t*)
{
    const Draw* d = loop->draw;
    int32_t g = 2;   // tube phase
    int32_t r;
    d->texture(loop, MESH_HODEFON, 40);
    do {
        d->tube(loop, 36, g);
        if (loop->status.position < 5)
            d->sprite(loop, SPR_QMAN_3, 0, 0, 1);
        if (loop->status.position > 4 && loop->status.position < 7)
            object_step(loop, MESH_HODEFON, 0, 20, 35, 276, (int32_t)((uint32_t)g * 3u), 0);
        d->show(loop);
        g = inc(g);
    } while (!(r = frame_tail(loop, 4)));
    return r;
}

// Scene 5, second film (position 7): runs on by itself one frame per frame,
// pulled back to the frame table B names while sync holds it.  *f, the film
// frame, is scene 6's starting phase.
static int32_t scene_second_film(FrameLoop* loop, int32_t* f)
{
    const Draw* d = loop->draw;
    int32_t r;
    *f = 0;
    do {
        int32_t b = table_b(loop->status.sync);
        if (b >= 0)
            *f = b;
        d->picture(loop, second_film(*f));
        d->sprite(loop, SPR_CREDS_0, 0, 0, 1);
        d->show(loop);
        *f = inc(*f);
    } while (!(r = frame_tail(loop, 5)));
    return r;
}

// Scene 6, first tunnel (positions 8 to 10), phase p taken over from the
// second film.  Line 1 moves with the phase; lines 2 to 4 slide in from the
// right edge from their cue on (sync 85..88).
static int32_t scene_tunnel(FrameLoop* loop, int32_t* carry)
{
    const Draw* d = loop->draw;
    int32_t p = *carry;                  // tunnel phase, from the second film's frame
    int32_t line_on[4] = {0, 0, 0, 0};   // credit lines switched on
    int32_t c86 = 0, c87 = 0, c88 = 0;   // slide counters of lines 2..4
    int32_t r;
    do {
        for (int32_t i = 0; i < 4; i++)
            if (loop->status.sync == 85 + i)
                line_on[i] = 1;
        d->tunnel(loop, 36, p, -1);
        d->sprite(loop, SPR_CREDS_0, 0, 0, 0);   // divisor 0 counts as 1
        if (line_on[0])
            d->sprite(loop, SPR_CREDS_1, 511 - wave_sin(p), 50, wave_cos(p));
        if (line_on[1]) {
            d->sprite(loop, SPR_CREDS_2, 511 - wave_sin(c86), 115, wave_cos(p) + 30);
            c86 = inc(c86);
        }
        if (line_on[2]) {
            d->sprite(loop, SPR_CREDS_3, 511 - wave_sin(twice(c87)), 170, wave_cos(p) + 30);
            c87 = inc(c87);
        }
        if (line_on[3]) {
            d->sprite(loop, SPR_CREDS_4, 511 - wave_sin(twice(c88)), 245, wave_cos(p) + 30);
            c88 = inc(c88);
        }
        d->show(loop);
        p = inc(p);
    } while (!(r = frame_tail(loop, 6)));
    return r;
}

// Scene 7, tunnel blended over the second film (position 11).
static int32_t scene_blend(FrameLoop* loop, int32_t*)
{
    const Draw* d = loop->draw;
    int32_t q = 0;        // tunnel phase
    int32_t film_l = 0;   // second film frame 0..11 (entry 24 + film_l)
    int32_t r;
    do {
        int32_t l = table_t(loop->status.sync);
        if (l >= 0)
            film_l = l;
        d->tunnel(loop, 39, q, 24 + film_l);
        d->show(loop);
        q = inc(q);
    } while (!(r = frame_tail(loop, 7)));
    return r;
}

// Scene 8, two objects (positions 12, 13): strips slide in from the right
// edge at 4 pixels a frame, each 101 frames after the one below.
static int32_t scene_objects(FrameLoop* loop, int32_t*)
{
    const Draw* d = loop->draw;
    int32_t d1 = 0, d2 = 0, d3 = 0, d4 = 0;   // strip counters
    int32_t strip_on[3] = {0, 0, 0};          // strips 2, 3, 4
    int32_t r;
    d->texture(loop, MESH_PISS_A, 39);
    d->texture(loop, MESH_PISS_B, 36);
    do {
        d->picture(loop, PIC_ROSE4U);
        d->transform(loop, MESH_PISS_B, 20, 0, 813, d1, twice(d1), d1, 0);
        d->transform(loop, MESH_PISS_A, 0, 20, 813, twice(d1), d1, d1, 0);
        d->clear_depth(loop);
        d->sprite(loop, SPR_SPRITES2_0, (int32_t)(512u - 4u * (uint32_t)d1), 300, 1);
        if (strip_on[0])
            d->sprite(loop, SPR_SPRITES2_1, (int32_t)(512u - 4u * (uint32_t)d2), 250, 1);
        if (strip_on[1])
            d->sprite(loop, SPR_SPRITES2_2, (int32_t)(512u - 4u * (uint32_t)d3), 200, 1);
        if (strip_on[2])
            d->sprite(loop, SPR_SPRITES2_3, (int32_t)(512u - 4u * (uint32_t)d4), 150, 1);
        d->object(loop, MESH_PISS_A);
        d->object(loop, MESH_PISS_B);
        d->smear(loop);
        d->show(loop);
        d1 = inc(d1);
        if (d1 > 100) {
            strip_on[0] = 1;
            d2 = inc(d2);
        }
        if (d2 > 100) {
            strip_on[1] = 1;
            d3 = inc(d3);
        }
        if (d3 > 100) {
            strip_on[2] = 1;
            d4 = inc(d4);
        }
    } while (!(r = frame_tail(loop, 8)));
    return r;
}

// Scene 9, logo (positions 14, 15).
static int32_t scene_logo(FrameLoop* loop, int32_t*)
{
    const Draw* d = loop->draw;
    int32_t k = 256;   // logo angle counter
    int32_t r;
    d->texture(loop, MESH_DISTLOGO, 40);
    do {
        d->picture(loop, PIC_NESEHORN);
        d->sprite(loop, SPR_SPRITES2_5, 10, 10, wave_cos(k));
        d->sprite(loop, SPR_SPRITES2_4, 200 + wave_cos(k), 200, wave_sin(k));   // swings over x = 73..327
        object_step(loop, MESH_DISTLOGO, 0, 0, 40, 256, 0, k);
        d->show(loop);
        k = inc(k);
    } while (!(r = frame_tail(loop, 9)));
    return r;
}

// Scene 10, final (positions 16 to 18): the planes until SYNC_FREEZE, which
// fades the last frame one step toward the closing picture and freezes the
// scene on it with the logo turning; once frozen, any other value leaves the
// last frame standing.  SYNC_END ends the run, the threshold too.
static int32_t scene_final(FrameLoop* loop, int32_t*)
{
    const Draw* d = loop->draw;
    int32_t m = 0;        // planes phase, logo angle
    int32_t frozen = 0;   // set by the one fade step on SYNC_FREEZE
    int32_t r;
    d->texture(loop, MESH_DISTLOGO, 38);
    do {
        if (loop->status.sync != SYNC_FREEZE && !frozen) {
            d->planes(loop, 39, m);
            d->sprite(loop, SPR_QMAN_2, 100, 100, wave_sin(m));
            if (loop->status.position > 16) {
                d->sprite(loop, SPR_QMAN_0, 20, 30, 1);
                d->sprite(loop, SPR_QMAN_1, 370, 300, wave_sin(m));
            }
        }
        if (loop->status.sync == SYNC_FREEZE) {
            if (!frozen) {
                d->fade(loop, PIC_FRAME, PIC_BYE);
                frozen = 1;
            }
            d->picture(loop, PIC_BYE);
            object_step(loop, MESH_DISTLOGO, 20, 0, 50, 256, 0, m);
        }
        d->show(loop);
        m = inc(m);
    } while (!(r = frame_tail(loop, 10)));
    return r;
}

// ---- the scene table ----

const Scene scene_table[SCENES] = {
    {1, "picture ring (four fades)", 0, 2, 0, scene_ring},
    {2, "first film, object, lens sprites", 2, 3, 2, scene_film},
    {3, "still", 3, 4, 3, scene_still},
    {4, "tube, object", 4, 7, 5, scene_tube},
    {5, "second film, credits", 7, 8, 7, scene_second_film},
    {6, "tunnel, four credit lines", 8, 11, 8, scene_tunnel},
    {7, "tunnel blended over the film", 11, 12, 11, scene_blend},
    {8, "two objects, four strips, smear", 12, 14, 12, scene_objects},
    {9, "logo object, two sprites", 14, 16, 14, scene_logo},
    {10, "planes, three sprites", 16, 19, 17, scene_final},
};

int32_t ends_run(const PlayStatus& s)
{
    return s.sync == SYNC_END || s.position >= scene_table[SCENES - 1].threshold;
}

int64_t lockstep_samples(int64_t k, int32_t rate, int32_t fps)
{
    return (k + 1) * rate / fps;
}

int32_t run_scenes(FrameLoop* loop)
{
    int32_t carry = 0;
    for (int32_t i = 0; i < SCENES; i++) {
        int32_t r = scene_table[i].run(loop, &carry);
        if (r != SCENE_OVER)
            return r;
    }
    return END_LAST;   // not reached: the final scene's threshold ends the run
}
