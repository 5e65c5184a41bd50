// The game's master bus and sound director. The master bus (night compressor and look-ahead
// limiter) runs over a 10 ms block at 44.1 and 48 kHz beside the plain job of clamping the same
// samples; the director's whole frame, mix included, runs with 64 live looping voices against its
// 2 ms budget, and again in a scripted fight of 32 hunters around the pilot, with every module
// asked to sound, mixed into a recording tap.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_modules.h"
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

// A stereo clip of two sines (amplitude a, radians per frame wl and wr) held in pcm.
AudioSource sine_clip(AudioSystem* mixer, Allocator* alloc, std::vector<i16>& pcm, u32 frames, double a, double wl, double wr) {
  pcm.assign((size_t)frames * 2, 0);
  for (u32 i = 0; i < frames; i++) {
    pcm[i * 2] = (i16)(a * sin(i * wl));
    pcm[i * 2 + 1] = (i16)(a * sin(i * wr));
  }
  WavInfo w{};
  w.channels = 2;
  w.sample_rate = 44100;
  w.bits_per_sample = 16;
  w.data = (const u8*)pcm.data();
  w.frames = frames;
  w.valid = 1;
  return audio_source_from_pcm(mixer, &w, alloc);
}

// The driver's director call: the reads filled from the game, then the director's frame.
static void director_step(KsGame* game) {
  const u32 heard =
      sound_director(&game->sound, &game->director, &game->run.cues, sound_words(game), sound_reads(game), 1.0f / 60.0f);
  sound_heard_clear(game, heard);
}

