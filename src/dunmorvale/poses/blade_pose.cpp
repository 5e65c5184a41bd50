// The arc sword: its rotation, blade direction and length, the two hand grips and how far
// it is shown, for one moment of a swing; and the left hand's fingers on the hilt.
#include "dunmorvale/poses/poses.h"

namespace {

const quat BLADE_REST{-0.118017577f, -0.0833661407f, -0.570903897f, 0.808202088f};

// Blade direction: +z of the rotation, divided by its squared norm.
vec3 blade_dir(quat q) { return qrot(q, vec3{0, 0, 1}); }

vec3 pull_within(vec3 h, vec3 c, f32 r) {
  vec3 d = h - c;
  f32 l = length(d);
  return l > r ? c + d * (r / l) : h;
}

// Turns the sword onto the clash point by the shortest arc, blended by weight.
void aim_at_clash(const PilotPoseReads& in, vec3 reach, vec3 h, f32 weight, quat* grip_rot, vec3* dir) {
  vec3 v = (in.stillwater.reaction_point - reach) - h;
  if (dot(v, v) <= 0.01f) return;
  quat turned = quat_from_to(*dir, v) * *grip_rot;
  *grip_rot = slerp(*grip_rot, turned, weight);
  *dir = blade_dir(*grip_rot);
}

// A perpendicular to n, used when a point lies on the axis.
vec3 any_perpendicular(vec3 n) {
  vec3 p = cross(n, vec3{0, 1, 0});
  if (dot(p, p) < 1e-12f) p = cross(n, vec3{1, 0, 0});
  return normalize_or_zero(p);
}

}  // namespace

