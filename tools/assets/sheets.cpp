// The four sprite sheets.  Black is transparent and the sprites are added to
// the picture, so everything is drawn as light on black.  Each sprite is drawn
// into an image of its own rectangle and then pasted, which keeps its light
// inside its rectangle; a border of three pixels stays black, because the
// blitter never draws a sprite's last row and last two columns and because the
// JPEG's ringing around a hard edge would show there.
#include "tools/assets/assets.h"
#include <algorithm>

static const int margin = 3;

// feather > 0 fades the sprite to black over that many pixels inside the
// margin, for glows that would otherwise be cut off by the rectangle.
// Positions, the margin and the feather are in pixels of scale 1.
static void paste(Image& sheet, const Image& sprite, int x1, int y1, int scale, int feather = 0)
{
    for (int y = 0; y < sprite.h; y++)
        for (int x = 0; x < sprite.w; x++) {
            int e = std::min(std::min(x, y), std::min(sprite.w - 1 - x, sprite.h - 1 - y));
            double k = e < margin * scale ? 0.0
                : feather > 0             ? smooth01(margin, margin + feather, at_scale(e, scale))
                                          : 1.0;
            const float* s = sprite.at(x, y);
            float* d = sheet.at(x1 * scale + x, y1 * scale + y);
            for (int c = 0; c < 3; c++) d[c] = (float)(s[c] * k);
        }
}

enum Align { left_align, centre_align };

struct Placed { int x, y, size; };   // where fitted text went, and at what pixel size

// Text fitted into w x h at scale 1 and set at k times the size it fits at
// there, so that every scale shows the same text at its own size (a fit at
// the larger size would often take a relatively larger one).
static Mask fit_at_scale(const char* font, int max_size, const std::string& s, int w, int h, int tracking, int k,
                         int* size_out = nullptr)
{
    int size;
    Mask m = text_fit(font_path(font).c_str(), max_size, s, w, h, tracking, &size);
    if (size_out)
        *size_out = size * k;
    return k == 1 ? m : text_at_scale(font_path(font).c_str(), size, s, tracking, k);
}

// Text with a soft glow behind it, fitted into the box (x, y, w, h) less the
// glow's spread.  The box, the sizes and the tracking are in pixels of scale
// 1; the text is set at scale times its size.
static Placed glow_text(Image& img, int k, const char* font, int max_size, const std::string& s, int x, int y, int w,
                        int h, Align align, V3 top, V3 bottom, V3 glow, int tracking = 0)
{
    int size;
    Mask m = fit_at_scale(font, max_size, s, w - 2 * 4, h - 2 * 4, tracking, k, &size);
    const int pad = 4 * k;
    x *= k, y *= k, w *= k, h *= k;
    int tx = align == centre_align ? x + (w - m.w) / 2 : x + pad;
    int ty = y + (h - m.h) / 2;
    Mask g = blur_mask(m, radius_at(2, k), pad);
    add_mask(img, g, tx - pad, ty - pad, glow, 1.6);
    over_mask(img, m, tx, ty, top, bottom);
    return Placed{tx, ty, size};
}

static void glow_disc(Image& img, int k, double cx, double cy, double r, V3 colour, double fall)
{
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            double fx = at_scale(x, k), fy = at_scale(y, k);
            double d = std::sqrt((fx - cx) * (fx - cx) + (fy - cy) * (fy - cy)) / r;
            double a = std::exp(-d * d * fall);
            float* p = img.at(x, y);
            p[0] += (float)(colour.x * a);
            p[1] += (float)(colour.y * a);
            p[2] += (float)(colour.z * a);
        }
}

static const V3 white{1, 1, 1};
static const V3 ice{0.55, 0.8, 1.0};
static const V3 amber{1.0, 0.6, 0.15};

