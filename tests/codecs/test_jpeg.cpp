// JPEG decoding: byte equality with the libjpeg API's RGB output over a corpus that cjpeg and
// jpegtran make from seeded synthetic images, each CPU-level build; CMYK and YCCK; size limits;
// the table of hand-made damaged files with their messages; EXIF orientation; a seeded
// mutation run.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codecs/image_decode.h"
#include "codecs/jpeg_decode.h"
#include "codecs/jpeg_decoder.h"
#include "lib/memory.h"
#include "os/os_cpu.h"
#include "image_level.h"
#include "support/qn_test_support.h"

namespace {

typedef std::vector<u8> Bytes;



// ---- fixtures made by the command-line tools -------------------------------------------------

// A private folder for the tools' files, removed when the program ends.
std::string temp_dir() {
  static TempDir dir("qn_jpeg_test");
  EXPECT_FALSE(dir.path.empty()) << "no temporary folder";
  return dir.path;
}

void write_file(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char*)b.data(), (std::streamsize)b.size());
}

// A seeded synthetic picture: smooth gradients, a few hard-edged shapes and noise, so every
// frequency band and the chroma planes carry content.
Bytes synthetic_ppm(u32 w, u32 h, u32 seed, bool grey) {
  std::mt19937 rng(seed);
  std::string header = std::string(grey ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes out(header.begin(), header.end());
  const u32 ch = grey ? 1 : 3;
  const u32 cx = rng() % (w + 1), cy = rng() % (h + 1), rad = 2 + rng() % (w / 2 + 3);
  const u32 phase = rng() % 97;
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) {
      const i32 dx = (i32)x - (i32)cx, dy = (i32)y - (i32)cy;
      const bool inside = (u32)(dx * dx + dy * dy) < rad * rad;
      for (u32 c = 0; c < ch; c++) {
        i32 v = (i32)((x * (3 + c) + y * (5 - c) + phase) * 255 / (w + h + 8)) % 256;
        if (inside) v = 255 - v / 2;
        if (((x / 5) + (y / 3) + c) % 7 == 0) v ^= 0x55;
        v += (i32)(rng() % 21) - 10;
        out.push_back((u8)(v < 0 ? 0 : v > 255 ? 255 : v));
      }
    }
  return out;
}

Bytes run_tool(const std::string& command, const std::string& out_path) {
  const int rc = system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  return read_whole_file<std::vector<u8>>(out_path);
}

Bytes cjpeg(u32 w, u32 h, u32 seed, const std::string& args, bool grey = false) {
  const std::string dir = temp_dir();
  const std::string in = dir + "/in_" + std::to_string(seed) + (grey ? ".pgm" : ".ppm");
  const std::string out = dir + "/out_" + std::to_string(seed) + ".jpg";
  write_file(in, synthetic_ppm(w, h, seed, grey));
  return run_tool("cjpeg " + args + " -outfile " + out + " " + in, out);
}

Bytes jpegtran_scans(const Bytes& src, const std::string& script, u32 seed) {
  const std::string dir = temp_dir();
  const std::string in = dir + "/tran_in_" + std::to_string(seed) + ".jpg";
  const std::string scans = dir + "/scans_" + std::to_string(seed) + ".txt";
  const std::string out = dir + "/tran_out_" + std::to_string(seed) + ".jpg";
  write_file(in, src);
  write_file(scans, Bytes(script.begin(), script.end()));
  return run_tool("jpegtran -scans " + scans + " -outfile " + out + " " + in, out);
}

// Removes every segment with the given marker code (segments before the first scan only).
Bytes strip_segments(const Bytes& f, u8 code) {
  Bytes out(f.begin(), f.begin() + 2);
  u64 pos = 2;
  while (pos + 4 <= f.size() && f[pos] == 0xFF && f[pos + 1] != 0xDA) {
    const u64 len = (u64)f[pos + 2] << 8 | f[pos + 3];
    if (f[pos + 1] != code) out.insert(out.end(), f.begin() + pos, f.begin() + pos + 2 + len);
    pos += 2 + len;
  }
  out.insert(out.end(), f.begin() + pos, f.end());
  return out;
}

Bytes insert_after_soi(const Bytes& f, const Bytes& segment) {
  Bytes out(f.begin(), f.begin() + 2);
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), f.begin() + 2, f.end());
  return out;
}

// ---- the libjpeg API as oracle ---------------------------------------------------------------

struct OracleError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void oracle_error_exit(j_common_ptr cinfo) { longjmp(((OracleError*)cinfo->err)->jump, 1); }

