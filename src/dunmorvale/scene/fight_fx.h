// The fight's shots and contacts on screen: the storm front's strike, the support drones and
// missiles, bile shots, yard gates, the shot view of bolts and impacts, the weapon and contact
// effects and the effect passes of bile, weather, homecoming, breaches, hunter hits and frame
// damage. The draws submit model slots; the effects burst on the effects' emitters and draw
// ribbons on their trails.
#pragma once

#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/data/pose_types.h"

struct SceneFrame;
struct KsScene;
struct SceneReads;
struct KsRun;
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

// ---- the Brood Empress and the Vazer Ovovezaru ----------------------------------------------------
// One leg of the Empress in world space.
struct EmpressLegPose {
  vec3 shoulder;
  vec3 knee;
  vec3 foot;
};
// Leg n (0..5) for the pose weights w (the simulation may ask for it too).
EmpressLegPose empress_leg_pose(const KsRun* run, const f32 w[4], u32 n);
// A striking foot moved along dir by its lift, jab, pull and settle windows at progress s.
vec3 empress_leg_strike(vec3 foot, vec3 dir, f32 reach, f32 s, u32 leading);
// The Empress's attack telegraphs from slot first on.
void empress_attack_tells(SceneFrame* game, u32 first);
// A jagged bolt from p0 to p12 in slots a .. a + 11 and a + 13 .. a + 18 (a + 12 stays free).
void bolt_draw(SceneSlots* slots, u32 tick, u32 a, vec3 p0, vec3 p12, f32 intensity);
// The Vazer Ovovezaru's lane and strike telegraphs, 25 slots per strike from first on.
void storm_attack_tells(SceneFrame* game, u32 first);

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
void dash_fx(SceneFrame* game);
void weapon_fx_frame(SceneFrame* game);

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
