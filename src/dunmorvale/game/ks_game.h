// The game state block KsGame that the engine allocates once, zero-filled, and hands to every
// hook; the controls record it keeps; the run operations and the shell's frame arithmetic.
#pragma once

#include "dunmorvale/data/fight_lists.h"

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/data/controls.h"
#include "dunmorvale/hud/hud_records.h"
#include "dunmorvale/hud/hud_state.h"
#include "dunmorvale/scene/model_table.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/regent_fx.h"
#include "dunmorvale/game/frame_trace.h"
#include "dunmorvale/scene/tell_lights.h"
#include "dunmorvale/data/ks_types.h"
#include "dunmorvale/sound/sound_state.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/update/update_state.h"
#include "engine/core/input.h"
#include "engine/rendering/camera.h"
#include "lib/memory.h"
#include "dunmorvale/hud/menu_input.h"
#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/hud/settings.h"
#include "dunmorvale/saves/save_files.h"
#include "dunmorvale/game/ks_run.h"

struct EcsWorld;
struct EcsIter;
struct QnContext;
struct AssetSystem;
struct AssetReadyEvent;
struct RendererState;
struct UISystem;
typedef u64 EcsEntity;

#define KS_MAX_HUNTERS 400u

struct KsGame {
  EcsWorld* world;
  // Frame trace buffers and paths (null: no trace).
  void* trace_samples;
  void* trace_details;
  char* trace_path;
  char* trace_detail_path;
  u32 study_kind;
  u32 review_index;
  // Hit-stop.
  u32 hit_serial_seen;
  f32 hit_stop_left;
  f32 slow_left;
  i32 startup_log_level;
  Allocator game_arena;
  // The engine services the game made at start-up (null: not made, or it failed to start; the
  // game then runs without it as it does without a GPU).
  AssetSystem* assets;
  RendererState* renderer;
  UISystem* ui;
  QnInputState input;
  // Input mapping.
  QnPointerCapture pointer_capture;
  u32 confirm_latch;
  u32 aim_latch;
  SettingsState settings;
  // The interface viewport in window units, for the reference-space pointer tests.
  u32 viewport_width;
  u32 viewport_height;
  u32 lens_audit;
  u32 lens_base;
  u32 scene_slot_count;
  u32 hunter_count;
  EcsEntity hunter_entities[KS_MAX_HUNTERS];
  u32 radio_source_count;
  u64 radio_sources[24];
  ControlsRecord controls;
  u64 limiter_deadline;
  // The graphics apply's keys of the settings it last applied (0: nothing applied yet).
  u32 video_key;
  u32 display_key;
  Allocator heap;
  KsRun run;
  KsCity city;
  // Fixed-step state.
  f64 step_carry;
  f32 step_alpha;
  u32 last_step_count;
  u32 frame_steps;
  // Steps taken on the hangar screen, for the closing summary (the run's hangar clock is reset by
  // every start and also runs on result screens).
  u32 hangar_steps;
  // Occlusion fade materials, made on the first ready frame.
  u64 occlusion_asset;
  u32 occlusion_count;
  u64 occlusion_materials[12];
  u32 assets_ready;
  u32 saved_frames_in_flight;
  u64 ready_time;
  // Set at start-up: the engine runs without a GPU device, so nothing is drawn.
  u32 no_gpu;
  // The self-update flow.
  KsUpdateState update;
  // The mixer, the voice budget, the cue bank, the sound bank and the PCM cache.
  KsSound sound;

