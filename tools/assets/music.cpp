// tools/assets/music.cpp: composes the demo's music and writes it as XM.
//
// The song is in A minor at 125 beats a minute, speed 6: a row is a
// sixteenth note (0.12 s), a bar 16 rows, a pattern four bars (7.68 s).
// Every order position has a pattern of its own, because the sync cues
// (effect W, in the last channel, which carries nothing else) differ from
// position to position.  The positions follow the scene chain:
//
//   pos    scene              music
//   0      picture ring       intro: the pads swell in under a slow pluck
//   1      picture ring       bass and hats join, a snare build and a riser
//   2      first film        the first drop: four to the floor and claps;
//                             cues step the film on eighths, 28 (with a
//                             crash) starts the sliding lens
//   3      still              theme A over the pads, a pulse, a snare roll
//   4-6    tube               full beat, counter-melody (4), theme A (5),
//                             theme B and a tom fill (6)
//   7      second film        bridge in half time; cues pick the film frames
//   8-10   first tunnel       themes A, B, C over the driving beat; the
//                             credit cues 85-88 in its first two bars
//   11     tunnel over film   break; cues cut the film on eighths, then sixteenths
//   12-13  two objects        bridge and theme C in half time
//   14     logo               breakdown: no drums, the lead as a chip arpeggio
//   15     logo               a build over the dominant of B minor, a riser
//   16-17  final              the climax: themes A and B a tone up, with
//                             clap flams, crashes, counter-melody, all layers
//   18     final              cadence; the last chord is the freeze (144),
//                             the end mark (145) comes 9 s later, in silence
//   19     (tail)             three soft plucks
//
// The mix, as a listener would hear it: kick and bass in the centre (the
// bass plays its eighths short and ducks under the kick, the pads dip on
// every kick), pads, echoes, the arpeggio and the cymbals
// spread wide, the pads below the drums; the beat keeps to its grid (four
// to the floor, or a half bar that repeats, in every section with drums),
// and chord changes glide the pads on rather than swelling them anew, so
// the pulse reads through the whole song; the loudness rises from a quiet
// intro through the drops and falls for the breakdown before the last
// choruses, the loudest part.  The effects are those of tracker music:
// portamento into close notes, vibrato on held notes, volume slides for
// swells, fades and ducking, retriggered snares in rolls, arpeggios, note
// delays, sliding toms, echoes as delayed quieter notes.
//
// Samples are synthesised here: drums from falling sines with a noise
// click (kick, toms), a tone and a noise burst (snare), noise bursts
// (clap), filtered noise and inharmonic squares (hats, crash), a swept
// band of noise (riser); the tones additively, every partial a whole number
// of cycles per loop, so that the loops are seamless: detuned saws (pad,
// strings), a square and a saw (lead), a saw through a falling filter
// (bass), a pluck.  Noise comes from a fixed-seed generator and nothing
// reads the clock: the same source always gives the same bytes.
#include "tools/assets/music.h"
#include "tools/assets/assets.h"     // create_output, finish_output
#include "tools/xm/xmwrite.h"
#include "base/base.h"            // ftoi
#include "demo/sync.h"            // SYNC_FREEZE, SYNC_END
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// ---- layout of the song --------------------------------------------------

enum { C_KICK, C_SNARE, C_PERC, C_HAT, C_CRASH, C_BASS, C_PAD, C_LEAD = C_PAD + 3, C_ECHO, C_COUNTER,
       C_ARP, C_ARP_ECHO, C_FX, C_SYNC, CHANNELS };   // C_PAD..C_PAD+2: the three chord voices
enum { I_KICK = 1, I_SNARE, I_CHAT, I_OHAT, I_CRASH, I_BASS, I_PAD, I_LEAD, I_PLUCK, I_CLAP, I_TOM, I_RISER,
       I_STRINGS, I_LEAD2 };
enum { ROWS = 64, BAR = 16, KEY_OFF = 97 };
// Effect numbers as the file stores them.
enum { FX_ARPEGGIO = 0x00, FX_SLIDE_DOWN = 0x02, FX_PORTAMENTO = 0x03, FX_VIBRATO = 0x04, FX_PAN = 0x08,
       FX_VOLSLIDE = 0x0a, FX_EXTENDED = 0x0e, FX_SYNC = 0x20 };
enum { EX_RETRIG = 0x90, EX_DELAY = 0xd0 };            // E9x, EDx: the high nibble of E's parameter
enum { DR_NONE, DR_PULSE, DR_HATS, DR_FOUR, DR_FULL, DR_DRIVE, DR_HALF, DR_BREAK, DR_CLIMAX };
enum { FILL_NONE, FILL_ROLL, FILL_BUILD, FILL_TOMS };
enum { BASS_NONE, BASS_HOLD, BASS_EIGHTHS, BASS_GROOVE };
enum { ARP_NONE, ARP_QUARTER, ARP_EIGHTH, ARP_SIXTEENTH };

static const double C4_HZ = 261.6255653005986;   // middle C: the pitch of XM note C-4
static const double XM_C4_RATE = 8363.0;          // C-4 plays an untuned sample at this rate
static const double DRUM_RATE = 44100.0;          // drums are made at this rate and played at C-4
static const double RISER_RATE = 22050.0;         // the riser needs no more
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

// One-pole filters: y follows x by a (low-pass), or keeps c of its change
// (high-pass); the cut-off rises with a and falls with c.
struct OnePole {
    double y = 0, prev = 0;
    double low(double x, double a) { return y += a * (x - y); }
    double high(double x, double c) { y = c * (y + x - prev); prev = x; return y; }
};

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

static XmSample drum_sample(const char* name, const std::vector<double>& x, uint8_t panning,
                            double rate = DRUM_RATE)
{
    XmSample s;
    s.name = name;
    s.data = to_pcm(x, 0.95);
    s.panning = panning;
    tune(s, rate);
    return s;
}

