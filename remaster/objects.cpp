// Objects at any size: each face projected as at 512 x 384 and scaled to
// the canvas, covered by the pixel centres inside its edges, with texture
// coordinates and depth interpolated in perspective and texels filtered.
#include "remaster/remaster.h"
#include "remaster/remaster_local.h"
#include <cmath>
#include <cstdlib>
#include <vector>

// A texel's bytes as the demo addresses them: texel index v x 256 + u,
// read at byte (index & ~65535) | (3 index & 65535), nothing past the
// texture's block.
static const uint8_t* texel_at(const uint8_t* texture, int32_t u, int32_t v)
{
    static const uint8_t black[3] = {0, 0, 0};
    uint32_t t = (uint32_t)v * 256u + (uint32_t)u;
    uint32_t off = (t & 0xFFFF0000u) | ((t * 3u) & 0xFFFFu);
    if (off > PICTURE_BYTES - 3)
        return black;
    return texture + off;
}

// Demo texel e's place (a, b) at a texture of side 256 << shift; black
// past its rows.
static const uint8_t* fine_at(const Image& m, int32_t shift, uint32_t e, int32_t a, int32_t b)
{
    static const uint8_t black[3] = {0, 0, 0};
    int64_t row = ((int64_t)(e / 256) << shift) + b, col = ((int64_t)(e % 256) << shift) + a;
    return row < m.height ? m.pixels + ((size_t)row * m.width + (size_t)col) * 3 : black;
}

// The same at a texture of side 256 q (q = 2^shift): texel (U, V) lies in
// the demo's texel (U / q, V / q), which is read where the demo reads it,
// at the same place inside; a read that starts inside a texel takes its
// last bytes from the next one, as the demo's does.  Rows past the
// texture are black.
static void fine_texel(const Image& m, int32_t shift, int32_t U, int32_t V, uint8_t* out)
{
    int32_t q = 1 << shift;
    uint32_t t = (uint32_t)(V >> shift) * 256u + (uint32_t)(U >> shift);
    int32_t a = U & (q - 1), b = V & (q - 1);
    uint32_t e, s;
    if (t < 65536u) {
        // The offset 3t - 65536 k with k = 3t >> 16 below 3, and 65536 =
        // 3 x 21845 + 1: texel t - 21845 k - 1 at byte 3 - k when k > 0.
        uint32_t k = (t * 3u) >> 16;
        e = k ? t - 21845u * k - 1u : t;
        s = k ? 3u - k : 0u;
    } else {
        uint32_t off = (t & 0xFFFF0000u) | ((t * 3u) & 0xFFFFu);
        e = off / 3;
        s = off % 3;
    }
    const uint8_t* p = fine_at(m, shift, e, a, b);
    if (!s) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        return;
    }
    const uint8_t* next = fine_at(m, shift, e + 1, a, b);
    for (uint32_t c = 0; c < 3; c++)
        out[c] = s + c < 3 ? p[s + c] : next[s + c - 3];
}

// ---- module state: textures read straight ----
// A finer texture's texels as fine_texel reads them, laid out plainly: one
// more column (the texels 256 q, where the demo's reads carry into the next
// row) and twice the rows and one (objects read past the texture's last
// row, where the demo's addressing takes other bytes of the block): made
// on a texture's first use and kept by its address, so that a pixel reads
// its four texels directly.  Up to 1024 texels a side (6 megabytes each).
enum { STRAIGHT_CACHED = 8, STRAIGHT_MOST = 1024 };
struct Straight {
    const uint8_t* texture;
    int32_t side;   // the texture's; the layout is side + 1 across, 2 side + 1 down
    uint8_t* texels;
};
static Straight straight[STRAIGHT_CACHED];
static int32_t straight_count;

struct StraightJob {
    const Image* texture;
    int32_t shift;
    uint8_t* texels;
};

static void straight_band(void* job, int32_t band, int32_t bands)
{
    const StraightJob* j = (const StraightJob*)job;
    int32_t n = j->texture->width + 1, rows = 2 * j->texture->width + 1;
    int32_t v0 = (int32_t)((int64_t)rows * band / bands), v1 = (int32_t)((int64_t)rows * (band + 1) / bands);
    for (int32_t v = v0; v < v1; v++)
        for (int32_t u = 0; u < n; u++)
            fine_texel(*j->texture, j->shift, u, v, j->texels + ((size_t)v * n + u) * 3);
}

void rm_forget_straight()
{
    for (int32_t i = 0; i < straight_count; i++)
        std::free(straight[i].texels);
    straight_count = 0;
}

