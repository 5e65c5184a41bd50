/*
 * Renders layers of sound into a float buffer and finishes that buffer as a clip or a loop.
 * render_layer adds one oscillator or noise part at a time, so a sound is built by repeated calls
 * on the same buffer and random stream. finish_clip and make_loop then work on the complete mix,
 * and to_pcm16 converts it. finish_clip fades the last 10 ms to zero, so applying it to a buffer
 * that is already a loop would leave a dip at the seam.
 */
#include "cook/audio/synth.h"

#include <math.h>

#include "lib/checksum.h"
#include "lib/scalar.h"

namespace cook {

static constexpr f32 kTwoPi = 2.0f * QN_PI;

// Two 32-bit hashes of the same bytes fill the two halves of the seed, so equal text gives an
// equal stream.
u64 synth_seed(const std::string& text) {
  return ((u64)fnv1a32_bytes(text.data(), text.size()) << 32) | fnv1a32_bytes(text.data(), text.size(), 0x2545F491u);
}

// Leaves z1 and z2 alone, so the cutoff can move while a sound is running without a restart click.
// The cutoff is held between 10 Hz and 0.45 of the rate, and Q at 0.05 or more, which keeps the
// divisions finite.
void Biquad::set(Type type, f32 cutoff, f32 q, f32 rate) {
  const f32 nyquist = rate * 0.45f;
  if (cutoff < 10.0f) cutoff = 10.0f;
  if (cutoff > nyquist) cutoff = nyquist;
  const f32 w = kTwoPi * cutoff / rate;
  const f32 c = cosf(w), alpha = sinf(w) / (2.0f * (q > 0.05f ? q : 0.05f));
  const f32 a0 = 1.0f + alpha;
  switch (type) {
    case LOWPASS: b0 = (1 - c) * 0.5f, b1 = 1 - c, b2 = (1 - c) * 0.5f; break;
    case HIGHPASS: b0 = (1 + c) * 0.5f, b1 = -(1 + c), b2 = (1 + c) * 0.5f; break;
    case BANDPASS: b0 = alpha, b1 = 0, b2 = -alpha; break;
  }
  b0 /= a0, b1 /= a0, b2 /= a0;
  a1 = -2.0f * c / a0;
  a2 = (1.0f - alpha) / a0;
}

// Band-limited steps for the saw and square (a two-sample polynomial correction at each jump).
static f32 blep(f32 t, f32 dt) {
  // t is the phase and dt the phase step per sample. Right at the jump this returns -1, so the saw
  // reads -1 + 1 = 0, halfway between its two ends.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0f;
  }
  if (t > 1.0f - dt) {
    t = (t - 1.0f) / dt;
    return t * t + t + t + 1.0f;
  }
  return 0.0f;
}

static f32 oscillator(Wave w, f32 phase, f32 dt) {
  switch (w) {
    case Wave::SINE: return sinf(kTwoPi * phase);
    case Wave::SAW: return 2.0f * phase - 1.0f - blep(phase, dt);
    case Wave::SQUARE: {
      f32 v = phase < 0.5f ? 1.0f : -1.0f;
      v += blep(phase, dt);
      // The square also falls at phase 0.5. Shifting by half a cycle puts that edge at 0, where
      // blep can correct it with the opposite sign.
      f32 p2 = phase + 0.5f;
      if (p2 >= 1.0f) p2 -= 1.0f;
      return v - blep(p2, dt);
    }
    case Wave::TRIANGLE: return phase < 0.5f ? 4.0f * phase - 1.0f : 3.0f - 4.0f * phase;
    default: return 0.0f;
  }
}

static f32 glide_value(f32 a, f32 b, f32 t, f32 span) {
  if (a == b || span <= 0.0f) return t > 0.0f || span <= 0.0f ? b : a;
  if (t >= span) return b;
  // Equal ratios in equal times, so both ends must be nonzero and of the same sign. From 130 to 42
  // Hz, the halfway point is about 73.9 Hz.
  return a * powf(b / a, t / span);
}

