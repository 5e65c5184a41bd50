// KTX 1 container parsing: header fields, level tables, byte order and the bound checks.
#include <gtest/gtest.h>
#include <string.h>

#include "codecs/misc_codec_test_util.h"
#include "codecs/ktx.h"

using namespace misc_codec_test;

namespace {

// image_size is the word written to the file, stored_bytes the amount of data appended after it,
// and nothing ties the two together. {10, 12} is a valid padded level, while {0xFFFFFFFD, 16} is a
// size word that promises far more than the file holds.
struct KtxLevel {
  u32 image_size;
  u32 stored_bytes;  // bytes written after the size word
};

// A KTX 1 file with the given header words and levels; big-endian files store every word
// after the endianness marker byte-reversed.
std::vector<u8> make_ktx(const u32 fields[12], const std::vector<KtxLevel>& levels, bool big_endian = false) {
  static const u8 id[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<u8> v(id, id + 12);
  // Both byte orders take the same field values. The marker goes through here too, so it is stored
  // as 01 02 03 04 in a little-endian file and as 04 03 02 01 in a big-endian one.
  auto word = [&](u32 x) { big_endian ? put_be32(v, x) : put_le32(v, x); };
  word(0x04030201u);
  for (int i = 0; i < 12; i++) word(fields[i]);
  // The identifier, marker and 12 words fill 64 bytes, so the first size word lands at 64 +
  // fields[11].
  v.resize(v.size() + fields[11], 0x55);  // key/value bytes, skipped
  for (const KtxLevel& l : levels) {
    word(l.image_size);
    for (u32 i = 0; i < l.stored_bytes; i++) v.push_back((u8)i);
  }
  return v;
}

// Header words in file order; the default is an 8x4 image with 1 face, 3 levels and no key/value
// data. Tests change f[5] width, f[6] height, f[9] faces, f[10] levels or f[11] key/value bytes.
struct KtxFields {
  u32 f[12] = {0x1401, 1, 0x1908, 0x8058, 0x1908, 8, 4, 0, 0, 1, 3, 0};
};

TEST(Ktx, ParsesLevelsHeaderAndHalvesSizes) {
  KtxFields h;
  h.f[11] = 8;  // key/value data
  // 10 rounds up to a multiple of 4, so the last level occupies 12 bytes.
  std::vector<u8> file = make_ktx(h.f, {{128, 128}, {32, 32}, {10, 12}});
  TestArena a;
  KtxInfo info{};
  ASSERT_TRUE(ktx_parse(file.data(), (u32)file.size(), &info, &a.alloc));
  EXPECT_EQ(info.gl_type, 0x1401u);
  EXPECT_EQ(info.gl_type_size, 1u);
  EXPECT_EQ(info.gl_format, 0x1908u);
  EXPECT_EQ(info.gl_internal_format, 0x8058u);
  EXPECT_EQ(info.gl_base_internal_format, 0x1908u);
  EXPECT_EQ(info.width, 8u);
  EXPECT_EQ(info.height, 4u);
  EXPECT_EQ(info.faces, 1u);
  EXPECT_EQ(info.kv_bytes, 8u);
  ASSERT_EQ(info.mip_count, 3u);
  ASSERT_EQ(info.mip_table_count, 3u);
  const u32 expect_w[3] = {8, 4, 2}, expect_h[3] = {4, 2, 1}, expect_bytes[3] = {128, 32, 12};
  // pos walks the size words at 72, 204 and 240 and ends at 256, the file size. Level data is not
  // copied: each pointer leads into the input, so file has to outlive info.
  u64 pos = 64 + 8;
  for (u32 i = 0; i < 3; i++) {
    const KtxMipLevel& m = info.mips[i];
    EXPECT_EQ(m.data, file.data() + pos + 4) << i;
    EXPECT_EQ(m.byte_size, expect_bytes[i]) << i;
    EXPECT_EQ(m.width, expect_w[i]) << i;
    EXPECT_EQ(m.height, expect_h[i]) << i;
    EXPECT_EQ(m.faces, 1u);
    pos += 4 + expect_bytes[i];
  }
  EXPECT_EQ(info.mips[2].image_size, 10u);  // as stored, before padding
  EXPECT_EQ(pos, file.size());              // ends exactly at the last byte
}

TEST(Ktx, BigEndianFileReadsEveryWordReversed) {
  KtxFields h;
  // 300 is 0x0000012C; read without reversal it would come out as 0x2C010000.
  h.f[5] = 300;
  h.f[6] = 1;
  h.f[10] = 2;
  std::vector<u8> file = make_ktx(h.f, {{8, 8}, {4, 4}}, true);
  TestArena a;
  KtxInfo info{};
  ASSERT_TRUE(ktx_parse(file.data(), (u32)file.size(), &info, &a.alloc));
  EXPECT_EQ(info.gl_type, 0x1401u);
  EXPECT_EQ(info.width, 300u);
  EXPECT_EQ(info.mip_count, 2u);
  EXPECT_EQ(info.mips[0].image_size, 8u);
  EXPECT_EQ(info.mips[1].image_size, 4u);
  EXPECT_EQ(info.mips[1].width, 150u);
  EXPECT_EQ(info.mips[1].height, 1u);  // never below 1
}

TEST(Ktx, ZeroLevelsAndFacesMeanOne) {
  KtxFields h;
  h.f[9] = 0;
  h.f[10] = 0;
  std::vector<u8> file = make_ktx(h.f, {{16, 16}});
  TestArena a;
  KtxInfo info{};
  ASSERT_TRUE(ktx_parse(file.data(), (u32)file.size(), &info, &a.alloc));
  EXPECT_EQ(info.mip_count, 1u);
  // The stored 0 is reported as it stands; only the per-level count is raised to 1.
  EXPECT_EQ(info.faces, 0u);
  EXPECT_EQ(info.mips[0].faces, 1u);
  EXPECT_EQ(info.mips[0].byte_size, 16u);
}

TEST(Ktx, CubeLevelCountsEveryFacePadded) {
  KtxFields h;
  h.f[9] = 6;
  h.f[10] = 1;
  // Here the size word covers a single face: 6 pads to 8, and 6 faces of 8 make 48 bytes.
  std::vector<u8> file = make_ktx(h.f, {{6, 48}});
  TestArena a;
  KtxInfo info{};
  ASSERT_TRUE(ktx_parse(file.data(), (u32)file.size(), &info, &a.alloc));
  EXPECT_EQ(info.mips[0].byte_size, 48u);
  EXPECT_EQ(info.mips[0].faces, 6u);
  EXPECT_EQ(info.mips[0].image_size, 6u);
}

TEST(Ktx, RefusalsLogTheirMessage) {
  KtxFields h;
  // 244 bytes, with size words at 64, 196 and 232. Cutting 1 byte leaves level 2's data one short;
  // cutting 10 leaves 234 bytes, so only 2 of that level's 4 size bytes remain.
  std::vector<u8> good = make_ktx(h.f, {{128, 128}, {32, 32}, {8, 8}});

  struct Case {
    const char* what;
    std::vector<u8> file;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"63 bytes", std::vector<u8>(good.begin(), good.begin() + 63), "KTX buffer too small: 63 bytes"});
  {
    std::vector<u8> f = good;
    f[6] = '2';
    cases.push_back({"seventh identifier byte", f, "Invalid KTX identifier at byte 6"});
  }
  {
    std::vector<u8> f = good;
    // Turns 0x04030201 into 0x04030205, which is the 67305989 in the message.
    f[12] = 0x05;
    cases.push_back({"endianness", f, "Invalid KTX endianness marker: 67305989"});
  }
  {
    KtxFields k;
    k.f[11] = 0x1000;
    std::vector<u8> f = make_ktx(k.f, {});
    // One byte less than the 64 + 0x1000 that the header calls for.
    f.resize(64 + 0xFFF);
    cases.push_back({"key/value past the end", f, "KTX key-value data extends beyond buffer"});
  }
  cases.push_back(
      {"one byte short", std::vector<u8>(good.begin(), good.end() - 1), "KTX mipmap 2 data extends beyond buffer"});
  cases.push_back({"size word cut", std::vector<u8>(good.begin(), good.end() - 10),
                   "KTX mipmap 2 size extends beyond buffer"});
  {
    KtxFields k;
    k.f[10] = 0xFFFFFFFFu;  // forged level count: fails at the first missing size word
    cases.push_back({"forged level count", make_ktx(k.f, {{4, 4}}), "KTX mipmap 1 size extends beyond buffer"});
  }

  for (const Case& c : cases) {
    TestArena a;
    KtxInfo info{};
    LogCapture log;
    EXPECT_FALSE(ktx_parse(c.file.data(), (u32)c.file.size(), &info, &a.alloc)) << c.what;
    EXPECT_TRUE(log.has("ERROR", c.message)) << c.what << "\n" << log.text();
  }
}

// imageSize 0xFFFFFFFD..0xFFFFFFFF padded in 32 bits becomes 0 and the level would pass with
// an image_size far beyond the file; in 64 bits it is refused.
TEST(Ktx, ImageSizeNearFourGigabytesDoesNotPadToZero) {
  std::vector<u8> file = read_fixture("ktx_pad_wrap.ktx");
  // A level size that wrapped to 0 would fit in these 84 bytes, so only the unwrapped value can
  // cause the refusal.
  ASSERT_EQ(file.size(), 64u + 4u + 16u);
  TestArena a;
  KtxInfo info{};
  LogCapture log;
  EXPECT_FALSE(ktx_parse(file.data(), (u32)file.size(), &info, &a.alloc));
  EXPECT_TRUE(log.has("ERROR", "KTX mipmap 0 data extends beyond buffer")) << log.text();

  // These are the only three sizes that wrap: 0xFFFFFFFD + 3 is 0x100000000, while 0xFFFFFFFC is
  // already a multiple of 4.
  for (u32 forged : {0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    KtxFields k;
    k.f[10] = 1;
    std::vector<u8> f = make_ktx(k.f, {{forged, 16}});
    KtxInfo i2{};
    EXPECT_FALSE(ktx_parse(f.data(), (u32)f.size(), &i2, &a.alloc)) << forged;
  }
}

}  // namespace
