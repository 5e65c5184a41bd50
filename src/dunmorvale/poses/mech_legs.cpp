// The pilot frame's feet and legs: foot targets, planting and releasing on the walk,
// stepping while turning in place, and the leg chain solved by two-bone reach.
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/poses/poses_records.h"

namespace {

// Index 0 holds the right foot (s negative) and index 1 the left, the same coding as step_side.
const FootState& foot_of(const PilotPoseReads& in, f32 s) { return in.stance.feet[s > 0.0f ? 1 : 0]; }
bool steps_this_foot(const PilotPoseReads& in, f32 s) { return (in.stance.step_side != 0) == (s > 0.0f); }
f32 frac(f32 x) { return x - floorf(x); }

// Shortest-arc rotation from straight down onto v.
quat arc_from_down(vec3 v) {
  // The rotation axis is down cross n, so the half-angle form needs just (-n.z, 0, n.x) and 1 + c.
  // A zero v gives c = 0 and normalizes to identity; straight up has no unique axis and takes a
  // half turn about z.
  vec3 n = normalize_or_zero(v);
  f32 c = -n.y;
  if (c >= 1.0f) return quat_identity();
  if (c <= -0.999999f) return quat{0.0f, 0.0f, -1.0f, -4.371139e-8f};
  return qnormalize(quat{-n.z, 0.0f, n.x, 1.0f + c});
}

}  // namespace

// Standing place of a foot, built on its own yaw rather than the pilot's, so it stays put while
// the body turns. At sway 1 the stepping foot is 0.71 higher and 0.17 further out.
MechFootTarget mech_foot_home(const PilotPoseReads& in, f32 s) {
  f32 a = steps_this_foot(in, s) ? in.stance.step_sway : 0.0f;
  f32 th = foot_of(in, s).yaw;
  MechFootTarget r;
  r.point = in.pilot_position + qrot_unit(qy(th), vec3{s * (0.975f + 0.17f * a), 0.98f + 0.71f * a, 0.27f * s});
  r.toe_pitch = 0.23f * a;
  r.phase = 0.0f;
  return r;
}

MechFootTarget mech_foot_target(const PilotPoseReads& in, const MechPose* P, f32 s) {
  if (in.stance.turn_stepping) return mech_foot_home(in, s);
  // The feet run half a cycle apart. Up to u = 0.34 the foot is on the ground and w is 0; after
  // that w goes to 1 over the swing.
  const f32 u = frac(in.motion.gait_phase + (s > 0.0f ? 0.5f : 0.0f));
  const f32 w = clamp01((u - 0.34f) / 0.66f);
  const f32 M = in.motion.move_weight;
  const f32 sw = sinf(KS_PI * w);
  const f32 A = sw * sw * M;
  const f32 q = smoothstep(7.0f, 17.0f, in.motion.ground_speed);
  const f32 k = in.frame_class == 1 ? 1.71f : (in.frame_class == 2 ? 1.32f : 1.52f);
  const f32 h = 0.98f + (1.24f - 0.48f * w) * (0.84f + (k - 0.84f) * q) * A;
  // With M = 1 the foot starts 1.7 ahead, slides back to -1.7 at u = 0.34, and the swing returns
  // it to 1.7 at u = 1, so the cycle closes without a jump.
  const f32 D = (10.0f * smoothstep(0.0f, 1.0f, w) + 1.7f - 10.0f * u) * M;
  const vec3 G = in.motion.move_dir * D + qrot(P->torso_rot, vec3{s * (0.975f + 0.17f * A), h, 0.27f * s * (1.0f - M)});

  const f32 jw = window(0.43f, 0.58f, 0.71f, 0.82f, in.motion.thrust_level);
  const f32 ss = in.motion.side_speed, fs = in.motion.fore_speed, db = in.motion.descent_blend;
  // Airborne place, worked out in layers: jet drift, descent, lunge, skating, then stomping, which
  // overwrites the rest. Later layers win, so their order matters.
  f32 X = lerpf((0.66f * ss + 0.38f * s) * jw + 1.09f * s + 0.83f * ss, 1.07f * s, db);
  const f32 Yq = (1.17f * clamp01(-ss * s) - 0.19f) * jw + 0.62f * s;
  f32 Y = lerpf(2.08f + Yq, 1.04f, db);
  f32 Z = lerpf(s - 1.5f * fs - 1.54f - 1.25f * ss * jw * s, 0.54f * s, db);
  const f32 lw = lunge_envelope(in.sword.lunge_tick, in.tick);
  const f32 m5 = smoothstep(5.0f, 12.0f, ticks_since(in, in.sword.lunge_tick));
  X = lerpf(X, 1.29f * s, lw);
  Y = lerpf(Y, s > 0.0f ? 1.58f : 2.17f - 1.19f * m5, lw);
  Z = lerpf(Z, -2.55f * s - 0.57f * (1.0f - m5), lw);
  const f32 kw = (1.0f - smoothstep(0.0f, 4.0f, in.pilot_position.y)) * in.motion.skate_weight;
  X = lerpf(X, 1.42f * s + ss, kw);
  Y = lerpf(Y, 0.12f * s + 1.17f, kw);
  Z = lerpf(Z, 1.95f * s - 0.99f, kw);
  if (in.motion.stomping) {
    X = 1.23f * s;
    Y = 0.28f * s + 1.28f;
    Z = 0.83f * s;
  }
  vec3 F = lerp3(G, qrot(P->body_rot, vec3{X, Y, Z}), in.motion.air_weight);
  const f32 dc = dash_crouch_curve(in.kick_slash.kick_slash_tick, in.tick);
  F = lerp3(F, qrot(P->body_rot, vec3{2.06f * s, 0.98f, s > 0.0f ? -3.49f : 1.98f}), dc);

  MechFootTarget r;
  r.point = in.pilot_position + F;
  r.toe_pitch = (1.0f - dc) * ((0.61f * cosf(KS_PI * w) + 0.16f) * A * dot(in.motion.move_dir, in.motion.pilot_forward) +
                               (0.52f - 0.48f * db) * in.motion.air_weight);
  r.phase = u;
  return r;
}

