// Small JPEG files written with libjpeg for the loader tests, and a plain
// reference decode to compare the loader's output with.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <jpeglib.h>

// Writes width x height pixels of components bytes each (grey, RGB or CMYK),
// rows packed, at quality 100; progressive on request.
static inline void write_jpeg(const std::string& path, int width, int height, int components,
                              const std::vector<uint8_t>& pixels, bool progressive = false)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = (JSAMPROW)&pixels[(size_t)c.next_scanline * width * components];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// A solid RGB picture.
static inline void write_solid_jpeg(const std::string& path, int width, int height,
                                    uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> p((size_t)width * height * 3);
    for (size_t i = 0; i < p.size(); i += 3) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
    }
    write_jpeg(path, width, height, 3, p);
}

// The library's own output for the file with default parameters, rows packed.
static inline std::vector<uint8_t> reference_decode(const std::string& path, int* components)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    size_t stride = (size_t)d.output_width * d.output_components;
    out.resize(stride * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[stride * d.output_scanline];
        jpeg_read_scanlines(&d, &row, 1);
    }
    *components = d.output_components;
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return out;
}
