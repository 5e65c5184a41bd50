#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "lib/rans.h"
#include "lib/thread_context.h"
#include "cook/rans_encoder.h"
#include "support/qn_test_support.h"

namespace {

using RansTest = OneLaneTest;

// The residual coder's encoder is the cooker's own.
using cook::rans_put_varint;
using cook::rans_put_table;
using cook::rans_put_state;
using cook::rans_make_stream;

i16 zigzag(u32 s) { return (i16)((s & 1) ? -(i32)(s >> 1) - 1 : (i32)(s >> 1)); }

using Rng = TestRng;

// Frequencies over n symbols summing to 2^precision: a skewed shape, every stride-th symbol
// (at most) kept, the rest zero.
std::vector<u32> make_freqs(u32 precision, u32 n, u32 stride, u64 seed) {
  Rng r{seed};
  std::vector<u64> w(n, 0);
  for (u32 i = 0; i < n; i += stride) w[i] = 1 + (r.next() % 1000) * (r.next() % 1000) / (1 + i % 97);
  return cook::rans_normalize(w, precision);
}

// Symbols drawn in proportion to their frequencies.
std::vector<u32> draw_symbols(u32 precision, const std::vector<u32>& freqs, u32 count, u64 seed) {
  std::vector<u32> ends(freqs.size());
  u32 cum = 0;
  for (size_t i = 0; i < freqs.size(); ++i) ends[i] = cum += freqs[i];
  Rng r{seed};
  std::vector<u32> out(count);
  for (u32& s : out) {
    u32 slot = (u32)(r.next() & ((1u << precision) - 1));
    s = (u32)(std::upper_bound(ends.begin(), ends.end(), slot) - ends.begin());
  }
  return out;
}

struct RoundTrip {
  u32 precision, n, stride, count;
};

void check_round_trip(const RoundTrip& c, const Allocator* caller) {
  SCOPED_TRACE(::testing::Message() << "precision " << c.precision << " n " << c.n << " stride " << c.stride);
  std::vector<u32> freqs = make_freqs(c.precision, c.n, c.stride, c.precision * 131 + c.n);
  std::vector<u32> symbols = draw_symbols(c.precision, freqs, c.count, c.n + 5);
  std::vector<u8> stream = cook::rans_encode(c.precision, freqs, symbols);
  std::vector<i16> out(c.count, 0x7777);
  ASSERT_TRUE(rans_decode_i16(stream.data(), (u32)stream.size(), out.data(), c.count, caller));
  for (u32 i = 0; i < c.count; ++i) ASSERT_EQ(out[i], zigzag(symbols[i])) << "at " << i;
}

const RoundTrip kRoundTrips[] = {
    {12, 9, 1, 5000},      {13, 300, 1, 5000},   {13, 1000, 3, 5000},  {14, 9, 1, 5000},
    {14, 600, 2, 5000},    {16, 4000, 1, 20000}, {18, 65536, 37, 20000}, {20, 65536, 1, 20000},
    {20, 2, 1, 3000},      {12, 65536, 211, 4000},
};

TEST_F(RansTest, RoundTripsAcrossPrecisionsAndAlphabets) {
  for (const RoundTrip& c : kRoundTrips) check_round_trip(c, nullptr);
}

// The tables go on the temp arena the caller does not use, and are rewound afterwards.
TEST_F(RansTest, ScratchAvoidsTheCallersArenaAndIsRewound) {
  Arena* a0 = ctx.temp_arenas[0];
  Arena* a1 = ctx.temp_arenas[1];
  Allocator on_a0;
  arena_allocator(&on_a0, a0);
  void* held = arena_push(a0, 100, 8, 0);  // the caller's live data
  u64 p0 = a0->position, p1 = a1->position;
  for (const RoundTrip& c : kRoundTrips) check_round_trip(c, &on_a0);
  EXPECT_EQ(a0->position, p0);
  EXPECT_EQ(a1->position, p1);
  // Nothing left behind on the caller's arena: the next push follows the held data (past the
  // 16-byte red zone of the sanitizer build).
  EXPECT_EQ(arena_push(a0, 8, 8, 0), (u8*)held + (QN_POISONING ? 120 : 104));
}

TEST_F(RansTest, SingleSymbolOfFullFrequencyDecodesZeros) {
  const std::vector<u8> payloads[] = {{0x12, 0x34, 0x56, 0x05}, {0xFF, 0x7F}, {0x9A, 0x00}};
  for (u32 precision : {12u, 14u, 20u})
    for (const std::vector<u8>& payload : payloads) {
      SCOPED_TRACE(precision);
      std::vector<u8> stream = rans_make_stream(precision, {1u << precision}, payload);
      std::vector<i16> out(1000, 0x7777);
      ASSERT_TRUE(rans_decode_i16(stream.data(), (u32)stream.size(), out.data(), 1000, nullptr));
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; }));
    }
}

