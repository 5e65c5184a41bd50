// Poses of the ground hunters (kinds 0 and 1) and the Mire (kind 2): body, head, gait
// layers, the drawable rig and the legs solved by two-bone reach.
#include "dunmorvale/poses/poses.h"

namespace {

// Lengths are for scale 1. lower exceeds upper in each LEGS row, which hunter_limb_pose relies on
// for a positive minimum reach.
struct LegGeometry {
  f32 hip_x, hip_y, hip_z0;
  f32 rest_x, rest_y, rest_z;
  f32 upper, lower;
};

// Indexed by [mire][rear]; x values are for σ = +1.
const LegGeometry LEGS[2][2] = {
    {{1.02f, 0.21f, 0.76f, 2.71f, 0.026f, 2.04f, 1.86f, 2.99f}, {0.86f, -0.17f, -0.92f, 2.12f, 0.026f, -1.91f, 1.54f, 2.47f}},
    {{1.35f, -0.30f, 1.29f, 3.18f, 0.028f, 2.35f, 2.1f, 3.2f}, {1.35f, -0.30f, -1.29f, 2.95f, 0.028f, -2.18f, 2.1f, 3.2f}},
};

// Odd legs are on the positive x side, even legs on the negative; legs 0 and 1 are the front pair.
f32 limb_sign(u32 i) { return (i & 1u) ? 1.0f : -1.0f; }
bool is_small_kind0(const KsEnemy* e) { return e->kind == HUNTER_RIPPER && e->runner != 0; }

f32 body_scale(const KsEnemy* e) {
  if (e->kind == HUNTER_STALKER) return 1.22f;
  if (is_small_kind0(e)) return 0.74f;
  return 1.0f;
}

// Strike timing w of kinds 0 and 1.
f32 strike_w(const KsEnemy* e) { return e->kind == HUNTER_STALKER ? -0.38f : -0.234f; }

// Attack clock of kinds 0 and 1: true while winding up or within 0.5 s after the strike.
bool attack_clock(const KsEnemy* e, f32* T) {
  if (e->windup > 0.0f) {
    *T = -e->windup;
    return true;
  }
  // attack_time is read as running down from 2.5, so 2.2 gives T = 0.3. When the result is false
  // *T is left untouched, so callers must set it first.
  if (e->attack_time > 2.0f) {
    *T = 2.5f - e->attack_time;
    return true;
  }
  return false;
}

u32 attack_style(const KsEnemy* e) { return (e->action_cycle + e->variant) % 3u; }
f32 variant_side(const KsEnemy* e) { return (e->variant & 1u) ? 1.0f : -1.0f; }
u32 placed_feet(const KsEnemy* e) { return e->foot_count < 4 ? e->foot_count : 4; }

}  // namespace

