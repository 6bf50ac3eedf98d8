// Placeholder: these commands are not built yet.
#include "tools/probe/probe.h"
#include <cstdio>

int cmd_line2(int, char**)
{
    std::fprintf(stderr, "molvern-probe: line2 is not built yet\n");
    return 70;
}

int cmd_line8(int, char**)
{
    std::fprintf(stderr, "molvern-probe: line8 is not built yet\n");
    return 70;
}

