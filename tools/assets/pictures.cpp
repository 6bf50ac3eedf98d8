// The still pictures: the four pictures of the opening ring, the title still,
// the closing picture and the two backgrounds.  Landscapes are painted in
// layers (sky, clouds, ridges fading into haze, water mirroring what stands
// above it); the others are ray-traced scenes or a painted rose.
#include "tools/assets/assets.h"
#include <algorithm>

static const int W = 512, H = 384;

// ---- layered landscapes ----
struct Ridge {
    double base;        // mean height of the crest, pixels from the top
    double amp;         // how far the crest rises above base
    double freq;        // crest features per pixel
    double sharp;       // 0 rolling (dunes) .. 1 jagged (rock)
    V3 colour;          // rock or sand colour before haze
    double haze;        // 0 none .. 1 melted into the horizon
    double snow;        // 0 none; else the depth below the crest that is white
    uint32_t seed;
    double peak_x = -1, peak_h = 0, peak_w = 1;   // an optional horn above the crest
};
struct Land {
    V3 zenith, horizon;
    V3 sun_colour;
    double sun_x, sun_y, sun_r;     // pixels
    double clouds;                  // cover 0..1
    V3 cloud_lit, cloud_dark;
    double stars;                   // 0 none .. 1 many
    std::vector<Ridge> ridges;      // far to near
    double water_y;                 // water line, pixels from the top; > H for none
    V3 water_tint;
    uint32_t seed;
    double sand = 0;                // 1: every ridge is shaded as a dune
};

static double crest(const Ridge& r, double x)
{
    double n = r.sharp > 0.5 ? ridged(x * r.freq, r.seed * 0.37, 6, 0, r.seed) * 1.4 - 0.4 +
                                   0.5 * fbm(x * r.freq * 0.4, 5.5, 3, 0.5, 0, r.seed + 3)
                             : fbm(x * r.freq, r.seed * 0.37, 4, 0.35 + 0.25 * r.sharp, 0, r.seed);
    double y = r.base - r.amp * n;
    if (r.peak_x >= 0) {
        double d = (x - r.peak_x) / r.peak_w;
        y -= r.peak_h * std::exp(-std::fabs(d) * 2.2 - d * d * 0.3) * (1 + 0.08 * fbm(x * 0.05, 1, 3, 0.5, 0, 77));
    }
    return y;
}

static V3 sky(const Land& L, double x, double y)
{
    double horizon_y = L.water_y < H ? L.water_y : H * 0.8;
    double t = clamp01(y / horizon_y);
    V3 c = mix(L.zenith, L.horizon, t * t);
    double dx = x - L.sun_x, dy = y - L.sun_y;
    double d = std::sqrt(dx * dx + dy * dy);
    c = c + L.sun_colour * (0.55 * std::exp(-d / 60) + 0.25 * std::exp(-d / 200));
    if (d < L.sun_r) c = mix(c, L.sun_colour * 1.4 + v3(0.3, 0.3, 0.3), smooth01(L.sun_r, L.sun_r - 1.5, d));
    if (L.clouds > 0) {
        // Stretched noise reads as cloud banks seen edge-on towards the horizon.
        double sq = 1 + 3 * t;
        double n = fbm(x / 180.0, y * sq / 60.0, 6, 0.55, 0, L.seed + 5) * 0.5 + 0.5;
        double cover = smooth01(1 - L.clouds, 1.1 - L.clouds * 0.6, n);
        double lit = clamp01(0.5 + 0.8 * (fbm(x / 90.0 + 3, y * sq / 30.0, 4, 0.5, 0, L.seed + 6)) * 0.5 +
                             0.4 * std::exp(-d / 160));
        V3 cloud = mix(L.cloud_dark, L.cloud_lit, lit);
        c = mix(c, cloud, cover * (1 - 0.6 * t * t));
    }
    // A star's column past the frame's left (a wide picture) is floored, the
    // same as truncated inside the frame.
    uint32_t sx = (uint32_t)(int64_t)std::floor(x);
    if (L.stars > 0 && hash_unit(sx, (uint32_t)y, L.seed, 9) > 1 - 0.0025 * L.stars) {
        double b = hash_unit(sx, (uint32_t)y, L.seed, 10);
        c = c + v3(0.7, 0.75, 0.9) * (b * (1 - t));
    }
    return c;
}

