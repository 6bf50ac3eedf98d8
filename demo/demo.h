// demo: the program's entry, the music's use, asset loading and storage, the
// ten scenes and the three ways a run ends.
//
// The assets (every picture, sprite and mesh) are static storage, loaded once
// before the display is set up and kept until the program ends; only the
// sprite sheets are temporary.  Everything else a scene reads or writes is in
// the FrameLoop its caller passes it by hand.
//
// Errors: the loaders return 0 or the status the program ends with and fill
// a Report (base/base.h); demo_main says it and ends with that status, as the
// demo always has.  music_fail is the one way the programs end on a failure
// of the music layer.
//
// Stands on: every room (video, raster, image, engine3d, effects, host, base).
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
enum { SPRITES = 17, MESHES = 5 };
extern Sprite* const all_sprites[SPRITES];   // every sprite above, in the order they are cut
extern Mesh* const all_meshes[MESHES];       // skrott, hodefon, piss_a, piss_b, distlogo: the load order

int load_objects(Report* report);    // builds the tables, loads the five meshes; prints ">>> for faen!!"
// Starts decoding the 49 JPEG files on threads of their own, from the
// current directory (the data tree), and returns at once; nothing is said
// or reported until load_pictures.
void start_pictures();
// Decodes the 49 JPEG files (what start_pictures has not yet done, this
// thread helping) and cuts the 17 sprites; a failure is the first in file
// order, reported as if the files had been read one by one.
int load_pictures(Report* report);
// The first scene's pictures first: decodes them (starting the load if
// start_pictures has not) and returns while the other files decode on,
// once each of them has been opened; load_pictures then finishes the load.
// A failure among the first scene's files, or a file that cannot be
// opened, waits for the whole load and is load_pictures' failure; a later
// file's failure to decode is load_pictures'.
int load_first_pictures(Report* report);
void release_meshes();     // frees piss_a, piss_b, hodefon, skrott (the end by the last position)

// --- the frame loop (sequencer.cpp) ---
// What the scenes compose in and what they read from the outside world.  A
// program fills one with frame_loop_start, sets the three calls, and passes
// it to run_scenes; the scenes call nothing else outside the rooms.
//
// The calls are made from inside run_scenes, once per frame, in the order
// poll, frame_done, stop; a host that must give control back between frames
// (a browser) does so inside frame_done, or runs the chain under a
// coroutine transform such as Asyncify.
struct FrameLoop {
    uint8_t* work;            // the work picture every frame is composed in
    int32_t* zbuffer;         // the depth buffer (ZBUFFER_ENTRIES)
    ZRows zrows;              // its rows the scenes' draws wrote since they last cleared it
    float* view;              // the view matrix, 16 floats, rewritten inside every transform_object
    uint8_t* display;         // the display's frame buffer (from vbe_set_mode), where frames are presented
    PlayStatus status;        // the player's status as the last poll copied it
    // Filled by the program that runs the scenes:
    void (*poll)(FrameLoop* loop);              // the player's status into status (the demo: the music layer)
    int (*stop)(FrameLoop* loop);               // 1 ends the run now (the demo: a key is waiting)
    void (*frame_done)(FrameLoop* loop, int32_t scene);   // after each frame is presented and polled; may be null
    void* context;            // the program's own, for its calls
};
// The sequencer's work picture, depth buffer and view matrix; status at the
// start of playback (sync -1); no calls set.
void frame_loop_start(FrameLoop* loop, uint8_t* display);

// --- the run (startup.cpp) ---
// Start-up, the scene chain and the end, as the executable runs them; the
// value is the exit status (the music layer's failures end the program
// through music_fail).
int demo_main(int argc, char** argv);
// The music layer shut down, "MIDAS Error: <text>" on standard error (and a
// line naming the file, after "program: ", when the text does not), and the
// program ended with status 255.
[[noreturn]] void music_fail(int error, const char* program);
// Writes a screenshot of the display after a frame at which F12 was pressed
// on the window; set by the executable (null: F12 does nothing).
extern void (*shot_writer)(const uint8_t* picture, int64_t frame);

// --- the scene chain (scenes.cpp) ---
enum { END_KEY = 1, END_MARK = 2, END_LAST = 3 };
enum { SCENES = 10 };                  // numbered 1 to SCENES
int32_t run_scenes(FrameLoop* loop);   // scene 1 to the end; returns how the run ended
enum { SMEAR_BYTES = 196608 };   // the top third: 128 rows of 1,536 bytes
void smear_top_third(uint8_t* picture);   // byte i := (byte i-2 + byte i+2) / 2, in increasing order, 0 before the first
