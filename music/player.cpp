// The player over libxmp.
//
// libxmp plays the module one tick at a time (xmp_play_frame); every tick
// passes through player_tick, which applies the W command recorded for a
// row when the row's first tick is played and publishes the status.  Three
// drivers pull ticks through it: the SDL audio callback and the wall-clock
// thread (devices.cpp), and the offline calls below, in the caller's thread,
// for the probe and the video renderer.  The status is packed into one
// 64-bit atomic, so a poll always sees the four fields of one tick.
#include "music/music_local.h"
#include <cstring>

// ---- internal helpers ----

uint64_t player_pack_status(uint32_t position, uint32_t pattern, uint32_t row, int32_t sync)
{
    return (uint64_t)(position & 0xffff) | (uint64_t)(pattern & 0xffff) << 16 | (uint64_t)(row & 0xffff) << 32 |
        (uint64_t)((uint32_t)(sync + 1) & 0xffff) << 48;
}

// Whether the row that starts at (pos, row) took the song back to where it
// had been: the order went back (the restart, or a jump back), or the same
// position was left and entered again.  libxmp's own loop count cannot say:
// it also rises inside a pattern loop that runs past about 512 rows.  At one
// position a jump back to an earlier row is a pattern loop while the row it
// comes from has jumps left (its E6x count, counted on this visit); else, or
// after a B or D there, the order went round to the same position.
static int went_back(MusicModule* m, uint32_t pattern, int32_t pos, int32_t row)
{
    int32_t from = m->last_row;
    int back = 0;
    if (m->last_pos < 0) {
        back = 0;
    } else if (pos != m->last_pos) {
        back = pos < m->last_pos;
    } else {
        const XmSync* s = &m->sync;
        uint8_t flow = pattern < (uint32_t)s->patterns && (uint32_t)from < s->rows[pattern]
            ? s->flow[s->first[pattern] + (uint32_t)from]
            : 0;
        if (flow & XM_FLOW_LEAVES) {
            back = 1;
        } else if (row <= from) {
            if (m->back_jumps[from] < (flow & XM_FLOW_LOOP))
                m->back_jumps[from]++;
            else
                back = 1;
        } else {
            m->back_jumps[from] = 0;   // fell through: its loop may run again later
        }
    }
    if (back || pos != m->last_pos)
        std::memset(m->back_jumps, 0, sizeof m->back_jumps);
    m->last_pos = pos;
    m->last_row = row;
    return back;
}

// ---- routines ----

int player_tick(MusicModule* m)
{
    int r = xmp_play_frame(m->ctx);
    if (r != 0) {
        m->ended = 1;
        m->tick_bytes = m->tick_used = 0;
        return -1;
    }
    xmp_frame_info fi;
    xmp_get_frame_info(m->ctx, &fi);
    int back = 0;
    // A row's first tick (frame 0): next row, break, jump, loop and delay
    // all start there.
    if (fi.frame == 0) {
        int32_t w = xm_sync_at(&m->sync, (uint32_t)fi.pattern, (uint32_t)fi.row);
        if (w >= 0)
            m->last_sync = w;
        uint32_t from_pattern = m->last_pos >= 0 ? (uint32_t)(m->status.load() >> 16 & 0xffff) : 0;
        back = went_back(m, from_pattern, fi.pos, fi.row);
        if (back)
            m->looped = 1;
    }
    m->status.store(player_pack_status((uint32_t)fi.pos, (uint32_t)fi.pattern, (uint32_t)fi.row, m->last_sync),
                    std::memory_order_release);
    m->tick = (const uint8_t*)fi.buffer;
    m->tick_bytes = fi.buffer_size;
    m->tick_used = 0;
    return back;
}

void player_fill(MusicModule* m, uint8_t* out, int32_t bytes, uint8_t silence)
{
    while (bytes > 0) {
        if (m->tick_used == m->tick_bytes && (m->ended || player_tick(m) < 0)) {
            std::memset(out, silence, (size_t)bytes);
            return;
        }
        int32_t n = m->tick_bytes - m->tick_used;
        if (n > bytes)
            n = bytes;
        std::memcpy(out, m->tick + m->tick_used, (size_t)n);
        m->tick_used += n;
        out += n;
        bytes -= n;
    }
}

int player_start(MusicModule* m, int32_t rate, int bits, int channels, int is_unsigned)
{
    int flags = (bits == 8 ? XMP_FORMAT_8BIT : 0) | (channels == 1 ? XMP_FORMAT_MONO : 0) |
        (bits == 8 && is_unsigned ? XMP_FORMAT_UNSIGNED : 0);
    if (m->started) {
        xmp_end_player(m->ctx);
        m->started = 0;
    }
    int r = xmp_start_player(m->ctx, rate, flags);
    if (r != 0)
        return music_error_xmp(r, "module");
    m->started = 1;
    m->frame_bytes = bits / 8 * channels;
    m->tick = nullptr;
    m->tick_bytes = m->tick_used = 0;
    m->last_pos = m->last_row = -1;
    std::memset(m->back_jumps, 0, sizeof m->back_jumps);
    m->last_sync = -1;
    m->ended = 0;
    m->looped = 0;
    xmp_module_info mi;
    xmp_get_module_info(m->ctx, &mi);
    m->status.store(player_pack_status(0, mi.mod->len > 0 ? mi.mod->xxo[0] : 0, 0, -1));
    return 0;
}

int music_get_status(MusicModule* module, PlayStatus* status)
{
    if (!module)
        return music_error_plain(MUSIC_ERR_BADARG);
    uint64_t s = module->status.load(std::memory_order_acquire);
    status->position = (uint32_t)(s & 0xffff);
    status->pattern = (uint32_t)(s >> 16 & 0xffff);
    status->row = (uint32_t)(s >> 32 & 0xffff);
    status->sync = (int32_t)(s >> 48 & 0xffff) - 1;
    return 0;
}

// ---- offline playback ----

int music_render_start(MusicModule* module, int32_t rate)
{
    if (!module || rate < 8000 || rate > 48000)
        return music_error_plain(MUSIC_ERR_BADARG);
    if (music_is_playing(module))
        return music_error_plain(MUSIC_ERR_PLAYING);
    return player_start(module, rate, 16, 2, 0);
}

int music_render(MusicModule* module, int16_t* stereo, int32_t frames)
{
    if (!module || frames < 0 || !module->started || module->frame_bytes != 4)
        return music_error_plain(MUSIC_ERR_BADARG);
    if (music_is_playing(module))
        return music_error_plain(MUSIC_ERR_PLAYING);
    player_fill(module, (uint8_t*)stereo, frames * 4, 0);
    return 0;
}

int music_render_tick(MusicModule* module, const int16_t** samples, int32_t* frames, int32_t* row_start,
                      int32_t* looped)
{
    if (!module || !module->started || module->frame_bytes != 4)
        return music_error_plain(MUSIC_ERR_BADARG);
    if (music_is_playing(module))
        return music_error_plain(MUSIC_ERR_PLAYING);
    *samples = nullptr;
    *frames = 0;
    *row_start = 0;
    *looped = 1;
    if (module->ended)
        return 0;
    int r = player_tick(module);
    if (r < 0)
        return 0;
    xmp_frame_info fi;
    xmp_get_frame_info(module->ctx, &fi);
    *samples = (const int16_t*)module->tick;
    *frames = module->tick_bytes / 4;
    module->tick_used = module->tick_bytes;
    *row_start = fi.frame == 0;
    *looped = r;
    return 0;
}

int music_render_looped(MusicModule* module)
{
    return module && (module->ended || module->looped);
}
