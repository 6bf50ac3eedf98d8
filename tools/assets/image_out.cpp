// Image storage, the JPEG writer over libjpeg's compressor, and the row
// splitter.
#include "tools/assets/assets.h"
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <stdexcept>
#include <thread>

// Holds pictures as interleaved RGB floats, three per pixel, and compresses them to JPEG one row
// at a time. Floats become bytes only on the way into the compressor, with 0 to 1 spanning 0 to
// 255. Separately, a splitter shares rows among threads and returns once all are done.
Image make_image(int w, int h, float r, float g, float b)
{
    Image img;
    img.w = w;
    img.h = h;
    img.p.resize((size_t)w * h * 3);
    for (size_t i = 0; i < img.p.size(); i += 3) {
        img.p[i] = r;
        img.p[i + 1] = g;
        img.p[i + 2] = b;
    }
    return img;
}

static uint8_t level(float v)
{
    // The added half makes the cast round to nearest: 0.5 gives 128.0, so 128.
    double x = v * 255.0 + 0.5;
    if (!(x > 0)) return 0;        // NaN lands here too
    if (x >= 255) return 255;
    return (uint8_t)x;
}

// libjpeg's own handler prints and calls exit(): this one keeps its message
// and jumps back to write_jpeg, which removes the part file and throws, so
// that the generator goes on with the other groups.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

static void jpeg_error_exit(j_common_ptr c)
{
    JpegError* e = (JpegError*)c->err;
    c->err->format_message(c, e->message);
    std::longjmp(e->back, 1);
}

// The compression proper.  A libjpeg error jumps out of it, so it holds
// nothing that needs a destructor: the row belongs to the caller.
static void compress(jpeg_compress_struct* c, const Image& img, int quality, bool full_chroma,
                     std::vector<uint8_t>& row)
{
    c->image_width = img.w;
    c->image_height = img.h;
    c->input_components = 3;
    c->in_color_space = JCS_RGB;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    c->optimize_coding = TRUE;
    if (full_chroma) {
        c->comp_info[0].h_samp_factor = 1;
        c->comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(c, TRUE);
    while (c->next_scanline < c->image_height) {
        const float* src = img.at(0, c->next_scanline);
        for (int i = 0; i < img.w * 3; i++)
            row[i] = level(src[i]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(c, rows, 1);
    }
    jpeg_finish_compress(c);
}

void write_jpeg(const std::string& path, const Image& img, int quality, bool full_chroma)
{
    std::string tmp;
    FILE* f = create_output(path, &tmp);
    std::vector<uint8_t> row((size_t)img.w * 3);
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    if (setjmp(err.back)) {
        jpeg_destroy_compress(&c);
        std::fclose(f);
        if (!tmp.empty())
            std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + err.message);
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    compress(&c, img, quality, full_chroma, row);
    jpeg_destroy_compress(&c);
    finish_output(f, tmp, path);
}

void for_rows(int h, void (*f)(int y, void* ctx), void* ctx)
{
    unsigned n = std::thread::hardware_concurrency();
    if (n < 1) n = 1;
    if (n > 8) n = 8;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; t++)
        pool.emplace_back([=] {
            // With n = 4 and h = 10, thread 1 takes rows 1, 5 and 9.
            for (int y = (int)t; y < h; y += (int)n)   // interleaved rows even out the cost
                f(y, ctx);
        });
    for (auto& th : pool)
        th.join();
}
