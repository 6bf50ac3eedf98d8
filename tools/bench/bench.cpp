// molvern-bench: what one frame of each scene costs, headless, as a multiple
// of one flip_512_384 copy of a Picture timed in the same run; the same for
// each ray-cast effect and each object draw, on the fastest path this
// processor has and on the slower ones the tests compare it with; and the
// start-up load (all JPEG files and objects) against the bare decoding of the
// same files.
// Run in a data tree, as the demo is.  Google Benchmark times everything
// (its flags work: --benchmark_filter, --benchmark_min_time, ...); the table
// at the end gives the ratios.  One thread, the goals' condition, except for
// the lines that draw the objects in row bands (MOLVERN_THREADS, else the
// processors the process may use, up to four) and the load's decoders (as
// the demo starts them).
//
// A scene's frames are timed inside the real scene chain: run_scenes runs
// with a status source that walks one frame through each earlier scene, then
// holds the scene's own position, and frame_done times the frames once the
// scene has drawn its warm-up frames.  One timed iteration is one whole
// frame: compose, present, poll, key test.
#include "demo/demo.h"
#include "effects/effects.h"     // fx_path
#include "engine3d/engine3d.h"   // engine_path
#include "host/host.h"
#include "output/output.h"
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// ---- module state ----
// One scene's steady state: held at its busiest position (the scene
// table's), the sync values it sees (sync_first on its first frame, one
// more each frame up to sync_last), and the frames it draws before timing
// starts.
struct SceneCase {
    int32_t sync_first, sync_last;
    int32_t warmup;
    double goal;                 // at most this many picture copies
};
static const SceneCase scene_cases[SCENES] = {
    {-1, -1, 2, 16},
    {28, 28, 2, 10},
    {-1, -1, 2, 2.5},
    {-1, -1, 2, 30},
    {-1, -1, 2, 10},
    {85, 88, 8, 30},     // 85..88 switch the lines on
    {-1, -1, 2, 30},
    {-1, -1, 310, 20},   // the last strip comes in after 303 frames
    {-1, -1, 2, 10},
    {-1, -1, 2, 30},
};

// One line of the table.
struct Result {
    std::string name;
    std::string what;
    double ns;                   // per frame (or per load)
    double goal;                 // 0: none
    int32_t against_decode;      // the ratio is to the bare decode, not the copy
    double unit;                 // > 0: the ratio is to this (a copy of one picture of the remaster's size)
};
static std::vector<Result> results;   // in the order first measured; a rerun replaces its line
static double copy_ns;                // one flip_512_384 between two Pictures in cache, the unit of the table
static double bank_copy_ns;           // one from each bank Picture in turn, as the scenes copy
static double decode_ns;              // the bare decode of all JPEG files

static const SceneCase* bench_case;   // the scene being timed
static int32_t bench_scene;           // its number 1..10
static benchmark::State* bench_state;
static int32_t in_scene;              // frames the scene has drawn in this run
static int32_t stop;                  // ends the run at the next key test
static int64_t timed_from, timed_to;  // first and last KeepRunning of the run
static PlayStatus next_status;        // what the next poll returns

static FrameLoop loop;               // the scene chain's pictures, and the calls below
static Picture ring_start[4];         // the ring's pictures as loaded: scene 1 fades them in place
static std::vector<std::string> jpeg_files;   // every JPEG file of the data tree
static Picture scratch;               // the bare decode's destination
static uint8_t row_buffer[4096 * 3];  // one decoded row

// ---- internal helpers ----

static void record(const std::string& name, const std::string& what, double ns, double goal, int32_t vs_decode,
                   double unit = 0)
{
    for (Result& r : results)
        if (r.name == name) {
            r.ns = ns;
            return;
        }
    results.push_back({name, what, ns, goal, vs_decode, unit});
}

