#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "lib/radix_sort.h"
#include "lib/radix_sort_internal.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace {

using RadixSortTest = OneLaneTest;

using Rng = TestRng;

template <typename K>
K mask_of(u32 lo, u32 hi) {
  const u32 bits = sizeof(K) * 8;
  if (hi == 0) hi = bits;
  u32 w = hi - lo;
  return w == 0 ? (K)0 : w == bits ? ~(K)0 : (((K)1 << w) - 1) << lo;
}

// Keys with many duplicates under any mask, so that stability shows in the values, and keys
// that differ from a duplicate only in their lowest bits (equal above them).
template <typename K>
std::vector<K> make_keys(u32 count, u64 seed) {
  Rng r{seed};
  std::vector<K> pool(37);
  for (K& k : pool) k = (K)r.next();
  std::vector<K> keys(count);
  for (K& k : keys) {
    const u64 pick = r.next() & 7;
    const K dup = pool[r.next() % pool.size()];
    k = pick < 5 ? dup : pick < 7 ? dup ^ (K)(r.next() & 0x7F) : (K)r.next();
  }
  return keys;
}

struct Sorted {
  void* keys;
  i32* values;
};

template <typename K>
Sorted run_sort(K* keys, i32* values, K* keys_tmp, i32* values_tmp, u32 count, const RadixSortDesc* desc) {
  RadixSortResult res{};
  RadixSortResult* r;
  if constexpr (sizeof(K) == 4)
    r = radix_sort_u32(&res, keys, values, keys_tmp, values_tmp, count, desc);
  else
    r = radix_sort_u64(&res, keys, values, keys_tmp, values_tmp, count, desc);
  EXPECT_EQ(r, &res);
  return Sorted{res.keys, res.values};
}

// Sorts a copy with std::stable_sort on the masked keys and compares keys and carried values.
template <typename K>
void check_keys_against_stable_sort(std::vector<K> keys, u32 lo, u32 hi, u32 flags, bool with_values) {
  const u32 count = (u32)keys.size();
  SCOPED_TRACE(::testing::Message() << "bits " << sizeof(K) * 8 << " count " << count << " lo " << lo << " hi " << hi
                                    << " flags " << flags << " values " << with_values);
  std::vector<i32> values(count);
  std::iota(values.begin(), values.end(), 0);
  const K mask = mask_of<K>(lo, hi);

  std::vector<std::pair<K, i32>> want(count);
  for (u32 i = 0; i < count; ++i) want[i] = {keys[i], values[i]};
  std::stable_sort(want.begin(), want.end(),
                   [mask](const auto& a, const auto& b) { return (a.first & mask) < (b.first & mask); });

  std::vector<K> keys_tmp(count + 1);
  std::vector<i32> values_tmp(count + 1);
  RadixSortDesc desc{lo, hi, 0, flags};
  Sorted s = run_sort<K>(keys.data(), with_values ? values.data() : nullptr, keys_tmp.data(),
                         with_values ? values_tmp.data() : nullptr, count, &desc);
  ASSERT_TRUE(s.keys == keys.data() || s.keys == keys_tmp.data());
  const K* got_keys = (const K*)s.keys;
  if (with_values) {
    ASSERT_EQ(s.values, s.keys == keys.data() ? values.data() : values_tmp.data());
  } else {
    ASSERT_EQ(s.values, nullptr);
  }
  for (u32 i = 0; i < count; ++i) {
    ASSERT_EQ(got_keys[i], want[i].first) << "at " << i;
    if (with_values) {
      ASSERT_EQ(s.values[i], want[i].second) << "at " << i;
    }
  }
}

template <typename K>
void check_against_stable_sort(u32 count, u32 lo, u32 hi, u32 flags, bool with_values, u64 seed) {
  check_keys_against_stable_sort<K>(make_keys<K>(count, seed), lo, hi, flags, with_values);
}

TEST_F(RadixSortTest, MatchesStableSortAcrossSizesMasksAndFlags) {
  // 6147 leaves three items after the last group of four in the wide-digit scatters.
  const u32 counts[] = {0, 1, 2, 16, 17, 33, 63, 64, 65, 1000, 6143, 6144, 6147, 20000};
  struct Range {
    u32 lo, hi;
  };
  const Range ranges32[] = {{0, 0}, {4, 20}, {8, 0}, {0, 9}, {13, 13}, {31, 32}};
  const Range ranges64[] = {{0, 0}, {4, 20}, {20, 61}, {0, 37}, {32, 0}, {40, 40}, {0, 58}, {5, 0}, {6, 0}, {3, 62}};
  const u32 flag_sets[] = {0, RADIX_SORT_ALL_PASSES, RADIX_SORT_NO_SORTED_CHECK,
                           RADIX_SORT_ALL_PASSES | RADIX_SORT_NO_SORTED_CHECK};
  u64 seed = 1;
  for (u32 count : counts)
    for (u32 flags : flag_sets)
      for (int v = 0; v < 2; ++v) {
        for (const Range& r : ranges32) check_against_stable_sort<u32>(count, r.lo, r.hi, flags, v, ++seed);
        for (const Range& r : ranges64) check_against_stable_sort<u64>(count, r.lo, r.hi, flags, v, ++seed);
      }
}

