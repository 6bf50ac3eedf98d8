// molvern-assets --out DIR: writes the demo's whole data tree into DIR:
// molvern6.xm, short.xm and short-last.xm, asc/*.asc, jpg/*.jpg and
// jpg/film/*.jpg.  The same source always writes the same bytes.
#include "tools/assets/assets.h"
#include "tools/assets/music.h"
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
    // Each group is written even when another fails, so that one fault does
    // not hide the rest of the tree; any failure makes the exit status 1.
    struct Group { const char* name; void (*write)(const std::string&); };
    static const Group groups[] = {
        {"music", [](const std::string& r) { write_music(r.c_str()); }},
        {"objects", [](const std::string& r) { write_objects(r + "/asc"); }},
        {"textures", [](const std::string& r) { write_textures(r + "/jpg"); }},
        {"sprite sheets", [](const std::string& r) { write_sheets(r + "/jpg"); }},
        {"pictures", [](const std::string& r) { write_pictures(r + "/jpg"); }},
        {"films", [](const std::string& r) { write_films(r + "/jpg/film"); }},
    };
    int status = 0;
    for (const Group& g : groups) {
        try {
            g.write(root);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "molvern-assets: %s: %s\n", g.name, e.what());
            status = 1;
        }
    }
    return status;
}
