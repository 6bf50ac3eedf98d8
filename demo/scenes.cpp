// The scene chain: ten scenes played in order while the music runs, each
// repeating the frame protocol until the music's order position reaches the
// scene's threshold.  The order position picks the scene and switches layers
// on and off; the music's sync value picks film frames, starts the sliding
// sprites, freezes the final scene (144) and ends the run (145).
//
// Every frame: compose in work_picture, present, poll the music, report the
// frame (frame_done), [final scene: the end mark], the key test, the
// threshold test.  Thresholds are unsigned compares of the position, made
// once per frame, so a scene entered with its threshold already reached still
// draws one frame, and a scene never comes back.  Each scene's counters move
// at its own point of that sequence (scenes 6, 8, 9 and 10 differ).
//
// Counters are 32-bit and advance by wrapping (through uint32_t): the demo
// may run for as long as the music does, and a counter that passes 2^31 must
// not become undefined behaviour.  Table indices use the low 8 bits, which
// is the counter modulo 256 for every non-negative counter.
#include "demo/demo.h"
#include "effects/effects.h"   // fx_tube, fx_tunnel, fx_planes, sintab255, costab127 (effects room)
#include <cmath>

// ---- module state ----
// Per-scene counters and flags, set on entry to their scene.
static int32_t h;              // scene 2: first film frame 1..20 (entry 3 + h)
static int32_t t;              // scene 2: frame counter (object angles, shiver, slide)
static int32_t slide;          // scene 2: lens_1 slides once sync 28 has been seen
static int32_t g;              // scene 4: tube phase, from 2
static int32_t f;              // scene 5: second film frame; kept as scene 6's phase
static int32_t p;              // scene 6: tunnel phase
static int32_t line_on[4];     // scene 6: credit lines switched on by sync 85..88
static int32_t c86, c87, c88;  // scene 6: slide counters of lines 2..4
static int32_t q;              // scene 7: tunnel phase
static int32_t film_l;         // scene 7: second film frame 0..11 (entry 24 + L)
static int32_t d1, d2, d3, d4; // scene 8: strip counters
static int32_t strip_on[3];    // scene 8: strips 2, 3, 4
static int32_t logo_q;         // scene 9: logo angle counter, from 256
static int32_t m;              // scene 10: planes phase, logo angle
static int32_t frozen;         // scene 10: set by the one fade step on sync 144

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

static void sprite_add(int32_t x, int32_t y, const Sprite& s, int32_t divisor)
{
    putsprite_add(x, y, s.width, s.height, s.pixels, divisor, work_picture, 1);
}

