// The pilot frame's movement for one live tick: dash, skate, jump, lift and hover, kick,
// stomp and plunge, gravity and velocity, the city move, boost, action cues and pose inputs.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/pilot/pilot_pose_groups.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/weapons/weapons_marks.h"

namespace {

void log_tick(const char* text, u32 tick) { QN_LOG_INFO("dunmorvale", text, tick); }

// True when nothing solid lies within `depth` metres straight below the frame.
bool clear_below(const KsCity* city, vec3 p, f32 depth) {
  // The probe asks the city only. Both callers also require a height of at least 4.0, so the
  // ground plane is no nearer than the probe's end.
  return city_line_of_fire(city, p, vec3{0.0f, -depth, 0.0f}) == 1.0f;
}

// A damped spring (ratio 0.72) advanced exactly over one tick toward its target.
void spring_step(f32* x, f32* v, f32 target, f32 omega) {
  // Uses the closed solution of the damped oscillator instead of small integration steps, so the
  // result does not depend on how stiff the spring is. omega must be above zero, since wd is a
  // divisor.
  const f32 zeta = 0.72f;
  f32 y0 = *x - target, v0 = *v;
  f32 wd = omega * sqrtf(1.0f - zeta * zeta);
  f32 decay = expf(-zeta * omega * kTickSeconds);
  // A is the starting offset, and B is picked so that the curve starts with velocity v0. Both are
  // taken from the old values before *x and *v are overwritten.
  f32 A = y0, B = (v0 + zeta * omega * y0) / wd;
  f32 c = cosf(wd * kTickSeconds), s = sinf(wd * kTickSeconds);
  *x = target + decay * (A * c + B * s);
  *v = decay * ((B * wd - zeta * omega * A) * c - (A * wd + zeta * omega * B) * s);
}

}  // namespace

// A press counts while it is fresh or still buffered, but the previous swing must be all but over
// and the sword more than half drawn. begin_tick asks this before it advances the tick.
u32 slash_start_due(const KsSword& sword, const KsPilotMotion& motion, const KsPilotShared& shared, const KsControls& controls) {
  return sword.swing_phase <= 0.034f && motion.sword_blend > 0.5f && (shared.slash_buffer > 0.0f || controls.slash_pressed);
}

// Returns 1 when it has overwritten the horizontal velocity for this tick. forced_moves keeps the
// old values and travel restores them, so a caller must not drop that result. The recoil comes
// first, and a tick on which it pushes leaves the lunge untouched.
u32 pilot_recoil_and_lunge(KsSword& sword, KsPilotShared& shared, vec3* pilot_velocity, const KsControls& controls,
                           const KsPilotHit& pilot_hit, const KsPilotMotion& motion, const KsLocomotion& loco,
                           vec3 pilot_position, u32 kick_slash_tick, u32 tick, u32 mode) {
  const KsControls* c = &controls;
  // Piston recoil.
  if (sword.piston_recoil && sword.slash_tick == sword.piston_tick) {
    u32 n = tick - sword.piston_tick;
    // The recoil holds only while the pilot stands still on the ground and does nothing else.
    // Movement, venting, a weapon toggle since the strike, a hit or a turn away from the strike
    // direction cancels it for good.
    bool ok = n <= 29 && !motion.hover_active && !motion.stomping && !motion.skating && loco.dash_timer <= 0.52f &&
              pilot_position.y <= 0.1f && pilot_hit.invulnerable_time <= 0.0f && shared.vent_timer <= 0.0f &&
              !c->vent_pressed && (c->move_x * c->move_x + c->move_y * c->move_y) <= 0.01f &&
              shared.sword_toggle_tick < sword.piston_tick && shared.sunbreak_toggle_tick < sword.piston_tick &&
              (sword.sword_drawn || !c->aim) && dot(sword.piston_dir, motion.pilot_forward) >= 0.8f;
    if (!ok) {
      sword_piston_recoil_cancel(sword);
    } else if (n >= 19) {
      // Each tick gets the difference between two neighbouring points of one ramp, so the pushes
      // of ticks 19 to 29 add up to the whole ramp. The total backward travel is 150 /
      // kTicksPerSecond, whatever the ramp's shape.
      f32 k = -150.0f * (sat_s(((f32)n - 18.0f) / 11.0f) - sat_s(((f32)n - 19.0f) / 11.0f));
      pilot_velocity->x = k * sword.piston_dir.x;
      pilot_velocity->z = k * sword.piston_dir.z;
      return 1;
    }
  }
  // Lock-on lunge.
  if (shared.lunge_active) {
    u32 n = tick - sword.lunge_tick;
    vec3 to_target = shared.lunge_target - pilot_position;
    f32 along = dot(to_target, shared.lunge_dir);
    // Any failed condition ends the lunge below. Requiring along >= 8.03 also keeps the upper
    // clamp bound, along - 8.0, above zero.
    if (n <= 11 && lunge_gate(controls, sword, pilot_motion_reads(motion, loco), kick_slash_tick, tick, pilot_position.y, mode) &&
        sword.slash_tick == sword.lunge_tick && along >= 8.03f && dot(shared.lunge_dir, motion.pilot_forward) >= 0.67f) {
      // The step is the planned progress minus the progress really made, so ground lost on one
      // tick is caught up on the next. With distance 20, at n = 11 and 18.5 covered, the step is
      // 1.5. The clamp limits a tick to 2.95 and stops 8.0 short of the target.
      f32 step = sat_s((f32)n / 11.0f) * shared.lunge_distance - dot(pilot_position - shared.lunge_start, shared.lunge_dir);
      step = clampf(step, 0.0f, minf(along - 8.0f, 2.95f));
      pilot_velocity->x = shared.lunge_dir.x * step * kTicksPerSecond;
      pilot_velocity->z = shared.lunge_dir.z * step * kTicksPerSecond;
      return 1;
    }
    lunge_end(shared);
  }
  return 0;
}