static const uint8_t* straight_of(const Image& texture, int32_t shift)
{
    if (texture.width > STRAIGHT_MOST)
        return nullptr;
    for (int32_t i = 0; i < straight_count; i++)
        if (straight[i].texture == texture.pixels && straight[i].side == texture.width)
            return straight[i].texels;
    if (straight_count == STRAIGHT_CACHED)
        rm_forget_straight();
    size_t n = (size_t)texture.width + 1;
    uint8_t* texels = (uint8_t*)std::malloc(n * (2 * n - 1) * 3);
    if (!texels)
        return nullptr;   // read through fine_texel instead
    StraightJob job = {&texture, shift, texels};
    run_bands(straight_band, &job);
    straight[straight_count++] = Straight{texture.pixels, texture.width, texels};
    return texels;
}

struct Corner {
    double x, y;     // canvas position
    double iz;       // 1 / z
    double uz, vz;   // u / z, v / z
};

struct ObjectJob {
    const Mesh* mesh;
    const Image* texture;
    int32_t shift;   // the texture's side is 256 << shift
    Canvas* c;
    std::vector<Corner> corners;   // three per face, projected once for every band
    std::vector<uint8_t> drawn;    // per face: 0 where a corner is too near (the face is dropped)
    const uint8_t* straight;       // the finer texture read straight, or null
};

static void face_rows(const Corner* k, const ObjectJob& j, int32_t r0, int32_t r1)
{
    Canvas* c = j.c;
    double area = (k[1].x - k[0].x) * (k[2].y - k[0].y) - (k[2].x - k[0].x) * (k[1].y - k[0].y);
    if (area == 0.0 || !std::isfinite(area))
        return;
    double ymin = std::fmin(k[0].y, std::fmin(k[1].y, k[2].y)), ymax = std::fmax(k[0].y, std::fmax(k[1].y, k[2].y));
    double xmin = std::fmin(k[0].x, std::fmin(k[1].x, k[2].x)), xmax = std::fmax(k[0].x, std::fmax(k[1].x, k[2].x));
    int32_t ya = (int32_t)std::fmax(std::ceil(ymin - 0.5), (double)r0);
    int32_t yb = (int32_t)std::fmin(std::ceil(ymax - 0.5), (double)r1);
    int32_t xa = (int32_t)std::fmax(std::ceil(xmin - 0.5), 0.0);
    int32_t xb = (int32_t)std::fmin(std::ceil(xmax - 0.5), (double)c->width);
    double inv = 1.0 / area;
    const uint8_t* texture = j.texture->pixels;
    double q = (double)(1 << j.shift);
    for (int32_t y = ya; y < yb; y++) {
        double py = y + 0.5;
        uint8_t* row = c->pixels + (size_t)y * c->width * 3;
        float* depth = c->depth + (size_t)y * c->width;
        // The columns inside the three edges on this row, found in double
        // and widened by two pixels: the test below decides each pixel.
        double lo = xa, hi = xb;
        for (int32_t m = 0; m < 3; m++) {
            const Corner& p = k[(m + 1) % 3];
            const Corner& q = k[(m + 2) % 3];
            // The edge's weight, (p.x - px) (q.y - py) - (q.x - px) (p.y - py),
            // is (q.y - p.y) px plus a constant on the row.
            double slope = (p.y - q.y) * inv, at = ((p.x) * (q.y - py) - (q.x) * (p.y - py)) * inv;
            if (slope > 0.0)
                lo = std::fmax(lo, -at / slope - 2.0);
            else if (slope < 0.0)
                hi = std::fmin(hi, -at / slope + 2.0);
            else if (at < -1e-9)
                hi = lo;   // the row lies outside an edge along it
        }
        int32_t xl = xa, xh = xb;
        if (hi <= lo)
            continue;
        if (lo > xa)
            xl = (int32_t)std::fmin(lo, (double)xb);
        if (hi < xb)
            xh = (int32_t)std::fmax(std::ceil(hi), (double)xl);
        for (int32_t x = xl; x < xh; x++) {
            double px = x + 0.5;
            // Barycentric weights; a centre on a shared edge is covered by
            // both faces, and the later wins on equal depth, as a face
            // later in the file does at 512 x 384.
            double w0 = ((k[1].x - px) * (k[2].y - py) - (k[2].x - px) * (k[1].y - py)) * inv;
            double w1 = ((k[2].x - px) * (k[0].y - py) - (k[0].x - px) * (k[2].y - py)) * inv;
            double w2 = 1.0 - w0 - w1;
            if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0)
                continue;
            double iz = w0 * k[0].iz + w1 * k[1].iz + w2 * k[2].iz;
            float key = (float)iz;
            if (key < depth[x])
                continue;
            double z = 1.0 / iz;
            double u = (w0 * k[0].uz + w1 * k[1].uz + w2 * k[2].uz) * z;
            double v = (w0 * k[0].vz + w1 * k[1].vz + w2 * k[2].vz) * z;
            double texel[3];
            if (!j.shift) {
                u -= 0.5;
                v -= 0.5;
                double fu = floor_fast(u), fv = floor_fast(v);
                int32_t iu = (int32_t)fu, iv = (int32_t)fv;
                blend4(texel_at(texture, iu, iv), texel_at(texture, iu + 1, iv), texel_at(texture, iu, iv + 1),
                       texel_at(texture, iu + 1, iv + 1), u - fu, v - fv, texel);
            } else {
                u = u * q - 0.5;   // the same place, in the finer texels
                v = v * q - 0.5;
                double fu = floor_fast(u), fv = floor_fast(v);
                int32_t iu = (int32_t)fu, iv = (int32_t)fv;
                // A whole turn of 256 demo texels across is the next demo
                // row down (the demo's index is v x 256 + u): the same texels.
                int32_t side = j.texture->width, turns = iu >> (8 + j.shift);   // floored
                int32_t su = iu - turns * side, sv = iv + turns * (1 << j.shift);
                if (j.straight && sv >= 0 && sv < 2 * side) {
                    const uint8_t* p = j.straight + ((size_t)sv * (side + 1) + su) * 3;
                    const uint8_t* p1 = p + (size_t)(side + 1) * 3;
                    blend4(p, p + 3, p1, p1 + 3, u - fu, v - fv, texel);
                } else {
                    uint8_t p[4][3];
                    fine_texel(*j.texture, j.shift, iu, iv, p[0]);
                    fine_texel(*j.texture, j.shift, iu + 1, iv, p[1]);
                    fine_texel(*j.texture, j.shift, iu, iv + 1, p[2]);
                    fine_texel(*j.texture, j.shift, iu + 1, iv + 1, p[3]);
                    blend4(p[0], p[1], p[2], p[3], u - fu, v - fv, texel);
                }
            }
            for (int ch = 0; ch < 3; ch++)
                row[3 * x + ch] = (uint8_t)ftoi(texel[ch] + 0.5);
            depth[x] = key;
        }
    }
}

