// Text as coverage masks, rendered with FreeType from the DejaVu fonts, and
// the ways of putting a mask onto an image (additive glow, shaded fill).
#include "tools/assets/assets.h"
#include <ft2build.h>
#include FT_FREETYPE_H
#include <algorithm>
#include <stdexcept>

// ---- module state ----
static FT_Library library;       // opened on first use, kept until exit
// Set only after FT_Init_FreeType has succeeded, so a failed start is tried again by the next
// text_mask call.
static bool library_open;

std::string font_path(const char* name)
{
    return std::string("/usr/share/fonts/truetype/dejavu/") + name;
}

// The height comes from the font's metrics and the width from the ink, so strings set at one size
// share height and baseline whatever letters they hold. Each byte is looked up as one character
// code, so a multi-byte UTF-8 character would come out as several glyphs.
Mask text_mask(const char* font_file, int pixel_size, const std::string& s, int tracking)
{
    if (!library_open) {
        if (FT_Init_FreeType(&library))
            throw std::runtime_error("freetype: cannot initialise");
        library_open = true;
    }
    FT_Face face;
    if (FT_New_Face(library, font_file, 0, &face))
        throw std::runtime_error(std::string("freetype: cannot open ") + font_file);
    FT_Set_Pixel_Sizes(face, 0, pixel_size);
    // FreeType gives these metrics in 64ths of a pixel, and the descender is negative below the
    // baseline: -420 becomes 420 >> 6 = 6 rows.
    int ascent = (int)(face->size->metrics.ascender >> 6);
    int descent = (int)(-face->size->metrics.descender >> 6);

    // First pass measures, second draws; both walk the same pen positions.
    Mask m;
    m.h = ascent + descent + 2;
    m.baseline = ascent + 1;
    // The extremes start inside out, so the first glyph with ink sets both.
    int pen = 0, left = 1 << 30, right = -(1 << 30);
    std::vector<int> pens;
    FT_UInt prev = 0;
    for (unsigned char ch : s) {
        FT_UInt gi = FT_Get_Char_Index(face, ch);
        if (prev && gi && FT_HAS_KERNING(face)) {
            FT_Vector k;
            FT_Get_Kerning(face, prev, gi, FT_KERNING_DEFAULT, &k);
            pen += (int)(k.x >> 6);
        }
        if (FT_Load_Glyph(face, gi, FT_LOAD_RENDER))
            throw std::runtime_error("freetype: cannot render a glyph");
        FT_GlyphSlot g = face->glyph;
        // Stored after kerning and before the advance, so the drawing pass needs neither.
        pens.push_back(pen);
        // A space has no bitmap: it moves the pen but does not widen the mask.
        if (g->bitmap.width > 0) {
            left = std::min(left, pen + g->bitmap_left);
            right = std::max(right, pen + g->bitmap_left + (int)g->bitmap.width);
        }
        pen += (int)(g->advance.x >> 6) + tracking;
        prev = gi;
    }
    // Without any ink, as for an empty string, the mask is still a valid blank one, 3 pixels wide.
    if (right < left) { left = 0; right = 1; }
    m.w = right - left + 2;
    m.a.assign((size_t)m.w * m.h, 0.0f);
    size_t n = 0;
    for (unsigned char ch : s) {
        FT_UInt gi = FT_Get_Char_Index(face, ch);
        FT_Load_Glyph(face, gi, FT_LOAD_RENDER);
        FT_GlyphSlot g = face->glyph;
        // The leftmost ink lands in column 1, inside the one-pixel border that the + 2 in the
        // width pays for.
        int ox = pens[n++] + g->bitmap_left - left + 1;
        int oy = m.baseline - g->bitmap_top;
        for (unsigned r = 0; r < g->bitmap.rows; r++)
            for (unsigned c = 0; c < g->bitmap.width; c++) {
                int x = ox + (int)c, y = oy + (int)r;
                if (x < 0 || y < 0 || x >= m.w || y >= m.h) continue;
                float v = g->bitmap.buffer[r * g->bitmap.pitch + c] / 255.0f;
                float& d = m.a[(size_t)y * m.w + x];
                // Where neighbouring glyphs overlap their coverage adds up, capped at full.
                d = std::min(1.0f, d + v);
            }
    }
    FT_Done_Face(face);
    return m;
}

