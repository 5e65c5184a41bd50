// Stable LSD radix sort: insertion sort for tiny inputs, otherwise one histogram pass for all
// digits, then one scatter pass per digit that can change the order.
#include "lib/radix_sort.h"

// GCC 12's AVX-512 headers start masked operations from a self-initialised vector, which its
// own -Wuninitialized then reports inside every caller.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <cstring>

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "lib/log.h"

#define RADIX_SMALL_COUNT 64u
#define RADIX_WIDE_DIGIT_COUNT 6144u

bool radix_sort_auto(const RadixSortDesc* desc, u32 key_bits) {
  u32 hi = desc->hi_bit ? desc->hi_bit : key_bits;
  if (desc->digit_bits == 0 && desc->lo_bit <= hi && hi <= key_bits) return true;
  QN_LOG_ERROR("lib", "radix_sort_auto: digit_bits % must be 0 (the size picks it); lo_bit % hi_bit % for % bit keys",
               desc->digit_bits, desc->lo_bit, desc->hi_bit, key_bits);
  return false;
}

template <typename K, bool kValues>
static void insertion_sort_impl(K* keys, i32* values, u32 count, K mask) {
  for (u32 i = 1; i < count; ++i) {
    K k = keys[i];
    K mk = k & mask;
    i32 v = kValues ? values[i] : 0;
    u32 j = i;
    while (j > 0 && (keys[j - 1] & mask) > mk) {
      keys[j] = keys[j - 1];
      if (kValues) values[j] = values[j - 1];
      --j;
    }
    keys[j] = k;
    if (kValues) values[j] = v;
  }
}

// Up to RADIX_SMALL_COUNT items on 64-byte registers: each key in turn is compared against all
// of them, counting for every item the masked keys below its own. Equal keys share that count,
// the start of their run, and take the places of the run in input order (stable). The items go
// to their places through a buffer on the stack.
#define QN_RANK_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))

template <typename K>
struct RankLanes;
template <>
struct RankLanes<u32> {
  static constexpr u32 lanes = 16;
  QN_RANK_TARGET static __m512i broadcast(u32 k) { return _mm512_set1_epi32((int)k); }
  QN_RANK_TARGET static __m512i count(__m512i c, __m512i b, __m512i m) {
    return _mm512_mask_sub_epi32(c, _mm512_cmplt_epu32_mask(b, m), c, _mm512_set1_epi32(-1));
  }
  QN_RANK_TARGET static void store(u32* out, __m512i c) { _mm512_store_si512(out, c); }
};
template <>
struct RankLanes<u64> {
  static constexpr u32 lanes = 8;
  QN_RANK_TARGET static __m512i broadcast(u64 k) { return _mm512_set1_epi64((i64)k); }
  QN_RANK_TARGET static __m512i count(__m512i c, __m512i b, __m512i m) {
    return _mm512_mask_sub_epi64(c, _mm512_cmplt_epu64_mask(b, m), c, _mm512_set1_epi64(-1));
  }
  QN_RANK_TARGET static void store(u32* out, __m512i c) {
    _mm256_store_si256((__m256i*)out, _mm512_cvtepi64_epi32(c));
  }
};

template <typename K>
QN_RANK_TARGET static void rank_sort(K* keys, i32* values, u32 count, K mask) {
  using L = RankLanes<K>;
  constexpr u32 blocks = RADIX_SMALL_COUNT / L::lanes;
  // Items past count hold the largest key: never below another, their counts unused.
  alignas(64) K masked[RADIX_SMALL_COUNT];
  for (u32 i = 0; i < count; ++i) masked[i] = keys[i] & mask;
  for (u32 i = count; i < RADIX_SMALL_COUNT; ++i) masked[i] = ~(K)0;
  __m512i m[blocks], c[blocks];
#pragma GCC unroll 8
  for (u32 q = 0; q < blocks; ++q) {
    m[q] = _mm512_load_si512(masked + q * L::lanes);
    c[q] = _mm512_setzero_si512();
  }
  for (u32 j = 0; j < count; ++j) {
    const __m512i b = L::broadcast(masked[j]);
#pragma GCC unroll 8
    for (u32 q = 0; q < blocks; ++q) c[q] = L::count(c[q], b, m[q]);
  }
  alignas(64) u32 below[RADIX_SMALL_COUNT];
#pragma GCC unroll 8
  for (u32 q = 0; q < blocks; ++q) L::store(below + q * L::lanes, c[q]);
  u8 taken[RADIX_SMALL_COUNT] = {};
  u8 place[RADIX_SMALL_COUNT];
  for (u32 i = 0; i < count; ++i) place[i] = (u8)(below[i] + taken[below[i]]++);
  K sorted_keys[RADIX_SMALL_COUNT];
  for (u32 i = 0; i < count; ++i) sorted_keys[place[i]] = keys[i];
  memcpy(keys, sorted_keys, count * sizeof(K));
  if (values) {
    i32 sorted_values[RADIX_SMALL_COUNT];
    for (u32 i = 0; i < count; ++i) sorted_values[place[i]] = values[i];
    memcpy(values, sorted_values, count * sizeof(i32));
  }
}

