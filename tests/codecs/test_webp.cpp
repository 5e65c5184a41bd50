// WebP decoding: byte equality with libwebp's RGBA output over lossless, lossy and lossy-with-
// alpha files that its encoder makes from seeded synthetic pictures, each CPU-level build;
// hand-made bitstreams for colour cache limits, sparse group numbers and predictor details; the
// colour conversion and edge filter on single values; the messages of damaged files; page
// release on failure; a seeded mutation run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/image_decode.h"
#include "codecs/webp_decode.h"
#include "codecs/webp_decoder.h"
#include "os/os_cpu.h"
#include "image_level.h"
#include "support/test_files.h"

namespace {

typedef std::vector<u8> Bytes;



// ---- synthetic pictures and the encoder -----------------------------------------------------------

enum PictureKind { SMOOTH, NOISY_ALPHA, TRANSPARENT_HOLES, ALPHA_STEPS };

// RGBA: gradients, a disc and noise; colours > 0 restricts the picture to that many colours.
Bytes synthetic_rgba(u32 w, u32 h, u32 seed, PictureKind kind, u32 colours = 0) {
  // The raw generator output is used without a standard distribution, whose results may differ
  // between libraries, so a seed keeps naming the same picture.
  std::mt19937 rng(seed);
  Bytes px((size_t)w * h * 4);
  std::vector<u32> palette;
  // SMOOTH palette entries are forced opaque; the other kinds take their alpha from the same
  // random draw. The per-kind alpha rules further down do not reach palette pictures, because that
  // branch ends in continue.
  for (u32 i = 0; i < colours; i++) palette.push_back(rng() | (kind == SMOOTH ? 0xff000000u : 0u));
  const u32 cx = rng() % (w + 1), cy = rng() % (h + 1), rad = 1 + rng() % (w / 2 + 2);
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) {
      u8* p = &px[((size_t)y * w + x) * 4];
      // x - cx wraps when x is left of the centre, but its square is still right modulo 2^32: 3 -
      // 5 wraps to 0xFFFFFFFE, whose square is 4.
      const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad;
      if (colours) {
        // Cells of 3 x 2 pixels step through the palette, which gives the encoder repeats to refer
        // back to; about one pixel in eleven breaks the pattern with a random entry.
        const u32 c = palette[((x / 3 + y / 2) * 7 + (disc ? 1 : 0) + (rng() % 11 == 0 ? rng() : 0)) % colours];
        p[0] = (u8)(c >> 16), p[1] = (u8)(c >> 8), p[2] = (u8)c, p[3] = (u8)(c >> 24);
        continue;
      }
      // The cast wraps on purpose of the arithmetic: with w = 300 the last column has 253, and
      // inside the disc 253 + 60 = 313 is stored as 57, a hard edge within the gradient.
      p[0] = (u8)(x * 255 / (w + 1) + (disc ? 60 : 0));
      p[1] = (u8)(y * 255 / (h + 1) + (rng() % 5));
      p[2] = (u8)((x + y) * 3 + (kind == SMOOTH ? 0 : rng() % 40));
      // Both the disc and the background stay at 128 or more here, so without a palette alpha 0
      // comes from the two rules below.
      p[3] = kind == SMOOTH ? 255 : (u8)(disc ? 128 + (x & 63) : 255 - (y & 127));
      if (kind == TRANSPARENT_HOLES && (x + 2 * y) % 7 == 0) p[3] = 0;
      // The steps are 0, 127 and 254, so no pixel of this kind is fully opaque.
      if (kind == ALPHA_STEPS) p[3] = (u8)(((x / 4 + y / 3) % 3) * 127);  // three levels: a palette
    }
  return px;
}

// The writer callback that both encode helpers install. libwebp may call it several times for one
// picture, so it appends; custom_ptr must point to a Bytes that outlives WebPEncode. Returning 0
// would abort the encode.
int write_to_vector(const uint8_t* data, size_t size, const WebPPicture* picture) {
  Bytes* out = (Bytes*)picture->custom_ptr;
  out->insert(out->end(), data, data + size);
  return 1;
}

// The encoder's lossless mode at a compression level (0-9, as the command line's -z).
Bytes encode_lossless(const Bytes& rgba, u32 w, u32 h, int level, bool exact) {
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  // The preset adjusts an initialised config, so it comes after WebPConfigInit. exact is set last:
  // without it the encoder may change the colour of pixels whose alpha is 0.
  EXPECT_TRUE(WebPConfigLosslessPreset(&config, level));
  config.exact = exact ? 1 : 0;
  WebPPicture pic;
  EXPECT_TRUE(WebPPictureInit(&pic));
  // use_argb, width and height must be set before the import, which reads them to choose and size
  // the planes it fills. With use_argb the pixels stay RGB, as lossless coding needs.
  pic.use_argb = 1;
  pic.width = (int)w;
  pic.height = (int)h;
  EXPECT_TRUE(WebPPictureImportRGBA(&pic, rgba.data(), (int)w * 4));
  Bytes out;
  pic.writer = write_to_vector;
  pic.custom_ptr = &out;
  EXPECT_TRUE(WebPEncode(&config, &pic)) << "encoder error " << pic.error_code;
  WebPPictureFree(&pic);
  return out;
}

// Decodes with libwebp to get the expected bytes. The library's buffer is copied and then released
// with WebPFree; a refused file records a failure and returns an empty vector.
Bytes oracle_rgba(const Bytes& file, int* w, int* h) {
  uint8_t* px = WebPDecodeRGBA(file.data(), file.size(), w, h);
  EXPECT_NE(px, nullptr);
  if (!px) return Bytes();
  Bytes out(px, px + (size_t)*w * *h * 4);
  WebPFree(px);
  return out;
}

// Owns the pixels of one webp_decode call and frees them at the end of the scope. Do not copy it,
// since both copies would free the same px. px is null after a refusal, and info.error may then
// hold the message.
struct WebpDecoded {
  ImageDecodeInfo info = {};
  u8* px = nullptr;
  // f is only borrowed during construction. Some tests pass a temporary, so neither px nor
  // info.error may depend on its bytes afterwards.
  explicit WebpDecoded(const Bytes& f) { px = webp_decode(f.data(), f.size(), &info); }
  ~WebpDecoded() {
    if (px) {
      // image_free receives info, so the format is filled in first; this type calls the WebP
      // decoder directly and not through image_decode_rgba8.
      info.format = IMAGE_FORMAT_WEBP;
      image_free(px, &info);
    }
  }
  // A failed decode gives an empty vector, which lets the mutation run compare refusals and
  // pictures in the same way.
  Bytes pixels() const { return px ? Bytes(px, px + (size_t)info.width * info.height * 4) : Bytes(); }
};

// Decodes with every build the processor runs and expects the oracle's bytes.
void expect_matches_oracle(const Bytes& file, const std::string& what) {
  int w = 0, h = 0;
  const Bytes want = oracle_rgba(file, &w, &h);
  for (u32 level = 0; level < 3; level++) {
    if (!level_runs(level)) continue;
    // The guard lives for one pass of the loop, so each decode runs under its own level. A failed
    // ASSERT below leaves this helper but not the calling test, which goes on to its next case.
    LevelGuard guard((i32)level);
    WebpDecoded d(file);
    ASSERT_NE(d.px, nullptr) << what << " level " << level << ": " << (d.info.error ? d.info.error : "");
    ASSERT_EQ(d.info.width, (u32)w) << what;
    ASSERT_EQ(d.info.height, (u32)h) << what;
    const Bytes got = d.pixels();
    ASSERT_TRUE(got == want) << what << " level " << level;
  }
}

