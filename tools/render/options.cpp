// The renderer's command line: the options read and checked, the output's
// name and kind settled, and the places the files go checked before
// anything is loaded.
#include "tools/render/render.h"
#include "base/base.h"
#include "demo/demo.h"   // remaster_wide_ok
#include "host/host.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum { MAX_FPS = 240, MAX_SCALE = 8, REMASTER_CHAIN_FPS = 35, REMASTER_MIN_FPS = 24 };

// ---- module state ----
RenderOptions opt;

static const char help[] =
    "usage: molvern-render [OPTIONS] NAME\n"
    "       molvern-render --null [OPTIONS]\n"
    "Renders the demo offline, with no window and no sound device, at a fixed frame rate: the\n"
    "music is the clock in lock-step and two renders give the same bytes.  With ffmpeg on the\n"
    "PATH the result is NAME.mp4 (H.264 and AAC); otherwise, or with --y4m, NAME.y4m and NAME.wav.\n"
    "A NAME that ends in .mp4 or .y4m is used as given; any other extension is refused.\n"
    "\n"
    "options:\n"
    "  --fps N           frames per second, 1 to 240 (default 35)\n"
    "  --from S, --to S  only the frames from S up to T seconds, and their sound\n"
    "  --png DIR         also every written frame as DIR/NNNNN.png (frame number)\n"
    "  --max-seconds S   a cap for modules that never end (default 600)\n"
    "  --music FILE      another XM module in place of molvern6.xm; the render stops at the\n"
    "                    song's end (its first loop or end) unless the demo ends first\n"
    "  --y4m             Y4M and WAV even when ffmpeg is there\n"
    "  --null            everything but the writing: the frames drawn and converted as for Y4M,\n"
    "                    the music rendered, nothing written (the renderer's own cost)\n"
    "  --scale N         the MP4's picture N times as large, 1 to 8, nearest neighbour (default\n"
    "                    2: 4:2:0 then keeps one colour sample per source pixel)\n"
    "  --crf Q           the MP4's quality, 0 (lossless) to 51 (default 20)\n"
    "  --remaster        the demo remastered: drawn at --size WxH (both 320 to 7680, default\n"
    "                    1440x1080), the Y4M in 4:4:4; --fps 24 to 240 draws the motion\n"
    "                    between the chain's 35 frames a second; NAME is NAME.y4m and\n"
    "                    NAME.wav unless it ends in .mp4 (which wants even sides)\n"
    "  --wide            the remaster composed wide: a --size from 4:3 to 16:9, such as\n"
    "                    1920x1080 (--wide alone brings --remaster)\n"
    "  --help, -h        this text\n"
    "  --version         the version\n"
    "\n"
    "A run stopped by a signal keeps what was rendered; where a file of that name is already\n"
    "there, it stays, and the partial result is NAME.partial.mp4 (or .y4m and .wav) beside it.\n"
    "\n"
    "environment:\n"
    "  MOLVERN_DATA=DIR  the data tree (molvern6.xm, asc/, jpg/), found otherwise as the demo\n"
    "                    finds it: the current directory, data/ beside the program, or the\n"
    "                    installed share/molvern\n"
    "  MOLVERN_THREADS=N the threads that draw the frames\n"
    "\n"
    "Exit status: 0 done, 64 a wrong command line, 1 an output that could not be written, 255 a\n"
    "module that cannot be loaded, 128 + the signal after Ctrl-C.  See molvern-render(1).\n";

// ---- internal helpers ----

void usage(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "molvern-render: ");
    std::vfprintf(stderr, fmt, ap);
    if (opt.remaster)
        std::fprintf(stderr,
                     " (molvern-render --remaster [--size WxH] [--fps N] [--from S] [--to S] [OPTIONS] "
                     "NAME; --help for more)\n");
    else
        std::fprintf(stderr,
                     "\nusage: molvern-render [--fps N] [--from S] [--to S] [--png DIR] "
                     "[--max-seconds S] [--music FILE] [--y4m] [--null] [--scale N] [--crf Q] NAME "
                     "(--help for more)\n");
    va_end(ap);
    std::exit(USAGE_STATUS);
}

// A whole number from lo to hi for option o.
static int32_t arg_int(const char* o, const char* v, int32_t lo, int32_t hi)
{
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (end == v || *end || errno || n < lo || n > hi)
        usage("%s wants a whole number from %d to %d, not '%s'", o, lo, hi, v);
    return (int32_t)n;
}

// Seconds: a plain decimal number, 0 or more, below a day.
static double arg_seconds(const char* option, const char* text)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end || errno || !(v >= 0.0 && v < 86400.0))
        usage("%s wants seconds (a number from 0 to 86400), not '%s'", option, text);
    return v;
}

// A path from the command line, from the directory the renderer started in.
static std::string absolute(const char* path)
{
    if (path[0] == '/')
        return path;
    return std::string(host_start_dir()) + "/" + path;
}

