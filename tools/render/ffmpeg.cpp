// The MP4 through ffmpeg: two encoders, one for the picture (the frames as
// they are on a pipe) and one for the sound (raw samples on a pipe), each
// into a temporary of its own, then put together into NAME.mp4 without
// encoding again.  An encoder's word is not taken for its result: each file
// is read back and must be a whole MP4 before the next step uses it.
#include "tools/render/render.h"
#include "output/output.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- module state ----
static OutFile video_pipe, audio_pipe;    // the pipes into the encoders
static int video_pid, audio_pid;          // the encoders
static char video_tmp[4200], audio_tmp[4200], mp4_tmp[4200];   // what they write, "" when nothing
static std::string placed;                // where the MP4 was put

// ---- internal helpers ----

// A pipe into a program, as an output file whose messages name it.
static bool open_pipe(OutFile* out, char* const* argv, int output, int* pid, const char* what)
{
    out->file = spawn_with_pipe(argv, output, pid);
    std::snprintf(out->path, sizeof out->path, "ffmpeg (%s)", what);
    std::snprintf(out->tmp, sizeof out->tmp, "the pipe to ffmpeg (%s)", what);
    return out->file != nullptr;
}

// Closes a pipe and waits for its encoder; true when it ended well.
static bool close_pipe(OutFile* out, int pid)
{
    if (!out->file)
        return false;
    int written;
    int status = end_pipe(out->file, pid, &written);
    out->file = nullptr;
    if (status != 0)
        std::fprintf(stderr, "molvern-render: %s failed (exit status %d)\n", out->path, status);
    return written && status == 0;
}

// The picture's encoder: one scaler does both steps with whole pixels, the
// picture N times as large, then BT.601 studio range 4:2:0, each colour
// sample taken from one 2 x 2 block (at N = 2, exactly one source pixel).
// Fixed thread counts: the encoder's output depends on them, and two renders
// must give the same bytes.
static bool start_video(int fd)
{
    char fps_text[16], crf_text[16], filter[160], size_text[32];
    std::snprintf(fps_text, sizeof fps_text, "%d", opt.out_fps);
    std::snprintf(size_text, sizeof size_text, "%dx%d", opt.width, opt.height);
    std::snprintf(crf_text, sizeof crf_text, "%d", opt.crf);
    std::snprintf(filter, sizeof filter,
                  "scale=w=iw*%d:h=ih*%d:flags=neighbor+accurate_rnd:out_color_matrix=bt601:out_range=tv,"
                  "format=yuv420p", opt.scale, opt.scale);
    const char* args[] = {opt.ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                          "-f", "rawvideo", "-pix_fmt", "bgr24", "-video_size", size_text,
                          "-framerate", fps_text, "-i", "pipe:0", "-vf", filter,
                          "-c:v", "libx264", "-preset", "veryfast", "-tune", "animation",
                          "-crf", crf_text, "-threads", "6",
                          "-pix_fmt", "yuv420p", "-color_range", "tv", "-colorspace", "smpte170m",
                          "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
                          "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
                          "-f", "mp4", CHILD_OUTPUT, nullptr};
    return open_pipe(&video_pipe, (char* const*)args, fd, &video_pid, "picture");
}

static bool start_audio(int fd)
{
    const char* args[] = {opt.ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
                          "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "pipe:0",
                          "-c:a", "aac", "-b:a", "192k", "-threads", "1",
                          "-fflags", "+bitexact", "-flags:a", "+bitexact", "-map_metadata", "-1",
                          "-f", "mp4", CHILD_OUTPUT, nullptr};
    return open_pipe(&audio_pipe, (char* const*)args, fd, &audio_pid, "sound");
}

// The temporary beside the MP4 that `what` ("video", "audio", "") is
// written to: NAME.what.XXXXXX.part, its name into tmp.  -1 (said) when it
// cannot be made.
static int make_temporary(const char* what, char* tmp)
{
    std::string base = opt.name + (what[0] ? std::string(".") + what : opt.ext);
    int fd = part_create(base.c_str(), tmp, 4200);
    if (fd < 0) {
        std::fprintf(stderr, "molvern-render: cannot create a file beside '%s%s' (%s)\n", opt.name.c_str(),
                     opt.ext.c_str(), std::strerror(errno));
        tmp[0] = 0;
    }
    return fd;
}

// Each encoder writes a temporary of its own, made here and handed to it
// open as its descriptor 3.
void ffmpeg_open()
{
    int video_fd = make_temporary("video", video_tmp);
    int audio_fd = video_fd >= 0 ? make_temporary("audio", audio_tmp) : -1;
    bool ok = audio_fd >= 0 && start_video(video_fd) && start_audio(audio_fd);
    if (video_fd >= 0)
        close(video_fd);
    if (audio_fd >= 0)
        close(audio_fd);
    if (!ok) {
        ffmpeg_discard();
        std::exit(1);
    }
}

