// tools/assets/music.cpp: composes the demo's music and writes it as XM.
//
// The song is in A minor at 125 beats a minute, speed 6: a row is a
// sixteenth note (0.12 s), a bar 16 rows, a pattern four bars (7.68 s).
// Every order position has a pattern of its own, because the sync cues
// (effect W, in the last channel, which carries nothing else) differ from
// position to position.  The positions follow the scene chain:
//
//   pos    scene              music
//   0      picture ring       intro: pads and a slow pluck
//   1      picture ring       bass and hats join, a snare build
//   2      first film        the beat starts; cues step the film on eighths,
//                             28 (with a crash) starts the sliding lens
//   3      still              theme A over the pads, a pulse, a snare roll
//   4-6    tube               full beat; theme A (5), theme B (6)
//   7      second film        bridge in half time; cues pick the film frames
//   8-10   first tunnel       themes A, B, C; the credit cues 85-88, 48 rows apart
//   11     tunnel over film   break; cues cut the film on eighths, then sixteenths
//   12-13  two objects        bridge and theme C in half time
//   14-15  logo               breakdown, then a build over a dominant
//   16-17  final              themes A and B with everything
//   18     final              cadence; the last chord is the freeze (144),
//                             the end mark (145) comes as it dies away
//   19     (tail)             three soft plucks
//
// Samples are synthesised here: drums from a falling sine (kick), a tone
// and a noise burst (snare), filtered noise and inharmonic squares (hats,
// crash); the tones additively, every partial a whole number of cycles per
// loop, so that the loops are seamless: detuned saws (pad), a square and a
// saw (lead), a saw whose brightness falls (bass), a pluck.  Noise comes
// from a fixed-seed generator and nothing reads the clock: the same source
// always gives the same bytes.
#include "tools/assets/music.h"
#include "tools/xm/xmwrite.h"
#include "base/base.h"            // ftoi
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// ---- layout of the song --------------------------------------------------

enum { C_KICK, C_SNARE, C_HAT, C_CRASH, C_BASS, C_PAD, C_LEAD = C_PAD + 3, C_ECHO, C_ARP, C_SYNC,
       CHANNELS };                                     // C_PAD..C_PAD+2: the three chord voices
enum { I_KICK = 1, I_SNARE, I_CHAT, I_OHAT, I_CRASH, I_BASS, I_PAD, I_LEAD, I_PLUCK };
enum { ROWS = 64, BAR = 16, KEY_OFF = 97, FX_PAN = 0x08, FX_SYNC = 0x20 };
enum { DR_NONE, DR_PULSE, DR_HATS, DR_FOUR, DR_FULL, DR_DRIVE, DR_HALF, DR_BREAK };
enum { FILL_NONE, FILL_ROLL, FILL_BUILD };
enum { BASS_NONE, BASS_HOLD, BASS_EIGHTHS, BASS_GROOVE };
enum { ARP_NONE, ARP_QUARTER, ARP_EIGHTH, ARP_SIXTEENTH };

static const double C4_HZ = 261.6255653005986;   // middle C: the pitch of XM note C-4
static const double XM_C4_RATE = 8363.0;          // C-4 plays an untuned sample at this rate
static const double DRUM_RATE = 44100.0;          // drums are made at this rate and played at C-4
enum { SINE_N = 32768 };                          // one tone loop; every period divides it

// ---- module state ----------------------------------------------------------

static double sine[SINE_N];          // one turn of sine; the additive tones index it exactly
static uint32_t noise_state;         // xorshift32 state, reset to a fixed seed per drum
static XmPattern* pat;               // pattern being filled: ROWS x CHANNELS cells, row-major
static int pad_note[3];              // note each chord voice holds, 0 none
static int pad_vol;                  // volume the chord voices were last given
static bool bass_on;                 // a bass note may still be sounding

// ---- sample synthesis ----------------------------------------------------

static void make_sine()
{
    for (int i = 0; i < SINE_N; i++)
        sine[i] = std::sin(2.0 * M_PI * (double)i / SINE_N);
}

// cycles turns over SINE_N samples, at sample n: exact, so loops close.
static double osc(uint64_t cycles, uint64_t n) { return sine[(cycles * n) % SINE_N]; }

static double noise()
{
    noise_state ^= noise_state << 13;
    noise_state ^= noise_state >> 17;
    noise_state ^= noise_state << 5;
    return (double)noise_state / 2147483648.0 - 1.0;
}

// Six square waves at inharmonic ratios: the metal of hats and cymbals.
static double metal(double t, double scale)
{
    static const double f[6] = { 205.3, 304.4, 369.6, 522.7, 540.0, 800.0 };
    double s = 0;
    for (int i = 0; i < 6; i++)
        s += std::sin(2.0 * M_PI * f[i] * scale * t) >= 0 ? 1.0 : -1.0;
    return s / 6.0;
}

