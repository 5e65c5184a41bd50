// DEFLATE/zlib decoding: equality with zlib over a generated corpus, hand-made damaged
// streams, and a seeded mutation run.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/inflate.h"
#include "lib/memory.h"

namespace {

typedef std::vector<u8> Bytes;

struct InflateFixture : ::testing::Test {
  Arena* arena = nullptr;
  Allocator alloc{};
  InflateState* st = nullptr;
  void SetUp() override {
    arena = arena_create(QN_MB(1), QN_KB(64));
    arena_allocator(&alloc, arena);
    st = inflate_state_create(&alloc);
    ASSERT_NE(st, nullptr);
  }
  void TearDown() override { arena_destroy(arena); }
};

// Test data of several kinds: incompressible, text-like, long runs, and repeats at all distances.
Bytes make_data(u32 kind, u64 size, u32 seed) {
  std::mt19937 rng(seed);
  Bytes d(size);
  switch (kind) {
    case 0:
      for (auto& b : d) b = (u8)rng();
      break;
    case 1: {
      static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "\n", "engine "};
      u64 i = 0;
      while (i < size) {
        const char* w = words[rng() % 10];
        for (u64 k = 0; w[k] && i < size; k++) d[i++] = (u8)w[k];
      }
      break;
    }
    case 2:
      for (u64 i = 0; i < size;) {
        u8 v = (u8)(rng() % 4);
        u64 run = 1 + rng() % 300;
        for (u64 k = 0; k < run && i < size; k++) d[i++] = v;
      }
      break;
    default:
      for (u64 i = 0; i < size; i++) {
        u64 dist = 1 + rng() % 40000;
        d[i] = (i >= dist && rng() % 8) ? d[i - dist] : (u8)rng();
      }
      break;
  }
  return d;
}

Bytes zlib_compress(const Bytes& src, int level, int strategy, bool raw) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, raw ? -15 : 15, 9, strategy), Z_OK);
  Bytes out(deflateBound(&zs, src.size()) + 64);
  zs.next_in = (Bytef*)src.data();
  zs.avail_in = (uInt)src.size();
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// zlib's own decoding: the output and the number of input bytes the stream took.
bool zlib_inflate(const Bytes& in, bool raw, u64 capacity, Bytes* out, u64* consumed) {
  z_stream zs{};
  if (inflateInit2(&zs, raw ? -15 : 15) != Z_OK) return false;
  out->assign(capacity + 1, 0);
  zs.next_in = (Bytef*)in.data();
  zs.avail_in = (uInt)in.size();
  zs.next_out = out->data();
  zs.avail_out = (uInt)capacity;
  int r = inflate(&zs, Z_FINISH);
  out->resize(zs.total_out);
  *consumed = zs.total_in;
  inflateEnd(&zs);
  return r == Z_STREAM_END;
}

// Writes bits least significant first, Huffman codes most significant bit first.
struct BitWriter {
  Bytes bytes;
  u32 bit = 0;
  void put(u32 value, u32 count) {
    for (u32 i = 0; i < count; i++) {
      if (bit == 0) bytes.push_back(0);
      bytes.back() |= (u8)(((value >> i) & 1) << bit);
      bit = (bit + 1) & 7;
    }
  }
  void code(u32 codeword, u32 length) {
    for (u32 i = length; i-- > 0;) put((codeword >> i) & 1, 1);
  }
};

