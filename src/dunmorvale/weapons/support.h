// The pilot frame's support systems: the Storm Core arc, the attack drones and the missile pods.
#pragma once

#include "dunmorvale/combat/combat.h"

// Once per live tick: the arc of the aimed hit, the drones and the salvo. preferred_slot is the
// aim's target slot (−1 none).
void support_step(KsRun* run, EncounterList* list, KsCity* city, u32 has_target, i32 preferred_slot);
void drones_step(KsRun* run, EncounterList* list, KsCity* city, i32 preferred_slot);
void missile_step(KsRun* run, Missile* missile, EncounterList* list, KsCity* city);
// World point of drone n's hover slot.
vec3 drone_hover_slot(const KsRun* run, u32 n);
// World point of the missile pod on side +1 or −1.
vec3 drone_anchor_point(const KsRun* run, const MechPose* pose, f32 side);
// 0..1: how far the pods are deployed.
f32 drone_deploy_envelope(const KsRun* run);
