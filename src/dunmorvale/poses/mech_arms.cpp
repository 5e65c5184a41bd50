// The pilot frame's arms: the free arm chain of each side, the gun held in the right hand
// and the drawn arm pulled onto the gun and the sword grips.
#include "dunmorvale/poses/poses.h"

namespace {

// Sine pulse of the right arm in the 15 ticks after the Sunbreak is selected.
f32 sunbreak_flourish(const PilotPoseReads& in) {
  // Tick 0 counts as no toggle, and held fire cancels the pulse. Otherwise it is 0 at age 0,
  // highest between ages 7 and 8 and back at 0 by 15.
  if (in.shared.sunbreak_toggle_tick == 0 || in.fire_held) return 0.0f;
  u32 n = in.tick - in.shared.sunbreak_toggle_tick;
  if (n > 15) return 0.0f;
  return sinf((f32)n * KS_PI / 15.0f);
}

// H pulled onto the sphere of radius r about c when it lies farther.
vec3 pull_within(vec3 h, vec3 c, f32 r) {
  vec3 d = h - c;
  f32 l = length(d);
  return l > r ? c + d * (r / l) : h;
}

}  // namespace

// Negative s is the right arm. The walking swing fades by 1 - k as the gun comes up, and the
// action terms are summed before the dash crouch and the slash have the last word.
quat mech_upper_arm_rotation(const PilotPoseReads& in, const MechPose* p, f32 s) {
  const MechActionWeights& w = p->weights;
  const f32 m = in.motion.move_weight, k = in.gun.gun_ready, a = in.motion.air_weight, phi = in.motion.gait_phase;
  const f32 c = cosf(KS_TAU * phi - 0.31f) * m;
  const bool right = s < 0.0f;
  const f32 base = right ? 0.11f * p->recoil - 0.43f * k : -0.11f * k;
  f32 P = base - 0.52f * s * dot(in.motion.move_dir, in.motion.pilot_forward) * c * (1.0f - k) +
          0.47f * a * (1.0f - k) * in.motion.fore_speed + 0.55f * s * p->gait[2];
  f32 Q = (0.24f * a + 0.08f) * s - 0.25f * s * dot(in.motion.move_dir, in.motion.pilot_right) * c * (1.0f - k);
  if (s > 0.0f) {
    P -= 0.46f * p->gait[4];
    Q += 0.31f * p->gait[4];
  }
  const f32 g = (1.0f - k) * w.kick_swing;
  P += s * in.motion.kick_side * g * (1.54f * w.kick_plant - 0.61f) + (1.8f * w.stomp_strength - 1.34f) * w.stomp_impact;
  Q += (0.93f - 0.56f * w.stomp_strength) * w.stomp_impact * s + 0.48f * s * g;
  if (right) {
    const f32 f = sunbreak_flourish(in);
    P += 0.43f * f;
    Q -= 0.24f * f;
  }
  if (in.motion.stomping) P += s > 0.0f ? -0.92f : 0.55f;
  const f32 K = dash_crouch_curve(in.kick_slash.kick_slash_tick, in.tick);
  if (!right) {
    // The slash replaces the left arm's pitch but is added to the right arm's below, so at full
    // slash the left arm drops its walking and crouch pitch.
    const f32 P1 = lerpf(P, 0.38f, K);
    const f32 Q1 = Q + 0.63f * K;
    const f32 X = lerpf(P1, 0.38f * p->sweep - 1.31f, p->slash);
    const f32 Y = Q1 + 0.24f * p->slash;
    const f32 T = (0.93f - 1.94f * p->sweep) * p->slash;
    return p->hip_rot * qy(T) * qx(X) * qz(Y);
  }
  const f32 P1 = lerpf(P, -1.13f, K);
  const f32 Q1 = Q - 0.39f * K;
  const f32 X = (0.88f * p->sweep - 0.44f) * p->slash + P1;
  const f32 Y = Q1 - 0.32f * p->slash;
  return p->hip_rot * qx(X) * qz(Y);
}

