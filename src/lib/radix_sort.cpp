// Stable LSD radix sort: up to 64 items sort in place (insertion sort, a sorting network on
// AVX-512 or a rank count on AVX2), otherwise one histogram pass for all digits, then one scatter pass per digit that
// can change the order.
#include "lib/radix_sort.h"
#include "lib/radix_sort_internal.h"

// GCC 12's AVX-512 headers start masked operations from a self-initialised vector, which its own
// -Wuninitialized and -Wmaybe-uninitialized then report inside every caller.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstring>

#include "lib/checksum.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "lib/log.h"

#define RADIX_SMALL_COUNT 64u
#define RADIX_WIDE_DIGIT_COUNT 6144u
#define RADIX_NETWORK_MIN_COUNT 48u

static inline bool radix_desc_valid(const RadixSortDesc* desc, u32 key_bits) {
  const u32 hi = desc->hi_bit ? desc->hi_bit : key_bits;
  return desc->digit_bits == 0 && desc->lo_bit <= hi && hi <= key_bits;
}

bool radix_sort_auto(const RadixSortDesc* desc, u32 key_bits) {
  if (radix_desc_valid(desc, key_bits)) return true;
  QN_LOG_ERROR("lib", "radix_sort_auto: digit_bits % must be 0 (the size picks it); lo_bit % hi_bit % for % bit keys",
               desc->digit_bits, desc->lo_bit, desc->hi_bit, key_bits);
  return false;
}

// Stable insertion sort on the masked keys. An item not below its left neighbour stays; one
// below the first item goes to the front, the items before it moving up without comparisons;
// any other one walks left without a bounds test, since the first item stops it. Keys and
// values move in the same step.
template <typename K, bool kValues>
static void insertion_sort_impl(K* keys, i32* values, u32 count, K mask) {
  for (u32 i = 1; i < count; ++i) {
    const K k = keys[i];
    const K mk = k & mask;
    if (!(mk < (keys[i - 1] & mask))) continue;
    const i32 v = kValues ? values[i] : 0;
    u32 j = i;
    if (mk < (keys[0] & mask)) {
      for (; j > 0; --j) {
        keys[j] = keys[j - 1];
        if (kValues) values[j] = values[j - 1];
      }
    } else {
      do {
        keys[j] = keys[j - 1];
        if (kValues) values[j] = values[j - 1];
        --j;
      } while (mk < (keys[j - 1] & mask));
    }
    keys[j] = k;
    if (kValues) values[j] = v;
  }
}

// 17 to RADIX_SMALL_COUNT items on 64-byte registers. Each item becomes one u64 made of its masked
// key (shifted down to bit 0) above its 6-bit input index, so the composites are all distinct and
// their order is the stable order of the keys. A bitonic network sorts the 64 composites in eight
// registers (unused slots hold the largest value and stay at the end), and the items are then
// gathered by the indices in the low bits, all of them before any is stored back. A u64 key range
// wider than 58 bits keeps only its top 58 bits in the composite; a final insertion pass, run only
// when two neighbours tie in those bits, orders such keys, which are already in input order.
#define QN_NET_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
#define QN_NET_INLINE QN_NET_TARGET __attribute__((always_inline)) static inline
#define RADIX_NET_KEY_BITS 58u

// The other item of each lane at distance J within a register.
template <u32 J>
QN_NET_INLINE __m512i lane_partner(__m512i x) {
  if constexpr (J == 4)
    return _mm512_shuffle_i64x2(x, x, 0x4E);
  else if constexpr (J == 2)
    return _mm512_shuffle_i64x2(x, x, 0xB1);
  else
    return _mm512_shuffle_epi32(x, (_MM_PERM_ENUM)0x4E);
}

// One step of the bitonic network: item i meets item i ^ J; blocks of K items alternate between
// ascending (i & K clear) and descending order.
template <u32 K, u32 J>
QN_NET_INLINE void network_step(__m512i* v) {
  if constexpr (J >= 8) {
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r) {
      const u32 p = r ^ (J / 8);
      if (p < r) continue;
      const __m512i mn = _mm512_min_epu64(v[r], v[p]);
      const __m512i mx = _mm512_max_epu64(v[r], v[p]);
      const bool up = ((r * 8) & K) == 0;
      v[r] = up ? mn : mx;
      v[p] = up ? mx : mn;
    }
  } else {
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r) {
      // Lanes that keep the larger of the two.
      u32 take_max = 0;
      for (u32 l = 0; l < 8; ++l)
        if (((l & J) != 0) != (((r * 8 + l) & K) != 0)) take_max |= 1u << l;
      const __m512i p = lane_partner<J>(v[r]);
      v[r] = _mm512_mask_blend_epi64((__mmask8)take_max, _mm512_min_epu64(v[r], p), _mm512_max_epu64(v[r], p));
    }
  }
}

template <u32 K, u32 J>
QN_NET_INLINE void network_merge(__m512i* v) {
  network_step<K, J>(v);
  if constexpr (J > 1) network_merge<K, J / 2>(v);
}

template <u32 K>
QN_NET_INLINE void network_merges_from(__m512i* v) {
  network_merge<K, K / 2>(v);
  if constexpr (K < RADIX_SMALL_COUNT) network_merges_from<K * 2>(v);
}

QN_NET_INLINE void compare_rows(__m512i* v, u32 a, u32 b) {
  const __m512i mn = _mm512_min_epu64(v[a], v[b]);
  v[b] = _mm512_max_epu64(v[a], v[b]);
  v[a] = mn;
}

