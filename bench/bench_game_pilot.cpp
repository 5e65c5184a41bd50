// The pilot step per simulated tick: locomotion, look, camera boom and aim ray, on open
// ground and in the city (where the camera and the moves cast rays against the blocks).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/game/ks_game.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

void run_ticks(benchmark::State& state, bool with_city) {
  log_set_min_level(LOG_WARN);  // the jump lines would dominate the time
  auto run = std::make_unique<KsRun>();
  auto city = std::make_unique<KsCity>();
  std::memset(city.get(), 0, sizeof(KsCity));
  if (with_city) {
    city_build(city.get());
    city_nav_build(city.get());
  }
  run_reset(run.get(), 1781);
  run->screen = SCREEN_LIVE;
  run->pilot_position.z = -170.0f;
  u32 t = 0;
  for (auto _ : state) {
    KsControls& c = run->controls;
    c.move_y = 1.0f;
    c.move_x = (t / 90) % 2 ? 0.6f : -0.6f;
    c.look_yaw = (t / 240) % 2 ? 0.01f : -0.01f;
    c.aim = (t / 120) % 2;
    if (t % 97 == 0) c.lift_pressed = 1;
    if (t % 131 == 0) c.dash_pressed = 1;
    pilot_update(run.get(), city.get());
    benchmark::DoNotOptimize(run->camera.camera_eye);
    t++;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PilotTickOpenGround(benchmark::State& state) { run_ticks(state, false); }
void BM_PilotTickCity(benchmark::State& state) { run_ticks(state, true); }

}  // namespace

BENCHMARK(BM_PilotTickOpenGround);
BENCHMARK(BM_PilotTickCity);
BENCHMARK_MAIN();
