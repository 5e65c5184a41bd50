// The pilot frame's base pose (action weights, pelvis, hip, torso and chest) and the body
// pose built on it (gun stance and gait layer), with the small readers of the finished pose.
#include "dunmorvale/poses/poses.h"

namespace {

const vec3 UP{0, 1, 0};

// A tick of 0 means the event has not happened; the caller picks an age for that case, such as
// 1000, that lies past the windows it feeds.
f32 since_or(const PilotPoseReads& in, u32 event_tick, f32 none) {
  return event_tick ? ticks_since(in, event_tick) : none;
}

// The slash belongs to a slam or piston move if it carries that move's tick. The test against 0
// keeps two unset ticks from matching.
bool slam_slash_set(const PilotPoseReads& in) { return in.motion.fall_tick != 0 && in.motion.fall_tick == in.sword.slash_tick; }
bool piston_slash_set(const PilotPoseReads& in) { return in.sword.piston_tick != 0 && in.sword.piston_tick == in.sword.slash_tick; }

}  // namespace

// x is time into the swing, 0.75 - swing_phase. The weights are cleared first, so an action whose
// condition fails contributes 0 to the poses that multiply by it.
void mech_action_weights(MechActionWeights* w, const PilotPoseReads& in, f32 x) {
  *w = MechActionWeights{};
  f32 height = in.pilot_position.y;
  f32 g = (1.0f - smoothstep(0.0f, 3.0f, height)) * smoothstep(0.0f, 1.0f, in.motion.sword_blend);
  f32 td = since_or(in, in.kick_slash.kick_slash_tick, 1000.0f);
  // Crouch, landing and swerve share one clock: the crouch is over at 28, the landing spans 29 to
  // 54 and the swerve sits inside it at 32 to 42.
  w->dash_crouch = window(0.0f, 9.0f, 17.0f, 28.0f, td);
  w->skate_sword = (1.0f - w->dash_crouch) * g * in.motion.skate_weight;
  w->dash_land = window(29.0f, 37.0f, 42.0f, 54.0f, td);
  if (in.motion.skid_tick != 0 && in.motion.skating == 0) {
    f32 ts = ticks_since(in, in.motion.skid_tick);
    // Skidding out of skating borrows the landing pose for 15 ticks; the larger weight wins, so a
    // dash landing under way is not weakened.
    if (ts < 15.0f) w->dash_land = maxf(w->dash_land, g * window(0.0f, 4.0f, 5.0f, 15.0f, ts));
  }
  w->dash_turn = dash_envelope(in.kick_slash.kick_slash_tick, in.kick_slash.kick_slash_turn, in.frame_class, in.tick);
  w->dash_swerve = window(32.0f, 36.0f, 37.0f, 42.0f, td) * smoothstep(0.0f, 1.6f, fabsf(in.kick_slash.kick_slash_turn));

  // Ticks since the slam touchdown; held at 0 for the whole fall.
  f32 s = in.motion.stomping ? 0.0f : since_or(in, in.motion.touchdown_tick, 1000.0f);
  if (slam_slash_set(in)) {
    f32 w5 = (1.0f - smoothstep(15.0f, 32.4f, s)) * smoothstep(0.0f, 0.134f, x);
    // With the sword put away and fire held after touchdown, the slam pose gives way early,
    // between x = 0.3 and 0.38.
    if (!in.sword.sword_drawn && in.fire_held && !in.motion.stomping) w5 *= 1.0f - smoothstep(0.3f, 0.38f, x);
    w->slam_slash = w5;
    w->slam_strength = in.motion.stomping ? in.loco.stomp_fall_weight : 1.0f;
    w->slam_shudder = in.motion.stomping ? 0.0f : (1.0f - smoothstep(0.0f, 11.4f, s)) * sinf(0.8666667f * s);
  }
  if (in.sword.reversal_tick != 0 && in.sword.reversal_slash_tick == in.sword.slash_tick) {
    w->reversal = window(0.0f, 4.0f, 10.0f, 24.0f, ticks_since(in, in.sword.reversal_tick));
  }
  if (piston_slash_set(in)) {
    w->piston_thrust = window(0.0f, 0.081f, 0.37f, 0.54f, x);
    w->piston_follow = window(0.085f, 0.18f, 0.235f, 0.37f, x);
  }
  if (in.motion.kick_tick != 0) {
    f32 tk = ticks_since(in, in.motion.kick_tick);
    w->kick_swing = window(0.0f, 8.0f, 18.0f, 32.0f, tk);
    w->kick_plant = window(6.0f, 12.0f, 15.0f, 25.0f, tk);
  }
  // The stomp needs its tick to be that of the current fall. Its impact eases in over 5 ticks and
  // fades 6 to 25 ticks after touchdown.
  if (in.motion.stomp_tick != 0 && in.motion.stomp_tick == in.motion.fall_tick) {
    w->stomp_impact = (1.0f - smoothstep(6.0f, 25.0f, s)) * smoothstep(0.0f, 5.0f, ticks_since(in, in.motion.stomp_tick));
    w->stomp_strength = in.motion.stomping ? in.loco.stomp_fall_weight : 1.0f;
  }
}