// Decodes with the library defaults (accurate integer transform, fancy upsampling, block
// smoothing) into RGB, or into CMYK as stored when cmyk is set.
bool oracle_decode(const Bytes& file, bool cmyk, u32* w, u32* h, Bytes* out) {
  jpeg_decompress_struct cinfo;
  OracleError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = oracle_error_exit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  *w = cinfo.output_width;
  *h = cinfo.output_height;
  const u32 n = cinfo.output_components;
  out->assign((u64)*w * *h * n, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->data() + (u64)cinfo.output_scanline * *w * n;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A 4-component file written through the libjpeg API from seeded CMYK samples.
Bytes write_cmyk(u32 w, u32 h, u32 seed, J_COLOR_SPACE stored, bool adobe) {
  std::mt19937 rng(seed);
  Bytes src((u64)w * h * 4);
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++)
      for (u32 c = 0; c < 4; c++)
        src[((u64)y * w + x) * 4 + c] = (u8)((x * (c + 2) * 9 + y * (7 - c) * 5 + rng() % 9) & 255);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr mgr;
  cinfo.err = jpeg_std_error(&mgr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, stored);
  jpeg_set_quality(&cinfo, 85, TRUE);
  cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = src.data() + (u64)cinfo.next_scanline * w * 4;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes out(mem, mem + mem_size);
  free(mem);
  jpeg_destroy_compress(&cinfo);
  return out;
}

struct JpegDecoded {
  ImageDecodeInfo info{};
  u8* px = nullptr;
  explicit JpegDecoded(const Bytes& f, const ImageDecodeOptions* options = nullptr) {
    px = image_decode_rgba8(f.data(), f.size(), options, &info);
  }
  ~JpegDecoded() { image_free(px, &info); }
};

u8 m255(u32 a, u32 b) {
  const u32 t = a * b;
  return (u8)((t + ((t + 128) >> 8) + 128) >> 8);
}

struct CorpusFile {
  std::string name;
  Bytes file;
};

// The corpus of the equality test. Kept small: it is decoded by each build under the sanitizers.
const std::vector<CorpusFile>& corpus() {
  static std::vector<CorpusFile> files;
  if (!files.empty()) return files;
  u32 seed = 100;
  auto add = [&](const std::string& name, u32 w, u32 h, const std::string& args, bool grey = false) {
    files.push_back({name, cjpeg(w, h, seed++, args, grey)});
  };
  add("444", 40, 24, "-sample 1x1");
  add("422", 41, 23, "-sample 2x1");
  add("420", 47, 33, "-sample 2x2");
  add("440", 24, 41, "-sample 1x2");
  add("411", 67, 17, "-sample 4x1");
  add("grey", 29, 19, "-grayscale");
  add("grey-input", 21, 13, "", true);
  add("rgb", 19, 21, "-rgb");
  add("restart-rows", 48, 40, "-sample 2x2 -restart 1");
  add("restart-blocks", 35, 29, "-sample 1x1 -restart 3B");
  add("optimize", 37, 27, "-optimize -quality 90");
  add("low-quality", 33, 31, "-quality 12");
  add("high-quality", 33, 31, "-quality 100 -sample 1x1");
  add("progressive-420", 49, 35, "-progressive");
  add("progressive-444", 31, 17, "-progressive -sample 1x1");
  add("progressive-grey", 26, 30, "-progressive -grayscale");
  add("progressive-restart", 40, 40, "-progressive -restart 2B");
  add("1x1", 1, 1, "");
  add("17x9", 17, 9, "");
  add("33x31", 33, 31, "-sample 2x1");
  add("2-wide-420", 2, 19, "-sample 2x2");
  add("2-wide-422", 2, 9, "-sample 2x1");
  add("1-high-420", 23, 1, "-sample 2x2");
  add("mixed-factors", 37, 29, "-sample 1x2,2x1,1x1");  // h2v1, h1v2 and h2v2 in one file
  add("factor-3", 29, 19, "-sample 3x1");
  add("factor-4x2", 45, 35, "-sample 4x2 -progressive");
  // Several bands of MCU rows, the last one partial: the upsampling reads across band edges.
  add("420-bands", 37, 83, "-sample 2x2");
  add("440-bands", 21, 70, "-sample 1x2");
  add("4x2-bands", 45, 67, "-sample 4x2");
  add("mixed-bands", 29, 66, "-sample 1x2,2x1,1x1");
  add("grey-bands", 13, 45, "-grayscale");
  add("restart-bands", 40, 70, "-sample 2x2 -restart 1");
  add("progressive-bands", 23, 90, "-progressive -sample 1x2");
  // One sequential scan per component: the planes are kept whole.
  const u32 scans_seed = seed++;
  files.push_back({"non-interleaved", jpegtran_scans(cjpeg(30, 50, scans_seed, "-sample 2x2"), "0;\n1;\n2;\n", seed++)});
  // Without its Huffman tables a baseline file decodes with the standard's default tables.
  files.push_back({"no-dht", strip_segments(cjpeg(45, 27, seed++, "-sample 2x2"), 0xC4)});
  // Progressive files with only their DC scans, or with part of the spectrum: block smoothing.
  const Bytes base = cjpeg(53, 37, seed++, "-sample 2x2");
  files.push_back({"dc-only", jpegtran_scans(base, "0,1,2: 0-0, 0, 0;\n", seed++)});
  files.push_back({"dc-refined", jpegtran_scans(base, "0,1,2: 0-0, 0, 2;\n0,1,2: 0-0, 2, 1;\n0,1,2: 0-0, 1, 0;\n", seed++)});
  files.push_back({"dc-successive-only", jpegtran_scans(base, "0,1,2: 0-0, 0, 1;\n", seed++)});
  files.push_back({"partial-ac", jpegtran_scans(base, "0,1,2: 0-0, 0, 0;\n0: 1-5, 0, 0;\n1: 1-63, 0, 1;\n2: 1-2, 0, 0;\n", seed++)});
  files.push_back({"ac-refined", jpegtran_scans(base, "0,1,2: 0-0, 0, 1;\n0: 1-9, 0, 2;\n0: 1-9, 2, 1;\n0: 10-63, 0, 0;\n"
                                                      "1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n0,1,2: 0-0, 1, 0;\n0: 1-9, 1, 0;\n", seed++)});
  const Bytes narrow = cjpeg(9, 45, seed++, "-sample 2x2");
  files.push_back({"dc-only-narrow", jpegtran_scans(narrow, "0,1,2: 0-0, 0, 0;\n", seed++)});
  const Bytes tall = cjpeg(20, 50, seed++, "-sample 1x2");
  files.push_back({"dc-only-440", jpegtran_scans(tall, "0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n", seed++)});
  return files;
}

TEST(Jpeg, MatchesLibjpegOverTheCorpus) {
  for (const CorpusFile& c : corpus()) {
    u32 rw = 0, rh = 0;
    Bytes ref;
    ASSERT_TRUE(oracle_decode(c.file, false, &rw, &rh, &ref)) << c.name;
    for (u32 level = 0; level < 3; level++) {
      if (!level_runs(level)) continue;
      LevelGuard guard((i32)level);
      SCOPED_TRACE(c.name + " level " + std::to_string(level));
      JpegDecoded d(c.file);
      ASSERT_NE(d.px, nullptr) << d.info.error;
      EXPECT_EQ(d.info.format, IMAGE_FORMAT_JPEG);
      EXPECT_EQ(d.info.has_alpha, 0u);
      ASSERT_EQ(d.info.width, rw);
      ASSERT_EQ(d.info.height, rh);
      u64 mismatches = 0, first = ~0ull;
      for (u64 i = 0; i < (u64)rw * rh; i++) {
        const bool same = d.px[i * 4] == ref[i * 3] && d.px[i * 4 + 1] == ref[i * 3 + 1] &&
                          d.px[i * 4 + 2] == ref[i * 3 + 2] && d.px[i * 4 + 3] == 255;
        if (!same && mismatches++ == 0) first = i;
      }
      EXPECT_EQ(mismatches, 0u) << "first at x " << (first % (rw ? rw : 1)) << " y " << (first / (rw ? rw : 1));
    }
  }
}

// The three builds agree, and a thread without lanes (no thread context) decodes too.
TEST(Jpeg, BuildsAndThreadsAgree) {
  const Bytes& file = corpus()[2].file;
  Bytes baseline;
  {
    LevelGuard guard(0);
    JpegDecoded d(file);
    ASSERT_NE(d.px, nullptr);
    baseline.assign(d.px, d.px + (u64)d.info.width * d.info.height * 4);
  }
  Bytes from_thread;
  std::string error;
  std::thread t([&] {
    JpegDecoded d(file);
    if (d.px) from_thread.assign(d.px, d.px + (u64)d.info.width * d.info.height * 4);
    else error = d.info.error;
  });
  t.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(from_thread, baseline);
}

// ---- the inverse transform on crafted coefficients -------------------------------------------

// The accurate integer transform written out plainly in wrapping arithmetic, with its range
// limit (low 10 bits as a signed number, plus 128, clamped).
void reference_idct(const i16* coef, const u16* q, u8* out) {
  auto limit = [](u32 v) {
    const i32 w = (i32)(v << 22) >> 22;
    return (u8)std::min(255, std::max(0, w + 128));
  };
  u32 d[64];
  bool ac_zero = true;
  for (int k = 0; k < 64; k++) {
    d[k] = (u32)(i32)coef[k] * q[k];
    if (k && coef[k]) ac_zero = false;
  }
  if (ac_zero) {
    for (int i = 0; i < 64; i++) out[i] = limit((u32)((i32)(d[0] * 32768u + 131072u) >> 18));
    return;
  }
  auto flow = [](const u32* in, u32 step, u32* o) {
    const u32 d0 = in[0], d1 = in[step], d2 = in[2 * step], d3 = in[3 * step], d4 = in[4 * step],
              d5 = in[5 * step], d6 = in[6 * step], d7 = in[7 * step];
    const u32 z1e = (d2 + d6) * 4433u, t2 = z1e - d6 * 15137u, t3 = z1e + d2 * 6270u;
    const u32 t0 = (d0 + d4) * 8192u, t1 = (d0 - d4) * 8192u;
    const u32 e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    const u32 z1 = (d7 + d1) * (u32)-7373, z2 = (d5 + d3) * (u32)-20995;
    const u32 z5 = (d7 + d3 + d5 + d1) * 9633u;
    const u32 z3 = (d7 + d3) * (u32)-16069 + z5, z4 = (d5 + d1) * (u32)-3196 + z5;
    const u32 a0 = d7 * 2446u + z1 + z3, a1 = d5 * 16819u + z2 + z4, a2 = d3 * 25172u + z2 + z3,
              a3 = d1 * 12299u + z1 + z4;
    o[0] = e10 + a3, o[7] = e10 - a3, o[1] = e11 + a2, o[6] = e11 - a2;
    o[2] = e12 + a1, o[5] = e12 - a1, o[3] = e13 + a0, o[4] = e13 - a0;
  };
  u32 ws[64], o[8];
  for (int c = 0; c < 8; c++) {
    flow(d + c, 8, o);
    for (int r = 0; r < 8; r++) ws[r * 8 + c] = (u32)((i32)(o[r] + 1024u) >> 11);
  }
  for (int r = 0; r < 8; r++) {
    flow(ws + r * 8, 1, o);
    for (int c = 0; c < 8; c++) out[r * 8 + c] = limit((u32)((i32)(o[c] + 131072u) >> 18));
  }
}

// Every build's transform of one block against the reference.
void jpeg_test_idct_builds_match(const i16* coef, const u16* q, const std::string& what) {
  u8 expect[64];
  reference_idct(coef, q, expect);
  const struct {
    void (*fn)(const i16*, const u16*, u8*, u32);
    u32 level;
  } builds[] = {{jpeg_core_sse42::jpeg_idct_block, 0}, {jpeg_core_avx::jpeg_idct_block, 1},
                {jpeg_core_avx2::jpeg_idct_block, 2}};
  for (auto& b : builds) {
    if (!level_runs(b.level)) continue;
    u8 out[8 * 11];
    memset(out, 0xEE, sizeof(out));
    b.fn(coef, q, out, 11);
    for (int r = 0; r < 8; r++) {
      ASSERT_EQ(0, memcmp(out + r * 11, expect + r * 8, 8)) << what << " build " << b.level;
      ASSERT_EQ(out[r * 11 + 8], 0xEE);  // nothing written past the row
    }
  }
}

TEST(Jpeg, InverseTransformOnCraftedBlocks) {
  std::mt19937 rng(5);
  for (int it = 0; it < 3000; it++) {
    alignas(16) i16 coef[64] = {};
    alignas(16) u16 q[64];
    // 0 DC only, 1 sparse small, 2 dense extreme, 3 dense moderate, 4 dense small
    const int kind = it % 5;
    for (int k = 0; k < 64; k++) q[k] = kind == 2 ? (u16)rng() : (u16)(1 + rng() % (kind == 4 ? 16 : 60));
    if (kind == 0) coef[0] = (i16)rng();
    for (int k = 0; k < 64 && kind; k++) {
      if (kind == 1 && rng() % 8) continue;
      const u32 span = kind == 4 ? 41 : 401;
      coef[k] = kind == 2 ? (i16)rng() : (i16)((i32)(rng() % span) - (i32)(span / 2));
    }
    jpeg_test_idct_builds_match(coef, q, "iteration " + std::to_string(it));
  }
  // Every column at the first pass's worst sign pattern for its third output row: at magnitude
  // 1096 the row just fits 16 bits, at 1097 it leaves them and the transform must notice.
  const int worst_signs[8] = {1, 1, -1, -1, -1, 1, 1, 1};
  for (int magnitude : {1096, 1097})
    for (int sign : {1, -1}) {
      alignas(16) i16 coef[64];
      alignas(16) u16 q[64];
      for (int k = 0; k < 64; k++) {
        coef[k] = (i16)(sign * worst_signs[k / 8] * magnitude);
        q[k] = 1;
      }
      jpeg_test_idct_builds_match(coef, q, "magnitude " + std::to_string(sign * magnitude));
    }
}

// ---- CMYK and YCCK -----------------------------------------------------------------------------

TEST(Jpeg, CmykAndYcck) {
  struct Case {
    J_COLOR_SPACE stored;
    bool adobe;
    u32 kind;
  } cases[] = {
      {JCS_CMYK, true, JPEG_COLOR_CMYK},
      {JCS_CMYK, false, JPEG_COLOR_CMYK},
      {JCS_YCCK, true, JPEG_COLOR_YCCK},
  };
  u32 seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stored " << c.stored << " adobe " << c.adobe);
    const Bytes file = write_cmyk(27, 19, seed++, c.stored, c.adobe);
    u32 rw = 0, rh = 0;
    Bytes ref;
    ASSERT_TRUE(oracle_decode(file, true, &rw, &rh, &ref));
    for (u32 level = 0; level < 3; level++) {
      if (!level_runs(level)) continue;
      LevelGuard guard((i32)level);
      std::vector<u8> px((u64)rw * rh * 4);
      JpegFrameInfo frame{};
      const char* error = nullptr;
      std::vector<u8> ws(1 << 20);
      Arena* arena = arena_from_buffer(ws.data(), ws.size(), __FILE__, __LINE__);
      Allocator allocator;
      arena_allocator(&allocator, arena);
      ASSERT_TRUE(jpeg_decode_into(file.data(), file.size(), px.data(), &allocator, &frame, &error)) << error;
      if (arena->registered) mem_stats_unregister(arena->stats_slot);
      EXPECT_EQ(frame.color_kind, c.kind);
      EXPECT_EQ(frame.components, 4u);
      u64 mismatches = 0;
      for (u64 i = 0; i < (u64)rw * rh; i++) {
        u32 k = ref[i * 4 + 3];
        u32 v[3] = {ref[i * 4], ref[i * 4 + 1], ref[i * 4 + 2]};
        if (!c.adobe) {  // without an Adobe segment the stored values are taken as inverted
          k = 255 - k;
          for (u32& x : v) x = 255 - x;
        }
        for (u32 ch = 0; ch < 3; ch++)
          if (px[i * 4 + ch] != m255(v[ch], k)) mismatches++;
        if (px[i * 4 + 3] != 255) mismatches++;
      }
      EXPECT_EQ(mismatches, 0u) << "level " << level;
    }
  }
}

