// The four effects by number and by name, for the programs that pick one
// from a command line or a table.
#include "effects/effects.h"
#include <cstring>

const char* const fx_names[FX_COUNT] = {"tunnel", "tube", "planes", "tunnel2"};

int32_t fx_by_name(const char* name)
{
    for (int32_t i = 0; i < FX_COUNT; i++)
        if (!std::strcmp(name, fx_names[i]))
            return i;
    return -1;
}

void fx_run(int32_t fx, const uint8_t* texture, uint8_t* dest, int32_t phase, int32_t blend,
            const uint8_t* background)
{
    switch (fx) {
    case FX_TUNNEL: fx_tunnel(texture, dest, phase, blend, background ? background : dest); break;
    case FX_TUBE: fx_tube(texture, dest, phase); break;
    case FX_PLANES: fx_planes(texture, dest, phase); break;
    case FX_TUNNEL2: fx_tunnel2(texture, dest, phase); break;
    }
}