// One value nearly everywhere and a long tail of values seen once each: every rare symbol keeps
// frequency 1 and the dominant one gives up what rounding up took.
TEST_F(RansTest, DominantSymbolWithARareTailRoundTrips) {
  std::vector<i16> values(20000, 3);
  for (u32 i = 0; i < 500; ++i) values[i * 37] = (i16)(100 + i);
  std::vector<u8> stream = cook::rans_encode_i16(values.data(), (u32)values.size());
  std::vector<i16> out(values.size());
  ASSERT_TRUE(rans_decode_i16(stream.data(), (u32)stream.size(), out.data(), (u32)out.size(), nullptr));
  EXPECT_EQ(out, values);
  std::vector<u32> f = cook::rans_normalize({1000000, 1, 1, 1, 1}, 12);
  u64 sum = 0;
  for (u32 v : f) sum += v;
  EXPECT_EQ(sum, 4096u);
  EXPECT_EQ(f[1], 1u);
}

TEST_F(RansTest, ZigzagValuesAtTheEnds) {
  for (u32 precision : {12u, 16u}) {
    SCOPED_TRACE(precision);
    const u32 m = 1u << precision;
    std::vector<u32> freqs(65536, 0);
    freqs[1] = m / 2;
    freqs[2] = m / 4;
    freqs[65535] = m / 4;
    std::vector<u32> symbols = {1, 2, 65535, 65535, 2, 1, 1, 65535};
    std::vector<u8> stream = cook::rans_encode(precision, freqs, symbols);
    std::vector<i16> out(symbols.size());
    ASSERT_TRUE(rans_decode_i16(stream.data(), (u32)stream.size(), out.data(), (u32)out.size(), nullptr));
    EXPECT_EQ(out, (std::vector<i16>{-1, 1, -32768, -32768, 1, -1, -1, -32768}));
  }
}

// One value dominates and hundreds of others occur once: the rare ones raised to frequency 1
// overshoot by more than the others hold above 1, so the dominant one gives way.
TEST_F(RansTest, ManyRareValuesBesideADominantOneNormalise) {
  std::vector<i16> values(20000, 0);
  for (u32 i = 0; i < 600; ++i) values[i * 31] = (i16)(i + 1);
  const std::vector<u64> counts = {19400, 1, 1, 1};
  const std::vector<u32> f = cook::rans_normalize(std::vector<u64>(counts.begin(), counts.end()), 2);
  EXPECT_EQ(f, (std::vector<u32>{1, 1, 1, 1}));
  const std::vector<u8> stream = cook::rans_encode_i16(values.data(), (u32)values.size());
  std::vector<i16> out(values.size(), 0x7777);
  ASSERT_TRUE(rans_decode_i16(stream.data(), (u32)stream.size(), out.data(), (u32)out.size(), nullptr));
  EXPECT_EQ(out, values);
}

// A stored 0 with the one-byte code starts at exactly 4M = 16,384: slot 0 is symbol 0, the
// state becomes 4 and then walks down inside symbol 1's range.
TEST_F(RansTest, StoredZeroStartsAtFourM) {
  std::vector<u8> stream = rans_make_stream(12, {1, 4095}, {0x00});
  std::vector<i16> out(3, 0x7777);
  ASSERT_TRUE(rans_decode_i16(stream.data(), (u32)stream.size(), out.data(), 3, nullptr));
  EXPECT_EQ(out, (std::vector<i16>{0, -1, -1}));
}

// The last two slots of M fall in index bucket 4,095, which ends at the closing entry.
TEST_F(RansTest, LastIndexBucketIsSearched) {
  for (u32 precision : {14u, 17u, 20u}) {
    SCOPED_TRACE(precision);
    const u32 m = 1u << precision;
    for (u32 slot : {m - 1, m - 2}) {
      std::vector<u8> payload;
      rans_put_state(payload, slot);
      std::vector<u8> stream = rans_make_stream(precision, {m - 2, 1, 1}, payload);
      std::vector<i16> out(2, 0x7777);
      ASSERT_TRUE(rans_decode_i16(stream.data(), (u32)stream.size(), out.data(), 2, nullptr));
      EXPECT_EQ(out[0], slot == m - 1 ? 1 : -1);  // symbol 2 or symbol 1
      EXPECT_EQ(out[1], 0);                       // state (4M + slot) >> P = 4 lands in symbol 0
    }
    // And through the encoder, with the top symbols frequent enough to matter.
    std::vector<u32> freqs = {m - 2, 1, 1};
    std::vector<u32> symbols = {2, 1, 0, 2, 2, 1, 0, 0, 1};
    std::vector<u8> stream = cook::rans_encode(precision, freqs, symbols);
    std::vector<i16> out(symbols.size());
    ASSERT_TRUE(rans_decode_i16(stream.data(), (u32)stream.size(), out.data(), (u32)out.size(), nullptr));
    EXPECT_EQ(out, (std::vector<i16>{1, -1, 0, 1, 1, -1, 0, 0, -1}));
  }
}

