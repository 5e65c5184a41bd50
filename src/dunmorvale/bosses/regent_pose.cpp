// The Regent's pose: joints, limbs and sword solved from the rig, blended toward a collapsed
// body by the fade the drawing raises after death. Reads the rig, writes only the pose.
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/poses/poses.h"

namespace {

inline f32 ss(f32 x) { return sat_s(x); }
inline vec3 body_to_world(f32 yaw, vec3 p) { return qrot_unit(qy(yaw), p); }

// Shortest-arc rotation between two directions, with a half turn about an axis across them
// when they are opposite.
inline quat arc(vec3 a, vec3 b) { return quat_from_to(a, b); }

}  // namespace

// Kept whole: one pose formula: the limbs are solved from the same body frame and weights, so it reads best whole.
RegentPose* regent_rig_pose(RegentPose* out, const RegentRig* rig, vec3 B, RegentVariant variant, u32 tick, f32 fade) {
  *out = RegentPose{};
  const f32 s = regent_scale(variant);
  const f32 yaw = rig->yaw;
  const quat Qy = qy(yaw);
  const u32 phase = rig->attack_phase;
  const f32 elapsed = rig->phase_length - rig->phase_left;

  const f32 dA = ss((fade - 0.02f) / 0.53f);
  const f32 dB = ss((fade - 0.43f) / 0.48f);
  const f32 keep = 1.0f - dB;

  out->pelvis = B + body_to_world(yaw, lerp3(rig->pelvis_offset, vec3{0.0f, 2.81f, 0.23f}, dA) * s);
  out->trunk_rotation = slerp(rig->trunk_rotation, Qy * qx(1.32f), dB);
  out->pelvis_rotation = qy(yaw + rig->pelvis_twist) * qz(keep * rig->pelvis_lean) * qx(0.12f + 0.53f * dB);
  out->waist = out->pelvis + qrot_unit(out->pelvis_rotation, vec3{0.0f, 0.76f, 0.22f} * s);
  const vec3 Pa = out->waist - qrot_unit(out->trunk_rotation, vec3{0.0f, 0.76f, 0.22f} * s);

  // Chest and head.
  const f32 crouch = clamp01((5.48f - rig->pelvis_offset.y) * 0.55f);
  const f32 slam = regent_finisher_weight(rig);
  const f32 hs = phase == 2 ? 0.68f * ss(elapsed / 0.18f) : 0.0f;
  const quat chest_base = Qy * qx(0.21f + 0.19f * crouch + 0.85f * dB + (hs - 0.32f) * slam) * qy(0.12f * rig->pelvis_twist);
  const f32 kc = keep * (1.0f - slam);
  out->chest_rotation = chest_base * qx(kc * rig->chest_pitch) * qy(kc * rig->chest_turn) * qz(kc * rig->chest_roll);
  out->neck = Pa + qrot_unit(out->trunk_rotation, vec3{0.0f, 2.68f, 0.0f} * s) +
              qrot_unit(out->chest_rotation, vec3{0.0f, 0.39f, 0.0f} * s);
  const vec3 head_off = variant == 0 ? vec3{0.0f, 0.36f, 0.38f} : vec3{0.0f, 0.28f, 0.5f};
  out->head = out->neck + qrot_unit(out->chest_rotation, head_off * s);
  out->head_rotation =
      out->chest_rotation *
      qx(2.0f * (0.019f * sinf((f32)tick / 15.0f) + 0.04f + 0.47f * slam) + (1.0f - slam) * rig->head_nod);
  out->breast = out->neck + qrot_unit(out->chest_rotation, vec3{0.0f, 0.27f, 0.88f} * s);

  // Sword hand, pulled in so that the free hand can still reach the pommel.
  vec3 Ht = B + body_to_world(yaw, lerp3(rig->hand_offset, vec3{-3.12f, 1.08f, 3.48f}, dA) * s);
  const f32 e = phase == 4 ? minf(elapsed, rig->phase_left) : 0.0f;
  const f32 w2 = (1.0f - ss(rig->reaction_timer / 0.18f)) * (1.0f - dA) * (1.0f - slam) *
                 (rig->attack_kind == REGENT_LANCE ? 1.0f - regent_power_weight(rig) : 1.0f) * (1.0f - ss(e / 0.3f));
  const vec3 Sf = Pa + qrot_unit(out->trunk_rotation, vec3{1.83f, 2.0f, 0.0f} * s);
  {
    const vec3 c = Sf + qrot_unit(rig->blade_rotation, vec3{0.0f, 0.76f, 0.0f} * s);
    const f32 dist = length(Ht - c);
    if (dist / s > 3.53f) {
      const f32 frac = (1.0f - ss((dist / s - 5.56f) / 0.79f)) * w2 * (1.0f - 3.53f * s / dist);
      Ht = Ht + (c - Ht) * frac;
    }
  }
  out->sword_arm = regent_arm_solve(Pa, out->trunk_rotation, Qy, Ht, -1.0f, s);

  // Legs; each leg's base rotation carries its foot.
  const quat hip_frame = qy(yaw + rig->pelvis_twist) * qz(keep * rig->pelvis_lean);
  for (u32 i = 0; i < 2; i++) {
    const RegentFoot& f = rig->feet[i];
    const f32 side = i == 0 ? -1.0f : 1.0f;
    const vec3 hip = out->pelvis + qrot_unit(hip_frame, vec3{0.8f * side, 0.0f, 0.0f} * s);
    const vec3 target{f.position.x, lerpf(f.position.y, B.y + 0.72f * s, dA), f.position.z};
    const vec3 pole = body_to_world(yaw, vec3{0.24f * side, 0.0f, 1.0f});
    out->legs[i] = regent_limb_solve(hip, target, pole, Qy, 3.0f * s, 3.28f * s);
    const f32 p = f.step_length > 0.0f ? cosf(KS_PI * f.step_time / f.step_length) *
                                             ((target.y - B.y) / s - 0.72f) * (0.29f * rig->gait_weight + 0.36f)
                                       : 0.0f;
    out->legs[i].base_rotation = qy(f.foot_yaw) * qx(p);
  }

  // Sword, hand and grip.
  out->blade_rotation = slerp(rig->blade_rotation, qy(yaw - 0.94f) * qx(1.6308f), dA);
  const quat forearm = out->sword_arm.lower_rotation;
  out->fist = out->sword_arm.joint + qrot_unit(forearm, vec3{-0.025f, -1.81f, 0.025f} * s);
  {
    const vec3 u = qrot_unit(forearm, vec3{0.0f, -1.0f, 0.0f});
    const vec3 b = qrot_unit(out->blade_rotation, vec3{0.0f, 1.0f, 0.0f});
    const vec3 v = normalize_or_zero(u - b * (0.83f * dot(u, b)));
    out->grip_rotation = arc(u, v) * forearm;
  }
  out->grip = out->fist + qrot_unit(out->grip_rotation, vec3{0.08f, -0.34f, 0.065f} * s);

  // A reacting sword bends toward its aim point.
  const f32 T = rig->reaction_timer;
  const vec3 aim = rig->aim_point;
  if (T > 0.0f && dot(aim, aim) > 0.001f) {
    const vec3 d = aim - out->grip;
    const f32 d2 = dot(d, d);
    if (d2 > 0.01f) {
      const f32 dl = sqrtf(d2);
      const f32 n = clampf(dl / (0.85f * s), 1.3f, 10.0f);
      const vec3 local = normalize_or_zero(vec3{0.0f, 0.85f * n, -(n - 1.3f) / 17.4f});
      const quat r = arc(qrot_unit(out->blade_rotation, local), d * (1.0f / dl));
      const f32 blend = ss(minf(15.0f * (0.32f - T), 1.0f)) * ss((T - 0.025f) / 0.135f);
      out->blade_rotation = slerp(quat_identity(), r, blend) * out->blade_rotation;
    }
  }

  // The tip never goes below 0.17·s above the ground.
  {
    const vec3 t = qrot_unit(out->blade_rotation, vec3{0.0f, 8.5f, -0.5f});
    const f32 floor_h = 0.17f - out->grip.y / s;
    if (t.y < floor_h) {
      const f32 len = length(t);
      vec3 hz{t.x, 0.0f, t.z};
      if (dot(hz, hz) < 0.001f) hz = vec3{sinf(yaw), 0.0f, cosf(yaw)};
      hz = normalize_or_zero(hz);
      const f32 across = sqrtf(maxf(len * len - floor_h * floor_h, 0.0f));
      const vec3 goal{hz.x * across, floor_h, hz.z * across};
      out->blade_rotation = arc(t, goal) * out->blade_rotation;
    }
  }
  out->blade_base = out->grip + qrot_unit(out->blade_rotation, vec3{0.0f, 1.105f, 0.0f} * s);
  out->blade_tip = out->grip + qrot_unit(out->blade_rotation, vec3{0.0f, 8.5f, -0.5f} * s);
  const vec3 pommel = out->grip + qrot_unit(out->blade_rotation, vec3{0.0f, -0.76f, 0.0f} * s);

  // Free hand: toward the pommel for two hands, toward the beam for a lance.
  vec3 Hf = Sf + body_to_world(yaw, lerp3(rig->off_hand_offset, vec3{0.49f, -2.71f, 1.29f}, dA) * s);
  Hf = Hf + (pommel - Hf) * ((1.0f - ss((length(Sf - pommel) / s - 3.94f) / 1.41f)) * w2);
  if (rig->attack_kind == REGENT_LANCE && rig->death_tick == 0) {
    const f32 m = phase == 1 ? 1.0f - ss((rig->phase_left - 0.055f) / 0.375f) : 1.0f;
    Hf = Hf + (rig->beam_origin - Hf) * (regent_power_weight(rig) * m);
  }
  out->free_arm = regent_arm_solve(Pa, out->trunk_rotation, Qy, Hf, 1.0f, s);
  out->scale = s;
  return out;
}
