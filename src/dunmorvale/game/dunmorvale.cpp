// The game's hooks into the engine: type registration, the state block, start-up, the frame
// driver and shutdown.
#include <string.h>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/hud_reads.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/data/ks_types.h"
#include "dunmorvale/scene/model_table.h"
#include "dunmorvale/scene/world_look.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/game/shutdown.h"
#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/game/fx_flow.h"
#include "dunmorvale/scene/ks_scene.h"
#include "engine/ecs/ecs.h"
#include "engine/assets/asset.h"
#include "engine/core/host.h"
#include "engine/gpu/gpu.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer.h"
#include "engine/ui/ui.h"
#include "engine/ui/ui_draw.h"
#include "lib/memory.h"
#include "shell/qn_engine.h"
#include "lib/allocator_tlsf.h"
#include "lib/format.h"
#include "engine/core/perf_stats.h"
#include "lib/log.h"
#include "lib/multicore_runtime.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/menu_input.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/hunters_reads.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"
#include "dunmorvale/game/owners6_reads.h"
#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/saves/profile.h"
#include "dunmorvale/saves/records_files.h"
#include "dunmorvale/scene/regent_fx.h"
#include "dunmorvale/scene/tell_lights.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/update/update_state.h"

// The ks_step system's terms, kept with its body.
extern const EcsTerm ks_step_terms[2];

// ---- per-process id caches, refreshed when the world is rebuilt ----------------------------

