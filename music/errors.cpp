// The error codes' texts, the last failure's words, and the report.
#include "music/music_local.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- module state ----
static int last_code;   // code whose text is in last_text
// Holds the words of the latest failure only: each music_error call overwrites them, and text past
// 511 characters is cut.
static char last_text[512];
static char last_file[256];     // the file a failure of last_code's left unnamed in its text
static char last_reason[256];   // and why

// By the code's magnitude: entry -code.
static const char* const error_texts[] = {
    "Undefined error",
    "File does not exist",
    "Unable to open file",
    "Unable to read file",
    "Not enough memory",
    "Invalid module file",
    "Unsupported module format",
    "Invalid module file: damaged or truncated data",
    "Unable to depack module file",
    "System error while loading the module",
    "Internal error in the player",
    "Invalid player parameter",
    "Invalid player state",
    "End of module",
    "Sound device not found",
    "Unable to open the audio device",
    "Unable to write the WAV file",
    "Music system not initialized",
    "Invalid argument",
    "A module is already playing",
    "Unable to start the music thread",
    "Unable to start the set-up screen",
};
// MUSIC_ERR_SETUP has to be the last code: 22 texts are entries 0 to 21, so it must be -21. A new
// code needs its text at the matching place.
static_assert(sizeof error_texts / sizeof error_texts[0] == -MUSIC_ERR_SETUP + 1, "one text per code");

static const char* text_of(int code)
{
    // Code -5 picks entry 5, "Invalid module file"; zero, positive codes and those below the
    // table's end get entry 0.
    if (code < 0 && -code < (int)(sizeof error_texts / sizeof error_texts[0]))
        return error_texts[-code];
    return error_texts[0];
}

// ---- routines ----

int music_error(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(last_text, sizeof last_text, fmt, ap);
    va_end(ap);
    last_code = code;
    // Forgets the file and reason of an earlier music_error_missing, which would otherwise be
    // reported with this failure.
    last_file[0] = last_reason[0] = 0;
    return code;
}

int music_error_plain(int code)
{
    return music_error(code, "%s", text_of(code));
}

int music_error_missing(const char* file, const char* reason)
{
    // Comes first because music_error empties last_file and last_reason, which are filled just
    // after.
    music_error_plain(MUSIC_ERR_NOFILE);
    std::snprintf(last_file, sizeof last_file, "%s", file);
    std::snprintf(last_reason, sizeof last_reason, "%s", reason);
    return MUSIC_ERR_NOFILE;
}

int music_error_xmp(int r, const char* file)
{
    // Takes libxmp's negative return value, so r is negated to match its positive constants; 0 or
    // an unlisted code ends as an internal error.
    switch (-r) {
    case XMP_END:
        return music_error_plain(MUSIC_ERR_END);
    case XMP_ERROR_FORMAT:
        return music_error(MUSIC_ERR_FORMAT, "Unsupported module format: %s", file);
    case XMP_ERROR_LOAD:
        return music_error(MUSIC_ERR_LOAD, "Invalid module file: %s is damaged or truncated", file);
    case XMP_ERROR_DEPACK:
        return music_error(MUSIC_ERR_DEPACK, "Unable to depack module file %s", file);
    case XMP_ERROR_SYSTEM:
        // errno is read here, so a caller must make no call that could change it between the
        // failed load and this one.
        return music_error(MUSIC_ERR_SYSTEM, "System error while loading %s: %s", file, std::strerror(errno));
    case XMP_ERROR_INVALID:
        return music_error_plain(MUSIC_ERR_INVALID);
    case XMP_ERROR_STATE:
        return music_error_plain(MUSIC_ERR_STATE);
    default:
        return music_error_plain(MUSIC_ERR_INTERNAL);
    }
}

const char* music_error_text(int error)
{
    // The detailed words belong to last_code alone; another code gets its general text. The
    // pointer may be to last_text, whose contents change with the next failure.
    if (error == last_code && last_text[0])
        return last_text;
    return text_of(error);
}

int music_report(int error, Report* report)
{
    // File and reason go only with the code that set them, and are empty after a failure recorded
    // by music_error alone.
    const char* file = error == last_code ? last_file : "";
    const char* reason = error == last_code ? last_reason : "";
    return report_fail(report, 255, 1, file, reason, "MIDAS Error: %s\n", music_error_text(error));
}
