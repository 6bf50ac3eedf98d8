// tools/xm/xmwrite.h: writes FastTracker 2 extended modules (.xm, version
// 0x0104) from plain structs, for the asset generator and the tests.
//
// Conventions: notes 1..96 (1 = C-0), 97 key off, 0 none; volume column 0
// none, 0x10..0x50 set volume, higher values the volume-column effects;
// effect and param are the XM effect number and parameter as stored in the
// file (W, the demo's sync command, is effect 32 = 0x20, which the writer
// stores like any other).  Sample data is 16-bit signed; loop_start and
// loop_length count sample frames (the file stores bytes).
//
// xm_write throws std::invalid_argument, naming the field, for a module the
// format cannot hold (wrong cell count, rows outside 1..256, more than 32
// channels, 256 orders or patterns, 128 instruments or 16 samples each, a
// name longer than its field, an envelope of more than 12 points, a loop
// outside its sample, an order naming a missing pattern).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct XmCell { uint8_t note, instrument, volume, effect, param; };
struct XmPattern { int rows; std::vector<XmCell> cells; };          // rows * channels cells, row-major
struct XmEnvelope { std::vector<std::pair<uint16_t, uint16_t>> points; // (tick, value 0..64), at most 12
                    uint8_t sustain = 0, loop_start = 0, loop_end = 0, flags = 0; }; // flags: 1 on, 2 sustain, 4 loop
struct XmSample { std::string name; std::vector<int16_t> data; uint32_t loop_start = 0, loop_length = 0;
                  uint8_t loop_type = 0 /*0 none,1 forward,2 ping-pong*/; uint8_t volume = 64; int8_t finetune = 0;
                  uint8_t panning = 128; int8_t relative_note = 0; };
struct XmInstrument { std::string name; std::vector<XmSample> samples; uint8_t sample_map[96] = {};
                      XmEnvelope volume, panning; uint16_t fadeout = 0;
                      uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0; };
struct XmModule { std::string name; int channels = 8; int tempo = 6; int bpm = 125; int restart = 0;
                  bool linear_frequencies = true; std::vector<uint8_t> orders; std::vector<XmPattern> patterns;
                  std::vector<XmInstrument> instruments; };

std::vector<uint8_t> xm_write(const XmModule& m);   // the .xm file's bytes: header, packed patterns, instruments, 16-bit delta-coded samples
