// Placeholder: these commands are not built yet.
#include "tools/probe/probe.h"
#include <cstdio>

int cmd_jpg(int, char**)
{
    std::fprintf(stderr, "molvern-probe: jpg is not built yet\n");
    return 70;
}

int cmd_raw320(int, char**)
{
    std::fprintf(stderr, "molvern-probe: raw320 is not built yet\n");
    return 70;
}

int cmd_asc(int, char**)
{
    std::fprintf(stderr, "molvern-probe: asc is not built yet\n");
    return 70;
}

int cmd_getsprite(int, char**)
{
    std::fprintf(stderr, "molvern-probe: getsprite is not built yet\n");
    return 70;
}

int cmd_putsprite_add(int, char**)
{
    std::fprintf(stderr, "molvern-probe: putsprite_add is not built yet\n");
    return 70;
}

int cmd_putsprite_vbe(int, char**)
{
    std::fprintf(stderr, "molvern-probe: putsprite_vbe is not built yet\n");
    return 70;
}

int cmd_putsprite_vbe2(int, char**)
{
    std::fprintf(stderr, "molvern-probe: putsprite_vbe2 is not built yet\n");
    return 70;
}

