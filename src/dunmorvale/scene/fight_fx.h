// The fight's shots and contacts on screen: the storm front's strike, the support drones and
// missiles, bile shots, yard gates, the shot view of bolts and impacts, the weapon and contact
// effects and the effect passes of bile, weather, homecoming, breaches, hunter hits and frame
// damage. The draws submit model slots; the effects burst on the effects' emitters and draw
// ribbons on their trails.
#pragma once

#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/data/pose_types.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/hunters/hunters_records.h"

struct SceneReads;
struct EnemyHit;
struct FxFrameReads;
struct KsBile;
struct KsBladeSpecials;
struct KsFronts;
struct KsFrameHits;
struct ControlsRecord;
struct SceneSlots;
struct BladeCut;
struct Camera;
struct FrontStrike;
struct KsShots;
struct KsEffects;
struct ShotLogEntry;
struct KsPilotMotion;
struct KsScene;
struct KsSupport;
struct FightFxReads;
struct KsDirector;
struct KsEnemy;
struct KsCity;
struct EcsWorld;
struct WreckSnapshot;
typedef u64 EcsEntity;

// The back module the frame carries: no step keeps a choice of one, so it is never the twin
// afterburners (module 2) and the storm cell shows when it is fitted.
inline constexpr u32 KS_BACK_MODULE = 0;

// What the weapon effects and the shot view keep from frame to frame.
struct KsFightFx {
  u32 fx_tick;
  u32 fx_dash_hit_seen;
  u32 shot_serial_seen;
  u32 shot_tick_seen;
  u32 audit_read;
  // The storm strike's light as set this frame (intensity 0: dark).
  vec3 strike_light_position;
  f32 strike_light_range;
  vec3 strike_light_color;
  f32 strike_light_intensity;
};

// ---- draws of the scene build ------------------------------------------------------------------
// The scene's records the enemy and wreck draws write: the slots, the scene's enemy and wreck
// lights, swinging-feet masks, poses made ahead and wreck rings, the effects, and the sound
// director's frame hits, loudest claw, nearest footfall and wreck thud.
struct EnemyDraws {
  SceneSlots* slots;
  KsScene& scene;
  KsEffects& effects;
  KsDirector& director;
};
// What the enemy draws read besides: the world with the hunters' entities (null world: none
// drawn) and their count, the review's record (review_index nonzero: index 0 draws it), the
// study that runs, the frames after the first ready frame (the stamp of the poses made ahead),
// the camera, the settings (combat flashes), the frame's steps, the tick, screen and stress
// flag, and the hangar clock the wardens idle by.
struct EnemyDrawReads {
  EcsWorld* world;
  const EcsEntity* hunter_entities;
  u32 hunter_count;
  u32 review_index;
  const KsEnemy* review_hunter;
  u32 study_kind;
  u32 frames_after_ready;
  const Camera& camera;
  const ControlsRecord& controls;
  u32 frame_steps;
  u32 tick;
  u32 screen;
  u32 stress;
  f32 hangar_clock;
};
// What the wreck pass reads: this frame's kill queue (count and snapshots), whether a run just
// started, the screen, the tick and the boss's down ticks (the wrecks' clock), the city the
// bodies land on, the camera, the settings (combat flashes) and the scene's slot count.
struct WreckPassReads {
  const WreckSnapshot* wrecks;
  u32 wreck_count;
  u32 run_started;
  u32 screen;
  u32 tick;
  u32 down_ticks;
  const KsCity& city;
  const Camera& camera;
  const ControlsRecord& controls;
  u32 scene_slot_count;
};
// The back module, pods, drones with their beams, missiles with jets and flashes, the storm
// cell's arc and the fronts' plaza marker; sets the support light.
void support_drones_draw(SceneSlots* slots, KsScene* scene, const SceneReads& reads, const MechPose* pose);
// The back module on the frame: twin afterburners for module 2 in the campaign, raid and Survival,
// else the storm cell when it is fitted; the afterburners tilt with the frame's air weight.
void back_module_draw(SceneSlots* slots, const MechPose* pose, u32 module, u32 mode, f32 air_weight, u32 storm_core);
// The flash models of the first contact of a blade slash (the combat step's cut record) in slots
// a .. a + 4 (F: flashes × 0.05).
void slash_contact_fx(SceneSlots* slots, const BladeCut& cut, u32 tick, u32 a, f32 F);
// Whether the storm front's strike was turned back by the blade: the slash began 3 to 19 ticks
// before the strike within 15 m of its point.
u32 front_strike_check(const FrontStrike& strike, u32 slash_tick, vec3 pilot_position);

