// molvern-probe COMMAND ARGS...: see the README for the commands.
#include "tools/probe/probe.h"
#include "host/host.h"
#include <cstdio>
#include <cstring>

static const struct {
    const char* name;
    probe_command run;
} commands[] = {
    {"tables", cmd_tables},       {"rotate", cmd_rotate},
    {"normalize", cmd_normalize}, {"cross", cmd_cross},
    {"fx", cmd_fx},               {"fade", cmd_fade},
    {"flipbyte", cmd_flipbyte},   {"avg", cmd_avg},
    {"smear", cmd_smear},         {"getsprite", cmd_getsprite},
    {"putsprite_add", cmd_putsprite_add}, {"putsprite_vbe2", cmd_putsprite_vbe2},
    {"putsprite_vbe", cmd_putsprite_vbe}, {"line2", cmd_line2},
    {"line8", cmd_line8},         {"jpg", cmd_jpg},
    {"raw320", cmd_raw320},       {"asc", cmd_asc},
    {"transform", cmd_transform}, {"draw", cmd_draw},
    {"tri", cmd_tri},             {"music", cmd_music},
    {"play", cmd_play},
};

int main(int argc, char** argv)
{
    key_wait_hook = host_read_key;   // the objects' diagnostic waits for a key as in the demo
    if (argc < 2)
        usage_error("usage: molvern-probe COMMAND ARGS... (commands: tables rotate normalize cross fx "
                    "fade flipbyte avg smear getsprite putsprite_add putsprite_vbe2 putsprite_vbe "
                    "line2 line8 jpg raw320 asc transform draw tri music play)");
    for (const auto& c : commands)
        if (std::strcmp(argv[1], c.name) == 0) {
            int status = c.run(argc - 1, argv + 1);
            std::fflush(stdout);
            return status;
        }
    usage_error("molvern-probe: unknown command '%s'", argv[1]);
}