// Canonical codewords for a set of lengths.
std::vector<u32> canonical(const std::vector<u8>& lengths) {
  u32 count[16] = {}, next[16] = {};
  for (u8 l : lengths) count[l]++;
  count[0] = 0;
  u32 code = 0;
  for (u32 l = 1; l < 16; l++) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<u32> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

// A dynamic block header for the given lengths; the precode gives 0-15 four bits each.
void write_dynamic_header(BitWriter* w, bool final, const std::vector<u8>& lit, const std::vector<u8>& dist) {
  w->put(final ? 1 : 0, 1);
  w->put(2, 2);
  w->put((u32)lit.size() - 257, 5);
  w->put((u32)dist.size() - 1, 5);
  w->put(19 - 4, 4);
  static const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (u8 sym : order) w->put(sym < 16 ? 4 : 0, 3);
  for (u8 l : lit) w->code(l, 4);
  for (u8 l : dist) w->code(l, 4);
}

// Fixed-code helpers for literal and length/distance symbols.
void fixed_literal(BitWriter* w, u32 sym) {
  if (sym < 144) w->code(0x30 + sym, 8);
  else if (sym < 256) w->code(0x190 + sym - 144, 9);
  else if (sym < 280) w->code(sym - 256, 7);
  else w->code(0xC0 + sym - 280, 8);
}

TEST_F(InflateFixture, MatchesZlibOverGeneratedCorpus) {
  const u64 sizes[] = {0, 1, 7, 300, 4099, 65536 + 17, 1000003};
  const int levels[] = {0, 1, 6, 9};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  u32 seed = 1;
  for (u64 size : sizes)
    for (u32 kind = 0; kind < 4; kind++)
      for (int level : levels)
        for (int strategy : strategies)
          for (int raw = 0; raw < 2; raw++) {
            if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
            Bytes src = make_data(kind, size, seed++);
            Bytes z = zlib_compress(src, level, strategy, raw);
            // Trailing bytes must not count as part of the stream.
            z.push_back(0xAB);
            z.push_back(0xCD);
            Bytes ref;
            u64 ref_used = 0;
            ASSERT_TRUE(zlib_inflate(z, raw, size, &ref, &ref_used));
            Bytes out(size + 1);
            u64 used = 0, out_size = 0;
            u32 r = raw ? deflate_decompress(st, z.data(), z.size(), out.data(), size, &used, &out_size)
                        : zlib_decompress(st, z.data(), z.size(), out.data(), size, &used, &out_size);
            SCOPED_TRACE(::testing::Message() << "size " << size << " kind " << kind << " level " << level
                                              << " strategy " << strategy << " raw " << raw);
            ASSERT_EQ(r, INFLATE_SUCCESS);
            ASSERT_EQ(out_size, size);
            ASSERT_EQ(used, ref_used);
            ASSERT_TRUE(std::equal(src.begin(), src.end(), out.begin()));
            ASSERT_TRUE(std::equal(ref.begin(), ref.end(), out.begin()));
            // With the exact capacity and no out_size the result is success; one byte more is short.
            ASSERT_EQ(raw ? deflate_decompress(st, z.data(), z.size(), out.data(), size, nullptr, nullptr)
                          : zlib_decompress(st, z.data(), z.size(), out.data(), size, nullptr, nullptr),
                      INFLATE_SUCCESS);
            ASSERT_EQ(raw ? deflate_decompress(st, z.data(), z.size(), out.data(), size + 1, nullptr, nullptr)
                          : zlib_decompress(st, z.data(), z.size(), out.data(), size + 1, nullptr, nullptr),
                      INFLATE_SHORT_OUTPUT);
          }
}

// Runs of short repeating patterns: matches at distances 1 to 32 of every length, which the
// word and 16-byte copies handle by period (a piece may read what the one before it just
// wrote), checked at exact capacity so any write past the end shows.
TEST_F(InflateFixture, ShortDistanceMatches) {
  std::mt19937 rng(99);
  for (u32 period = 1; period <= 32; period++) {
    Bytes src;
    while (src.size() < 200000) {
      Bytes pattern(period);
      for (auto& b : pattern) b = (u8)rng();
      const u64 run = period + rng() % 600;
      for (u64 k = 0; k < run; k++) src.push_back(pattern[k % period]);
      src.push_back((u8)rng());
    }
    for (int level : {1, 9}) {
      Bytes z = zlib_compress(src, level, Z_DEFAULT_STRATEGY, true);
      Bytes out(src.size());
      u64 out_size = 0;
      ASSERT_EQ(deflate_decompress(st, z.data(), z.size(), out.data(), out.size(), nullptr, &out_size),
                INFLATE_SUCCESS)
          << "period " << period << " level " << level;
      ASSERT_EQ(out_size, src.size());
      ASSERT_TRUE(out == src) << "period " << period << " level " << level;
    }
  }
}

// Streams whose last symbols fall at every place around the fast loop's hand-off to the careful
// one: a final match at each distance class (the byte fill, the overlapping words, the word
// steps, the whole-block steps, the window's full 32 KiB) pushed byte by byte across the input's
// and the output's end; and the same data ending in a stored block. Input and output are exact in
// size and the output is fenced by guard bytes, so a stray write past the capacity shows. Each
// comes once alone and once behind a run of far repeats, which makes the block's distance code
// one where short distances are rare (its matches copied the other way).
TEST_F(InflateFixture, FastLoopHandOffAtTheEnd) {
  std::mt19937 rng(4242);
  const u32 distances[] = {1, 3, 7, 8, 31, 32, 33, 258, 32768};
  const u32 guard = 64;
  for (int far_first = 0; far_first < 2; far_first++) {
    for (u32 dist : distances)
      for (u32 tail = 0; tail < 48; tail++)
        for (int stored_end = 0; stored_end < 2; stored_end++) {
          Bytes src;
          if (far_first) {
            // 3 KiB of noise, then 40 pieces of 24 to 87 bytes, each from 1 to 3 KiB back.
            src.resize(3072);
            for (auto& b : src) b = (u8)rng();
            for (u32 piece = 0; piece < 40; piece++) {
              const u64 from = src.size() - 1024 - rng() % 2048;
              const u32 n = 24 + rng() % 64;
              for (u32 k = 0; k < n; k++) src.push_back(src[from + k]);
            }
          }
          for (u32 k = 0; k < dist + 300 + tail; k++) src.push_back((u8)rng());
          // The match: 3 to 258 bytes copied from dist back, then tail random literals after a
          // second match, so the last length/distance pair lands at every offset from the end.
          const u32 len = 3 + rng() % 256;
          for (u32 k = 0; k < len; k++) src.push_back(src[src.size() - dist]);
          for (u32 k = 0; k < tail % 5; k++) src.push_back((u8)rng());
          for (u32 k = 0; k < 3 + tail; k++) src.push_back(src[src.size() - dist]);

          z_stream zs{};
          ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
          Bytes z(deflateBound(&zs, src.size()) + 256);
          const u64 stored_bytes = stored_end ? 40 + tail : 0;
          zs.next_in = src.data();
          zs.avail_in = (uInt)(src.size() - stored_bytes);
          zs.next_out = z.data();
          zs.avail_out = (uInt)z.size();
          if (stored_end) {
            ASSERT_EQ(deflate(&zs, Z_BLOCK), Z_OK);
            ASSERT_EQ(deflateParams(&zs, 0, Z_DEFAULT_STRATEGY), Z_OK);
            Bytes more(stored_bytes);
            for (auto& b : more) b = (u8)rng();
            std::copy(more.begin(), more.end(), src.end() - (i64)stored_bytes);
            zs.next_in = src.data() + src.size() - stored_bytes;
            zs.avail_in = (uInt)stored_bytes;
          }
          ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
          z.resize(zs.total_out);
          deflateEnd(&zs);

          SCOPED_TRACE(::testing::Message() << "dist " << dist << " tail " << tail << " stored " << stored_end
                                            << " far first " << far_first);
          Bytes in(z);  // exact size
          Bytes out(src.size() + guard, 0xA5);
          u64 used = 0, n = 0;
          ASSERT_EQ(deflate_decompress(st, in.data(), in.size(), out.data(), src.size(), &used, &n), INFLATE_SUCCESS);
          ASSERT_EQ(n, src.size());
          ASSERT_EQ(used, in.size());
          ASSERT_TRUE(std::equal(src.begin(), src.end(), out.begin()));
          for (u32 g = 0; g < guard; g++) ASSERT_EQ(out[src.size() + g], 0xA5);
          // One byte less of capacity: the last match or stored byte does not fit, and nothing
          // lands at or past the capacity.
          std::fill(out.begin(), out.end(), 0xA5);
          ASSERT_EQ(deflate_decompress(st, in.data(), in.size(), out.data(), src.size() - 1, nullptr, &n),
                    INFLATE_INSUFFICIENT_SPACE);
          ASSERT_LT(n, src.size());
          for (u64 g = src.size() - 1; g < out.size(); g++) ASSERT_EQ(out[g], 0xA5);
          // The stream cut short by one byte: the pair or the stored bytes run past the input's end.
          ASSERT_NE(deflate_decompress(st, in.data(), in.size() - 1, out.data(), src.size(), nullptr, &n),
                    INFLATE_SUCCESS);
        }
  }
}

TEST_F(InflateFixture, MatchesZlibAtSixteenMebibytes) {
  const u64 size = QN_MB(16);
  const struct { u32 kind; int level; int strategy; bool raw; } cases[] = {
      {1, 6, Z_DEFAULT_STRATEGY, false}, {3, 9, Z_FILTERED, true}, {2, 1, Z_RLE, false}, {0, 0, Z_DEFAULT_STRATEGY, true}};
  for (auto& c : cases) {
    Bytes src = make_data(c.kind, size, 77 + c.kind);
    Bytes z = zlib_compress(src, c.level, c.strategy, c.raw);
    Bytes out(size);
    u64 used = 0, out_size = 0;
    u32 r = c.raw ? deflate_decompress(st, z.data(), z.size(), out.data(), size, &used, &out_size)
                  : zlib_decompress(st, z.data(), z.size(), out.data(), size, &used, &out_size);
    ASSERT_EQ(r, INFLATE_SUCCESS);
    EXPECT_EQ(used, z.size());
    EXPECT_EQ(out_size, size);
    EXPECT_TRUE(out == src);
  }
}

TEST_F(InflateFixture, EmptyFixedBlock) {
  const u8 s[] = {0x03, 0x00};
  u8 out[1];
  u64 used = 99, n = 99;
  EXPECT_EQ(deflate_decompress(st, s, 2, out, 0, &used, &n), INFLATE_SUCCESS);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(deflate_decompress(st, s, 2, out, 1, nullptr, nullptr), INFLATE_SHORT_OUTPUT);
  // The block needs 10 bits: one byte alone leans on supplied zero bytes and fails.
  EXPECT_EQ(deflate_decompress(st, s, 1, out, 0, &used, &n), INFLATE_BAD_DATA);
}

TEST_F(InflateFixture, StoredBlocks) {
  // final stored block, LEN 5
  Bytes good = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
  u8 out[16];
  u64 used = 0, n = 0;
  EXPECT_EQ(deflate_decompress(st, good.data(), good.size(), out, 16, &used, &n), INFLATE_SUCCESS);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(used, 10u);
  EXPECT_EQ(0, memcmp(out, "hello", 5));

  Bytes bad_nlen = good;
  bad_nlen[3] = 0xFB;
  EXPECT_EQ(deflate_decompress(st, bad_nlen.data(), bad_nlen.size(), out, 16, &used, &n), INFLATE_BAD_DATA);

  // A first block of 3 bytes, then the 5-byte block into a capacity of 6.
  Bytes two = {0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  two.insert(two.end(), good.begin(), good.end());
  n = 99;
  EXPECT_EQ(deflate_decompress(st, two.data(), two.size(), out, 6, &used, &n), INFLATE_INSUFFICIENT_SPACE);
  EXPECT_EQ(n, 3u);

  Bytes cut(good.begin(), good.end() - 1);
  EXPECT_EQ(deflate_decompress(st, cut.data(), cut.size(), out, 16, &used, &n), INFLATE_BAD_DATA);
  Bytes no_len = {0x01, 0x05, 0x00};
  EXPECT_EQ(deflate_decompress(st, no_len.data(), no_len.size(), out, 16, &used, &n), INFLATE_BAD_DATA);
}

struct DamagedCase {
  const char* name;
  Bytes stream;
  u32 capacity;
  u32 result;
  u64 out_size;
  const char* expect_out;  // expected leading output, may be null
};

std::vector<DamagedCase> damaged_cases() {
  std::vector<DamagedCase> cases;
  {
    // Distance code: one code of length 1. Literal/length: 'A', 256, 286, 287 at length 2.
    std::vector<u8> lit(288, 0), dist(1, 1);
    lit['A'] = lit[256] = lit[286] = lit[287] = 2;
    auto lc = canonical(lit);
    BitWriter w;
    write_dynamic_header(&w, true, lit, dist);
    w.code(lc['A'], 2);
    w.code(lc[286], 2);
    w.code(0, 1);  // distance symbol 0: distance 1
    w.code(lc[287], 2);
    w.code(0, 1);
    w.code(lc[256], 2);
    cases.push_back({"symbols 286 and 287 are length 258, lone 1-bit distance code", w.bytes, 1000, INFLATE_SUCCESS,
                     517, "AAAA"});
  }
  {
    std::vector<u8> lit(257, 0), dist(2, 2);
    lit['A'] = 1;
    lit[256] = 1;
    BitWriter w;
    write_dynamic_header(&w, true, lit, dist);
    w.code(0, 1);
    w.code(1, 1);
    cases.push_back({"two distance codes of length 2 are incomplete", w.bytes, 100, INFLATE_BAD_DATA, 0, nullptr});
  }
  {
    std::vector<u8> lit(257, 0), dist(1, 0);
    lit['A'] = 1;
    lit['B'] = 2;
    lit[256] = 2;
    lit['C'] = 2;  // over-subscribed: 1/2 + 3/4
    BitWriter w;
    write_dynamic_header(&w, true, lit, dist);
    cases.push_back({"over-subscribed literal/length code", w.bytes, 100, INFLATE_BAD_DATA, 0, nullptr});
  }
  {
    BitWriter w;  // repeat code 16 as the very first length
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);
    w.put(0, 5);
    w.put(15, 4);
    static const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (u8 sym : order) w.put(sym == 16 || sym == 1 ? 1 : 0, 3);
    w.code(1, 1);  // canonical: symbol 1 -> 0, symbol 16 -> 1
    cases.push_back({"repeat with no previous length", w.bytes, 100, INFLATE_BAD_DATA, 0, nullptr});
  }
  {
    BitWriter w;  // fixed codes: 'a' 'b', then length 3 distance 3
    w.put(1, 1);
    w.put(1, 2);
    fixed_literal(&w, 'a');
    fixed_literal(&w, 'b');
    fixed_literal(&w, 257);
    w.code(2, 5);  // distance symbol 2: distance 3
    fixed_literal(&w, 256);
    cases.push_back({"distance one beyond the bytes written", w.bytes, 100, INFLATE_BAD_DATA, 2, "ab"});
  }
  {
    BitWriter w;  // the same with distance 2: copies from the first byte
    w.put(1, 1);
    w.put(1, 2);
    fixed_literal(&w, 'a');
    fixed_literal(&w, 'b');
    fixed_literal(&w, 257);
    w.code(1, 5);
    fixed_literal(&w, 256);
    cases.push_back({"distance equal to the bytes written", w.bytes, 100, INFLATE_SUCCESS, 5, "ababa"});
  }
  {
    BitWriter w;  // match that does not fit the capacity
    w.put(1, 1);
    w.put(1, 2);
    fixed_literal(&w, 'z');
    fixed_literal(&w, 260);  // length 6
    w.code(0, 5);
    fixed_literal(&w, 256);
    cases.push_back({"match past the capacity", w.bytes, 4, INFLATE_INSUFFICIENT_SPACE, 1, "z"});
  }
  cases.push_back({"block type 3", Bytes{0x07, 0x00}, 10, INFLATE_BAD_DATA, 0, nullptr});
  cases.push_back({"no final block before the input ends", Bytes{0x02, 0x00}, 10, INFLATE_BAD_DATA, 0, nullptr});
  cases.push_back({"empty input", Bytes{}, 10, INFLATE_BAD_DATA, 0, nullptr});
  return cases;
}

TEST_F(InflateFixture, DamagedStreamTable) {
  for (const DamagedCase& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    Bytes out(c.capacity);
    u64 n = 12345;
    EXPECT_EQ(deflate_decompress(st, c.stream.data(), c.stream.size(), out.data(), c.capacity, nullptr, &n), c.result);
    EXPECT_EQ(n, c.out_size);
    if (c.expect_out) {
      EXPECT_EQ(0, memcmp(out.data(), c.expect_out, strlen(c.expect_out)));
    }
  }
  // The 286/287 case: 1 + 258 + 258 bytes of 'A'.
  Bytes out(1000);
  u64 n = 0;
  const DamagedCase c = damaged_cases()[0];
  ASSERT_EQ(deflate_decompress(st, c.stream.data(), c.stream.size(), out.data(), 1000, nullptr, &n), INFLATE_SUCCESS);
  for (u64 i = 0; i < n; i++) ASSERT_EQ(out[i], 'A') << i;
}

TEST_F(InflateFixture, TruncatedStreamsFail) {
  Bytes src = make_data(1, 20000, 5);
  Bytes z = zlib_compress(src, 6, Z_DEFAULT_STRATEGY, true);
  Bytes out(src.size());
  for (u64 cut = 0; cut + 1 < z.size(); cut += 1 + cut / 16) {
    u64 n = 0;
    u32 r = deflate_decompress(st, z.data(), cut, out.data(), out.size(), nullptr, &n);
    // The removed last byte holds at least the stream's final bit.
    EXPECT_EQ(r, INFLATE_BAD_DATA) << cut;
    EXPECT_LE(n, out.size());
    // Symbols decoded from the at most 8 supplied zero bytes (64 bits, 258 bytes each at
    // most) may end the output; everything before them is the source.
    const u64 sure = n > 64 * 258 ? n - 64 * 258 : 0;
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + sure, out.begin()));
  }
}

