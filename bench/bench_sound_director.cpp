// The game's master bus and sound director. The master bus (night compressor and look-ahead
// limiter) runs over a 10 ms block at 44.1 and 48 kHz beside the plain job of clamping the same
// samples; the director's whole frame, mix included, runs with 64 live looping voices against its
// 2 ms budget.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dunmorvale/core/ks_game.h"
#include "dunmorvale/sound/sound_director.h"
#include "shell/qn_engine.h"
#include "lib/memory.h"
#include "os/os.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

// A loud, varied programme: two partials and a slow swell that crosses the ceiling.
std::vector<f32> programme(u32 frames, u32 rate) {
  std::vector<f32> x(frames * 2);
  for (u32 i = 0; i < frames; i++) {
    const double t = (double)i / rate;
    const double swell = 0.6 + 0.6 * sin(2 * M_PI * 3.0 * t);
    x[2 * i] = (f32)(swell * sin(2 * M_PI * 220 * t) + 0.2 * sin(2 * M_PI * 1330 * t));
    x[2 * i + 1] = (f32)(swell * sin(2 * M_PI * 330 * t) + 0.2 * sin(2 * M_PI * 910 * t));
  }
  return x;
}

void report_block(benchmark::State& state, u64 elapsed_ns, u32 frames) {
  const double blocks = (double)state.iterations();
  state.counters["ns_per_frame"] = (double)elapsed_ns / (blocks * frames);
  state.counters["realtime_pct"] = (double)elapsed_ns / blocks / 1e7 * 100.0;
}

void BM_MasterBus(benchmark::State& state) {
  const u32 rate = (u32)state.range(0), frames = rate / 100;
  const std::vector<f32> source = programme(frames * 32, rate);
  std::vector<f32> block(frames * 2);
  MasterBusState bus{};
  bus.night = (i32)state.range(1);
  u32 at = 0;
  const u64 start = os_now_ns();
  for (auto _ : state) {
    memcpy(block.data(), source.data() + (size_t)at * frames * 2, block.size() * sizeof(f32));
    at = (at + 1) % 32;
    master_bus_process(&bus, block.data(), frames, rate);
    benchmark::DoNotOptimize(block.data());
  }
  report_block(state, os_now_ns() - start, frames);
}
BENCHMARK(BM_MasterBus)->ArgsProduct({{44100, 48000}, {0, 1}})->ArgNames({"rate", "night"});

// The floor: the same copy and a hard clamp of every sample to the ceiling.
void BM_PlainClamp(benchmark::State& state) {
  const u32 rate = (u32)state.range(0), frames = rate / 100;
  const std::vector<f32> source = programme(frames * 32, rate);
  std::vector<f32> block(frames * 2);
  u32 at = 0;
  const u64 start = os_now_ns();
  for (auto _ : state) {
    memcpy(block.data(), source.data() + (size_t)at * frames * 2, block.size() * sizeof(f32));
    at = (at + 1) % 32;
    for (f32& s : block) s = s > 0.89f ? 0.89f : (s < -0.89f ? -0.89f : s);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  report_block(state, os_now_ns() - start, frames);
}
BENCHMARK(BM_PlainClamp)->Arg(44100)->Arg(48000)->ArgName("rate");

// The director's frame at 60 frames a second with 64 live looping voices, mixed for a tap.
void BM_DirectorFrame(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "qn-bench-no-device", 1);
  KsGame* game = (KsGame*)calloc(1, sizeof(KsGame));
  Arena* arena = ARENA_CREATE(QN_MB(256), QN_MB(4));
  Allocator alloc{};
  arena_allocator(&alloc, arena);
  sound_system_init(game, &alloc, &alloc, nullptr);
  cue_bank_load(game);
  mix_record_defaults(&game->director.mix);
  mix_apply(game);
  game->director.music.disabled = 1;
  game->assets_ready = 1;
  game->run.hull = 1.0f;
  AudioSystem* mixer = &game->sound.mixer;
  std::vector<i16> pcm(44100 * 2);
  for (u32 i = 0; i < 44100; i++) {
    pcm[i * 2] = (i16)(9000 * sin(i * 0.0627));
    pcm[i * 2 + 1] = (i16)(9000 * sin(i * 0.0411));
  }
  WavInfo w{};
  w.channels = 2;
  w.sample_rate = 44100;
  w.bits_per_sample = 16;
  w.data = (const u8*)pcm.data();
  w.frames = 44100;
  w.valid = 1;
  AudioSource source = audio_source_from_pcm(mixer, &w, &alloc);
  for (u32 v = 0; v < 64; v++) {
    AudioPlayDesc p{};
    p.volume = 0.2f + 0.01f * v;
    p.pitch = 0.9f + 0.003f * v;
    p.pan = -1.0f + 2.0f * v / 64;
    p.loop = 1;
    p.bus = v % 4 == 0 ? AUDIO_BUS_UI : AUDIO_BUS_SFX;
    audio_play(mixer, source, &p);
  }
  AudioMixOutput* out = audio_mix_output_get(mixer);
  const u32 tap = audio_capture_begin(out);
  u32 taken = 0;
  sound_director(game, 1.0f / 60.0f);
  audio_capture_take(out, tap, &taken);
  const u64 start = os_now_ns();
  for (auto _ : state) {
    game->run.tick++;
    game->run.run_events = (game->run.tick % 30 == 0) ? (1u << 26) : 0;
    sound_director(game, 1.0f / 60.0f);
    audio_capture_take(out, tap, &taken);
    benchmark::DoNotOptimize(taken);
  }
  const double per_frame = (double)(os_now_ns() - start) / (double)state.iterations();
  state.counters["us_per_frame"] = per_frame / 1e3;
  state.counters["budget_pct"] = per_frame / 2e6 * 100.0;
  state.counters["live_voices"] = audio_live_voices(mixer);
  audio_capture_end(out, tap);
  arena_destroy(arena);
  free(game);
}
BENCHMARK(BM_DirectorFrame);

}  // namespace

BENCHMARK_MAIN();
