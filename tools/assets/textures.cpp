// The five 256 x 256 textures.  Each tiles without a seam: every noise term
// wraps at 256 pixels (a whole number of lattice cells) and every periodic
// term has a whole number of periods across the tile, because the tunnels
// and the objects repeat and wrap them.
#include "tools/assets/assets.h"
#include <algorithm>

static const int N = 256;

// What the two rings of the object scene read: their texture coordinates
// come from their normals, and the wrapping texel address reads texture
// rows 0 to 170 only, in three bands shifted against each other by 85⅓
// texels both ways (21,845 texels), with the colour channels exchanged.  A
// light that repeats every 85⅓ texels both ways, in a hue that the exchange
// carries on (rainbow below), reads the same in every band: on the rings it
// becomes a light that follows their normals, with no seam.
static const double BAND = 256.0 / 3.0;

// A hue that turns round the colour wheel once backwards across the tile's
// columns and three times down its rows.  The rings' three bands read the
// texture 85 rows and 85 1/3 texels further on with the channels exchanged,
// which is a turn of the hue by a third: this rainbow turns by a third (less
// 1.4 degrees) over that step, so it reads the same in every band and the
// rings show no seam, while the tunnels, which show few columns but many
// rows, still see every hue.  Channels 0..1, their sum always 1.5.
static V3 rainbow(double x, double y)
{
    const double third = 2.0943951023931957;
    double a = 6.2831853071795865 * (3 * y - x) / N;
    return v3(0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::cos(a - third), 0.5 + 0.5 * std::cos(a + third));
}

// The tunnel over the second film adds twice this texture (at full light)
// to a quarter of the film, in bytes that wrap: at 197 or less per channel
// no sum passes 255, so no pixel wraps into a speck.  The texture stops at
// 178, which leaves room for the JPEG's ringing at the edges of its bands.
static const double BLEND_CAP = 178.0 / 255.0;

// text03: rainbow glass.  The tunnel over the film shows columns 0 to 150
// on its near walls and everything beyond them only far off, dimly lit and
// with many texels to a pixel, where point sampling turns any contrast into
// static that changes with every turn of the view; the planes of the final
// scene show rows 0 to about 150 near and the rest far.  So the bands of
// light and shade (across the rows, in step with the rings' bands) stand in
// the near columns and rows, and the rest of the tile keeps its colour at
// one even luma.
// The rings of the object scene pay for it with a soft seam where a band
// of the near columns meets one of the far.
static V3 tex_marble(double x, double y)
{
    double bands = smooth01(0.22, 0.78, 0.5 - 0.5 * std::cos(6.2831853071795865 * y / (BAND / 2)));
    double near = smooth01(0, 12, x) * (1 - smooth01(132, 156, x)) * smooth01(0, 10, y) * (1 - smooth01(110, 150, y));
    double light = 0.18 + (bands - 0.18) * near;
    V3 hue = mix(v3(0.5, 0.5, 0.5), rainbow(x, y), 0.9);
    // Far off, the hues at one luma, so that they do not flicker in it.
    double luma = 0.299 * hue.x + 0.587 * hue.y + 0.114 * hue.z;
    hue = mix(hue * (0.5 / luma), hue, near) * 1.55;
    V3 c = mix(v3(0.0, 0.0, 0.01), hue, light) + v3(0.3, 0.3, 0.3) * std::pow(light, 4) * near;
    return v3(std::fmin(c.x, BLEND_CAP), std::fmin(c.y, BLEND_CAP), std::fmin(c.z, BLEND_CAP));
}

