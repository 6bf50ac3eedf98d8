// JPEG files decoded into blue-green-red blocks, and the two raw readers.
//
// loadjpg runs libjpeg with its default parameters and its standard error
// manager: damaged data ends the program with the library's own message and
// status.  The only check of ours is the block's capacity, made as soon as
// the output size is known and before any row is written.
#include "image/image.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

// Converts one decoded scanline into a destination row of width x 3 bytes.
// Other component counts than 1 and 3 leave the row as it was.
static void convert_row(const uint8_t* row, uint8_t* out, uint32_t width, int components)
{
    if (components == 1) {
        for (uint32_t x = 0; x < width; x++) {
            uint8_t g = row[x];
            out[0] = g;
            out[1] = g;
            out[2] = g;
            out += 3;
        }
    } else if (components == 3) {
        for (uint32_t x = 0; x < width; x++) {
            out[0] = row[2];    // libjpeg gives red, green, blue; a Picture holds blue first
            out[1] = row[1];
            out[2] = row[0];
            row += 3;
            out += 3;
        }
    }
}

void loadjpg(const char* path, uint8_t* destination, size_t capacity,
             int32_t* width_out, int32_t* height_out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::printf("JPG file not found\n");
        std::exit(1);
    }

    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);

    uint32_t width = cinfo.output_width, height = cinfo.output_height;
    int components = cinfo.output_components;
    // At most 65,500 x 65,500 x 3: fits in 64 bits with room to spare.
    uint64_t need = (uint64_t)width * height * 3;
    if (need > capacity) {
        std::printf("%s: %u x %u pixels need %llu bytes, more than the %zu of its block\n",
                    path, width, height, (unsigned long long)need, capacity);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        std::exit(1);
    }
    if (width_out)
        *width_out = (int32_t)width;
    if (height_out)
        *height_out = (int32_t)height;

    // The row buffer comes from the library's heap pool for this image, so
    // that it goes with the decompression object on every path, the error
    // manager's ending included; a failed allocation is the library's error.
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE,
                                                 width * components, 1);
    uint8_t* out = destination;
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, rows, 1);
        convert_row(rows[0], out, width, components);
        out += (size_t)width * 3;   // whatever the component count
    }

    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
}

void loadraw(const char* path, int32_t size, uint8_t* buffer, size_t capacity)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::printf("%s: raw file not found\n", path);
        std::exit(1);
    }
    // A request larger than the buffer reads only what fits; a negative one
    // reads nothing.  A short file leaves the rest of the buffer as it was.
    size_t n = size < 0 ? 0 : (size_t)size;
    if (n > capacity)
        n = capacity;
    size_t got = std::fread(buffer, 1, n, f);
    (void)got;
    std::fclose(f);
}

void loadraw_320_200(const char* path, uint8_t* buffer)
{
    FILE* f = std::fopen(path, "r");
    if (!f) {
        std::printf("%s: raw file not found\n", path);
        std::exit(1);
    }
    // Past the end of the file getc gives EOF, whose low byte is 255.
    for (int32_t i = 0; i < 64000; i++)
        buffer[i] = (uint8_t)std::getc(f);
    std::fclose(f);
}