// Runs a body once per iteration and records its mean time.
template <typename Body>
static void timed_loop(benchmark::State& state, const std::string& name, const std::string& what, Body body)
{
    int64_t t0 = clock_ns();
    for (auto _ : state)
        body();
    double ns = (double)(clock_ns() - t0) / (double)state.iterations();
    record(name, what, ns, 0, 0);
}

// The loaders' lines go nowhere while they are timed over and over.
static int quiet_stdout()
{
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int saved = null >= 0 ? stdout_redirect(null) : -1;
    if (null >= 0)
        close(null);
    return saved;
}

static void loud_stdout(int saved)
{
    if (saved >= 0)
        stdout_restore(saved);
}

static void list_jpegs(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> found;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0)
            found.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    jpeg_files.insert(jpeg_files.end(), found.begin(), found.end());
}

// libjpeg as plainly as it goes: default parameters, one row at a time into
// the scratch Picture, no colour order change.
static void bare_decode(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "molvern-bench: cannot open '%s' (%s)\n", path, std::strerror(errno));
        std::exit(1);
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    size_t stride = (size_t)cinfo.output_width * cinfo.output_components;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = row_buffer;
        jpeg_read_scanlines(&cinfo, &row, 1);
        size_t at = (size_t)(cinfo.output_scanline - 1) * stride;
        if (stride <= sizeof row_buffer && at + stride <= sizeof scratch)
            std::memcpy(scratch + at, row_buffer, stride);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
}

// The demo's start-up load; a failure ends the benchmark as it would end the
// demo.
static void load_assets()
{
    Report report;
    if (load_objects(&report) || load_pictures(&report)) {
        report_print(&report, "molvern-bench");
        std::exit(report.status);
    }
}

// Everything load_objects and load_pictures made from the heap, given back
// so that they can run again.
static void release_assets()
{
    release_meshes();
    free_object(&mesh_distlogo);
    for (Sprite* s : all_sprites) {
        std::free(s->pixels);
        s->pixels = nullptr;
    }
}

// ---- the scene chain's hooks ----

static void bench_status(FrameLoop* loop)
{
    loop->status = next_status;
}

static int bench_key(FrameLoop*)
{
    return stop;
}

static PlayStatus entry_status(int32_t scene)
{
    const SceneCase& c = scene_cases[scene - 1];
    PlayStatus s = {scene_table[scene - 1].busiest, 0, 0, c.sync_first};
    return s;
}

// Called after each frame's poll.  While the chain is short of the scene
// being timed, each poll carries the next scene's position, so every earlier
// scene draws exactly one frame.
static void bench_frame(FrameLoop*, int32_t scene)
{
    if (scene == bench_scene) {
        in_scene++;
        if (in_scene > bench_case->warmup && !stop) {
            int64_t t = clock_ns();
            if (in_scene == bench_case->warmup + 1)
                timed_from = t;
            timed_to = t;
            if (!bench_state->KeepRunning())
                stop = 1;
        }
    }
    int32_t upcoming = scene < bench_scene ? scene + 1 : scene;   // the last poll moved the chain on
    if (upcoming < bench_scene) {
        next_status = entry_status(upcoming + 1);
    } else {
        next_status = entry_status(bench_scene);
        int32_t sync = bench_case->sync_first + in_scene;
        next_status.sync = std::min(sync, bench_case->sync_last);
    }
}

// ---- benchmarks ----

static void bm_copy(benchmark::State& state)
{
    int64_t t0 = clock_ns();
    for (auto _ : state) {
        flip_512_384(loop.work, loop.display);
        benchmark::ClobberMemory();
    }
    copy_ns = (double)(clock_ns() - t0) / (double)state.iterations();
    record("copy", "flip_512_384 of one Picture (the unit)", copy_ns, 0, 0);
}

