// Helpers shared by the unit tests.
#pragma once
#include <cstdint>
#include "video/video.h"   // fnv1a64
#include <cstddef>
#include <map>
#include <string>
#include <vector>

// A fresh empty directory under the build tree, for a test's files; its
// own to this process.
std::string scratch_dir(const char* name);
void write_file(const std::string& path, const void* data, size_t size);
void write_file(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);
// Runs a shell command; returns its exit status and stores what it printed
// on standard output (and standard error, when err is given).
int run_command(const std::string& command, std::string* out, std::string* err = nullptr);

// For a picture that is not what a test expected: the actual picture (left)
// and the expected one (right) side by side in one PNG, 1,024 x 384, in a
// scratch directory; returns its path for the failure message.  Without an
// expected picture (a golden hash), the right half is black.
std::string write_side_by_side(const std::string& name, const uint8_t* actual, const uint8_t* expected);

// A golden table of "KEY HASH" lines ('#' starts a comment line): the hash
// by key, which is the line up to its last space.  Empty when there is no
// file.
std::map<std::string, std::string> read_golden(const std::string& path);
