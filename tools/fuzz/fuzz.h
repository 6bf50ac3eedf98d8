// Shared by the fuzz targets: the jump back from exit() (fuzz_exit.c) and a
// scratch file per process for the loaders, which read from paths.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" {
extern jmp_buf fuzz_exit_jump;
extern int fuzz_exit_armed;
extern int fuzz_exit_status;
void fuzz_close_jpeg_file(void);
}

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