// ---- hand-made files ---------------------------------------------------------------------------

// Writes entropy-coded bits MSB first with byte stuffing; the last byte is padded with ones.
struct JpegBitWriter {
  Bytes out;
  u32 acc = 0, n = 0;
  void put(u32 bits, u32 count) {
    for (u32 i = count; i-- > 0;) {
      acc = acc << 1 | ((bits >> i) & 1);
      if (++n == 8) flush_byte();
    }
  }
  void flush_byte() {
    out.push_back((u8)acc);
    if ((u8)acc == 0xFF) out.push_back(0);
    acc = n = 0;
  }
  Bytes finish() {
    while (n) put(1, 1);
    return out;
  }
};

void append(Bytes* b, std::initializer_list<u32> bytes) {
  for (u32 v : bytes) b->push_back((u8)v);
}
void append(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }

Bytes dqt_ones(u32 table = 0) {
  Bytes b;
  append(&b, {0xFF, 0xDB, 0x00, 0x43, table});
  b.insert(b.end(), 64, 1);
  return b;
}

Bytes sof(u32 code, u32 w, u32 h, std::initializer_list<u32> comps /* id, hv, tq triples */) {
  Bytes b;
  const u32 n = (u32)comps.size() / 3;
  append(&b, {0xFF, code, 0x00, 8 + 3 * n, 8, h >> 8, h & 255, w >> 8, w & 255, n});
  for (u32 v : comps) b.push_back((u8)v);
  return b;
}

