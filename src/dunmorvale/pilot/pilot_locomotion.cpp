// The pilot frame's movement for one live tick: dash, skate, jump, lift and hover, kick,
// stomp and plunge, gravity and velocity, the city move, boost, action cues and pose inputs.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/modes/run_rules.h"

namespace {


// v moved toward x at a rate per second.
f32 toward(f32 v, f32 x, f32 k) { return v + k * (x - v); }

void log_tick(const char* text, u32 tick) { QN_LOG_INFO("dunmorvale", text, tick); }

// True when nothing solid lies within `depth` metres straight below the frame.
bool clear_below(const KsCity* city, vec3 p, f32 depth) {
  return city_line_of_fire(city, p, vec3{0.0f, -depth, 0.0f}) == 1.0f;
}

// A damped spring (ratio 0.72) advanced exactly over one tick toward its target.
void spring_step(f32* x, f32* v, f32 target, f32 omega) {
  const f32 zeta = 0.72f;
  f32 y0 = *x - target, v0 = *v;
  f32 wd = omega * sqrtf(1.0f - zeta * zeta);
  f32 decay = expf(-zeta * omega * kTickSeconds);
  f32 A = y0, B = (v0 + zeta * omega * y0) / wd;
  f32 c = cosf(wd * kTickSeconds), s = sinf(wd * kTickSeconds);
  *x = target + decay * (A * c + B * s);
  *v = decay * ((B * wd - zeta * omega * A) * c - (A * wd + zeta * omega * B) * s);
}

}  // namespace

u32 slash_start_due(const KsSword& sword, const KsPilotMotion& motion, const KsPilotShared& shared, const KsControls& controls) {
  return sword.swing_phase <= 0.034f && motion.sword_blend > 0.5f && (shared.slash_buffer > 0.0f || controls.slash_pressed);
}

void slash_start_capture(KsSword& sword, const MechPose& pose, const BladePose& blade, u32 tick) {
  quat inv = qconj(pose.body_rot);
  sword.slash_end_rot = inv * blade.grip_rot;
  sword.slash_end_offset = qrot(inv, blade.right_grip + blade.dir * 0.525f - pose.pelvis);
  sword.slash_end_tick = tick;
}

