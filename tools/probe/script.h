// tools/probe/script.h: the play command's script, one status per frame:
// "POSITION SYNC" or "POSITION SYNC key" per line, lines ending in LF or
// CR LF.  POSITION is an unsigned 32-bit order position (a negative one
// wraps, as the player's unsigned field would); SYNC a signed 32-bit value.
#pragma once
#include "music/music.h"
#include <cstddef>
#include <cstdint>
#include <vector>

struct ScriptLine {
    PlayStatus status;     // pattern and row 0
    int32_t key;           // 1 when the line asks for a key
};

// Parses text[0..size) into *lines (cleared first).  Returns 0, or the
// number (from 1) of the first line that is not one of the two forms (a
// NUL byte anywhere in it included); *lines then holds the lines before it.
int parse_script(const char* text, size_t size, std::vector<ScriptLine>* lines);