Mask text_at_scale(const char* font_file, int pixel_size, const std::string& s, int tracking, int scale)
{
    Mask m = text_mask(font_file, pixel_size * scale, s, tracking * scale);
    // With radius 0 the blur only copies, so this just widens the border from 1 pixel to scale
    // pixels: at scale 4, 1 + 3 = 4. The border thus keeps its proportion to the text.
    return scale == 1 ? m : blur_mask(m, 0, scale - 1);
}

// Sizes are tried downwards one pixel at a time. Size 6 is the floor and is returned unmeasured,
// so a long string can still exceed w x h.
Mask text_fit(const char* font_file, int max_size, const std::string& s, int w, int h, int tracking,
              int* size_out)
{
    int size = max_size;
    for (; size > 6; size--) {
        Mask m = text_mask(font_file, size, s, tracking);
        if (m.w <= w && m.h <= h) {
            if (size_out) *size_out = size;
            return m;
        }
    }
    if (size_out) *size_out = 6;
    return text_mask(font_file, 6, s, tracking);
}

// The result is larger by pad on each side, so callers must place it pad pixels further up and
// left. Three passes spread light by up to 3 x radius pixels (6 for radius 2), and whatever passes
// the pad is lost.
Mask blur_mask(const Mask& m, int radius, int pad)
{
    Mask out;
    out.w = m.w + 2 * pad;
    out.h = m.h + 2 * pad;
    out.baseline = m.baseline + pad;
    out.a.assign((size_t)out.w * out.h, 0.0f);
    for (int y = 0; y < m.h; y++)
        for (int x = 0; x < m.w; x++)
            out.a[(size_t)(y + pad) * out.w + x + pad] = m.a[(size_t)y * m.w + x];
    std::vector<float> tmp(out.a.size());
    for (int pass = 0; pass < 3; pass++) {
        // Horizontal then vertical running box: three passes approach a Gaussian.
        for (int y = 0; y < out.h; y++)
            for (int x = 0; x < out.w; x++) {
                double s = 0;
                for (int k = -radius; k <= radius; k++) {
                    int xx = x + k;
                    if (xx >= 0 && xx < out.w) s += out.a[(size_t)y * out.w + xx];
                }
                // The divisor stays the full window width at the edges too, so light fades there
                // as if black lay beyond.
                tmp[(size_t)y * out.w + x] = (float)(s / (2 * radius + 1));
            }
        for (int y = 0; y < out.h; y++)
            for (int x = 0; x < out.w; x++) {
                double s = 0;
                for (int k = -radius; k <= radius; k++) {
                    int yy = y + k;
                    if (yy >= 0 && yy < out.h) s += tmp[(size_t)yy * out.w + x];
                }
                out.a[(size_t)y * out.w + x] = (float)(s / (2 * radius + 1));
            }
    }
    return out;
}

// Sums are not clamped and may pass 1. Pixels off the image are skipped, so x0 and y0 may be
// negative.
void add_mask(Image& img, const Mask& m, int x0, int y0, V3 colour, double strength)
{
    for (int y = 0; y < m.h; y++)
        for (int x = 0; x < m.w; x++) {
            int px = x0 + x, py = y0 + y;
            if (px < 0 || py < 0 || px >= img.w || py >= img.h) continue;
            double a = m.a[(size_t)y * m.w + x] * strength;
            float* d = img.at(px, py);
            d[0] += (float)(colour.x * a);
            d[1] += (float)(colour.y * a);
            d[2] += (float)(colour.z * a);
        }
}

void over_mask(Image& img, const Mask& m, int x0, int y0, V3 top, V3 bottom)
{
    for (int y = 0; y < m.h; y++) {
        // The shading runs over the whole mask height, border included, so a letter shows only the
        // part of the gradient its rows cover. With 5 rows the steps are 0, 0.25, 0.5, 0.75 and 1;
        // a single row takes the top colour instead of dividing by zero.
        V3 c = mix(top, bottom, m.h > 1 ? (double)y / (m.h - 1) : 0);
        for (int x = 0; x < m.w; x++) {
            int px = x0 + x, py = y0 + y;
            if (px < 0 || py < 0 || px >= img.w || py >= img.h) continue;
            double a = m.a[(size_t)y * m.w + x];
            float* d = img.at(px, py);
            d[0] = (float)(d[0] * (1 - a) + c.x * a);
            d[1] = (float)(d[1] * (1 - a) + c.y * a);
            d[2] = (float)(d[2] * (1 - a) + c.z * a);
        }
    }
}
