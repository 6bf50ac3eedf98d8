// The scene chain: ten scenes played in order while the music runs, each
// repeating the frame protocol until the music's order position reaches the
// scene's threshold.  The order position picks the scene and switches layers
// on and off; the music's sync value picks film frames, starts the sliding
// sprites, freezes the final scene (144) and ends the run (145).
//
// Every frame: compose (in the work picture, or see below), present, then
// the shared tail: poll the music, report the frame (frame_done), [final
// scene: the end mark], the stop test (a key), the threshold test.  Thresholds are unsigned
// compares of the position, made once per frame, so a scene entered with its
// threshold already reached still draws one frame, and a scene never comes
// back.  A scene's counters are its own locals; each moves once per frame,
// after the frame is presented and before the tail (where in the frame they
// move cannot be seen: only the next frame reads them).
//
// A scene that starts every frame by writing a whole picture (a copy of a
// film frame or a background, or an effect, which writes every pixel)
// composes straight in the display, which is presented only once the frame
// is complete: the copy into the work picture and back would be one
// full-picture pass more.  Only the final scene keeps the work picture,
// whose last frame it fades and freezes on.
//
// Counters are 32-bit and advance by wrapping (through uint32_t): the demo
// may run for as long as the music does, and a counter that passes 2^31 must
// not become undefined behaviour.  Table indices use the low 8 bits, which
// is the counter modulo 256 for every non-negative counter.
#include "demo/demo.h"
#include "effects/effects.h"   // fx_tube, fx_tunnel, fx_planes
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

static void sprite_add(uint8_t* picture, int32_t x, int32_t y, const Sprite& s, int32_t divisor)
{
    putsprite_add(x, y, s.width, s.height, s.pixels, divisor, picture, 1);
}

