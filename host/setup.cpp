// host/setup.cpp: the music layer's set-up screen, full-screen in the
// terminal (ncurses): the sound device, then, for a device that makes
// sound, the mixing rate and the output mode.  Arrows move, Enter confirms,
// Esc (or Ctrl-C) cancels at any question.  A device that cannot be chosen
// is shown dimmed with the reason; a small terminal scrolls the list.  The
// terminal is given back as it was on every way out: a signal whose default
// action ends the program cancels the dialog and is raised again once the
// screen is down; a fault puts the terminal's modes back before it takes
// its course.
#include "host/keys_local.h"
#include "music/music.h"

#include <curses.h>
#include <term.h>
#include <termios.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// ---- module state --------------------------------------------------------

enum { MAX_CHOICES = 8, ANSWER_CANCEL = -1 };

static volatile sig_atomic_t got_signal;    // signal that arrived during the dialog, 0 none
static int watched[NSIG], watched_count;    // the signals that end the program
static struct sigaction saved[NSIG];        // by signal: the handlers in force before the dialog
static struct termios modes_before;         // the terminal before the screen came up

static const char* const title = "MIDAS Sound System v0.6.1 configuration";
static const char* const footer = "Use arrows to select, Enter to confirm or Esc to cancel";

// ---- internal helpers ----------------------------------------------------

static void on_signal(int sig) { got_signal = sig; }

// A fault inside the dialog cannot wait for it to end: the modes go back
// at once, then the fault takes its course (again, or raised when sent).
static void on_fault(int sig, siginfo_t* info, void*)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &modes_before);
    sigaction(sig, &saved[sig], nullptr);
    if (!info || info->si_code <= 0) raise(sig);
}

static void watch_signals()
{
    got_signal = 0;
    tcgetattr(STDIN_FILENO, &modes_before);
    watched_count = host_fatal_signals(watched);
    for (int i = 0; i < watched_count; i++) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        if (host_is_fault_signal(watched[i])) {
            sa.sa_sigaction = on_fault;
            sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        } else {
            sa.sa_handler = on_signal;
        }
        sigaction(watched[i], nullptr, &saved[watched[i]]);
        if (saved[watched[i]].sa_handler != SIG_IGN) sigaction(watched[i], &sa, nullptr);
    }
}

static void unwatch_signals()
{
    for (int i = 0; i < watched_count; i++) sigaction(watched[i], &saved[watched[i]], nullptr);
}

static void centre(int y, const char* text)
{
    int x = (COLS - (int)std::strlen(text)) / 2;
    mvaddnstr(y, x < 0 ? 0 : x, text, COLS);
}

enum { LABEL_LINES = 6, LABEL_BYTES = 256, WRAP_INDENT = 4 };

// A choice's label in lines of at most `width` columns: the name, then the
// reason in brackets, broken at spaces (a word longer than a line is cut),
// the lines after the first indented.  Returns the number of lines.
static int wrap_label(const char* text, int width, char out[LABEL_LINES][LABEL_BYTES])
{
    if (width < WRAP_INDENT + 8) width = WRAP_INDENT + 8;
    if (width > LABEL_BYTES - 1) width = LABEL_BYTES - 1;
    int n = 0;
    const char* p = text;
    while (*p && n < LABEL_LINES) {
        int indent = n ? WRAP_INDENT : 0, room = width - indent;
        int len = (int)std::strlen(p);
        int take = len;
        if (len > room) {
            take = room;
            while (take > 0 && p[take] != ' ') take--;   // the last space that leaves a fit
            if (take == 0) take = room;
        }
        std::snprintf(out[n], LABEL_BYTES, "%*s%.*s", indent, "", take, p);
        n++;
        p += take;
        while (*p == ' ') p++;
    }
    return n ? n : (out[0][0] = 0, 1);
}

// The question and as many choices as the terminal has rows for, scrolled
// so that the selected one is in view; "^" and "v" in the margin say that
// there are more above or below.  A choice that cannot be taken is dimmed,
// with the reason after it, wrapped to the terminal's width.
static void draw(const char* question, const char* const* choices, const int* usable,
                 const char* const* why, int count, int at)
{
    erase();
    attron(A_REVERSE);
    mvhline(0, 0, ' ', COLS);
    centre(0, title);
    mvhline(LINES - 1, 0, ' ', COLS);
    centre(LINES - 1, footer);
    attroff(A_REVERSE);

    static char text[MAX_CHOICES][LABEL_LINES][LABEL_BYTES];
    int used[MAX_CHOICES];
    int text_width = COLS - 6;                 // a margin, two columns of bar each side
    int width = (int)std::strlen(question);
    for (int i = 0; i < count; i++) {
        char label[2 * LABEL_BYTES];
        if (!usable[i] && why && why[i] && *why[i])
            std::snprintf(label, sizeof label, "%s  (%s)", choices[i], why[i]);
        else
            std::snprintf(label, sizeof label, "%s", choices[i]);
        used[i] = wrap_label(label, text_width, text[i]);
        for (int k = 0; k < used[i]; k++)
            if ((int)std::strlen(text[i][k]) > width) width = (int)std::strlen(text[i][k]);
    }
    int total = 0;
    for (int i = 0; i < count; i++) total += used[i];
    int top = (LINES - total - 4) / 2;
    if (top < 1) top = 1;
    int rows = LINES - 1 - (top + 2);          // between the question and the footer
    if (rows < 1) rows = 1;
    // The first choice shown: the selected one about the middle, and no
    // empty rows below the last while there are choices above.
    int first = 0;
    if (total > rows) {
        first = at;
        int shown = used[at];
        while (first > 0 && shown + used[first - 1] <= (rows + used[at]) / 2) shown += used[--first];
        int below = 0;
        for (int i = at + 1; i < count; i++) below += used[i];
        while (first > 0 && shown + below + used[first - 1] <= rows) shown += used[--first];
    }
    int left = (COLS - width - 4) / 2;
    if (left < 1) left = 1;
    attron(A_BOLD);
    mvaddnstr(top, left + 2, question, COLS - left - 2);
    attroff(A_BOLD);
    int y = top + 2, last = first - 1;
    for (int i = first; i < count && y + used[i] <= top + 2 + rows; i++) {
        int attr = i == at ? A_REVERSE : usable[i] ? A_NORMAL : A_DIM;
        attron(attr);
        for (int k = 0; k < used[i]; k++, y++) {
            mvhline(y, left, ' ', width + 4 < COLS - left ? width + 4 : COLS - left);
            mvaddnstr(y, left + 2, text[i][k], COLS - left - 2);
        }
        attroff(attr);
        if (i == first && first > 0) mvaddch(y - used[i], left - 1, '^');
        last = i;
    }
    if (last >= first && last < count - 1) mvaddch(y - 1, left - 1, 'v');
    refresh();
}