// The last 5 ms fall to zero, so that no drum ends in a click.
static void fade_tail(std::vector<double>& x)
{
    size_t n = x.size() < 220 ? x.size() : 220;
    for (size_t i = 0; i < n; i++)
        x[x.size() - 1 - i] *= (double)i / (double)n;
}

// A short body that falls from 430 Hz to 48 Hz in a few milliseconds, and
// the beater's click on top: a bright noise burst and a 2.8 kHz blip, so
// the kick is heard on small speakers too.
static XmSample kick()
{
    noise_state = 0x6b1c4e29u;
    std::vector<double> x(17640);            // 0.4 s
    double phase = 0;
    OnePole hp;
    for (size_t i = 0; i < x.size(); i++) {
        double t = (double)i / DRUM_RATE;
        double f = 48.0 + 100.0 * std::exp(-t / 0.03) + 285.0 * std::exp(-t / 0.0035);
        phase += 2.0 * M_PI * f / DRUM_RATE;
        double body = std::sin(phase) * std::exp(-t / 0.14);
        double click = 1.2 * hp.high(noise(), 0.55) * std::exp(-t / 0.003) +
                       0.5 * std::sin(2.0 * M_PI * 2800.0 * t) * std::exp(-t / 0.004);
        x[i] = std::tanh(1.9 * (body + click));
    }
    fade_tail(x);
    return drum_sample("kick", x, 128);
}

static XmSample snare()
{
    noise_state = 0x2f9a71c3u;
    std::vector<double> x(14112);            // 0.32 s
    OnePole hp, lp;
    for (size_t i = 0; i < x.size(); i++) {
        double t = (double)i / DRUM_RATE;
        double tone = 0.6 * std::sin(2.0 * M_PI * 190.0 * t) * std::exp(-t / 0.06) +
                      0.32 * std::sin(2.0 * M_PI * 340.0 * t) * std::exp(-t / 0.04);
        double n = lp.low(hp.high(noise(), 0.8), 0.3);   // the snares' hiss, neither rumble nor fizz
        x[i] = std::tanh(2.2 * (tone + 1.1 * n * std::exp(-t / 0.13)));
    }
    fade_tail(x);
    return drum_sample("snare", x, 128);
}

// Hand claps: four noise bursts 8 ms apart and a short room after them, in
// the band around 1.5 kHz.
static XmSample clap()
{
    noise_state = 0x5eed0c1au;
    std::vector<double> x(13230);            // 0.3 s
    OnePole hp, lp1, lp2;
    for (size_t i = 0; i < x.size(); i++) {
        double t = (double)i / DRUM_RATE, env = 0;
        for (int k = 0; k < 4; k++)
            if (t >= 0.008 * k) env += std::exp(-(t - 0.008 * k) / 0.0025);
        if (t >= 0.024) env += 0.6 * std::exp(-(t - 0.024) / 0.07);
        double n = lp2.low(lp1.low(hp.high(noise(), 0.85), 0.35), 0.35);
        x[i] = n * env;
    }
    fade_tail(x);
    return drum_sample("clap", x, 0x98);
}

// A tom at 100 Hz when played at C-4, its skin falling in pitch; the fills
// play it at several notes.
static XmSample tom()
{
    noise_state = 0x70a70a11u;
    std::vector<double> x(22050);            // 0.5 s
    double phase = 0;
    OnePole hp;
    for (size_t i = 0; i < x.size(); i++) {
        double t = (double)i / DRUM_RATE;
        phase += 2.0 * M_PI * 100.0 * (1.0 + 0.6 * std::exp(-t / 0.04)) / DRUM_RATE;
        x[i] = std::tanh(1.4 * (std::sin(phase) * std::exp(-t / 0.22) +
                                0.25 * hp.high(noise(), 0.6) * std::exp(-t / 0.004)));
    }
    fade_tail(x);
    return drum_sample("tom", x, 0x60);
}

// Noise and metal through two high-pass stages and a low-pass, under an
// exponential decay: the energy lies between 3 and 10 kHz.
static std::vector<double> cymbal(size_t length, double decay, double metal_scale, double bright, uint32_t seed)
{
    noise_state = seed;
    std::vector<double> x(length);
    OnePole hp1, hp2, lp;
    for (size_t i = 0; i < length; i++) {
        double t = (double)i / DRUM_RATE;
        double v = 0.6 * noise() + 0.5 * metal(t, metal_scale);
        x[i] = lp.low(hp2.high(hp1.high(v, 0.7), 0.7), bright) * std::exp(-t / decay) *
               (1.0 - std::exp(-t / 0.0005));
    }
    fade_tail(x);
    return x;
}

static XmSample closed_hat() { return drum_sample("closed hat", cymbal(3969, 0.02, 1.0, 0.35, 0x91e3a5d7u), 0xd0); }
static XmSample open_hat() { return drum_sample("open hat", cymbal(19845, 0.12, 1.0, 0.35, 0x4c0ffee1u), 0x30); }

static XmSample crash()
{
    std::vector<double> x = cymbal(79380, 0.55, 1.47, 0.3, 0x13572468u);     // 1.8 s
    std::vector<double> burst = cymbal(79380, 0.06, 2.1, 0.4, 0x24681357u);  // the bright hit at the start
    for (size_t i = 0; i < x.size(); i++) x[i] += 0.8 * burst[i];
    return drum_sample("crash", x, 0x28);
}

