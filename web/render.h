// web/render.h: the deterministic run, for the browser tests.
//
// The scene chain runs in lock-step with the offline player, as
// molvern-render runs it: after frame k the module has played
// floor((k + 1) x 44,100 / 35) stereo sample frames, and the scenes see the
// player's status at that point; nothing depends on the wall clock.  After
// each frame the browser's console gets "frame N HASH" (N from 0, HASH the
// FNV-1a-64 of the 589,824 display bytes, 16 lower-case hex digits), at the
// end "end mark", "end last" or "end key" (a key pressed on the page), and
// once ten seconds of sound are rendered "audio 441000 HASH", the FNV-1a-64
// of their 16-bit little-endian stereo samples.  The frames are shown on the
// canvas too.  Returns the exit status.
#pragma once

int web_render_main(int argc, char** argv);   // no arguments are taken yet