// Two-pole roll-off at harmonic c: what a low-pass does to a saw's partials.
static double lowpass(double h, double c) { return 1.0 / std::sqrt(1.0 + std::pow(h / c, 4.0)); }

// Scales x to peak (a fraction of full scale) and rounds it to 16 bits.
static std::vector<int16_t> to_pcm(const std::vector<double>& x, double peak)
{
    double m = 0;
    for (double v : x) m = std::fmax(m, std::fabs(v));
    double g = m > 0 ? peak * 32767.0 / m : 0.0;
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); i++)
        out[i] = (int16_t)ftoi(std::floor(x[i] * g + 0.5));
    return out;
}

// Relative note and finetune (1/128 semitone) that make C-4 play the sample
// at rate samples a second.
static void tune(XmSample& s, double rate)
{
    double semis = 12.0 * std::log2(rate / XM_C4_RATE);
    double r = std::floor(semis + 0.5);
    s.relative_note = (int8_t)ftoi(r);
    s.finetune = (int8_t)ftoi(std::floor((semis - r) * 128.0 + 0.5));
}

static XmSample drum_sample(const char* name, const std::vector<double>& x, uint8_t panning)
{
    XmSample s;
    s.name = name;
    s.data = to_pcm(x, 0.95);
    s.panning = panning;
    tune(s, DRUM_RATE);
    return s;
}

// The last 5 ms fall to zero, so that no drum ends in a click.
static void fade_tail(std::vector<double>& x)
{
    size_t n = x.size() < 220 ? x.size() : 220;
    for (size_t i = 0; i < n; i++)
        x[x.size() - 1 - i] *= (double)i / (double)n;
}

static XmSample kick()
{
    noise_state = 0x6b1c4e29u;
    std::vector<double> x(22050);            // 0.5 s
    double phase = 0;
    for (size_t i = 0; i < x.size(); i++) {
        double t = (double)i / DRUM_RATE;
        double f = 44.0 + 110.0 * std::exp(-t / 0.035) + 260.0 * std::exp(-t / 0.006);
        phase += 2.0 * M_PI * f / DRUM_RATE;
        double v = std::sin(phase) * std::exp(-t / 0.25) + 0.35 * noise() * std::exp(-t / 0.002);
        x[i] = std::tanh(1.6 * v);
    }
    fade_tail(x);
    return drum_sample("kick", x, 128);
}

static XmSample snare()
{
    noise_state = 0x2f9a71c3u;
    std::vector<double> x(14112);            // 0.32 s
    double prev_in = 0, hp = 0;
    for (size_t i = 0; i < x.size(); i++) {
        double t = (double)i / DRUM_RATE;
        double tone = 0.55 * std::sin(2.0 * M_PI * 180.0 * t) * std::exp(-t / 0.07) +
                      0.30 * std::sin(2.0 * M_PI * 330.0 * t) * std::exp(-t / 0.045);
        double n = noise();
        hp = 0.6 * (hp + n - prev_in);       // one-pole high-pass: the snares' hiss, not a rumble
        prev_in = n;
        x[i] = std::tanh(2.2 * (tone + 0.8 * hp * std::exp(-t / 0.15)));
    }
    fade_tail(x);
    return drum_sample("snare", x, 128);
}

// Noise and metal through two high-pass stages, under an exponential decay.
static std::vector<double> cymbal(size_t length, double decay, double metal_scale, uint32_t seed)
{
    noise_state = seed;
    std::vector<double> x(length);
    double in1 = 0, hp1 = 0, in2 = 0, hp2 = 0;
    for (size_t i = 0; i < length; i++) {
        double t = (double)i / DRUM_RATE;
        double v = 0.6 * noise() + 0.5 * metal(t, metal_scale);
        hp1 = 0.45 * (hp1 + v - in1);
        in1 = v;
        hp2 = 0.45 * (hp2 + hp1 - in2);
        in2 = hp1;
        x[i] = hp2 * std::exp(-t / decay) * (1.0 - std::exp(-t / 0.0005));
    }
    fade_tail(x);
    return x;
}

static XmSample closed_hat() { return drum_sample("closed hat", cymbal(3969, 0.018, 1.0, 0x91e3a5d7u), 150); }
static XmSample open_hat() { return drum_sample("open hat", cymbal(19845, 0.12, 1.0, 0x4c0ffee1u), 150); }

static XmSample crash()
{
    std::vector<double> x = cymbal(79380, 0.55, 1.47, 0x13572468u);     // 1.8 s
    std::vector<double> burst = cymbal(79380, 0.06, 2.1, 0x24681357u);  // the bright hit at the start
    for (size_t i = 0; i < x.size(); i++) x[i] += 0.8 * burst[i];
    return drum_sample("crash", x, 110);
}

