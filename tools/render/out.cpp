// The renderer's writers: Y4M, WAV and PNG files, and the pipe to ffmpeg.
#include "tools/render/render.h"
#include "tools/common/files.h"
#include "music/music.h"   // music_wav_header
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- module state ----
enum { ROOM_STEP = 64 << 20 };      // bytes of room a file is given ahead of its writes at a time
static uint64_t wav_bytes;          // sample bytes written to the open WAV file
enum { MAX_CHILDREN = 4 };
static volatile sig_atomic_t children[MAX_CHILDREN];   // running children's pids, 0 free

// ---- output files ----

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
    std::fprintf(stderr, "molvern-render: cannot write '%s' (%s)\n", out->tmp, std::strerror(errno));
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

void out_discard(OutFile* out)
{
    if (out->file)
        std::fclose(out->file);
    out->file = nullptr;
    std::remove(out->tmp);
}

void out_discard_signal(OutFile* out)
{
    if (out->file)
        unlink(out->tmp);
}

// ---- Y4M ----

bool y4m_header(OutFile* out, int32_t fps, int32_t studio)
{
    char text[128];
    int n = std::snprintf(text, sizeof text, "YUV4MPEG2 W512 H384 F%d:1 Ip A1:1 C420jpeg%s\n", fps,
                          studio ? "" : " XCOLORRANGE=FULL");
    return out_write(out, text, (size_t)n);
}

// BT.601 in 16.16 fixed point: Y = 0.299 R + 0.587 G + 0.114 B and the two
// colour differences centred on 128, either over the full 0..255 (as JFIF
// has it) or over 16..235 and 16..240 (studio range, what video players
// expect of H.264).  The weights are rounded so that each chroma row sums
// exactly to 0: grey stays grey.  Chroma is the mean over each 2 x 2 block,
// taken on the fixed-point sums before the one rounding shift.  Only chroma
// can pass 255 (full range, 256 at most), and is clamped.
struct Weights {
    int32_t yb, yg, yr, y_offset;
    int32_t ub, ug, ur, vb, vg, vr;
};
static const Weights full_range = {7471, 38470, 19595, 0, 32768, -21709, -11059, -5329, -27439, 32768};
static const Weights studio_range = {6416, 33039, 16829, 16 << 16, 28784, -19070, -9714, -4681, -24103, 28784};

// Rows 2 pair and 2 pair + 1 of the picture: their luma, and the pair's
// row of chroma.  The weights are taken into locals: the byte stores could
// otherwise alias them, and the compiler would reload them for every pixel.
static inline void convert_pair(const uint8_t* __restrict picture, uint8_t* __restrict out, int32_t pair,
                                const Weights& weights)
{
    const int32_t yb = weights.yb, yg = weights.yg, yr = weights.yr, round = weights.y_offset + 32768;
    const int32_t ub = weights.ub, ug = weights.ug, ur = weights.ur;
    const int32_t vb = weights.vb, vg = weights.vg, vr = weights.vr;
    uint8_t* luma = out + pair * 1024;
    uint8_t* cb = out + Y4M_LUMA + pair * 256;
    uint8_t* cr = cb + Y4M_CHROMA;
    const uint8_t* top = picture + pair * 2 * 1536;
    const uint8_t* bottom = top + 1536;
    for (int32_t i = 0; i < 1024; i++) {
        const uint8_t* p = top + 3 * i;
        luma[i] = (uint8_t)((yb * p[0] + yg * p[1] + yr * p[2] + round) >> 16);
    }
    for (int32_t x = 0; x < 256; x++) {
        int32_t b = top[6 * x] + top[6 * x + 3] + bottom[6 * x] + bottom[6 * x + 3];
        int32_t g = top[6 * x + 1] + top[6 * x + 4] + bottom[6 * x + 1] + bottom[6 * x + 4];
        int32_t r = top[6 * x + 2] + top[6 * x + 5] + bottom[6 * x + 2] + bottom[6 * x + 5];
        // Four pixels' worth: the offset is 4 x 128 x 65,536 and the shift
        // 16 + 2; the sums stay positive and below 2^27.
        int32_t u = (ub * b + ug * g + ur * r + 33554432 + 131072) >> 18;
        int32_t v = (vb * b + vg * g + vr * r + 33554432 + 131072) >> 18;
        cb[x] = (uint8_t)(u > 255 ? 255 : u);
        cr[x] = (uint8_t)(v > 255 ? 255 : v);
    }
}