// Sends the Mire to hunter_body_pose and poses the others here. The attack weights come first
// because body, head and gait depend on them; outside an attack they keep the zeros from the
// initialiser.
HunterBodyPose hunter_full_pose(const KsEnemy* e) {
  if (e->kind == HUNTER_MIRE) return hunter_body_pose(e);
  HunterBodyPose pose{};
  const f32 c = body_scale(e);
  pose.scale = c;
  pose.heading = qy(e->yaw);
  pose.mire_rig = 0;

  f32 T = 0.0f;
  const bool attacking = attack_clock(e, &T);
  f32 M = 0.0f, Rr = 0.0f;
  if (attacking) {
    const f32 w = strike_w(e);
    // The low two bits of variant stagger the start of the crouch: variant 3 begins at -0.69 -
    // 0.117 = -0.807.
    const f32 a0 = e->kind == HUNTER_STALKER ? -0.87f : -0.69f - 0.039f * (f32)(e->variant & 3u);
    pose.crouch = smoothstep(a0, w - 0.145f, T) * (1.0f - smoothstep(w, w + 0.135f, T));
    // The strike has faded out by 0.49, just inside the 0.5 s at which attack_clock stops, so the
    // pose does not snap when the clock ends.
    pose.strike = smoothstep(w, 0.0f, T) * (1.0f - smoothstep(0.042f, 0.49f, T));
    // A half sine from w to the strike: the leap starts and lands at zero height and peaks
    // halfway, at T = -0.117 when w is -0.234.
    pose.arc = sinf(KS_PI * ramp(w, 0.0f, T));
    pose.windup = smoothstep(-0.81f, -0.23f, T) * (1.0f - smoothstep(-0.11f, 0.016f, T));
    pose.bite = smoothstep(-0.052f, 0.061f, T) * (1.0f - smoothstep(0.061f, 0.32f, T));
    const f32 P = smoothstep(-0.16f, 0.0f, T) * (1.0f - smoothstep(0.01f, 0.12f, T));
    const f32 N = smoothstep(0.0f, 0.105f, T) * (1.0f - smoothstep(0.12f, 0.32f, T));
    // P twists the body into the blow and N brings it back just after; the parity of variant
    // mirrors the whole motion.
    const f32 g = variant_side(e);
    M = g * (0.22f * pose.crouch - 0.14f * pose.arc + 0.085f * pose.bite + 0.23f * P - 0.15f * N);
    Rr = g * (0.084f * N - 0.12f * P);
  }

  // During an attack the cycle follows body_phase instead of stride_phase.
  const f32 phi = KS_TAU * (attacking ? e->body_phase : e->stride_phase);
  const f32 G = (1.0f - clamp01(pose.strike + pose.crouch)) * e->move_weight;
  const f32 seed = (f32)e->slot;
  const f32 q = (e->slot & 1u) ? 1.0f : -1.0f;
  f32 b;
  if (attacking) {
    b = G * (0.282f * sinf(phi - 0.48f) - 0.076f * cosf(2.0f * phi) - 0.116f);
  } else {
    const f32 J = e->kind == HUNTER_STALKER ? 0.39f : (is_small_kind0(e) ? 0.33f : 0.36f);
    const f32 I = 0.088f * sinf(2.0f * phi - 0.4f) - 0.07f;
    // The walk bobs mainly at twice the stride rate and the run mainly once per stride; run_weight
    // blends the two.
    b = G * lerpf(I, J * sinf(phi - 0.48f) - 0.083f * cosf(2.0f * phi) - 0.19f, e->run_weight);
  }
  const f32 cy = cosf(e->yaw), sy = sinf(e->yaw);
  // Sideways motion along the heading's right axis. A step of 0.1 leans by 0.3, while 0.2 would
  // give 0.6 and is held at 0.56.
  const f32 lean = clampf(3.0f * dot(e->smoothed_step, vec3{cy, 0.0f, -sy}), -0.56f, 0.56f);
  const f32 fwd = dot(e->smoothed_step, vec3{sy, 0.0f, cy});
  const f32 k = e->kind == HUNTER_STALKER ? 2.56f : 1.36f;
  const f32 flinch = e->alarm;
  const vec3 local{c * (0.127f * G * sinf(seed + phi) - 0.23f * lean),
                   c * (2.17f + 0.045f * sinf(4.0f * e->age + seed) + b - 0.64f * pose.crouch + 0.16f * pose.strike + k * pose.arc),
                   c * (0.21f * G * sinf(phi - 1.92f) - 0.31f * flinch - 0.42f * pose.crouch)};
  // lunge is added in world axes and without the body scale. Because strike fades back to zero, so
  // does the displacement.
  pose.position = e->position + qrot_unit(pose.heading, local) + e->lunge * pose.strike;

  f32 S = 0.0f, F = 0.0f;
  for (u32 i = 0; i < placed_feet(e); i++) {
    const f32 p = e->feet[i].progress;
    const f32 h = 4.0f * p * (1.0f - p);
    // S compares the sides and F the front and rear pairs. Feet 0 and 3 both at mid-step cancel in
    // each sum, whereas feet 0 and 2 give S = -2 and F = 0, a pure roll.
    S += limb_sign(i) * h;
    F += i < 2 ? h : -h;
  }
  const f32 O = s01(ramp(0.08f, 0.52f, fabsf(lean)));
  // Strong sideways lean at full gait damps the head's swing to as little as 0.23, and the last
  // term of roll removes part of the cyclic roll in the same way.
  const f32 damp = 1.0f - 0.77f * O * G;
  const f32 pitch = G * (clampf(0.39f * fwd, -0.06f, 0.155f) - 0.064f * F) + 0.28f * pose.bite - 0.13f * pose.arc +
                    0.15f * pose.crouch - 0.175f * pose.strike - 0.165f * G * cosf(phi - 0.53f) - 0.32f * flinch +
                    0.13f * e->lean_forward;
  const f32 yaw = 0.127f * G * cosf(phi) + (0.63f + 0.26f * O * G) * lean + 0.14f * e->lean_turn + M;
  const f32 roll = 0.082f * G * S - 0.43f * M + Rr + 0.139f * G * sinf(phi + 0.9f) - 0.4f * lean + 0.18f * q * flinch -
                   0.15f * e->lean_turn - (0.17f * lean + 0.084f * sinf(phi + 0.9f)) * O * G;
  pose.body = pose.heading * euler(pitch, yaw, roll);
  // The head starts from the heading rather than the body, so it stays fairly level and takes on
  // only a share of the body's roll.
  pose.head = pose.heading * euler(0.12f * pose.arc - 0.06f - 0.23f * pose.crouch - 0.21f * pose.strike -
                                       0.098f * damp * G * cosf(phi - 1.38f),
                                   damp * (0.106f * sinf(4.7f * e->age + seed) - 0.12f * G * cosf(phi - 0.73f)) - 0.46f * M -
                                       0.16f * lean,
                                   0.29f * damp * roll);
  // Must come last: it layers onto body and head and derives the neck from position, body, head
  // and scale.
  hunter_gait_pose(&pose, e, G);
  return pose;
}

