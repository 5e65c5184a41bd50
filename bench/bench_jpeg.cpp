// JPEG decode megapixels/s for each CPU-level build against TurboJPEG (RGBA output, accurate
// integer transform, fancy upsampling) on the same files. Single thread, input in memory,
// output allocation included on both sides.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "bench_image_util.h"
#include "codecs/image_decode.h"
#include "os/os_cpu.h"

namespace {

typedef std::vector<u8> Bytes;

// The values index KIND_NAMES and travel as benchmark arguments, so both lists must keep the same
// order.
enum Kind { BASELINE_420, BASELINE_444, PROGRESSIVE_420, RESTARTS_420, KIND_COUNT };
const char* const KIND_NAMES[KIND_COUNT] = {"baseline-420", "baseline-444", "progressive-420", "restart-420"};

// A photo-like picture: smooth colour fields with edges and mild noise.
Bytes make_rgb(u32 size, u32 seed) {
  std::mt19937 rng(seed);
  Bytes rgb((u64)size * size * 3);
  for (u32 y = 0; y < size; y++)
    for (u32 x = 0; x < size; x++) {
      u8* p = &rgb[((u64)y * size + x) * 3];
      const double fx = (double)x / size, fy = (double)y / size;
      // Red stays within 27 to 242 and green within 37 to 232, noise included, so the casts to a
      // byte never wrap.
      p[0] = (u8)(127 + 100 * std::sin(fx * 9 + fy * 3) + rng() % 16);
      p[1] = (u8)(127 + 90 * std::cos(fy * 11 - fx * 2) + rng() % 16);
      // Tiles of 37 x 53 pixels alternate between 169..200 and 40..71, which gives hard edges that
      // do not line up with the 8-pixel JPEG blocks. At x = 37, y = 0 the sum is 1, so the tile is
      // bright.
      p[2] = (u8)(((x / 37 + y / 53) & 1) ? 200 - rng() % 32 : 40 + rng() % 32);
    }
  return rgb;
}

Bytes encode(Kind kind, u32 size) {
  // The seed depends on the size alone, so all kinds of one size encode the same picture and
  // differ only in their coding.
  const Bytes rgb = make_rgb(size, 11 + size);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr mgr;
  cinfo.err = jpeg_std_error(&mgr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  // With a null buffer libjpeg allocates the output itself and may move it as it grows. mem and
  // mem_size are final only after jpeg_finish_compress, and the caller must free the buffer.
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  cinfo.image_width = size;
  cinfo.image_height = size;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and resets the sampling and scan settings, so the
  // choices for each kind have to follow it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  // Component 0 is luma, and the chroma components keep their default factor of 1. A luma factor
  // of 2 both ways therefore halves chroma in each direction (4:2:0), while 1 keeps it at full
  // size (4:4:4).
  const int h = kind == BASELINE_444 ? 1 : 2;
  cinfo.comp_info[0].h_samp_factor = h;
  cinfo.comp_info[0].v_samp_factor = h;
  if (kind == PROGRESSIVE_420) jpeg_simple_progression(&cinfo);
  // One restart marker interval per row of MCUs. With 2 x 2 sampling an MCU is 16 pixels high, so
  // a 4096-pixel image has 256 such rows.
  if (kind == RESTARTS_420) cinfo.restart_in_rows = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = (JSAMPROW)&rgb[(u64)cinfo.next_scanline * size * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes out(mem, mem + mem_size);
  free(mem);
  jpeg_destroy_compress(&cinfo);
  return out;
}

const Bytes& file(Kind kind, u32 size) {
  // Each file is encoded once, on first request, and kept for later rows. Callers ask for it
  // before their timed loop, so encoding is never measured, and map references stay valid when
  // other entries are added.
  static std::map<std::pair<int, u32>, Bytes> files;
  Bytes& f = files[{(int)kind, size}];
  if (f.empty()) f = encode(kind, size);
  return f;
}

void set_label(benchmark::State& state, Kind kind, u32 size, const char* who) {
  bench_image_label(state, KIND_NAMES[kind], size, who);
}

// Args: kind, size, build (0 baseline, 1 AVX, 2 AVX2).
void BM_Jpeg_Qn(benchmark::State& state) {
  const Kind kind = (Kind)state.range(0);
  const u32 size = (u32)state.range(1);
  // The decode runs first because it returns the build's name for the label, even when it skips
  // the row.
  const char* who = bench_qn_decode(state, file(kind, size), (i32)state.range(2));
  set_label(state, kind, size, who);
}

void BM_Jpeg_TurboJpeg(benchmark::State& state) {
  const Kind kind = (Kind)state.range(0);
  const u32 size = (u32)state.range(1);
  const Bytes& f = file(kind, size);
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    u8* px = (u8*)tjAlloc((int)(size * size * 4));
    // A pitch of 0 means tightly packed rows of size * 4 bytes, which matches the allocation
    // above.
    if (tjDecompress2(tj, f.data(), (unsigned long)f.size(), px, (int)size, 0, (int)size, TJPF_RGBA,
                      TJFLAG_ACCURATEDCT) != 0) {
      tjFree(px);
      // SkipWithError does not leave the loop by itself, hence the break. The message is read from
      // the handle, so this must come before tjDestroy.
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(px);
    tjFree(px);
  }
  tjDestroy(tj);
  set_label(state, kind, size, "turbojpeg");
}

// ---- peak memory of one 16-megapixel decode -------------------------------------------------

// Arg: kind. One baseline (or progressive) 4096 x 4096 decode per repetition.
void BM_JpegPeak_Qn(benchmark::State& state) {
  const Kind kind = (Kind)state.range(0);
  // Fetched before the measurement starts, so the encoder's own allocations are not inside the
  // measured interval.
  const Bytes& f = file(kind, 4096);
  // The output alone is 4096 * 4096 * 4 bytes = 64 MiB, reported as image_MiB for comparison with
  // the peak.
  bench_measure_peak(state, 4096ull * 4096 * 4, [&] {
    ImageDecodeInfo info;
    u8* px = image_decode_rgba8(f.data(), f.size(), nullptr, &info);
    if (!px) state.SkipWithError(info.error);
    benchmark::DoNotOptimize(px);
    image_free(px, &info);
  });
  state.SetLabel(KIND_NAMES[kind]);
}

void BM_JpegPeak_TurboJpeg(benchmark::State& state) {
  const Kind kind = (Kind)state.range(0);
  const Bytes& f = file(kind, 4096);
  // Created outside the measured call, so memory already resident from setting up the handle
  // counts towards the starting level, not the added peak.
  tjhandle tj = tjInitDecompress();
  bench_measure_peak(state, 4096ull * 4096 * 4, [&] {
    u8* px = (u8*)tjAlloc(4096 * 4096 * 4);
    if (tjDecompress2(tj, f.data(), (unsigned long)f.size(), px, 4096, 0, 4096, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0)
      state.SkipWithError(tjGetErrorStr2(tj));
    benchmark::DoNotOptimize(px);
    tjFree(px);
  });
  tjDestroy(tj);
  state.SetLabel(KIND_NAMES[kind]);
}

void qn_args(benchmark::internal::Benchmark* b) {
  // The order of the arguments must match the state.range indexes in BM_Jpeg_Qn. This makes 4
  // kinds * 4 sizes * 3 builds = 48 rows.
  for (int kind = 0; kind < KIND_COUNT; kind++)
    for (int size : {512, 1024, 2048, 4096})
      for (int level = 0; level < 3; level++) b->Args({kind, size, level});
}
void turbo_args(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < KIND_COUNT; kind++)
    for (int size : {512, 1024, 2048, 4096}) b->Args({kind, size});
}

}  // namespace

BENCHMARK(BM_Jpeg_Qn)->Apply(qn_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_TurboJpeg)->Apply(turbo_args)->Unit(benchmark::kMillisecond);

// Interleaved repetitions: each one runs both decoders once.
BENCHMARK(BM_JpegPeak_Qn)->Arg(BASELINE_420)->Arg(PROGRESSIVE_420)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
// bench_measure_peak keeps only the last iteration's peak, so one iteration per repetition lets
// each of the three report its own value.
BENCHMARK(BM_JpegPeak_TurboJpeg)->Arg(BASELINE_420)->Arg(PROGRESSIVE_420)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
