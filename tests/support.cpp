/*
 * Starts programs for the tests and collects what they print and how they end. run_command goes
 * through a shell, while run_program and the terminal helpers fork and share enter_dir and
 * enter_program to set up the child before exec. A plain run writes to temporary files read after
 * it ends; a terminal run is read through the pseudo-terminal's master side into seen while a
 * helper waits. Both waits poll against a steady-clock deadline and kill a program that overruns.
 * The rest handles scratch files, comparison pictures and golden tables.
 */
#include "tests/support.h"
#include "output/output.h"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

std::string build_path(const std::string& name)
{
    return std::string(MOLVERN_BINARY_DIR) + "/" + name;
}

std::string scratch_dir(const char* name)
{
    // One directory per process as well as per name: ctest runs the tests of
    // one binary as separate processes, side by side under -j.
    std::string dir = std::string(MOLVERN_BINARY_DIR) + "/test-scratch/" + name + "." + std::to_string(getpid());
    // Removing first clears what an earlier process with the same pid left. A second call with the
    // same name in one process therefore empties the directory the first call returned.
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    return dir;
}

void write_file(const std::string& path, const void* data, size_t size)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)data, (std::streamsize)size);
}

void write_file(const std::string& path, const std::string& text)
{
    write_file(path, text.data(), text.size());
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int run_command(const std::string& command, std::string* out, std::string* err)
{
    static int serial;
    // Pid and serial keep the capture files of parallel test processes, and of successive calls,
    // apart. The test-scratch directory must already exist; scratch_dir creates it.
    std::string base = std::string(MOLVERN_BINARY_DIR) + "/test-scratch/cmd" + std::to_string(getpid()) + "_" +
        std::to_string(serial++);
    // The parentheses make the redirections cover the whole command, so both halves of "a; b" are
    // captured.
    std::string full = "(" + command + ") >'" + base + ".out' 2>'" + base + ".err' </dev/null";
    int status = std::system(full.c_str());
    if (out)
        *out = read_text(base + ".out");
    if (err)
        *err = read_text(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::vector<std::string> headless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "MOLVERN_FPS=0"};

// In the child, between fork and exec: the directory a program runs in,
// then the variables and the signals a program started from a shell has.
// End the child on failure.
static void enter_dir(const program& p)
{
    if (!p.dir.empty() && chdir(p.dir.c_str()) != 0) {
        std::fprintf(stderr, "test: cannot enter %s: %s\n", p.dir.c_str(), std::strerror(errno));
        _exit(126);
    }
}

static void enter_program(const program& p)
{
    // Split at the first '=', so a value may contain more of them: "SDL_AUDIODRIVER=dummy" is cut
    // at 15, and the value starts at 16.
    for (const std::string& v : p.env) {
        size_t eq = v.find('=');
        if (eq == std::string::npos)
            unsetenv(v.c_str());
        else
            setenv(v.substr(0, eq).c_str(), v.c_str() + eq + 1, 1);
    }
    // Blocked and ignored signals survive exec, so whatever the test process inherited or set
    // would otherwise reach the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; s++)
        signal(s, SIG_DFL);
    std::vector<char*> argv;
    for (const std::string& a : p.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Without a slash in its name the program is looked up on PATH, as p.env may just have changed
    // it. execvp returns only on failure.
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "test: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// A program ended by SIGKILL (9) gives 137, the number a shell would report.
static int status_of(int wstatus)
{
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Waits up to seconds for pid's end; on time out kills its process group
// (and pid) and reaps it.  Returns the status, or -1 after a time out.
static int wait_or_kill(pid_t pid, double seconds, bool* timed_out)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int wstatus = 0;
    for (;;) {
        pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid)
            return status_of(wstatus);
        if (r < 0)
            return -1;
        // Checked after waitpid, so even a limit of zero looks once for a program that has already
        // ended.
        if (std::chrono::steady_clock::now() > end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A negative pid addresses the whole group. The second kill reaches the child itself if the
    // group was never made.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    if (timed_out)
        *timed_out = true;
    return -1;
}

static std::string read_all(FILE* f)
{
    std::string s;
    // The child's descriptor shares this file's offset, which its writes left at the end of the
    // output.
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

ran run_program(const program& p)
{
    ran r;
    // Unnamed files rather than pipes: nothing to drain while it runs.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    if (!out || !err || p.args.empty()) {
        r.err = "test: cannot set up the run";
        if (out)
            std::fclose(out);
        if (err)
            std::fclose(err);
        return r;
    }
    // Empties the stdio buffers so that the child does not inherit a copy of unwritten text.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);   // its own group, so that a time out ends its children too
        enter_dir(p);
        // Opened after enter_dir, so a relative input path starts from p.dir.
        int in = open(p.input.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(fileno(out), 1) < 0 || dup2(fileno(err), 2) < 0)
            _exit(126);
        enter_program(p);
    }
    if (pid > 0) {
        // Set on both sides of the fork: whichever process runs first, the group exists before a
        // time out has to kill it.
        setpgid(pid, pid);
        r.status = wait_or_kill(pid, p.timeout, &r.timed_out);
    }
    r.out = read_all(out);
    r.err = read_all(err);
    std::fclose(out);
    std::fclose(err);
    return r;
}

bool on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    // Empty entries are skipped: "/a::/b" tries /a at 0 and /b at 4, then at becomes 7, past the
    // size of 6, and the loop ends.
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string file = dirs.substr(at, end - at) + "/" + name;
        if (end > at && access(file.c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

terminal::~terminal()
{
    // The test matters: kill with -1 would signal every process the user may signal.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0)
        close(master);
    if (slave >= 0)
        close(slave);
}

bool terminal_start(terminal& t, const program& p, int out_fd, int err_fd)
{
    struct winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    if (p.args.empty() || openpty(&t.master, &t.slave, nullptr, nullptr, &size) != 0)
        return false;
    // The program keeps only its copies on 0, 1 and 2; inheriting the master would let it hold its
    // own terminal open.
    fcntl(t.master, F_SETFD, FD_CLOEXEC);
    fcntl(t.slave, F_SETFD, FD_CLOEXEC);
    t.before = terminal_modes(t);
    std::fflush(nullptr);
    t.pid = fork();
    if (t.pid == 0) {
        if (login_tty(dup(t.slave)) != 0)   // new session, controlling terminal, 0 1 2
            _exit(126);
        // Must follow login_tty, which points all three standard descriptors at the terminal.
        if ((out_fd >= 0 && dup2(out_fd, 1) < 0) || (err_fd >= 0 && dup2(err_fd, 2) < 0))
            _exit(126);
        if (out_fd > 2)
            close(out_fd);
        if (err_fd > 2 && err_fd != out_fd)
            close(err_fd);
        enter_dir(p);
        // Set before enter_program, so a TERM in p.env still wins.
        const char* term = std::getenv("TERM");
        if (!term || !*term || std::strcmp(term, "dumb") == 0)
            setenv("TERM", "xterm", 1);
        enter_program(p);
    }
    return t.pid > 0;
}

// Reads what is waiting on the terminal, waiting up to ms for the first byte.
static void gather(terminal& t, int ms)
{
    struct pollfd fd = {t.master, POLLIN, 0};
    while (poll(&fd, 1, ms) > 0 && (fd.revents & POLLIN)) {
        char buf[4096];
        ssize_t n = read(t.master, buf, sizeof buf);
        if (n <= 0)
            break;
        t.seen.append(buf, (size_t)n);
        // Only the first poll waits; the rest take what is already there.
        ms = 0;
    }
}

bool terminal_wait(terminal& t, const std::function<bool()>& done, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Gathering comes before done(), so the condition sees the latest output and is tested at
        // least once even when seconds is 0.
        gather(t, 0);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        gather(t, 20);
    }
}

bool terminal_wait_for(terminal& t, const std::string& text, double seconds)
{
    // Searches everything gathered so far, so text from before the call counts at once.
    return terminal_wait(
        t, [&] { return t.seen.find(text) != std::string::npos; }, seconds);
}

void terminal_pause(terminal& t, double seconds)
{
    // Unlike a plain sleep, this keeps emptying the terminal, whose full buffer would block the
    // program.
    terminal_wait(
        t, [] { return false; }, seconds);
}

void terminal_type(terminal& t, const std::string& keys)
{
    if (write(t.master, keys.data(), keys.size()) != (ssize_t)keys.size())
        std::fprintf(stderr, "test: cannot type on the terminal: %s\n", std::strerror(errno));
}

termios terminal_modes(const terminal& t)
{
    termios m = {};
    tcgetattr(t.slave, &m);
    return m;
}

bool same_modes(const termios& a, const termios& b)
{
    // Compared field by field, since a memcmp of the whole struct would also take in padding.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
        std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
        cfgetospeed(&a) == cfgetospeed(&b);
}

// Call once per successful terminal_start: waitpid needs a real pid, as -1 would mean any child.
// Output is gathered during the wait because a program blocked on a full terminal would never end.
int terminal_end(terminal& t, double seconds)
{
    int status = -1;
    bool ended = terminal_wait(
        t,
        [&] {
            int wstatus;
            if (waitpid(t.pid, &wstatus, WNOHANG) != t.pid)
                return false;
            status = status_of(wstatus);
            return true;
        },
        seconds);
    if (!ended) {
        kill(t.pid, SIGKILL);
        waitpid(t.pid, nullptr, 0);
    }
    // The child is reaped, so the destructor must not signal a pid that may be reused.
    t.pid = -1;
    // Picks up what the program wrote between the last gather and its end.
    gather(t, 0);
    return status;
}

std::string write_side_by_side(const std::string& name, const uint8_t* actual, const uint8_t* expected)
{
    // A row takes 1024 * 3 = 3072 bytes, 1536 for each picture; the expected half of row 1 starts
    // at 3072 + 1536 = 4608.
    std::vector<uint8_t> both((size_t)1024 * 384 * 3, 0);
    for (int y = 0; y < 384; y++) {
        std::memcpy(&both[(size_t)y * 3072], actual + y * 1536, 1536);
        if (expected)
            std::memcpy(&both[(size_t)y * 3072 + 1536], expected + y * 1536, 1536);
    }
    // Kept for the whole process, because another scratch_dir call would delete the pictures
    // already written.
    static std::string dir;
    if (dir.empty())
        dir = scratch_dir("pictures");
    std::string path = dir + "/" + name + ".png";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return "(cannot create " + path + ")";
    bool ok = png_pixels(f, both.data(), 1024, 384, "test: ");
    // fclose stands first so that it runs even after a failed write; its own failure counts too.
    ok = std::fclose(f) == 0 && ok;
    return ok ? path + " (actual left, expected right)" : "(cannot write " + path + ")";
}

bool update_golden()
{
    const char* v = std::getenv("MOLVERN_UPDATE_GOLDEN");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::map<std::string, std::string> read_golden(const std::string& path)
{
    std::map<std::string, std::string> golden;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') {
            // Cut at the last space, so keys may contain spaces: "scene 2 ab12" gives key "scene
            // 2" and hash "ab12". A repeated key keeps its last hash.
            size_t cut = line.rfind(' ');
            golden[line.substr(0, cut)] = line.substr(cut + 1);
        }
    return golden;
}
