// base: what every room of the program stands on: the one float-to-integer
// conversion, the sizes and layouts of the Picture and the depth buffer, the
// trigonometric tables and the table rotation, the vector helpers, the
// picture hash, the clock, the hook through which a diagnostic waits for a
// key, and the row-band pool that runs one routine on several bands of a picture at once.
//
// Conventions of the whole program, written here once:
//  - A Picture is 512 x 384 pixels, 3 bytes each in the order blue, green,
//    red, rows of exactly 1,536 bytes, 589,824 bytes in all, no header.  Pixel
//    (x, y) starts at byte (y * 512 + x) * 3; x grows to the right, y
//    downward.  The display's frame buffer has the same layout, so presenting
//    is one straight copy.
//  - A Picture-sized block may hold a smaller image at its start: a 256 x 256
//    texture in rows of 768 bytes (196,608 bytes); such a block is never
//    presented.
//  - The depth buffer (ZBuffer) has one signed 32-bit entry per pixel, in the
//    Picture's order; 0 = empty, a drawn pixel holds its depth key 1..65535,
//    larger is nearer.
//  - A vector is three consecutive 32-bit floats x, y, z.  A value "rounded to
//    float" is stored into a float at exactly that point, because the
//    pictures depend on it; the rest is double with explicit casts.
//  - Float to integer conversion always goes through ftoi().
//
// The layers: base; music -> base; host -> music, base; video -> host, base;
// raster, image, engine3d, effects, output -> base; remaster -> engine3d,
// base; demo -> all of them but output; the programs, tools and tests on top.
// A room includes only its own headers and those of the rooms below it, and
// the build enforces it.
//
// State: the tables (filled once by degtbl and mekktbl), the key-wait hook,
// and the row-band pool's helper threads and thread count.
//
// Errors, the one style of every room that loads files: a routine that can
// fail returns 0 or the exit status the program ends with when it gives up,
// and fills a Report with what to say (stb's way).  No room below the demo
// and the tools ends the program or prints a failure that it returns: the
// demo, the probe and the renderer decide what to print and with which
// status to end.  What a room handles itself and goes on from is said where
// it happens, on standard error: a setting it ignores (env_int here), and in
// the host what the platform refused (a window, a renderer, fullscreen, the
// frame texture: "display: ..."), which no caller could say better.
// Nothing else here can fail.
#pragma once
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every build must give the same bytes: plain IEEE single and double
// arithmetic, each operation rounded in its own type (cmake/numerics.cmake
// sets the flags and refuses the ones that break this).
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "molvern must not be built with -ffast-math or -ffinite-math-only: they change the pictures"
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "molvern needs float and double evaluated in their own precision (FLT_EVAL_METHOD 0): on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

// --- float to integer, and rounding to float ---
// Truncates toward zero; NaN, infinities and values outside the signed 32-bit
// range give -2147483648 (what the x86 conversion instruction gives).  The
// one conversion every routine uses: a bare cast of such a value is undefined.
static inline int32_t ftoi(double d)
{
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT32_MIN;
    return (int32_t)d;
}

// d rounded to float, as a value the optimiser must take as unknown.  Where
// a routine rounds to float and then computes on with that float, it takes
// the float from here: GCC 11 and 12, after vectorising, fold the widening
// of a just-narrowed value back into the unrounded double and change the
// pictures at -O3.  The empty asm costs nothing but keeps the rounding.
static inline float fround(double d)
{
    float f = (float)d;
#if defined(__x86_64__) || defined(__i386__)
    __asm__("" : "+x"(f));
#elif defined(__aarch64__)
    __asm__("" : "+w"(f));
#else
    volatile float held = f;
    f = held;
#endif
    return f;
}

// --- sizes ---
enum { PICTURE_BYTES = 589824 };
typedef uint8_t Picture[PICTURE_BYTES];
enum { ZBUFFER_ENTRIES = 512 * 384 };
typedef int32_t ZBuffer[ZBUFFER_ENTRIES];

// --- tables (tables.cpp) ---
// Angles of rotate_512 are in 1/512 turn; of sin_deg / cos_deg in whole
// degrees, with 256 = 1.0.
extern float sin_512[513];      // sine at the float sum of i steps of 2pi/512; entry 512 stays 0
extern float cos_512[513];
extern int32_t sin_deg[361];    // 256 x sine of i degrees, truncated
extern int32_t cos_deg[361];
extern const int32_t sintab255[256];   // 255 x sin(2 pi i / 256), truncated
extern const int32_t costab127[256];   // 127 x cos(2 pi i / 255), rounded
extern int32_t mekktbl_counter;        // mekktbl's entry counter after the build (512)
extern float mekktbl_angle;            // and its float accumulator (6.2831993)

void degtbl();                  // fills sin_deg, cos_deg
void mekktbl();                 // fills sin_512, cos_512 entries 0..511
// Turns src by three table angles into dst (dst may be src).  Each stage is a
// reflection, not a rotation: angles 0, 0, 0 give (-x, y, z).
void rotate_512(int32_t a1, int32_t a2, int32_t a3, const float* src, float* dst);

// --- vectors (vector.cpp) ---
void vec_normalize(float* v);   // to unit length in place; a zero vector stays zero
void vec_cross(float* result, float d1x, float d1y, float d1z,
               float d2x, float d2y, float d2z);   // d1 x d2, all read before writing

