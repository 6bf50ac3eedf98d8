// The recording: MOLVERN_WAV=FILE records what the device is given,
// whatever the device.  The header's two lengths are brought up to date
// after every write, so the file is a complete WAV at any moment: after
// Ctrl-C or a kill too.  A pipe keeps the placeholder, which players read as
// "to the end of the data".
//
// A write that fails (a full disk) ends the recording there: the file keeps
// what was written, the music plays on, and music_recording_lost says so
// once, at the program's next poll, not at the end of the run.
#include "music/music_local.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// ---- module state ----
static int wav_fd = -1;               // the recording's file, -1 none
static const char* wav_path;          // MOLVERN_WAV, while recording
static uint64_t wav_bytes;            // sample bytes written so far; the device's thread only
static std::atomic<int> wav_failed;   // errno of the failed write, 0 none: the recording has stopped
static std::atomic<int> wav_said;     // music_recording_lost has said it
static char lost_text[512];

// ---- internal helpers ----

static void put_le(uint8_t* p, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Writes all of data, or records why it could not: 0 or -1.
static int write_all(const uint8_t* p, size_t left)
{
    while (left > 0) {
        ssize_t n = write(wav_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            wav_failed.store(n < 0 ? errno : ENOSPC);
            return -1;
        }
        p += n;
        left -= (size_t)n;
    }
    return 0;
}

// ---- routines ----

void music_wav_header(uint8_t* h, uint32_t bytes, int32_t rate, int32_t bits, int32_t channels)
{
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + bytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);
    put_le(h + 22, (uint32_t)channels, 2);
    put_le(h + 24, (uint32_t)rate, 4);
    put_le(h + 28, (uint32_t)(rate * channels * bits / 8), 4);
    put_le(h + 32, (uint32_t)(channels * bits / 8), 2);
    put_le(h + 34, (uint32_t)bits, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, bytes, 4);
}

int wav_open(int required, const char* device, int32_t rate, int bits, int channels)
{
    const char* path = std::getenv("MOLVERN_WAV");
    if (!path || !*path) {
        if (required)
            return music_error(MUSIC_ERR_NODEVICE, "Sound device not found: %s needs MOLVERN_WAV set to a file name",
                               device);
        return 0;
    }
    wav_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (wav_fd < 0)
        return music_error(MUSIC_ERR_WAV, "Unable to create the WAV file %s: %s", path, std::strerror(errno));
    wav_path = path;
    wav_bytes = 0;
    wav_failed.store(0);
    wav_said.store(0);
    // A file says "no data yet"; a pipe gets the open-ended placeholder.
    uint8_t h[44];
    int seekable = lseek(wav_fd, 0, SEEK_CUR) >= 0;
    music_wav_header(h, seekable ? 0 : 0xffffffd0u, rate, bits, channels);
    write_all(h, sizeof h);
    return 0;
}

void wav_record(const void* data, size_t size)
{
    if (wav_fd < 0 || wav_failed.load() || size == 0)
        return;
    if (write_all((const uint8_t*)data, size) != 0)
        return;
    wav_bytes += size;
    uint32_t bytes = wav_bytes > 0xffffffd0u ? 0xffffffd0u : (uint32_t)wav_bytes;
    uint8_t riff[4], data_len[4];
    put_le(riff, 36 + bytes, 4);
    put_le(data_len, bytes, 4);
    // A pipe cannot be rewritten (ESPIPE): that is not a failure.
    if (pwrite(wav_fd, riff, 4, 4) == 4 && pwrite(wav_fd, data_len, 4, 40) != 4)
        wav_failed.store(errno ? errno : EIO);
}

void wav_close()
{
    if (wav_fd < 0)
        return;
    if (close(wav_fd) != 0 && !wav_failed.load())
        wav_failed.store(errno ? errno : EIO);
    wav_fd = -1;
}

const char* wav_path_recording()
{
    return wav_fd >= 0 ? wav_path : nullptr;
}

const char* music_recording_lost()
{
    int e = wav_failed.load();
    if (!e || wav_said.exchange(1))
        return nullptr;
    std::snprintf(lost_text, sizeof lost_text, "Unable to write the WAV file %s: %s", wav_path ? wav_path : "",
                  std::strerror(e));
    return lost_text;
}
