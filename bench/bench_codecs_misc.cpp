// Container and audio readers and whole-frame zstd decoding: single thread, input in memory.
// zstd: our per-call context from an arena against one reused library context.
#include <benchmark/benchmark.h>
#include <string.h>
#include <zstd.h>

#include <vector>

#include "codecs/ktx.h"
#include "lib/memory.h"
#include "codecs/qoa.h"
#include "codecs/wav.h"
#include "codecs/zstd_frame.h"

namespace {

// Times decoding of zstd frames and QOA audio and parsing of WAV and KTX headers, on inputs built
// in memory before the timing loops. Blobs makes the same compressed frames for both zstd
// benchmarks, which differ in where the decoder's context comes from. The other inputs are
// assembled byte by byte. Decoders that take an allocator draw from an arena inside a temp scope,
// opened before the call and closed once the result has been used, so memory does not pile up over
// the iterations.
struct Blobs {
  std::vector<std::vector<u8>> frames;
  std::vector<u32> sizes;
  u64 total = 0;
  explicit Blobs(u32 count, u32 size) {
    // Runs on from one blob to the next, so the blobs differ, while the fixed seed keeps the whole
    // set the same for equal arguments. It must not be zero, since xorshift would stay there.
    u32 x = 12345;
    for (u32 b = 0; b < count; b++) {
      std::vector<u8> data(size);
      for (u32 i = 0; i < size; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // About seven bytes in eight come from the 18-character text and the rest are random, so
        // the data compresses but not to almost nothing.
        data[i] = (x & 7) ? (u8)("cooked blob field "[i % 18]) : (u8)x;
      }
      std::vector<u8> f(ZSTD_compressBound(size));
      // The compressor is given the worst-case capacity, then the frame is cut to the length it
      // returned.
      f.resize(ZSTD_compress(f.data(), f.size(), data.data(), size, 3));
      frames.push_back(f);
      sizes.push_back(size);
      total += size;
    }
  }
};

void BM_zstd_decode_arena_context(benchmark::State& state) {
  Blobs blobs(256, (u32)state.range(0));
  Arena* arena = ARENA_CREATE(QN_MB(64), 0);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  std::vector<u8> out(state.range(0));
  for (auto _ : state) {
    for (size_t i = 0; i < blobs.frames.size(); i++) {
      // One scope per frame: the memory a decode takes is given back before the next, so 256
      // frames need no more arena than the largest one.
      TempScope t = temp_begin(arena);
      if (!zstd_decode(out.data(), blobs.sizes[i], blobs.frames[i].data(), (u32)blobs.frames[i].size(), &alloc))
        state.SkipWithError("decode failed");
      temp_end(t);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // total is the decompressed size of all blobs: 256 * 4096 = 1,048,576 bytes per iteration in the
  // small case.
  state.SetBytesProcessed((i64)(state.iterations() * blobs.total));
  arena_destroy(arena);
}
BENCHMARK(BM_zstd_decode_arena_context)->Arg(4096)->Arg(65536);

void BM_zstd_decode_libzstd_reused_dctx(benchmark::State& state) {
  Blobs blobs(256, (u32)state.range(0));
  // Created once outside the loop, so its allocation is not in the timing.
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  std::vector<u8> out(state.range(0));
  for (auto _ : state) {
    for (size_t i = 0; i < blobs.frames.size(); i++) {
      size_t r = ZSTD_decompressDCtx(ctx, out.data(), blobs.sizes[i], blobs.frames[i].data(), blobs.frames[i].size());
      if (ZSTD_isError(r)) state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((i64)(state.iterations() * blobs.total));
  ZSTD_freeDCtx(ctx);
}
BENCHMARK(BM_zstd_decode_libzstd_reused_dctx)->Arg(4096)->Arg(65536);

// Ten seconds of 44.1 kHz stereo; slice bits are random, which costs the same as music.
std::vector<u8> qoa_clip(u32 samples, u32 channels) {
  // The magic is followed by the sample count, high byte first: 441000 is 00 06 BA A8.
  std::vector<u8> v = {'q', 'o', 'a', 'f', (u8)(samples >> 24), (u8)(samples >> 16), (u8)(samples >> 8), (u8)samples};
  u64 x = 88172645463325252ull;
  for (u32 start = 0; start < samples; start += 5120) {
    // A frame holds up to 5120 samples per channel in slices of 20, rounded up. For 441000 samples
    // the 87th and last frame has 680, which gives 34 slices; its size in stereo is 8 + 32 + 8 *
    // 34 * 2 = 584 bytes, against 4136 for a full one.
    const u32 n = samples - start < 5120 ? samples - start : 5120, slices = (n + 19) / 20;
    const u32 size = 8 + 16 * channels + 8 * slices * channels;
    const u8 head[8] = {(u8)channels, 0x00, 0xAC, 0x44, (u8)(n >> 8), (u8)n, (u8)(size >> 8), (u8)size};
    v.insert(v.end(), head, head + 8);
    for (u32 c = 0; c < channels; c++) {
      const u8 lms[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x00, 0x40, 0x00};
      v.insert(v.end(), lms, lms + 16);
    }
    for (u32 i = 0; i < 8 * slices * channels; i++) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // A slice is 8 bytes with its scale factor in the top four bits of the first, so masking
      // that byte with 0x3F limits the factor to 0 to 3.
      v.push_back((u8)(x >> 24) & (i % 8 == 0 ? 0x3F : 0xFF));  // keep scale factors moderate
    }
  }
  return v;
}

void BM_qoa_decode_all_10s_stereo(benchmark::State& state) {
  const u32 samples = 441000;
  std::vector<u8> clip = qoa_clip(samples, 2);
  Arena* arena = ARENA_CREATE(QN_MB(64), 0);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  for (auto _ : state) {
    TempScope t = temp_begin(arena);
    u32 n = 0, ch = 0, rate = 0;
    i16* pcm = qoa_decode_all(clip.data(), (u32)clip.size(), &alloc, &n, &ch, &rate);
    // A short decode counts as a failure too, since the rates below assume all the samples were
    // produced.
    if (!pcm || n != samples) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pcm);
    temp_end(t);
  }
  state.SetItemsProcessed((i64)(state.iterations() * samples));
  // Each iteration decodes ten seconds of audio, so 50 iterations in one second report 500.
  state.counters["realtime_x"] =
      benchmark::Counter((f64)state.iterations() * 10.0, benchmark::Counter::kIsRate);  // seconds of audio per second
  arena_destroy(arena);
}
BENCHMARK(BM_qoa_decode_all_10s_stereo)->Unit(benchmark::kMillisecond);

void BM_wav_parse(benchmark::State& state) {
  std::vector<u8> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  // A chunk ahead of the format chunk, so the parser has to step over it to find what it needs.
  const u8 list[12] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 1, 2, 3, 4};
  f.insert(f.end(), list, list + 12);
  const u8 fmt[24] = {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  f.insert(f.end(), fmt, fmt + 24);
  // The chunk size is little-endian, 0x00010000 = 65536, and must match the sample bytes appended
  // below.
  const u8 data[8] = {'d', 'a', 't', 'a', 0, 0, 1, 0};
  f.insert(f.end(), data, data + 8);
  f.resize(f.size() + 65536);
  for (auto _ : state) {
    WavInfo info{};
    benchmark::DoNotOptimize(wav_parse(f.data(), (u32)f.size(), &info));
    benchmark::DoNotOptimize(info.frames);
  }
}
BENCHMARK(BM_wav_parse);

void BM_ktx_parse_12_levels(benchmark::State& state) {
  std::vector<u8> f = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4};
  const u32 fields[12] = {0, 1, 0, 0x83F0, 0x1908, 2048, 2048, 0, 0, 1, 12, 0};
  for (u32 v : fields) f.insert(f.end(), {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)});
  // Sides are rounded up to whole 4 x 4 blocks of 8 bytes: 2048 gives 512 * 512 * 8 = 2,097,152
  // bytes, while 2 and 1 still take one block. Twelve halvings run from 2048 to 1, and each
  // level's length precedes its data.
  for (u32 level = 0, w = 2048; level < 12; level++, w = w > 1 ? w / 2 : 1) {
    const u32 bytes = ((w + 3) / 4) * ((w + 3) / 4) * 8;
    f.insert(f.end(), {(u8)bytes, (u8)(bytes >> 8), (u8)(bytes >> 16), (u8)(bytes >> 24)});
    f.resize(f.size() + bytes);
  }
  Arena* arena = ARENA_CREATE(QN_MB(1), 0);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  for (auto _ : state) {
    TempScope t = temp_begin(arena);
    KtxInfo info{};
    if (!ktx_parse(f.data(), (u32)f.size(), &info, &alloc)) state.SkipWithError("parse failed");
    // Used before temp_end, which takes back what the parse drew from the arena.
    benchmark::DoNotOptimize(info.mips);
    temp_end(t);
  }
  arena_destroy(arena);
}
BENCHMARK(BM_ktx_parse_12_levels);

}  // namespace
BENCHMARK_MAIN();