// Swaps bit S of the row with bit S of the lane; all three swaps transpose the 8 x 8 block.
template <u32 S>
QN_NET_INLINE void transpose_step(__m512i* v) {
  alignas(64) static constexpr u64 lo_idx[8] = {
      0 & S ? 8 + (0 ^ S) : 0, 1 & S ? 8 + (1 ^ S) : 1, 2 & S ? 8 + (2 ^ S) : 2, 3 & S ? 8 + (3 ^ S) : 3,
      4 & S ? 8 + (4 ^ S) : 4, 5 & S ? 8 + (5 ^ S) : 5, 6 & S ? 8 + (6 ^ S) : 6, 7 & S ? 8 + (7 ^ S) : 7};
  alignas(64) static constexpr u64 hi_idx[8] = {0 & S ? 8 + 0 : 0 ^ S, 1 & S ? 8 + 1 : 1 ^ S, 2 & S ? 8 + 2 : 2 ^ S,
                                                3 & S ? 8 + 3 : 3 ^ S, 4 & S ? 8 + 4 : 4 ^ S, 5 & S ? 8 + 5 : 5 ^ S,
                                                6 & S ? 8 + 6 : 6 ^ S, 7 & S ? 8 + 7 : 7 ^ S};
  const __m512i li = _mm512_load_si512(lo_idx), hi = _mm512_load_si512(hi_idx);
#pragma GCC unroll 8
  for (u32 a = 0; a < 8; ++a) {
    if (a & S) continue;
    const __m512i x = _mm512_permutex2var_epi64(v[a], li, v[a | S]);
    v[a | S] = _mm512_permutex2var_epi64(v[a], hi, v[a | S]);
    v[a] = x;
  }
}

// Sorts the 64 items of eight registers: an optimal 8-input network sorts every lane's column
// across the registers, a transpose turns the columns into eight sorted runs, and bitonic merges
// (every other run reversed first) join them into one ascending sequence.
QN_NET_INLINE void network_sort(__m512i* v) {
  static const u8 pairs[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {2, 3},
                                  {4, 5}, {6, 7}, {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
#pragma GCC unroll 19
  for (u32 i = 0; i < 19; ++i) compare_rows(v, pairs[i][0], pairs[i][1]);
  transpose_step<1>(v);
  transpose_step<2>(v);
  transpose_step<4>(v);
  const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
#pragma GCC unroll 4
  for (u32 r = 1; r < 8; r += 2) v[r] = _mm512_permutexvar_epi64(reverse, v[r]);
  network_merges_from<16>(v);
}

template <typename K>
QN_NET_TARGET static void network_sort_items(K* keys, i32* values, u32 count, K mask, u32 lo, u32 width) {
  const u32 drop = width > RADIX_NET_KEY_BITS ? width - RADIX_NET_KEY_BITS : 0;
  if (width == 0) return;  // every key equal: the input order stands
  // Both shifts move right, so together they are below the key width.
  const __m128i shift = _mm_cvtsi32_si128((int)(lo + drop));
  const u64 valid = count == 64 ? ~0ull : (1ull << count) - 1;
  const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  __m512i v[8];
  if constexpr (sizeof(K) == 4) {
    const __m512i m = _mm512_set1_epi32((int)mask);
#pragma GCC unroll 4
    for (u32 q = 0; q < 4; ++q) {
      const __m512i k = _mm512_srl_epi32(
          _mm512_and_si512(_mm512_maskz_loadu_epi32((__mmask16)(valid >> (q * 16)), keys + q * 16), m), shift);
#pragma GCC unroll 2
      for (u32 h = 0; h < 2; ++h) {
        const u32 r = q * 2 + h;
        const __m512i wide = _mm512_cvtepu32_epi64(h ? _mm512_extracti64x4_epi64(k, 1) : _mm512_castsi512_si256(k));
        const __m512i cr =
            _mm512_or_si512(_mm512_slli_epi64(wide, 6), _mm512_add_epi64(lane, _mm512_set1_epi64(r * 8)));
        v[r] = _mm512_mask_mov_epi64(_mm512_set1_epi64(-1), (__mmask8)(valid >> (r * 8)), cr);
      }
    }
  } else {
    const __m512i m = _mm512_set1_epi64((i64)mask);
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r) {
      const __mmask8 in = (__mmask8)(valid >> (r * 8));
      const __m512i k = _mm512_srl_epi64(_mm512_and_si512(_mm512_maskz_loadu_epi64(in, keys + r * 8), m), shift);
      const __m512i cr = _mm512_or_si512(_mm512_slli_epi64(k, 6), _mm512_add_epi64(lane, _mm512_set1_epi64(r * 8)));
      v[r] = _mm512_mask_mov_epi64(_mm512_set1_epi64(-1), in, cr);
    }
  }
  network_sort(v);
  // Neighbours whose composites share the key part: only these may need the final pass.
  bool ties = false;
  if (drop) {
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r) {
      const __m512i prev = _mm512_alignr_epi64(v[r], r ? v[r - 1] : v[r], 7);
      const __mmask8 has_prev = (__mmask8)((valid >> (r * 8)) & (r ? 0xFFu : 0xFEu));
      ties |= _mm512_mask_cmpeq_epi64_mask(has_prev, _mm512_srli_epi64(v[r], 6), _mm512_srli_epi64(prev, 6)) != 0;
    }
  }
  // Gather every item by its index before writing any back, then store in place.
  const __m512i index_bits = _mm512_set1_epi64(63);
  __m512i idx[8];
#pragma GCC unroll 8
  for (u32 r = 0; r < 8; ++r) idx[r] = _mm512_and_si512(v[r], index_bits);
  if (values) {
    __m256i sv[8];
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r)
      sv[r] = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), (__mmask8)(valid >> (r * 8)), idx[r], values, 4);
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r) _mm256_mask_storeu_epi32(values + r * 8, (__mmask8)(valid >> (r * 8)), sv[r]);
  }
  if constexpr (sizeof(K) == 4) {
    __m256i sk[8];
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r)
      sk[r] = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), (__mmask8)(valid >> (r * 8)), idx[r], keys, 4);
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r) _mm256_mask_storeu_epi32(keys + r * 8, (__mmask8)(valid >> (r * 8)), sk[r]);
  } else {
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r)
      v[r] = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), (__mmask8)(valid >> (r * 8)), idx[r], keys, 8);