// What stands above the water line at (x, y): sky or one of the ridges.
static V3 above(const Land& L, double x, double y, const std::vector<double>& crest_y, int xi, int scale)
{
    for (int i = (int)L.ridges.size() - 1; i >= 0; i--) {
        const Ridge& r = L.ridges[i];
        double cy = crest_y[(size_t)xi * L.ridges.size() + i];
        if (y < cy) continue;
        double depth = y - cy;
        // Light from the sun's side of each fold, found from the slope of a
        // finer noise over the face of the ridge.
        double f = 0.012 + 0.018 * r.sharp;
        double n0, slope;
        if (r.sharp > 0.5) {
            // Rock: gullies running down from the crest, lit on the sun's side.
            double gx = x * f * 1.2, gy = (y - cy * 0.5) * f * 0.5;
            n0 = ridged(gx, gy, 5, 0, r.seed + 1);
            double n1 = ridged(gx + 0.04, gy, 5, 0, r.seed + 1);
            slope = (n1 - n0) / 0.04 * 0.35 * (L.sun_x > W / 2 ? 1 : -1);
            n0 = n0 * 2 - 1;
        } else {
            n0 = fbm(x * f, y * f * 1.6, 4, 0.5, 0, r.seed + 1);
            double n1 = fbm((x + 1.5) * f, y * f * 1.6, 4, 0.5, 0, r.seed + 1);
            slope = (n1 - n0) / (1.5 * f) * (L.sun_x > W / 2 ? 1 : -1);   // one light side for the whole picture
        }
        double shade = clamp01(0.55 + 0.45 * slope * (0.4 + r.sharp));
        if (L.sand > 0) {
            // Dunes: the lee of each crest in shadow, fading with depth, and
            // wind ripples across the slopes.
            size_t nr = L.ridges.size();
            int reach = 3 * scale;   // three sample columns at 512 x 384
            size_t a = (size_t)std::max(0, xi - reach),
                   b = (size_t)std::min((int)(crest_y.size() / nr) - 1, xi + reach);
            double cs = (crest_y[b * nr + i] - crest_y[a * nr + i]) / (double)((b - a) / (double)scale + 1e-9);
            double lee = std::tanh(cs * 3 * (L.sun_x > W / 2 ? -1 : 1)) * std::exp(-depth / 40);
            double ripple = 0.5 + 0.5 * std::sin(y * 1.1 + x * 0.08 + 4 * n0);
            shade = clamp01(0.62 + 0.35 * lee + 0.08 * ripple + 0.1 * n0);
        }
        V3 c = r.colour * (0.35 + 0.85 * shade);
        if (r.snow > 0) {
            double line = r.snow * (0.6 + 0.8 * (0.5 + 0.5 * n0));
            double s = smooth01(line * 1.2, line * 0.4, depth) * 0.9;
            c = mix(c, v3(0.86, 0.9, 0.98) * (0.5 + 0.45 * shade), s);
        }
        double mist = r.haze + (1 - r.haze) * 0.5 * smooth01(0, 90, depth) * (L.water_y < H ? 1 : 0.3);
        return mix(c, L.horizon, clamp01(mist));
    }
    return sky(L, x, y);
}

// ---- module state ----
// One landscape at a time: the job that the row workers read.
struct LandJob {
    const Land* L;
    Image* img;
    std::vector<double> crest_y;   // (columns * side) sample columns x ridges: each ridge's crest row
    int side;                      // samples per pixel along each axis
    int scale;                     // output pixels per pixel of 512 x 384
    int columns;                   // the image's: (W + 2 extra) scale
    int first;                     // the sample column of the frame's left edge: extra x side x scale
    const Image* framed;           // the frame already painted (its columns copied), or null
};
static LandJob land_job;

