// The Hollow Regent and its wardens: the rig update (clocks, heading, gait and feet, body
// and sword targets), the two solvers and the pose solve that the duel's hit volumes and the
// drawing share.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/bosses_records.h"

#include <cstddef>

// Per-variant numbers of the rig.
struct RegentConsts {
  f32 scale;
  f32 sway_rate;     // rad per tick
  f32 heading_rate;  // per second
  f32 chest_rate;    // per second
  f32 gait_period;   // s
  f32 settle_start;
  f32 half_width, narrowing;
  f32 foot_stagger;
  f32 step_base, step_gait;
  f32 a1, a2, a3, a4;
  f32 r1, r2;
  f32 b1, b2, b3, b4;
  f32 hand_rest_y;
  f32 sword_rest_pitch;
  f32 through_lift;
  vec3 reaction_hand;
};

// The constants of a variant; an unknown variant reads as the Regent's.
const RegentConsts* regent_consts(RegentVariant variant);
f32 regent_scale(RegentVariant variant);

// A warden's rig, stored in its hunter record.
static inline RegentRig* regent_enemy_rig(KsEnemy* e) { return reinterpret_cast<RegentRig*>(e->rig); }
static inline const RegentRig* regent_enemy_rig(const KsEnemy* e) {
  return reinterpret_cast<const RegentRig*>(e->rig);
}

// One rig update for the run tick; a second call with the same tick does nothing.
void regent_rig_update(RegentRig* rig, vec3 body, RegentVariant variant, u32 tick);
// Gait weight and foot stepping of one update.
void regent_rig_gait(RegentRig* rig, vec3 body, RegentVariant variant, f32 scale, f32 reach, f32 bump);
// Advances one foot's step toward its landing point.
void regent_foot_step(RegentFoot* foot, f32 aimed_yaw, f32 scale, f32 side, f32 gait_weight, vec3 home, vec3 velocity);

struct RegentCutStages {
  f32 cocked, swinging, through;
};
RegentCutStages regent_cut_stages(f32 raise, f32 clock, f32 lead, f32 settle);
f32 regent_power_weight(const RegentRig* rig);
f32 regent_finisher_weight(const RegentRig* rig);

// The full pose of a rig; fade 0 for a living body, up to 1 as it collapses.
RegentPose* regent_rig_pose(RegentPose* out, const RegentRig* rig, vec3 body, RegentVariant variant, u32 tick, f32 fade);

// The study and review tools stage a figure through these instead of the duel's decisions: a
// walk tick along a heading, a power strike's start, its phases counted down, a set phase or
// duel stage, a flinch, a guard and the ticks since the last finisher.
void regent_rig_walk(RegentRig* rig, f32 heading, vec3 step);
void regent_rig_power_start(RegentRig* rig, u32 attack_kind, f32 phase_length, vec3 origin, vec3 target,
                            vec3 previous_target);
void regent_rig_power_tick(RegentRig* rig);
void regent_rig_phase_set(RegentRig* rig, u32 attack_phase, f32 phase_length);
void regent_rig_stage_set(RegentRig* rig, u32 duel_stage);
void regent_rig_flinch_set(RegentRig* rig, f32 seconds);
void regent_rig_guard_set(RegentRig* rig, f32 seconds);
void regent_rig_finisher_since_set(RegentRig* rig, u32 ticks);

RegentLimb regent_arm_solve(vec3 base, quat trunk, quat heading, vec3 hand_target, f32 side, f32 scale);
RegentLimb regent_limb_solve(vec3 root, vec3 target, vec3 pole, quat base, f32 upper, f32 lower);

// What the Hollow Regent's duel writes besides the hit groups and the boss's tick groups: the
// duel record (wardens, hazard points, attacker and events) and the run's random stream.
struct RegentDuelGroups {
  KsDuel& duel;
  u32& rng;  // rng_a
};

// One tick of the duel (run screen 6): the clash of a block or parry five ticks after the
// reaction (it reads the clash record), the hazard points, the wardens and then the Regent.
// It returns the tick's cues (a finisher's burst) for the caller to apply.
BossCues regent_duel_step(const HitGroups& out, const BossStepGroups& boss, const RegentDuelGroups& regent,
                          const KsStillwater& stillwater, const HitReads& in, const BossStepReads& at,
                          const KsCity* city, EncounterList* list);
// One tick of a fighter's decisions and movement (body is moved in place); a finisher's burst
// goes to cues.
void regent_move_step(const HitGroups& out, const BossStepGroups& boss, const RegentDuelGroups& regent, const HitReads& in,
                      const BossStepReads& at, const KsCity* city, RegentRig* rig, vec3* body, RegentVariant variant,
                      BossCues* cues);
// One tick of a fighter: decisions, strike lunge, rig update and blade hits.
void regent_blade_step(const HitGroups& out, const BossStepGroups& boss, const RegentDuelGroups& regent, const HitReads& in,
                       const BossStepReads& at, const KsCity* city, RegentRig* rig, vec3* body, RegentVariant variant,
                       BossCues* cues);
// Pulses the duel's hazard points of the finishing slams against the pilot.
void regent_hazards_step(const HitGroups& out, const HitReads& in, const KsDuel& duel, const KsCity* city);

// A pilot blade hit on a fighter: its reaction, what it leaves for the weapons in result, and
// the factor for the hit's damage.
f32 stillwater_step(const StillwaterGroups& out, const StillwaterReads& in, StillwaterResult* result, RegentRig* rig,
                    vec3 body, RegentVariant variant);
// Where the fighter's current reaction shows.
vec3 stillwater_clash_point(const StillwaterReads& in, RegentRig* rig, vec3 body, RegentVariant variant);

static_assert(sizeof(RegentRig) <= sizeof(KsEnemy::rig), "a warden's rig must fit its hunter record");
