// The data tree: the folder that holds molvern6.xm, asc/ and jpg/, which the
// demo and the renderer read by names relative to the current directory.
// It is, in this order: MOLVERN_DATA=DIR when set; the current directory
// when it holds molvern6.xm; data/ beside the executable (a build); the
// installed share/molvern (MOLVERN_DATA_FROM_BIN from the executable's
// folder).  The one chosen becomes the current directory.
#include "host/host.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MOLVERN_DATA_FROM_BIN
#define MOLVERN_DATA_FROM_BIN "../share/molvern"
#endif

// ---- module state ----
static char start_dir[PATH_MAX];    // the current directory when the program started

// ---- internal helpers ----

static int holds_module(const std::string& dir)
{
    struct stat st;
    return stat((dir + "/molvern6.xm").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- public routines ----

int host_data_enter(char* looked, size_t size)
{
    if (!getcwd(start_dir, sizeof start_dir))
        std::snprintf(start_dir, sizeof start_dir, ".");
    const char* chosen = std::getenv("MOLVERN_DATA");
    if (chosen && *chosen) {
        if (chdir(chosen) != 0) {
            std::snprintf(looked, size, "MOLVERN_DATA=%s (%s)", chosen, std::strerror(errno));
            return 0;
        }
        std::snprintf(looked, size, "MOLVERN_DATA=%s", chosen);
        return holds_module(".");
    }
    if (holds_module("."))
        return 1;
    std::string tried = std::string("the current directory ") + start_dir;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string bin(exe);
        bin.erase(bin.rfind('/') == std::string::npos ? 0 : bin.rfind('/'));
        const std::string places[] = {bin + "/data", bin + "/" MOLVERN_DATA_FROM_BIN};
        for (const std::string& p : places) {
            char real[PATH_MAX];
            std::string shown = realpath(p.c_str(), real) ? std::string(real) : p;
            if (holds_module(p) && chdir(p.c_str()) == 0)
                return 1;
            tried += ", " + shown;
        }
    }
    std::snprintf(looked, size, "%s", tried.c_str());
    return 0;
}

const char* host_start_dir()
{
    if (!start_dir[0] && !getcwd(start_dir, sizeof start_dir))
        std::snprintf(start_dir, sizeof start_dir, ".");
    return start_dir;
}
