// The five objects, built from closed shells (swept rings with caps, tori,
// boxes), centred on their bounding sphere and scaled to the radius at which
// their scene shows them well, then written in the 3D Studio ASCII layout.
//
// Every shell is closed and consistently wound: each edge is used by exactly
// two faces, once in each direction (for flat-faced shells, whose faces have
// corners of their own, the edge between two corner places).
#include "tools/assets/assets.h"
#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>

struct Shape {
    std::vector<V3> v;
    std::vector<std::array<int, 3>> f;
};
typedef std::vector<V3> Ring;

// ---- shells ----

// Joins rings of equal length into a tube: the rings are closed loops; with
// wrap the last ring joins the first (a torus), otherwise each end gets a
// fan round its centre.
static void sweep(Shape& s, const std::vector<Ring>& rings, bool wrap)
{
    int n = (int)rings[0].size(), m = (int)rings.size();
    int base = (int)s.v.size();
    for (const Ring& r : rings)
        for (V3 p : r)
            s.v.push_back(p);
    auto at = [&](int i, int j) { return base + (j % m) * n + (i % n); };
    int bands = wrap ? m : m - 1;
    for (int j = 0; j < bands; j++)
        for (int i = 0; i < n; i++) {
            s.f.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            s.f.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    if (wrap) return;
    for (int end = 0; end < 2; end++) {
        const Ring& r = end ? rings[m - 1] : rings[0];
        V3 c{0, 0, 0};
        for (V3 p : r) c = c + p;
        int ci = (int)s.v.size();
        s.v.push_back(c * (1.0 / n));
        int j = end ? m - 1 : 0;
        for (int i = 0; i < n; i++) {
            if (end) s.f.push_back({ci, at(i, j), at(i + 1, j)});
            else s.f.push_back({ci, at(i + 1, j), at(i, j)});
        }
    }
}

// A frame to place parts: origin o and axes a (the sweep axis), b, c.
struct Frame { V3 o, a, b, c; };
static V3 place(const Frame& f, double along, double x, double y)
{
    return f.o + f.a * along + f.b * x + f.c * y;
}
static Frame frame(V3 o, V3 axis)
{
    V3 a = unit(axis);
    V3 b = unit(cross(a, std::fabs(a.z) < 0.9 ? v3(0, 0, 1) : v3(1, 0, 0)));
    return Frame{o, a, b, cross(a, b)};
}

// A prism along the frame's axis over a closed outline (x, y pairs).
static void prism(Shape& s, const Frame& f, const std::vector<std::pair<double, double>>& outline,
                  double z0, double z1)
{
    Ring r0, r1;
    for (auto& p : outline) {
        r0.push_back(place(f, z0, p.first, p.second));
        r1.push_back(place(f, z1, p.first, p.second));
    }
    sweep(s, {r0, r1}, false);
}

static void cylinder(Shape& s, const Frame& f, double r, double z0, double z1, int seg)
{
    std::vector<std::pair<double, double>> o;
    for (int i = 0; i < seg; i++) {
        double a = 6.2831853 * i / seg;
        o.push_back({r * std::cos(a), r * std::sin(a)});
    }
    prism(s, f, o, z0, z1);
}

static void box(Shape& s, V3 lo, V3 hi)
{
    Frame f{v3((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, 0), v3(0, 0, 1), v3(1, 0, 0), v3(0, 1, 0)};
    double hx = (hi.x - lo.x) / 2, hy = (hi.y - lo.y) / 2;
    prism(s, f, {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}}, lo.z, hi.z);
}

// A tube of radius r(t, angle) along a path p(t), t from 0 to 1, capped.
static void tube(Shape& s, const std::function<V3(double)>& p, const std::function<double(double, double)>& r,
                 int steps, int seg)
{
    std::vector<Ring> rings;
    V3 prev_b{0, 0, 0};
    for (int k = 0; k <= steps; k++) {
        double t = (double)k / steps;
        V3 c = p(t);
        V3 d = unit(p(std::fmin(1.0, t + 1e-3)) - p(std::fmax(0.0, t - 1e-3)));
        // Carry the side vector along the path so the rings do not twist.
        V3 b = k == 0 ? unit(cross(d, std::fabs(d.z) < 0.9 ? v3(0, 0, 1) : v3(1, 0, 0)))
                      : unit(prev_b - d * dot(prev_b, d));
        prev_b = b;
        V3 e = cross(d, b);
        Ring ring;
        for (int i = 0; i < seg; i++) {
            double a = 6.2831853 * i / seg;
            double rr = r(t, a);
            ring.push_back(c + b * (rr * std::cos(a)) + e * (rr * std::sin(a)));
        }
        rings.push_back(ring);
    }
    sweep(s, rings, false);
}

// A torus round the frame's axis; the tube radius may vary with both angles.
static void torus(Shape& s, const Frame& f, double big, const std::function<double(double, double)>& r,
                  int nu, int nv)
{
    std::vector<Ring> rings;
    for (int j = 0; j < nu; j++) {
        double t = 6.2831853 * j / nu;
        V3 radial = f.b * std::cos(t) + f.c * std::sin(t);
        Ring ring;
        for (int i = 0; i < nv; i++) {
            double a = 6.2831853 * i / nv;
            double rr = r(t, a);
            ring.push_back(f.o + radial * (big + rr * std::cos(a)) + f.a * (rr * std::sin(a)));
        }
        rings.push_back(ring);
    }
    sweep(s, rings, true);
}

static void gear(Shape& s, const Frame& f, double root, double tip, int teeth, double z0, double z1)
{
    std::vector<std::pair<double, double>> o;
    for (int k = 0; k < teeth; k++)
        for (int q = 0; q < 4; q++) {
            // Root, flank, tip, flank: a trapezoidal tooth in each pitch.
            static const double at[4] = {0.0, 0.3, 0.45, 0.75};
            double a = 6.2831853 * (k + at[q]) / teeth;
            double r = q == 1 || q == 2 ? tip : root;
            o.push_back({r * std::cos(a), r * std::sin(a)});
        }
    prism(s, f, o, z0, z1);
}

// ---- fitting and writing ----

double shape_radius(const Shape& s)
{
    double r = 0;
    for (V3 p : s.v) r = std::fmax(r, len(p));
    return r;
}

// Centres the shape on the middle of its bounding box and scales it so that
// its farthest vertex lies at radius.
static void fit(Shape& s, double radius)
{
    V3 lo = s.v[0], hi = s.v[0];
    for (V3 p : s.v) {
        lo = v3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
        hi = v3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
    }
    V3 c = (lo + hi) * 0.5;
    for (V3& p : s.v) p = p - c;
    double k = radius / shape_radius(s);
    for (V3& p : s.v) p = p * k;
}

static void write_asc(const std::string& path, const char* name, const Shape& s)
{
    std::string tmp;
    FILE* f = create_output(path, &tmp);
    std::fprintf(f, "Ambient light color: Red=0.3 Green=0.3 Blue=0.3\n\n");
    std::fprintf(f, "Named object: \"%s\"\n", name);
    std::fprintf(f, "Tri-mesh, Vertices: %d     Faces: %d\n", (int)s.v.size(), (int)s.f.size());
    std::fprintf(f, "Vertex list:\n");
    for (size_t i = 0; i < s.v.size(); i++)
        std::fprintf(f, "Vertex %d:  X: %.4f     Y: %.4f     Z: %.4f\n", (int)i, s.v[i].x, s.v[i].y, s.v[i].z);
    std::fprintf(f, "Face list:\n");
    for (size_t j = 0; j < s.f.size(); j++) {
        std::fprintf(f, "Face %d:    A:%d B:%d C:%d AB:1 BC:1 CA:1\n", (int)j, s.f[j][0], s.f[j][1], s.f[j][2]);
        std::fprintf(f, "Smoothing:  1\n");
    }
    finish_output(f, tmp, path);
}

// ---- the objects ----

// Scrap machinery: two meshing gears on axles, a base block, a bent pipe and
// a piston, tumbling in scene 2.
static Shape skrott()
{
    Shape s;
    Frame z0 = frame(v3(-6, 4, 0), v3(0, 0, 1));
    gear(s, z0, 24, 29, 16, -4, 4);
    cylinder(s, z0, 5, -12, 12, 16);
    cylinder(s, z0, 9, 4, 7, 20);                       // hub
    Frame z1 = frame(v3(24.5, -16, 2), v3(0, 0, 1));
    gear(s, z1, 12, 16.5, 9, -3, 3);
    cylinder(s, z1, 3.5, -9, 10, 12);
    // (No plinth under the block: its large faces, drawn with depth
    // interpolated straight across the screen, let the block's foot show
    // through them.)
    box(s, v3(-30, -40, -12), v3(14, -28, 12));         // base block
    tube(s, [](double t) { double a = 3.14159265 * t; return v3(-30 - 8 * std::sin(a), -28 + 36 * t, -8 + 16 * t); },
         [](double, double) { return 3.0; }, 16, 10);
    Frame pf = frame(v3(8, -28, 0), v3(0.5, 1, 0.2));
    cylinder(s, pf, 5, 0, 14, 14);                      // piston barrel
    cylinder(s, pf, 2.2, 14, 26, 8);                    // rod
    return s;
}

// Headphones: a padded band over the top (model z is up in scene 4), two
// cups with cushions along the x axis, and the yokes that hold them.
static Shape hodefon()
{
    Shape s;
    tube(s, [](double t) { double a = 3.14159265 * t; return v3(-20 * std::cos(a), 0, 4 + 18 * std::sin(a)); },
         [](double t, double a) { return 2.0 + 0.8 * std::sin(3.14159265 * t) * std::fabs(std::cos(a)); }, 40, 12);
    for (int side = -1; side <= 1; side += 2) {
        Frame cup = frame(v3(side * 20.5, 0, -6), v3(side, 0, 0));
        cylinder(s, cup, 9.5, -2.5, 3.5, 28);           // shell
        cylinder(s, cup, 6.0, 3.5, 5.0, 20);            // badge on the outside
        Frame pad = frame(v3(side * 17.5, 0, -6), v3(side, 0, 0));
        torus(s, pad, 6.5, [](double, double) { return 2.6; }, 28, 10);
        box(s, v3(side * 20.5 - 1.5, -1.5, 0), v3(side * 20.5 + 1.5, 1.5, 7));   // yoke
    }
    return s;
}

// A thick ring: two copies turning at different rates about nearly the same
// centre interlock like a gyroscope in scene 8.  Its normals turn smoothly,
// so the texture coordinates baked from them sweep evenly round it.  48
// segments round and 16 round the tube: on the screen, where the ring is
// about 200 pixels across, a chord then strays from the true circle by a
// fraction of a pixel, and finer faces would only cost the frame time
// (scene 8 draws two rings).
static Shape piss()
{
    Shape s;
    Frame f = frame(v3(0, 0, 0), v3(0, 0, 1));
    torus(s, f, 560, [](double, double) { return 170.0; }, 48, 16);
    return s;
}

// ---- flat-faced solids ----
//
// An object that takes its texture coordinates from its normals reads, at
// every vertex, the texel that the vertex's normal sum names.  Where every
// face has corners of its own, each corner's sum is its face's normal: the
// three corners name the same texel, and the whole face shows that one
// texel, so the texture becomes a table of colours by facing.  (Shared
// corners would mix their faces' normals and, where a ratio changes sign,
// sweep the face across the whole texture.)

// A face with corners of its own, wound so that its normal (as the loader
// computes it) points along out.
static void flat_tri(Shape& s, V3 a, V3 b, V3 c, V3 out)
{
    if (dot(cross(a - c, b - c), out) < 0) std::swap(a, b);
    int i = (int)s.v.size();
    s.v.push_back(a);
    s.v.push_back(b);
    s.v.push_back(c);
    s.f.push_back({i, i + 1, i + 2});
}

// A planar quad a b c d (in order round it) as two flat faces.
static void flat_quad(Shape& s, V3 a, V3 b, V3 c, V3 d, V3 out)
{
    flat_tri(s, a, b, c, out);
    flat_tri(s, a, c, d, out);
}

// The same shell with corners of its own for every face: flat-faced.
static void flatten(Shape& s)
{
    Shape f;
    for (auto& t : s.f) {
        int i = (int)f.v.size();
        for (int k = 0; k < 3; k++) f.v.push_back(s.v[t[k]]);
        f.f.push_back({i, i + 1, i + 2});
    }
    s = f;
}

// The logo is built in its own frame: x to the right of the reader, y up,
// z out of its face towards the viewer; to_model takes that frame to the
// model's axes so that both logo scenes (which tip the model 256 degrees
// about x, then spin it about the view axis) show the face square on, with
// the name upright when the spin is a whole turn.
static const double TIP = 256.0 * 3.14159265358979323846 / 180.0;
static V3 to_model(V3 p)
{
    double sx = std::sin(TIP), cx = std::cos(TIP);
    return v3(-p.x, cx * p.y + -sx * p.z, -sx * p.y + -cx * p.z);
}

// Chiselled relief: every stroke is a ridge whose two faces fall at 60
// degrees to the ground, each of one facing, so that under the texture's
// light the two sides of a stroke differ and the ground, facing the viewer,
// reads a colour of its own.
static const double SLOPE = 1.7320508075688772;   // tan 60
static const double SINK = 0.4;                   // base below the ground, so no seam shows

// A straight stroke from p to q (in the logo's plane) of width w: a ridge
// along the middle and square, upright ends.
static void stroke(Shape& s, double px, double py, double qx, double qy, double w)
{
    V3 p = v3(px, py, 0), q = v3(qx, qy, 0);
    V3 d = unit(q - p), n = v3(-d.y, d.x, 0);
    double h = w / 2;
    double top = h * SLOPE - SINK, base = -SINK;
    V3 b0 = p - n * h, b1 = q - n * h, b2 = q + n * h, b3 = p + n * h;
    for (V3* b : {&b0, &b1, &b2, &b3}) b->z = base;
    V3 r0 = p, r1 = q;
    r0.z = r1.z = top;
    V3 mid = (p + q) * 0.5;
    mid.z = base;
    auto out = [&](V3 a, V3 b, V3 c) { return (a + b + c) * (1.0 / 3) - mid; };
    flat_quad(s, b0, b1, b2, b3, v3(0, 0, -1));                 // base
    flat_quad(s, b0, b1, r1, r0, out(b0, b1, r1));              // the two long faces
    flat_quad(s, b2, b3, r0, r1, out(b2, b3, r0));
    flat_tri(s, b1, b2, r1, d);                                 // ends
    flat_tri(s, b3, b0, r0, d * -1);
}

// A chiselled arc: an elliptical ridge round (cx, cy) with radii rx, ry (of
// its middle line) from angle a0 to a1 in seg pieces, stroke width w; open
// arcs get upright end faces.
static void arc(Shape& s, double cx, double cy, double rx, double ry, double a0, double a1, int seg, double w)
{
    double h = w / 2, top = h * SLOPE - SINK, base = -SINK;
    bool closed = std::fabs(a1 - a0) > 6.28;
    std::vector<V3> in, mid, out;
    for (int i = 0; i <= seg; i++) {
        double a = a0 + (a1 - a0) * i / seg;
        V3 c = v3(cx + rx * std::cos(a), cy + ry * std::sin(a), 0);
        V3 nrm = unit(v3(ry * std::cos(a), rx * std::sin(a), 0));   // outward normal of the ellipse
        in.push_back(v3(c.x - nrm.x * h, c.y - nrm.y * h, base));
        out.push_back(v3(c.x + nrm.x * h, c.y + nrm.y * h, base));
        mid.push_back(v3(c.x, c.y, top));
    }
    for (int i = 0; i < seg; i++) {
        V3 c = (mid[i] + mid[i + 1]) * 0.5;
        V3 radial = unit(v3(c.x - cx, c.y - cy, 0));
        flat_quad(s, in[i], out[i], out[i + 1], in[i + 1], v3(0, 0, -1));
        flat_tri(s, out[i], out[i + 1], mid[i + 1], radial + v3(0, 0, 0.6));
        flat_tri(s, out[i], mid[i + 1], mid[i], radial + v3(0, 0, 0.6));
        flat_tri(s, in[i], mid[i], mid[i + 1], radial * -1 + v3(0, 0, 0.6));
        flat_tri(s, in[i], mid[i + 1], in[i + 1], radial * -1 + v3(0, 0, 0.6));
    }
    if (closed) return;
    V3 t0 = unit(mid[0] - mid[1]), t1 = unit(mid[seg] - mid[seg - 1]);
    flat_tri(s, in[0], out[0], mid[0], t0);
    flat_tri(s, in[seg], out[seg], mid[seg], t1);
}

// The name's letters, in a chiselled sans of cap height 10 with its origin
// at the letter's bottom left; the result is the advance.
static const double CAP = 10, STEM = 2.8;
static double letter(Shape& s, char ch, double x)
{
    const double H = CAP, w = STEM, h = STEM / 2;
    const double pi = 3.14159265358979323846;
    switch (ch) {
    case 'M': {
        double W = 10;
        stroke(s, x + h, 0, x + h, H, w);
        stroke(s, x + W - h, 0, x + W - h, H, w);
        stroke(s, x + h + 0.2, H - 0.7, x + W / 2, H * 0.3, w);
        stroke(s, x + W - h - 0.2, H - 0.7, x + W / 2, H * 0.3, w);
        return W;
    }
    case 'O': {
        double W = 9.2;
        arc(s, x + W / 2, H / 2, W / 2 - h, H / 2 - h, 0, 2 * pi, 16, w);
        return W;
    }
    case 'L': {
        double W = 6.6;
        stroke(s, x + h, 0, x + h, H, w);
        stroke(s, x + h, h, x + W, h, w);
        return W;
    }
    case 'V': {
        double W = 9.4;
        stroke(s, x + h - 0.1, H, x + W / 2, 0, w);
        stroke(s, x + W - h + 0.1, H, x + W / 2, 0, w);
        return W;
    }
    case 'E': {
        double W = 6.8;
        stroke(s, x + h, 0, x + h, H, w);
        stroke(s, x + h, H - h, x + W, H - h, w);
        stroke(s, x + h, H / 2, x + W - 0.6, H / 2, w);
        stroke(s, x + h, h, x + W, h, w);
        return W;
    }
    case 'R': {
        double W = 8.4, rx = 2.9, bot = H * 0.42;
        double ry = (H - h - bot) / 2, cy = bot + ry, cx = x + W - h - rx;
        stroke(s, x + h, 0, x + h, H, w);
        stroke(s, x + h, H - h, cx + 0.3, H - h, w);
        stroke(s, x + h, bot, cx + 0.3, bot, w);
        arc(s, cx, cy, rx, ry, -pi / 2, pi / 2, 8, w);
        stroke(s, cx - 0.6, bot, x + W - 0.4, 0, w);
        return W;
    }
    case 'N': {
        double W = 8.8;
        stroke(s, x + h, 0, x + h, H, w);
        stroke(s, x + W - h, 0, x + W - h, H, w);
        stroke(s, x + h + 0.2, H - 0.2, x + W - h - 0.2, 0.2, w);
        return W;
    }
    }
    return 0;
}

// One line of the name, centred on x = 0 with its middle at height y.
static void word(Shape& s, const char* text, double y)
{
    const double gap = 1.3;
    Shape probe;
    double width = -gap;
    for (const char* c = text; *c; c++) width += letter(probe, *c, 0) + gap;
    Shape line;
    double x = -width / 2;
    for (const char* c = text; *c; c++) x += letter(line, *c, x) + gap;
    for (V3& p : line.v) p.y += y - CAP / 2;
    int base = (int)s.v.size();
    s.v.insert(s.v.end(), line.v.begin(), line.v.end());
    for (auto f : line.f) s.f.push_back({f[0] + base, f[1] + base, f[2] + base});
}

// The logo: a round plate whose dark ground faces the viewer, a chiselled
// rim, and the name in two lines of chiselled letters.  The ground comes
// first in the file, so that where a letter's foot and the ground share a
// depth the letter wins.
static Shape distlogo()
{
    Shape s;
    const int seg = 32;
    const double ri = 23.2, rr = 24.8, R = 26.4, back = -1.6;
    const double rise = (rr - ri) * SLOPE;
    auto at = [&](double r, int i, double z) {
        double a = 2 * 3.14159265358979323846 * i / seg;
        return v3(r * std::cos(a), r * std::sin(a), z);
    };
    for (int i = 0; i < seg; i++) {
        int j = i + 1;
        V3 e = unit(at(1, i, 0) + at(1, j, 0));
        flat_tri(s, v3(0, 0, 0), at(ri, i, 0), at(ri, j, 0), v3(0, 0, 1));           // ground
        flat_quad(s, at(ri, i, 0), at(rr, i, rise), at(rr, j, rise), at(ri, j, 0), e * -SLOPE + v3(0, 0, 1));
        flat_quad(s, at(rr, i, rise), at(R, i, 0), at(R, j, 0), at(rr, j, rise), e * SLOPE + v3(0, 0, 1));
        flat_quad(s, at(R, i, 0), at(R, i, back), at(R, j, back), at(R, j, 0), e);     // edge
        flat_tri(s, v3(0, 0, back), at(R, i, back), at(R, j, back), v3(0, 0, -1));      // back
    }
    word(s, "MOL", 6.2);
    word(s, "VERN", -6.2);
    for (V3& p : s.v) p = to_model(p);
    return s;
}

void write_objects(const std::string& dir)
{
    // Flat-faced, so that every face shows the light its facing names in
    // text06, which scene 2 gives it.
    Shape a = skrott();
    flatten(a);
    fit(a, 46);
    write_asc(dir + "/skrott.asc", "skrott", a);
    // Scene 4 draws the headphones below the middle of the screen and close:
    // smaller keeps the near cup from swelling off the bottom, and the model
    // sits 8 units above its origin (model z is up there) to lift it.
    Shape b = hodefon();
    fit(b, 23);
    for (V3& p : b.v) p.z += 8;
    write_asc(dir + "/hodefon.asc", "hodefon", b);
    // At depth 813 a unit is a sixth of a pixel, but a ring reaching close to
    // the near limit would swell past the screen when it tips towards the
    // viewer: 500 units keeps the near edge at a depth above 300.
    Shape c = piss();
    fit(c, 500);
    write_asc(dir + "/piss.asc", "piss", c);
    Shape d = distlogo();
    fit(d, 36);
    write_asc(dir + "/distlogo.asc", "distlogo", d);
}