static void land_row(int y, void*)
{
    const Land& L = *land_job.L;
    int side = land_job.side, scale = land_job.scale, first = land_job.first;
    int samples = land_job.columns * side;
    // Positions are in pixels of 512 x 384 whatever the scale, so that one
    // description paints every size; at scale 1 the divisions are exact.
    // A wide picture's sample columns count from the frame's left edge, so
    // that its frame is painted as the frame alone is.
    const Image* framed = land_job.framed;
    for (int x = 0; x < land_job.columns; x++) {
        int fx = x - first / side;
        if (framed && fx >= 0 && fx < framed->w) {
            const float* from = framed->at(fx, y);
            float* to = land_job.img->at(x, y);
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            continue;
        }
        V3 acc{0, 0, 0};
        for (int k = 0; k < side * side; k++) {
            int sxi = x * side + k % side;
            double sx = (sxi - first + 0.5) / side / scale;
            double sy = (y + (k / side + 0.5) / side) / scale;
            V3 c;
            if (sy < L.water_y) {
                c = above(L, sx, sy, land_job.crest_y, sxi, scale);
            } else {
                // The mirror image, broken by ripples that grow towards the viewer.
                double depth = sy - L.water_y;
                double wave = fbm(sx / 40.0, depth * depth / 90.0 + depth * 0.2, 3, 0.5, 0, L.seed + 20);
                double ry = L.water_y - depth - wave * (1 + depth * 0.12);
                int rxi = std::min(samples - 1,
                                   std::max(0, (int)ftoi(sxi - first + wave * depth * 0.1 * side * scale) + first));
                c = above(L, (rxi - first + 0.5) / side / scale, std::max(0.0, ry), land_job.crest_y, rxi, scale);
                double fres = 0.55 + 0.35 * std::exp(-depth / 25);
                c = mix(L.water_tint, c, fres);
                // Glitter on the path of the sun.
                double gl = std::exp(-std::fabs(sx - L.sun_x) / (8 + depth * 0.5));
                double sparkle = smooth01(0.35, 0.7, fbm(sx / 3.0, depth * 1.5, 2, 0.5, 0, L.seed + 21));
                c = c + L.sun_colour * (0.5 * gl * gl * sparkle);
            }
            acc = acc + c;
        }
        acc = acc * (1.0 / (side * side));
        float* p = land_job.img->at(x, y);
        p[0] = (float)acc.x;
        p[1] = (float)acc.y;
        p[2] = (float)acc.z;
    }
}

// The landscape at scale, extra pixels of 512 x 384 past each side of its
// frame; framed, when given, is the frame painted alone, copied in.
static Image paint_land(const Land& L, int scale, int extra, const Image* framed = nullptr)
{
    Image img = make_image((W + 2 * extra) * scale, H * scale);
    const int side = samples_at(2, scale);
    land_job.L = &L;
    land_job.img = &img;
    land_job.side = side;
    land_job.scale = scale;
    land_job.columns = img.w;
    land_job.first = extra * side * scale;
    land_job.framed = framed && framed->w == W * scale && framed->h == img.h ? framed : nullptr;
    const int samples = img.w * side, first = land_job.first;
    land_job.crest_y.assign((size_t)samples * L.ridges.size(), 0);
    for (int xi = 0; xi < samples; xi++)
        for (size_t i = 0; i < L.ridges.size(); i++)
            land_job.crest_y[(size_t)xi * L.ridges.size() + i] = crest(L.ridges[i], (xi - first + 0.5) / side / scale);
    for_rows(H * scale, land_row, nullptr);
    return img;
}

