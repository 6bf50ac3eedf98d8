/*
 * Fills a 44-byte WAV header in memory and writes a 512 x 384 picture as PNG through libpng,
 * leaving the FILE open for the caller.
 */
#include "tools/common/files.h"
#include <csetjmp>
#include <cstring>
#include <png.h>

// Lowest byte first on any host: v = 0xAC44 with n = 2 stores 44, then AC.
static void put_le(uint8_t* p, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void wav_header(uint8_t* h, uint32_t rate, uint32_t data_bytes)
{
    std::memcpy(h, "RIFF", 4);
    // The size excludes the 8 bytes up to its own end: 44 - 8 = 36.
    put_le(h + 4, 36 + data_bytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);          // PCM
    put_le(h + 22, 2, 2);          // stereo
    put_le(h + 24, rate, 4);
    put_le(h + 28, rate * 4, 4);   // bytes a second
    put_le(h + 32, 4, 2);          // bytes a sample frame
    put_le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data_bytes, 4);
}

// Carries the caller's prefix to the error callback; being shared, it allows one PNG at a time.
static const char* png_who;

static void png_error_line(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "%scannot write PNG (%s)\n", png_who, message);
    // libpng forbids an error handler to return; this lands at the setjmp in png_picture.
    png_longjmp(png, 1);
}

bool png_picture(FILE* file, const uint8_t* picture, const char* who)
{
    // Nothing with a destructor may live in this frame: libpng's errors
    // leave it by longjmp.
    png_who = who;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_line, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, 512, 384, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);   // pictures hold blue, green, red
    // Rows are 512 * 3 = 1536 bytes without padding, so picture must hold 589,824 bytes.
    for (int32_t y = 0; y < 384; y++)
        png_write_row(png, (png_bytep)(picture + y * 1536));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