// transform_object, clear_zbuffer and draw_object for one mesh into
// picture; the depth buffer is cleared over the rows the last draws wrote.
static void object_step(FrameLoop* loop, uint8_t* picture, Mesh* mesh, int32_t px, int32_t py, int32_t pz, int32_t rx,
                        int32_t ry, int32_t rz)
{
    transform_object(px, py, pz, rx, ry, rz, mesh, loop->view, 0, 0, 0, 1);
    clear_zbuffer_rows(loop->zbuffer, -65536, &loop->zrows);
    draw_object_rows(*mesh, DRAW_TEXTURED, picture, loop->zbuffer, &loop->zrows);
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
static const uint8_t* second_film(int32_t n)
{
    if ((uint32_t)n > 12u)
        return picture_bank[35];
    return picture_bank[23 + n];
}

// Copies the player's status into the frame loop.
static void poll_music(FrameLoop* loop)
{
    loop->poll(loop);
}

static const int32_t SCENE_OVER = -1;   // the scene has reached its threshold: the next scene starts

// The shared tail of every frame, after it has been presented.  0 when the
// scene draws another frame, SCENE_OVER at its threshold, or how the run
// ends.  The final scene (threshold 19) tests the end mark before the key,
// and its threshold ends the run.
static int32_t frame_tail(FrameLoop* loop, int32_t scene, uint32_t threshold)
{
    poll_music(loop);
    if (loop->frame_done)
        loop->frame_done(loop, scene);
    int32_t final_scene = scene == SCENES;
    if (final_scene && loop->status.sync == 145)
        return END_MARK;
    if (loop->stop(loop))
        return END_KEY;
    if (loop->status.position >= threshold)
        return final_scene ? END_LAST : SCENE_OVER;
    return 0;
}

// ---- the scenes ----
// Each returns SCENE_OVER when the next scene is to start, or how the run
// ended.

// Scene 1, picture ring (positions 0, 1): each of four pictures fades a step
// toward the next, in place, and is shown.
static int32_t scene_ring(FrameLoop* loop)
{
    int32_t r;
    do {
        for (int32_t i = 0; i < 4; i++) {
            fade_step(picture_bank[i], picture_bank[(i + 1) % 4], loop->display);
            present(loop->display);
        }
    } while (!(r = frame_tail(loop, 1, 2)));
    return r;
}

// Scene 2, first film (position 2).
static int32_t scene_film(FrameLoop* loop)
{
    int32_t h = 1;       // first film frame 1..20 (entry 3 + h)
    int32_t t = 0;       // frame counter: object angles, shiver, slide
    int32_t slide = 0;   // lens_1 slides once sync 28 has been seen
    int32_t r;
    mesh_skrott.texture = picture_bank[37];
    do {
        int32_t a = table_a(loop->status.sync);
        if (a)
            h = a;
        if (loop->status.sync == 28)
            slide = 1;
        uint8_t* frame = loop->display;
        flip_512_384(picture_bank[3 + h], frame);
        object_step(loop, frame, &mesh_skrott, 40, 40, 70, twice(t), t, t);
        if (loop->status.position < 3)
            sprite_add(frame, ftoi(10.0 + std::sin((double)t)), 30, lens_0, 1);   // 9 or 10: the shiver
        if (slide)
            sprite_add(frame, (int32_t)(440u - (uint32_t)t), 290, lens_1, 1);
        present(frame);
        t = inc(t);
    } while (!(r = frame_tail(loop, 2, 3)));
    return r;
}

// Scene 3, still (position 3): the picture goes straight to the display.
static int32_t scene_still(FrameLoop* loop)
{
    int32_t r;
    do {
        flip_512_384(pic_molvern3, loop->display);
        present(loop->display);
    } while (!(r = frame_tail(loop, 3, 4)));
    return r;
}

// Scene 4, tube (positions 4 to 6): the strip at position 4, the object at
// 5 and 6.
static int32_t scene_tube(FrameLoop* loop)
{
    int32_t g = 2;   // tube phase
    int32_t r;
    mesh_hodefon.texture = picture_bank[40];
    do {
        uint8_t* frame = loop->display;
        fx_tube(picture_bank[36], frame, g);
        if (loop->status.position < 5)
            sprite_add(frame, 0, 0, qman_3, 1);
        if (loop->status.position > 4 && loop->status.position < 7)
            object_step(loop, frame, &mesh_hodefon, 0, 20, 35, 276, (int32_t)((uint32_t)g * 3u), 0);
        present(frame);
        g = inc(g);
    } while (!(r = frame_tail(loop, 4, 7)));
    return r;
}

// Scene 5, second film (position 7): runs on by itself one frame per frame,
// pulled back to the frame table B names while sync holds it.  *f, the film
// frame, is scene 6's starting phase.
static int32_t scene_second_film(FrameLoop* loop, int32_t* f)
{
    int32_t r;
    *f = 0;
    do {
        int32_t b = table_b(loop->status.sync);
        if (b >= 0)
            *f = b;
        uint8_t* frame = loop->display;
        flip_512_384(second_film(*f), frame);
        sprite_add(frame, 0, 0, creds_0, 1);
        present(frame);
        *f = inc(*f);
    } while (!(r = frame_tail(loop, 5, 8)));
    return r;
}

// Scene 6, first tunnel (positions 8 to 10), phase p taken over from the
// second film.  Line 1 moves with the phase; lines 2 to 4 slide in from the
// right edge from their cue on (sync 85..88).
static int32_t scene_tunnel(FrameLoop* loop, int32_t p)
{
    int32_t line_on[4] = {0, 0, 0, 0};   // credit lines switched on
    int32_t c86 = 0, c87 = 0, c88 = 0;   // slide counters of lines 2..4
    int32_t r;
    do {
        for (int32_t i = 0; i < 4; i++)
            if (loop->status.sync == 85 + i)
                line_on[i] = 1;
        uint8_t* frame = loop->display;
        fx_tunnel(picture_bank[36], frame, p, 0, frame);   // no blend: the background is not read
        sprite_add(frame, 0, 0, creds_0, 0);               // divisor 0 counts as 1
        if (line_on[0])
            sprite_add(frame, 511 - wave_sin(p), 50, creds_1, wave_cos(p));
        if (line_on[1]) {
            sprite_add(frame, 511 - wave_sin(c86), 115, creds_2, wave_cos(p) + 30);
            c86 = inc(c86);
        }
        if (line_on[2]) {
            sprite_add(frame, 511 - wave_sin(twice(c87)), 170, creds_3, wave_cos(p) + 30);
            c87 = inc(c87);
        }
        if (line_on[3]) {
            sprite_add(frame, 511 - wave_sin(twice(c88)), 245, creds_4, wave_cos(p) + 30);
            c88 = inc(c88);
        }
        present(frame);
        p = inc(p);
    } while (!(r = frame_tail(loop, 6, 11)));
    return r;
}

// Scene 7, tunnel blended over the second film (position 11).
static int32_t scene_blend(FrameLoop* loop)
{
    int32_t q = 0;        // tunnel phase
    int32_t film_l = 0;   // second film frame 0..11 (entry 24 + film_l)
    int32_t r;
    do {
        int32_t l = table_t(loop->status.sync);
        if (l >= 0)
            film_l = l;
        fx_tunnel(picture_bank[39], loop->display, q, 1, picture_bank[24 + film_l]);
        present(loop->display);
        q = inc(q);
    } while (!(r = frame_tail(loop, 7, 12)));
    return r;
}

// Scene 8, two objects (positions 12, 13): strips slide in from the right
// edge at 4 pixels a frame, each 101 frames after the one below.
static int32_t scene_objects(FrameLoop* loop)
{
    int32_t d1 = 0, d2 = 0, d3 = 0, d4 = 0;   // strip counters
    int32_t strip_on[3] = {0, 0, 0};          // strips 2, 3, 4
    int32_t r;
    mesh_piss_a.texture = picture_bank[39];
    mesh_piss_b.texture = picture_bank[36];
    do {
        uint8_t* frame = loop->display;
        flip_512_384(pic_rose4u, frame);
        transform_object(20, 0, 813, d1, twice(d1), d1, &mesh_piss_b, loop->view, 0, 0, 0, 0);
        transform_object(0, 20, 813, twice(d1), d1, d1, &mesh_piss_a, loop->view, 0, 0, 0, 0);
        clear_zbuffer_rows(loop->zbuffer, -65536, &loop->zrows);
        sprite_add(frame, (int32_t)(512u - 4u * (uint32_t)d1), 300, sprites2_0, 1);
        if (strip_on[0])
            sprite_add(frame, (int32_t)(512u - 4u * (uint32_t)d2), 250, sprites2_1, 1);
        if (strip_on[1])
            sprite_add(frame, (int32_t)(512u - 4u * (uint32_t)d3), 200, sprites2_2, 1);
        if (strip_on[2])
            sprite_add(frame, (int32_t)(512u - 4u * (uint32_t)d4), 150, sprites2_3, 1);
        draw_object_rows(mesh_piss_a, DRAW_TEXTURED, frame, loop->zbuffer, &loop->zrows);
        draw_object_rows(mesh_piss_b, DRAW_TEXTURED, frame, loop->zbuffer, &loop->zrows);
        smear_top_third(frame);
        present(frame);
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
    } while (!(r = frame_tail(loop, 8, 14)));
    return r;
}

// One frame of the logo scene at counter k, into picture.
static void logo_frame(FrameLoop* loop, uint8_t* picture, int32_t k)
{
    flip_512_384(pic_nesehorn, picture);
    sprite_add(picture, 10, 10, sprites2_5, wave_cos(k));
    sprite_add(picture, 200 + wave_cos(k), 200, sprites2_4, wave_sin(k));   // swings over x = 73..327
    object_step(loop, picture, &mesh_distlogo, 0, 0, 40, 256, 0, k);
}

// Scene 9, logo (positions 14, 15).  *last: the counter of its last frame.
static int32_t scene_logo(FrameLoop* loop, int32_t* last)
{
    int32_t k = 256;   // logo angle counter
    int32_t r;
    mesh_distlogo.texture = picture_bank[40];
    do {
        logo_frame(loop, loop->display, k);
        present(loop->display);
        *last = k;
        k = inc(k);
    } while (!(r = frame_tail(loop, 9, 16)));
    return r;
}

// Scene 10, final (positions 16 to 18): the planes until sync 144, which
// fades the last frame one step toward the closing picture and freezes the
// scene on it with the logo turning; once frozen, any other value leaves the
// last frame standing.  145 ends the run, position 19 too.  logo_k: the
// counter of the logo scene's last frame.
static int32_t scene_final(FrameLoop* loop, int32_t logo_k)
{
    int32_t m = 0;        // planes phase, logo angle
    int32_t frozen = 0;   // set by the one fade step on sync 144
    int32_t drawn = 0;    // the work picture holds a frame of this scene
    int32_t r;
    mesh_distlogo.texture = picture_bank[38];
    do {
        if (loop->status.sync != 144 && !frozen) {
            fx_planes(picture_bank[39], loop->work, m);
            sprite_add(loop->work, 100, 100, qman_2, wave_sin(m));
            if (loop->status.position > 16) {
                sprite_add(loop->work, 20, 30, qman_0, 1);
                sprite_add(loop->work, 370, 300, qman_1, wave_sin(m));
            }
            drawn = 1;
        }
        if (loop->status.sync == 144) {
            if (!frozen) {
                if (!drawn) {
                    // 144 on the first frame fades the logo scene's last
                    // frame, which that scene composed in the display (no
                    // longer at hand where the display moves from frame to
                    // frame): made again, the same bytes.
                    mesh_distlogo.texture = picture_bank[40];
                    logo_frame(loop, loop->work, logo_k);
                    mesh_distlogo.texture = picture_bank[38];
                }
                fade_step(loop->work, pic_bye, loop->display);
                present(loop->display);
                frozen = 1;
            }
            flip_512_384(pic_bye, loop->work);
            object_step(loop, loop->work, &mesh_distlogo, 20, 0, 50, 256, 0, m);
        }
        flip_512_384(loop->work, loop->display);
        present(loop->display);
        m = inc(m);
    } while (!(r = frame_tail(loop, 10, 19)));
    return r;
}

// ---- public routines ----

#if defined(__x86_64__)
#include <emmintrin.h>

// The smear, sixteen bytes at a time.  Bytes of even and of odd places form
// two chains, s_k = floor((s_{k-1} + x_k) / 2) with x_k the old byte two
// places on; eight steps of a chain at once are
//     s_{k+j} = floor((s_{k-1} + W_j) / 2^(j+1)),  W_j = sum over m <= j of 2^m x_{k+m}
// (floor(floor(a / 2) + b) / 2) = floor((a + 2b) / 4), and so on).  W_7 +
// s is at most 255 x 255 + 255 = 65,280: sixteen-bit lanes hold every sum.
// Only the two chains' last values pass from one block to the next.
static void smear_sse2(uint8_t* picture)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i weight_lo = _mm_setr_epi16(1, 1, 2, 2, 4, 4, 8, 8);
    const __m128i weight_hi = _mm_setr_epi16(16, 16, 32, 32, 64, 64, 128, 128);
    // Dividing by 2^(j+1) as the high half of a product with 2^(15-j).
    const __m128i shift_lo = _mm_setr_epi16(-32768, -32768, 16384, 16384, 8192, 8192, 4096, 4096);
    const __m128i shift_hi = _mm_setr_epi16(2048, 2048, 1024, 1024, 512, 512, 256, 256);
    uint32_t even = 0, odd = 0;   // the chains' values before the block: 0 before the picture
    for (int32_t i = 0; i < SMEAR_BYTES; i += 16) {
        // The old bytes two places on: the block's own first two are the
        // last this block overwrites, the next block's first two are read
        // before they change.
        __m128i x = _mm_loadu_si128((const __m128i*)(picture + i + 2));
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), weight_lo);
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), weight_hi);
        // Sums along each chain (lanes two apart).
        lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 4));
        lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 8));
        hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 4));
        hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 8));
        hi = _mm_add_epi16(hi, _mm_shuffle_epi32(lo, 0xFF));
        // Each chain's W_7 (lanes 6 and 7), which does not depend on the
        // values carried in: the carry is then (s + W_7) / 256 in a
        // register, two steps from one block to the next.
        uint32_t w7 = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(hi, 12));
        __m128i s = _mm_set1_epi32((int32_t)(even | odd << 16));
        lo = _mm_mulhi_epu16(_mm_add_epi16(lo, s), shift_lo);
        hi = _mm_mulhi_epu16(_mm_add_epi16(hi, s), shift_hi);
        _mm_storeu_si128((__m128i*)(picture + i), _mm_packus_epi16(lo, hi));
        even = (even + (w7 & 0xFFFF)) >> 8;
        odd = (odd + (w7 >> 16)) >> 8;
    }
}
#endif