#if defined(__x86_64__)
#include <immintrin.h>

// Blue, green and red of eight pixels from 24 bytes at p, as 32-bit lanes.
// It reads 32 bytes: p must lie 8 or more bytes before the picture's end.
__attribute__((target("avx2"))) static inline void channels8(const uint8_t* p, __m256i* b, __m256i* g, __m256i* r)
{
    __m256i v = _mm256_loadu_si256((const __m256i*)p);
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));   // pixels 4..7 from byte 12
    const __m256i sb = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,
                                        0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i one = _mm256_set1_epi32(1);
    *b = _mm256_shuffle_epi8(v, sb);
    *g = _mm256_shuffle_epi8(v, _mm256_add_epi32(sb, one));    // the -1 bytes stay negative: zero
    *r = _mm256_shuffle_epi8(v, _mm256_add_epi32(sb, _mm256_add_epi32(one, one)));
}

// Eight 32-bit lanes 0..255 as eight bytes in order.
__attribute__((target("avx2"))) static inline void store8(uint8_t* out, __m256i v)
{
    __m256i w = _mm256_packus_epi16(_mm256_packus_epi32(v, v), v);
    __m128i lo = _mm256_castsi256_si128(w), hi = _mm256_extracti128_si256(w, 1);
    _mm_storel_epi64((__m128i*)out, _mm_unpacklo_epi32(lo, hi));
}

// convert_pair eight chroma samples (sixteen pixels of both rows) at a time,
// the same integer arithmetic in lanes.  Not for the last pair: its last
// load would read past the picture.
__attribute__((target("avx2"))) static void convert_pair_avx2(const uint8_t* picture, uint8_t* out, int32_t pair,
                                                              const Weights& w)
{
    const __m256i yb = _mm256_set1_epi32(w.yb), yg = _mm256_set1_epi32(w.yg), yr = _mm256_set1_epi32(w.yr);
    const __m256i round = _mm256_set1_epi32(w.y_offset + 32768);
    const __m256i ub = _mm256_set1_epi32(w.ub), ug = _mm256_set1_epi32(w.ug), ur = _mm256_set1_epi32(w.ur);
    const __m256i vb = _mm256_set1_epi32(w.vb), vg = _mm256_set1_epi32(w.vg), vr = _mm256_set1_epi32(w.vr);
    const __m256i centre = _mm256_set1_epi32(33554432 + 131072), top255 = _mm256_set1_epi32(255);
    uint8_t* luma = out + pair * 1024;
    uint8_t* cb = out + Y4M_LUMA + pair * 256;
    uint8_t* cr = cb + Y4M_CHROMA;
    const uint8_t* top = picture + pair * 2 * 1536;
    for (int32_t x = 0; x < 512; x += 16) {
        __m256i sb[2], sg[2], sr[2];
        for (int32_t half = 0; half < 2; half++) {
            __m256i b0, g0, r0, b1, g1, r1;
            channels8(top + (x + 8 * half) * 3, &b0, &g0, &r0);
            channels8(top + 1536 + (x + 8 * half) * 3, &b1, &g1, &r1);
            __m256i y0 = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(yb, b0), _mm256_mullo_epi32(yg, g0)),
                                          _mm256_add_epi32(_mm256_mullo_epi32(yr, r0), round));
            __m256i y1 = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(yb, b1), _mm256_mullo_epi32(yg, g1)),
                                          _mm256_add_epi32(_mm256_mullo_epi32(yr, r1), round));
            store8(luma + x + 8 * half, _mm256_srai_epi32(y0, 16));
            store8(luma + 512 + x + 8 * half, _mm256_srai_epi32(y1, 16));
            sb[half] = _mm256_add_epi32(b0, b1);
            sg[half] = _mm256_add_epi32(g0, g1);
            sr[half] = _mm256_add_epi32(r0, r1);
        }
        // Neighbouring columns summed; hadd works inside each 128-bit half,
        // and the 64-bit permute puts the eight sums back in order.
        __m256i b = _mm256_permute4x64_epi64(_mm256_hadd_epi32(sb[0], sb[1]), 0xD8);
        __m256i g = _mm256_permute4x64_epi64(_mm256_hadd_epi32(sg[0], sg[1]), 0xD8);
        __m256i r = _mm256_permute4x64_epi64(_mm256_hadd_epi32(sr[0], sr[1]), 0xD8);
        __m256i u = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ub, b), _mm256_mullo_epi32(ug, g)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(ur, r), centre));
        __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(vb, b), _mm256_mullo_epi32(vg, g)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(vr, r), centre));
        store8(cb + x / 2, _mm256_min_epi32(_mm256_srai_epi32(u, 18), top255));
        store8(cr + x / 2, _mm256_min_epi32(_mm256_srai_epi32(v, 18), top255));
    }
}
#endif

