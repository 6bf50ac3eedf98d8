// molvern-assets: the generator of the demo's pictures, films, textures,
// sprite sheets and objects (the music comes from music.cpp).
//
// Conventions of this tool:
//  - An Image holds w x h pixels, rows top first, three floats each in the
//    order red, green, blue; 0..1 are display levels (gamma already applied),
//    larger values clip when the JPEG is written.
//  - Everything is deterministic: every random choice comes from hash_u32 of
//    fixed integers, nothing reads the clock, and the only threads split a
//    picture by rows and write fixed rows, so the bytes never depend on the
//    order in which they finish.
//  - The tracer's world has y up; a camera looks from its position towards
//    its target with world up at the top of the picture.
#pragma once
#include "base/base.h"   // ftoi: every float to integer conversion
#include "output/output.h"
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// ---- images (image_out.cpp) ----
struct Image {
    int w = 0, h = 0;
    std::vector<float> p;                 // w * h * 3 floats, r g b
    float* at(int x, int y) { return &p[((size_t)y * w + x) * 3]; }
    const float* at(int x, int y) const { return &p[((size_t)y * w + x) * 3]; }
};
Image make_image(int w, int h, float r = 0, float g = 0, float b = 0);
// An output file of the data tree, written under a name of its own beside
// path and renamed into place by finish_output once complete (the output
// room's part files): a failed run leaves nothing half-written where the
// demo reads, and a link planted at the name is not followed.  Both throw
// std::runtime_error naming the file.
static inline FILE* create_output(const std::string& path, std::string* tmp)
{
    char name[4096];
    FILE* f = part_open(path.c_str(), name, sizeof name);
    if (!f)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    *tmp = name;
    return f;
}
static inline void finish_output(FILE* f, const std::string& tmp, const std::string& path)
{
    if (!part_finish(f, tmp.c_str(), path.c_str()))
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}
// Writes img as a baseline JPEG; full_chroma keeps colour at every pixel
// (for sheets with thin coloured text).  Throws std::runtime_error naming the
// file on failure.
void write_jpeg(const std::string& path, const Image& img, int quality, bool full_chroma);

