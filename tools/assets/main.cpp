// molvern-assets --out DIR: writes the demo's whole data tree into DIR:
// molvern6.xm, short.xm and short-last.xm, asc/*.asc, jpg/*.jpg and
// jpg/film/*.jpg, and the remaster tree remaster/jpg/... at four times the
// size.  The same source always writes the same bytes.
#include "tools/assets/assets.h"
#include "tools/assets/music.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/stat.h>

// Checks the command line, makes the output directories and then runs a table of writers over
// them, one group of files at a time. The directories come first, and failing to make one ends the
// run before any writer starts. A writer reports failure by throwing; the loop in main catches
// that, collects the group's name and goes on to the next. The collected names decide the exit
// status at the end.
static bool make_dir(const std::string& path)
{
    // EEXIST says only that the name is taken, perhaps by a plain file, so stat has the last word.
    // It follows symbolic links, so a link to a directory is accepted, and a second run into the
    // same tree works.
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

static const char help[] =
    "usage: molvern-assets --out DIR [--no-remaster]\n"
    "Writes the demo's whole data tree into DIR: molvern6.xm, short.xm and short-last.xm,\n"
    "asc/*.asc, jpg/*.jpg and jpg/film/*.jpg, and the remaster tree (the pictures, films,\n"
    "textures and sprite sheets at four times the size, for molvern --remaster) under\n"
    "remaster/jpg with the same names.  The same source always writes the same bytes.\n"
    "Each file is written under a name of its own and renamed into place once complete; a\n"
    "group that fails is named on standard error, the other groups are still written, and the\n"
    "exit status is 1.  A wrong command line ends with status 2.\n"
    "\n"
    "  --no-remaster  the exact tree only, without the remaster tree\n"
    "  --help, -h    this text\n"
    "  --version     the version\n";

// Standard output for --help and --version: a write that failed is said.
static int print_out(const char* text)
{
    // The flush brings out a failed write, such as one to a full disk, while it can still be
    // reported; left in the buffer, the text would be written only at exit, after the status was
    // chosen.
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "molvern-assets: cannot write standard output (%s)\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    // Both of these options count only when they are the sole argument; beside others they reach
    // the loop below and end as a usage error.
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
        return print_out(help);
    if (argc == 2 && !std::strcmp(argv[1], "--version"))
        return print_out("molvern-assets " MOLVERN_VERSION "\n");
    const char* out = nullptr;
    bool remaster = true;
    for (int i = 1; i < argc; i++) {
        // An --out with nothing after it fails this test and falls through to the usage error. If
        // the option is repeated, the last directory wins.
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--no-remaster") == 0)
            remaster = false;
        else {
            std::fprintf(stderr, "usage: molvern-assets --out DIR [--no-remaster] (--help for more)\n");
            return 2;
        }
    }
    if (!out) {
        std::fprintf(stderr, "usage: molvern-assets --out DIR [--no-remaster] (--help for more)\n");
        return 2;
    }
    std::string root = out;
    // Parents stand before their children because mkdir makes one level at a time; for the same
    // reason the directory above root must already exist.
    for (const std::string& d : {root, root + "/asc", root + "/jpg", root + "/jpg/film"})
        if (!make_dir(d)) {
            std::fprintf(stderr, "molvern-assets: cannot create directory %s (%s)\n", d.c_str(),
                         std::strerror(errno));
            return 1;
        }
    // Each group is written even when another fails, so that one fault does
    // not hide the rest of the tree; any failure makes the exit status 1.
    struct Group { const char* name; void (*write)(const std::string&); };
    // Table order is both the order of writing and the order of names in the final message. The
    // lambdas capture nothing, which lets them convert to the plain function pointer in Group.
    static const Group groups[] = {
        {"music", [](const std::string& r) { write_music(r.c_str()); }},
        {"objects", [](const std::string& r) { write_objects(r + "/asc"); }},
        {"textures", [](const std::string& r) { write_textures(r + "/jpg"); }},
        {"sprite sheets", [](const std::string& r) { write_sheets(r + "/jpg"); }},
        {"pictures", [](const std::string& r) { write_pictures(r + "/jpg"); }},
        {"films", [](const std::string& r) { write_films(r + "/jpg/film"); }},
        {"remaster tree", [](const std::string& r) { write_remaster(r); }},
    };
    std::string failed;
    for (const Group& g : groups) {
        // The group is found by its name, so this string must match the table entry or
        // --no-remaster stops having any effect. A group skipped here does not count as failed.
        if (!remaster && !std::strcmp(g.name, "remaster tree"))
            continue;
        try {
            g.write(root);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "molvern-assets: %s: %s\n", g.name, e.what());
            // If music and films fail, this builds "music, films".
            failed += failed.empty() ? g.name : std::string(", ") + g.name;
        }
    }
    if (failed.empty())
        return 0;
    std::fprintf(stderr, "molvern-assets: the data tree in %s is incomplete (not written: %s)\n", out,
                 failed.c_str());
    return 1;
}