static int64_t seconds_to_frames(double seconds)
{
    return ftoi(seconds * opt.fps + 0.5);   // the nearest frame; seconds < 86400 keep it in range
}

// The file `path` can be made: its directory is there and writable, and it
// is not a directory itself.  Otherwise one line and status 1, before
// anything is loaded.
static void check_output(const std::string& path)
{
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty())
        dir = "/";
    struct stat st;
    const char* why = nullptr;
    if (stat(dir.c_str(), &st) != 0)
        why = "its directory does not exist";
    else if (!S_ISDIR(st.st_mode))
        why = "its directory is not a directory";
    else if (access(dir.c_str(), W_OK) != 0)
        why = "its directory is not writable";
    else if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        why = "it is a directory";
    if (why) {
        std::fprintf(stderr, "molvern-render: cannot write '%s': %s\n", path.c_str(), why);
        std::exit(1);
    }
}

// One option at argv[*arg] (and its value), into opt.  0 when it is not an
// option but the end of them.
static int32_t read_option(int argc, char** argv, int* arg, double* max_s)
{
    const char* o = argv[*arg];
    if (o[0] != '-' || !o[1])
        return 0;
    if (!std::strcmp(o, "--help") || !std::strcmp(o, "-h")) {
        std::fputs(help, stdout);
        std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
    }
    if (!std::strcmp(o, "--version")) {
        std::printf("molvern-render %s\n", MOLVERN_VERSION);
        std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
    }
    if (!std::strcmp(o, "--y4m")) {
        opt.force_y4m = 1;
        return 1;
    }
    if (!std::strcmp(o, "--null")) {
        opt.null_out = 1;
        return 1;
    }
    if (!std::strcmp(o, "--remaster") || !std::strcmp(o, "--wide"))
        return 1;   // seen before the rest (options_read)
    if (!std::strcmp(o, "--"))
        return 0;
    if (o[1] != '-')
        usage("unknown option '%s'", o);
    if (*arg + 1 >= argc)
        usage("%s wants a value", o);
    const char* v = argv[++*arg];
    if (!std::strcmp(o, "--music")) {
        opt.music_file = absolute(v);
        opt.own_music = 1;
    } else if (!std::strcmp(o, "--fps"))
        opt.out_fps = arg_int(o, v, opt.remaster ? REMASTER_MIN_FPS : 1, MAX_FPS);
    else if (!std::strcmp(o, "--size")) {
        if (!opt.remaster)
            usage("--size is for --remaster: the demo's own picture is 512 x 384");
        if (!remaster_size(v, &opt.width, &opt.height))
            usage("--size wants WxH, both from 320 to 7680, not '%s'", v);
    } else if (!std::strcmp(o, "--scale")) {
        if (opt.remaster)
            usage("--scale is not for --remaster: --size gives the picture's size");
        opt.scale = arg_int(o, v, 1, MAX_SCALE);
    } else if (!std::strcmp(o, "--crf"))
        opt.crf = arg_int(o, v, 0, 51);
    else if (!std::strcmp(o, "--from"))
        opt.from_s = arg_seconds(o, v);
    else if (!std::strcmp(o, "--to"))
        opt.to_s = arg_seconds(o, v);
    else if (!std::strcmp(o, "--max-seconds"))
        *max_s = arg_seconds(o, v);
    else if (!std::strcmp(o, "--png"))
        opt.png_dir = absolute(v);
    else
        usage("unknown option '%s'", o);
    return 1;
}

// The frame range from the seconds given.  The remaster's chain runs at
// its own rate, its video at --fps: the first video frame is --from's
// nearest, drawn from the chain frame its time falls in; the chain runs to
// --to's nearest, the video frames before it drawn toward it.
static void settle_range(double max_s)
{
    if (opt.remaster)
        opt.fps = REMASTER_CHAIN_FPS;
    else
        opt.fps = opt.out_fps;
    opt.cap_frames = seconds_to_frames(max_s);
    opt.from_frame = seconds_to_frames(opt.from_s);
    opt.from_out = opt.from_frame;
    opt.stop_frame = opt.to_s >= 0.0 ? seconds_to_frames(opt.to_s) : opt.cap_frames;
    if (opt.stop_frame > opt.cap_frames)
        opt.stop_frame = opt.cap_frames;
    if (opt.cap_frames < 1)
        usage("--max-seconds %s leaves no frame to render", clock_text(max_s).c_str());
    if (opt.remaster) {
        opt.from_out = ftoi(opt.from_s * opt.out_fps + 0.5);
        opt.from_frame = opt.from_out * opt.fps / opt.out_fps;
        if (opt.from_out * opt.fps >= opt.stop_frame * (int64_t)opt.out_fps)
            usage("--to %.3f is not after --from %.3f", opt.to_s, opt.from_s);
    } else if (opt.stop_frame <= opt.from_frame) {
        usage("--to %.3f is not after --from %.3f (at %d fps)", opt.to_s, opt.from_s, opt.fps);
    }
}