// One question; returns the chosen index, or ANSWER_CANCEL.  Choices that
// are not usable are shown but skipped by the arrows.
static int ask(const char* question, const char* const* choices, const int* usable,
               const char* const* why, int count, int at)
{
    for (;;) {
        draw(question, choices, usable, why, count, at);
        int key = getch();
        if (got_signal) return ANSWER_CANCEL;
        switch (key) {
        case 27: case 3: return ANSWER_CANCEL;          // Esc, Ctrl-C
        case '\n': case '\r': case KEY_ENTER: return at;
        case KEY_UP: case KEY_DOWN: case KEY_HOME: case KEY_END: {
            int step = key == KEY_UP || key == KEY_END ? -1 : 1;
            int i = key == KEY_HOME ? -1 : key == KEY_END ? count : at;
            for (i += step; i >= 0 && i < count; i += step)
                if (usable[i]) {
                    at = i;
                    break;
                }
            break;
        }
        default: break;                                  // KEY_RESIZE, timeouts: redraw
        }
    }
}

// ---- public routines -----------------------------------------------------

int music_setup_can_ask()
{
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

int music_setup_dialog(int32_t* confirmed)
{
    *confirmed = 0;
    // Nobody can answer a screen that is not a terminal: that is a cancel.
    if (!music_setup_can_ask()) return 0;

    // Detection first, so the screen opens over a quiet terminal.
    const char* names[MUSIC_DEVICES];
    const char* why[MUSIC_DEVICES];
    int usable[MAX_CHOICES];
    for (int i = 0; i < MUSIC_DEVICES; i++) {
        names[i] = music_device_name(i);
        usable[i] = music_device_present(i);
        why[i] = music_device_why_absent(i);
    }
    int device = music_settings.device >= 0 ? music_settings.device : music_detected;
    if (device < 0 || device >= MUSIC_DEVICES || !usable[device]) device = MUSIC_NO_SOUND;

    // Our handlers go in before ncurses starts, so that it installs none of
    // its own and the handlers in force before come back afterwards.
    watch_signals();
    std::fflush(stdout);
    const char* term = std::getenv("TERM");
    SCREEN* screen = newterm(term && *term ? term : "dumb", stdout, stdin);
    if (!screen) {
        unwatch_signals();
        return music_error(MUSIC_ERR_SETUP, "Unable to start the set-up screen (terminal type \"%s\")",
                           term ? term : "");
    }
    raw();                  // Ctrl-C arrives as a key and cancels
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    timeout(200);           // wakes up to notice a signal
    curs_set(0);

    int rate = 4, mode = music_settings.mode;
    for (int i = 0; i < MUSIC_RATES; i++)
        if (music_rates[i] == music_settings.rate) rate = i;
    if (mode < 0 || mode >= MUSIC_MODES) mode = 0;

    int answer = ask("Select Sound Card", names, usable, why, MUSIC_DEVICES, device);
    if (answer != ANSWER_CANCEL) {
        device = answer;
        if (music_device_makes_sound(device)) {
            char labels[MUSIC_RATES][16];
            const char* rates[MUSIC_RATES];
            int all[MAX_CHOICES] = {1, 1, 1, 1, 1, 1, 1, 1};
            for (int i = 0; i < MUSIC_RATES; i++) {
                std::snprintf(labels[i], sizeof labels[i], "%d Hz", music_rates[i]);
                rates[i] = labels[i];
            }
            answer = ask("Select mixing rate", rates, all, nullptr, MUSIC_RATES, rate);
            if (answer != ANSWER_CANCEL) {
                rate = answer;
                answer = ask("Select output mode", music_modes, all, nullptr, MUSIC_MODES, mode);
                mode = answer;
            }
        }
    }

    erase();
    refresh();
    curs_set(1);
    endwin();
    // endwin brings back what the terminal showed before the screen came
    // up (the banner); the set-up leaves the text screen cleared instead.
    const char* clear_text = tigetstr((char*)"clear");
    if (clear_text && clear_text != (char*)-1) {
        putp(clear_text);
        std::fflush(stdout);
    }
    delscreen(screen);
    unwatch_signals();
    if (got_signal) raise(got_signal);

    if (answer == ANSWER_CANCEL) return 0;
    music_settings.device = device;
    if (music_device_makes_sound(device)) {
        music_settings.rate = music_rates[rate];
        music_settings.mode = mode;
    }
    *confirmed = 1;
    return 0;
}