u32 pilot_recoil_and_lunge(KsSword& sword, KsPilotShared& shared, vec3* pilot_velocity, const KsControls& controls,
                           const KsPilotMotion& motion, const KsLocomotion& loco, vec3 pilot_position, u32 kick_slash_tick,
                           u32 tick, u32 mode) {
  const KsControls* c = &controls;
  // Piston recoil.
  if (sword.piston_recoil && sword.slash_tick == sword.piston_tick) {
    u32 n = tick - sword.piston_tick;
    bool ok = n <= 29 && !motion.hover_active && !motion.stomping && !motion.skating && loco.dash_timer <= 0.52f &&
              pilot_position.y <= 0.1f && shared.invulnerable_time <= 0.0f && shared.vent_timer <= 0.0f &&
              !c->vent_pressed && (c->move_x * c->move_x + c->move_y * c->move_y) <= 0.01f &&
              shared.sword_toggle_tick < sword.piston_tick && shared.sunbreak_toggle_tick < sword.piston_tick &&
              (sword.sword_drawn || !c->aim) && dot(sword.piston_dir, motion.pilot_forward) >= 0.8f;
    if (!ok) {
      sword.piston_recoil = 0;
    } else if (n >= 19) {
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
    if (n <= 11 && lunge_gate(controls, sword, motion, loco, kick_slash_tick, tick, pilot_position.y, mode) &&
        sword.slash_tick == sword.lunge_tick && along >= 8.03f && dot(shared.lunge_dir, motion.pilot_forward) >= 0.67f) {
      f32 step = sat_s((f32)n / 11.0f) * shared.lunge_distance - dot(pilot_position - shared.lunge_start, shared.lunge_dir);
      step = clampf(step, 0.0f, minf(along - 8.0f, 2.95f));
      pilot_velocity->x = shared.lunge_dir.x * step * kTicksPerSecond;
      pilot_velocity->z = shared.lunge_dir.z * step * kTicksPerSecond;
      return 1;
    }
    shared.lunge_active = 0;
  }
  return 0;
}

namespace {

// What one tick's movement steps hand on to each other.
struct MoveTick {
  u32 tick;
  f32 yaw_before;
  vec3 velocity_before;
  f32 gait_before;
  vec3 fwd, right;
  vec3 m;  // the stick's move vector in the world
  f32 m2;
  f32 t_c;  // ticks since the kick slash began (1000 without one)
  bool kick_slash;
  bool fresh;  // the first part of a dash
  bool skating;
  bool stop;  // the kick slash's closing stop
  bool moved_by_lunge;
  bool side_step;
  f32 vx_before_lunge, vz_before_lunge;
  f32 vy_before_move;
  f32 dx, dz, moved;
  bool quiet;
  bool walking;
};

// The slash about to start, the tick and the clock, the Gauntlet card and the sword blends.
void begin_tick(KsRun* run, const KsControls* c) {
  if (slash_start_due(run->sword, run->motion, run->shared, *c)) {
    MechPose pose;
    const PilotPoseReads reads = pilot_pose_reads(*run);
    mech_base_pose_now(&pose, reads);
    slash_start_capture(run->sword, pose, blade_pose(reads, pose, 0.75f - run->sword.swing_phase), run->tick);
  }
  run->tick += 1;
  run->mission_time = (f32)run->tick * kTickSeconds;
  gauntlet_card_fade(&run->results, run->controls, run->tick, run->stage_tick);
  run->motion.sword_blend = clamp01(run->motion.sword_blend + (run->sword.sword_drawn ? 0.069f : -0.086f));
  run->motion.sword_hover_weight = clamp01(run->motion.sword_hover_weight + (run->sword.sword_drawn && c->hover_held ? 0.15f : -0.11f));
}

// Look and facing, then the body basis; the look input is used up.
// The point the aim's automatic turn heads for: a part boss's first exposed weak point (its core
// without one), any other boss's position.
vec3 boss_turn_target(const KsRun* run) {
  const u32 kind = run->boss_kind;
  if (!(kind == BOSS_STORM || kind == BOSS_EMPRESS || kind == BOSS_REGENT)) return run->boss_position;
  const BossBody body{.kind = kind, .position = run->boss_position, .yaw = run->boss_yaw, .attack = run->attack,
                      .fronts = run->fronts};
  for (u32 i = 0; i < 3; i++) {
    if (boss_node_exposed(run->attack, kind, run->boss_phase, run->boss_stagger, run->weapons.chamber_clock, i))
      return boss_hardpoint(body, i);
  }
  return boss_core_point(body);
}

void face(KsRun* run, KsControls* c, MoveTick* t) {
  const bool boss_turn = c->aim && run->boss_phase != 0 && run->shared.boss_hull > 0.0f;
  pilot_look_step(run->camera, run->motion, &run->pilot_yaw, &run->pilot_pitch, *c,
                  LookReads{.tick = run->tick,
                            .stage_tick = run->stage_tick,
                            .boss_kind = run->boss_kind,
                            .boss_phase = run->boss_phase,
                            .boss_hull = run->shared.boss_hull,
                            .boss_turn_target = boss_turn ? boss_turn_target(run) : run->boss_position,
                            .camera_clear = run->camera_clear,
                            .pilot_position = run->pilot_position,
                            .lunge_active = run->shared.lunge_active,
                            .lunge_target = run->shared.lunge_target,
                            .has_aim_target = run->gun.has_aim_target,
                            .aim_target_point = run->gun.aim_target_point,
                            .sword_drawn = run->sword.sword_drawn,
                            .swing_phase = run->sword.swing_phase,
                            .dash_envelope = dash_envelope(run->kick_slash, run->frame_class, run->tick)},
                  t->yaw_before);
  const f32 yaw = run->pilot_yaw;
  run->motion.pilot_forward = vec3{sinf(yaw), 0.0f, cosf(yaw)};
  run->motion.pilot_right = vec3{-cosf(yaw), 0.0f, sinf(yaw)};
  c->look_yaw = 0.0f;
  c->look_pitch = 0.0f;
  t->fwd = run->motion.pilot_forward;
  t->right = run->motion.pilot_right;
}

// The move vector, with circle strafing around an arena boss.
void move_vector(const KsRun* run, const KsControls* c, MoveTick* t) {
  const f32 yaw = run->pilot_yaw;
  vec3 m = t->fwd * c->move_y + t->right * c->move_x;
  const vec3 p = run->pilot_position;
  f32 r2 = p.x * p.x + p.z * p.z;
  bool boss = run->boss_kind == BOSS_STORM || run->boss_kind == BOSS_EMPRESS ||
              (run->boss_kind == BOSS_BEHEMOTH && run->boss_phase != 0);
  if (boss && c->aim && run->camera.manual_look_timer == 0.0f && fabsf(c->move_y) < 0.05f && r2 > 1764.0f) {
    f32 r = sqrtf(r2);
    if (-(p.x * sinf(yaw) + p.z * cosf(yaw)) > 0.53f * r) {
      f32 f = run->motion.hover_active ? 2.72f : 1.29f;
      vec3 inward{-p.x / r, 0.0f, -p.z / r}, tangent{p.z / r, 0.0f, -p.x / r};
      m = inward * (c->move_y + fabsf(c->move_x) * f / r) + tangent * c->move_x;
    }
  }
  if (dot(m, m) > 1.0f) m = normalize_or_zero(m);
  t->m = m;
  t->m2 = dot(m, m);
}

// The dash timer, the kick slash's start and steering, the dash buffer and the thruster cooldown.
void count_timers(KsRun* run, KsCity* city, const KsControls* c, MoveTick* t) {
  run->loco.dash_timer = maxf(run->loco.dash_timer - (run->loco.dash_timer > 0.52f ? kTickSeconds : 0.0248333f), 0.0f);
  kick_slash_start(run->kick_slash, run->shots, run->weapons, run->shared, run->loco, run->motion, run->controls, &run->boost, &run->heat,
                   KickSlashStartReads{.tick = run->tick,
                                       .mode = run->mode,
                                       .boss_phase = run->boss_phase,
                                       .entrance_time = run->entrance_time,
                                       .boost_economy_level = run->module_levels[MODULE_BOOST_ECONOMY],
                                       .pilot_height = run->pilot_position.y,
                                       .swing_phase = run->sword.swing_phase});
  kick_slash_steer(run->kick_slash, run->controls,
                   KickSlashSteerReads{.tick = run->tick,
                                       .pilot_position = run->pilot_position,
                                       .pilot_forward = run->motion.pilot_forward,
                                       .pilot_right = run->motion.pilot_right,
                                       .has_aim_target = run->gun.has_aim_target,
                                       .aim_target_point = run->gun.aim_target_point,
                                       .manual_look_timer = run->camera.manual_look_timer,
                                       .sword_drawn = run->sword.sword_drawn,
                                       .shock_centre = run->shots.shock_centre,
                                       .shock_start_tick = run->shots.shock_start_tick},
                   city);
  run->loco.dash_buffer = c->dash_pressed ? 0.112f : maxf(run->loco.dash_buffer - kTickSeconds, 0.0f);
  run->loco.thruster_cooldown -= kTickSeconds;
  if (run->loco.dash_timer <= 0.0f) run->loco.dash_chained = 0;
  t->tick = run->tick;
  t->t_c = run->kick_slash.kick_slash_tick ? (f32)(u32)(t->tick - run->kick_slash.kick_slash_tick) : 1000.0f;
  t->kick_slash = run->kick_slash.kick_slash_tick != 0 && t->t_c < 32.0f;
}

// A buffered dash, or a chained one on the light frame; it heats the frame under one directive.
void dash(KsRun* run, KsControls* c, const MoveTick& t) {
  const f32 dash_cost = 22.0f - 1.76f * (f32)run->module_levels[MODULE_BOOST_ECONOMY];
  bool chain = run->frame_class == 1 && !run->loco.dash_chained && run->loco.dash_timer > 0.0f && run->loco.dash_timer <= 0.52f &&
               !t.kick_slash;
  if (!run->motion.stomping && run->loco.dash_buffer > 0.0f && run->boost >= dash_cost && (run->loco.dash_timer <= 0.0f || chain)) {
    if (chain) {
      run->loco.action_events |= 0x2u;
      run->loco.dash_chained = 1;
      run->loco.dash_chain_tick = t.tick;
    }
    run->boost -= dash_cost;
    run->loco.dash_buffer = 0.0f;
    run->loco.thruster_cooldown = 0.6f;
    run->loco.dash_timer = 0.8f;
    if (run->mode == RUN_CAMPAIGN && run->screen != SCREEN_RANK_UP && run->screen != SCREEN_BOSS_DOWN && run->screen != SCREEN_RESULT &&
        (run->profile.directive_set & 4u)) {
      run->heat = minf(run->heat + 24.0f, 100.0f);
      run->shared.overheated |= run->heat >= 100.0f;
      run->shared.heat_hold = maxf(run->shared.heat_hold, 0.58f);
    }
    run->motion.dash_dir = t.m2 > 0.01f ? normalize_or_zero(t.m) : t.fwd;
    run->run_events |= KS_EVENT_LAUNCH;
  }
  c->dash_pressed = 0;
}

// A jump from the ground.
void jump(KsRun* run, KsControls* c, const MoveTick& t) {
  if (c->lift_pressed && (run->pilot_position.y == 0.0f || run->loco.grounded) && !run->motion.stomping && !c->hover_held &&
      !t.kick_slash && run->boost > 0.0f && !run->loco.boost_exhausted) {
    run->run_events |= KS_EVENT_LAUNCH;
    run->loco.jump_tick = t.tick;
    run->loco.jump_active = 1;
    run->pilot_velocity.y = 32.0f;
    log_tick("KS jump tick %", t.tick);
  }
  c->lift_pressed = 0;
}

// The kick press is buffered; it becomes a stomp in the air or a kick on the ground.
void kick_or_stomp(KsRun* run, const KsCity* city, KsControls* c, const MoveTick& t) {
  const u32 tick = t.tick;
  const vec3 pos = run->pilot_position;
  if (c->kick_pressed) {
    run->loco.kick_buffer_until = tick + 10;
    c->kick_pressed = 0;
  }
  const bool airborne = run->loco.jump_active || (!run->loco.grounded && pos.y > 0.1f);
  if (airborne || run->loco.dash_timer > 0.52f || c->slash_pressed || run->sword.swing_phase > 0.2f) run->motion.kick_tick = 0;
  if (run->loco.kick_buffer_until >= tick && !run->motion.stomping && !c->slash_pressed && run->loco.dash_timer <= 0.52f &&
      !t.kick_slash && run->sword.swing_phase <= 0.1f && !run->shared.lunge_active &&
      (run->motion.kick_tick == 0 || tick - run->motion.kick_tick >= 32) && run->mode != RUN_TALON) {
    if (airborne && pos.y >= 4.0f && clear_below(city, pos, 4.0f)) {
      run->run_events |= KS_EVENT_LAUNCH;
      run->motion.fall_tick = run->motion.stomp_tick = tick;
      run->loco.jump_active = run->loco.jump_slash_queued = 0;
      run->motion.stomping = 1;
      run->loco.stomp_fall_weight = 0.0f;
      run->pilot_velocity.y = -12.0f;
      log_tick("KS stomp tick %", tick);
      run->loco.kick_buffer_until = 0;
    } else if (!airborne) {
      run->motion.kick_tick = tick;
      run->motion.kick_side = run->motion.kick_side < 0.0f ? 1.0f : -1.0f;
      run->loco.action_events |= 0x20u;
      log_tick("KS kick tick %", tick);
      run->loco.kick_buffer_until = 0;
    }
  }
}

// The jump's follow-up: hover or lift ends it; an early slash is queued and fires later.
void jump_follow_up(KsRun* run, KsControls* c, const MoveTick& t) {
  if (run->loco.jump_active) {
    if (!run->loco.jump_slash_queued && (c->hover_held || (c->lift_held && t.tick - run->loco.jump_tick >= 12))) {
      run->loco.jump_active = 0;
    } else if (c->slash_pressed && t.tick - run->loco.jump_tick < 16 && run->mode != RUN_TALON) {
      run->loco.jump_slash_queued = 1;
      c->slash_pressed = 0;
    }
  }
  if (run->loco.jump_slash_queued && t.tick - run->loco.jump_tick >= 16) {
    c->slash_pressed = 1;
    run->loco.jump_slash_queued = 0;
  }
}

// A slash from high up with clear ground below becomes the plunge.
void plunge(KsRun* run, const KsCity* city, const KsControls* c, const MoveTick& t) {
  const vec3 pos = run->pilot_position;
  if ((c->hover_held || run->loco.jump_active) && c->slash_pressed && !c->vent_pressed && pos.y >= 4.0f && !run->motion.stomping &&
      run->sword.swing_phase <= 0.0f && !run->shared.overheated && run->shared.vent_timer <= 0.0f && run->boost >= 12.0f &&
      run->mode != RUN_TALON && clear_below(city, pos, 4.0f)) {
    run->boost -= 12.0f;
    run->run_events |= KS_EVENT_LAUNCH;
    run->motion.fall_tick = t.tick;
    run->motion.stomping = 1;
    run->loco.jump_active = 0;
    run->loco.stomp_fall_weight = 0.0f;
    run->loco.thruster_cooldown = 0.6f;
    run->pilot_velocity.y = -38.0f;
    log_tick("KS plunge tick %", t.tick);
  }
}

// Lift and hover burn boost; otherwise gravity, stronger in a stomp or a plunge.
void lift_or_fall(KsRun* run, const KsControls* c) {
  vec3& vel = run->pilot_velocity;
  if (!c->lift_held && !c->hover_held && !c->dash_held) run->loco.boost_exhausted = 0;
  if (!run->motion.stomping && (c->lift_held || (c->hover_held && run->pilot_position.y > 0.0f)) && run->boost > 0.0f &&
      !run->loco.boost_exhausted) {
    run->motion.hover_active = 1;
    run->loco.thruster_cooldown = 0.6f;
    bool thrusters =
        (run->mode == RUN_CAMPAIGN || run->mode == RUN_RAID || run->mode == RUN_SURVIVAL) && run->profile.system == 2;
    f32 b = thrusters ? 0.19444445f : 0.23333334f, l = thrusters ? 0.013611112f : 0.016333334f;
    run->boost = maxf(run->boost - (b - l * (f32)run->module_levels[MODULE_LIFT]), 0.0f);
    if (run->boost == 0.0f) run->loco.boost_exhausted = 1;
    vel.y = toward(vel.y, c->hover_held ? 0.0f : 28.0f, 0.167509377f);
  } else {
    run->motion.hover_active = 0;
    f32 g = 0.71666664f, floor_v = -31.0f;
    if (run->motion.stomping && run->motion.fall_tick == run->motion.stomp_tick) {
      g = 5.9f, floor_v = -112.0f;
    } else if (run->motion.stomping) {
      g = 3.4666667f, floor_v = -84.0f;
    }
    if (vel.y > floor_v) vel.y = maxf(vel.y - g, floor_v);
  }
}

// Skating on a held dash, and the skid when a fast skate ends with the sword drawn.
void skate(KsRun* run, const KsControls* c, MoveTick* t) {
  const u32 tick = t->tick;
  t->fresh = run->loco.dash_timer > 0.52f;
  const bool fresh = t->fresh;
  bool skating = false;
  if (!fresh && !run->motion.stomping && c->dash_held && t->m2 > 0.04f && run->boost > 0.0f && !run->loco.boost_exhausted) {
    if (!run->motion.skating) log_tick("KS skate tick %", tick);
    run->loco.thruster_cooldown = 0.42f;
    run->boost = maxf(run->boost - (0.16666667f - 0.013333334f * (f32)run->module_levels[MODULE_BOOST_ECONOMY]), 0.0f);
    if (run->boost == 0.0f) run->loco.boost_exhausted = 1;
    skating = true;
    run->motion.skid_tick = 0;
  } else if (run->motion.skating && !fresh && !run->motion.hover_active && run->sword.sword_drawn && run->motion.ground_speed > 30.0f &&
             run->pilot_position.y < 0.1f && t->t_c >= 54.0f) {
    run->motion.skid_tick = tick;
    run->loco.skid_dir = length(run->motion.move_dir) > 0.1f ? normalize_or_zero(run->motion.move_dir) : t->fwd;
  } else if (fresh || run->motion.hover_active || run->motion.stomping || t->t_c < 54.0f) {
    run->motion.skid_tick = 0;
  }
  run->motion.skating = skating;
  run->motion.skate_weight = toward_rate(run->motion.skate_weight, skating ? 1.0f : 0.0f, skating ? 22.0f : 15.0f);
  t->skating = skating;
}

// The stick steers a fresh dash.
void steer_dash(KsRun* run, const MoveTick& t) {
  if (t.fresh && !t.kick_slash && t.m2 > 0.09f) {
    f32 ml = sqrtf(t.m2);
    if (dot(t.m, run->motion.dash_dir) > -0.5f * ml) {
      run->motion.dash_dir = normalize_or_zero(run->motion.dash_dir + (t.m * (1.0f / ml) - run->motion.dash_dir) * 0.102671564f);
    }
  }
}

// The horizontal velocity the frame aims for: dash, walk, skate or hover speed, the kick's
// lunge, the stomp's drag and the kick slash's run and closing stop.
vec3 target_velocity(const KsRun* run, const KsControls* c, MoveTick* t) {
  const u32 tick = t->tick;
  const f32 t_c = t->t_c;
  f32 base = 64.0f, factor = 1.0f;
  if (run->frame_class == 1) base = 82.56f, factor = 1.29f;
  if (run->frame_class == 2) base = 74.24f, factor = 1.16f;
  vec3 v;
  if (t->fresh) {
    v = run->motion.dash_dir * base;
  } else {
    f32 lo = run->motion.hover_active ? 49.0f : (c->aim ? 18.0f : 23.0f), hi = run->motion.hover_active ? 65.0f : 52.0f;
    v = t->m * (factor * (lo + (hi - lo) * run->motion.skate_weight));
  }
  if (run->motion.kick_tick != 0 && tick - run->motion.kick_tick < 32) {
    f32 p = (f32)(tick - run->motion.kick_tick);
    f32 w = (1.0f - sat_s((p - 15.0f) / 14.0f)) * sat_s(p / 5.0f);
    f32 u = 17.0f * (1.0f - sat_s((p - 9.0f) / 5.0f)) * sat_s((p - 2.0f) / 5.0f);
    v = v + (t->fwd * u - v) * w;
  }
  if (run->motion.stomping && run->motion.fall_tick == run->motion.stomp_tick) v = v * 0.42f;
  const vec3 d = run->kick_slash.kick_slash_dir;
  if (t->kick_slash) {
    f32 k = run->kick_slash.kick_slash_skew, speed;
    if (t_c < 16.0f) {
      f32 s = clamp01(t_c / 14.0f);
      speed = 21.0f - (54.0f - 36.0f * s) * s * s;
    } else {
      f32 s = clamp01((t_c - 26.0f) / 6.0f);
      speed = 87.0f - (189.0f - 126.0f * s) * s * s;
    }
    v = vec3{(d.x - k * d.z) * speed, 0.0f, (d.x * k + d.z) * speed};
  }
  t->stop = false;
  if (run->kick_slash.kick_slash_turn != 0.0f && t_c >= 32.0f && t_c < 42.0f && t->m2 < 0.01f && !run->motion.hover_active &&
      (!t->fresh || t_c == 32.0f)) {
    f32 s = clamp01((t_c - 32.0f) * 0.1f);
    f32 speed = 21.0f - (63.0f - 42.0f * s) * s * s;
    v = vec3{d.x * speed, 0.0f, d.z * speed};
    t->stop = true;
  }
  return v;
}

// The velocity follows the target at the rate of the current movement state.
void respond_velocity(KsRun* run, const KsControls* c, const MoveTick& t, vec3 v) {
  vec3& vel = run->pilot_velocity;
  f32 rate = 29.0f;
  if (t.fresh)
    rate = 47.0f;
  else if (t.skating)
    rate = 22.0f;
  else if (c->aim)
    rate = 14.0f;
  else if (run->motion.hover_active)
    rate = 21.0f;
  else
    rate = (t.m.x * vel.x + t.m.z * vel.z) > 0.0f ? 29.0f : 38.0f;
  vel.x = toward_rate(vel.x, v.x, rate);
  vel.z = toward_rate(vel.z, v.z, rate);
}

// The previous position is kept; the piston recoil, the lunge or the Regent prompt's side
// step may take over the velocity for this tick's move.
void forced_moves(KsRun* run, MoveTick* t) {
  const u32 tick = t->tick;
  vec3& vel = run->pilot_velocity;
  t->vx_before_lunge = vel.x;
  t->vz_before_lunge = vel.z;
  run->loco.previous_pos = run->pilot_position;
  run->loco.previous_pos_tick = tick;
  run->loco.touchdown_dust = maxf(run->loco.touchdown_dust - 0.0875f, 0.0f);
  t->moved_by_lunge = pilot_recoil_and_lunge(run->sword, run->shared, &run->pilot_velocity, run->controls, run->motion, run->loco,
                                              run->pilot_position, run->kick_slash.kick_slash_tick, run->tick, run->mode) != 0;
  t->side_step = false;
  if (!t->moved_by_lunge && run->shared.prompt_tick != 0) {
    u32 n = tick - run->shared.prompt_tick;
    if (n <= 13 && run->boss_kind == BOSS_REGENT && run->sword.sword_drawn && run->loco.dash_timer <= 0.52f && !run->motion.hover_active &&
        !run->motion.stomping && run->pilot_position.y <= 0.1f) {
      f32 k = 156.0f * (sat_s((f32)n / 13.0f) - sat_s(((f32)n - 1.0f) / 13.0f));
      vel = vel + run->shared.prompt_direction * k;
      t->side_step = true;
    }
  }
}

// The move through the city; on the ground the jump ends and boost refills when idle.
void city_move(KsRun* run, KsCity* city, MoveTick* t) {
  t->vy_before_move = run->pilot_velocity.y;
  const PilotMoveReads move{.tick = run->tick,
                            .hit_tick = run->pilot_hit.hit_tick,
                            .dash_timer = run->loco.dash_timer,
                            .dash_dir = run->motion.dash_dir,
                            .pilot_forward = run->motion.pilot_forward};
  run->loco.grounded =
      pilot_city_move(city, &run->yard, &run->run_events, &run->pilot_position, &run->pilot_velocity, move);
  if (run->loco.grounded) {
    run->loco.jump_active = run->loco.jump_slash_queued = 0;
    if (!run->motion.hover_active && !t->skating && !run->motion.stomping && run->loco.thruster_cooldown <= 0.0f && t->vy_before_move > -1.0f)
      run->boost = minf(run->boost + 0.3f, pilot_max_boost(run->frame_class, run->module_levels));
  }
}

// The distance travelled: turn rate, air time and weight, and the ground speed. A forced move
// gives the velocity it replaced back.
void travel(KsRun* run, MoveTick* t) {
  const vec3 pos = run->pilot_position;
  const f32 dx = pos.x - run->loco.previous_pos.x, dz = pos.z - run->loco.previous_pos.z;
  vec3 old = run->loco.move_velocity, now{dx * kTicksPerSecond, 0.0f, dz * kTicksPerSecond};
  f32 along = old.x * now.x + old.z * now.z;
  f32 turn = 0.0f;
  if (along > 144.0f) turn = atan2f(old.z * now.x - old.x * now.z, along) * kTicksPerSecond;
  run->loco.turn_rate = toward(run->loco.turn_rate, clampf(turn, -3.0f, 3.0f), 0.181269288f);
  run->loco.move_velocity = now;
  run->loco.air_time =
      clampf(run->loco.air_time + (run->loco.grounded ? -0.025f : (pos.y < 8.0f ? -0.00583f : kTickSeconds)), 0.0f, 2.0f);
  // The pose layer's airborne weight: 1 while the frame is not settled on the ground.
  run->motion.air_weight = toward(run->motion.air_weight, run->loco.grounded ? 0.0f : 1.0f, 0.181269288f);
  if (t->moved_by_lunge || t->side_step) {
    run->pilot_velocity.x = t->vx_before_lunge;
    run->pilot_velocity.z = t->vz_before_lunge;
  }
  t->dx = dx;
  t->dz = dz;
  t->moved = sqrtf(dx * dx + dz * dz);
  run->motion.ground_speed = t->moved * kTicksPerSecond;
}

// A hard landing shakes the frame and ends a stomp at its touchdown point.
void landing(KsRun* run, const MoveTick& t) {
  const f32 vy_before = t.vy_before_move;
  if (vy_before < -8.0f && run->pilot_velocity.y == 0.0f) {
    run->run_events |= KS_EVENT_LANDING;
    run->motion.landing_shake = 0.38f;
    run->motion.landing_strength = clampf(-vy_before / 30.0f, 0.27f, 1.0f);
    if (run->motion.stomping) {
      run->loco.touchdown_point = run->pilot_position;
      run->motion.touchdown_tick = t.tick;
      run->motion.stomping = 0;
      run->loco.touchdown_dust = 1.0f;
      log_tick("KS touchdown tick %", t.tick);
    }
  }
}

// Falling fast: the ground ahead of the feet sets the stomp's fall weight and the descent blend.
void descent(KsRun* run, const KsCity* city) {
  const vec3 pos = run->pilot_position, vel = run->pilot_velocity;
  if (vel.y < -6.0f) {
    f32 h = minf(pos.y, city_line_of_fire(city, pos, vec3{0.0f, -12.0f, 0.0f}) * 12.0f);
    if (run->motion.stomping) run->loco.stomp_fall_weight = 1.0f - sat_s(h / maxf(-vel.y, 51.0f) / 0.194f);
    run->motion.descent_blend = toward(run->motion.descent_blend, 1.0f - sat_s((h / -vel.y - 0.09f) / 0.29f), 0.32968f);
  } else {
    run->motion.descent_blend = toward(run->motion.descent_blend, 0.0f, 0.32968f);
  }
}

// The pose layer's inputs: busy and walking weights, move direction, speeds, the gun arm and
// the gait phase.
void pose_inputs(KsRun* run, const KsControls* c, MoveTick* t) {
  const vec3 vel = run->pilot_velocity;
  t->quiet = !(t->moved_by_lunge && run->shared.lunge_active) && t->t_c >= 32.0f && !run->motion.hover_active &&
             fabsf(vel.y) <= 0.1f && run->loco.dash_timer <= 0.52f && run->motion.skate_weight <= 0.1f;
  run->loco.busy_weight = toward(run->loco.busy_weight, t->quiet ? 0.0f : 1.0f, 0.181269288f);
  t->walking = !t->stop && !t->side_step && t->quiet;
  run->motion.move_weight = toward(run->motion.move_weight, t->walking ? clamp01(run->motion.ground_speed / 12.0f) : 0.0f, 0.234071672f);
  if (run->motion.ground_speed > 0.2f) {
    vec3 dir = normalize_or_zero(vec3{t->dx, 0.0f, t->dz});
    run->motion.move_dir = run->motion.move_dir + (dir - run->motion.move_dir) * 0.259181798f;
  }
  run->motion.fore_speed = toward(run->motion.fore_speed, clampf(dot(vel, t->fwd) / 35.0f, -1.0f, 1.0f), 0.181269288f);
  run->motion.side_speed = toward(run->motion.side_speed, clampf(dot(vel, t->right) / 30.0f, -1.0f, 1.0f), 0.181269288f);
  // Aim weight and gun-arm weight, read by the pose layer as gun_ready and gun_raise.
  run->gun.gun_ready = toward(run->gun.gun_ready, (c->fire_held || c->aim) ? 1.0f : 0.0f, 0.234071672f);
  bool gun_up = !run->sword.sword_drawn && (c->fire_held || c->aim || run->shared.gun_flash > 0.0f || run->shared.sunbreak_flash > 0.12f);
  run->gun.gun_raise = toward_rate(run->gun.gun_raise, gun_up ? 1.0f : 0.0f, gun_up ? 29.0f : 10.0f);
  if (t->walking) {
    f32 g = run->motion.gait_phase + 0.1f * t->moved;
    run->motion.gait_phase = g - floorf(g);
  }
  run->motion.turn_step_timer -= kTickSeconds;
  run->motion.thrust_level = run->loco.dash_timer;
  // A hunter strike about to land close by: the swing and the action camera brace for it.
  run->motion.threat_near = strike_due_near(run->strikes, run->pilot_position, run->tick);
}

// The body's three sway springs follow the acceleration and the turn; then the feet.
void sway_and_feet(KsRun* run, const MoveTick& t) {
  const f32 yaw_change = wrap_angle(run->pilot_yaw - t.yaw_before);
  vec3 acc = run->pilot_velocity - t.velocity_before;
  f32 omega = run->frame_class == 1 ? 24.19f : (run->frame_class == 2 ? 20.11f : 16.65f);
  spring_step(&run->motion.sway_spring1, &run->loco.sway_velocity1, clampf(dot(acc, t.fwd) * 0.22f, -1.0f, 1.0f), omega);
  spring_step(&run->motion.sway_spring2, &run->loco.sway_velocity2, clampf(12.0f * yaw_change, -1.0f, 1.0f), omega);
  spring_step(&run->motion.sway_spring3, &run->loco.sway_velocity3, clampf(dot(acc, t.right) * 0.22f, -1.0f, 1.0f), omega);
  mech_foot_contacts(&run->stance, &run->run_events, pilot_pose_reads(*run), !t.quiet, yaw_change);
}

}  // namespace

void pilot_locomotion(KsRun* run, KsCity* city) {
  KsControls* c = &run->controls;
  MoveTick t{};
  t.yaw_before = run->pilot_yaw;
  t.velocity_before = run->pilot_velocity;
  t.gait_before = run->motion.gait_phase;

  begin_tick(run, c);
  face(run, c, &t);
  move_vector(run, c, &t);
  count_timers(run, city, c, &t);
  dash(run, c, t);
  jump(run, c, t);
  kick_or_stomp(run, city, c, t);
  jump_follow_up(run, c, t);
  plunge(run, city, c, t);
  lift_or_fall(run, c);
  skate(run, c, &t);
  steer_dash(run, t);
  respond_velocity(run, c, t, target_velocity(run, c, &t));
  forced_moves(run, &t);
  city_move(run, city, &t);
  travel(run, &t);
  landing(run, t);
  descent(run, city);
  pose_inputs(run, c, &t);
  sway_and_feet(run, t);
  MechPose pose = mech_pose_lean(&run->stance, &run->run_events, &run->motion.turn_step_timer, pilot_pose_reads(*run),
                                 !t.quiet, t.gait_before);
  // The aim direction, camera and muzzle after the move.
  run->gun.aim_dir = pilot_aim_dir(run->motion.pilot_forward, run->pilot_pitch);
  pilot_camera_boom(run->camera, &run->camera_clear, &run->camera_side, &run->camera_dist,
                    BoomReads{.pilot_position = run->pilot_position,
                              .pilot_right = run->motion.pilot_right,
                              .aim_dir = run->gun.aim_dir,
                              .boss_kind = run->boss_kind,
                              .boss_phase = run->boss_phase,
                              .entrance_time = run->entrance_time,
                              .mode = run->mode},
                    city);
  pilot_camera_step(run->camera, run->gun, &run->camera_fov, *c, run->motion,
                    CameraReads{.boss_kind = run->boss_kind,
                                .boss_phase = run->boss_phase,
                                .boss_position = run->boss_position,
                                .boss_charge_time = run->boss_charge_time,
                                .boss_hull = run->shared.boss_hull,
                                .threat_meter = run->shared.threat_meter,
                                .sword_drawn = run->sword.sword_drawn,
                                .pilot_position = run->pilot_position,
                                .camera_clear = run->camera_clear,
                                .dash_timer = run->loco.dash_timer},
                    city);
  run->camera.muzzle_point = pilot_muzzle_point(mech_arm_solve(pilot_pose_reads(*run), &pose, -1.0f).hand, run->gun.aim_dir,
                                                run->shared.sunbreak_selected, run->kit);
}