// NAME's extension: .mp4 or .y4m (in any case) is taken off and kept; no
// extension is the default kind; any other is refused rather than becoming
// NAME.ext.mp4.
static void settle_name(const char* given)
{
    opt.name = absolute(given);
    size_t slash = opt.name.rfind('/');
    size_t dot = opt.name.rfind('.');
    if (dot == std::string::npos || dot <= slash + 1 || dot + 1 == opt.name.size())
        return;   // no extension (a leading dot names a hidden file)
    std::string ext = opt.name.substr(dot);
    if (strcasecmp(ext.c_str(), ".mp4") && strcasecmp(ext.c_str(), ".y4m"))
        usage("'%s': unknown extension '%s' (NAME.mp4, NAME.y4m, or NAME without one)", given, ext.c_str());
    opt.ext = ext;
    opt.name.resize(dot);
    if (strcasecmp(ext.c_str(), ".y4m") == 0)
        opt.force_y4m = 1;
}

// What the output is and whether it can be made there.
static void settle_output()
{
    if (!opt.png_dir.empty()) {
        struct stat st;
        const char* d = opt.png_dir.c_str();
        if (stat(d, &st) != 0 || !S_ISDIR(st.st_mode) || access(d, W_OK) != 0)
            usage("--png '%s' is not a writable directory", d);
    }
    bool mp4 = strcasecmp(opt.ext.c_str(), ".mp4") == 0;
    if (mp4 && opt.force_y4m)
        usage("a NAME ending in .mp4 and --y4m do not go together");
    // The remaster's NAME without an extension is its Y4M, as it always
    // was: an MP4 of it is asked for by name.
    bool y4m = opt.force_y4m || opt.null_out || (opt.remaster && !mp4);
    opt.ffmpeg = y4m ? nullptr : find_ffmpeg();
    if (mp4 && !opt.ffmpeg) {
        std::fprintf(stderr, "molvern-render: %s%s needs ffmpeg on the PATH (or give --y4m and a NAME "
                             "without .mp4)\n", opt.name.c_str(), opt.ext.c_str());
        std::exit(1);
    }
    if (opt.scale > 1 && !opt.ffmpeg)
        usage("--scale is for the MP4: the Y4M file keeps the picture at 512 x 384");
    if (opt.ffmpeg && opt.remaster && ((opt.width | opt.height) & 1))
        usage("the MP4's 4:2:0 wants even sides, not %dx%d (or a NAME without .mp4)", opt.width, opt.height);
    if (!opt.scale)
        opt.scale = opt.ffmpeg && !opt.remaster ? 2 : 1;
    if (opt.ext.empty() && !opt.null_out)
        opt.ext = opt.ffmpeg ? ".mp4" : ".y4m";
    if (opt.ffmpeg) {
        check_output(opt.name + opt.ext);
    } else if (!opt.null_out) {
        check_output(opt.name + opt.ext);
        check_output(opt.name + ".wav");
    }
}

void options_read(int argc, char** argv)
{
    double max_s = 600.0;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--"); i++)
        if (!std::strcmp(argv[i], "--remaster") || !std::strcmp(argv[i], "--wide")) {   // --wide brings the remaster
            opt.remaster = 1;
            opt.wide |= !std::strcmp(argv[i], "--wide");
            opt.width = 1440;
            opt.height = 1080;
        }
    int arg = 1;
    while (arg < argc && read_option(argc, argv, &arg, &max_s))
        arg++;
    if (arg < argc && !std::strcmp(argv[arg], "--"))
        arg++;
    if (opt.null_out) {
        if (argc - arg > 0)
            usage("--null writes nothing: no NAME");
        if (!opt.png_dir.empty())
            usage("--null writes nothing: not with --png");
    } else if (argc - arg != 1 || !argv[arg][0]) {
        usage(argc - arg < 1 ? "no output NAME" : "one output NAME only");
    }
    if (opt.wide && !remaster_wide_ok(opt.width, opt.height))
        usage("--wide wants a --size from 4:3 to 16:9, not '%dx%d'", opt.width, opt.height);
    settle_range(max_s);
    // The paths as the user meant them, before the data tree becomes the
    // current directory.
    host_start_dir();
    if (!opt.null_out)
        settle_name(argv[arg]);
    settle_output();
}

std::string clock_text(double seconds)
{
    char text[32];
    int64_t cs = ftoi(seconds * 100.0 + 0.5);   // hundredths; runs stay far below 2^31 of them
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", (long long)(cs / 6000),
                  (long long)(cs / 100 % 60), (long long)(cs % 100));
    return text;
}
