// WebP decode megapixels/s (lossy, lossy with alpha, lossless) for each CPU-level build against
// libwebp's WebPDecodeRGBA (no threads) on the same files. Single thread, input in memory, output allocation included
// on both sides.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "bench_image_util.h"
#include "codecs/image_decode.h"
#include "os/os_cpu.h"

namespace {

typedef std::vector<u8> Bytes;

// A picture with smooth fields, hard edges, mild noise and a soft alpha ramp.
Bytes make_rgba(u32 size, u32 seed) {
  // A fixed seed gives the same pixels on every run, so results can be compared between runs.
  std::mt19937 rng(seed);
  Bytes rgba((u64)size * size * 4);
  for (u32 y = 0; y < size; y++)
    for (u32 x = 0; x < size; x++) {
      u8* p = &rgba[((u64)y * size + x) * 4];
      const double fx = (double)x / size, fy = (double)y / size;
      // Red stays within 27 to 234 even with the noise added, so the conversion to a byte cannot
      // wrap.
      p[0] = (u8)(127 + 100 * std::sin(fx * 9 + fy * 3) + rng() % 8);
      p[1] = (u8)(127 + 90 * std::cos(fy * 11 - fx * 2) + rng() % 8);
      p[2] = (u8)(((x / 37 + y / 53) & 1) ? 200 - rng() % 16 : 40 + rng() % 16);
      // Alpha falls from 255 in the first corner to 192 in the last: at size 512 the final pixel
      // has 1022 * 64 / 1024 = 63 taken off.
      p[3] = (u8)(255 - (x + y) * 64 / (2 * size));
    }
  return rgba;
}

// libwebp may hand over the output in several pieces, so each is added to the end of the vector
// behind custom_ptr. Returning 0 would abort the encode.
int append(const uint8_t* data, size_t size, const WebPPicture* picture) {
  Bytes* out = (Bytes*)picture->custom_ptr;
  out->insert(out->end(), data, data + size);
  return 1;
}

// LOSSY_SIMPLE: the simple loop filter in place of the normal one.
enum Kind { LOSSY, LOSSY_ALPHA, LOSSLESS, LOSSY_SIMPLE, KIND_COUNT };
// Indexed by Kind, so the order must match the enum.
const char* const KIND_NAMES[KIND_COUNT] = {"lossy", "lossy+alpha", "lossless", "lossy-simple"};

Bytes encode(Kind kind, u32 size) {
  const Bytes rgba = make_rgba(size, 5 + size);
  WebPConfig config;
  WebPConfigInit(&config);
  if (kind == LOSSLESS)
    WebPConfigLosslessPreset(&config, 6);
  else
    config.quality = 80;
  if (kind == LOSSY_SIMPLE) config.filter_type = 0;
  WebPPicture pic;
  WebPPictureInit(&pic);
  // Must be set before the import, which converts to ARGB or to YUV according to it. Lossless
  // needs ARGB, since YUV would already lose colour.
  pic.use_argb = kind == LOSSLESS;
  pic.width = (int)size;
  pic.height = (int)size;
  // The RGBX import ignores the fourth byte, so these files carry no alpha although the source
  // pixels have it.
  if (kind == LOSSY || kind == LOSSY_SIMPLE)
    WebPPictureImportRGBX(&pic, rgba.data(), (int)size * 4);
  else
    WebPPictureImportRGBA(&pic, rgba.data(), (int)size * 4);
  Bytes out;
  pic.writer = append;
  pic.custom_ptr = &out;
  WebPEncode(&config, &pic);
  WebPPictureFree(&pic);
  return out;
}

// Each kind and size is encoded once and kept, so both decoders read identical bytes. A std::map
// does not move its elements, so references returned earlier stay valid as files are added.
const Bytes& file(Kind kind, u32 size) {
  static std::map<std::pair<int, u32>, Bytes> files;
  Bytes& f = files[{(int)kind, size}];
  if (f.empty()) f = encode(kind, size);
  return f;
}

void set_label(benchmark::State& state, Kind kind, u32 size, const char* who) {
  bench_image_label(state, KIND_NAMES[kind], size, who);
}

// Args: kind, size, build (0 baseline, 1 AVX, 2 AVX2).
void BM_Webp_Qn(benchmark::State& state) {
  const Kind kind = (Kind)state.range(0);
  const u32 size = (u32)state.range(1);
  const char* who = bench_qn_decode(state, file(kind, size), (i32)state.range(2));
  set_label(state, kind, size, who);
}

void BM_Webp_Libwebp(benchmark::State& state) {
  const Kind kind = (Kind)state.range(0);
  const u32 size = (u32)state.range(1);
  const Bytes& f = file(kind, size);
  for (auto _ : state) {
    int w = 0, h = 0;
    uint8_t* px = WebPDecodeRGBA(f.data(), f.size(), &w, &h);
    if (!px) {
      state.SkipWithError("libwebp failed");
      break;
    }
    benchmark::DoNotOptimize(px);
    // Freed inside the loop, so every iteration pays for a fresh output buffer and memory does not
    // grow.
    WebPFree(px);
  }
  set_label(state, kind, size, "libwebp");
}

}  // namespace

// Four kinds, three sizes and three builds make 36 runs, against 12 for libwebp, which has no
// build argument.
BENCHMARK(BM_Webp_Qn)
    ->ArgsProduct({{LOSSY, LOSSY_ALPHA, LOSSLESS, LOSSY_SIMPLE}, {512, 1024, 4096}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Webp_Libwebp)
    ->ArgsProduct({{LOSSY, LOSSY_ALPHA, LOSSLESS, LOSSY_SIMPLE}, {512, 1024, 4096}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