// The scenes copy a different Picture of the bank each time, mostly not in
// the cache: the same copy with its source going round the 41 entries.
static void bm_bank_copy(benchmark::State& state)
{
    int32_t i = 0;
    int64_t t0 = clock_ns();
    for (auto _ : state) {
        flip_512_384(picture_bank[i], loop.display);
        benchmark::ClobberMemory();
        i = i == BANK_ENTRIES - 1 ? 0 : i + 1;
    }
    bank_copy_ns = (double)(clock_ns() - t0) / (double)state.iterations();
    record("copy from the bank", "flip_512_384 from each of the 41 bank Pictures in turn", bank_copy_ns, 0, 0);
}

// The scene's frames timed in the chain; threads: how many draw (1 for the
// goals; 0 as MOLVERN_THREADS or the cores say), *used the count that did.
// The time of one frame, or -1 when the chain ended before it was timed.
static double time_scene(benchmark::State& state, int32_t scene, int32_t threads, int32_t* used)
{
    band_set_threads(threads);
    for (int i = 0; i < 4; i++)
        std::memcpy(picture_bank[i], ring_start[i], PICTURE_BYTES);
    bench_scene = scene;
    loop.zrows.fill = ZROWS_UNKNOWN;   // the object lines draw in the depth buffer too
    bench_case = &scene_cases[scene - 1];
    bench_state = &state;
    in_scene = 0;
    stop = 0;
    timed_from = timed_to = 0;
    next_status = entry_status(scene == 1 ? 1 : 2);
    loop.poll = bench_status;
    loop.stop = bench_key;
    loop.frame_done = bench_frame;
    run_scenes(&loop);
    *used = band_threads();
    band_set_threads(1);
    if (!stop) {
        state.SkipWithError("the scene chain ended before the frames were timed");
        return -1;
    }
    return (double)(timed_to - timed_from) / (double)state.iterations();
}

static void bm_scene(benchmark::State& state, int32_t scene, int32_t threads)
{
    int32_t used;
    double ns = time_scene(state, scene, threads, &used);
    if (ns < 0)
        return;
    if (threads == 1)
        record("scene " + std::to_string(scene), scene_table[scene - 1].name, ns, bench_case->goal, 0);
    else
        record("scene " + std::to_string(scene) + ", " + std::to_string(used) + " threads",
               "the same, objects drawn in row bands", ns, 0, 0);
}

// ---- the remaster's lines: each scene at a size, in copies of one
// picture of that size ----

enum { REMASTER_GOAL = 30 };   // copies of one picture of the size, one thread
// width, height, threads; the last size is the wide remaster's, its lines
// drawn from the wide set.
enum { WIDE_SIZE = 2 };
static const int32_t remaster_sizes[3][3] = {{1440, 1080, 2}, {2880, 2160, 8}, {1920, 1080, 2}};
static double remaster_copy_ns[3];

static void bm_remaster_copy(benchmark::State& state, int32_t size)
{
    size_t bytes = (size_t)remaster_sizes[size][0] * remaster_sizes[size][1] * 3;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    int64_t t0 = clock_ns();
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    remaster_copy_ns[size] = (double)(clock_ns() - t0) / (double)state.iterations();
}

static void bm_remaster(benchmark::State& state, int32_t scene, int32_t size, int32_t threads)
{
    int32_t w = remaster_sizes[size][0], h = remaster_sizes[size][1];
    std::vector<uint8_t> display((size_t)w * h * 3);
    uint8_t* exact_display = loop.display;
    int32_t wide = size == WIDE_SIZE;
    Report report;
    if (wide && load_remaster_assets(&report, 1)) {
        state.SkipWithError("no wide set in the remaster tree");
        load_remaster_assets(&report);
        return;
    }
    if (!remaster_start(&loop, w, h, wide)) {
        state.SkipWithError("no memory for the remaster");
        return;
    }
    loop.display = display.data();
    int32_t used;
    double ns = time_scene(state, scene, threads, &used);
    remaster_stop();
    if (wide)
        load_remaster_assets(&report);   // the other lines' 4:3 set again
    frame_loop_start(&loop, exact_display);
    if (ns < 0 || remaster_copy_ns[size] <= 0)
        return;
    std::string at = std::to_string(w) + " x " + std::to_string(h) + (wide ? " wide" : "");
    record("remaster " + at + ", scene " + std::to_string(scene) +
               (threads == 1 ? std::string() : ", " + std::to_string(used) + " threads"),
           scene_table[scene - 1].name, ns, threads == 1 && !wide ? (double)REMASTER_GOAL : 0.0, 0,
           remaster_copy_ns[size]);
}