namespace {

// The terms every part of the blade pose reads: the action weights, the swing's state and
// the idle motion.
struct BladeTerms {
  f32 p;  // swing phase
  f32 w1, w5, w6, w7, w8, w9, w10;
  f32 n;  // ticks since the kick slash began (1000 without one)
  bool dash_window, chain;
  f32 d, F, u, a, tau, g, sw, st, cw, Lg, b0, b1, lag0, lag1, lag2;
  bool heavy;
  u32 cue;
  bool piston_slash, chained_start;
  f32 k1, swp, q;
};

BladeTerms blade_terms(const PilotPoseReads& in, const MechPose& pose, f32 p) {
  BladeTerms t;
  t.p = p;
  const MechActionWeights& wt = pose.weights;
  t.w1 = wt.dash_crouch, t.w5 = wt.slam_slash, t.w6 = wt.slam_strength, t.w7 = wt.slam_shudder;
  t.w8 = wt.reversal, t.w9 = wt.piston_thrust, t.w10 = wt.piston_follow;
  t.n = in.kick_slash.kick_slash_tick ? (f32)(u32)(in.tick - in.kick_slash.kick_slash_tick) : 1000.0f;
  t.dash_window = t.n < 16.0f;
  t.chain = dash_slash_chain(in.kick_slash.kick_slash_tick, in.sword.slash_tick, in.sword.swing_phase);
  t.d = sat_s(in.motion.sword_blend);
  t.F = p < 0.34f ? in.sword.slash_follow : slash_follow_weight(in.sword.slash_tick, in.sword.piston_tick, in.sword.second_swing, in.kick_slash.kick_slash_tick, in.motion.fall_tick, in.tick);
  t.u = 1.0f - fabsf(t.F);
  t.a = maxf(in.motion.air_weight, in.motion.skate_weight);
  t.tau = in.motion.flow_clock + in.mission_time;
  t.g = sinf(KS_TAU * in.motion.gait_phase) * in.motion.move_weight * t.u * t.d * (1.0f - t.w1);
  t.sw = in.motion.stomping ? 0.0f : pose.slash;
  t.st = pose.sweep;
  t.cw = regent_clash_window(in.stillwater.reaction_tick, in.stillwater.reaction_kind, in.sword.slash_tick, in.boss_kind, in.tick);
  t.Lg = lunge_envelope(in.sword.lunge_tick, in.tick);
  t.b0 = in.results.result_pose[2], t.b1 = in.results.result_pose[3];
  t.lag0 = in.motion.aim_pitch_offset, t.lag1 = in.camera.arm_yaw_offset, t.lag2 = in.camera.arm_pitch_offset;
  t.heavy = in.sword.third_swing_tick != 0 && in.sword.third_swing_tick == in.sword.slash_tick;
  t.cue = (in.sword.slash_tick != 0 && in.weapons.prompt_slash_tick == in.sword.slash_tick) ? in.weapons.prompt_state : 0;
  t.piston_slash = in.sword.slash_tick != 0 && in.sword.piston_tick == in.sword.slash_tick;
  t.chained_start = in.sword.slash_end_tick != 0 && in.sword.slash_tick == in.sword.slash_end_tick + 1 &&
                    !t.chain && t.w5 == 0.0f && in.sword.piston_tick != in.sword.slash_tick;
  t.k1 = t.chain ? (1.0f - sat_s((p - 0.056f) / 0.084f)) * t.w1 : t.w1;
  t.swp = (t.chained_start && p < 0.1f) ? 1.0f : t.sw;
  t.q = (p - 0.076f) / 0.179f;
  return t;
}

// The blade's weight: the swing's envelope, the drawn sword and the slam.
f32 blade_weight(const PilotPoseReads& in, const BladeTerms& t) {
  const f32 p = t.p;
  f32 W = t.dash_window ? sat_s(t.n / 7.0f) : sat_s(p / 0.074f) * (1.0f - sat_s((p - 0.405f) / 0.255f));
  if (t.chain) W = 1.0f - sat_s((p - 0.405f) / 0.255f);
  if (in.fire_held && !in.sword.sword_drawn && p > 0.3f) W *= 1.0f - sat_s((p - 0.3f) / 0.05f);
  return maxf(maxf(W, t.d), t.w5);
}

// The grip's heading about the body's up axis.
f32 blade_heading(const PilotPoseReads& in, const BladeTerms& t) {
  const f32 p = t.p, F = t.F, u = t.u;
  const f32 h0 = 1.11f * F + 0.18f * fabsf(F) - 0.105f - 0.15f * t.a + t.lag1 * u * t.d * (1.0f - t.a);
  const f32 idle_target = (t.w5 > 0.0f || (F < 0.0f && p > 0.33f)) ? -2.8031855f : 3.48f;
  f32 h1 = lerpf(h0, idle_target + 0.035f * sinf(0.83f * t.tau), u) + 0.075f * t.g;
  if (t.dash_window || (t.chain && p < 0.15f) || t.w5 > 0.0f) h1 = wrap_angle(h1);
  f32 hs = in.sword.dash_slash ? 2.12f - 4.38f * t.st : 1.29f - 3.09f * t.st;
  if (t.chain) {
    hs = lerpf(2.1024f * sat_s((p - 0.038f) / 0.142f) + 2.2776f * sat_s((p - 0.19f) / 0.185f) - 2.12f, 0.68f,
               sat_s((p - 0.273f) / 0.146f));
  }
  const f32 v = maxf(p - 0.331f, 0.0f);
  const f32 sigma = (t.chain || in.sword.second_swing) ? 0.064f : -0.064f;
  const f32 h2 = lerpf(h1, hs, t.swp) + sigma * (1.0f - sat_s(v / 0.138f)) * sinf(62.0f * v);
  const f32 h3 = t.dash_window ? lerpf(h2, -2.54f, sat_s(t.n / 13.0f)) : lerpf(h2, -2.54f, t.k1);
  const f32 h4 = lerpf(h3, 0.83f, (1.0f - t.cw) * t.w8);
  const f32 h5 = lerpf(h4, 0.45f * t.w6 - 0.29f, t.w5);
  f32 h6 = h5;
  if (t.w9 > 0.0f) {
    const f32 delta =
        wrap_angle(wrap_angle(atan2f(in.sword.piston_dir.x, in.sword.piston_dir.z) - in.pilot_yaw) - h5);
    h6 = h5 + delta * t.w9;
  }
  return h6 + 0.22f * t.b1 + 0.15f * t.b0;
}

// The grip's roll.
f32 blade_roll(const BladeTerms& t) {
  const f32 r0 = 0.26f * t.u - 1.46f - 0.1f * t.g;
  const f32 r1 = lerpf(r0, 0.58f * t.st - 2.44f, t.swp);
  const f32 r2 = lerpf(r1, -0.26f, (1.0f - t.cw) * t.w8);
  f32 r3 = lerpf(r2, -1.57f, t.w5);
  if (t.w9 > 0.0f) r3 = lerpf(r3, -1.24f, t.w9);
  return r3 - 0.18f * t.b0;
}

// The grip's elevation, with the heavy swing's and the Stillwater cues' own arcs.
f32 blade_elevation(const PilotPoseReads& in, const BladeTerms& t) {
  const f32 p = t.p, st = t.st, q = t.q;
  const f32 e0 = 0.07f * t.a + 0.00858f * sinf(2.4f * t.tau) - 0.116f - 0.42f * fabsf(t.F) - 0.42f * t.lag0 +
                 t.lag2 * t.u * t.d * (1.0f - t.a);
  const f32 e1 = lerpf(e0, 0.00495f * sinf(2.4f * t.tau) - 0.4f, t.u) + 0.052f * t.g - 0.15f * t.Lg;
  f32 es = 0.38f * sinf(KS_PI * st) + 0.77f * st - 0.41f;
  if (t.heavy) es = 0.24f + 0.18f * sinf(KS_PI * st) - 0.94f * sat_s((st - 0.42f) / 0.54f);
  if (t.cue == 1) es = 0.54f - 1.27f * sat_s(q);
  if (t.cue == 2) {
    const f32 vv = clamp01(2.5f * sat_s(q) - 1.5f);
    es = 1.99f * sat_s(q) - 1.31f - 0.36f * vv * vv;
  }
  if (t.chain) es = 0.092f - 0.105f * st - 0.57f * sat_s((p - 0.273f) / 0.146f);
  if (in.motion.threat_near) es -= 0.34f * sinf(KS_PI * st);
  const f32 e2 = lerpf(e1, es, t.swp);
  const f32 e3 = lerpf(e2, 0.157f, t.k1);
  const f32 e4 = lerpf(e3, -0.76f, (1.0f - t.cw) * t.w8);
  f32 e5 = lerpf(e4, 2.79f * t.w6 - 2.07f - 0.064f * t.w7, t.w5);
  if (t.w9 > 0.0f) e5 = lerpf(e5, 0.227f, t.w9);
  return 0.84f * t.b1 - 0.94f * t.b0 + e5;
}

// The grip centre, placed in the hip frame.
vec3 grip_centre(const MechPose& pose, const BladeTerms& t, f32 weight) {
  const f32 st = t.st, F = t.F, u = t.u, q = t.q, w5 = t.w5, w6 = t.w6, w8 = t.w8;
  f32 tx2 = 0.48f - 0.96f * st;
  f32 ty2 = 1.93f - 1.01f * st + 0.21f * sinf(KS_PI * st);
  f32 tz1 = 1.98f + 0.31f * sinf(KS_PI * st);
  if (t.chain) {
    tx2 = 0.81f * st - 0.43f;
    ty2 = 0.96f + 0.4f * st;
    tz1 = 1.68f;
  }
  if (t.heavy) ty2 = 1.18f + 1.41f * sat_s((st - 0.3f) / 0.64f);
  if (t.cue == 1) ty2 = 0.78f + 1.78f * sat_s(q);
  if (t.cue == 2) ty2 = 3.18f - 2.52f * sat_s(q);

  const f32 x0 = 0.29f - 0.37f * fabsf(F) + 0.28f * F + 0.48f * u * t.d * (1.0f - t.a) * t.lag1;
  const f32 x1 = lerpf(x0, 0.03f * sinf(0.83f * t.tau) + 0.11f * t.g - 1.8f, u);
  const f32 x2 = lerpf(x1, tx2, t.swp);
  const f32 x3 = x2 - 0.17f * t.b0;
  const f32 x4 = lerpf(x3, -0.53f, w8);
  const f32 ox = lerpf(x4, 1.22f * w6 - 0.97f, w5);
  const f32 y0 = 1.055f + 0.033f * sinf(2.4f * t.tau) + 0.18f * t.a + 0.22f * fabsf(F) -
                 0.48f * u * t.d * (1.0f - t.a) * t.lag2;
  const f32 y1 = lerpf(y0, 1.9f + 0.033f * sinf(2.4f * t.tau), u);
  const f32 y2 = lerpf(y1, ty2, t.swp) - 0.32f * (1.0f - weight);
  const f32 y3 = lerpf(y2, 1.63f, w8);
  const f32 y4 = lerpf(y3, 3.36f + w6 * (0.15f * t.w7 - 2.8f), w5);
  const f32 oy = y4 + 0.93f * t.b0 - 0.08f * t.b1;
  const f32 z0 = 2.25f + u * (0.55f + 0.17f * t.g);
  const f32 z1 = lerpf(z0, tz1, t.swp);
  const f32 z2 = lerpf(z1, 2.22f, w8);
  const f32 oz = 1.23f * pose.ready + lerpf(z2, 1.64f + 0.79f * w6, w5);
  return pose.pelvis + qrot(pose.hip_rot, vec3{ox, oy, oz});
}

// The right grip: the centre kept within both arms' reach, then the dash, kick and piston
// offsets.
vec3 right_grip_point(const PilotPoseReads& in, const MechPose& pose, const BladeTerms& t, vec3 reach, f32 idle_hold, vec3 H,
                      quat* grip_rot, vec3* dir) {
  const f32 n = t.n, k1 = t.k1, w9 = t.w9;
  for (int i = 0; i < 8; i++) {
    const f32 s = (i & 1) ? -1.0f : 1.0f;
    if (t.cw > 0.99f) aim_at_clash(in, reach, H, t.cw, grip_rot, dir);
    const vec3 c = mech_shoulder_point(&pose, s) + *dir * (s * 0.525f);
    const f32 D = s < 0.0f ? 3.16f : 3.16f + 2.0f * idle_hold;
    H = pull_within(H, c, D);
  }
  vec3 right_grip = H + *dir * 0.525f;
  const vec3 hip_f = qrot(pose.hip_rot, vec3{0, 0, 1});
  right_grip = lerp3(right_grip, pose.pelvis + qrot(pose.body_rot, vec3{-2.64f, -0.28f, -1.42f}), k1);
  if (t.dash_window) {
    right_grip += qrot(pose.hip_rot, vec3{-0.82f, -0.49f, 0.82f}) * (sat_s(n / 4.0f) * (1.0f - sat_s((n - 4.0f) / 5.0f)));
  }
  right_grip += hip_f * (4.4f * k1 * (1.0f - k1));
  if (w9 > 0.0f) {
    right_grip =
        lerp3(right_grip, pose.pelvis + qrot(pose.body_rot, vec3{-1.98f, 3.34f, 2.39f}) + *dir * (3.42f * t.w10), w9) +
        hip_f * (1.25f * w9 * (1.0f - w9));
  }
  return pull_within(right_grip, mech_shoulder_point(&pose, -1.0f), 3.218f);
}

// The left grip: on the hilt below the right, toward its rest on the hip, in the stomp's arc,
// and never closer than the hilt's length to the right grip or beyond the left arm's reach.
vec3 left_grip_point(const PilotPoseReads& in, const MechPose& pose, const BladeTerms& t, f32 rest, f32 idle_hold,
                     vec3 right_grip, quat grip_rot, vec3 dir) {
  const f32 w5 = t.w5, F = t.F;
  const vec3 up_axis = qrot(grip_rot, vec3{0, 1, 0});
  vec3 L = right_grip - dir * 1.05f + up_axis * (1.27f * sat_s((rest - 0.13f) / 0.43f));
  const f32 kr = (t.dash_window && F == 0.0f) ? 1.0f - sat_s(t.n / 14.0f) : idle_hold;
  const vec3 resting = pose.pelvis + qrot(pose.hip_rot, vec3{1.68f + 0.34f * kr, 1.45f - 1.13f * kr, 3.06f - 2.24f * kr});
  L = lerp3(L, resting, sat_s((rest - 0.235f) / 0.705f));
  if (in.motion.stomping && w5 < 1.0f && F == 0.0f) {
    const f32 s = (1.4f - 0.4f * w5) * w5;
    const vec3 B = right_grip - dir * 1.05f;
    const vec3 Ps = pose.pelvis + qrot(pose.hip_rot, vec3{2.02f - 2.94f * s, 0.32f + 2.18f * s, 0.82f + 1.91f * s});
    L = lerp3(Ps, B, sat_s((w5 - 0.82f) / 0.18f));
  }
  if (rest > 0.0f) {
    const vec3 off = L - right_grip;
    const f32 dl = length(off);
    if (dl < 1.05f) L = right_grip + (dl > 0.0f ? off * (1.0f / dl) : -dir) * 1.05f;
  }
  const vec3 sl = mech_shoulder_point(&pose, 1.0f);
  L = pull_within(L, sl, 3.21f);
  if (length(L - right_grip) < 1.05f) {
    // Where the 3.21 m sphere about the shoulder meets the 1.05 m sphere about the grip;
    // the centre distance is clamped to the range where the two spheres meet.
    const vec3 axis = right_grip - sl;
    const f32 dist = length(axis);
    const vec3 nrm = dist > 1e-6f ? axis * (1.0f / dist) : -dir;
    const f32 dc = clampf(dist, 2.16f, 4.26f);
    const f32 along = (dc * dc + 9.2016f) / (2.0f * dc);
    const f32 rad = sqrtf(maxf(10.3041f - along * along, 0.0f));
    vec3 perp = (L - sl) - nrm * dot(L - sl, nrm);
    perp = dot(perp, perp) > 1e-12f ? normalize_or_zero(perp) : any_perpendicular(nrm);
    L = sl + nrm * along + perp * rad;
  }
  return L;
}

// The blade's length: drawn out with the weight, extended by the slash, reaching the piston's
// target, and kept above the ground in a slam.
f32 blade_length(const PilotPoseReads& in, const BladeTerms& t, const BladePose& out, f32 weight) {
  const f32 p = t.p, w5 = t.w5, w9 = t.w9, w10 = t.w10;
  const f32 ext = in.sword.dash_slash ? 11.5f : 5.3f;
  f32 len = 8.1f * sat_s((weight - 0.24f) / 0.73f) + ext * sat_s((p - 0.063f) / 0.081f) * (1.0f - sat_s((p - 0.3f) / 0.15f));
  if (w9 > 0.0f) {
    const vec3 D = in.sword.piston_dir;
    const f32 lambda = (17.0f - dot(D, out.right_grip - in.pilot_position)) / maxf(dot(D, out.dir), 0.8f);
    len = lerpf(len, lerpf(8.1f, lambda, w10), w9);
  }
  if (w5 > 0.0f || t.cue == 2) {
    len = minf(lerpf(len, 8.1f + 2.3f * t.w6, w5),
               (out.right_grip.y - in.pilot_position.y - 0.15f) / maxf(-out.dir.y, 0.08f));
  }
  return len;
}

}  // namespace

