// The fight's shared rules, which the hunters, bosses, weapons and pilot all call: targeting,
// damage and hit-stop, the hit tests of attacks against the pilot and the boss's target points.
// A function takes the groups it writes, and the values or the small input records (BossBody,
// PilotTrack, HitStopReads) it reads.
#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/combat/combat_records.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/world/world_records.h"

// The pilot's locomotion as the fight reads it: where the move of this tick began and on which
// tick, the move's velocity and turn rate, the time in the air and the dash's clock.
struct PilotLocoReads {
  vec3 previous_pos;
  u32 previous_pos_tick;
  vec3 move_velocity;
  f32 turn_rate;
  f32 air_time;
  f32 dash_timer;
};
// The pilot's facing and right axes.
struct PilotAxes {
  vec3 pilot_forward;
  vec3 pilot_right;
};

// ---- targeting ------------------------------------------------------------------------------
vec3* boss_shot_endpoint(vec3* out, const KsCity* city, vec3 from, vec3 to);
vec3* pilot_predicted_position(vec3* out, vec3 pilot_position, const PilotLocoReads& loco, u32 mode, f32 lead);

// ---- damage and hit-stop --------------------------------------------------------------------
// What a hit on a hunter or on the pilot frame writes, with the style meter a dodged hit
// advances: the damage, overdrive, the break's point and flash, pilot hit, invulnerability and
// knockback, the overheat lock, style and score groups, and the run's hull, boost, heat, event
// bits and hit serial and level (top-level fields).
struct HitGroups {
  KsDamage& damage;
  KsOverdrive& overdrive;
  KsBreakEvent& break_event;
  KsPilotHit& pilot_hit;
  KsYardContact& yard;
  KsOverheat& overheat;
  KsSurvivalScore& scoring;
  KsKillResults& results;
  KsStyle& style;
  f32& hull;
  f32& boost;
  f32& heat;
  u32& run_events;
  u32& hit_serial;
  u32& hit_level;
};
// What a hit reads: the tick, the run's mode, difficulty, kit, stress and frame class, the
// modules, the pilot's place, axes and locomotion (its dash), and the side of the current swing.
struct HitReads {
  u32 tick;
  u32 mode;
  u32 difficulty;
  u32 kit;
  u32 stress;
  u32 frame_class;
  const u32 (&module_levels)[MODULE_COUNT];
  vec3 pilot_position;
  PilotAxes motion;
  PilotLocoReads loco;
  u32 second_swing;  // sword.second_swing
};

// A boss piece burst at point: the break's event point.
void break_event_mark(KsBreakEvent* event, vec3 point);
void pilot_take_damage(const HitGroups& out, const HitReads& in, f32 damage, vec3 direction);
// One tick off the invulnerability after a hit on the pilot.
void pilot_hit_count_down(KsPilotHit* hit);
// What a hit-stop request reads: the tick, the side of the current swing, and the pilot's place
// and right axis.
struct HitStopReads {
  u32 tick;
  u32 second_swing;
  vec3 pilot_position;
  vec3 pilot_right;
};

// A hit-stop of the given level at point: the run's hit serial and level (top-level fields) and
// the damage group's strength and side. A weaker request within 6 ticks of a stronger one is
// dropped.
void hit_stop_request(u32* hit_serial, u32* hit_level, KsDamage* damage, const HitStopReads& reads, u32 level,
                      vec3 point, f32 strength);
// What the blade's arc reads: the sword's swing phase, slash, piston thrust, dash slash and side,
// whether the swing chains off a kick, the tick of the pilot's fall and the pilot's axes.
struct BladeArcReads {
  f32 swing_phase;
  u32 slash_tick;
  u32 piston_tick;
  vec3 piston_dir;
  u32 dash_slash;
  u32 second_swing;
  u32 dash_slash_chain;
  u32 fall_tick;     // motion.fall_tick
  PilotAxes axes;    // motion's axes
};
// Whether offset (from the pilot) lies in the blade's swing arc, or in the piston thrust's reach,
// this tick.
u32 blade_arc_contains(const BladeArcReads& blade, vec3 offset);
// 1 when the incoming hunter strike (due on strike_tick at strike_position) is due in 1..43 ticks
// and the pilot stands within 7 m of its point.
u32 strike_due_near(u32 strike_tick, vec3 strike_position, vec3 pilot_position, u32 tick);

// ---- hit tests of attacks against the pilot, and the boss's target points ---------------------
// The pilot as the hit tests read it: where it stands now, and the locomotion's record of where
// the move of this tick began.
struct PilotTrack {
  vec3 position;
  PilotLocoReads loco;
  u32 tick;
};