static bool rank_sort_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
  }();
  return available;
}

template <typename K>
static void insertion_sort(K* keys, i32* values, u32 count, K mask) {
  static_assert(RADIX_SMALL_COUNT == 64, "the rank sort's masks hold one bit per item");
  if (count > 16 && rank_sort_available())
    rank_sort(keys, values, count, mask);
  else if (values)
    insertion_sort_impl<K, true>(keys, values, count, mask);
  else
    insertion_sort_impl<K, false>(keys, values, count, mask);
}

template <typename K>
static void scatter(const K* src_k, const i32* src_v, K* dst_k, i32* dst_v, u32 count, u32* offsets, u32 shift,
                    K digit_mask) {
  if (src_v) {
    for (u32 i = 0; i < count; ++i) {
      K k = src_k[i];
      u32 at = offsets[(k >> shift) & digit_mask]++;
      dst_k[at] = k;
      dst_v[at] = src_v[i];
    }
  } else {
    for (u32 i = 0; i < count; ++i) {
      K k = src_k[i];
      dst_k[offsets[(k >> shift) & digit_mask]++] = k;
    }
  }
}

template <typename K>
static void radix_sort_keys(RadixSortResult* out, K* keys, i32* values, K* keys_tmp, i32* values_tmp, u32 count,
                            const RadixSortDesc* desc) {
  const u32 key_bits = (u32)sizeof(K) * 8;
  out->keys = keys;
  out->values = values;
  if (!radix_sort_auto(desc, key_bits)) return;

  u32 lo = desc->lo_bit;
  u32 hi = desc->hi_bit ? desc->hi_bit : key_bits;
  u32 width = hi - lo;
  K mask = width == 0 ? (K)0 : width == key_bits ? ~(K)0 : (((K)1 << width) - 1) << lo;

  if (count <= RADIX_SMALL_COUNT) {
    insertion_sort(keys, values, count, mask);
    return;
  }

  u32 digit = count < RADIX_WIDE_DIGIT_COUNT ? 8u : 11u;
  u32 passes = (width + digit - 1) / digit;
  u32 radix = 1u << digit;
  u64 need = (u64)passes * radix * sizeof(u32);

  // A thread without a lane has only the small fallback arena, which cannot hold the larger
  // histograms; such a call takes a short-lived arena of its own rather than run it dry.
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, need + 64, need + 64);
  u32* hist = (u32*)arena_push(scratch.arena, need, 64, 1);

  u32 shifts[8];
  K digit_masks[8];
  for (u32 d = 0; d < passes; ++d) {
    shifts[d] = lo + d * digit;
    u32 w = hi - shifts[d] < digit ? hi - shifts[d] : digit;
    digit_masks[d] = ((K)1 << w) - 1;
  }

  bool sorted = true;
  if (desc->flags & RADIX_SORT_NO_SORTED_CHECK) {
    sorted = false;
    for (u32 i = 0; i < count; ++i) {
      K k = keys[i];
      for (u32 d = 0; d < passes; ++d) hist[d * radix + (u32)((k >> shifts[d]) & digit_masks[d])]++;
    }
  } else {
    K prev = 0;
    for (u32 i = 0; i < count; ++i) {
      K k = keys[i];
      K mk = k & mask;
      sorted &= mk >= prev;
      prev = mk;
      for (u32 d = 0; d < passes; ++d) hist[d * radix + (u32)((k >> shifts[d]) & digit_masks[d])]++;
    }
  }

  if (!sorted) {
    K* src_k = keys;
    i32* src_v = values;
    K* dst_k = keys_tmp;
    i32* dst_v = values ? values_tmp : nullptr;
    for (u32 d = 0; d < passes; ++d) {
      u32* h = hist + d * radix;
      // Every key in one bucket: this digit cannot change the order.
      if (!(desc->flags & RADIX_SORT_ALL_PASSES) && h[(u32)((src_k[0] >> shifts[d]) & digit_masks[d])] == count)
        continue;
      u32 sum = 0;
      for (u32 b = 0; b < radix; ++b) {
        u32 c = h[b];
        h[b] = sum;
        sum += c;
      }
      scatter(src_k, src_v, dst_k, dst_v, count, h, shifts[d], digit_masks[d]);
      K* tk = src_k;
      src_k = dst_k;
      dst_k = tk;
      i32* tv = src_v;
      src_v = dst_v;
      dst_v = tv;
    }
    out->keys = src_k;
    out->values = src_v;
  }

  scratch_end(&scratch);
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