TEST_F(InflateFixture, ZlibHeaderAndTrailer) {
  Bytes src = make_data(1, 5000, 9);
  Bytes z = zlib_compress(src, 6, Z_DEFAULT_STRATEGY, false);
  ASSERT_EQ(z[0], 0x78);
  ASSERT_EQ(z[1], 0x9C);
  Bytes out(src.size());
  u64 used = 0, n = 0;
  EXPECT_EQ(zlib_decompress(st, z.data(), z.size(), out.data(), out.size(), &used, &n), INFLATE_SUCCESS);
  EXPECT_EQ(used, z.size());

  Bytes bad = z;
  bad[1] = 0x9D;  // not a multiple of 31
  EXPECT_EQ(zlib_decompress(st, bad.data(), bad.size(), out.data(), out.size(), &used, &n), INFLATE_BAD_DATA);
  EXPECT_EQ(n, 0u);
  bad = z;
  bad[1] = 0xBB;  // 0x78BB = 30907 = 31 * 997, preset dictionary flag set
  ASSERT_EQ((0x78 * 256 + 0xBB) % 31, 0);
  EXPECT_EQ(zlib_decompress(st, bad.data(), bad.size(), out.data(), out.size(), &used, &n), INFLATE_BAD_DATA);
  bad = z;
  bad[0] = 0x88;  // window bits 8 -> above 7
  bad[1] = (u8)(31 - (0x88 * 256) % 31);
  EXPECT_EQ(zlib_decompress(st, bad.data(), bad.size(), out.data(), out.size(), &used, &n), INFLATE_BAD_DATA);

  bad = z;
  bad.back() ^= 1;
  memset(out.data(), 0, out.size());
  EXPECT_EQ(zlib_decompress(st, bad.data(), bad.size(), out.data(), out.size(), &used, &n),
            INFLATE_CHECKSUM_MISMATCH);
  EXPECT_EQ(n, src.size());
  EXPECT_TRUE(out == src);
  const u8 tiny[5] = {0x78, 0x9C, 0x03, 0x00, 0x00};
  EXPECT_EQ(zlib_decompress(st, tiny, 5, out.data(), 0, &used, &n), INFLATE_BAD_DATA);
}

