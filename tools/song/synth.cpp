// Synthesis of the song's instruments. Pitched loops hold whole periods of every partial so they
// loop without a seam; decays are per-sample multipliers; noise is a 32-bit xorshift.
#include "tools/song/synth.h"

#include <cmath>
#include <cstdint>

namespace song {
namespace {

constexpr double kRate = kSampleRateHz;

int frames_for(double seconds) { return static_cast<int>(seconds * kRate); }

// Multiplier that makes a level fall to 1/e in the given time (first-order exp(-1/(t*rate))).
double decay_per_frame(double seconds) { return 1.0 - 1.0 / (seconds * kRate); }

class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<int32_t>(state_) / 2147483648.0;
    }

private:
    uint32_t state_;
};

// Cubic soft clip: gentle saturation for the kick, flat beyond +-1.
double soft_clip(double x) {
    if (x > 1.0) return 2.0 / 3.0;
    if (x < -1.0) return -2.0 / 3.0;
    return x - x * x * x / 3.0;
}

// Fades the last frames to zero so a one-shot ends without a click.
void fade_tail(std::vector<double>& v, double seconds) {
    const int n = std::min(static_cast<int>(v.size()), frames_for(seconds));
    for (int i = 0; i < n; ++i) v[v.size() - 1 - i] *= static_cast<double>(i) / n;
}

// Scales to the given fraction of full scale and rounds to 16 bits.
std::vector<int16_t> to_pcm(const std::vector<double>& v, double peak) {
    double max_abs = 0.0;
    for (double x : v) max_abs = std::max(max_abs, std::fabs(x));
    const double scale = max_abs > 0.0 ? peak * 32767.0 / max_abs : 0.0;
    std::vector<int16_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double s = std::floor(v[i] * scale + 0.5);
        out[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, s)));
    }
    return out;
}

xm::Instrument one_shot(const char* name, const std::vector<double>& v) {
    xm::Instrument ins;
    ins.name = name;
    xm::Sample s;
    s.name = name;
    s.data16 = to_pcm(v, 0.95);
    s.relative_note = kRelativeNote;
    ins.samples.push_back(std::move(s));
    return ins;
}

xm::Instrument looped(const char* name, const std::vector<double>& v, uint32_t loop_start,
                      xm::Envelope envelope, uint16_t fadeout) {
    xm::Instrument ins = one_shot(name, v);
    xm::Sample& s = ins.samples[0];
    s.loop_type = 1;
    s.loop_start = loop_start;
    s.loop_length = static_cast<uint32_t>(v.size()) - loop_start;
    ins.volume_envelope = std::move(envelope);
    ins.fadeout = fadeout;
    return ins;
}

std::vector<double> kick() {
    std::vector<double> v(frames_for(0.45));
    Noise noise(0x4b1c);
    double phase = 0.0, pitch = 1.0, level = 1.0;
    const double pitch_fall = decay_per_frame(0.035), level_fall = decay_per_frame(0.16);
    const int hold = frames_for(0.01), click = frames_for(0.003);
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        phase += (44.0 + 118.0 * pitch) / kRate;
        pitch *= pitch_fall;
        if (i >= hold) level *= level_fall;
        double x = sine_turns(phase) * level;
        if (i < click) x += 0.35 * noise.next() * (1.0 - static_cast<double>(i) / click);
        v[i] = soft_clip(1.4 * x);
    }
    fade_tail(v, 0.02);
    return v;
}

std::vector<double> snare() {
    std::vector<double> v(frames_for(0.32));
    Noise noise(0x5a7e);
    double tone = 1.0, hiss = 1.0, previous = 0.0, smooth = 0.0;
    const double tone_fall = decay_per_frame(0.05), hiss_fall = decay_per_frame(0.1);
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double body = 0.6 * sine_turns(183.0 * t) + 0.4 * sine_turns(331.0 * t);
        const double n = noise.next();
        smooth += 0.8 * ((n - previous) - smooth);  // high-passed, then softened a little
        previous = n;
        v[i] = 0.45 * body * tone + 1.0 * smooth * hiss;
        tone *= tone_fall;
        hiss *= hiss_fall;
    }
    fade_tail(v, 0.02);
    return v;
}

