// The Brood Empress: a six-legged queen rooted at the world origin who turns to follow the
// pilot and strikes with spike bursts, a sweeping beam and a lunge. Her three brood chambers
// (target slots 32..34) open in turn as her phases advance. empress_step (below) runs
// one tick of her; empress_chamber_damage (below) takes a hit on a chamber.
#pragma once

#include "dunmorvale/bosses/boss.h"

#define KS_EMPRESS_HULL 22000.0f
#define KS_EMPRESS_CHAMBER_HP 960.0f

// The current strike (with the active time left, recoil) against the pilot's path of this tick;
// contact receives the contact point.
u32 empress_strike_hits_pilot(const PilotTrack& pilot, const KsBossAttack& attack, f32 recoil, const KsCity* city,
                              vec3* contact);
// Whether point p lies where the Empress's current attack will land (the HUD's danger marker).
u32 boss_attack_zone_contains(const KsBossAttack& attack, f32 windup, f32 recoil, vec3 p);

BossCues empress_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at,
                      const KsCity* city);
// A hit on brood chamber 0..2 (while exposed) or on the core; returns the boss hull left.
f32 empress_chamber_damage(const HitGroups& out, const BossHitGroups& boss, const HitReads& in,
                           const BossHitReads& at, u32 node, f32 amount);
