// The renderer's children: ffmpeg found on the PATH, started on a pipe or
// run to its end, and never left running when the renderer goes.
#include "tools/render/render.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- module state ----
enum { MAX_CHILDREN = 4 };
static volatile sig_atomic_t children[MAX_CHILDREN];   // running children's pids, 0 free

// ---- ffmpeg ----

const char* find_ffmpeg()
{
    static std::string found;
    const char* path = std::getenv("PATH");
    if (!path)
        return nullptr;
    std::string dirs(path);
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t stop = dirs.find(':', start);
        if (stop == std::string::npos)
            stop = dirs.size();
        std::string dir = dirs.substr(start, stop - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/ffmpeg";
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            return found.c_str();
        }
        start = stop + 1;
    }
    return nullptr;
}

// ---- children ----

static void remember_child(pid_t pid)
{
    static bool at_exit;
    if (!at_exit) {
        std::atexit(kill_children);
        at_exit = true;
    }
    for (int i = 0; i < MAX_CHILDREN; i++)
        if (!children[i]) {
            children[i] = pid;
            return;
        }
}

static void forget_child(pid_t pid)
{
    for (int i = 0; i < MAX_CHILDREN; i++)
        if (children[i] == pid)
            children[i] = 0;
}

void kill_children()
{
    int e = errno;
    for (int i = 0; i < MAX_CHILDREN; i++) {
        pid_t pid = children[i];
        if (pid <= 0)
            continue;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        children[i] = 0;
    }
    errno = e;
}

// In the child: `output` as descriptor 3, open across exec.
// In the child, first: a group of its own (a Ctrl-C at the terminal reaches
// only the renderer, which then closes the pipes in order), and killed when
// the renderer dies, even by SIGKILL, so that an encoder never goes on to
// finish a file nobody will put in place.
static void child_setup(pid_t parent)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);   // the renderer died before the line above
}

static void give_output(int output)
{
    if (output < 0)
        return;
    if (output == 3)
        fcntl(3, F_SETFD, 0);
    else
        dup2(output, 3);
}

FILE* spawn_with_pipe(char* const* argv, int output, int* pid)
{
    // Close-on-exec: a second encoder must not hold the first one's pipe
    // open, or the first would never see the end of its input.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "molvern-render: cannot make a pipe (%s)\n", std::strerror(errno));
        return nullptr;
    }
    std::fflush(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "molvern-render: cannot start %s (%s)\n", argv[0], std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (child == 0) {
        child_setup(parent);
        dup2(fds[0], 0);
        if (fds[0] != 0)
            close(fds[0]);
        close(fds[1]);
        give_output(output);
        execv(argv[0], argv);
        std::fprintf(stderr, "molvern-render: cannot run %s (%s)\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);   // also from here: a signal may come before the child's own call
    remember_child(child);
    close(fds[0]);
    // A frame is 300 KB: with the default 64 KB the two sides would take
    // turns at every few rows.  As large as the system allows, no harm if less.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    FILE* pipe_file = fdopen(fds[1], "wb");
    if (!pipe_file) {
        close(fds[1]);
        wait_program(child);
        return nullptr;
    }
    *pid = child;
    return pipe_file;
}

int wait_program(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            forget_child(pid);
            return -1;
        }
    }
    forget_child(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_program(char* const* argv, int output)
{
    std::fflush(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "molvern-render: cannot start %s (%s)\n", argv[0], std::strerror(errno));
        return -1;
    }
    if (child == 0) {
        child_setup(parent);
        int null = open("/dev/null", 0);
        if (null >= 0)
            dup2(null, 0);
        give_output(output);
        execv(argv[0], argv);
        std::fprintf(stderr, "molvern-render: cannot run %s (%s)\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);
    remember_child(child);
    return wait_program(child);
}