#pragma GCC unroll 8
    for (u32 r = 0; r < 8; ++r) _mm512_mask_storeu_epi64(keys + r * 8, (__mmask8)(valid >> (r * 8)), v[r]);
  }
  if (ties) {
    if (values)
      insertion_sort_impl<K, true>(keys, values, count, mask);
    else
      insertion_sort_impl<K, false>(keys, values, count, mask);
  }
}

// The small-count path the CPU runs, found once.
enum RadixSmallPath { RADIX_SMALL_INSERTION, RADIX_SMALL_RANK, RADIX_SMALL_NETWORK };

static RadixSmallPath radix_small_path() {
  static const RadixSmallPath path = [] {
    __builtin_cpu_init();
    if (cpu_avx512_allowed()) return RADIX_SMALL_NETWORK;
    return __builtin_cpu_supports("avx2") ? RADIX_SMALL_RANK : RADIX_SMALL_INSERTION;
  }();
  return path;
}

// 17 to RADIX_SMALL_COUNT items on 32-byte registers: each item's place is the count of masked
// keys below its own (compared as signed numbers with the top bit flipped), up to forty items at
// a time against every key in turn (64-bit keys on their top 32 bits first, below). Items with
// equal keys share that count; taken in input order, each takes the next place from it, which
// keeps the sort stable.
#define QN_RANK_TARGET __attribute__((target("avx2")))

template <typename K>
QN_RANK_TARGET static inline __m256i rank_broadcast(K v) {
  if constexpr (sizeof(K) == 4)
    return _mm256_set1_epi32((int)v);
  else
    return _mm256_set1_epi64x((i64)v);
}

template <typename K>
QN_RANK_TARGET static inline __m256i rank_count_below(__m256i count, __m256i mine, __m256i other) {
  if constexpr (sizeof(K) == 4)
    return _mm256_sub_epi32(count, _mm256_cmpgt_epi32(mine, other));
  else
    return _mm256_sub_epi64(count, _mm256_cmpgt_epi64(mine, other));
}

// Copies n bytes (at least 32, at most 64 items of 8 bytes) in 32-byte steps, the last one
// ending at the last byte and overlapping the one before: a short copy costs a few moves rather
// than a string move, and plain loads take their bytes straight from the caller's recent stores.
QN_RANK_TARGET static inline void rank_copy(u8* dst, const u8* src, u32 n) {
  u32 at = 0;
  for (; at + 32 <= n; at += 32) _mm256_storeu_si256((__m256i*)(dst + at), _mm256_loadu_si256((const __m256i*)(src + at)));
  if (at < n) _mm256_storeu_si256((__m256i*)(dst + n - 32), _mm256_loadu_si256((const __m256i*)(src + n - 32)));
}

// Moves the items of one register of counts (from item `base`, the lanes up to count) to the
// places the counts give, taking the counts out of the register lane by lane, and adds the places
// to *total. Word loads of the counts from memory would wait for the register's store to retire.
// The counts are L-sized lanes; the items are keys of type K.
template <typename L, typename K>
QN_RANK_TARGET static inline void rank_place(__m256i below, u32 base, u32 count, K* keys, i32* values,
                                             const K* in_keys, const i32* in_values, u32* total) {
  constexpr u32 per_register = 32 / sizeof(L);
  const __m128i lo = _mm256_castsi256_si128(below), hi = _mm256_extracti128_si256(below, 1);
  const u64 words[4] = {(u64)_mm_cvtsi128_si64(lo), (u64)_mm_extract_epi64(lo, 1), (u64)_mm_cvtsi128_si64(hi),
                        (u64)_mm_extract_epi64(hi, 1)};
  const u32 n = count - base < per_register ? count - base : per_register;
  u32 sum = 0;
#pragma GCC unroll 8
  for (u32 l = 0; l < per_register; ++l) {
    if (l >= n) break;
    const u32 place = sizeof(L) == 4 ? (u32)(words[l / 2] >> (32 * (l & 1))) : (u32)words[l];
    sum += place;
    keys[place] = in_keys[base + l];
    if (values) values[place] = in_values[base + l];
  }
  *total += sum;
}