// How far the upper body reaches: forward with the sword's readiness, toward the body's
// front in a kick slash, and the lunge of a slash's start and follow-through.
static void upper_body_reach(MechPose* out, const PilotPoseReads& in, f32 x, f32 w1, f32 w5, f32 g, bool chained, f32 sword,
                             f32 ts) {
  // Needs hip_rot, body_rot and ready to be final, since the reach is laid along the hip's front
  // and sized by ready.
  const vec3 hip_f = qrot(out->hip_rot, vec3{0, 0, 1});
  if (out->ready > 0.0f) {
    // ready can exceed 1, so it is clamped before the curve (2 - r) * r, which would turn down
    // beyond 1; r = 0.5 gives 0.75.
    f32 r = clamp01(out->ready);
    f32 d = 0.24f * smoothstep(0.87f, 1.0f, w1) + 0.48f * (2.0f - r) * r + 0.1f * w5;
    if (in.motion.stomping) d *= maxf(smoothstep(0.5f, 1.0f, w5), g);
    f32 td = since_or(in, in.kick_slash.kick_slash_tick, 1000.0f);
    f32 O = window(15.0f, 23.0f, 36.0f, 51.0f, td);
    f32 P = window(25.0f, 31.0f, 35.0f, 42.0f, td);
    f32 dd = d + 0.095f * P;
    vec3 body_f = qrot(out->body_rot, vec3{0, 0, 1});
    out->reach = (hip_f + (body_f - hip_f) * O) * dd;
  }
  // Slam, piston and the first 15 ticks of a kick slash place the body themselves, so the forward
  // lunge of a plain slash is left out for them.
  if (in.sword.slash_tick != 0 && !slam_slash_set(in) && !piston_slash_set(in) &&
      (in.kick_slash.kick_slash_tick == 0 || ticks_since(in, in.kick_slash.kick_slash_tick) > 15.0f)) {
    f32 c = chained ? 0.0f : window(0.0f, 0.032f, 0.033f, 0.105f, x);
    f32 pt = 0.65f * (1.0f - fabsf(in.sword.slash_follow)) * c + 1.34f * sword * window(43.2f, 57.6f, 62.4f, 74.4f, ts);
    out->reach += hip_f * pt;
  }
}

// The chest: the hangar's idle look or the aim offsets, with the hip's pitch and yaw where
// nothing else holds the body (n) and the hit's flinch.
static void chest_rotation(MechPose* out, const PilotPoseReads& in, f32 pitch, f32 hyaw, f32 hs, f32 fl, f32 n) {
  // The hangar swaps the aim offsets for a slow idle look. n is the share of hip pitch and yaw
  // passed on, and falls to 0 as a crouch, slam, slash or drawn sword takes the body.
  f32 px, py;
  if (in.screen == SCREEN_HANGAR) {
    px = 0.021f * sinf(1.86f * in.motion.flow_clock) + 0.063f;
    py = 0.15f * sinf(0.65f * in.motion.flow_clock) + 0.26f * in.hangar_orbit - 0.21f;
  } else {
    px = -in.motion.aim_pitch_offset;
    py = in.motion.aim_yaw_offset;
  }
  out->chest_rot = out->body_rot * qx(0.23f * pitch * n + px + 0.16f * fl) * qy(0.21f * hyaw * n + py) *
                   qz(0.063f * in.motion.side_speed - 0.15f * hs);
}