// Kept whole: one pose formula: both legs share the gait phase and the stance terms, so it reads best whole.
MechLegPose mech_leg_pose(const PilotPoseReads& in, const MechPose* P, f32 s, vec3 H) {
  const MechActionWeights& wt = P->weights;
  const f32 w0 = wt.skate_sword, w1 = wt.dash_crouch, w2 = wt.dash_land, w3 = wt.dash_turn, w4 = wt.dash_swerve;
  const f32 w5 = wt.slam_slash, w6 = wt.slam_strength, w9 = wt.piston_thrust, w10 = wt.piston_follow;
  const f32 w11 = wt.kick_swing, w12 = wt.kick_plant, w13 = wt.stomp_impact, w14 = wt.stomp_strength;
  const bool right = s < 0.0f;
  const f32 r = right ? 1.0f : 0.0f;
  const f32 x = 0.75f - in.sword.swing_phase;
  const f32 M = in.motion.move_weight;
  const vec3 pilot = in.pilot_position;

  const MechFootTarget T = mech_foot_target(in, P, s);
  f32 t = T.toe_pitch;
  const FootState& f = foot_of(in, s);
  // A planted foot is fixed in the world; a released one is the gait target plus an offset that
  // mech_pose_lean shrinks.
  vec3 F = f.planted ? f.pos : T.point + f.offset;

  // Sword stance.
  const f32 a4 = (1.0f - in.motion.air_weight) * (1.0f - M);
  // As swing_phase falls, sa rises between 0.738 and 0.59 and sb between 0.42 and 0.17, so df is 1
  // from 0.59 to 0.42 and returns to 0 by 0.17.
  f32 sa = sat_s((0.738f - in.sword.swing_phase) / 0.148f);
  if (in.sword.slash_tick != 0 && in.sword.slash_tick == in.weapons.prompt_slash_tick && in.weapons.prompt_state == 1) {
    sa *= smoothstep(0.0f, 4.0f, ticks_since(in, in.sword.slash_tick));
  }
  const f32 sb = sat_s((0.42f - in.sword.swing_phase) / 0.25f);
  const f32 df = sa - sb;
  const f32 arc = 0.65f * sinf(KS_PI * sb) + sinf(KS_PI * sa);
  // The right foot moves into the stance over the first 0.54 of the blend and the left over the
  // last 0.52, so they step one after the other with a short overlap. hump is 0.25 at halfway and
  // lifts the right foot 0.39.
  const f32 Hd = right ? sat_s(in.motion.sword_blend / 0.54f) : sat_s((in.motion.sword_blend - 0.48f) / 0.52f);
  const f32 stance = Hd * a4;
  const f32 hump = (1.0f - Hd) * Hd;
  vec3 sp{1.34f * s + (in.sword.second_swing ? 0.29f : -0.23f) * r * df, 0.98f + (1.0f - r) * 0.19f * df + r * 0.49f * arc,
          -1.53f * s + r * df * (in.sword.second_swing ? 0.69f : 1.32f)};
  quat frame = P->body_rot;
  if (in.stance.turn_stepping) {
    frame = qy(f.yaw);
    if (steps_this_foot(in, s)) sp.y += 0.55f * in.stance.step_sway;
  }
  vec3 slide{0, 0, 0};
  if (in.shared.prompt_tick != 0 && in.sword.sword_drawn && !in.motion.hover_active && in.motion.thrust_level <= 0.52f) {
    const f32 tr = ticks_since(in, in.shared.prompt_tick);
    if (tr < 16.0f) {
      const bool lead = dot(in.shared.prompt_direction, in.motion.pilot_right) * s >= 0.0f;
      const f32 l = lead ? sat_s((tr - 6.0f) / 10.0f) : sat_s(tr / 9.0f);
      const f32 p = l * (1.0f - l);
      sp.y += 2.44f * p;
      sp.z += 1.68f * s * p;
      t += p;
      slide = in.shared.prompt_direction * (2.6f * (l - smoothstep(0.0f, 13.0f, tr)));
    }
  }
  F = lerp3(F, pilot + qrot(frame, sp), stance) + slide;
  F.y += (right ? 1.56f : 1.08f) * hump * a4;

  // Dash.
  const f32 k = maxf(maxf(w0, w1), w2);
  const vec3 dl = right ? vec3{1.91f * s, 0.98f, 0.84f * w2 + 2.24f} : vec3{1.91f * s, 0.89f * w4 + 0.98f, 1.13f * w4 - 2.81f};
  F = lerp3(F, pilot + qrot(P->body_rot, dl), k);

  // Slam slash.
  const f32 ss5 = smoothstep(0.16f, 0.89f, w6) * w5;
  const vec3 sl{1.61f * s, 0.98f + 0.93f * r * (1.0f - ss5), right ? 1.13f + 1.75f * ss5 : -1.88f};
  F = lerp3(F, pilot + qrot(P->body_rot, sl), w5 * (1.0f - M));
  t = (1.0f - ss5) * lerpf(t, right ? -0.31f * w2 : 0.43f * w4 + 0.26f * w1, k);

  // Kick.
  const bool kicking = in.motion.kick_side == s;
  if (w11 > 0.0f) {
    if (kicking) {
      const f32 sk = sinf(KS_PI * w12);
      const vec3 kl{1.28f * s * sk + lerpf(1.46f * s, -0.47f * s, w12), 3.64f - 0.33f * w12 + 0.76f * sk, 1.05f + 5.33f * w12};
      F = lerp3(F, pilot + qrot(P->body_rot, kl), w11);
      t = lerpf(t, 0.83f - 1.94f * w12, w11);
    } else {
      t *= 1.0f - w11;
      F.y = lerpf(F.y, pilot.y + 0.98f, w11);
    }
  }
  // Stomp.
  if (w13 > 0.0f) {
    const vec3 stl{lerpf(1.45f * s, 1.73f * s, w14), lerpf(3.83f + 0.75f * s, 0.98f, w14),
                   lerpf(0.75f + 1.18f * s, -1.85f * s, w14)};
    F = lerp3(F, pilot + qrot(P->body_rot, stl), w13);
    t = lerpf(t, 0.75f * (1.0f - w14), w13);
  }
  // Piston.
  if (w9 > 0.0f && (in.sword.piston_recoil || in.sword.swing_phase > 0.45f)) {
    const f32 v = right ? sat_s((x - 0.36f) / 0.18f) : sat_s((x - 0.28f) / 0.14f);
    const vec3 pl{1.48f * s, 0.98f + 0.52f * sinf(KS_PI * v), right ? 1.56f + 1.32f * w10 : -1.83f - 0.82f * v};
    F = lerp3(F, pilot + qrot(P->body_rot, pl), w9 * a4);
  }

  // Knee by two-bone reach (thigh 3.0, shin 3.28).
  MechLegPose out;
  const vec3 d = F - H;
  const f32 dl2 = length(d);
  // 6.277 is just under 3.0 + 3.28 and 0.3 just above their difference, so the knee triangle
  // exists.
  const f32 L = clampf(dl2, 0.3f, 6.277f);
  const vec3 n = dl2 > 0.0f ? d * (1.0f / dl2) : vec3{0, 0, 0};
  // 1.7584 is 3.28 squared less 3.0 squared. For L = 6 the knee lies 2.853 along the hip-to-foot
  // line and 0.926 off it.
  const f32 a = (L * L - 1.7584f) / (2.0f * L);
  const f32 h = sqrtf(maxf(9.0f - a * a, 0.0f));
  vec3 b = qrot(P->torso_rot, vec3{0.18f * s, 0.0f, 1.0f});
  b = normalize_or_zero(b - n * dot(b, n));
  out.knee = H + n * a + b * h;
  out.foot = H + n * L;
  out.thigh_rot = arc_from_down(out.knee - H) * P->torso_rot;
  out.shin_rot = arc_from_down(out.foot - out.knee) * P->torso_rot;

  const f32 y0 = (f.planted || in.stance.turn_stepping) ? f.yaw : in.stance.torso_twist + in.pilot_yaw + f.yaw_offset;
  const f32 turn = maxf(kicking ? w11 : 0.0f, w13);
  const f32 y1 = (w3 + y0) + wrap_angle(in.pilot_yaw - (w3 + y0)) * turn;
  f32 yaw, pa;
  if (right) {
    yaw = y1 + 0.08f * stance;
    pa = 0.27f * arc;
  } else {
    yaw = y1 + (0.41f - 0.16f * df) * stance;
    pa = 0.21f * df;
  }
  const f32 pitch = (1.0f - k) * (1.0f - ss5) * stance * pa + 0.15f * s * 4.0f * hump * a4 + t;
  out.foot_rot = qy(yaw) * qx(pitch) * qy(0.105f * s);
  return out;
}

