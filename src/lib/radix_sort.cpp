// Stable LSD radix sort: insertion sort for tiny inputs, otherwise one histogram pass for all
// digits, then one scatter pass per digit that can change the order.
#include "lib/radix_sort.h"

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

template <typename K>
static void insertion_sort(K* keys, i32* values, u32 count, K mask) {
  if (values)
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
