// What the hangar and end-of-sortie screens and the list menus read and write beyond the frame's
// view, filled by the frame driver once per frame, and the pointer tests they share.
#pragma once

#include "base/base.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/controls.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/data/ks_types.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/hud_records.h"
#include "dunmorvale/hud/hud_state.h"
#include "dunmorvale/hud/settings.h"
#include "dunmorvale/scene/model_table.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/update/update_state.h"
#include "engine/core/input.h"
#include "engine/rendering/camera.h"
#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/combat/combat_records.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/hunters/hunters_records.h"
#include "dunmorvale/saves/saves_records.h"
#include "dunmorvale/sound/sound_records.h"

struct EcsWorld;
struct KsCity;
struct UISystem;
typedef u64 EcsEntity;

// What the frame's view is gathered from: the game's camera, city, hunters, captions and radio,
// controls, settings, pointer and saves' outcome, the menus' state, and the run's values and the
// groups the panels show, with the boss's danger and body reads.
struct HudGatherReads {
  const TextureSlot* sheets;  // the game's four interface sheets
  const ControlsRecord& controls;
  const SettingsState& settings;
  const QnInputState& input;
  u32 viewport_width;
  u32 viewport_height;
  u32 aim_latch;
  u32 profile_unavailable;
  f32 save_retry;
  const KsMenuInput& menu_input;
  u32 menu_selection;
  u32* hud_location;  // 3 of them, the view's location name state
  const Camera& camera;
  const KsCity& city;
  EcsWorld* world;
  const EcsEntity* hunter_entities;  // hunter_count of them
  u32 hunter_count;
  const KsDirector& director;
  const KsRecords& gauntlet_records;
  u32 gauntlet_unavailable;
  u32 gauntlet_new_record;
  u32 screen;
  u32 mode;
  u32 tick;
  vec3 pilot_position;
  f32 hull;
  f32 max_hull;
  f32 boost;
  f32 heat;
  u32 kills;
  u32 frame_class;
  u32 kit;
  const u32* module_levels;  // MODULE_COUNT of them
  u32 storm_core;
  u32 swarm_core;
  u32 seed;
  u32 rank;
  u32 xp;
  u32 wave;
  f32 mission_time;
  f32 director_clock;
  u32 boss_kind;
  u32 boss_phase;
  u32 stage_tick;
  u32 stage_kills;
  u32 stress;
  f32 boss_stagger;
  f32 boss_windup;
  f32 boss_windup_total;
  f32 entrance_time;
  vec3 boss_position;
  u32 aim_held;
  BossDangerReads boss_danger;
  BossBody boss_body;
  const KsPilotMotion& motion;
  const KsPilotShared& shared;
  const KsOverheat& overheat;
  const KsPilotCamera& pilot_camera;
  const KsPilotHit& pilot_hit;
  const KsWeaponsStep& weapons;
  const KsOverdrive& overdrive;
  const KsChambers& chambers;
  const KsSword& sword;
  const KsGunAim& gun;
  const KsSupport& support;
  const KsBladeSpecials& blade_specials;
  const KsDamage& damage;
  const KsBossAttack& attack;
  const KsDuel& duel;
  const KsStillwater& stillwater;
  const KsBile& bile;
  const KsStrikeCues& strikes;
  const KsHive& hive;
  const KsFronts& fronts;
  f32 earliest_strike_phase;  // the encounter's reversal window and carapace break flash
  f32 break_flash;
  const KsSoundCues& cues;
  const ProfileRecord& profile;
  const KsProgress& progress;
  const KsModeFlow& modes;
  const KsKillResults& results;
  const KsSurvivalScore& scoring;
  const KsSurvivalBest& best;
  const KsStyle& style;
  const KsCampaign& campaign;
  const KsOverlays& overlays;
};
// Gathers the frame's view.
void hud_view_gather(const HudGatherReads& in, HudView* out);

// What the hangar and end-of-sortie screens and the list menus draw from beyond the frame's view:
// the pointer over the viewport, the interface sheets, the run's values and groups they show, the
// menus' state, the saves' outcome and the settings screen's reads.
struct HudScreenReads {
  const QnInputState* input;
  u32 viewport_width;
  u32 viewport_height;
  const TextureSlot* sheets;  // the game's four interface sheets
  u32 frame_steps;
  u32 screen;
  u32 mode;
  u32 tick;
  u32 kills;
  u32 seed;
  u32 rank;
  u32 xp;
  u32 boss_kind;
  u32 kit;
  u32 storm_core;
  u32 swarm_core;
  const u32* module_levels;  // MODULE_COUNT of them
  f32 max_hull;
  f32 boost;
  u32 sword_drawn;
  u32 reversal_count;
  const ProfileRecord& profile;
  const KsProgress& progress;
  const KsModeFlow& modes;
  const KsKillResults& results;
  const KsOverlays& overlays;
  const KsSurvivalScore& scoring;
  const KsDirectiveBoard& directive_board;
  const KsMenuInput& menu_input;
  const KsListMenus& lists;
  u32 profile_unavailable;
  f32 save_retry;
  const KsRecords& gauntlet_records;
  u32 gauntlet_unavailable;
  SettingsReads settings;
};
// What the screens write while they draw: the debrief and homecoming intro clock, the location
// name the command deck clears, and the update state its prompt answers.
struct HudScreenWrites {
  KsScreenIntro& intro;
  u32 (&hud_location)[3];
  KsUpdateState& update;
};

// The HUD of one frame into the open UI frame: the lens audit (its ring counts into *rings_total
// and *rings_visible), the frame's view and the screens; nothing without a UI or with an empty
// layout.
void hud_frame(UISystem* ui, u64 font_family, const LensAuditReads& lens, const HudGatherReads& view,
               const HudScreenReads& screens, const HudScreenWrites& out, u32* rings_total, u32* rings_visible);
