// demo: the program's entry, the music's use, asset loading and storage, the
// ten scenes, their table, the two ways of drawing them (exact and
// remaster) and the three ways a run ends.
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
// Stands on: every room (video, raster, image, remaster, engine3d, effects,
// host, base).
#pragma once
#include <cstdint>
#include "video/video.h"
#include "raster/raster.h"
#include "engine3d/engine3d.h"
#include "remaster/remaster.h"
#include "music/music.h"
#include "demo/sync.h"   // SYNC_FREEZE, SYNC_END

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
// order, reported as if the files had been read one by one, and the JPEG
// library's warnings are said on standard error in file order, up to it.
int load_pictures(Report* report);
// The first scene's pictures first: decodes them (starting the load if
// start_pictures has not) and returns while the other files decode on,
// once each of them has been opened; load_pictures then finishes the load.
// A failure among the first scene's files, or a file that cannot be
// opened, waits for the whole load and is load_pictures' failure; a later
// file's failure to decode is load_pictures'.
int load_first_pictures(Report* report);
void release_meshes();     // frees piss_a, piss_b, hodefon, skrott (the end by the last position)
// Where sprite (all_sprites' index) is cut from: sheet 0..3 (creds,
// sprites2, qman, lens) and its rectangle x1, y1, x2, y2 in the sheet's
// 512 x 384 pixels (right and bottom exclusive).
void sprite_cut(int32_t sprite, int32_t* sheet, int32_t rect[4]);

// --- the remaster's assets (remaster_assets.cpp) ---
// The remaster tree, remaster/jpg/... beside the demo's own files: the same
// pictures, films, textures and sprite sheets at REMASTER_SCALE times their
// size, which molvern-assets writes with the rest of the data tree.
enum { REMASTER_SCALE = 4 };
// The wide set, remaster/wide/jpg/...: the pictures and films that cover a
// frame (ids 0..35 and the four single pictures) painted over
// REMASTER_WIDE_EXTRA pixels of 512 x 384 more on each side, 2752 x 1536,
// their 4:3 centre the 4:3 picture.
enum { REMASTER_WIDE_EXTRA = 88 };
// Decodes the tree's 49 files from the current directory (the data tree)
// and cuts the 17 sprites at REMASTER_SCALE times the demo's rectangles;
// kept until remaster_release.  wide 1 takes the wide set in place of the
// pictures it has.  A failure is the first in file order, in the words of
// load_pictures' (a missing file: "JPG file not found" and status 1, the
// file named, and the reason saying that molvern-assets writes the tree);
// nothing is kept then.
int load_remaster_assets(Report* report, int32_t wide = 0);
enum { REMASTER_PICTURE, REMASTER_SPRITE };
// What the remaster samples for a picture id (0..PIC_ROSE4U: the bank's
// pictures and textures and the four single pictures; 2048 x 1536, or
// 2752 x 1536 from the wide set, the textures 1024 x 1024) or a sprite id (all_sprites' index, REMASTER_SCALE
// times the demo's sprite); null while the tree is not loaded or for an id
// it has not.
const Image* remaster_asset(int32_t kind, int32_t id);
void remaster_release();   // frees what load_remaster_assets kept