// The Mire's version uses only windup and bite. crouch, strike and arc stay zero, so
// hunter_limb_pose leaves its feet where they were placed.
HunterBodyPose hunter_body_pose(const KsEnemy* e) {
  HunterBodyPose pose{};
  pose.heading = qy(e->yaw);
  pose.scale = 1.0f;
  pose.mire_rig = 1;
  // Time since the bite. The fallback of 0.5 lies past the end of each recovery ramp, so it stands
  // for fully settled.
  const f32 u = e->attack_time > 2.85f ? 3.33333f - e->attack_time : 0.5f;
  f32 W, L;
  if (e->windup > 0.0f) {
    // W is full at t = 0.54 and L begins at 0.81. Both are 1 when windup runs out and also 1 at u
    // = 0, so the two branches join without a jump.
    const f32 t = clamp01(1.0f - e->windup / 0.65f);
    W = smoothstep(0.0f, 0.54f, t);
    L = smoothstep(0.81f, 1.0f, t);
  } else {
    W = 1.0f - smoothstep(0.0f, 0.08f, u);
    L = 1.0f - smoothstep(0.035f, 0.27f, u);
  }
  pose.windup = W;
  pose.bite = L;
  const f32 A = 0.82f * sinf(KS_PI * ramp(0.0f, 0.36f, u)) + e->alarm;
  const f32 G = (1.0f - W) * e->move_weight;
  // stride_phase drives the cycle only when both weights are exactly zero; any windup or bite
  // switches to body_phase.
  const f32 phi = KS_TAU * ((W == 0.0f && L == 0.0f) ? e->stride_phase : e->body_phase);
  const f32 sw = G * sinf(phi);
  const f32 v = sinf((f32)e->variant + 3.8f * e->age);
  pose.position = e->position + qrot_unit(pose.heading, vec3{0.17f * sw, 2.8f + 0.077f * v - 0.37f * W + 0.56f * L +
                                                                            0.135f * G * cosf(2.0f * phi),
                                                             0.72f * L - 0.31f * W - 0.48f * A});
  pose.body = pose.heading * euler(0.096f * G * sinf(phi + 0.6f) + 0.13f * W - 0.31f * L - 0.16f * A, 0.063f * sw,
                                   0.11f * sw + 0.15f * A) *
              euler(0.14f * e->lean_forward, 0.16f * e->lean_turn, -0.14f * e->lean_turn);
  pose.head = pose.heading * euler(0.24f * W + 0.056f * v - 0.65f * L - 0.15f * A, 0.07f * (1.0f - W) * sinf(2.6f * e->age),
                                   -0.062f * sw);
  // Saved before the gait layers are added, so that the bite can return to a pose free of idle and
  // stride motion.
  const quat B0 = pose.body, H0 = pose.head;
  hunter_gait_pose(&pose, e, G);
  if (L > 0.0f) {
    const vec3 lunge_point = pose.position + qrot(B0, vec3{0.0f, 0.3f, 1.2f});
    // At full bite the values are assigned outright, so neck and head match the saved pose exactly
    // and hunter_mouth_point does not waver with the idle gestures.
    if (L >= 1.0f) {
      pose.neck = lunge_point;
      pose.head = H0;
    } else {
      pose.neck = lerp3(pose.neck, lunge_point, L);
      pose.head = slerp(pose.head, H0, L);
    }
  }
  return pose;
}

