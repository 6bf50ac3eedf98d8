// Helpers shared by the tests: scratch files, programs run as a user runs
// them (plainly or in a terminal of their own), and the picture written when
// a comparison fails.
#pragma once
#include <cstdint>
#include "video/video.h"   // fnv1a64
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

// Where the build put the programs and the generated data tree.
std::string build_path(const std::string& name);

// A fresh empty directory under the build tree, for a test's files; its
// own to this process.
std::string scratch_dir(const char* name);
void write_file(const std::string& path, const void* data, size_t size);
void write_file(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);   // the whole file; empty when there is none
bool file_exists(const std::string& path);        // anything at the path, a dangling link too
// Runs a shell command; returns its exit status and stores what it printed
// on standard output (and standard error, when err is given).
int run_command(const std::string& command, std::string* out, std::string* err = nullptr);

// A program to run, without a shell between: its arguments (the first the
// program's path), the directory it runs in (empty: the test's), variables
// set on top of the test's environment ("NAME=value"; "NAME" alone removes
// one), the file it reads as standard input (from that directory), and the
// seconds it may take before it is killed with every process it started.
struct program {
    std::vector<std::string> args;
    std::string dir;
    std::vector<std::string> env;
    std::string input = "/dev/null";
    int timeout = 120;
};

// What the demo and the tools run under when nobody watches: SDL's dummy
// video and audio drivers, frames unpaced.  Set on each program, so that a
// test binary run by hand starts them as ctest's runs do.
extern const std::vector<std::string> headless;

struct ran {
    int status = -1;   // exit status, 128 + N after signal N, -1 if it never ran or timed out
    bool timed_out = false;
    std::string out, err;   // everything written on standard output and standard error
};
// Runs p to its end and collects what it wrote.
ran run_program(const program& p);
// Whether a program of that name is on PATH.
bool on_path(const char* name);

// A program in a terminal of its own (a pseudo-terminal, 80 x 25, TERM set),
// as from an interactive shell: a new session whose controlling terminal it
// is, every signal at its default action.  Standard input is the terminal;
// standard output and error are too unless out_fd or err_fd is given (the
// descriptors are the child's; the caller keeps and closes its own copies).
// The test's side holds the terminal open, so its modes can be read during
// and after the run (before holds them as they were before it); what the
// program writes on it gathers in seen while the helpers below wait.
struct terminal {
    pid_t pid = -1;
    int master = -1, slave = -1;
    termios before = {};
    std::string seen;
    ~terminal();   // kills a program still running and closes the terminal
};
bool terminal_start(terminal& t, const program& p, int out_fd = -1, int err_fd = -1);
// Gathers the terminal's output until done() holds or seconds pass;
// returns whether done() held.
bool terminal_wait(terminal& t, const std::function<bool()>& done, double seconds);
bool terminal_wait_for(terminal& t, const std::string& text, double seconds);   // text in seen
void terminal_pause(terminal& t, double seconds);                               // gathering meanwhile
void terminal_type(terminal& t, const std::string& keys);
termios terminal_modes(const terminal& t);
bool same_modes(const termios& a, const termios& b);
// Waits for the program's end (killing it after seconds); its status as in ran.
int terminal_end(terminal& t, double seconds);

// For a picture that is not what a test expected: the actual picture (left)
// and the expected one (right) side by side in one PNG, 1,024 x 384, in a
// scratch directory; returns its path for the failure message.  Without an
// expected picture (a golden hash), the right half is black.
std::string write_side_by_side(const std::string& name, const uint8_t* actual, const uint8_t* expected);

// Whether the test should rewrite its golden file instead of comparing with
// it (MOLVERN_UPDATE_GOLDEN=1 in the environment).
bool update_golden();
// A golden table of "KEY HASH" lines ('#' starts a comment line): the hash
// by key, which is the line up to its last space.  Empty when there is no
// file.
std::map<std::string, std::string> read_golden(const std::string& path);
