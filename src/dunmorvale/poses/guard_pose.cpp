// The six-legged guard class (kinds 4 and 5): foot anchors, body pose and legs (the hunters'
// gait steps move the feet); and the flier's (kind 3) body and wing values.
#include "dunmorvale/poses/poses.h"

namespace {

// GUARD and BROOD fill these fields by position, so a field added or moved here must be added or
// moved in both.
struct GuardConstants {
  // a0 is the strike-clock time at which the windup begins, c2 the attack_time that maps to clock
  // zero, and period the value handed to gait_leg_phase.
  f32 a0, c2, period;
  f32 height_strike, height_windup, hr, hk;
  f32 forward_strike;
  f32 pitch_strike, pitch_windup, pitch_run;
  f32 roll_walk;
  f32 open_run, open_break, open_windup, open_strike;
};

const GuardConstants GUARD{-1.32f, 2.5f, 2.68f, 0.3f, -0.81f, 0.27f, -0.32f, 2.12f, -0.22f, 0.16f, 0.18f, 0.059f,
                           0.075f, 1.17f, 0.32f, 0.74f};
const GuardConstants BROOD{-2.4f, 5.4f, 3.84f, -0.69f, 0.64f, 0.18f, 0.29f, 0.49f, 0.24f, -0.21f, 0.11f, 0.1f,
                           0.12f, 1.41f, 0.19f, 0.32f};

// The names cross over: HUNTER_GUARD reads BROOD, and any other kind, HUNTER_CHAMPION included,
// reads GUARD.
const GuardConstants& constants_of(const KsEnemy* e) { return e->kind == HUNTER_GUARD ? BROOD : GUARD; }
f32 row_sign(u32 leg) { return leg < 3 ? -1.0f : 1.0f; }

}  // namespace

// Legs 0 to 2 take the negative x side and 3 to 5 the positive, each row running front to back.
// Leg 4 has d = 1 and k = 1, giving the offset (4.15, 0.055, -0.45). Only yaw turns it, so body
// tilt does not move an anchor.
vec3 guard_leg_anchor(const KsEnemy* e, u32 leg) {
  const f32 d = row_sign(leg), k = (f32)(leg % 3u);
  return e->position + qrot_unit(qy(e->yaw), vec3{4.15f * d, 0.055f, 2.65f - 3.1f * k});
}

