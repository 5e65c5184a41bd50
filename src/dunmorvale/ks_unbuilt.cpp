// Stand-ins for the modules this build does not have yet: the run modes and mode flow, the
// weapons, the hunters and the encounter, the saved records, the menus, HUD and settings, the
// world scene and effects, audio direction and the developer harnesses.
// Each answers as that module does when it has nothing to work with: no saved file, no asset,
// no renderer, no voice. None reports a success it did not have; each counts its calls.
#include <atomic>

#include "dunmorvale/boss.h"
#include "dunmorvale/combat_links.h"
#include "dunmorvale/ks_services.h"
#include "dunmorvale/ks_unbuilt.h"

static std::atomic<u32> g_calls[KS_UNBUILT_COUNT];

static void note(KsUnbuilt which) { g_calls[which].fetch_add(1, std::memory_order_relaxed); }

u32 ks_unbuilt_calls(KsUnbuilt which) { return g_calls[which].load(std::memory_order_relaxed); }
void ks_unbuilt_reset() {
  for (auto& c : g_calls) c.store(0, std::memory_order_relaxed);
}

// ---- run rules: no mode changes screens, no weapon fires, no boss stands -------------------
void mode_flow(KsRun*) { note(KS_UNBUILT_MODE_FLOW); }
void gauntlet_result_pose(KsRun*) {}
void gauntlet_board_step(KsRun*) {}
void loadout_start(KsRun*, u32, u32) {}
void survival_run_start(KsRun*, u32, u32) {}
void weapon_select(KsRun*) { note(KS_UNBUILT_WEAPON_SELECT); }
void kick_slash_start(KsRun*) { note(KS_UNBUILT_KICK_SLASH); }
void kick_slash_steer(KsRun*, KsCity*) {}
// The Vazer Ovovezaru's segment records are not in this build: its part points are its position.
vec3 storm_part_point(const KsRun* run, u32, vec3) {
  note(KS_UNBUILT_STORM_PART_POINT);
  return run->boss_position;
}

// ---- saved records: nothing on disk is read or written -------------------------------------
void profile_load(KsGame*) { note(KS_UNBUILT_PROFILE_LOAD); }
void profile_save(KsGame*, f32) { note(KS_UNBUILT_PROFILE_SAVE); }
// No record file: the defaults stay, as with a missing file.
void controls_load(KsGame* game, u32) {
  note(KS_UNBUILT_CONTROLS_LOAD);
  controls_defaults(&game->controls);
}
void gauntlet_records_load(KsGame*) {}
void gauntlet_record_save(KsGame*) {}
void survival_best_update(KsGame*) {}

// ---- menus, HUD and settings: nothing is drawn, no setting is applied -----------------------
// Nothing applied leaves applied_key at 0, which keeps the frame limiter off.
void quality_apply(KsGame*) { note(KS_UNBUILT_QUALITY_APPLY); }
u32 settings_input(KsGame*, QnContext*, QnPadInput*) {
  note(KS_UNBUILT_SETTINGS_INPUT);
  return 0;
}
void menu_input_reset(KsGame*) {}
void menu_screen_input(KsGame*, u32) { note(KS_UNBUILT_MENU_SCREEN_INPUT); }
void menu_list_input(KsGame*, f32) { note(KS_UNBUILT_MENU_LIST_INPUT); }
u32 menu_selection(const KsGame*) { return 0; }
u32 menu_consumed(const KsGame*) { return 0; }
void hud_frame(KsGame*) { note(KS_UNBUILT_HUD_FRAME); }
void sound_captions(KsGame*) {}

// ---- world scene and effects --------------------------------------------------------------
void scene_build(KsGame*) { note(KS_UNBUILT_SCENE_BUILD); }
void fx_frame(KsGame*) { note(KS_UNBUILT_FX_FRAME); }
void regent_duel_fx(KsGame*) {}
void tell_lights_step(KsGame*) {}

// ---- audio direction: no output, no voice ---------------------------------------------------
// The mix levels are not built: the cue bank loads here, where music_init loads it.
void music_init(KsGame* game) { cue_bank_load(game); }
void radio_step(KsGame*, f32) {}
// Runs after the effects every frame: the frame's event words and the kill queue have been
// read by everything that reads them, so they are cleared here as the director does. Its last
// section, the mix, is built: the audio clock moves and the mixer runs.
void sound_director(KsGame* game, f32 dt) {
  note(KS_UNBUILT_SOUND_DIRECTOR);
  game->run.run_events = 0;
  game->run.action_events = 0;
  game->run.wreck_count = 0;
  game->sound.clock += dt < 0.1f ? dt : 0.1f;
  if (game->sound.mixer.allocator) audio_system_update(&game->sound.mixer, dt);
}

// ---- developer harnesses ----------------------------------------------------
void review_step(KsGame*) {}
void study_driver(KsGame*) {}
void survival_replay_start(KsGame*) {}
void replay_start(KsGame*) {}
void frame_trace_sample(KsGame*) {}

// ---- assets, renderer and materials: no asset system and no renderer in this build ----------
// With no asset system nothing is outstanding, so the first frame is the first ready frame.
u32 ks_assets_outstanding(KsGame*) { return 0; }
const void* ks_asset_data(KsGame*, u64) { return nullptr; }
u64 ks_material_from_asset(KsGame*, const void*) { return 0; }
u64 ks_material_clone(KsGame*, u64) { return 0; }
void ks_material_set_color(KsGame*, u64, const char*, const f32*) {}
void controls_save(KsGame*) {}