BladePose blade_pose(const PilotPoseReads& in, MechPose pose, f32 p) {
  BladePose out{};
  const vec3 reach = pose.reach;
  pose.reach = vec3{0, 0, 0};
  const BladeTerms t = blade_terms(in, pose, p);
  const f32 weight = blade_weight(in, t);
  if (weight < 0.001f) return out;
  out.weight = weight;

  // Rotation and direction.
  const f32 Hd = blade_heading(in, t), E = blade_elevation(in, t), R = blade_roll(t);
  quat grip_rot = pose.body_rot * qy(Hd) * qx(E) * qz(R);
  vec3 dir = blade_dir(grip_rot);
  vec3 H = grip_centre(pose, t, weight);

  // A swing chained from the last one starts from where that one ended; the Regent's clash
  // window aims the blade at the clash.
  if (t.chained_start && p < 0.12f) {
    const f32 N = t.cue == 1 ? 4.0f : 6.0f;
    const f32 s = sat_s((ticks_since(in, in.sword.slash_tick) + 0.5f) / (N + 0.5f));
    grip_rot = slerp(pose.body_rot * in.sword.slash_end_rot, grip_rot, s);
    dir = blade_dir(grip_rot);
    H = lerp3(pose.pelvis + qrot(pose.body_rot, in.sword.slash_end_offset) - dir * 0.525f, H, s);
  }
  if (t.cw > 0.0f) aim_at_clash(in, reach, H, t.cw, &grip_rot, &dir);

  // How far the blade rests: idle, or held after a piston slash or a dash slash.
  const f32 idle_hold = (1.0f - t.sw) * t.u * (1.0f - t.w5) * (1.0f - t.w9) * (1.0f - t.k1);
  const f32 n = t.n;
  const f32 event_hold = (t.piston_slash && p < 0.625f) ? clamp01(p / 0.118f)
                                                        : clamp01(n / 8.0f) * clamp01((27.0f - n) / 9.0f);
  f32 rest = maxf(event_hold, idle_hold);
  if (t.dash_window && t.F == 0.0f) rest = 1.0f;
  out.rest_weight = rest;

  const vec3 right_grip = right_grip_point(in, pose, t, reach, idle_hold, H, &grip_rot, &dir);
  const vec3 L = left_grip_point(in, pose, t, rest, idle_hold, right_grip, grip_rot, dir);
  out.right_grip = right_grip + reach;
  out.left_grip = L + reach;

  // Drawn rotation.
  out.grip_rot = grip_rot;
  out.dir = dir;
  out.blade_rot = slerp(grip_rot, pose.hip_rot * BLADE_REST, sat_s((rest - 0.18f) / 0.8f));
  out.length = blade_length(in, t, out, weight);
  return out;
}

void blade_finger_pose(const BladePose* b, u32 type, vec3* point, quat* rotation) {
  f32 hb, hc, hd;
  if (type == 0) { hb = 0.17f; hc = -0.289f; hd = 0.021f; }
  else if (type == 1) { hb = 0.16f; hc = -0.273f; hd = 0.043f; }
  else { hb = 0.2f; hc = 0.304f; hd = 0.0f; }
  const f32 v = b->rest_weight;
  const f32 f = smoothstep(hd, hd + 0.229f, v);
  const f32 e2 = smoothstep(0.61f, 1.0f, v);
  f32 g;
  if (type == 0) g = 0.215f * e2 - 0.595f;
  else if (type == 1) g = 0.36f * e2 - 0.57f;
  else g = 0.695f - 0.315f * e2;
  const quat R = b->blade_rot * qz(2.0f * g * f);
  const vec3 hinge{hc, hb, 0.0f};
  *point = b->left_grip + qrot(b->blade_rot, hinge) - qrot(R, hinge);
  *rotation = R;
}