namespace {

struct IdCache {
  i32 generation;
  u64 id;
  b32 valid;
};

IdCache g_run_resource, g_city_resource, g_enemy_component;

struct SystemCache {
  i32 generation;
  i32 index;
  b32 valid;
};

SystemCache g_step_system, g_pursue_system, g_encounter_system;

const EcsTerm kPursueTerms[] = {
    {sizeof(KsEnemy), 4, "KsEnemy", 3, 0, 0},
    {0, 0, "KsRun", 1, 0, 1},
    {0, 0, "KsCity", 1, 0, 1},
};
const EcsTerm kEncounterTerms[] = {
    {sizeof(KsEnemy), 4, "KsEnemy", 3, 0, 0},
    {0, 0, "KsRun", 3, 0, 1},
    {0, 0, "KsCity", 3, 0, 1},
};

i32 resource_id(EcsWorld* world, const char* name, IdCache* cache) {
  if (!cache->valid || cache->generation != world->generation) {
    i32 id = ecs_resource_find(world, name);
    if (id == 0) id = ecs_resource_register(world, name);
    cache->id = (u64)id;
    cache->generation = world->generation;
    cache->valid = 1;
  }
  return (i32)cache->id;
}

u64 enemy_component_id(EcsWorld* world) {
  if (!g_enemy_component.valid || g_enemy_component.generation != world->generation) {
    g_enemy_component.id = ecs_component_register(world, sizeof(KsEnemy), 4, "KsEnemy");
    g_enemy_component.generation = world->generation;
    g_enemy_component.valid = 1;
  }
  return g_enemy_component.id;
}

// Defines the system once per world generation; -1 when the definition failed.
i32 system_index(EcsWorld* world, SystemCache* cache, EcsSystemFn body, const EcsTerm* terms, i32 count, i32 mode,
                 const char* name) {
  if (!cache->valid || cache->generation != world->generation) {
    EcsSystem* s = ecs_system_define(world, body, terms, count, mode, 0, name);
    cache->index = s ? s->index : -1;
    cache->generation = world->generation;
    cache->valid = 1;
  }
  return cache->index;
}

// A value flag parsed as an unsigned decimal number; false when absent or unparsable.
bool flag_u32(const char* flag, u32* out) {
  const char* v = qn_flag_value(flag);
  return v && cstr_parse_u32(v, out);
}

struct ScenarioFlag {
  const char* flag;
  i32 boss_kind;  // -1 unchanged
  f32 z;          // 0 unchanged
  u32 tick;       // 0 unchanged
  u32 kills;
  f32 pitch;  // 0 unchanged
};

const ScenarioFlag kScenarios[] = {
    {"--ks-front", 1, -70.0f, 18000, 40, 0.0f}, {"--ks-hive", 3, -70.0f, 36000, 170, 0.0f},
    {"--ks-empress", 4, -70.0f, 50400, 200, 0.16f}, {"--ks-storm", 2, -70.0f, 32400, 155, 0.19f},
    {"--ks-siege", -1, -70.0f, 11100, 16, 0.0f},
};

// The run placed at a tick: mission time and director clock follow it.
void place_at_tick(KsRun* run, u32 tick) {
  run->tick = tick;
  run->mission_time = (f32)tick * kTickSeconds;
  run->director_clock = run->mission_time + 5.0f;
}

void apply_scenario_flags(KsRun* run) {
  for (const ScenarioFlag& s : kScenarios) {
    if (!qn_has_flag(s.flag)) continue;
    if (s.boss_kind >= 0) run->boss_kind = (u32)s.boss_kind;
    run->pilot_position.z = s.z;
    run->kills = s.kills;
    if (s.pitch != 0.0f) run->pilot_pitch = s.pitch;
    if (s.boss_kind == BOSS_STORM_FRONT || s.boss_kind == BOSS_HIVE_FRONT) {
      place_at_tick(run, s.tick);
      run->stage_tick = s.tick;
      run->stage_kills = s.kills;
    } else {
      run->tick = s.tick;
    }
  }
  if (qn_has_flag("--ks-yard")) {
    run->pilot_position = vec3{-136.0f, 0.0f, 21.0f};
    run->pilot_yaw = KS_PI;
  }
  if (qn_has_flag("--ks-nest")) run->tick = 5400;
  if (qn_has_flag("--ks-champion") && qn_has_flag("--offscreen") && qn_has_flag("--ks-test-profile")) {
    run->tick = 5400;
    run->wave = 3;
  }
  if (qn_has_flag("--ks-guard")) run->tick = 3600;
  if (qn_has_flag("--ks-swarm")) run->tick = 2700;
}

// The trace files go to the per-user state folder's "traces" (never beside the executable).
void setup_frame_trace(KsGame* g) {
  u32 n = 0;
  if (!flag_u32("--ks-frame-trace", &n) || n == 0 || !g->game_arena.alloc) return;
  char folder[512];
  if (!os_state_dir("traces", folder, sizeof folder)) {
    QN_LOG_WARN("dunmorvale", "KS frame trace: no folder for the trace files; tracing stays off");
    return;
  }
  Allocator* a = &g->game_arena;
  g->trace_path = (char*)a->alloc(a->context, KS_TRACE_PATH_CAPACITY, 16, 1);
  if (!g->trace_path) return;
  qn_format(g->trace_path, KS_TRACE_PATH_CAPACITY, "%/ks-timing-%.bin", (const char*)folder, n);
  // An existing timing file turns tracing off for the run.
  if (os_file_exists(g->trace_path)) return;
  g->trace_samples = a->alloc(a->context, 14400000, 16, 1);
  if (g->trace_samples && qn_has_flag("--ks-frame-detail")) {
    g->trace_detail_path = (char*)a->alloc(a->context, KS_TRACE_PATH_CAPACITY, 16, 1);
    if (g->trace_detail_path) {
      qn_format(g->trace_detail_path, KS_TRACE_PATH_CAPACITY, "%/ks-detail-%.bin", (const char*)folder, n);
      g->trace_details = a->alloc(a->context, 655360, 16, 1);
      // Detail traces time each pass on the GPU.
      if (g->trace_details && !g->no_gpu) perf_gpu_profile_set(1);
    }
  }
}

void apply_harness_flags(KsGame* g) {
  KsRun* run = &g->run;
  bool offscreen = qn_has_flag("--offscreen"), test_profile = qn_has_flag("--ks-test-profile");
  u32 n = 0;
  if (offscreen && qn_has_flag("--ks-lens-audit")) {
    g->lens_audit = 1;
    g->lens_base = qn_has_flag("--ks-lens-base");
  } else {
    g->lens_audit = g->lens_base = 0;
  }
  if (offscreen && flag_u32("--ks-study", &n) && n <= STUDY_SWORD) g->study_kind = n;
  game_profile_load(g);
  if (offscreen && test_profile && flag_u32("--ks-review", &n) && n >= 1 && n <= 22) {
    g->review_index = n;
    g->study_kind = n <= 6 ? n + STUDY_PILOT : (n <= 10 ? STUDY_BOSS : (n <= 13 ? STUDY_STORM_HEAD : (n <= 19 ? STUDY_BOSS_HIGH : STUDY_PILOT)));
    run->screen = SCREEN_LIVE;
  }
  if (g->study_kind == STUDY_PILOT && test_profile && qn_has_flag("--ks-audit-armor") && flag_u32("--ks-study-frame", &n) && n < 3) {
    ProfileRecord copy = run->profile;
    copy.frame_class = n;
    run_start(run, &copy, SCREEN_LIVE);
    QN_LOG_INFO("dunmorvale", "KS armor chassis %", n);
  }
  game_gauntlet_records_load(g);
  if (offscreen && test_profile && qn_has_flag("--ks-survival")) {
    u32 seed = 1781;
    if (!flag_u32("--ks-survival", &seed)) seed = 1781;
    survival_run_start(run, seed, 0);
    if (flag_u32("--ks-survival-time", &n) && n <= 180) run->tick = n * 60;
  }
  // The Regent replay enters the duel as the hangar's duel item does; its first frame's input
  // step then flies it.
  if (offscreen && test_profile && qn_has_flag("--ks-regent-replay")) regent_campaign_start(run, 0);
  if (offscreen && test_profile && qn_has_flag("--ks-vfx-load")) {
    run->module_levels[1] = 3;
    run->module_levels[7] = 3;
    run->swarm_core = 1;
  }
  if (run->screen == SCREEN_HANGAR && run->mode == RUN_CAMPAIGN && qn_has_flag("--ks-gauntlet")) gauntlet_board_step(run);
}

void start_assets(KsGame* g) {
  g->assets = asset_system_create(nullptr);
  if (!g->assets) {
    QN_LOG_ERROR("dunmorvale", "KS start-up: the asset system could not be created; running without it");
    return;
  }
  QN_LOG_INFO("dunmorvale", "KS asset system created (% lanes)", g->assets->lane_count);
}

const char* const kFontFamily = "ashwick/fonts/rajdhani/rajdhani.qnt";

void start_ui(KsGame* g) {
  UIInitDesc d{};
  d.max_glyphs = 4096;
  UISystem* ui = ui_create(&d, g->assets);
  if (!ui || !ui->ready) {
    QN_LOG_ERROR("dunmorvale", "KS start-up: the UI could not be created; running without it");
    ui_destroy(ui);
    return;
  }
  g->ui = ui;
  // Every frame the renderer draws records the UI in its overlay.
  if (g->renderer) ui_system_attach_to_renderer(ui, g->renderer);
  // The game's font family: until it arrives its texts are drawn in font 0, the system's UI font.
  if (g->assets) {
    const u64 family = ui_load_family(ui, kFontFamily);
    const UIFontFamily* f = ui_family_get(ui, family);
    g->ui_font_asset = f ? f->asset : 0;
    g->ui_font_family = f ? family : 0;
  }
  QN_LOG_INFO("dunmorvale", "KS UI created (% glyphs), font family % requested", d.max_glyphs, kFontFamily);
}

}  // namespace