GuardBodyPose guard_body_pose(const KsEnemy* e, u32 tick) {
  const GuardConstants& c = constants_of(e);
  GuardBodyPose out{};
  out.heading = qy(e->yaw);
  // HUNTER_GUARD counts down to its strike on call_time, the other kind on windup.
  const f32 countdown = e->kind == HUNTER_GUARD ? e->call_time : e->windup;
  f32 W = 0.0f, S = 0.0f, Rc = 0.0f;
  bool active = true;
  f32 T;
  if (countdown > 0.0f) {
    T = -countdown;
  } else {
    // The clock T is negative before the strike and zero at it. Afterwards attack_time is read as
    // running down from c2: with c2 = 2.5, an attack_time of 2.2 gives T = 0.3.
    T = c.c2 - e->attack_time;
    // A positive guard_time cancels the follow-through but not a running countdown. The cut-off at
    // 0.65 causes no jump, because S has faded out by 0.59 and Rc by 0.5.
    if (T < 0.0f || T >= 0.65f || e->guard_time > 0.0f) active = false;
  }
  if (active) {
    W = smoothstep(c.a0, -0.44f, T) * (1.0f - smoothstep(-0.17f, -0.015f, T));
    S = smoothstep(-0.18f, 0.0f, T) * (1.0f - smoothstep(0.07f, 0.59f, T));
    Rc = smoothstep(0.02f, 0.15f, T) * (1.0f - smoothstep(0.16f, 0.5f, T));
  }
  // W and S overlap just before the strike. Taking the larger rather than the sum keeps this
  // factor from dropping below zero.
  const f32 G = (1.0f - maxf(W, S)) * e->move_weight;
  const f32 run = G * e->run_weight, walk = G - run;
  const f32 phi = KS_TAU * e->stride_phase;
  const f32 sw = G * sinf(phi);
  const f32 v = sinf(3.0f * e->age + (f32)e->variant);
  // Full stagger for the first 5 ticks, gone by tick 34; a stagger_tick of 0 means none.
  const f32 es = e->stagger_tick ? 1.0f - smoothstep(5.0f, 34.0f, (f32)(u32)(tick - e->stagger_tick)) : 0.0f;
  const HunterReaction R = hunter_hit_reaction(e, tick);

  GaitLegPhase g;
  gait_leg_phase(&g, e->age, c.period, e->variant);
  // Idle gestures give way to stagger, attack and brace alike. g.step then picks which one of the
  // four plays.
  const f32 K = (1.0f - es) * (1.0f - maxf(W, S)) * (1.0f - e->brace);
  out.sway = (g.w0 - 0.65f * g.w2) * K * g.side;
  f32 y2 = 0.0f, o3 = 0.0f;
  switch (g.step) {
    case 0: out.step_pitch = -0.15f * g.w1 * K; break;
    case 1: out.step_pitch = 0.15f * g.w0 * K; break;
    case 2: y2 = 0.21f * out.sway; break;
    default: o3 = 0.34f * (g.w0 + 0.8f * g.w3) * K; break;
  }
  const f32 x = 0.19f * walk * sinf(phi - 0.42f) + 0.21f * sw;
  const f32 y = c.height_strike * S + c.height_windup * W + 0.17f * G * sinf(2.0f * phi) + 0.083f * v -
                0.18f * G * sinf(KS_PI * e->footfall) + run * (c.hr * sinf(2.0f * phi - 0.79f) - 0.24f) - 0.88f * es +
                c.hk * K * g.w1;
  const f32 z = 0.24f * run * cosf(2.0f * phi - 0.64f) + c.forward_strike * S - 0.92f * W - 0.29f * Rc;
  // The local offset turns with the heading, while R.offset is added unrotated and so acts along
  // world axes.
  out.position = e->position + qrot_unit(out.heading, vec3{x, y, z}) + R.offset;

  const u32 st = (e->action_cycle + e->variant) % 3u;
  // Q changes sign between windup and strike, so the body leans one way and then swings back: W =
  // 1 alone gives 1, S = 1 alone gives -0.6. st decides whether that goes into pitch or into roll
  // to either side.
  const f32 Q = W - 0.6f * S + 0.22f * Rc;
  f32 pitch = out.step_pitch + 0.073f * run * sinf(2.0f * phi - 0.79f) + c.pitch_run * run + c.pitch_strike * S +
              c.pitch_windup * W + 0.12f * Rc + 0.14f * e->lean_forward - 0.13f * e->brace + 0.21f * es;
  if (st == 0) pitch += 0.12f * Q;
  const f32 yaw = 0.055f * sw + 0.14f * e->lean_turn + y2;
  f32 roll = 0.092f * out.sway + c.roll_walk * walk * sinf(phi - 0.73f) - 0.079f * run * sinf(phi) +
             0.11f * es * e->hit.side_share + 0.095f * sw - 0.12f * e->lean_turn;
  if (st == 1) roll += 0.22f * Q;
  else if (st == 2) roll -= 0.22f * Q;
  out.body = out.heading * euler(pitch, yaw, roll) * R.rotation;

  out.open = 0.016f * v + c.open_break * e->brace + c.open_run * run * sinf(2.0f * phi - 1.57f) + o3 + c.open_windup * W +
             c.open_strike * S;
  // call_time is also this kind's countdown, so the tremor ends with the windup: once it runs out,
  // W is zero.
  if (e->kind == HUNTER_GUARD) out.open += 0.15f * W * sinf(12.0f * e->call_time);
  if (e->hit.kind == HIT_HEAVY) out.open += 0.47f * es;
  out.strike = S;
  out.windup = W;
  return out;
}

