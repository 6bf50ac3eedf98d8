// Asset loading: the picture bank, the single pictures, the sprites cut from
// four temporary sheets, and the five meshes.  Everything is loaded once,
// before the display is set up, in a fixed file order, and kept until exit.
#include "demo/demo.h"
#include "image/image.h"
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// ---- module state ----
// Each Picture on a cache line (as the display is), so that its copies run
// at one speed whatever the link puts before it.  The bank: 41 Pictures,
// indexed by the scenes; textures fill 196,608 bytes of theirs.
alignas(64) Picture picture_bank[BANK_ENTRIES];
alignas(64) Picture pic_molvern3, pic_bye, pic_nesehorn, pic_rose4u;   // one Picture each
Sprite creds_0, creds_1, creds_2, creds_3, creds_4;         // pixel blocks from the heap, never freed
Sprite sprites2_0, sprites2_1, sprites2_2, sprites2_3, sprites2_4, sprites2_5;
Sprite qman_0, qman_1, qman_2, qman_3;
Sprite lens_0, lens_1;
Mesh mesh_skrott, mesh_hodefon, mesh_piss_a, mesh_piss_b, mesh_distlogo;   // arrays from the heap
Sprite* const all_sprites[SPRITES] = {
    &creds_0,    &creds_1,    &creds_2,    &creds_3,    &creds_4,    &sprites2_0, &sprites2_1, &sprites2_2, &sprites2_3,
    &sprites2_4, &sprites2_5, &qman_0,     &qman_1,     &qman_2,     &qman_3,     &lens_0,     &lens_1,
};
Mesh* const all_meshes[MESHES] = {&mesh_skrott, &mesh_hodefon, &mesh_piss_a, &mesh_piss_b, &mesh_distlogo};
static Picture sheets[4];             // the four sprite sheets, decoded side by side, cut in order

// A sheet's rectangle: left and top inclusive, right and bottom exclusive.
struct Cut {
    Sprite* sprite;
    int32_t x1, y1, x2, y2;
};

// One file of the start-up load: where it goes (a sheet's sprites are cut
// from it afterwards), and how its decoding went.
struct PictureJob {
    const char* path;
    uint8_t* destination;
    const Cut* cuts;              // a sheet's rectangles, or null
    int count;
    int status;
    Report report;
    char warnings[512];           // libjpeg's warnings, said when the file's turn comes
    std::atomic<int> done;        // decoded (status, report and warnings set)
};

// FIRST_FILES: the first scene's pictures (the ring), the first in file order.
enum { PICTURE_FILES = 49, MAX_DECODERS = 7, FIRST_FILES = 4 };
static PictureJob jobs[PICTURE_FILES];    // the files in file order, filled by start_pictures
static int job_count;
static std::atomic<int> next_job;         // the first file no thread has taken
static std::thread decoders[MAX_DECODERS];   // decoding since start_pictures, joined by load_pictures
static int decoding;                      // start_pictures has run and load_pictures not yet

static const Cut creds_cuts[] = {
    {&creds_0, 0, 0, 270, 350},     {&creds_1, 330, 55, 490, 90},  {&creds_2, 300, 90, 490, 130},
    {&creds_3, 272, 140, 502, 180}, {&creds_4, 315, 195, 490, 230},
};
static const Cut sprites2_cuts[] = {
    {&sprites2_0, 30, 330, 490, 370}, {&sprites2_1, 30, 290, 486, 322},
    {&sprites2_2, 25, 250, 448, 281}, {&sprites2_3, 20, 205, 175, 242},
    {&sprites2_4, 314, 205, 480, 252}, {&sprites2_5, 265, 14, 462, 189},
};
static const Cut qman_cuts[] = {
    {&qman_0, 200, 5, 350, 45}, {&qman_1, 200, 55, 400, 95},
    {&qman_2, 183, 121, 460, 365}, {&qman_3, 0, 0, 170, 384},
};
static const Cut lens_cuts[] = {
    {&lens_0, 15, 185, 320, 290}, {&lens_1, 10, 305, 233, 377},
};

