// The bosses: the shared attack cycle and its resolution against the pilot, body frames and
// weak points, the boss-down sequence and its debris, the geometric hit tests of boss attacks,
// the Siege Behemoth and the six walker legs it and the Brood Empress stand on.
#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/fight_lists.h"

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/hunters/hunters_records.h"


// ---- the attack cycle ---------------------------------------------------------------------
// The Siege Behemoth, the Vazer Ovovezaru and the Brood Empress share one cycle: a chosen attack
// winds up, is released and stays active for its active time (boss_recoil), and the next attack
// is chosen when the cooldown set at the release has run out. A phase change restarts it.

// The wind-up, its full length and the active time are the run's boss_windup, boss_windup_total
// and boss_recoil; the cooldown is the attack group's.

// A chosen attack: its wind-up time, full and remaining, and the chosen event.
void boss_attack_wind_up(f32* windup, f32* windup_total, u32* run_events, f32 length);
// Counts the wind-up down by one tick; true on the tick it runs out.
bool boss_windup_over(f32* windup);
// The release: its event bit, the attack's active time and the cooldown to the next choice.
void boss_attack_release(KsBossAttack* attack, f32* recoil, u32* run_events, u32 event_bit, f32 active, f32 cooldown);
// Counts the cooldown down by one tick; true on the tick it runs out.
bool boss_cooldown_over(KsBossAttack* attack);
// A new phase: no wind-up, and the next attack after the given cooldown.
void boss_phase_restart(KsBossAttack* attack, u32* boss_phase, f32* windup, u32 phase, f32 cooldown);

// ---- shared boss state --------------------------------------------------------------------
// What the boss-down sequence writes: its tick count and the screen it ends on, the boss's place
// (the Brood Empress sinks), the attack cycle's crouch, bob and node fade, the debris's break
// point, the legs, the Behemoth's impact point, the Vazer Ovovezaru's segments, the wreck table
// and the event bits.
struct BossDownGroups {
  u32& down_ticks;
  u32& screen;
  vec3& boss_position;
  KsBossAttack& attack;
  KsBreakEvent& break_event;
  KsWalker& walker;
  KsBehemoth& behemoth;
  KsBossFronts& fronts;
  WreckSnapshot (&wrecks)[32];
  u32& wreck_count;
  u32& run_events;
};
// What it reads: the boss's kind and heading, the tick, and this tick's controls (the skip).
struct BossDownReads {
  u32 boss_kind;
  f32 boss_yaw;
  u32 tick;
  const KsControls& controls;
};
// One tick of the boss-down sequence (run screen 7).
void boss_down_step(const BossDownGroups& out, const BossDownReads& in);
// Marks a falling boss piece: event bit, event point and, while the wreck table has room, an
// entry in it stamped with stamp_tick (the run's tick plus its down ticks).
void boss_debris_add(u32* run_events, KsBreakEvent* event, WreckSnapshot (&wrecks)[32], u32* wreck_count,
                     u32 stamp_tick, vec3 point, f32 size, u32 part);
// The player's skip of a boss fall: a confirm or a pause press in this tick's controls.
u32 boss_skip_flag(const KsControls& controls);

// ---- hit tests ----------------------------------------------------------------------------

// ---- Siege Behemoth (its shoulder and its fall) --------------------------------------------
// Whether the pilot's path of the tick, p0 to p1, meets the charging shoulder's face, which moved
// from front_before to front_now metres along the charge.
u32 behemoth_shoulder_contact(const KsBossAttack& attack, vec3 heading, vec3 p0, vec3 p1, f32 front_now,
                              f32 front_before);
void behemoth_down_step(const BossDownGroups& out, const BossDownReads& in);

// ---- walker legs --------------------------------------------------------------------------
struct WalkerLegFrame {
  vec3 hip;
  vec3 knee;
  vec3 foot;
  f32 broken;  // 0..1
};

// One tick of the legs under a body that moved from previous_position; a stagger, and for the
// Brood Empress an attack winding up or active, hold new steps.
void walker_legs_step(KsWalker* legs, const BossBody& body, vec3 previous_position, f32 stagger, f32 recoil,
                      f32 windup);
vec3 walker_foot_home(const BossBody& body, u32 n);
WalkerLegFrame walker_leg_anchor(const BossBody& body, const KsWalker& walker, u32 n);
void walker_leg_knee(const KsWalker& walker, f32 boss_crouch, WalkerLegFrame* frame, u32 n, f32 extra_bend);
// Weak-point node that leg n belongs to: legs 0, 2 → 0; 1, 3 → 1; 4, 5 → 2.
static inline u32 walker_leg_node(u32 n) { return n < 4 ? n % 2 : 2; }

