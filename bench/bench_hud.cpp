// The HUD's CPU time per frame: a busy live frame (boss panel with its attack warning, three
// threat arrows, projectile rings, two captions, the style meter, reticle and hit marker, the
// mission HUD) declared and laid out by the UI (ui_begin_frame .. ui_end_frame, no GPU), at
// 1280 x 720 and 2560 x 1440; and the hangar's frames (title and main menu, the settings screen,
// the field refit) at 1280 x 720. No Debian library does this job, so there is no baseline beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/game/hud_reads.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/sound/sound_director.h"
#include "engine/ui/ui.h"
#include "shell/qn_engine.h"

// The game library carries the shell, which reads the app configuration the executable defines.
extern const QnAppConfig qn_app_config = {};

namespace {

u32 g_width, g_height;
void metrics(UIWindowMetrics* m) {
  m->width = g_width;
  m->height = g_height;
  m->scale = 1;
}

HudView busy_view(Camera* cam) {
  HudView v;
  memset(&v, 0, sizeof v);
  v.tick = 5000;
  v.hull = 700;
  v.max_hull = 1000;
  v.boost = 60;
  v.heat = 50;
  v.key_dash = "LSHIFT";
  v.key_lift = "SPACE";
  v.key_slash = "F";
  v.key_kick = "X";
  v.flashes = 20;
  v.captions_on = v.threats_on = 1;
  v.camera = cam;
  v.camera_forward = vec3{0, 0, -1};
  v.pilot = vec3{0, 0, -3};
  v.stage = 2;
  v.boss_phase = 2;
  v.boss_hull = 9000;
  v.boss_attack_timer = 0.5f;
  v.boss_attack_length = 1.0f;
  v.boss_attack_kind = BOSS_ATTACK_LANES;
  v.boss_danger = 1;
  for (u32 n = 0; n < 3; n++) {
    v.boss_weak_open[n] = 1;
    v.boss_weak_hp[n] = 200;
    v.boss_weak_point[n] = vec3{-4.0f + 4.0f * (f32)n, -1, -20};
  }
  v.hunter_count = 3;
  v.hunters[0] = HudHunter{{3, 0, -3}, {60, 0, -5}, 100, 0.2f, 0};
  v.hunters[1] = HudHunter{{-3, 0, -3}, {-60, 0, -5}, 100, 0.5f, 1};
  v.hunters[2] = HudHunter{{0, 0, 0}, {0, 0, 30}, 100, 0.7f, 2};
  v.projectile_count = 2;
  v.projectiles[0] = HudProjectile{{0, 0, -5}, {1, 0, -12}, v.tick - 20, 60, 0};
  v.projectiles[1] = HudProjectile{{0, 0, -6}, {-1, 0, -14}, v.tick - 40, 60, 0};
  v.caption_count = 2;
  v.captions[0] = HudCaption{"ALARM / ARC LANES", 7};
  v.captions[1] = HudCaption{"LEFT / JAWS SNAP", 4};
  v.style_level = 3;
  v.style_tick = v.tick - 5;
  v.style_end_tick = v.tick + 200;
  v.style_actions = 0x3;
  v.aim_held = 1;
  v.hit_tick = v.tick - 3;
  v.hurt_tick = v.tick - 4;
  v.hurt_dir = vec3{1, 0, 0};
  v.hurt_intensity = 0.6f;
  return v;
}

void BM_HudBusyFrame(benchmark::State& state) {
  g_width = (u32)state.range(0);
  g_height = (u32)state.range(1);
  ui_set_window_metrics_callback(metrics);
  UIInitDesc d;
  memset(&d, 0, sizeof d);
  d.max_layout_elements = 8192;
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, nullptr);
  CameraDesc cd{};
  cd.use_angles = 1;
  cd.fov = 60;
  Camera cam = camera_init(&cd);
  camera_rebuild(&cam, 1280, 720);
  const HudView base = busy_view(&cam);
  u32 location[3] = {};
  u32 elements = 0;
  for (auto _ : state) {
    ui_begin_frame(ui, nullptr, 1.0f / 60.0f);
    HudContext c = hud_context_make(ui->layout_width, ui->layout_height, 0, -1);
    HudView v = base;
    v.location = location;
    hud_draw(&c, &v);
    ui_end_frame(ui);
    elements = c.counter;
    benchmark::DoNotOptimize(ui->render_commands.length);
  }
  state.counters["widgets"] = (double)elements;
  ui_set_window_metrics_callback(nullptr);
}

// One hangar-side screen of a zeroed game with default controls: 0 the command deck with the
// title and main menu, 1 the settings screen, 2 the field refit with three offers.
void BM_HudHangarScreen(benchmark::State& state) {
  g_width = 1280;
  g_height = 720;
  ui_set_window_metrics_callback(metrics);
  UIInitDesc d;
  memset(&d, 0, sizeof d);
  d.max_layout_elements = 8192;
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, nullptr);
  KsGame* g = (KsGame*)calloc(1, sizeof(KsGame));
  controls_default_record(&g->controls);
  mix_record_defaults(&g->director.mix);
  for (u32 i = 0; i < 5; i++) g->pending_video[i] = g->controls.settings[13 + i];
  g->viewport_width = 1280;
  g->viewport_height = 720;
  g->run.screen = SCREEN_HANGAR;
  if (state.range(0) == 1) g->settings.open = 1;
  if (state.range(0) == 2) {
    g->run.screen = SCREEN_RANK_UP;
    g->run.progress.frame_offers[0] = 0;
    g->run.progress.frame_offers[1] = 7;
    g->run.progress.frame_offers[2] = 13;
    g->run.progress.offers_complete = 1;
  }
  u32 elements = 0;
  for (auto _ : state) {
    ui_begin_frame(ui, nullptr, 1.0f / 60.0f);
    HudContext c = hud_context_make(ui->layout_width, ui->layout_height, 0, -1);
    HudView v;
    memset(&v, 0, sizeof v);
    v.screen = g->run.screen;
    v.settings_open = g->settings.open;
    game_hud_draw(g, &c, &v);
    ui_end_frame(ui);
    elements = c.counter;
    benchmark::DoNotOptimize(ui->render_commands.length);
  }
  state.counters["widgets"] = (double)elements;
  free(g);
  ui_set_window_metrics_callback(nullptr);
}

}  // namespace

BENCHMARK(BM_HudHangarScreen)->ArgName("screen")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HudBusyFrame)->Args({1280, 720})->Args({2560, 1440})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