// ---- creds: the credits panel and four credit lines ----
static void creds(const std::string& dir, int k)
{
    Image sheet = make_image(512 * k, 384 * k);
    {
        Image p = make_image(270 * k, 350 * k);
        // A faint frame of light down the left and a title stacked in two lines.
        for (int y = 10 * k; y < 340 * k; y++)
            for (int x = 8 * k; x < 14 * k; x++) {
                double fx = at_scale(x, k), fy = at_scale(y, k);
                double a = (1 - std::fabs(fx - 10.5) / 3.5) * (0.35 + 0.25 * std::sin(fy * 0.05));
                float* q = p.at(x, y);
                q[0] += (float)(0.2 * a); q[1] += (float)(0.45 * a); q[2] += (float)(0.8 * a);
            }
        glow_text(p, k, "DejaVuSans-Bold.ttf", 90, "MOL", 18, 14, 240, 96, left_align, white, ice, v3(0.1, 0.3, 0.7));
        glow_text(p, k, "DejaVuSans-Bold.ttf", 90, "VERN", 18, 104, 240, 96, left_align, white, ice, v3(0.1, 0.3, 0.7));
        // The small lines lie over the warm pillars of the second film:
        // bold, near white, over a cool glow that parts them from it.
        const V3 cool = v3(0.0, 0.15, 0.45);
        glow_text(p, k, "DejaVuSans-Bold.ttf", 22, "a real-time demo", 18, 202, 240, 32, left_align, v3(1.5, 1.4, 1.1),
                  v3(1.4, 1.1, 0.6), cool);
        glow_text(p, k, "DejaVuSans-Bold.ttf", 16, "512 x 384, true colour", 18, 236, 240, 26, left_align,
                  v3(1.2, 1.4, 1.6), v3(1.0, 1.3, 1.6), cool);
        glow_text(p, k, "DejaVuSans-Bold.ttf", 16, "code, music, graphics", 18, 268, 240, 26, left_align,
                  v3(1.5, 1.5, 1.5), v3(1.3, 1.3, 1.4), cool);
        glow_text(p, k, "DejaVuSans-Bold.ttf", 19, "by the molvern crew", 18, 298, 240, 30, left_align,
                  v3(1.5, 1.4, 1.1), v3(1.4, 1.1, 0.6), cool);
        paste(sheet, p, 0, 0, k);
    }
    // Each line is its role in bold capitals as tall as the strip allows,
    // near white over a warm glow, and who did it in small letters beside:
    // the lines are divided down while they pulse and fly in over a
    // bright tunnel, so the role must carry at a fraction of its light.
    struct Line { int x1, y1, x2, y2; const char* role; const char* who; };
    static const Line lines[4] = {
        {330, 55, 490, 90, "CODE", "molvern crew"},
        {300, 90, 490, 130, "MUSIC", "tracked in C++"},
        {272, 140, 502, 180, "PICTURES", "ray traced"},
        {315, 195, 490, 230, "DEMO", "since 1997"},
    };
    for (const Line& l : lines) {
        Image p = make_image((l.x2 - l.x1) * k, (l.y2 - l.y1) * k);
        int size = 0;
        Mask role =
            fit_at_scale("DejaVuSans-Bold.ttf", 34, l.role, (l.x2 - l.x1) * 2 / 3, l.y2 - l.y1 - 8, 1, k, &size);
        int rx = 5 * k, ry = (p.h - role.h) / 2;
        Mask halo = blur_mask(role, radius_at(2, k), 4 * k);
        add_mask(p, halo, rx - 4 * k, ry - 4 * k, v3(0.9, 0.45, 0.05), 2.2);
        over_mask(p, role, rx, ry, v3(1.6, 1.6, 1.5), v3(1.6, 1.4, 0.9));
        int left = rx + role.w + 6 * k;
        Mask who = fit_at_scale("DejaVuSans-Bold.ttf", 13, l.who, (p.w - left) / k - 5, l.y2 - l.y1 - 10, 0, k);
        over_mask(p, who, left, (p.h - who.h) / 2 + 2 * k, v3(0.8, 0.95, 1.2), v3(0.6, 0.8, 1.1));
        paste(sheet, p, l.x1, l.y1, k);
    }
    write_jpeg(dir + "/creds.jpg", sheet, 92, true);
}

