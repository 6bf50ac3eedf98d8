// Probe command over the music layer: the row-by-row status of a module as
// the demo would poll it, and the audio, rendered offline.
#include "tools/probe/probe.h"
#include "demo/demo.h"   // music_fail
#include "output/output.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

enum { PROBE_RATE = 44100, PROBE_MAX_ROWS = 100000 };

// As write_whole does: the unfinished file goes, and the probe ends as for
// a wrong command line.  The message names WAV, the file asked for (the
// temporary has no name of its own when WAV is a device).
static void wav_fail(FILE* f, const std::string& tmp, const char* wav, const char* what)
{
    int e = errno;
    if (f) std::fclose(f);
    if (!tmp.empty()) std::remove(tmp.c_str());
    usage_error("molvern-probe: cannot %s '%s' (%s)", what, wav, std::strerror(e));
}

int cmd_music(int argc, char** argv)
{
    expect_args(argc, 1, 2, "music FILE [WAV]");
    const char* wav = argc == 3 ? argv[2] : nullptr;
    MusicModule* module;
    int err = music_set_defaults();
    if (!err) err = music_load_xm(argv[1], 1, nullptr, &module);
    if (!err) err = music_render_start(module, PROBE_RATE);
    if (err) music_fail(err, "molvern-probe");

    // The audio streams into a temporary beside WAV, renamed when complete,
    // so the file is written whole or not at all.
    char tmp_name[4200] = "";
    FILE* out = nullptr;
    uint64_t bytes = 0;
    uint8_t header[44];
    std::string tmp;
    if (wav) {
        out = part_open(wav, tmp_name, sizeof tmp_name);
        if (!out) usage_error("molvern-probe: cannot create a file beside '%s' (%s)", wav, std::strerror(errno));
        tmp = tmp_name;
        music_wav_header(header, 0, PROBE_RATE, 16, 2);
        if (std::fwrite(header, 1, sizeof header, out) != sizeof header) wav_fail(out, tmp, wav, "write");
    }

    int32_t rows = 0;
    while (rows < PROBE_MAX_ROWS) {
        const int16_t* samples;
        int32_t frames, row_start, looped;
        err = music_render_tick(module, &samples, &frames, &row_start, &looped);
        if (err) music_fail(err, "molvern-probe");
        if (looped) {
            std::printf("end\n");
            break;
        }
        if (row_start) {
            PlayStatus s;
            err = music_get_status(module, &s);
            if (err) music_fail(err, "molvern-probe");
            std::printf("%u %u %u %d\n", s.position, s.pattern, s.row, s.sync);
            stdout_check();
            rows++;
        }
        if (out && frames > 0) {
            size_t n = (size_t)frames * 4;
            if (bytes + n > 0xffffffd0u) {
                errno = EFBIG;
                wav_fail(out, tmp, wav, "write past the 4 GiB a WAV file holds");
            }
            if (std::fwrite(samples, 1, n, out) != n) wav_fail(out, tmp, wav, "write");
            bytes += n;
        }
    }
    if (out) {
        music_wav_header(header, (uint32_t)bytes, PROBE_RATE, 16, 2);
        if (std::fseek(out, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, out) != sizeof header)
            wav_fail(out, tmp, wav, "write");
        if (!part_finish(out, tmp_name, wav)) wav_fail(nullptr, tmp, wav, "write");
    }
    err = music_free_module(module);
    if (err) music_fail(err, "molvern-probe");
    music_close();
    return 0;
}
