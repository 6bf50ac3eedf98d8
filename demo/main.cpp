// The demo's executable: everything it does is demo_main's, but for the
// host's conventions (--help, --version and the options people type, taken
// out of the arguments; any other argument is the demo's own: it brings up
// the sound set-up) and the screenshots of F12.
#include "demo/demo.h"
#include "host/host.h"
#include "output/output.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char help[] =
    "usage: molvern [--fullscreen | --window] [--nosound] [--remaster] [--wide] [ARGUMENT]\n"
    "A real-time demo of 1997: ten scenes at 512 x 384 in 24-bit colour, in step with an XM\n"
    "module.  Any other argument brings up the sound set-up screen first.\n"
    "\n"
    "options:\n"
    "  --fullscreen     start in fullscreen (as MOLVERN_FULLSCREEN=1)\n"
    "  --window         start in a window, whatever MOLVERN_FULLSCREEN says\n"
    "  --nosound        no sound and no sound set-up (as SDL_AUDIODRIVER=dummy)\n"
    "  --remaster       the same demo drawn at the window's or the screen's own size, filtered\n"
    "                   (as MOLVERN_REMASTER=1); follows a resize\n"
    "  --wide           the remaster composed wide: it fills the window or screen up to 16:9,\n"
    "                   the scenes seen on past the 4:3 picture's sides (as MOLVERN_WIDE=1;\n"
    "                   implies --remaster)\n"
    "  --help, -h       this text\n"
    "  --version        the version\n"
    "\n"
    "keys:\n"
    "  any key          ends the run (on the window or in the terminal); so does closing the window\n"
    "  Alt+Enter        fullscreen on and off\n"
    "  F12              writes the current frame as molvern-NNNNN.png (frame number) into\n"
    "                   $XDG_PICTURES_DIR/molvern (~/Pictures/molvern), else the directory\n"
    "                   the demo was started in\n"
    "\n"
    "environment:\n"
    "  MOLVERN_DATA=DIR       the data tree (molvern6.xm, asc/, jpg/); otherwise the current\n"
    "                         directory when it holds molvern6.xm, else data/ beside the program\n"
    "                         (a build) or ../share/molvern from it (an install)\n"
    "  MOLVERN_FPS=N          frames per second, default 35; 0 as fast as the machine can; with\n"
    "                         --remaster, presents a second, 24 to 240 (default: the refresh)\n"
    "  MOLVERN_SCALE=N        the window at N x 512 x 384 (default: the largest that fits)\n"
    "  MOLVERN_SCALING=MODE   integer (default: whole multiples, black borders), fit (the largest\n"
    "                         4:3 picture, nearest neighbour) or smooth (the same, filtered)\n"
    "  MOLVERN_FULLSCREEN=1   start in fullscreen\n"
    "  MOLVERN_WAV=FILE       record what is played into FILE (WAV); also a sound device of its own\n"
    "  SDL_AUDIODRIVER=NAME   SDL's sound output (dummy: none, but no questions)\n"
    "  SDL_VIDEODRIVER=dummy  no window at all\n"
    "\n"
    "Exit status: 0 for every normal end, a cancelled set-up and the display errors; 255 for a\n"
    "failure of the music layer; 1 for a picture file that cannot be opened; 2 for an object file\n"
    "that ends inside a keyword scan; 130 for Ctrl-C.  See molvern(6).\n";

// molvern-NNNNN.png in the screenshots' folder (the pictures folder's
// molvern/, else the directory the demo was started in), through the part
// file, so that it is there whole or not at all.
static void save_shot(const uint8_t* picture, int64_t frame)
{
    static char dir[4096];
    if (!dir[0])
        shot_dir(host_start_dir(), dir, sizeof dir);
    char path[4200];
    if (shot_write(dir, picture, shot_width, shot_height, frame, path, sizeof path))
        std::fprintf(stderr, "molvern: screenshot %s\n", path);
    else
        std::fprintf(stderr, "molvern: cannot write the screenshot '%s' (%s)\n", path, std::strerror(errno));
}

// The options people type, recognised like --help wherever they stand.
// Each is said to the host through the variable it already reads (set over
// any value from the environment, so that the command line wins), and is
// taken out of the arguments: only the others ask for the sound set-up.
struct HostOption {
    const char* name;
    const char* variable;
    const char* value;
};
static const HostOption host_options[] = {
    {"--fullscreen", "MOLVERN_FULLSCREEN", "1"},
    {"--window", "MOLVERN_FULLSCREEN", "0"},
    {"--nosound", "SDL_AUDIODRIVER", "dummy"},   // SDL's output into nothing: no questions
    {"--remaster", "MOLVERN_REMASTER", "1"},     // drawn at the window's own size
    {"--wide", "MOLVERN_WIDE", "1"},             // the remaster composed wide (and so the remaster)
};

// Applies and removes the host options in argv; returns the new argc.
static int take_host_options(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        const HostOption* found = nullptr;
        for (const HostOption& o : host_options)
            if (!std::strcmp(argv[i], o.name))
                found = &o;
        if (found)
            setenv(found->variable, found->value, 1);
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    return kept;
}

int main(int argc, char** argv)
{
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(help, stdout);
        return 0;
    }
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::printf("molvern %s\n", MOLVERN_VERSION);
        return 0;
    }
    shot_writer = save_shot;
    argc = take_host_options(argc, argv);
    return demo_main(argc, argv);
}