// Kept whole: one pose formula: its stages share the body frame and the action weights, so it reads best whole.
void mech_base_pose(MechPose* out, const PilotPoseReads& in, f32 x) {
  *out = MechPose{};
  // The weights come first because the stages below read them; the order after that matters too,
  // as the reach and chest need the finished hip rotation.
  mech_action_weights(&out->weights, in, x);
  const MechActionWeights& wt = out->weights;
  const f32 w0 = wt.skate_sword, w1 = wt.dash_crouch, w2 = wt.dash_land, w3 = wt.dash_turn, w4 = wt.dash_swerve;
  const f32 w5 = wt.slam_slash, w6 = wt.slam_strength, w7 = wt.slam_shudder, w8 = wt.reversal;
  const f32 w9 = wt.piston_thrust, w10 = wt.piston_follow, w11 = wt.kick_swing, w12 = wt.kick_plant;
  const f32 w13 = wt.stomp_impact, w14 = wt.stomp_strength;
  const f32 yaw = in.pilot_yaw;
  const vec3 fwd = in.motion.pilot_forward, right = in.motion.pilot_right;

  out->body_rot = qy(yaw + w3);
  out->torso_rot = qy(yaw + in.stance.torso_twist + w3);

  const f32 heavy = smoothstep(0.12f, 0.32f, in.shared.sunbreak_flash);
  out->recoil = 1.45f * heavy + clamp01(in.gun.shot_kick_time / 0.065f);

  f32 sw = window(0.0f, 0.098f, 0.34f, 0.625f, x);
  const bool still_slash = in.sword.slash_tick != 0 && in.sword.slash_tick == in.weapons.prompt_slash_tick;
  // A prompted slash in state 1 eases in over 4 ticks instead of starting at the weight its x
  // would give.
  if (still_slash && in.weapons.prompt_state == 1) sw *= smoothstep(0.0f, 4.0f, ticks_since(in, in.sword.slash_tick));
  out->slash = sw;
  const f32 sweep = swing_sweep_curve(x, (i32)in.sword.second_swing);
  out->sweep = sweep;

  const bool chained = dash_slash_chain(in.kick_slash.kick_slash_tick, in.sword.slash_tick, in.sword.swing_phase);
  // A chained slash flips the sign of k, so B turns the hips the opposite way. For k = 1 at full
  // slash weight, B runs from 0.63 at sweep 0 to -1.06 at sweep 1 when no other action damps it.
  const f32 k = in.sword.dash_slash ? (chained ? -0.7095f : 1.29f) : (chained ? -0.55f : 1.0f);
  const f32 A = (1.0f - w5) * (1.0f - w9) * sinf(KS_PI * sweep) * sw;
  const f32 B = (1.0f - w8) * (1.0f - w5) * (1.0f - w9) * k * (0.63f - 1.69f * sweep) * sw;
  const f32 pc = w9 * w10;
  const f32 sword = smoothstep(0.0f, 1.0f, in.motion.sword_blend);

  // Readiness of the sword and dash stance.
  f32 a = (in.sword.second_swing || chained) ? 1.0f : smoothstep(0.0f, 0.068f, x);
  if (!piston_slash_set(in) && !in.motion.stomping) a = maxf(a, fabsf(in.sword.slash_follow));
  const f32 ts = since_or(in, in.sword.slash_tick, 120.0f);
  const f32 m = (1.0f - smoothstep(45.6f, 63.0f, ts)) * a * maxf(sw, sword) *
                (1.0f + 0.14f * (1.0f - smoothstep(47.4f, 56.4f, ts)) * smoothstep(0.29f, 0.38f, x));
  const f32 g = smoothstep(0.0f, 1.0f, in.motion.sword_hover_weight) * sword;
  const f32 dcc = dash_crouch_curve(in.kick_slash.kick_slash_tick, in.tick);
  out->ready = maxf(maxf(g, m), maxf(dcc, w5));

  // Ground sword stance.
  const f32 T = in.motion.move_weight, air = in.motion.air_weight;
  const f32 bb = (1.0f - air) * sword * (1.0f - T);
  const f32 follow = x < 0.34f ? in.sword.slash_follow : slash_follow_weight(in.sword.slash_tick, in.sword.piston_tick, in.sword.second_swing, in.kick_slash.kick_slash_tick, in.motion.fall_tick, in.tick);
  const f32 E = (in.sword.second_swing ? 1.0f : -1.0f) * bb * (1.0f - w5) * (1.0f - w9) * (1.0f - w1);
  const f32 U = window(0.042f, 0.163f, 0.276f, 0.54f, x);

  const f32 K = (1.0f - w12) * w11;
  const f32 ks = in.motion.kick_side;
  out->torso_rot = out->torso_rot *
                   qy(0.61f * smoothstep(0.0f, 0.57f, w6) * w5 + 0.31f * B - 0.21f * bb - 0.39f * w1 - 0.29f * w5 +
                      0.35f * pc + 0.25f * E * U);
  out->torso_rot = out->torso_rot * qy((0.31f * K - 0.71f * w12) * ks);
  out->torso_rot = out->torso_rot * qy(0.27f * w14 * w13 - 0.38f * (1.0f - w14) * w13);

  const f32 dip = landing_dip_curve(in.motion.landing_shake, in.motion.landing_strength, in.motion.thrust_level, in.motion.air_weight);
  const f32 jw = window(0.43f, 0.58f, 0.71f, 0.82f, in.motion.thrust_level);
  const f32 gb = sinf(KS_TAU * in.motion.gait_phase) * T;
  // The sway is signed so that the pelvis shifts over the foot that stays down: a left step moves
  // it toward pilot_right.
  const f32 sway = in.stance.step_side ? in.stance.step_sway : -in.stance.step_sway;
  const f32 tt = in.motion.flow_clock + in.mission_time;

  // Pelvis.
  const f32 F = window(0.035f, 0.18f, 0.29f, 0.57f, x) * bb;
  const f32 L = in.sword.lunge_tick ? window(0.0f, 3.0f, 7.0f, 14.0f, ticks_since(in, in.sword.lunge_tick)) : 0.0f;
  const f32 lat = 0.08f * sinf(0.53f * tt) * (1.0f - sw) * bb + 0.24f * sway + 0.19f * gb;
  vec3 p = in.pilot_position + right * lat;
  // The gait bob uses twice the phase, one dip per foot. At full walk it lowers the pelvis by 0.36
  // at phase 0 and 0.02 at phase 0.25.
  p += UP * (6.98f + 0.042f * sinf(2.4f * tt) - (0.17f * cosf(2.0f * KS_TAU * in.motion.gait_phase) + 0.19f) * T -
             1.24f * dip + 0.16f * (1.0f - T) * (1.0f - air) * (1.0f - sw) - 0.34f * bb - 0.37f * sw - 0.44f * A -
             0.24f * in.stance.step_sway - 0.56f * jw);
  p += fwd * (0.27f * bb + 0.51f * A + 0.58f * F + 0.35f * L);
  p += right * (in.sword.second_swing ? -0.34f * F : 0.34f * F) + UP * (-0.66f * L - 0.32f * F);
  // The third swing lifts the pelvis with the sweep, from -0.71 at its start to 0.46 at its end,
  // times the slash weight.
  if (in.sword.third_swing_tick != 0 && in.sword.third_swing_tick == in.sword.slash_tick) {
    p += UP * ((0.46f * smoothstep(0.48f, 0.95f, sweep) - 0.71f * (1.0f - sweep)) * sw);
  }
  p += right * ((0.61f * w11 - 0.38f * w12) * ks) + fwd * (0.86f * w12 - 0.24f * K) - UP * (0.63f * K + 0.25f * w12);
  p -= UP * (0.82f * w14 * w13 + 0.4f * (1.0f - w14) * w13);
  p += fwd * (0.64f * w6 * w5 - 0.49f * (1.0f - w6) * w5 + 0.94f * pc - 0.33f * w2) -
       UP * (0.39f * pc + 0.64f * w6 * w5 + 0.75f * w2) + qrot(out->body_rot, vec3{-0.39f * w4, 0.0f, 0.24f * w4});
  f32 R = 0.0f;
  if (in.shared.prompt_tick != 0 && ticks_since(in, in.shared.prompt_tick) < 24.0f) {
    R = window(0.0f, 5.0f, 10.0f, 24.0f, ticks_since(in, in.shared.prompt_tick));
    p += in.shared.prompt_direction * (0.52f * R) - UP * (0.56f * R);
  }
  f32 J = 0.0f;
  const bool still_cue = still_slash && in.weapons.prompt_state != 0;
  if (still_cue) {
    // State 2 sinks as J grows, while the other case starts low and rises: at full slash the drop
    // goes from 0.13 to 0.81 or the reverse.
    J = smoothstep(0.085f, 0.235f, x);
    f32 jk = in.weapons.prompt_state == 2 ? J : 1.0f - J;
    p += fwd * ((1.25f * J - 0.38f) * sw) - UP * ((0.68f * jk + 0.13f) * sw);
  }
  p += right * (0.54f * dcc) - UP * (2.85f * dcc + 0.97f * w0);
  const f32 fl = hit_flinch_curve(in.pilot_hit.hit_tick, in.pilot_hit.hit_strength, in.tick, in.dampers_level);
  p -= in.pilot_hit.hit_dir * (0.36f * fl) + UP * (0.37f * fl);
  out->pelvis = p;

  // Hip angles.
  const f32 w6w5 = w6 * w5, w14w13 = w14 * w13;
  f32 pa = 0.12f * in.motion.skate_weight + 0.19f * A + (0.18f * air + 0.29f) * in.motion.fore_speed + 0.24f * dip -
           0.047f * out->recoil + 0.08f * air + 0.19f * jw * in.motion.fore_speed;
  if (in.motion.threat_near) pa -= 0.205f * A;
  f32 pitch0 = pa + 0.43f * w6w5 - 0.21f * (1.0f - w6) * w5 - 0.092f * w7 + 0.24f * pc - 0.29f * w2 + 0.14f * K -
               0.34f * w12 + 0.37f * w14w13 + 0.56f * (1.0f - w14) * w13 + 0.19f * L - 0.03f * (1.0f - sw) * sword +
               0.085f * in.results.result_pose[2];
  f32 yaw0 = (0.92f * smoothstep(0.0f, 1.0f, w6) - 0.48f) * w5 + 0.22f * in.motion.skate_weight + 0.19f * heavy +
             (0.53f * w12 - 0.38f * K) * ks + 0.13f * (1.0f - in.gun.gun_ready) * gb + B +
             0.19f * jw * in.motion.side_speed + 0.56f * (1.0f - w14) * w13 - 0.44f * w14w13 + 0.96f * pc - 0.38f * w9 +
             0.31f * w8 + 0.17f * E * window(0.1f, 0.212f, 0.31f, 0.55f, x) + (0.3f * follow - 0.05f) * (1.0f - sw) * sword -
             0.14f * in.results.result_pose[2] - 0.45f * w0 * (1.0f - sw);
  f32 roll0 = 0.13f * (1.0f - w6) * w5 - 0.09f * w6w5 + 0.094f * heavy + (0.17f * w11 + 0.08f * w12) * ks +
              (0.22f * jw + 0.32f) * in.motion.side_speed + 0.13f * B + 0.04f * gb - 0.06f * sway -
              0.21f * (1.0f - w14) * w13 - 0.086f * E * U - 0.022f * (1.0f - sw) * sword * follow;
  roll0 += 0.21f * R * dot(in.motion.pilot_right, in.shared.prompt_direction);
  yaw0 -= 0.38f * R;
  if (still_cue) {
    roll0 += (0.18f - 0.36f * J) * sw;
    pitch0 += sw * (in.weapons.prompt_state == 2 ? 0.52f * J - 0.21f : 0.24f - 0.38f * J);
  }
  // Sword skating pulls the pitch toward 0.45 instead of adding to it, and lets go while a slash
  // swings.
  pitch0 = pitch0 + (0.45f - pitch0) * w0 * (1.0f - sw);
  const f32 hf = dot(in.pilot_hit.hit_dir, fwd) * fl;
  const f32 hs = dot(in.pilot_hit.hit_dir, right) * fl;
  // At w1 = 1 the crouch replaces the summed angles with fixed ones. The hit terms are added after
  // that mix, so a flinch still shows in a crouch.
  const f32 pitch = pitch0 + (0.53f - pitch0) * w1 - 0.21f * hf;
  const f32 hyaw = yaw0 + (-0.94f - yaw0) * w1 + 0.26f * hs;
  const f32 roll = roll0 + (0.105f - roll0) * w1 - 0.21f * hs;
  out->hip_rot = out->body_rot * qx(pitch) * qy(hyaw) * qz(roll);

  upper_body_reach(out, in, x, w1, w5, g, chained, sword, ts);
  chest_rotation(out, in, pitch, hyaw, hs, fl, 1.0f - maxf(maxf(w1, w5), maxf(sw, sword)));
}

