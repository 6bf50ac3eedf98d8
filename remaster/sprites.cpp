// Additive sprites at the canvas's size.
#include "remaster/remaster.h"
#include "remaster/remaster_local.h"

#include <vector>

struct SpriteJob {
    const Image* sprite;
    double y0;                // the sprite's top, canvas pixels
    double scale;             // canvas pixels per sprite pixel
    int32_t xa, xb, ya, yb;   // the canvas columns and rows drawn, clipped: [xa, xb) x [ya, yb)
    double divisor;
    Canvas* c;
    std::vector<int32_t> iu, iu1;   // per drawn column, from xa: the sprite columns it blends
    std::vector<double> au;         // and the weight of the second
};

static inline int32_t zero3(const uint8_t* p)
{
    return (p[0] | p[1] | p[2]) == 0;
}

static void sprite_band(void* job, int32_t band, int32_t bands)
{
    const SpriteJob* j = (const SpriteJob*)job;
    const Image& s = *j->sprite;
    Canvas* c = j->c;
    int32_t rows = j->yb - j->ya;
    int32_t r0 = j->ya + (int32_t)((int64_t)rows * band / bands);
    int32_t r1 = j->ya + (int32_t)((int64_t)rows * (band + 1) / bands);
    // Samples stay inside the drawn part of the sprite (its last row and
    // last two columns are never read, as they are never drawn).
    double vmax = s.height - 2;
    for (int32_t y = r0; y < r1; y++) {
        double v = (y + 0.5 - j->y0) / j->scale - 0.5;
        v = v < 0 ? 0 : v > vmax ? vmax : v;
        int32_t iv = ftoi(v), iv1 = iv + 1 <= vmax ? iv + 1 : iv;
        double av = v - iv;
        uint8_t* out = c->pixels + (size_t)y * c->width * 3;
        const uint8_t* row0 = s.pixels + (size_t)iv * s.width * 3;
        const uint8_t* row1 = s.pixels + (size_t)iv1 * s.width * 3;
        for (int32_t x = j->xa; x < j->xb; x++) {
            int32_t iu = j->iu[x - j->xa], iu1 = j->iu1[x - j->xa];
            // Black adds nothing: most of a sprite of text is black.
            if (zero3(row0 + iu * 3) && zero3(row0 + iu1 * 3) && zero3(row1 + iu * 3) && zero3(row1 + iu1 * 3))
                continue;
            double texel[3];
            image_blend(s, iu, iv, iu1, iv1, j->au[x - j->xa], av, texel);
            for (int k = 0; k < 3; k++) {
                int32_t add = ftoi(texel[k] / j->divisor);
                int32_t sum = out[3 * x + k] + add;
                out[3 * x + k] = (uint8_t)(sum > 255 ? 255 : sum);
            }
        }
    }
}

void rm_sprite_add(const Image& sprite, int32_t scale, double x, double y, double divisor, Canvas* c)
{
    if (sprite.width < 3 || sprite.height < 2 || scale < 1)
        return;
    RmView view = rm_view(*c);
    SpriteJob job;
    job.sprite = &sprite;
    double x0 = view.x0 + x * view.sx;
    job.y0 = y * view.sy;
    job.scale = view.sx / scale;
    // Columns from 512 on are clipped at 512 x 384: the canvas's edge here
    // (on a wide canvas, the sides show what lies past the 4:3 centre).
    int32_t x_end = ftoi(x0 + (sprite.width - 2) * job.scale + 0.5);
    int32_t y_end = ftoi(job.y0 + (sprite.height - 1) * job.scale + 0.5);
    job.ya = ftoi(job.y0 + 0.5 > 0 ? job.y0 + 0.5 : 0.0);
    job.yb = y_end < c->height ? y_end : c->height;
    job.xa = ftoi(x0 + 0.5 > 0 ? x0 + 0.5 : 0.0);
    job.xb = x_end < c->width ? x_end : c->width;
    if (job.yb <= job.ya || job.xb <= job.xa)
        return;
    job.divisor = divisor < 1.0 ? 1.0 : divisor;
    job.c = c;
    double umax = sprite.width - 3;
    for (int32_t cx = job.xa; cx < job.xb; cx++) {
        double u = (cx + 0.5 - x0) / job.scale - 0.5;
        u = u < 0 ? 0 : u > umax ? umax : u;
        int32_t iu = ftoi(u);
        job.iu.push_back(iu);
        job.iu1.push_back(iu + 1 <= umax ? iu + 1 : iu);
        job.au.push_back(u - iu);
    }
    rm_bands(sprite_band, &job);
}