// A looped tone sample: period samples a cycle at C-4.
static XmSample tone_sample(const char* name, const std::vector<double>& x, uint32_t loop_start,
                            uint32_t loop_length, int period)
{
    XmSample s;
    s.name = name;
    s.data = to_pcm(x, 0.9);
    if (loop_length) {
        s.loop_type = 1;
        s.loop_start = loop_start;
        s.loop_length = loop_length;
    }
    tune(s, C4_HZ * period);
    return s;
}

// Three saws 6.8 cents apart (255, 256 and 257 cycles a loop, period 128),
// softened, over a sine an octave down.
static XmSample pad()
{
    static const uint64_t voice[3] = { 255, 256, 257 };
    static const uint64_t offset[3] = { 0, 9001, 21011 };    // phase offsets keep the sum from peaking
    std::vector<double> x(SINE_N);
    for (size_t n = 0; n < x.size(); n++) {
        double v = 0.25 * osc(128, n);
        for (int k = 0; k < 3; k++)
            for (uint64_t h = 1; h <= 28; h++)
                v += lowpass((double)h, 7.0) / (double)h * sine[(h * voice[k] * n + h * offset[k]) % SINE_N];
        x[n] = v;
    }
    return tone_sample("detuned saws", x, 0, SINE_N, 128);
}

// A square with a quieter saw one step of 6.8 cents above it.
static XmSample lead()
{
    std::vector<double> x(SINE_N);
    for (size_t n = 0; n < x.size(); n++) {
        double v = 0;
        for (uint64_t h = 1; h <= 27; h += 2)
            v += lowpass((double)h, 12.0) / (double)h * osc(h * 256, n);
        for (uint64_t h = 1; h <= 27; h++)
            v += 0.45 * lowpass((double)h, 9.0) / (double)h * osc(h * 257, n);
        x[n] = v;
    }
    return tone_sample("square lead", x, 0, SINE_N, 128);
}

// A saw (period 256) whose cut-off falls from 25 harmonics to 3 over the
// first 48 cycles, with a little resonance at the cut-off and a sine under
// it; then four cycles at the final brightness, looped.
static XmSample bass()
{
    const int period = 256, attack = 48 * period, loop = 4 * period;
    std::vector<double> x(attack + loop);
    for (int n = 0; n < attack + loop; n++) {
        double c = 2.5 + 22.0 * std::exp(-(double)(n < attack ? n : attack) / (period * 10.0));
        double v = 0.6 * osc(128, (uint64_t)n);
        for (int h = 1; h <= 60; h++) {
            double a = lowpass(h, c) / h + 0.35 * std::exp(-(h - c) * (h - c) / 2.0) / h;
            v += a * osc((uint64_t)h * 128, (uint64_t)n);
        }
        x[n] = v;
    }
    return tone_sample("saw bass", x, attack, loop, period);
}

// A plucked tone: the higher partials die first, the whole decays.
static XmSample pluck()
{
    std::vector<double> x(SINE_N);
    for (size_t n = 0; n < x.size(); n++) {
        double v = 0;
        for (int h = 1; h <= 24; h++)
            v += std::pow((double)h, -1.3) * std::exp(-(double)n * h / (128.0 * 40.0)) * osc((uint64_t)h * 256, n);
        double attack = n < 16 ? (double)n / 16.0 : 1.0;
        double release = (double)(x.size() - n) / 2048.0;     // the sample ends at zero, not in a click
        x[n] = v * attack * std::fmin(release, 1.0) * std::exp(-(double)n / (128.0 * 70.0));
    }
    return tone_sample("pluck", x, 0, 0, 128);
}

static XmInstrument instrument(const char* name, const XmSample& s)
{
    XmInstrument ins;
    ins.name = name;
    ins.samples = { s };
    return ins;
}

// Envelope ticks are 20 ms at 125 beats a minute; a fade-out of F takes
// 32768 / F ticks after the key is let go.
static void envelope(XmInstrument& ins, std::vector<std::pair<uint16_t, uint16_t>> points, uint8_t sustain,
                     uint16_t fadeout)
{
    ins.volume.points = points;
    ins.volume.sustain = sustain;
    ins.volume.flags = 1 | 2;
    ins.fadeout = fadeout;
}

static std::vector<XmInstrument> song_instruments()
{
    std::vector<XmInstrument> v;
    v.push_back(instrument("kick", kick()));
    v.push_back(instrument("snare", snare()));
    v.push_back(instrument("closed hat", closed_hat()));
    v.push_back(instrument("open hat", open_hat()));
    v.push_back(instrument("crash", crash()));
    XmInstrument b = instrument("bass", bass());
    envelope(b, { {0, 64}, {6, 54}, {30, 40} }, 2, 2048);        // pluck, then hold; 0.3 s release
    v.push_back(b);
    XmInstrument p = instrument("pad", pad());
    envelope(p, { {0, 0}, {24, 64}, {60, 54} }, 2, 384);         // half-second swell; 1.7 s release
    v.push_back(p);
    XmInstrument l = instrument("lead", lead());
    envelope(l, { {0, 0}, {3, 64}, {16, 50} }, 2, 1024);
    l.vibrato_type = 0;                                          // sine vibrato that grows in
    l.vibrato_sweep = 48;
    l.vibrato_depth = 4;
    l.vibrato_rate = 10;
    v.push_back(l);
    v.push_back(instrument("pluck", pluck()));
    return v;
}

