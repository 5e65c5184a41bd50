// Whole-frame zstd decoding through an engine allocator, against the library's own results.
#include <gtest/gtest.h>
#include <string.h>
#include <zstd.h>

#include "codecs/misc_codec_test_util.h"
#include "codecs/zstd_frame.h"

using namespace misc_codec_test;

namespace {

std::vector<u8> compress(const std::vector<u8>& in, int level, bool content_size = true) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  std::vector<u8> out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size()));
  ZSTD_freeCCtx(c);
  return out;
}

std::vector<u8> corpus(size_t n, u32 seed) {
  std::vector<u8> v(n);
  u32 x = seed | 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v[i] = (x & 3) ? (u8)("the quick brown fox "[i % 20]) : (u8)x;
  }
  return v;
}

// Magic, a single-segment frame header descriptor and the content size field.
std::vector<u8> frame_header(u64 content_size, u32 field_bytes) {
  std::vector<u8> v;
  put_le32(v, 0xFD2FB528u);
  const u8 flag = field_bytes == 8 ? 3 : field_bytes == 4 ? 2 : field_bytes == 2 ? 1 : 0;
  v.push_back((u8)((flag << 6) | (1 << 5)));
  for (u32 i = 0; i < field_bytes; i++) v.push_back((u8)(content_size >> (8 * i)));
  return v;
}

TEST(ZstdFrame, ContentSize) {
  std::vector<u8> data = corpus(12345, 3);
  std::vector<u8> with = compress(data, 3), without = compress(data, 3, false), empty = compress({}, 3);
  EXPECT_EQ(zstd_content_size(with.data(), (u32)with.size()), 12345u);
  EXPECT_EQ(zstd_content_size(without.data(), (u32)without.size()), 0u);
  EXPECT_EQ(zstd_content_size(empty.data(), (u32)empty.size()), 0u);
  std::vector<u8> big = frame_header(5ull << 30, 8), max32 = frame_header(0xFFFFFFFFull, 4);
  EXPECT_EQ(zstd_content_size(big.data(), (u32)big.size()), 0u);
  EXPECT_EQ(zstd_content_size(max32.data(), (u32)max32.size()), 4294967295u);
  std::vector<u8> junk(32, 0x42);
  EXPECT_EQ(zstd_content_size(junk.data(), (u32)junk.size()), 0u);
  EXPECT_EQ(zstd_content_size(with.data(), 3), 0u);  // header cut
}

TEST(ZstdFrame, DecodesExactlyTheDeclaredSize) {
  for (size_t n : {(size_t)1, (size_t)1000, (size_t)200000, (size_t)3 << 20}) {
    for (int level : {1, 19}) {
      if (level == 19 && n > 200000) continue;  // slow to compress, nothing new to decode
      std::vector<u8> data = corpus(n, (u32)n), frame = compress(data, level);
      TestArena a;
      std::vector<u8> out(n + 1, 0xEE);
      ASSERT_TRUE(zstd_decode(out.data(), (u32)n, frame.data(), (u32)frame.size(), &a.alloc)) << n;
      EXPECT_EQ(0, memcmp(out.data(), data.data(), n));
      EXPECT_EQ(out[n], 0xEE);
      EXPECT_GT(arena_used(a.arena), 0u);  // the context came from the arena
      // One byte more than the content or one less fails.
      EXPECT_FALSE(zstd_decode(out.data(), (u32)n + 1, frame.data(), (u32)frame.size(), &a.alloc)) << n;
      EXPECT_FALSE(zstd_decode(out.data(), (u32)n - 1, frame.data(), (u32)frame.size(), &a.alloc)) << n;
    }
  }
}

TEST(ZstdFrame, DamagedFramesFail) {
  std::vector<u8> data = corpus(50000, 7), frame = compress(data, 5);
  std::vector<u8> out(data.size());
  TestArena a;
  EXPECT_FALSE(zstd_decode(out.data(), (u32)out.size(), frame.data(), (u32)frame.size() - 1, &a.alloc));
  std::vector<u8> bad = frame;
  bad[0] ^= 1;
  EXPECT_FALSE(zstd_decode(out.data(), (u32)out.size(), bad.data(), (u32)bad.size(), &a.alloc));
  EXPECT_FALSE(zstd_decode(out.data(), (u32)out.size(), frame.data(), 0, &a.alloc));
}

// An arena too small for a decompression context makes the call fail, not assert.
TEST(ZstdFrame, SmallArenaFailsWithoutTheOutOfMemoryAssert) {
  std::vector<u8> data = corpus(1000, 9), frame = compress(data, 3);
  std::vector<u8> block(8192);
  Arena* arena = arena_from_buffer(block.data(), block.size(), __FILE__, __LINE__);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  std::vector<u8> out(data.size());
  EXPECT_FALSE(zstd_decode(out.data(), (u32)out.size(), frame.data(), (u32)frame.size(), &alloc));
}

// A kept context decodes a run of frames of different sizes, a damaged one among them, each
// exactly as a fresh context would, and takes its memory from the allocator once.
TEST(ZstdFrame, KeptDecoderDecodesARunOfFrames) {
  TestArena a;
  ZstdDecoder* d = zstd_decoder_create(&a.alloc);
  ASSERT_NE(d, nullptr);
  const u64 after_create = arena_used(a.arena);
  EXPECT_GT(after_create, 0u);
  for (size_t n : {(size_t)70000, (size_t)1, (size_t)300000, (size_t)5000}) {
    std::vector<u8> data = corpus(n, (u32)n * 3), frame = compress(data, 3);
    std::vector<u8> out(n + 1, 0xEE);
    // A cut frame, a wrong size or a damaged magic fails and leaves the context fit for the next.
    if (n > 1) {
      std::vector<u8> bad = frame;
      bad[0] ^= 1;
      EXPECT_FALSE(zstd_decoder_decode(d, out.data(), (u32)n, frame.data(), (u32)frame.size() - 1)) << n;
      EXPECT_FALSE(zstd_decoder_decode(d, out.data(), (u32)n - 1, frame.data(), (u32)frame.size())) << n;
      EXPECT_FALSE(zstd_decoder_decode(d, out.data(), (u32)n, bad.data(), (u32)bad.size())) << n;
    }
    std::fill(out.begin(), out.end(), (u8)0xEE);
    ASSERT_TRUE(zstd_decoder_decode(d, out.data(), (u32)n, frame.data(), (u32)frame.size())) << n;
    EXPECT_EQ(0, memcmp(out.data(), data.data(), n)) << n;
    EXPECT_EQ(out[n], 0xEE) << n;
  }
  EXPECT_EQ(arena_used(a.arena), after_create);  // no allocation per frame
  zstd_decoder_destroy(d);
  EXPECT_FALSE(zstd_decoder_decode(nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(zstd_decoder_create(nullptr), nullptr);
}

}  // namespace
