// What the object engine's tests draw into and with: a picture and its
// z-buffer, and a texture of noise.
#pragma once
#include "engine3d/engine3d.h"
#include "video/video.h"
#include <cstdint>
#include <vector>

struct Screen {
    std::vector<uint8_t> pic = std::vector<uint8_t>(PICTURE_BYTES, 0);
    std::vector<int32_t> z = std::vector<int32_t>(ZBUFFER_ENTRIES, 0);
    const uint8_t* px(int x, int y) const { return &pic[(y * 512 + x) * 3]; }
    int32_t zat(int x, int y) const { return z[y * 512 + x]; }
    int drawn() const
    {
        int n = 0;
        for (int32_t e : z)
            n += e != 0;
        return n;
    }
    uint64_t hash() const
    {
        return fnv1a64(pic.data(), pic.size()) ^
               fnv1a64((const uint8_t*)z.data(), z.size() * 4) * 31;
    }
};

// A texture block whose bytes differ from their neighbours, so a wrong
// offset shows as a wrong colour.
inline std::vector<uint8_t> noise_texture(uint32_t seed)
{
    std::vector<uint8_t> t(PICTURE_BYTES);
    uint32_t s = seed;
    for (auto& b : t) {
        s = s * 1103515245u + 12345u;
        b = (uint8_t)(s >> 16);
    }
    return t;
}
