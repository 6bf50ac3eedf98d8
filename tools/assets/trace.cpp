// A small ray tracer: spheres, boxes and planes; one sun with a disc, so that
// shadows have penumbras; sky light with analytic occlusion under spheres;
// mirrors with a Fresnel rise; a sky with a sun glow and a layer of clouds.
#include "tools/assets/assets.h"

// ---- module state ----
// One render at a time: the job below is what the row workers read.
struct Job {
    const Scene* s;
    V3 eye, fwd, right, up;  // camera frame
    double tan_half;         // tangent of half the vertical field of view
    double aspect;           // of the framed width (the image's less its margins) to the height
    int side;                // samples per pixel along each axis
    int margin;              // columns on each side past the framed width
    const Image* framed;     // the framed columns already traced, or null
    Image* img;
};
static Job job;

static const double eps = 1e-4;

struct Hit { double t; V3 n; int mat; };

static bool hit_sphere(const Sphere& s, V3 o, V3 d, double tmax, double* t)
{
    V3 oc = o - s.c;
    double b = dot(oc, d);
    double c = dot(oc, oc) - s.r * s.r;
    double disc = b * b - c;
    if (disc < 0) return false;
    double q = std::sqrt(disc);
    double t0 = -b - q;
    if (t0 < eps) t0 = -b + q;           // from inside: the far wall
    if (t0 < eps || t0 >= tmax) return false;
    *t = t0;
    return true;
}

static bool hit_box(const Box& b, V3 o, V3 inv_d, double tmax, double* t, V3* n)
{
    double t0 = eps, t1 = tmax;
    int axis = -1;
    double sign = 0;
    const double lo[3] = {b.lo.x, b.lo.y, b.lo.z}, hi[3] = {b.hi.x, b.hi.y, b.hi.z};
    const double oo[3] = {o.x, o.y, o.z}, dd[3] = {inv_d.x, inv_d.y, inv_d.z};
    for (int i = 0; i < 3; i++) {
        double inv = dd[i];   // infinite along an axis the ray does not move on
        double a = (lo[i] - oo[i]) * inv, c = (hi[i] - oo[i]) * inv;
        double s = -1;
        if (a > c) { double tmp = a; a = c; c = tmp; s = 1; }
        if (a > t0) { t0 = a; axis = i; sign = s; }
        if (c < t1) t1 = c;
        if (t0 > t1) return false;
    }
    if (axis < 0) return false;          // starts inside: boxes are solid, not rooms
    *t = t0;
    *n = v3(axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0);
    return true;
}

static V3 inverse(V3 d)
{
    return v3(1.0 / d.x, 1.0 / d.y, 1.0 / d.z);   // 1/0 = inf keeps the slab test right
}

static bool intersect(const Scene& s, V3 o, V3 d, double tmax, Hit* h)
{
    bool any = false;
    V3 inv = inverse(d);
    double t;
    V3 n;
    for (const Sphere& sp : s.spheres)
        if (hit_sphere(sp, o, d, tmax, &t)) {
            tmax = t;
            h->t = t;
            h->n = unit(o + d * t - sp.c);
            h->mat = sp.mat;
            any = true;
        }
    for (const Box& b : s.boxes)
        if (hit_box(b, o, inv, tmax, &t, &n)) {
            tmax = t;
            h->t = t;
            h->n = n;
            h->mat = b.mat;
            any = true;
        }
    for (const Plane& p : s.planes) {
        double dn = dot(p.n, d);
        if (std::fabs(dn) < 1e-12) continue;
        t = (p.d - dot(p.n, o)) / dn;
        if (t > eps && t < tmax) {
            tmax = t;
            h->t = t;
            h->n = p.n;
            h->mat = p.mat;
            any = true;
        }
    }
    return any;
}

static bool occluded(const Scene& s, V3 o, V3 d)
{
    double t;
    V3 n, inv = inverse(d);
    for (const Sphere& sp : s.spheres)
        if (hit_sphere(sp, o, d, 1e30, &t)) return true;
    for (const Box& b : s.boxes)
        if (hit_box(b, o, inv, 1e30, &t, &n)) return true;
    return false;
}

