// Seeded mutation runs over the container and audio readers and the zstd frame decoder: a
// fixed number of mutated inputs each, checked for in-bounds results (run clean under
// ASan/UBSan in the sanitizer build).
#include <gtest/gtest.h>
#include <string.h>
#include <zstd.h>

#include "codecs/misc_codec_test_util.h"
#include "codecs/ktx.h"
#include "codecs/qoa.h"
#include "codecs/wav.h"
#include "codecs/zip.h"
#include "codecs/zstd_frame.h"

using namespace misc_codec_test;

namespace {

// Every test here has the same loop: mutate a seed that is well formed or comes from a fixture,
// copy it into a block of its exact size, hand it to a reader and check what comes back. A refusal
// is a normal outcome, so the tests other than Qoa count their successes and end by requiring at
// least one, or the checks inside the loop might never have run. The generator starts from a
// constant in each test, so a failing round number, printed as it, can be reproduced. Tests with
// an arena rewind it every round, and results taken from it are checked before that.
const u32 k_iterations = 4000;

// An xorshift generator: each step is reversible, so a nonzero state never becomes zero, while a
// zero state would stay zero for good. Start it with a nonzero value.
struct Rng {
  u64 s;
  u32 next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    // Drops the low 11 bits and keeps the 32 above them.
    return (u32)(s >> 11);
  }
  // Returns 0 to n - 1, and 0 for n = 0, which avoids a division by zero.
  u32 below(u32 n) { return n ? next() % n : 0; }
};