// --- what the scenes draw, by name (draw.cpp) ---
// The scenes name what they draw by ids, never by pointer, so that each way
// of drawing resolves them to its own assets: pictures 0..BANK_ENTRIES-1
// are the bank's entries, then the four single pictures, then PIC_FRAME,
// the frame being composed; sprites are all_sprites' indices, meshes
// all_meshes'.
enum {
    PIC_MOLVERN3 = BANK_ENTRIES,
    PIC_BYE,
    PIC_NESEHORN,
    PIC_ROSE4U,
    PIC_FRAME,
    PICTURE_IDS
};
enum {
    SPR_CREDS_0, SPR_CREDS_1, SPR_CREDS_2, SPR_CREDS_3, SPR_CREDS_4,
    SPR_SPRITES2_0, SPR_SPRITES2_1, SPR_SPRITES2_2, SPR_SPRITES2_3, SPR_SPRITES2_4, SPR_SPRITES2_5,
    SPR_QMAN_0, SPR_QMAN_1, SPR_QMAN_2, SPR_QMAN_3,
    SPR_LENS_0, SPR_LENS_1
};
enum { MESH_SKROTT, MESH_HODEFON, MESH_PISS_A, MESH_PISS_B, MESH_DISTLOGO };
struct FrameLoop;
// Every drawing the scenes make, one call each, in the scenes' own terms.
// A frame is begun by picture or by an effect (which cover it whole), built
// up by sprites and objects, and shown; where the frame is composed is the
// way of drawing's own choice (FrameLoop::canvas), never the scene's.
// Arguments are plain values (ids, positions, angles, phases, the
// counters' values of this frame), so a frame's calls can be recorded and
// compared with the next frame's.
struct Draw {
    void (*picture)(FrameLoop* loop, int32_t picture);   // the frame begins as a copy of picture
    void (*tube)(FrameLoop* loop, int32_t texture, int32_t phase);
    // The tunnel over the frame itself (over = -1), or blended over picture over.
    void (*tunnel)(FrameLoop* loop, int32_t texture, int32_t phase, int32_t over);
    void (*planes)(FrameLoop* loop, int32_t texture, int32_t phase);
    // Adds sprite's light at x, y (512 x 384 pixels), divided by divisor (below 1 counts as 1).
    void (*sprite)(FrameLoop* loop, int32_t sprite, int32_t x, int32_t y, int32_t divisor);
    void (*texture)(FrameLoop* loop, int32_t mesh, int32_t picture);   // the mesh is drawn with picture from now on
    // Places and turns mesh (table angles; remap_uv as transform_object takes it).
    void (*transform)(FrameLoop* loop, int32_t mesh, int32_t px, int32_t py, int32_t pz, int32_t rx,
                      int32_t ry, int32_t rz, int32_t remap_uv);
    void (*clear_depth)(FrameLoop* loop);
    void (*object)(FrameLoop* loop, int32_t mesh);   // as last transformed, depth-tested
    void (*smear)(FrameLoop* loop);                  // the frame's top third
    void (*show)(FrameLoop* loop);                   // the frame into the display, presented
    void (*show_picture)(FrameLoop* loop, int32_t picture);   // picture straight into the display, presented
    // Picture from one fade step toward picture to, in place; shown and presented.
    void (*fade)(FrameLoop* loop, int32_t from, int32_t to);
};
// Today's routines with today's arguments, at 512 x 384: the bytes the demo
// has always drawn.  The frame is composed in the work picture.
extern const Draw draw_exact;
// The remaster at width x height (the remaster room's sizes): sets loop's
// draw, and from then on loop->display must hold width x height x 3 bytes,
// the frames the scenes show.  wide 0: the scenes' 4:3 stretched over the
// whole size; 1: composed wide, the 4:3 centre at the size's height and the
// scenes going on at the sides, for sizes remaster_wide_ok takes.  0 when
// memory is short or the size is not one wide takes (nothing is set).
int32_t remaster_start(FrameLoop* loop, int32_t width, int32_t height, int32_t wide = 0);
// 1 when width x height lies between 4:3 and 16:9, both included.
int32_t remaster_wide_ok(int32_t width, int32_t height);
void remaster_stop();   // frees what remaster_start took
// The remaster's own Draw, which remaster_start sets.
extern const Draw draw_remaster;
// The remaster's drawings whose arguments may lie between two frames'
// values (phases, positions and divisors as doubles), drawn as
// draw_remaster's.
struct DrawBetween {
    void (*tube)(FrameLoop* loop, int32_t texture, double phase);
    void (*tunnel)(FrameLoop* loop, int32_t texture, double phase, int32_t over);
    void (*planes)(FrameLoop* loop, int32_t texture, double phase);
    void (*sprite)(FrameLoop* loop, int32_t sprite, double x, double y, double divisor);
    // The fade f of its next step on from where the last step left it
    // (which stays), shown and presented.
    void (*fade)(FrameLoop* loop, int32_t from, int32_t to, double f);
};
extern const DrawBetween draw_between;

