// Placeholder: these commands are not built yet.
#include "tools/probe/probe.h"
#include <cstdio>

int cmd_fx(int, char**)
{
    std::fprintf(stderr, "molvern-probe: fx is not built yet\n");
    return 70;
}