// ---- notes and pattern cells -----------------------------------------------

// XM note number of "A4", "G#3": C-0 is 1, C-4 is middle C.
static int pitch(const std::string& s)
{
    static const int semitone[7] = { 9, 11, 0, 2, 4, 5, 7 };    // A B C D E F G
    size_t i = 0;
    if (s.empty() || s[0] < 'A' || s[0] > 'G') throw std::logic_error("music: bad pitch " + s);
    int n = semitone[s[i++] - 'A'];
    if (i < s.size() && s[i] == '#') { n++; i++; }
    if (i + 1 != s.size() || s[i] < '0' || s[i] > '7') throw std::logic_error("music: bad pitch " + s);
    return 1 + 12 * (s[i] - '0') + n;
}

static std::vector<std::string> words(const char* s)
{
    std::vector<std::string> out;
    std::string w;
    for (const char* p = s;; p++) {
        if (*p == ' ' || *p == 0) {
            if (!w.empty()) out.push_back(w);
            w.clear();
            if (*p == 0) break;
        } else
            w += *p;
    }
    return out;
}

static XmCell& cell(int row, int ch) { return pat->cells[(size_t)row * CHANNELS + ch]; }

static void note(int row, int ch, int n, int ins, int vol, int fx = 0, int param = 0)
{
    cell(row, ch) = XmCell{ (uint8_t)n, (uint8_t)ins, (uint8_t)(0x10 + vol), (uint8_t)fx, (uint8_t)param };
}

static void key_off(int row, int ch) { cell(row, ch) = XmCell{ KEY_OFF, 0, 0, 0, 0 }; }

static void cue(int row, int value) { cell(row, C_SYNC) = XmCell{ 0, 0, 0, FX_SYNC, (uint8_t)value }; }

static void new_pattern(std::vector<XmPattern>& pats, int rows)
{
    pats.push_back(XmPattern{ rows, std::vector<XmCell>((size_t)rows * CHANNELS, XmCell{}) });
    pat = &pats.back();
}

// ---- harmony ---------------------------------------------------------------

struct Chord { const char* name; const char* voices; const char* root; };
static const Chord chords[] = {
    { "Am", "A3 C4 E4", "A1" },
    { "F", "A3 C4 F4", "F1" },
    { "C", "G3 C4 E4", "C2" },
    { "G", "G3 B3 D4", "G1" },
    { "E", "G#3 B3 E4", "E1" },
    { "Dm", "A3 D4 F4", "D2" },
    { "Em", "G3 B3 E4", "E2" },
};

static const Chord& chord(const std::string& name)
{
    for (const Chord& c : chords)
        if (name == c.name) return c;
    throw std::logic_error("music: unknown chord " + name);
}

// The chord voices move only where the chord changes, so common tones ring on.
static void pads(int row, const Chord& c, int vol)
{
    static const uint8_t pan[3] = { 0x50, 0x80, 0xb0 };
    std::vector<std::string> v = words(c.voices);
    for (int i = 0; i < 3; i++) {
        int n = pitch(v[i]);
        if (n != pad_note[i])
            note(row, C_PAD + i, n, I_PAD, vol, FX_PAN, pan[i]);
        else if (vol != pad_vol)
            cell(row, C_PAD + i).volume = (uint8_t)(0x10 + vol);
        pad_note[i] = n;
    }
    pad_vol = vol;
}

static void bass_bar(int row, const Chord& c, int style, int vol)
{
    int r = pitch(c.root), o = r + 12;
    switch (style) {
    case BASS_HOLD:
        note(row, C_BASS, r, I_BASS, vol);
        key_off(row + 14, C_BASS);
        break;
    case BASS_EIGHTHS:                      // R R O R  R R O R
        for (int i = 0; i < 16; i += 2)
            note(row + i, C_BASS, i == 4 || i == 12 ? o : r, I_BASS, i == 0 ? vol : vol - 6);
        break;
    case BASS_GROOVE:                       // x..x..x.x.xx..x.
        note(row, C_BASS, r, I_BASS, vol);
        note(row + 3, C_BASS, r, I_BASS, vol - 4);
        note(row + 6, C_BASS, o, I_BASS, vol - 8);
        note(row + 8, C_BASS, r, I_BASS, vol - 2);
        note(row + 10, C_BASS, r, I_BASS, vol - 4);
        note(row + 11, C_BASS, o, I_BASS, vol - 8);
        note(row + 14, C_BASS, r, I_BASS, vol - 4);
        break;
    default:
        if (bass_on) key_off(row, C_BASS);
        break;
    }
    bass_on = style != BASS_NONE;
}

