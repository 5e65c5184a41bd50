// The image decoding entry: sniffing, refusals, orientation, flip, the EXIF reader and the
// per-thread choice of CPU-level build.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codecs/image_decode.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "os/os_cpu.h"

namespace {

// Checks the image entry points against small inputs built in memory, with expected values written
// out or computed independently of the decoder. The format table covers sniffing and the errors of
// a refused decode; the pixel tests give each pixel a distinct value, so a misplaced one shows.
// The EXIF cases use blocks assembled by a small TIFF builder. The dispatch test changes the
// process environment and a forced level, both of which it must put back before it ends.
typedef std::vector<u8> Bytes;

TEST(ImageDecode, SniffAndRefusals) {
  const struct {
    Bytes data;
    ImageFormat format;
  } cases[] = {
      {{}, IMAGE_FORMAT_UNKNOWN},
      {{'#'}, IMAGE_FORMAT_UNKNOWN},
      {{'#', '?'}, IMAGE_FORMAT_HDR},
      {{0xFF, 0xD8, 0x00}, IMAGE_FORMAT_UNKNOWN},
      {{0xFF, 0xD8, 0xFF}, IMAGE_FORMAT_JPEG},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, IMAGE_FORMAT_UNKNOWN},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, IMAGE_FORMAT_WEBP},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, IMAGE_FORMAT_PNG},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, IMAGE_FORMAT_UNKNOWN},
  };
  // Every row must fail to decode, even those with a known signature, because nothing valid
  // follows it. JPEG and WebP rows need only some error text.
  for (auto& c : cases) {
    EXPECT_EQ(image_sniff_format(c.data.data(), c.data.size()), c.format) << c.data.size();
    ImageDecodeInfo info;
    // Filling the struct with junk proves that a refused decode sets the checked fields itself and
    // does not rely on a zeroed struct.
    memset(&info, 0xCD, sizeof(info));
    u8* px = image_decode_rgba8(c.data.data(), c.data.size(), nullptr, &info);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(info.format, (u32)c.format);
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.orientation, 1u);
    EXPECT_EQ(info.note, nullptr);
    ASSERT_NE(info.error, nullptr);
    if (c.format == IMAGE_FORMAT_UNKNOWN) {
      EXPECT_STREQ(info.error, "image: unrecognized format (not PNG, JPEG, WebP or Radiance HDR)");
    } else if (c.format == IMAGE_FORMAT_HDR) {
      EXPECT_STREQ(info.error, "image: Radiance HDR holds float pixels; decode it with image_decode_rgbaf32");
    } else if (c.format == IMAGE_FORMAT_PNG) {
      EXPECT_STREQ(info.error, "png: IHDR missing or not first");
    }
  }
}

// Packs a position into one value, so px(2, 1) is 0x00010002 and a wrong pixel tells where it came
// from.
u32 px(u32 x, u32 y) { return (y << 16) | x; }

TEST(ImageDecode, OrientPixelsMatchesTable) {
  const u32 w = 3, h = 2;
  std::vector<u32> src(w * h);
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) src[y * w + x] = px(x, y);
  // 0 and 9 lie outside the EXIF range of 1 to 8 and must behave like 1, a plain copy.
  for (u32 o = 0; o <= 9; o++) {
    const bool swap = o >= 5 && o <= 8;
    const u32 dw = swap ? h : w, dh = swap ? w : h;
    // No source pixel has this value, so a destination pixel left unwritten fails the comparison.
    std::vector<u32> dst(w * h, 0xDEADBEEF);
    image_orient_pixels(src.data(), w, h, o, dst.data());
    for (u32 y = 0; y < dh; y++)
      for (u32 x = 0; x < dw; x++) {
        u32 sx = x, sy = y;
        // Maps a destination position back to its source. For orientation 6 the 3 x 2 image
        // becomes 2 x 3, and destination (0, 0) reads source (0, 1), the bottom left corner.
        switch (o) {
          case 2: sx = w - 1 - x; break;
          case 3: sx = w - 1 - x; sy = h - 1 - y; break;
          case 4: sy = h - 1 - y; break;
          case 5: sx = y; sy = x; break;
          case 6: sx = y; sy = h - 1 - x; break;
          case 7: sx = w - 1 - y; sy = h - 1 - x; break;
          case 8: sx = w - 1 - y; sy = x; break;
        }
        EXPECT_EQ(dst[y * dw + x], px(sx, sy)) << "orientation " << o << " at " << x << "," << y;
      }
  }
}

