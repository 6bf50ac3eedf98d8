#include "tests/support.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

std::string scratch_dir(const char* name)
{
    // One directory per process as well as per name: ctest runs the tests of
    // one binary as separate processes, side by side under -j.
    std::string dir = std::string(MOLVERN_BINARY_DIR) + "/test-scratch/" + name + "." + std::to_string(getpid());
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


static std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int run_command(const std::string& command, std::string* out, std::string* err)
{
    static int serial;
    std::string base = std::string(MOLVERN_BINARY_DIR) + "/test-scratch/cmd" + std::to_string(getpid()) +
                       "_" + std::to_string(serial++);
    std::string full = "(" + command + ") >'" + base + ".out' 2>'" + base + ".err' </dev/null";
    int status = std::system(full.c_str());
    if (out)
        *out = slurp(base + ".out");
    if (err)
        *err = slurp(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