// Broken chords an octave above the pads: up and down over four tones.
static void arp_bar(int row, const Chord& c, int style, int vol, int len = BAR)
{
    static const int seq[6] = { 0, 1, 2, 3, 2, 1 };
    std::vector<std::string> v = words(c.voices);
    int tone[4] = { pitch(v[0]) + 12, pitch(v[1]) + 12, pitch(v[2]) + 12, pitch(v[0]) + 24 };
    int step = style == ARP_QUARTER ? 4 : style == ARP_EIGHTH ? 2 : 1;
    if (style == ARP_NONE) return;
    for (int i = 0; i < len; i += step) {
        int k = style == ARP_QUARTER ? i / 4 : seq[(i / step) % 6];
        note(row + i, C_ARP, tone[k], I_PLUCK, i % 4 == 0 ? vol : (vol > 8 ? vol - 8 : 0));
    }
}

// ---- rhythm ----------------------------------------------------------------

// Drum velocities are written as played; these are the mix levels (in per
// cent) that balance the kit against the bass and the pads.
static int mix(int vol, int level) { return vol * level / 100 < 64 ? vol * level / 100 : 64; }
static void hat(int row, bool open, int vol) { note(row, C_HAT, pitch("C4"), open ? I_OHAT : I_CHAT, mix(vol, 160)); }
static void kick_at(int row, int vol) { note(row, C_KICK, pitch("C4"), I_KICK, mix(vol, 74)); }
static void snare_at(int row, int vol) { note(row, C_SNARE, pitch("C4"), I_SNARE, mix(vol, 118)); }
static void crash_at(int row, int vol) { note(row, C_CRASH, pitch("C4"), I_CRASH, mix(vol, 136)); }

// One bar of drums; bar is 0..3 within the pattern (fills use the last bars).
static void drum_bar(int row, int bar, int style, int fill, bool crash_first)
{
    bool odd = bar % 2 == 1;
    switch (style) {
    case DR_PULSE:
        kick_at(row, 50);
        for (int i = 0; i < 16; i += 2) hat(row + i, i == 14, i == 14 ? 18 : 14);
        break;
    case DR_HATS:
        for (int i = 0; i < 16; i++) hat(row + i, false, i % 2 ? 12 : 24);
        break;
    case DR_FOUR:
    case DR_FULL:
    case DR_DRIVE:
        for (int i = 0; i < 16; i += 4) kick_at(row + i, 60);
        if (style == DR_DRIVE && odd) kick_at(row + 14, 40);
        for (int i = 0; i < 16; i++) {
            if (i % 4 == 2)
                hat(row + i, true, 26);                   // the off-beat open hat; the next closed one chokes it
            else if (i % 2 == 1 || style == DR_DRIVE)
                hat(row + i, false, i % 4 == 0 ? 22 : 12);
        }
        if (style != DR_FOUR) {
            snare_at(row + 4, 54);
            snare_at(row + 12, 54);
            if (odd) snare_at(row + 7, 14);
        }
        break;
    case DR_HALF:
        kick_at(row, 60);
        kick_at(row + 10, 48);
        if (odd) kick_at(row + 7, 36);
        snare_at(row + 8, 56);
        for (int i = 0; i < 16; i += 2) hat(row + i, i == 14, i == 14 ? 22 : 18);
        break;
    case DR_BREAK:
        kick_at(row, 60);
        kick_at(row + 3, 44);
        kick_at(row + 6, 50);
        kick_at(row + 10, 50);
        snare_at(row + 4, 56);
        snare_at(row + 12, 56);
        if (odd) snare_at(row + 14, 24);
        for (int i = 0; i < 16; i++) hat(row + i, false, i % 2 ? 12 : 22);
        break;
    default:
        break;
    }
    if (fill == FILL_ROLL && bar == 3)
        for (int i = 8; i < 16; i++) snare_at(row + i, 24 + (i - 8) * 36 / 7);
    if (fill == FILL_BUILD && bar == 2)
        for (int i = 0; i < 16; i += 4) snare_at(row + i, 20 + i);
    if (fill == FILL_BUILD && bar == 3) {
        for (int i = 0; i < 8; i += 2) snare_at(row + i, 34 + i * 2);
        for (int i = 8; i < 16; i++) snare_at(row + i, 48 + (i - 8) * 2);
    }
    if (crash_first) crash_at(row, 44);
}

// ---- melody ----------------------------------------------------------------

// Four bars, each notes "E5:6" (pitch and length in rows) or rests "-:4".
static const char* const theme_a[4] = { "E5:6 D5:2 C5:4 A4:4", "A4:2 C5:2 F5:6 E5:2 C5:4",
                                        "G5:6 E5:2 C5:4 D5:2 E5:2", "D5:6 B4:2 D5:2 E5:2 D5:4" };