// ---- sprites2: three text strips, a short title, a string of lights and the name ----
// The logo scene's still sprite, left of the turning disc and clear of it:
// the name across the top, an emblem under it.
static void emblem(Image& p, int k)
{
    double cx = p.w / k / 2.0, cy = 118;
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            double dx = at_scale(x, k) - cx, dy = at_scale(y, k) - cy;
            double r = std::sqrt(dx * dx + dy * dy);
            double a = std::atan2(dy, dx);
            double ring = std::exp(-std::pow((r - 46) / 3.5, 2)) + 0.5 * std::exp(-std::pow((r - 37) / 2.0, 2));
            double rays = std::pow(std::fabs(std::cos(a * 6)), 30) * std::exp(-r / 30) * 0.9;
            double core = std::exp(-r * r / 500) * 0.5;
            float* q = p.at(x, y);
            q[0] += (float)(0.9 * ring + 1.0 * rays + 0.9 * core);
            q[1] += (float)(0.6 * ring + 0.7 * rays + 0.5 * core);
            q[2] += (float)(0.2 * ring + 0.3 * rays + 0.2 * core);
        }
    glow_text(p, k, "DejaVuSerif-Bold.ttf", 56, "M", (int)cx - 30, (int)cy - 30, 60, 60, centre_align, white,
              v3(1.0, 0.75, 0.3), v3(0.6, 0.3, 0.0));
    glow_text(p, k, "DejaVuSerif-Bold.ttf", 44, "MOLVERN", 6, 8, p.w / k - 12, 56, centre_align, v3(1.6, 1.55, 1.4),
              v3(1.5, 1.1, 0.5), v3(0.1, 0.25, 0.7), 1);
}

// The sprite that swings behind the disc: a string of lights, whole or
// cut by the disc, never a word that the disc would break.
static void orbs(Image& p, int k)
{
    static const V3 hue[5] = {
        {1.0, 0.55, 0.15}, {1.0, 0.85, 0.3}, {0.6, 0.9, 1.0}, {1.0, 0.85, 0.3}, {1.0, 0.55, 0.15}};
    for (int i = 0; i < 5; i++) {
        double cx = 17 + i * (p.w / k - 34) / 4.0;
        glow_disc(p, k, cx, p.h / k / 2.0, 11, hue[i] * 1.3, 1.4);
        glow_disc(p, k, cx, p.h / k / 2.0, 3.5, v3(0.6, 0.6, 0.6), 1.0);
    }
}

static void sprites2(const std::string& dir, int k)
{
    Image sheet = make_image(512 * k, 384 * k);
    struct Strip { int x1, y1, x2, y2; const char* text; V3 top, bottom, glow; };
    static const Strip strips[4] = {
        {30, 330, 490, 370, "greetings to every demo group out there", white, ice, v3(0.1, 0.3, 0.7)},
        {30, 290, 486, 322, "true colour, real time, no frame limit", v3(1, 0.9, 0.6), amber, v3(0.5, 0.2, 0.0)},
        {25, 250, 448, 281, "pictures traced, music tracked", v3(0.8, 1.0, 0.8), v3(0.3, 0.9, 0.5),
         v3(0.0, 0.4, 0.2)},
        {20, 205, 175, 242, "hi, sceners!", white, v3(1.0, 0.6, 0.9), v3(0.5, 0.1, 0.4)},
    };
    for (const Strip& s : strips) {
        int w = s.x2 - s.x1, h = s.y2 - s.y1;
        Image p = make_image(w * k, h * k);
        // A thin bar of light under each line of text.
        for (int y = (h - 5) * k; y < (h - 4) * k; y++)
            for (int x = 6 * k; x < (w - 6) * k; x++) {
                double a = 0.35 * std::sin(3.14159265 * (at_scale(x, k) - 6) / (w - 12));
                float* q = p.at(x, y);
                q[0] += (float)(s.glow.x * a * 1.5);
                q[1] += (float)(s.glow.y * a * 1.5);
                q[2] += (float)(s.glow.z * a * 1.5);
            }
        glow_text(p, k, "DejaVuSans-Bold.ttf", 28, s.text, 0, 0, w, h - 3, centre_align, s.top, s.bottom, s.glow);
        paste(sheet, p, s.x1, s.y1, k);
    }
    {
        Image p = make_image((480 - 314) * k, (252 - 205) * k);
        orbs(p, k);
        paste(sheet, p, 314, 205, k, 4);
    }
    {
        Image p = make_image((462 - 265) * k, (189 - 14) * k);
        emblem(p, k);
        paste(sheet, p, 265, 14, k, 12);
    }
    write_jpeg(dir + "/sprites2.jpg", sheet, 92, true);
}

