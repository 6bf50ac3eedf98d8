// The textured triangle with the depth test: three edges walked row by row in
// 16.16 fixed point, spans interpolated affinely in screen space.
//
// All fixed-point values wrap in 32 bits (they are kept in uint32_t): corners
// far outside the screen make the products overflow, and the result must
// still be a plain, bounded walk.  Only rows 0..382 and columns 0..511 are
// ever written.
#include "engine3d/engine3d.h"
#include "engine3d/engine3d_local.h"   // tri_rows, tex_span

// ---- module state ----
// An edge's values on row y are its start values plus (y - ytop) steps, in
// wrapping arithmetic; so the edge needs no state that changes per row, and
// the k-th row of an edge is the same whether rows above it were drawn,
// skipped or clipped away.
struct Edge {
    int32_t ytop;              // row of its upper corner, where it starts
    uint32_t rows;             // ybot - ytop: active on rows ytop .. ytop + rows
    uint32_t x, u, v, d;       // 16.16 values at its upper corner
    uint32_t sx, su, sv, sd;   // steps per row; 0 for a horizontal edge
};
static Edge edges[3];          // AB, BC, CA: the order decides ties between ends

// ---- internal helpers ----

// (q - p) * 65536 / dy with the product wrapping in 32 bits.  Edges one row
// high are common in small faces: their steps need no division.
static inline uint32_t edge_step(int32_t p, int32_t q, int32_t dy)
{
    uint32_t n = ((uint32_t)q - (uint32_t)p) << 16;
    return dy == 1 ? n : (uint32_t)div32((int32_t)n, dy);
}

// A 16.16 difference over a span of w > 0 pixels; a one-pixel span needs no
// division.
static inline uint32_t span_step(uint32_t diff, int32_t w)
{
    return w == 1 ? diff : (uint32_t)div32((int32_t)diff, w);
}

static void edge_setup(Edge* e, int32_t xp, int32_t yp, int32_t up, int32_t vp, int32_t dp,
                       int32_t xq, int32_t yq, int32_t uq, int32_t vq, int32_t dq)
{
    int32_t dy = (int32_t)((uint32_t)yq - (uint32_t)yp);
    if (dy != 0) {
        e->sx = edge_step(xp, xq, dy);
        e->su = edge_step(up, uq, dy);
        e->sv = edge_step(vp, vq, dy);
        e->sd = edge_step(dp, dq, dy);
    } else {
        e->sx = e->su = e->sv = e->sd = 0;
    }
    // The edge starts at its upper end; a horizontal one at its first corner.
    bool from_q = yq < yp;
    e->x = (uint32_t)(from_q ? xq : xp) << 16;
    e->u = (uint32_t)(from_q ? uq : up) << 16;
    e->v = (uint32_t)(from_q ? vq : vp) << 16;
    e->d = (uint32_t)(from_q ? dq : dp) << 16;
    e->ytop = from_q ? yq : yp;
    e->rows = (uint32_t)(from_q ? yp : yq) - (uint32_t)e->ytop;
}

// ---- public routines ----

void tri_texture(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t xc, int32_t yc,
                 int32_t ua, int32_t va, int32_t ub, int32_t vb, int32_t uc, int32_t vc,
                 int32_t da, int32_t db, int32_t dc,
                 uint8_t* picture, const uint8_t* texture, int32_t* zbuffer)
{
    int32_t ymin, ymax;
    if (!tri_rows(ya, yb, yc, &ymin, &ymax))
        return;

    edge_setup(&edges[0], xa, ya, ua, va, da, xb, yb, ub, vb, db);
    edge_setup(&edges[1], xb, yb, ub, vb, db, xc, yc, uc, vc, dc);
    edge_setup(&edges[2], xc, yc, uc, vc, dc, xa, ya, ua, va, da);

    // Rows above the screen are skipped as if they had been drawn without
    // writing a pixel: an edge that starts above row 0 arrives at row 0
    // having taken one step for each of its rows up there, so a triangle
    // crossing the top edge shows from row 0 on exactly the pixels it shows
    // when moved down.  (Edges are evaluated as start + k steps, see Edge.)
    for (int32_t y = ymin; y < ymax; y++) {
        // Each active edge, in the order AB, BC, CA, may move the right end
        // (starting at 0) or the left end (starting at 512); on equal columns
        // the edge examined first keeps the end.
        int32_t right = 0, left = 512;
        const Edge *re = nullptr, *le = nullptr;
        uint32_t rk = 0, lk = 0;
        for (int e = 0; e < 3; e++) {
            const Edge* p = &edges[e];
            uint32_t k = (uint32_t)y - (uint32_t)p->ytop;   // wraps past rows when y < ytop
            if (k > p->rows)
                continue;
            int32_t xi = (int32_t)(p->x + k * p->sx) >> 16;   // arithmetic: floor
            if (xi > right) {
                right = xi;
                re = p;
                rk = k;
            }
            if (xi < left) {
                left = xi;
                le = p;
                lk = k;
            }
        }

        // A span that is empty once clipped needs no steps.  Otherwise both
        // ends were set by an edge: right > 0 and left < 512.
        int32_t x0 = left < 0 ? 0 : left, x1 = right > 512 ? 512 : right;
        if (x1 <= x0)
            continue;
        uint32_t ur = re->u + rk * re->su, vr = re->v + rk * re->sv, dr = re->d + rk * re->sd;
        uint32_t ul = le->u + lk * le->su, vl = le->v + lk * le->sv, dl = le->d + lk * le->sd;
        // Span steps come from the whole span, before it is clipped.
        int32_t w = right - left;   // > 0; both ends lie in -32768..32767
        uint32_t du = span_step(ur - ul, w), dv = span_step(vr - vl, w), dd = span_step(dr - dl, w);
        if (left < 0) {
            // The visible part carries the values the span has at column 0.
            uint32_t k = 0u - (uint32_t)left;
            ul += du * k;
            vl += dv * k;
            dl += dd * k;
        }
        left = x0;
        right = x1;

        tex_span(picture + y * 1536, zbuffer + y * 512, left, right, ul, vl, dl, du, dv, dd, texture);
    }
}
