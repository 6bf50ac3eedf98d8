// molvern-assets --out DIR: writes the demo's whole data tree into DIR:
// molvern6.xm, short.xm and short-last.xm, asc/*.asc, jpg/*.jpg and
// jpg/film/*.jpg.  The same source always writes the same bytes.
#include "tools/assets/assets.h"
#if __has_include("tools/assets/music.h")
#include "tools/assets/music.h"
#define HAVE_MUSIC 1
#endif
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/stat.h>

static bool make_dir(const std::string& path)
{
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

int main(int argc, char** argv)
{
    const char* out = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else {
            std::fprintf(stderr, "usage: molvern-assets --out DIR\n");
            return 2;
        }
    }
    if (!out) {
        std::fprintf(stderr, "usage: molvern-assets --out DIR\n");
        return 2;
    }
    std::string root = out;
    for (const std::string& d : {root, root + "/asc", root + "/jpg", root + "/jpg/film"})
        if (!make_dir(d)) {
            std::fprintf(stderr, "molvern-assets: cannot create directory %s (%s)\n", d.c_str(),
                         std::strerror(errno));
            return 1;
        }
    try {
#ifdef HAVE_MUSIC
        write_music(root.c_str());
#else
        std::fprintf(stderr, "molvern-assets: built without the music writer; no .xm written\n");
#endif
        write_objects(root + "/asc");
        write_textures(root + "/jpg");
        write_sheets(root + "/jpg");
        write_pictures(root + "/jpg");
        write_films(root + "/jpg/film");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "molvern-assets: %s\n", e.what());
        return 1;
    }
    return 0;
}
