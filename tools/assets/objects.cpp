// The five objects, built from closed shells (swept rings with caps, tori,
// boxes), centred on their bounding sphere and scaled to the radius at which
// their scene shows them well, then written in the 3D Studio ASCII layout.
//
// Every shell is closed and consistently wound: each edge is used by exactly
// two faces, once in each direction.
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
    box(s, v3(-30, -38, -12), v3(14, -28, 12));         // base block
    box(s, v3(-34, -42, -16), v3(18, -38, 16));         // its foot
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
// so the texture coordinates baked from them sweep evenly round it.
static Shape piss()
{
    Shape s;
    Frame f = frame(v3(0, 0, 0), v3(0, 0, 1));
    torus(s, f, 560, [](double, double) { return 170.0; }, 96, 24);
    return s;
}

// Raised letters from a coverage mask: each pixel row's runs become boxes,
// merged down while the run below is the same; the mask's inked rows are
// centred on height z, its width on x = 0, cell units a pixel.  The model's
// x runs to the viewer's left, so the letters are laid mirrored in x.
static void letter_boxes(Shape& s, const Mask& m, double cell, double z, double depth)
{
    int top = m.h, bottom = -1;
    for (int y = 0; y < m.h; y++)
        for (int x = 0; x < m.w; x++)
            if (m.a[(size_t)y * m.w + x] >= 0.5) { top = std::min(top, y); bottom = std::max(bottom, y); }
    double mid = (top + bottom + 1) / 2.0;
    std::vector<int> used(m.a.size(), 0);
    auto on = [&](int x, int y) { return m.a[(size_t)y * m.w + x] >= 0.5 && !used[(size_t)y * m.w + x]; };
    for (int y = 0; y < m.h; y++)
        for (int x = 0; x < m.w; x++) {
            if (!on(x, y)) continue;
            int x1 = x;
            while (x1 + 1 < m.w && on(x1 + 1, y)) x1++;
            int y1 = y;
            for (;;) {
                if (y1 + 1 >= m.h) break;
                bool same = (x == 0 || !on(x - 1, y1 + 1)) && (x1 + 1 >= m.w || !on(x1 + 1, y1 + 1));
                for (int k = x; k <= x1 && same; k++) same = on(k, y1 + 1);
                if (!same) break;
                y1++;
            }
            for (int yy = y; yy <= y1; yy++)
                for (int k = x; k <= x1; k++) used[(size_t)yy * m.w + k] = 1;
            double gx0 = (x - m.w / 2.0) * cell, gx1 = (x1 + 1 - m.w / 2.0) * cell;
            double gy0 = z + (mid - (y1 + 1)) * cell, gy1 = z + (mid - y) * cell;
            box(s, v3(-gx1, -depth, gy0), v3(-gx0, depth, gy1));
        }
}

// The logo: a ring round the name in two lines of bold raised letters, as
// large as the ring's opening allows, so that the name reads while it
// turns.  The mask is small on purpose: few, large boxes.
static Shape distlogo()
{
    Shape s;
    Frame f = frame(v3(0, 0, 0), v3(0, 1, 0));
    torus(s, f, 31, [](double, double) { return 3.4; }, 64, 12);
    std::string bold = font_path("DejaVuSans-Bold.ttf");
    Mask upper = text_mask(bold.c_str(), 12, "MOL"), lower = text_mask(bold.c_str(), 12, "VERN");
    const double cell = 44.0 / lower.w;
    letter_boxes(s, upper, cell, 8.5, 3.5);
    letter_boxes(s, lower, cell, -8.5, 3.5);
    return s;
}

void write_objects(const std::string& dir)
{
    Shape a = skrott();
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