// ---- hooks --------------------------------------------------------------------------------

// Developer runs (offscreen, audits, verbose, test profiles) show every line unless --ks-quiet;
// a player sees warnings and errors only.
static bool developer_run() {
  bool developer = qn_has_flag("--offscreen") || qn_has_flag("--ks-audio-audit") || qn_has_flag("--ks-verbose") ||
                   qn_has_flag("--ks-test-profile");
  return developer && !qn_has_flag("--ks-quiet");
}

void app_register_types() {
  // The engine calls this before it starts its lanes, the device and the mixer: the first point at
  // which a player's console can be kept to warnings and errors. The session log still gets
  // every start-up line.
  if (!developer_run()) log_set_console_level(LOG_WARN);
  u32 count = 0;
  const TypeDesc* const* table = ks_type_table(&count);
  type_table_register(table, count);
}

const QnHostSchemaEntry* app_host_schema(u32* count) {
  // The game speaks no host channel: an empty table.
  static const QnHostSchemaEntry kEmpty[1] = {};
  *count = 0;
  return kEmpty;
}

u64 app_state_size() { return sizeof(KsGame); }

// The width of the frames of the game in this process, planned afresh by every set-up.
static LaneFramePlan g_frame_plan;

// Start-up through the entity store, in the order the rest of start-up relies on. Tests run
// these steps without the engine.

