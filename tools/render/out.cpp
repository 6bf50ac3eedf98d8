// The renderer's output files: each written to a part file and put in
// place when complete, the Y4M stream around its planes, WAV and PNG.
#include "tools/render/render.h"
#include "output/output.h"
#include "music/music.h"   // music_wav_header
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- module state ----
enum { ROOM_STEP = 64 << 20 };      // bytes of room a file is given ahead of its writes at a time
enum { PIPE_ROOM = 1 << 20 };       // bytes of a FIFO's buffer (Linux allows 1 MiB to anyone)
static uint64_t wav_bytes;          // sample bytes written to the open WAV file

// ---- output files ----

// A FIFO read by another program is given a pipe buffer of PIPE_ROOM
// (best effort, up to what the system allows): a remastered frame is many
// megabytes, and 64 KiB at a time would wake the reader thousands of times
// a frame.
static void widen_pipe(int fd)
{
#if defined(__linux__)
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        (void)fcntl(fd, F_SETPIPE_SZ, PIPE_ROOM);
#else
    (void)fd;
#endif
}

bool out_open(OutFile* out, const char* path)
{
    std::snprintf(out->path, sizeof out->path, "%s", path);
    out->written = out->reserved = 0;
    out->no_room = 0;
    out->file = part_open(path, out->tmp, sizeof out->tmp);
    if (!out->file) {
        std::fprintf(stderr, "molvern-render: cannot create a file beside '%s' (%s)\n", path, std::strerror(errno));
        out->tmp[0] = 0;
        return false;
    }
    widen_pipe(fileno(out->file));
    return true;
}

// Room for the writes up to byte `end`, while the file system gives it.
static void make_room(OutFile* out, uint64_t end)
{
#if defined(__linux__)
    while (!out->no_room && out->reserved < end) {
        if (fallocate(fileno(out->file), FALLOC_FL_KEEP_SIZE, (off_t)out->reserved, ROOM_STEP) != 0)
            out->no_room = 1;
        else
            out->reserved += ROOM_STEP;
    }
#else
    (void)end;
    out->no_room = 1;
#endif
}

// The room past the end of what was written given back (best effort):
// ext4 frees it on a truncation to the same size, other file systems when
// the hole is punched.
static void trim_room(OutFile* out)
{
#if defined(__linux__)
    struct stat st;
    int fd = fileno(out->file);
    if (out->reserved == 0 || std::fflush(out->file) != 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if ((uint64_t)st.st_size < out->reserved) {
        int ignored = ftruncate(fd, st.st_size);   // on failure the spare room stays allocated, nothing worse
        (void)ignored;
        ignored = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, (off_t)(out->reserved - st.st_size));
    }
#else
    (void)out;
#endif
}

bool out_write(OutFile* out, const void* data, size_t size)
{
    make_room(out, out->written + size);
    out->written += size;
    if (std::fwrite(data, 1, size, out->file) == size)
        return true;
    // A device or a pipe is written as it is, with no temporary: name it.
    std::fprintf(stderr, "molvern-render: cannot write '%s' (%s)\n", out->tmp[0] ? out->tmp : out->path,
                 std::strerror(errno));
    return false;
}

bool out_finish(OutFile* out)
{
    trim_room(out);
    FILE* f = out->file;
    out->file = nullptr;
    if (part_finish(f, out->tmp, out->path))
        return true;
    std::fprintf(stderr, "molvern-render: cannot write '%s' (%s)\n", out->path, std::strerror(errno));
    return false;
}

bool out_close(OutFile* out)
{
    trim_room(out);
    FILE* f = out->file;
    out->file = nullptr;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int e = errno;
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        return true;
    std::fprintf(stderr, "molvern-render: cannot write '%s' (%s)\n", out->tmp[0] ? out->tmp : out->path,
                 std::strerror(e ? e : errno));
    if (out->tmp[0])
        unlink(out->tmp);
    out->tmp[0] = 0;
    return false;
}

bool out_place(OutFile* out, const char* path)
{
    if (!out->tmp[0] || std::rename(out->tmp, path) == 0)
        return true;
    std::fprintf(stderr, "molvern-render: cannot write '%s' (%s)\n", path, std::strerror(errno));
    unlink(out->tmp);
    out->tmp[0] = 0;
    return false;
}

void out_discard(OutFile* out)
{
    if (out->file)
        std::fclose(out->file);
    out->file = nullptr;
    if (out->tmp[0])
        unlink(out->tmp);
    out->tmp[0] = 0;
}

void out_discard_signal(OutFile* out)
{
    if (out->tmp[0])
        unlink(out->tmp);
}

// ---- Y4M ----

bool y4m_header(OutFile* out, int32_t fps, int32_t studio)
{
    char text[128];
    int n = opt.remaster ? std::snprintf(text, sizeof text, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C444 XCOLORRANGE=FULL\n",
                                         opt.width, opt.height, fps)
                         : std::snprintf(text, sizeof text, "YUV4MPEG2 W512 H384 F%d:1 Ip A1:1 C420jpeg%s\n", fps,
                                         studio ? "" : " XCOLORRANGE=FULL");
    return out_write(out, text, (size_t)n);
}

bool y4m_planes(OutFile* out, const uint8_t* frame)
{
    size_t bytes = opt.remaster ? (size_t)opt.width * opt.height * 3 : (size_t)Y4M_FRAME;
    return out_write(out, "FRAME\n", 6) && out_write(out, frame, bytes);
}

// ---- WAV ----

bool wav_open(OutFile* out, const char* path)
{
    uint8_t h[44];
    music_wav_header(h, 0, RENDER_RATE, 16, 2);
    wav_bytes = 0;
    if (!out_open(out, path))
        return false;
    if (out_write(out, h, sizeof h))
        return true;
    out_discard(out);
    return false;
}

bool wav_samples(OutFile* out, const int16_t* stereo, int32_t frames)
{
    size_t n = (size_t)frames * 4;
    // 600 s at 44,100 Hz is 106 MB: far below what the 32-bit sizes hold,
    // but a longer cap must not wrap them.
    if (wav_bytes + n > 0xffffffd0u) {
        std::fprintf(stderr, "molvern-render: '%s' would pass the 4 GiB a WAV file holds\n", out->path);
        return false;
    }
    wav_bytes += n;
    return out_write(out, stereo, n);   // the host is little-endian, as WAV is
}

bool wav_close(OutFile* out)
{
    uint8_t h[44];
    music_wav_header(h, (uint32_t)wav_bytes, RENDER_RATE, 16, 2);
    if (std::fseek(out->file, 0, SEEK_SET) != 0 || !out_write(out, h, sizeof h)) {
        out_discard(out);
        return false;
    }
    return out_close(out);
}

// ---- PNG ----

bool png_write(const char* path, const uint8_t* picture)
{
    OutFile out;
    if (!out_open(&out, path))
        return false;
    if (!png_pixels(out.file, picture, opt.width, opt.height, "molvern-render: ")) {
        out_discard(&out);
        return false;
    }
    return out_finish(&out);
}

