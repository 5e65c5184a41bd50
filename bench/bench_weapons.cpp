// The weapons' share of the encounter tick: 32 live hunters in the city with 8 light-gun bullets
// in flight every tick (each sweeping up to 11 m through hunters, boss parts and blocks), against
// the same tick with idle weapons. No Debian library does this job; the idle tick is the baseline.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_city_fight.h"
#include "dunmorvale/weapons/bullets.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "dunmorvale/game/ks_game.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

struct GunFight {
  CityFight fight{-1.2f, 14.0f, 2.0f};
  KsRun* run = fight.run.get();
  KsCity* city = fight.city.get();
  std::vector<KsEnemy>& hunters = fight.hunters;
  GunFight() {
    run->camera.muzzle_point = run->pilot_position + vec3{0.9f, 4.6f, 1.2f};
    run->camera.camera_eye = run->pilot_position + vec3{0, 6, -12};
    run->gun.aim_dir = vec3{0, 0, 1};
    run->ecology.ecology_tick = ~0u;
  }
  // Keeps 8 bullets in flight: a spent one is replaced by a fresh one from the muzzle toward
  // the next hunter, 340 m long.
  void reload(u32 serial) {
    for (u32 i = run->shots.bullet_count; i < KS_BULLETS_MAX; i++) {
      const KsEnemy& h = hunters[(serial + i * 5) % 32];
      const vec3 dir = normalize_or_zero(h.position + vec3{0, 2, 0} - run->camera.muzzle_point);
      GunBullet& b = run->shots.bullets[i];
      b = GunBullet{};
      b.start = b.current = run->camera.muzzle_point;
      b.end = run->camera.muzzle_point + dir * (340.0f * city_line_of_fire(city, run->camera.muzzle_point, dir * 340.0f));
      b.serial = serial + i;
      b.fire_tick = run->tick;
      b.heavy = i == 0;
      b.damage = 24.0f;
      b.boss_slot = -1;
    }
    run->shots.bullet_count = KS_BULLETS_MAX;
  }
  void tick(bool firing) {
    fight.begin_tick();
    for (KsEnemy& h : hunters) h.hit_points = 1.0e6f;  // nothing dies: every tick sees the same 32
    if (firing) reload(run->tick);
    combat_tick(run, city, &fight.list);
  }
};

void BM_EncounterTick32(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  const bool firing = state.range(0) != 0;
  GunFight f;
  for (int i = 0; i < 30; i++) f.tick(firing);
  for (auto _ : state) {
    f.tick(firing);
    benchmark::DoNotOptimize(f.run->shots.shot_log_count);
  }
  state.SetLabel(firing ? "8 bullets in flight" : "idle weapons");
}

}  // namespace

BENCHMARK(BM_EncounterTick32)->Arg(0)->Arg(1)->ArgNames({"bullets"});
BENCHMARK_MAIN();