void ks_game_setup(KsGame* g, u32 window_height, u32 no_gpu, u32 services) {
  lane_frame_plan_reset(&g_frame_plan);
  // The engine's frame loop (and the frame bench's) lets the other lanes wait out a run of narrow
  // frames inside the frame hook.
  g_frame_plan.park = 1;
  KsRun* run = &g->run;
  g->no_gpu = no_gpu;
  g->startup_log_level = log_min_level();
  g->world = ecs_world_create();
  run_reset(run, 1781);
  if (qn_has_flag("--ks-deploy")) run->pilot_position.z = -170.0f;
  city_build(&g->city);
  city_nav_build(&g->city);
  apply_scenario_flags(run);
  if (qn_has_flag("--ks-stress")) {
    run->stress = 1;
    run->pilot_position.z = -90.0f;
  } else if (run->tick == 0 && !qn_has_flag("--ks-deploy") && !qn_has_flag("--ks-yard")) {
    run->screen = SCREEN_HANGAR;
  }
  if (qn_has_flag("--ks-forge")) {
    run->screen = SCREEN_LIVE;
    run->xp = 35;
  }
  if (qn_has_flag("--ks-backlash")) loadout_start(run, RUN_BACKLASH, SCREEN_LIVE);
  if (qn_has_flag("--ks-talon")) loadout_start(run, RUN_TALON, SCREEN_LIVE);
  g->hunter_count = run->stress ? 400 : 32;

  EcsWorld* w = g->world;
  if (w) {
    ecs_resource_set(w, resource_id(w, "KsRun", &g_run_resource), run);
    ecs_resource_set(w, resource_id(w, "KsCity", &g_city_resource), &g->city);
    for (u32 i = 0; i < g->hunter_count; i++) {
      EcsEntity e = ecs_entity_create(w);
      KsEnemy enemy;
      memset(&enemy, 0, sizeof enemy);
      enemy.slot = i;
      ecs_set_component(w, e, enemy_component_id(w), &enemy);
      g->hunter_entities[i] = e;
    }
  }
  g->scene_slot_count = 1365 + g->hunter_count;

  Arena* arena = ARENA_CREATE(QN_MB(64), QN_MB(1));
  if (arena) arena_allocator(&g->game_arena, arena);
  setup_frame_trace(g);
  apply_harness_flags(g);
  TlsfHeap* heap = tlsf_create_at(QN_MB(64), QN_MB(1), __FILE__, __LINE__);
  if (heap) tlsf_allocator(&g->heap, heap);

  // The mixer and the game's sound data live on the game heap, so clips released at run time
  // return their memory (the arena only when the heap could not be made).
  Allocator* sound_memory = g->heap.alloc ? &g->heap : (g->game_arena.alloc ? &g->game_arena : nullptr);
  if (sound_memory) sound_system_init(&g->sound, sound_memory, sound_memory, nullptr);
  if (services & KS_SERVICE_ASSETS) start_assets(g);
  g->sound.assets = g->assets;
  sound_bank_load(&g->sound);
  radio_clips_load(&g->sound, g->radio_sources, &g->radio_source_count);
  music_init(&g->sound, &g->director, &g->game_arena, g->profile_path);
  // A player's start on a GPU without saved settings takes the device's level; test runs keep
  // the fixed defaults their checks rely on. The display is taken as 16:9 at the window height.
  u32 start_quality = 4;
  if ((services & KS_SERVICE_RENDERER) && !g->no_gpu && !qn_has_flag("--ks-test-profile"))
    start_quality = renderer_quality_device_level((u64)window_height * window_height * 16 / 9);
  game_controls_load(g, window_height >= 2160, start_quality);
  if ((services & KS_SERVICE_RENDERER) && !g->no_gpu) {
    world_look_setup(&g->renderer, &g->local_lights, &g->tell_lights, &g->game_arena, g->assets, g->controls);
    // Without a renderer the game draws nothing, as without a GPU.
    if (!g->renderer) g->no_gpu = 1;
    if (g->renderer) {
      effects_engine_install(&g->effects, g->renderer);
      particles_setup(&g->effects);
    }
    start_ui(g);
  }
  // The models and textures are drawn by the GPU: without one nothing is requested.
  SceneAssets sa = scene_assets(g);
  if (!g->no_gpu && g->assets) model_table_request(&sa);

  scene_camera_start(&g->scene_view.camera);
}

