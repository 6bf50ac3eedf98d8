// libFuzzer target: the W reader on arbitrary bytes.  Beyond reading and
// writing only inside the file and its tables (AddressSanitizer watches):
// every lookup answers inside its range, the cleaned copy holds no W and no
// L left to blank, and the completed copy scans to the same patterns and
// rows with none short.
#include "music/music.h"
#include <cstdio>
#include <cstdlib>
#include <vector>

// An invariant that does not hold: the line on standard error, then abort.
#define check(ok) ((ok) ? (void)0 : (std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #ok), std::abort()))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    XmSync sync;
    char why[200];
    if (xm_scan_sync(copy.data(), copy.size(), &sync, why, sizeof why) != 0)
        return 0;
    check(sync.patterns >= 0 && sync.patterns <= 256 && sync.channels >= 1 && sync.channels <= 64);
    int32_t found = 0;
    for (int32_t p = 0; p < sync.patterns; p++) {
        uint32_t rows = sync.rows[(size_t)p];
        check(rows >= 1 && rows <= 256);
        for (uint32_t r = 0; r < rows; r++) {
            int32_t w = xm_sync_at(&sync, (uint32_t)p, r);
            check(w >= -1 && w <= 255);
            found += w >= 0;
        }
        check(xm_sync_at(&sync, (uint32_t)p, rows) == -1);
    }
    check(xm_sync_at(&sync, (uint32_t)sync.patterns, 0) == -1);
    check(found <= sync.commands);

    std::vector<uint8_t> again = copy;
    XmSync second;
    check(xm_scan_sync(again.data(), again.size(), &second, why, sizeof why) == 0);
    check(second.commands == 0 && second.envpos_blanked == 0 && second.porta_blanked == 0 &&
          second.rows == sync.rows);
    check(again == copy);

    std::vector<uint8_t> whole;
    if (xm_complete_patterns(copy.data(), copy.size(), &sync, &whole) != 0)
        return 0;
    XmSync third;
    check(xm_scan_sync(whole.data(), whole.size(), &third, why, sizeof why) == 0);
    check(third.rows == sync.rows && third.short_patterns == 0 && third.commands == 0 &&
          third.envpos_blanked == 0 && third.porta_blanked == 0);
    return 0;
}