// The counts of R registers of items (from item `base`) against all count keys, stored to `out`
// and the items moved to them.
template <typename L, typename K, u32 R>
QN_RANK_TARGET static inline void rank_registers(const L* flipped, u32 base, u32 count, L* out, K* keys, i32* values,
                                                 const K* in_keys, const i32* in_values, u32* total) {
  constexpr u32 per_register = 32 / sizeof(L);
  __m256i mine[R], below[R];
#pragma GCC unroll 8
  for (u32 r = 0; r < R; ++r) {
    mine[r] = _mm256_load_si256((const __m256i*)(flipped + base + r * per_register));
    below[r] = _mm256_setzero_si256();
  }
  // Two keys per step, which halves the loop's own work.
  u32 j = 0;
  for (; j + 2 <= count; j += 2) {
    const __m256i a = rank_broadcast<L>(flipped[j]), b = rank_broadcast<L>(flipped[j + 1]);
#pragma GCC unroll 8
    for (u32 r = 0; r < R; ++r) below[r] = rank_count_below<L>(rank_count_below<L>(below[r], mine[r], a), mine[r], b);
  }
  if (j < count) {
    const __m256i other = rank_broadcast<L>(flipped[j]);
#pragma GCC unroll 8
    for (u32 r = 0; r < R; ++r) below[r] = rank_count_below<L>(below[r], mine[r], other);
  }
#pragma GCC unroll 8
  for (u32 r = 0; r < R; ++r) {
    _mm256_store_si256((__m256i*)(out + r * per_register), below[r]);
    rank_place<L, K>(below[r], base + r * per_register, count, keys, values, in_keys, in_values, total);
  }
}

// Counts every item's keys below its own, in `registers` registers of L-sized lanes, into
// below[], moving each item to its count on the way; returns the sum of the counts. The counts
// are the places 0 to count - 1 exactly when no two keys are equal, which is when they add up to
// the places' sum: equal keys share the lowest of their places, so any tie makes the sum smaller.
// The counting reads only the copies, so the items can move as each group of registers is done.
template <typename L, typename K>
QN_RANK_TARGET static u32 rank_count_and_place(const L* flipped, u32 registers, u32 count, L* below, K* keys,
                                               i32* values, const K* in_keys, const i32* in_values) {
  constexpr u32 per_register = 32 / sizeof(L);
  u32 total = 0;
  // Four registers a walk over the keys, or five when five are left: a last walk for a single
  // register, often one item and padding, would cost as much as the walk before it.
  for (u32 r = 0; r < registers;) {
    const u32 base = r * per_register;
    L* out = below + base;
    const u32 left = registers - r;
    switch (left) {
      case 1: rank_registers<L, K, 1>(flipped, base, count, out, keys, values, in_keys, in_values, &total); break;
      case 2: rank_registers<L, K, 2>(flipped, base, count, out, keys, values, in_keys, in_values, &total); break;
      case 3: rank_registers<L, K, 3>(flipped, base, count, out, keys, values, in_keys, in_values, &total); break;
      case 5: rank_registers<L, K, 5>(flipped, base, count, out, keys, values, in_keys, in_values, &total); break;
      default: rank_registers<L, K, 4>(flipped, base, count, out, keys, values, in_keys, in_values, &total); break;
    }
    r += left == 5 ? 5 : left < 4 ? left : 4;
  }
  return total;
}

// Places the items again from the copies when some counts are shared: only equal keys share one,
// and items taking the next place from it in input order keep the sort stable.
template <typename L, typename K>
QN_RANK_TARGET static void rank_place_ties(const L* below, u32 count, K* keys, i32* values, const K* in_keys,
                                           const i32* in_values) {
  alignas(32) u8 taken[RADIX_SMALL_COUNT] = {};
  for (u32 i = 0; i < count; ++i) {
    const u32 place = (u32)below[i] + taken[below[i]]++;
    keys[place] = in_keys[i];
    if (values) values[place] = in_values[i];
  }
}

// Copies the keys out whole, a register at a time, to in_keys and, with kFlip, their masked keys
// with the top bit flipped to flipped[]. Whole registers load plainly. A partial last one loads
// the register's worth of keys that ends at the last key and moves them down to its lanes; its
// lanes past count take the padding in flipped[] and other keys in in_keys. (A masked load would
// wait for the caller's stores of the keys to retire.)
template <typename K, bool kFlip>
QN_RANK_TARGET static inline void rank_copy_keys(const K* keys, u32 count, K mask, K* in_keys, K* flipped) {
  constexpr u32 per_register = 32 / sizeof(K);
  constexpr K top = (K)1 << (sizeof(K) * 8 - 1);
  const u32 registers = (count + per_register - 1) / per_register;
  const __m256i key_mask = rank_broadcast<K>(mask), flip = rank_broadcast<K>(top), padding = rank_broadcast<K>((K)~top);
  const u32 whole = count / per_register;
  for (u32 r = 0; r < whole; ++r) {
    __m256i k = _mm256_loadu_si256((const __m256i*)(keys + r * per_register));
    // Held in a register as far as the compiler knows: otherwise it splits the copy out of this
    // loop into a library call, whose string move of a few hundred bytes takes longer than the
    // count itself for the smallest inputs, and the loop then loads every key a second time.
    __asm__("" : "+x"(k));
    _mm256_store_si256((__m256i*)(in_keys + r * per_register), k);
    if constexpr (kFlip)
      _mm256_store_si256((__m256i*)(flipped + r * per_register), _mm256_xor_si256(_mm256_and_si256(k, key_mask), flip));
  }
  if (whole < registers) {
    const u32 left = count - whole * per_register;
    const __m256i last = _mm256_loadu_si256((const __m256i*)(keys + count - per_register));
    // 32-bit lane l of the register takes lane l + 8 - (the tail's 32-bit lanes) of the last word.
    const __m256i dword = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const u32 tail_dwords = left * (u32)(sizeof(K) / 4);
    const __m256i k = _mm256_permutevar8x32_epi32(last, _mm256_add_epi32(dword, _mm256_set1_epi32((int)(8 - tail_dwords))));
    _mm256_store_si256((__m256i*)(in_keys + whole * per_register), k);
    if constexpr (kFlip) {
      const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32((int)tail_dwords), dword);
      const __m256i f = _mm256_xor_si256(_mm256_and_si256(k, key_mask), flip);
      _mm256_store_si256((__m256i*)(flipped + whole * per_register), _mm256_blendv_epi8(padding, f, in));
    }
  }
}