void ks_game_release(KsGame* g) {
  ui_destroy(g->ui);
  g->ui = nullptr;
  g->ui_font_asset = g->ui_font_family = 0;
  renderer_destroy(g->renderer);
  g->renderer = nullptr;
  // The mixer's clips hold assets: they are let go before the asset system ends.
  sound_system_shutdown(&g->sound);
  asset_system_destroy(g->assets);
  g->assets = nullptr;
  if (g->heap.alloc) tlsf_destroy((TlsfHeap*)g->heap.context);
  memset(&g->heap, 0, sizeof g->heap);
  // The update state's arena, made when the install has a version.
  if (g->update.arena) arena_destroy(g->update.arena);
  g->update.arena = nullptr;
  // The frame trace lives in the game arena.
  arena_destroy(allocator_get_arena(&g->game_arena));
  memset(&g->game_arena, 0, sizeof g->game_arena);
  g->trace_path = g->trace_detail_path = nullptr;
  g->trace_samples = g->trace_details = nullptr;
  ecs_world_destroy(g->world);
  g->world = nullptr;
}

void app_init(QnContext* ctx) {
  if (!is_main_thread()) return;
  KsGame* g = (KsGame*)ctx->app_state;
  const u32 no_gpu = ctx->graphics_mode == QN_GRAPHICS_NONE || !qn_has_gpu();
  ks_game_setup(g, ctx->height, no_gpu, KS_SERVICE_ASSETS | (no_gpu ? 0u : KS_SERVICE_RENDERER));
}

u32 occlusion_materials_build(KsGame* g) {
  g->occlusion_count = 0;
  const void* data = ks_asset_data(g->assets, g->occlusion_asset);
  // The game's assets may be missing or may have failed: then there are no fade materials.
  if (!data) return 0;
  u64 first = ks_material_from_asset(g, data);
  if (!first) return 0;
  for (u32 i = 0; i < 12; i++) {
    u64 m = i == 0 ? first : ks_material_clone(g, first);
    if (!m) break;
    f32 color[4] = {0.15f, 0.23f, 0.32f, 0.035f + 0.81f * (f32)i / 11.0f};
    ks_material_set_color(g, m, "color", color);
    g->occlusion_materials[g->occlusion_count++] = m;
  }
  return g->occlusion_count;
}

// The first frame on which nothing is loading: materials, models, the player's log level.
static void first_ready_frame(KsGame* g) {
  occlusion_materials_build(g);
  SceneAssets sa = scene_assets(g);
  model_table_upload(&sa);
  scene_first_ready(scene_assets(g), &g->scene, g->scene_slot_count);
  if (!developer_run() && g->startup_log_level < LOG_WARN) log_set_min_level(LOG_WARN);
  // This frame alone runs with one GPU frame in flight; the next frame restores the count.
  if (g->renderer) {
    g->saved_frames_in_flight = gpu_max_frames_in_flight();
    gpu_set_max_frames_in_flight(1);
  }
  g->ready_time = os_now_ns();
  g->assets_ready = 1;
}

static void frame_limit(KsGame* g) {
  if (!g->assets_ready || !g->display_key) return;
  if (qn_has_flag("--offscreen") && !qn_has_flag("--ks-144")) return;
  if (qn_fixed_dt() != 0.0f || qn_has_flag("--max-fps")) return;
  u64 period = frame_limit_period(g->controls.settings[SETTING_FRAME_LIMIT]);
  if (!period) return;
  u64 now = os_now_ns();
  if (now < g->limiter_deadline) {
    u64 left = g->limiter_deadline - now;
    if (left > 1200000) os_sleep_us((left - 950000) / 1000);
    while (os_now_ns() < g->limiter_deadline) {
    }
    now = os_now_ns();
  }
  g->limiter_deadline = frame_limit_next_deadline(g->limiter_deadline, now, period);
}

