// Stable least-significant-digit radix sort of u32/u64 keys, optionally carrying an i32 value
// per key. The sort ping-pongs between the caller's arrays and the caller's tmp arrays; the
// result says which pair holds the sorted sequence.
#pragma once

#include "base/base.h"

// flags
#define RADIX_SORT_ALL_PASSES 1u      // run every digit pass even when all keys share the digit
#define RADIX_SORT_NO_SORTED_CHECK 2u  // skip the test for already sorted input

struct RadixSortDesc {
  u32 lo_bit;      // lowest key bit that counts
  u32 hi_bit;      // one past the highest; 0 = the key width
  u32 digit_bits;  // must be 0: the item count picks the digit size
  u32 flags;
};

struct RadixSortResult {
  void* keys;   // u32* or u64*: the input keys or the tmp keys
  i32* values;  // null when sorting keys only
};

RadixSortResult* radix_sort_u32(RadixSortResult* out, u32* keys, i32* values, u32* keys_tmp, i32* values_tmp,
                                u32 count, const RadixSortDesc* desc);
RadixSortResult* radix_sort_u64(RadixSortResult* out, u64* keys, i32* values, u64* keys_tmp, i32* values_tmp,
                                u32 count, const RadixSortDesc* desc);
// Validates a description for keys of key_bits bits; logs and fails when it is unusable.
bool radix_sort_auto(const RadixSortDesc* desc, u32 key_bits);
