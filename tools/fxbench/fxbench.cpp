// fxbench [FRAMES [PATH [EFFECT]]]: times one frame of each ray-cast effect
// (grid pass and pixel pass) against one flip_512_384 of a Picture in the
// same run, for the fastest pixel pass this processor runs and for the SSE2
// and plain ones, and prints the ratios.  The first frame of each run is not
// timed.  PATH (fastest, sse2, plain) and EFFECT (0 tunnel, 1 tunnel
// blending, 2 tube, 3 planes, 4 tunnel2) narrow the runs, e.g. to count
// instructions with valgrind --tool=callgrind --toggle-collect='fx_pixels*'.
#include "effects/effects.h"
#include "effects/effects_local.h"
#include "video/video.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---- module state ----
static Picture work;            // the frame being drawn
static Picture background;      // the tunnel's blend background, and the flip's source
static Picture texture;         // 256 x 256 texels at the start

static double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static void frame(int effect, int32_t phase)
{
    // 0 the tunnel, 1 the tunnel blended, then the tube, the planes, the swinging tunnel.
    if (effect <= 1)
        fx_run(FX_TUNNEL, texture, work, phase, effect, effect ? background : work);
    else
        fx_run(effect - 1, texture, work, phase, 0, nullptr);
}

int main(int argc, char** argv)
{
    static const char* names[] = {"tunnel", "tunnel blend", "tube", "planes", "tunnel2"};
    static const char* paths[] = {"fastest", "plain", "sse2"};
    int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    int only_path = -1, only_effect = argc > 3 ? std::atoi(argv[3]) : -1;
    if (argc > 2)
        for (int k = 0; k < 3; k++)
            if (!std::strcmp(argv[2], paths[k]))
                only_path = k;
    if (argc > 4 || frames < 1 || (argc > 2 && only_path < 0) || only_effect > 4 ||
        (argc > 3 && only_effect < 0)) {
        std::fprintf(stderr, "usage: fxbench [FRAMES [fastest|sse2|plain [0..4]]]\n");
        return 64;
    }
    degtbl();
    mekktbl();
    uint32_t x = 1;
    for (int i = 0; i < PICTURE_BYTES; i++) {
        x = x * 1103515245u + 12345u;
        texture[i] = (uint8_t)(x >> 24);
        background[i] = (uint8_t)(i / 1536);
    }
    std::printf("%d frames each; ratio = effect frame / flip_512_384 (median, best)\n", frames);
    for (int path : {0, 2, 1}) {
        if (only_path >= 0 && path != only_path)
            continue;
        fx_path = path;
        for (int e = 0; e < 5; e++) {
            if (only_effect >= 0 && e != only_effect)
                continue;
            std::vector<double> t_fx, t_flip;
            for (int f = 0; f <= frames; f++) {
                double t0 = seconds();
                flip_512_384(background, work);
                double t1 = seconds();
                frame(e, f + 2);
                double t2 = seconds();
                if (f == 0)
                    continue;
                t_flip.push_back(t1 - t0);
                t_fx.push_back(t2 - t1);
            }
            double flip = median(t_flip), fx = median(t_fx);
            double best_flip = *std::min_element(t_flip.begin(), t_flip.end());
            double best_fx = *std::min_element(t_fx.begin(), t_fx.end());
            std::printf("%-8s %-13s flip %6.1f us  frame %7.1f us  ratio %6.2f   best %6.2f\n", paths[path],
                        names[e], flip * 1e6, fx * 1e6, fx / flip, best_fx / best_flip);
        }
    }
    fx_path = 0;
    return 0;
}
