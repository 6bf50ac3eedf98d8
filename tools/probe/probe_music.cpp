// Placeholder: these commands are not built yet.
#include "tools/probe/probe.h"
#include <cstdio>

int cmd_music(int, char**)
{
    std::fprintf(stderr, "molvern-probe: music is not built yet\n");
    return 70;
}