// ---- the landscapes ----
// The four pictures of the opening ring: one valley with its lake under
// four lights, dawn (en), day (to), dusk (tre) and night (fire).  The ring
// fades each toward the next, in place, until all four meet; because the
// ridges, the water line and the sky's place are the same in all four,
// every blend on the way and the one they settle into keep the valley's
// silhouettes, light sky over dark hills over the mirroring lake.
static Land valley(int light)
{
    struct Light {
        V3 zenith, horizon, sun; double sun_x, sun_y, sun_r, clouds; V3 lit, dark; double stars;
        V3 far, mid, near, water;
    };
    // The ring shows only the last picture of each frame, night (fire): it
    // chases dawn, which chases day, which chases dusk, which chases night.
    // A byte of night moves longest (up to 41 frames, against 20 for four
    // lights of one level) when day and dusk lie far apart: so the day is
    // bright and the dusk deep, and the four settle halfway between them,
    // into a warm twilight over the valley.
    static const Light lights[4] = {
        { v3(0.2, 0.22, 0.5), v3(0.95, 0.6, 0.55), v3(1.0, 0.78, 0.5), 380, 236, 12, 0.45,
          v3(1.0, 0.72, 0.62), v3(0.35, 0.3, 0.5), 0.1,
          v3(0.42, 0.38, 0.58), v3(0.22, 0.2, 0.34), v3(0.06, 0.08, 0.09), v3(0.14, 0.14, 0.26) },
        { v3(0.2, 0.5, 0.95), v3(0.8, 0.92, 1.0), v3(1.0, 0.97, 0.9), 300, 50, 11, 0.35,
          v3(1.0, 1.0, 1.0), v3(0.66, 0.72, 0.84), 0,
          v3(0.55, 0.62, 0.78), v3(0.34, 0.42, 0.46), v3(0.1, 0.22, 0.1), v3(0.12, 0.24, 0.36) },
        { v3(0.12, 0.03, 0.16), v3(0.7, 0.2, 0.08), v3(1.0, 0.5, 0.15), 130, 228, 20, 0.5,
          v3(0.8, 0.3, 0.15), v3(0.12, 0.03, 0.1), 0.15,
          v3(0.2, 0.07, 0.12), v3(0.1, 0.03, 0.06), v3(0.02, 0.01, 0.02), v3(0.06, 0.02, 0.05) },
        { v3(0.0, 0.01, 0.04), v3(0.06, 0.09, 0.2), v3(0.8, 0.85, 0.98), 300, 56, 16, 0.4,
          v3(0.4, 0.45, 0.6), v3(0.02, 0.03, 0.07), 1,
          v3(0.06, 0.07, 0.13), v3(0.025, 0.03, 0.06), v3(0.005, 0.008, 0.015), v3(0.01, 0.015, 0.04) },
    };
    const Light& l = lights[light];
    Land L;
    L.zenith = l.zenith;
    L.horizon = l.horizon;
    L.sun_colour = l.sun;
    L.sun_x = l.sun_x; L.sun_y = l.sun_y; L.sun_r = l.sun_r;
    L.clouds = l.clouds;
    L.cloud_lit = l.lit;
    L.cloud_dark = l.dark;
    L.stars = l.stars;
    L.ridges = {
        {222, 50, 0.006, 1, l.far, 0.45, light == 1 ? 14.0 : 0.0, 11},
        {242, 38, 0.008, 1, l.mid, 0.25, 0, 12},
        {256, 30, 0.012, 0.4, l.near, 0.05, 0, 13},
    };
    L.ridges[1].peak_x = 120; L.ridges[1].peak_h = 60; L.ridges[1].peak_w = 50;
    L.water_y = 266;
    L.water_tint = l.water;
    L.seed = 100;
    return L;
}

static Land horn()   // nesehorn
{
    Land L;
    L.zenith = v3(0.05, 0.22, 0.6);
    L.horizon = v3(0.65, 0.8, 0.95);
    L.sun_colour = v3(1.0, 0.95, 0.85);
    L.sun_x = 470; L.sun_y = 40; L.sun_r = 10;
    L.clouds = 0.3;
    L.cloud_lit = v3(1.0, 1.0, 1.0);
    L.cloud_dark = v3(0.6, 0.68, 0.8);
    L.stars = 0;
    Ridge far = {215, 35, 0.008, 1, v3(0.5, 0.56, 0.72), 0.55, 18, 41};
    Ridge peak = {240, 30, 0.006, 1, v3(0.42, 0.38, 0.36), 0.15, 40, 42};
    peak.peak_x = 300; peak.peak_h = 150; peak.peak_w = 70;
    Ridge wood = {300, 30, 0.02, 0.6, v3(0.08, 0.22, 0.1), 0.05, 0, 43};
    L.ridges = {far, peak, wood};
    L.water_y = 318;
    L.water_tint = v3(0.05, 0.12, 0.2);
    L.seed = 400;
    return L;
}

static Land sunset_sea()   // bye
{
    Land L;
    L.zenith = v3(0.18, 0.12, 0.35);
    L.horizon = v3(1.0, 0.5, 0.25);
    L.sun_colour = v3(1.0, 0.55, 0.2);
    L.sun_x = 200; L.sun_y = 252; L.sun_r = 24;
    L.clouds = 0.5;
    L.cloud_lit = v3(1.0, 0.55, 0.35);
    L.cloud_dark = v3(0.3, 0.12, 0.25);
    L.stars = 0.2;
    L.ridges = {{250, 8, 0.01, 0.3, v3(0.3, 0.12, 0.15), 0.6, 0, 51}};
    L.ridges[0].peak_x = 470; L.ridges[0].peak_h = 40; L.ridges[0].peak_w = 60;
    L.water_y = 256;
    L.water_tint = v3(0.12, 0.05, 0.12);
    L.seed = 500;
    return L;
}

