// Stand-ins for the modules this build does not have yet: the run modes and mode flow, the
// weapons, the hunters and the encounter, the saved records, the menus, HUD and settings, the
// world scene and effects, audio direction, the update flow and the developer harnesses.
// Each answers as that module does when it has nothing to work with: no saved file, no asset,
// no renderer, no voice. None reports a success it did not have; each counts its calls.
#include <atomic>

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
void boss_down_step(KsRun*) { note(KS_UNBUILT_BOSS_DOWN_STEP); }
void gauntlet_result_pose(KsRun*) {}
void gauntlet_board_step(KsRun*) {}
void loadout_start(KsRun*, u32, u32) {}
void survival_run_start(KsRun*, u32, u32) {}
void weapon_select(KsRun*) { note(KS_UNBUILT_WEAPON_SELECT); }
void overdrive_step(KsRun*) { note(KS_UNBUILT_OVERDRIVE_STEP); }
void kick_slash_start(KsRun*) { note(KS_UNBUILT_KICK_SLASH); }
void kick_slash_steer(KsRun*, KsCity*) {}
// No boss parts exist: no node is exposed and every point is the boss position.
u32 boss_node_exposed(const KsRun*, u32) { return 0; }
vec3 boss_hardpoint(const KsRun* run, u32) { return run->boss_position; }
vec3 boss_core_point(const KsRun* run) { return run->boss_position; }
void pursue_system(EcsIter*) { note(KS_UNBUILT_PURSUE); }
void encounter_system(EcsIter*) { note(KS_UNBUILT_ENCOUNTER); }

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
void sound_bank_load(KsGame*) {}
void music_init(KsGame*) {}
void radio_step(KsGame*, f32) {}
// Runs after the effects every frame: the frame's event words and the kill queue have been
// read by everything that reads them, so they are cleared here as the director does.
void sound_director(KsGame* game, f32) {
  note(KS_UNBUILT_SOUND_DIRECTOR);
  game->run.run_events = 0;
  game->run.action_events = 0;
  game->run.wreck_count = 0;
}
void cue_play(KsGame*, u32, f32, f32, f32, f32) { note(KS_UNBUILT_CUE_PLAY); }

// ---- update flow and developer harnesses ----------------------------------------------------
void update_step(KsGame*, f32) {}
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