// Adds idle gestures and the attack style to body and head as local rotations. It reads the attack
// weights in the pose, so those must be set beforehand.
void hunter_gait_layer(HunterBodyPose* pose, const KsEnemy* e, f32 G) {
  f32 period;
  if (pose->mire_rig) period = 2.58f;
  else if (e->kind == HUNTER_STALKER) period = 2.12f;
  else if (e->runner) period = 1.23f;
  else period = 1.71f;
  GaitLegPhase g;
  gait_leg_phase(&g, e->age, period, e->variant);
  const f32 s = g.side;
  // Movement reduces the idle gestures to as little as 37 percent, and any attack weight or alarm
  // fades them further, to nothing once the sum reaches 1.
  const f32 K = (1.0f - 0.63f * G) *
                (1.0f - clamp01(pose->crouch + pose->strike + pose->arc + pose->windup + pose->bite + e->alarm));
  f32 bp = 0, by = 0, br = 0, hp = 0, hy = 0, hr = 0;
  switch (g.step) {
    case 0:
      bp = 0.12f * g.w1;
      hp = 0.38f * g.w0 - 0.19f * g.w2;
      hy = 0.23f * s * (g.w1 - g.w3);
      break;
    case 1:
      by = 0.13f * s * g.w2;
      hy = s * (0.54f * g.w0 - 0.27f * g.w2);
      hr = 0.26f * s * g.w1;
      break;
    case 2:
      bp = -0.1f * g.w1;
      hp = 0.17f * g.w3 - 0.32f * g.w0;
      hr = 0.14f * s * g.w2;
      break;
    default:
      br = s * (0.16f * g.w1 - 0.09f * g.w2);
      hy = s * (0.26f * g.w0 - 0.39f * g.w1 + 0.24f * g.w3);
      break;
  }
  // Scaling happens before the attack style is added, since K falls towards zero exactly when
  // those terms are needed.
  bp *= K; by *= K; br *= K; hp *= K; hy *= K; hr *= K;

  const f32 gs = variant_side(e);
  f32 a, b, c;
  if (pose->mire_rig) {
    // The two rigs fill different weights, so a, b and c map them to shared slots for the style
    // switch below.
    a = (1.0f - pose->bite) * pose->windup;
    b = pose->bite;
    c = e->alarm;
  } else {
    a = pose->crouch;
    b = pose->arc;
    c = pose->bite;
  }
  switch (attack_style(e)) {
    case 0:
      bp += 0.11f * (a - c);
      hp += 0.23f * a - 0.17f * b;
      break;
    case 1:
      hr += gs * (0.34f * a - 0.18f * b);
      hy -= 0.29f * gs * a;
      br += gs * (0.16f * a - 0.12f * c);
      break;
    default:
      by += gs * (0.24f * a - 0.15f * b);
      // by already holds the idle yaw as well as the style's, so the head counters 72 percent of
      // both.
      hy -= 0.72f * by;
      hp += 0.19f * c - 0.26f * a;
      break;
  }
  f32 breath = 0.0f;
  if (e->kind == HUNTER_STALKER) breath = 0.097f * sinf(KS_TAU * e->stride_phase - 0.65f);
  else if (e->runner) breath = 0.093f * sinf(2.0f * KS_TAU * e->stride_phase);
  bp += G * breath;
  pose->body = pose->body * euler(bp, by, br);
  pose->head = pose->head * euler(hp, hy, hr);
}

