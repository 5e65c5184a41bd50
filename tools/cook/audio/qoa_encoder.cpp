// The encoder picks, per slice and channel, the scale factor whose reconstruction comes closest to
// the input, running the same 4-tap LMS predictor the decoder runs, so that both sides stay in step.
#include "cook/audio/qoa_encoder.h"

#include <string.h>

namespace cook {
namespace {

constexpr u32 kSliceSamples = 20;
constexpr u32 kFrameSlices = 256;
constexpr u32 kFrameSamples = kSliceSamples * kFrameSlices;
constexpr u32 kMaxChannels = 8;

// round((s + 1) ^ 2.75) for each scale factor, and the four dequantised steps times 4.
constexpr i32 kScaleFactors[16] = {1, 7, 21, 45, 84, 138, 211, 304, 421, 562, 731, 928, 1157, 1419, 1715, 2048};
constexpr i32 kSteps4[4] = {3, 10, 18, 28};

struct Dequant {
  i32 mag[16][4];  // |dequantised value| of step k under scale factor s, rounded half away from zero
  constexpr Dequant() : mag{} {
    for (u32 s = 0; s < 16; s++)
      for (u32 k = 0; k < 4; k++) mag[s][k] = (kScaleFactors[s] * kSteps4[k] * 2 + 4) / 8;
  }
};
constexpr Dequant kDequant;

struct Lms {
  i32 history[4];
  i32 weights[4];
};

inline i32 lms_predict(const Lms& l) {
  // The decoder sums in wrapping 32-bit arithmetic; so does the encoder.
  u32 sum = 0;
  for (u32 i = 0; i < 4; i++) sum += (u32)l.weights[i] * (u32)l.history[i];
  return (i32)sum >> 13;
}

inline void lms_update(Lms& l, i32 sample, i32 residual) {
  const i32 delta = residual >> 4;
  for (u32 i = 0; i < 4; i++) l.weights[i] = (i32)((u32)l.weights[i] + (u32)(l.history[i] < 0 ? -delta : delta));
  l.history[0] = l.history[1];
  l.history[1] = l.history[2];
  l.history[2] = l.history[3];
  l.history[3] = sample;
}

inline i32 clamp16(i32 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The 3-bit code nearest to residual r under scale factor s: codes 0/1 are +-0.75, 2/3 +-2.5,
// 4/5 +-4.5, 6/7 +-7 (even codes positive).
inline u32 quantise(i32 r, u32 s, i32* dequantised) {
  const i32 a = r < 0 ? -r : r;
  const i32* m = kDequant.mag[s];
  u32 k = 0;
  i32 best = a > m[0] ? a - m[0] : m[0] - a;
  for (u32 j = 1; j < 4; j++) {
    const i32 d = a > m[j] ? a - m[j] : m[j] - a;
    if (d < best) best = d, k = j;
  }
  *dequantised = r < 0 ? -m[k] : m[k];
  return k * 2 + (r < 0 ? 1 : 0);
}

void put_be(std::vector<u8>& out, u64 v, u32 bytes) {
  for (u32 i = 0; i < bytes; i++) out.push_back((u8)(v >> (8 * (bytes - 1 - i))));
}

}  // namespace

std::vector<u8> qoa_encode(const i16* samples, u32 frames, u32 channels, u32 sample_rate) {
  std::vector<u8> out;
  if (!samples || frames == 0 || channels < 1 || channels > kMaxChannels || sample_rate == 0 ||
      sample_rate > 0xFFFFFFu)
    return out;
  const u64 frame_count = (frames + (u64)kFrameSamples - 1) / kFrameSamples;
  out.reserve(8 + frame_count * (8 + 16 * channels + 8 * kFrameSlices * (u64)channels));
  out.insert(out.end(), {'q', 'o', 'a', 'f'});
  put_be(out, frames, 4);

  // The predictor starts from 2 x the last sample minus the one before it.
  Lms lms[kMaxChannels];
  for (u32 c = 0; c < channels; c++) lms[c] = Lms{{0, 0, 0, 0}, {0, 0, -(1 << 13), 1 << 14}};

  for (u32 start = 0; start < frames; start += kFrameSamples) {
    const u32 n = frames - start < kFrameSamples ? frames - start : kFrameSamples;
    const u32 slices = (n + kSliceSamples - 1) / kSliceSamples;
    put_be(out, channels, 1);
    put_be(out, sample_rate, 3);
    put_be(out, n, 2);
    put_be(out, 8 + 16 * channels + 8 * slices * channels, 2);
    for (u32 c = 0; c < channels; c++) {
      // The frame stores 16-bit weights; keep the encoder's state what the decoder will read.
      for (u32 i = 0; i < 4; i++) lms[c].weights[i] = clamp16(lms[c].weights[i]);
      u64 h = 0, w = 0;
      for (u32 i = 0; i < 4; i++) {
        h = (h << 16) | (u16)(i16)lms[c].history[i];
        w = (w << 16) | (u16)(i16)lms[c].weights[i];
      }
      put_be(out, h, 8);
      put_be(out, w, 8);
    }
    for (u32 s0 = start; s0 < start + n; s0 += kSliceSamples) {
      const u32 len = start + n - s0 < kSliceSamples ? start + n - s0 : kSliceSamples;
      for (u32 c = 0; c < channels; c++) {
        u64 best_error = ~0ull;
        u64 best_slice = 0;
        Lms best_lms = lms[c];
        for (u32 sf = 0; sf < 16; sf++) {
          Lms l = lms[c];
          u64 slice = (u64)sf;
          u64 error = 0;
          for (u32 i = 0; i < len && error < best_error; i++) {
            const i32 x = samples[(u64)(s0 + i) * channels + c];
            const i32 predicted = lms_predict(l);
            i32 dq;
            const u32 q = quantise(x - predicted, sf, &dq);
            const i32 y = clamp16(predicted + dq);
            const i64 e = x - y;
            error += (u64)(e * e);
            lms_update(l, y, dq);
            slice = (slice << 3) | q;
          }
          // Weights that leave the 16-bit range cannot be written at the next frame: never take them.
          bool wild = false;
          for (u32 i = 0; i < 4; i++) wild |= l.weights[i] > 32767 || l.weights[i] < -32768;
          if (wild) error += 1ull << 40;
          if (error < best_error) {
            best_error = error;
            best_slice = slice << (3 * (kSliceSamples - len));
            best_lms = l;
          }
        }
        lms[c] = best_lms;
        put_be(out, best_slice, 8);
      }
    }
  }
  return out;
}

}  // namespace cook