// src_keys and src_values hold the items (they may be keys and values themselves).
template <typename K>
QN_RANK_TARGET static void rank_sort_items(K* keys, i32* values, const K* src_keys, const i32* src_values, u32 count,
                                           K mask) {
  constexpr u32 per_register = 32 / sizeof(K);
  const u32 registers = (count + per_register - 1) / per_register;
  // The masked keys with the top bit flipped, a register at a time; the lanes past count take
  // the largest value as padding and are never read back.
  alignas(32) K flipped[RADIX_SMALL_COUNT];
  // The items copied out whole on the way, then written straight to their places at the end:
  // places written one item at a time and read back as vectors would wait on every small store.
  alignas(32) K in_keys[RADIX_SMALL_COUNT];
  alignas(32) i32 in_values[RADIX_SMALL_COUNT];
  rank_copy_keys<K, true>(src_keys, count, mask, in_keys, flipped);
  if (values) rank_copy((u8*)in_values, (const u8*)src_values, sizeof(i32) * count);
  alignas(32) K below[RADIX_SMALL_COUNT];
  const u32 total = rank_count_and_place<K, K>(flipped, registers, count, below, keys, values, in_keys, in_values);
  if (total != count * (count - 1) / 2) rank_place_ties<K, K>(below, count, keys, values, in_keys, in_values);
}

// 64-bit keys counted on their top 32 bits (of the masked range, moved down to bit 0), eight
// items to a register where the full keys fit four: half the compares. When those 32 bits differ
// between all items, their order is the keys' order. A range of 32 bits or fewer fits whole, so a
// tie is a tie of the keys and the stable placement settles it; a wider range with two items tied
// in its top 32 bits is counted again on the full keys.
QN_RANK_TARGET static void rank_sort_u64_items(u64* keys, i32* values, u32 count, u64 mask, u32 lo, u32 width) {
  const u32 registers64 = (count + 3) / 4;
  const u32 registers = (count + 7) / 8;
  alignas(32) u64 in_keys[RADIX_SMALL_COUNT];
  alignas(32) i32 in_values[RADIX_SMALL_COUNT];
  alignas(32) u32 flipped[RADIX_SMALL_COUNT];
  rank_copy_keys<u64, false>(keys, count, mask, in_keys, nullptr);
  if (values) rank_copy((u8*)in_values, (const u8*)values, sizeof(i32) * count);
  const __m256i key_mask = _mm256_set1_epi64x((i64)mask);
  const __m128i shift = _mm_cvtsi32_si128((int)(width > 32 ? lo + width - 32 : lo));
  // The low 32 bits of each 64-bit lane, in both halves of the register.
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i flip = _mm256_set1_epi32((int)0x80000000u), padding = _mm256_set1_epi32(0x7FFFFFFF);
  for (u32 q = 0; q < registers; ++q) {
    const __m256i a = _mm256_srl_epi64(_mm256_and_si256(_mm256_load_si256((const __m256i*)(in_keys + q * 8)), key_mask), shift);
    const __m256i b = q * 2 + 1 < registers64
                          ? _mm256_srl_epi64(_mm256_and_si256(_mm256_load_si256((const __m256i*)(in_keys + q * 8 + 4)), key_mask), shift)
                          : _mm256_setzero_si256();
    const __m256i top = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, pick), _mm256_permutevar8x32_epi32(b, pick), 0xF0);
    const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32((int)(count - q * 8)), lane);
    _mm256_store_si256((__m256i*)(flipped + q * 8), _mm256_blendv_epi8(padding, _mm256_xor_si256(top, flip), in));
  }
  alignas(32) u32 below[RADIX_SMALL_COUNT];
  const u32 total = rank_count_and_place<u32, u64>(flipped, registers, count, below, keys, values, in_keys, in_values);
  if (total == count * (count - 1) / 2) return;
  if (width <= 32)
    rank_place_ties<u32, u64>(below, count, keys, values, in_keys, in_values);
  else
    rank_sort_items<u64>(keys, values, in_keys, in_values, count, mask);
}

b32 g_radix_sort_portable_only = 0;