// The paths a line can force: the fastest this processor has (the demo's),
// and the slower ones the tests compare it with.
static const char* const path_names[] = {"", ", plain path", ", SSE2 path"};

static void bm_fx(benchmark::State& state, int32_t which, int32_t path)
{
    int32_t phase = 0;
    static const char* const names[] = {"tunnel", "tunnel blended", "tube", "planes", "swinging tunnel"};
    fx_path = path;
    timed_loop(state, std::string("fx ") + names[which] + path_names[path], "one frame of the effect", [&] {
        switch (which) {
        case 0: fx_tunnel(picture_bank[36], loop.work, phase, 0, loop.work); break;
        case 1: fx_tunnel(picture_bank[39], loop.work, phase, 1, picture_bank[24]); break;
        case 2: fx_tube(picture_bank[36], loop.work, phase); break;
        case 3: fx_planes(picture_bank[39], loop.work, phase); break;
        default: fx_tunnel2(picture_bank[36], loop.work, phase); break;
        }
        phase = (int32_t)((uint32_t)phase + 1u);
        benchmark::ClobberMemory();
    });
    fx_path = 0;
}

// One object as its scene places it: transform, depth-buffer clear, draw,
// the angle moving each frame.
struct ObjectCase {
    const char* name;
    Mesh* mesh;
    int32_t texture;             // bank entry
    int32_t px, py, pz, remap;
};

static void bm_object(benchmark::State& state, int32_t which, int32_t path)
{
    static const ObjectCase cases[] = {
        {"skrott", &mesh_skrott, 37, 40, 40, 70, 1},     {"hodefon", &mesh_hodefon, 40, 0, 20, 35, 1},
        {"piss", &mesh_piss_a, 39, 0, 20, 813, 0},       {"distlogo", &mesh_distlogo, 40, 0, 0, 40, 1},
    };
    const ObjectCase& c = cases[which];
    c.mesh->texture = picture_bank[c.texture];
    int32_t t = 0;
    engine_path = path;
    timed_loop(state, std::string("object ") + c.name + path_names[path], "transform, z-buffer clear, draw", [&] {
        transform_object(c.px, c.py, c.pz, (int32_t)((uint32_t)t * 2u), t, t, c.mesh, loop.view, 0, 0, 0, c.remap);
        clear_zbuffer(loop.zbuffer, -65536);
        draw_object(*c.mesh, DRAW_TEXTURED, loop.work, loop.zbuffer);
        t = (int32_t)((uint32_t)t + 1u);
        benchmark::ClobberMemory();
    });
    engine_path = 0;
}

static void bm_decode(benchmark::State& state)
{
    int64_t t0 = clock_ns();
    for (auto _ : state)
        for (const std::string& f : jpeg_files)
            bare_decode(f.c_str());
    decode_ns = (double)(clock_ns() - t0) / (double)state.iterations();
    record("decode", std::to_string(jpeg_files.size()) + " JPEG files, bare libjpeg (the unit of the load)",
           decode_ns, 0, 0);
}

static void bm_load(benchmark::State& state)
{
    int saved = quiet_stdout();
    int64_t spent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        release_assets();
        state.ResumeTiming();
        int64_t t0 = clock_ns();
        load_assets();
        spent += clock_ns() - t0;
    }
    loud_stdout(saved);
    for (int i = 0; i < 4; i++)
        std::memcpy(ring_start[i], picture_bank[i], PICTURE_BYTES);
    record("load", "load_objects + load_pictures (start-up)", (double)spent / (double)state.iterations(),
           0, 1);
}