// One zlib stream made of a stored, a fixed-code and a dynamic block (the compressor's level
// and strategy switched between them): the checksum over every block's bytes matches the
// trailer, and a trailer one bit off is refused after the whole output was written.
TEST_F(InflateFixture, ChecksumCoversEveryKindOfBlock) {
  Bytes src = make_data(0, 30000, 5);
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 0, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes z(deflateBound(&zs, src.size()) + 1024);
  zs.next_out = z.data();
  zs.avail_out = (uInt)z.size();
  const struct {
    int level, strategy;
    u64 from, to;
  } parts[] = {{0, Z_DEFAULT_STRATEGY, 0, 10000}, {6, Z_FIXED, 10000, 20000}, {6, Z_DEFAULT_STRATEGY, 20000, 30000}};
  for (const auto& part : parts) {
    ASSERT_EQ(deflateParams(&zs, part.level, part.strategy), Z_OK);
    zs.next_in = (Bytef*)src.data() + part.from;
    zs.avail_in = (uInt)(part.to - part.from);
    ASSERT_EQ(deflate(&zs, part.to == src.size() ? Z_FINISH : Z_FULL_FLUSH), part.to == src.size() ? Z_STREAM_END : Z_OK);
  }
  z.resize(zs.total_out);
  deflateEnd(&zs);

  Bytes out(src.size());
  u64 used = 0, n = 0;
  EXPECT_EQ(zlib_decompress(st, z.data(), z.size(), out.data(), out.size(), &used, &n), INFLATE_SUCCESS);
  EXPECT_EQ(n, src.size());
  EXPECT_TRUE(out == src);
  EXPECT_EQ(zlib_decompress(st, z.data(), z.size(), out.data(), out.size(), nullptr, nullptr), INFLATE_SUCCESS);
  z.back() ^= 1;
  EXPECT_EQ(zlib_decompress(st, z.data(), z.size(), out.data(), out.size(), &used, &n), INFLATE_CHECKSUM_MISMATCH);
  EXPECT_EQ(n, src.size());
}

