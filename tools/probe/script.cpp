// The play command's script parser.
#include "tools/probe/script.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- internal helpers ----

static bool parse_line(const char* text, ScriptLine* out)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so a stale value would reject a good
    // line.
    errno = 0;
    long long pos = std::strtoll(text, &end, 10);
    // The range joins the signed and unsigned 32-bit ones: 4294967295 passes, 4294967296 does not.
    if (end == text || errno || pos < INT32_MIN || pos > (long long)UINT32_MAX)
        return false;
    text = end;
    // Without this check "5-3" would be read as 5 and -3.
    if (*text != ' ' && *text != '\t')
        return false;
    long long sync = std::strtoll(text, &end, 10);
    if (end == text || errno || sync < INT32_MIN || sync > INT32_MAX)
        return false;
    text = end;
    size_t gap = std::strspn(text, " \t");
    text += gap;
    int32_t key = 0;
    // The gap is required, so "5 3key" keeps its tail and is refused below, as is "5 3 keys".
    if (gap && std::strncmp(text, "key", 3) == 0) {
        key = 1;
        text += 3;
        text += std::strspn(text, " \t");
    }
    if (*text)
        return false;
    out->status.position = (uint32_t)pos;
    out->status.pattern = 0;
    out->status.row = 0;
    out->status.sync = (int32_t)sync;
    out->key = key;
    return true;
}

// ---- public routines ----

int parse_script(const char* text, size_t size, std::vector<ScriptLine>* lines)
{
    lines->clear();
    size_t start = 0;
    int line_number = 0;
    std::string line;
    while (start < size) {
        const void* nl = std::memchr(text + start, '\n', size - start);
        size_t stop = nl ? (size_t)((const char*)nl - text) : size;
        line.assign(text + start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line_number++;
        ScriptLine entry;
        // c_str() would hide whatever follows a NUL, hence the search first. An empty line fails
        // too, having no digits.
        if (line.find('\0') != std::string::npos || !parse_line(line.c_str(), &entry))
            return line_number;
        lines->push_back(entry);
        // After a final LF start equals size, so no empty extra line is parsed.
        start = stop + 1;
    }
    return 0;
}