// Sky light reaching p: how much of the upper hemisphere the spheres and boxes
// leave open (each solid counted as a sphere seen from p).
static double openness(const Scene& s, V3 p, V3 n)
{
    double occ = 0;
    for (const Sphere& sp : s.spheres) {
        V3 v = sp.c - p;
        double l2 = dot(v, v);
        double l = std::sqrt(l2);
        double c = dot(n, v) / l;
        if (c > 0) occ += c * sp.r * sp.r / l2;
    }
    for (const Box& b : s.boxes) {
        V3 c0 = (b.lo + b.hi) * 0.5, e = (b.hi - b.lo) * 0.5;
        double r = (e.x + e.y + e.z) / 3 * 0.9;
        V3 v = c0 - p;
        double l2 = dot(v, v) + 1e-9;
        double l = std::sqrt(l2);
        double c = dot(n, v) / l;
        if (c > 0 && l > r * 0.5) occ += c * r * r / l2 * 0.8;
    }
    return clamp01(1 - occ);
}

V3 sky_colour(const Scene& s, V3 d)
{
    V3 sun = unit(s.sun_dir);
    double y = d.y;
    V3 c;
    if (y < 0) {
        c = mix(s.sky_horizon, s.ground_colour, 1 - std::exp(y * 12));
    } else {
        double t = (1 - y) * (1 - y);
        t *= t;
        c = mix(s.sky_zenith, s.sky_horizon, t);
        if (s.cloud_cover > 0 && y > 0.005) {
            double dist = s.cloud_height / y;
            double cx = d.x * dist, cz = d.z * dist;
            double n = fbm(cx / 700, cz / 700, 5, 0.5, 0, s.cloud_seed) * 0.5 + 0.5;
            double cover = smooth01(1 - s.cloud_cover, 1.05 - s.cloud_cover * 0.5, n);
            // Brighter towards the sun, darker at thick cores, thinner far away.
            double ds = clamp01(dot(d, sun));
            ds = ds * ds * ds;
            double lit = 0.75 + 0.5 * ds * ds - 0.35 * smooth01(0.6, 1.0, n);
            V3 cloud = mix(s.sky_horizon, s.sun_colour * 0.45, 0.55) * lit;
            double fade = std::exp(-dist / 9000.0);
            c = mix(c, cloud, cover * fade);
        }
    }
    double cs = dot(d, sun);
    if (cs > 0) {
        double c2 = cs * cs, c4 = c2 * c2, c8 = c4 * c4, c12 = c8 * c4;
        double c64 = c8 * c8 * c8 * c8 * c8 * c8 * c8 * c8, c200 = c64 * c64 * c64 * c8;
        c = c + s.sun_colour * (0.5 * c12 + 0.3 * c200);
        if (cs > std::cos(s.sun_size)) c = c + s.sun_colour * 6.0;
    }
    return c;
}

static V3 pattern(const Material& m, V3 p)
{
    switch (m.pattern) {
    case 1: {
        int k = ftoi(std::floor(p.x / m.scale)) + ftoi(std::floor(p.z / m.scale));
        return (k & 1) ? m.colour2 : m.colour;
    }
    case 2: {
        double v = std::sin((p.x + p.y * 0.5) / m.scale + 4 * fbm(p.x / m.scale / 3, p.z / m.scale / 3 + p.y, 5, 0.55, 0, 7));
        return mix(m.colour, m.colour2, std::pow(1 - std::fabs(v), 6));
    }
    case 3: {
        double v = 0.5 + 0.5 * std::sin(p.y / m.scale * 6.2831853);
        return mix(m.colour, m.colour2, smooth01(0.4, 0.6, v));
    }
    case 4: {
        double fx = p.x / m.scale - std::floor(p.x / m.scale), fz = p.z / m.scale - std::floor(p.z / m.scale);
        double g = std::fmin(std::fmin(fx, 1 - fx), std::fmin(fz, 1 - fz));
        uint32_t id = hash_u32((uint32_t)ftoi(std::floor(p.x / m.scale)), (uint32_t)ftoi(std::floor(p.z / m.scale)), 99);
        V3 tile = m.colour * (0.85 + 0.3 * ((id & 255) / 255.0));
        return g < 0.04 ? m.colour2 : tile;
    }
    default:
        return m.colour;
    }
}