// One to four edits: bit flips, boundary values (often in 32-bit words, where sizes and
// offsets live), truncation and duplicated ranges.
std::vector<u8> mutate(const std::vector<u8>& seed, Rng& r) {
  std::vector<u8> v = seed;
  const u32 edits = 1 + r.below(4);
  // A truncation at offset 0 empties the input, and the loop must stop there: the edits below
  // index v[at], which needs at least one byte.
  for (u32 e = 0; e < edits && !v.empty(); e++) {
    const u32 at = r.below((u32)v.size());
    switch (r.below(6)) {
      case 0:
        v[at] ^= (u8)(1u << r.below(8));
        break;
      case 1: {
        static const u8 k[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
        v[at] = k[r.below(6)];
        break;
      }
      case 2: {
        // The word is written low byte first at any offset, aligned or not, and clipped at the end
        // of the input. 0xFFFFFFF8 becomes F8 FF FF FF, a size that wraps when a reader adds 8 to
        // it in 32 bits.
        static const u32 k[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFCu, 0xFFFFFFFFu, 0x10000};
        const u32 w = k[r.below(8)];
        for (u32 i = 0; i < 4 && at + i < v.size(); i++) v[at + i] = (u8)(w >> (8 * i));
        break;
      }
      case 3:
        v.resize(at);
        break;
      case 4: {
        const u32 len = 1 + r.below(64);
        const u32 from = r.below((u32)v.size());
        // The range is copied out first because vector::insert must not be given iterators into
        // the vector it grows. It is clipped at the end, so an edit adds 1 to 64 bytes.
        std::vector<u8> copy(v.begin() + from, v.begin() + std::min<size_t>(v.size(), from + len));
        v.insert(v.begin() + at, copy.begin(), copy.end());
        break;
      }
      default:
        v[at] = (u8)r.next();
        break;
    }
  }
  return v;
}

// Quiet logs while thousands of refusals go by.
struct QuietLog {
  // The threshold sits one above LOG_ERROR, so errors are dropped too. The destructor restores the
  // old level even when an ASSERT leaves the test early.
  i32 saved;
  QuietLog() : saved(log_min_level()) { log_set_min_level(LOG_ERROR + 1); }
  ~QuietLog() { log_set_min_level(saved); }
};

// Each input is copied to a heap block of exactly its size so ASan sees any over-read.
struct Exact {
  // Owns the block, so it must not be copied: both copies would free it. Empty input still gets a
  // one-byte block, while n stays 0.
  u8* p;
  u32 n;
  explicit Exact(const std::vector<u8>& v) : p((u8*)malloc(v.size() ? v.size() : 1)), n((u32)v.size()) {
    if (n) memcpy(p, v.data(), n);
  }
  ~Exact() { free(p); }
};

// The end may touch the end of the input: with 10 bytes, a range of 4 at offset 6 passes and one
// of 5 fails.
bool inside(const u8* p, u64 bytes, const Exact& in) { return p >= in.p && p + bytes <= in.p + in.n; }

// Builds a small valid KTX file. The last three header words, 6, 3 and 8, must agree with the six
// faces, three levels and eight metadata bytes written after them.
std::vector<u8> ktx_seed() {
  std::vector<u8> v = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  const u32 f[12] = {0x1401, 1, 0x1908, 0x8058, 0x1908, 16, 8, 0, 0, 6, 3, 8};
  put_le32(v, 0x04030201u);
  for (u32 x : f) put_le32(v, x);
  put_le32(v, 0x12345678);
  put_le32(v, 0);
  for (u32 level = 0; level < 3; level++) {
    // The sizes are 30, 15 and 7 bytes. The size word holds the unpadded value, while each face is
    // padded to a multiple of 4, so the levels take 6 x 32, 6 x 16 and 6 x 8 bytes.
    const u32 image = 30 >> level;
    put_le32(v, image);
    v.resize(v.size() + 6 * ((image + 3) & ~3u), (u8)level);
  }
  return v;
}

TEST(MiscCodecFuzz, Ktx) {
  QuietLog quiet;
  Rng r{0x6b7478};
  const std::vector<u8> seed = ktx_seed();
  TestArena a;
  u32 parsed = 0;
  for (u32 it = 0; it < k_iterations; it++) {
    Exact in(mutate(seed, r));
    TempScope t = temp_begin(a.arena);
    KtxInfo info{};
    if (ktx_parse(in.p, in.n, &info, &a.alloc)) {
      parsed++;
      for (u32 i = 0; i < info.mip_table_count; i++)
        ASSERT_TRUE(inside(info.mips[i].data, info.mips[i].byte_size, in)) << it;
    }
    // Comes after the mip checks, since it releases whatever the parser took from the arena.
    temp_end(t);
  }
  EXPECT_GT(parsed, 0u);
}

TEST(MiscCodecFuzz, Wav) {
  QuietLog quiet;
  Rng r{0x776176};
  const std::vector<u8> seeds[2] = {read_fixture("sox_s16_mono.wav"), read_fixture("sox_s24_stereo.wav")};
  u32 parsed = 0;
  for (u32 it = 0; it < k_iterations; it++) {
    Exact in(mutate(seeds[it & 1], r));
    WavInfo info{};
    if (wav_parse(in.p, in.n, &info)) {
      parsed++;
      // Must precede the summing loop: a range outside the input ends the test here instead of
      // being read.
      ASSERT_TRUE(inside(info.data, info.data_bytes, in)) << it;
      u64 sum = 0;
      for (u32 i = 0; i < info.data_bytes; i++) sum += info.data[i];  // touch every byte
      (void)sum;
    }
  }
  EXPECT_GT(parsed, 0u);
}

// Writes frames of up to 5,120 samples per channel, in slices of 20. For 5,300 samples in 2
// channels the first frame has 256 slices per channel and 8 + 32 + 4096 = 4136 bytes; the second
// has 180 samples, 9 slices per channel and 184 bytes.
std::vector<u8> qoa_seed(u32 samples, u32 channels, Rng& r) {
  std::vector<u8> v;
  put_text(v, "qoaf");
  put_be32(v, samples);
  for (u32 start = 0; start < samples; start += 5120) {
    const u32 n = std::min(5120u, samples - start), slices = (n + 19) / 20;
    v.push_back((u8)channels);
    v.push_back(0x00);
    v.push_back(0xAC);
    v.push_back(0x44);
    put_be16(v, n);
    put_be16(v, 8 + 16 * channels + 8 * slices * channels);
    for (u32 c = 0; c < channels; c++) {
      put_be64(v, 0);
      // The predictor's starting weights as four 16-bit values: 0, 0, -8192 and 16384. The word
      // before holds a zero history.
      put_be64(v, 0x00000000E0004000ull);
    }
    // Random words will do, since every bit pattern is a decodable slice.
    for (u32 i = 0; i < slices * channels; i++) put_be64(v, ((u64)r.next() << 32) | r.next());
  }
  return v;
}

TEST(MiscCodecFuzz, Qoa) {
  QuietLog quiet;
  Rng r{0x716f61};
  const std::vector<u8> seeds[3] = {qoa_seed(5300, 2, r), qoa_seed(700, 1, r), read_fixture("qoa_short_frames.qoa")};
  TestArena a;
  std::vector<i16> frame(5120 * 8);
  for (u32 it = 0; it < k_iterations; it++) {
    Exact in(mutate(seeds[it % 3], r));
    TempScope t = temp_begin(a.arena);
    u32 samples = 0, channels = 0, rate = 0;
    i16* all = qoa_decode_all(in.p, in.n, &a.alloc, &samples, &channels, &rate);
    if (all) {
      // The buffer holds frame_count x 5,120 samples per channel; nothing decoded beyond it.
      QoaDesc d;
      ASSERT_EQ(qoa_read_header(in.p, in.n, &d), 8u);
      // Rounds the declared count up to whole frames: 5,300 gives 2 x 5,120 = 10,240. The ull
      // suffix keeps the addition from wrapping for counts near the 32-bit limit.
      ASSERT_LE(samples, ((d.samples + 5119ull) / 5120) * 5120) << it;
    }
    temp_end(t);
    QoaStream st;
    if (qoa_stream_open(&st, in.p, in.n)) {
      // A mutated header can claim a huge number of frames, so the walk is capped at 64. The
      // stream results are not compared; this part exercises memory accesses.
      for (u32 guard = 0; guard < 64; guard++)
        if (!qoa_stream_decode_frame(&st, frame.data(), 5120)) break;
      if (st.frame_count > 1 && qoa_stream_seek_frame(&st, st.frame_count - 1))
        qoa_stream_decode_frame(&st, frame.data(), 5120);
    }
  }
}

std::vector<u8> zstd_frame_of(const std::vector<u8>& data) {
  std::vector<u8> out(ZSTD_compressBound(data.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// Mutated frames: the decoder agrees with the library's own one-shot decompression on every
// input (success means exactly the asked size, with the same bytes), reports the same content
// size, and never writes past the asked size. Every 16th round also compresses fresh data
// here and checks that it comes back whole, and that one byte more or less is refused.
TEST(MiscCodecFuzz, ZstdFrames) {
  QuietLog quiet;
  Rng r{0x7a7374};
  std::vector<u8> text;
  // A 21-character phrase repeated, with the character at every 331st position raised by one, so
  // the frame mixes long matches with literals.
  for (u32 i = 0; i < 3000; i++) text.push_back((u8)("zstd frame fuzz seed "[i % 21] + (i % 331 == 0)));
  const std::vector<u8> seed = zstd_frame_of(text);
  TestArena a;
  const u32 guard = 64;
  std::vector<u8> out, expect;
  u32 decoded = 0, refused = 0;
  for (u32 it = 0; it < k_iterations; it++) {
    Exact in(mutate(seed, r));
    const unsigned long long lib_size = ZSTD_getFrameContentSize(in.p, in.n);
    const u32 declared = zstd_content_size(in.p, in.n);
    const bool lib_has_size = lib_size != ZSTD_CONTENTSIZE_UNKNOWN && lib_size != ZSTD_CONTENTSIZE_ERROR &&
                              lib_size <= 0xFFFFFFFFull;
    ASSERT_EQ(declared, lib_has_size ? (u32)lib_size : 0u) << it;
    // Uses the declared size up to 1 MiB. Otherwise it falls back to the seed text's 3,000 bytes,
    // which bounds the allocation and still runs frames that declare no size.
    const u32 cap = declared && declared <= (1u << 20) ? declared : (u32)text.size();
    expect.assign(cap + 1, 0);
    const size_t lib = ZSTD_decompress(expect.data(), cap, in.p, in.n);
    const bool lib_ok = !ZSTD_isError(lib) && lib == cap;
    out.assign(cap + guard, 0xEE);
    TempScope t = temp_begin(a.arena);
    const b32 ok = zstd_decode(out.data(), cap, in.p, in.n, &a.alloc);
    temp_end(t);
    ASSERT_EQ(ok != 0, lib_ok) << it;
    if (ok) {
      ASSERT_EQ(memcmp(out.data(), expect.data(), cap), 0) << it;
    }
    // Checked after refusals too, because a decoder may write output before it finds the error.
    for (u32 i = 0; i < guard; i++) ASSERT_EQ(out[cap + i], 0xEE) << it;
    (ok ? decoded : refused)++;

    if (it % 16 == 0) {
      std::vector<u8> data(r.below(5000));
      const u32 period = 1 + r.below(40);
      // About three bytes in four follow a short repeating pattern and the rest are random, so
      // both matches and literals occur.
      for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(r.below(4) ? i % period : r.next());
      const std::vector<u8> frame = zstd_frame_of(data);
      const u32 n = (u32)data.size();
      out.assign(n + guard, 0xEE);
      TempScope t2 = temp_begin(a.arena);
      ASSERT_TRUE(zstd_decode(out.data(), n, frame.data(), (u32)frame.size(), &a.alloc)) << it << " size " << n;
      ASSERT_TRUE(n == 0 || memcmp(out.data(), data.data(), n) == 0) << it;
      ASSERT_EQ(out[n], 0xEE) << it;
      EXPECT_FALSE(zstd_decode(out.data(), n + 1, frame.data(), (u32)frame.size(), &a.alloc)) << it;
      if (n > 0) {
        EXPECT_FALSE(zstd_decode(out.data(), n - 1, frame.data(), (u32)frame.size(), &a.alloc)) << it;
      }
      temp_end(t2);
    }
  }
  // Both outcomes occur, so the agreement above covered each.
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(MiscCodecFuzz, Zip) {
  QuietLog quiet;
  Rng r{0x7a6970};
  std::vector<std::vector<u8>> seeds = {read_fixture("zip_deflated.zip"), read_fixture("pyzip_mixed.zip"),
                                        read_fixture("zip_dir_step.zip")};
  // A small archive with a zstd entry, from the stored fixture's layout.
  {
    std::vector<u8> payload(2000);
    for (u32 i = 0; i < payload.size(); i++) payload[i] = (u8)(i * 7 / 13);
    std::vector<u8> z = zstd_frame_of(payload), v, dir;
    put_le32(v, 0x04034B50);
    put_le16(v, 20), put_le16(v, 0), put_le16(v, 93), put_le32(v, 0), put_le32(v, 0);
    put_le32(v, (u32)z.size()), put_le32(v, (u32)payload.size()), put_le16(v, 1), put_le16(v, 0);
    v.push_back('z');
    v.insert(v.end(), z.begin(), z.end());
    put_le32(dir, 0x02014B50);
    put_le16(dir, 0x031E), put_le16(dir, 20), put_le16(dir, 0), put_le16(dir, 93), put_le32(dir, 0), put_le32(dir, 0);
    put_le32(dir, (u32)z.size()), put_le32(dir, (u32)payload.size()), put_le16(dir, 1), put_le16(dir, 0);
    put_le16(dir, 0), put_le16(dir, 0), put_le16(dir, 0), put_le32(dir, 0), put_le32(dir, 0);
    dir.push_back('z');
    // Taken before the directory is appended: the end record stores this offset.
    const u32 at = (u32)v.size();
    v.insert(v.end(), dir.begin(), dir.end());
    put_le32(v, 0x06054B50), put_le16(v, 0), put_le16(v, 0), put_le16(v, 1), put_le16(v, 1);
    put_le32(v, (u32)dir.size()), put_le32(v, at), put_le16(v, 0);
    seeds.push_back(v);
  }
  TestArena a;
  u32 opened = 0, extracted = 0;
  std::vector<u8> out;
  for (u32 it = 0; it < k_iterations; it++) {
    Exact in(mutate(seeds[it % seeds.size()], r));
    TempScope t = temp_begin(a.arena);
    ZipArchive z;
    if (zip_open(in.p, in.n, &z, &a.alloc)) {
      opened++;
      for (u32 i = 0; i < z.entry_count; i++) {
        const ZipEntry& e = z.entries[i];
        // A mutated size field can claim gigabytes, so larger entries are not extracted.
        if (e.size > (8u << 20)) continue;
        // zip_extract is given no capacity, so the extra byte reveals a write past the entry's
        // declared size.
        out.assign((size_t)e.size + 1, 0xEE);
        extracted += zip_extract(&z, &e, out.data());
        ASSERT_EQ(out[e.size], 0xEE) << it;
      }
    }
    temp_end(t);
  }
  EXPECT_GT(opened, 0u);
  EXPECT_GT(extracted, 0u);
}

}  // namespace