bool ffmpeg_frame(const uint8_t* picture, const int16_t* audio, int32_t frames)
{
    return out_write(&video_pipe, picture, (size_t)opt.width * opt.height * 3) &&
           out_write(&audio_pipe, audio, (size_t)frames * 4);
}

static uint64_t be(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

bool mp4_whole(const char* path, const char** why)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = "it cannot be read back";
        if (fd >= 0)
            close(fd);
        return false;
    }
    uint64_t size = (uint64_t)st.st_size, at = 0;
    int32_t ftyp = 0, moov = 0, mdat = 0;
    *why = nullptr;
    while (at < size && !*why) {
        uint8_t h[16];
        uint64_t left = size - at;
        size_t want = left < 16 ? (size_t)left : 16;
        if (left < 8 || pread(fd, h, want, (off_t)at) != (ssize_t)want) {
            *why = "it ends inside a box";
            break;
        }
        uint64_t len = be(h, 4);
        if (len == 1)
            len = want == 16 ? be(h + 8, 8) : 0;   // a 64-bit size follows the type
        else if (len == 0)
            len = left;                             // the last box, to the end of the file
        if (len < 8 || len > left)
            *why = "a box runs past its end";
        ftyp |= !std::memcmp(h + 4, "ftyp", 4);
        moov |= !std::memcmp(h + 4, "moov", 4);
        mdat |= !std::memcmp(h + 4, "mdat", 4);
        at += len;
    }
    close(fd);
    if (!*why && size == 0)
        *why = "it is empty";
    else if (!*why && (!ftyp || !moov || !mdat))
        *why = !moov ? "it has no moov box" : "it lacks an ftyp or mdat box";
    return !*why;
}

// The file `what` wrote is a whole MP4; else said, false.
static bool check_result(const char* path, const char* what)
{
    const char* why;
    if (mp4_whole(path, &why))
        return true;
    std::fprintf(stderr, "molvern-render: %s ended well but its file is no playable MP4 (%s): a full disk?\n", what,
                 why);
    return false;
}

// Picture and sound into the MP4's temporary, copied as they are.
static bool mux()
{
    int fd = make_temporary("", mp4_tmp);
    if (fd < 0)
        return false;
    const char* args[] = {opt.ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                          "-i", video_tmp, "-i", audio_tmp,
                          "-map", "0:v", "-map", "1:a", "-c", "copy",
                          "-fflags", "+bitexact", "-map_metadata", "-1", "-movflags", "+faststart",
                          "-f", "mp4", CHILD_OUTPUT, nullptr};
    int status = run_program((char* const*)args, fd);
    close(fd);
    if (status != 0)
        std::fprintf(stderr, "molvern-render: ffmpeg could not put picture and sound together (exit status %d)\n",
                     status);
    return status == 0 && check_result(mp4_tmp, "ffmpeg (picture and sound)");
}

static void remove_temporary(char* tmp)
{
    if (tmp[0])
        unlink(tmp);
    tmp[0] = 0;
}

bool ffmpeg_finish(int32_t partial)
{
    bool ok = close_pipe(&video_pipe, video_pid);
    ok = close_pipe(&audio_pipe, audio_pid) && ok;
    ok = ok && check_result(video_tmp, "ffmpeg (picture)") && check_result(audio_tmp, "ffmpeg (sound)");
    ok = ok && mux();
    remove_temporary(video_tmp);
    remove_temporary(audio_tmp);
    if (ok) {
        placed = outputs_place(opt.name + opt.ext, partial);
        ok = std::rename(mp4_tmp, placed.c_str()) == 0;
        if (!ok)
            std::fprintf(stderr, "molvern-render: cannot write '%s' (%s)\n", placed.c_str(), std::strerror(errno));
        else
            mp4_tmp[0] = 0;
    }
    remove_temporary(mp4_tmp);
    return ok;
}

void ffmpeg_discard()
{
    close_pipe(&video_pipe, video_pid);
    close_pipe(&audio_pipe, audio_pid);
    remove_temporary(video_tmp);
    remove_temporary(audio_tmp);
    remove_temporary(mp4_tmp);
}

void ffmpeg_discard_signal()
{
    for (const char* t : {video_tmp, audio_tmp, mp4_tmp})
        if (t[0])
            unlink(t);
}

std::string ffmpeg_result()
{
    return placed;
}
