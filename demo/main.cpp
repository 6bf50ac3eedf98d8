// The demo's executable: everything it does is demo_main's, but for the
// host's conventions --help and --version (any other argument is the
// demo's own: it brings up the sound set-up) and the screenshots of F12.
#include "demo/demo.h"
#include "host/host.h"
#include "tools/common/files.h"
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

static const char help[] =
    "usage: molvern [--remaster] [ARGUMENT]\n"
    "A real-time demo of 1997: ten scenes at 512 x 384 in 24-bit colour, in step with an XM\n"
    "module.  Any argument (other than --help, -h and --version) brings up the sound set-up\n"
    "screen first.\n"
    "\n"
    "  --remaster       the same demo drawn at the window's or the screen's own size, filtered\n"
    "                   (also MOLVERN_REMASTER=1); follows a resize\n"
    "\n"
    "keys:\n"
    "  any key          ends the run (on the window or in the terminal); so does closing the window\n"
    "  Alt+Enter        fullscreen on and off\n"
    "  F12              writes the current frame as molvern-NNNNN.png (frame number) into the\n"
    "                   directory the demo was started in\n"
    "\n"
    "environment:\n"
    "  MOLVERN_DATA=DIR       the data tree (molvern6.xm, asc/, jpg/); otherwise the current\n"
    "                         directory when it holds molvern6.xm, else data/ beside the program\n"
    "                         (a build) or ../share/molvern from it (an install)\n"
    "  MOLVERN_FPS=N          frames per second, default 35; 0 as fast as the machine can\n"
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

// molvern-NNNNN.png in the directory the demo was started in, written under
// a temporary name and renamed, so that it is there whole or not at all.
static void save_shot(const uint8_t* picture, int64_t frame)
{
    char name[64];
    std::snprintf(name, sizeof name, "/molvern-%05" PRId64 ".png", frame);
    std::string path = std::string(host_start_dir()) + name;
    std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "molvern: cannot write the screenshot '%s' (%s)\n", part.c_str(),
                     std::strerror(errno));
        return;
    }
    bool ok = png_pixels(f, picture, shot_width, shot_height, "molvern: ");
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(part.c_str(), path.c_str()) == 0) {
        std::fprintf(stderr, "molvern: screenshot %s\n", path.c_str());
        return;
    }
    std::fprintf(stderr, "molvern: cannot write the screenshot '%s' (%s)\n", path.c_str(),
                 std::strerror(errno));
    std::remove(part.c_str());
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
    return demo_main(argc, argv);
}