static const char* const theme_b[4] = { "A5:4 G5:2 E5:2 G5:4 A5:4", "F5:6 E5:2 C5:4 A4:4",
                                        "B4:4 D5:4 G5:6 F5:2", "E5:6 D5:2 B4:4 G#4:4" };
static const char* const theme_c[4] = { "F5:4 E5:2 D5:2 A4:8", "B4:4 C5:2 D5:2 G5:8",
                                        "E5:4 D5:2 C5:2 G4:4 C5:4", "B4:8 G#4:4 E5:4" };
static const char* const bridge[4] = { "C5:8 A4:6 C5:2", "D5:8 B4:6 D5:2", "E5:8 G5:4 E5:4",
                                       "C5:10 B4:2 A4:4" };
static const char* const rise[4] = { "C5:8 A4:6 C5:2", "D5:8 B4:6 D5:2", "E5:8 G5:4 E5:4",
                                     "G#4:4 B4:4 D5:4 F5:4" };   // up the dominant, to fall on theme A's E

// The melody on the lead channel and, three rows later, quieter and to the
// right, on the echo channel.  Both let go on the last row of the pattern.
static void melody(const char* const* bars, int vol)
{
    int echo_vol = vol * 45 / 100;
    for (int b = 0; b < 4; b++) {
        int row = b * BAR;
        for (const std::string& w : words(bars[b])) {
            size_t colon = w.find(':');
            int len = std::stoi(w.substr(colon + 1));
            std::string p = w.substr(0, colon);
            if (p == "-") {
                key_off(row, C_LEAD);
                if (row + 3 < ROWS) key_off(row + 3, C_ECHO);
            } else {
                note(row, C_LEAD, pitch(p), I_LEAD, vol);
                if (row + 3 < ROWS) note(row + 3, C_ECHO, pitch(p), I_LEAD, echo_vol, FX_PAN, 0xb0);
            }
            row += len;
        }
        if (row != (b + 1) * BAR) throw std::logic_error(std::string("music: bar of ") + bars[b] + " is not 16 rows");
    }
    key_off(ROWS - 1, C_LEAD);
    key_off(ROWS - 1, C_ECHO);
}

// ---- the sections ----------------------------------------------------------

struct Section {
    const char* chords;                   // one a bar
    uint8_t drums, fill, bass, arp;       // styles
    uint8_t pad_vol, arp_vol, bass_vol, lead_vol;   // volume column levels, 0..64
    const char* const* lead;              // four bars of melody, or none
    bool crash;                           // a crash on the first row
};

static const Section sections[18] = {
    /* 0 */ { "Am F C G", DR_NONE, FILL_NONE, BASS_NONE, ARP_QUARTER, 36, 24, 0, 0, nullptr, false },
    /* 1 */ { "Am F C G", DR_HATS, FILL_BUILD, BASS_HOLD, ARP_EIGHTH, 40, 26, 44, 0, nullptr, false },
    /* 2 */ { "Am F C G", DR_FOUR, FILL_NONE, BASS_EIGHTHS, ARP_EIGHTH, 40, 28, 48, 0, nullptr, true },
    /* 3 */ { "Am F C G", DR_PULSE, FILL_ROLL, BASS_HOLD, ARP_NONE, 44, 0, 44, 44, theme_a, false },
    /* 4 */ { "Am F C G", DR_FULL, FILL_NONE, BASS_GROOVE, ARP_SIXTEENTH, 40, 30, 52, 0, nullptr, true },
    /* 5 */ { "Am F C G", DR_FULL, FILL_NONE, BASS_GROOVE, ARP_SIXTEENTH, 38, 22, 52, 46, theme_a, false },
    /* 6 */ { "Am F G E", DR_FULL, FILL_ROLL, BASS_GROOVE, ARP_SIXTEENTH, 38, 22, 52, 46, theme_b, false },
    /* 7 */ { "F G Em Am", DR_HALF, FILL_NONE, BASS_EIGHTHS, ARP_SIXTEENTH, 40, 24, 50, 44, bridge, true },
    /* 8 */ { "Am F C G", DR_DRIVE, FILL_NONE, BASS_GROOVE, ARP_SIXTEENTH, 38, 22, 54, 48, theme_a, true },
    /* 9 */ { "Am F G E", DR_DRIVE, FILL_NONE, BASS_GROOVE, ARP_SIXTEENTH, 38, 22, 54, 48, theme_b, false },
    /* 10 */ { "Dm G C E", DR_DRIVE, FILL_ROLL, BASS_GROOVE, ARP_SIXTEENTH, 38, 22, 54, 48, theme_c, false },
    /* 11 */ { "Am F C G", DR_BREAK, FILL_ROLL, BASS_GROOVE, ARP_SIXTEENTH, 36, 34, 56, 0, nullptr, true },
    /* 12 */ { "F G Em Am", DR_HALF, FILL_NONE, BASS_EIGHTHS, ARP_EIGHTH, 42, 24, 50, 46, bridge, true },
    /* 13 */ { "Dm G C E", DR_HALF, FILL_ROLL, BASS_EIGHTHS, ARP_EIGHTH, 42, 24, 50, 46, theme_c, false },
    /* 14 */ { "Am F C G", DR_PULSE, FILL_NONE, BASS_HOLD, ARP_SIXTEENTH, 44, 32, 42, 0, nullptr, false },
    /* 15 */ { "F G Em E", DR_HATS, FILL_BUILD, BASS_EIGHTHS, ARP_SIXTEENTH, 44, 28, 48, 40, rise, false },
    /* 16 */ { "Am F C G", DR_DRIVE, FILL_NONE, BASS_GROOVE, ARP_SIXTEENTH, 40, 24, 56, 50, theme_a, true },
    /* 17 */ { "Am F G E", DR_DRIVE, FILL_ROLL, BASS_GROOVE, ARP_SIXTEENTH, 40, 24, 56, 50, theme_b, false },
};