int32_t ycbcr_plain;

void bgr_to_ycbcr420(const uint8_t* picture, uint8_t* out, int32_t studio)
{
    const Weights& w = studio ? studio_range : full_range;
    int32_t pair = 0;
#if defined(__x86_64__)
    static const int32_t avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !ycbcr_plain)
        for (; pair < 191; pair++)
            convert_pair_avx2(picture, out, pair, w);
#endif
    for (; pair < 192; pair++)
        convert_pair(picture, out, pair, w);
}

bool y4m_planes(OutFile* out, const uint8_t* frame)
{
    return out_write(out, "FRAME\n", 6) && out_write(out, frame, Y4M_FRAME);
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
    return out_finish(out);
}

// ---- PNG ----

bool png_write(const char* path, const uint8_t* picture)
{
    OutFile out;
    if (!out_open(&out, path))
        return false;
    if (!png_picture(out.file, picture, "molvern-render: ")) {
        out_discard(&out);
        return false;
    }
    return out_finish(&out);
}

// ---- ffmpeg ----

const char* find_ffmpeg()
{
    static std::string found;
    const char* path = std::getenv("PATH");
    if (!path)
        return nullptr;
    std::string dirs(path);
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t stop = dirs.find(':', start);
        if (stop == std::string::npos)
            stop = dirs.size();
        std::string dir = dirs.substr(start, stop - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/ffmpeg";
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            return found.c_str();
        }
        start = stop + 1;
    }
    return nullptr;
}

// ---- children ----

static void remember_child(pid_t pid)
{
    static bool at_exit;
    if (!at_exit) {
        std::atexit(kill_children);
        at_exit = true;
    }
    for (int i = 0; i < MAX_CHILDREN; i++)
        if (!children[i]) {
            children[i] = pid;
            return;
        }
}

static void forget_child(pid_t pid)
{
    for (int i = 0; i < MAX_CHILDREN; i++)
        if (children[i] == pid)
            children[i] = 0;
}

void kill_children()
{
    int e = errno;
    for (int i = 0; i < MAX_CHILDREN; i++) {
        pid_t pid = children[i];
        if (pid <= 0)
            continue;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        children[i] = 0;
    }
    errno = e;
}

// In the child: `output` as descriptor 3, open across exec.
static void give_output(int output)
{
    if (output < 0)
        return;
    if (output == 3)
        fcntl(3, F_SETFD, 0);
    else
        dup2(output, 3);
}

FILE* spawn_with_pipe(char* const* argv, int output, int* pid)
{
    // Close-on-exec: a second encoder must not hold the first one's pipe
    // open, or the first would never see the end of its input.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "molvern-render: cannot make a pipe (%s)\n", std::strerror(errno));
        return nullptr;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "molvern-render: cannot start %s (%s)\n", argv[0], std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (child == 0) {
        setpgid(0, 0);
        dup2(fds[0], 0);
        if (fds[0] != 0)
            close(fds[0]);
        close(fds[1]);
        give_output(output);
        execv(argv[0], argv);
        std::fprintf(stderr, "molvern-render: cannot run %s (%s)\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);   // also from here: a signal may come before the child's own call
    remember_child(child);
    close(fds[0]);
    // A frame is 300 KB: with the default 64 KB the two sides would take
    // turns at every few rows.  As large as the system allows, no harm if less.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    FILE* pipe_file = fdopen(fds[1], "wb");
    if (!pipe_file) {
        close(fds[1]);
        wait_program(child);
        return nullptr;
    }
    *pid = child;
    return pipe_file;
}

int wait_program(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            forget_child(pid);
            return -1;
        }
    }
    forget_child(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_program(char* const* argv, int output)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "molvern-render: cannot start %s (%s)\n", argv[0], std::strerror(errno));
        return -1;
    }
    if (child == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", 0);
        if (null >= 0)
            dup2(null, 0);
        give_output(output);
        execv(argv[0], argv);
        std::fprintf(stderr, "molvern-render: cannot run %s (%s)\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);
    remember_child(child);
    return wait_program(child);
}
