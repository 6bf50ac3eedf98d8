// libFuzzer target: loadjpg on arbitrary bytes into a block of exactly its
// capacity, so that a row written past the end is caught at once.
#include "image/image.h"
#include "base/base.h"
#include "tools/fuzz/fuzz.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzz_scratch(data, size);
    if (!path)
        return 0;
    // Two capacities: a Picture, and a texture-sized block that most
    // pictures overflow.
    size_t capacity = (size & 1) ? PICTURE_BYTES : 196608;
    uint8_t* block = (uint8_t*)std::malloc(capacity);
    int32_t w = -1, h = -1;
    Report report;
    int status = loadjpg(path, block, capacity, &w, &h, &report);
    if (status == 0 && (uint64_t)w * (uint64_t)h * 3 > capacity)
        std::abort();
    if (status != 0 && status != 1)
        std::abort();   // every bad picture ends with status 1
    std::free(block);
    return 0;
}
