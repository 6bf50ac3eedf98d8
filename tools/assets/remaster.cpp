// The remaster tree: the demo's pictures, films, textures and sprite sheets
// painted again from the same descriptions at REMASTER_SCALE times their
// size (2048 x 1536 pictures and sheets, 1024 x 1024 textures), under
// remaster/ with the demo's own names; and the pictures and films that
// cover a frame again, wide (remaster/wide/jpg), for the wide remaster.
// The objects and the music are the demo's own and are not repeated.
#include "tools/assets/assets.h"
#include <sys/stat.h>

static void make_dir(const std::string& path)
{
    struct stat st;
    if ((mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("cannot create directory " + path + ": " + std::strerror(errno));
}

void write_remaster(const std::string& root)
{
    const std::string top = root + "/remaster", jpg = top + "/jpg", wide = top + "/wide/jpg";
    for (const std::string& d : {top, jpg, jpg + "/film", top + "/wide", wide, wide + "/film"})
        make_dir(d);
    write_textures(jpg, REMASTER_SCALE);
    write_sheets(jpg, REMASTER_SCALE);
    write_pictures(jpg, REMASTER_SCALE, wide);
    write_films(jpg + "/film", REMASTER_SCALE, wide + "/film");
}
