// The renderer's signals: Ctrl-C, SIGTERM, SIGHUP and SIGQUIT stop the run
// after the frame being drawn, and its files are closed with what was
// rendered; a second one stops at once and leaves nothing.  SIGPIPE is
// ignored: a dead encoder shows as a failed write.
#include "tools/render/render.h"
#include <cstring>
#include <signal.h>
#include <unistd.h>

// ---- module state ----
volatile sig_atomic_t interrupted;

static void on_signal(int sig)
{
    if (interrupted) {
        // A second one: give up at once, leaving no partial file behind.
        static const char said[] = "\nmolvern-render: a second signal: stopped at once, the unfinished files removed\n";
        ssize_t unused = write(STDERR_FILENO, said, sizeof said - 1);
        (void)unused;
        kill_children();
        outputs_discard_signal();
        _exit(128 + sig);
    }
    interrupted = sig;
}

void catch_signals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}