Bytes sos(std::initializer_list<u32> comps /* id, tables pairs */, u32 ss = 0, u32 se = 63, u32 ahal = 0) {
  Bytes b;
  const u32 n = (u32)comps.size() / 2;
  append(&b, {0xFF, 0xDA, 0x00, 6 + 2 * n, n});
  for (u32 v : comps) b.push_back((u8)v);
  append(&b, {ss, se, ahal});
  return b;
}

// One zero block with the default tables: DC size 0 ("00"), end of block ("1010").
const u8 ZERO_BLOCK = 0x2B;

// A valid grey image of w x 8 pixels (all 128) made of zero blocks, with optional segments
// placed before the frame header and a restart interval.
Bytes grey_file(u32 w, const Bytes& before_frame = {}, u32 restart = 0, std::vector<u32> markers = {}) {
  Bytes f = {0xFF, 0xD8};
  append(&f, before_frame);
  append(&f, dqt_ones());
  if (restart) append(&f, {0xFF, 0xDD, 0x00, 0x04, restart >> 8, restart & 255});
  append(&f, sof(0xC0, w, 8, {1, 0x11, 0}));
  append(&f, sos({1, 0x00}));
  const u32 blocks = (w + 7) / 8;
  JpegBitWriter bw;
  for (u32 i = 0; i < blocks; i++) {
    if (i > 0 && restart && i % restart == 0) {
      append(&f, bw.finish());
      bw = JpegBitWriter();
      const u32 m = (i / restart - 1) < markers.size() ? markers[i / restart - 1] : 0xD0 + (i / restart - 1) % 8;
      append(&f, {0xFF, m});
    }
    bw.put(0, 2);    // DC difference 0
    bw.put(0xA, 4);  // end of block
  }
  append(&f, bw.finish());
  append(&f, {0xFF, 0xD9});
  return f;
}