// A vertical blast column at centre, from 0.25 m below it up to centre.y + height, against the
// pilot's path of the tick. city may be null (no cover checks).
u32 attack_sphere_hits_pilot(const PilotTrack& pilot, const KsCity* city, vec3 centre, f32 radius, f32 height);
// An attack capsule from a0..b0 at the start of the tick to a1..b1 at its end against the
// pilot's moving body capsule.
u32 attack_segment_hits_pilot(const PilotTrack& pilot, const KsCity* city, vec3 a0, vec3 b0, vec3 a1, vec3 b1,
                              f32 radius, vec3* contact);
// Two capsules over one tick: A's ends move from (a0, a1) to (a0_end, a1_end), B moves by
// b_move. 1 on contact, with A's contact point written to contact when given.
u32 swept_hit_test(const KsCity* city, vec3 a0, vec3 a1, vec3 a0_end, vec3 a1_end, f32 radius_a,
                   vec3 b0, vec3 b1, vec3 b_move, f32 radius_b, vec3* contact);
// The boss attack the hit test reads: the attack cycle's kind, aim, origin and end, and whether
// the Behemoth fires its shoulder shots, with their ends.
struct BossAttackShape {
  u32 attack_kind;
  vec3 attack_aim;
  vec3 attack_origin;
  vec3 attack_end;
  u32 air_volley;             // behemoth.air_volley
  vec3 side_shot_end_left;    // behemoth.side_shot_end_left
  vec3 side_shot_end_right;   // behemoth.side_shot_end_right
};
// The current Behemoth or Vazer Ovovezaru attack (the boss's kind, phase and heading, and the
// attack's shape) against the pilot; contact starts as the aim.
u32 boss_attack_hits_pilot(const PilotTrack& pilot, u32 boss_kind, u32 boss_phase, f32 boss_yaw,
                           const BossAttackShape& attack, const KsCity* city, vec3* contact);
// The pilot's path over this tick: from where the move of this tick began to where it is now.
void boss_pilot_path(vec3 pilot_position, const PilotLocoReads& loco, u32 tick, vec3* p0, vec3* p1);
// Whether weak point node 0..2 can be hit: unbroken (the attack cycle's node hit points), the boss
// not staggered, and for the Brood Empress the chambers her phase and the chamber clock open.
u32 boss_node_exposed(const f32 (&node_hp)[3], u32 boss_kind, u32 boss_phase, f32 boss_stagger, f32 chamber_clock,
                      u32 node);

// The Vazer Ovovezaru's five body segments as the boss's points read them (segment 0 is the
// head): each segment's place and turn, copied from the bosses' segments where a body is taken.
struct StormSegments {
  vec3 position[5];
  quat rotation[5];
};

// The boss's body as its points read it: the boss's kind, place and heading (top-level fields of
// the run), the attack cycle's bob, crouch and node fade, and the Vazer Ovovezaru's segments.
struct BossBody {
  u32 kind;
  vec3 position;
  f32 yaw;
  f32 boss_bob;                        // attack.boss_bob
  f32 boss_crouch;                     // attack.boss_crouch
  const f32 (&node_fade)[3];           // attack.node_fade
  StormSegments storm;                 // boss_fronts.storm_parts' places and turns
};

vec3 boss_core_point(const BossBody& body);
// 14·side metres along the boss's body x axis, turned by its yaw; y 0.
vec3 boss_side_offset(f32 yaw, f32 side);
// A point of the boss body frame (x right, y up, z back) in the world.
vec3 boss_body_point(vec3 position, f32 yaw, vec3 p);
// A point of the Brood Empress's body frame, her height scaled by her crouch.
vec3 empress_body_point(const BossBody& body, vec3 p);
// World position of weak-point node 0..2 (target slots 32..34).
vec3 boss_hardpoint(const BossBody& body, u32 node);
// A point given in the frame of the Vazer Ovovezaru's body segment n.
vec3 storm_part_point(const StormSegments& storm, u32 n, vec3 p);

// The overheat lock on (1) or off (0).
void overheat_set(KsOverheat* overheat, u32 on);
// Lifts the overheat lock once the heat has cooled to 55 or below.
void overheat_cool(KsOverheat* overheat, f32 heat);

// Charges the overdrive by the damage dealt (and 15 for a bonus) while it is not running or full.
void overdrive_charge(KsOverdrive* overdrive, u32 tick, f32 amount, u32 bonus);
void kill_tally_add(KillTally* tally, const KsEnemy* hunter);
// The weight, champion and guard counts of a hunter of this kind, without its brood mark.
void kill_tally_add_kind(KillTally* tally, u32 kind);
// A style action of the given bit landed (campaign and survival only).
void style_meter(const HitGroups& out, const HitReads& in, u32 event);