TEST_F(RansTest, CountZeroSucceedsAtOnce) {
  i16 out = 0x1234;
  EXPECT_TRUE(rans_decode_i16(nullptr, 0, &out, 0, nullptr));
  const u8 junk[] = {0xFF};
  EXPECT_TRUE(rans_decode_i16(junk, 1, &out, 0, nullptr));
  EXPECT_EQ(out, 0x1234);
}

TEST_F(RansTest, MalformedStreamsFailAndZeroTheOutput) {
  const u32 m12 = 1u << 12;
  auto with = [](std::vector<u8> head, std::vector<u8> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  std::vector<u8> two_syms_table;  // precision 12, N = 2, 2048 + 2048
  two_syms_table.push_back(12);
  rans_put_varint(two_syms_table, 2);
  rans_put_table(two_syms_table, {2048, 2048});

  struct Case {
    const char* what;
    std::vector<u8> stream;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"precision 11", rans_make_stream(11, {1u << 11}, {0})},
      {"precision 21", rans_make_stream(21, {1u << 21}, {0})},
      {"symbol count varint of 6 bytes", {12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"symbol count varint past the data", {12, 0x80}},
      {"symbol count 0", {12, 0x00, 0x03}},
      {"symbol count 65,537", with({12, 0x81, 0x80, 0x04}, {0x03})},
      {"table past the data", {12, 0x03, (u8)((m12 / 2) & 63) << 2 | 1, (u8)((m12 / 2) >> 6)}},
      {"extra frequency bytes past the data", {12, 0x01, (0 << 2) | 2, 0x40}},
      {"zero run past N", with({12, 0x03, (3 << 2) | 3}, {0x01, 0x00})},
      {"frequencies past M", rans_make_stream(12, {m12, 1}, {0})},
      {"frequencies one short of M", rans_make_stream(12, {2048, 2047}, {0})},
      {"frequencies one short of M, precision 16", rans_make_stream(16, {1u << 15, (1u << 15) - 1}, {0})},
      {"frequencies past M, precision 16", rans_make_stream(16, {(1u << 15) + 1, 1u << 15}, {0})},
      {"payload length missing", two_syms_table},
      {"payload length 0", with(two_syms_table, {0x00})},
      {"payload length beyond the data", with(two_syms_table, {0x03, 0x00, 0x00})},
      {"payload length varint of 6 bytes", with(two_syms_table, {0x81, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"state too short for its code", with(two_syms_table, {0x02, 0x00, 0x80})},
      {"state too short, precision 16", rans_make_stream(16, {1u << 16}, {0x11, 0x22, 0xC0})},
      {"state of 1020M, reaching 1024M", rans_make_stream(12, {2048, 2048}, {0x00, 0xC0, 0x3F, 0xC0})},
      {"state of all ones", rans_make_stream(12, {2048, 2048}, {0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    std::vector<i16> out(64, 0x7777);
    EXPECT_FALSE(rans_decode_i16(c.stream.data(), (u32)c.stream.size(), out.data(), 64, nullptr)) << c.what;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; })) << c.what;
  }

  // One below the limit is accepted: 1020M - 1 = 0x3FBFFF.
  std::vector<u8> edge = rans_make_stream(12, {2048, 2048}, {0xFF, 0xBF, 0xBF});
  std::vector<i16> out(4);
  EXPECT_TRUE(rans_decode_i16(edge.data(), (u32)edge.size(), out.data(), 4, nullptr));
}

// A thread without a lane has only the 8 KiB fallback arena; tables reach hundreds of KiB.
TEST(RansOffLane, DecodesOnAThreadWithoutALane) {
  std::thread t([] {
    ASSERT_EQ(tctx_lane(), nullptr);
    for (const RoundTrip& c : kRoundTrips) check_round_trip(c, nullptr);
    EXPECT_EQ(tctx_scratch_for(nullptr)->position, 0u);
  });
  t.join();
}

}  // namespace