// Steps 7 to 9 of lane 0: updates, input, hit-stop and the step count.
void ks_frame_prepare(KsGame* g, QnContext* ctx) {
  KsRun* run = &g->run;
  update_step(&g->update, ctx->dt);
  g->frame_dt = ctx->dt;
  input_update(g, ctx);
  sound_poll_assets(&g->sound);  // the audio stream step: clips that finished loading become playable
  f32 dt = long_play_frame_dt(ctx->dt);
  if (!g->review_index) {
    u32 live = run->screen == SCREEN_LIVE && run->mode == RUN_CAMPAIGN && !run->run_started && !run->stress && !run->controls.pause_request;
    dt = hit_stop_consume(g, dt, live);
  }
  g->frame_steps = frame_step_count(dt, &g->step_carry, &g->last_step_count, &g->step_alpha);
}

// Step 11 on every lane: the frame's steps of the three systems.
void ks_frame_simulate(KsGame* g) {
  EcsWorld* w = g->world;
  if (!w || g->frame_steps == 0 || g->review_index) return;
  ecs_begin(w);
  if (is_main_thread()) {
    if (g->run.screen == SCREEN_HANGAR) g->hangar_steps += g->frame_steps;
    i32 step = system_index(w, &g_step_system, step_system, ks_step_terms, 2, 1, "ks_step");
    i32 pursue = system_index(w, &g_pursue_system, pursue_system, kPursueTerms, 3, 0, "ks_pursue");
    i32 encounter = system_index(w, &g_encounter_system, encounter_system, kEncounterTerms, 3, 1, "ks_encounter");
    if (step >= 0) ecs_schedule_system(w, step);
    if (pursue >= 0) ecs_schedule_system(w, pursue);
    if (encounter >= 0) ecs_schedule_system(w, encounter);
  }
  EcsFlushDesc desc{};
  desc.dt = kTickSeconds;
  desc.steps = (i32)g->frame_steps;
  desc.apply_commands_per_step = 0;
  ecs_flush_ex(w, &desc);
  ecs_end(w);
}

// Whether a frame ends with the glyph warm-up: from what lane 0 writes before the simulation.
static bool frame_glyph_warmup(const KsGame* g, const QnContext* ctx) {
  return g->assets_ready && g->frames_after_ready == 0 && ctx->height >= 2160;
}

// Step 13 of lane 0: saves, scene, camera, interface, effects and sound.
static void frame_finish(KsGame* g, QnContext* ctx) {
  KsRun* run = &g->run;
  frame_trace_simulation_done(g);
  if (g->review_index) {
    for (u32 i = 0; i < g->frame_steps; i++) review_step(g);
  } else {
    game_profile_save(g, ctx->dt);
  }
  // The ticks' strike and flier cues become the frame's hunter and wing words.
  sound_cues_gather(g);
  game_gauntlet_record_save(g);
  game_survival_best_update(g);
  if (g->assets_ready) {
    menu_input_reset(&g->menu_input, &run->controls, run->screen, run->mode, run->rank, run->modes);
    SceneBuild build = scene_build_of(g);
    perf_scope_begin("g.scene");
    if (run->tick > 0 || run->screen == SCREEN_HANGAR) scene_build(&build);
    perf_scope_end();
    if (g->review_index) {
      review_frame(g);
    } else if (g->study_kind) {
      study_driver(g);
    }
    KsEnemy subject;
    tell_lights_step(g->tell_lights, g->world, g->hunter_entities, g->hunter_count, tell_light_reads(g),
                     study_light_subject(g, &subject));
  }
  if (ctx->width && ctx->height) camera_rebuild(&g->scene_view.camera, ctx->width, ctx->height);
  frame_trace_stamp(g, KS_STAMP_UI_START);
  if (g->ui) ui_begin_frame(g->ui, &g->input, ctx->dt);
  if (g->assets_ready) {
    radio_step(&g->sound, &g->director, run->cues, sound_reads(g), g->radio_sources, g->radio_source_count, ctx->dt);
    sound_captions(&g->director, run->cues, sound_reads(g));
    if (!g->study_kind) game_hud_frame(g);
  }
  // A tall window's first ready frame makes the HUD's common glyphs at every size before they are
  // seen; every lane then generates them in one more font step (app_frame).
  g->glyph_warmup = frame_glyph_warmup(g, ctx);
  if (g->glyph_warmup) hud_glyph_warmup(g->ui, g->ui_font_family);
  if (g->ui) ui_end_frame(g->ui);
  if (g->assets_ready) {
    // The duel's sounds play without a GPU too, and its event word is emptied every frame; the
    // effects frame runs in every mode (without a particle system its bursts go nowhere).
    const SceneSlots slots = scene_slots(g);
    duel_fx_frame(g, &slots);
    fx_frame(g);
  }
  frame_trace_stamp(g, KS_STAMP_SOUND_START);
  // The words the director voiced are heard: their owners' words are cleared for the next frame.
  const u32 heard = sound_director_frame(&g->sound, &g->director, &run->cues, sound_words(g), sound_reads(g), ctx->dt);
  sound_heard_clear(g, heard);
  frame_trace_stamp(g, KS_STAMP_LANE0_END);
}