// Builds on the finished body and head: adds the layers, bends the spine into fore and aft, then
// places the neck. position, scale, heading and mire_rig must be set before the call.
void hunter_gait_pose(HunterBodyPose* pose, const KsEnemy* e, f32 G) {
  const f32 phs = KS_TAU * e->stride_phase;
  hunter_gait_layer(pose, e, G);
  const f32 lat = dot(e->smoothed_step, qrot(pose->heading, vec3{1, 0, 0}));
  // Sidestepping weight, from none at a lateral step of 0.06 to full at 0.18, and removed by an
  // attack. It turns the head back towards the heading and takes out the walking yaw.
  const f32 E = G * smoothstep(0.06f, 0.18f, fabsf(lat)) * (1.0f - clamp01(pose->crouch + pose->arc + pose->bite));
  const f32 run = G * e->run_weight;
  const f32 walk = G - run;
  const f32 base = pose->mire_rig ? 0.06f : (e->kind == HUNTER_STALKER ? 0.12f : 0.095f);
  pose->body = pose->body * euler(2.0f * (0.05f * sinf(phs + 0.26f) + base) * run,
                                  0.11f * walk * sinf(phs + 0.26f) * (1.0f - E), 0.095f * walk * cosf(phs));
  pose->head = pose->head * qx(-0.12f * run - 0.048f * walk * sinf(2.0f * phs));
  if (E > 0.0f) pose->head = slerp(pose->head, pose->heading, 0.78f * E);
  f32 front = 0.0f, rear = 0.0f;
  for (u32 i = 0; i < placed_feet(e); i++) {
    const f32 p = e->feet[i].progress;
    // Signed by side, so a left and a right foot at the same point of their steps cancel and the
    // spine stays straight.
    const f32 k = 16.0f * p * p * (1.0f - p) * (1.0f - p) * limb_sign(i);
    if (i < 2) front += k;
    else rear += k;
  }
  const f32 turn = e->lean_turn;
  // fore and aft take opposite signs of turn, which curves the spine through a turn instead of
  // rotating it as one piece.
  pose->fore = euler(0.18f * pose->crouch - (0.1932f * run + 0.0602f * walk) * sinf(phs - 0.86f) - 0.23f * pose->bite,
                     0.12f * turn - 0.17f * front, 0.16f * front - 0.07f * turn);
  pose->aft = euler(0.19f * G * sinf(phs - 1.83f) - 0.25f * pose->crouch + 0.17f * pose->arc, -0.12f * turn - 0.19f * rear,
                    0.08f * turn + 0.14f * rear);
  const f32 ny = pose->mire_rig ? 0.30f : 0.14f;
  const f32 nz = pose->mire_rig ? 0.63f : 0.71f;
  const quat r = slerp(pose->head, pose->body * pose->fore, 0.43f);
  // The neck base rides on the body, then extends along a direction 43 percent of the way from
  // head to forebody. It uses the head as it is now; later changes to pose->head do not move it.
  pose->neck = pose->position + qrot(pose->body, vec3{0.0f, ny, nz}) * pose->scale + qrot(r, vec3{0, 0, 1}) * (0.57f * pose->scale);
}

vec3 hunter_limb_anchor(const HunterBodyPose* pose, u32 i) {
  const LegGeometry& g = LEGS[pose->mire_rig ? 1 : 0][i >= 2 ? 1 : 0];
  const quat seg = i < 2 ? pose->fore : pose->aft;
  // Only 44 percent of hip_z0 turns with the spine half; the rest is fixed to the body. With no
  // bend the two parts add up to hip_z0 again. fore and aft must already be set by
  // hunter_gait_pose.
  const vec3 local = qrot(seg, vec3{g.hip_x * limb_sign(i), g.hip_y, 0.44f * g.hip_z0}) + vec3{0.0f, 0.0f, 0.56f * g.hip_z0};
  return pose->position + qrot(pose->body, local * pose->scale);
}

vec3 hunter_foot_rest(const KsEnemy* e, const HunterBodyPose* pose, u32 i) {
  const LegGeometry& g = LEGS[pose->mire_rig ? 1 : 0][i >= 2 ? 1 : 0];
  // Measured from the enemy's position and heading alone, so bobbing and tilting of the body do
  // not move a resting foot.
  return e->position + qrot(pose->heading, vec3{g.rest_x * limb_sign(i), g.rest_y, g.rest_z} * pose->scale);
}

