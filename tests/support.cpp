#include "tests/support.h"
#include "tools/common/files.h"
#include <cstring>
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

std::string write_side_by_side(const std::string& name, const uint8_t* actual, const uint8_t* expected)
{
    std::vector<uint8_t> both((size_t)1024 * 384 * 3, 0);
    for (int y = 0; y < 384; y++) {
        std::memcpy(&both[(size_t)y * 3072], actual + y * 1536, 1536);
        if (expected)
            std::memcpy(&both[(size_t)y * 3072 + 1536], expected + y * 1536, 1536);
    }
    static std::string dir;
    if (dir.empty())
        dir = scratch_dir("pictures");
    std::string path = dir + "/" + name + ".png";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return "(cannot create " + path + ")";
    bool ok = png_pixels(f, both.data(), 1024, 384, "test: ");
    ok = std::fclose(f) == 0 && ok;
    return ok ? path + " (actual left, expected right)" : "(cannot write " + path + ")";
}

std::map<std::string, std::string> read_golden(const std::string& path)
{
    std::map<std::string, std::string> golden;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') {
            size_t cut = line.rfind(' ');
            golden[line.substr(0, cut)] = line.substr(cut + 1);
        }
    return golden;
}
