// Shared by the fuzz targets: a scratch file for the loaders, which read
// from paths.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

// The input as a file the loaders can open by name: an anonymous file in
// memory (reached through /proc/self/fd), so that nothing is left on disk
// however the run ends.  Null when it cannot be made.
static inline const char* fuzz_scratch(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("molvern-fuzz", 0);
        if (fd < 0)
            return nullptr;
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != (ssize_t)size))
        return nullptr;
    return path;
}