// Kept whole: a table of hand-made files and the message each must give.
TEST(Jpeg, HandMadeFilesAndMessages) {
  struct Case {
    const char* what;
    Bytes file;
    const char* error;  // null: decodes
  };
  std::vector<Case> cases;
  cases.push_back({"valid zero blocks", grey_file(16), nullptr});
  {
    Bytes f = grey_file(8);
    f.insert(f.begin() + 2 + 69, {0x12, 0x34, 0xFF, 0xFF});  // garbage and fill bytes after the DQT
    cases.push_back({"garbage between segments", f, nullptr});
  }
  cases.push_back({"unknown marker", grey_file(8, {0xFF, 0xC8, 0x00, 0x02}), "jpeg: unknown marker"});
  cases.push_back({"restart marker between segments", grey_file(8, {0xFF, 0xD0}), "jpeg: restart marker outside a scan"});
  cases.push_back({"lossless frame", grey_file(8, {0xFF, 0xC3, 0x00, 0x02}), "jpeg: lossless JPEG is not supported"});
  cases.push_back({"arithmetic frame", grey_file(8, {0xFF, 0xC9, 0x00, 0x02}), "jpeg: arithmetic-coded JPEG is not supported"});
  cases.push_back({"DRI of length 5", grey_file(8, {0xFF, 0xDD, 0x00, 0x05, 0x00, 0x01, 0x00}), "jpeg: bad DRI"});
  cases.push_back({"two codes of length 1",
                   grey_file(8, {0xFF, 0xC4, 0x00, 0x15, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                   "jpeg: bogus huffman table"});
  cases.push_back({"DC symbol 16",
                   grey_file(8, {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}),
                   "jpeg: bad DC huffman symbol"});
  {
    // DC symbol 12 passes the table check, but its use in a block does not.
    Bytes f = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
    append(&f, dqt_ones());
    append(&f, sof(0xC0, 8, 8, {1, 0x11, 0}));
    append(&f, sos({1, 0x00}));
    append(&f, {0x00, 0x00, 0xFF, 0xD9});
    cases.push_back({"DC symbol 12 in a block", f, "jpeg: corrupt DC code"});
  }
  {
    // AC table with one code "0" = run 15, size 1: the fourth jump lands past position 63.
    Bytes f = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF1};
    append(&f, dqt_ones());
    append(&f, sof(0xC0, 8, 8, {1, 0x11, 0}));
    append(&f, sos({1, 0x00}));
    append(&f, {0x15, 0x55, 0x55, 0xFF, 0xD9});
    cases.push_back({"AC coefficient past 63", f, "jpeg: AC coefficient index past 63"});
    // The same with code "0" = 16 zeros: runs past 63 end the block quietly.
    f[23] = 0xF0;
    f[f.size() - 5] = 0x03;
    cases.push_back({"zero runs past 63", f, nullptr});
  }
  cases.push_back({"restarts D0 D1 D2", grey_file(32, {}, 1), nullptr});
  cases.push_back({"restarts D0 D1 D3", grey_file(32, {}, 1, {0xD0, 0xD1, 0xD3}), "jpeg: missing or wrong restart marker"});
  cases.push_back({"restarts wrap after D7", grey_file(80, {}, 1), nullptr});
  cases.push_back({"restart after D7 is not D0", grey_file(80, {}, 1, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8}),
                   "jpeg: missing or wrong restart marker"});
  {
    Bytes f = grey_file(16);
    f.erase(f.end() - 3);  // the byte that ends the first and holds most of the second block
    cases.push_back({"entropy data cut in the last block", f, "jpeg: entropy data truncated"});
  }
  {
    Bytes f = grey_file(16);
    f.resize(f.size() - 2);
    cases.push_back({"no EOI", f, "jpeg: unexpected end of data (no EOI)"});
  }
  {
    Bytes f = {0xFF, 0xD8};
    append(&f, dqt_ones());
    append(&f, sof(0xC2, 8, 8, {1, 0x11, 0}));
    append(&f, sos({1, 0x00}, 0, 0, 0));
    append(&f, {0x00, 0xFF, 0xD9});
    cases.push_back({"progressive without tables", f, "jpeg: scan uses an undefined DC table"});
  }
  {
    Bytes f = {0xFF, 0xD8};
    append(&f, dqt_ones());
    append(&f, sof(0xC2, 16, 16, {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}));
    append(&f, sos({1, 0x00, 2, 0x00}, 1, 5, 0));
    append(&f, {0x00, 0xFF, 0xD9});
    cases.push_back({"progressive AC scan of two components", f, "jpeg: bad progression parameters"});
  }
  {
    Bytes f = {0xFF, 0xD8};
    append(&f, dqt_ones());
    append(&f, sof(0xC0, 16, 16, {1, 0x31, 0, 2, 0x21, 0, 3, 0x11, 0}));
    append(&f, sos({1, 0x00}));
    append(&f, {0x00, 0xFF, 0xD9});
    cases.push_back({"sampling factors 3 and 2", f, "jpeg: fractional sampling factors are not supported"});
  }
  {
    Bytes f = {0xFF, 0xD8};
    append(&f, dqt_ones());
    append(&f, sof(0xC0, 8, 8, {1, 0x11, 0, 2, 0x11, 0}));
    cases.push_back({"two components", f, "jpeg: only 1, 3 or 4 components are supported"});
  }
  {
    Bytes f = {0xFF, 0xD8};
    append(&f, dqt_ones());
    append(&f, sof(0xC0, 8, 8, {1, 0x11, 0}));
    append(&f, {0xFF, 0xD9});
    cases.push_back({"EOI before any scan", f, "jpeg: no scan before EOI"});
  }
  {
    Bytes f = grey_file(8);
    f.insert(f.end() - 2, {0xFF, 0xDA, 0x00, 0x08, 0x09, 0x00, 0x00, 0x3F, 0x00});
    cases.push_back({"SOS with nine components", f, "jpeg: bad SOS component count"});
  }
  {
    // The 501st scan of a file fails; 500 scans decode.
    Bytes head = {0xFF, 0xD8};
    append(&head, dqt_ones());
    append(&head, sof(0xC0, 8, 8, {1, 0x11, 0}));
    for (u32 scans : {500u, 501u}) {
      Bytes f = head;
      for (u32 i = 0; i < scans; i++) {
        append(&f, sos({1, 0x00}));
        f.push_back(ZERO_BLOCK);
      }
      append(&f, {0xFF, 0xD9});
      cases.push_back({scans == 500 ? "500 scans" : "501 scans", f, scans == 500 ? nullptr : "jpeg: too many scans"});
    }
  }
  {
    // A second sequential scan of every component writes all rows anew (a first scan of DC 31
    // alone would give 132); one of only some of them finds the others already written out.
    Bytes f = {0xFF, 0xD8};
    append(&f, dqt_ones());
    append(&f, sof(0xC0, 8, 8, {1, 0x11, 0}));
    append(&f, sos({1, 0x00}));
    JpegBitWriter bw;
    bw.put(6, 3);     // DC size 5
    bw.put(31, 5);    // DC difference 31
    bw.put(0xA, 4);   // end of block
    append(&f, bw.finish());
    append(&f, sos({1, 0x00}));
    f.push_back(ZERO_BLOCK);
    append(&f, {0xFF, 0xD9});
    cases.push_back({"second scan of every component", f, nullptr});
    Bytes g = {0xFF, 0xD8};
    append(&g, dqt_ones());
    append(&g, sof(0xC0, 8, 8, {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}));
    append(&g, sos({1, 0x00, 2, 0x00, 3, 0x00}));
    JpegBitWriter zeros;
    for (u32 i = 0; i < 3; i++) {
      zeros.put(0, 2);
      zeros.put(0xA, 4);
    }
    append(&g, zeros.finish());
    append(&g, sos({2, 0x00}));
    g.push_back(ZERO_BLOCK);
    append(&g, {0xFF, 0xD9});
    cases.push_back({"second scan of one of three components", g, "jpeg: a component is coded in two scans"});
  }
  {
    // An end-of-band run far beyond the blocks left in the scan ends the scan quietly.
    Bytes f = {0xFF, 0xD8};
    append(&f, dqt_ones());
    append(&f, sof(0xC2, 8, 8, {1, 0x11, 0}));
    append(&f, {0xFF, 0xC4, 0x00, 0x26, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0});
    append(&f, sos({1, 0x00}, 0, 0, 0));
    f.push_back(0x7F);  // DC difference 0
    append(&f, sos({1, 0x00}, 1, 63, 0));
    append(&f, {0x7F, 0xFF, 0x00});  // run of 2^14 + 16383 blocks
    append(&f, {0xFF, 0xD9});
    cases.push_back({"end-of-band run past the scan", f, nullptr});
  }

  for (const Case& c : cases) {
    for (u32 level = 0; level < 3; level++) {
      if (!level_runs(level)) continue;
      LevelGuard guard((i32)level);
      SCOPED_TRACE(std::string(c.what) + " level " + std::to_string(level));
      JpegDecoded d(c.file);
      if (c.error) {
        EXPECT_EQ(d.px, nullptr);
        EXPECT_STREQ(d.info.error, c.error);
        EXPECT_EQ(d.info.width, 0u);
      } else {
        ASSERT_NE(d.px, nullptr) << d.info.error;
        EXPECT_EQ(d.info.error, nullptr);
        EXPECT_EQ(d.px[0], 128);  // zero blocks decode to mid grey
      }
    }
  }
}