// Hats and crash: second difference of noise, its very top softened by two one-pole low-passes
// so the sizzle sits around 6..12 kHz rather than at the sample's Nyquist, plus square partials
// at inharmonic frequencies for a metallic ring.
std::vector<double> metal(double seconds, double decay_seconds, double metal_share, uint32_t seed) {
    std::vector<double> v(frames_for(seconds));
    Noise noise(seed);
    static constexpr double kPartialsHz[] = {2017.0, 2873.0, 3511.0, 4289.0, 5623.0, 7019.0};
    double a = 0.0, b = 0.0, soft1 = 0.0, soft2 = 0.0, level = 1.0;
    const double fall = decay_per_frame(decay_seconds);
    const int attack = frames_for(0.002);
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double n = noise.next();
        soft1 += 0.75 * ((n - 2.0 * a + b) - soft1);
        soft2 += 0.75 * (soft1 - soft2);
        const double bright = soft2;
        b = a;
        a = n;
        double ring = 0.0;
        for (double f : kPartialsHz) ring += sine_turns(f * t) >= 0.0 ? 1.0 : -1.0;
        const double onset = i < attack ? static_cast<double>(i) / attack : 1.0;
        v[i] = onset * level * ((1.0 - metal_share) * 0.5 * bright + metal_share * ring / 6.0);
        level *= fall;
    }
    fade_tail(v, 0.01);
    return v;
}

std::vector<double> tom() {
    std::vector<double> v(frames_for(0.45));
    double phase = 0.0, pitch = 1.0, level = 1.0;
    const double pitch_fall = decay_per_frame(0.06), level_fall = decay_per_frame(0.17);
    for (double& x : v) {
        phase += (92.0 + 70.0 * pitch) / kRate;
        pitch *= pitch_fall;
        x = sine_turns(phase) * level;
        level *= level_fall;
    }
    fade_tail(v, 0.02);
    return v;
}

// Bass: odd-weighted saw partials behind a soft low-pass that closes over the first 24 periods;
// the last eight periods are identical and the final one is the loop.
std::vector<double> bass() {
    constexpr int kPeriods = 32, kOpenPeriods = 24;
    std::vector<double> v(kPeriods * kCycleFrames);
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        const double open =
            std::max(0.0, 1.0 - static_cast<double>(i) / (kOpenPeriods * kCycleFrames));
        const double cutoff = 2.5 + 10.0 * open * open;
        const double phase = static_cast<double>(i % kCycleFrames) / kCycleFrames;
        double x = 0.6 * sine_turns(phase);
        for (int h = 1; h <= 24; ++h) {
            const double r = h / cutoff, r2 = r * r;
            x += (h % 2 ? 1.0 : 0.7) / h / (1.0 + r2 * r2) * sine_turns(h * phase);
        }
        v[i] = x;
    }
    return v;
}

// Sum of band-limited saws, each with a whole number of periods in `frames` so the whole sample
// loops seamlessly; cycles per sample set the pitch (frames / cycles = period in frames).
struct Oscillator {
    int cycles;
    double level;
};

// `body` weighs the first harmonic of every oscillator: below 1 it thins the low mids.
std::vector<double> saw_stack(int frames, const Oscillator* oscillators, int count, int harmonics,
                              double warmth, double body, uint32_t seed) {
    std::vector<double> v(frames, 0.0);
    Noise noise(seed);
    for (int o = 0; o < count; ++o) {
        for (int h = 1; h <= harmonics; ++h) {
            const double offset = 0.5 * (noise.next() + 1.0);  // fixed random start phase
            const double r = h / warmth;
            const double level = (h == 1 ? body : 1.0) * oscillators[o].level / h / (1.0 + r * r);
            const int64_t step = static_cast<int64_t>(oscillators[o].cycles) * h;
            if (2 * step >= frames) continue;  // at or above the sample's Nyquist: it would alias
            for (int i = 0; i < frames; ++i) {
                const double turns = static_cast<double>((step * i) % frames) / frames;
                v[i] += level * sine_turns(turns + offset);
            }
        }
    }
    return v;
}

std::vector<double> pad() {
    // 128 periods in 16384 frames is the C-4 pitch; 127 and 129 detune by 13.5 cents either
    // way and beat once per loop; 64 adds a quiet octave below, 257 an airy octave above.
    static constexpr Oscillator kOscillators[] = {
        {128, 1.0}, {127, 0.8}, {129, 0.8}, {64, 0.15}, {257, 0.3}};
    return saw_stack(128 * kCycleFrames, kOscillators, 5, 40, 20.0, 0.6, 0x9ad);
}

std::vector<double> lead() {
    constexpr int kFrames = 128 * kCycleFrames;
    // Detuned either side of the C-4 pitch so the blend stays in tune with the other voices.
    static constexpr Oscillator kOscillators[] = {{128, 1.0}, {127, 0.35}, {129, 0.35}};
    std::vector<double> v(kFrames, 0.0);
    // Square-leaning blend: odd partials full, even ones at 45 %.
    for (const Oscillator& o : kOscillators) {
        for (int h = 1; h <= 20; ++h) {
            const double level = o.level * (h % 2 ? 1.0 : 0.45) / h;
            const int64_t step = static_cast<int64_t>(o.cycles) * h;
            for (int i = 0; i < kFrames; ++i)
                v[i] += level * sine_turns(static_cast<double>((step * i) % kFrames) / kFrames);
        }
    }
    return v;
}

