// The remaster's own assets: the remaster tree of the data tree (remaster/jpg,
// the demo's names at REMASTER_SCALE times the size; for the wide remaster
// the pictures and films that cover a frame from remaster/wide/jpg), decoded
// into blocks of their own, and the sprites cut from its sheets at
// REMASTER_SCALE times the demo's rectangles.
#include "demo/demo.h"
#include "image/image.h"
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

// ---- module state ----
enum { REMASTER_FILES = PIC_ROSE4U + 1 + 4, SHEET_FILES = 4 };   // the pictures and textures by id, then the sheets
static std::vector<uint8_t> blocks[REMASTER_FILES];   // each file's decoded pixels, kept until remaster_release
static Image pictures[PIC_ROSE4U + 1];                // by picture id; width 0 until loaded
static std::vector<uint8_t> sprite_pixels[SPRITES];
static Image sprites[SPRITES];
static int32_t loaded;

struct RemasterFile {
    char path[40];
    int32_t width, height;   // what the generator writes
    int32_t status;
    Report report;
};
static RemasterFile files[REMASTER_FILES];

static const char* const sheet_names[SHEET_FILES] = {"creds", "sprites2", "qman", "lens"};

// The file of picture id (0..PIC_ROSE4U) under the tree, and its size; wide:
// a picture that covers a frame from the wide set.
static void name_picture(int32_t id, int32_t wide, RemasterFile* f)
{
    static const char* const ring[4] = {"en", "to", "tre", "fire"};
    static const char* const textures[5] = {"text05", "text06", "text09", "text03", "text02"};   // ids 36..40
    static const char* const singles[4] = {"molvern3", "bye", "nesehorn", "rose4u"};
    const char* dir = wide ? "remaster/wide/jpg" : "remaster/jpg";
    int32_t w = (512 + (wide ? 2 * REMASTER_WIDE_EXTRA : 0)) * REMASTER_SCALE, h = 384 * REMASTER_SCALE;
    if (id < 4)
        std::snprintf(f->path, sizeof f->path, "%s/film/%s.jpg", dir, ring[id]);
    else if (id < 24)
        std::snprintf(f->path, sizeof f->path, "%s/film/3%c.jpg", dir, 'a' + (id - 4));
    else if (id < 36)
        std::snprintf(f->path, sizeof f->path, "%s/film/%c.jpg", dir, "ACEGIKMOSUWY"[id - 24]);
    else if (id < BANK_ENTRIES) {
        std::snprintf(f->path, sizeof f->path, "remaster/jpg/%s.jpg", textures[id - 36]);   // never wide
        w = h = 256 * REMASTER_SCALE;
    } else
        std::snprintf(f->path, sizeof f->path, "%s/%s.jpg", dir, singles[id - BANK_ENTRIES]);
    f->width = w;
    f->height = h;
}

// Decodes file i into its block; a file of another size than the
// generator's is refused, since the cuts and the scale rely on it.
static void decode(int32_t i)
{
    RemasterFile& f = files[i];
    std::vector<uint8_t>& b = blocks[i];
    try {
        b.assign((size_t)f.width * f.height * 3, 0);
    } catch (...) {
        f.status = report_fail(&f.report, 1, 0, f.path, "not enough memory", "%s: no memory for %d x %d pixels\n",
                               f.path, f.width, f.height);
        return;
    }
    int32_t w = 0, h = 0;
    f.status = loadjpg(f.path, b.data(), b.size(), &w, &h, &f.report);
    if (f.status == 0 && (w != f.width || h != f.height))
        f.status = report_fail(&f.report, 1, 0, f.path, "not the remaster tree's size",
                               "%s: %d x %d pixels, not %d x %d\n", f.path, w, h, f.width, f.height);
}

static void decode_from(std::atomic<int32_t>* next)
{
    for (int32_t i; (i = next->fetch_add(1)) < REMASTER_FILES;)
        decode(i);
}

