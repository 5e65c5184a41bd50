// The cooker's sound synthesis: a few building blocks (noise, oscillators, simple FM, envelopes,
// swept filters, saturation) rendered as layers, and the finishing every clip shares.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

constexpr u32 kAudioRate = 44100;

// A deterministic random stream (splitmix64).
struct SynthRng {
  u64 state;
  explicit SynthRng(u64 seed) : state(seed) {}
  u64 next() {
    u64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  f32 uni() { return (f32)(next() >> 40) * (1.0f / 16777216.0f); }  // [0, 1)
  f32 bi() { return uni() * 2.0f - 1.0f; }                             // [-1, 1)
  f32 range(f32 lo, f32 hi) { return lo + (hi - lo) * uni(); }
};

u64 synth_seed(const std::string& text);

// A two-pole filter in the usual direct form; coefficients from a cutoff (Hz) and a Q.
struct Biquad {
  f32 b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  f32 z1 = 0, z2 = 0;
  enum Type : u8 { LOWPASS, HIGHPASS, BANDPASS };
  void set(Type type, f32 cutoff, f32 q, f32 rate = (f32)kAudioRate);
  f32 run(f32 x) {
    const f32 y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

enum class Wave : u8 { NOISE, SINE, SAW, SQUARE, TRIANGLE, FM };
enum class Filter : u8 { NONE, LOWPASS, HIGHPASS, BANDPASS };

// One sounding part of a clip. Times in seconds, frequencies in Hz.
struct Layer {
  Wave wave = Wave::SINE;
  f32 delay = 0;       // start within the clip
  f32 attack = 0.002f; // linear rise
  f32 hold = 0;        // full level after the rise
  f32 decay = 0.2f;    // time to fall by 60 dB after the hold
  f32 gain = 1;
  f32 f0 = 440, f1 = 440, glide = 0.1f;  // pitch from f0 to f1 (exponential) over glide seconds
  f32 fm_ratio = 1, fm_index0 = 0, fm_index1 = 0;  // FM: modulator ratio and index from start to end
  Filter filter = Filter::NONE;
  f32 fc0 = 1000, fc1 = 1000, sweep = 0.1f, q = 0.707f;  // cutoff from fc0 to fc1 over sweep seconds
  f32 am_rate = 0, am_depth = 0;  // amplitude wobble
  f32 vibrato_rate = 0, vibrato_depth = 0;  // depth as a fraction of the pitch
  f32 drive = 0;  // tanh saturation amount, 0 = clean
  f32 detune = 0; // a second oscillator at f x (1 + detune), for width
};

// Adds a layer into the buffer (grown as needed); the random stream drives noise and jitter.
void render_layer(std::vector<f32>& out, const Layer& layer, SynthRng& rng);

// Removes DC, scales to the given peak, ends the clip at its last audible sample plus a short fade.
void finish_clip(std::vector<f32>& x, f32 peak, f32 min_seconds);

// Makes the buffer loop seamlessly at its length minus the fade: the tail is cross-faded into the head.
void make_loop(std::vector<f32>& x, u32 fade_frames);

// Float samples in [-1, 1] to 16-bit, rounded and clamped.
std::vector<i16> to_pcm16(const std::vector<f32>& x);

}  // namespace cook
