// The mixer's block: a 10 ms block (441 frames at 44.1 kHz) of 64 looping voices, 32 or 64 of
// them mixed, playing 16-bit PCM or QOA decoded per voice; beside it the plain job of summing 64
// float buffers with gains. Reported per output frame and as a share of the block's real time.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "engine/audio/audio.h"
#include "lib/memory.h"
#include "os/os.h"

namespace {

constexpr u32 kBlock = 441;
constexpr u32 kVoices = 64;
constexpr u32 kClipFrames = 44100;

// Per output frame and as a share of the 10 ms the block stands for, from the loop's own clock.
void report(benchmark::State& state, u64 elapsed_ns) {
  const double blocks = (double)state.iterations();
  state.counters["ns_per_frame"] = (double)elapsed_ns / (blocks * kBlock);
  state.counters["realtime_pct"] = (double)elapsed_ns / blocks / 1e7 * 100.0;
}

void put_be(std::vector<u8>& v, u64 x, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) v.push_back((u8)(x >> (8 * i)));
}

// A mono QOA stream of whole frames with varied slices: decoding it costs what any clip costs.
std::vector<u8> qoa_stream(u32 frames) {
  std::vector<u8> out;
  const u32 total = frames * QOA_FRAME_SAMPLES;
  out.insert(out.end(), {'q', 'o', 'a', 'f'});
  put_be(out, total, 4);
  u64 bits = 0x9E3779B97F4A7C15ull;
  for (u32 f = 0; f < frames; f++) {
    out.push_back(1);
    put_be(out, 44100, 3);
    put_be(out, QOA_FRAME_SAMPLES, 2);
    put_be(out, 8 + 16 + QOA_FRAME_SLICES * 8, 2);
    put_be(out, 0, 8);  // history
    put_be(out, ((u64)(u16)-8192 << 16) | (u16)16384, 8);  // weights 0, 0, -1/4, 1/2
    for (u32 s = 0; s < QOA_FRAME_SLICES; s++) {
      bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
      put_be(out, (bits & 0x0FFFFFFFFFFFFFFFull) | (3ull << 60), 8);  // scale factor 3
    }
  }
  return out;
}

struct MixRig {
  Arena* arena;
  Allocator alloc{};
  AudioSystem sys{};
  std::vector<i16> pcm;
  std::vector<u8> qoa;
  MixRig(u32 mixed, bool use_qoa) {
    setenv("SDL_AUDIODRIVER", "qn-bench-no-device", 1);  // mix only, nothing is pushed anywhere
    arena = ARENA_CREATE(QN_MB(256), QN_MB(4));
    arena_allocator(&alloc, arena);
    AudioSystemDesc d{128, mixed, 64};
    audio_system_init(&sys, &alloc, &d);
    AudioSource source;
    if (use_qoa) {
      qoa = qoa_stream(9);
      AudioSourceRecord r{};
      r.kind = AUDIO_SOURCE_QOA;
      r.sample_rate = 44100;
      r.channels = 1;
      r.ref_count = 1;
      r.ready = 1;
      r.frames = 9 * QOA_FRAME_SAMPLES;
      r.qoa_data = qoa.data();
      r.qoa_size = (u32)qoa.size();
      source = handle_array_add(&sys.sources, r);
    } else {
      pcm.resize(kClipFrames * 2);
      for (u32 i = 0; i < kClipFrames; i++) {
        pcm[i * 2] = (i16)(9000 * sin(i * 0.0627));
        pcm[i * 2 + 1] = (i16)(9000 * sin(i * 0.0411));
      }
      WavInfo w{};
      w.channels = 2;
      w.sample_rate = 44100;
      w.data = (const u8*)pcm.data();
      w.frames = kClipFrames;
      source = audio_source_from_pcm(&sys, &w, &alloc);
    }
    for (u32 v = 0; v < kVoices; v++) {
      AudioPlayDesc p{};
      p.volume = 0.2f + 0.01f * v;
      p.pitch = 0.9f + 0.003f * v;  // fractional positions: the cubic reader runs every frame
      p.pan = -1.0f + 2.0f * v / kVoices;
      p.loop = 1;
      p.bus = AUDIO_BUS_SFX;
      audio_play(&sys, source, &p);
    }
    audio_mix_block_ftz(&sys, 0.01f, kBlock);  // decoders and buffers in place before timing
  }
  ~MixRig() { arena_destroy(arena); }
};

void BM_MixerBlock(benchmark::State& state) {
  MixRig rig((u32)state.range(0), state.range(1) != 0);
  const u64 start = os_now_ns();
  for (auto _ : state) {
    audio_mix_block_ftz(&rig.sys, 0.01f, kBlock);
    benchmark::DoNotOptimize(rig.sys.output[0]);
  }
  report(state, os_now_ns() - start);
  state.SetLabel(state.range(1) ? "QOA" : "PCM");
}
BENCHMARK(BM_MixerBlock)->ArgsProduct({{32, 64}, {0, 1}})->ArgNames({"mixed", "qoa"});

// The floor: 64 float stereo buffers summed with a gain each.
void BM_PlainSum(benchmark::State& state) {
  std::vector<std::vector<f32>> voices(kVoices, std::vector<f32>(kBlock * 2));
  for (u32 v = 0; v < kVoices; v++)
    for (u32 i = 0; i < kBlock * 2; i++) voices[v][i] = (f32)sin(i * 0.01 * (v + 1));
  std::vector<f32> gains(kVoices);
  for (u32 v = 0; v < kVoices; v++) gains[v] = 0.2f + 0.01f * v;
  std::vector<f32> out(kBlock * 2);
  const u64 start = os_now_ns();
  for (auto _ : state) {
    memset(out.data(), 0, out.size() * sizeof(f32));
    for (u32 v = 0; v < kVoices; v++) {
      const f32* src = voices[v].data();
      const f32 g = gains[v];
      for (u32 i = 0; i < kBlock * 2; i++) out[i] += src[i] * g;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state, os_now_ns() - start);
}
BENCHMARK(BM_PlainSum);

}  // namespace

BENCHMARK_MAIN();
