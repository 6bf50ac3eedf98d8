// JPEG files decoded into blue-green-red blocks, and the two raw readers.
//
// loadjpg runs libjpeg with its default parameters and its standard error
// manager, whose ending is caught: damaged data comes back as a report with
// the library's own message, in the words and on the stream it would have
// printed it.  Its warnings (a file cut short, say) are printed by the
// library as they come, or kept for the caller, word for word, when it asks
// for them: a decode on a thread of its own must not print in the middle
// of other lines.  The only check of ours is the block's capacity, made as
// soon as the output size is known and before any row is written.
#include "image/image.h"
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Red-green-blue to blue-green-red, width pixels.  Turning the pictures
// round is a fifth of the decode's time in plain code, so where the
// processor has a byte shuffle, five pixels go at a time; every byte comes
// out as in the plain loop.
static void swap_rgb_plain(const uint8_t* row, uint8_t* out, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
        row += 3;
        out += 3;
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) static void swap_rgb_ssse3(const uint8_t* row, uint8_t* out, uint32_t width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint32_t x = 0;
    // Each step reads and writes 16 bytes for 15: stopping while six pixels
    // remain keeps both inside the row, and the 16th byte written is written
    // again, right, by the next step.
    for (; x + 6 <= width; x += 5) {
        __m128i v = _mm_loadu_si128((const __m128i*)row);
        _mm_storeu_si128((__m128i*)out, _mm_shuffle_epi8(v, order));
        row += 15;
        out += 15;
    }
    swap_rgb_plain(row, out, width - x);
}
#endif

static void swap_rgb(const uint8_t* row, uint8_t* out, uint32_t width)
{
#if defined(__x86_64__) || defined(__i386__)
    static const int ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        swap_rgb_ssse3(row, out, width);
        return;
    }
#endif
    swap_rgb_plain(row, out, width);
}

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
        swap_rgb(row, out, width);   // libjpeg gives red, green, blue; a Picture holds blue first
    }
}

// The standard error manager, with its ending turned into a jump back into
// loadjpg: the library's message is kept for the report instead of printed
// before exit(EXIT_FAILURE).
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf back;
    char message[JMSG_LENGTH_MAX];
    char* warnings;          // where the warning lines are kept, or null: printed
    size_t warnings_size;
};

static void jpeg_error_exit(j_common_ptr cinfo)
{
    JpegError* e = (JpegError*)cinfo->err;
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->back, 1);
}

// The standard manager's output_message, into the caller's buffer: the
// line it would have printed on standard error, newline included, after
// those before it (cut short when the buffer is full).
static void jpeg_keep_message(j_common_ptr cinfo)
{
    JpegError* e = (JpegError*)cinfo->err;
    char line[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, line);
    size_t used = std::strlen(e->warnings);
    std::snprintf(e->warnings + used, e->warnings_size - used, "%s\n", line);
}

// 0 when the decoded picture fits in the block; else the report, said as
// damaged data is: on standard error, with the line naming the file.
static int check_fits(jpeg_decompress_struct* cinfo, const char* path, size_t capacity, Report* report)
{
    uint32_t width = cinfo->output_width, height = cinfo->output_height;
    uint64_t need = (uint64_t)width * height * 3;   // at most 65,500 x 65,500 x 3
    if (need <= capacity)
        return 0;
    char why[160];
    std::snprintf(why, sizeof why, "%u x %u pixels need %llu bytes, more than the %zu of its block", width, height,
                  (unsigned long long)need, capacity);
    return report_fail(report, 1, 1, path, why, "%s\n", why);
}

int loadjpg(const char* path, uint8_t* destination, size_t capacity,
            int32_t* width_out, int32_t* height_out, Report* report, char* warnings, size_t warnings_size)
{
    if (warnings && warnings_size)
        warnings[0] = 0;
    char reason[256];
    FILE* f = open_data_file(path, reason, sizeof reason);
    if (!f)
        return report_fail(report, 1, 0, path, reason, "JPG file not found\n");

    jpeg_decompress_struct cinfo;
    JpegError jerr;
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpeg_error_exit;
    jerr.warnings = warnings;
    jerr.warnings_size = warnings_size;
    if (warnings && warnings_size)
        jerr.mgr.output_message = jpeg_keep_message;
    if (setjmp(jerr.back)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        // As the standard manager prints it: the message and a newline on
        // standard error, and the status EXIT_FAILURE.
        return report_fail(report, EXIT_FAILURE, 1, path, jerr.message, "%s\n", jerr.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The output size, from the header and the unchanged parameters, before
    // the decoder sets up its buffers: a file claiming 65,000 x 65,000
    // pixels ends here instead of making the library ask for gigabytes.
    jpeg_calc_output_dimensions(&cinfo);
    int status = check_fits(&cinfo, path, capacity, report);
    if (!status) {
        jpeg_start_decompress(&cinfo);
        status = check_fits(&cinfo, path, capacity, report);
    }
    if (status) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return status;
    }

    uint32_t width = cinfo.output_width, height = cinfo.output_height;
    int components = cinfo.output_components;
    if (width_out)
        *width_out = (int32_t)width;
    if (height_out)
        *height_out = (int32_t)height;

    // The row buffer comes from the library's heap pool for this image, so
    // that it goes with the decompression object on every path, the error
    // ending included; a failed allocation is the library's error.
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
    return 0;
}

int loadraw(const char* path, int32_t size, uint8_t* buffer, size_t capacity, Report* report)
{
    char reason[256];
    FILE* f = open_data_file(path, reason, sizeof reason);
    if (!f)
        return report_fail(report, 1, 0, path, reason, "%s: raw file not found\n", path);
    // A request larger than the buffer reads only what fits; a negative one
    // reads nothing.  A short file leaves the rest of the buffer as it was.
    size_t n = size < 0 ? 0 : (size_t)size;
    if (n > capacity)
        n = capacity;
    size_t got = std::fread(buffer, 1, n, f);
    (void)got;
    std::fclose(f);
    return 0;
}

int loadraw_320_200(const char* path, uint8_t* buffer, Report* report)
{
    char reason[256];
    FILE* f = open_data_file(path, reason, sizeof reason);
    if (!f)
        return report_fail(report, 1, 0, path, reason, "%s: raw file not found\n", path);
    // Past the end of the file getc gives EOF, whose low byte is 255.
    for (int32_t i = 0; i < 64000; i++)
        buffer[i] = (uint8_t)std::getc(f);
    std::fclose(f);
    return 0;
}