namespace {

// What one tick's movement steps hand on to each other.
struct MoveTick {
  u32 tick;
  // Yaw before look input and automatic turn; its difference from the final yaw drives the torso
  // lead, the sway and the feet.
  f32 yaw_before;
  vec3 velocity_before;
  f32 gait_before;
  vec3 fwd, right;
  vec3 m;  // the stick's move vector in the world
  // Squared length of m, at most about 1 because move_vector shortens longer vectors. Thresholds
  // on it are squares: 0.04 means a stick of 0.2.
  f32 m2;
  f32 t_c;  // ticks since the kick slash began (1000 without one)
  bool kick_slash;
  bool fresh;  // the first part of a dash
  bool skating;
  bool stop;  // the kick slash's closing stop
  // Also set when the piston recoil moved the frame, not only for a lunge.
  bool moved_by_lunge;
  bool side_step;
  // The ordinary velocity, saved by forced_moves and put back by travel after a forced move.
  f32 vx_before_lunge, vz_before_lunge;
  // Falling speed before collision. landing needs it because the move may already have zeroed the
  // velocity.
  f32 vy_before_move;
  f32 dx, dz, moved;
  // No lunge, kick slash, hover, fast dash, skate or vertical motion; set in pose_inputs and read
  // by the foot and lean steps after it.
  bool quiet;
  bool walking;
};

// The pose reads with the pilot's values as the move has left them so far.
PilotPoseReads pose_now(const LocomotionGroups& g, const LocomotionReads& in) {
  // Starts from the caller's snapshot and replaces the groups this tick changes. The result is a
  // copy, so it has to be built again after further changes; this is why each pose step calls it
  // anew.
  PilotPoseReads r = in.pose;
  r.motion = motion_pose_reads(g.motion);
  r.loco = loco_pose_reads(g.loco);
  r.camera = camera_pose_reads(g.camera);
  r.sword = sword_pose_reads(g.sword);
  r.shared = shared_pose_reads(g.shared);
  r.kick_slash = kick_slash_pose_reads(g.kick_slash);
  r.weapons = weapons_pose_reads(g.weapons);
  r.gun = gun_pose_reads(g.gun);
  r.results = results_pose_reads(g.results);
  r.tick = *g.tick;
  r.mission_time = *g.mission_time;
  r.pilot_position = *g.pilot_position;
  r.pilot_velocity = *g.pilot_velocity;
  r.pilot_yaw = *g.pilot_yaw;
  r.pilot_pitch = *g.pilot_pitch;
  r.fire_held = in.controls.fire_held;
  return r;
}

// The slash about to start, the tick and the clock, the Gauntlet card and the sword blends.
void begin_tick(const LocomotionGroups& g, const LocomotionReads& in, const KsControls* c) {
  // The capture comes before the tick and the sword blends advance, so the slash starts from the
  // pose of the tick just finished.
  if (slash_start_due(g.sword, g.motion, g.shared, *c)) {
    MechPose pose;
    const PilotPoseReads reads = pose_now(g, in);
    mech_base_pose_now(&pose, reads);
    slash_start_capture(g.sword, pose, blade_pose(reads, pose, 0.75f - g.sword.swing_phase), *g.tick);
  }
  *g.tick += 1;
  *g.mission_time = (f32)*g.tick * kTickSeconds;
  gauntlet_card_fade(&g.results, in.controls, *g.tick, in.stage_tick);
  // The sword takes 15 ticks to blend in from 0 and 12 to blend out from 1. clamp01 absorbs the
  // overshoot of the last step.
  g.motion.sword_blend = clamp01(g.motion.sword_blend + (g.sword.sword_drawn ? 0.069f : -0.086f));
  g.motion.sword_hover_weight = clamp01(g.motion.sword_hover_weight + (g.sword.sword_drawn && c->hover_held ? 0.15f : -0.11f));
}

// Look and facing, then the body basis; the look input is used up.
// The point the aim's automatic turn heads for: a part boss's first exposed weak point (its core
// without one), any other boss's position.
vec3 boss_turn_target(const LocomotionReads& in) {
  const u32 kind = in.boss_kind;
  if (!(kind == BOSS_STORM || kind == BOSS_EMPRESS || kind == BOSS_REGENT)) return in.boss_position;
  const BossBody body{.kind = kind, .position = in.boss_position, .yaw = in.boss_yaw, .boss_bob = in.attack.boss_bob,
                      .boss_crouch = in.attack.boss_crouch, .node_fade = in.attack.node_fade,
                      .storm = storm_segments(in.fronts.storm_parts)};
  // Nodes are tried in index order, so the target moves on to the next one only when the earlier
  // ones are no longer exposed.
  for (u32 i = 0; i < 3; i++) {
    if (boss_node_exposed(in.attack.node_hp, kind, in.boss_phase, in.boss_stagger, in.chamber_clock, i))
      return boss_hardpoint(body, i);
  }
  return boss_core_point(body);
}

void face(const LocomotionGroups& g, const LocomotionReads& in, const KsControls* c, MoveTick* t) {
  // Repeats the aim, phase and hull tests of auto_turn, so the hardpoints are worked out only when
  // the turn may use them. Otherwise the position passed along goes unread there.
  const bool boss_turn = c->aim && in.boss_phase != 0 && in.attack.boss_hull > 0.0f;
  pilot_look_step(g.camera, g.motion, g.pilot_yaw, g.pilot_pitch, *c,
                  LookReads{.tick = *g.tick,
                            .stage_tick = in.stage_tick,
                            .boss_kind = in.boss_kind,
                            .boss_phase = in.boss_phase,
                            .boss_hull = in.attack.boss_hull,
                            .boss_turn_target = boss_turn ? boss_turn_target(in) : in.boss_position,
                            .camera_clear = *g.camera_clear,
                            .pilot_position = *g.pilot_position,
                            .lunge_active = g.shared.lunge_active,
                            .lunge_target = g.shared.lunge_target,
                            .has_aim_target = g.gun.has_aim_target,
                            .aim_target_point = g.gun.aim_target_point,
                            .sword_drawn = g.sword.sword_drawn,
                            .swing_phase = g.sword.swing_phase,
                            .dash_envelope = dash_envelope(g.kick_slash.kick_slash_tick, g.kick_slash.kick_slash_turn, in.frame_class, *g.tick)},
                  t->yaw_before);
  const f32 yaw = *g.pilot_yaw;
  // The basis must follow the look step, because all later movement uses it. At yaw 0 forward is
  // +z and right is -x, and a growing yaw turns the frame toward +x.
  g.motion.pilot_forward = vec3{sinf(yaw), 0.0f, cosf(yaw)};
  g.motion.pilot_right = vec3{-cosf(yaw), 0.0f, sinf(yaw)};
  t->fwd = g.motion.pilot_forward;
  t->right = g.motion.pilot_right;
}

// The move vector, with circle strafing around an arena boss.
void move_vector(const LocomotionGroups& g, const LocomotionReads& in, const KsControls* c, MoveTick* t) {
  const f32 yaw = *g.pilot_yaw;
  vec3 m = t->fwd * c->move_y + t->right * c->move_x;
  const vec3 p = *g.pilot_position;
  f32 r2 = p.x * p.x + p.z * p.z;
  bool boss = in.boss_kind == BOSS_STORM || in.boss_kind == BOSS_EMPRESS ||
              (in.boss_kind == BOSS_BEHEMOTH && in.boss_phase != 0);
  // Strafing circles the world origin. It needs a nearly pure sideways stick and a radius above 42
  // (1764 is 42 squared), which also keeps the divisions by r well away from zero.
  if (boss && c->aim && g.camera.manual_look_timer == 0.0f && fabsf(c->move_y) < 0.05f && r2 > 1764.0f) {
    f32 r = sqrtf(r2);
    // True when the frame faces the centre to within about 58 degrees, the angle whose cosine is
    // 0.53.
    if (-(p.x * sinf(yaw) + p.z * cosf(yaw)) > 0.53f * r) {
      f32 f = g.motion.hover_active ? 2.72f : 1.29f;
      vec3 inward{-p.x / r, 0.0f, -p.z / r}, tangent{p.z / r, 0.0f, -p.x / r};
      // Moving along a tangent would drift outward, so a small inward part is added that shrinks
      // with the radius. On foot at r = 50 and full stick it is 1.29 / 50, about 0.026.
      m = inward * (c->move_y + fabsf(c->move_x) * f / r) + tangent * c->move_x;
    }
  }
  // Only vectors longer than 1 are normalised, so a half-pushed stick still gives a slower walk.
  if (dot(m, m) > 1.0f) m = normalize_or_zero(m);
  t->m = m;
  t->m2 = dot(m, m);
}

// The dash timer, the kick slash's start and steering, the dash buffer and the thruster cooldown.
void count_timers(const LocomotionGroups& g, const LocomotionReads& in, KsCity* city, const KsControls* c, PressHandback* p,
                  MoveTick* t) {
  // The first part of a dash, above 0.52, runs in real time; the tail loses 0.0248333 a tick and
  // lasts 21 ticks at most.
  g.loco.dash_timer = maxf(g.loco.dash_timer - (g.loco.dash_timer > 0.52f ? kTickSeconds : 0.0248333f), 0.0f);
  const WeaponMoves kick_moves =
      kick_slash_start(g.kick_slash, g.shots, g.weapons, g.shared, in.controls, g.boost, g.heat,
                       KickSlashStartReads{.tick = *g.tick,
                                           .mode = in.mode,
                                           .boss_phase = in.boss_phase,
                                           .entrance_time = in.entrance_time,
                                           .boost_economy_level = in.module_levels[MODULE_BOOST_ECONOMY],
                                           .pilot_height = g.pilot_position->y,
                                           .swing_phase = g.sword.swing_phase,
                                           .move = pilot_motion_reads(g.motion, g.loco),
                                           .overheated = g.overheat.overheated});
  // The kick slash may start its own dash here, so its moves and presses are applied before the
  // dash buffer and the states below are worked out.
  pilot_apply_weapon_moves(g.loco, g.motion, kick_moves);
  press_merge(p, kick_moves.presses);
  kick_slash_steer(g.kick_slash, in.controls, *p,
                   KickSlashSteerReads{.tick = *g.tick,
                                       .pilot_position = *g.pilot_position,
                                       .pilot_forward = g.motion.pilot_forward,
                                       .pilot_right = g.motion.pilot_right,
                                       .has_aim_target = g.gun.has_aim_target,
                                       .aim_target_point = g.gun.aim_target_point,
                                       .manual_look_timer = g.camera.manual_look_timer,
                                       .sword_drawn = g.sword.sword_drawn,
                                       .shock_centre = g.shots.shock_centre,
                                       .shock_start_tick = g.shots.shock_start_tick},
                   city);
  // A press stays good for 0.112 seconds, so a dash asked for slightly too early still starts when
  // the conditions allow it.
  g.loco.dash_buffer = press_now(*c, *p, PRESS_DASH) ? 0.112f : maxf(g.loco.dash_buffer - kTickSeconds, 0.0f);
  g.loco.thruster_cooldown -= kTickSeconds;
  // The chain flag clears only once the timer has run out, which allows one chained dash per dash.
  if (g.loco.dash_timer <= 0.0f) g.loco.dash_chained = 0;
  t->tick = *g.tick;
  // The difference is taken in unsigned ticks before it becomes a float, which keeps it exact at
  // high tick counts. The 1000 lies beyond the tests against 32, 42 and 54, so it reads as long
  // finished.
  t->t_c = g.kick_slash.kick_slash_tick ? (f32)(u32)(t->tick - g.kick_slash.kick_slash_tick) : 1000.0f;
  t->kick_slash = g.kick_slash.kick_slash_tick != 0 && t->t_c < 32.0f;
}

// A buffered dash, or a chained one on the light frame; it heats the frame under one directive.
void dash(const LocomotionGroups& g, const LocomotionReads& in, PressHandback* p, const MoveTick& t) {
  // Each module level takes 1.76 off the cost; level 3 gives 22 - 5.28 = 16.72.
  const f32 dash_cost = 22.0f - 1.76f * (f32)in.module_levels[MODULE_BOOST_ECONOMY];
  // The light frame may chain only in the tail of a dash, when the timer is above 0 and no higher
  // than 0.52.
  bool chain = in.frame_class == 1 && !g.loco.dash_chained && g.loco.dash_timer > 0.0f && g.loco.dash_timer <= 0.52f &&
               !t.kick_slash;
  if (!g.motion.stomping && g.loco.dash_buffer > 0.0f && *g.boost >= dash_cost && (g.loco.dash_timer <= 0.0f || chain)) {
    if (chain) {
      g.loco.action_events |= 0x2u;
      g.loco.dash_chained = 1;
      g.loco.dash_chain_tick = t.tick;
    }
    *g.boost -= dash_cost;
    // Emptying the buffer keeps one press from starting a second dash.
    g.loco.dash_buffer = 0.0f;
    // Holds back the boost refill in city_move, which waits until this has counted down to zero.
    g.loco.thruster_cooldown = 0.6f;
    g.loco.dash_timer = 0.8f;
    if (in.mode == RUN_CAMPAIGN && in.screen != SCREEN_RANK_UP && in.screen != SCREEN_BOSS_DOWN && in.screen != SCREEN_RESULT &&
        (in.directive_set & 4u)) {
      *g.heat = minf(*g.heat + 24.0f, 100.0f);
      // minf returns exactly 100 at the cap, so the comparison catches every overshoot: 80 + 24
      // becomes 100 and overheats.
      if (*g.heat >= 100.0f) overheat_set(&g.overheat, 1);
      heat_hold_at_least(g.shared, 0.58f);
    }
    g.motion.dash_dir = t.m2 > 0.01f ? normalize_or_zero(t.m) : t.fwd;
    *g.run_events |= KS_EVENT_LAUNCH;
  }
  // The press is used up even if no dash started, since dash_buffer already remembers it.
  press_take(p, PRESS_DASH);
}

// A jump from the ground.
void jump(const LocomotionGroups& g, const KsControls* c, PressHandback* p, const MoveTick& t) {
  // Standing on a roof counts as ground through the grounded flag, as the height is not zero
  // there. With hover held, the press does not jump.
  if (press_now(*c, *p, PRESS_LIFT) && (g.pilot_position->y == 0.0f || g.loco.grounded) && !g.motion.stomping && !c->hover_held &&
      !t.kick_slash && *g.boost > 0.0f && !g.loco.boost_exhausted) {
    *g.run_events |= KS_EVENT_LAUNCH;
    g.loco.jump_tick = t.tick;
    g.loco.jump_active = 1;
    g.pilot_velocity->y = 32.0f;
    log_tick("KS jump tick %", t.tick);
  }
  // Taken whether or not a jump began. Holding the key is a separate input, HOLD_LIFT, and still
  // works for lift.
  press_take(p, PRESS_LIFT);
}

// The kick press is buffered; it becomes a stomp in the air or a kick on the ground.
void kick_or_stomp(const LocomotionGroups& g, const LocomotionReads& in, const KsCity* city, const KsControls* c,
                   PressHandback* p, const MoveTick& t) {
  const u32 tick = t.tick;
  const vec3 pos = *g.pilot_position;
  if (press_now(*c, *p, PRESS_KICK)) {
    // The press stays valid through tick + 10. A kick pressed in the air too low for a stomp can
    // therefore still come out as a ground kick after landing.
    g.loco.kick_buffer_until = tick + 10;
    press_take(p, PRESS_KICK);
  }
  const u32 slash = press_now(*c, *p, PRESS_SLASH);
  // jump_active counts as airborne by itself because on the jump's first tick the frame has not
  // yet left the ground.
  const bool airborne = g.loco.jump_active || (!g.loco.grounded && pos.y > 0.1f);
  if (airborne || g.loco.dash_timer > 0.52f || slash || g.sword.swing_phase > 0.2f) g.motion.kick_tick = 0;
  if (g.loco.kick_buffer_until >= tick && !g.motion.stomping && !slash && g.loco.dash_timer <= 0.52f &&
      !t.kick_slash && g.sword.swing_phase <= 0.1f && !g.shared.lunge_active &&
      (g.motion.kick_tick == 0 || tick - g.motion.kick_tick >= 32) && in.mode != RUN_TALON) {
    if (airborne && pos.y >= 4.0f && clear_below(city, pos, 4.0f)) {
      *g.run_events |= KS_EVENT_LAUNCH;
      // Equal fall_tick and stomp_tick mark a stomp. The plunge sets only fall_tick, and
      // lift_or_fall and target_velocity tell the two apart by this comparison.
      g.motion.fall_tick = g.motion.stomp_tick = tick;
      g.loco.jump_active = g.loco.jump_slash_queued = 0;
      g.motion.stomping = 1;
      g.loco.stomp_fall_weight = 0.0f;
      g.pilot_velocity->y = -12.0f;
      log_tick("KS stomp tick %", tick);
      g.loco.kick_buffer_until = 0;
    } else if (!airborne) {
      g.motion.kick_tick = tick;
      // Alternates the side from kick to kick; a starting value of 0 gives -1 first.
      g.motion.kick_side = g.motion.kick_side < 0.0f ? 1.0f : -1.0f;
      g.loco.action_events |= 0x20u;
      log_tick("KS kick tick %", tick);
      g.loco.kick_buffer_until = 0;
    }
  }
}

// The jump's follow-up: hover or lift ends it; an early slash is queued and fires later.
void jump_follow_up(const LocomotionGroups& g, const LocomotionReads& in, const KsControls* c, PressHandback* p,
                    const MoveTick& t) {
  if (g.loco.jump_active) {
    // Hover ends the jump at once, while lift has to be held for 12 ticks, so the press that
    // started the jump does not end it straight away. A queued slash blocks both.
    if (!g.loco.jump_slash_queued && (c->hover_held || (press_now(*c, *p, HOLD_LIFT) && t.tick - g.loco.jump_tick >= 12))) {
      g.loco.jump_active = 0;
    } else if (press_now(*c, *p, PRESS_SLASH) && t.tick - g.loco.jump_tick < 16 && in.mode != RUN_TALON) {
      g.loco.jump_slash_queued = 1;
      // Taking the press keeps plunge, which runs next, from acting on it too early.
      press_take(p, PRESS_SLASH);
    }
  }
  // A slash pressed 5 ticks into a jump is raised again at tick 16, just before plunge looks for
  // it. The queue flag is cleared here so that it fires once.
  if (g.loco.jump_slash_queued && t.tick - g.loco.jump_tick >= 16) {
    press_raise(p, PRESS_SLASH);
    g.loco.jump_slash_queued = 0;
  }
}

// A slash from high up with clear ground below becomes the plunge.
void plunge(const LocomotionGroups& g, const LocomotionReads& in, const KsCity* city, const KsControls* c,
            const PressHandback& p, const MoveTick& t) {
  const vec3 pos = *g.pilot_position;
  // A plunge needs the hover key or a running jump, a finished swing, a cool frame and 12 boost.
  // The slash press is only read: p is const here, so it stays in the presses handed back.
  if ((c->hover_held || g.loco.jump_active) && press_now(*c, p, PRESS_SLASH) && !c->vent_pressed && pos.y >= 4.0f &&
      !g.motion.stomping &&
      g.sword.swing_phase <= 0.0f && !g.overheat.overheated && g.shared.vent_timer <= 0.0f && *g.boost >= 12.0f &&
      in.mode != RUN_TALON && clear_below(city, pos, 4.0f)) {
    *g.boost -= 12.0f;
    *g.run_events |= KS_EVENT_LAUNCH;
    // stomp_tick is left alone on purpose of the comparison in lift_or_fall, which then uses the
    // plunge's own fall rates.
    g.motion.fall_tick = t.tick;
    g.motion.stomping = 1;
    g.loco.jump_active = 0;
    g.loco.stomp_fall_weight = 0.0f;
    g.loco.thruster_cooldown = 0.6f;
    g.pilot_velocity->y = -38.0f;
    log_tick("KS plunge tick %", t.tick);
  }
}

// Lift and hover burn boost; otherwise gravity, stronger in a stomp or a plunge.
void lift_or_fall(const LocomotionGroups& g, const LocomotionReads& in, const KsControls* c, const PressHandback& p) {
  vec3& vel = *g.pilot_velocity;
  const u32 lift_held = press_now(*c, p, HOLD_LIFT);
  // After running dry, boost is locked until lift, hover and dash are all released. Without this
  // lock a held key would burn every small refill at once.
  if (!lift_held && !c->hover_held && !press_now(*c, p, HOLD_DASH)) g.loco.boost_exhausted = 0;
  if (!g.motion.stomping && (lift_held || (c->hover_held && g.pilot_position->y > 0.0f)) && *g.boost > 0.0f &&
      !g.loco.boost_exhausted) {
    g.motion.hover_active = 1;
    g.loco.thruster_cooldown = 0.6f;
    bool thrusters =
        (in.mode == RUN_CAMPAIGN || in.mode == RUN_RAID || in.mode == RUN_SURVIVAL) && in.profile_system == 2;
    // Burn per tick and the saving per module level. Without the thrusters, level 2 costs 0.2333 -
    // 0.0327, about 0.2007 a tick.
    f32 b = thrusters ? 0.19444445f : 0.23333334f, l = thrusters ? 0.013611112f : 0.016333334f;
    *g.boost = maxf(*g.boost - (b - l * (f32)in.module_levels[MODULE_LIFT]), 0.0f);
    if (*g.boost == 0.0f) g.loco.boost_exhausted = 1;
    // Hover wins when both keys are held: the vertical speed eases to 0 instead of 28.
    vel.y = toward(vel.y, c->hover_held ? 0.0f : 28.0f, 0.167509377f);
  } else {
    g.motion.hover_active = 0;
    f32 fall = 0.71666664f, floor_v = -31.0f;
    // A stomp starting at -12 gains 5.9 a tick and reaches its limit of -112 after 17 ticks. The
    // plunge gains less and stops at -84.
    if (g.motion.stomping && g.motion.fall_tick == g.motion.stomp_tick) {
      fall = 5.9f, floor_v = -112.0f;
    } else if (g.motion.stomping) {
      fall = 3.4666667f, floor_v = -84.0f;
    }
    // A frame already falling faster than the limit keeps its speed, because maxf alone would slow
    // it abruptly to floor_v.
    if (vel.y > floor_v) vel.y = maxf(vel.y - fall, floor_v);
  }
}

// Skating on a held dash, and the skid when a fast skate ends with the sword drawn.
void skate(const LocomotionGroups& g, const LocomotionReads& in, const KsControls* c, const PressHandback& p, MoveTick* t) {
  const u32 tick = t->tick;
  t->fresh = g.loco.dash_timer > 0.52f;
  const bool fresh = t->fresh;
  bool skating = false;
  if (!fresh && !g.motion.stomping && press_now(*c, p, HOLD_DASH) && t->m2 > 0.04f && *g.boost > 0.0f &&
      !g.loco.boost_exhausted) {
    // motion.skating still holds last tick's state here, so the line is logged only on the first
    // tick of a skate.
    if (!g.motion.skating) log_tick("KS skate tick %", tick);
    g.loco.thruster_cooldown = 0.42f;
    *g.boost = maxf(*g.boost - (0.16666667f - 0.013333334f * (f32)in.module_levels[MODULE_BOOST_ECONOMY]), 0.0f);
    if (*g.boost == 0.0f) g.loco.boost_exhausted = 1;
    skating = true;
    // Skating again cancels a skid that is still marked.
    g.motion.skid_tick = 0;
  } else if (g.motion.skating && !fresh && !g.motion.hover_active && g.sword.sword_drawn && g.motion.ground_speed > 30.0f &&
             g.pilot_position->y < 0.1f && t->t_c >= 54.0f) {
    // ground_speed comes from the previous tick's travel, since this tick's move has not happened
    // yet.
    g.motion.skid_tick = tick;
    g.loco.skid_dir = length(g.motion.move_dir) > 0.1f ? normalize_or_zero(g.motion.move_dir) : t->fwd;
  } else if (fresh || g.motion.hover_active || g.motion.stomping || t->t_c < 54.0f) {
    g.motion.skid_tick = 0;
  }
  g.motion.skating = skating;
  g.motion.skate_weight = toward_rate(g.motion.skate_weight, skating ? 1.0f : 0.0f, skating ? 22.0f : 15.0f);
  t->skating = skating;
}

// The stick steers a fresh dash.
void steer_dash(const LocomotionGroups& g, const MoveTick& t) {
  if (t.fresh && !t.kick_slash && t.m2 > 0.09f) {
    f32 ml = sqrtf(t.m2);
    // Refuses stick directions more than 120 degrees away from the dash. Steering toward a nearly
    // opposite direction would pull the blended vector close to zero length before it is
    // normalised.
    if (dot(t.m, g.motion.dash_dir) > -0.5f * ml) {
      g.motion.dash_dir = normalize_or_zero(g.motion.dash_dir + (t.m * (1.0f / ml) - g.motion.dash_dir) * 0.102671564f);
    }
  }
}

// The horizontal velocity the frame aims for: dash, walk, skate or hover speed, the kick's
// lunge, the stomp's drag and the kick slash's run and closing stop.
vec3 target_velocity(const LocomotionGroups& g, const LocomotionReads& in, const KsControls* c, MoveTick* t) {
  const u32 tick = t->tick;
  const f32 t_c = t->t_c;
  f32 base = 64.0f, factor = 1.0f;
  if (in.frame_class == 1) base = 82.56f, factor = 1.29f;
  if (in.frame_class == 2) base = 74.24f, factor = 1.16f;
  vec3 v;
  if (t->fresh) {
    v = g.motion.dash_dir * base;
  } else {
    // skate_weight slides between the two speeds. A light frame on foot goes from 23 * 1.29 =
    // 29.67 to 52 * 1.29 = 67.08 at full skate; aiming lowers only the slow end.
    f32 lo = g.motion.hover_active ? 49.0f : (c->aim ? 18.0f : 23.0f), hi = g.motion.hover_active ? 65.0f : 52.0f;
    v = t->m * (factor * (lo + (hi - lo) * g.motion.skate_weight));
  }
  if (g.motion.kick_tick != 0 && tick - g.motion.kick_tick < 32) {
    f32 p = (f32)(tick - g.motion.kick_tick);
    // w is how far the kick overrides the stick: it builds up over 5 ticks and lets go between
    // ticks 15 and 29. The forward push u is over by tick 14, so in between the kick holds the
    // frame almost still.
    f32 w = (1.0f - sat_s((p - 15.0f) / 14.0f)) * sat_s(p / 5.0f);
    f32 u = 17.0f * (1.0f - sat_s((p - 9.0f) / 5.0f)) * sat_s((p - 2.0f) / 5.0f);
    v = v + (t->fwd * u - v) * w;
  }
  if (g.motion.stomping && g.motion.fall_tick == g.motion.stomp_tick) v = v * 0.42f;
  const vec3 d = g.kick_slash.kick_slash_dir;
  if (t->kick_slash) {
    // The skew adds k times the sideways perpendicular to the kick direction. With d along +z and
    // k = 0.1, the velocity is (-0.1, 0, 1) times the speed.
    f32 k = g.kick_slash.kick_slash_skew, speed;
    if (t_c < 16.0f) {
      f32 s = clamp01(t_c / 14.0f);
      // Slows from 21 to 3 over the first 14 ticks as the wind-up, since the term reaches 54 - 36
      // = 18 at s = 1.
      speed = 21.0f - (54.0f - 36.0f * s) * s * s;
    } else {
      f32 s = clamp01((t_c - 26.0f) / 6.0f);
      // The run holds 87 until tick 26 and drops to 24 as tick 32 nears.
      speed = 87.0f - (189.0f - 126.0f * s) * s * s;
    }
    v = vec3{(d.x - k * d.z) * speed, 0.0f, (d.x * k + d.z) * speed};
  }
  t->stop = false;
  // The closing stop takes ticks 32 to 41 from 21 down toward 0. Moving the stick, hovering or a
  // new dash gives control back at once.
  if (g.kick_slash.kick_slash_turn != 0.0f && t_c >= 32.0f && t_c < 42.0f && t->m2 < 0.01f && !g.motion.hover_active &&
      (!t->fresh || t_c == 32.0f)) {
    f32 s = clamp01((t_c - 32.0f) * 0.1f);
    f32 speed = 21.0f - (63.0f - 42.0f * s) * s * s;
    v = vec3{d.x * speed, 0.0f, d.z * speed};
    t->stop = true;
  }
  return v;
}

// The velocity follows the target at the rate of the current movement state.
void respond_velocity(const LocomotionGroups& g, const KsControls* c, const MoveTick& t, vec3 v) {
  vec3& vel = *g.pilot_velocity;
  // The branches are in order of priority: a fresh dash answers fastest, then come skating, aiming
  // and hovering. On foot, a stick that is released or points against the motion gives the higher
  // rate, 38, so stopping is quicker than speeding up.
  f32 rate = 29.0f;
  if (t.fresh)
    rate = 47.0f;
  else if (t.skating)
    rate = 22.0f;
  else if (c->aim)
    rate = 14.0f;
  else if (g.motion.hover_active)
    rate = 21.0f;
  else
    rate = (t.m.x * vel.x + t.m.z * vel.z) > 0.0f ? 29.0f : 38.0f;
  vel.x = toward_rate(vel.x, v.x, rate);
  vel.z = toward_rate(vel.z, v.z, rate);
}

// The previous position is kept; the piston recoil, the lunge or the Regent prompt's side
// step may take over the velocity for this tick's move.
void forced_moves(const LocomotionGroups& g, const LocomotionReads& in, MoveTick* t) {
  const u32 tick = t->tick;
  vec3& vel = *g.pilot_velocity;
  t->vx_before_lunge = vel.x;
  t->vz_before_lunge = vel.z;
  // Stored before city_move, because travel measures the real distance from this point.
  g.loco.previous_pos = *g.pilot_position;
  g.loco.previous_pos_tick = tick;
  g.loco.touchdown_dust = maxf(g.loco.touchdown_dust - 0.0875f, 0.0f);
  t->moved_by_lunge = pilot_recoil_and_lunge(g.sword, g.shared, g.pilot_velocity, in.controls, in.pilot_hit, g.motion, g.loco,
                                              *g.pilot_position, g.kick_slash.kick_slash_tick, *g.tick, in.mode) != 0;
  t->side_step = false;
  if (!t->moved_by_lunge && g.shared.prompt_tick != 0) {
    u32 n = tick - g.shared.prompt_tick;
    if (n <= 13 && in.boss_kind == BOSS_REGENT && g.sword.sword_drawn && g.loco.dash_timer <= 0.52f && !g.motion.hover_active &&
        !g.motion.stomping && g.pilot_position->y <= 0.1f) {
      // Works like the piston recoil: neighbouring differences of one ramp over ticks 0 to 13,
      // which add up to 156 / kTicksPerSecond of travel. Here the push is added to the velocity
      // instead of replacing it.
      f32 k = 156.0f * (sat_s((f32)n / 13.0f) - sat_s(((f32)n - 1.0f) / 13.0f));
      vel = vel + g.shared.prompt_direction * k;
      t->side_step = true;
    }
  }
}

// The move through the city; on the ground the jump ends and boost refills when idle.
void city_move(const LocomotionGroups& g, const LocomotionReads& in, KsCity* city, MoveTick* t) {
  t->vy_before_move = g.pilot_velocity->y;
  const PilotMoveReads move{.tick = *g.tick,
                            .hit_tick = in.pose.pilot_hit.hit_tick,
                            .dash_timer = g.loco.dash_timer,
                            .dash_dir = g.motion.dash_dir,
                            .pilot_forward = g.motion.pilot_forward};
  g.loco.grounded =
      pilot_city_move(city, &g.yard, g.run_events, g.pilot_position, g.pilot_velocity, move);
  if (g.loco.grounded) {
    g.loco.jump_active = g.loco.jump_slash_queued = 0;
    // The limit on vy_before_move leaves out the tick of a real landing. Otherwise 0.3 boost comes
    // back per tick up to the frame's maximum.
    if (!g.motion.hover_active && !t->skating && !g.motion.stomping && g.loco.thruster_cooldown <= 0.0f && t->vy_before_move > -1.0f)
      *g.boost = minf(*g.boost + 0.3f, pilot_max_boost(in.frame_class, in.module_levels));
  }
}

// The distance travelled: turn rate, air time and weight, and the ground speed. A forced move
// gives the velocity it replaced back.
void travel(const LocomotionGroups& g, MoveTick* t) {
  const vec3 pos = *g.pilot_position;
  const f32 dx = pos.x - g.loco.previous_pos.x, dz = pos.z - g.loco.previous_pos.z;
  // The velocity is derived from the distance covered, so a frame pushing against a wall counts as
  // slow even when pilot_velocity is high.
  vec3 old = g.loco.move_velocity, now{dx * kTicksPerSecond, 0.0f, dz * kTicksPerSecond};
  f32 along = old.x * now.x + old.z * now.z;
  f32 turn = 0.0f;
  // The angle between the last two moves, positive in the direction of growing yaw. Below a
  // product of 144, such as 12 on both ticks, the direction is too unsteady and the turn counts as
  // zero.
  if (along > 144.0f) turn = atan2f(old.z * now.x - old.x * now.z, along) * kTicksPerSecond;
  g.loco.turn_rate = toward(g.loco.turn_rate, clampf(turn, -3.0f, 3.0f), 0.181269288f);
  g.loco.move_velocity = now;
  // Time builds up only at height 8 or more. Lower down it drains slowly, and on the ground by
  // 0.025 a tick, so a full 2.0 is gone after about 80 ticks.
  g.loco.air_time =
      clampf(g.loco.air_time + (g.loco.grounded ? -0.025f : (pos.y < 8.0f ? -0.00583f : kTickSeconds)), 0.0f, 2.0f);
  // The pose layer's airborne weight: 1 while the frame is not settled on the ground.
  g.motion.air_weight = toward(g.motion.air_weight, g.loco.grounded ? 0.0f : 1.0f, 0.181269288f);
  // Without this the lunge, recoil or side step speed would carry on into the next ticks after the
  // forced move.
  if (t->moved_by_lunge || t->side_step) {
    g.pilot_velocity->x = t->vx_before_lunge;
    g.pilot_velocity->z = t->vz_before_lunge;
  }
  t->dx = dx;
  t->dz = dz;
  t->moved = sqrtf(dx * dx + dz * dz);
  g.motion.ground_speed = t->moved * kTicksPerSecond;
}

// A hard landing shakes the frame and ends a stomp at its touchdown point.
void landing(const LocomotionGroups& g, const MoveTick& t) {
  const f32 vy_before = t.vy_before_move;
  // A landing shows as a fall faster than 8 that the city move has brought to exactly zero.
  if (vy_before < -8.0f && g.pilot_velocity->y == 0.0f) {
    *g.run_events |= KS_EVENT_LANDING;
    g.motion.landing_shake = 0.38f;
    // The strength follows the impact speed: 15 gives 0.5, and 30 or more gives 1.
    g.motion.landing_strength = clampf(-vy_before / 30.0f, 0.27f, 1.0f);
    if (g.motion.stomping) {
      g.loco.touchdown_point = *g.pilot_position;
      g.motion.touchdown_tick = t.tick;
      g.motion.stomping = 0;
      g.loco.touchdown_dust = 1.0f;
      log_tick("KS touchdown tick %", t.tick);
    }
  }
}

// Falling fast: the ground ahead of the feet sets the stomp's fall weight and the descent blend.
void descent(const LocomotionGroups& g, const KsCity* city) {
  const vec3 pos = *g.pilot_position, vel = *g.pilot_velocity;
  if (vel.y < -6.0f) {
    // The nearer of the ground plane and a city surface within 12 units, so roofs count as well.
    f32 h = minf(pos.y, city_line_of_fire(city, pos, vec3{0.0f, -12.0f, 0.0f}) * 12.0f);
    if (g.motion.stomping) g.loco.stomp_fall_weight = 1.0f - sat_s(h / maxf(-vel.y, 51.0f) / 0.194f);
    // h / -vel.y is the time to impact; the blend starts below 0.38 seconds and is complete at
    // 0.09. The outer test on vel.y keeps the divisor above 6.
    g.motion.descent_blend = toward(g.motion.descent_blend, 1.0f - sat_s((h / -vel.y - 0.09f) / 0.29f), 0.32968f);
  } else {
    g.motion.descent_blend = toward(g.motion.descent_blend, 0.0f, 0.32968f);
  }
}

// The pose layer's inputs: busy and walking weights, move direction, speeds, the gun arm and
// the gait phase.
void pose_inputs(const LocomotionGroups& g, const LocomotionReads& in, const KsControls* c, MoveTick* t) {
  const vec3 vel = *g.pilot_velocity;
  // moved_by_lunge alone would also catch the piston recoil, so lunge_active is tested with it.
  t->quiet = !(t->moved_by_lunge && g.shared.lunge_active) && t->t_c >= 32.0f && !g.motion.hover_active &&
             fabsf(vel.y) <= 0.1f && g.loco.dash_timer <= 0.52f && g.motion.skate_weight <= 0.1f;
  g.loco.busy_weight = toward(g.loco.busy_weight, t->quiet ? 0.0f : 1.0f, 0.181269288f);
  t->walking = !t->stop && !t->side_step && t->quiet;
  g.motion.move_weight = toward(g.motion.move_weight, t->walking ? clamp01(g.motion.ground_speed / 12.0f) : 0.0f, 0.234071672f);
  // Below this speed the last direction is kept, as a tiny displacement gives no reliable heading.
  if (g.motion.ground_speed > 0.2f) {
    vec3 dir = normalize_or_zero(vec3{t->dx, 0.0f, t->dz});
    g.motion.move_dir = g.motion.move_dir + (dir - g.motion.move_dir) * 0.259181798f;
  }
  g.motion.fore_speed = toward(g.motion.fore_speed, clampf(dot(vel, t->fwd) / 35.0f, -1.0f, 1.0f), 0.181269288f);
  g.motion.side_speed = toward(g.motion.side_speed, clampf(dot(vel, t->right) / 30.0f, -1.0f, 1.0f), 0.181269288f);
  // Aim weight and gun-arm weight, read by the pose layer as gun_ready and gun_raise.
  const bool gun_up = !g.sword.sword_drawn && (c->fire_held || c->aim || g.shared.gun_flash > 0.0f || g.shared.sunbreak_flash > 0.12f);
  gun_arm_ease(g.gun, (c->fire_held || c->aim) ? 1u : 0u, gun_up ? 1u : 0u);
  if (t->walking) {
    // One gait cycle covers 10 units of ground, and floorf keeps the phase from 0 up to 1. Tying
    // it to distance keeps the steps in line with the ground at any speed.
    f32 gait = g.motion.gait_phase + 0.1f * t->moved;
    g.motion.gait_phase = gait - floorf(gait);
  }
  g.motion.turn_step_timer -= kTickSeconds;
  g.motion.thrust_level = g.loco.dash_timer;
  // A hunter strike about to land close by: the swing and the action camera brace for it.
  g.motion.threat_near = strike_due_near(in.strikes.strike_tick, in.strikes.strike_position, *g.pilot_position, *g.tick);
}

// The body's three sway springs follow the acceleration and the turn; then the feet.
void sway_and_feet(const LocomotionGroups& g, const LocomotionReads& in, const MoveTick& t) {
  const f32 yaw_change = wrap_angle(*g.pilot_yaw - t.yaw_before);
  // Velocity change over the tick, read after travel has restored it, so a forced lunge or side
  // step does not throw the body about.
  vec3 acc = *g.pilot_velocity - t.velocity_before;
  // A larger omega makes the light frame's springs settle fastest.
  f32 omega = in.frame_class == 1 ? 24.19f : (in.frame_class == 2 ? 20.11f : 16.65f);
  // The spring target reaches full deflection at a velocity change of about 4.5 per tick.
  spring_step(&g.motion.sway_spring1, &g.loco.sway_velocity1, clampf(dot(acc, t.fwd) * 0.22f, -1.0f, 1.0f), omega);
  spring_step(&g.motion.sway_spring2, &g.loco.sway_velocity2, clampf(12.0f * yaw_change, -1.0f, 1.0f), omega);
  spring_step(&g.motion.sway_spring3, &g.loco.sway_velocity3, clampf(dot(acc, t.right) * 0.22f, -1.0f, 1.0f), omega);
  mech_foot_contacts(&g.stance, g.run_events, pose_now(g, in), !t.quiet, yaw_change);
}

}  // namespace

