// tools/assets/music.h: the demo's music, composed as data and written as XM
// modules by the .xm writer (tools/xm).
#pragma once

// Writes out_dir/molvern6.xm (the demo's music, about two and a half
// minutes), out_dir/short.xm and out_dir/short-last.xm (the same order
// positions and sync cues in a few seconds, for the end-to-end tests; the
// first sends the end mark 145, the second reaches position 19 without it).
// The same source always writes the same bytes.  Each file is written under
// a temporary name and renamed into place, so a failed run leaves no partial
// module behind; failure throws std::runtime_error naming the file.
void write_music(const char* out_dir);
