// Placeholder: these commands are not built yet.
#include "tools/probe/probe.h"
#include <cstdio>

int cmd_transform(int, char**)
{
    std::fprintf(stderr, "molvern-probe: transform is not built yet\n");
    return 70;
}

int cmd_draw(int, char**)
{
    std::fprintf(stderr, "molvern-probe: draw is not built yet\n");
    return 70;
}

int cmd_tri(int, char**)
{
    std::fprintf(stderr, "molvern-probe: tri is not built yet\n");
    return 70;
}

