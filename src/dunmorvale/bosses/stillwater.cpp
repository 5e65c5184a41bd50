// Stillwater: how a Regent-rigged fighter meets the pilot's blade (block, parry, stagger,
// counter), the prompt a parry opens, and the learning that the profile keeps.
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/regent.h"
#include "lib/log.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/modes/progression.h"

namespace {

// Both bits must be set to count as learned, so the tests below compare the masked value with the
// whole mask.
constexpr u32 kLearnedBits = 3u << 26;

// The pilot's blade of the current swing.
void pilot_blade(const StillwaterReads& in, vec3* base, vec3* tip) {
  MechPose pose;
  mech_base_pose_now(&pose, in.pose);
  const BladePose blade = blade_pose(in.pose, pose, 0.75f - in.swing_phase);
  *base = blade.right_grip;
  *tip = blade.right_grip + blade.dir * blade.length;
}

void react(RegentRig* rig, i32 kind) {
  rig->reaction_kind = kind;
  rig->reaction_timer = 0.32f;
  rig->recover_lock = 0.0f;
}

// A later hit in the same tick reads this tick and kind to learn whether a parry is already on
// record.
void record(const StillwaterGroups& out, const StillwaterReads& in, u32 kind, vec3 point, RegentVariant v) {
  out.stillwater.reaction_point = point;
  out.stillwater.reaction_tick = in.tick;
  out.stillwater.reaction_kind = kind;
  out.stillwater.reaction_warden = v != 0 ? 1u : 0u;
}

}  // namespace

// Chooses its method from rig->reaction_kind, so react() must run first. A stagger or counter uses
// the strike's contact, or a point near the body if that is all zero. Other reactions use a point
// between the fighters and also store it in rig->aim_point.
vec3 stillwater_clash_point(const StillwaterReads& in, RegentRig* rig, vec3 body, RegentVariant v) {
  const vec3 pilot = in.pilot_position;
  vec3 base, tip;
  if (rig->reaction_kind == REACTION_STAGGER || rig->reaction_kind == REACTION_COUNTER) {
    const vec3 c = rig->strike_contact;
    if (c.x != 0.0f || c.y != 0.0f || c.z != 0.0f) return c;
    RegentPose pose;
    regent_rig_pose(&pose, rig, body, v, in.tick, 0.0f);
    pilot_blade(in, &base, &tip);
    const vec3 low = body + (pose.pelvis - body) * 0.56f;
    vec3 on_blade, on_body;
    segment_closest_points(base, tip, low, pose.neck, &on_blade, &on_body);
    const f32 gap = length(on_blade - on_body);
    // At scale 1 a gap of 2.9 gives a point halfway to the blade, and a gap of 1 gives the blade
    // itself. The 0.01 floor avoids a division by zero when they touch.
    return on_body + (on_blade - on_body) * minf(1.0f, 1.45f * pose.scale / maxf(gap, 0.01f));
  }
  const vec3 flat{body.x - pilot.x, 0.0f, body.z - pilot.z};
  const f32 dist = length(flat);
  const vec3 dir = flat * (1.0f / maxf(dist, 0.01f));
  const f32 along = minf((v == 0 ? 0.56f : 0.63f) * dist, 11.7f);
  vec3 p = pilot + dir * along;
  p.y = 0.5f * (pilot.y + body.y) + (v == 0 ? 9.35f : 5.7f);
  pilot_blade(in, &base, &tip);
  vec3 near_blade, unused;
  // Passing p for both ends turns the second segment into a point, so near_blade is the spot on
  // the blade closest to p.
  segment_closest_points(base, tip, p, p, &near_blade, &unused);
  const vec3 across{dir.z, 0.0f, -dir.x};
  const f32 side = dot(near_blade - p, across);
  p += across * clampf(0.38f * side, -1.2f, 1.2f);
  rig->aim_point = p;
  return p;
}