  // The pilot profile file: its path (null: no profile storage), the unavailable flag that
  // blocks every save, and the seconds until the next save attempt.
  char* profile_path;
  u32 profile_unavailable;
  f32 save_retry;
  // The controls record file: the bytes last read from or written to it, so that a save writes
  // only a changed record, and its state.
  ControlsRecord controls_stored;
  char* controls_path;
  u32 controls_stored_valid;
  u32 controls_save_failed;
  u32 save_request;
  u32 hi_res_display;
  u32 fixed_144;
  u32 offscreen;
  i32 pending_video[5];
  // Gauntlet records beside the profile.
  KsRecords gauntlet_records;
  char* gauntlet_path;
  u32 gauntlet_unavailable;
  u32 gauntlet_damaged;  // the file did not read cleanly: kept until a new record is set
  u32 gauntlet_new_record;
  u32 gauntlet_handled;
  // Run-screen and list menus.
  KsMenuInput menu_input;
  // This frame's dt, for the menus' press gate.
  f32 frame_dt;
  // The model table, the city model (asset, then model) and the interface textures (crew,
  // modules, bosses, cards). asset_request: how the requests reach the asset system (null:
  // the game's asset service).
  ModelEntry models[201];
  u64 city_model;
  TextureSlot texture_slots[4];
  // The UI's font family asset, requested with the UI (0: none), and the family's handle.
  u64 ui_font_asset;
  u64 ui_font_family;
  // What the HUD keeps: the list menus, the screens' intro clock and the location name.
  KsHudRecord hud;
  // The lens audit's ring points, all and those on the HUD.
  u32 lens_rings_total;
  u32 lens_rings_visible;
  // Frames after the first ready frame, and how many of them reached the renderer's draw.
  u32 frames_after_ready;
  u32 frames_drawn_after_ready;
  // This frame is the first ready frame of a tall window: the glyph warm-up runs.
  u32 glyph_warmup;
  u64 (*asset_request)(void* context, const char* path, const char* type,
                       void (*on_ready)(const AssetReadyEvent* event), u64 user_value, u32 priority);
  void* asset_request_context;
  // Audio direction: mix levels, master bus, ducking, soundtrack, radio and the frame sections.
  KsDirector director;
  // Frame trace state beside the trace buffers and paths above (tracing only).
  KsFrameTrace trace;
  // The hunters' tell lights (count 0: none made).
  KsTellLights tell_lights;
  // The world look's other kept local lights.
  KsLightHandles local_lights;
  // The scene's camera, the frame's snap flag of the slots and the street models.
  KsSceneView scene_view;
  // The scene's model slots (the first scene_slot_count are in use).
  ModelSlot model_slots[KS_SCENE_SLOTS];
  // Frame pacing of slot 0 while the frame trace runs (the scene's).
  SlotPacing pacing;
  // The pilot's drawn sword at the previous and the current tick.
  SlotInterpState pilot_sword_transform;
  // What the scene build keeps from frame to frame.
  KsScene scene;
  // Particle system, emitters and the wreck copies on screen.
  KsEffects effects;
  // What the weapon effects and the shot view keep, their trail calls and the fight's inputs
  // that no simulation step keeps.
  KsFightFx fight;
  // The review and study harnesses' enemy record (not in the hunter pool).
  KsEnemy review_hunter;
  // What the duel's effects keep.
  KsDuelFx duel_fx;
};

// Builds the twelve occlusion fade materials from the loaded occlusion material; makes none
// (count 0) when the asset has no data. Returns the count.
u32 occlusion_materials_build(KsGame* game);

// ---- frame driver arithmetic --------------------------------------------------------------

// Step count of a frame from its remaining dt; updates the carry, the last count and alpha.
// dt <= 0 returns 0 and changes nothing.
u32 frame_step_count(f32 dt, f64* carry, u32* last_step_count, f32* alpha);
// Turns a new hit serial into frozen and slowed time and returns what is left of dt.
// live: the run is live in the campaign with no start pulse, stress or pause request.
f32 hit_stop_consume(KsGame* game, f32 dt, u32 live);
// Frame limiter interval in ns for a frame-rate setting (0..3), 0 for no limit.
u64 frame_limit_period(i32 setting);
// Limiter deadline after a limited frame that ended its wait at now.
u64 frame_limit_next_deadline(u64 deadline, u64 now, u64 period);

// ---- input mapping ------------------------------------------------------------------------

void input_update(KsGame* game, QnContext* ctx);
void controls_from_bits(KsControls* controls, KsGame* game, u32 held, u32 pressed);
u32 input_pointer_in_rect(const KsGame* game, f32 x, f32 y, f32 w, f32 h);

