// The weapons' share of the encounter tick: 32 live hunters in the city with 8 light-gun bullets
// in flight every tick (each sweeping up to 11 m through hunters, boss parts and blocks), against
// the same tick with idle weapons. No Debian library does this job; the idle tick is the baseline.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dunmorvale/bullets.h"
#include "dunmorvale/city.h"
#include "dunmorvale/combat.h"
#include "entrypoint/qn_engine.h"
#include "lib/log.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

struct GunFight {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  std::unique_ptr<KsCity> city = std::make_unique<KsCity>();
  std::vector<KsEnemy> hunters = std::vector<KsEnemy>(32);
  EncounterList list{};
  GunFight() {
    std::memset(city.get(), 0, sizeof(KsCity));
    city_build(city.get());
    city_nav_build(city.get());
    run_reset(run.get(), 1781);
    run->screen = 0;
    run->pilot_position = vec3{0, 0, -120};
    run->pilot_forward = vec3{0, 0, 1};
    run->pilot_right = vec3{1, 0, 0};
    run->muzzle_point = run->pilot_position + vec3{0.9f, 4.6f, 1.2f};
    run->camera_eye = run->pilot_position + vec3{0, 6, -12};
    run->aim_dir = vec3{0, 0, 1};
    run->ecology_tick = ~0u;
    std::memset(hunters.data(), 0, hunters.size() * sizeof(KsEnemy));
    for (u32 i = 0; i < 32; i++) {
      hunters[i].slot = i;
      const f32 a = 0.37f * (f32)i - 1.2f;
      const vec3 at = run->pilot_position + vec3{std::sin(a) * (14.0f + 2.0f * (f32)i), (i % 6 == 3) ? 16.0f : 0.0f,
                                                 std::cos(a) * (14.0f + 2.0f * (f32)i)};
      hunter_spawn_fill(run.get(), &hunters[i], at, i % 6, i % 7 == 1, 0.0f);
    }
    encounter_list_build(&list, hunters.data(), 32);
  }
  // Keeps 8 bullets in flight: a spent one is replaced by a fresh one from the muzzle toward
  // the next hunter, 340 m long.
  void reload(u32 serial) {
    for (u32 i = run->bullet_count; i < KS_BULLETS_MAX; i++) {
      const KsEnemy& h = hunters[(serial + i * 5) % 32];
      const vec3 dir = normalize_or_zero(h.position + vec3{0, 2, 0} - run->muzzle_point);
      GunBullet& b = run->bullets[i];
      b = GunBullet{};
      b.start = b.current = run->muzzle_point;
      b.end = run->muzzle_point + dir * (340.0f * city_line_of_fire(city.get(), run->muzzle_point, dir * 340.0f));
      b.serial = serial + i;
      b.fire_tick = run->tick;
      b.heavy = i == 0;
      b.damage = 24.0f;
      b.boss_slot = -1;
    }
    run->bullet_count = KS_BULLETS_MAX;
  }
  void tick(bool firing) {
    run->tick++;
    run->mission_time = (f32)run->tick * (1.0f / 60.0f);
    run->pilot_stepped = 1;
    run->hull = run->max_hull = 1000.0f;
    run->director_clock = 1.0e9f;
    for (KsEnemy& h : hunters) {
      h.age = 1.0f;
      h.hit_points = 1.0e6f;  // nothing dies: every tick sees the same 32
    }
    if (firing) reload(run->tick);
    combat_tick(run.get(), city.get(), &list);
  }
};

void BM_EncounterTick32(benchmark::State& state) {
  log_set_min_level(LOG_WARN);
  const bool firing = state.range(0) != 0;
  GunFight f;
  for (int i = 0; i < 30; i++) f.tick(firing);
  for (auto _ : state) {
    f.tick(firing);
    benchmark::DoNotOptimize(f.run->shot_log_count);
  }
  state.SetLabel(firing ? "8 bullets in flight" : "idle weapons");
}

}  // namespace

BENCHMARK(BM_EncounterTick32)->Arg(0)->Arg(1)->ArgNames({"bullets"});
BENCHMARK_MAIN();