MechArmPose mech_arm_solve(const PilotPoseReads& in, const MechPose* p, f32 s) {
  MechArmPose out;
  out.upper_rot = mech_upper_arm_rotation(in, p, s);
  out.elbow = mech_shoulder_point(p, s) + qrot(out.upper_rot, vec3{0.06f * s, -1.44f, 0.10f});
  const f32 m = in.motion.move_weight, k = in.gun.gun_ready, a = in.motion.air_weight, phi = in.motion.gait_phase;
  const f32 h = landing_dip_curve(in.motion.landing_shake, in.motion.landing_strength, in.motion.thrust_level, in.motion.air_weight);
  const f32 b = (cosf(KS_TAU * phi - 0.87f) * s * dot(in.motion.move_dir, in.motion.pilot_forward) * 0.155f + 0.155f) * m + 0.08f +
                0.29f * a + 0.36f * h;
  const f32 K = dash_crouch_curve(in.kick_slash.kick_slash_tick, in.tick);
  f32 B, c = 0.0f;
  if (s > 0.0f) {
    const f32 b0 = 0.24f * k + b;
    const f32 b1 = lerpf(b0, 0.19f - 0.76f * sinf(KS_PI * p->sweep), p->slash);
    B = lerpf(b1, 0.29f, K) + p->gait[5];
    c = p->gait[6];
  } else {
    const f32 b0 = s < 0.0f ? (1.0f - k) * b : 0.24f * k + b;
    B = lerpf(b0, -0.44f, K) + 0.17f * p->gait[3];
  }
  out.fore_rot = out.upper_rot * qx(-B) * qy(c);
  out.hand = out.elbow + qrot(out.fore_rot, vec3{0.15f * s, -1.30f, 1.06f});
  return out;
}

MechGunPose mech_gun_arm_pose(const PilotPoseReads& in, const MechPose* p) {
  MechGunPose out{};
  const f32 f = sunbreak_flourish(in);
  // The gun loses its hold while the sword is drawn or the flourish runs, and gains it as
  // gun_raise goes to 0.86.
  out.weight = (1.0f - s01(clamp01(in.motion.sword_blend))) * s01(clamp01(in.gun.gun_raise / 0.86f)) * (1.0f - f);
  const MechArmPose free_arm = mech_arm_solve(in, p, -1.0f);
  const vec3 sr = mech_shoulder_point(p, -1.0f);
  const vec3 sl = mech_shoulder_point(p, 1.0f);
  const vec3 body_f = qrot(p->body_rot, vec3{0, 0, 1});
  // An aim_dir that is zero or well short of unit length gives way to the body's front, which
  // keeps the rotation defined.
  const vec3 A = dot(in.gun.aim_dir, in.gun.aim_dir) > 0.9f ? in.gun.aim_dir : body_f;
  const quat roll = qz(0.055f * in.motion.side_speed - 0.09f * out.weight - 0.57f * f);
  out.rot = quat_from_to(body_f, A) * p->body_rot * (qx(0.37f * f) * roll);
  vec3 T = in.blade_specials.lunge_candidate ? in.shared.lunge_target : in.gun.aim_point;
  if (in.gun.has_aim_target && in.kit < 2) T = in.gun.aim_target_point;

  out.grip = free_arm.hand;
  if (out.weight > 0.0f) {
    // Grip and aim depend on each other, so they are settled by repetition. The fourth pass places
    // the grip but leaves the rotation alone, so grip and support match the rotation returned.
    for (int i = 0; i < 4; i++) {
      const quat rn = qnormalize(out.rot);
      vec3 H = p->pelvis + qrot(p->body_rot, vec3{-0.92f, 1.92f + 0.06f * sinf(2.4f * in.mission_time), 0.0f}) +
               qrot_unit(rn, vec3{0, 0, 1}) * (2.49f - 0.34f * p->recoil);
      const vec3 V = qrot_unit(rn, vec3{0.38f, -0.32f, 1.14f});
      // The support hand sits at H + V, so keeping it within 3.16 of the left shoulder means
      // keeping H within 3.16 of sl - V. Pulling into one sphere can leave the other, hence the
      // alternation.
      for (int j = 0; j < 3; j++) {
        H = pull_within(H, sl - V, 3.16f);
        H = pull_within(H, sr, 3.16f);
      }
      out.grip = lerp3(free_arm.hand, H, out.weight);
      out.support = out.grip + V;
      if (i < 3) {
        const vec3 D = T - out.grip;
        // A target less than 5.9 ahead of the grip along the aim is ignored; turning to a point
        // beside or behind the gun would swing it round.
        if (dot(D, A) > 5.9f) {
          const quat N = quat_look(D) * roll;
          if (in.gun.shot_kick_time <= 0.0f && out.weight < 1.0f) out.rot = slerp(out.rot, N, out.weight);
          else out.rot = N;
        }
      }
    }
  }
  f32 M;
  if (in.shared.sunbreak_selected) M = 5.5f;
  else if (in.kit == 2) M = 4.8f;
  else if (in.kit == 3) M = 5.78f;
  else M = 5.33f;
  out.muzzle = out.grip + qrot(out.rot, vec3{0, 0, M});
  return out;
}