// Whether the lanes make the detailed hunters' poses ahead of lane 0's scene build, in
// contiguous shares: when the scene build runs, the frame has more than one lane and there is
// more than one pose. Otherwise the hunters' draws make their own. Read alike on every lane:
// the simulation's last meeting has passed, and lane 0 writes none of it until its frame finish.
static bool frame_poses_ahead(KsGame* g, const ThreadContext* lane) {
  if (!lane || lane->lanes < 2 || !g->assets_ready) return false;
  if (!(g->run.tick > 0 || g->run.screen == SCREEN_HANGAR)) return false;
  return hunter_poses_count(g->hunter_count, g->review_index, g->study_kind) > 1;
}

bool ks_frame_poses(KsGame* g) {
  ThreadContext* lane = tctx_lane();
  if (!frame_poses_ahead(g, lane)) return false;
  const u64 range = lane_range(lane->lane, lane->lanes, hunter_poses_count(g->hunter_count, g->review_index, g->study_kind));
  hunter_poses_make(&g->scene, enemy_draw_reads(g), (u32)range, (u32)(range >> 32));
  return true;
}

// Every lane: the renderer's frame with the game's camera, unless the shell skips this frame's
// drawing (--draw-every; read from the frame's index, alike on every lane). The count of drawn
// frames after the first ready frame goes to the shutdown summary.
static void frame_draw(KsGame* g, QnContext* ctx, u64 frame, bool count) {
  if (!g->renderer || !qn_frame_drawn(frame)) return;
  RendererBeginFrameDesc desc{};
  desc.camera = &g->scene_view.camera;
  desc.time = (f32)ctx->time;
  renderer_draw_frame(g->renderer, &desc);
  if (count) g->frames_drawn_after_ready++;
}