// ---- start-up and frame steps (the hooks call these; tests run them without the engine) ---
// The engine services start-up makes (tests leave them out and run the game alone).
enum KsServiceBits : u32 {
  KS_SERVICE_ASSETS = 1u,
  KS_SERVICE_RENDERER = 2u,  // with the UI; needs a GPU device
};
void ks_game_setup(KsGame* game, u32 window_height, u32 no_gpu, u32 services = 0);
// The reverse of ks_game_setup, the last step of the shutdown hook: every service, heap and arena
// the start made is released, so that a start after it in the same process begins as this one did.
void ks_game_release(KsGame* game);
// Updates, input, hit-stop and the step count of lane 0.
void ks_frame_prepare(KsGame* game, QnContext* ctx);
// The frame's steps of the three systems; every lane calls it.
void ks_frame_simulate(KsGame* game);
// Every lane, right after ks_frame_simulate and before the lanes meet for lane 0's frame finish:
// in a frame of several lanes with detailed hunters to draw, each lane makes a contiguous share
// of their poses, which the scene build's draws take. True when this lane's frame did.
bool ks_frame_poses(KsGame* game);

// Appends a hunter; 0 when the list is full.
u32 encounter_list_add(EncounterList* list, KsEnemy* hunter);
// Fills the list from a hunter table of `rows` records: at most the first 32 take part.
void encounter_list_build(EncounterList* list, KsEnemy* table, u32 rows);
// The list the harnesses build from the game's hunter entities, marking each record changed:
// again at most the first 32.
void encounter_list_from_game(KsGame* game, EncounterList* list);
void combat_tick(KsRun* run, KsCity* city, EncounterList* list);
// The kill accounting of one dying hunter (counted once: its hit points become −1000).
void kill_count(KsRun* run, KsEnemy* hunter);

// The frame's encounter system: the fight's tick over the hunter entities.
void encounter_system(EcsIter* it);

// A material made from a loaded material asset's data, or a copy of one; 0 without a renderer.
u64 ks_material_from_asset(KsGame* game, const void* data);
u64 ks_material_clone(KsGame* game, u64 material);
void ks_material_set_color(KsGame* game, u64 material, const char* property, const f32 rgba[4]);

// ---- what the sound director reads and clears ---------------------------------------------

SoundReads sound_reads(const KsGame* game);
SoundWords sound_words(KsGame* game);
// Clears the words the director heard (its result), in the order it voiced them.
void sound_heard_clear(KsGame* game, u32 heard);

// ---- the scene's views of the game ----------------------------------------------------------

// The model slots as the scene's draws place models in them, with what their fade pass reads.
SceneSlots scene_slots(KsGame* game);
// What the fade pass, the effect passes and the street items, city fires and hive props read.
OcclusionReads scene_occlusion_reads(const KsGame* game);
FxFrameReads fx_frame_reads(const KsGame* game);
SceneWorldReads scene_world_reads(const KsGame* game);
// What the scene's own frame steps read of the run and the frame, from the owners' fields.
SceneReads scene_reads(const KsGame* game);
// What a frame's scene build writes and reads.
SceneBuild scene_build_of(KsGame* game);
// What the tell lights read of the game.
TellLightReads tell_light_reads(const KsGame* game);
SceneAssets scene_assets(KsGame* game);
// The hunter a study of kinds 2..7 lights with tell light 0, made in *out; null in other frames.
const KsEnemy* study_light_subject(const KsGame* game, KsEnemy* out);

// ---- the views the lower areas' steps take ----------------------------------------------------

// The HUD's, the menus' and the settings screen's view of the game.
// The settings input's reads and writes of the game.
SettingsInputReads settings_input_reads(const KsGame* game);
SettingsWrites settings_writes(KsGame* game);
// The saved files' steps with the game's fields they read and write.
void game_profile_load(KsGame* game);
void game_profile_save(KsGame* game, f32 dt);
void game_controls_load(KsGame* game, u32 hi_res_display, u32 start_quality = 4);
void game_controls_save(KsGame* game);
void game_gauntlet_records_load(KsGame* game);
void game_gauntlet_record_save(KsGame* game);
void game_survival_best_update(KsGame* game);
