// Every catchable signal whose default action ends the program, sent to the
// demo in a terminal while the terminal is in the demo's own modes: the
// modes afterwards are those from before, and the signal has ended the
// program.  The demo starts from a shell (dash, bash) as from a command
// line, during the run or in the sound set-up screen (an argument brings it
// up).  And during the run, a standard output whose reader goes away ends
// it as a key does.
//
// Earlier names of the cases:
//   signals_dash_play   -> Signals/ModesKept.AfterEverySignal/dash_play
//   signals_dash_setup  -> Signals/ModesKept.AfterEverySignal/dash_setup
//   signals_bash_play   -> Signals/ModesKept.AfterEverySignal/bash_play
//   signals_bash_setup  -> Signals/ModesKept.AfterEverySignal/bash_setup
#include <gtest/gtest.h>
#include "tests/support.h"
#include <csignal>
#include <fcntl.h>
#include <chrono>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct signal_case {
    const char* shell;
    bool setup;   // in the set-up screen, not during the run
};

class ModesKept : public ::testing::TestWithParam<signal_case> { };

struct named_signal {
    const char* name;
    int number;
};

// The demo in its own terminal, started by the shell, in the data tree's
// copy work; standard output out_fd (or the terminal), standard error a
// file.
bool start_demo(terminal& t, const signal_case& c, const std::string& work, int out_fd)
{
    program p;
    p.args = {c.shell, "-c", "exec \"$0\" \"$@\"", build_path("molvern")};
    if (c.setup)
        p.args.push_back("x");
    p.dir = work;
    p.env = headless;
    p.env.push_back("MOLVERN_DATA=" + work);
    int err_fd = open((work + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool started = err_fd >= 0 && terminal_start(t, p, out_fd, err_fd);
    if (err_fd >= 0)
        close(err_fd);
    return started;
}

TEST_P(ModesKept, AfterEverySignal)
{
    const signal_case& c = GetParam();
    if (!on_path(c.shell))
        GTEST_SKIP() << "no " << c.shell << " here";
    std::string data = build_path("data"), work = scratch_dir(c.shell);
    for (const char* item : {"asc", "jpg", "molvern6.xm"})
        ASSERT_EQ(symlink((data + "/" + item).c_str(), (work + "/" + item).c_str()), 0);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    const named_signal signals[] = {
        {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT},     {"ILL", SIGILL},    {"TRAP", SIGTRAP},
        {"ABRT", SIGABRT}, {"BUS", SIGBUS},   {"FPE", SIGFPE},       {"USR1", SIGUSR1},  {"SEGV", SIGSEGV},
        {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM},     {"TERM", SIGTERM},  {"STKFLT", SIGSTKFLT},
        {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},  {"IO", SIGIO},
        {"PWR", SIGPWR},   {"SYS", SIGSYS},   {"RTMIN", SIGRTMIN},   {"RTMAX", SIGRTMAX}};
    for (const named_signal& s : signals) {
        SCOPED_TRACE(std::string("SIG") + s.name);
        int out_fd = -1;
        if (!c.setup)   // the screen needs the terminal on standard output
            out_fd = open((work + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        terminal t;
        bool started = start_demo(t, c, work, out_fd);
        if (out_fd >= 0)
            close(out_fd);
        ASSERT_TRUE(started);
        // The demo's modes are in force once canonical input is off.
        ASSERT_TRUE(terminal_wait(
            t, [&] { return !(terminal_modes(t).c_lflag & ICANON); }, 30))
            << "the terminal never left canonical mode:\n"
            << read_text(work + "/err");
        if (!c.setup)
            terminal_pause(t, 0.3);
        kill(t.pid, s.number);
        int status = terminal_end(t, 30);
        ASSERT_NE(status, -1) << "the demo did not end within 30 s";
        EXPECT_TRUE(same_modes(t.before, terminal_modes(t))) << "terminal modes differ afterwards";
        EXPECT_NE(status, 0) << "the signal did not end the program";
    }
    if (c.setup)
        return;

    // Standard output a pipe whose reader goes away once the run has begun:
    // the run ends as after a key, with status 0 and the modes put back.
    // The pipe closes the moment the terminal leaves canonical mode (the
    // demo handles a closed pipe from just before), so that the start-up's
    // progress lines meet it; before that a closed pipe ends the demo as it
    // ends any program.
    SCOPED_TRACE("a closed pipe");
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    terminal t;
    bool started = start_demo(t, c, work, pipe_fds[1]);
    close(pipe_fds[1]);
    ASSERT_TRUE(started);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (terminal_modes(t).c_lflag & ICANON && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();   // no sleep: the start-up's last lines follow within milliseconds
    close(pipe_fds[0]);
    int status = terminal_end(t, 30);
    ASSERT_NE(status, -1) << "the demo did not end within 30 s";
    EXPECT_TRUE(same_modes(t.before, terminal_modes(t))) << "terminal modes differ";
    EXPECT_EQ(status, 0) << read_text(work + "/err");
}

INSTANTIATE_TEST_SUITE_P(Signals, ModesKept,
                         ::testing::Values(signal_case{"dash", false}, signal_case{"dash", true},
                                           signal_case{"bash", false}, signal_case{"bash", true}),
                         [](const ::testing::TestParamInfo<signal_case>& i) {
                             return std::string(i.param.shell) + (i.param.setup ? "_setup" : "_play");
                         });

}   // namespace
