// Shared by the fuzz targets: a scratch file per process for the loaders,
// which read from paths.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

static inline const char* fuzz_scratch(const char* suffix, const uint8_t* data, size_t size)
{
    static std::string path;
    if (path.empty())
        path = "/tmp/molvern-fuzz-" + std::to_string(getpid()) + suffix;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return nullptr;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path.c_str();
}
