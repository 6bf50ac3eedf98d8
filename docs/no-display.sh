# To go into molvern.sh just before the demo starts (after `cd build/data`).
#
# No display server to show the window on: neither DISPLAY nor WAYLAND_DISPLAY
# is set, and SDL_VIDEODRIVER was not chosen by hand (SDL_VIDEODRIVER=dummy
# still runs the demo headless).  SDL would otherwise fall back to a driver
# that shows nothing, so the demo is rendered to a video file instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
    video="$(cd .. && pwd)/molvern-video"
    if command -v ffmpeg >/dev/null 2>&1; then
        where="$video.mp4"
    else
        where="$video.y4m and $video.wav (install ffmpeg for one MP4 file)"
    fi
    echo "molvern.sh: no display server (DISPLAY and WAYLAND_DISPLAY are unset): rendering the demo to $where with molvern-render instead"
    exec ../molvern-render "$video"
fi