TEST(ImageDecode, ApplyOrientation) {
  ImageDecodeOptions on{1, 0}, off{0, 0};
  ImageDecodeInfo info{};
  info.width = 3;
  info.height = 2;
  info.orientation = 6;
  u8* pixels = (u8*)os_alloc(24);
  for (u32 i = 0; i < 6; i++) ((u32*)pixels)[i] = i;
  EXPECT_EQ(image_apply_orientation(pixels, &off, &info), pixels);
  // The call may return a different buffer, so from here on only turned is used and freed.
  u8* turned = image_apply_orientation(pixels, &on, &info);
  ASSERT_NE(turned, nullptr);
  EXPECT_EQ(info.width, 2u);
  EXPECT_EQ(info.height, 3u);
  // The orientation keeps its value after the turn while width and height are swapped. A second
  // call with the same info would therefore turn the image again, which is why the test sets 1
  // before the next call.
  EXPECT_EQ(info.orientation, 6u);
  EXPECT_EQ(((u32*)turned)[0], 3u);  // source (0, 1)
  EXPECT_EQ(((u32*)turned)[1], 0u);  // source (0, 0)
  info.orientation = 1;
  EXPECT_EQ(image_apply_orientation(turned, &on, &info), turned);
  image_free(turned, &info);
}

TEST(ImageDecode, FlipVertical) {
  u32 one[4] = {1, 2, 3, 4};
  image_flip_vertical((u8*)one, 4, 1);
  EXPECT_EQ(one[0], 1u);
  EXPECT_EQ(one[3], 4u);
  u32 three[6] = {1, 2, 3, 4, 5, 6};
  image_flip_vertical((u8*)three, 2, 3);
  const u32 want[6] = {5, 6, 3, 4, 1, 2};
  EXPECT_EQ(0, memcmp(three, want, sizeof(want)));
  // A row far wider than the scratch of a thread without lanes.
  const u32 w = 5000, h = 5;
  std::vector<u32> big(w * h);
  for (u32 i = 0; i < w * h; i++) big[i] = i;
  // A new std::thread has no lane bound, and one row here is 5000 x 4 = 20,000 bytes.
  std::thread([&] { image_flip_vertical((u8*)big.data(), w, h); }).join();
  for (u32 y = 0; y < h; y++) EXPECT_EQ(big[y * w + 17], (h - 1 - y) * w + 17);
}

// Builds a TIFF header and one directory at offset 8, with entries given as tag, type, count and
// value. A nonzero declared replaces the real entry count, to claim more entries than the block
// holds.
Bytes tiff(bool big, std::vector<std::array<u32, 4>> entries, u32 declared = 0) {
  Bytes b;
  auto p16 = [&](u32 v) {
    if (big) b.insert(b.end(), {(u8)(v >> 8), (u8)v});
    else b.insert(b.end(), {(u8)v, (u8)(v >> 8)});
  };
  auto p32 = [&](u32 v) {
    if (big) b.insert(b.end(), {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v});
    else b.insert(b.end(), {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)});
  };
  b.push_back(big ? 'M' : 'I');
  b.push_back(big ? 'M' : 'I');
  p16(42);
  p32(8);
  p16(declared ? declared : (u32)entries.size());
  for (auto& e : entries) {
    p16(e[0]);
    p16(e[1]);
    p32(e[2]);
    // A 16-bit value occupies the first two bytes of the four-byte field in either byte order, so
    // big-endian 8 is 00 08 00 00. Writing it as one 32-bit number would put it in the wrong half.
    p16(e[3]);
    p16(0);
  }
  return b;
}