static void section(const Section& s)
{
    std::vector<std::string> names = words(s.chords);
    for (int b = 0; b < 4; b++) {
        const Chord& c = chord(names[b]);
        pads(b * BAR, c, s.pad_vol);
        bass_bar(b * BAR, c, s.bass, s.bass_vol);
        arp_bar(b * BAR, c, s.arp, s.arp_vol);
        drum_bar(b * BAR, b, s.drums, s.fill, s.crash && b == 0);
    }
    if (s.lead) melody(s.lead, s.lead_vol);
}

// Position 18: F and G for half a bar each, then the last chord on row 16,
// where the picture freezes; everything lets go on rows 40 to 44 and has
// died away when the end mark comes on row 60.
static void ending()
{
    pads(0, chord("F"), 42);
    pads(8, chord("G"), 42);
    pads(16, chord("Am"), 48);
    note(0, C_BASS, pitch("F1"), I_BASS, 54);
    note(4, C_BASS, pitch("F2"), I_BASS, 46);
    note(8, C_BASS, pitch("G1"), I_BASS, 54);
    note(12, C_BASS, pitch("G2"), I_BASS, 46);
    note(16, C_BASS, pitch("A1"), I_BASS, 60);
    key_off(40, C_BASS);
    for (int i = 0; i < 16; i += 4) kick_at(i, 60);
    for (int i = 0; i < 16; i++) hat(i, i % 4 == 2, i % 4 == 2 ? 26 : 14);
    for (int i = 8; i < 16; i++) snare_at(i, 24 + (i - 8) * 36 / 7);
    kick_at(16, 64);
    crash_at(16, 47);
    arp_bar(0, chord("F"), ARP_SIXTEENTH, 24, 8);
    arp_bar(8, chord("G"), ARP_SIXTEENTH, 24, 8);
    note(16, C_ARP, pitch("A5"), I_PLUCK, 30);
    static const char* const line[3] = { "C5:4 F5:4", "D5:4 B4:4", "A4:24" };
    int row = 0;
    for (int i = 0; i < 3; i++)
        for (const std::string& w : words(line[i])) {
            size_t colon = w.find(':');
            note(row, C_LEAD, pitch(w.substr(0, colon)), I_LEAD, 50);
            note(row + 3, C_ECHO, pitch(w.substr(0, colon)), I_LEAD, 22, FX_PAN, 0xb0);
            row += std::stoi(w.substr(colon + 1));
        }
    key_off(40, C_LEAD);
    key_off(43, C_ECHO);
    for (int i = 0; i < 3; i++) key_off(44, C_PAD + i);
}

// Position 19, the tail: three soft plucks of the tonic, dying away.
static void tail()
{
    note(0, C_ARP, pitch("A4"), I_PLUCK, 20);
    note(6, C_ARP, pitch("E5"), I_PLUCK, 14);
    note(12, C_ARP, pitch("A5"), I_PLUCK, 10);
}

// ---- the cues --------------------------------------------------------------

// Table T in order: the second film forward, back, and round again,
// skipping 96 and 128, which the tunnel over the film ignores.
static std::vector<int> film_cut_values()
{
    std::vector<int> v;
    for (int s = 89; s <= 143; s++)
        if (s != 96 && s != 128) v.push_back(s);
    return v;
}