// Places the hip from the body pose, picks the foot, then solves the knee between them. It needs
// the GuardBodyPose that guard_body_pose made for the same enemy and tick.
HunterLimb guard_leg_pose(const KsEnemy* e, const GuardBodyPose* P, u32 leg) {
  const f32 d = row_sign(leg);
  const f32 k = (f32)(leg % 3u);
  // Feet count as placed only when there are exactly six. Otherwise the anchors stand in and
  // progress stays 0, which removes the swing terms.
  const bool placed = e->foot_count == 6;
  const f32 p = placed ? e->feet[leg].progress : 0.0f;
  // Step swing: 0 at both ends of a step with zero slope, 1 at p = 0.5, and 0.5625 at p = 0.25.
  const f32 ep = 16.0f * p * p * (1.0f - p) * (1.0f - p);
  const f32 F = leg % 3u == 0 ? P->windup - P->strike : 0.0f;
  const f32 a = d * (0.17f * (1.0f - k) * P->strike + (1.36f * p - 0.68f) * ep);
  const f32 b = -d * (0.31f * ep + 0.39f * F - 0.11f * d * e->lean_turn);
  const vec3 h = vec3{1.22f * d, 1.31f - 1.65f * k, 2.46f} + qrot_unit(qz(a) * qy(b), vec3{0.63f * d, 0.0f, 0.0f});
  HunterLimb out;
  out.hip = P->position + qrot(P->body, h);
  vec3 foot = placed ? e->feet[leg].pos : guard_leg_anchor(e, leg);
  // The champion's front feet leave the ground to attack, with st choosing the leading side. For
  // st = 1, leg 3 gets H = 1 and a windup lift of 2.84 + 1.12 = 3.96, while leg 0 gets H = -1 and
  // 2.84 - 0.68 = 2.16.
  if (e->kind == HUNTER_CHAMPION && leg % 3u == 0) {
    const u32 st = (e->action_cycle + e->variant) % 3u;
    const f32 H = st == 1 ? d : (st == 2 ? -d : 0.0f);
    foot += qrot(P->heading, vec3{0.78f * H * P->strike + 0.68f * d * P->windup,
                                  0.67f * P->strike + P->windup * (2.84f + (H > 0.0f ? 1.12f : 0.68f * H)), 3.06f * P->strike});
  }
  const vec3 span = foot - out.hip;
  // The floor avoids a division by zero when foot and hip coincide.
  const f32 n = maxf(length(span), 0.01f);
  const vec3 dir = span * (1.0f / n);
  vec3 pole = qrot(P->heading, vec3{(0.48f + 0.24f * ep) * d, 1.0f, 0.19f * (1.0f - k) - (1.12f * p - 0.56f) * ep - 0.28f * F});
  // Removing the part along dir leaves the pole square to the leg, so the knee offset does not
  // alter the distances solved below.
  pole = normalize_or_zero(pole - dir * dot(pole, dir));
  // Law of cosines for bones of 2.44 and 3.78: 5.9536 is 2.44 squared and 8.3348 the difference of
  // the squares. At n = 4, along is about 0.96 and hgt about 2.24. Beyond 6.22 the root is clamped
  // to 0 and the knee lies on the hip-foot line; the foot itself is not pulled in.
  const f32 along = (n * n - 8.3348f) / (2.0f * n);
  const f32 hgt = sqrtf(maxf(5.9536f - along * along, 0.0f));
  out.knee = out.hip + dir * along + pole * hgt;
  out.foot = foot;
  return out;
}