TEST_F(InflateFixture, FixedTablesSurviveAcrossStreams) {
  Bytes a = make_data(1, 3000, 11), b = make_data(1, 3000, 12);
  Bytes za = zlib_compress(a, 6, Z_FIXED, true), zb = zlib_compress(b, 6, Z_DEFAULT_STRATEGY, true);
  Bytes out(3000);
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(deflate_decompress(st, za.data(), za.size(), out.data(), 3000, nullptr, nullptr), INFLATE_SUCCESS);
    EXPECT_EQ(st->static_codes_loaded, 1u);
    ASSERT_TRUE(out == a);
    ASSERT_EQ(deflate_decompress(st, zb.data(), zb.size(), out.data(), 3000, nullptr, nullptr), INFLATE_SUCCESS);
    EXPECT_EQ(st->static_codes_loaded, 0u);
    ASSERT_TRUE(out == b);
  }
}

// Seeded mutations of valid streams: exact-size buffers (so the sanitizers see any stray
// access), output within capacity, and zlib's answer wherever zlib accepts the stream.
TEST_F(InflateFixture, MutationFuzz) {
  std::mt19937 rng(20240601);
  std::vector<Bytes> seeds;
  for (u32 k = 0; k < 4; k++) {
    Bytes src = make_data(k, 2000 + 3000 * k, 100 + k);
    seeds.push_back(zlib_compress(src, k == 3 ? 9 : 1 + 2 * (int)k, k == 2 ? Z_FIXED : Z_DEFAULT_STRATEGY, false));
  }
  const u32 iterations = 20000;
  for (u32 it = 0; it < iterations; it++) {
    Bytes z = seeds[rng() % seeds.size()];
    u32 flips = 1 + rng() % 4;
    for (u32 f = 0; f < flips; f++) {
      u32 pos = rng() % z.size();
      switch (rng() % 3) {
        case 0: z[pos] ^= (u8)(1u << (rng() % 8)); break;
        case 1: z[pos] = (u8)rng(); break;
        default: z.resize(pos + 1); break;
      }
    }
    const u64 capacity = rng() % 16000;
    std::vector<u8> in_copy(z);  // exact size
    u8* out = (u8*)malloc(capacity ? capacity : 1);
    u64 n = 0, used = 0;
    u32 r = zlib_decompress(st, in_copy.data(), in_copy.size(), out, capacity, &used, &n);
    ASSERT_LE(n, capacity);
    ASSERT_LE(r, INFLATE_CHECKSUM_MISMATCH);
    if (r == INFLATE_SUCCESS) {
      ASSERT_LE(used, in_copy.size());
    }
    Bytes ref;
    u64 ref_used = 0;
    if (zlib_inflate(z, false, capacity, &ref, &ref_used)) {
      ASSERT_EQ(r, INFLATE_SUCCESS) << it;
      ASSERT_EQ(n, ref.size());
      ASSERT_EQ(used, ref_used);
      ASSERT_TRUE(std::equal(ref.begin(), ref.end(), out));
    }
    r = deflate_decompress(st, in_copy.data() + 2, in_copy.size() > 2 ? in_copy.size() - 2 : 0, out, capacity,
                           nullptr, &n);
    ASSERT_LE(n, capacity);
    free(out);
  }
}

}  // namespace