// Runs one tick in a fixed order: look, presses, vertical motion, target velocity, collision, then
// pose and camera. Each step reads what earlier ones left in g, t and presses, so moving one
// changes the result. The returned presses tell the caller which inputs were taken or raised.
PressHandback pilot_locomotion(const LocomotionGroups& g, const LocomotionReads& in, KsCity* city) {
  const KsControls* c = &in.controls;
  PressHandback presses{};
  MoveTick t{};
  // These copies must be made before begin_tick and face change the values.
  t.yaw_before = *g.pilot_yaw;
  t.velocity_before = *g.pilot_velocity;
  t.gait_before = g.motion.gait_phase;

  begin_tick(g, in, c);
  face(g, in, c, &t);
  move_vector(g, in, c, &t);
  count_timers(g, in, city, c, &presses, &t);
  dash(g, in, &presses, t);
  jump(g, c, &presses, t);
  kick_or_stomp(g, in, city, c, &presses, t);
  jump_follow_up(g, in, c, &presses, t);
  plunge(g, in, city, c, presses, t);
  lift_or_fall(g, in, c, presses);
  skate(g, in, c, presses, &t);
  steer_dash(g, t);
  // target_velocity runs first, as the argument, and sets t.stop, which pose_inputs reads later.
  respond_velocity(g, c, t, target_velocity(g, in, c, &t));
  forced_moves(g, in, &t);
  city_move(g, in, city, &t);
  travel(g, &t);
  landing(g, t);
  descent(g, city);
  pose_inputs(g, in, c, &t);
  sway_and_feet(g, in, t);
  MechPose pose = mech_pose_lean(&g.stance, g.run_events, &g.motion.turn_step_timer, pose_now(g, in),
                                 !t.quiet, t.gait_before);
  // The aim direction, camera and muzzle after the move.
  gun_aim_set(g.gun, pilot_aim_dir(g.motion.pilot_forward, *g.pilot_pitch));
  // The boom goes before pilot_camera_step, which reads the new camera_eye and camera_clear. Both
  // use the position after collision.
  pilot_camera_boom(g.camera, g.camera_clear, g.camera_side, g.camera_dist,
                    BoomReads{.pilot_position = *g.pilot_position,
                              .pilot_right = g.motion.pilot_right,
                              .aim_dir = g.gun.aim_dir,
                              .boss_kind = in.boss_kind,
                              .boss_phase = in.boss_phase,
                              .entrance_time = in.entrance_time,
                              .mode = in.mode},
                    city);
  pilot_camera_step(g.camera, g.gun, g.camera_fov, *c, g.motion,
                    CameraReads{.boss_kind = in.boss_kind,
                                .boss_phase = in.boss_phase,
                                .boss_position = in.boss_position,
                                .boss_charge_time = in.boss_charge_time,
                                .boss_hull = in.attack.boss_hull,
                                .threat_meter = in.threat_meter,
                                .sword_drawn = g.sword.sword_drawn,
                                .pilot_position = *g.pilot_position,
                                .camera_clear = *g.camera_clear,
                                .dash_timer = g.loco.dash_timer},
                    city);
  // Comes last because pilot_camera_step may have bent aim_dir, and the muzzle has to lie along
  // the final aim.
  g.camera.muzzle_point = pilot_muzzle_point(mech_arm_solve(pose_now(g, in), &pose, -1.0f).hand, g.gun.aim_dir,
                                                g.shared.sunbreak_selected, in.kit);
  return presses;
}

