// The Vazer Ovovezaru: a five-segment flying serpent that loops over the arena on a closed path
// and strikes with lightning lanes, bolts and dives. storm_step (below) and
// storm_part_point (combat/combat.h) are its entry points for the encounter and the hit tests.
#pragma once

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/hunters/hunters_records.h"

// Hull, node hit points and the phase thresholds (65 % and 30 % of the hull).
#define KS_STORM_HULL 19000.0f
#define KS_STORM_NODE_HP 420.0f

// Starts phase p: resets the attack cycle and the nodes and logs the phase line.
// hull is the pilot's, for the log line.
void storm_phase_set(KsBossAttack* attack, u32* boss_phase, f32* boss_windup, f32* boss_recoil, u32* run_events,
                     f32 hull, u32 phase);
// Places the five segments along the flight path and steps their pose springs.
void storm_body_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at);
// The point of the flight path at parameter u (8 units per loop).
vec3 storm_flight_point(const KsBossFronts& fronts, f32 entrance_time, f32 boss_crouch, f32 u);
// One tick of the segments' fall after defeat (down_ticks already counts this tick).
void storm_down_step(const BossDownGroups& out, const BossDownReads& in);

BossCues storm_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at,
                    const KsCity* city);
