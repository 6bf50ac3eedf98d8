// play: the scene chain driven by a script of statuses in place of the
// music, with a frame hash after every frame and optional PNG dumps.
// smear: the top-third smear of the two-object scene on one picture.
#include "tools/probe/probe.h"
#include "demo/demo.h"
#include "host/host.h"
#include "tools/common/files.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// ---- module state ----
struct ScriptLine {
    PlayStatus status;
    int32_t key;
};
static std::vector<ScriptLine> script;   // one entry per frame, in file order
static size_t script_next;                // the line the next poll reads
static int32_t key_now;                   // the last line read asked for a key, or the script ran out
static uint32_t frame_number;             // frames reported so far
static const char* png_dir;               // --png DIR, or null

// ---- the script ----

// "POSITION SYNC" or "POSITION SYNC key".  POSITION is an unsigned 32-bit
// order position (a negative one wraps, as the player's unsigned field
// would); SYNC a signed 32-bit value.
static bool parse_line(const char* text, ScriptLine* out)
{
    char* end = nullptr;
    errno = 0;
    long long pos = std::strtoll(text, &end, 10);
    if (end == text || errno || pos < INT32_MIN || pos > (long long)UINT32_MAX)
        return false;
    text = end;
    if (*text != ' ' && *text != '\t')
        return false;
    long long sync = std::strtoll(text, &end, 10);
    if (end == text || errno || sync < INT32_MIN || sync > INT32_MAX)
        return false;
    text = end;
    size_t gap = std::strspn(text, " \t");
    text += gap;
    int32_t key = 0;
    if (gap && std::strncmp(text, "key", 3) == 0) {
        key = 1;
        text += 3;
        text += std::strspn(text, " \t");
    }
    if (*text)
        return false;
    out->status.position = (uint32_t)pos;
    out->status.pattern = 0;
    out->status.row = 0;
    out->status.sync = (int32_t)sync;
    out->key = key;
    return true;
}

// The whole script is read and checked before the first frame, so that a bad
// line is a usage error and not a run cut short.
static void read_script(const char* path)
{
    std::vector<uint8_t> data = read_at_least(path, 0);
    std::string text(data.begin(), data.end());
    size_t start = 0;
    int line_number = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        std::string line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line_number++;
        ScriptLine entry;
        if (line.find('\0') != std::string::npos || !parse_line(line.c_str(), &entry))
            usage_error("molvern-probe: %s:%d: expected 'POSITION SYNC' or 'POSITION SYNC key', got '%s'",
                        path, line_number, line.c_str());
        script.push_back(entry);
        start = stop + 1;
    }
}

// Each poll takes the next line; past the last one the status stays where
// it was and the run ends as if a key had been pressed.
static void script_status(FrameLoop* loop)
{
    if (script_next >= script.size()) {
        key_now = 1;
        return;
    }
    loop->status = script[script_next].status;
    key_now = script[script_next].key;
    script_next++;
}

static int script_key(FrameLoop*)
{
    return key_now;
}

// ---- frame dumps ----

static void write_png(const char* path, const uint8_t* picture)
{
    std::string tmp = std::string(path) + ".part";
    FILE* file = std::fopen(tmp.c_str(), "wb");
    if (!file)
        usage_error("molvern-probe: cannot create '%s' (%s)", tmp.c_str(), std::strerror(errno));
    if (!png_picture(file, picture, "molvern-probe: ")) {
        std::fclose(file);
        std::remove(tmp.c_str());
        std::exit(USAGE_STATUS);
    }
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        usage_error("molvern-probe: cannot write '%s'", path);
    }
}

static void report_frame(FrameLoop* loop, int32_t scene)
{
    std::printf("%u %d %016llx\n", frame_number, scene,
                (unsigned long long)fnv1a64(loop->display, PICTURE_BYTES));
    if (png_dir) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%05u.png", png_dir, frame_number);
        write_png(path, loop->display);
    }
    frame_number++;
}

// ---- commands ----

int cmd_play(int argc, char** argv)
{
    const char* usage = "play [--png DIR] SCRIPT";
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--png") == 0) {
        if (arg + 1 >= argc)
            usage_error("usage: molvern-probe %s", usage);
        png_dir = argv[arg + 1];
        arg += 2;
    }
    if (argc - arg != 1)
        usage_error("usage: molvern-probe %s", usage);
    read_script(argv[arg]);
    struct stat dir;
    if (png_dir && (stat(png_dir, &dir) != 0 || !S_ISDIR(dir.st_mode) || access(png_dir, W_OK) != 0))
        usage_error("molvern-probe: --png '%s' is not a writable directory", png_dir);

    // The loaders' own lines (">>> for faen!!", or a missing file's message)
    // go to standard error, so that standard output carries only the frame
    // lines and the end line.  A loader's failure is said there too, and ends
    // the probe with its status.
    std::fflush(stdout);
    int saved_stdout = dup(1);
    if (saved_stdout < 0 || dup2(2, 1) < 0)
        usage_error("molvern-probe: cannot redirect standard output (%s)", std::strerror(errno));
    Report report;
    if (load_objects(&report) || load_pictures(&report))
        loader_fail(report);
    std::fflush(stdout);
    if (dup2(saved_stdout, 1) < 0)
        usage_error("molvern-probe: cannot restore standard output (%s)", std::strerror(errno));
    close(saved_stdout);

    FrameLoop loop;
    frame_loop_start(&loop, host_display_open_null());
    loop.poll = script_status;
    loop.stop = script_key;
    loop.frame_done = report_frame;
    int32_t end = run_scenes(&loop);
    std::printf("%s\n", end == END_MARK ? "end mark" : end == END_LAST ? "end last" : "end key");
    return 0;
}

int cmd_smear(int argc, char** argv)
{
    expect_args(argc, 2, 2, "smear IN OUT");
    std::vector<uint8_t> picture = read_picture(argv[1]);
    smear_top_third(picture.data());
    write_whole(argv[2], picture.data(), picture.size());
    return 0;
}