// ---- what the fight calls: no spawn is placed, no contact is found, no mode result is reached --
// Placement: no point is fit, so nothing spawns and the slot stays empty.
u32 hive_spawn_at(KsRun*, EncounterList*, KillTally*, const KsCity*, vec3, u32) {
  note(KS_UNBUILT_SPAWN);
  return 0;
}
void hive_spawn_place(KsRun*, KsEnemy*, const KsCity*, u32, u32) { note(KS_UNBUILT_SPAWN); }
u32 spawn_ring_search(KsRun*, EncounterList*, const KsCity*, u32, u32, vec3*) {
  note(KS_UNBUILT_SPAWN);
  return 0;
}
u32 boss_imminent(const KsRun*) { return 0; }
void ecology_pressure(KsRun*, EncounterList*, const KsCity*) { note(KS_UNBUILT_ECOLOGY_PRESSURE); }
void hive_breach_step(KsRun*, EncounterList*, const KsCity*, KillTally*) { note(KS_UNBUILT_MODE_WAVES); }
void survival_wave_step(KsRun*, EncounterList*, const KsCity*, KillTally*) { note(KS_UNBUILT_MODE_WAVES); }
void raid_wave_step(KsRun*, EncounterList*, const KsCity*, KillTally*) { note(KS_UNBUILT_MODE_WAVES); }
void talon_flights_step(KsRun*, EncounterList*, const KsCity*) { note(KS_UNBUILT_MODE_WAVES); }
// No duel, Empress or Storm: their steps change nothing.
void regent_duel_step(KsRun*, KsCity*, EncounterList*) { note(KS_UNBUILT_BOSS_DUEL_STEP); }
void empress_step(KsRun*, KsCity*) { note(KS_UNBUILT_BOSS_DUEL_STEP); }
void storm_step(KsRun*, KsCity*) { note(KS_UNBUILT_BOSS_DUEL_STEP); }
// Without the Empress no chamber takes damage: her hull stays as it is.
f32 empress_chamber_damage(KsRun* run, u32, f32) {
  note(KS_UNBUILT_BOSS_DUEL_STEP);
  return run->boss_hull;
}
// Bile never moves without its module: every glob launched stays in flight.
u32 bile_projectiles_step(KsRun* run, EncounterList*, const KsCity*) {
  note(KS_UNBUILT_BILE_STEP);
  return run->glob_count;
}
void front_lightning_step(KsRun*, EncounterList*, const KsCity*, u32) { note(KS_UNBUILT_FRONT_LIGHTNING); }
void weapon_resolution(KsRun*, KsCity*, EncounterList*, i32, u32, u32) { note(KS_UNBUILT_WEAPON_RESOLUTION); }
void kick_slash_shockwave(KsRun*, EncounterList*, KsCity*) { note(KS_UNBUILT_WEAPON_RESOLUTION); }
u32 kick_contact(KsRun*, KsEnemy*, vec3) {
  note(KS_UNBUILT_CONTACTS);
  return 0;
}
u32 dash_landing_contact(KsRun*, KsEnemy*, vec3) {
  note(KS_UNBUILT_CONTACTS);
  return 0;
}
u32 regent_blade_contact(KsRun*, KsEnemy*) {
  note(KS_UNBUILT_CONTACTS);
  return 0;
}
u32 reversal_try(KsRun*, KsEnemy*, vec3, u32) {
  note(KS_UNBUILT_CONTACTS);
  return 0;
}
u32 reversal_reach(const KsRun*, vec3) { return 0; }
// Without the Stillwater step a warden takes plain damage.
f32 stillwater_step(KsRun*, KsEnemy*) { return 1.0f; }
u32 bullets_will_kill(const KsRun*, const KsEnemy*, i32) { return 0; }
u32 volley_target_covered(const KsRun*, const KsEnemy*, i32, u32, vec3) { return 0; }
void support_step(KsRun*, EncounterList*, KsCity*) { note(KS_UNBUILT_SUPPORT); }
void lock_on_select(KsRun*, EncounterList*, KsCity*) { note(KS_UNBUILT_SUPPORT); }
void talon_result_step(KsRun*) { note(KS_UNBUILT_MODE_RESULTS); }
void raid_pass_step(KsRun*) { note(KS_UNBUILT_MODE_RESULTS); }
void convoy_step(KsRun*) { note(KS_UNBUILT_MODE_RESULTS); }
void profile_run_reward(KsRun*, u32) { note(KS_UNBUILT_REWARDS); }
void profile_capture_run(KsRun*) { note(KS_UNBUILT_REWARDS); }
void rank_up_offers(KsRun*) { note(KS_UNBUILT_RANK_UP_OFFERS); }
void style_meter(KsRun*, u32) { note(KS_UNBUILT_STYLE_METER); }
void recovery_cache_pickup(KsRun*, KsCity*) { note(KS_UNBUILT_CACHES); }
void recovery_cache_deploy(KsRun*, vec3) { note(KS_UNBUILT_CACHES); }
void xp_shards_step(KsRun*) { note(KS_UNBUILT_MODE_WAVES); }
