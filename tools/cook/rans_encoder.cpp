/*
 * Writes entropy-coded streams with a range variant of asymmetric numeral systems (rANS). For
 * 16-bit values the path is zigzag mapping, a histogram, frequencies scaled to a power of two,
 * then the payload coded with those frequencies and wrapped with its table. The table and the
 * payload must come from the same frequencies, since the decoder rebuilds its state from the table
 * alone.
 */
#include "cook/rans_encoder.h"

#include <algorithm>

namespace cook {

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC,
// 0x02.
void rans_put_varint(std::vector<u8>& o, u64 v) {
  while (v >= 0x80) {
    o.push_back((u8)(v | 0x80));
    v >>= 7;
  }
  o.push_back((u8)v);
}

void rans_put_table(std::vector<u8>& o, const std::vector<u32>& freqs) {
  for (size_t i = 0; i < freqs.size();) {
    size_t run = 0;
    while (run < 64 && i + run < freqs.size() && freqs[i + run] == 0) ++run;
    // The low two bits of an entry's first byte select its form, and 3 marks a run. Six bits hold
    // run - 1, hence the limit of 64; five zeros give (4 << 2) | 3 = 19.
    if (run >= 2) {
      o.push_back((u8)(((run - 1) << 2) | 3));
      i += run;
      continue;
    }
    u32 f = freqs[i++];
    if (f < 64) {
      o.push_back((u8)(f << 2));
    } else if (f < (1u << 14)) {
      // The first byte has room for only six bits of the value, and the rest follow: 100 is
      // written as 145, 1.
      o.push_back((u8)(((f & 63) << 2) | 1));
      o.push_back((u8)(f >> 6));
    } else {
      o.push_back((u8)(((f & 63) << 2) | 2));
      o.push_back((u8)(f >> 6));
      o.push_back((u8)(f >> 14));
    }
  }
}

void rans_put_state(std::vector<u8>& o, u32 v) {
  u32 code = v < (1u << 6) ? 0 : v < (1u << 14) ? 1 : v < (1u << 22) ? 2 : 3;
  for (u32 i = 0; i < code; ++i) o.push_back((u8)(v >> (8 * i)));
  // The length code sits in the final byte because the decoder starts from the end. 1000 is
  // written as 232, 67. The value must be below 2^30.
  o.push_back((u8)((code << 6) | (v >> (8 * code))));
}

std::vector<u8> rans_make_stream(u32 precision, const std::vector<u32>& freqs, const std::vector<u8>& payload) {
  std::vector<u8> o;
  o.push_back((u8)precision);
  rans_put_varint(o, freqs.size());
  rans_put_table(o, freqs);
  rans_put_varint(o, payload.size());
  o.insert(o.end(), payload.begin(), payload.end());
  return o;
}

// Encodes in reverse so that the decoder, reading the bytes back from the end, yields the
// symbols in order. The state stays in [4M, 1024M).
std::vector<u8> rans_encode_payload(u32 precision, const std::vector<u32>& freqs, const std::vector<u32>& symbols) {
  const u64 m = 1ull << precision;
  std::vector<u64> starts(freqs.size());
  u64 cum = 0;
  for (size_t i = 0; i < freqs.size(); ++i) {
    starts[i] = cum;
    cum += freqs[i];
  }
  u64 x = 4 * m;
  std::vector<u8> bytes;
  for (size_t i = symbols.size(); i-- > 0;) {
    u32 s = symbols[i];
    // A symbol that occurs must have a nonzero frequency, as f divides below.
    u64 f = freqs[s];
    // Shedding low bytes until x is below 1024 * f leaves x / f in 4..1023, so the next state
    // lands back in range.
    while (x >= 1024 * f) {
      bytes.push_back((u8)x);
      x >>= 8;
    }
    x = ((x / f) << precision) + x % f + starts[s];
  }
  rans_put_state(bytes, (u32)(x - 4 * m));
  return bytes;
}

std::vector<u8> rans_encode(u32 precision, const std::vector<u32>& freqs, const std::vector<u32>& symbols) {
  return rans_make_stream(precision, freqs, rans_encode_payload(precision, freqs, symbols));
}

std::vector<u32> rans_normalize(const std::vector<u64>& counts, u32 precision) {
  const u64 m = 1ull << precision;
  u64 total = 0;
  for (u64 c : counts) total += c;
  std::vector<u32> f(counts.size(), 0);
  // With nothing counted there is no valid table, and all frequencies stay 0.
  if (total == 0) return f;
  u64 sum = 0;
  size_t biggest = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (!counts[i]) continue;
    f[i] = (u32)std::max<u64>(1, counts[i] * m / total);
    sum += f[i];
    if (f[i] > f[biggest]) biggest = i;
  }
  // Fix the sum on the largest symbol; shave others when rounding up overshot. Many rare symbols
  // raised to 1 can overshoot by more than the others hold above 1: the largest gives the rest
  // (every symbol keeps at least 1, and there are at most m / 4 of them).
  while (sum > m) {
    bool shaved = false;
    for (size_t i = 0; i < f.size() && sum > m; ++i)
      if (f[i] > 1 && i != biggest) {
        --f[i];
        --sum;
        shaved = true;
      }
    if (!shaved) {
      const u64 cut = std::min<u64>(sum - m, f[biggest] - 1);
      f[biggest] -= (u32)cut;
      sum -= cut;
      if (!cut) break;
    }
  }
  // Rounding down usually leaves a shortfall, which goes to the largest. Counts {1, 1, 1} at
  // precision 12 give 1365 each, and the first becomes 1366.
  f[biggest] += (u32)(m - sum);
  return f;
}

std::vector<u8> rans_encode_i16(const i16* values, u32 count) {
  if (count == 0) return {};
  std::vector<u32> symbols(count);
  u32 top = 0;
  for (u32 i = 0; i < count; ++i) {
    const i32 v = values[i];
    // Zigzag keeps small magnitudes small: 0, -1, 1, -2 become 0, 1, 2, 3, and -32768 becomes
    // 65535.
    symbols[i] = (u32)((v << 1) ^ (v >> 31)) & 0xFFFF;
    top = std::max(top, symbols[i]);
  }
  std::vector<u64> counts(top + 1, 0);
  for (u32 s : symbols) counts[s]++;
  u32 distinct = 0;
  for (u64 c : counts) distinct += c ? 1 : 0;
  // Grows until there are four slots per distinct symbol, the limit rans_normalize relies on. 1025
  // distinct symbols need 4100 slots, so precision 13.
  u32 precision = 12;
  while (precision < 20 && (1u << precision) < 4 * distinct) ++precision;
  return rans_encode(precision, rans_normalize(counts, precision), symbols);
}

}  // namespace cook
