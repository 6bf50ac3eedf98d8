// The picture hash, the key-wait hook, reports and the data-file open.
#include "base/base.h"
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Small services the other rooms share, with failures handed back to the caller as values. A
// loader that gives up fills a Report through report_fail, and report_print later turns it into
// output; the two meet only in the Report's fields, where an empty file name means there is no
// file line to print. The hash carries its whole state in the value passed in and returned.
int (*key_wait_hook)();

int key_wait()
{
    return key_wait_hook ? key_wait_hook() : -1;
}

void counten_ble_0()
{
    std::fputs("counten ble 0\n", stdout);
    // Flushed before the wait, or the text could sit in the buffer while the hook waits for a key.
    std::fflush(stdout);
    key_wait();
}

uint64_t fnv1a64_more(uint64_t hash, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t fnv1a64(const uint8_t* data, size_t size)
{
    return fnv1a64_more(FNV1A64_START, data, size);
}

int report_fail(Report* r, int32_t status, int32_t to_stderr, const char* file, const char* reason,
                const char* text, ...)
{
    if (!r)
        return status;
    r->status = status;
    r->to_stderr = to_stderr;
    va_list ap;
    va_start(ap, text);
    // Cut to 511 characters and a terminator if longer.
    std::vsnprintf(r->text, sizeof r->text, text, ap);
    va_end(ap);
    std::snprintf(r->file, sizeof r->file, "%s", file ? file : "");
    std::snprintf(r->reason, sizeof r->reason, "%s", reason ? reason : "");
    return status;
}

void report_print(const Report* r, const char* program)
{
    std::fflush(stdout);   // the text and the line naming the file in the order they were said
    std::fputs(r->text, r->to_stderr ? stderr : stdout);
    std::fflush(r->to_stderr ? stderr : stdout);
    if (r->file[0])
        std::fprintf(stderr, "%s: %s: %s\n", program, r->file, r->reason);
}

static const char* file_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

FILE* open_data_file(const char* path, char* reason, size_t size)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // errno is saved first, since strerror, snprintf and close may change it before the caller
        // reads it.
        int e = errno;
        std::snprintf(reason, size, "%s", std::strerror(e));
        errno = e;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        std::snprintf(reason, size, "%s", std::strerror(e));
        close(fd);
        errno = e;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        std::snprintf(reason, size, "not a regular file (%s)", file_kind(st.st_mode));
        close(fd);
        // No system call has failed here, so errno is set by hand.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    FILE* f = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        f = fdopen(fd, "rb");
    // Null after a failed fcntl or fdopen, with the descriptor still ours to close; on success the
    // stream owns it and fclose closes it.
    if (!f) {
        int e = errno;
        std::snprintf(reason, size, "%s", std::strerror(e));
        close(fd);
        errno = e;
    }
    return f;
}

int32_t env_int(const char* who, const char* name, int32_t fallback, int32_t lo, int32_t hi, const char* note)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // errno catches a number too large for long, *end trailing text such as "4x". The range is
    // tested before narrowing, and nothing is clamped: with 1 to 64, "65" gives the fallback,
    // which may itself lie outside the range.
    if (errno || *end || v < lo || v > hi) {
        std::fprintf(stderr, "%s: ignoring %s='%s' (a whole number from %d to %d%s%s)\n", who, name, text, (int)lo,
                     (int)hi, note ? "; " : "", note ? note : "");
        return fallback;
    }
    return (int32_t)v;
}