void app_frame(QnContext* ctx) {
  KsGame* g = (KsGame*)ctx->app_state;
  bool main = is_main_thread();
  if (main) frame_limit(g);
  // A frame too small to pay for waking the other lanes runs on lane 0 alone; they sit it out.
  // Read once: after a frame that a narrow one follows, lane 0 may move on to the next frame
  // before this lane has left this one.
  const u64 frame = ctx->frame_index;
  if (!lane_frame_begin(&g_frame_plan, frame)) return;
  ThreadContext* lane = tctx_lane();
  bool after_ready = false;  // lane 0: a frame after the first ready frame
  if (main) {
    frame_trace_frame_begin(g);
    // The frame after the first ready frame gets its GPU frames in flight back.
    if (g->saved_frames_in_flight) {
      const u64 start = os_now_ns();
      gpu_set_max_frames_in_flight(g->saved_frames_in_flight);
      g->saved_frames_in_flight = 0;
      if (g->trace_samples)
        QN_LOG_INFO("dunmorvale", "KS loading submission to first update us %", (start - g->ready_time + 500) / 1000);
    }
  }
  if (g->assets) asset_update(g->assets);
  // The font step: every lane generates the glyphs the UI asked for; lane 0 commits them in the
  // next UI frame.
  if (main) frame_trace_font_step(g, 0);
  if (g->ui) ui_update_fonts(g->ui);
  if (main) {
    frame_trace_font_step(g, 1);
    input_apply_events(&g->input, &ctx->input, ctx->time);
    bool loading = false;
    if (!g->assets_ready) {
      if (ks_assets_outstanding(g->assets))
        loading = true;
      else
        first_ready_frame(g);
    } else {
      after_ready = true;
      g->frames_after_ready++;
    }
    perf_scope_begin("g.prepare");
    if (!loading) ks_frame_prepare(g, ctx);
    perf_scope_end();
    frame_trace_stamp(g, KS_STAMP_BEFORE_BARRIER);
  }
  if (lane) lane_wait_all(lane);
  if (main) frame_trace_stamp(g, KS_STAMP_SIMULATION_START);
  // Read by every lane between lane 0's writes and the frame's last meeting: past that meeting
  // lane 0 may be in the next frame, with lanes that sit it out counted absent.
  const bool glyph_warmup = frame_glyph_warmup(g, ctx);
  perf_scope_begin("g.simulate");
  ks_frame_simulate(g);
  perf_scope_end();
  ks_frame_poses(g);
  if (main) {
    if (lane) lane_wait_all(lane);
    perf_scope_begin("g.finish");
    frame_finish(g, ctx);
    perf_scope_end();
    if (lane) lane_wait_all(lane);
  } else if (lane) {
    // Nothing to do while lane 0 finishes the frame: the meetings before and after its finish in
    // one wait, so that lane 0 passes the first without waking this lane.
    lane_barrier_wait_next(lane->barrier, lane->lanes, "the all-lane barrier", nullptr, 0);
  }
  if (glyph_warmup) {
    if (g->ui) ui_update_fonts(g->ui);
    if (lane) lane_wait_all(lane);
  }
  // The trails take the frame's points on every lane, before the renderer draws them. Without a
  // trail system (there is none without a renderer) nothing of the game is read: past the frame's
  // last meeting lane 0 may already be in the next frame, since nothing of the renderer's holds it.
  if (g->effects.trails && g->assets_ready) {
    effects_trails_frame(g->effects, g->scene_view.camera, fx_frame_dt(g->run.screen, g->frame_steps));
  }
  if (main) {
    frame_trace_lane0_done(g);
  }
  frame_draw(g, ctx, frame, main && after_ready);
  // Every lane: past the frame's last meeting, the other lanes wait here through narrow frames.
  lane_frame_end(&g_frame_plan, frame);
  if (main) frame_trace_frame_end(g, frame);
}

void app_shutdown(QnContext* ctx) {
  if (!is_main_thread()) return;
  // Lanes waiting out narrow frames go back to the frame barrier, where the host releases them.
  lane_frame_plan_release(&g_frame_plan);
  KsGame* g = (KsGame*)ctx->app_state;
  // Shutdown's lines (what ran, where the files are) reach every run's console.
  log_set_min_level(g->startup_log_level);
  log_set_console_level(0);
  game_controls_save(g);
  // A quit that came after this frame's update step still hands a staged build over.
  if (g->update.phase == UPDATE_STAGED && !g->update.apply_started) update_apply_helper(&g->update, 0);
  shutdown_summaries(g);
  frame_trace_write(g);
  sound_cost_report(&g->sound, &g->director);
  if (g->lens_audit) QN_LOG_INFO("dunmorvale", "KS lens rings % of %", g->lens_rings_visible, g->lens_rings_total);
  texture_slots_release(g->texture_slots);
  if (g->renderer)
    QN_LOG_INFO("dunmorvale", "KS renderer: % frames after the first ready frame, % of them drawn", g->frames_after_ready,
                g->frames_drawn_after_ready);
  // Last: the UI's and the renderer's GPU objects go before the engine takes the device down.
  ui_release_gpu(g->ui);
  effects_engine_release(&g->effects, g->renderer);
  renderer_shutdown(g->renderer);
  ks_game_release(g);
}