MechPose mech_pose_lean(KsPilotStance* stance, u32* run_events, f32* turn_step_timer, const PilotPoseReads& in,
                        u32 unsettled, f32 previous_phase) {
  KsPilotStance& st = *stance;
  MechPose P;
  // During turn steps mech_foot_contacts sets torso_twist from the feet, so the travel lean must
  // not touch it here.
  if (st.turn_stepping) {
    mech_base_pose_now(&P, in);
    return P;
  }
  const f32 M = in.motion.move_weight;
  const f32 m = dot(in.motion.move_dir, in.motion.pilot_forward);
  f32 t = atan2f(-dot(in.motion.move_dir, in.motion.pilot_right), maxf(fabsf(m), 0.02f));
  // Moving backward flips the twist, so the torso lines up with the path rather than crossing it.
  // Near sideways, where m changes sign easily, it flips just when it opposes a strong twist: m =
  // 0.1, t = 1.4, twist = -1 gives -1.4 and stays on that side.
  if (m < -0.18f || (fabsf(m) <= 0.18f && t * st.torso_twist < -0.8f)) t = -t;
  const f32 target = clampf(t, -1.13f, 1.13f) * M;
  // Eases about 18 percent of the gap per call, limited to 0.109: from 0 toward 1.13 the first
  // step would be 0.205 and is cut to 0.109.
  st.torso_twist += clampf((target - st.torso_twist) * 0.18126929f, -0.109f, 0.109f);

  mech_base_pose_now(&P, in);
  const f32 n_yaw = st.torso_twist + in.pilot_yaw;
  const f32 phase = in.motion.gait_phase;
  for (int side = 0; side < 2; side++) {
    const f32 s = side == 0 ? -1.0f : 1.0f;
    FootState& f = st.feet[side];
    // A foot lands where its own cycle restarts: the right when the phase wraps, the left as it
    // passes 0.5.
    const bool crossed = side == 0 ? previous_phase > phase : (previous_phase < 0.5f && 0.5f <= phase);
    if (!unsettled && in.motion.ground_speed > 3.0f && in.motion.air_weight < 0.1f && crossed) {
      const MechFootTarget T = mech_foot_target(in, &P, s);
      const f32 height = in.pilot_position.y;
      f.pos = vec3{T.point.x, height + 0.98f, T.point.z};
      f.yaw = n_yaw;
      f.offset = vec3{0, 0, 0};
      f.yaw_offset = 0.0f;
      f.planted = 1;
      *run_events |= KS_EVENT_FOOTSTEP;
      st.foot_point = vec3{T.point.x, height, T.point.z};
      st.foot_side = -s;
      *turn_step_timer = 0.16f;
      st.foot_impact = clamp01(in.motion.ground_speed / 18.0f);
    } else if (f.planted) {
      const MechFootTarget T = mech_foot_target(in, &P, s);
      // Offsets are refreshed while planted, so on release target plus offset is where the foot
      // stood, height aside, and the swing starts from there.
      f.offset = f.pos - T.point;
      f.yaw_offset = wrap_angle(f.yaw - n_yaw);
      // Landing needs speed above 3 and release comes below 2, which keeps a foot from toggling
      // around one speed. Phase 0.34 is where the swing begins.
      bool release = unsettled || T.phase >= 0.34f || in.motion.ground_speed < 2.0f || fabsf(f.yaw_offset) > 0.46f ||
                     dot(f.offset, f.offset) > 1.0f;
      if (!release) {
        const vec3 hp = mech_hip_point(&P, s);
        release = length(f.pos - hp) > 6.27f;
      }
      if (release) {
        f.planted = 0;
        f.offset.y = 0.0f;
      }
    } else {
      f.offset = f.offset * 0.72857356f;
      f.yaw_offset *= 0.72857356f;
      if (dot(f.offset, f.offset) < 1e-8f && fabsf(f.yaw_offset) < 1e-4f) f = FootState{};
    }
  }
  return P;
}