TEST(ImageDecode, ExifOrientation) {
  // The reader wants tag 0x0112 with type 3 and count 1, and passes over entries that differ. An
  // out-of-range value stops it, so 9 followed by a valid 2 gives 0, the answer for no
  // orientation.
  const struct {
    const char* name;
    Bytes block;
    u32 want;
  } cases[] = {
      {"little-endian 6", tiff(false, {{0x0112, 3, 1, 6}}), 6},
      {"big-endian 8 after other tags", tiff(true, {{0x0100, 3, 1, 640}, {0x0112, 3, 1, 8}}), 8},
      {"LONG entry skipped", tiff(false, {{0x0112, 4, 1, 3}, {0x0112, 3, 1, 5}}), 5},
      {"count 2 skipped", tiff(true, {{0x0112, 3, 2, 3}}), 0},
      {"value 9 ends the search", tiff(false, {{0x0112, 3, 1, 9}, {0x0112, 3, 1, 2}}), 0},
      {"entries past the end", tiff(false, {{0x0112, 3, 1, 3}}, 40), 3},
      {"bad magic", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, 0},
      {"bad byte order", Bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, 0},
      {"IFD past the end", Bytes{'I', 'I', 42, 0, 9, 0, 0, 0, 0}, 0},
      {"too short", Bytes{'I', 'I', 42, 0, 8, 0, 0}, 0},
  };
  for (auto& c : cases) EXPECT_EQ(exif_read_orientation(c.block.data(), c.block.size()), c.want) << c.name;
  // An entry cut short is not read.
  Bytes cut = tiff(false, {{0x0100, 3, 1, 1}, {0x0112, 3, 1, 3}});
  // Two entries make 8 + 2 + 24 = 34 bytes. At 33 the second entry still has its value and lacks
  // just a padding byte, yet it must be ignored.
  cut.resize(cut.size() - 1);
  EXPECT_EQ(exif_read_orientation(cut.data(), cut.size()), 0u);
}

TEST(ImageDecode, CpuLevelDispatch) {
  // 99 is no valid level, so it shows whether the thread stored a result.
  u32 without = 99;
  std::thread([&] { without = image_cpu_dispatch_level(); }).join();
  EXPECT_EQ(without, 0u);

  const u32 detected = (u32)os_cpu_detect_level();
  const char* saved = getenv("QN_CPU_LEVEL");
  // Copied because setenv may invalidate the pointer from getenv; later saved serves just to tell
  // whether the variable was set.
  std::string saved_value = saved ? saved : "";
  for (const char* env : {"avx", "sse42", "avx2"}) {
    setenv("QN_CPU_LEVEL", env, 1);
    const u32 asked = std::string(env) == "sse42" ? 0 : std::string(env) == "avx" ? 1 : 2;
    u32 level = 99, again = 99, cache = 0;
    // Each value gets a new thread and a newly created context, since the level is kept in the
    // context. The join lets the static context be reused by the next round.
    std::thread([&] {
      static ThreadContext ctx;
      tctx_create(&ctx, 127, 128, nullptr, nullptr, QN_MB(1), QN_KB(64));
      tctx_bind_lane(&ctx);
      level = image_cpu_dispatch_level();
      cache = ctx.cpu_level_cache;
      setenv("QN_CPU_LEVEL", "sse42", 1);  // read once per context: no effect now
      again = image_cpu_dispatch_level();
      // Unbound before its arenas are destroyed, so the thread never has a lane with dead arenas.
      tctx_bind_lane(nullptr);
      arena_destroy(ctx.temp_arenas[0]);
      arena_destroy(ctx.temp_arenas[1]);
    }).join();
    // The variable can lower the level but not raise it above the machine's: asking for 2 where 1
    // is detected gives 1.
    const u32 want = asked < detected ? asked : detected;
    EXPECT_EQ(level, want) << env;
    EXPECT_EQ(again, want) << env;
    // The cache stores the level plus one, so level 0 is kept as 1 and differs from a zeroed
    // field.
    EXPECT_EQ(cache, want + 1) << env;
  }
  if (saved) setenv("QN_CPU_LEVEL", saved_value.c_str(), 1);
  else unsetenv("QN_CPU_LEVEL");

  // Forcing overrides both the detected level and the missing lane. It is harmless on a lesser
  // machine here because the test just asks for the level and decodes nothing; -1 ends the
  // forcing.
  image_test_force_cpu_level(2);
  EXPECT_EQ(image_cpu_dispatch_level(), 2u);
  image_test_force_cpu_level(-1);
  // With a lane bound, the result would depend on the environment and the machine, so 0 is
  // expected only without one.
  if (!tctx_lane()) {
    EXPECT_EQ(image_cpu_dispatch_level(), 0u);
  }
}

}  // namespace