// The encoder's lossy mode with the settings the command line offers, and a few it lacks.
struct LossySettings {
  // These defaults equal the ones WebPConfigInit sets, so a case that edits one field differs from
  // the library's normal encode in that field alone.
  float quality = 75;
  int segments = 4;
  int filter_strength = 60;
  int strong = 1;  // 0: the simple filter
  int sharpness = 0;
  int partitions = 0;  // log2 of the token partitions
  // 0 stores the alpha plane raw, 1 compresses it as a lossless stream.
  int alpha_method = 1;
  // 0 is no prediction filter, 1 the fast choice and 2 the best choice.
  int alpha_filter = 1;
  // Below 100 the encoder reduces the number of alpha levels before it stores the plane.
  int alpha_quality = 100;
};

Bytes encode_lossy(const Bytes& rgba, u32 w, u32 h, const LossySettings& s, bool keep_alpha) {
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.quality = s.quality;
  config.segments = s.segments;
  config.filter_strength = s.filter_strength;
  config.filter_type = s.strong;
  config.filter_sharpness = s.sharpness;
  config.partitions = s.partitions;
  config.alpha_compression = s.alpha_method;
  config.alpha_filtering = s.alpha_filter;
  config.alpha_quality = s.alpha_quality;
  // The fields above are assigned unchecked, so a value out of range is reported here and not just
  // as a failed encode.
  EXPECT_TRUE(WebPValidateConfig(&config));
  WebPPicture pic;
  EXPECT_TRUE(WebPPictureInit(&pic));
  pic.width = (int)w;
  pic.height = (int)h;
  // RGBX ignores the fourth byte and gives an opaque picture, whatever alpha the synthetic pixels
  // carry. use_argb is left at 0, so either import converts to YUV; the source pixels can then no
  // longer serve as the expected output.
  if (keep_alpha) {
    EXPECT_TRUE(WebPPictureImportRGBA(&pic, rgba.data(), (int)w * 4));
  } else {
    EXPECT_TRUE(WebPPictureImportRGBX(&pic, rgba.data(), (int)w * 4));
  }
  Bytes out;
  pic.writer = write_to_vector;
  pic.custom_ptr = &out;
  EXPECT_TRUE(WebPEncode(&config, &pic)) << "encoder error " << pic.error_code;
  WebPPictureFree(&pic);
  return out;
}

// ---- hand-made lossless streams -----------------------------------------------------------------

struct WebpBitWriter {
  Bytes bytes;
  u32 used = 0;
  // Writes the low n bits of value, lowest first, filling each byte from bit 0: put(5, 3) on an
  // empty writer sets bits 0 and 2. A zero byte is added whenever used is a multiple of 8, so an
  // unfinished last byte is padded with zeros. n may be at most 32.
  void put(u32 value, u32 n) {
    for (u32 i = 0; i < n; i++) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= (u8)(((value >> i) & 1) << (used % 8));
      used++;
    }
  }
  // The 5-byte lossless header: signature, width and height less one in 14 bits each, the alpha
  // hint and a 3-bit version, 40 bits in all. w and h must lie between 1 and 16384.
  void header(u32 w, u32 h, u32 alpha = 0, u32 version = 0) {
    put(0x2F, 8), put(w - 1, 14), put(h - 1, 14), put(alpha, 1), put(version, 3);
  }
  // A simple code of one symbol (no bits per use).
  void one_symbol(u32 symbol) {
    // The first bit marks a simple code and the second says it has one symbol. The next tells
    // whether the symbol takes 1 bit or 8, so one_symbol(1) writes 1, 0, 0, 1. Symbols must be
    // below 256.
    put(1, 1), put(0, 1);
    if (symbol < 2) {
      put(0, 1), put(symbol, 1);
    } else {
      put(1, 1), put(symbol, 8);
    }
  }
  // A simple code of two symbols a < b: a reads as bit 0, b as bit 1.
  void two_symbols(u32 a, u32 b) { put(1, 1), put(1, 1), put(1, 1), put(a, 8), put(b, 8); }
  // Five one-symbol codes: every pixel of the group is this colour, no bits read.
  void constant_group(u32 argb) {
    // The format fixes the order of a group's codes as green, red, blue, alpha, distance. For
    // 0x80402010 the symbols are 0x20, 0x40, 0x10, 0x80 and 0.
    one_symbol((argb >> 8) & 0xff), one_symbol((argb >> 16) & 0xff), one_symbol(argb & 0xff), one_symbol(argb >> 24),
        one_symbol(0);
  }
};

// The size field counts the bytes after itself, so it is the total less 8. The chunks must already
// carry their pad bytes, as chunk() leaves them.
Bytes riff_wrap(const Bytes& chunks) {
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  out.insert(out.end(), chunks.begin(), chunks.end());
  const u32 riff = (u32)out.size() - 8;
  for (int i = 0; i < 4; i++) out[4 + i] = (u8)(riff >> (8 * i));
  return out;
}