// ---- qman: two closing lines, a figure and a full-height strip ----
static void figure(Image& p, int k)
{
    // A little lacquered figure of balls, waving, lit from the upper left and
    // rimmed in blue, on a black sky.
    Scene s;
    s.mats = {
        {v3(0.95, 0.55, 0.15), v3(0, 0, 0), 0, 1, 0.15, 1.2, 60, 0.05},
        {v3(0.2, 0.45, 0.95), v3(0, 0, 0), 0, 1, 0.15, 1.2, 60, 0.05},
        {v3(0.95, 0.95, 0.95), v3(0, 0, 0), 0, 1, 0.1, 1.5, 120, 0.1},
    };
    auto chain = [&](V3 a, V3 b, double r0, double r1, int n, int mat) {
        for (int i = 0; i <= n; i++) {
            double t = (double)i / n;
            s.spheres.push_back({mix(a, b, t), r0 + (r1 - r0) * t, mat});
        }
    };
    s.spheres.push_back({v3(0, 3.3, 0), 0.75, 2});                      // head
    chain(v3(0, 2.3, 0), v3(0, 0.6, 0), 0.7, 0.55, 14, 0);              // body
    chain(v3(-0.6, 2.2, 0), v3(-1.6, 3.2, 0.2), 0.28, 0.22, 16, 1);     // raised arm
    s.spheres.push_back({v3(-1.75, 3.45, 0.2), 0.3, 2});
    chain(v3(0.6, 2.2, 0), v3(1.3, 1.0, 0.3), 0.28, 0.22, 16, 1);       // other arm
    s.spheres.push_back({v3(1.4, 0.85, 0.3), 0.3, 2});
    chain(v3(-0.3, 0.5, 0), v3(-0.6, -1.3, 0.1), 0.32, 0.26, 18, 1);    // legs
    chain(v3(0.3, 0.5, 0), v3(0.7, -1.3, -0.1), 0.32, 0.26, 18, 1);
    s.spheres.push_back({v3(-0.65, -1.5, 0.25), 0.33, 2});
    s.spheres.push_back({v3(0.75, -1.5, 0.05), 0.33, 2});
    s.sun_dir = v3(-0.6, 0.7, 0.8);
    s.sun_size = 0.02;
    s.sun_colour = v3(1.5, 1.4, 1.3);
    s.sky_zenith = v3(0, 0, 0);
    s.sky_horizon = v3(0, 0, 0);
    s.ground_colour = v3(0.0, 0.0, 0.0);
    s.cloud_cover = 0;
    s.exposure = 1.0;
    Camera cam{v3(0, 1.0, 9.5), v3(0, 0.95, 0), 42, 0};
    render(s, cam, p, samples_at(3, k));
    // The tracer's sun disc never shows against these balls, but the sky does
    // add its sun glow: keep the background pure black.
    for (float& v : p.p) v = v < 0.02f ? 0.0f : v;
}

static void qman(const std::string& dir, int k)
{
    Image sheet = make_image(512 * k, 384 * k);
    {
        Image p = make_image(150 * k, 40 * k);
        glow_text(p, k, "DejaVuSans-Bold.ttf", 28, "the end", 0, 0, 150, 40, centre_align, white, ice,
                  v3(0.1, 0.3, 0.7));
        paste(sheet, p, 200, 5, k);
    }
    {
        // Drawn at x = 370, where only its first 142 columns are on the screen.
        Image p = make_image(200 * k, 40 * k);
        glow_text(p, k, "DejaVuSans-Bold.ttf", 26, "thanks!", 0, 0, 136, 40, left_align, v3(1, 0.9, 0.6), amber,
                  v3(0.5, 0.2, 0.0));
        paste(sheet, p, 200, 55, k);
    }
    {
        Image p = make_image((460 - 183) * k, (365 - 121) * k);
        figure(p, k);
        paste(sheet, p, 183, 121, k);
    }
    {
        Image p = make_image(170 * k, 384 * k);
        for (int y = 8 * k; y < 376 * k; y++)
            for (int x = 140 * k; x < 150 * k; x++) {
                double a =
                    (1 - std::fabs(at_scale(x, k) - 144.5) / 5.0) * (0.5 + 0.3 * std::sin(at_scale(y, k) * 0.03));
                float* q = p.at(x, y);
                q[0] += (float)(0.8 * a); q[1] += (float)(0.4 * a); q[2] += (float)(0.1 * a);
            }
        const char* letters[7] = {"M", "O", "L", "V", "E", "R", "N"};
        for (int i = 0; i < 7; i++)
            glow_text(p, k, "DejaVuSans-Bold.ttf", 50, letters[i], 20, 12 + i * 51, 110, 54, centre_align, white,
                      v3(1.0, 0.7, 0.3), v3(0.5, 0.2, 0.0));
        paste(sheet, p, 0, 0, k);
    }
    write_jpeg(dir + "/qman.jpg", sheet, 92, true);
}