static void song_cues(int pos)
{
    if (pos == 2) {
        // First film on eighths: frames 1..20 (5..24), back to 16 (65..68),
        // then 28 on the crash of row 48 (frame 4 and the sliding lens) and
        // on from there (29..35).
        for (int i = 0; i < 20; i++) cue(2 * i, 5 + i);
        for (int i = 0; i < 4; i++) cue(40 + 2 * i, 65 + i);
        for (int i = 0; i < 8; i++) cue(48 + 2 * i, 28 + i);
        crash_at(48, 44);
    } else if (pos == 7) {
        // Second film on eighths: frames 1..12 (69..80) and 1..4 (81..84), twice.
        for (int i = 0; i < 32; i++) cue(2 * i, 69 + i % 16);
    } else if (pos >= 8 && pos <= 10) {
        // The four credit lines, 48 rows (5.8 s) apart.
        static const int at[4][2] = { { 8, 0 }, { 8, 48 }, { 9, 32 }, { 10, 16 } };
        for (int i = 0; i < 4; i++)
            if (at[i][0] == pos) cue(at[i][1], 85 + i);
    } else if (pos == 11) {
        // Cuts on eighths for two bars, then on sixteenths.
        std::vector<int> v = film_cut_values();
        for (int i = 0; i < 16; i++) cue(2 * i, v[(size_t)i]);
        for (int i = 0; i < 32; i++) cue(32 + i, v[(size_t)(16 + i)]);
    } else if (pos == 18) {
        cue(16, 144);
        cue(60, 145);
    }
}

// ---- the modules -----------------------------------------------------------

static XmModule song()
{
    XmModule m;
    m.name = "molvern";
    m.channels = CHANNELS;
    m.tempo = 6;
    m.bpm = 125;
    m.instruments = song_instruments();
    std::memset(pad_note, 0, sizeof pad_note);
    pad_vol = 0;
    bass_on = false;
    m.patterns.reserve(20);
    for (int pos = 0; pos < 20; pos++) {
        new_pattern(m.patterns, pos == 19 ? 32 : ROWS);
        if (pos < 18) section(sections[pos]);
        else if (pos == 18) ending();
        else tail();
        song_cues(pos);
        m.orders.push_back((uint8_t)pos);
    }
    return m;
}

// The short modules: the same twenty positions and the same kinds of cue in
// 6.7 seconds (speed 2: 40 ms a row, eight rows a position, sixteen for the
// last), over a kick and a bass note per position.
static XmModule short_song(bool end_mark)
{
    enum { S_KICK, S_BASS, S_SPARE, S_SYNC, S_CHANNELS };     // an even count, as trackers expect
    static const char* const roots[4] = { "A1", "F1", "C2", "G1" };
    XmModule m;
    m.name = end_mark ? "molvern short" : "molvern short-last";
    m.channels = S_CHANNELS;
    m.tempo = 2;
    m.bpm = 125;
    m.instruments.push_back(instrument("kick", kick()));
    XmInstrument b = instrument("bass", bass());
    envelope(b, { {0, 64}, {6, 54}, {30, 40} }, 2, 2048);
    m.instruments.push_back(b);
    std::vector<int> cut = film_cut_values();
    for (int pos = 0; pos < 20; pos++) {
        int rows = pos == 19 ? 16 : 8;
        m.patterns.push_back(XmPattern{ rows, std::vector<XmCell>((size_t)rows * S_CHANNELS, XmCell{}) });
        std::vector<XmCell>& c = m.patterns.back().cells;
        auto at = [&](int row, int ch) -> XmCell& { return c[(size_t)row * S_CHANNELS + ch]; };
        auto w = [&](int row, int value) { at(row, S_SYNC) = XmCell{ 0, 0, 0, FX_SYNC, (uint8_t)value }; };
        at(0, S_KICK) = XmCell{ (uint8_t)pitch("C4"), 1, 0x10 + 56, 0, 0 };
        at(0, S_BASS) = XmCell{ (uint8_t)pitch(roots[pos % 4]), 2, 0x10 + 48, 0, 0 };
        at(6, S_BASS) = XmCell{ KEY_OFF, 0, 0, 0, 0 };
        static const int film[8] = { 5, 9, 13, 17, 21, 24, 28, 65 };   // 28 once
        for (int i = 0; i < 8; i++) {
            if (pos == 2) w(i, film[i]);
            if (pos == 7) w(i, 69 + 2 * i + (i == 7));                  // 69, 71, ... 83, 84
            if (pos == 11) w(i, cut[(size_t)(i * 7)]);
        }
        if (pos == 8) { w(0, 85); w(6, 86); }
        if (pos == 9) w(4, 87);
        if (pos == 10) w(2, 88);
        if (pos == 17) w(4, 144);
        if (pos == 18 && end_mark) w(4, 145);
        m.orders.push_back((uint8_t)pos);
    }
    return m;
}

static void write_module(const std::string& path, const XmModule& m)
{
    std::vector<uint8_t> bytes = xm_write(m);
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + tmp + ": " + std::strerror(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot rename " + tmp + " to " + path + ": " + std::strerror(errno));
    }
}

void write_music(const char* out_dir)
{
    std::string dir = out_dir;
    make_sine();
    write_module(dir + "/molvern6.xm", song());
    write_module(dir + "/short.xm", short_song(true));
    write_module(dir + "/short-last.xm", short_song(false));
}