void render_layer(std::vector<f32>& out, const Layer& L, SynthRng& rng) {
  const f32 rate = (f32)kAudioRate;
  const f32 length = L.attack + L.hold + L.decay;
  const u32 first = (u32)lroundf(L.delay * rate);
  const u32 count = (u32)ceilf(length * rate);
  if (out.size() < (size_t)first + count) out.resize((size_t)first + count, 0.0f);
  Biquad bq;
  const Biquad::Type type = L.filter == Filter::HIGHPASS  ? Biquad::HIGHPASS
                            : L.filter == Filter::BANDPASS ? Biquad::BANDPASS
                                                           : Biquad::LOWPASS;
  // These phases and am_phase are drawn for every layer, whether it uses them or not. Noise takes
  // one more draw per frame, so its length also shifts the stream for later layers.
  f32 phase = rng.uni(), phase2 = rng.uni(), mod_phase = 0.0f;
  const f32 am_phase = rng.uni();
  // Scales the saturation so that a full-scale input still comes out at 1.
  const f32 drive_norm = L.drive > 0.0f ? 1.0f / tanhf(L.drive) : 1.0f;
  // The decay runs as a product per sample: exp(-6.9 t / decay) reaches -60 dB at the decay time.
  const f32 decay_step = expf(-(L.decay > 0.0f ? 6.9078f / L.decay : 1e6f) / rate);
  f32 fall = 1.0f;
  for (u32 i = 0; i < count; i++) {
    const f32 t = (f32)i / rate;
    // The cutoff moves every 32 frames, about 0.7 ms, to save work. Frame 0 is included, so the
    // filter is set before its first sample.
    if (L.filter != Filter::NONE && (i & 31) == 0) bq.set(type, glide_value(L.fc0, L.fc1, t, L.sweep), L.q);
    f32 env;
    if (t < L.attack)
      env = t / L.attack;
    else if (t < L.attack + L.hold)
      env = 1.0f;
    else
      env = (fall *= decay_step);
    f32 f = glide_value(L.f0, L.f1, t, L.glide);
    if (L.vibrato_depth > 0.0f) f *= 1.0f + L.vibrato_depth * sinf(kTwoPi * L.vibrato_rate * t);
    const f32 dt = f / rate;
    f32 v;
    if (L.wave == Wave::NOISE) {
      v = rng.bi();
    } else if (L.wave == Wave::FM) {
      const f32 index = L.fm_index0 + (L.fm_index1 - L.fm_index0) * (t / length);
      v = sinf(kTwoPi * phase + index * sinf(kTwoPi * mod_phase));
      mod_phase += dt * L.fm_ratio;
      mod_phase -= floorf(mod_phase);
    } else {
      v = oscillator(L.wave, phase, dt);
      if (L.detune != 0.0f) {
        // Averaging the two oscillators keeps the level in the range of one.
        v = 0.5f * (v + oscillator(L.wave, phase2, dt * (1.0f + L.detune)));
        phase2 += dt * (1.0f + L.detune);
        phase2 -= floorf(phase2);
      }
    }
    phase += dt;
    phase -= floorf(phase);
    if (L.filter != Filter::NONE) v = bq.run(v);
    // Saturation comes before the envelope, so the tone keeps its grit as the note fades.
    if (L.drive > 0.0f) v = tanhf(v * L.drive) * drive_norm;
    if (L.am_depth > 0.0f) v *= 1.0f - L.am_depth * (0.5f + 0.5f * sinf(kTwoPi * (L.am_rate * t + am_phase)));
    out[first + i] += v * env * L.gain;
  }
}

void finish_clip(std::vector<f32>& x, f32 peak, f32 min_seconds) {
  if (x.empty()) return;
  // DC and subsonic rumble out (a gentle 20 Hz high-pass).
  const f32 k = expf(-kTwoPi * 20.0f / (f32)kAudioRate);
  f32 prev_in = 0.0f, prev_out = 0.0f;
  for (f32& s : x) {
    const f32 y = k * (prev_out + s - prev_in);
    prev_in = s;
    prev_out = y;
    s = y;
  }
  f32 top = 0.0f;
  for (f32 s : x) top = fabsf(s) > top ? fabsf(s) : top;
  if (top <= 0.0f) return;
  // Cut what stays below -60 dB of the peak at the end, keeping the minimum length.
  size_t end = x.size();
  while (end > 0 && fabsf(x[end - 1]) < top * 0.001f) end--;
  // The minimum only limits trimming; a clip shorter than this is not padded.
  const size_t min_frames = (size_t)(min_seconds * (f32)kAudioRate);
  const size_t fade = kAudioRate / 100;
  end = end + fade < x.size() ? end + fade : x.size();
  if (end < min_frames) end = min_frames < x.size() ? min_frames : x.size();
  x.resize(end);
  for (size_t i = 0; i < fade && i < x.size(); i++) x[x.size() - 1 - i] *= (f32)i / (f32)fade;
  // Measured again, because the filter, cut and fade may have changed the loudest sample.
  top = 0.0f;
  for (f32 s : x) top = fabsf(s) > top ? fabsf(s) : top;
  const f32 g = top > 0.0f ? peak / top : 0.0f;
  for (f32& s : x) s *= g;
}

void make_loop(std::vector<f32>& x, u32 fade_frames) {
  // Head and tail must not overlap, or the fade would read samples it has already overwritten.
  // Shorter buffers stay as they are.
  if (x.size() <= (size_t)fade_frames * 2) return;
  const size_t n = x.size() - fade_frames;
  // How alike the head and the part past the end are: noise beds are unrelated (an equal-power fade
  // keeps their level), a steady tone lines up with itself (a straight fade does). The fade gains
  // are scaled so that the level stays even for any mixture in between.
  f64 hh = 0, tt = 0, ht = 0;
  for (u32 i = 0; i < fade_frames; i++) {
    hh += (f64)x[i] * x[i];
    tt += (f64)x[n + i] * x[n + i];
    ht += (f64)x[i] * x[n + i];
  }
  const f32 rho = hh > 0 && tt > 0 ? (f32)(ht / sqrt(hh * tt)) : 0.0f;
  for (u32 i = 0; i < fade_frames; i++) {
    const f32 u = ((f32)i + 0.5f) / (f32)fade_frames;
    const f32 a = u, b = 1.0f - u;
    // Halfway, unrelated parts (rho 0) are raised by 1.41 and identical ones (rho 1) by 1. The
    // 0.25 floor caps the gain at 2 when the parts cancel.
    const f32 norm = 1.0f / sqrtf(fmaxf(a * a + b * b + 2.0f * rho * a * b, 0.25f));
    // The first frame is almost entirely x[n], the sample that followed the new last frame, so the
    // wrap is continuous.
    x[i] = (x[i] * a + x[n + i] * b) * norm;
  }
  x.resize(n);
}

std::vector<i16> to_pcm16(const std::vector<f32>& x) {
  std::vector<i16> out(x.size());
  for (size_t i = 0; i < x.size(); i++) {
    const f32 v = roundf(x[i] * 32767.0f);
    out[i] = (i16)(v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : v));
  }
  return out;
}

}  // namespace cook