MechArmPose mech_arm_pose(const PilotPoseReads& in, const MechPose* p, const BladePose* blade, f32 s) {
  MechArmPose out = mech_arm_solve(in, p, s);
  const bool left = s >= 0.0f;
  const f32 w = blade->weight;
  // The right hand reaches for the hilt from weight 0 and has it at 0.36; the left starts at 0.075
  // and closes at 0.46.
  f32 g = left ? s01(clamp01((w - 0.075f) / 0.385f)) : s01(clamp01(w / 0.36f));
  const vec3 G = left ? blade->left_grip : blade->right_grip;
  vec3 hand;
  // The gun is solved only when the sword grip has not fully claimed the hand and the gun is
  // raised.
  if (g >= 1.0f || in.gun.gun_raise <= 0.001f) {
    hand = lerp3(out.hand, G, g);
  } else {
    const MechGunPose gun = mech_gun_arm_pose(in, p);
    const vec3 first = left ? lerp3(out.hand, gun.support, gun.weight) : gun.grip;
    hand = lerp3(first, G, g);
    // Either hold is enough to need the reach: 0.5 and 0.5 give 0.75.
    g = g + (1.0f - g) * gun.weight;
  }
  if (g < 0.001f) return out;

  const vec3 S = mech_shoulder_point(p, s);
  const vec3 sh = hand - S;
  const f32 dist = length(sh);
  // Upper arm 1.445 and forearm 1.786 can span distances from 0.342 to 3.231; the clamp stays just
  // inside, so the triangle exists and d is not zero.
  const f32 d = clampf(dist, 0.39f, 3.22f);
  const vec3 n = dist > 0.0f ? sh * (1.0f / dist) : vec3{0, 0, 0};
  const f32 L1sq = s * s * 0.0036f + 2.0836f;
  const f32 L2sq = s * s * 0.0225f + 3.1685f;
  const f32 t = (L1sq - L2sq + d * d) * 0.5f / d;
  const f32 r = sqrtf(maxf(L1sq - t * t, 0.0f));
  const f32 e = left ? 0.93f : 0.19f;
  vec3 pb = qrot(p->hip_rot, vec3{(0.14f * p->ready + 0.67f + 0.26f * p->slash) * s, -1.0f, e * p->ready - 0.54f});
  pb = normalize_or_zero(pb - n * dot(pb, n));
  const vec3 E = S + n * t + pb * r;
  // Mixing two elbow positions can shorten the upper arm, so the mix is put back at full length
  // from the shoulder. The hand keeps its unclamped target, and past the reach the forearm just
  // points at it.
  const vec3 elbow = S + normalize_or_zero(lerp3(out.elbow, E, g) - S) * sqrtf(L1sq);
  out.elbow = elbow;
  out.hand = hand;
  out.upper_rot = quat_from_to(qrot(p->hip_rot, vec3{0.06f * s, -1.44f, 0.10f}), elbow - S) * p->hip_rot;
  out.fore_rot = quat_from_to(qrot(p->hip_rot, vec3{0.15f * s, -1.43f, 1.06f}), hand - elbow) * p->hip_rot;
  return out;
}

vec3 mech_muzzle_point(const PilotPoseReads& in) {
  const MechPose p = mech_body_pose(in);
  return mech_gun_arm_pose(in, &p).muzzle;
}