// Builds into a local pose and copies it once finished, converting swing_phase to the rising time
// x that the windows expect.
void mech_base_pose_now(MechPose* out, const PilotPoseReads& in) {
  MechPose scratch;
  mech_base_pose(&scratch, in, 0.75f - in.sword.swing_phase);
  *out = scratch;
}

namespace {

// Loose secondary motion on top of the gun stance: walking, idling, airborne and sword-ready
// parts, with e the weight of the gun stance.
void mech_gait_layer(const PilotPoseReads& in, MechPose* P, f32 e) {
  const MechActionWeights& wt = P->weights;
  const f32 t = in.motion.flow_clock + in.mission_time;
  const u32 fc = in.frame_class;
  const f32 period = fc == 1 ? 2.67f : (fc == 2 ? 3.23f : 3.71f);
  GaitLegPhase G;
  gait_leg_phase(&G, t, period, fc);
  const f32 sg = G.side, k0 = G.w0, k1 = G.w1, k2 = G.w2, k3 = G.w3;

  const f32 sword = smoothstep(0.0f, 1.0f, in.motion.sword_blend);
  const f32 m = maxf(maxf(P->slash, wt.slam_slash), sword);
  // A product, so one full action is enough to silence these parts: a kick_swing of 1 makes W, and
  // with it walk, idle and J, zero.
  const f32 W = (1.0f - dash_crouch_curve(in.kick_slash.kick_slash_tick, in.tick)) * (1.0f - m) * (1.0f - e) * (1.0f - wt.kick_swing) * (1.0f - wt.stomp_impact);
  const f32 air = in.motion.air_weight;
  const f32 walk = in.motion.move_weight * W * (1.0f - air);
  const f32 idle = (1.0f - in.gun.gun_ready) * (1.0f - in.motion.move_weight) * W * (1.0f - air) * (1.0f - in.results.result_pose[2]);
  const f32 J = (1.0f - in.motion.descent_blend) * W * air;
  const f32 V = sword * (1.0f - P->slash) * (1.0f - wt.slam_slash) * (1.0f - air);

  const f32 phi = in.motion.gait_phase;
  const f32 c1 = cosf(KS_TAU * phi - 0.91f) * walk;
  const f32 c2 = cosf(KS_TAU * phi + 0.16f) * walk * dot(in.motion.pilot_forward, in.motion.move_dir);

  f32 r, fa, fb, fcc;
  if (fc == 1) { r = 2.91f; fa = 0.1586f; fb = 0.1708f; fcc = 0.2196f; }
  else if (fc == 2) { r = 2.13f; fa = 0.1001f; fb = 0.1078f; fcc = 0.1386f; }
  else { r = 2.36f; fa = 0.13f; fb = 0.14f; fcc = 0.18f; }
  const f32 sn = sinf(r * t);

  const f32 s1 = in.motion.sway_spring1, s2 = in.motion.sway_spring2, s3 = in.motion.sway_spring3;
  const f32 s2W = s2 * W;

  f32 ax = (0.22f * s1 + 0.07f * air) * W + 0.026f * idle * sn;
  f32 ay = -0.16f * c2 - 0.22f * s2W;
  f32 az = 0.16f * W * s3 + 0.068f * c1;
  f32 cx = -0.043f * c1, cy = 0.12f * s2W, cz = -0.042f * c2;
  f32 g0 = 0.094f * c1 - 0.08f * W * s3;
  f32 g2 = fa * s2W - fcc * c2;
  f32 g3 = 0.083f * walk * sinf(2.0f * KS_TAU * phi - 0.74f) + 0.13f * W * s1 + 0.07f * idle * sn;
  f32 g4 = 0.0f;
  f32 g5 = fb * walk * sinf(KS_TAU * phi - 1.18f) + fcc * W * s1;
  f32 g6 = 0.16f * walk * cosf(KS_TAU * phi - 1.42f) - 0.18f * s2W;
  f32 g7 = 0.044f * walk * sinf(2.0f * KS_TAU * phi - 1.19f) + 0.12f * (0.7f * s3 + s1) * W;

  // The idle fidget goes through steps chosen by gait_leg_phase. The amounts are scaled by idle,
  // so moving off, readying the gun or leaving the ground fades them out.
  switch (G.step) {
    case 0:
      cy += (0.61f * k0 + 0.18f * k1) * sg * idle;
      cx += (0.13f * k2 - 0.09f * k0) * idle;
      ay += 0.29f * sg * idle * k1;
      g2 += 0.22f * sg * idle * k2;
      break;
    case 1:
      cy += 0.29f * idle * k0;
      cx += 0.41f * idle * k1;
      g4 = idle * k1;
      g5 += (0.23f * k3 + 0.83f * k1) * idle;
      ax += 0.11f * idle * k2;
      g6 -= (0.16f * k3 + 0.64f * k2) * idle;
      break;
    case 2:
      g7 += 0.36f * idle * k1;
      g3 += (0.26f * k0 - 0.12f * k2) * idle;
      cx -= 0.21f * idle * k0;
      g5 += 0.39f * idle * k2;
      ax += (0.14f * k2 - 0.13f * k0) * idle;
      break;
    default:
      g0 += 0.11f * sg * idle * k0;
      g4 = 0.52f * idle * k2;
      az -= 0.16f * sg * idle * k1;
      cz += 0.16f * sg * idle * k2;
      ay += 0.14f * sg * idle * k2;
      break;
  }

  // Falling and rising speeds are split so at most one is nonzero, full at 23. A fall at 11.5
  // gives fy = 0.5 and adds 0.545 * J to g4.
  const f32 fy = clamp01(-in.pilot_velocity.y / 23.0f), ry = clamp01(in.pilot_velocity.y / 23.0f);
  g4 += (0.41f * fy + 0.34f) * J;
  g5 += (0.43f * ry - 0.19f * fy) * J;
  g6 += (0.33f * fy - 0.21f * ry) * J;
  g7 += (0.26f * fy - 0.27f * ry + 0.12f * sn) * J;
  ax += (0.18f * fy - 0.12f * ry) * J;
  cx += (0.26f * fy - 0.21f * ry) * J;

  g7 += 0.16f * V * k1;
  g0 += (0.059f * in.motion.move_weight * cosf(KS_TAU * phi - 0.91f) + 0.048f * k1 * sg) * V;
  cx += (0.11f * k2 - 0.07f * k0) * V;
  cy += (0.18f * sg * k0 + 0.085f * s2) * V;

  const f32 g1 = 0.08f * s2W + 0.13f * c2;

  P->pelvis += in.motion.pilot_right * (0.29f * sg * idle * k1 + 0.12f * c1);
  P->pelvis.y -= 0.12f * walk * sinf(2.0f * KS_TAU * phi - 0.34f) + 0.19f * idle * k1;

  P->hip_rot = P->hip_rot * qx(ax) * qy(ay) * qz(az);
  P->chest_rot = P->chest_rot * qx(cx) * qy(cy) * qz(cz);
  // Readers use these by index: 0 and 1 for the leg hips, 2 and 3 for the shoulders, 4 to 6 for
  // the left arm; 3 also bends the right forearm.
  const f32 gv[8] = {g0, g1, g2, g3, g4, g5, g6, g7};
  for (int i = 0; i < 8; i++) P->gait[i] = gv[i];
}

}  // namespace

