// The cooker's audio: the QOA encoder on a second of a cooked clip beside Debian's libopus encoding
// the same second, the synthesis of a short clip, a bed and a soundtrack track, and the whole audio
// step on two threads (the budget is half a minute).
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cook/audio/cook_audio.h"
#include "cook/audio/qoa_encoder.h"
#include "cook/audio/soundtrack.h"
#include "cook/audio/synth.h"

namespace {

// One second of a cooked bed: broadband enough that every scale factor gets tried.
std::vector<i16> one_second() {
  for (const cook::ClipInfo& c : cook::synth_clip_list())
    if (c.name == "district") {
      std::vector<f32> x = cook::synth_clip(c);
      x.resize(cook::kAudioRate);
      return cook::to_pcm16(x);
    }
  return {};
}

void BM_QoaEncodeOneSecond(benchmark::State& state) {
  const std::vector<i16> pcm = one_second();
  for (auto _ : state) benchmark::DoNotOptimize(cook::qoa_encode(pcm.data(), (u32)pcm.size(), 1, cook::kAudioRate));
  state.SetItemsProcessed(state.iterations() * (int64_t)pcm.size());
}
BENCHMARK(BM_QoaEncodeOneSecond)->Unit(benchmark::kMillisecond);

// libopus at its highest complexity, 20 ms frames at 48 kHz (its nearest rate), 64 kbit/s.
void BM_OpusEncodeOneSecond(benchmark::State& state) {
  const std::vector<i16> pcm = one_second();
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  std::vector<unsigned char> packet(4000);
  for (auto _ : state)
    for (size_t at = 0; at + 960 <= pcm.size(); at += 960)
      benchmark::DoNotOptimize(opus_encode(enc, pcm.data() + at, 960, packet.data(), (opus_int32)packet.size()));
  opus_encoder_destroy(enc);
  state.SetItemsProcessed(state.iterations() * (int64_t)pcm.size());
}
BENCHMARK(BM_OpusEncodeOneSecond)->Unit(benchmark::kMillisecond);

void BM_SynthClip(benchmark::State& state) {
  const char* names[] = {"shot0", "district"};
  const char* want = names[state.range(0)];
  for (const cook::ClipInfo& c : cook::synth_clip_list())
    if (c.name == want)
      for (auto _ : state) benchmark::DoNotOptimize(cook::synth_clip(c));
  state.SetLabel(want);
}
BENCHMARK(BM_SynthClip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SynthTrack(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cook::synth_track(1));
  state.SetLabel(cook::track_grid(1).name);
}
BENCHMARK(BM_SynthTrack)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CookStepAudioTwoThreads(benchmark::State& state) {
  char pattern[] = "/tmp/qn_bench_cook_audio_XXXXXX";
  const char* dir = mkdtemp(pattern);
  CookContext ctx;
  ctx.root = dir ? dir : "";
  ctx.threads = 2;
  for (auto _ : state) {
    std::vector<CookEntry> entries;
    std::string error;
    if (!cook_step_audio(ctx, entries, error)) state.SkipWithError(error.c_str());
  }
  if (dir) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CookStepAudioTwoThreads)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