// Y = 255 and Cb = Cr = 128 in one 8 x 8 block of each of three components gives white; a
// file whose entropy data holds FF FF 00 reads it as the one data byte FF.
TEST(Jpeg, WhiteFromYcbcrAndStuffedFill) {
  Bytes f = {0xFF, 0xD8};
  append(&f, dqt_ones());
  append(&f, sof(0xC0, 8, 8, {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}));
  append(&f, sos({1, 0x00, 2, 0x00, 3, 0x00}));
  JpegBitWriter bw;
  bw.put(0xFE, 8);    // DC size 10
  bw.put(0x3FF, 10);  // 1023: the flat value 128 + 128, clamped to 255
  bw.put(0xA, 4);
  for (int c = 0; c < 2; c++) {
    bw.put(0, 2);  // DC difference 0
    bw.put(0xA, 4);
  }
  const Bytes data = bw.finish();
  append(&f, data);
  append(&f, {0xFF, 0xD9});
  JpegDecoded d(f);
  ASSERT_NE(d.px, nullptr) << d.info.error;
  for (u32 i = 0; i < 64; i++) {
    EXPECT_EQ(d.px[i * 4 + 0], 255);
    EXPECT_EQ(d.px[i * 4 + 1], 255);
    EXPECT_EQ(d.px[i * 4 + 2], 255);
    EXPECT_EQ(d.px[i * 4 + 3], 255);
  }
  // An extra FF before a stuffed FF 00 pair changes nothing.
  Bytes g = f;
  for (u64 i = 0; i + 1 < g.size(); i++)
    if (g[i] == 0xFF && g[i + 1] == 0x00) {
      g.insert(g.begin() + (i64)i, 0xFF);
      break;
    }
  ASSERT_NE(g.size(), f.size());
  JpegDecoded e(g);
  ASSERT_NE(e.px, nullptr) << e.info.error;
  EXPECT_EQ(0, memcmp(d.px, e.px, 64 * 4));
}