// Each face's corners on the canvas, once for all the bands.
static void project(ObjectJob* j)
{
    const Mesh& mesh = *j->mesh;
    Canvas* c = j->c;
    RmView view = rm_view(*c);
    j->corners.resize((size_t)mesh.face_count * 3);
    j->drawn.assign((size_t)mesh.face_count, 0);
    for (int32_t i = 0; i < mesh.face_count; i++) {
        const Face& f = mesh.faces[i];
        int32_t n = mesh.vertex_count;
        if (f.a < 0 || f.a >= n || f.b < 0 || f.b >= n || f.c < 0 || f.c >= n)
            continue;
        const Vertex* v[3] = {&mesh.vertices[f.a], &mesh.vertices[f.b], &mesh.vertices[f.c]};
        Corner* k = &j->corners[(size_t)i * 3];
        int32_t near = 0;
        for (int32_t m = 0; m < 3; m++) {
            double z = v[m]->z;
            if (!(z > 0.5)) {   // a corner this close drops the face, as at 512 x 384
                near = 1;
                break;
            }
            // Dividing by -2z mirrors x and y, as at 512 x 384; the texture
            // coordinates are texels, each pixel sampled at its centre.  On
            // a wide canvas the same projection goes on past the 4:3 centre.
            k[m].x = (v[m]->x * 255.0 / (-2.0 * z) + 256.0) * view.sx + view.x0;
            k[m].y = (v[m]->y * 255.0 / (-2.0 * z) + 192.0) * view.sy;
            k[m].iz = 1.0 / z;
            k[m].uz = (v[m]->u + 0.5) / z;
            k[m].vz = (v[m]->v + 0.5) / z;
        }
        j->drawn[i] = !near;
    }
}

static void object_band(void* job, int32_t band, int32_t bands)
{
    const ObjectJob* j = (const ObjectJob*)job;
    Canvas* c = j->c;
    int32_t r0 = (int32_t)((int64_t)c->height * band / bands), r1 = (int32_t)((int64_t)c->height * (band + 1) / bands);
    for (int32_t i = 0; i < j->mesh->face_count; i++)
        if (j->drawn[i])
            face_rows(&j->corners[(size_t)i * 3], *j, r0, r1);
}

void rm_object(const Mesh& mesh, const Image* texture, Canvas* c)
{
    if (!c->depth)
        return;
    Image own = {mesh.texture, 256, 256};
    if (!texture) {
        if (!mesh.texture)
            return;
        texture = &own;
    }
    int32_t shift = 0;
    while (shift < 5 && (256 << shift) < texture->width)
        shift++;
    if ((256 << shift) != texture->width || texture->height != texture->width)
        return;   // not a side the demo's addressing scales to
    ObjectJob job = {&mesh, texture, shift, c, {}, {}, shift ? straight_of(*texture, shift) : nullptr};
    project(&job);
    // An object covers a part of the canvas: more bands than threads share
    // its rows evenly.
    rm_bands(object_band, &job);
}
