// play: the scene chain driven by a script of statuses in place of the
// music, with a frame hash after every frame and optional PNG dumps.
// smear: the top-third smear of the two-object scene on one picture.
#include "tools/probe/probe.h"
#include "tools/probe/script.h"
#include "demo/demo.h"
#include "host/host.h"
#include "output/output.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// ---- module state ----
static std::vector<ScriptLine> script;   // one entry per frame, in file order
static size_t script_next;                // the line the next poll reads
static int32_t key_now;                   // the last line read asked for a key, or the script ran out
static uint32_t frame_number;             // frames reported so far
static const char* png_dir;               // --png DIR, or null

// ---- the script ----

// The whole script is read and checked before the first frame, so that a bad
// line is a usage error and not a run cut short.
static void read_script(const char* path)
{
    std::vector<uint8_t> data = read_at_most(path, SCRIPT_MAX_BYTES);
    int bad = parse_script((const char*)data.data(), data.size(), &script);
    if (bad) {
        std::string text(data.begin(), data.end());
        size_t start = 0;
        for (int n = 1; n < bad; n++)
            start = text.find('\n', start) + 1;
        std::string line = text.substr(start, text.find('\n', start) - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        usage_error("molvern-probe: %s:%d: expected 'POSITION SYNC' or 'POSITION SYNC key', got '%s'",
                    path, bad, line.c_str());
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
    char tmp[4200];
    FILE* file = part_open(path, tmp, sizeof tmp);
    if (!file)
        usage_error("molvern-probe: cannot create a file beside '%s' (%s)", path, std::strerror(errno));
    if (!png_picture(file, picture, "molvern-probe: ")) {
        std::fclose(file);
        std::remove(tmp);
        std::exit(USAGE_STATUS);
    }
    if (!part_finish(file, tmp, path))
        usage_error("molvern-probe: cannot write '%s' (%s)", path, std::strerror(errno));
}

static void report_frame(FrameLoop* loop, int32_t scene)
{
    std::printf("%u %d %016llx\n", frame_number, scene,
                (unsigned long long)fnv1a64(loop->display, PICTURE_BYTES));
    stdout_check();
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
    int saved_stdout = stdout_redirect(2);
    if (saved_stdout < 0)
        usage_error("molvern-probe: cannot redirect standard output (%s)", std::strerror(errno));
    Report report;
    if (load_objects(&report) || load_pictures(&report))
        loader_fail(report);
    if (!stdout_restore(saved_stdout))
        usage_error("molvern-probe: cannot restore standard output (%s)", std::strerror(errno));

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