MechPose mech_body_pose(const PilotPoseReads& in) {
  MechPose P;
  mech_base_pose_now(&P, in);
  const f32 sword = smoothstep(0.0f, 1.0f, in.motion.sword_blend);
  // The gun stance yields to crouch, sword, slash and slam as a product, so one of them at 1
  // removes it.
  const f32 e = (1.0f - dash_crouch_curve(in.kick_slash.kick_slash_tick, in.tick)) * in.gun.gun_raise * (1.0f - sword) * (1.0f - P.slash) *
                (1.0f - P.weights.slam_slash);
  const f32 f = sinf(KS_TAU * in.motion.gait_phase) * in.motion.move_weight;
  const f32 b = sinf(2.4f * in.mission_time);

  P.pelvis += in.motion.pilot_right * ((0.33f - 0.22f * f) * e);
  P.pelvis.y -= (0.055f * b + 0.34f) * e;
  P.torso_rot = P.torso_rot * qy((0.18f - 0.12f * f - 0.34f * in.motion.aim_yaw_offset) * e);
  P.hip_rot = P.hip_rot *
              qx((0.1f - 0.44f * in.pilot_pitch - 0.2f * in.motion.fore_speed - 0.065f * P.recoil + 0.016f * b) * e) *
              qy((0.18f * P.recoil - 0.38f - 0.55f * in.motion.aim_yaw_offset + 0.08f * f) * e) *
              qz((0.09f - 0.14f * in.motion.side_speed + 0.04f * P.recoil) * e);
  // The reach follows the hip rotation just set above; moving this line up would push the
  // shoulders along the old hip.
  P.reach += qrot(P.hip_rot, vec3{0.0f, 0.2f * e, (0.56f - 0.16f * P.recoil) * e});
  const quat target =
      P.body_rot * qx(-0.78f * in.pilot_pitch) * qy(in.motion.aim_yaw_offset) * qz(0.05f * in.motion.side_speed);
  // At e = 1 the chest leaves its base rotation and follows the aim. The gait layer comes
  // afterwards, with its W shrunk by 1 - e.
  P.chest_rot = slerp(P.chest_rot, target, e);
  mech_gait_layer(in, &P, e);
  return P;
}