// Gathers fields of two records by value, so the result does not follow later changes and should
// be built where it is needed.
PilotMotionReads pilot_motion_reads(const KsPilotMotion& motion, const KsLocomotion& loco) {
  return PilotMotionReads{.pilot_forward = motion.pilot_forward,
                          .dash_timer = loco.dash_timer,
                          .fall_tick = motion.fall_tick,
                          .stomping = motion.stomping,
                          .skating = motion.skating,
                          .hover_active = motion.hover_active};
}

// A zero in a timer or in touchdown_dust means no change, so it can't be used to reset one; the
// two cleared flags do that. dash_dir is taken only together with a running dash timer.
void pilot_apply_weapon_moves(KsLocomotion& loco, KsPilotMotion& motion, const WeaponMoves& moves) {
  loco.action_events |= moves.action_events;
  if (moves.touchdown_dust > 0.0f) loco.touchdown_dust = moves.touchdown_dust;
  if (moves.thruster_cooldown > 0.0f) loco.thruster_cooldown = moves.thruster_cooldown;
  if (moves.dash_buffer_cleared) loco.dash_buffer = 0.0f;
  if (moves.dash_timer > 0.0f) {
    motion.dash_dir = moves.dash_dir;
    loco.dash_timer = moves.dash_timer;
  }
  if (moves.sword_blend_cleared) motion.sword_blend = 0.0f;
}
