// What the HUD, the run-screen menus, the hangar screens and the settings screen read and write
// of the game, gathered by the frame driver once per call.
#pragma once

#include "base/base.h"
#include "dunmorvale/data/controls.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/data/ks_types.h"
#include "dunmorvale/hud/hud_state.h"
#include "dunmorvale/saves/save_files.h"
#include "dunmorvale/scene/model_table.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/update/update_state.h"
#include "engine/core/input.h"
#include "engine/rendering/camera.h"

struct EcsWorld;
struct RendererState;
struct UISystem;
typedef u64 EcsEntity;

struct HudGame {
  // The interface cues and the mix apply play and set through the sound system.
  KsSound& sound;
  EcsWorld* world;
  RendererState* renderer;
  UISystem* ui;
  // Written: the run screens' selections, the menus' requests and the overlays they open.
  KsRun& run;
  const KsCity& city;
  const QnInputState& input;
  const Camera& camera;
  ControlsRecord& controls;
  SettingsState& settings;
  KsMenuInput& menu_input;
  // Written: the mix levels the settings screen applies.
  KsDirector& director;
  KsUpdateState& update;
  const TextureSlot (&texture_slots)[4];
  const u32& hunter_count;
  const EcsEntity* hunter_entities;  // hunter_count of them
  const u32& aim_latch;
  const u32& viewport_width;
  const u32& viewport_height;
  const u32& lens_audit;
  const u32& no_gpu;
  const u32& frame_steps;
  const f32& frame_dt;
  const u64& ui_font_family;
  u64& limiter_deadline;
  u32& video_key;
  u32& display_key;
  const u32& hi_res_display;
  const u32& fixed_144;
  i32 (&pending_video)[5];
  const u32& profile_unavailable;
  const f32& save_retry;
  u32& save_request;
  // Written: the controls save's stored copy and outcome.
  ControlsRecord& controls_stored;
  u32& controls_stored_valid;
  char* const& controls_path;
  u32& controls_save_failed;
  const KsRecords& gauntlet_records;
  const u32& gauntlet_unavailable;
  const u32& gauntlet_new_record;
  u32& menu_selection;
  u32& list_menu_kind;
  u32& submenu_open;
  u32& list_stick_latch;
  u32& pointer_active;
  f32& selection_age;
  u32 (&hud_location)[3];
  i32& screen_intro_marker;
  u32& screen_intro_ticks;
  u32& screen_intro_key;
  u32& lens_rings_total;
  u32& lens_rings_visible;
};

u32 point_in_rect(f32 px, f32 py, f32 x, f32 y, f32 w, f32 h);
// 1 when the pointer lies in the rectangle (x, y, w, h) of the 1280 x 720 reference space fitted
// into the viewport; 0 for an empty viewport.
u32 pointer_in_reference_rect(const QnInputState* input, u32 viewport_width, u32 viewport_height, f32 x, f32 y,
                              f32 w, f32 h);