void smear_top_third(uint8_t* picture)
{
    // Byte i becomes the mean of the bytes two before and two after it; the
    // byte before has already been smeared, so the blur runs on through the
    // whole block, across channels and row ends.  0 stands in for the two
    // bytes before the picture.
#if defined(__x86_64__)
    smear_sse2(picture);
#else
    picture[0] = (uint8_t)((0u + picture[2]) >> 1);
    picture[1] = (uint8_t)((0u + picture[3]) >> 1);
    for (int32_t i = 2; i < SMEAR_BYTES; i++)
        picture[i] = (uint8_t)(((uint32_t)picture[i - 2] + picture[i + 2]) >> 1);
#endif
}

int32_t run_scenes(FrameLoop* loop)
{
    int32_t r, film_frame = 0, logo_k = 256;
    if ((r = scene_ring(loop)) != SCENE_OVER || (r = scene_film(loop)) != SCENE_OVER ||
        (r = scene_still(loop)) != SCENE_OVER || (r = scene_tube(loop)) != SCENE_OVER ||
        (r = scene_second_film(loop, &film_frame)) != SCENE_OVER ||
        (r = scene_tunnel(loop, film_frame)) != SCENE_OVER || (r = scene_blend(loop)) != SCENE_OVER ||
        (r = scene_objects(loop)) != SCENE_OVER || (r = scene_logo(loop, &logo_k)) != SCENE_OVER)
        return r;
    return scene_final(loop, logo_k);
}