// The size field holds the unpadded length, while an odd payload gets a zero byte after it: 5
// bytes make a chunk of 8 + 5 + 1 = 14.
Bytes chunk(const char* tag, const Bytes& payload) {
  Bytes out(tag, tag + 4);
  const u32 n = (u32)payload.size();
  for (int i = 0; i < 4; i++) out.push_back((u8)(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  if (n & 1) out.push_back(0);
  return out;
}

// The payload is one flag byte, three zero bytes, then canvas width and height less one in 24 bits
// each. The tests use flag 0x10 for alpha and 0x02 for animation.
Bytes vp8x(u32 flags, u32 w, u32 h) {
  Bytes p(10, 0);
  p[0] = (u8)flags;
  for (int i = 0; i < 3; i++) p[4 + i] = (u8)((w - 1) >> (8 * i)), p[7 + i] = (u8)((h - 1) >> (8 * i));
  return chunk("VP8X", p);
}

u32 read_le32_of(const Bytes& b, size_t at) {
  return b[at] | (u32)b[at + 1] << 8 | (u32)b[at + 2] << 16 | (u32)b[at + 3] << 24;
}

void set_le32_of(Bytes& b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = (u8)(v >> (8 * i));
}

// Two frames through the command-line animation tool, in a private folder.
Bytes img2webp_animation() {
  // mkdtemp writes the folder's real name over the X characters, so this has to be a writable
  // array and not a pointer to a literal.
  char tmpl[] = "/tmp/qn_webp_test_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  if (!dir) return Bytes();
  const std::string base = dir;
  for (int frame = 0; frame < 2; frame++) {
    // f closes at the end of each pass, so both pictures are fully written before the command
    // reads them.
    std::ofstream f(base + "/f" + std::to_string(frame) + ".ppm", std::ios::binary);
    f << "P6\n4 3\n255\n";
    for (int i = 0; i < 12; i++) f.put((char)(frame * 90 + i * 7)).put((char)(i * 20)).put((char)(200 - i));
  }
  const std::string cmd =
      "img2webp -loop 0 " + base + "/f0.ppm " + base + "/f1.ppm -o " + base + "/anim.webp >/dev/null 2>&1";
  // The shell also returns nonzero when img2webp is not installed, so the caller fails without the
  // tool and is not skipped.
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  Bytes out = read_whole_file<Bytes>(base + "/anim.webp");
  std::filesystem::remove_all(base);
  return out;
}

// Gives an empty string for a file that decodes and a placeholder for a refusal without a message.
// The text is copied into the result before d is destroyed.
std::string decode_error(const Bytes& f) {
  WebpDecoded d(f);
  return d.px ? "" : (d.info.error ? d.info.error : "(no message)");
}

}  // namespace

// ---- lossless files from the encoder ---------------------------------------------------------------

TEST(WebpLossless, MatchesLibwebpAtEveryCompressionLevel) {
  const Bytes rgba = synthetic_rgba(61, 37, 11, NOISY_ALPHA);
  for (int z = 0; z <= 9; z++) expect_matches_oracle(encode_lossless(rgba, 61, 37, z, false), "z" + std::to_string(z));
}

TEST(WebpLossless, PalettesShapesAndTransparency) {
  struct Case {
    u32 w, h, colours;
    PictureKind kind;
    bool exact;
    int z;
  };
  // The palette sizes sit on both sides of the format's packing steps: up to 2 colours put 8
  // pixels in a byte, up to 4 put 4, up to 16 put 2, and 17 need a byte each. 300 is more than the
  // 256 a palette can hold. Most widths do not fill the last packed byte.
  const Case cases[] = {
      {40, 20, 2, SMOOTH, false, 6},
      {41, 19, 3, SMOOTH, false, 6},
      {43, 21, 4, SMOOTH, false, 6},
      {37, 23, 16, NOISY_ALPHA, false, 6},
      {39, 22, 17, NOISY_ALPHA, false, 6},
      {64, 64, 300, SMOOTH, false, 6},
      {45, 30, 0, TRANSPARENT_HOLES, true, 5},
      {45, 30, 0, TRANSPARENT_HOLES, false, 5},
      {1, 57, 0, NOISY_ALPHA, false, 9},
      {1, 40, 3, SMOOTH, false, 6},
      {70, 33, 0, SMOOTH, false, 3},
      {70, 33, 0, NOISY_ALPHA, false, 0},
      {1, 1, 0, SMOOTH, false, 6},
      {300, 17, 0, NOISY_ALPHA, false, 8},
  };
  u32 seed = 100;
  for (const Case& c : cases) {
    // Each case takes the next seed, so a case inserted in the middle changes the pictures of
    // those after it.
    const Bytes rgba = synthetic_rgba(c.w, c.h, seed++, c.kind, c.colours);
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " colours " + std::to_string(c.colours) +
                             (c.exact ? " exact" : "");
    expect_matches_oracle(encode_lossless(rgba, c.w, c.h, c.z, c.exact), what);
  }
}

TEST(WebpLossless, ExactKeepsColourUnderTransparency) {
  const Bytes rgba = synthetic_rgba(45, 30, 7, TRANSPARENT_HOLES);
  const Bytes file = encode_lossless(rgba, 45, 30, 5, true);
  WebpDecoded d(file);
  ASSERT_NE(d.px, nullptr);
  EXPECT_EQ(d.info.has_alpha, 1u);
  // With exact set, even colours under alpha 0 survive, so the source picture itself is the
  // expected result and no oracle is needed.
  EXPECT_TRUE(d.pixels() == rgba);
}

TEST(WebpLossless, WideImageSlidesItsWindowAndTallImageIsHeldWhole) {
  // 16,383 columns keep a window of 168 rows, so 200 rows slide it; 1,000 x 2,146 fits whole.
  const Bytes wide = synthetic_rgba(16383, 200, 5, NOISY_ALPHA);
  expect_matches_oracle(encode_lossless(wide, 16383, 200, 1, false), "16383x200");
  const Bytes tall = synthetic_rgba(1000, 2146, 6, SMOOTH, 0);
  expect_matches_oracle(encode_lossless(tall, 1000, 2146, 0, false), "1000x2146");
}

TEST(WebpLossless, BareBitstreamAndAlphaChunkBeforeLossless) {
  const Bytes rgba = synthetic_rgba(23, 18, 3, NOISY_ALPHA);
  const Bytes file = encode_lossless(rgba, 23, 18, 6, false);
  int w = 0, h = 0;
  const Bytes want = oracle_rgba(file, &w, &h);
  ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
  // The RIFF header takes 12 bytes and the chunk's tag and size 8 more, so the bitstream starts at
  // 20.
  const Bytes bare(file.begin() + 20, file.end());
  {
    WebpDecoded d(bare);
    ASSERT_NE(d.px, nullptr) << d.info.error;
    EXPECT_TRUE(d.pixels() == want);
  }
  // An opaque lossless stream after an ALPH chunk: alpha is declared, the stream gives the pixels.
  const Bytes opaque_rgba = synthetic_rgba(23, 18, 4, SMOOTH);
  const Bytes opaque = encode_lossless(opaque_rgba, 23, 18, 6, false);
  const Bytes vp8l(opaque.begin() + 12, opaque.end());
  // One header byte and 23 x 18 zero samples: a raw plane that is transparent throughout. If it
  // were applied to the lossless pixels, the comparison with opaque_rgba would fail.
  const Bytes alph = chunk("ALPH", Bytes(23 * 18 + 1, 0));
  Bytes chunks = vp8x(0x10, 23, 18);
  chunks.insert(chunks.end(), alph.begin(), alph.end());
  chunks.insert(chunks.end(), vp8l.begin(), vp8l.end());
  WebpDecoded d(riff_wrap(chunks));
  ASSERT_NE(d.px, nullptr) << d.info.error;
  EXPECT_EQ(d.info.has_alpha, 1u);
  EXPECT_TRUE(d.pixels() == opaque_rgba);
  // Through the image entry, which sniffs the RIFF form.
  ImageDecodeInfo info = {};
  // This entry fills in info.format itself, so image_free can take info unchanged.
  u8* px = image_decode_rgba8(file.data(), file.size(), nullptr, &info);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(info.format, (u32)IMAGE_FORMAT_WEBP);
  EXPECT_TRUE(Bytes(px, px + w * h * 4) == want);
  image_free(px, &info);
}

// ---- hand-made streams ----------------------------------------------------------------------------

TEST(WebpLossless, ColourCacheBitsElevenAcceptedTwelveRefused) {
  for (u32 bits : {11u, 12u}) {
    WebpBitWriter b;
    b.header(3, 2);
    b.put(0, 1);                  // no transform
    // The cache size is written as its number of bits, so 11 stands for 2048 entries. Since the
    // pixel codes that follow have one symbol each, the two streams differ in this field alone.
    b.put(1, 1), b.put(bits, 4);  // colour cache
    b.put(0, 1);                  // no entropy image
    b.constant_group(0x80402010u);
    const std::string error = decode_error(b.bytes);
    if (bits == 11) {
      WebpDecoded d(b.bytes);
      ASSERT_NE(d.px, nullptr) << error;
      // Output is R, G, B, A. header() left the alpha hint at 0, yet alpha 0x80 is expected: it
      // comes from the alpha code and not from the hint.
      const Bytes want = {0x40, 0x20, 0x10, 0x80};
      for (u32 i = 0; i < 6; i++) EXPECT_TRUE(Bytes(d.px + 4 * i, d.px + 4 * i + 4) == want) << i;
    } else {
      EXPECT_EQ(error, "webp: corrupt VP8L data");
    }
  }
}

TEST(WebpLossless, SparseGroupNumbersWithAndWithoutRenumbering) {
  // 200 tiles of 4 x 4: tile 199 names the last group, every other tile group 0. 200 groups are
  // read as they are; 201 are renumbered and the unused numbers only validated.
  for (u32 groups : {200u, 201u}) {
    WebpBitWriter b;
    b.header(800, 4);
    b.put(0, 1), b.put(0, 1);  // no transform, no colour cache
    // The tile size is stored as its log2 less 2, so 0 means 4 pixels, and 800 x 4 makes one row
    // of 200 tiles.
    b.put(1, 1), b.put(0, 3);  // entropy image, 4 x 4 tiles
    b.put(0, 1);               // its own colour cache: none
    // A tile's group number is read from the red and green channels of the entropy image. Red is
    // constant 0, and green is 0 or groups - 1, which is 199 or 200 and still fits in 8 bits.
    b.two_symbols(0, groups - 1), b.one_symbol(0), b.one_symbol(0), b.one_symbol(0), b.one_symbol(0);
    for (u32 i = 0; i < 200; i++) b.put(i == 199 ? 1 : 0, 1);
    // The highest number used sets how many groups the stream must hold, so the unused ones are
    // written too. They get a third colour, which would show up if a tile were mapped to one of
    // them.
    for (u32 g = 0; g < groups; g++)
      b.constant_group(g == 0 ? 0xff112233u : g == groups - 1 ? 0xff445566u : 0xff778899u);
    WebpDecoded d(b.bytes);
    ASSERT_NE(d.px, nullptr) << groups << ": " << decode_error(b.bytes);
    for (u32 y = 0; y < 4; y++)
      for (u32 x : {0u, 5u, 795u, 796u, 799u}) {
        const u8* p = d.px + (y * 800 + x) * 4;
        const bool last_tile = x >= 796;
        EXPECT_EQ(p[0], last_tile ? 0x44 : 0x11) << groups << " " << x;
        EXPECT_EQ(p[2], last_tile ? 0x66 : 0x33) << groups << " " << x;
      }
  }
}

TEST(WebpLossless, BackwardReferencesAndStreamEnd) {
  // 4 x 3: four literal pixels, then one copy from distance code 1 (the pixel above). The green
  // code holds literal 7 and one length symbol, so it is a normal code: a code-length code of
  // the lengths 0 and 1, then one bit per symbol.
  auto build = [](u32 copy_symbol, u32 extra_bits_value) {
    WebpBitWriter b;
    b.header(4, 3);
    b.put(0, 1), b.put(0, 1), b.put(0, 1);
    // Normal green code: code-length code with lengths for symbols 0 and 1 (order 17, 18, 0, 1).
    b.put(0, 1);  // normal
    // The count is stored less 4. The format sends these lengths in a fixed order that begins 17,
    // 18, 0, 1, so four entries are just enough to reach the lengths 0 and 1.
    b.put(0, 4);  // 4 code-length code lengths: 17, 18, 0, 1
    b.put(0, 3), b.put(0, 3), b.put(1, 3), b.put(1, 3);
    b.put(0, 1);                                                                  // max symbols = alphabet
    // The alphabet is 256 literals and 24 length symbols, with no colour cache. Symbol 7 and the
    // copy symbol get length 1, and codes are given out in symbol order, so the literal is bit 0
    // and the copy bit 1.
    for (u32 s = 0; s < 280; s++) b.put(s == 7 || s == copy_symbol ? 1 : 0, 1);   // symbol 0 = bit 0, 1 = bit 1
    b.one_symbol(0x20), b.one_symbol(0x30), b.one_symbol(0xff), b.one_symbol(0);  // red, blue, alpha, distance 0
    for (int i = 0; i < 4; i++) b.put(0, 1);                                      // four literals of green 7
    b.put(1, 1);                                                                  // the copy
    const u32 symbol = copy_symbol - 256;
    // Length symbols 0 to 3 mean lengths 1 to 4 directly. From 4 on, (symbol - 2) >> 1 extra bits
    // follow: one for symbol 5, two for symbol 6.
    if (symbol >= 4) b.put(extra_bits_value, (symbol - 2) >> 1);
    return b.bytes;
  };
  // Length symbol 5 with extra bit 1: (3 << 1) + 1 + 1 = 8 pixels, rows 1 and 2.
  const Bytes ok = build(256 + 5, 1);
  WebpDecoded d(ok);
  ASSERT_NE(d.px, nullptr) << decode_error(ok);
  for (u32 i = 0; i < 12; i++) {
    EXPECT_EQ(d.px[4 * i + 0], 0x20);
    EXPECT_EQ(d.px[4 * i + 1], 7);
    EXPECT_EQ(d.px[4 * i + 2], 0x30);
  }
  // One pixel too long (length 9 via symbol 6 extra 0) runs past the image end.
  EXPECT_EQ(decode_error(build(256 + 6, 0)), "webp: corrupt VP8L data");
}

namespace webp_builds {
// Calls check(level, entry) with each CPU-level build's entry that this machine can run.
template <typename Fn, typename Check>
void each_build(Fn sse42, Fn avx, Fn avx2, Check check) {
  // The position in this array is the level number that level_runs takes, so the order must stay
  // sse42, avx, avx2.
  const Fn entries[3] = {sse42, avx, avx2};
  for (u32 level = 0; level < 3; level++)
    if (level_runs(level)) check(level, entries[level]);
}
}  // namespace webp_builds

// A backward reference copies pixel by pixel in increasing order, so a distance shorter than
// the length repeats the last dist pixels; the block moves must give the same pattern for
// lengths that are and are not multiples of the distance.
TEST(WebpLossless, OverlappingCopiesRepeatTheirPattern) {
  webp_builds::each_build(
      webp_core_sse42::webp_test_copy_back, webp_core_avx::webp_test_copy_back, webp_core_avx2::webp_test_copy_back,
      [](u32 level, void (*copy)(u32*, i32, i32)) {
        for (i32 dist : {1, 2, 3, 5, 7, 16, 33})
          for (i32 length : {1, 2, 6, 7, 31, 32, 100, 4096}) {
            // The buffer holds dist source pixels, length pixels to write and one more that must
            // keep its value, so a block move that writes a pixel too far is caught.
            std::vector<u32> got(dist + length + 1), want;
            // The multiplier is odd, so all entries differ and a copy from a wrong position cannot
            // pass by chance.
            for (size_t i = 0; i < got.size(); i++) got[i] = 0x01000193u * (u32)(i + 1);
            want = got;
            // Going upwards, the loop reads pixels it has just written: distance 2 and length 6
            // turn a b into a b a b a b a b.
            for (i32 i = 0; i < length; i++) want[dist + i] = want[i];
            copy(got.data() + dist, dist, length);
            ASSERT_EQ(got, want) << "level " << level << " distance " << dist << " length " << length;
          }
      });
}

// The cross-colour transform undone over runs of 1 to 13 pixels in each build, multipliers and
// channels at the ends of the signed byte range included, against the rule written out.
TEST(WebpLossless, CrossColourRunsMatchTheRule) {
  std::mt19937 rng(7);
  const u8 extremes[] = {0x00, 0x01, 0x7f, 0x80, 0x81, 0xff};
  // About half of the bytes come from the extremes, so sign changes and wraparound turn up often
  // in just 40 trials.
  auto byte = [&]() { return rng() % 2 ? extremes[rng() % 6] : (u8)rng(); };
  auto sb = [](u32 v) { return (int)(i8)(u8)v; };
  webp_builds::each_build(
      webp_core_sse42::webp_test_cross_color, webp_core_avx::webp_test_cross_color,
      webp_core_avx2::webp_test_cross_color, [&](u32 level, void (*run)(u32, const u32*, i32, u32*)) {
        for (int trial = 0; trial < 40; trial++) {
          // The low byte scales green into red, the second green into blue and the third red into
          // blue.
          const u32 m = byte() | (u32)byte() << 8 | (u32)byte() << 16;
          const i32 count = 1 + (i32)(rng() % 13);
          std::vector<u32> in(count), out(count), want(count);
          for (i32 i = 0; i < count; i++) {
            in[i] = byte() | (u32)byte() << 8 | (u32)byte() << 16 | (u32)byte() << 24;
            const int g = sb(in[i] >> 8);
            // Multipliers are signed with 5 fraction bits, and the sum wraps at 8 bits: -128 * 127
            // >> 5 is -508, which adds 4 modulo 256.
            const u32 red = ((in[i] >> 16) + (u32)((sb(m) * g) >> 5)) & 0xff;
            // The last term uses the red just restored and not the input's red, so red has to be
            // computed first.
            const u32 blue = (in[i] + (u32)((sb(m >> 8) * g) >> 5) + (u32)((sb(m >> 16) * sb(red)) >> 5)) & 0xff;
            want[i] = (in[i] & 0xff00ff00u) | red << 16 | blue;
          }
          run(m, in.data(), count, out.data());
          ASSERT_EQ(out, want) << "level " << level << " multipliers " << std::hex << m;
        }
      });
}

TEST(WebpLossless, PredictorDetails) {
  using webp_core_sse42::webp_lossless_predict;
  // Mode 13 halves toward zero: average 10, top-left 13 gives 10 + (-3 / 2) = 9 per channel.
  EXPECT_EQ(webp_lossless_predict(13, 0x0a0a0a0au, 0x0a0a0a0au, 0x0d0d0d0du, 0), 0x09090909u);
  // The average is 0x10 and the top-left 0, so half the difference is added: 16 + 16 / 2 = 24,
  // which is 0x18.
  EXPECT_EQ(webp_lossless_predict(13, 0x00000010u, 0x00000010u, 0x00000000u, 0), 0x00000018u);
  // Select: equal distances choose the top pixel.
  EXPECT_EQ(webp_lossless_predict(11, 0x00000005u, 0x00000500u, 0, 0), 0x00000500u);
  // The estimate left + top - top-left is 5 away from the left pixel and 6 away from the top one,
  // so left is chosen.
  EXPECT_EQ(webp_lossless_predict(11, 0x00000006u, 0x00000500u, 0, 0), 0x00000006u);
  // The low channel is 0x80 + 0x90 - 0x10 = 0x100 and is clamped to 0xff; it must not carry into
  // the next channel.
  EXPECT_EQ(webp_lossless_predict(12, 0x00ff0080u, 0x00ff0090u, 0x00000010u, 0), 0x00ff00ffu);
  // Modes 14 and 15 predict opaque black just as mode 0 does.
  for (u32 mode : {0u, 14u, 15u}) EXPECT_EQ(webp_lossless_predict(mode, 1, 2, 3, 4), 0xff000000u);
  EXPECT_EQ(webp_lossless_predict(3, 1, 2, 3, 4), 4u);
  // The average of left 2 and top-right 6 is 4, and the average of that and top 8 is 6.
  EXPECT_EQ(webp_lossless_predict(5, 0x02020202u, 0x08080808u, 0, 0x06060606u), 0x06060606u);
}

// Every predictor mode over runs of 1 to 13 pixels, in each build, against the single-pixel
// predictor: the vector steps, their per-pixel tails and the chained modes on channel values
// that include 0 and 255.
TEST(WebpLossless, PredictorRunsMatchTheSinglePixelRule) {
  std::mt19937 rng(42);
  const u8 extremes[] = {0, 1, 127, 128, 254, 255};
  auto pixel = [&]() {
    u32 p = 0;
    for (int c = 0; c < 4; c++) p |= (u32)(rng() % 3 == 0 ? extremes[rng() % 6] : rng() & 0xff) << (8 * c);
    return p;
  };
  webp_builds::each_build(
      webp_core_sse42::webp_test_predict_add, webp_core_avx::webp_test_predict_add,
      webp_core_avx2::webp_test_predict_add, [&](u32 level, void (*run)(u32, const u32*, const u32*, i32, u32*)) {
        for (u32 mode = 0; mode < 16; mode++)
          for (i32 count = 1; count <= 13; count++)
            for (int trial = 0; trial < 4; trial++) {
              // above has a pixel more at each end for the top-left of the first position and the
              // top-right of the last. out and want start with the pixel to the left of the run.
              std::vector<u32> above(count + 2), in(count), out(count + 1), want(count + 1);
              for (u32& p : above) p = pixel();
              for (u32& p : in) p = pixel();
              out[0] = want[0] = pixel();
              const u32* a = above.data() + 1;
              for (i32 x = 0; x < count; x++) {
                // The left neighbour is want[x], the pixel restored in the step before. Modes that
                // use it therefore carry an early mistake along the run.
                const u32 pred = webp_core_sse42::webp_lossless_predict(mode, want[x], a[x], a[x - 1], a[x + 1]);
                u32 sum = 0;
                // Each channel is added on its own and masked, so nothing carries into the next
                // one: 0xff + 0x02 gives 0x01.
                for (int c = 0; c < 32; c += 8) sum |= (((in[x] >> c) + (pred >> c)) & 0xff) << c;
                want[x + 1] = sum;
              }
              run(mode, in.data(), a, count, out.data() + 1);
              ASSERT_EQ(out, want) << "level " << level << " mode " << mode << " count " << count;
            }
      });
}

// ---- lossy files from the encoder ---------------------------------------------------------------------

TEST(WebpLossy, MatchesLibwebpOverSettings) {
  struct Case {
    const char* what;
    u32 w, h;
    LossySettings s;
    PictureKind kind = SMOOTH;
  };
  auto with = [](auto edit) {
    LossySettings s;
    edit(s);
    return s;
  };
  // Macroblocks are 16 x 16 and chroma has half the resolution, so widths 17 and 33 leave one
  // column in the last block and half a chroma sample. With 8 partitions the macroblock rows are
  // dealt out in turn, and 150 lines make 10 rows, so each partition gets at least one.
  const Case cases[] = {
      {"q0", 61, 45, with([](LossySettings& s) { s.quality = 0; })},
      {"q50", 61, 45, with([](LossySettings& s) { s.quality = 50; })},
      {"q100", 61, 45, with([](LossySettings& s) { s.quality = 100; })},
      {"segments 1", 48, 40, with([](LossySettings& s) { s.segments = 1; })},
      {"segments 2", 48, 40, with([](LossySettings& s) { s.segments = 2; })},
      {"segments 3", 48, 40, with([](LossySettings& s) { s.segments = 3; })},
      {"no filter", 50, 40, with([](LossySettings& s) { s.filter_strength = 0; })},
      {"simple filter", 50, 40, with([](LossySettings& s) { s.strong = 0; })},
      {"sharpness 1", 40, 33, with([](LossySettings& s) { s.sharpness = 1; })},
      {"sharpness 2", 40, 33, with([](LossySettings& s) { s.sharpness = 2; })},
      {"sharpness 3", 40, 33, with([](LossySettings& s) { s.sharpness = 3; })},
      {"sharpness 4", 40, 33, with([](LossySettings& s) { s.sharpness = 4; })},
      {"sharpness 5", 40, 33, with([](LossySettings& s) {
         s.sharpness = 5;
         s.strong = 0;
       })},
      {"sharpness 6", 40, 33, with([](LossySettings& s) { s.sharpness = 6; })},
      {"sharpness 7", 40, 33, with([](LossySettings& s) { s.sharpness = 7; })},
      {"segments 4, strong filter", 80, 64, with([](LossySettings& s) { s.filter_strength = 100; })},
      // Noise at low quality: every edge has positions on both sides of the filters' limits.
      {"noisy, normal filter", 96, 80, with([](LossySettings& s) {
         s.quality = 10;
         s.filter_strength = 100;
       }),
       NOISY_ALPHA},
      {"noisy, simple filter", 96, 80, with([](LossySettings& s) {
         s.quality = 10;
         s.filter_strength = 100;
         s.strong = 0;
       }),
       NOISY_ALPHA},
      {"8 partitions", 64, 150, with([](LossySettings& s) { s.partitions = 3; })},
      {"width 1", 1, 40, LossySettings()},
      {"width 6", 6, 5, LossySettings()},
      {"width 17", 17, 4, LossySettings()},
      {"width 33", 33, 3, LossySettings()},
      {"width 34", 34, 2, LossySettings()},
      {"height 1", 37, 1, LossySettings()},
      {"1x1", 1, 1, LossySettings()},
  };
  u32 seed = 300;
  for (const Case& c : cases) {
    const Bytes rgba = synthetic_rgba(c.w, c.h, seed++, c.kind);
    // keep_alpha is false, so NOISY_ALPHA adds noise to the colours here and its alpha is dropped.
    expect_matches_oracle(encode_lossy(rgba, c.w, c.h, c.s, false), c.what);
  }
  // The widest frame, once.
  const Bytes wide = synthetic_rgba(16383, 3, seed++, SMOOTH);
  expect_matches_oracle(encode_lossy(wide, 16383, 3, with([](LossySettings& s) { s.quality = 30; }), false), "16383x3");
}

TEST(WebpLossy, AlphaPlaneMethodsAndFilters) {
  struct Case {
    const char* what;
    u32 w, h;
    int method, filter, quality;
    PictureKind kind = NOISY_ALPHA;
  };
  // The three-level pictures give the lossless alpha stream few enough values for a palette with
  // several pixels in a byte, both with and without a filter on top.
  const Case cases[] = {
      {"raw, no filter", 37, 29, 0, 0, 100},
      {"raw, fast filter", 37, 29, 0, 1, 100},
      {"raw, best filter", 37, 29, 0, 2, 100},
      {"lossless, no filter", 45, 40, 1, 0, 100},
      {"raw, window slides", 1, 10000, 0, 1, 100},
      {"lossless, window slides", 64, 400, 1, 2, 100},
      {"lossless, fast", 45, 40, 1, 1, 100},
      {"lossless, best", 45, 40, 1, 2, 100},
      {"lossless, quality 50", 45, 40, 1, 1, 50},
      {"tall raw", 3, 300, 0, 1, 100},
      {"tall lossless", 5, 260, 1, 2, 100},
      {"three alpha levels", 41, 35, 1, 0, 100, ALPHA_STEPS},
      {"three alpha levels, gradient filter", 70, 90, 1, 2, 100, ALPHA_STEPS},
  };
  u32 seed = 400;
  for (const Case& c : cases) {
    LossySettings s;
    s.alpha_method = c.method;
    s.alpha_filter = c.filter;
    s.alpha_quality = c.quality;
    const Bytes rgba = synthetic_rgba(c.w, c.h, seed++, c.kind);
    const Bytes file = encode_lossy(rgba, c.w, c.h, s, true);
    expect_matches_oracle(file, c.what);
    WebpDecoded d(file);
    EXPECT_EQ(d.info.has_alpha, 1u) << c.what;
  }
}

TEST(WebpLossy, ColourConversionOfFlatLuma) {
  // Y 16, 235 and 128 with U = V = 128: black, white and grey 130.
  using webp_core_sse42::webp_test_yuv_to_rgba;
  // Luma runs from 16 to 235, so grey is (128 - 16) * 255 / 219 = 130.4, stored as 130.
  const struct {
    int y;
    u8 want;
  } cases[] = {{16, 0}, {235, 255}, {128, 130}};
  for (const auto& c : cases) {
    u8 px[4];
    webp_test_yuv_to_rgba(c.y, 128, 128, px);
    EXPECT_EQ(px[0], c.want);
    EXPECT_EQ(px[1], c.want);
    EXPECT_EQ(px[2], c.want);
    EXPECT_EQ(px[3], 255);
  }
}

TEST(WebpLossy, SimpleFilterOnOneLine) {
  using webp_core_sse42::webp_test_simple_filter;
  // p1 p0 | q0 q1 across a vertical edge.
  const struct {
    u8 in[4];
    // The edge is filtered when 2 * |p0 - q0| + |p1 - q1| / 2 is within the limit. That measure is
    // 127 in all three cases, so 131 and 127 filter while 126 leaves the line as it was.
    int limit;
    u8 out[4];
  } cases[] = {
      {{255, 254, 254, 0}, 131, {255, 255, 239, 0}},
      {{255, 254, 254, 0}, 126, {255, 254, 254, 0}},
      {{0, 1, 1, 255}, 127, {0, 0, 17, 255}},
  };
  // In the first case p1 - q1 = 255 is clamped to 127. Adding 4 or 3 saturates at 127 again, and
  // 127 >> 3 = 15, so q0 becomes 254 - 15 = 239 and p0 is capped at 255. In the last case -128
  // gives -16 after the shift, so q0 is 1 + 16 = 17 and p0 stops at 0.
  for (const auto& c : cases) {
    u8 line[4];
    memcpy(line, c.in, 4);
    // The pointer names q0, the first pixel after the edge; the filter reads two pixels on each
    // side of it.
    webp_test_simple_filter(line + 2, c.limit);
    EXPECT_EQ(Bytes(line, line + 4), Bytes(c.out, c.out + 4)) << c.limit;
  }
}

// ---- container messages --------------------------------------------------------------------------

TEST(WebpContainer, DamagedFilesAndTheirMessages) {
  const Bytes good = encode_lossless(synthetic_rgba(9, 7, 21, NOISY_ALPHA), 9, 7, 6, false);
  const Bytes vp8l(good.begin() + 12, good.end());
  auto with = [&](std::function<void(Bytes&)> edit) {
    Bytes f = good;
    edit(f);
    return f;
  };
  WebpBitWriter version1;
  version1.header(2, 2, 0, 1);
  // Filler after the 5-byte header, so that the version is the reason for the refusal and not a
  // chunk that ends too early.
  version1.put(0, 32);
  Bytes anim_payload(6, 0);
  // The file has the animation flag and an ANIM chunk but no frame, so the refusal has to come
  // from the headers.
  Bytes animated = vp8x(0x02, 30, 20);
  const Bytes anim = chunk("ANIM", anim_payload);
  animated.insert(animated.end(), anim.begin(), anim.end());
  // A colour profile belongs behind a VP8X chunk; here it comes first, followed by an intact
  // image.
  Bytes with_iccp = chunk("ICCP", Bytes(20, 1));
  with_iccp.insert(with_iccp.end(), vp8l.begin(), vp8l.end());
  Bytes cut_inside = vp8x(0x10, 9, 7);
  cut_inside.insert(cut_inside.end(), vp8l.begin(), vp8l.end());
  Bytes cut_file = riff_wrap(cut_inside);
  // The cut is made after wrapping, so the sizes still promise 8 bytes that are gone.
  cut_file.resize(cut_file.size() - 8);
  struct Case {
    const char* what;
    Bytes file;
    const char* error;
  };
  const Case cases[] = {
      {"11 bytes", Bytes(good.begin(), good.begin() + 11), "webp: truncated file"},
      {"RIFF size past the input", with([](Bytes& f) { f[4] += 2; }), "webp: truncated file"},
      {"RIFF without WEBP", with([](Bytes& f) { memcpy(&f[8], "WAVE", 4); }), "webp: corrupt or unsupported header"},
      {"RIFF size below 12", with([](Bytes& f) { f[4] = 11, f[5] = f[6] = f[7] = 0; }),
       "webp: corrupt or unsupported header"},
      {"colour profile first without VP8X", riff_wrap(with_iccp), "webp: corrupt or unsupported header"},
      {"VP8X without RIFF",
       [&] {
         Bytes f = vp8x(0, 9, 7);
         f.insert(f.end(), vp8l.begin(), vp8l.end());
         return f;
       }(),
       "webp: corrupt or unsupported header"},
      {"VP8X canvas differs",
       [&] {
         // The canvas says 9 x 8 while the lossless stream says 9 x 7.
         Bytes f = vp8x(0, 9, 8);
         f.insert(f.end(), vp8l.begin(), vp8l.end());
         return riff_wrap(f);
       }(),
       "webp: corrupt or unsupported header"},
      {"lossless version 1", riff_wrap(chunk("VP8L", version1.bytes)), "webp: corrupt or unsupported header"},
      {"lossless first byte", with([](Bytes& f) { f[20] = 0x2E; }), "webp: corrupt or unsupported header"},
      {"animation", riff_wrap(animated), "webp: animated WebP is not supported"},
      {"img2webp animation", img2webp_animation(), "webp: animated WebP is not supported"},
      {"cut after a VP8X header", cut_file, "webp: truncated file"},
      {"lossless data cut",
       [&] {
         // Skipping the 8-byte chunk header leaves a bare stream with no declared size to
         // contradict, so the loss is noticed while the pixels are read and not by the container
         // checks.
         Bytes f(vp8l.begin() + 8, vp8l.end() - vp8l.size() / 2);
         return f;
       }(),
       "webp: corrupt VP8L data"},
  };
  for (const Case& c : cases) {
    for (u32 level = 0; level < 3; level++) {
      if (!level_runs(level)) continue;
      LevelGuard guard((i32)level);
      EXPECT_EQ(decode_error(c.file), c.error) << c.what;
    }
  }
  // The features of an animated file come from its VP8X chunk alone.
  WebpFeatures features;
  const char* error = nullptr;
  const Bytes animated_file = riff_wrap(animated);
  // Reading the features succeeds for the same file that decoding refuses, so a caller can learn
  // that it is animated.
  ASSERT_TRUE(webp_get_features(animated_file.data(), animated_file.size(), &features, &error));
  EXPECT_EQ(features.width, 30);
  EXPECT_EQ(features.height, 20);
  EXPECT_EQ(features.has_animation, 1);
  // Of two ALPH chunks the later is recorded.
  Bytes two_alph = vp8x(0x10, 9, 7);
  for (u8 v : {1, 2}) {
    // Each payload is filled with its chunk's number, so its first byte tells which of the two was
    // recorded.
    const Bytes a = chunk("ALPH", Bytes(5, v));
    two_alph.insert(two_alph.end(), a.begin(), a.end());
  }
  two_alph.insert(two_alph.end(), vp8l.begin(), vp8l.end());
  const Bytes two_alph_file = riff_wrap(two_alph);
  WebpHeaders headers = {};
  // This is an input to the parser and has to be set before the call.
  headers.have_all_data = 1;
  ASSERT_EQ(
      webp_parse_headers(two_alph_file.data(), two_alph_file.size(), nullptr, nullptr, nullptr, nullptr, &headers),
      WEBP_STATUS_OK);
  ASSERT_NE(headers.alpha_data, nullptr);
  EXPECT_EQ(headers.alpha_data[0], 2);
  EXPECT_EQ(headers.is_lossless, 1);
}

TEST(WebpLossy, DamagedFramesAndAlphaChunks) {
  const Bytes rgba = synthetic_rgba(32, 48, 77, SMOOTH);
  const Bytes file = encode_lossy(rgba, 32, 48, LossySettings(), false);
  ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8 ");
  const Bytes vp8_chunk(file.begin() + 12, file.end());
  const u32 chunk_size = read_le32_of(file, 16);
  // The frame tag is 3 bytes, low byte first: 5 bits of frame flags, then 19 bits with the size of
  // the first partition.
  const u32 part0 = (file[20] | file[21] << 8 | file[22] << 16) >> 5;
  // Rewrites the frame tag's first-partition size.
  auto with_part0 = [&](u32 size) {
    Bytes f = file;
    // The five flag bits are kept, so the size is the one thing that changes in the file.
    const u32 tag = (file[20] | file[21] << 8 | file[22] << 16) & 31;
    const u32 v = tag | size << 5;
    f[20] = (u8)v, f[21] = (u8)(v >> 8), f[22] = (u8)(v >> 16);
    return f;
  };
  // Keeps partition 0 and a few bytes of token data, with the sizes made to agree.
  Bytes cut(file.begin(), file.begin() + 30 + part0 + 4);
  // With both size fields matching the shortened file, the container checks pass and the decoder
  // itself has to notice the missing tokens.
  set_le32_of(cut, 4, (u32)cut.size() - 8);
  set_le32_of(cut, 16, (u32)cut.size() - 20);
  Bytes first255 = file;
  // Partition 0 starts at byte 30: 12 for the RIFF header, 8 for the chunk header and 10 for the
  // frame header.
  first255[30] = 255;
  auto with_alph = [&](const Bytes& payload) {
    Bytes chunks = vp8x(0x10, 32, 48);
    const Bytes a = chunk("ALPH", payload);
    chunks.insert(chunks.end(), a.begin(), a.end());
    chunks.insert(chunks.end(), vp8_chunk.begin(), vp8_chunk.end());
    return riff_wrap(chunks);
  };
  Bytes raw_short(32 * 48, 200);
  raw_short[0] = 0;  // raw, no filter: one byte short of 32 x 48
  Bytes raw_full(32 * 48 + 1, 200);
  raw_full[0] = 0x10;  // pre-processing 1 decodes like 0
  struct Case {
    const char* what;
    Bytes file;
    const char* error;
  };
  // In the alpha header byte, bits 0-1 are the method, 2-3 the filter, 4-5 the pre-processing and
  // 6-7 reserved, so 0x02, 0x20 and 0x40 each break one field. Partition 0 starts 10 bytes into
  // its chunk, so a size of chunk_size - 1 runs 9 bytes past the end.
  const Case cases[] = {
      {"partition 0 past the data", with_part0(chunk_size - 1), "webp: bad VP8 partition length"},
      {"partition 0 starts with 255", first255, "webp: cannot initialize VP8 bit reader"},
      {"token data cut", cut, "webp: premature end of VP8 data"},
      {"alpha method 2", with_alph(Bytes{0x02, 1, 2, 3}), "webp: alpha decoder initialization failed"},
      {"alpha pre-processing 2", with_alph(Bytes{0x20, 1, 2, 3}), "webp: alpha decoder initialization failed"},
      {"alpha reserved bits", with_alph(Bytes{0x40, 1, 2, 3}), "webp: alpha decoder initialization failed"},
      {"raw alpha one byte short", with_alph(raw_short), "webp: alpha decoder initialization failed"},
      {"one-byte alpha chunk", with_alph(Bytes{0x00}), "webp: alpha decoder initialization failed"},
      {"lossless alpha that does not read", with_alph(Bytes{0x01, 0xff, 0xff}),
       "webp: alpha decoder initialization failed"},
  };
  for (const Case& c : cases)
    for (u32 level = 0; level < 3; level++) {
      if (!level_runs(level)) continue;
      LevelGuard guard((i32)level);
      EXPECT_EQ(decode_error(c.file), c.error) << c.what;
    }
  WebpDecoded d(with_alph(raw_full));
  ASSERT_NE(d.px, nullptr) << d.info.error;
  EXPECT_EQ(d.info.has_alpha, 1u);
  for (u32 i = 0; i < 32 * 48; i++) ASSERT_EQ(d.px[4 * i + 3], 200) << i;
  // Of two ALPH chunks the later is the plane: a broken first one does not matter.
  Bytes two = vp8x(0x10, 32, 48);
  for (const Bytes& payload : {Bytes{0x02, 1, 2, 3}, raw_full}) {
    const Bytes a = chunk("ALPH", payload);
    two.insert(two.end(), a.begin(), a.end());
  }
  two.insert(two.end(), vp8_chunk.begin(), vp8_chunk.end());
  WebpDecoded later(riff_wrap(two));
  ASSERT_NE(later.px, nullptr) << later.info.error;
  EXPECT_TRUE(later.pixels() == d.pixels());
}

// Gives the process's virtual size in KiB, which counts mapped pages even if they were not
// touched. stoull skips the blanks after the label and stops at the unit. The result is 0 if there
// is no such line.
u64 mapped_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7));
  return 0;
}

