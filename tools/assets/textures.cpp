// The five 256 x 256 textures.  Each tiles without a seam: every noise term
// wraps at 256 pixels (a whole number of lattice cells) and every periodic
// term has a whole number of periods across the tile, because the tunnels
// and the objects repeat and wrap them.
#include "tools/assets/assets.h"

static const int N = 256;

// What the two rings of the object scene read: their texture coordinates
// come from their normals, and the wrapping texel address reads texture
// rows 0 to 170 only, in three bands shifted against each other by 85⅓
// texels (with the colour channels exchanged).  A pattern that repeats
// every 85⅓ texels both ways, in colours whose channels stay close, reads
// the same in every band: on the rings it becomes a smooth light that
// follows their normals and so shows their form, with no static.
static const double BAND = 256.0 / 3.0;

// 0..1, brightest where the normal points along the object's z axis (texel
// 42⅔ of each band, both ways), falling off smoothly.
static double normal_light(double x, double y)
{
    double a = 6.2831853071795865 * x / BAND, b = 6.2831853071795865 * y / BAND;
    return 0.5 - 0.25 * std::cos(a) - 0.25 * std::cos(b);
}

// text02: polished silver, brightest at the light of each band.  The logo
// and the headphones take their texture coordinates from their turned
// normals, offset by their distance, so their faces sweep over a patch of
// the texture that may cross the bands (where the wrapping address
// exchanges the channels), and where a normal's ratio changes sign across
// a face, that face sweeps the whole texture: a near grey that hardly
// changes reads there as even metal, and the logo's letters stand out
// whole against the picture behind them.
static V3 tex_silver(int x, int y)
{
    double t = 0.62 + 0.1 * normal_light(x, y);
    return v3(0.97 * t, 0.98 * t, t);
}

// The tunnel over the second film adds twice this texture (at full light)
// to a quarter of the film, in bytes that wrap: at 197 or less per channel
// no sum passes 255, so no pixel wraps into a speck.
static const double BLEND_CAP = 184.0 / 255.0;

// text03: soft lavender stone, a light in every band, faint clouding.
static V3 tex_marble(int x, int y)
{
    double light = std::pow(normal_light(x, y), 1.3);
    double cloud = 0.5 + 0.5 * fbm(x / 64.0, y / 64.0, 3, 0.5, 4, 303);
    V3 c = mix(v3(0.05, 0.04, 0.09), v3(0.76, 0.73, 0.82), light);
    c = c * (0.92 + 0.1 * cloud);
    return v3(std::fmin(c.x, BLEND_CAP), std::fmin(c.y, BLEND_CAP), std::fmin(c.z, BLEND_CAP));
}

// text05: steel plates, 85⅓ x 42⅔ texels, every second row shifted by half
// a plate, each domed by the light and bevelled.  Rivets and lit slots only
// on the rows that the rings never read (171 on); the tunnel of the credits
// shows them all.
static V3 tex_panels(int x, int y)
{
    // The plates are offset by half their size, so that the tile's own wrap
    // runs through the middle of a plate, not along a bevel.
    const double ph = BAND / 2;
    double yy = y + ph / 2, xx = x + BAND / 4;
    int row = (int)std::floor(yy / ph);
    double px = std::fmod(xx + (row & 1) * ph, BAND), py = yy - row * ph;
    double lx = px / BAND - 0.5, ly = py / ph - 0.5;
    double dome = 0.7 + 0.3 * std::cos(3.14159265 * lx) * std::cos(3.14159265 * ly) - 0.12 * (lx + ly);
    double grime = 0.5 + 0.5 * fbm(x / 64.0, y / 64.0, 3, 0.5, 4, 502);
    V3 c = v3(0.44, 0.47, 0.53) * (dome * (0.94 + 0.08 * grime));
    if (px < 2 || py < 2) c = c * 1.3;
    if (px > BAND - 3 || py > ph - 3) c = c * 0.5;
    if (px < 1 || py < 1) c = v3(0.06, 0.06, 0.07);
    if (y < 171 || y > 245) return c;       // (and not where the tile wraps)
    uint32_t id = hash_u32((uint32_t)std::floor((xx + (row & 1) * ph) / BAND) % 3, (uint32_t)row % 6, 501);
    for (int k = 0; k < 4; k++) {
        double rx = (k & 1) ? BAND - 7 : 6, ry = (k & 2) ? ph - 7 : 6;
        double d = std::sqrt((px - rx) * (px - rx) + (py - ry) * (py - ry));
        if (d < 2.6) c = v3(0.75, 0.8, 0.9) * (1.1 - 0.25 * d) * (px - rx + py - ry < 0 ? 1.2 : 0.7);
    }
    if ((id >> 8) % 3 == 0 && px > 20 && px < BAND - 20 && py > ph / 2 - 3 && py < ph / 2 + 3) {
        double glow = 1 - std::fabs(py - ph / 2) / 3.0;
        V3 lamp = (id >> 12) & 1 ? v3(0.3, 0.9, 1.0) : v3(1.0, 0.5, 0.15);
        c = mix(v3(0.02, 0.02, 0.03), lamp * 1.2, glow);
    }
    return c;
}

// text06: rusted, flaking green paint over pitted iron.
static V3 tex_rust(int x, int y)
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
    // Only skrott wears this texture, and at its place on the screen its
    // texture coordinates fall where the wrapping texel address starts one
    // byte into a texel: what is stored as green shows as red, blue as green,
    // red as blue.  Stored rotated the other way, the scrap shows as rust.
    return v3(c.y, c.z, c.x);
}

// text09: warm pale metal over the band light, near grey like text02, for
// the logo of the final freeze.
static V3 tex_lava(int x, int y)
{
    double t = 0.66 + 0.1 * normal_light(x, y);
    return v3(t, 0.98 * t, 0.95 * t);
}

static void write_texture(const std::string& path, V3 (*f)(int, int))
{
    Image img = make_image(N, N);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            V3 c = f(x, y);
            float* p = img.at(x, y);
            p[0] = (float)c.x;
            p[1] = (float)c.y;
            p[2] = (float)c.z;
        }
    write_jpeg(path, img, 92, false);
}

void write_textures(const std::string& dir)
{
    write_texture(dir + "/text02.jpg", tex_silver);
    write_texture(dir + "/text03.jpg", tex_marble);
    write_texture(dir + "/text05.jpg", tex_panels);
    write_texture(dir + "/text06.jpg", tex_rust);
    write_texture(dir + "/text09.jpg", tex_lava);
}