// ---- lens: a flare with the title, and a chain of ghosts ----
static void streak(Image& p, int k, double cx, double cy, double length, double thick, V3 c)
{
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            double dx = (at_scale(x, k) - cx) / length, dy = (at_scale(y, k) - cy) / thick;
            double a = std::exp(-dx * dx * 4 - dy * dy);
            float* q = p.at(x, y);
            q[0] += (float)(c.x * a); q[1] += (float)(c.y * a); q[2] += (float)(c.z * a);
        }
}

static void lens(const std::string& dir, int k)
{
    Image sheet = make_image(512 * k, 384 * k);
    {
        Image p = make_image(305 * k, 105 * k);
        streak(p, k, 70, 52, 150, 2.5, v3(0.5, 0.7, 1.0));
        streak(p, k, 70, 52, 40, 20, v3(0.1, 0.15, 0.3));
        glow_disc(p, k, 70, 52, 14, v3(1.4, 1.3, 1.1), 1.0);
        glow_disc(p, k, 70, 52, 38, v3(0.25, 0.2, 0.35), 1.0);
        // A faint star of rays, one pixel of scale 1 wide: at a larger scale
        // each step is a square of k x k pixels, k steps to the pixel, each
        // with 1 / k of the light.
        for (int ray = 0; ray < 8; ray++) {
            double a = 3.14159265 * ray / 8;
            for (int t = -45 * k; t <= 45 * k; t++) {
                double u = (double)t / k;
                int x0 = (int)std::lround((70 + u * std::cos(a)) * k),
                    y0 = (int)std::lround((52 + u * std::sin(a) * 0.8) * k);
                double w = 0.35 * (1 - std::fabs(u) / 46.0) / k;
                for (int y = y0; y < y0 + k; y++)
                    for (int x = x0; x < x0 + k; x++) {
                        if (x < 0 || y < 0 || x >= p.w || y >= p.h)
                            continue;
                        float* q = p.at(x, y);
                        q[0] += (float)w;
                        q[1] += (float)w;
                        q[2] += (float)(w * 1.1);
                    }
            }
        }
        glow_text(p, k, "DejaVuSerif-Bold.ttf", 44, "molvern", 110, 20, 190, 64, left_align, white, ice,
                  v3(0.15, 0.3, 0.7), 1);
        paste(sheet, p, 15, 185, k, 10);
    }
    {
        Image p = make_image(223 * k, 72 * k);
        streak(p, k, 30, 36, 60, 1.5, v3(0.6, 0.5, 0.9));
        glow_disc(p, k, 30, 36, 10, v3(1.2, 1.1, 1.0), 1.0);
        struct Ghost { double x, r; V3 c; };
        static const Ghost ghosts[5] = {{75, 9, {0.2, 0.5, 0.3}}, {105, 5, {0.5, 0.3, 0.1}}, {135, 16, {0.15, 0.2, 0.5}},
                                        {170, 7, {0.4, 0.15, 0.4}}, {198, 11, {0.3, 0.35, 0.1}}};
        for (const Ghost& g : ghosts)
            for (int y = 0; y < p.h; y++)
                for (int x = 0; x < p.w; x++) {
                    double fx = at_scale(x, k), fy = at_scale(y, k);
                    double d = std::sqrt((fx - g.x) * (fx - g.x) + (fy - 36.0) * (fy - 36.0));
                    double a = smooth01(g.r + 1.5, g.r - 1.5, d) * (0.5 + 0.5 * d / g.r);   // brighter rim
                    float* q = p.at(x, y);
                    q[0] += (float)(g.c.x * a); q[1] += (float)(g.c.y * a); q[2] += (float)(g.c.z * a);
                }
        paste(sheet, p, 10, 305, k, 8);
    }
    write_jpeg(dir + "/lens.jpg", sheet, 92, true);
}

void write_sheets(const std::string& dir, int scale)
{
    creds(dir, scale);
    sprites2(dir, scale);
    qman(dir, scale);
    lens(dir, scale);
}