// Pluck: harmonic partials that die away faster the higher they are.
std::vector<double> pluck() {
    std::vector<double> v(frames_for(0.7), 0.0);
    for (int h = 1; h <= 20; ++h) {
        double level = 1.0 / h;
        const double fall = decay_per_frame(0.45 / (1.0 + 0.2 * (h - 1)));
        for (int i = 0; i < static_cast<int>(v.size()); ++i) {
            v[i] += level * sine_turns(static_cast<double>((h * i) % kCycleFrames) / kCycleFrames);
            level *= fall;
        }
    }
    const int attack = frames_for(0.001);
    for (int i = 0; i < attack; ++i) v[i] *= static_cast<double>(i) / attack;
    fade_tail(v, 0.05);
    return v;
}

// Bell: phase modulation at 3.5 times the pitch with an index that falls from 2 to 0.4, plus a
// faint partial at 2.76 for the bell's inharmonic shimmer.
std::vector<double> bell() {
    std::vector<double> v(frames_for(2.2));
    double index = 1.0, level = 1.0, shimmer = 1.0;
    const double index_fall = decay_per_frame(0.25), level_fall = decay_per_frame(0.9),
                 shimmer_fall = decay_per_frame(0.4);
    const int attack = frames_for(0.002);
    constexpr double kTwoPi = 6.283185307179586;
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        const double carrier = static_cast<double>(i % kCycleFrames) / kCycleFrames;
        const double modulator = 3.5 * i / kCycleFrames;
        const double depth = (0.4 + 1.6 * index) / kTwoPi;
        double x = sine_turns(carrier + depth * sine_turns(modulator)) * level;
        x += 0.25 * shimmer * sine_turns(2.76 * i / kCycleFrames);
        if (i < attack) x *= static_cast<double>(i) / attack;
        v[i] = x;
        index *= index_fall;
        level *= level_fall;
        shimmer *= shimmer_fall;
    }
    fade_tail(v, 0.05);
    return v;
}

xm::Envelope envelope(std::vector<xm::EnvelopePoint> points, int sustain) {
    xm::Envelope e;
    e.points = std::move(points);
    e.sustain_point = sustain;
    return e;
}

}  // namespace

double sine_turns(double turns) {
    double t = turns - std::floor(turns);
    // Fold into [-1/4, 1/4] turn, where the series converges fast: sin(pi - x) = sin(x).
    if (t > 0.75)
        t -= 1.0;
    else if (t > 0.25)
        t = 0.5 - t;
    const double x = t * 6.283185307179586, x2 = x * x;
    // Taylor series to x^15: error below 1e-11 for |x| <= pi/2.
    return x * (1.0 + x2 * (-1.0 / 6.0 +
                            x2 * (1.0 / 120.0 +
                                  x2 * (-1.0 / 5040.0 +
                                        x2 * (1.0 / 362880.0 +
                                              x2 * (-1.0 / 39916800.0 +
                                                    x2 * (1.0 / 6227020800.0 +
                                                          x2 * (-1.0 / 1307674368000.0))))))));
}

std::vector<xm::Instrument> make_instruments() {
    std::vector<xm::Instrument> out;
    out.push_back(one_shot("kick", kick()));
    out.push_back(one_shot("snare", snare()));
    out.push_back(one_shot("closed hat", metal(0.14, 0.045, 0.3, 0xc105)));
    out.push_back(one_shot("open hat", metal(0.5, 0.2, 0.3, 0x0be7)));
    out.push_back(one_shot("crash", metal(2.4, 0.75, 0.2, 0xc7a5)));
    out.push_back(one_shot("tom", tom()));
    // Ticks of the envelopes are player ticks: 20 ms at 125 BPM. Fadeout is the fall of the
    // volume per tick after key off, in 1/65536 of full.
    const std::vector<double> bass_wave = bass();
    out.push_back(looped("bass", bass_wave, static_cast<uint32_t>(bass_wave.size()) - kCycleFrames,
                         envelope({{0, 64}, {6, 56}, {40, 46}}, 2), 3000));
    out.push_back(looped("pad", pad(), 0, envelope({{0, 10}, {16, 44}, {40, 64}}, 2), 400));
    out.push_back(looped("lead", lead(), 0, envelope({{0, 64}, {8, 54}, {60, 48}}, 2), 1800));
    out.push_back(one_shot("pluck", pluck()));
    out.push_back(one_shot("bell", bell()));
    return out;
}

}  // namespace song