// ---- ray-traced stills ----
// molvern3: glowing balls over a black mirror, with the title.  The traced
// scene before the title goes to traced when given; framed is that of the
// frame alone, for a wide picture's centre.
static Image night_mirrors(int scale, int extra, const Image* framed = nullptr, Image* traced = nullptr)
{
    Scene s;
    s.mats = {
        {v3(0.02, 0.02, 0.03), v3(0.06, 0.06, 0.09), 1, 3.0, 0.6, 0.0, 1, 0},  // 0 black mirror floor
        {v3(0.9, 0.9, 0.95), v3(0, 0, 0), 0, 1, 0.9, 1.0, 200, 0},             // 1 chrome
        {v3(1.0, 0.35, 0.1), v3(0, 0, 0), 0, 1, 0.25, 0.8, 90, 0.5},            // 2 orange lamp
        {v3(0.2, 0.5, 1.0), v3(0, 0, 0), 0, 1, 0.25, 0.8, 90, 0.5},             // 3 blue lamp
        {v3(0.9, 0.2, 0.7), v3(0, 0, 0), 0, 1, 0.25, 0.8, 90, 0.5},             // 4 pink lamp
    };
    s.planes.push_back({v3(0, 1, 0), 0, 0});
    // The row of balls stays inside the frame: the outer ones end a few
    // pixels short of its edges.
    for (int i = 0; i < 7; i++) {
        double x = (i - 3) * 2.2;
        s.spheres.push_back({v3(x, 1.0, -2 - 1.5 * (i % 2)), 1.0, i % 2 ? 1 : 2 + (i / 2) % 3});
    }
    s.spheres.push_back({v3(0, 2.6, -10), 2.6, 1});
    s.sun_dir = v3(0.9, 0.5, 0.6);
    s.sun_size = 0.05;
    s.sun_colour = v3(1.0, 0.85, 1.2);
    s.sky_zenith = v3(0.0, 0.0, 0.03);
    s.sky_horizon = v3(0.10, 0.05, 0.16);
    s.ground_colour = v3(0, 0, 0);
    s.cloud_cover = 0.3;
    s.cloud_height = 200;
    s.cloud_seed = 71;
    s.fog = 0.004;
    s.fog_colour = v3(0.06, 0.03, 0.09);
    s.exposure = 1.0;
    const int k = scale;
    Image img = make_image((W + 2 * extra) * k, H * k);
    render(s, Camera{v3(0, 2.4, 11), v3(0, 2.0, -3), 50, 0}, img, samples_at(2, k), extra * k, framed);
    if (traced)
        *traced = img;
    const char* bold = "DejaVuSans-Bold.ttf";
    Mask t = text_at_scale(font_path(bold).c_str(), 64, "MOLVERN", 6, k);
    int tx = (img.w - t.w) / 2, ty = 14 * k;
    add_mask(img, blur_mask(t, radius_at(6, k), 18 * k), tx - 18 * k, ty - 18 * k, v3(0.4, 0.2, 0.8), 1.5);
    over_mask(img, t, tx, ty, v3(1, 1, 1), v3(0.7, 0.8, 1.0));
    Mask u = text_at_scale(font_path("DejaVuSans.ttf").c_str(), 18, "a demo in true colour", 2, k);
    add_mask(img, blur_mask(u, radius_at(2, k), 4 * k), (img.w - u.w) / 2 - 4 * k, ty + t.h + 2 * k - 4 * k,
             v3(0.6, 0.3, 0.1), 1.0);
    over_mask(img, u, (img.w - u.w) / 2, ty + t.h + 2 * k, v3(1, 0.8, 0.5), v3(1, 0.6, 0.3));
    return img;
}

