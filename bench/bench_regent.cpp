// The Regent rig: one rig update and one pose solve per fighter variant through a whole
// attack cycle, and the combat tick of the duel (two wardens, then the Regent alone) against
// the same tick with two ordinary hunters and no boss. No Debian library does this job, so
// the comparison is between the game's own ticks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench_city_fight.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/bosses/regent.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/poses/poses.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

// Idle, wind-up, strike and recover of a cut, over and over.
void advance_phase(RegentRig* r) {
  r->phase_left = std::fmax(r->phase_left - 1.0f / 60.0f, 0.0f);
  if (r->phase_left > 0.0f) return;
  static const f32 kLength[4] = {0.3f, 0.62f, 0.34f, 0.52f};
  r->attack_phase = (r->attack_phase + 1) % 4;
  if (r->attack_phase == 1) r->attack_count++;
  r->phase_length = r->phase_left = kLength[r->attack_phase];
}

void BM_RegentRigUpdatePose(benchmark::State& state) {
  const RegentVariant v = (RegentVariant)state.range(0);
  RegentRig rig;
  std::memset(&rig, 0, sizeof(rig));
  rig.facing = 0.4f;
  rig.attack_target = vec3{0.0f, 5.0f, 20.0f};
  rig.velocity = vec3{3.0f, 0.0f, 6.0f};
  rig.speed_weight = 0.8f;
  u32 tick = 0;
  RegentPose pose;
  for (auto _ : state) {
    advance_phase(&rig);
    regent_rig_update(&rig, vec3{0.0f, 0.0f, 0.0f}, v, ++tick);
    regent_rig_pose(&pose, &rig, vec3{0.0f, 0.0f, 0.0f}, v, tick, 0.0f);
    benchmark::DoNotOptimize(pose.blade_tip);
  }
  state.SetItemsProcessed(state.iterations());
}

struct Field : CityRun {
  std::vector<KsEnemy> hunters = std::vector<KsEnemy>(2);
  EncounterList list{};
  explicit Field(bool duel) : CityRun(vec3{0, 0, -30}) {
    run->mode = RUN_CAMPAIGN;
    std::memset(hunters.data(), 0, hunters.size() * sizeof(KsEnemy));
    for (u32 i = 0; i < 2; i++) {
      hunters[i].slot = i;
      hunter_spawn_fill(&run->hive, &hunters[i], run->pilot_position + vec3{6.0f * (f32)i - 3.0f, 0.0f, 14.0f}, HUNTER_RIPPER, 0, 0.0f,
                        run->pilot_position);
    }
    encounter_list_build(&list, hunters.data(), 2);
    run->boss_kind = duel ? 5u : 0u;
  }
  void tick() {
    begin_tick();
    // Circle the pilot so that the fighters keep closing and striking.
    const f32 a = (f32)run->tick * 0.01f;
    run->loco.previous_pos = run->pilot_position;
    run->loco.previous_pos_tick = run->tick;
    run->pilot_position = vec3{14.0f * std::sin(a), 0.0f, -14.0f * std::cos(a)};
    for (KsEnemy& h : hunters) {
      h.age = std::fmax(h.age, 1.0f);
      if (h.rig_variant == 0 && h.hit_points <= 0.0f) h.hit_points = 100.0f;
    }
    combat_tick(run.get(), city.get(), &list);
  }
};

void BM_DuelTickWardens(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  Field f(true);
  for (auto _ : state) {
    for (KsEnemy& h : f.hunters) h.hit_points = 500.0f;
    f.tick();
    benchmark::DoNotOptimize(f.run->duel.duel_events);
  }
}

void BM_DuelTickRegent(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  Field f(true);
  f.tick();
  for (KsEnemy& h : f.hunters) h.hit_points = 0.0f;
  for (int i = 0; i < 40; i++) f.tick();
  for (auto _ : state) {
    f.run->attack.boss_hull = 8800.0f;
    f.tick();
    benchmark::DoNotOptimize(f.run->boss_position);
  }
}

void BM_HunterOnlyTick(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  Field f(false);
  for (auto _ : state) {
    const HunterReads reads{.pilot_position = f.run->pilot_position, .pilot_velocity = f.run->pilot_velocity,
                            .pilot_stepped = f.run->pilot_update.pilot_stepped, .tick = f.run->tick,
                            .mission_time = f.run->mission_time, .stress = f.run->stress, .run_started = f.run->run_started};
    for (KsEnemy& h : f.hunters) hunter_step(&h, reads, f.city.get());
    f.tick();
    benchmark::DoNotOptimize(f.hunters[0].position);
  }
}

}  // namespace

BENCHMARK(BM_RegentRigUpdatePose)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"variant"});
BENCHMARK(BM_DuelTickWardens);
BENCHMARK(BM_DuelTickRegent);
BENCHMARK(BM_HunterOnlyTick);
BENCHMARK_MAIN();