template <typename K>
static void small_sort(K* keys, i32* values, u32 count, K mask, u32 lo, u32 width) {
  static_assert(RADIX_SMALL_COUNT == 64, "the network's composites hold a 6-bit index");
  const RadixSmallPath path = count > 16 && !g_radix_sort_portable_only ? radix_small_path() : RADIX_SMALL_INSERTION;
  // The network sorts all 64 slots whatever the count; below RADIX_NETWORK_MIN_COUNT items the
  // rank count, whose work grows with the square of the count, is the quicker.
  if (path == RADIX_SMALL_NETWORK && count > RADIX_NETWORK_MIN_COUNT)
    network_sort_items(keys, values, count, mask, lo, width);
  else if (path != RADIX_SMALL_INSERTION) {
    if constexpr (sizeof(K) == 8)
      rank_sort_u64_items(keys, values, count, mask, lo, width);
    else
      rank_sort_items<K>(keys, values, keys, values, count, mask);
  }
  else if (values)
    insertion_sort_impl<K, true>(keys, values, count, mask);
  else
    insertion_sort_impl<K, false>(keys, values, count, mask);
}

// One digit's scatter of keys alone, in input order within each bucket: the first half of the
// items takes places upwards from each bucket's start and the second half, walked backwards,
// downwards from its end. The places are the ones a single forward walk gives, and the two
// walks' counters are independent, so a bucket met twice in a row does not hold up the next key.
template <typename K>
static void scatter_keys(const K* src, K* dst, u32 count, u32* starts, u32* ends, u32 shift, K digit_mask) {
  const u32 half = count / 2;
  for (u32 i = 0, j = count - 1; i < half; ++i, --j) {
    const K front = src[i];
    const K back = src[j];
    dst[starts[(front >> shift) & digit_mask]++] = front;
    dst[--ends[(back >> shift) & digit_mask]] = back;
  }
  if (count & 1) {
    const K middle = src[half];
    dst[starts[(middle >> shift) & digit_mask]] = middle;
  }
}

// One digit's scatter of keys alone in a single forward walk, four keys read ahead of their
// stores. With wide digits this beats the two walks: their second row of counters crowds the
// first-level cache that the 2,048 buckets' counters and the scattered stores already fill.
template <typename K>
static void scatter_keys_forward(const K* src, K* dst, u32 count, u32* starts, u32 shift, K digit_mask) {
  u32 i = 0;
  for (; i + 4 <= count; i += 4) {
    const K k0 = src[i], k1 = src[i + 1], k2 = src[i + 2], k3 = src[i + 3];
    const u32 b0 = (u32)((k0 >> shift) & digit_mask), b1 = (u32)((k1 >> shift) & digit_mask);
    const u32 b2 = (u32)((k2 >> shift) & digit_mask), b3 = (u32)((k3 >> shift) & digit_mask);
    dst[starts[b0]++] = k0;
    dst[starts[b1]++] = k1;
    dst[starts[b2]++] = k2;
    dst[starts[b3]++] = k3;
  }
  for (; i < count; ++i) {
    const K k = src[i];
    dst[starts[(k >> shift) & digit_mask]++] = k;
  }
}

// Keys with values in the caller's separate arrays, four items per turn.
template <typename K>
static void scatter_keys_values(const K* src_k, const i32* src_v, K* dst_k, i32* dst_v, u32 count, u32* starts,
                                u32 shift, K digit_mask) {
#pragma GCC unroll 4
  for (u32 i = 0; i < count; ++i) {
    const K k = src_k[i];
    const u32 at = starts[(k >> shift) & digit_mask]++;
    dst_k[at] = k;
    dst_v[at] = src_v[i];
  }
}

// 64-bit keys with values move as 16-byte pairs between passes: one load and one store carry an
// item, where separate arrays take two of each. The first pass gathers the pairs from the
// caller's arrays and the last spreads them back into the pair of arrays the passes would have
// ended in, so the result names the same arrays.
struct alignas(16) RadixPair {
  u64 key;
  i64 value;
};

static void scatter_into_pairs(const u64* src_k, const i32* src_v, RadixPair* dst, u32 count, u32* starts, u32 shift,
                               u64 digit_mask) {
#pragma GCC unroll 4
  for (u32 i = 0; i < count; ++i) {
    const u64 k = src_k[i];
    const u32 at = starts[(k >> shift) & digit_mask]++;
    _mm_store_si128((__m128i*)(dst + at), _mm_set_epi64x((i64)src_v[i], (i64)k));
  }
}

// Four pairs are read, and their buckets found, ahead of their stores.
static void scatter_pairs(const RadixPair* src, RadixPair* dst, u32 count, u32* starts, u32 shift, u64 digit_mask) {
  u32 i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i a0 = _mm_load_si128((const __m128i*)(src + i));
    const __m128i a1 = _mm_load_si128((const __m128i*)(src + i + 1));
    const __m128i a2 = _mm_load_si128((const __m128i*)(src + i + 2));
    const __m128i a3 = _mm_load_si128((const __m128i*)(src + i + 3));
    const u32 b0 = (u32)((src[i].key >> shift) & digit_mask), b1 = (u32)((src[i + 1].key >> shift) & digit_mask);
    const u32 b2 = (u32)((src[i + 2].key >> shift) & digit_mask), b3 = (u32)((src[i + 3].key >> shift) & digit_mask);
    _mm_store_si128((__m128i*)(dst + starts[b0]++), a0);
    _mm_store_si128((__m128i*)(dst + starts[b1]++), a1);
    _mm_store_si128((__m128i*)(dst + starts[b2]++), a2);
    _mm_store_si128((__m128i*)(dst + starts[b3]++), a3);
  }
  for (; i < count; ++i)
    _mm_store_si128((__m128i*)(dst + starts[(src[i].key >> shift) & digit_mask]++),
                    _mm_load_si128((const __m128i*)(src + i)));
}