int load_objects(Report* report)
{
    std::printf(">>> for faen!!\n");
    degtbl();
    mekktbl();
    static const struct {
        const char* path;
        Mesh* mesh;
        int32_t bake_uv;
    } objects[] = {
        {"asc/skrott.asc", &mesh_skrott, 0}, {"asc/hodefon.asc", &mesh_hodefon, 0},
        {"asc/piss.asc", &mesh_piss_a, 1},   {"asc/piss.asc", &mesh_piss_b, 1},
        {"asc/distlogo.asc", &mesh_distlogo, 0},
    };
    for (const auto& o : objects)
        if (int status = load_asc(o.path, o.mesh, o.bake_uv, report))
            return status;
    return 0;
}

// Decodes the jobs from the shared counter on, one at a time, until none is
// left.  Each file has its own destination, so the order in which they are
// decoded changes no byte.
static void decode_one(PictureJob* j)
{
    j->status = loadjpg(j->path, j->destination, PICTURE_BYTES, nullptr, nullptr, &j->report, j->warnings,
                        sizeof j->warnings);
    j->done.store(1, std::memory_order_release);
}

static void decode_jobs(PictureJob* jobs, int n, std::atomic<int>* next)
{
    for (int i; (i = next->fetch_add(1)) < n;)
        decode_one(&jobs[i]);
}