// --- continuous time (tween.cpp) ---
// One chain frame's drawings, recorded by draw_record, and drawn through
// the remaster at a fraction f in [0, 1) of the way to the next frame's:
// the arguments that move smoothly (phases, positions, angles, divisors)
// carry the fraction, every other one (ids, switches, film frames) is frame
// k's, and a
// call the next frame has not (a layer switched off, a scene change)
// stands as frame k has it.  At f = 0 the drawing is draw_remaster's, byte
// for byte.
enum {
    TW_PICTURE,
    TW_TUBE,
    TW_TUNNEL,
    TW_PLANES,
    TW_SPRITE,
    TW_TEXTURE,
    TW_TRANSFORM,
    TW_CLEAR_DEPTH,
    TW_OBJECT,
    TW_SMEAR,
    TW_SHOW,
    TW_SHOW_PICTURE,
    TW_FADE,
    TWEEN_OPS
};
enum { TWEEN_CALLS = 256, TWEEN_ARGS = 8 };   // far more calls than any frame makes
struct TweenCall {
    int32_t op;                // TW_*, the Draw member called
    int32_t arg[TWEEN_ARGS];   // its arguments after the loop, in order; 0 past them
};
struct TweenFrame {
    int32_t count;
    int32_t overflow;   // 1: more than TWEEN_CALLS calls, the rest dropped
    TweenCall call[TWEEN_CALLS];
};
// A call as drawn between two frames: from is frame k's, to the next
// frame's call it was matched with (null: none, it stands), arg the values
// drawn with.
struct TweenMix {
    int32_t op;
    const TweenCall* from;
    const TweenCall* to;
    double f;
    double arg[TWEEN_ARGS];
};
// Records every drawing into the frame given (emptied), none with null;
// draws nothing.
extern const Draw draw_record;
void tween_record_into(TweenFrame* frame);
// Frame a's calls as drawn at f toward b (null: no next frame), into out
// (a.count entries); returns a.count.
int32_t tween_mix(const TweenFrame& a, const TweenFrame* b, double f, TweenMix* out);
// 1 when frame a draws over what the last drawing left (a frame that goes
// on from the last, a fade of it): drawn once, at its first output frame,
// and shown as it stands after.
int32_t tween_once(const TweenFrame& a);
// Draws frame a at f toward b through the remaster (remaster_start done).
// first: the first drawing of frame a, which takes its fade steps (the
// state later frames stand on); a fade that frame b goes on with is then
// shown f of its next step on, so the ring fades smoothly at any rate.
void tween_draw(FrameLoop* loop, const TweenFrame& a, const TweenFrame* b, double f, int32_t first);
// What later frames stand on, for a frame that is not shown: its fade
// steps and each mesh's texture, or the whole frame if it is drawn once.
void tween_keep(FrameLoop* loop, const TweenFrame& a);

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
    const Draw* draw;         // how the scenes' drawings are made (draw_exact unless the program sets another)
    uint8_t* canvas;          // where draw_exact composes the frame, or composed the last: the work picture or a display
    PlayStatus status;        // the player's status as the last poll copied it
    // Filled by the program that runs the scenes:
    void (*poll)(FrameLoop* loop);              // the player's status into status (the demo: the music layer)
    int (*stop)(FrameLoop* loop);               // 1 ends the run now (the demo: a key is waiting)
    void (*frame_done)(FrameLoop* loop, int32_t scene);   // after each frame is presented and polled; may be null
    void* context;            // the program's own, for its calls
};
// The sequencer's work picture, depth buffer and view matrix; status at the
// start of playback (sync -1); draw_exact; no calls set.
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
// The size of the picture shot_writer is handed: 512 x 384, or the remaster's.
extern int32_t shot_width, shot_height;

// --- the scene chain (scenes.cpp) ---
// How a scene ends: SCENE_OVER (the next scene starts) or how the run ended.
enum { SCENE_OVER = -1, END_KEY = 1, END_MARK = 2, END_LAST = 3 };
enum { SCENES = 10 };                  // numbered 1 to SCENES
int32_t run_scenes(FrameLoop* loop);   // scene 1 to the end; returns how the run ended

// The scene table: what a reader of the chain, a benchmark or a renderer
// needs to know of each scene, in the chain's order.  A scene starts when
// the one before it reaches its threshold (the position it was entered at
// is its entry); busiest is the position at which it draws its costliest
// frames (the layers a position switches on).
// run plays the scene's frames until it ends and returns SCENE_OVER or how
// the run ended; carry is what one scene hands the next (the second film's
// frame is the first tunnel's starting phase).
struct Scene {
    int32_t number;        // 1..SCENES
    const char* name;      // a few words, as the benchmark's lines name it
    uint32_t entry;        // the order position the music is at when the scene starts
    uint32_t threshold;    // the scene ends once the position is at least this
    uint32_t busiest;
    int32_t (*run)(FrameLoop* loop, int32_t* carry);
};
extern const Scene scene_table[SCENES];
// 1 for a status at which the run is over whatever scene is playing: the
// end mark, or a position at the final scene's threshold.
int32_t ends_run(const PlayStatus& s);
// Sample frames the music has played, in lock-step, once frame k (from 0)
// has been drawn and polled: frame k + 1 starts at floor((k + 1) x rate /
// fps).  Every run that paces the music by frames (the renderer, the
// browser's deterministic run) follows it.
int64_t lockstep_samples(int64_t k, int32_t rate, int32_t fps);
