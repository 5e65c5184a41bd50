// What the game shell calls of the game's other modules: the mode flow and run modes, the
// weapons, the saved records, menus and HUD, the world scene and effects, audio direction and
// the developer harnesses.
#pragma once

#include "dunmorvale/game/ks_game.h"

struct QnPadInput;

// ---- run rules ----------------------------------------------------------------------------
f32 pilot_max_boost(const KsRun* run);
void kit_switch(KsRun* run, u32 kit);
void mode_flow(KsRun* run);
void boss_down_step(KsRun* run);
void gauntlet_result_pose(KsRun* run);
void gauntlet_board_step(KsRun* run);
void loadout_start(KsRun* run, u32 mode, u32 screen);
void survival_run_start(KsRun* run, u32 seed, u32 screen);
void weapon_select(KsRun* run);
void overdrive_step(KsRun* run);
void kick_slash_start(KsRun* run);
void kick_slash_steer(KsRun* run, KsCity* city);
u32 boss_node_exposed(const KsRun* run, u32 node);
vec3 boss_hardpoint(const KsRun* run, u32 node);
vec3 boss_core_point(const KsRun* run);
void pursue_system(EcsIter* it);
void encounter_system(EcsIter* it);

// ---- saved records ------------------------------------------------------------------------
void profile_load(KsGame* game);
void profile_save(KsGame* game, f32 dt);
void controls_load(KsGame* game, u32 hi_res);
void gauntlet_records_load(KsGame* game);
void gauntlet_record_save(KsGame* game);
void survival_best_update(KsGame* game);

// ---- menus, HUD and settings --------------------------------------------------------------
void quality_apply(KsGame* game);
u32 settings_input(KsGame* game, QnContext* ctx, QnPadInput* pad);
void menu_input_reset(KsGame* game);
void menu_screen_input(KsGame* game, u32 force);
void menu_list_input(KsGame* game, f32 dt);
u32 menu_selection(const KsGame* game);
u32 menu_consumed(const KsGame* game);
void hud_frame(KsGame* game);
void sound_captions(KsGame* game);

// ---- world scene and effects --------------------------------------------------------------
void scene_build(KsGame* game);
void fx_frame(KsGame* game);
void regent_duel_fx(KsGame* game);
void tell_lights_step(KsGame* game);

// ---- audio direction ----------------------------------------------------------------------
// sound_bank_load, cue_play and voice_play are built: dunmorvale/sound_state.h.
void music_init(KsGame* game);
void radio_step(KsGame* game, f32 dt);
void sound_director(KsGame* game, f32 dt);

// ---- developer harnesses and the update flow ----------------------------------------------
void update_step(KsGame* game, f32 dt);
void frame_trace_sample(KsGame* game);

#define KS_CUE_UI_CLICK 13u
#define KS_CUE_UI_CONFIRM 14u

// ---- assets, renderer and materials as the game reaches them ------------------------------
// Requests still outstanding in the asset system (queued, loading, waiting, pending, deferred).
u32 ks_assets_outstanding(KsGame* game);
// Requests an asset (path, type name, on-ready callback or null, user value, priority); the
// asset handle, 0 when nothing was requested.
u64 ks_asset_request(KsGame* game, const char* path, const char* type,
                     void (*on_ready)(const struct AssetReadyEvent* event), u64 user_value, u32 priority);
// A loaded asset's data, null while it is not loaded or when it failed.
const void* ks_asset_data(KsGame* game, u64 asset);
// A material made from a loaded material asset's data, or a copy of one; 0 without a renderer.
u64 ks_material_from_asset(KsGame* game, const void* data);
u64 ks_material_clone(KsGame* game, u64 material);
void ks_material_set_color(KsGame* game, u64 material, const char* property, const f32 rgba[4]);
void controls_save(KsGame* game);