// A progressive file whose quantisation table is redefined after its scans is dequantised with
// the last definition: it decodes like the same file with that table in its first DQT.
TEST(Jpeg, ProgressiveUsesTheLastQuantisationTable) {
  const Bytes original = cjpeg(24, 16, 61, "-progressive -grayscale -quality 60");
  Bytes table = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; i++) table.push_back((u8)(3 + i % 5));
  Bytes redefined = original;
  redefined.insert(redefined.end() - 2, table.begin(), table.end());
  Bytes replaced;
  u64 pos = 2;
  replaced.assign(original.begin(), original.begin() + 2);
  while (pos + 4 <= original.size() && original[pos] == 0xFF && original[pos + 1] != 0xDA) {
    const u64 len = (u64)original[pos + 2] << 8 | original[pos + 3];
    if (original[pos + 1] == 0xDB) {
      ASSERT_EQ(len, 0x43u);  // one 8-bit table 0
      replaced.insert(replaced.end(), table.begin(), table.end());
    } else {
      replaced.insert(replaced.end(), original.begin() + pos, original.begin() + pos + 2 + len);
    }
    pos += 2 + len;
  }
  replaced.insert(replaced.end(), original.begin() + pos, original.end());
  JpegDecoded a(redefined), b(replaced), c(original);
  ASSERT_NE(a.px, nullptr) << a.info.error;
  ASSERT_NE(b.px, nullptr) << b.info.error;
  ASSERT_NE(c.px, nullptr);
  EXPECT_EQ(0, memcmp(a.px, b.px, 24 * 16 * 4));
  EXPECT_NE(0, memcmp(a.px, c.px, 24 * 16 * 4));
}

// ---- colour kinds --------------------------------------------------------------------------------

TEST(Jpeg, ColourKindFromMarkersAndIds) {
  const Bytes rgb = cjpeg(16, 16, 31, "-rgb");  // ids R, G, B with an Adobe segment of transform 0
  const Bytes no_adobe = strip_segments(rgb, 0xEE);
  const Bytes jfif = insert_after_soi(no_adobe, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  struct Case {
    const char* what;
    const Bytes* file;
    u32 kind;
  } cases[] = {{"adobe 0", &rgb, JPEG_COLOR_RGB}, {"ids RGB", &no_adobe, JPEG_COLOR_RGB}, {"JFIF", &jfif, JPEG_COLOR_YCBCR}};
  for (const Case& c : cases) {
    std::vector<u8> px(16 * 16 * 4), ws(1 << 20);
    Arena* arena = arena_from_buffer(ws.data(), ws.size(), __FILE__, __LINE__);
    Allocator allocator;
    arena_allocator(&allocator, arena);
    JpegFrameInfo frame{};
    const char* error = nullptr;
    EXPECT_TRUE(jpeg_decode_into(c.file->data(), c.file->size(), px.data(), &allocator, &frame, &error)) << c.what;
    if (arena->registered) mem_stats_unregister(arena->stats_slot);
    EXPECT_EQ(frame.color_kind, c.kind) << c.what;
  }
}

// ---- size limits ---------------------------------------------------------------------------------

TEST(Jpeg, HeaderSizeLimits) {
  struct Case {
    u32 w, h, n;
    const char* error;
  } cases[] = {
      {65500, 4098, 1, nullptr},
      {16384, 16384, 3, nullptr},
      {65501, 8, 1, "jpeg: image too large"},
      {65500, 4099, 1, "jpeg: image too large"},
      {8, 65501, 1, "jpeg: image too large"},
      {8, 8, 2, "jpeg: only 1, 3 or 4 components are supported"},
  };
  for (const Case& c : cases) {
    Bytes f = {0xFF, 0xD8};
    append(&f, dqt_ones());
    append(&f, {0xFF, 0xC0, 0x00, 8 + 3 * c.n, 8, c.h >> 8, c.h & 255, c.w >> 8, c.w & 255, c.n});
    for (u32 i = 0; i < c.n; i++) append(&f, {i + 1, 0x11, 0});
    append(&f, sos({1, 0x00}));
    auto* d = new JpegDecoder();
    d->data = f.data();
    d->size = f.size();
    const b32 ok = jpeg_read_markers(d, 1);
    EXPECT_EQ(ok != 0, c.error == nullptr) << c.w << "x" << c.h;
    if (c.error) EXPECT_STREQ(d->error, c.error);
    else EXPECT_EQ(d->width, c.w);
    delete d;
  }
}

// ---- EXIF orientation ----------------------------------------------------------------------------

Bytes exif_segment(int orientation) {
  // APP1 "Exif\0\0" + little-endian TIFF with one IFD entry (or a non-orientation tag when
  // orientation is 0).
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
  const u32 tag = orientation ? 0x0112 : 0x0110;
  append(&tiff, {tag & 255, tag >> 8, 3, 0, 1, 0, 0, 0, (u32)(orientation ? orientation : 1), 0, 0, 0});
  append(&tiff, {0, 0, 0, 0});
  Bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  append(&seg, tiff);
  seg[2] = (u8)((seg.size() - 2) >> 8);
  seg[3] = (u8)(seg.size() - 2);
  return seg;
}

TEST(Jpeg, ExifOrientation) {
  const Bytes plain = cjpeg(13, 7, 41, "-sample 2x2");
  const Bytes two = insert_after_soi(insert_after_soi(plain, exif_segment(6)), exif_segment(3));  // 3 then 6
  const Bytes keep = insert_after_soi(insert_after_soi(plain, exif_segment(0)), exif_segment(8));  // 8 then none
  JpegDecoded upright(plain);
  ASSERT_NE(upright.px, nullptr);
  EXPECT_EQ(upright.info.orientation, 1u);
  {
    JpegDecoded d(two);
    ASSERT_NE(d.px, nullptr);
    EXPECT_EQ(d.info.orientation, 6u);
    EXPECT_EQ(d.info.width, 13u);
    EXPECT_EQ(0, memcmp(d.px, upright.px, 13 * 7 * 4));
  }
  {
    JpegDecoded d(keep);
    ASSERT_NE(d.px, nullptr);
    EXPECT_EQ(d.info.orientation, 8u);
  }
  {
    ImageDecodeOptions options{1, 0};
    JpegDecoded d(two, &options);
    ASSERT_NE(d.px, nullptr);
    EXPECT_EQ(d.info.orientation, 6u);
    EXPECT_EQ(d.info.width, 7u);
    EXPECT_EQ(d.info.height, 13u);
    std::vector<u32> turned(13 * 7);
    image_orient_pixels((const u32*)upright.px, 13, 7, 6, turned.data());
    EXPECT_EQ(0, memcmp(d.px, turned.data(), turned.size() * 4));
  }
}

// ---- failure leaves nothing allocated ----------------------------------------------------------

u64 mapped_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7));
  return 0;
}