// ---- a rose, painted petal by petal ----
// framed, when given, is the frame painted alone: a wide picture's centre.
static Image rose(int scale, int extra, const Image* framed = nullptr)
{
    // Loops run over the output's pixels; fx, fy are each one's centre in
    // pixels of 512 x 384 (the pixel itself at scale 1), and the soft edges
    // keep their width in output pixels.
    // A wide picture's columns count from the frame's left edge (x0); with
    // framed, the frame's columns are copied from it and not painted.
    const int sc = scale, x0 = extra * sc;
    Image img = make_image((W + 2 * extra) * sc, H * sc);
    if (framed && (framed->w != W * sc || framed->h != img.h))
        framed = nullptr;
    auto copied = [&](int x) { return framed && x >= x0 && x < x0 + framed->w; };
    if (framed)
        for (int y = 0; y < img.h; y++)
            std::copy(framed->at(0, y), framed->at(0, y) + framed->w * 3, img.at(x0, y));
    // Below the two rings of scene 8, and under the top third: scene 8 smears
    // the first 128 rows across their colour channels, so nothing there may
    // carry colour that the smear would turn into a seam; the background
    // is a neutral grey, the same above and below row 128.
    const double cx = 256, cy = 246;
    for (int y = 0; y < H * sc; y++)
        for (int x = 0; x < img.w; x++) {
            if (copied(x))
                continue;
            double fx = at_scale(x - x0, sc), fy = at_scale(y, sc);
            // Grey velvet with soft out-of-focus lights.
            double n = 0.5 + 0.5 * fbm(fx / 120.0, fy / 120.0, 4, 0.5, 0, 801);
            V3 c = mix(v3(0.03, 0.03, 0.03), v3(0.11, 0.11, 0.11), n) * (1.1 - 0.3 * fy / H);
            for (int k = 0; k < 14; k++) {
                double bx = hash_unit(k, 1, 802) * W, by = hash_unit(k, 2, 802) * H;
                double br = 14 + 26 * hash_unit(k, 3, 802);
                double d = std::sqrt((fx - bx) * (fx - bx) + (fy - by) * (fy - by));
                double a = smooth01(br + 2, br - 2, d) * (0.06 + 0.06 * hash_unit(k, 4, 802));
                c = c + v3(0.85, 0.84, 0.82) * a;
            }
            float* p = img.at(x, y);
            p[0] = (float)c.x; p[1] = (float)c.y; p[2] = (float)c.z;
        }
    // Two leaves.
    for (int leaf = 0; leaf < 2; leaf++) {
        double ang = leaf ? 2.5 : 0.6, length = leaf ? 150 : 170;
        V3 dir = v3(std::cos(ang), std::sin(ang), 0);
        for (int y = 0; y < H * sc; y++)
            for (int x = 0; x < img.w; x++) {
                if (copied(x))
                    continue;
                double dx = at_scale(x - x0, sc) - cx, dy = at_scale(y, sc) - cy;
                double along = dx * dir.x + dy * dir.y, across = -dx * dir.y + dy * dir.x;
                if (along < 40 || along > length + 40) continue;
                double t = (along - 40) / length;
                double half = 48 * std::sin(3.14159265 * std::pow(t, 0.8));
                if (std::fabs(across) > half) continue;
                double vein = std::exp(-std::fabs(across) / 1.5) + 0.4 * std::exp(-std::fabs(std::fmod(along + std::fabs(across) * 1.3, 18) - 9) / 1.2);
                double shade = 0.55 + 0.45 * (across / (half + 1e-9)) * (leaf ? -1 : 1);
                V3 c = v3(0.08, 0.35, 0.12) * (0.5 + 0.6 * shade) + v3(0.1, 0.2, 0.05) * vein;
                float* p = img.at(x, y);
                double edge = smooth01(half, half - 2.0 / sc, std::fabs(across));
                p[0] = (float)(p[0] * (1 - edge) + c.x * edge);
                p[1] = (float)(p[1] * (1 - edge) + c.y * edge);
                p[2] = (float)(p[2] * (1 - edge) + c.z * edge);
            }
    }
    // Petals from the outside in: each a rounded lobe on a spiral, dark at its
    // base, lit and curled back at its rim.
    const int petals = 34;
    for (int k = 0; k < petals; k++) {
        double t = 1 - (double)k / petals;                 // 1 outer .. 0 centre
        double a0 = k * 2.39996323;                        // the golden angle
        double r0 = 10 + 100 * std::pow(t, 1.2);
        double width = 0.9 + 0.9 * t;
        for (int y = ftoi((cy - r0 - 20) * sc); y <= ftoi((cy + r0 + 20) * sc); y++)
            for (int x = ftoi((cx - r0 - 20) * sc); x <= ftoi((cx + r0 + 20) * sc); x++) {
                if (x + x0 < 0 || y < 0 || x + x0 >= img.w || y >= H * sc || copied(x + x0))
                    continue;
                double dx = at_scale(x, sc) - cx, dy = (at_scale(y, sc) - cy) * 1.15;
                double r = std::sqrt(dx * dx + dy * dy);
                double a = std::atan2(dy, dx) - a0;
                a = std::remainder(a, 6.2831853);
                double lobe = std::cos(a / width * 1.5707963);
                if (std::fabs(a) > width || lobe <= 0) continue;
                double edge_r = r0 * (0.75 + 0.25 * std::pow(lobe, 0.5)) + 3 * fbm(a * 3, k, 2, 0.5, 0, 803);
                if (r > edge_r) continue;
                double u = r / edge_r;                        // 0 base .. 1 rim
                double rim = smooth01(0.82, 1.0, u);
                V3 deep = v3(0.35, 0.0, 0.04), mid = v3(0.85, 0.06, 0.12), light = v3(1.0, 0.45, 0.5);
                V3 c = mix(deep, mid, smooth01(0.1, 0.8, u));
                c = mix(c, light, rim * (0.6 + 0.4 * std::sin(a * 2 + 1)));
                c = c * (0.75 + 0.35 * std::cos(a + 0.8));     // light from the upper left
                double aa = smooth01(edge_r, edge_r - 1.5 / sc, r) * smooth01(0, 0.06, lobe);
                float* p = img.at(x + x0, y);
                // What shows through the soft rim is darkened: a thin shadow line
                // where one petal lies over the next makes the layers read.
                p[0] = (float)(p[0] * (1 - aa) * 0.7 + c.x * aa);
                p[1] = (float)(p[1] * (1 - aa) * 0.7 + c.y * aa);
                p[2] = (float)(p[2] * (1 - aa) * 0.7 + c.z * aa);
            }
    }
    return img;
}

