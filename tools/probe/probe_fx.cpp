// Probe command over the ray-cast effects.
#include "tools/probe/probe.h"
#include "effects/effects.h"
#include "video/video.h"
#include <cstring>
#include <vector>

// Runs one named effect at a given phase over a texture and writes the resulting picture, checking
// the name, phase and argument combination before any file is read.
int cmd_fx(int argc, char** argv)
{
    const char* usage = "fx NAME PHASE TEXTURE OUT [BLEND BACKGROUND]";
    expect_args(argc, 4, 6, usage);
    // Five arguments lie within the range of 4 to 6 but would give BLEND without its BACKGROUND.
    if (argc == 6)
        usage_error("usage: molvern-probe %s (BLEND and BACKGROUND go together)", usage);
    const char* name = argv[1];
    int32_t phase = arg_int(argv[2]);
    int32_t fx = fx_by_name(name);
    if (fx < 0)
        usage_error("molvern-probe: fx: unknown effect '%s' (tunnel, tube, planes or tunnel2)", name);
    if (phase < 0)
        usage_error("molvern-probe: fx: the phase must not be negative (%d)", phase);
    if (argc == 7 && fx != FX_TUNNEL)
        usage_error("molvern-probe: fx: only the tunnel blends over a background");
    int32_t blend = argc == 7 ? arg_int(argv[5]) : 0;
    std::vector<uint8_t> texture = read_texture(argv[3]);
    std::vector<uint8_t> background;
    if (argc == 7)
        background = read_picture(argv[6]);
    // Bytes the effect leaves unwritten reach OUT as 0x5a, so this fill value is part of the
    // output.
    std::vector<uint8_t> dest(PICTURE_BYTES, 0x5a);
    degtbl();
    mekktbl();
    fx_run(fx, texture.data(), dest.data(), phase, blend, argc == 7 ? background.data() : nullptr);
    write_whole(argv[4], dest.data(), dest.size());
    return 0;
}
