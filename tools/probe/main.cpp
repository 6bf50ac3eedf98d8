// molvern-probe COMMAND ARGS...: see the README for the commands.
#include "tools/probe/probe.h"
#include "host/host.h"
#include <cstdio>
#include <cstring>

// Searched by exact name, so the order of rows is free. A new command needs its prototype in
// probe.h and a row here, and its name in two hand-written texts: help below and the message main
// gives when no command is named.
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

// The figures in this text are typed by hand. Changing USAGE_STATUS, OUTPUT_FAIL_STATUS,
// TRANSFORM_MAX_REPEAT, SPRITE_MAX_BYTES or the picture size means changing them here as well.
static const char help[] =
    "usage: molvern-probe COMMAND ARGS...\n"
    "Runs one routine of the demo on inputs from files or arguments and writes exactly what it\n"
    "produced.  Integers are decimal; a float is the 8 hexadecimal digits of its bits; a picture\n"
    "file holds 589,824 bytes (512 x 384, blue, green, red).  A wrong command line ends with one\n"
    "line on standard error and status 64, as does a REPEAT over 1000000 or a sprite over 64 MiB;\n"
    "a standard output that cannot be written ends with status 1.\n"
    "\n"
    "commands:\n"
    "  tables                                  the trigonometric tables\n"
    "  rotate A1 A2 A3 X Y Z                   the table rotation\n"
    "  normalize X Y Z | cross AX AY AZ BX BY BZ  the vector helpers\n"
    "  fx NAME PHASE TEXTURE OUT [BLEND BACKGROUND]  tunnel, tube, planes or tunnel2\n"
    "  fade CURRENT TARGET N OUT               N fade steps\n"
    "  flipbyte VALUE OUT | avg A B OUT | smear IN OUT\n"
    "  getsprite X1 Y1 X2 Y2 SHEET OUT\n"
    "  putsprite_add X Y W H SPRITE DIVISOR ENABLE DEST OUT\n"
    "  putsprite_vbe2 X Y W H SPRITE DEST OUT | putsprite_vbe X Y W H SPRITE DEST320 OUT\n"
    "  line2 X1 Y1 X2 Y2 INTENSITY DEST OUT | line8 X1 Y1 X2 Y2 COLOUR DEST OUT\n"
    "  jpg FILE OUT | raw320 FILE OUT          the JPEG decoder, the raw reader\n"
    "  asc FILE BAKE                           the object loader\n"
    "  transform FILE BAKE PX PY PZ RX RY RZ REMAP [REPEAT]\n"
    "  draw FILE BAKE PX PY PZ RX RY RZ REMAP TEXTURE DEST OUT ZOUT\n"
    "  tri XA YA XB YB XC YC UA VA UB VB UC VC DA DB DC TEXTURE DEST ZIN OUT ZOUT\n"
    "  music FILE [WAV]                        the module played offline, row by row\n"
    "  play [--png DIR] SCRIPT                 the scene chain on a scripted music status\n"
    "\n"
    "  --help, -h                              this text\n"
    "  --version                               the version\n"
    "See molvern-probe(1).\n";

// Options are tried first, then the command table. Every path that returns goes through
// stdout_finish, so even --help ends with status 1 when its text cannot be written.
int main(int argc, char** argv)
{
    key_wait_hook = host_read_key;   // the objects' diagnostic waits for a key as in the demo
    // Counts only as the sole argument: "--help jpg" falls through to the table and ends as an
    // unknown command.
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(help, stdout);
        return stdout_finish(0);
    }
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::printf("molvern-probe %s\n", MOLVERN_VERSION);
        return stdout_finish(0);
    }
    // usage_error does not return, so from here on argv[1] exists.
    if (argc < 2)
        usage_error("usage: molvern-probe COMMAND ARGS... (commands: tables rotate normalize cross fx "
                    "fade flipbyte avg smear getsprite putsprite_add putsprite_vbe2 putsprite_vbe "
                    "line2 line8 jpg raw320 asc transform draw tri music play)");
    for (const auto& c : commands)
        if (std::strcmp(argv[1], c.name) == 0) {
            // Dropping the program's name makes argv[0] the command and argv[1] its first
            // argument, the numbering the usage texts follow: "molvern-probe jpg a b" has argc 4
            // here and 3 in cmd_jpg. A command's 0 still becomes 1 if its output was lost.
            return stdout_finish(c.run(argc - 1, argv + 1));
        }
    // Reached only when no row matched, an empty name included. The call never returns, so main
    // needs no return after it.
    usage_error("molvern-probe: unknown command '%s'", argv[1]);
}