// Noise through a resonant band-pass that climbs from 300 Hz to 6 kHz over
// four seconds, swelling: the rise into a drop.
static XmSample riser()
{
    noise_state = 0x0badf00du;
    std::vector<double> x(88200);            // 4 s at 22.05 kHz
    double low = 0, band = 0, phase = 0;
    for (size_t i = 0; i < x.size(); i++) {
        double t = (double)i / RISER_RATE, u = t / 4.0;
        double fc = 300.0 * std::pow(20.0, u);
        double f = 2.0 * std::sin(M_PI * fc / RISER_RATE);
        double high = noise() - low - 0.35 * band;
        band += f * high;
        low += f * band;
        phase += 2.0 * M_PI * (110.0 * std::pow(8.0, u)) / RISER_RATE;
        x[i] = (0.5 * band + 0.15 * std::sin(phase)) * u * u;
    }
    fade_tail(x);
    return drum_sample("riser", x, 128, RISER_RATE);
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
    static const double weight[3] = {0.35, 1.0, 0.35};
    std::vector<double> x(SINE_N);
    for (size_t n = 0; n < x.size(); n++) {
        double v = 0.25 * osc(128, n);
        for (int k = 0; k < 3; k++)
            for (uint64_t h = 1; h <= 28; h++)
                v +=
                    weight[k] * lowpass((double)h, 4.5) / (double)h * sine[(h * voice[k] * n + h * offset[k]) % SINE_N];
        x[n] = v;
    }
    return tone_sample("detuned saws", x, 0, SINE_N, 128);
}

// A pulse whose width sweeps from a square to a thin pulse and back once a
// loop (about a second at C-4), with a quieter saw 6.8 cents above it: the
// first theme's voice, moving as a synth's pulse-width modulation does.
// Warm (its harmonics fall from the fourth), so that it can stand over the
// mix without making it shrill, and its fundamental at 0.6: the tune
// lies in the octave around 500 Hz, where the pads and the bass crowd it,
// and is heard through its second and third harmonics instead.
static XmSample lead()
{
    std::vector<double> x(SINE_N);
    for (size_t n = 0; n < x.size(); n++) {
        double w = 0.5 - 0.38 * (0.5 - 0.5 * osc(1, n + SINE_N / 4));   // 0.5 .. 0.12 .. 0.5
        uint64_t shift = (uint64_t)(w * SINE_N);
        double v = 0;
        for (uint64_t h = 1; h <= 27; h++) {
            // A pulse is a saw less the same saw delayed by the width.
            double a = lowpass((double)h, 3.5) / (double)h * (h == 1 ? 0.6 : 1.0);
            v += a * (osc(h * 256, n) - sine[(h * 256 * n + h * (SINE_N - shift)) % SINE_N]);
            v += 0.2 * a * osc(h * 257, n);
        }
        x[n] = v;
    }
    return tone_sample("pulse lead", x, 0, SINE_N, 128);
}

// The second theme's voice: two saws a fifth apart (the fifth quieter),
// brighter than the pulse lead, like a brass patch; its fundamental is
// lowered as the pulse lead's is.
static XmSample lead2()
{
    std::vector<double> x(SINE_N);
    for (size_t n = 0; n < x.size(); n++) {
        double v = 0;
        for (uint64_t h = 1; h <= 30; h++) {
            v += lowpass((double)h, 4.0) / (double)h * osc(h * 256, n) * (h == 1 ? 0.6 : 1.0);
            v += 0.3 * lowpass((double)h, 3.0) / (double)h * osc(h * 384, n);
        }
        x[n] = v;
    }
    return tone_sample("saw lead", x, 0, SINE_N, 128);
}