quat mech_hip_rotation(const MechPose* p) { return p->torso_rot * qy(p->gait[1]) * qz(p->gait[0]); }

vec3 mech_hip_point(const MechPose* p, f32 s) {
  quat h = qnormalize(mech_hip_rotation(p));
  return p->pelvis + qrot_unit(h, vec3{1, 0, 0}) * (0.727f * s);
}

// The spine bends in two parts: 2.77 along the hip, then 0.3 along a direction about halfway to
// the chest.
vec3 mech_chest_point(const MechPose* p) {
  vec3 u1 = qrot(p->hip_rot, vec3{0, 1, 0});
  quat b = qnormalize(slerp(p->hip_rot, p->chest_rot, 0.52f));
  vec3 u2 = qrot_unit(b, vec3{0, 1, 0});
  return p->pelvis + u1 * 2.77f + u2 * 0.3f;
}

// Both shoulders move forward with ready, but the right one loses this as the dash crouch builds.
vec3 mech_shoulder_point(const MechPose* p, f32 s) {
  const MechActionWeights& w = p->weights;
  f32 k = s > 0.0f ? 0.83f : (1.0f - w.dash_crouch) * (1.2f + 0.04f * w.piston_thrust);
  quat c = qnormalize(qy(p->gait[2]) * qz(s * p->gait[3]));
  vec3 l = vec3{1.03f * s, 2.0f, k * p->ready} + qrot_unit(c, vec3{0.8f * s, 0, 0});
  return p->pelvis + p->reach + qrot(p->hip_rot, l);
}