vec3 hunter_strike_foot(const KsEnemy* e, const HunterBodyPose* pose, u32 i, vec3 foot) {
  const f32 T = e->windup > 0.0f ? -e->windup : 2.5f - e->attack_time;
  f32 d1 = 0.0f, d2 = 0.0f, d3 = 0.0f;
  // Half the feet, chosen by the parity of variant and index, are offset in time so that a pair
  // does not move in unison. For front feet d1 is a delay; for rear feet d2 and d3 bring the
  // release forward.
  if ((e->variant ^ i) & 1u) {
    const f32 n = e->kind == HUNTER_STALKER ? 5.0f : 3.0f;
    d1 = n / kTicksPerSecond;
    d2 = 0.009f * n;
    d3 = n / 150.0f;
  }
  const f32 dirn = d1 > 0.0f ? -1.0f : 1.0f;
  const f32 w = strike_w(e);
  f32 sk = smoothstep(w, 0.0f, T);
  const f32 r = smoothstep(0.042f, 0.49f, T);
  const f32 sigma = limb_sign(i);
  const f32 crouch = pose->crouch, arc = pose->arc;
  f32 x, y, z, Wt, factor;
  if (i < 2) {
    const f32 T1 = T - d1;
    const f32 s = smoothstep(0.103f, 0.35f, T1);
    const f32 K = s * (1.0f - s);
    const f32 lift = 1.0f - smoothstep(-0.126f, 0.0f, T1);
    // Spreads the front feet midway through the crouch only: at crouch = 0.5 reachw is 0.7125 or
    // 0.2875, while at 0 and 1 it equals crouch.
    const f32 reachw = crouch + dirn * 0.85f * crouch * (1.0f - crouch);
    x = sigma * (2.71f + 1.13f * reachw + 0.41f * arc - 1.33f * smoothstep(-0.18f, 0.0f, T1) + 2.16f * K);
    // lift reaches zero at T1 = 0, which brings the foot down at contact. K then peaks at 0.25
    // halfway through the return, raising it by 0.92 for the step back.
    y = 0.026f + (2.14f * reachw + 1.53f * sk + 1.22f * arc) * lift + 3.68f * K;
    z = 2.04f - 0.71f * reachw + 2.36f * sk + 0.96f * K;
    const u32 st = attack_style(e);
    if (st == 1) {
      y += lift * reachw * (dirn > 0.0f ? 0.74f : -0.2664f);
      x += 2.04f * sigma * K;
    } else if (st == 2) {
      x -= 0.82f * sigma * reachw;
      z += 0.95f * reachw - 2.72f * K;
    }
    Wt = clamp01(crouch + arc + sk) * (1.0f - s);
    factor = 0.82f;
  } else {
    const f32 H = smoothstep(-0.12f, 0.012f, T) * (1.0f - smoothstep(0.03f, 0.15f, T + d2));
    x = sigma * (2.12f + 0.19f * arc - 0.33f * H);
    y = 0.026f + 1.26f * arc + 0.95f * H;
    z = 0.72f * H - 1.91f - 1.16f * arc;
    Wt = clamp01(crouch + arc + sk) * (1.0f - smoothstep(0.105f, 0.34f, T + d3));
    // Must follow Wt, which needs the full sk. Reduced first, it would weaken the blend as well as
    // shorten the rear feet's share of the lunge.
    sk = (0.78f + 0.11f * smoothstep(-0.22f, -0.02f, T)) * sk;
    factor = 0.7134f;
  }
  // The target follows the lunge as sk rises, then r draws it back during recovery.
  const vec3 target = e->position + e->lunge * (sk - factor * r) + qrot(pose->heading, vec3{x, y, z} * pose->scale);
  return lerp3(foot, target, Wt);
}

