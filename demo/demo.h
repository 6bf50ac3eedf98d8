// demo: the program's entry, the music's use, asset loading and storage, the
// ten scenes and the three ways a run ends.
//
// The sequencer owns every picture, sprite and mesh, the work picture and the
// depth buffer: static storage, loaded once before the display is set up and
// kept until the program ends.  Only the sprite sheets are temporary.
#pragma once
#include <cstdint>
#include "video/video.h"
#include "raster/raster.h"
#include "engine3d/engine3d.h"
#include "host/music.h"

// --- assets (assets.cpp) ---
enum { BANK_ENTRIES = 41 };
extern Picture picture_bank[BANK_ENTRIES];   // ring 0..3, first film 4..23, second film 24..35, textures 36..40
extern Picture pic_molvern3, pic_bye, pic_nesehorn, pic_rose4u;
extern Sprite creds_0, creds_1, creds_2, creds_3, creds_4;
extern Sprite sprites2_0, sprites2_1, sprites2_2, sprites2_3, sprites2_4, sprites2_5;
extern Sprite qman_0, qman_1, qman_2, qman_3;
extern Sprite lens_0, lens_1;
extern Mesh mesh_skrott, mesh_hodefon, mesh_piss_a, mesh_piss_b, mesh_distlogo;

void load_objects();       // builds the tables, loads the five meshes; prints ">>> for faen!!"
void load_pictures();      // decodes the 49 JPEG files and cuts the 17 sprites
void release_meshes();     // frees piss_a, piss_b, hodefon, skrott (the end by the last position)

// --- the frame loop's state (sequencer.cpp) ---
extern Picture work_picture;         // every frame is composed here
extern ZBuffer zbuffer;
extern float view_matrix[16];
extern uint8_t* display;             // the display's frame buffer (from vbe_set_mode)
extern PlayStatus play_status;       // as copied by the last poll_music
extern MusicModule* music_module;

// What the frame loop reads from the outside world.  The demo sets them to
// the music layer and the host's keyboard; the probe and the renderer set
// their own (a script, an offline player).
extern void (*status_source)(PlayStatus* status);   // fills the player's status
extern int (*key_source)();                          // 1 when a key is waiting
extern void (*frame_done)(int32_t scene);            // after each frame is presented and polled

void poll_music();         // copies the player's status into play_status

// --- the run (startup.cpp) ---
// Start-up, the scene chain and the end, as the executable runs them; the
// value is the exit status (the ends that exit at once do not return).
int demo_main(int argc, char** argv);

// --- the scene chain (scenes.cpp) ---
enum { END_KEY = 1, END_MARK = 2, END_LAST = 3 };
int32_t run_scenes();      // scene 1 to the end; returns how the run ended
enum { SMEAR_BYTES = 196608 };   // the top third: 128 rows of 1,536 bytes
void smear_top_third(uint8_t* picture);   // byte i := (byte i-2 + byte i+2) / 2, in increasing order, 0 before the first