// ---- the boss, the Brood Empress and the Vazer Ovovezaru --------------------------------------------
// What the boss draws read: the boss's body (kind, place, heading, attack cycle and the storm's
// segments), its pose weights (wind-up, release, recoil, flinch) and attack timers, its walker
// and Behemoth groups, the Regent's rig, the boss's hull, the mission time, the chamber clock
// (which of the Empress's chambers open), the pilot's position, the hangar clock (the Regent's
// idle), the screen, the tick and the scene's slot count.
struct BossDrawReads {
  BossBody body;
  const KsBossAttack& attack;
  const KsBossFronts& fronts;
  f32 weights[4];
  u32 boss_phase;
  f32 boss_windup;
  f32 boss_windup_total;
  f32 boss_recoil;
  f32 boss_charge_time;
  f32 boss_stagger;
  f32 entrance_time;
  u32 down_ticks;
  u32 tick;
  const KsWalker& walker;
  const KsBehemoth& behemoth;
  const RegentRig& regent_rig;
  f32 boss_hull;
  f32 mission_time;
  f32 chamber_clock;
  vec3 pilot_position;
  f32 hangar_clock;
  u32 screen;
  u32 scene_slot_count;
};
// One leg of the Empress in world space.
struct EmpressLegPose {
  vec3 shoulder;
  vec3 knee;
  vec3 foot;
};
// Leg n (0..5) for the pose weights w (the simulation may ask for it too).
EmpressLegPose empress_leg_pose(const BossDrawReads& reads, const f32 w[4], u32 n);
// A striking foot moved along dir by its lift, jab, pull and settle windows at progress s.
vec3 empress_leg_strike(vec3 foot, vec3 dir, f32 reach, f32 s, u32 leading);
// The Empress's attack telegraphs from slot first on.
void empress_attack_tells(SceneSlots* slots, const BossDrawReads& reads, u32 first);
// A jagged bolt from p0 to p12 in slots a .. a + 11 and a + 13 .. a + 18 (a + 12 stays free).
void bolt_draw(SceneSlots* slots, u32 tick, u32 a, vec3 p0, vec3 p12, f32 intensity);
// The Vazer Ovovezaru's lane and strike telegraphs, 25 slots per strike from first on.
void storm_attack_tells(SceneSlots* slots, const BossDrawReads& reads, u32 first);

// ---- weapon and impact effects -----------------------------------------------------------------
// The shortest-arc turn from +z onto v (identity for a zero v).
quat fx_turn(vec3 v);
// True when the hit log holds an entry of the hit's tick, without flag 0x10, within 6 m of it.
bool hit_logged_nearby(const KsShots& shots, const EnemyHit* hit);
// The bursts of a hit, an explosion, a blade contact and the slam landing at the touchdown
// point; their flashes follow the combat flashes setting.
void flash_burst(KsEffects* fx, const ControlsRecord& controls, vec3 point, f32 size);
void scorch_mark(KsEffects* fx, vec3 point, f32 width);
void explosion_burst(KsEffects* fx, const ControlsRecord& controls, vec3 point);
void blade_contact_fx(KsEffects* fx, const ControlsRecord& controls, vec3 point, vec3 direction, u32 heavy, u32 ichor,
                      f32 size);
void slam_impact_fx(KsEffects* fx, const ControlsRecord& controls, vec3 touchdown_point);
// The bursts of the steps' events since the last frame, in order: shots, the slam, skating,
// strike rings, the city's smoke columns, gates, walker feet and boss attacks, the support
// missiles (their trail points move on), the other event rows, the wrecks, the frame's hunter
// hits, strikes, the cache beacon and the raid lifter's downwash.
void fight_event_fx(KsEffects* fx, KsSupport* support, const FxFrameReads& frame, const FightFxReads& reads,
                    const KsFrameHits& hits);
void dash_fx(KsEffects* fx, const FxFrameReads& frame, const FightFxReads& reads);
// The jets' flames and streaks while the frame thrusts or hovers.
void jets_fx(KsEffects* fx, const FxFrameReads& frame, const FightFxReads& reads);
// The weapon pass's start: ages the trails (not while paused), clears them off the live screen
// or when the tick went back. Answers 1 when the shot view and the contact effects run.
u32 weapon_trails_frame(KsEffects* fx, KsFightFx* fight, const FxFrameReads& frame);
// The weapon pass's contacts after the shot view: slams, kicks, muzzle flashes, blade contacts,
// armour blocks, shells, wreck debris and the smoke under the frame.
void weapon_contact_fx(KsEffects* fx, KsScene* scene, KsFightFx* fight, const FxFrameReads& frame, const FightFxReads& reads,
                       const KsFrameHits& hits);
// Advances the particle system by the frame's seconds for the camera.
void fx_particles_update(KsEffects* fx, const Camera& camera, u32 screen, u32 frame_steps);

// ---- shot view -----------------------------------------------------------------------------
void shot_view_frame(KsFightFx* fight, KsEffects* fx, const Camera& camera, const SceneReads& reads);
void shot_trail_draw(KsEffects* fx, const Camera& camera, vec3 from, vec3 to, u32 punch, f32 alpha);
void shot_impact_fx(KsEffects* fx, const KsPilotMotion& motion, const ShotLogEntry* hit, u32 index, f32 F);

// ---- effect passes ---------------------------------------------------------------------------
void bile_fx(KsEffects* fx, const FxFrameReads& frame, const KsBile& bile, const KsBladeSpecials& blade_specials);
void storm_weather_fx(KsEffects* fx, const FxFrameReads& frame, const SceneReads& reads);
void homecoming_fx(KsEffects* fx, const FxFrameReads& frame, u32 homecoming_ticks);
void breach_fx(KsEffects* fx, const FxFrameReads& frame, const KsFronts& fronts, u32 rift_count);
void hunter_hit_fx(KsEffects* fx, const FxFrameReads& frame, const KsFrameHits& hits, const KsShots& shots);
void hull_damage_fx(KsEffects* fx, const FxFrameReads& frame, const SceneReads& reads);
// The passes fx_frame runs first: bile, then homecoming or breach, then storm weather.
void effect_passes_first(KsEffects* fx, const FxFrameReads& frame, const SceneReads& reads);