// The portable small-count path gives the same order as the vector network where the CPU has one
// (and is what runs where it has none).
TEST_F(RadixSortTest, ThePortableSmallCountPathMatchesStableSort) {
  g_radix_sort_portable_only = 1;
  u64 seed = 900;
  for (u32 count : {17u, 33u, 63u, 64u})
    for (int v = 0; v < 2; ++v) {
      check_against_stable_sort<u32>(count, 0, 0, 0, v, ++seed);
      check_against_stable_sort<u32>(count, 4, 20, RADIX_SORT_NO_SORTED_CHECK, v, ++seed);
      check_against_stable_sort<u64>(count, 0, 0, 0, v, ++seed);
      check_against_stable_sort<u64>(count, 3, 62, RADIX_SORT_ALL_PASSES, v, ++seed);
    }
  g_radix_sort_portable_only = 0;
}

// Small counts with no two keys equal place every item by its count of smaller keys; one tie,
// between the last two items or the first and the last, sends the whole sort down the stable
// path after the items were already placed once.
TEST_F(RadixSortTest, SmallSortsOfDistinctKeysAndOfOneTie) {
  for (u32 count : {17u, 24u, 31u, 32u, 33u, 40u, 63u, 64u})
    for (int v = 0; v < 2; ++v)
      for (int tie = 0; tie < 3; ++tie) {
        std::vector<u32> k32(count);
        std::vector<u64> k64(count);
        for (u32 i = 0; i < count; ++i) {
          // Odd multipliers permute the integers: the keys are distinct, in no order.
          k32[i] = (i + 1) * 0x9E3779B1u;
          k64[i] = (u64)(i + 1) * 0x9E3779B97F4A7C15ull;
        }
        const u32 from = tie == 1 ? count - 2 : 0;
        if (tie) {
          k32[count - 1] = k32[from];
          k64[count - 1] = k64[from];
        }
        check_keys_against_stable_sort<u32>(k32, 0, 0, 0, v);
        check_keys_against_stable_sort<u64>(k64, 0, 0, 0, v);
      }
}

TEST_F(RadixSortTest, SmallInputsSortInPlace) {
  for (u32 count : {2u, 17u, 64u}) {
    std::vector<u64> keys = make_keys<u64>(count, count);
    std::vector<i32> values(count);
    std::iota(values.begin(), values.end(), 0);
    std::vector<u64> keys_tmp(count, 0xAAAAAAAAAAAAAAAAull);
    std::vector<i32> values_tmp(count, -7);
    RadixSortDesc desc{0, 0, 0, RADIX_SORT_ALL_PASSES | RADIX_SORT_NO_SORTED_CHECK};
    Sorted s = run_sort<u64>(keys.data(), values.data(), keys_tmp.data(), values_tmp.data(), count, &desc);
    EXPECT_EQ(s.keys, keys.data());
    EXPECT_EQ(s.values, values.data());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_TRUE(std::all_of(keys_tmp.begin(), keys_tmp.end(), [](u64 k) { return k == 0xAAAAAAAAAAAAAAAAull; }));
    EXPECT_TRUE(std::all_of(values_tmp.begin(), values_tmp.end(), [](i32 v) { return v == -7; }));
  }
}

// 10,000 keys (11-bit digits at bits 0, 11 and 22): digits whose keys all agree are skipped,
// so the result pair follows the number of passes that ran.
TEST_F(RadixSortTest, ConstantDigitsAreSkipped) {
  struct Case {
    u32 varying_bits;  // low bits that differ; the rest is one common prefix
    u32 flags;
    bool result_in_input;  // an even number of passes ran
  };
  const Case cases[] = {
      {16, 0, true},                       // digits 0 and 1 run, the top digit is skipped
      {11, 0, false},                      // only digit 0 runs
      {16, RADIX_SORT_ALL_PASSES, false},  // all three run
      {32, 0, false},                      // all three run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.varying_bits);
    const u32 count = 10000;
    Rng r{c.varying_bits * 7919ull + c.flags};
    u32 low_mask = c.varying_bits == 32 ? ~0u : (1u << c.varying_bits) - 1;
    std::vector<u32> keys(count);
    for (u32& k : keys) k = (0xBEEF1234u & ~low_mask) | ((u32)r.next() & low_mask);
    std::vector<i32> values(count);
    std::iota(values.begin(), values.end(), 0);
    std::vector<u32> keys_tmp(count);
    std::vector<i32> values_tmp(count);
    std::vector<u32> want = keys;
    std::stable_sort(want.begin(), want.end());
    RadixSortDesc desc{0, 0, 0, c.flags};
    Sorted s = run_sort<u32>(keys.data(), values.data(), keys_tmp.data(), values_tmp.data(), count, &desc);
    EXPECT_EQ(s.keys, c.result_in_input ? (void*)keys.data() : (void*)keys_tmp.data());
    EXPECT_EQ(s.values, c.result_in_input ? values.data() : values_tmp.data());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), (const u32*)s.keys));
  }
}