// What the bosses call of the combat code (damage to the pilot, the predicted pilot position,
// boss shot ends, the core point) is declared in combat.h and ks_services.h.

// What a boss's tick leaves for the caller to apply to the groups other areas own: the entrance
// cue the sound hears, and the point where a finisher's slam bursts for the blade effects.
struct BossCues {
  u32 entrance;  // 1: the boss entered on entrance_tick
  u32 entrance_tick;
  u32 burst;  // 1: a finisher's slam burst at burst_point
  vec3 burst_point;
};

// What a blade hit on a Regent-rigged fighter writes: the clash record and the duel's event
// bits, and the profile's learned counter with its dirty flag.
struct StillwaterGroups {
  KsStillwater& stillwater;
  KsDuel& duel;
  ProfileRecord& profile;
  u32& profile_dirty;
};
// What it leaves for the weapons: the counter's tick, when counter is 1 (an opened prompt
// clears it, a stagger the profile has learned stamps it), and the parry prompt it opened, when
// prompt is 1: its tick and side-step direction (the pilot's pose of the same hit reads it back).
struct StillwaterResult {
  u32 counter;
  u32 counter_tick;
  u32 prompt;
  u32 prompt_tick;
  vec3 prompt_direction;
};
// What it reads: the tick, the boss's kind, the pilot's place, its sword (swing, slash and
// drawn), dash, stance and axes, the open parry prompt, the stick, and the pilot frame's pose
// inputs (the blade of the swing).
struct StillwaterReads {
  u32 tick;
  u32 boss_kind;
  vec3 pilot_position;
  f32 swing_phase;        // sword.swing_phase
  u32 slash_tick;         // sword.slash_tick
  u32 sword_drawn;        // sword.sword_drawn
  f32 dash_timer;         // loco.dash_timer
  u32 stomping;           // motion.stomping
  u32 hover_active;       // motion.hover_active
  vec3 pilot_right;       // motion.pilot_right
  vec3 pilot_forward;     // motion.pilot_forward
  u32 prompt_slash_tick;  // weapons.prompt_slash_tick
  u32 prompt_state;       // weapons.prompt_state
  const KsControls& controls;
  PilotPoseReads pose;
};
// The hunter pass's call for a warden hit by the blade.
f32 stillwater_step(const StillwaterGroups& out, const StillwaterReads& in, StillwaterResult* result, KsEnemy* hunter);

// The debris of a gate breached 26 ticks ago (campaign, first phase) against the hunters beside it.
void collapse_debris(const HitGroups& out, const HitReads& in, u32 boss_phase, EncounterList* list,
                     const KsCity* city);

// What a hit on the boss writes besides the hit groups: the attack cycle and weak points, the
// boss's stagger, wind-up, active and charge times (top-level fields of the run), the wreck table,
// and the hive (a broken brood chamber holds the queen back).
struct BossHitGroups {
  KsBossAttack& attack;
  f32& stagger;
  f32& windup;
  f32& recoil;
  f32& charge_time;
  WreckSnapshot (&wrecks)[32];
  u32& wreck_count;
  KsHive& hive;
};
// What it reads of the boss and the run: the boss's kind, phase, place, heading and down ticks,
// its legs and the Vazer Ovovezaru's segments, the pilot's full hull, the survival round, the
// gun's aim point and the brood chambers' clock.
struct BossHitReads {
  u32 kind;
  u32 phase;
  vec3 position;
  f32 yaw;
  u32 down_ticks;
  const KsWalker& walker;
  const KsBossFronts& fronts;
  f32 max_hull;
  u32 round;              // scoring.round
  vec3 aim_target_point;  // gun.aim_target_point
  f32 chamber_clock;      // chambers.chamber_clock
};

// The places and turns of the Vazer Ovovezaru's segments, as the boss's body hands them to its points.
inline StormSegments storm_segments(const StormPart (&parts)[5]) {
  StormSegments s;
  for (u32 i = 0; i < 5; i++) s.position[i] = parts[i].position, s.rotation[i] = parts[i].rotation;
  return s;
}