// The director's frame at 60 frames a second with 64 live looping voices, mixed for a tap.
void BM_DirectorFrame(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "qn-bench-no-device", 1);
  KsGame* game = (KsGame*)calloc(1, sizeof(KsGame));
  Arena* arena = ARENA_CREATE(QN_MB(256), QN_MB(4));
  Allocator alloc{};
  arena_allocator(&alloc, arena);
  sound_system_init(&game->sound, &alloc, &alloc, nullptr);
  cue_bank_load(&game->sound);
  mix_record_defaults(&game->director.mix);
  mix_apply(&game->sound, &game->director);
  game->director.music.disabled = 1;
  game->assets_ready = 1;
  game->run.hull = 1.0f;
  AudioSystem* mixer = &game->sound.mixer;
  std::vector<i16> pcm;
  AudioSource source = sine_clip(mixer, &alloc, pcm, 44100, 9000, 0.0627, 0.0411);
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
  director_step(game);
  audio_capture_take(out, tap, &taken);
  const u64 start = os_now_ns();
  for (auto _ : state) {
    game->run.tick++;
    game->run.run_events = (game->run.tick % 30 == 0) ? KS_EVENT_BOSS_CALL : 0;
    director_step(game);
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

// A short stereo clip of its own for each named sound and each cue variant.
struct FightClips {
  std::vector<std::vector<i16>> data;
  AudioSource make(AudioSystem* mixer, Allocator* alloc, u32 seed) {
    data.emplace_back();
    return sine_clip(mixer, alloc, data.back(), 11025, 7000, 0.031 + 0.0013 * seed, 0.027 + 0.0011 * seed);
  }
};

// One frame of a fight: 32 hunters on a spiral around the pilot call, snap, rake, strike and die
// in turn, the cannon fires a streak whose contacts land, an Empress fight keeps the hive pulse
// running, and the boss bits, the storm front's word and the mire's word come round now and then.
void fight_frame_inputs(KsGame* game, const vec3* hunters) {
  KsRun* run = &game->run;
  KsDirector* d = &game->director;
  const u32 t = ++run->tick;
  const vec3 h = hunters[t % 32];
  d->inputs.hunter_word = (t % 7 == 0) ? 1u : (t % 11 == 0) ? 2u : 0u;
  d->inputs.call_position = d->inputs.snap_position = h;
  d->inputs.call_index = t % 6;
  d->inputs.wing_word = (t % 13 == 0) ? 3u : 0u;
  d->inputs.shriek_position = d->inputs.rush_position = hunters[(t + 5) % 32];
  d->loudest_claw = KsClawStrike{hunters[(t + 3) % 32], (t % 5 == 0) ? 0.8f : 0.0f, t % 4};
  d->nearest_footfall = KsFootfall{hunters[(t + 9) % 32], 6.0f + (f32)(t % 20), 1.0f, t % 4};
  d->frame_hits.count = 2;
  for (u32 i = 0; i < 2; i++) {
    EnemyHit& e = d->frame_hits.hits[i];
    e = EnemyHit{};
    e.position = hunters[(t + 7 * i) % 32];
    e.strength = 0.6f;
    e.tick = t;
    e.kind = i;
  }
  if (t % 6 == 0) {
    run->weapons.hit_streak++;
    run->weapons.hit_streak_tick = t;
    ShotLogEntry& e = run->shots.shot_log[run->shots.shot_serial % 16];
    e = ShotLogEntry{};
    e.point = h;
    e.serial = ++run->shots.shot_serial;
    e.tick = t;
    e.code = (t % 24 == 0) ? 8u : 0u;
    if (run->shots.shot_log_count < 16) run->shots.shot_log_count++;
  }
  if (t % 40 == 0) {
    run->wreck_count = 2;
    for (u32 i = 0; i < 2; i++) {
      run->wrecks[i].position = hunters[(t + i) % 32];
      run->wrecks[i].kill_type = i == 0 ? KILL_ORDINARY : KILL_BLADE;
    }
  }
  static const u32 kBossBits[4] = {KS_EVENT_BOSS_CALL, KS_EVENT_BOSS_KNOCKED | KS_EVENT_ATTACK_RELEASED, KS_EVENT_SHELL_BURST, KS_EVENT_BROOD_STIRRING | KS_EVENT_ATTACK_CHOSEN};
  run->run_events = (t % 15 == 0 ? kBossBits[(t / 15) % 4] : 0u) | (t % 2 ? KS_EVENT_FOOTSTEP : 0u);
  run->cues.hive_word = (t % 50 == 0) ? 2u : 0u;
  run->cues.mire_word = (t % 45 == 0) ? 6u : 0u;
  run->break_event.boss_event_point = run->shots.shell_position = hunters[(t + 11) % 32];
}

void BM_DirectorFight(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "qn-bench-no-device", 1);
  KsGame* game = (KsGame*)calloc(1, sizeof(KsGame));
  Arena* arena = ARENA_CREATE(QN_MB(256), QN_MB(4));
  Allocator alloc{};
  arena_allocator(&alloc, arena);
  sound_system_init(&game->sound, &alloc, &alloc, nullptr);
  AudioSystem* mixer = &game->sound.mixer;
  FightClips clips;
  u32 seed = 0;
  for (u32 i = 0; i < KS_SOUND_COUNT; i++) game->sound.bank.sounds[i] = clips.make(mixer, &alloc, seed++);
  CueBankState* c = &game->sound.cues;
  c->base.count = c->last_variant.count = c->weight.count = c->last_time.count = KS_CUE_TYPE_COUNT;
  for (u32 t = 0; t < KS_CUE_TYPE_COUNT; t++) {
    c->base.items[t] = c->sound_count;
    for (u32 j = 0; j < kCueTypes[t].variants; j++) c->sounds[c->sound_count++] = clips.make(mixer, &alloc, seed++);
  }
  mix_record_defaults(&game->director.mix);
  mix_apply(&game->sound, &game->director);
  game->director.music.disabled = 1;
  game->assets_ready = 1;
  game->frame_dt = 1.0f / 60.0f;
  KsRun* run = &game->run;
  run->hull = run->max_hull = 1000.0f;
  run->boss_kind = BOSS_EMPRESS;
  run->boss_position = vec3{0.0f, 0.0f, -60.0f};
  run->motion.pilot_forward = vec3{0.0f, 0.0f, -1.0f};
  run->motion.pilot_right = vec3{1.0f, 0.0f, 0.0f};
  vec3 hunters[32];
  for (u32 i = 0; i < 32; i++) {
    const f32 a = 0.37f * (f32)i, r = 6.0f + 1.5f * (f32)i;
    hunters[i] = vec3{sinf(a) * r, (i % 6 == 3) ? 16.0f : 0.0f, cosf(a) * r};
  }
  AudioMixOutput* out = audio_mix_output_get(mixer);
  const u32 tap = audio_capture_begin(out);
  u32 taken = 0;
  // A second of fighting first, so that the voices of a fight in progress are playing.
  for (u32 i = 0; i < 60; i++) {
    fight_frame_inputs(game, hunters);
    director_step(game);
    audio_capture_take(out, tap, &taken);
  }
  const u32 plays_before = game->sound.budget.plays;
  const u64 start = os_now_ns();
  for (auto _ : state) {
    fight_frame_inputs(game, hunters);
    director_step(game);
    audio_capture_take(out, tap, &taken);
    benchmark::DoNotOptimize(taken);
  }
  const double frames = (double)state.iterations();
  const double per_frame = (double)(os_now_ns() - start) / frames;
  state.counters["us_per_frame"] = per_frame / 1e3;
  state.counters["budget_pct"] = per_frame / 2e6 * 100.0;
  state.counters["requests_per_frame"] = (double)(game->sound.budget.plays - plays_before) / frames;
  state.counters["live_voices"] = audio_live_voices(mixer);
  audio_capture_end(out, tap);
  arena_destroy(arena);
  free(game);
}
BENCHMARK(BM_DirectorFight);

}  // namespace

BENCHMARK_MAIN();