// With windup read as time left, U peaks first, then D, and Q reaches 1 as the countdown ends.
// Free flight F takes whatever weight those three leave.
ShriekerPose shrieker_pose(const KsEnemy* e) {
  ShriekerPose out{};
  const f32 phi = KS_TAU * e->stride_phase;
  const f32 om = e->windup;
  const f32 D = smoothstep(0.035f, 0.31f, om) * (1.0f - smoothstep(0.58f, 1.06f, om));
  const f32 U = smoothstep(0.64f, 0.86f, om) * (1.0f - smoothstep(1.07f, 1.32f, om));
  // Both branches give 1 at the moment of the strike if attack_time starts at 2.5 or more; Q then
  // fades out as attack_time falls to 2.07.
  const f32 Q = om > 0.0f ? 1.0f - smoothstep(0.0f, 0.18f, om) : smoothstep(2.07f, 2.5f, e->attack_time);
  GaitLegPhase g;
  gait_leg_phase(&g, e->age, 2.87f, e->variant);
  const f32 F = 1.0f - clamp01(Q + D + U);
  const f32 fast = F * e->run_weight, slow = F - fast;
  f32 a = 0, b = 0, c = 0, h = 0;
  switch (g.step) {
    case 0: a = g.w1 * F; break;
    case 1: b = g.w0 * F; break;
    case 2: c = (g.w0 - 0.74f * g.w2) * g.side * F; break;
    default: h = (g.w1 - 0.61f * g.w3) * F; break;
  }
  const u32 st = (e->action_cycle + e->variant) % 3u;
  const f32 R0 = st == 0 ? 0.38f * U - 0.27f * Q : (st == 1 ? 0.29f * Q - 0.46f * U : 0.0f);
  // One factor quiets the wing beat under gestures and attack phases, so the posed offsets added
  // below dominate there.
  const f32 damp = (1.0f - (0.88f - 0.66f * fast) * a - 0.54f * b) * (1.0f + 0.22f * fast - 0.15f * slow) *
                   (1.0f - 0.88f * D - 0.38f * Q) * (1.0f - 0.89f * U);
  const vec3 v = e->smoothed_step;
  const f32 sphi = sinf(phi);
  // The floor of 10 on horizontal speed keeps a near-still flier from pitching steeply: v.y = 5
  // with no horizontal motion gives atan2(-5, 10), about -0.46, before the 0.73 factor.
  const f32 pitch = 0.73f * atan2f(-v.y, maxf(sqrtf(v.x * v.x + v.z * v.z), 10.0f)) - 0.29f * U + 0.16f * D +
                    0.11f * e->lean_forward + 0.045f * sphi * damp - 0.19f * e->alarm + 0.14f * b - 0.17f * h - 0.08f * a +
                    0.21f * fast - 0.11f * slow;
  const f32 roll = R0 - 0.19f * e->lean_turn * fast + 0.33f * c + e->bank;
  out.body = qy(e->yaw) * euler(pitch, -0.09f * c, roll);
  // The clamped input is 0 once sphi exceeds 0.32 and 1 below -0.48, so the fold acts on one part
  // of the beat only.
  const f32 fl = s01(clamp01(0.4f - 1.25f * sphi));
  const f32 beta = cosf(phi + 0.19f * sphi);
  out.wing_1 = 0.53f * beta * damp + 0.94f * U + 0.3f * D + 0.28f * Q + 0.21f * a + 0.36f * h - 0.24f;
  // Subtracting beta makes this relative to wing_1: the beat terms of the two add up to 0.53 *
  // cosf(phi - 0.96f) * damp, and their constant 0.24 offsets cancel.
  out.wing_2 = 0.53f * (cosf(phi - 0.96f) - beta) * damp + 0.24f - 0.47f * fl * damp - 0.77f * D + 0.31f * U - 0.78f * b - 0.21f * a;
  out.wing_3 = 0.084f * sphi * damp + 0.83f * D + 0.085f + 0.12f * e->alarm + 0.51f * b + 0.29f * fast;
  if (st == 2) out.wing_3 += 0.26f * U;
  out.bank = e->bank;
  out.wing_4 = 0.22f * cosf(phi + 0.53f) * damp + 0.26f * U - 0.18f * D;
  out.wing_5 = (0.34f * fl - 0.13f) * damp + 0.24f * D - 0.17f * U + 0.19f * fl * fast;
  out.wing_6 = 0.24f * sinf(phi - 1.26f) * damp + 0.23f * U - 0.21f * D;
  return out;
}