// The boss's body as a hit on it reads it.
inline BossBody boss_hit_body(const BossHitGroups& boss, const BossHitReads& at) {
  return {.kind = at.kind, .position = at.position, .yaw = at.yaw, .boss_bob = boss.attack.boss_bob,
          .boss_crouch = boss.attack.boss_crouch, .node_fade = boss.attack.node_fade,
          .storm = storm_segments(at.fronts.storm_parts)};
}

// One resolution of the armed attack (active for recoil more seconds) against the pilot, nothing
// when it is not armed: a hit, or a dodge when the attack passed the pilot by.
void boss_attack_resolve(const HitGroups& out, KsBossAttack& attack, const HitReads& in, const BossHitReads& at,
                         f32 recoil, const KsBehemoth& behemoth, const KsCity* city);

f32 boss_part_damage(const HitGroups& out, const BossHitGroups& boss, const HitReads& in, const BossHitReads& at,
                     u32 slot, f32 damage);
// Damage to boss slot 0..2 (a weak point) or 3 (the core); the part damage returns what it wrote
// (the hull, or the weak point's hit points).
void boss_take_damage(const HitGroups& out, const BossHitGroups& boss, const HitReads& in, const BossHitReads& at,
                      u32 slot, f32 damage);

// What the danger test reads of the boss: its kind, phase and heading (top-level fields of the
// run), the wind-up and active times, the attack cycle's shapes and the Behemoth's heading and
// shoulder shots.
struct BossDangerReads {
  u32 kind;
  u32 phase;
  f32 yaw;
  f32 windup;
  f32 recoil;
  const KsBossAttack& attack;
  const KsBehemoth& behemoth;
};

// Whether world point p lies inside the area of the boss attack being prepared.
bool boss_danger_test(const BossDangerReads& boss, vec3 p);

// ---- the boss's tick ----------------------------------------------------------------------
// What the tick of the Siege Behemoth, the Vazer Ovovezaru or the Brood Empress writes besides
// the hit groups: the attack cycle, the boss's phase, attack times, stagger, entrance, place and heading, its legs,
// the Behemoth's and the Vazer Ovovezaru's own state, the bile (the Behemoth's entrance clears
// the globs in flight), the hive (the Empress's entrance holds the queen back) and the Empress's
// chamber clock. The Hollow Regent's duel writes its phase, place, stagger, the bile and the hive
// of it. The tick returns its cues (the entrance) for the caller to apply.
struct BossStepGroups {
  KsBossAttack& attack;
  u32& boss_phase;
  f32& boss_windup;
  f32& boss_windup_total;
  f32& boss_recoil;
  f32& boss_stagger;
  f32& boss_charge_time;
  f32& entrance_time;
  vec3& boss_position;
  f32& boss_yaw;
  KsWalker& walker;
  KsBehemoth& behemoth;
  KsBossFronts& fronts;
  KsBile& bile;
  KsHive& hive;
  KsChambers& chambers;
};
// What it reads besides the hit reads: the boss's kind and down ticks, the pilot's full hull,
// heading and velocity, the mission clock and the gun's aim point.
struct BossStepReads {
  u32 boss_kind;
  u32 down_ticks;
  f32 max_hull;
  f32 pilot_yaw;
  vec3 pilot_velocity;
  f32 mission_time;
  vec3 aim_target_point;  // gun.aim_target_point
};

// The boss as a hit on it reads it, taken from the tick's own records.
inline BossHitReads boss_step_hit_reads(const HitGroups& out, const BossStepGroups& boss, const BossStepReads& at) {
  return {.kind = at.boss_kind, .phase = boss.boss_phase, .position = boss.boss_position, .yaw = boss.boss_yaw,
          .down_ticks = at.down_ticks, .walker = boss.walker, .fronts = boss.fronts, .max_hull = at.max_hull,
          .round = out.scoring.round, .aim_target_point = at.aim_target_point,
          .chamber_clock = boss.chambers.chamber_clock};
}
// The boss's body as the tick's hit tests read it.
inline BossBody boss_step_body(const BossStepGroups& boss, const BossStepReads& at) {
  return {.kind = at.boss_kind, .position = boss.boss_position, .yaw = boss.boss_yaw,
          .boss_bob = boss.attack.boss_bob, .boss_crouch = boss.attack.boss_crouch,
          .node_fade = boss.attack.node_fade, .storm = storm_segments(boss.fronts.storm_parts)};
}

// ---- Siege Behemoth -----------------------------------------------------------------------
BossCues behemoth_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const BossStepReads& at,
                       const KsCity* city);
void behemoth_charge_step(const HitGroups& out, const BossStepGroups& boss, const HitReads& in, const KsCity* city);
