// Placeholder: these commands are not built yet.
#include "tools/probe/probe.h"
#include <cstdio>

int cmd_play(int, char**)
{
    std::fprintf(stderr, "molvern-probe: play is not built yet\n");
    return 70;
}

int cmd_smear(int, char**)
{
    std::fprintf(stderr, "molvern-probe: smear is not built yet\n");
    return 70;
}