TEST(WebpContainer, FailedDecodeReleasesItsPages) {
  Bytes f = encode_lossless(synthetic_rgba(1024, 512, 8, NOISY_ALPHA), 1024, 512, 0, false);
  f.resize(f.size() - 64);  // fails late in the pixels, after the window and output are taken
  // Both size fields are set to the shortened length; otherwise the file would be refused as
  // truncated before any large block is taken.
  for (int i = 0; i < 4; i++) f[4 + i] = (u8)((f.size() - 8) >> (8 * i));
  for (int i = 0; i < 4; i++) f[16 + i] = (u8)((f.size() - 20) >> (8 * i));
  EXPECT_EQ(decode_error(f), "webp: corrupt VP8L data");
  // The reading is taken after one failed decode, so memory that is set up once and kept does not
  // count as growth.
  const u64 before = mapped_kib();
  for (int i = 0; i < 3; i++) EXPECT_EQ(decode_error(f), "webp: corrupt VP8L data");
  // Output (2 MiB) and arena blocks per decode would show here if kept.
  EXPECT_LT(mapped_kib(), before + 1024);
}

// ---- seeded mutations ----------------------------------------------------------------------------

TEST(WebpMutation, BuildsAgreeAndNothingBreaks) {
  std::vector<Bytes> seeds;
  u32 seed = 700;
  seeds.push_back(encode_lossless(synthetic_rgba(13, 9, seed++, NOISY_ALPHA), 13, 9, 6, false));
  seeds.push_back(encode_lossless(synthetic_rgba(17, 5, seed++, SMOOTH, 3), 17, 5, 6, false));
  seeds.push_back(encode_lossless(synthetic_rgba(20, 12, seed++, SMOOTH, 40), 20, 12, 9, false));
  seeds.push_back(encode_lossless(synthetic_rgba(30, 8, seed++, TRANSPARENT_HOLES), 30, 8, 0, true));
  {
    const Bytes bare = encode_lossless(synthetic_rgba(6, 6, seed++, NOISY_ALPHA), 6, 6, 3, false);
    seeds.push_back(Bytes(bare.begin() + 20, bare.end()));
    Bytes alph = vp8x(0x10, 6, 6);
    const Bytes a = chunk("ALPH", Bytes(7, 3));
    alph.insert(alph.end(), a.begin(), a.end());
    alph.insert(alph.end(), bare.begin() + 12, bare.end());
    seeds.push_back(riff_wrap(alph));
  }
  {
    LossySettings s;
    // 2 is a log2, so there are 4 token partitions. The same settings object is edited step by
    // step, and the later seeds keep this value.
    s.partitions = 2;
    seeds.push_back(encode_lossy(synthetic_rgba(21, 19, seed++, SMOOTH), 21, 19, s, false));
    s.alpha_method = 0;
    seeds.push_back(encode_lossy(synthetic_rgba(18, 9, seed++, NOISY_ALPHA), 18, 9, s, true));
    s.alpha_method = 1;
    s.alpha_filter = 2;
    s.strong = 0;
    seeds.push_back(encode_lossy(synthetic_rgba(17, 20, seed++, NOISY_ALPHA), 17, 20, s, true));
  }
  // The fixed seed makes the iteration number in a failure message enough to rebuild the input.
  // Adding a seed file changes which file each iteration picks.
  std::mt19937 rng(77);
  const u32 iterations = 4000;
  for (u32 it = 0; it < iterations; it++) {
    Bytes f = seeds[rng() % seeds.size()];
    const u32 edits = 1 + rng() % 3;
    // An edit can cut the file to nothing, so the size is checked before each one; this also keeps
    // the remainder below from dividing by zero.
    for (u32 e = 0; e < edits && f.size() > 5; e++) {
      const u32 pos = rng() % (u32)f.size();
      switch (rng() % 4) {
        case 0:
          f[pos] ^= (u8)(1u << (rng() % 8));
          break;
        case 1:
          f[pos] = (u8)rng();
          break;
        case 2:
          f.resize(pos);
          break;
        default:
          f.erase(f.begin() + pos);
          break;
      }
    }
    std::string first_error;
    Bytes first_pixels;
    for (u32 level = 0; level < 3; level++) {
      if (!level_runs(level)) continue;
      LevelGuard guard((i32)level);
      WebpDecoded d(f);
      const std::string error = d.px ? "" : (d.info.error ? d.info.error : "(none)");
      if (!d.px) {
        // rfind with position 0 tests the start of the text. A refusal without a message becomes
        // (none) and fails here.
        ASSERT_EQ(error.rfind("webp: ", 0), 0u) << error;
      }
      const Bytes pixels = d.pixels();
      // Level 0 supplies the reference for the other builds, so the comparison needs a processor
      // that runs it. libwebp is not asked here: the test demands that the builds agree, not that
      // a damaged file is accepted or refused.
      if (level == 0) {
        first_error = error;
        first_pixels = pixels;
      } else {
        ASSERT_EQ(error, first_error) << "iteration " << it;
        ASSERT_TRUE(pixels == first_pixels) << "iteration " << it;
      }
    }
  }
}