TEST(Jpeg, FailedDecodeReleasesItsPages) {
  Bytes f = cjpeg(1024, 768, 51, "-progressive -quality 50");
  f.resize(f.size() - 2);  // complete scans, no EOI: fails after the whole decode
  {
    JpegDecoded warm(f);
    ASSERT_EQ(warm.px, nullptr);
  }
  const u64 before = mapped_kib();
  for (int i = 0; i < 3; i++) {
    JpegDecoded d(f);
    ASSERT_EQ(d.px, nullptr);
    EXPECT_STREQ(d.info.error, "jpeg: unexpected end of data (no EOI)");
  }
  // Output (3 MiB) and working set (over 7 MiB) per decode would show here if kept.
  EXPECT_LT(mapped_kib(), before + 1024);
}

// ---- seeded mutations ----------------------------------------------------------------------------

TEST(Jpeg, MutationFuzz) {
  std::vector<Bytes> seeds;
  u32 seed = 900;
  seeds.push_back(cjpeg(21, 17, seed++, "-sample 2x2 -restart 1"));
  seeds.push_back(cjpeg(16, 9, seed++, "-progressive"));
  seeds.push_back(cjpeg(11, 13, seed++, "-sample 2x1 -optimize"));
  seeds.push_back(cjpeg(9, 9, seed++, "-grayscale -progressive"));
  const Bytes refined = cjpeg(24, 16, seed++, "");
  seeds.push_back(jpegtran_scans(refined, "0,1,2: 0-0, 0, 1;\n0: 1-63, 0, 1;\n0: 1-63, 1, 0;\n", seed++));
  seeds.push_back(jpegtran_scans(refined, "0,1,2: 0-0, 0, 0;\n", seed++));  // smoothed DC-only
  seeds.push_back(cjpeg(19, 6, seed++, "-sample 4x1 -quality 95"));
  seeds.push_back(write_cmyk(10, 9, seed++, JCS_YCCK, true));
  std::mt19937 rng(77);
  const u32 iterations = 8000;
  for (u32 it = 0; it < iterations; it++) {
    Bytes f = seeds[rng() % seeds.size()];
    const u32 edits = 1 + rng() % 3;
    for (u32 e = 0; e < edits && f.size() > 5; e++) {
      const u32 pos = 3 + rng() % (u32)(f.size() - 3);
      switch (rng() % 4) {
        case 0: f[pos] ^= (u8)(1u << (rng() % 8)); break;
        case 1: f[pos] = (u8)rng(); break;
        case 2: f.resize(pos); break;
        default: f.erase(f.begin() + pos); break;
      }
    }
    std::string first_error;
    Bytes first_pixels;
    for (u32 level = 0; level < 3; level++) {
      if (!level_runs(level)) continue;
      LevelGuard guard((i32)level);
      Bytes copy(f);
      JpegDecoded d(copy);
      std::string error = d.info.error ? d.info.error : "";
      Bytes pixels;
      if (d.px) {
        ASSERT_EQ(error, "");
        pixels.assign(d.px, d.px + (u64)d.info.width * d.info.height * 4);
      } else {
        ASSERT_EQ(error.rfind("jpeg: ", 0), 0u) << error;
      }
      if (level == 0) {
        first_error = error;
        first_pixels = pixels;
      } else {
        ASSERT_EQ(error, first_error) << "iteration " << it;
        ASSERT_EQ(pixels, first_pixels) << "iteration " << it;
      }
    }
  }
}

}  // namespace