// transform_object, clear_zbuffer and draw_object for one mesh.
static void object_step(Mesh* mesh, int32_t px, int32_t py, int32_t pz,
                        int32_t rx, int32_t ry, int32_t rz)
{
    transform_object(px, py, pz, rx, ry, rz, mesh, view_matrix, 0, 0, 0, 1);
    clear_zbuffer(zbuffer, -65536);
    draw_object(*mesh, 4, work_picture, zbuffer);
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

// After a frame has been presented: the poll and the report.
static void end_of_frame(int32_t scene)
{
    poll_music();
    frame_done(scene);
}

static int32_t reached(uint32_t threshold)
{
    return play_status.position >= threshold;
}

// ---- public routines ----

void smear_top_third(uint8_t* picture)
{
    // Byte i becomes the mean of the bytes two before and two after it; the
    // byte before has already been smeared, so the blur runs on through the
    // whole block, across channels and row ends.  0 stands in for the two
    // bytes before the picture.
    picture[0] = (uint8_t)((0u + picture[2]) >> 1);
    picture[1] = (uint8_t)((0u + picture[3]) >> 1);
    for (int32_t i = 2; i < SMEAR_BYTES; i++)
        picture[i] = (uint8_t)(((uint32_t)picture[i - 2] + picture[i + 2]) >> 1);
}

int32_t run_scenes()
{
    // Scene 1, picture ring (positions 0, 1): each of four pictures fades a
    // step toward the next, in place, and is shown.
    do {
        fade_step(picture_bank[0], picture_bank[1], display);
        fade_step(picture_bank[1], picture_bank[2], display);
        fade_step(picture_bank[2], picture_bank[3], display);
        fade_step(picture_bank[3], picture_bank[0], display);
        end_of_frame(1);
        if (key_source())
            return END_KEY;
    } while (!reached(2));

    // Scene 2, first film (position 2).
    h = 1;
    t = 0;
    slide = 0;
    mesh_skrott.texture = picture_bank[37];
    do {
        int32_t a = table_a(play_status.sync);
        if (a)
            h = a;
        if (play_status.sync == 28)
            slide = 1;
        flip_512_384(picture_bank[3 + h], work_picture);
        object_step(&mesh_skrott, 40, 40, 70, twice(t), t, t);
        if (play_status.position < 3)
            sprite_add(ftoi(10.0 + std::sin((double)t)), 30, lens_0, 1);   // 9 or 10: the shiver
        if (slide)
            sprite_add((int32_t)(440u - (uint32_t)t), 290, lens_1, 1);
        flip_512_384(work_picture, display);
        end_of_frame(2);
        t = inc(t);
        if (key_source())
            return END_KEY;
    } while (!reached(3));

    // Scene 3, still (position 3): the picture goes straight to the display.
    do {
        flip_512_384(pic_molvern3, display);
        end_of_frame(3);
        if (key_source())
            return END_KEY;
    } while (!reached(4));

    // Scene 4, tube (positions 4 to 6): the strip at position 4, the object
    // at 5 and 6.
    g = 2;
    mesh_hodefon.texture = picture_bank[40];
    do {
        fx_tube(picture_bank[36], work_picture, g);
        if (play_status.position < 5)
            sprite_add(0, 0, qman_3, 1);
        if (play_status.position > 4 && play_status.position < 7)
            object_step(&mesh_hodefon, 0, 20, 35, 276, (int32_t)((uint32_t)g * 3u), 0);
        flip_512_384(work_picture, display);
        end_of_frame(4);
        g = inc(g);
        if (key_source())
            return END_KEY;
    } while (!reached(7));

    // Scene 5, second film (position 7): runs on by itself one frame per
    // frame, pulled back to the frame table B names while sync holds it.
    f = 0;
    do {
        int32_t b = table_b(play_status.sync);
        if (b >= 0)
            f = b;
        flip_512_384(second_film(f), work_picture);
        sprite_add(0, 0, creds_0, 1);
        flip_512_384(work_picture, display);
        end_of_frame(5);
        f = inc(f);
        if (key_source())
            return END_KEY;
    } while (!reached(8));

    // Scene 6, first tunnel (positions 8 to 10), phase taken over from the
    // second film.  Line 1 moves with the phase; lines 2 to 4 slide in from
    // the right edge from their cue on.
    for (int32_t i = 0; i < 4; i++)
        line_on[i] = 0;
    c86 = c87 = c88 = 0;
    p = f;
    do {
        for (int32_t i = 0; i < 4; i++)
            if (play_status.sync == 85 + i)
                line_on[i] = 1;
        fx_tunnel(picture_bank[36], work_picture, p, 0, work_picture);
        sprite_add(0, 0, creds_0, 0);   // divisor 0 counts as 1
        if (line_on[0])
            sprite_add(511 - wave_sin(p), 50, creds_1, wave_cos(p));
        if (line_on[1]) {
            sprite_add(511 - wave_sin(c86), 115, creds_2, wave_cos(p) + 30);
            c86 = inc(c86);
        }
        if (line_on[2]) {
            sprite_add(511 - wave_sin(twice(c87)), 170, creds_3, wave_cos(p) + 30);
            c87 = inc(c87);
        }
        if (line_on[3]) {
            sprite_add(511 - wave_sin(twice(c88)), 245, creds_4, wave_cos(p) + 30);
            c88 = inc(c88);
        }
        flip_512_384(work_picture, display);
        p = inc(p);
        end_of_frame(6);
        if (key_source())
            return END_KEY;
    } while (!reached(11));

    // Scene 7, tunnel blended over the second film (position 11).
    q = 0;
    film_l = 0;
    do {
        int32_t l = table_t(play_status.sync);
        if (l >= 0)
            film_l = l;
        fx_tunnel(picture_bank[39], work_picture, q, 1, picture_bank[24 + film_l]);
        flip_512_384(work_picture, display);
        q = inc(q);
        end_of_frame(7);
        if (key_source())
            return END_KEY;
    } while (!reached(12));

    // Scene 8, two objects (positions 12, 13): strips slide in from the
    // right edge at 4 pixels a frame, each 101 frames after the one below.
    mesh_piss_a.texture = picture_bank[39];
    mesh_piss_b.texture = picture_bank[36];
    d1 = d2 = d3 = d4 = 0;
    for (int32_t i = 0; i < 3; i++)
        strip_on[i] = 0;
    do {
        flip_512_384(pic_rose4u, work_picture);
        transform_object(20, 0, 813, d1, twice(d1), d1, &mesh_piss_b, view_matrix, 0, 0, 0, 0);
        transform_object(0, 20, 813, twice(d1), d1, d1, &mesh_piss_a, view_matrix, 0, 0, 0, 0);
        clear_zbuffer(zbuffer, -65536);
        sprite_add((int32_t)(512u - 4u * (uint32_t)d1), 300, sprites2_0, 1);
        if (strip_on[0])
            sprite_add((int32_t)(512u - 4u * (uint32_t)d2), 250, sprites2_1, 1);
        if (strip_on[1])
            sprite_add((int32_t)(512u - 4u * (uint32_t)d3), 200, sprites2_2, 1);
        if (strip_on[2])
            sprite_add((int32_t)(512u - 4u * (uint32_t)d4), 150, sprites2_3, 1);
        draw_object(mesh_piss_a, 4, work_picture, zbuffer);
        draw_object(mesh_piss_b, 4, work_picture, zbuffer);
        smear_top_third(work_picture);
        flip_512_384(work_picture, display);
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
        end_of_frame(8);
        if (key_source())
            return END_KEY;
    } while (!reached(14));

    // Scene 9, logo (positions 14, 15).
    logo_q = 256;
    mesh_distlogo.texture = picture_bank[40];
    do {
        int32_t k = logo_q;
        flip_512_384(pic_nesehorn, work_picture);
        sprite_add(10, 10, sprites2_5, wave_cos(k));
        sprite_add(200 + wave_cos(k), 200, sprites2_4, wave_sin(k));   // swings over x = 73..327
        object_step(&mesh_distlogo, 0, 0, 40, 256, 0, k);
        flip_512_384(work_picture, display);
        end_of_frame(9);
        if (key_source())
            return END_KEY;
        logo_q = inc(logo_q);
    } while (!reached(16));

    // Scene 10, final (positions 16 to 18): the planes until sync 144, which
    // fades the last frame one step toward the closing picture and freezes
    // the scene on it with the logo turning; once frozen, any other value
    // leaves the last frame standing.  145 ends the run, position 19 too.
    frozen = 0;
    m = 0;
    mesh_distlogo.texture = picture_bank[38];
    for (;;) {
        if (play_status.sync != 144 && !frozen) {
            fx_planes(picture_bank[39], work_picture, m);
            sprite_add(100, 100, qman_2, wave_sin(m));
            if (play_status.position > 16) {
                sprite_add(20, 30, qman_0, 1);
                sprite_add(370, 300, qman_1, wave_sin(m));
            }
        }
        if (play_status.sync == 144) {
            if (!frozen) {
                fade_step(work_picture, pic_bye, display);
                frozen = 1;
            }
            flip_512_384(pic_bye, work_picture);
            object_step(&mesh_distlogo, 20, 0, 50, 256, 0, m);
        }
        flip_512_384(work_picture, display);
        end_of_frame(10);
        if (play_status.sync == 145)
            return END_MARK;
        m = inc(m);
        if (key_source())
            return END_KEY;
        if (reached(19))
            return END_LAST;
    }
}