quat jet_rotation(const PilotPoseReads& in, quat q) {
  // Up to 0.52 thrust the jet gets a fixed tilt of -1.03 radians about its own x on top of q.
  // Above that q is not used, and the jet points along a mix of dash and facing.
  if (in.motion.thrust_level <= 0.52f) return q * quat{-0.49253485f, 0.0f, 0.0f, 0.8702927f};
  const vec3 r = in.motion.pilot_right, f = in.motion.pilot_forward, L = in.motion.dash_dir;
  const f32 fl = dot(f, L);
  vec3 n = r * (0.86f * dot(r, L)) + f * (0.72f + 0.45f * fl) + UP * (0.59f - 0.24f * fl);
  f32 len = length(n);
  if (!(len > 0.0f)) return quat_identity();
  n = n * (1.0f / len);
  if (n.z >= 1.0f) return quat_identity();
  if (n.z <= -0.999999f) return quat{0.0f, 1.0f, 0.0f, -4.371139e-8f};
  // Shortest arc from +z to n: the axis is z cross n, and the near-opposite case above takes a
  // half turn about y because that axis vanishes.
  return qnormalize(quat{-n.y, n.x, 0.0f, 1.0f + n.z});
}

void slash_arc_sample(const PilotPoseReads& in, f32 age, vec3* tip, vec3* inner) {
  // age counts back in ticks and must not be negative, as it is cut to unsigned. Age 2.25 lies a
  // quarter of the way from the sample 2 ticks back to the one 3 back.
  u32 i = (u32)age;
  f32 u = age - (f32)i;
  u32 count = in.sword.blade_history_count;
  auto entry = [&](u32 j) -> u32 {
    // Ages beyond the recorded history repeat the oldest sample; with a count of 0 the slot of the
    // current tick is used. Adding 12 keeps the ring index right when tick is smaller than back:
    // tick 3, back 5 gives slot 10.
    u32 back = count > 0 ? (j < count - 1 ? j : count - 1) : 0;
    return (in.tick - back + 12u) % 12u;
  };
  const u32 e0 = entry(i > 0 ? i - 1 : 0), e1 = entry(i), e2 = entry(i + 1), e3 = entry(i + 2);
  const vec3(&tips)[12] = in.sword.blade_tips;
  const vec3(&inners)[12] = in.sword.blade_inners;
  // S, a and b form a cubic through q1 and q2 whose end slopes are half the distance between the
  // neighbours, so the arc bends smoothly from sample to sample. At u = 0 it is exactly q1.
  const f32 S = 3.0f * u * u - 2.0f * u * u * u;
  const f32 a = 0.5f * u * (1.0f - u) * (1.0f - u), b = 0.5f * u * u * (1.0f - u);
  auto cr = [&](vec3 q0, vec3 q1, vec3 q2, vec3 q3) { return q1 + (q2 - q1) * S + (q2 - q0) * a - (q3 - q1) * b; };
  *tip = cr(tips[e0], tips[e1], tips[e2], tips[e3]);
  *inner = cr(inners[e0], inners[e1], inners[e2], inners[e3]);
}