// text05: enamelled steel plates, 85 1/3 x 42 2/3 texels, every second row
// shifted by half a plate, each domed by the light, with soft dark seams; the
// enamel's hue runs round the rainbow across the tile.  No edge is sharper
// than a few texels, so that the tube and the tunnel do not strobe where
// they show the plates small.
static V3 tex_panels(double x, double y)
{
    // The plates are offset by half their size, so that the tile's own wrap
    // runs through the middle of a plate, not along a seam.
    const double ph = BAND / 2;
    double yy = y + ph / 2, xx = x + BAND / 4;
    int row = (int)std::floor(yy / ph);
    double px = std::fmod(xx + (row & 1) * ph, BAND), py = yy - row * ph;
    double lx = px / BAND - 0.5, ly = py / ph - 0.5;
    double dome = 0.55 + 0.45 * std::cos(3.14159265 * lx) * std::cos(3.14159265 * ly) - 0.15 * (lx + ly);
    double seam = smooth01(0.0, 5.0, std::fmin(px, BAND - px)) * smooth01(0.0, 4.0, std::fmin(py, ph - py));
    double grime = 0.5 + 0.5 * fbm(x / 64.0, y / 64.0, 2, 0.5, 4, 502);
    V3 enamel = mix(v3(0.5, 0.5, 0.5), rainbow(x, y), 0.85);
    V3 c = enamel * (dome * (0.9 + 0.15 * grime) * (0.12 + 0.88 * seam)) * 1.15;
    return c + v3(0.3, 0.3, 0.3) * std::pow(std::fmax(0.0, dome - 0.6) / 0.4, 4) * seam;
}

// Rusted, flaking green paint over pitted iron: the scrap's surface.
static V3 tex_rust(double x, double y)
{
    double u = x / 32.0, v = y / 32.0;
    double rust = fbm(u, v, 6, 0.55, 8, 601);
    double paint = fbm(u * 0.5 + 3.1, v * 0.5, 5, 0.6, 4, 602);
    double f1, f2;
    cells(x / 16.0, y / 16.0, 16, 603, &f1, &f2, nullptr);
    V3 iron = mix(v3(0.25, 0.10, 0.04), v3(0.72, 0.35, 0.12), 0.5 + 0.5 * rust);
    iron = iron * (0.7 + 0.3 * smooth01(0.0, 0.4, f2 - f1));        // pits along cell borders
    V3 green = v3(0.20, 0.38, 0.30) * (0.85 + 0.2 * fbm(u * 4, v * 4, 3, 0.5, 32, 604));
    double flake = smooth01(0.05, 0.12, paint);
    V3 c = mix(iron, green, flake);
    double rim = smooth01(0.0, 0.05, paint) * (1 - flake);         // dark rim where paint lifts
    c = mix(c, v3(0.1, 0.06, 0.04), rim * 0.8);
    double streak = 0.5 + 0.5 * gnoise(x / 8.0, 0.5, 32, 605);      // rust running down
    c = mix(c, v3(0.55, 0.22, 0.06), 0.25 * streak * smooth01(-0.2, 0.3, rust));
    return c;
}

// ---- textures painted through the texel address ----
//
// An object that takes its texture coordinates from its normals reads, for
// coordinates u, v (128..383), the three bytes at the rasterizer's wrapping
// address: 3 x t (t = 256 v + u) wrapped within t's 64 KB bank.  Write the
// wanted colours at those addresses and the object shows them whatever the
// wrap does: q (the signed offset of u or v from 128, -128..127) names the
// cell, and wish(qu, qv) the colour it should show and how much it matters.
// Cells whose addresses overlap (those 85 rows and 85 1/3 texels apart) are
// painted in order of weight, the heavier last; the rows that no cell
// reaches blend from the last painted row into the first, so the tile wraps
// without a seam.
struct Wish { V3 colour; double weight; };

static uint32_t texel_offset(int u, int v)
{
    uint32_t t = (uint32_t)v * 256 + (uint32_t)u;
    return (t & 0xFFFF0000u) | ((3 * t) & 0xFFFFu);
}

// The painted textures are made for the wrapping address of 256 x 256 texels,
// so at a larger scale the same 256 x 256 texels are stretched over the
// tile, filtered, and wrapped at its edges.
static Image upscale_wrapped(const Image& tile, int scale)
{
    Image img = make_image(tile.w * scale, tile.h * scale);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            double fx = at_scale(x, scale), fy = at_scale(y, scale);
            double x0 = std::floor(fx), y0 = std::floor(fy), ax = fx - x0, ay = fy - y0;
            int xa = ((int)x0 + tile.w) % tile.w, ya = ((int)y0 + tile.h) % tile.h;
            int xb = (xa + 1) % tile.w, yb = (ya + 1) % tile.h;
            float* p = img.at(x, y);
            for (int c = 0; c < 3; c++) {
                double top = tile.at(xa, ya)[c] * (1 - ax) + tile.at(xb, ya)[c] * ax;
                double bottom = tile.at(xa, yb)[c] * (1 - ax) + tile.at(xb, yb)[c] * ax;
                p[c] = (float)(top * (1 - ay) + bottom * ay);
            }
        }
    return img;
}

