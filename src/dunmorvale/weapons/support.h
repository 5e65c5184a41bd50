// The pilot frame's support systems: the Storm Core arc, the attack drones and the missile pods.
#pragma once

#include "dunmorvale/combat/combat.h"

// Once per live tick: the arc of the aimed hit, the drones and the salvo. preferred_slot is the
// aim's target slot (−1 none).
void support_step(KsRun* run, EncounterList* list, KsCity* city, u32 has_target, i32 preferred_slot);
void drones_step(KsRun* run, EncounterList* list, KsCity* city, i32 preferred_slot);
void missile_step(KsRun* run, Missile* missile, EncounterList* list, KsCity* city);
// World point of drone n's hover slot around the pilot (the hangar's rack on SCREEN_HANGAR).
vec3 drone_hover_slot(vec3 pilot_position, f32 pilot_yaw, f32 hangar_clock, f32 mission_time, u32 screen, u32 n);
// World point of the missile pod on side +1 or −1.
vec3 drone_anchor_point(const KsSupport& support, u32 tick, const MechPose* pose, f32 side);
// 0..1: how far the pods are deployed.
f32 drone_deploy_envelope(const KsSupport& support, u32 tick);
