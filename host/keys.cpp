// The keyboard: stands in for the DOS keyboard buffer.  A key counts when it
// is pressed on the window, or typed in the terminal when standard input is
// one, and closing the window counts as a key.  The terminal is put into
// non-canonical, no-echo mode for the run, so that one key press is seen at
// once and is not printed over the demo's text; it is put back on every way
// out: a normal end, exit() from anywhere, every catchable signal whose
// default action ends the program (which then takes that action) and the
// signals that stop it.  A write to a standard output nobody reads any more
// (`molvern | head`) ends the run as a key would, and the program ends as
// after any run.
//
// A key that host_key_waiting has seen is taken off the terminal and held
// here, still waiting, so that it does not end up at the shell's prompt;
// host_read_key consumes it.
#include "host/host.h"
#include "host/keys_local.h"
#include <SDL.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// ---- module state ----
static volatile sig_atomic_t key_held;    // 1 while a key is waiting
static volatile sig_atomic_t held_code;   // its byte or window key code; -1 for a closed window or end of input
static struct termios saved_modes;        // the terminal as it was before the run
static volatile sig_atomic_t modes_changed;   // 1 while the terminal is in the run's mode
static int start_tried;                   // host_terminal_start has run once

// Signals whose default action ends the program (the real-time signals
// SIGRTMIN..SIGRTMAX too), faults that end it from inside, and signals that
// stop it.  Each handler puts the terminal back and hands the signal on to
// what was there before (the default action, or a sanitizer's report).
static const int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                                     SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR};
static const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
static const int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
static struct sigaction previous[NSIG];   // the action each handled signal had before ours

// ---- internal helpers ----

// Our terminal, and we are its foreground job (a background job that
// changed the modes would be stopped by SIGTTOU).
static int own_terminal()
{
    return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

static void enter_run_mode()
{
    struct termios m = saved_modes;
    m.c_lflag &= ~(tcflag_t)(ICANON | ECHO);   // ISIG stays: Ctrl+C still interrupts
    m.c_cc[VMIN] = 1;
    m.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &m) == 0)
        modes_changed = 1;
}

// Only async-signal-safe calls here.
static void on_fatal_signal(int sig, siginfo_t* info, void*)
{
    int e = errno;
    if (modes_changed)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_modes);
    modes_changed = 0;
    sigaction(sig, &previous[sig], nullptr);
    errno = e;
    // A fault the program made happens again when the handler returns, and
    // goes to the previous action; any other signal, a fault sent with
    // kill() included, is raised again for it.
    if (host_is_fault_signal(sig) && info && info->si_code > 0)
        return;
    raise(sig);
}

static void hold(int code);

// A pipe or socket on standard output with no reader left ends the run;
// the writes that follow fail quietly.  Any other SIGPIPE is fatal.
static void on_pipe_signal(int sig, siginfo_t* info, void* context)
{
    int e = errno;
    struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, nullptr);
        hold(-1);
        errno = e;
        return;
    }
    on_fatal_signal(sig, info, context);
}

static void on_stop_signal(int sig)
{
    int e = errno;
    // From the background (SIGTTIN, SIGTTOU) the modes cannot be set, and
    // the shell has the terminal anyway.
    int was_changed = modes_changed && tcgetpgrp(STDIN_FILENO) == getpgrp();
    if (was_changed)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_modes);
    modes_changed = 0;
    // Stop for real; the shell gets a sane terminal meanwhile.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction ours;
    sigaction(sig, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Continued: back in the foreground, the run's mode again.
    sigaction(sig, &ours, nullptr);
    if (was_changed && tcgetpgrp(STDIN_FILENO) == getpgrp())
        enter_run_mode();
    errno = e;
}

// A signal the caller chose to ignore (nohup) stays ignored.
static void take_over(int sig, const struct sigaction* sa)
{
    if (sigaction(sig, nullptr, &previous[sig]) == 0 && previous[sig].sa_handler != SIG_IGN)
        sigaction(sig, sa, nullptr);
}

static void install_handlers()
{
    int sigs[NSIG];
    int n = host_fatal_signals(sigs);
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;   // the raise inside the handler is delivered at once
    for (int i = 0; i < n; i++)
        if (sigs[i] != SIGPIPE)
            take_over(sigs[i], &sa);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_stop_signal;
    for (int sig : stop_signals)
        take_over(sig, &sa);
}

static void install_pipe_handler()
{
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_pipe_signal;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    take_over(SIGPIPE, &sa);
}

static void hold(int code)
{
    if (!key_held) {
        held_code = code;
        key_held = 1;
    }
}

// Takes a byte that is waiting in the terminal, if there is one.
static void check_terminal()
{
    if (!modes_changed)
        return;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP)))
        return;
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1)
        hold(c);
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        hold(-1);   // the terminal went away: that ends the run too
}

static int take_held()
{
    int code = held_code;
    key_held = 0;
    return code;
}

// ---- public routines ----

// Puts the terminal into the run's mode when standard input is one; called
// once by the start-up (after the set-up screen, which keeps its own modes),
// and by the first key test otherwise.  Ctrl+C ends the program rather than
// the run, as it did before SDL came along.
void host_terminal_start()
{
    if (start_tried)
        return;
    start_tried = 1;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    install_pipe_handler();
    if (!own_terminal() || tcgetattr(STDIN_FILENO, &saved_modes) != 0)
        return;
    install_handlers();
    std::atexit(host_terminal_restore);
    enter_run_mode();
}

void host_key_note(int code)
{
    hold(code);
}

int host_key_waiting()
{
    host_terminal_start();
    if (!key_held)
        host_display_pump();
    if (!key_held)
        check_terminal();
    return key_held;
}

int host_read_key()
{
    host_terminal_start();
    for (;;) {
        if (key_held)
            return take_held();
        if (host_display_wait_event(10)) {
            check_terminal();
            continue;
        }
        // No window: one byte of standard input, whatever it is.
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

int host_fatal_signals(int* sigs)
{
    int n = 0;
    for (int sig : ending_signals)
        sigs[n++] = sig;
    for (int sig : fault_signals)
        sigs[n++] = sig;
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigs[n++] = sig;
    return n;
}

int host_is_fault_signal(int sig)
{
    for (int f : fault_signals)
        if (f == sig)
            return 1;
    return 0;
}

void host_terminal_restore()
{
    if (modes_changed)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_modes);
    modes_changed = 0;
}