static void write_painted(const std::string& path, Wish (*wish)(int, int), int scale)
{
    const int row = N * 3;
    std::vector<float> bytes((size_t)row * N, -1.0f);   // texture bytes as the bank holds them: b g r
    struct Cell { double weight; int qu, qv; V3 colour; };
    std::vector<Cell> cells;
    for (int qv = -128; qv < 128; qv++)
        for (int qu = -128; qu < 128; qu++) {
            Wish w = wish(qu, qv);
            cells.push_back({w.weight, qu, qv, w.colour});
        }
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.weight < b.weight; });
    for (const Cell& c : cells) {
        uint32_t o = texel_offset(128 + (c.qu & 255), 128 + (c.qv & 255));
        bytes[o] = (float)clamp01(c.colour.z);
        bytes[o + 1] = (float)clamp01(c.colour.y);
        bytes[o + 2] = (float)clamp01(c.colour.x);
    }
    for (int b = 0; b < row; b++) {
        std::vector<int> set;
        for (int y = 0; y < N; y++)
            if (bytes[(size_t)y * row + b] >= 0) set.push_back(y);
        for (int y = 0; y < N; y++) {
            if (bytes[(size_t)y * row + b] >= 0) continue;
            auto next = std::upper_bound(set.begin(), set.end(), y);
            int hi = next == set.end() ? set.front() + N : *next;
            int lo = next == set.begin() ? set.back() - N : *(next - 1);
            double s = (double)(y - lo) / (hi - lo);
            float a = bytes[(size_t)((lo + N) % N) * row + b], c = bytes[(size_t)(hi % N) * row + b];
            bytes[(size_t)y * row + b] = (float)(a + (c - a) * s);
        }
    }
    Image img = make_image(N, N);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            const float* t = &bytes[(size_t)y * row + x * 3];
            float* p = img.at(x, y);
            p[0] = t[2];
            p[1] = t[1];
            p[2] = t[0];
        }
    write_jpeg(path, scale == 1 ? img : upscale_wrapped(img, scale), 95, true);
}

static double wrap_q(double q) { return q - 256.0 * std::floor((q + 128.0) / 256.0); }

// The logo's colours by facing: a dark enamel ground where the face looks
// straight at the viewer (the cell at plate), gold for the 60 degree faces of
// the chiselled letters and rim (a ring round centre), lit from the upper
// left so that the two sides of every stroke differ.
static V3 logo_colour(double qu, double qv, double plate_u, double centre_u)
{
    double dp = std::hypot(wrap_q(qu - plate_u), wrap_q(qv)), du = wrap_q(qu - centre_u), dv = wrap_q(qv);
    double r = std::hypot(du, dv);
    // (Far from the cells the logo reads the light evens out, so the tile
    // stays seamless where the offsets wrap.)
    double lit = r > 0 ? (du + dv) / (r * 1.4142135623730951) * (1 - smooth01(16, 40, r)) : 0;
    V3 gold = v3(1.0, 0.78, 0.34) * (0.8 + 0.2 * lit) + v3(0.2, 0.17, 0.12) * std::pow(std::fmax(0.0, lit), 6);
    return mix(v3(0.03, 0.06, 0.2), gold, smooth01(1.7, 2.4, dp));
}

// text02: the logo of scene 9 and the headphones of scene 4.  At the logo's
// place (straight ahead, 40 units off) a face looking at the viewer names
// cell (0, 0) and a 60 degree face a cell about 5.6 from it.  The
// headphones, 20 units lower and 35 off, name cells round (0, -146), about
// 44 cells for a quarter turn of their normals: there a silver sphere map,
// lit from the upper left, gives them their form.
static Wish text02_wish(int qu, int qv)
{
    double r = std::hypot(qu, qv);
    double nx = qu / 44.0, ny = wrap_q(qv + 146.0) / 44.0;
    double rr = nx * nx + ny * ny;
    if (rr > 1) { nx /= std::sqrt(rr); ny /= std::sqrt(rr); rr = 1; }
    V3 n = v3(nx, ny, -std::sqrt(1 - rr));
    V3 light = unit(v3(0.45, 0.55, -0.7)), half = unit(light + v3(0, 0, -1));
    double diffuse = std::fmax(0.0, dot(n, light)), shine = std::pow(std::fmax(0.0, dot(n, half)), 24);
    V3 silver = v3(0.7, 0.73, 0.8) * (0.16 + 0.66 * diffuse) + v3(0.5, 0.5, 0.5) * shine;
    V3 c = mix(silver, logo_colour(qu, qv, 0, 0), 1 - smooth01(8, 14, r));
    bool phones = std::fabs(nx) < 1.2 && std::fabs(wrap_q(qv + 146.0)) < 60;
    return {c, r <= 9 ? 2.0 : phones ? 1.0 : 0.0};
}