// The order of the cases decides the outcome: a prompt in state 2, then phase 4, the parry window,
// the stagger, and last a plain or blocked hit. An open window therefore wins over a prompt in
// state 1.
f32 stillwater_step(const StillwaterGroups& out, const StillwaterReads& in, StillwaterResult* result, RegentRig* rig,
                    vec3 body, RegentVariant v) {
  const u32 tick = in.tick, s = in.slash_tick;
  rig->parried_slash = s;
  rig->guard_timer = 0.25f;

  u32 S = 0;
  const vec3 off = body - out.stillwater.prompt_point;
  // One slash can use a prompt only once: if the slash of tick 100 uses it at tick 104, its next
  // hit fails because 104 is not below 100. The body must also be within 3 units of the prompt's
  // point.
  if (s != 0 && in.prompt_slash_tick == s && in.prompt_state != 0 && out.stillwater.prompt_used_tick < s &&
      dot(off, off) <= 9.0f)
    S = in.prompt_state;
  if (S != 0) {
    out.stillwater.prompt_used_tick = tick;
    if (S == 1 && (out.profile.modules_high & kLearnedBits) != kLearnedBits) {
      profile_modules_learn(&out.profile, kLearnedBits);
      out.profile_dirty = 1;
      out.stillwater.learned_tick = tick;
      QN_LOG_INFO("dunmorvale", "KS Stillwater learned tick %", tick);
    }
  }
  rig->aim_point = vec3{0.0f, 0.0f, 0.0f};
  // Taken before this hit writes anything. Once a parry is recorded, further hits in the tick
  // still change their rig but leave the shared record and duel events alone.
  const bool recorded = out.stillwater.reaction_tick == tick && out.stillwater.reaction_kind == REACTION_PARRY;

  if (S == 2) {
    react(rig, 64);
    const vec3 p = stillwater_clash_point(in, rig, body, v);
    if (!recorded) {
      out.duel.duel_events |= 0x40u;
      out.duel.duel_event_point = p;
      out.duel.duel_event_warden = v != 0 ? 1u : 0u;
      record(out, in, 64, p, v);
    }
    return 6.0f;
  }
  if (rig->attack_phase == 4) return 2.0f;

  const u32 phase = rig->attack_phase;
  // Covers the end of phase 1 and the start of phase 2. With a phase 2 of 0.28 seconds, its first
  // 0.11 seconds count.
  const bool window = rig->attack_kind <= REGENT_ECHO && rig->strike_landed == 0 &&
                      ((phase == 1 && rig->phase_left <= 0.16f) || (phase == 2 && rig->phase_left > 0.17f));
  if (window) {
    out.stillwater.parries++;
    out.stillwater.parry_tick = tick;
    out.stillwater.parry_slash_tick = s;
    // The prompt opens only for a pilot on foot: not stomping and not hovering.
    if (in.boss_kind == BOSS_REGENT && in.sword_drawn && in.dash_timer <= 0.52f && !in.stomping && !in.hover_active &&
        s != 0) {
      out.stillwater.prompt_point = body;
      out.prompt_tick = tick;
      *result = StillwaterResult{.counter = 1, .counter_tick = 0};
      out.prompt_direction = in.pilot_right * (in.controls.move_x < -0.1f ? -1.0f : 1.0f);
    }
    // With the chain cleared and phase 3 running, a variant 0 rig is no longer guarded against the
    // next hit.
    rig->chain_count = 0;
    rig->attack_phase = 3;
    rig->phase_length = rig->phase_left = 1.18f;
    react(rig, 8);
    // The blade's pose at the clash reads the prompt just opened.
    StillwaterReads at = in;
    at.pose.shared.prompt_tick = out.prompt_tick;
    at.pose.shared.prompt_direction = out.prompt_direction;
    const vec3 p = stillwater_clash_point(at, rig, body, v);
    if (!recorded) {
      out.stillwater.parry_point = p;
      out.stillwater.parry_heading = in.pilot_forward;
      record(out, in, 8, p, v);
    }
    rig->hits_taken++;
    return 2.0f;
  }

  const bool guarded = v == 0 && (phase <= 1 || rig->chain_count != 0);
  // A variant 0 rig with four hits counted staggers on the fifth unguarded one, other variants on
  // the third. State 1 staggers even through a guard.
  if (S == 1 || (!guarded && rig->hits_taken + 1 >= (v == 0 ? 5u : 3u))) {
    rig->since_power = 0;
    rig->hits_taken = 0;
    rig->chain_count = 0;
    rig->attack_phase = 4;
    rig->phase_length = rig->phase_left = 2.2f;
    if (in.boss_kind == BOSS_REGENT && (out.profile.modules_high & kLearnedBits) == kLearnedBits) {
      *result = StillwaterResult{.counter = 1, .counter_tick = tick};
      out.stillwater.prompt_point = body;
    }
    react(rig, 16);
    const vec3 p = stillwater_clash_point(in, rig, body, v);
    if (!recorded) {
      out.duel.duel_events |= 0x10u;
      out.duel.duel_event_point = p;
      out.duel.duel_event_warden = v != 0 ? 1u : 0u;
      record(out, in, 16, p, v);
    }
    return 3.0f;
  }
  if (!guarded) {
    rig->hits_taken++;
    // Variants other than 0 can get past this line in phases 0 and 1: their hit is counted, yet it
    // still ends as a block.
    if (phase >= 2) return 1.6f;
  }
  out.stillwater.blocks++;
  react(rig, 4);
  const vec3 p = stillwater_clash_point(in, rig, body, v);
  if (!recorded) record(out, in, 4, p, v);
  return 0.55f;
}

// The hunter pass's call for a warden hit by the blade.
f32 stillwater_step(const StillwaterGroups& out, const StillwaterReads& in, StillwaterResult* result, KsEnemy* hunter) {
  const RegentVariant v = hunter->rig_variant > 2 ? 2u : hunter->rig_variant;
  return stillwater_step(out, in, result, regent_enemy_rig(hunter), hunter->position, v);
}
