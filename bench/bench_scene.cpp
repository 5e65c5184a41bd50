// The scene build of a frame (scene_build, which ends with occlusion_fade_update) on one lane,
// on a deployed sortie in the street and in the hive stage, after the first frames made the
// slots: the time per steady frame and the slots made per frame (each an instance with a renderer; 0 once steady). Without a
// renderer no renderer call is made, so this is the CPU side of the build.
// Scene slots without a renderer: a frame of 1,000 moving model submits (interpolated between
// ticks) with the end-of-frame pass, and one frame of the Regent's drawing (pose solve, body
// models, ichor and telegraphs). No Debian library keeps a game's slot table, so these are
// measured on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "dunmorvale/game/fx_flow.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/scene/regent_draw.h"
#include "dunmorvale/game/harness.h"
#include "engine/ecs/ecs.h"
#include "shell/qn_engine.h"
#include "bench_lanes.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// The engine shell's configuration that an app provides; this benchmark runs no engine.
extern const QnAppConfig qn_app_config = {};

namespace {

KsGame* new_game() {
  KsGame* g = (KsGame*)std::calloc(1, sizeof(KsGame));
  g->scene_slot_count = 1397;
  g->frame_steps = 1;
  g->step_alpha = 0.5f;
  return g;
}

void BM_SlotSubmit1000(benchmark::State& state) {
  KsGame* g = new_game();
  SceneSlots slots = scene_slots(g);
  const OcclusionReads occlusion = scene_occlusion_reads(g);
  u32 frame = 0;
  for (auto _ : state) {
    const f32 t = (f32)(frame++) * 0.01f;
    for (u32 i = 0; i < 1000; i++) {
      const f32 a = 0.001f * (f32)i + t;
      model_slot_submit(&slots, i, i % 154, vec3{std::cos(a) * 20.0f, 1.0f, std::sin(a) * 20.0f}, qy(a), vec3{1, 1, 1});
    }
    occlusion_fade_update(&slots, &g->scene, occlusion);
    benchmark::DoNotOptimize(g->model_slots[999].interp.cur.position);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  std::free(g);
}
BENCHMARK(BM_SlotSubmit1000);

void BM_RegentDrawFrame(benchmark::State& state) {
  KsGame* g = new_game();
  RegentRig rig;
  std::memset(&rig, 0, sizeof rig);
  rig.facing = 0.4f;
  rig.duel_stage = 1;
  rig.attack_phase = 1;
  rig.attack_kind = REGENT_SWEEP;  // the cut's fan of sixteen lines
  rig.phase_length = 1.0f;
  rig.phase_left = 0.5f;
  rig.attack_target = vec3{0.0f, 0.0f, -30.0f};
  const vec3 body{0.0f, 0.0f, -10.0f};
  u32 tick = 600;
  regent_rig_update(&rig, body, 0, tick);
  SceneSlots slots = scene_slots(g);
  const OcclusionReads occlusion = scene_occlusion_reads(g);
  for (auto _ : state) {
    g->run.tick = ++tick;
    regent_draw(&slots, &g->effects, fx_frame_reads(g), g->run.modes.hangar_clock, &rig, body, 0, 200);
    occlusion_fade_update(&slots, &g->scene, occlusion);
    benchmark::DoNotOptimize(g->model_slots[200].interp.cur.position);
  }
  state.SetItemsProcessed(state.iterations());
  std::free(g);
}
BENCHMARK(BM_RegentDrawFrame);

}  // namespace

BENCHMARK_MAIN();

namespace {

// A game set up as the start-up hook does with one command-line flag, the pilot placed on a
// live tick.
KsGame* flagged_game(const char* flag) {
  char arg0[] = "dunmorvale", arg1[64];
  std::snprintf(arg1, sizeof arg1, "%s", flag);
  char* argv[] = {arg0, arg1};
  qn_set_command_line(2, argv);
  KsGame* g = (KsGame*)std::calloc(1, sizeof(KsGame));
  ks_game_setup(g, 720, 1);
  qn_set_command_line(0, nullptr);
  g->run.pilot_position = vec3{0.0f, 0.0f, -20.0f};
  g->run.tick = 100;
  g->frame_steps = 1;
  g->step_alpha = 0.5f;
  return g;
}

// Four frames to make the slots, then the measured steady frames: the scene build, and with
// effects the frame's bursts after it; the counter gives the slots made per steady frame.
void steady_frames(benchmark::State& state, KsGame* g, bool effects) {
  for (u32 i = 0; i < 4; i++) {
    SceneBuild b = scene_build_of(g);
    scene_build(&b);
    if (effects) fx_frame(g);
  }
  const u32 made = g->scene.slots_made;
  u32 frame = 0;
  for (auto _ : state) {
    g->run.tick++;
    g->run.mission_time = (f32)(frame++) / 60.0f;
    // Built each frame as the driver builds them: the reads hold the run's values of this frame.
    SceneBuild b = scene_build_of(g);
    scene_build(&b);
    if (effects) {
      fx_frame(g);
      g->run.run_events = 0;
    }
    tctx_reset_temp_arenas();
  }
  state.counters["slots_made_per_frame"] =
      benchmark::Counter((double)(g->scene.slots_made - made), benchmark::Counter::kAvgIterations);
}

void scene_frame(benchmark::State& state, u32 boss_kind) {
  log_set_min_level(LOG_WARN);
  LaneSet lanes(1, QN_MB(64));
  tctx_bind_lane(&lanes.ctx[0]);
  KsGame* g = flagged_game("--ks-deploy");
  g->run.boss_kind = boss_kind;
  steady_frames(state, g, false);
  benchmark::DoNotOptimize(g->model_slots[0].interp.cur);
  std::free(g);
  tctx_bind_lane(nullptr);
}

void BM_SceneBuildStreet(benchmark::State& state) { scene_frame(state, 0); }
void BM_SceneBuildHive(benchmark::State& state) { scene_frame(state, 3); }

}  // namespace

BENCHMARK(BM_SceneBuildStreet);
BENCHMARK(BM_SceneBuildHive);

// A fight's frame: scene_build then fx_frame on one lane with 32 live hunters of every kind
// around the pilot (a deployed sortie), and with the stress test's 400 (from index 32 plain far
// bodies). The particle system records nothing (no burst is installed); the counters give the
// slots made per steady frame (0) and the scene's submitted slots.
namespace {

void fight_frame(benchmark::State& state, const char* flag, u32 enemies) {
  log_set_min_level(LOG_WARN);
  LaneSet lanes(1, QN_MB(64));
  tctx_bind_lane(&lanes.ctx[0]);
  KsGame* g = flagged_game(flag);
  g->run.screen = SCREEN_LIVE;
  const u64 c = ecs_component_register(g->world, sizeof(KsEnemy), 4, "KsEnemy");
  const u32 n = enemies < g->hunter_count ? enemies : g->hunter_count;
  for (u32 j = 0; j < n; j++) {
    KsEnemy* e = (KsEnemy*)ecs_get_component(g->world, g->hunter_entities[j], c);
    if (!e) continue;
    study_hunter_make(e, j % 6 + 2);
    const f32 a = 0.37f * (f32)j, r = 14.0f + 0.4f * (f32)j;
    e->position = g->run.pilot_position + vec3{std::sin(a) * r, j % 6 == 3 ? 16.0f : 0.0f, std::cos(a) * r};
    e->age = 5.0f;
  }
  steady_frames(state, g, true);
  u32 visible = 0;
  for (u32 i = 0; i < g->scene_slot_count; i++) visible += g->model_slots[i].visible;
  state.counters["slots_shown"] = (double)visible;
  std::free(g);
  tctx_bind_lane(nullptr);
}

void BM_FightFrame32(benchmark::State& state) { fight_frame(state, "--ks-deploy", 32); }
void BM_FightFrameStress400(benchmark::State& state) { fight_frame(state, "--ks-stress", 400); }

}  // namespace

BENCHMARK(BM_FightFrame32);
BENCHMARK(BM_FightFrameStress400);