// A saw (period 256) through a low-pass whose cut-off falls from the 40th
// harmonic to the 7th over the first 48 cycles, with a little resonance at
// the cut-off and a sine under it; then four cycles at the final
// brightness, looped.  Even at its darkest it keeps harmonics up to 500 Hz
// and more, so the bass line is heard on small speakers.
static XmSample bass()
{
    const int period = 256, attack = 48 * period, loop = 4 * period;
    std::vector<double> x(attack + loop);
    for (int n = 0; n < attack + loop; n++) {
        double c = 5.0 + 13.0 * std::exp(-(double)(n < attack ? n : attack) / (period * 8.0));
        double v = 0.3 * osc(128, (uint64_t)n);
        for (int h = 1; h <= 60; h++) {
            double a = lowpass(h, c) / h + 0.1 * std::exp(-(h - c) * (h - c) / 3.0) / h;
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

static XmInstrument bass_instrument()
{
    XmInstrument b = instrument("bass", bass());
    envelope(b, {{0, 64}, {6, 54}, {30, 44}}, 2, 8192);   // pluck, then hold; 80 ms release
    return b;
}

static std::vector<XmInstrument> song_instruments()
{
    std::vector<XmInstrument> v;
    v.push_back(instrument("kick", kick()));
    v.push_back(instrument("snare", snare()));
    v.push_back(instrument("closed hat", closed_hat()));
    v.push_back(instrument("open hat", open_hat()));
    v.push_back(instrument("crash", crash()));
    v.push_back(bass_instrument());
    XmSample pad_sample = pad();
    XmInstrument p = instrument("pad", pad_sample);
    envelope(p, { {0, 0}, {24, 64}, {60, 54} }, 2, 384);         // half-second swell; 1.7 s release
    v.push_back(p);
    XmInstrument l = instrument("lead", lead());
    envelope(l, { {0, 0}, {3, 64}, {16, 50} }, 2, 1024);
    v.push_back(l);
    v.push_back(instrument("pluck", pluck()));
    v.push_back(instrument("clap", clap()));
    v.push_back(instrument("tom", tom()));
    v.push_back(instrument("riser", riser()));
    XmInstrument s = instrument("strings", pad_sample);
    envelope(s, { {0, 0}, {10, 56}, {40, 48} }, 2, 1024);
    v.push_back(s);
    XmInstrument l2 = instrument("saw lead", lead2());
    envelope(l2, { {0, 0}, {2, 64}, {20, 46} }, 2, 1024);
    v.push_back(l2);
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

// Chords of A minor, the bass roots between A1 (55 Hz) and G#2, where the
// bass sits above the kick's body.  Everything takes a shift in semitones:
// the last choruses go up a tone.
struct Chord { const char* name; const char* voices; const char* root; };
static const Chord chords[] = {
    { "Am", "A3 C4 E4", "A1" },
    { "F", "A3 C4 F4", "F2" },
    { "C", "G3 C4 E4", "C2" },
    { "G", "G3 B3 D4", "G2" },
    { "E", "G#3 B3 E4", "E2" },
    { "Dm", "A3 D4 F4", "D2" },
    { "Em", "G3 B3 E4", "E2" },
};

static const Chord& chord(const std::string& name)
{
    for (const Chord& c : chords)
        if (name == c.name) return c;
    throw std::logic_error("music: unknown chord " + name);
}

static void voices(const Chord& c, int shift, int out[3])
{
    std::vector<std::string> v = words(c.voices);
    for (int i = 0; i < 3; i++) out[i] = pitch(v[(size_t)i]) + shift;
}

// The chord voices move only where the chord changes, so common tones ring
// on; they stand wide, left, centre and right.  With swell, the chord comes
// in quietly and grows through its first bar by volume slides.
static void pads(int row, const Chord& c, int shift, int vol, bool swell = false)
{
    static const uint8_t pan[3] = { 0x00, 0x10, 0xff };
    int v[3];
    voices(c, shift, v);
    for (int i = 0; i < 3; i++) {
        if (v[i] != pad_note[i] && pad_note[i] && !swell)
            note(row, C_PAD + i, v[i], 0, vol, FX_PORTAMENTO, 0x60);   // glides on, no new swell
        else if (v[i] != pad_note[i])
            note(row, C_PAD + i, v[i], I_PAD, swell ? vol / 4 : vol, FX_PAN, pan[i]);
        else if (vol != pad_vol || swell)
            cell(row, C_PAD + i).volume = (uint8_t)(0x10 + (swell ? vol / 4 : vol));
        if (swell) {
            // Up by 2 a tick, 10 a row, until the level is reached.
            for (int k = 1, at = vol / 4; at < vol && k < BAR; k++, at += 10)
                cell(row + k, C_PAD + i).effect = FX_VOLSLIDE, cell(row + k, C_PAD + i).param = 0x20;
        }
        pad_note[i] = v[i];
    }
    pad_vol = vol;
}

// The bass ducks under the kick: a bass note on a kick row starts 16 lower
// and slides back up through the next row, as a compressor keyed by the
// kick would do.
static void duck(int row, const int* kicks, int n)
{
    for (int i = 0; i < n; i++) {
        XmCell& c = cell(row + kicks[i], C_BASS);
        if (c.note == 0 || c.note == KEY_OFF || c.volume < 0x10 + 16) continue;
        c.volume = (uint8_t)(c.volume - 16);
        XmCell& next = cell(row + kicks[i] + 1, C_BASS);
        if (next.note == 0 && next.effect == 0 && next.param == 0) next.effect = FX_VOLSLIDE, next.param = 0x40;
    }
}

static void bass_bar(int row, const Chord& c, int shift, int style, int vol, bool ducked)
{
    static const int kicks[4] = { 0, 4, 8, 12 };
    int r = pitch(c.root) + shift, o = r + 12;
    switch (style) {
    case BASS_HOLD:                         // R... on the quarters, with the kick
        // Played short: a bass held through the bar fills the gaps the
        // kicks start from, and the build's beat blurs.
        for (int i = 0; i < 16; i += 4) {
            note(row + i, C_BASS, r, I_BASS, i == 0 ? vol : vol - 4);
            key_off(row + i + 3, C_BASS);
        }
        break;
    case BASS_EIGHTHS:                      // R R O R  R R O R
        for (int i = 0; i < 16; i += 2)
            note(row + i, C_BASS, i == 4 || i == 12 ? o : r, I_BASS, i == 0 ? vol : vol - 6);
        break;
    case BASS_GROOVE:                       // x.x.x.o.x.x.x.o., the octave slid into
        for (int i = 0; i < 16; i += 2)
            note(row + i, C_BASS, i % 8 == 6 ? o : r, I_BASS, i % 4 == 0 ? vol : vol - 12,
                 i % 8 == 6 ? FX_PORTAMENTO : 0, i % 8 == 6 ? 0x40 : 0);
        break;
    default:
        if (bass_on) key_off(row, C_BASS);
        break;
    }
    // The eighths are played short, each let go after a row and gone within
    // 80 ms, so that every bass note and every kick starts out of a gap:
    // the line itself beats the grid instead of filling it.
    if (style == BASS_GROOVE || style == BASS_EIGHTHS)
        for (int i = 1; i < 16; i += 2)
            key_off(row + i, C_BASS);
    if (ducked) duck(row, kicks, 4);
    bass_on = style != BASS_NONE;
}

// Broken chords an octave above the pads, up and down over four tones, on
// the left; the echo channel repeats each three rows later, quieter, on
// the right.
static void arp_bar(int row, const Chord& c, int shift, int style, int vol, int len = BAR)
{
    static const int seq[6] = { 0, 1, 2, 3, 2, 1 };
    int v[3];
    voices(c, shift, v);
    int tone[4] = { v[0] + 12, v[1] + 12, v[2] + 12, v[0] + 24 };
    int step = style == ARP_QUARTER ? 4 : style == ARP_EIGHTH ? 2 : 1;
    if (style == ARP_NONE) return;
    for (int i = 0; i < len; i += step) {
        int k = style == ARP_QUARTER ? i / 4 : seq[(i / step) % 6];
        int vv = i % 4 == 0 ? vol : (vol > 14 ? vol - 14 : 0);
        note(row + i, C_ARP, tone[k], I_PLUCK, vv, FX_PAN, 0x10);
        if (step > 1 && row + i + 3 < pat->rows) note(row + i + 3, C_ARP_ECHO, tone[k], I_PLUCK, vv * 45 / 100, FX_PAN, 0xf0);
    }
}

// A counter-melody of strings on the left: the chord's upper voices in half
// notes, with vibrato growing in.
static void counter_bar(int row, const Chord& c, int shift, int vol)
{
    int v[3];
    voices(c, shift, v);
    note(row, C_COUNTER, v[2] + 12, I_STRINGS, vol, FX_PAN, 0x10);
    note(row + 8, C_COUNTER, v[1] + 12, I_STRINGS, vol - 4, FX_PAN, 0x10);
    for (int k = 4; k < 8; k++) {
        cell(row + k, C_COUNTER).effect = FX_VIBRATO, cell(row + k, C_COUNTER).param = 0x42;
        cell(row + 8 + k, C_COUNTER).effect = FX_VIBRATO, cell(row + 8 + k, C_COUNTER).param = 0x42;
    }
}

// ---- rhythm ----------------------------------------------------------------

// Drum velocities are written as played; these are the mix levels (in per
// cent) that balance the kit against the bass and the pads.
static int level = 100;              // the section's drum level, per cent
static int mix(int vol, int lv)
{
    int v = vol * lv / 100 * level / 100;
    return v < 64 ? v : 64;
}
static void hat(int row, bool open, int vol, int fx = 0, int param = 0)
{
    note(row, C_HAT, pitch("C4"), open ? I_OHAT : I_CHAT, mix(vol, 36), fx, param);
}
static void kick_at(int row, int vol)
{
    note(row, C_KICK, pitch("C4"), I_KICK, mix(vol, 160));
}
static void snare_at(int row, int vol, int fx = 0, int param = 0)
{
    note(row, C_SNARE, pitch("C4"), I_SNARE, mix(vol, 100), fx, param);
}
static void clap_at(int row, int vol, int fx = 0, int param = 0)
{
    note(row, C_PERC, pitch("C4"), I_CLAP, mix(vol, 90), fx, param);
}
static void crash_at(int row, int vol) { note(row, C_CRASH, pitch("C4"), I_CRASH, mix(vol, 100)); }

// One bar of drums; bar is 0..3 within the pattern (fills use the last bars).
static void drum_bar(int row, int bar, int style, int fill, bool crash_first)
{
    switch (style) {
    case DR_PULSE:
        for (int i = 0; i < 16; i += 4)
            kick_at(row + i, i % 8 ? 37 : 50);
        for (int i = 0; i < 16; i += 2) hat(row + i, i == 14, i == 14 ? 18 : i % 4 ? 10 : 18);
        clap_at(row + 4, 22);
        clap_at(row + 12, 22);
        break;
    case DR_HATS:
        // A kick on the beat under the hats, so that the build has a pulse
        // before the drop.
        for (int i = 0; i < 16; i += 4)
            kick_at(row + i, 45);
        for (int i = 0; i < 16; i++) hat(row + i, false, i % 4 == 0 ? 30 : i % 2 ? 9 : 18);
        break;
    case DR_FOUR:
    case DR_FULL:
    case DR_DRIVE:
    case DR_CLIMAX:
        for (int i = 0; i < 16; i += 4) kick_at(row + i, 60);
        for (int i = 0; i < 16; i++) {
            if (i % 4 == 2)
                hat(row + i, true, 21);                   // the off-beat open hat; the next closed one chokes it
            else if (i % 4 == 0)
                hat(row + i, false, 20);
        }
        if (style == DR_FOUR) {
            clap_at(row + 4, 40);
            clap_at(row + 12, 40);
        } else {
            snare_at(row + 4, 54);
            snare_at(row + 12, 54);
            if (style == DR_CLIMAX) {
                clap_at(row + 4, 46);   // doubling the snare, on the same tick: one hit
                clap_at(row + 12, 46);
                if (bar == 2) crash_at(row, 40);
            }
        }
        break;
    case DR_HALF:
        kick_at(row, 60);
        snare_at(row + 8, 56);
        clap_at(row + 8, 30);
        for (int i = 0; i < 16; i += 2) hat(row + i, i == 14, i == 14 ? 22 : i % 4 ? 12 : 22);
        break;
    case DR_BREAK:
        for (int i = 0; i < 16; i += 8) {
            kick_at(row + i, 60);
            kick_at(row + i + 2, 44);
            snare_at(row + i + 4, 56);
            snare_at(row + i + 6, 20, FX_EXTENDED, EX_RETRIG | 3);
        }
        for (int i = 0; i < 16; i++) hat(row + i, false, i % 2 ? 12 : 22);
        break;
    default:
        break;
    }
    if (fill == FILL_ROLL && bar == 3) {
        for (int i = 8; i < 14; i++) snare_at(row + i, 24 + (i - 8) * 5);
        snare_at(row + 14, 52, FX_EXTENDED, EX_RETRIG | 3);
        snare_at(row + 15, 58, FX_EXTENDED, EX_RETRIG | 2);
    }
    if (fill == FILL_BUILD && bar == 2)
        for (int i = 0; i < 16; i += 4) snare_at(row + i, 20 + i);
    if (fill == FILL_BUILD && bar == 3) {
        for (int i = 0; i < 8; i += 2) snare_at(row + i, 34 + i * 2);
        for (int i = 8; i < 12; i++) snare_at(row + i, 46 + (i - 8) * 2);
        for (int i = 12; i < 16; i++) snare_at(row + i, 54 + (i - 12) * 2, FX_EXTENDED, EX_RETRIG | (i < 14 ? 3 : 2));
    }
    if (fill == FILL_TOMS && bar == 3) {
        // Six toms down the kit, each falling in pitch as it rings.
        static const char* const toms[6] = { "E4", "D4", "C4", "A3", "G3", "E3" };
        static const int at[6] = { 8, 10, 12, 13, 14, 15 };
        for (int i = 0; i < 6; i++)
            note(row + at[i], C_PERC, pitch(toms[i]), I_TOM, mix(42 + i * 2, 100), FX_SLIDE_DOWN, 0x06);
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

// The melody's instrument: the pulse lead, or for the second theme the saw
// lead.
static int lead_instrument = I_LEAD;

// One voice of the melody: a step of up to two semitones after a long note
// is slid into (portamento), long notes get vibrato after their attack, and
// a note before a rest fades.
static void melody_voice(int ch, int delay, int start, int pitch_, int len, int prev, int prev_len, int vol,
                         bool last)
{
    int row = start + delay;
    if (row >= ROWS) return;
    int step = std::abs(pitch_ - prev);
    bool slide = prev && prev_len >= 4 && step > 0 && step <= 2;
    note(row, ch, pitch_, lead_instrument, vol, slide ? FX_PORTAMENTO : (ch == C_ECHO ? FX_PAN : 0),
         slide ? 0x28 : (ch == C_ECHO ? 0xf0 : 0));
    for (int k = 2; len >= 4 && k < len && row + k < ROWS; k++)
        cell(row + k, ch).effect = FX_VIBRATO, cell(row + k, ch).param = k < 4 ? 0x52 : 0x54;
    if (last && len >= 4 && row + len - 1 < ROWS)
        cell(row + len - 1, ch).effect = FX_VOLSLIDE, cell(row + len - 1, ch).param = 0x04;
}

// The melody on the lead channel and, an eighth later, quieter and to the
// right, on the echo channel: on the eighths' grid, so that the echo
// doubles the pulse rather than smearing it.  Both let go on the last row
// of the pattern.
static void melody(const char* const* bars, int shift, int vol)
{
    int echo_vol = vol * 45 / 100, prev = 0, prev_len = 0;
    for (int b = 0; b < 4; b++) {
        int row = b * BAR;
        std::vector<std::string> ws = words(bars[b]);
        for (size_t i = 0; i < ws.size(); i++) {
            const std::string& w = ws[i];
            size_t colon = w.find(':');
            int len = std::stoi(w.substr(colon + 1));
            std::string p = w.substr(0, colon);
            bool last = b == 3 && i + 1 == ws.size();
            if (p == "-") {
                key_off(row, C_LEAD);
                if (row + 2 < ROWS)
                    key_off(row + 2, C_ECHO);
                prev = 0;
            } else {
                int n = pitch(p) + shift;
                melody_voice(C_LEAD, 0, row, n, len, prev, prev_len, vol, last);
                melody_voice(C_ECHO, 2, row, n, len, prev, prev_len, echo_vol, last);
                prev = n;
            }
            prev_len = len;
            row += len;
        }
        if (row != (b + 1) * BAR) throw std::logic_error(std::string("music: bar of ") + bars[b] + " is not 16 rows");
    }
    key_off(ROWS - 1, C_LEAD);
    key_off(ROWS - 1, C_ECHO);
}

// The breakdown's chip voice: the lead holds each chord's root an octave
// up and the arpeggio command runs it through the chord on every tick.
static void chip_bar(int row, const Chord& c, int shift, int vol)
{
    int root = pitch(c.root) + shift + 36;
    bool minor = std::string(c.name).size() > 1;
    note(row, C_LEAD, root, I_LEAD, vol, FX_ARPEGGIO, minor ? 0x37 : 0x47);
    for (int k = 1; k < BAR; k++) cell(row + k, C_LEAD).param = minor ? 0x37 : 0x47;
}

// ---- the sections ----------------------------------------------------------

struct Section {
    const char* chords;                   // one a bar
    int shift;                            // semitones up
    uint8_t drums, fill, bass, arp;       // styles
    uint8_t pad_vol, arp_vol, bass_vol, lead_vol, counter_vol, chip_vol;   // volume column levels, 0..64
    int drum_level;                       // per cent
    const char* const* lead;              // four bars of melody, or none
    bool crash;                           // a crash on the first row
    bool swell;                           // the pads grow in
    bool riser;                           // a riser over the last two bars
};

// Dynamics: the intro and the breakdown are quiet, the tube and the first
// tunnel full, the two half-time bridges between, and the last two
// choruses (up a tone, with the clap flam, the counter-melody and the
// crashes) the loudest of all.
// clang-format off
static const Section sections[18] = {
    /* 0 */ { "Am F C G", 0, DR_NONE, FILL_NONE, BASS_NONE, ARP_QUARTER, 13, 13, 0, 0, 0, 0, 100, nullptr, false, true, false },
    /* 1 */ { "Am F C G", 0, DR_HATS, FILL_BUILD, BASS_HOLD, ARP_EIGHTH, 10, 15, 23, 0, 0, 0, 70, nullptr, false, false, true },
    /* 2 */ { "Am F C G", 0, DR_FOUR, FILL_NONE, BASS_EIGHTHS, ARP_EIGHTH, 12, 16, 27, 0, 0, 0, 88, nullptr, true, false, false },
    /* 3 */ { "Am F C G", 0, DR_PULSE, FILL_ROLL, BASS_HOLD, ARP_NONE, 12, 0, 23, 34, 0, 0, 75, theme_a, false, false, false },
    /* 4 */ { "Am F C G", 0, DR_FULL, FILL_NONE, BASS_GROOVE, ARP_EIGHTH, 12, 18, 31, 0, 15, 0, 78, nullptr, true, false, false },
    /* 5 */ { "Am F C G", 0, DR_FULL, FILL_NONE, BASS_GROOVE, ARP_EIGHTH, 12, 15, 31, 38, 0, 0, 78, theme_a, false, false, false },
    /* 6 */ { "Am F G E", 0, DR_FULL, FILL_TOMS, BASS_GROOVE, ARP_EIGHTH, 12, 15, 31, 38, 0, 0, 78, theme_b, false, false, false },
    /* 7 */ { "F G Em Am", 0, DR_HALF, FILL_NONE, BASS_EIGHTHS, ARP_SIXTEENTH, 12, 15, 27, 38, 16, 0, 80, bridge, true, false, false },
    /* 8 */ { "Am F C G", 0, DR_DRIVE, FILL_NONE, BASS_GROOVE, ARP_EIGHTH, 12, 15, 31, 39, 15, 0, 84, theme_a, true, false, false },
    /* 9 */ { "Am F G E", 0, DR_DRIVE, FILL_NONE, BASS_GROOVE, ARP_EIGHTH, 12, 15, 31, 39, 15, 0, 84, theme_b, false, false, false },
    /* 10 */ { "Dm G C E", 0, DR_DRIVE, FILL_ROLL, BASS_GROOVE, ARP_EIGHTH, 12, 15, 31, 39, 15, 0, 84, theme_c, false, false, false },
    /* 11 */ { "Am F C G", 0, DR_BREAK, FILL_ROLL, BASS_GROOVE, ARP_SIXTEENTH, 10, 22, 31, 0, 0, 0, 80, nullptr, true, false, false },
    /* 12 */ { "F G Em Am", 0, DR_HALF, FILL_NONE, BASS_EIGHTHS, ARP_EIGHTH, 13, 16, 27, 38, 16, 0, 80, bridge, true, false, false },
    /* 13 */ { "Dm G C E", 0, DR_HALF, FILL_TOMS, BASS_EIGHTHS, ARP_EIGHTH, 13, 16, 27, 38, 16, 0, 80, theme_c, false, false, false },
    /* 14 */ { "Am F C G", 0, DR_NONE, FILL_NONE, BASS_NONE, ARP_SIXTEENTH, 14, 13, 0, 0, 0, 15, 100, nullptr, false, true, false },
    /* 15 */ { "F G Em E", 2, DR_HATS, FILL_BUILD, BASS_EIGHTHS, ARP_SIXTEENTH, 12, 16, 26, 34, 0, 0, 80, rise, false, false, true },
    /* 16 */ { "Am F C G", 2, DR_CLIMAX, FILL_NONE, BASS_GROOVE, ARP_EIGHTH, 19, 24, 46, 57, 26, 0, 120, theme_a, true, false, false },
    /* 17 */ { "Am F G E", 2, DR_CLIMAX, FILL_NONE, BASS_GROOVE, ARP_EIGHTH, 19, 24, 46, 57, 26, 0, 120, theme_b, false, false, false },
};
// clang-format on

// The pads breathe with the beat: on every kick they drop to duck per cent
// of their level and rise back through the next row by the volume column's
// slide, as a bed keyed by the kick would.  The dip and the rise are what
// let the beat's attack stand clear of the sustained chords.
static void pump(int vol, int duck)
{
    int low = vol * duck / 100, up = (vol - low + 4) / 5;   // five slide ticks a row
    if (up > 15)
        up = 15;
    for (int row = 0; row < ROWS; row++) {
        if (cell(row, C_KICK).instrument != I_KICK)
            continue;
        for (int i = 0; i < 3; i++) {
            cell(row, C_PAD + i).volume = (uint8_t)(0x10 + low);
            XmCell& next = cell(row + 1 < ROWS ? row + 1 : row, C_PAD + i);
            if (row + 1 < ROWS && next.volume == 0)
                next.volume = (uint8_t)(0x70 + up);
        }
    }
}

static void section(const Section& s)
{
    std::vector<std::string> names = words(s.chords);
    level = s.drum_level;
    bool kick_rows = s.drums == DR_FOUR || s.drums == DR_FULL || s.drums == DR_DRIVE || s.drums == DR_CLIMAX;
    for (int b = 0; b < 4; b++) {
        const Chord& c = chord(names[(size_t)b]);
        pads(b * BAR, c, s.shift, s.pad_vol, s.swell && b == 0);
        bass_bar(b * BAR, c, s.shift, s.bass, s.bass_vol, kick_rows);
        arp_bar(b * BAR, c, s.shift, s.arp, s.arp_vol);
        if (s.counter_vol) counter_bar(b * BAR, c, s.shift, s.counter_vol);
        if (s.chip_vol) chip_bar(b * BAR, c, s.shift, s.chip_vol);
        drum_bar(b * BAR, b, s.drums, s.fill, s.crash && b == 0);
    }
    if (s.chip_vol) key_off(ROWS - 1, C_LEAD);
    lead_instrument = s.lead == theme_b ? I_LEAD2 : I_LEAD;
    if (s.lead) melody(s.lead, s.shift, s.lead_vol);
    lead_instrument = I_LEAD;
    if (s.riser) note(32, C_FX, pitch("C4"), I_RISER, 40);
    if (s.drums != DR_NONE && !s.swell)
        pump(s.pad_vol, 35);
}

// Position 18, in B minor like the last choruses: G and A for half a bar
// each, then the last chord on row 16, where the picture freezes;
// everything lets go on rows 40 to 44 and has died away long before the end
// mark on row 92 (ENDING_ROWS): the closing picture holds for 76 rows, 9.1 s.
enum { ENDING_ROWS = 96, END_MARK_ROW = 92 };
static void ending()
{
    const int up = 2;
    level = 108;
    pads(0, chord("F"), up, 25);
    pads(8, chord("G"), up, 25);
    pads(16, chord("Am"), up, 29);
    note(0, C_BASS, pitch("F2") + up, I_BASS, 40);
    note(4, C_BASS, pitch("F2") + up, I_BASS, 34);
    note(8, C_BASS, pitch("G2") + up, I_BASS, 40);
    note(12, C_BASS, pitch("G2") + up, I_BASS, 34);
    note(16, C_BASS, pitch("A1") + up, I_BASS, 45);
    key_off(40, C_BASS);
    for (int i = 0; i < 16; i += 4) kick_at(i, 60);
    for (int i = 0; i < 16; i++) hat(i, i % 4 == 2, i % 4 == 2 ? 26 : 14);
    for (int i = 8; i < 14; i++) snare_at(i, 24 + (i - 8) * 6);
    snare_at(14, 56, FX_EXTENDED, EX_RETRIG | 3);
    snare_at(15, 60, FX_EXTENDED, EX_RETRIG | 2);
    kick_at(16, 64);
    crash_at(16, 50);
    clap_at(16, 40);
    arp_bar(0, chord("F"), up, ARP_SIXTEENTH, 18, 8);
    arp_bar(8, chord("G"), up, ARP_SIXTEENTH, 18, 8);
    note(16, C_ARP, pitch("A5") + up, I_PLUCK, 22, FX_PAN, 0x30);
    note(19, C_ARP_ECHO, pitch("A5") + up, I_PLUCK, 10, FX_PAN, 0xd0);
    static const char* const line[3] = { "C5:4 F5:4", "D5:4 B4:4", "A4:24" };
    int row = 0;
    for (int i = 0; i < 3; i++)
        for (const std::string& w : words(line[i])) {
            size_t colon = w.find(':');
            int n = pitch(w.substr(0, colon)) + up;
            note(row, C_LEAD, n, I_LEAD, 52);
            note(row + 3, C_ECHO, n, I_LEAD, 16, FX_PAN, 0xc8);
            row += std::stoi(w.substr(colon + 1));
        }
    for (int k = 20; k < 40; k++) cell(k, C_LEAD).effect = FX_VIBRATO, cell(k, C_LEAD).param = 0x54;
    for (int k = 32; k < 40; k++) cell(k, C_LEAD).effect = FX_VOLSLIDE, cell(k, C_LEAD).param = 0x03;
    key_off(40, C_LEAD);
    key_off(43, C_ECHO);
    for (int i = 0; i < 3; i++) {
        for (int k = 32; k < 44; k++) cell(k, C_PAD + i).effect = FX_VOLSLIDE, cell(k, C_PAD + i).param = 0x01;
        key_off(44, C_PAD + i);
    }
    // Whatever still rings (the crash, the echoes, the releases) slides away
    // over rows 48 to 63 and is silent from row 64, long before the end mark.
    for (int ch = 0; ch < CHANNELS; ch++) {
        if (ch == C_SYNC) continue;
        for (int k = 48; k < 64; k++)
            if (cell(k, ch).effect == 0 && cell(k, ch).param == 0)
                cell(k, ch).effect = FX_VOLSLIDE, cell(k, ch).param = 0x04;
        cell(64, ch).volume = 0x10;
    }
}

// Position 19, the tail: three soft plucks of the tonic, dying away, each
// with its echo on the other side.
static void tail()
{
    static const char* const n[3] = { "B4", "F#5", "B5" };
    static const int vol[3] = { 20, 14, 10 };
    for (int i = 0; i < 3; i++) {
        note(6 * i, C_ARP, pitch(n[i]), I_PLUCK, vol[i], FX_PAN, 0x30);
        note(6 * i + 3, C_ARP_ECHO, pitch(n[i]), I_PLUCK, vol[i] / 2, FX_PAN, 0xd0);
    }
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
        // Second film on eighths, round and round: frames 1..12 (69..80);
        // the film is a closed loop, so 12 leads into 1 as smoothly as any step.
        for (int i = 0; i < 32; i++) cue(2 * i, 69 + i % 12);
    } else if (pos >= 8 && pos <= 10) {
        // The four credit lines.  At 35 frames a second the tunnel's phase
        // is the song's: it is 9 on the first frame of position 8 and grows
        // by one a frame (4.2 frames a row), and the lines shine at full
        // strength only while it lies within about 74 to 182 (mod 256).  The
        // second line starts sliding in on its cue and is on screen for 128
        // frames of every 256, the third and fourth for 64 of every 128: the
        // cues fall where those frames overlap the bright phases most, the
        // second line on row 13 (phase 64), the third and fourth on rows 21
        // and 27 (phases 97 and 122), so that each is seen first within
        // the first bright phase and again in every one after it.
        static const int at[4][2] = { { 8, 0 }, { 8, 13 }, { 8, 21 }, { 8, 27 } };
        for (int i = 0; i < 4; i++)
            if (at[i][0] == pos) cue(at[i][1], 85 + i);
    } else if (pos == 11) {
        // Cuts on eighths for two bars, then on sixteenths.
        std::vector<int> v = film_cut_values();
        for (int i = 0; i < 16; i++) cue(2 * i, v[(size_t)i]);
        for (int i = 0; i < 32; i++) cue(32 + i, v[(size_t)(16 + i)]);
    } else if (pos == 18) {
        cue(16, SYNC_FREEZE);
        cue(END_MARK_ROW, SYNC_END);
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
        new_pattern(m.patterns, pos == 19 ? 32 : pos == 18 ? (int)ENDING_ROWS : (int)ROWS);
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
    m.instruments.push_back(bass_instrument());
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
        if (pos == 17) w(4, SYNC_FREEZE);
        if (pos == 18 && end_mark) w(4, SYNC_END);
        m.orders.push_back((uint8_t)pos);
    }
    return m;
}

static void write_module(const std::string& path, const XmModule& m)
{
    std::vector<uint8_t> bytes = xm_write(m);
    std::string tmp;
    FILE* f = create_output(path, &tmp);
    std::fwrite(bytes.data(), 1, bytes.size(), f);   // a short write is the stream's error
    finish_output(f, tmp, path);
}

void write_music(const char* out_dir)
{
    std::string dir = out_dir;
    make_sine();
    write_module(dir + "/molvern6.xm", song());
    write_module(dir + "/short.xm", short_song(true));
    write_module(dir + "/short-last.xm", short_song(false));
}