// The demo started as a person starts it, headless (SDL's dummy video and
// audio drivers), up to its first frame on the window: exec, the libraries,
// the music layer, the module, the objects and pictures, the display.
// tools/bench/firstframe.c, preloaded into it, writes the clock at that
// frame and ends it there.  The median of the runs.
static void bm_start(benchmark::State& state)
{
    std::vector<std::string> env;
    static const char* const ours[] = {"SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "LD_PRELOAD=", "MOLVERN_WAV=",
                                       "MOLVERN_FIRSTFRAME_FD=", "ASAN_OPTIONS="};
    for (char** e = environ; *e; e++) {
        bool replaced = false;
        for (const char* o : ours)
            replaced = replaced || std::strncmp(*e, o, std::strlen(o)) == 0;
        if (!replaced)
            env.push_back(*e);
    }
    for (const char* e : {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "LD_PRELOAD=" MOLVERN_FIRSTFRAME,
                          "MOLVERN_FIRSTFRAME_FD=3", "ASAN_OPTIONS=verify_asan_link_order=0"})
        env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char* argv[] = {(char*)"molvern", nullptr};
    std::vector<double> runs;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        int null = open("/dev/null", O_RDWR);
        // posix_spawn, not fork: a fork copies the page tables of this
        // process, which holds every asset of both trees by now, and that
        // copy (over 10 ms) would count as the demo's start.
        posix_spawn_file_actions_t acts;
        posix_spawn_file_actions_init(&acts);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_adddup2(&acts, null, fd);
        posix_spawn_file_actions_adddup2(&acts, fds[1], 3);
        pid_t pid = -1;
        int64_t t0 = clock_ns();
        if (posix_spawn(&pid, MOLVERN_DEMO, &acts, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&acts);
        close(fds[1]);
        close(null);
        char text[64] = "";
        size_t got = 0;
        ssize_t n;
        while (got < sizeof text - 1 && (n = read(fds[0], text + got, sizeof text - 1 - got)) != 0)
            if (n > 0)
                got += (size_t)n;
            else if (errno != EINTR)
                break;
        close(fds[0]);
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        long long at = std::strtoll(text, nullptr, 10);
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || at <= t0) {
            state.SkipWithError("the demo ended without showing a frame (" MOLVERN_DEMO ")");
            return;
        }
        runs.push_back((double)(at - t0));
    }
    std::sort(runs.begin(), runs.end());
    record("start", "exec to the first frame shown, headless (median of " + std::to_string(runs.size()) + ")",
           runs[runs.size() / 2], 0, 1);
}

// ---- the table ----

static std::string time_text(double ns)
{
    char text[32];
    if (ns >= 1e6)
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
    return text;
}

static std::string machine()
{
    std::string model = "unknown processor";
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "model name", 10) == 0) {
                const char* colon = std::strchr(line, ':');
                if (colon) {
                    model = colon + 2;
                    if (!model.empty() && model.back() == '\n')
                        model.pop_back();
                }
                break;
            }
        std::fclose(f);
    }
    return model + ", " + std::to_string(usable_processors()) + " of " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
        " logical processors usable";
}

