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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- module state ----
enum { MAX_CHILDREN = 4 };
static volatile sig_atomic_t children[MAX_CHILDREN];   // running children's pids, 0 free
static volatile sig_atomic_t controls[MAX_CHILDREN];   // a keeper's control pipe (write end) + 1, 0 none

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

static void remember_child(pid_t pid, int control)
{
    static bool at_exit;
    if (!at_exit) {
        std::atexit(kill_children);
        at_exit = true;
    }
    for (int i = 0; i < MAX_CHILDREN; i++)
        if (!children[i]) {
            children[i] = pid;
            controls[i] = control + 1;
            return;
        }
}

// The keeper of child pid (if it is one) told how its encoder ends: on
// purpose (one byte, then the close: the end of its input will follow), or
// not (the close alone: it kills the encoder).
static void release_keeper(pid_t pid, int on_purpose)
{
    for (int i = 0; i < MAX_CHILDREN; i++)
        if (children[i] == pid && controls[i] > 0) {
            if (on_purpose) {
                ssize_t unused = write(controls[i] - 1, "", 1);
                (void)unused;
            }
            close(controls[i] - 1);
            controls[i] = 0;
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
    // A keeper is not killed: its control pipe is closed without the byte,
    // and it kills its encoder and ends once the encoder is gone.  Every
    // keeper is told first, so that the encoders die side by side.
    int32_t kept[MAX_CHILDREN];
    for (int i = 0; i < MAX_CHILDREN; i++) {
        kept[i] = controls[i] > 0;
        if (kept[i])
            close(controls[i] - 1);
        controls[i] = 0;
    }
    for (int i = 0; i < MAX_CHILDREN; i++) {
        pid_t pid = children[i];
        if (pid <= 0)
            continue;
        if (!kept[i]) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        children[i] = 0;
    }
    errno = e;
}

// In the child, first: a group of its own (a Ctrl-C at the terminal reaches
// only the renderer, which then closes the pipes in order), and killed when
// its parent dies, even by SIGKILL, so that it never goes on alone.
static void child_setup(pid_t parent)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);   // the parent died before the line above
}

// In the child: `output` as descriptor 3, open across exec.
static void give_output(int output)
{
    if (output < 0)
        return;
    if (output == 3) {
        fcntl(3, F_SETFD, 0);
    } else {
        dup2(output, 3);
        close(output);
    }
}

// In a keeper: every descriptor closed but the n in keep (all below 1 << 30).
// Nothing but system calls: the renderer may have had threads at the fork.
static void close_others(int* keep, int n)
{
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; j--) {
            int t = keep[j];
            keep[j] = keep[j - 1];
            keep[j - 1] = t;
        }
    unsigned from = 0;
    for (int i = 0; i <= n; i++) {
        unsigned to = i < n ? (unsigned)keep[i] : ~0u;   // closed: [from, to)
        if (to > from && close_range(from, to - 1, 0) != 0) {
            struct rlimit lim;
            unsigned top =
                getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < (1u << 30) ? (unsigned)lim.rlim_cur : 1u << 20;
            for (unsigned fd = from; fd < to && fd < top; fd++)
                close((int)fd);
        }
        if (i < n)
            from = (unsigned)keep[i] + 1;
    }
}

// The keeper of one encoder, in the process forked for it, never returning.
// It starts the encoder as its own child and holds a second write end of the
// encoder's input, so that the encoder cannot see the end of its input when
// the kernel closes the renderer's descriptors on its death.  The renderer
// owns the control pipe's write end: one byte on it, then its close, is an
// end on purpose, and the keeper lets its write end go and waits; the close
// alone is the renderer's death (or kill_children), and the keeper kills the
// encoder and its group and waits for it to be gone before its own end lets
// the input go.  It ends with the encoder's exit status, or by SIGKILL when
// a signal ended the encoder.
[[noreturn]] static void keep_encoder(char* const* argv, int data_in, int data_out, int control, int output)
{
    setpgid(0, 0);   // its own group: a Ctrl-C at the terminal does not reach it
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &dfl, nullptr);   // not the renderer's handlers
    // The renderer's other descriptors go: another encoder's input held open
    // here would never end, and its control pipe would not tell its death.
    int keep[] = {0, 1, 2, data_in, data_out, control, output};
    close_others(keep, output >= 0 ? 7 : 6);
    pid_t keeper = getpid();
    pid_t encoder = fork();
    if (encoder < 0)
        _exit(127);
    if (encoder == 0) {
        child_setup(keeper);
        dup2(data_in, 0);
        if (data_in != 0)
            close(data_in);
        give_output(output);
        execv(argv[0], argv);
        std::fprintf(stderr, "molvern-render: cannot run %s (%s)\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(encoder, encoder);
    close(data_in);
    if (output >= 0)
        close(output);
    for (int fd = 0; fd < 3; fd++)
        close(fd);
    char byte;
    ssize_t got;
    while ((got = read(control, &byte, 1)) < 0 && errno == EINTR) { }
    if (got == 1) {
        close(data_out);
    } else {
        kill(-encoder, SIGKILL);
        kill(encoder, SIGKILL);
    }
    int status = 0;
    while (waitpid(encoder, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    kill(keeper, SIGKILL);
    _exit(127);
}

FILE* spawn_with_pipe(char* const* argv, int output, int* pid)
{
    // Close-on-exec: the other children must not hold the pipes open.
    int fds[2], control[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "molvern-render: cannot make a pipe (%s)\n", std::strerror(errno));
        return nullptr;
    }
    if (pipe2(control, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "molvern-render: cannot make a pipe (%s)\n", std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "molvern-render: cannot start %s (%s)\n", argv[0], std::strerror(errno));
        for (int fd : {fds[0], fds[1], control[0], control[1]})
            close(fd);
        return nullptr;
    }
    if (child == 0)
        keep_encoder(argv, fds[0], fds[1], control[0], output);
    setpgid(child, child);   // also from here: a signal may come before the keeper's own call
    remember_child(child, control[1]);
    close(fds[0]);
    close(control[0]);
    // A frame is 300 KB: with the default 64 KB the two sides would take
    // turns at every few rows.  As large as the system allows, no harm if less.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    FILE* pipe_file = fdopen(fds[1], "wb");
    if (!pipe_file) {
        release_keeper(child, 0);   // the encoder killed
        close(fds[1]);
        wait_program(child);
        return nullptr;
    }
    *pid = child;
    return pipe_file;
}

int end_pipe(FILE* pipe, int pid, int* written)
{
    *written = std::fflush(pipe) == 0;
    release_keeper(pid, 1);
    *written = std::fclose(pipe) == 0 && *written;
    return wait_program(pid);
}

int wait_program(int pid)
{
    release_keeper(pid, 0);   // a keeper not told would wait for the renderer's end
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
    remember_child(child, -1);
    return wait_program(child);
}