// Decodes jobs from the shared counter on while it is below n, then waits
// for the ones below n that other threads have taken.
static void decode_first(int n)
{
    for (int i; next_job.load() < n && (i = next_job.fetch_add(1)) < job_count;)
        decode_one(&jobs[i]);
    for (int i = 0; i < n && i < job_count; i++)
        while (!jobs[i].done.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Every decoder stopped: at exit too, since a thread still running may not be
// destroyed.  The first is joined first: the others are its to start.
static void join_decoders()
{
    for (std::thread& t : decoders)
        if (t.joinable())
            t.join();
}

// The first decoder: starts the other helpers, then decodes.
static void first_decoder(int helpers)
{
    for (int t = 1; t < helpers; t++) {
        try {
            decoders[t] = std::thread(decode_jobs, jobs, job_count, &next_job);
        } catch (...) {
            break;
        }
    }
    decode_jobs(jobs, job_count, &next_job);
}

void start_pictures()
{
    if (decoding)
        return;
    // In file order; the textures fill their entries from the top end down.
    static const struct {
        const char* path;
        uint8_t* destination;     // or null for a sheet
        const Cut* cuts;
        int count;
    } files[] = {
        {"jpg/film/en.jpg", picture_bank[0], nullptr, 0},
        {"jpg/film/to.jpg", picture_bank[1], nullptr, 0},
        {"jpg/film/tre.jpg", picture_bank[2], nullptr, 0},
        {"jpg/film/fire.jpg", picture_bank[3], nullptr, 0},
        {"jpg/text02.jpg", picture_bank[40], nullptr, 0},
        {"jpg/text03.jpg", picture_bank[39], nullptr, 0},
        {"jpg/text09.jpg", picture_bank[38], nullptr, 0},
        {"jpg/text06.jpg", picture_bank[37], nullptr, 0},
        {"jpg/text05.jpg", picture_bank[36], nullptr, 0},
        {"jpg/creds.jpg", nullptr, creds_cuts, 5},
        {"jpg/molvern3.jpg", pic_molvern3, nullptr, 0},
        {"jpg/bye.jpg", pic_bye, nullptr, 0},
        {"jpg/sprites2.jpg", nullptr, sprites2_cuts, 6},
        {"jpg/nesehorn.jpg", pic_nesehorn, nullptr, 0},
        {"jpg/rose4u.jpg", pic_rose4u, nullptr, 0},
        {"jpg/qman.jpg", nullptr, qman_cuts, 4},
        {"jpg/lens.jpg", nullptr, lens_cuts, 2},
    };
    static char film1[20][16], film2[12][15];
    int n = 0, sheet = 0;
    auto add = [&](const char* path, uint8_t* destination, const Cut* cuts, int count) {
        PictureJob& j = jobs[n++];
        j.path = path;
        j.destination = destination;
        j.cuts = cuts;
        j.count = count;
        j.status = 0;
        j.report = {};
        j.warnings[0] = 0;
        j.done.store(0, std::memory_order_relaxed);
    };
    for (const auto& f : files)
        add(f.path, f.destination ? f.destination : sheets[sheet++], f.cuts, f.count);
    for (int k = 0; k < 20; k++) {          // the first film, 3a to 3t
        std::snprintf(film1[k], sizeof film1[k], "jpg/film/3%c.jpg", 'a' + k);
        add(film1[k], picture_bank[4 + k], nullptr, 0);
    }
    static const char second_film[] = "ACEGIKMOSUWY";
    for (int k = 0; k < 12; k++) {
        std::snprintf(film2[k], sizeof film2[k], "jpg/film/%c.jpg", second_film[k]);
        add(film2[k], picture_bank[24 + k], nullptr, 0);
    }

    job_count = n;
    next_job = 0;
    decoding = 1;

    // The files are decoded on start_threads() threads (MOLVERN_THREADS,
    // else the processors this process may use), at most seven besides the
    // caller's, which joins them in load_pictures; the first starts the
    // others, since starting a thread takes a while.  A thread that cannot
    // be started leaves its share to the others.
    static bool joined_at_exit;
    if (!joined_at_exit)
        joined_at_exit = std::atexit(join_decoders) == 0;
    int32_t threads = start_threads();
    int helpers = threads - 1 > MAX_DECODERS ? MAX_DECODERS : threads - 1;
    if (helpers && joined_at_exit) {
        try {
            decoders[0] = std::thread(first_decoder, helpers);
        } catch (...) {
        }
    }
}

int load_first_pictures(Report* report)
{
    start_pictures();
    decode_first(FIRST_FILES);
    for (int i = 0; i < FIRST_FILES && i < job_count; i++)
        if (jobs[i].status)
            return load_pictures(report);
    // A file that cannot be opened (missing, a FIFO, unreadable) is found
    // here, and then everything waits, so that the first failure in file
    // order is said before the display opens, as it always was.
    for (int i = FIRST_FILES; i < job_count; i++) {
        char reason[128];
        FILE* f = open_data_file(jobs[i].path, reason, sizeof reason);
        if (!f)
            return load_pictures(report);
        std::fclose(f);
    }
    return 0;
}

int load_pictures(Report* report)
{
    start_pictures();
    decode_jobs(jobs, job_count, &next_job);
    join_decoders();
    decoding = 0;
    int n = job_count;

    // The outcome as the files come in order: the first failure is the one
    // reported, and each sheet is cut before a later file's failure counts.
    // A file's warnings are said in its turn, as if it had just been read;
    // those of files after a failure are not, as those files would not have
    // been read.
    for (int i = 0; i < n; i++) {
        const PictureJob& j = jobs[i];
        if (j.warnings[0]) {
            std::fflush(stdout);
            std::fputs(j.warnings, stderr);
        }
        if (j.status) {
            if (report)
                *report = j.report;
            return j.status;
        }
        for (int k = 0; k < j.count; k++) {
            const Cut& c = j.cuts[k];
            if (int status = getsprite_vbe(c.x1, c.y1, c.x2, c.y2, c.sprite, j.destination, report))
                return status;
        }
    }
    return 0;
}

void sprite_cut(int32_t sprite, int32_t* sheet, int32_t rect[4])
{
    static const struct {
        const Cut* cuts;
        int count;
    } sheet_cuts[4] = {{creds_cuts, 5}, {sprites2_cuts, 6}, {qman_cuts, 4}, {lens_cuts, 2}};
    for (int s = 0; s < 4; s++)
        for (int k = 0; k < sheet_cuts[s].count; k++) {
            const Cut& c = sheet_cuts[s].cuts[k];
            if (c.sprite != all_sprites[sprite])
                continue;
            *sheet = s;
            rect[0] = c.x1, rect[1] = c.y1, rect[2] = c.x2, rect[3] = c.y2;
            return;
        }
}

void release_meshes()
{
    free_object(&mesh_piss_a);
    free_object(&mesh_piss_b);
    free_object(&mesh_hodefon);
    free_object(&mesh_skrott);
}
