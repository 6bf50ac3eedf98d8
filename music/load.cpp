// Reading a module: the file into memory, the W reader and its guard over
// the bytes, short patterns completed, then libxmp's load of the cleaned
// copy; and the same read ahead on a thread of its own.
#include "music/music_local.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// What loading a module met, step by step, recorded without touching the
// layer's error state, so that the steps may run on another thread; the
// first step that failed is the failure, said by music_load_xm as it always
// was.
struct LoadSteps {
    std::string file;
    int open_failed, open_errno;   // open_data_file and its errno
    char reason[256];              // and its words
    int too_large;                 // more than 256 MiB
    int read_failed, read_errno;
    int scan_failed;   // xm_scan_sync, with why
    char why[200];
    int complete_failed;         // xm_complete_patterns
    int no_context;              // xmp_create_context
    int xmp_result, xmp_errno;   // xmp_load_module_from_memory and errno after it
    MusicModule* module;         // the module, when every step went well
};

// ---- module state ----
// The module read ahead (music_preload_xm): its steps, on their thread.
static LoadSteps preload;
static std::thread preload_thread;   // joinable while the preload has not been taken

// ---- internal helpers ----

static void load_steps(LoadSteps* s)
{
    const char* file = s->file.c_str();
    FILE* f = open_data_file(file, s->reason, sizeof s->reason);
    if (!f) {
        s->open_failed = 1;
        s->open_errno = errno;
        return;
    }
    // Whole file into memory, growing as it reads.
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    const size_t limit = 256u << 20;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data.size() + n > limit) {
            std::fclose(f);
            s->too_large = 1;
            return;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    s->read_failed = std::ferror(f);
    s->read_errno = errno;
    std::fclose(f);
    if (s->read_failed)
        return;

    MusicModule* m = new MusicModule();
    if (xm_scan_sync(data.data(), data.size(), &m->sync, s->why, sizeof s->why) != 0) {
        delete m;
        s->scan_failed = 1;
        return;
    }
    if (m->sync.short_patterns > 0) {
        std::vector<uint8_t> whole;
        if (xm_complete_patterns(data.data(), data.size(), &m->sync, &whole) != 0) {
            delete m;
            s->complete_failed = 1;
            return;
        }
        data.swap(whole);
    }
    m->ctx = xmp_create_context();
    if (!m->ctx) {
        delete m;
        s->no_context = 1;
        return;
    }
    s->xmp_result = xmp_load_module_from_memory(m->ctx, data.data(), (long)data.size());
    s->xmp_errno = errno;
    if (s->xmp_result != 0) {
        xmp_free_context(m->ctx);
        delete m;
        return;
    }
    m->status.store(player_pack_status(0, 0, 0, -1));
    m->last_sync = -1;
    s->module = m;
}

static void join_preload_at_exit()
{
    if (preload_thread.joinable())
        preload_thread.join();
}

// ---- routines ----

void music_preload_xm(const char* file)
{
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    (void)file;   // no threads: music_load_xm reads it
#else
    static bool at_exit;
    if (preload_thread.joinable() || !(at_exit || (at_exit = std::atexit(join_preload_at_exit) == 0)))
        return;
    preload = LoadSteps{};
    preload.file = file;
    try {
        preload_thread = std::thread(load_steps, &preload);
    } catch (...) {
        // music_load_xm reads it itself.
    }
#endif
}

int music_load_xm(const char* file, int32_t, void*, MusicModule** module)
{
    *module = nullptr;
    LoadSteps s{};
    if (preload_thread.joinable()) {
        preload_thread.join();
        s = preload;
        preload = LoadSteps{};
        if (s.file != file) {
            // Read ahead under another name: not this one.
            if (s.module)
                music_free_module(s.module);
            s = LoadSteps{};
        }
    }
    if (s.file.empty()) {
        s.file = file;
        load_steps(&s);
    }
    if (s.open_failed) {
        if (s.open_errno == ENOENT) {
            return music_error_missing(file, s.reason);
        }
        return music_error(MUSIC_ERR_OPEN, "Unable to open file %s: %s", file, s.reason);
    }
    if (s.too_large)
        return music_error(MUSIC_ERR_BADMODULE, "Invalid module file %s: larger than 256 MiB", file);
    if (s.read_failed)
        return music_error(MUSIC_ERR_READ, "Unable to read file %s: %s", file, std::strerror(s.read_errno));
    if (s.scan_failed)
        return music_error(MUSIC_ERR_BADMODULE, "Invalid module file %s: %s", file, s.why);
    if (s.complete_failed)
        return music_error(MUSIC_ERR_BADMODULE, "Invalid module file %s: a short pattern cannot be completed", file);
    if (s.no_context)
        return music_error_plain(MUSIC_ERR_NOMEM);
    if (s.xmp_result != 0) {
        errno = s.xmp_errno;
        return music_error_xmp(s.xmp_result, file);
    }
    *module = s.module;
    return 0;
}

int music_free_module(MusicModule* module)
{
    if (!module)
        return music_error_plain(MUSIC_ERR_BADARG);
    int err = music_stop(module);
    xmp_release_module(module->ctx);
    xmp_free_context(module->ctx);
    delete module;
    return err;
}