// The closing picture; its landscape before the text to painted, or framed
// as the frame's, as for night_mirrors.
static Image bye(int scale, int extra, const Image* framed = nullptr, Image* painted = nullptr)
{
    const int k = scale;
    Image img = paint_land(sunset_sea(), k, extra, framed);
    if (painted)
        *painted = img;
    Mask t = text_at_scale(font_path("DejaVuSerif-BoldItalic.ttf").c_str(), 40, "thanks for watching", 1, k);
    int tx = (24 + extra) * k, ty = img.h - t.h - 20 * k;
    add_mask(img, blur_mask(t, radius_at(4, k), 12 * k), tx - 12 * k, ty - 12 * k, v3(0.5, 0.2, 0.05), 1.2);
    over_mask(img, t, tx, ty, v3(1, 0.95, 0.8), v3(1, 0.7, 0.4));
    return img;
}

void write_pictures(const std::string& dir, int scale, const std::string& wide_dir)
{
    static const char* const ring[4] = { "en", "to", "tre", "fire" };
    // A wide picture is painted past the frame only: its centre is the
    // frame's own painting, made once.
    const bool wide = !wide_dir.empty();
    const int e = REMASTER_WIDE_EXTRA;
    for (int i = 0; i < 4; i++) {
        Image frame = paint_land(valley(i), scale, 0);
        write_jpeg(dir + "/film/" + ring[i] + ".jpg", frame, 90, false);
        if (wide)
            write_jpeg(wide_dir + "/film/" + ring[i] + ".jpg", paint_land(valley(i), scale, e, &frame), 90, false);
    }
    Image under;
    write_jpeg(dir + "/molvern3.jpg", night_mirrors(scale, 0, nullptr, wide ? &under : nullptr), 90, false);
    if (wide)
        write_jpeg(wide_dir + "/molvern3.jpg", night_mirrors(scale, e, &under), 90, false);
    write_jpeg(dir + "/bye.jpg", bye(scale, 0, nullptr, wide ? &under : nullptr), 90, false);
    if (wide)
        write_jpeg(wide_dir + "/bye.jpg", bye(scale, e, &under), 90, false);
    Image horn_frame = paint_land(horn(), scale, 0);
    write_jpeg(dir + "/nesehorn.jpg", horn_frame, 90, false);
    if (wide)
        write_jpeg(wide_dir + "/nesehorn.jpg", paint_land(horn(), scale, e, &horn_frame), 90, false);
    Image rose_frame = rose(scale, 0);
    write_jpeg(dir + "/rose4u.jpg", rose_frame, 90, false);
    if (wide)
        write_jpeg(wide_dir + "/rose4u.jpg", rose(scale, e, &rose_frame), 90, false);
}
