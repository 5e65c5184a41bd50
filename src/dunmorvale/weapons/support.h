// The pilot frame's support systems: the Storm Core arc, the attack drones and the missile pods.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/weapons/weapons_records.h"

struct PilotPoseReads;

// What the support systems read besides the hits: the pilot's heading and the clocks and screen
// the drones' hover slots follow, the fitted Swarm Core, and the aim's point.
struct SupportReads {
  f32 pilot_yaw;
  f32 hangar_clock;  // modes.hangar_clock
  f32 mission_time;
  u32 screen;
  u32 swarm_core;
  vec3 aim_target_point;
};
// Once per live tick: the arc of the aimed hit, the drones and the salvo. preferred_slot is the
// aim's target slot (−1 none). Takes the DRONES and SALVO presses and hands them back.
PressHandback support_step(const WeaponHitGroups& out, const WeaponHitReads& in, const KsControls& controls,
                           const SupportReads& at, const PilotPoseReads& pose_in, EncounterList* list, KsCity* city,
                           u32 has_target, i32 preferred_slot);
// The drones' tick; takes the DRONES press while drones are fitted.
PressHandback drones_step(const WeaponHitGroups& out, const WeaponHitReads& in, const KsControls& controls,
                          const SupportReads& at, EncounterList* list, KsCity* city, i32 preferred_slot);
void missile_step(const WeaponHitGroups& out, const WeaponHitReads& in, u32 swarm_core, Missile* missile,
                  EncounterList* list, KsCity* city);
// Moves support missile i's smoke trail point to where the effects drew its trail to.
void missile_trail_drawn(KsSupport& support, u32 i, vec3 point);
// World point of drone n's hover slot around the pilot (the hangar's rack on SCREEN_HANGAR).
vec3 drone_hover_slot(vec3 pilot_position, f32 pilot_yaw, f32 hangar_clock, f32 mission_time, u32 screen, u32 n);
// World point of the missile pod on side +1 or −1.
vec3 drone_anchor_point(const KsSupport& support, u32 tick, const MechPose* pose, f32 side);
// 0..1: how far the pods are deployed.
f32 drone_deploy_envelope(const KsSupport& support, u32 tick);