// Two-bone solve from hip to foot with the pole setting the knee's side. It requires a pose
// finished by hunter_gait_pose.
HunterLimb hunter_limb_pose(const KsEnemy* e, const HunterBodyPose* pose, u32 i) {
  HunterLimb out;
  const vec3 hip = hunter_limb_anchor(pose, i);
  // A non-zero foot_count is taken to cover feet 0 to 3.
  vec3 foot = e->foot_count == 0 ? hunter_foot_rest(e, pose, i) : e->feet[i].pos;
  // The strike path is skipped when these weights are zero. sinf at the end of the arc can land a
  // hair below zero, which the > test does not count.
  if (pose->crouch != 0.0f || pose->strike != 0.0f || pose->arc > 0.0f) foot = hunter_strike_foot(e, pose, i, foot);
  const LegGeometry& g = LEGS[pose->mire_rig ? 1 : 0][i >= 2 ? 1 : 0];
  const f32 bs = pose->mire_rig ? 1.0f : pose->scale;
  const f32 u = g.upper * bs, l = g.lower * bs;
  const vec3 d = foot - hip;
  const f32 n = length(d);
  const vec3 dir = n > 0.0f ? d * (1.0f / n) : vec3{0, 0, 0};
  // Holds the leg just short of straight and of fully folded. For a front leg with bones 1.86 and
  // 2.99 the range is 1.14 to 4.84, so a foot 5.5 away is drawn at 4.84 on the same line.
  const f32 reach = minf(maxf(n, l - u + 0.01f), u + l - 0.01f);
  const f32 p = e->foot_count ? e->feet[i].progress : 0.0f;
  const f32 bend = 0.85f + 0.45f * pose->bite + 5.52f * p * p * (1.0f - p) * (1.0f - p);
  // Front knees are biased backwards and rear knees forwards.
  const f32 depth = i < 2 ? -0.47f - 0.26f * pose->crouch : 0.31f + 0.31f * pose->arc;
  vec3 pole = qrot(pose->heading, vec3{limb_sign(i) * bend, 1.0f, depth});
  pole = normalize_or_zero(pole - dir * dot(pole, dir));
  // Distance along the leg to the point below the knee. With those bones and a reach of 4, a is
  // about 1.31 and hgt about 1.32.
  const f32 a = (reach * reach + u * u - l * l) / (2.0f * reach);
  const f32 hgt = sqrtf(maxf(u * u - a * a, 0.0f));
  out.hip = hip;
  out.knee = hip + dir * a + pole * hgt;
  out.foot = hip + dir * reach;
  return out;
}

// Changes pose->head as well as filling the rig, so a second call on the same pose would add the
// tremor and dip twice.
HunterRig hunter_legs_pose(const KsEnemy* e, HunterBodyPose* pose) {
  HunterRig rig{};
  const f32 t1 = KS_TAU * e->body_phase + 0.73f * (f32)e->variant;
  const f32 t2 = 2.4f * (f32)e->variant + 5.7f * e->age;
  const f32 c = (1.0f - pose->strike) * pose->crouch;
  const f32 clk = e->age;
  pose->head = pose->head * euler(0.035f * pose->windup * sinf(54.0f * clk + t1) - 0.14f * c,
                                  0.05f * e->move_weight * sinf(t1 - 0.8f), 0.12f * c * sinf(7.0f * clk + t1));
  rig.head_position = pose->neck;
  rig.head_rotation = pose->head;
  const f32 st2 = sinf(t2);
  // y grows by 0.61 of the x change while z shrinks by 0.48 of it, so the head swells and shortens
  // together.
  rig.head_scale = vec3{1.0f + 0.015f * st2 + 0.065f * c, 1.0f + 0.00915f * st2 + 0.03965f * c, 1.0f - 0.0072f * st2 - 0.0312f * c} *
                   pose->scale;
  for (int side = 0; side < 2; side++) {
    const f32 j = side == 0 ? -1.0f : 1.0f;
    const f32 th = 12.4f * clk + (f32)e->variant + 1.41f * j;
    const f32 sth = sinf(th);
    // The fast windup term uses the same phase as the head's tremor, so fangs and head shiver in
    // step, while the slower th is offset per side.
    rig.fangs[side] = pose->head * euler(0.087f * sth + 0.26f * pose->windup,
                                         j * (0.14f + 0.054f * st2 + 0.071f * sth + 0.92f * pose->windup +
                                              0.082f * pose->windup * sinf(54.0f * clk + t1) + 0.43f * e->alarm),
                                         0.22f * j * pose->windup);
  }
  rig.fang_count = 2;
  for (u32 i = 0; i < 4; i++) rig.limbs[i] = hunter_limb_pose(e, pose, i);
  rig.limb_count = 4;
  return rig;
}

// Uses the head as it stands, so the point shifts slightly once hunter_legs_pose has added its
// tremor.
vec3 hunter_mouth_point(const HunterBodyPose* pose) { return pose->neck + qrot(pose->head, vec3{0.0f, 0.35f, 2.15f}); }