TEST_F(RadixSortTest, SortedInputIsDetected) {
  const u32 count = 10000;
  std::vector<u32> keys(count);
  for (u32 i = 0; i < count; ++i) keys[i] = i * 3;
  keys[500] = keys[501];  // equal neighbours still count as sorted
  std::vector<u32> keys_tmp(count, 0xFFFFFFFFu);
  RadixSortDesc desc{0, 0, 0, 0};
  Sorted s = run_sort<u32>(keys.data(), nullptr, keys_tmp.data(), nullptr, count, &desc);
  EXPECT_EQ(s.keys, keys.data());
  EXPECT_TRUE(std::all_of(keys_tmp.begin(), keys_tmp.end(), [](u32 k) { return k == 0xFFFFFFFFu; }));

  // Sorted under the mask but not as whole keys: still untouched.
  std::vector<u32> masked(count);
  for (u32 i = 0; i < count; ++i) masked[i] = ((255 - (i & 255)) << 24) | i;
  std::vector<u32> before = masked;
  RadixSortDesc low24{0, 24, 0, 0};
  s = run_sort<u32>(masked.data(), nullptr, keys_tmp.data(), nullptr, count, &low24);
  ASSERT_FALSE(std::is_sorted(masked.begin(), masked.end()));
  EXPECT_EQ(s.keys, masked.data());
  EXPECT_EQ(masked, before);

  // With the check skipped the passes run (two of them here: bits 22 and up are all zero).
  desc.flags = RADIX_SORT_NO_SORTED_CHECK;
  s = run_sort<u32>(keys.data(), nullptr, keys_tmp.data(), nullptr, count, &desc);
  EXPECT_EQ(s.keys, keys.data());
  EXPECT_FALSE(std::all_of(keys_tmp.begin(), keys_tmp.end(), [](u32 k) { return k == 0xFFFFFFFFu; }));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(RadixSortTest, InvalidDescriptionLogsAndLeavesDataUnsorted) {
  struct Case {
    RadixSortDesc desc;
    u32 bits;
    const char* line;
  };
  const Case cases[] = {
      {{0, 0, 4, 0}, 32,
       "radix_sort_auto: digit_bits 4 must be 0 (the size picks it); lo_bit 0 hi_bit 0 for 32 bit keys"},
      {{0, 33, 0, 0}, 32,
       "radix_sort_auto: digit_bits 0 must be 0 (the size picks it); lo_bit 0 hi_bit 33 for 32 bit keys"},
      {{9, 8, 0, 0}, 64,
       "radix_sort_auto: digit_bits 0 must be 0 (the size picks it); lo_bit 9 hi_bit 8 for 64 bit keys"},
      {{65, 0, 0, 0}, 64,
       "radix_sort_auto: digit_bits 0 must be 0 (the size picks it); lo_bit 65 hi_bit 0 for 64 bit keys"},
  };
  for (const Case& c : cases) {
    for (u32 count : {10u, 1000u}) {
      std::vector<u64> keys64 = make_keys<u64>(count, count + c.bits);
      std::vector<u32> keys32(keys64.begin(), keys64.end());
      std::vector<i32> values(count, 5);
      std::vector<u64> tmp64(count);
      std::vector<u32> tmp32(count);
      std::vector<i32> values_tmp(count);
      auto before64 = keys64;
      auto before32 = keys32;
      Sorted s{};
      std::string log = logged([&] {
        s = c.bits == 32
                ? run_sort<u32>(keys32.data(), values.data(), tmp32.data(), values_tmp.data(), count, &c.desc)
                : run_sort<u64>(keys64.data(), values.data(), tmp64.data(), values_tmp.data(), count, &c.desc);
      });
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
      EXPECT_EQ(s.keys, c.bits == 32 ? (void*)keys32.data() : (void*)keys64.data());
      EXPECT_EQ(s.values, values.data());
      EXPECT_EQ(keys32, before32);
      EXPECT_EQ(keys64, before64);
    }
  }
  RadixSortDesc ok{3, 17, 0, 0};
  EXPECT_TRUE(radix_sort_auto(&ok, 32));
  RadixSortDesc full{64, 64, 0, 0};
  EXPECT_TRUE(radix_sort_auto(&full, 64));
}

// A thread without a lane has only the 8 KiB fallback arena; the histograms of larger sorts
// (up to 48 KiB for 64-bit keys) must not exhaust it.
TEST(RadixSortOffLane, LargeSortsOnAThreadWithoutALane) {
  std::thread t([] {
    ASSERT_EQ(tctx_lane(), nullptr);
    for (u32 count : {65u, 6000u, 100000u}) {
      check_against_stable_sort<u64>(count, 0, 0, RADIX_SORT_ALL_PASSES, true, count);
      check_against_stable_sort<u32>(count, 0, 0, 0, true, count + 1);
    }
    // Later scratch users of the thread still find the fallback arena empty.
    Arena* fallback = tctx_scratch_for(nullptr);
    EXPECT_EQ(fallback->position, 0u);
  });
  t.join();
}

}  // namespace
