/*
 * Writes output files so that a regular file's name changes hands only after its data has been
 * written and closed, encodes pixels as PNG, and picks the folder for screenshots. A file starts
 * as a temporary sibling of its target, is filled through a stdio stream, and is then renamed into
 * place or deleted. An empty temporary name means the target is being written directly. Failures
 * of the file steps leave their reason in errno, so cleanup code saves it first.
 */
#include "output/output.h"
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- output files ----

int part_create(const char* path, char* tmp, size_t tmp_size)
{
    // A device or a FIFO already there (/dev/null, a pipe) is written as it
    // is: renaming a file over it would replace the device node itself.
    struct stat st;
    if (tmp_size > 0 && lstat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        // The empty name tells part_finish and shot_write that there is nothing to rename or
        // unlink.
        tmp[0] = 0;
        return open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    }
    // The temporary file sits beside the target, so the rename stays within one folder. "a.png"
    // gives 17 characters and needs a tmp_size of at least 18; the 5 passed below is the length of
    // ".part".
    if ((size_t)std::snprintf(tmp, tmp_size, "%s.XXXXXX.part", path) >= tmp_size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // mkostemps opens with O_CREAT | O_EXCL, which never follows a link.
    int fd = mkostemps(tmp, 5, O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    // The umask can only be read by setting it, so it is put back at once. It is read on the first
    // call only; later changes to it are not seen here.
    static const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    // mkostemps creates the file with mode 0600; this gives it the mode of an ordinary new file,
    // 0644 under a umask of 022.
    if (fchmod(fd, 0666 & ~mask) != 0) {
        int e = errno;
        close(fd);
        unlink(tmp);
        errno = e;
        return -1;
    }
    return fd;
}

FILE* part_open(const char* path, char* tmp, size_t tmp_size)
{
    int fd = part_create(path, tmp, tmp_size);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        int e = errno;
        close(fd);
        unlink(tmp);
        errno = e;
    }
    return f;
}

bool part_finish(FILE* file, const char* tmp, const char* path)
{
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    int e = errno;
    // fclose stands first in the condition so that the stream is closed even when the flush
    // failed.
    ok = std::fclose(file) == 0 && ok;
    if (ok && (!tmp[0] || std::rename(tmp, path) == 0))
        return true;
    // Still ok here means that the rename was what failed, so its errno is the one to report.
    if (ok)
        e = errno;
    if (tmp[0])
        unlink(tmp);
    errno = e ? e : EIO;
    return false;
}

// ---- formats ----

int stdout_redirect(int fd)
{
    // Text still buffered belongs to the old destination and must leave before descriptor 1
    // changes.
    std::fflush(stdout);
    int saved = dup(1);
    if (saved < 0)
        return -1;
    if (dup2(fd, 1) < 0) {
        int e = errno;
        close(saved);
        errno = e;
        return -1;
    }
    return saved;
}

bool stdout_restore(int saved)
{
    std::fflush(stdout);
    bool ok = dup2(saved, 1) >= 0;
    int e = errno;
    close(saved);
    errno = e;
    return ok;
}

static const char* png_who;

static void png_error_line(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "%scannot write PNG (%s)\n", png_who, message);
    // libpng does not allow an error handler to return; this jumps to the setjmp in png_pixels.
    png_longjmp(png, 1);
}

bool png_picture(FILE* file, const uint8_t* picture, const char* who)
{
    return png_pixels(file, picture, 512, 384, who);
}

bool png_pixels(FILE* file, const uint8_t* pixels, int32_t width, int32_t height, const char* who)
{
    // Nothing with a destructor may live in this frame: libpng's errors
    // leave it by longjmp.
    png_who = who;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_line, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);   // pictures hold blue, green, red
    // Rows are packed without padding: at width 512, row 2 starts at byte 3072.
    for (int32_t y = 0; y < height; y++)
        png_write_row(png, (png_bytep)(pixels + (size_t)y * width * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- screenshots ----

// The pictures folder as user-dirs.dirs names it: XDG_PICTURES_DIR="$HOME/x"
// or an absolute path.  Empty when the file says nothing (or names the home
// folder itself, its way of saying there is none).
static std::string pictures_from_user_dirs(const std::string& home)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string file = config && config[0] == '/' ? std::string(config) : home + "/.config";
    FILE* f = std::fopen((file + "/user-dirs.dirs").c_str(), "r");
    if (!f)
        return "";
    std::string found;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        const char key[] = "XDG_PICTURES_DIR=\"";
        if (std::strncmp(line, key, sizeof key - 1))
            continue;
        std::string v(line + sizeof key - 1);
        size_t quote = v.find('"');
        if (quote == std::string::npos)
            continue;
        v.resize(quote);
        if (v.compare(0, 5, "$HOME") == 0)
            v = home + v.substr(5);
        // The loop reads on, so the last matching line decides, even if it resets the result to
        // empty.
        found = v[0] == '/' && v != home && v != home + "/" ? v : "";
    }
    std::fclose(f);
    return found;
}

// `dir` is there as a folder, made (with its parent) when missing.
static bool make_dir(const std::string& dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Parents are made first, by recursion that stops before the root.
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dir(dir.substr(0, slash)))
        return false;
    // EEXIST covers another process making the folder after the stat above.
    return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

void shot_dir(const char* fallback, char* dir, size_t size)
{
    const char* env = std::getenv("XDG_PICTURES_DIR");
    const char* home = std::getenv("HOME");
    std::string pictures;
    if (env && env[0] == '/')
        pictures = env;
    else if (home && home[0] == '/') {
        pictures = pictures_from_user_dirs(home);
        if (pictures.empty())
            pictures = std::string(home) + "/Pictures";
    }
    std::string want = pictures + "/molvern";
    // Any failed test selects the fallback, which is neither created nor checked here.
    if (pictures.empty() || want.size() >= size || !make_dir(want) || access(want.c_str(), W_OK) != 0)
        want = fallback;
    std::snprintf(dir, size, "%s", want.c_str());
}

bool shot_write(const char* dir, const uint8_t* pixels, int32_t width, int32_t height, int64_t frame, char* path,
                size_t size)
{
    // Frame 42 becomes molvern-00042.png; larger numbers simply grow past five digits.
    if ((size_t)std::snprintf(path, size, "%s/molvern-%05lld.png", dir, (long long)frame) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    char tmp[4200];
    FILE* f = part_open(path, tmp, sizeof tmp);
    if (!f)
        return false;
    if (!png_pixels(f, pixels, width, height, "molvern: ")) {
        // png_pixels leaves the stream open on failure, so it is closed here before the partial
        // file is removed.
        std::fclose(f);
        if (tmp[0])
            unlink(tmp);
        errno = EIO;
        return false;
    }
    return part_finish(f, tmp, path);
}
