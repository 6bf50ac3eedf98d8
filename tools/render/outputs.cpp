// The renderer's outputs: NAME.y4m and NAME.wav side by side, the encoders
// (ffmpeg.cpp), or nothing at all (--null); the PNG dumps; and where the
// finished files are put, so that a partial run never takes the place of a
// file already there.
#include "tools/render/render.h"
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// ---- module state ----
static OutFile video_out, audio_out;      // the Y4M and WAV files in progress
static std::string placed_video, placed_audio;   // where they were put
static int32_t placed_aside;              // beside files of the same name, which stay

// ---- where files go ----

// Something that a rename would replace: a file or a link, not a device or
// a pipe (those are written as they are).
static bool taken(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode);
}

// NAME.EXT as NAME.partial.EXT.
static std::string partial_name(const std::string& path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ".partial";
    return path.substr(0, dot) + ".partial" + path.substr(dot);
}

std::string outputs_place(const std::string& path, int32_t partial)
{
    return partial && taken(path) ? partial_name(path) : path;
}

// ---- the outputs ----

void outputs_open()
{
    if (opt.null_out)
        return;
    if (opt.ffmpeg) {
        ffmpeg_open();
        return;
    }
    if (!out_open(&video_out, (opt.name + opt.ext).c_str()))
        std::exit(1);
    if (!y4m_header(&video_out, opt.out_fps, 0) || !wav_open(&audio_out, (opt.name + ".wav").c_str())) {
        out_discard(&video_out);
        std::exit(1);
    }
}

int32_t outputs_want_planes()
{
    // ffmpeg takes the frames as they are (blue, green, red) and scales and
    // converts them itself: the colour is subsampled after the scaling.
    return !opt.ffmpeg;
}

bool outputs_frame(int64_t k, const uint8_t* picture, const uint8_t* planes, const int16_t* audio, int32_t frames)
{
    if (opt.null_out)
        return true;
    bool ok = opt.ffmpeg ? ffmpeg_frame(picture, audio, frames)
                         : y4m_planes(&video_out, planes) && wav_samples(&audio_out, audio, frames);
    if (ok && !opt.png_dir.empty()) {
        char path[4200];
        std::snprintf(path, sizeof path, "%s/%05lld.png", opt.png_dir.c_str(), (long long)k);
        ok = png_write(path, picture);
    }
    return ok;
}

// The pair closed, then put in place together: beside the files already
// there when the run is partial and either name is taken.
static bool finish_pair(int32_t partial)
{
    bool ok = out_close(&video_out);
    ok = ok ? wav_close(&audio_out) : (out_discard(&audio_out), false);
    if (!ok) {
        out_discard(&video_out);
        return false;
    }
    placed_video = opt.name + opt.ext;
    placed_audio = opt.name + ".wav";
    placed_aside = partial && (taken(placed_video) || taken(placed_audio));
    if (placed_aside) {
        placed_video = partial_name(placed_video);
        placed_audio = partial_name(placed_audio);
    }
    if (!out_place(&video_out, placed_video.c_str())) {
        out_discard(&audio_out);
        return false;
    }
    if (out_place(&audio_out, placed_audio.c_str()))
        return true;
    std::remove(placed_video.c_str());   // half a pair is no result
    return false;
}

bool outputs_finish(int32_t partial)
{
    if (opt.null_out)
        return true;
    return opt.ffmpeg ? ffmpeg_finish(partial) : finish_pair(partial);
}

void outputs_discard()
{
    if (opt.ffmpeg) {
        ffmpeg_discard();
        return;
    }
    out_discard(&video_out);
    out_discard(&audio_out);
}

void outputs_discard_signal()
{
    if (opt.ffmpeg) {
        ffmpeg_discard_signal();
        return;
    }
    out_discard_signal(&video_out);
    out_discard_signal(&audio_out);
}

std::string outputs_text()
{
    if (opt.null_out)
        return "nothing written (--null)";
    std::string where = opt.ffmpeg ? "The video is in " + ffmpeg_result()
                                   : "The video is in " + placed_video + ", its sound in " + placed_audio;
    if (opt.ffmpeg ? ffmpeg_result() != opt.name + opt.ext : placed_aside)
        where += " (partial: the file already at " + opt.name + opt.ext + " is kept)";
    return where;
}