static void scatter_out_of_pairs(const RadixPair* src, u64* dst_k, i32* dst_v, u32 count, u32* starts, u32 shift,
                                 u64 digit_mask) {
#pragma GCC unroll 4
  for (u32 i = 0; i < count; ++i) {
    const u64 k = src[i].key;
    const u32 at = starts[(k >> shift) & digit_mask]++;
    dst_k[at] = k;
    dst_v[at] = (i32)src[i].value;
  }
}

// Turns one digit's histogram into the buckets' starts, four buckets per step: the sums within
// the four do not wait on the running total, which only takes one add per step.
template <u32 Radix>
static inline void histogram_to_starts(u32* h) {
  static_assert(Radix % 4 == 0, "whole steps");
  __m128i total = _mm_setzero_si128();
  for (u32 b = 0; b < Radix; b += 4) {
    const __m128i c = _mm_load_si128((const __m128i*)(h + b));
    __m128i inclusive = _mm_add_epi32(c, _mm_slli_si128(c, 4));
    inclusive = _mm_add_epi32(inclusive, _mm_slli_si128(inclusive, 8));
    _mm_store_si128((__m128i*)(h + b), _mm_add_epi32(total, _mm_sub_epi32(inclusive, c)));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(inclusive, 0xFF));
  }
}

// Counts one key's digits. The masked key shifted down to bit 0 holds the digits at fixed places,
// and the digit count and size are fixed at compile time, so this is straight-line code with
// constant shifts and table offsets.
template <typename K, u32 Digit, u32 Passes>
static inline void count_digits(u32* hist, K k) {
  constexpr u32 radix = 1u << Digit;
#pragma GCC unroll 8
  for (u32 d = 0; d < Passes; ++d) hist[d * radix + ((u32)(k >> (d * Digit)) & (radix - 1))]++;
}

// One pass over the keys fills the histograms of all Passes digits and, when check is set, tells
// whether the masked keys never decrease. The test stops at the first key below its predecessor
// and the rest of the keys are counted without it: a shuffled input leaves the test within a few
// keys, and a sorted one pays one well-predicted branch a key.
template <typename K, u32 Digit, u32 Passes>
static bool histogram_digits(const K* keys, u32 count, u32* hist, K mask, u32 lo, bool check) {
  u32 i = 0;
  if (check) {
    K prev = 0;
    for (; i < count; ++i) {
      const K mk = keys[i] & mask;
      if (mk < prev) break;
      prev = mk;
      count_digits<K, Digit, Passes>(hist, mk >> lo);
    }
    if (i == count) return true;
  }
  for (; i < count; ++i) count_digits<K, Digit, Passes>(hist, (keys[i] & mask) >> lo);
  return false;
}