int load_remaster_assets(Report* report, int32_t wide)
{
    remaster_release();
    for (int32_t id = 0; id <= PIC_ROSE4U; id++)
        name_picture(id, wide, &files[id]);
    for (int32_t s = 0; s < SHEET_FILES; s++) {
        RemasterFile& f = files[PIC_ROSE4U + 1 + s];
        std::snprintf(f.path, sizeof f.path, "remaster/jpg/%s.jpg", sheet_names[s]);
        f.width = 512 * REMASTER_SCALE;
        f.height = 384 * REMASTER_SCALE;
    }
    for (RemasterFile& f : files) {
        f.status = 0;
        f.report = Report{};
    }

    // Every file has its own block, so the order of decoding changes no byte.
    std::atomic<int32_t> next{0};
    std::vector<std::thread> helpers;
    unsigned cores = std::thread::hardware_concurrency();
    for (unsigned t = 1; t < (cores < 8 ? cores : 8); t++) {
        try {
            helpers.emplace_back(decode_from, &next);
        } catch (...) {
            break;   // the threads that started do the rest
        }
    }
    decode_from(&next);
    for (std::thread& t : helpers)
        t.join();

    // The first failure in file order is the one said; a missing file also
    // says how the tree is made.
    for (RemasterFile& f : files) {
        if (!f.status)
            continue;
        if (!std::strcmp(f.report.reason, std::strerror(ENOENT)))
            std::snprintf(f.report.reason, sizeof f.report.reason,
                          "%s (the remaster tree is written by molvern-assets --out DATA_DIR)", std::strerror(ENOENT));
        if (report)
            *report = f.report;
        int32_t status = f.status;
        remaster_release();
        return status;
    }

    for (int32_t id = 0; id <= PIC_ROSE4U; id++)
        pictures[id] = Image{blocks[id].data(), files[id].width, files[id].height};
    for (int32_t s = 0; s < SPRITES; s++) {
        int32_t sheet = 0, r[4] = {0, 0, 0, 0};
        sprite_cut(s, &sheet, r);
        const uint8_t* from = blocks[PIC_ROSE4U + 1 + sheet].data();
        int32_t x1 = r[0] * REMASTER_SCALE, y1 = r[1] * REMASTER_SCALE;
        int32_t w = (r[2] - r[0]) * REMASTER_SCALE, h = (r[3] - r[1]) * REMASTER_SCALE;
        int32_t sheet_width = 512 * REMASTER_SCALE;
        sprite_pixels[s].resize((size_t)w * h * 3);
        for (int32_t y = 0; y < h; y++)   // the demo's rectangles lie inside their sheets
            std::memcpy(&sprite_pixels[s][(size_t)y * w * 3], from + ((size_t)(y1 + y) * sheet_width + x1) * 3,
                        (size_t)w * 3);
        sprites[s] = Image{sprite_pixels[s].data(), w, h};
    }
    for (int32_t s = 0; s < SHEET_FILES; s++)
        std::vector<uint8_t>().swap(blocks[PIC_ROSE4U + 1 + s]);   // the sheets were only to cut from
    loaded = 1;
    return 0;
}

const Image* remaster_asset(int32_t kind, int32_t id)
{
    if (!loaded)
        return nullptr;
    if (kind == REMASTER_PICTURE)
        return id >= 0 && id <= PIC_ROSE4U ? &pictures[id] : nullptr;
    if (kind == REMASTER_SPRITE)
        return id >= 0 && id < SPRITES ? &sprites[id] : nullptr;
    return nullptr;
}

void remaster_release()
{
    loaded = 0;
    for (std::vector<uint8_t>& b : blocks)
        std::vector<uint8_t>().swap(b);
    for (std::vector<uint8_t>& p : sprite_pixels)
        std::vector<uint8_t>().swap(p);
    for (Image& i : pictures)
        i = Image{};
    for (Image& i : sprites)
        i = Image{};
}