// text09: the logo of the final freeze, 20 units to the right and 50 off:
// there a face looking at the viewer names cell (-104, 0), the 60 degree
// faces a ring of cells about 4.5 round (-103.4, 0), the nearest of them
// 2.5 from the ground's cell.
static Wish text09_wish(int qu, int qv)
{
    return {logo_colour(qu, qv, -104.49, -103.43), std::hypot(qu + 104.0, qv) <= 9 ? 2.0 : 0.0};
}

// text06: the scrap of scene 2, flat-faced, 40 units right, 40 down and 70
// off: a face whose normal is n names the cell q = 256 (n - 40) / (nz + 70)
// (x and y alike), all within a few cells of (-146, -146).  Each such cell
// gets the rust of its facing under a light from the upper left and front
// that falls off towards the faces turned away, so the gears, pipe and block
// read by their shading; the rust itself changes with the facing, as
// weather marks a real piece of scrap.
static Wish text06_wish(int cu, int cv)
{
    double qu = wrap_q(cu + 146.0) - 146.0, qv = wrap_q(cv + 146.0) - 146.0;   // -146 is cell 110
    // The facing that names this cell: the front-facing normal whose
    // quotients give qu and qv (the nearest to the unit sphere).
    double best = 1e30;
    V3 n = v3(0, 0, -1);
    for (int i = 0; i <= 200; i++) {
        double nz = -i / 200.0;
        double nx = qu * (nz + 70) / 256 + 40, ny = qv * (nz + 70) / 256 + 40;
        double e = std::fabs(nx * nx + ny * ny + nz * nz - 1);
        if (e < best) { best = e; n = v3(nx, ny, nz); }
    }
    n = unit(n);
    V3 light = unit(v3(0.55, 0.65, -0.55)), half = unit(light + v3(0, 0, -1));
    double diffuse = std::fmax(0.0, dot(n, light));
    double fall = 0.1 + 0.9 * std::pow(diffuse, 1.4);
    // Rust over iron, not paint: brown and dull where the light is full,
    // with the cold glint of bare metal where it catches the light.
    double shine = 0.45 * std::pow(std::fmax(0.0, dot(n, half)), 24);
    V3 rust = mix(tex_rust((cu * 5) & 255, (cv * 5) & 255), v3(0.36, 0.22, 0.14), 0.5);
    V3 c = rust * (0.1 + 1.35 * fall) + v3(0.85, 0.85, 0.9) * shine;
    bool read = std::fabs(qu + 146.0) <= 10 && std::fabs(qv + 146.0) <= 10;
    return {c, read ? 1.0 : 0.0};
}

static void write_texture(const std::string& path, V3 (*f)(double, double), int scale)
{
    Image img = make_image(N * scale, N * scale);
    for (int y = 0; y < N * scale; y++)
        for (int x = 0; x < N * scale; x++) {
            V3 c = f(at_scale(x, scale), at_scale(y, scale));
            float* p = img.at(x, y);
            p[0] = (float)c.x;
            p[1] = (float)c.y;
            p[2] = (float)c.z;
        }
    write_jpeg(path, img, 92, false);
}

void write_textures(const std::string& dir, int scale)
{
    write_painted(dir + "/text02.jpg", text02_wish, scale);
    write_texture(dir + "/text03.jpg", tex_marble, scale);
    write_texture(dir + "/text05.jpg", tex_panels, scale);
    write_painted(dir + "/text06.jpg", text06_wish, scale);
    write_painted(dir + "/text09.jpg", text09_wish, scale);
}
