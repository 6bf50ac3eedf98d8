// tools/common: the picture and sound file formats the tools write (the
// probe's frame dumps and audio, the renderer's video).  Only the bytes of the
// formats are here; each tool opens, names and finishes its files itself.
#pragma once
#include <cstdint>
#include <cstdio>

// The 44-byte header of a 16-bit stereo PCM WAV file at `rate` sample frames
// a second, holding `data_bytes` bytes of samples.
void wav_header(uint8_t* header, uint32_t rate, uint32_t data_bytes);

// A Picture (512 x 384, blue, green, red) as an RGB PNG onto an open file.
// False when libpng fails; what it said is on standard error, after
// `who` ("molvern-probe: ").
bool png_picture(FILE* file, const uint8_t* picture, const char* who);