void mech_foot_contacts(KsPilotStance* stance, u32* run_events, const PilotPoseReads& in, u32 unsettled, f32 dy) {
  KsPilotStance& st = *stance;
  const bool standing = !unsettled && in.motion.move_weight <= 0.04f && in.motion.ground_speed <= 0.2f;
  const f32 yaw = in.pilot_yaw;
  FootState& fr = st.feet[0];
  FootState& fl = st.feet[1];
  if (standing) {
    if (!st.turn_stepping) {
      // Without a turn a standing pilot keeps its pose; the first turn starts both feet at the
      // facing from before this call's turn, plus the twist.
      if (dy == 0.0f) return;
      st.turn_stepping = 1;
      const f32 start = wrap_angle(yaw - dy + st.torso_twist);
      fr = FootState{};
      fl = FootState{};
      fr.yaw = start;
      fl.yaw = start;
    }
    const f32 uR = wrap_angle(yaw - fr.yaw), uL = wrap_angle(yaw - fl.yaw);
    if (st.step_count == 0) {
      const f32 lag = maxf(fabsf(uR), fabsf(uL));
      // Feet that already differ by more than 0.12 trigger at 0.11 rather than 0.31, so the second
      // foot soon follows the first.
      const f32 limit = fabsf(uR - uL) > 0.12f ? 0.11f : 0.31f;
      if (lag > limit) {
        st.step_count = 1;
        if (fabsf(uR) != fabsf(uL)) st.step_side = fabsf(uR) < fabsf(uL) ? 1u : 0u;
        else st.step_side = dy > 0.0f ? 1u : 0u;
      }
    } else {
      const u32 n = st.step_count;
      // The step runs through counts 1 to 11; 0.28559935 times 11 is pi, so the sway is back at 0
      // as the foot lands.
      st.step_sway = sinf(0.28559935f * (f32)n);
      FootState& stepping = st.step_side ? fl : fr;
      const FootState& planted = st.step_side ? fr : fl;
      const f32 mp = planted.yaw;
      const f32 l = wrap_angle(stepping.yaw - mp);
      const f32 tg = wrap_angle(yaw - mp);
      const f32 goal = clampf(clampf(3.0f * dy, -0.22f, 0.22f) + tg, -1.21f, 1.21f);
      // Dividing by the calls left closes the gap evenly, and at n = 11 the divisor is 1. Angles
      // are measured from the planted foot, which keeps the goal within 1.21 of it.
      stepping.yaw = wrap_angle(mp + l + clampf((goal - l) / (f32)(12u - n), -0.26f, 0.26f));
      st.step_count = n + 1;
      if (st.step_count > 11) {
        const f32 s = st.step_side ? 1.0f : -1.0f;
        st.step_count = 0;
        st.step_sway = 0.0f;
        st.foot_impact = 0.33f;
        st.foot_side = -s;
        MechPose P;
        mech_base_pose_now(&P, in);
        const MechFootTarget T = mech_foot_target(in, &P, s);
        *run_events |= KS_EVENT_FOOTSTEP;
        st.foot_point = vec3{T.point.x, in.pilot_position.y, T.point.z};
      }
    }
    // Halving the wrapped difference finds the middle of the feet even across pi. Feet at 0.2 and
    // 0.6 with yaw 0.1 give a twist of 0.3.
    st.torso_twist = wrap_angle(fr.yaw + 0.5f * wrap_angle(fl.yaw - fr.yaw) - yaw);
  } else if (st.turn_stepping) {
    st.turn_stepping = 0;
    MechPose P;
    mech_base_pose_now(&P, in);
    for (int side = 0; side < 2; side++) {
      const f32 s = side == 0 ? -1.0f : 1.0f;
      FootState& f = st.feet[side];
      const MechFootTarget home = mech_foot_home(in, s);
      const MechFootTarget target = mech_foot_target(in, &P, s);
      // The standing place is stored as an offset from the gait target, so the feet ease out of it
      // in mech_pose_lean.
      f.offset = home.point - target.point;
      f.yaw_offset = wrap_angle(f.yaw - yaw - st.torso_twist);
    }
    st.step_sway = 0.0f;
    st.step_count = 0;
  }
}
