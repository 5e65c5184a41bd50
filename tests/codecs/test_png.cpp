// PNG decoding: equality with libpng's RGBA output for every colour type, bit depth and
// interlace, each CPU-level build; the error and remark list; a seeded mutation run.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/image_decode.h"
#include "codecs/png_decode.h"
#include "os/os_cpu.h"
#include "image_level.h"

namespace {

typedef std::vector<u8> Bytes;

// What the test writer is asked to produce: size, colour type, bit depth, interlacing and a
// transparency chunk.
struct PngWriteParams {
  // Not validated here: the caller has to pass a type and depth pair that PNG allows, and no trns
  // for types 4 and 6.
  u32 width, height;
  int colour_type, depth, interlace;
  bool trns;
};

void write_cb(png_structp p, png_bytep data, png_size_t n) {
  Bytes* out = (Bytes*)png_get_io_ptr(p);
  out->insert(out->end(), data, data + n);
}
// The vector needs no flushing, but libpng given a null flush callback may fall back on its stdio
// one, which would treat the io pointer as a FILE*.
void flush_cb(png_structp) {}

// A PNG written by libpng with seeded sample values; palette images use more indices than
// entries only when asked elsewhere.
Bytes write_png(const PngWriteParams& s, u32 seed) {
  // The same parameters and seed give the same samples, so a failing combination can be
  // reproduced.
  std::mt19937 rng(seed);
  Bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng reports errors by jumping back to this point, where the structs are freed and an empty
  // file is returned. ADD_FAILURE is used because gtest's fatal macros need a function returning
  // void.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    ADD_FAILURE() << "libpng write failed";
    return {};
  }
  png_set_write_fn(p, &out, write_cb, flush_cb);
  png_set_IHDR(p, info, s.width, s.height, s.depth, s.colour_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Lets libpng choose among all five filter types row by row, so the decoder meets more than the
  // plain one.
  png_set_filter(p, 0, PNG_ALL_FILTERS);
  const u32 max_sample = s.depth == 16 ? 0xFFFF : (1u << s.depth) - 1;
  u32 palette_entries = 0;
  if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // One entry for each possible index, so random bits can't point past the palette: depth 2
    // gives 4 entries for indices 0 to 3.
    palette_entries = 1u << s.depth;
    std::vector<png_color> pal(palette_entries);
    for (auto& c : pal) c = {(u8)rng(), (u8)rng(), (u8)rng()};
    png_set_PLTE(p, info, pal.data(), (int)palette_entries);
    if (s.trns) {
      // One alpha fewer than there are colours. The last entry then has no stored alpha and has to
      // decode as opaque.
      std::vector<u8> alpha(palette_entries > 1 ? palette_entries - 1 : 1);
      for (auto& a : alpha) a = (u8)rng();
      png_set_tRNS(p, info, alpha.data(), (int)alpha.size(), nullptr);
    }
  } else if (s.trns) {
    png_color_16 key{};
    // The key stays within the sample range: at depth 4 max_sample is 15, so it is 0 to 15. A grey
    // image uses only gray, an RGB image only the other three.
    key.gray = (u16)(rng() % (max_sample + 1));
    key.red = (u16)(rng() % (max_sample + 1));
    key.green = (u16)(rng() % (max_sample + 1));
    key.blue = (u16)(rng() % (max_sample + 1));
    png_set_tRNS(p, info, nullptr, 0, &key);
  }
  png_write_info(p, info);
  const int channels = s.colour_type == 2 ? 3 : s.colour_type == 4 ? 2 : s.colour_type == 6 ? 4 : 1;
  // Samples below 8 bits are packed and the row is rounded up to whole bytes: 33 pixels of 1 bit
  // take (33 + 7) / 8 = 5.
  const u64 row_bytes = ((u64)s.width * channels * s.depth + 7) / 8;
  std::vector<Bytes> rows(s.height, Bytes(row_bytes));
  // Few distinct values so tRNS keys are hit, with some noise.
  for (auto& r : rows)
    for (auto& b : r) b = (rng() % 3) ? (u8)(rng() % 4) : (u8)rng();
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  // Takes whole rows for interlaced images as well; libpng splits them into the Adam7 passes
  // itself.
  png_write_image(p, ptrs.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

struct ReadState {
  const Bytes* src;
  size_t pos;
};
void read_cb(png_structp p, png_bytep data, png_size_t n) {
  ReadState* rs = (ReadState*)png_get_io_ptr(p);
  // png_error doesn't return: it jumps to the setjmp in libpng_rgba, so the memcpy below never
  // runs past the source.
  if (rs->pos + n > rs->src->size()) png_error(p, "eof");
  memcpy(data, rs->src->data() + rs->pos, n);
  rs->pos += n;
}

// libpng's RGBA8: palette and low depths expanded, tRNS to alpha, 16-bit cut to the high byte.
bool libpng_rgba(const Bytes& file, u32* w, u32* h, Bytes* rgba) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  ReadState rs{&file, 0};
  // A file that libpng refuses, including one that ends early in read_cb, comes back as false.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  png_set_read_fn(p, &rs, read_cb);
  png_read_info(p, info);
  // All transforms have to be requested before png_read_update_info, which fixes the output row
  // layout. Expansion turns tRNS into alpha, and the 0xFF filler goes only to images that have no
  // alpha by then, so every format ends up with 4 bytes per pixel.
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  *w = png_get_image_width(p, info);
  *h = png_get_image_height(p, info);
  rgba->assign((u64)*w * *h * 4, 0);
  std::vector<png_bytep> ptrs(*h);
  // Rows lie back to back without padding, the layout the decoder's pixels are compared against
  // with one memcmp.
  for (u32 y = 0; y < *h; y++) ptrs[y] = rgba->data() + (u64)y * *w * 4;
  png_read_image(p, ptrs.data());
  png_destroy_read_struct(&p, &info, nullptr);
  return true;
}



TEST(Png, MatchesLibpngForEveryFormat) {
  const struct { int type, depth; } formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                                 {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  // The last is large enough that an in-place decode has no spare room past its rows but its own.
  const u32 sizes[][2] = {{1, 1}, {7, 5}, {33, 17}, {13, 1}, {1, 9}, {67, 31}, {1031, 97}};
  u32 seed = 1;
  for (auto f : formats)
    for (auto sz : sizes)
      for (int interlace = 0; interlace < 2; interlace++)
        for (int trns = 0; trns < 2; trns++) {
          // PNG forbids tRNS in the two colour types that carry their own alpha channel.
          if (trns && (f.type == 4 || f.type == 6)) continue;
          PngWriteParams s{sz[0], sz[1], f.type, f.depth, interlace, trns != 0};
          // The seed moves on with every file, while all levels below decode the same bytes and
          // are held to the same reference.
          Bytes file = write_png(s, seed++);
          u32 rw = 0, rh = 0;
          Bytes ref;
          ASSERT_TRUE(libpng_rgba(file, &rw, &rh, &ref));
          for (u32 level = 0; level < 3; level++) {
            // Levels this machine can't run are skipped, so a pass here covers only the builds
            // that were tried.
            if (!level_runs(level)) continue;
            LevelGuard guard((i32)level);
            SCOPED_TRACE(::testing::Message() << "type " << f.type << " depth " << f.depth << " size " << sz[0] << "x"
                                              << sz[1] << " interlace " << interlace << " trns " << trns << " level "
                                              << level);
            ImageDecodeInfo info;
            u8* px = image_decode_rgba8(file.data(), file.size(), nullptr, &info);
            ASSERT_NE(px, nullptr) << info.error;
            EXPECT_EQ(info.format, IMAGE_FORMAT_PNG);
            EXPECT_EQ(info.width, rw);
            EXPECT_EQ(info.height, rh);
            // A tRNS chunk counts as alpha on its own, whether or not any pixel hits the key.
            EXPECT_EQ(info.has_alpha, (u32)(f.type == 4 || f.type == 6 || trns));
            EXPECT_EQ(0, memcmp(px, ref.data(), ref.size()));
            // The free call gets the info filled in by the same decode, so the two have to stay
            // paired.
            image_free(px, &info);
          }
        }
}

// The unfilter paths of every build agree with a plain reference on random rows.
TEST(Png, UnfilterBuildsAgree) {
  std::mt19937 rng(3);
  typedef void (*Unfilter)(u32, u8*, const u8*, u64, u32);
  const Unfilter builds[3] = {png_core_sse42::png_unfilter_row, png_core_avx::png_unfilter_row,
                              png_core_avx2::png_unfilter_row};
  // The possible whole-byte pixel strides in PNG; depths below 8 bits use 1. A length of one pixel
  // has no left neighbour at all, and 5 and 37 pixels give the vector code both short and long
  // runs.
  for (u32 bpp : {1u, 2u, 3u, 4u, 6u, 8u})
    for (u32 filter = 0; filter <= 4; filter++)
      for (u64 n : {(u64)bpp, (u64)bpp * 5, (u64)bpp * 37}) {
        Bytes prior(n), row(n);
        for (auto& b : prior) b = (u8)rng();
        for (auto& b : row) b = (u8)rng();
        Bytes want = row;
        for (u64 i = 0; i < n; i++) {
          // a is the byte one pixel to the left, b the one above and c the one above left. a is
          // read from want, not row, because filters predict from bytes already restored; the
          // first pixel takes 0 for a and c.
          int a = i >= bpp ? want[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
          int pred = 0;
          if (filter == 1) pred = a;
          if (filter == 2) pred = b;
          // The sum is kept in an int: 200 and 100 average to 150, where an 8-bit sum would wrap
          // to 44 and give 22.
          if (filter == 3) pred = (a + b) / 2;
          if (filter == 4) {
            // Paeth picks the neighbour closest to a + b - c, and ties go to a, then b, then c.
            // With a = 0, b = 15, c = 10 the estimate is 5 and the distances are 5, 10 and 5, so a
            // wins the tie with c.
            int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
            pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
          }
          // The addition wraps modulo 256, as PNG filtering requires.
          want[i] = (u8)(want[i] + pred);
        }
        for (u32 level = 0; level < 3; level++) {
          if (!level_runs(level)) continue;
          // The row is restored in place, so each build needs its own copy of the filtered bytes.
          Bytes got = row;
          builds[level](filter, got.data(), prior.data(), n, bpp);
          ASSERT_TRUE(got == want) << "bpp " << bpp << " filter " << filter << " n " << n << " level " << level;
        }
      }
}

// Row conversion of every build matches a plain reference, on exact-size rows of widths
// around the vector steps, with tRNS keys that some pixels hit.
TEST(Png, ConvertBuildsAgree) {
  std::mt19937 rng(5);
  typedef void (*Convert)(const PngRowFormat*, const u8*, u32, u8*);
  const Convert builds[3] = {png_core_sse42::png_convert_row, png_core_avx::png_convert_row,
                             png_core_avx2::png_convert_row};
  const struct { u8 type, depth; } formats[] = {{0, 8}, {2, 8}, {4, 8}, {6, 16}, {0, 16}, {2, 16}, {4, 16}, {6, 8}};
  for (auto f : formats)
    for (int keyed = 0; keyed < 2; keyed++)
      for (u32 width : {1u, 3u, 4u, 5u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 64u, 100u}) {
        // Only grey and RGB images can have a colour key.
        if (keyed && f.type != 0 && f.type != 2) continue;
        const u32 ch = f.type == 0 ? 1 : f.type == 2 ? 3 : f.type == 4 ? 2 : 4;
        const u32 bytes = f.depth / 8;
        Bytes row((u64)width * ch * bytes);
        // Few distinct values so that keys match often.
        for (auto& b : row) b = (u8)(rng() % 3);
        PngRowFormat fmt{};
        fmt.colour_type = f.type;
        fmt.bit_depth = f.depth;
        fmt.has_key = (u8)keyed;
        // A 16-bit key repeats its byte, so 2 becomes 0x0202. Since row bytes are 0 to 2 as well,
        // samples such as 0x0201 share the key's high byte without matching it.
        for (u32 c = 0; c < 3; c++) fmt.key[c] = (u16)(f.depth == 8 ? rng() % 3 : (rng() % 3) * 0x101);
        Bytes want((u64)width * 4);
        for (u32 x = 0; x < width; x++) {
          // s holds the high byte that goes to the output, full the whole sample that is compared
          // with the key. Against key 0x0202, a grey sample 0x0201 gives output 2 but stays
          // opaque; comparing only s would make it transparent.
          u32 s[4] = {0, 0, 0, 0}, full[4] = {0, 0, 0, 0};
          for (u32 c = 0; c < ch; c++) {
            const u8* p = row.data() + ((u64)x * ch + c) * bytes;
            s[c] = p[0];
            full[c] = bytes == 2 ? (u32)p[0] << 8 | p[1] : p[0];
          }
          u8* o = want.data() + 4 * (u64)x;
          if (ch <= 2) {
            o[0] = o[1] = o[2] = (u8)s[0];
            o[3] = ch == 2 ? (u8)s[1] : (keyed && full[0] == fmt.key[0]) ? 0 : 255;
          } else {
            o[0] = (u8)s[0], o[1] = (u8)s[1], o[2] = (u8)s[2];
            // All three channels have to match; a pixel equal to the key in two of them stays
            // opaque.
            const bool hit = keyed && full[0] == fmt.key[0] && full[1] == fmt.key[1] && full[2] == fmt.key[2];
            o[3] = ch == 4 ? (u8)s[3] : hit ? 0 : 255;
          }
        }
        for (u32 level = 0; level < 3; level++) {
          if (!level_runs(level)) continue;
          // Expected bytes are 0, 1, 2 or 255, so an output byte that a build leaves unwritten
          // keeps 0xCC and fails the comparison.
          Bytes got((u64)width * 4, 0xCC);
          builds[level](&fmt, row.data(), width, got.data());
          ASSERT_TRUE(got == want) << "type " << (int)f.type << " depth " << (int)f.depth << " keyed " << keyed
                                   << " width " << width << " level " << level;
        }
      }
}

// ---- hand-built files for the edge list ---------------------------------------------------

void put32(Bytes* b, u32 v) {
  // PNG integers are stored most significant byte first: 45455 becomes 00 00 B1 8F.
  for (int s = 24; s >= 0; s -= 8) b->push_back((u8)(v >> s));
}
void chunk(Bytes* f, const char* type, const Bytes& payload, bool bad_crc = false) {
  put32(f, (u32)payload.size());
  // The length counts the payload alone, whereas the CRC covers type and payload but not the
  // length, so start is taken after the length word.
  size_t start = f->size();
  f->insert(f->end(), type, type + 4);
  f->insert(f->end(), payload.begin(), payload.end());
  u32 crc = (u32)crc32(0, f->data() + start, (uInt)(f->size() - start));
  // Flipping one bit of the correct CRC guarantees a mismatch and leaves the rest of the chunk
  // intact.
  put32(f, bad_crc ? crc ^ 1 : crc);
}
Bytes ihdr(u32 w, u32 h, u8 depth, u8 type, u8 interlace = 0) {
  Bytes p;
  put32(&p, w);
  put32(&p, h);
  // Completes the 13-byte IHDR payload; compression and filter method are fixed at 0. Values
  // aren't checked, so tests can build invalid headers.
  p.insert(p.end(), {depth, type, 0, 0, interlace});
  return p;
}
Bytes signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }
Bytes zlib_of(const Bytes& raw) {
  // compressBound gives the worst-case size, and compress2 then sets n to the real one. raw must
  // already contain the filter byte that starts each row. The result ends with the 4-byte
  // Adler-32.
  uLongf n = compressBound(raw.size());
  Bytes z(n);
  compress2(z.data(), &n, raw.data(), raw.size(), 6);
  z.resize(n);
  return z;
}
Bytes u32_payload(u32 v) {
  Bytes p;
  put32(&p, v);
  return p;
}

// A file builder: IHDR first, then the listed chunks.
struct FileBuilder {
  // The signature has to be in place before the constructor appends IHDR. Nothing adds IEND by
  // itself; a test that wants one lists it like any other chunk.
  Bytes f = signature();
  FileBuilder(const Bytes& header) { chunk(&f, "IHDR", header); }
  FileBuilder& add(const char* type, const Bytes& payload, bool bad_crc = false) {
    chunk(&f, type, payload, bad_crc);
    // Returning the builder allows chains on a temporary. The .f at the end is then copied or read
    // within the same full expression, before the builder is gone.
    return *this;
  }
};

// Decodes in the constructor and frees in the destructor, also when px is null after a refusal.
// The pixels don't depend on the input bytes, so a temporary file is enough. It owns px: a copy
// would free it twice.
struct PngDecoded {
  u8* px = nullptr;
  ImageDecodeInfo info{};
  PngDecoded(const Bytes& f, const ImageDecodeOptions* o = nullptr) { px = image_decode_rgba8(f.data(), f.size(), o, &info); }
  ~PngDecoded() { image_free(px, &info); }
  // Null becomes an empty string, so tests can compare with "" when no error or note is expected.
  std::string error() const { return info.error ? info.error : ""; }
  std::string note() const { return info.note ? info.note : ""; }
};

// 2x2 RGB rows, filter 0: red, green / blue, white.
Bytes rgb_raw() { return {0, 255, 0, 0, 0, 255, 0, 1, 0, 0, 255, 255, 255, 0}; }

TEST(Png, LowDepthGreySamples) {
  // The first 0 is the row's filter byte. The pixel is the top bit of 0x80, and a 1-bit sample of
  // 1 scales to 255.
  PngDecoded one(FileBuilder(ihdr(1, 1, 1, 0)).add("IDAT", zlib_of({0, 0x80})).add("IEND", {}).f);
  ASSERT_NE(one.px, nullptr) << one.error();
  EXPECT_EQ(0, memcmp(one.px, "\xFF\xFF\xFF\xFF", 4));
  // The top two bits of 0x40 are 01, and 2-bit samples scale by 255 / 3, which gives 85.
  PngDecoded two(FileBuilder(ihdr(1, 1, 2, 0)).add("IDAT", zlib_of({0, 0x40})).add("IEND", {}).f);
  ASSERT_NE(two.px, nullptr);
  EXPECT_EQ(two.px[0], 85);
  EXPECT_EQ(two.px[3], 255);
}

TEST(Png, HeaderSizeLimits) {
  const char* err = nullptr;
  PngInfo h;
  // 16777216 is the largest accepted width, and one more is refused. The IDAT holds just a zlib
  // header, so success also shows that reading the header doesn't need complete image data.
  Bytes big = FileBuilder(ihdr(16777216, 1, 8, 0)).add("IDAT", {0x78, 0x9C}).f;
  EXPECT_TRUE(png_read_header(big.data(), big.size(), &h, &err));
  Bytes over = FileBuilder(ihdr(16777217, 1, 8, 0)).add("IDAT", {0x78, 0x9C}).f;
  EXPECT_FALSE(png_read_header(over.data(), over.size(), &h, &err));
  EXPECT_STREQ(err, "png: width or height is 0 or above 16777216");
  // For 3x3 pixels, passes 2 and 3 start at column 4 and row 4 and are empty, so they must not add
  // filter bytes either. The other rows cost 1 filter byte plus 4 bytes per pixel, 42 in total.
  PngInfo i7{};
  i7.width = 3;
  i7.height = 3;
  i7.bit_depth = 8;
  i7.colour_type = 6;
  i7.interlace = 1;
  // passes 1 (1x1), 4 (1x1: x 2), 5 (2x1: rows 2), 6 (1x2), 7 (3x1)
  EXPECT_EQ(png_raw_size(&i7), 5u + 5u + 9u + 2 * 5u + 13u);
}

// A file that has to be refused, together with the exact text expected; name only labels a
// failure.
struct ErrorCase {
  const char* name;
  Bytes file;
  const char* error;
};

TEST(Png, ErrorMessages) {
  const Bytes rgb = ihdr(2, 2, 8, 2);
  const Bytes z = zlib_of(rgb_raw());
  Bytes adler_bad = z;
  // The stream ends with its Adler-32, so the pixels still inflate correctly and only the checksum
  // is wrong.
  adler_bad.back() ^= 1;
  Bytes bad_filter = rgb_raw();
  // Each row is 1 filter byte plus 6 sample bytes, so byte 7 is the second row's filter; types end
  // at 4.
  bad_filter[7] = 5;
  Bytes short_raw = rgb_raw();
  // Compressed afterwards, so the zlib stream is intact with a matching Adler-32, but its 13 bytes
  // leave the second row one short of the 14 needed.
  short_raw.pop_back();
  Bytes stored_cut = zlib_of(rgb_raw());
  // Drops the 4-byte Adler-32 and the last 2 bytes before it, so inflating can't finish. This is
  // reported as a corrupt stream, unlike the intact stream above that merely holds too little.
  stored_cut.resize(stored_cut.size() - 6);
  Bytes no_ihdr = signature();
  chunk(&no_ihdr, "gAMA", u32_payload(45455));
  Bytes cut_header = FileBuilder(rgb).f;
  // A length word followed by half a chunk type, so the file ends inside a chunk header.
  cut_header.insert(cut_header.end(), {0, 0, 0, 4, 'g', 'A'});
  // The expected text also pins which check reports first. Boundary values in the list: 9 PLTE
  // bytes are 3 entries where a 1-bit image can index 2, and the length 0x80000000 is one above
  // the 2^31-1 limit. An empty second IDAT is still refused when another chunk separates it from
  // the first.
  std::vector<ErrorCase> cases = {
      {"IHDR not first", no_ihdr, "png: IHDR missing or not first"},
      {"IHDR crc", [&] { Bytes f = signature(); chunk(&f, "IHDR", rgb, true); return f; }(), "png: IHDR CRC mismatch"},
      {"zero width", FileBuilder(ihdr(0, 2, 8, 2)).f, "png: width or height is 0 or above 16777216"},
      {"RGB depth 4", FileBuilder(ihdr(2, 2, 4, 2)).f, "png: invalid colour type / bit depth"},
      {"palette depth 16", FileBuilder(ihdr(2, 2, 16, 3)).f, "png: invalid colour type / bit depth"},
      {"colour type 5", FileBuilder(ihdr(2, 2, 8, 5)).f, "png: invalid colour type / bit depth"},
      {"interlace 2", FileBuilder(ihdr(2, 2, 8, 2, 2)).f, "png: unknown compression, filter or interlace method"},
      {"truncated before IDAT", cut_header, "png: truncated before image data"},
      {"type third letter lower case", FileBuilder(rgb).add("abcd", {}).add("IDAT", z).f,
       "png: chunk type is not four ASCII letters"},
      {"type with a digit", FileBuilder(rgb).add("ab1D", {}).add("IDAT", z).f, "png: chunk type is not four ASCII letters"},
      {"palette without PLTE", FileBuilder(ihdr(2, 2, 8, 3)).add("IDAT", z).f, "png: palette image without PLTE"},
      {"critical CRC", FileBuilder(rgb).add("PLTE", {1, 2, 3}, true).add("IDAT", z).f, "png: critical chunk CRC mismatch"},
      {"duplicate PLTE", FileBuilder(rgb).add("PLTE", {1, 2, 3}).add("PLTE", {1, 2, 3}).add("IDAT", z).f,
       "png: duplicate PLTE"},
      {"PLTE length", FileBuilder(rgb).add("PLTE", {1, 2, 3, 4}).add("IDAT", z).f, "png: invalid PLTE length"},
      {"PLTE too long for depth", FileBuilder(ihdr(2, 2, 1, 3)).add("PLTE", Bytes(9, 0)).add("IDAT", z).f,
       "png: invalid PLTE length"},
      {"PLTE after tRNS", FileBuilder(rgb).add("tRNS", Bytes(6, 0)).add("PLTE", {1, 2, 3}).add("IDAT", z).f,
       "png: PLTE after tRNS"},
      {"IEND first", FileBuilder(rgb).add("IEND", {}).f, "png: IEND before image data"},
      {"duplicate IHDR", FileBuilder(rgb).add("IHDR", rgb).f, "png: duplicate IHDR"},
      {"unknown critical", FileBuilder(rgb).add("ABCD", {}).add("IDAT", z).f, "png: unknown critical chunk"},
      {"IDAT crc", FileBuilder(rgb).add("IDAT", z, true).add("IEND", {}).f, "png: IDAT CRC mismatch"},
      {"IDAT not contiguous", FileBuilder(rgb).add("IDAT", z).add("tEXt", {'a', 0, 'b'}).add("IDAT", {}).add("IEND", {}).f,
       "png: IDAT chunks are not contiguous"},
      {"critical after data", FileBuilder(rgb).add("IDAT", z).add("PLTE", {1, 2, 3}).add("IEND", {}).f,
       "png: critical chunk after the image data"},
      {"bad CRC critical after data", FileBuilder(rgb).add("IDAT", z).add("IEND", {}, true).f,
       "png: critical chunk CRC mismatch after the image data"},
      {"huge length after data",
       [&] { Bytes f = FileBuilder(rgb).add("IDAT", z).f; f.insert(f.end(), {0x80, 0, 0, 0, 'I', 'E', 'N', 'D'}); return f; }(),
       "png: chunk length above 2^31-1"},
      {"bad type after data",
       [&] { Bytes f = FileBuilder(rgb).add("IDAT", z).f; f.insert(f.end(), {0, 0, 0, 0, 'I', 'E', 'n', 'D'}); return f; }(),
       "png: chunk type is not four ASCII letters"},
      {"Adler mismatch", FileBuilder(rgb).add("IDAT", adler_bad).add("IEND", {}).f, "png: image data Adler-32 mismatch"},
      {"short data", FileBuilder(rgb).add("IDAT", zlib_of(short_raw)).add("IEND", {}).f,
       "png: image data ends before the last row"},
      {"cut zlib stream", FileBuilder(rgb).add("IDAT", stored_cut).add("IEND", {}).f,
       "png: corrupt image data (zlib stream)"},
      {"not zlib", FileBuilder(rgb).add("IDAT", {1, 2, 3, 4, 5, 6, 7}).add("IEND", {}).f,
       "png: corrupt image data (zlib stream)"},
      {"filter 5", FileBuilder(rgb).add("IDAT", zlib_of(bad_filter)).add("IEND", {}).f, "png: unknown filter type"},
  };
  // The entry never hands a file without the signature to the decoder.
  ImageDecodeInfo info{};
  const Bytes not_png = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(png_decode(not_png.data(), not_png.size(), nullptr, &info), nullptr);
  EXPECT_STREQ(info.error, "png: bad signature");
  for (const ErrorCase& c : cases) {
    PngDecoded d(c.file);
    EXPECT_EQ(d.px, nullptr) << c.name;
    EXPECT_EQ(d.error(), c.error) << c.name;
    // Holds even where the error lies in the image data, after a valid 2x2 header has been read.
    EXPECT_EQ(d.info.width, 0u) << c.name;
  }
}

// A file that has to decode in spite of its oddity, with the one remark it should leave.
struct NoteCase {
  const char* name;
  Bytes file;
  const char* note;  // "" for none
};

TEST(Png, RemarksAndLenientChunks) {
  const Bytes rgb = ihdr(2, 2, 8, 2);
  const Bytes z = zlib_of(rgb_raw());
  Bytes z_extra_bad_adler;
  {
    Bytes raw = rgb_raw();
    // Three bytes past the 14 that the image needs, with a wrong checksum as well. The expected
    // result is the remark on the excess and not an Adler-32 error, so the checksum counts only
    // when the stream ends with the image data.
    raw.insert(raw.end(), {0, 0, 0});
    z_extra_bad_adler = zlib_of(raw);
    z_extra_bad_adler.back() ^= 1;
  }
  // A one-letter name, its terminator, the method byte and two bytes that form no real profile;
  // the chunk is still reported as an embedded ICC profile.
  const Bytes iccp = {'p', 0, 0, 1, 2};
  // The second byte is the transfer function: 13 is sRGB and 16 is PQ, which triggers the HDR
  // remark.
  const Bytes cicp_sdr = {1, 13, 0, 1}, cicp_pq = {9, 16, 0, 1};
  // Only one remark is kept, so the colour cases pin precedence: sRGB silences iCCP and gAMA, cICP
  // silences gAMA, and an HDR cICP is reported even beside sRGB. gAMA stores the exponent times
  // 100000, so 1/2.2 is 45455 and passes without a remark.
  std::vector<NoteCase> cases = {
      {"no IEND", FileBuilder(rgb).add("IDAT", z).f, ""},
      {"tEXt after data", FileBuilder(rgb).add("IDAT", z).add("tEXt", {'a', 0, 'b'}).add("IEND", {}).f, ""},
      {"unknown ancillary skipped", FileBuilder(rgb).add("abCd", {1}).add("IDAT", z).add("IEND", {}).f, ""},
      {"split IDAT", [&] {
         FileBuilder b(rgb);
         // Pieces of 3 bytes put chunk borders inside the compressed data, so the decoder has to
         // join the IDATs into one stream. The min keeps the last piece from running past z.
         for (size_t i = 0; i < z.size(); i += 3) b.add("IDAT", Bytes(z.begin() + i, z.begin() + std::min(i + 3, z.size())));
         return b.add("IEND", {}).f;
       }(), ""},
      {"ancillary bad CRC", FileBuilder(rgb).add("tEXt", {'a', 0}, true).add("IDAT", z).f,
       "png: ancillary chunk with a bad CRC ignored"},
      {"PLTE in grey", FileBuilder(ihdr(2, 2, 8, 0)).add("PLTE", {1, 2, 3}).add("IDAT", zlib_of({0, 1, 2, 0, 3, 4})).f,
       "png: PLTE in a greyscale image ignored"},
      {"cHRM wrong size", FileBuilder(rgb).add("cHRM", Bytes(31, 0)).add("IDAT", z).f, "png: invalid or misplaced cHRM ignored"},
      {"cICP after PLTE", FileBuilder(rgb).add("PLTE", {1, 2, 3}).add("cICP", cicp_sdr).add("IDAT", z).f,
       "png: invalid or misplaced cICP ignored"},
      {"gAMA zero", FileBuilder(rgb).add("gAMA", u32_payload(0)).add("IDAT", z).f, "png: invalid or misplaced gAMA ignored"},
      {"second iCCP", FileBuilder(rgb).add("iCCP", iccp).add("iCCP", iccp).add("IDAT", z).f,
       "png: invalid or misplaced iCCP ignored"},
      {"sRGB intent 4", FileBuilder(rgb).add("sRGB", {4}).add("IDAT", z).f, "png: invalid or misplaced sRGB ignored"},
      {"tRNS wrong size", FileBuilder(rgb).add("tRNS", {0, 0}).add("IDAT", z).f, "png: invalid or misplaced tRNS ignored"},
      {"zlib runs past data", FileBuilder(rgb).add("IDAT", z_extra_bad_adler).add("IEND", {}).f,
       "png: the zlib stream runs past the image data; the excess is ignored"},
      {"HDR cICP", FileBuilder(rgb).add("cICP", cicp_pq).add("sRGB", {0}).add("IDAT", z).f,
       "png: cICP declares an HDR transfer (PQ/HLG); pixels are used as stored"},
      {"sRGB silences iCCP and gAMA",
       FileBuilder(rgb).add("sRGB", {0}).add("iCCP", iccp).add("gAMA", u32_payload(100000)).add("IDAT", z).f, ""},
      {"iCCP", FileBuilder(rgb).add("iCCP", iccp).add("IDAT", z).f,
       "png: embedded ICC profile is not applied; pixels are used as sRGB"},
      {"gAMA 45455", FileBuilder(rgb).add("gAMA", u32_payload(45455)).add("IDAT", z).f, ""},
      {"gAMA 100000", FileBuilder(rgb).add("gAMA", u32_payload(100000)).add("IDAT", z).f,
       "png: gAMA is not sRGB's 1/2.2 and is not applied; pixels are used as sRGB"},
      {"gAMA 100000 with cICP", FileBuilder(rgb).add("gAMA", u32_payload(100000)).add("cICP", cicp_sdr).add("IDAT", z).f,
       ""},
  };
  for (const NoteCase& c : cases) {
    PngDecoded d(c.file);
    // Fatal, because the checks below read the pixels.
    ASSERT_NE(d.px, nullptr) << c.name << ": " << d.error();
    EXPECT_EQ(d.note(), c.note) << c.name;
    EXPECT_EQ(d.info.width, 2u);
    // The grey case has its own sample values; all others hold the same four pixels. The final
    // white comes from filter 1 in the second row: the stored (255, 255, 0) plus the blue pixel to
    // its left (0, 0, 255).
    if (d.info.format == IMAGE_FORMAT_PNG && std::string(c.name) != "PLTE in grey") {
      EXPECT_EQ(0, memcmp(d.px, "\xFF\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 16)) << c.name;
    }
  }
}

TEST(Png, TransparencyAndPalettes) {
  // tRNS before PLTE in a palette image: ignored, opaque. Index 3 is past the 2 entries: opaque black.
  Bytes pal_raw = {0, 0x0F};  // 2-bit indices 0, 0, 3, 3
  Bytes early = FileBuilder(ihdr(4, 1, 2, 3)).add("tRNS", {0}).add("PLTE", {10, 20, 30, 40, 50, 60}).add("IDAT", zlib_of(pal_raw)).f;
  PngDecoded a(early);
  ASSERT_NE(a.px, nullptr) << a.error();
  EXPECT_EQ(a.note(), "png: invalid or misplaced tRNS ignored");
  EXPECT_EQ(a.info.has_alpha, 0u);
  EXPECT_EQ(0, memcmp(a.px, "\x0A\x14\x1E\xFF\x0A\x14\x1E\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 16));

  // Same chunks in the valid order. tRNS covers entry 0 only, so index 0 gets alpha 7 while index
  // 3, past both tables, stays opaque.
  Bytes with = FileBuilder(ihdr(4, 1, 2, 3)).add("PLTE", {10, 20, 30, 40, 50, 60}).add("tRNS", {7}).add("IDAT", zlib_of(pal_raw)).f;
  PngDecoded b(with);
  ASSERT_NE(b.px, nullptr);
  EXPECT_EQ(b.info.has_alpha, 1u);
  EXPECT_EQ(b.px[3], 7);
  EXPECT_EQ(b.px[15], 255);

  // 8-bit RGB key (0, 255, 0): the green pixel turns transparent.
  Bytes keyed = FileBuilder(ihdr(2, 2, 8, 2)).add("tRNS", {0, 0, 0, 255, 0, 0}).add("IDAT", zlib_of(rgb_raw())).f;
  // Key samples are stored as 16 bits each even for 8-bit images, hence six bytes. Offsets 3, 7
  // and 11 are the alphas of the red, green and blue pixels.
  PngDecoded c(keyed);
  ASSERT_NE(c.px, nullptr);
  EXPECT_EQ(c.info.has_alpha, 1u);
  EXPECT_EQ(c.px[3], 255);
  EXPECT_EQ(c.px[7], 0);
  EXPECT_EQ(c.px[11], 255);
}

TEST(Png, AnimatedAndOriented) {
  // The first word is a frame count of 1, the second a play count of 0. The flag is set by this
  // chunk alone, without frame chunks, and the IDAT image is still what gets decoded.
  Bytes actl(8, 0);
  actl[3] = 1;
  Bytes a = FileBuilder(ihdr(2, 2, 8, 2)).add("acTL", actl).add("IDAT", zlib_of(rgb_raw())).add("IEND", {}).f;
  PngDecoded d(a);
  ASSERT_NE(d.px, nullptr);
  EXPECT_EQ(d.info.animated, 1u);

  // 3x2 RGB with an eXIf orientation 6 (rotate 90 clockwise): comes back 2x3.
  Bytes raw = {0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 0};
  // A minimal big-endian TIFF block: magic 42, directory at offset 8, and one entry with tag
  // 0x0112 (orientation), type 3 (16-bit), count 1 and value 6. It ends without the offset of a
  // next directory.
  Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0};
  Bytes f = FileBuilder(ihdr(3, 2, 8, 2)).add("eXIf", exif).add("IDAT", zlib_of(raw)).f;
  // Rotation happens only with these options. The plain decode below passes none and stays 3 wide,
  // yet still reports orientation 6, so a caller can turn the image itself.
  ImageDecodeOptions opt{1, 0};
  PngDecoded o(f, &opt);
  ASSERT_NE(o.px, nullptr) << o.error();
  EXPECT_EQ(o.info.orientation, 6u);
  EXPECT_EQ(o.info.width, 2u);
  EXPECT_EQ(o.info.height, 3u);
  // destination (x, y) takes source (y, h - 1 - x): first row is source (0,1), (0,0)
  EXPECT_EQ(o.px[0], 4);
  // The second pixel of the new first row. The red samples 1 2 3 / 4 5 6 become 4 1 / 5 2 / 6 3.
  EXPECT_EQ(o.px[4], 1);
  PngDecoded plain(f);
  EXPECT_EQ(plain.info.width, 3u);
  EXPECT_EQ(plain.info.orientation, 6u);
}

// Seeded mutations of libpng-written files: exact-size input copies so the sanitizers see
// any stray read; successes must be well formed.
TEST(Png, MutationFuzz) {
  std::vector<Bytes> seeds;
  // Together these cover all five colour types, interlaced and not, with depths from 2 to 16 bits,
  // so mutations reach different decode paths.
  const PngWriteParams written[] = {{9, 7, 2, 8, 0, true}, {16, 5, 3, 4, 1, true}, {5, 11, 6, 16, 1, false},
                           {17, 3, 0, 2, 0, true}, {8, 8, 4, 8, 0, false}};
  u32 seed = 500;
  for (auto& s : written) seeds.push_back(write_png(s, seed++));
  std::mt19937 rng(424242);
  const u32 iterations = 6000;
  for (u32 it = 0; it < iterations; it++) {
    Bytes f = seeds[rng() % seeds.size()];
    u32 edits = 1 + rng() % 3;
    for (u32 e = 0; e < edits; e++) {
      // Edits start after the 8 signature bytes, so every mutated file is still recognised as PNG
      // and errors come from its decoder. The size has to be above 8 here, or the modulo would
      // divide by zero.
      u32 pos = 8 + rng() % (f.size() - 8);
      switch (rng() % 4) {
        case 0: f[pos] ^= (u8)(1u << (rng() % 8)); break;
        case 1: f[pos] = (u8)rng(); break;
        // Truncates at pos, which leaves at least the signature; the default case instead removes
        // one byte and shifts the rest, so chunk lengths no longer line up.
        case 2: f.resize(pos); break;
        default: f.erase(f.begin() + pos); break;
      }
      // Once only the signature is left there is nothing more to edit, and another round would
      // take a remainder by zero.
      if (f.size() <= 8) break;
    }
    // Runs the lowest and the highest build and leaves out level 1.
    for (u32 level = 0; level < 3; level += 2) {
      if (!level_runs(level)) continue;
      LevelGuard guard((i32)level);
      // Shrinking f leaves spare capacity behind its end, where a stray read could go unnoticed; a
      // fresh copy is allocated at the exact size.
      Bytes copy(f);
      PngDecoded d(copy);
      if (d.px) {
        ASSERT_GT(d.info.width, 0u);
        // The largest seed has 80 pixels, and a changed IHDR fails its CRC, so a decoded image far
        // above that would mean damaged dimensions were accepted.
        ASSERT_LE((u64)d.info.width * d.info.height, 64u * 64u);
        // Reads the last byte of the last pixel, so a buffer shorter than width * height * 4 shows
        // up under the sanitizers. volatile keeps the read from being optimised away.
        volatile u8 sink = d.px[(u64)d.info.width * d.info.height * 4 - 1];
        (void)sink;
      } else {
        // A refusal without a reason is a failure too: null pixels have to come with an error text
        // from the PNG decoder.
        ASSERT_NE(d.info.error, nullptr);
        ASSERT_EQ(0, strncmp(d.info.error, "png: ", 5));
      }
    }
  }
}

}  // namespace