static V3 trace(const Scene& s, V3 o, V3 d, int depth, V3 sun)
{
    Hit h{};
    if (!intersect(s, o, d, 1e30, &h))
        return sky_colour(s, d);
    V3 p = o + d * h.t;
    V3 n = h.n;
    if (dot(n, d) > 0) n = n * -1.0;
    const Material& m = s.mats[h.mat];
    V3 base = pattern(m, p);
    V3 q = p + n * 1e-3;
    double ndl = dot(n, sun);
    double lit = ndl > 0 && !occluded(s, q, sun) ? 1.0 : 0.0;
    double open = openness(s, p, n);
    V3 amb = (s.sky_zenith * (0.5 + 0.5 * n.y) + s.sky_horizon * 0.35 + s.ground_colour * (0.25 - 0.25 * n.y)) * (0.6 * open);
    V3 c = base * (s.sun_colour * (ndl > 0 ? ndl * lit : 0.0) + amb) + base * m.emit;
    if (m.highlight > 0 && lit > 0) {
        V3 hv = unit(sun - d);
        c = c + s.sun_colour * (m.highlight * std::pow(std::fmax(dot(n, hv), 0.0), m.shine));
    }
    if (m.reflect > 0) {
        double cosi = std::fabs(dot(n, d));
        double k = 1 - cosi, k2 = k * k;
        double f = m.reflect + (1 - m.reflect) * k2 * k2 * k;
        V3 r = d - n * (2 * dot(d, n));
        V3 rc = depth < 3 ? trace(s, q, r, depth + 1, sun) : sky_colour(s, r);
        c = c * (1 - f) + rc * f;
    }
    if (s.fog > 0) {
        double f = std::exp(-h.t * s.fog);
        V3 fc = s.fog_colour + s.sun_colour * (0.25 * std::pow(std::fmax(dot(d, unit(s.sun_dir)), 0.0), 8));
        c = c * f + fc * (1 - f);
    }
    return c;
}

static double tone(double x)
{
    // A filmic curve: a soft toe and a long shoulder, then display gamma.
    if (x < 0) x = 0;
    double y = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
    return std::pow(clamp01(y), 1 / 2.2);
}

static void render_row(int y, void*)
{
    const Job& j = job;
    const Scene& s = *j.s;
    Image& img = *j.img;
    V3 sun = unit(s.sun_dir);
    V3 su = unit(cross(std::fabs(sun.y) < 0.9 ? v3(0, 1, 0) : v3(1, 0, 0), sun));
    V3 sv = cross(sun, su);
    int n = j.side * j.side;
    const int framed = img.w - 2 * j.margin;
    for (int xi = 0; xi < img.w; xi++) {
        // Columns counted from the framed part's first: a margin's pixels
        // continue the same rays, and those of the framed part are the ones
        // an image without margins traces.
        const int x = xi - j.margin;
        if (j.framed && x >= 0 && x < framed) {
            const float* from = j.framed->at(x, y);
            float* to = img.at(xi, y);
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            continue;
        }
        V3 acc{0, 0, 0};
        for (int k = 0; k < n; k++) {
            // Stratified jitter inside the pixel; the sun point is spread over
            // the disc with the same sample index, so penumbras come out smooth.
            double jx = ((k % j.side) + hash_unit(x, y, k, 11)) / j.side;
            double jy = ((k / j.side) + hash_unit(x, y, k, 12)) / j.side;
            double sx = (2 * (x + jx) / framed - 1) * j.tan_half * j.aspect;
            double sy = (1 - 2 * (y + jy) / img.h) * j.tan_half;
            V3 d = unit(j.fwd + j.right * sx + j.up * sy);
            double a = 6.2831853 * ((k + hash_unit(x, y, 13)) / n);
            double r = s.sun_size * std::sqrt(hash_unit(x, y, k, 14));
            V3 ls = unit(sun + su * (r * std::cos(a)) + sv * (r * std::sin(a)));
            V3 c = trace(s, j.eye, d, 0, ls);
            // A sun glint caught by one sample of four would speckle the
            // picture: each sample's light is capped before the average.
            acc = acc + v3(std::fmin(c.x, 6.0), std::fmin(c.y, 6.0), std::fmin(c.z, 6.0));
        }
        acc = acc * (s.exposure / n);
        float* px = img.at(xi, y);
        px[0] = (float)tone(acc.x);
        px[1] = (float)tone(acc.y);
        px[2] = (float)tone(acc.z);
    }
}

void render(const Scene& s, const Camera& cam, Image& img, int side, int margin, const Image* framed)
{
    job.s = &s;
    job.eye = cam.pos;
    job.fwd = unit(cam.target - cam.pos);
    V3 up0 = v3(std::sin(cam.roll), std::cos(cam.roll), 0);
    job.right = unit(cross(job.fwd, up0));
    job.up = cross(job.right, job.fwd);
    job.tan_half = std::tan(cam.fov_deg * 3.14159265358979 / 360);
    job.aspect = (double)(img.w - 2 * margin) / img.h;
    job.side = side;
    job.margin = margin;
    job.framed = framed && framed->w == img.w - 2 * margin && framed->h == img.h ? framed : nullptr;
    job.img = &img;
    for_rows(img.h, render_row, nullptr);
}