// ---- small maths ----
struct V3 { double x, y, z; };
inline V3 v3(double x, double y, double z) { return V3{x, y, z}; }
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double len(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 unit(V3 a) { double l = len(a); return l > 0 ? a * (1.0 / l) : a; }
inline V3 mix(V3 a, V3 b, double t) { return a + (b - a) * t; }
inline double clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
inline double smooth01(double e0, double e1, double x)
{
    double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// ---- noise (noise.cpp) ----
uint32_t hash_u32(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);
double hash_unit(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);   // 0 <= h < 1
// Gradient noise in -1..1.  period > 0 makes it repeat every period units in
// x and y (the lattice wraps), which is how the textures tile.
double gnoise(double x, double y, int period, uint32_t seed);
// Sum of octaves, each twice the frequency and gain times the amplitude of the
// one before; normalised to about -1..1.  With period > 0 every octave wraps
// at period * 2^i lattice cells, so the sum tiles at the same place.
double fbm(double x, double y, int octaves, double gain, int period, uint32_t seed);
// Ridged variant (sharp crests), 0..1.
double ridged(double x, double y, int octaves, int period, uint32_t seed);
// Cellular noise: distance to the nearest and second-nearest feature point
// (one per lattice cell), wrapped with period like gnoise.
void cells(double x, double y, int period, uint32_t seed, double* f1, double* f2, uint32_t* id);

// ---- text (text.cpp) ----
// A coverage mask 0..1 of a string in one face at one pixel size.
struct Mask { int w = 0, h = 0; std::vector<float> a; int baseline = 0; };
Mask text_mask(const char* font_file, int pixel_size, const std::string& s, int tracking = 0);
// The largest size <= max_size at which the string fits into w x h; the size
// chosen goes to size_out when it is given.
Mask text_fit(const char* font_file, int max_size, const std::string& s, int w, int h, int tracking = 0,
              int* size_out = nullptr);
Mask blur_mask(const Mask& m, int radius, int pad);            // box blur three times, grown by pad
// text_mask at scale times pixel_size and tracking, its margin of one pixel
// grown to scale pixels, so that the text keeps its place at every scale.
Mask text_at_scale(const char* font_file, int pixel_size, const std::string& s, int tracking, int scale);
// The blur radius at scale whose box (2 r + 1 pixels) spans scale times the
// box of radius r at scale 1.
inline int radius_at(int r, int scale)
{
    return (scale * (2 * r + 1) - 1) / 2;
}
// Adds colour * mask into img at (x, y) (additive, clipped to the image).
void add_mask(Image& img, const Mask& m, int x, int y, V3 colour, double strength = 1.0);
// Lays colour over img with the mask as coverage, with a vertical gradient
// from top colour to bottom colour over the mask's height.
void over_mask(Image& img, const Mask& m, int x, int y, V3 top, V3 bottom);
std::string font_path(const char* name);   // /usr/share/fonts/truetype/dejavu/NAME

// ---- ray tracer (trace.cpp) ----
struct Material {
    V3 colour{0.8, 0.8, 0.8};
    V3 colour2{0.1, 0.1, 0.1};   // second colour of a pattern
    int pattern = 0;             // 0 plain, 1 checker, 2 marble, 3 rings, 4 tiles
    double scale = 1.0;          // pattern cell size
    double reflect = 0.0;        // mirror share at normal incidence
    double highlight = 0.0;      // strength of the sun's highlight
    double shine = 40.0;         // highlight exponent
    double emit = 0.0;           // self light, times colour
};
struct Sphere { V3 c; double r; int mat; };
struct Box { V3 lo, hi; int mat; };
struct Plane { V3 n; double d; int mat; };   // points with n . p = d
struct Scene {
    std::vector<Material> mats;
    std::vector<Sphere> spheres;
    std::vector<Box> boxes;
    std::vector<Plane> planes;
    V3 sun_dir{0.4, 0.6, 0.3};       // towards the sun
    double sun_size = 0.04;          // angular radius, radians: the penumbra
    V3 sun_colour{3.0, 2.8, 2.5};
    V3 sky_zenith{0.15, 0.3, 0.8};
    V3 sky_horizon{0.7, 0.8, 0.95};
    V3 ground_colour{0.3, 0.25, 0.2};
    double cloud_cover = 0.4;        // 0 clear .. 1 overcast
    double cloud_height = 400;
    uint32_t cloud_seed = 1;
    double fog = 0.0;                // extinction per unit
    V3 fog_colour{0.7, 0.75, 0.8};
    double exposure = 1.0;
};
struct Camera { V3 pos, target; double fov_deg = 55; double roll = 0; };
// Renders the scene into img (its size chosen by the caller) with side x side
// samples per pixel, soft shadows and up to three mirror bounces.  The
// camera frames img less margin columns on each side; the margins see on
// past the frame, and the framed columns are what an image of that width
// without margins gets: framed, when given (that image, of the same
// camera), is copied there instead of tracing them again.
void render(const Scene& s, const Camera& cam, Image& img, int side, int margin = 0, const Image* framed = nullptr);
V3 sky_colour(const Scene& s, V3 dir);   // linear light

// ---- scale ----
// Every picture, texture and sheet is described in its pixels at 512 x 384
// (a texture's at 256 x 256) and painted at scale times that size: 1 for the
// demo's own tree, REMASTER_SCALE for the remaster's.  At scale 1 every
// routine computes exactly what it did before it took a scale.
enum { REMASTER_SCALE = 4 };
// The wide pictures of the remaster tree (remaster/wide/jpg): the same
// descriptions painted over REMASTER_WIDE_EXTRA pixels of 512 x 384 more on
// each side, 2752 x 1536 at REMASTER_SCALE (a little past 16:9, and the 4:3
// centre starts on a whole 16-pixel block).
enum { REMASTER_WIDE_EXTRA = 88 };
// The centre of output pixel i in pixels of scale 1: i itself at scale 1.
inline double at_scale(int i, int scale)
{
    return (i + 0.5) / scale - 0.5;
}
// Samples per pixel along each axis at scale for side at scale 1: the same
// or more samples per pixel of 512 x 384, never fewer than one per pixel.
inline int samples_at(int side, int scale)
{
    return side > scale ? (side + scale - 1) / scale : 1;
}

// ---- the writers of each group (pictures.cpp, textures.cpp, sheets.cpp, objects.cpp) ----
void write_textures(const std::string& jpg_dir, int scale = 1);
// With wide_dir, each picture (the ring's under wide_dir/film) and each
// film frame is also written there wide, REMASTER_WIDE_EXTRA pixels of 512
// x 384 more on each side, its centre the frame's own painting.
void write_pictures(const std::string& jpg_dir, int scale = 1, const std::string& wide_dir = "");
void write_films(const std::string& film_dir, int scale = 1, const std::string& wide_dir = "");
void write_sheets(const std::string& jpg_dir, int scale = 1);
void write_objects(const std::string& asc_dir);
// The remaster tree under root/remaster: the pictures, films, textures and
// sheets at REMASTER_SCALE, with the names of the demo's own tree.
void write_remaster(const std::string& root);

// Runs f(y) for every row 0..h-1 on a few threads; each row is written by
// exactly one call, so the result never depends on the scheduling.
void for_rows(int h, void (*f)(int y, void* ctx), void* ctx);