// The histograms and digit passes of more than RADIX_SMALL_COUNT items with Digit-bit digits;
// kept out of line so that a small sort's call does not set up this part's frame.
template <typename K, u32 Digit>
__attribute__((noinline)) static void radix_sort_passes(RadixSortResult* out, K* keys, i32* values, K* keys_tmp,
                                                        i32* values_tmp, u32 count, u32 flags, K mask, u32 lo, u32 hi,
                                                        u32 width) {
  constexpr u32 radix = 1u << Digit;
  constexpr u32 max_passes = ((u32)sizeof(K) * 8 + Digit - 1) / Digit;
  const u32 passes = (width + Digit - 1) / Digit;
  if (passes == 0) return;  // no key bits: nothing to order
  // The digits' histograms (only these are zeroed), then one row of bucket ends for the two-way
  // scatter of keys alone with byte digits.
  const bool two_way = Digit == 8 && !values;
  const u64 hist_bytes = (u64)passes * radix * sizeof(u32);
  u64 need = hist_bytes + (two_way ? radix * sizeof(u32) + 64 : 0);
  // Room for the two arrays of pairs that 64-bit keys with values pass between with wide digits.
  // With byte digits (fewer than RADIX_WIDE_DIGIT_COUNT items) the caller's arrays are quicker:
  // 12 bytes an item rather than 16 keep both arrays and the histograms nearer the first-level
  // cache, which outweighs the extra load and store an item.
  const bool pair_room = sizeof(K) == 8 && Digit > 8 && values && passes >= 3;
  if (pair_room) need += 64 + (u64)count * 2 * sizeof(RadixPair);

  // A thread without a lane has only the small fallback arena, which cannot hold the larger
  // histograms; such a call takes a short-lived arena of its own rather than run it dry.
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, need + 64, need + 64);
  u32* hist = (u32*)arena_push(scratch.arena, hist_bytes, 64, 1);
  u32* ends = two_way ? (u32*)arena_push(scratch.arena, radix * sizeof(u32), 64, 0) : nullptr;

  const bool check = !(flags & RADIX_SORT_NO_SORTED_CHECK);
  bool sorted = false;
  switch (passes) {
#define RADIX_HISTOGRAM_CASE(n)                                                           \
  case n:                                                                                 \
    if constexpr (n <= max_passes)                                                        \
      sorted = histogram_digits<K, Digit, n>(keys, count, hist, mask, lo, check);         \
    break;
    RADIX_HISTOGRAM_CASE(1)
    RADIX_HISTOGRAM_CASE(2)
    RADIX_HISTOGRAM_CASE(3)
    RADIX_HISTOGRAM_CASE(4)
    RADIX_HISTOGRAM_CASE(5)
    RADIX_HISTOGRAM_CASE(6)
    RADIX_HISTOGRAM_CASE(7)
    RADIX_HISTOGRAM_CASE(8)
#undef RADIX_HISTOGRAM_CASE
    default: break;
  }
  if (sorted) {
    scratch_end(&scratch);
    return;
  }

  // The digits that can change the order (every key in one bucket cannot), with their shifts
  // and widths. Each histogram becomes starts just before its pass, while the cache still holds
  // it for the scatter.
  u32 run[max_passes];
  u32 shifts[max_passes];
  K digit_masks[max_passes];
  u32 runs = 0;
  for (u32 d = 0; d < passes; ++d) {
    const u32 shift = lo + d * Digit;
    const u32 w = hi - shift < Digit ? hi - shift : Digit;
    const K dm = ((K)1 << w) - 1;
    u32* h = hist + d * radix;
    if (!(flags & RADIX_SORT_ALL_PASSES) && h[(u32)((keys[0] >> shift) & dm)] == count) continue;
    run[runs] = d;
    shifts[runs] = shift;
    digit_masks[runs] = dm;
    ++runs;
  }

  RadixPair* pairs = nullptr;
  if constexpr (sizeof(K) == 8)
    if (pair_room && runs >= 3)
      pairs = (RadixPair*)arena_push(scratch.arena, (u64)count * 2 * sizeof(RadixPair), 64, 0);
  if constexpr (sizeof(K) == 8) {
    if (pairs) {
      // An odd number of passes ends in the scratch arrays, an even number in the input ones.
      K* end_k = runs & 1 ? keys_tmp : keys;
      i32* end_v = runs & 1 ? values_tmp : values;
      RadixPair* a = pairs;
      RadixPair* b = pairs + count;
      for (u32 r = 0; r < runs; ++r) {
        u32* h = hist + run[r] * radix;
        histogram_to_starts<radix>(h);
        if (r == 0) {
          scatter_into_pairs(keys, values, a, count, h, shifts[r], digit_masks[r]);
        } else if (r + 1 < runs) {
          scatter_pairs(a, b, count, h, shifts[r], digit_masks[r]);
          RadixPair* t = a;
          a = b;
          b = t;
        } else {
          scatter_out_of_pairs(a, end_k, end_v, count, h, shifts[r], digit_masks[r]);
        }
      }
      out->keys = end_k;
      out->values = end_v;
      scratch_end(&scratch);
      return;
    }
  }
  K* src_k = keys;
  i32* src_v = values;
  K* dst_k = keys_tmp;
  i32* dst_v = values ? values_tmp : nullptr;
  for (u32 r = 0; r < runs; ++r) {
    u32* h = hist + run[r] * radix;
    histogram_to_starts<radix>(h);
    if (src_v) {
      scatter_keys_values(src_k, src_v, dst_k, dst_v, count, h, shifts[r], digit_masks[r]);
    } else if (!two_way) {
      scatter_keys_forward(src_k, dst_k, count, h, shifts[r], digit_masks[r]);
    } else {
      // Each bucket ends where the next one starts.
      memcpy(ends, h + 1, (radix - 1) * sizeof(u32));
      ends[radix - 1] = count;
      scatter_keys(src_k, dst_k, count, h, ends, shifts[r], digit_masks[r]);
    }
    K* tk = src_k;
    src_k = dst_k;
    dst_k = tk;
    i32* tv = src_v;
    src_v = dst_v;
    dst_v = tv;
  }
  out->keys = src_k;
  out->values = src_v;
  scratch_end(&scratch);
}

template <typename K>
static void radix_sort_keys(RadixSortResult* out, K* keys, i32* values, K* keys_tmp, i32* values_tmp, u32 count,
                            const RadixSortDesc* desc) {
  const u32 key_bits = (u32)sizeof(K) * 8;
  out->keys = keys;
  out->values = values;
  if (!radix_desc_valid(desc, key_bits) && !radix_sort_auto(desc, key_bits)) return;

  u32 lo = desc->lo_bit;
  u32 hi = desc->hi_bit ? desc->hi_bit : key_bits;
  u32 width = hi - lo;
  K mask = width == 0 ? (K)0 : width == key_bits ? ~(K)0 : (((K)1 << width) - 1) << lo;

  if (count <= RADIX_SMALL_COUNT) {
    small_sort(keys, values, count, mask, lo, width);
    return;
  }
  if (count < RADIX_WIDE_DIGIT_COUNT)
    radix_sort_passes<K, 8>(out, keys, values, keys_tmp, values_tmp, count, desc->flags, mask, lo, hi, width);
  else
    radix_sort_passes<K, 11>(out, keys, values, keys_tmp, values_tmp, count, desc->flags, mask, lo, hi, width);
}

RadixSortResult* radix_sort_u32(RadixSortResult* out, u32* keys, i32* values, u32* keys_tmp, i32* values_tmp,
                                u32 count, const RadixSortDesc* desc) {
  radix_sort_keys<u32>(out, keys, values, keys_tmp, values_tmp, count, desc);
  return out;
}

RadixSortResult* radix_sort_u64(RadixSortResult* out, u64* keys, i32* values, u64* keys_tmp, i32* values_tmp,
                                u32 count, const RadixSortDesc* desc) {
  radix_sort_keys<u64>(out, keys, values, keys_tmp, values_tmp, count, desc);
  return out;
}
