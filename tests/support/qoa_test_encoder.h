// A QOA encoder written from the published format, for tests: it tries every scale factor per
// slice, keeps the one with the least error, and can report what a decoder must reproduce.
#pragma once

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "codecs/misc_codec_test_util.h"

namespace qoa_test {

using namespace misc_codec_test;

// The encoder keeps its own table, computed in floating point as the format describes it.
struct RefTable {
  int dq[16][8];
  RefTable() {
    const double steps[8] = {0.75, -0.75, 2.5, -2.5, 4.5, -4.5, 7, -7};
    for (int s = 0; s < 16; s++) {
      double sf = round(pow(s + 1, 2.75));
      for (int q = 0; q < 8; q++) dq[s][q] = (int)round(sf * steps[q]);
    }
  }
};

struct EncLms {
  int history[4] = {0, 0, 0, 0};
  int weights[4] = {0, 0, -(1 << 13), 1 << 14};
  int predict() const {
    long long p = 0;
    for (int i = 0; i < 4; i++) p += (long long)weights[i] * history[i];
    return (int)(p >> 13);
  }
  void update(int sample, int residual) {
    int delta = residual >> 4;
    for (int i = 0; i < 4; i++) weights[i] += history[i] < 0 ? -delta : delta;
    for (int i = 0; i < 3; i++) history[i] = history[i + 1];
    history[3] = sample;
  }
};

inline int clamp16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Encodes interleaved samples; `decoded`, when given, receives what a decoder must reproduce.
inline std::vector<u8> qoa_encode(const std::vector<i16>& pcm, u32 channels, u32 rate,
                                  std::vector<i16>* decoded = nullptr) {
  static const RefTable k_ref;
  const u32 total = (u32)(pcm.size() / channels);
  std::vector<u8> out;
  put_text(out, "qoaf");
  put_be32(out, total);
  if (decoded) decoded->assign(pcm.size(), 0);
  std::vector<EncLms> lms(channels);
  for (u32 start = 0; start < total; start += 5120) {
    const u32 n = total - start < 5120 ? total - start : 5120;
    const u32 slices = (n + 19) / 20;
    out.push_back((u8)channels);
    out.push_back((u8)(rate >> 16));
    out.push_back((u8)(rate >> 8));
    out.push_back((u8)rate);
    put_be16(out, n);
    put_be16(out, 8 + 16 * channels + 8 * slices * channels);
    for (u32 c = 0; c < channels; c++) {
      // The file stores 16-bit state; continue from exactly what the decoder will read.
      for (int i = 0; i < 4; i++) lms[c].history[i] = (i16)lms[c].history[i];
      for (int i = 0; i < 4; i++) lms[c].weights[i] = (i16)lms[c].weights[i];
      u64 h = 0, w = 0;
      for (int i = 0; i < 4; i++) {
        h = (h << 16) | (u16)lms[c].history[i];
        w = (w << 16) | (u16)lms[c].weights[i];
      }
      put_be64(out, h);
      put_be64(out, w);
    }
    for (u32 s0 = start; s0 < start + n; s0 += 20) {
      const u32 s1 = s0 + 20 < start + n ? s0 + 20 : start + n;
      for (u32 c = 0; c < channels; c++) {
        long long best_err = -1;
        u64 best_slice = 0;
        EncLms best_lms;
        std::vector<i16> best_out;
        for (int sf = 0; sf < 16; sf++) {
          EncLms t = lms[c];
          u64 slice = (u64)sf;
          long long err = 0;
          std::vector<i16> rec;
          for (u32 s = s0; s < s1; s++) {
            const int want = pcm[s * channels + c];
            const int pred = t.predict();
            int best_q = 0, best_d = 1 << 30;
            for (int q = 0; q < 8; q++) {
              int d = abs(clamp16(pred + k_ref.dq[sf][q]) - want);
              if (d < best_d) best_d = d, best_q = q;
            }
            const int r = k_ref.dq[sf][best_q];
            const int v = clamp16(pred + r);
            err += (long long)(v - want) * (v - want);
            rec.push_back((i16)v);
            t.update(v, r);
            slice = (slice << 3) | (u64)best_q;
          }
          slice <<= 3 * (20 - (s1 - s0));
          if (best_err < 0 || err < best_err) best_err = err, best_slice = slice, best_lms = t, best_out = rec;
        }
        lms[c] = best_lms;
        if (decoded)
          for (u32 s = s0; s < s1; s++) (*decoded)[s * channels + c] = best_out[s - s0];
        put_be64(out, best_slice);
      }
    }
  }
  return out;
}

}  // namespace qoa_test