// --- the picture hash (base.cpp) ---
uint64_t fnv1a64(const uint8_t* data, size_t size);   // 64-bit FNV-1a: how pictures are compared and kept as golden hashes
// The same hash over bytes that come in pieces: start from FNV1A64_START
// and feed each piece in order; fnv1a64 of the pieces joined is the result.
enum : uint64_t { FNV1A64_START = 0xcbf29ce484222325ull };
uint64_t fnv1a64_more(uint64_t hash, const uint8_t* data, size_t size);

// --- reports (base.cpp) ---
struct Report {
    int32_t status;        // 0: no failure; else the exit status the program ends with
    int32_t to_stderr;     // the text's stream: 0 standard output, 1 standard error
    char text[512];        // the system's own words, exactly, newline included; "" for a silent ending
    char file[256];        // the file the failure concerns; "" when none
    char reason[256];      // why, in plain words: "No such file or directory"
};
// Fills r (when not null) and returns status.  text is a printf format.
int report_fail(Report* r, int32_t status, int32_t to_stderr, const char* file, const char* reason,
                const char* text, ...) __attribute__((format(printf, 6, 7)));
// What a program says of a failure: the text on its stream, then, when a
// file is named, "program: file: reason" on standard error.
void report_print(const Report* r, const char* program);

// --- data files (base.cpp) ---
// Opens a data file for reading, only if it is a regular file: the open does
// not block (a FIFO with no writer, a device), the type is checked on the open
// descriptor, and blocking reads are restored before the stream is returned.
// Null otherwise, with errno set and reason[0..size) saying why ("No such
// file or directory", "not a regular file (a FIFO)").
FILE* open_data_file(const char* path, char* reason, size_t size);

// --- settings from the environment (base.cpp) ---
// A whole number from the environment variable name, or fallback when it is
// unset or empty.  A value that is not a whole number from lo to hi is
// ignored, and standard error says so as "WHO: ignoring NAME='TEXT' (a whole
// number from LO to HI)", with "; NOTE" before the parenthesis closes when a
// note is given.
int32_t env_int(const char* who, const char* name, int32_t fallback, int32_t lo, int32_t hi,
                const char* note = nullptr);

// --- the clock (clock.cpp) ---
// The monotonic clock in nanoseconds: the one clock every wait, frame pace
// and timing of the programs reads.
int64_t clock_ns();

// --- the key-wait hook (base.cpp) ---
// A diagnostic that stops for the viewer ("counten ble 0") waits through
// this hook.  The programs point it at the host's keyboard (host_read_key);
// while it is null the wait returns at once, so a room below the host never
// needs the host to link.
extern int (*key_wait_hook)();
int key_wait();                 // the hook's value, -1 when no hook is set
// The objects' diagnostic (a vertex no face uses, a texture remap that
// meets one): "counten ble 0" on standard output, then one key through the
// hook, read and discarded.
void counten_ble_0();

// --- row bands (bands.cpp) ---
// A routine that does band `band` of `bands` of a job (0 <= band < bands).
// The bands of one job must write disjoint bytes and read nothing another
// band writes; then the result is the same for any count, one included.
typedef void (*BandWork)(void* job, int32_t band, int32_t bands);
// Runs work(job, b, n) for every b < n, n = band_threads() (fewer if the
// system gives fewer threads), band 0 on the calling thread and the rest on
// the pool's helpers, and returns when all are done.  A call from inside a
// band, or from a second thread while a job is out, runs work(job, 0, 1)
// on the calling thread instead.  The helpers are started at the first call
// that needs them and never stopped.
void run_bands(BandWork work, void* job);
// The same with count bands (1..64) shared out between the threads, each
// thread taking a share of neighbouring bands first: for work that is not
// spread evenly over the rows.  One thread still runs work(job, 0, 1).
void run_bands_n(BandWork work, void* job, int32_t count);
void band_start();                  // starts the helpers in the background: the first job need not wait for them
void band_set_threads(int32_t n);   // n threads from the next job on (1..64); 0: as MOLVERN_THREADS says
// The count: MOLVERN_THREADS (1..64), else the processors the process may
// use (usable_processors) up to 4.  The threads a program starts for the
// work of its frames (bands, converters) are counted against it.
int32_t band_threads();
// Before the first band_threads: without MOLVERN_THREADS, the processors
// less spare (1 at least) up to most (1..64) instead.
void band_set_default(int32_t most, int32_t spare = 0);
// The threads for the work done once before the frames (the start-up
// decoders): MOLVERN_THREADS, else the processors the process may use, up
// to 8.
int32_t start_threads();
// The processors this process may run on, 1 at least: those of its affinity
// mask (taskset, a container's cpuset), fewer when its cgroup's CPU quota
// (cpu.max, at its level or any above) allows less time; not the machine's
// count.  Read once.
int32_t usable_processors();
// The processors a cgroup's cpu.max text ("QUOTA PERIOD", "max PERIOD")
// allows: QUOTA / PERIOD rounded up, or 0 for no limit or a text that is
// not of that form.
int32_t quota_processors(const char* text);
// memcpy(dst, src, bytes) for blocks that do not overlap, a large one cut
// into bands on the pool: a Picture is copied several times a frame, and one
// thread does not reach the memory's speed.
void copy_bands(void* dst, const void* src, size_t bytes);
void fill_bands(void* dst, int byte, size_t bytes);   // memset the same way: the depth buffer's clear