static void print_table()
{
    std::printf("\nmolvern-bench on %s; headless; one thread unless a line says threads "
                "(the load decodes on %d).\n",
                machine().c_str(), start_threads());
    std::printf("One picture copy (flip_512_384, both Pictures in cache): %s; from the bank's Pictures in turn: %s.\n\n",
                time_text(copy_ns).c_str(), time_text(bank_copy_ns).c_str());
    for (int32_t size = 0; size <= WIDE_SIZE; size++)
        if (remaster_copy_ns[size] > 0)
            std::printf("The remaster's unit at %d x %d, one copy of a picture of that size: %s.\n\n",
                        remaster_sizes[size][0], remaster_sizes[size][1], time_text(remaster_copy_ns[size]).c_str());
    std::printf("| what | | time | x copy | x bank copy | goal | met (copy, bank copy) |\n"
                "| --- | --- | ---: | ---: | ---: | ---: | --- |\n");
    int32_t missed = 0;
    for (const Result& r : results) {
        if (r.name == "copy" || r.name == "copy from the bank")
            continue;
        double unit = r.unit > 0 ? r.unit : r.against_decode ? decode_ns : copy_ns;
        char ratio[32] = "-", bank[32] = "-", goal[32] = "", met[32] = "";
        if (unit > 0 && r.name != "decode")
            std::snprintf(ratio, sizeof ratio, "%.2f%s", r.ns / unit, r.against_decode ? " x decode" : "");
        if (bank_copy_ns > 0 && !r.against_decode && r.unit <= 0 && r.name != "decode")
            std::snprintf(bank, sizeof bank, "%.2f", r.ns / bank_copy_ns);
        if (r.goal > 0) {
            int32_t ok = r.ns / (r.unit > 0 ? r.unit : copy_ns) <= r.goal;
            // The remaster's lines have one unit only: the copy of a picture of their size.
            int32_t bank_ok = r.unit > 0 ? ok : bank_copy_ns > 0 && r.ns / bank_copy_ns <= r.goal;
            std::snprintf(goal, sizeof goal, "<= %g", r.goal);
            std::snprintf(met, sizeof met, "%s, %s", ok ? "yes" : "no", bank_ok ? "yes" : "no");
            missed += !bank_ok;
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", r.name.c_str(), r.what.c_str(),
                    time_text(r.ns).c_str(), ratio, bank, goal, met);
    }
    if (missed)
        std::printf("\n%d goal%s missed (the goals count copies from the bank, as the scenes copy).\n", missed,
                    missed == 1 ? "" : "s");
}

// ---- entry ----

static void print_help()
{
    std::fputs("usage: molvern-bench [BENCHMARK FLAGS...]\n"
               "Times one frame of each scene, each ray-cast effect and each object draw as a\n"
               "multiple of one picture copy, and the start-up load; run it in a data tree, e.g.\n"
               "cd build/data && ../molvern-bench.  MOLVERN_THREADS sets the threads of the\n"
               "row-band lines.  An unknown flag ends with status 64.\n"
               "\n"
               "  --help, -h    this text, then the benchmark library's flags\n"
               "  --version     the version\n"
               "\n"
               "The benchmark library's flags:\n",
               stdout);
    benchmark::PrintDefaultHelp();
}

