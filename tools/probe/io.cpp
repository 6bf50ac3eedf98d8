// Argument parsing and whole-file input and output for the probe.
#include "tools/probe/probe.h"
#include "output/output.h"
#include "video/video.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Printf-style message plus one newline. It leaves through exit, so callers go on as if the
// condition they tested were false, with no error return to pass up.
void usage_error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::exit(USAGE_STATUS);
}

void loader_fail(const Report& report)
{
    report_print(&report, "molvern-probe");
    // The flush's result is ignored here: the loader's own status is what the run ends with, even
    // if standard output fails too.
    std::fflush(stdout);
    std::exit(report.status);
}

[[noreturn]] static void stdout_fail(int e)
{
    // A zero e means the stream was marked bad by an earlier write while the last flush itself
    // succeeded; EIO then stands in, so the line still names an error.
    std::fprintf(stderr, "molvern-probe: cannot write standard output (%s)\n", std::strerror(e ? e : EIO));
    std::exit(OUTPUT_FAIL_STATUS);
}

int stdout_finish(int status)
{
    // Cleared first, or a stale errno from some earlier library call could be printed as the
    // reason.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        stdout_fail(errno);   // the flush says why, or a failed write earlier did
    return status;
}

void stdout_check()
{
    // The error mark on the stream stays set, so stdout_finish sees it again and exits; the 0
    // passed here is never returned.
    if (std::ferror(stdout))
        stdout_finish(0);
}

void expect_args(int argc, int min, int max, const char* usage)
{
    // argc includes the command's name: "jpg FILE OUT" arrives as 3 and counts as 2.
    int n = argc - 1;
    if (n < min || n > max)
        usage_error("usage: molvern-probe %s", usage);
}

int32_t arg_int(const char* text)
{
    // strtoll reports overflow only through errno, which it does not clear on success. The test
    // below also refuses empty text (end == text), trailing characters as in "12x" (*end), and
    // values such as 2147483648 that fit long long but not 32 bits.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || v < INT32_MIN || v > INT32_MAX)
        usage_error("molvern-probe: '%s' is not a 32-bit decimal integer", text);
    return (int32_t)v;
}

float arg_float(const char* text)
{
    // The digits are checked before strtoul, which by itself would take a sign, leading blanks or
    // "0x". "3f800000" gives 1.0; "0x3f8000" is also 8 characters long but is refused at the x.
    size_t n = std::strlen(text);
    if (n != 8 || std::strspn(text, "0123456789abcdefABCDEF") != 8)
        usage_error("molvern-probe: '%s' is not 8 hexadecimal digits of a float", text);
    uint32_t bits = (uint32_t)std::strtoul(text, nullptr, 16);
    float f;
    // Copies the bits instead of converting the number, so negative zero and NaN patterns can be
    // given too.
    std::memcpy(&f, &bits, 4);
    return f;
}

void print_float(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // Padded to 8 digits, so that arg_float accepts what is printed: 0.0 gives 00000000, not 0.
    std::printf("%08x", bits);
}

// Reads at most `limit` + 1 bytes: one more than the most that is wanted
// says the file is too large without reading the rest (a device or a pipe
// that never ends included).
static std::vector<uint8_t> read_all(const char* path, size_t limit)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        usage_error("molvern-probe: cannot open '%s' (%s)", path, std::strerror(errno));
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while (data.size() <= limit) {
        // Never zero, as the loop runs only while size <= limit. With a limit of 10 and 4 bytes
        // held it asks for 7, so data stops at 11 at most.
        size_t want = limit + 1 - data.size();
        n = std::fread(chunk, 1, want < sizeof chunk ? want : sizeof chunk, f);
        if (n == 0)
            break;
        data.insert(data.end(), chunk, chunk + n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before fclose.
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        usage_error("molvern-probe: cannot read '%s'", path);
    if (data.size() > limit)
        usage_error("molvern-probe: '%s' holds more than %zu bytes", path, limit);
    return data;
}

std::vector<uint8_t> read_exact(const char* path, size_t size)
{
    std::vector<uint8_t> data = read_all(path, size);
    // Only a short file gets this far; read_all has already refused a longer one.
    if (data.size() != size)
        usage_error("molvern-probe: '%s' holds %zu bytes, %zu expected", path, data.size(), size);
    return data;
}

std::vector<uint8_t> read_at_most(const char* path, size_t size)
{
    return read_all(path, size);
}

std::vector<uint8_t> read_picture(const char* path)
{
    return read_exact(path, PICTURE_BYTES);
}

std::vector<uint8_t> read_texture(const char* path)
{
    std::vector<uint8_t> data = read_all(path, PICTURE_BYTES);
    if (data.size() < TEXTURE_MIN_BYTES)
        usage_error("molvern-probe: '%s' holds %zu bytes, at least %d expected", path, data.size(),
                    TEXTURE_MIN_BYTES);
    data.resize(PICTURE_BYTES, 0);
    return data;
}

void write_whole(const char* path, const void* data, size_t size)
{
    char tmp[4200];
    FILE* f = part_open(path, tmp, sizeof tmp);
    if (!f)
        usage_error("molvern-probe: cannot create a file beside '%s' (%s)", path, std::strerror(errno));
    // A size of 0 passes, since fwrite then returns 0, and leaves an empty file.
    if (std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        std::remove(tmp);
        usage_error("molvern-probe: cannot write '%s'", path);
    }
    if (!part_finish(f, tmp, path))
        usage_error("molvern-probe: cannot write '%s' (%s)", path, std::strerror(errno));
}

