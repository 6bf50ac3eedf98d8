// libFuzzer target: the probe's play-script parser.  A script it accepts
// has one entry per line, and each entry written back in the script's own
// form parses to the same entry; a refused one names a line that exists,
// with the lines before it parsed.
#include "tools/probe/script.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

// An invariant that does not hold: the line on standard error, then abort.
#define check(ok) ((ok) ? (void)0 : (std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #ok), std::abort()))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = (const char*)data;
    std::vector<ScriptLine> lines;
    int bad = parse_script(text, size, &lines);
    size_t count = 0;
    for (size_t i = 0; i < size; i++)
        count += text[i] == '\n';
    if (size && text[size - 1] != '\n')
        count++;
    if (bad) {
        check(bad >= 1 && (size_t)bad <= count && lines.size() == (size_t)bad - 1);
        return 0;
    }
    check(lines.size() == count);
    for (const ScriptLine& l : lines) {
        char again[64];
        int n = std::snprintf(again, sizeof again, "%u %d%s\n", l.status.position, l.status.sync, l.key ? " key" : "");
        std::vector<ScriptLine> back;
        check(parse_script(again, (size_t)n, &back) == 0 && back.size() == 1);
        check(back[0].status.position == l.status.position && back[0].status.sync == l.status.sync &&
              back[0].key == l.key && back[0].status.pattern == 0 && back[0].status.row == 0);
    }
    return 0;
}
