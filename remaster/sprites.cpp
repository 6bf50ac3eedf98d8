// Additive sprites at the canvas's size.
#include "remaster/remaster.h"
#include "remaster/remaster_local.h"

struct SpriteJob {
    const Image* sprite;
    double x0, y0;          // the sprite's top left corner, canvas pixels
    double scale;           // canvas pixels per sprite pixel
    int32_t x_end, y_end;   // the first canvas column and row past the drawn part
    int32_t divisor;
    Canvas* c;
};

static void sprite_band(void* job, int32_t band, int32_t bands)
{
    const SpriteJob* j = (const SpriteJob*)job;
    const Image& s = *j->sprite;
    Canvas* c = j->c;
    int32_t ya = ftoi(j->y0 + 0.5 > 0 ? j->y0 + 0.5 : 0.0), yb = j->y_end < c->height ? j->y_end : c->height;
    int32_t xa = ftoi(j->x0 + 0.5 > 0 ? j->x0 + 0.5 : 0.0), xb = j->x_end < c->width ? j->x_end : c->width;
    int32_t rows = yb - ya;
    if (rows <= 0 || xb <= xa)
        return;
    int32_t r0 = ya + (int32_t)((int64_t)rows * band / bands), r1 = ya + (int32_t)((int64_t)rows * (band + 1) / bands);
    // Samples stay inside the drawn part of the sprite (its last row and
    // last two columns are never read, as they are never drawn).
    double umax = s.width - 3, vmax = s.height - 2;
    for (int32_t y = r0; y < r1; y++) {
        double v = (y + 0.5 - j->y0) / j->scale - 0.5;
        v = v < 0 ? 0 : v > vmax ? vmax : v;
        int32_t iv = ftoi(v), iv1 = iv + 1 <= vmax ? iv + 1 : iv;
        double av = v - iv;
        uint8_t* out = c->pixels + (size_t)y * c->width * 3;
        for (int32_t x = xa; x < xb; x++) {
            double u = (x + 0.5 - j->x0) / j->scale - 0.5;
            u = u < 0 ? 0 : u > umax ? umax : u;
            int32_t iu = ftoi(u), iu1 = iu + 1 <= umax ? iu + 1 : iu;
            double au = u - iu;
            double texel[3];
            image_blend(s, iu, iv, iu1, iv1, au, av, texel);
            for (int k = 0; k < 3; k++) {
                int32_t add = ftoi(texel[k] / j->divisor);
                int32_t sum = out[3 * x + k] + add;
                out[3 * x + k] = (uint8_t)(sum > 255 ? 255 : sum);
            }
        }
    }
}

void rm_sprite_add(const Image& sprite, int32_t scale, double x, double y, int32_t divisor, Canvas* c)
{
    if (sprite.width < 3 || sprite.height < 2 || scale < 1)
        return;
    double sx = c->width / 512.0;
    SpriteJob job;
    job.sprite = &sprite;
    job.x0 = x * sx;
    job.y0 = y * (c->height / 384.0);
    job.scale = sx / scale;
    // Columns from 512 on are clipped at 512 x 384: the canvas's edge here.
    job.x_end = ftoi(job.x0 + (sprite.width - 2) * job.scale + 0.5);
    job.y_end = ftoi(job.y0 + (sprite.height - 1) * job.scale + 0.5);
    job.divisor = divisor < 1 ? 1 : divisor;
    job.c = c;
    run_bands(sprite_band, &job);
}