int main(int argc, char** argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::printf("molvern-bench %s\n", MOLVERN_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    for (int i = 1; i < argc; i++)
        if (!std::strcmp(argv[i], "-h"))
            argv[i] = (char*)"--help";   // the library knows only the long form
    benchmark::Initialize(&argc, argv, print_help);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 64;
    if (access("molvern6.xm", R_OK) != 0 || access("jpg", R_OK) != 0 || access("asc", R_OK) != 0) {
        std::fprintf(stderr, "molvern-bench: run it in a data tree (molvern6.xm, asc/, jpg/), "
                             "e.g. cd build/data && ../molvern-bench\n");
        return 1;
    }
    int saved = quiet_stdout();
    load_assets();
    loud_stdout(saved);
    // The remaster's lines draw from the remaster tree; without it they are
    // left out, and the rest is measured.
    Report remaster_report;
    int32_t remaster_tree = load_remaster_assets(&remaster_report) == 0;
    if (!remaster_tree)
        std::fprintf(stderr, "molvern-bench: %s: %s; the remaster's lines are skipped\n", remaster_report.file,
                     remaster_report.reason);
    for (int i = 0; i < 4; i++)
        std::memcpy(ring_start[i], picture_bank[i], PICTURE_BYTES);
    list_jpegs("jpg");
    list_jpegs("jpg/film");
    frame_loop_start(&loop, host_display_open_null());

    benchmark::RegisterBenchmark("copy", bm_copy);
    benchmark::RegisterBenchmark("copy/bank", bm_bank_copy);
    band_set_threads(1);
    for (int32_t s = 1; s <= SCENES; s++)
        benchmark::RegisterBenchmark(("scene/" + std::to_string(s)).c_str(), bm_scene, s, 1);
    for (int32_t s : {2, 4, 8, 9})   // the scenes that draw objects
        benchmark::RegisterBenchmark(("scene/" + std::to_string(s) + "/threads").c_str(), bm_scene, s, 0);
    static const char* const fx_names[] = {"tunnel", "tunnel_blend", "tube", "planes", "tunnel2"};
    for (int32_t i = 0; i < 5; i++)
        benchmark::RegisterBenchmark((std::string("fx/") + fx_names[i]).c_str(), bm_fx, i, 0);
    static const char* const object_names[] = {"skrott", "hodefon", "piss", "distlogo"};
    for (int32_t i = 0; i < 4; i++)
        benchmark::RegisterBenchmark((std::string("object/") + object_names[i]).c_str(), bm_object, i, 0);
    // The slower paths, for comparison: the filter picks them, e.g.
    // --benchmark_filter='fx/tunnel' or 'object/piss'.
    for (int32_t i = 0; i < 5; i++) {
        benchmark::RegisterBenchmark((std::string("fx/") + fx_names[i] + "/sse2").c_str(), bm_fx, i, 2);
        benchmark::RegisterBenchmark((std::string("fx/") + fx_names[i] + "/plain").c_str(), bm_fx, i, 1);
    }
    for (int32_t i = 0; i < 4; i++)
        benchmark::RegisterBenchmark((std::string("object/") + object_names[i] + "/plain").c_str(), bm_object, i, 1);
    for (int32_t size = 0; remaster_tree && size < 2; size++) {
        std::string at =
            "remaster/" + std::to_string(remaster_sizes[size][0]) + "x" + std::to_string(remaster_sizes[size][1]);
        benchmark::RegisterBenchmark((at + "/copy").c_str(), bm_remaster_copy, size);
        for (int32_t s = 1; s <= SCENES; s++) {
            benchmark::RegisterBenchmark((at + "/scene/" + std::to_string(s)).c_str(), bm_remaster, s, size, 1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((at + "/scene/" + std::to_string(s) + "/threads").c_str(), bm_remaster, s,
                                         size, remaster_sizes[size][2])
                ->Unit(benchmark::kMillisecond);
        }
    }
    // Wide at 1920 x 1080: one ray scene (the tube) and one picture scene
    // (the film under the credits), on one thread.
    if (remaster_tree) {
        benchmark::RegisterBenchmark("remaster/1920x1080/wide/copy", bm_remaster_copy, (int32_t)WIDE_SIZE);
        for (int32_t s : {4, 5})
            benchmark::RegisterBenchmark(("remaster/1920x1080/wide/scene/" + std::to_string(s)).c_str(), bm_remaster, s,
                                         (int32_t)WIDE_SIZE, 1)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("decode", bm_decode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load", bm_load)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("start", bm_start)->Unit(benchmark::kMillisecond)->Iterations(11);
    benchmark::RunSpecifiedBenchmarks();
    if (copy_ns <= 0 || bank_copy_ns <= 0) {
        // Filtered out: the units are still measured in this run.
        int64_t t0 = clock_ns();
        for (int i = 0; i < 4000; i++)
            flip_512_384(loop.work, loop.display);
        copy_ns = (double)(clock_ns() - t0) / 4000.0;
        t0 = clock_ns();
        for (int i = 0; i < 4100; i++)
            flip_512_384(picture_bank[i % BANK_ENTRIES], loop.display);
        bank_copy_ns = (double)(clock_ns() - t0) / 4100.0;
    }
    print_table();
    benchmark::Shutdown();
    return 0;
}
