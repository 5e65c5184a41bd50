// The Regent rig update: phase clocks and blend weights, heading, gait and foot steps, then
// the body, hand and sword targets with their easing, the leg reach and the sword arm.
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/regent.h"
#include "lib/log.h"

namespace {

// Rows are picked by variant through regent_consts and filled by position, so their order must
// follow the field order of RegentConsts. Moving a field there without moving its column here
// would still compile wherever the types match.
const RegentConsts kRegentConsts[3] = {
    {2.05f, 0.041333336f, 15.0f, 12.0f, 2.68f, 0.04f, 1.09f, 0.21f, 1.08f, 0.365f, 0.163f,
     0.39f, 1.0f, 0.28f, 0.52f, 0.17f, 0.095f, 1.0f, 0.22f, 0.16f, 0.23f, 6.23f, 0.55f, 4.96f,
     {-2.14f, 4.73f, 2.2f}},
    {0.89f, 0.0625f, 22.0f, 19.0f, 1.84f, 0.04f, 1.09f, 0.21f, 0.88f, 0.29565f, 0.13203f,
     0.468f, 1.2f, 0.336f, 0.624f, 0.204f, 0.114f, 0.72f, 0.1584f, 0.1152f, 0.1656f, 5.92f, 0.36f, 5.9f,
     {-1.68f, 5.36f, 3.26f}},
    {1.1f, 0.03533333f, 15.0f, 12.0f, 3.42f, 0.16f, 1.46f, 0.58f, 1.08f, 0.39785004f, 0.17767f,
     0.2964f, 0.76f, 0.2128f, 0.3952f, 0.1292f, 0.0722f, 1.21f, 0.2662f, 0.1936f, 0.2783f, 6.62f, 0.72f, 5.9f,
     {-1.68f, 5.36f, 3.26f}},
};

inline f32 ss(f32 x) { return sat_s(x); }
// Works both ways: passing -yaw takes a world offset back into the body frame, as the reach limit
// and the sword aim do.
inline vec3 body_to_world(f32 yaw, vec3 p) { return qrot_unit(qy(yaw), p); }
inline vec3 vlerp(vec3 a, vec3 b, f32 t) { return lerp3(a, b, t); }

// Shortest rotation taking straight down onto v.
quat arc_from_down(vec3 v) {
  // A zero vector leaves d and the cross product at zero, so the result is the identity instead of
  // a division by zero.
  vec3 n = normalize_or_zero(v);
  const vec3 down{0.0f, -1.0f, 0.0f};
  f32 d = dot(down, n);
  // For v pointing straight up, both the cross product and 1 + d vanish and there is no axis left
  // to normalise, so one is chosen here.
  if (d < -0.999999f) return quat{0.0f, 0.0f, -1.0f, 0.0f};  // half turn about −z
  vec3 c = cross(down, n);
  // Half-angle form: the cross product with 1 + cosine, normalised, turns by the angle between the
  // two. For v = +x, c is (0, 0, 1) and d is 0, giving a quarter turn about z that carries down
  // onto +x.
  return qnormalize(quat{c.x, c.y, c.z, 1.0f + d});
}

// The clocks and weights every later step of an update reads.
struct RigWeights {
  f32 left, length, elapsed, frac_left, frac_done, sign;
  f32 sway, sway2, recoil, brace, stagger, parry, raise, clock, settle, bump, carry;
  f32 slam, slam_lift, slam_drive, lance, nova, release, react, snap_rate;
  bool react_snap, parry_recoil;
};

RigWeights rig_weights(const RegentRig* rig, RegentVariant variant, u32 tick, const RegentConsts& k) {
  RigWeights w{};
  const u32 phase = rig->attack_phase, kind = rig->attack_kind;
  w.left = rig->phase_left;
  w.length = rig->phase_length;
  w.elapsed = w.length - w.left;
  // The floor on the length keeps a phase of zero length from dividing by zero; it then counts as
  // fully done.
  w.frac_left = clamp01(w.left / maxf(w.length, 0.001f));
  w.frac_done = 1.0f - w.frac_left;
  w.sign = kind == REGENT_ECHO ? -1.0f : 1.0f;
  const f32 sway_arg = (f32)tick * k.sway_rate + (f32)variant;
  w.sway = sinf(sway_arg);
  w.sway2 = cosf(0.69f * sway_arg);
  // Half a sine wave over the timer: nothing at 0 or from 1 upward, strongest at 0.5. The guard
  // below does the same over a quarter of that range, with its peak at 0.125.
  w.recoil = sinf(KS_PI * clamp01(rig->flinch_timer));
  w.brace = sinf(KS_PI * clamp01(4.0f * rig->guard_timer));
  // Rises over the first 16% of the phase and falls over its last 32%, because 1/6.25 is 0.16 and
  // 1/3.125 is 0.32.
  if (phase == 4) w.stagger = ss(6.25f * w.frac_done) * (1.0f - ss(3.125f * (0.32f - w.frac_left)));
  // A parried recovery longer than one second plays its own motion: the clock stays at -1 and
  // settle at 0, so neither the cut's follow-through nor its settling runs underneath it.
  w.parry_recoil = phase == 3 && rig->reaction_kind == REACTION_PARRY && w.length > 1.0f;
  if (w.parry_recoil) w.parry = ss(5.263158f * (0.94f - w.frac_left)) * (1.0f - ss(1.5384616f * (0.69f - w.frac_left)));
  if (kind <= REGENT_ECHO) {
    // The raise ends at 86% of the wind-up or at 0.56 s, whichever comes first. A length of 0.5
    // finishes it at 0.43 s, a length of 1 at 0.56 s, and the hand then waits cocked.
    if (phase == 1) w.raise = ss((w.elapsed - 0.01f) / (minf(0.86f * w.length, 0.56f) - 0.01f));
    else if (phase == 2) w.raise = 1.0f;
  }
  // Time measured around the middle of the cut. -1 lies before the windows in regent_cut_stages,
  // the earliest of which opens at -0.278, so phases without a cut get no swing.
  w.clock = -1.0f;
  if (kind <= REGENT_ECHO) {
    if (phase == 1) w.clock = -0.17f - w.left;
    else if (phase == 2) w.clock = 0.17f - w.left;
    else if (phase == 3 && !w.parry_recoil) w.clock = w.elapsed + 0.17f;
  }
  if (phase == 3 && !w.parry_recoil) {
    const f32 a = k.settle_start;
    w.settle = ss((w.frac_done - a) / (0.96f - a));
  }
  // A hump over the settling: 0 at both ends and 1 when settle is 0.5. A chained attack keeps 28%
  // of it, so the body rebounds less before the next cut.
  if (kind <= REGENT_ECHO) w.bump = 4.0f * w.settle * (1.0f - w.settle) * (rig->chain_count != 0 ? 0.28f : 1.0f);
  // Carry builds up during a chained recovery and is let go over the last 0.24 s of phase 0, so
  // the sword stays ready between linked cuts instead of dropping to rest.
  if (rig->chain_count != 0) {
    if (phase == 3) w.carry = w.settle;
    else if (phase == 0) w.carry = ss(4.166667f * w.left);
  }
  w.slam = regent_finisher_weight(rig);
  if (kind == REGENT_ACID && phase == 2) {
    const f32 r = ss(4.7619047f * w.elapsed) * w.slam;
    w.slam_lift = 0.38f * r;
    w.slam_drive = 1.05f * r;
  }
  if (kind == REGENT_LANCE) w.lance = regent_power_weight(rig);
  if (kind == REGENT_RUPTURE) w.nova = regent_power_weight(rig);
  // Goes from 0 to 1 as the wind-up's remaining time falls from 0.26 s to 0.025 s. Outside phase 1
  // it is 1, which does no harm to other attacks since the targets use it only inside terms
  // weighted by lance or nova.
  w.release = phase == 1 ? 1.0f - ss(4.2553196f * (w.left - 0.025f)) : 1.0f;
  const f32 T = rig->reaction_timer;
  if ((rig->reaction_kind == REACTION_BLOCK || rig->reaction_kind == REACTION_PARRY) && T > 0.0f) {
    // The reaction holds at full weight while the timer is at or above 0.22 and fades out as it
    // falls to 0.
    const f32 in = ss(4.5454545f * (0.22f - T));
    w.react = 1.0f - in;
    w.react_snap = w.react > 0.0f && in < 1.0f && T > 0.21166666f;
  }
  // One over the updates still to go, at sixty a second. With the timer at 0.32 it is 1/4.99, one
  // update later 1/3.99, and it reaches 1 near 0.2535. Dividing by what remains makes the steps
  // almost equal, so the pose arrives on time instead of trailing off.
  w.snap_rate = 1.0f / maxf(4.99f - 60.0f * (0.32f - T), 1.0f);
  return w;
}

// Eases an angle channel toward its target.
inline void ease(f32* v, f32 target, f32 rate) { *v = lerpf(*v, target, rate); }

// What the parts of the stance share.
struct StanceTerms {
  // Scale of the variant. Offsets and heights here are in units of it and are multiplied by s on
  // the way to world space.
  f32 s;
  u32 phase;
  u32 kind;
  f32 yaw;
  f32 sign;
  f32 h0;
  f32 h1;
  f32 hdiff;
  f32 hd;
  f32 pace;
  f32 gpace;
  f32 turn;
  f32 strafe;
  // The same cut read with three leads, 0.088, 0.061 and 0.029 s: the pelvis moves first, the
  // trunk next and the sword hand last, which gives the swing its whip.
  RegentCutStages L;
  RegentCutStages M;
  RegentCutStages T;
  f32 lead;
  f32 stride;
  f32 idle;
  GaitLegPhase g;
  f32 idle_shift;
  f32 idle_sway;
  f32 o;
  f32 lam;
};

// The terms every part of the stance reads: the feet's heights, the pace, the three cut
// stages, the stride, the idle motion and the stance of this attack.
StanceTerms stance_terms(RegentRig* rig, vec3 B, RegentVariant variant, u32 tick, const RegentConsts& k, const RigWeights& w) {
  const f32 s = k.scale;
  const u32 phase = rig->attack_phase, kind = rig->attack_kind;
  const f32 yaw = rig->yaw, sign = w.sign;

  // Foot heights above the base in scale units. A planted foot sits at 0.72, the height
  // regent_rig_gait gives its homes.
  const f32 h0 = (rig->feet[0].position.y - B.y) / s;
  const f32 h1 = (rig->feet[1].position.y - B.y) / s;
  const f32 hdiff = h1 - h0, hd = clampf(hdiff, -1.0f, 1.0f);
  // How much of the walk shows: full in phase 0, handed over to the raise during the wind-up, and
  // gone in the later phases.
  const f32 pace = (phase == 0 ? 1.0f : (phase == 1 ? 1.0f - w.raise : 0.0f)) * rig->speed_weight;
  const f32 gpace = rig->gait_weight * pace;
  const f32 turn = clampf(wrap_angle(rig->facing - yaw), -0.4f, 0.4f);
  const f32 cy = cosf(yaw), sy = sinf(yaw);
  // Velocity projected on the body's right-hand axis, so the pelvis leans and shifts with sideways
  // movement.
  const f32 strafe =
      0.15f * pace * clampf(0.1f / s * (rig->velocity.x * cy - rig->velocity.z * sy), -1.0f, 1.0f);
  const RegentCutStages L = regent_cut_stages(w.raise, w.clock, 0.088f, w.settle);
  const RegentCutStages M = regent_cut_stages(w.raise, w.clock, 0.061f, w.settle);
  const RegentCutStages T = regent_cut_stages(w.raise, w.clock, 0.029f, w.settle);
  const f32 lead = L.swinging + 0.58f * L.through;
  const vec3 front{sy, 0.0f, cy};
  const f32 spread = dot(rig->feet[0].position - rig->feet[1].position, front) /
                     ((1.56f * rig->gait_weight + 2.35f) * s);
  // Follows how far foot 0 is ahead of foot 1, so the upper body swings with the real steps rather
  // than with a separate timer. The fraction is per update and depends on the tick rate.
  rig->stride_phase += 0.3407594f * (clampf(spread, -1.0f, 1.0f) * pace - rig->stride_phase);
  const f32 stride = rig->stride_phase;
  const f32 idle = phase == 0 ? (1.0f - 0.89f * pace) * (1.0f - w.recoil) : 0.0f;
  GaitLegPhase g;
  gait_leg_phase(&g, (f32)tick / kTicksPerSecond, k.gait_period, variant);
  const f32 idle_shift = g.step == 0 ? g.w1 * idle : (g.step == 1 ? -g.w1 * idle : 0.0f);
  const f32 idle_sway = g.step >= 2 ? g.side * g.w1 * idle : 0.0f;

  static const f32 kStanceOffset[3] = {0.19f, -0.27f, 0.04f};
  static const f32 kStanceLift[3] = {1.11f, 0.65f, 0.96f};
  // Cycles through three small variations of the cut as attack_count grows. Variant 1 with a count
  // of 4 gives 5 % 3 = 2, so o is 0.04 and lam 0.96.
  const u32 stance = (variant + rig->attack_count) % 3u;
  const f32 o = kStanceOffset[stance], lam = kStanceLift[stance];

  StanceTerms tm;
  tm.s = s;
  tm.phase = phase;
  tm.kind = kind;
  tm.yaw = yaw;
  tm.sign = sign;
  tm.h0 = h0;
  tm.h1 = h1;
  tm.hdiff = hdiff;
  tm.hd = hd;
  tm.pace = pace;
  tm.gpace = gpace;
  tm.turn = turn;
  tm.strafe = strafe;
  tm.L = L;
  tm.M = M;
  tm.T = T;
  tm.lead = lead;
  tm.stride = stride;
  tm.idle = idle;
  tm.g = g;
  tm.idle_shift = idle_shift;
  tm.idle_sway = idle_sway;
  tm.o = o;
  tm.lam = lam;
  return tm;
}

// The pelvis and trunk targets; the chest, head and pelvis channels ease toward theirs.
void body_targets(RegentRig* rig, const StanceTerms& tm, const RegentConsts& k, const RigWeights& w,
                  vec3* pelvis_out, quat* trunk_out) {
  const f32& s = tm.s;
  const u32& kind = tm.kind;
  const f32& yaw = tm.yaw;
  const f32& sign = tm.sign;
  const f32& h0 = tm.h0;
  const f32& h1 = tm.h1;
  const f32& hd = tm.hd;
  const f32& pace = tm.pace;
  const f32& gpace = tm.gpace;
  const f32& turn = tm.turn;
  const f32& strafe = tm.strafe;
  const RegentCutStages& L = tm.L;
  const RegentCutStages& M = tm.M;
  const f32& lead = tm.lead;
  const f32& stride = tm.stride;
  const f32& idle = tm.idle;
  const GaitLegPhase& g = tm.g;
  const f32& idle_shift = tm.idle_shift;
  const f32& idle_sway = tm.idle_sway;
  const f32& o = tm.o;
  // Pelvis and trunk targets.
  const f32 H = (h0 + h1 - 1.44f) * (0.18f + 0.08f * gpace) + 6.04f + 0.055f * w.sway - 0.66f * gpace -
                0.42f * L.cocked - 0.86f * lead - 1.53f * w.stagger - w.slam_lift;
  const f32 x0 = 0.19f * L.cocked - (0.35f - 0.24f * gpace) * hd - 0.31f * lead + strafe;
  vec3 pelvis_target;
  pelvis_target.x = k.a1 * idle_sway - 0.16f * stride + x0;
  pelvis_target.y = 0.27f * idle_shift - 0.19f * g.w1 * idle - k.b2 * w.bump + H -
                    (0.73f * w.release + 0.45f) * w.lance - (1.28f * w.release + 0.16f) * w.nova;
  const f32 z0 = 0.88f * lead - 0.36f * L.cocked - 0.2f - 0.12f * pace - 0.23f * w.brace;
  pelvis_target.z = 0.27f * (g.w0 - g.w2) * idle + z0 + (0.68f * w.release - 0.44f) * w.lance +
                    (0.9f * w.release - 0.27f) * w.nova;
  const f32 p0 = 0.36f * gpace + 0.19f + 0.11f * M.cocked + 0.27f * M.swinging + 0.24f * M.through +
                 0.61f * w.stagger - 0.36f * w.recoil - 0.24f * w.parry - 0.53f * w.slam + w.slam_drive;
  f32 Ah = 0.15f * (g.w2 - g.w0) * idle - 0.09f * idle_shift + o * M.cocked - k.b3 * w.bump + p0 +
           (0.81f * w.release - 0.26f) * w.nova + (0.59f * w.release - 0.16f) * w.lance;
  // Thrust and skyfall turn the trunk the same way each time; the other kinds mirror the turn with
  // sign, which is -1 for REGENT_ECHO.
  const f32 c0 = (kind == REGENT_THRUST || kind == REGENT_SKYFALL)
                     ? 0.36f * M.swinging - 0.32f * M.cocked + 0.49f * M.through
                     : sign * (0.52f * M.swinging - 0.97f * M.cocked + 1.04f * M.through);
  f32 Bh = k.a3 * idle_sway - sign * k.b4 * w.bump + 0.11f * idle_shift + c0 + 0.12f -
           (0.12f * gpace + 0.3f) * stride + 0.04f * w.sway2 - 0.26f * w.parry - 0.12f * w.brace +
           (0.51f - 1.24f * w.release) * w.lance + (0.87f * w.release - 0.48f) * w.nova;
  const f32 Ch = 0.074f * stride + k.r1 * idle_sway + o * sign * k.b1 * w.bump + 0.038f * hd - 0.65f * turn -
                 strafe + 0.13f * sign * (M.cocked - M.through) - 0.3f * w.stagger;
  // Blended after the other terms, so at full react the block pose replaces them in the pelvis,
  // pitch and turn. The roll Ch is left as it was.
  pelvis_target = vlerp(pelvis_target, vec3{-0.25f, 5.23f, 0.53f}, w.react);
  Ah = lerpf(Ah, 0.33f, w.react);
  Bh = lerpf(Bh, 0.52f, w.react);
  const quat trunk_target = qy(yaw) * qx(Ah) * qy(Bh) * qz(Ch);

  // Chest, torso and head channels.
  const f32 chest_rate = 1.0f - expf(-k.chest_rate / kTicksPerSecond);
  ease(&rig->chest_turn, (0.24f * g.w0 - 0.11f * g.w2) * g.side * idle + 0.42f * wrap_angle(rig->facing - yaw),
       chest_rate);
  ease(&rig->chest_roll, 0.15f * idle_sway - 0.13f * sign * M.cocked + 0.16f * w.brace, chest_rate);
  ease(&rig->chest_pitch, (0.13f * g.w2 - 0.094f * g.w0) * idle + 0.23f * w.stagger - 0.12f * w.parry, chest_rate);
  const f32 nod = (g.step == 3 ? 0.44f * g.w1 + 0.18f * g.w3 : 0.07f * g.w0) * idle + 0.32f * M.cocked +
                  0.36f * w.stagger;
  ease(&rig->head_nod, nod, 0.22119921f);
  ease(&rig->pelvis_lean,
       0.094f * sign * (L.cocked - L.through) -
           0.12f * (rig->feet[1].position.y - rig->feet[0].position.y) / s - k.r2 * idle_sway,
       0.27142644f);
  const f32 twist = sign * (0.37f * L.swinging - 0.32f * L.cocked + 0.42f * L.through) +
                    (0.12f * gpace + 0.29f) * stride + 0.4f * turn;
  // Eased through wrap_angle so the twist takes the short way round. ease_body reads this value
  // and the lean when it places the hips, so both must be updated before it runs.
  rig->pelvis_twist += 0.29531193f * wrap_angle(twist - rig->pelvis_twist);

  *pelvis_out = pelvis_target;
  *trunk_out = trunk_target;
}

// The sword hand's target in the body frame: rest, pace, the special attacks and the cut.
vec3 hand_target(const StanceTerms& tm, const RegentConsts& k, const RigWeights& w) {
  const u32& kind = tm.kind;
  const f32& sign = tm.sign;
  const f32& pace = tm.pace;
  const f32& gpace = tm.gpace;
  const RegentCutStages& T = tm.T;
  const f32& stride = tm.stride;
  const f32& idle = tm.idle;
  const GaitLegPhase& g = tm.g;
  const f32& idle_shift = tm.idle_shift;
  const f32& idle_sway = tm.idle_sway;
  const f32& o = tm.o;
  const f32& lam = tm.lam;
  // Sword-hand target.
  vec3 hand{-0.42f - 0.24f * stride, k.hand_rest_y + 0.085f * w.sway - 0.26f * pace, 2.88f + 0.15f * stride};
  hand = vlerp(hand, vec3{-1.18f - 0.47f * stride, 5.42f + 0.28f * stride, 2.43f + 0.42f * stride}, gpace);
  hand = vlerp(hand, vec3{-2.54f, 4.93f, 1.97f}, w.slam);
  hand = vlerp(hand, vec3{-3.12f, 5.54f - 0.69f * w.release, 1.17f - 2.33f * w.release}, w.lance);
  hand = vlerp(hand, vec3{-0.63f + 0.37f * w.release, 10.42f - 5.51f * w.release, 1.83f + 1.89f * w.release}, w.nova);
  hand = vlerp(hand, vec3{0.82f, 6.54f, 2.86f}, w.carry);
  const f32 xp = hand.x + k.a4 * idle_sway;
  const f32 yp = hand.y + 0.71f * idle_shift;
  const f32 zp = hand.z + 0.39f * (g.w1 - g.w2) * idle;
  // K is where the hand is cocked and Tp where it follows through; zeta is the forward reach in
  // mid-swing. sx, mu and sz bow the path between cocked and swinging.
  vec3 K, Tp;
  f32 zeta, sx, sz, mu;
  const bool other_row = kind != REGENT_THRUST && kind != REGENT_SKYFALL;
  if (kind == REGENT_THRUST) {
    K = {-1.84f, 6.95f, 1.93f}, Tp = {-0.54f, 4.93f, 4.87f}, zeta = 5.19f, sx = 0.92f, sz = 1.4f, mu = 1.68f;
  } else if (kind == REGENT_SKYFALL) {
    K = {-0.16f, 10.27f, 1.52f}, Tp = {-0.45f, 4.15f, 3.91f}, zeta = 4.36f, sx = 0.92f, sz = 10.4f, mu = 5.04f;
  } else {
    K = {-3.02f * sign, 7.78f, 1.06f}, Tp = {2.96f * sign, 5.18f, 2.21f}, zeta = 4.36f, sx = 2.6f, sz = 6.08f,
    mu = 1.68f;
  }
  const f32 xc = lerpf(xp, 0.84f * o * sign + K.x, T.cocked);
  const f32 yc = lerpf(yp, K.y + 1.5f * o, T.cocked);
  const f32 zc = lerpf(zp, K.z, T.cocked);
  vec3 ht;
  // With the raise full and nothing settled the three stage weights add up to 1, so the rest
  // position cancels and the hand is a weighted mean of cocked, mid-swing and follow-through. The
  // products of two stages are zero at the pure poses and bend only the path between them.
  ht.x = xc + T.through * (Tp.x - xp) + T.swinging * (-0.17f - xp) - sx * T.cocked * T.swinging * sign +
         2.15f * o * sign * k.b1 * w.bump;
  ht.y = yc + T.through * (Tp.y - yp) + T.swinging * (k.through_lift - yp + mu * T.cocked) + lam * k.b1 * w.bump;
  ht.z = zc + T.through * (Tp.z - zp) + T.swinging * (zeta - zp + sz * T.cocked) + (0.94f - o) * k.b1 * w.bump;
  if (other_row) ht.z += 4.2f * T.swinging * T.through;
  ht = vlerp(ht, vec3{-3.48f, 3.32f, 2.22f}, w.stagger);
  ht = vlerp(ht, vec3{-4.2f, 10.36f, 1.55f}, w.parry + w.recoil);
  // Last on purpose: a block or parry must bring the hand to reaction_hand, the place sword_target
  // assumes while the snap is still under way.
  ht = vlerp(ht, k.reaction_hand, w.react);

  return ht;
}

// The free hand's target, relative to its shoulder.
vec3 free_hand_target(const StanceTerms& tm, const RigWeights& w) {
  const f32& hdiff = tm.hdiff;
  const RegentCutStages& L = tm.L;
  const RegentCutStages& M = tm.M;
  // In scale units and the body frame; regent_rig_pose adds it to the shoulder and then draws the
  // hand toward the pommel or the beam.
  vec3 free{1.33f + 0.28f * hdiff, -2.75f + 1.84f * w.recoil + 0.76f * L.cocked + 0.31f * w.sway2,
            1.74f + 0.77f * L.cocked - 3.91f * (M.swinging + M.through) - 0.94f * hdiff};
  free = vlerp(free, vec3{-1.53f - 0.14f * w.release, 0.36f - 1.19f * w.release, 1.69f + 1.73f * w.release}, w.lance);
  free = vlerp(free, vec3{-0.32f, -1.36f, 2.44f}, w.react);
  free = vlerp(free, vec3{0.32f, -3.29f, 1.11f}, w.stagger);

  return free;
}

// The offsets and the trunk ease toward their targets; the pelvis stays within both legs' reach.
void ease_body(RegentRig* rig, vec3 B, const StanceTerms& tm, const RigWeights& w, bool first, vec3 pelvis_target,
               quat trunk_target, vec3 ht, vec3 free) {
  const f32& s = tm.s;
  const u32& phase = tm.phase;
  const f32& yaw = tm.yaw;
  // The first update jumps straight to the targets, since the stored offsets hold no earlier pose.
  // Afterwards a snap uses its own timed fraction, and phase 2 follows faster than the rest so the
  // hand keeps up with the cut.
  const f32 d = first ? 1.0f : (w.react_snap ? w.snap_rate : (phase == 2 ? 0.56f : 0.32f));
  rig->pelvis_offset = vlerp(rig->pelvis_offset, pelvis_target, d);
  rig->hand_offset = vlerp(rig->hand_offset, ht, d);
  rig->off_hand_offset = vlerp(rig->off_hand_offset, free, first ? 1.0f : 0.28f);
  rig->trunk_rotation = first ? trunk_target : slerp(rig->trunk_rotation, trunk_target, d);

  // Keep the pelvis within reach of both feet.
  const quat qt = qy(rig->pelvis_twist) * qz(rig->pelvis_lean);
  for (u32 i = 0; i < 2; i++) {
    const f32 side = i == 0 ? -1.0f : 1.0f;
    // Foot position in the body frame and in scale units, the same space as pelvis_offset.
    const vec3 f = body_to_world(-yaw, rig->feet[i].position - B) * (1.0f / s);
    const vec3 j = rig->pelvis_offset + qrot_unit(qt, vec3{0.8f * side, 0.0f, 0.0f});
    const f32 dx = j.x - f.x, dz = j.z - f.z;
    // Highest pelvis from which this hip still reaches its foot. 38.688396 is 6.22 squared, just
    // under the 6.28 of a straight leg (3.0 + 3.28). A foot directly below at height 0.72 allows
    // 6.94. The floor of 9 keeps the root real and at least 3 when the foot is far to the side.
    const f32 top = f.y + sqrtf(maxf(38.688396f - dx * dx - dz * dz, 9.0f)) - (j.y - rig->pelvis_offset.y);
    // Can only lower the pelvis, so the second foot's limit never undoes the first's.
    rig->pelvis_offset.y = minf(rig->pelvis_offset.y, top);
  }

}

// The sword's target rotation: from the hand's true place, aimed at the attack's target, then
// bent toward the reaction's aim point.
quat sword_target(const RegentRig* rig, vec3 B, const StanceTerms& tm, const RegentConsts& k, const RigWeights& w) {
  const f32& s = tm.s;
  const u32& phase = tm.phase;
  const u32& kind = tm.kind;
  const f32& yaw = tm.yaw;
  const f32& sign = tm.sign;
  const f32& pace = tm.pace;
  const f32& gpace = tm.gpace;
  const f32& stride = tm.stride;
  const f32& idle_shift = tm.idle_shift;
  const f32& idle_sway = tm.idle_sway;
  // Where the sword hand really is.
  const quat heading = qy(yaw);
  const vec3 P = B + body_to_world(yaw, rig->pelvis_offset * s);
  const vec3 Hw = B + body_to_world(yaw, rig->hand_offset * s);
  // Solved from the offsets ease_body has just written. arm.end is the hand after the reach limit,
  // so the sword is aimed from where the hand gets to, not from where it was asked to go.
  const RegentLimb arm = regent_arm_solve(P, rig->trunk_rotation, heading, Hw, -1.0f, s);

  // Aim at the attack's target.
  const vec3 dt = body_to_world(-yaw, rig->attack_target - arm.end);
  // A target beside or behind the body is treated as at least one scale unit ahead. Together with
  // the clamps this keeps the aim from whipping round when the target passes close by.
  const f32 fwd = maxf(dt.z, s);
  const f32 lateral = clampf(atan2f(dt.x, fwd), -0.31f, 0.31f);
  const f32 vertical = clampf(atan2f(dt.y, fwd), -0.55f, 1.19f);

  // Sword angles.
  const f32 rest_up = 0.042f * w.sway + k.sword_rest_pitch - 0.12f * pace - 0.55f * gpace - 0.86f * w.slam;
  const f32 up = 0.29f * idle_shift - 0.18f * idle_sway + lerpf(rest_up, 0.83f, w.carry);
  const f32 rest_side = lerpf(0.43f * k.a2 * idle_sway + 0.22f * idle_shift - 0.63f - 0.17f * stride -
                                  0.69f * w.slam - 0.82f * gpace,
                              0.62f, w.carry);
  // Runs from 0 to 2 while the clock goes from -0.18 to 0.17. Below 1 it fades the cocked angles
  // out, above 1 it fades the follow-through in.
  const f32 q = 2.0f * ss((w.clock + 0.18f) * 2.8571427f);
  const f32 early = maxf(1.0f - q, 0.0f) * w.raise;
  const f32 late = maxf(q - 1.0f, 0.0f) * (1.0f - w.settle);
  f32 m0 = 0.0f;
  if (kind <= REGENT_ECHO) {
    if (phase == 1) m0 = w.raise;
    else if (phase == 2 || (phase == 3 && !w.parry_recoil)) m0 = 1.0f - w.settle;
  }
  // Aiming at the target takes the share that early and late leave over. With a full raise, no
  // settling and q = 0.5, early is 0.5, late 0 and mid 0.5; swing is then 1 and the rest angles
  // drop out.
  const f32 mid = maxf(m0 - early - late, 0.0f);
  const f32 swing = early + mid + late;
  f32 al, be, ga, de;
  if (kind == REGENT_SKYFALL) al = -0.19f, be = 0.16f, ga = 1.79f, de = -0.45f;
  else if (kind == REGENT_THRUST) al = 0.19f, be = 0.07f, ga = 0.06f, de = -0.17f;
  else al = -1.77f * sign, be = 1.68f * sign, ga = 0.31f, de = -0.31f;
  f32 phi = al * early + rest_side * (1.0f - swing) + lateral * mid + be * late;
  f32 theta = (kind == REGENT_THRUST ? 0.22f : 1.09f) * w.bump + 0.85f * w.parry + ga * early + up * (1.0f - swing) +
              vertical * mid + de * late;
  theta = lerpf(theta, -0.29f, w.lance);
  theta = lerpf(theta, 1.54f - 2.29f * w.release, w.nova);
  theta = lerpf(theta, -0.27f, w.stagger);
  phi = lerpf(phi, -1.3f - 0.78f * w.release, w.lance);
  phi = lerpf(phi, 0.23f * w.release - 0.21f, w.nova);
  phi = lerpf(phi, -1.23f, w.stagger);
  const f32 rho = kind == REGENT_SKYFALL ? 0.12f : 1.36f * sign;
  // Read from the right: roll the blade about its own length, pitch it, then turn it to the
  // heading plus phi. The blade lies along local +y, so theta = 0 points it level ahead and theta
  // = pi/2 straight up. Recoil lifts it toward 1.28.
  quat sword = qy(yaw + phi) * qx(KS_PI / 2.0f - lerpf(theta, 1.28f, w.recoil)) * qy(swing * rho);

  // Bend toward the reaction's aim point.
  const vec3 aim = rig->aim_point;
  if (w.react > 0.0f && dot(aim, aim) > 0.001f) {
    // During the snap the hand is still travelling, so the bend is worked out from where it will
    // arrive; otherwise from where it is.
    const vec3 hand_pt = (w.react_snap && w.snap_rate < 1.0f) ? B + body_to_world(yaw, k.reaction_hand * s) : arm.end;
    const vec3 dd = aim - hand_pt;
    const f32 dd2 = dot(dd, dd);
    if (dd2 > 0.01f) {
      const f32 dl = sqrtf(dd2);
      const f32 n = clampf(dl / (0.85f * s), 1.3f, 10.0f);
      // Point on the slightly curved blade at the aim's distance, so that part of the blade meets
      // it rather than the hilt's axis. n = 1.3 gives (0, 1.105, 0), the blade's base, and n = 10
      // gives (0, 8.5, -0.5), its tip.
      const vec3 local = normalize_or_zero(vec3{0.0f, 0.85f * n, -(n - 1.3f) / 17.4f});
      // While snapping, the bend starts from the sword's present rotation and ignores the attack
      // angles, so the blade goes straight to the contact.
      const quat base = w.react_snap ? rig->blade_rotation : sword;
      const quat r = quat_from_to(qrot_unit(base, local), dd * (1.0f / dl));
      // The bend is complete while react is 0.8 or more and eases out below that.
      sword = slerp(quat_identity(), r, ss(minf(1.25f * w.react, 1.0f))) * base;
    }
  }

  return sword;
}

// The sword turns toward its target, never faster than its cap.
void turn_sword(RegentRig* rig, const StanceTerms& tm, const RigWeights& w, bool first, quat sword) {
  const u32& phase = tm.phase;
  if (first) {
    rig->blade_rotation = sword;
  } else {
    f32 t;
    if (w.react_snap) {
      // A snap is timed to arrive, so it bypasses the turning limit below.
      t = w.snap_rate;
    } else {
      const f32 cap = w.react > 0.0f ? maxf(w.react, 0.24f) : (phase == 2 ? 0.59f : 0.26f);
      // The absolute value treats q and -q as the same rotation, and the cap at 1 keeps rounding
      // from giving acosf an argument outside its range.
      const f32 angle = 2.0f * acosf(minf(fabsf(qdot(rig->blade_rotation, sword)), 1.0f));
      // At most 0.36 radians per update, and at most the cap's share of the angle. An angle of 1.2
      // gives 0.3: phase 2, capped at 0.59, turns the full 0.36, while the usual cap of 0.26 turns
      // 0.312.
      t = minf(0.36f / maxf(angle, 0.001f), cap);
    }
    rig->blade_rotation = slerp(rig->blade_rotation, sword, t);
  }
}

// Body, hand and sword targets, their easing, the leg reach and the sword arm.
void rig_stance(RegentRig* rig, vec3 B, RegentVariant variant, u32 tick, const RegentConsts& k, const RigWeights& w,
                bool first) {
  const StanceTerms tm = stance_terms(rig, B, variant, tick, k, w);
  vec3 pelvis_target;
  quat trunk_target;
  body_targets(rig, tm, k, w, &pelvis_target, &trunk_target);
  const vec3 ht = hand_target(tm, k, w);
  const vec3 free = free_hand_target(tm, w);
  ease_body(rig, B, tm, w, first, pelvis_target, trunk_target, ht, free);
  // Must follow ease_body: the target is built from the eased pelvis, trunk and hand, and from
  // blade_rotation before this update turns it.
  turn_sword(rig, tm, w, first, sword_target(rig, B, tm, k, w));
}

}  // namespace

// An unknown variant falls back to row 0, so the returned pointer is never null and never past the
// table.
const RegentConsts* regent_consts(RegentVariant variant) { return &kRegentConsts[variant < 3 ? variant : 0]; }
f32 regent_scale(RegentVariant variant) { return regent_consts(variant)->scale; }

// Splits the cut into cocked, swinging and through. The second ramp opens 0.138 s after the first
// and closes later too, so the middle weight does not go negative. A larger lead moves both ramps
// earlier. With raise = 1 and settle = 0 the three add up to 1.
RegentCutStages regent_cut_stages(f32 raise, f32 clock, f32 lead, f32 settle) {
  const f32 e = ss((clock + 0.19f + lead) / 0.242f);
  const f32 f = ss((clock + 0.052f + lead) / 0.252f);
  return RegentCutStages{(1.0f - e) * raise, e - f, (1.0f - settle) * f};
}

// Weight of the REGENT_ACID slam: builds from 0.03 s to 0.74 s of the wind-up and fades over the
// last 0.32 s of phase 2. Other kinds and phases give 0, so callers can use it without checking
// the kind.
f32 regent_finisher_weight(const RegentRig* rig) {
  if (rig->attack_kind != REGENT_ACID) return 0.0f;
  const f32 elapsed = rig->phase_length - rig->phase_left;
  if (rig->attack_phase == 1) return ss(1.4084506f * (elapsed - 0.03f));
  if (rig->attack_phase == 2) return ss(3.125f * rig->phase_left);
  return 0.0f;
}

// Shared by the lance and the rupture: rises over the first 0.61 s of the wind-up, holds through
// phase 2, and fades from 0.06 s to 0.67 s of the recovery.
f32 regent_power_weight(const RegentRig* rig) {
  if (rig->attack_kind != REGENT_LANCE && rig->attack_kind != REGENT_RUPTURE) return 0.0f;
  const f32 elapsed = rig->phase_length - rig->phase_left;
  switch (rig->attack_phase) {
    case 1: return ss(1.6393442f * elapsed);
    case 2: return 1.0f;
    case 3: return 1.0f - ss(1.6393442f * (elapsed - 0.06f));
    default: return 0.0f;
  }
}

void regent_foot_step(RegentFoot* foot, f32 h, f32 s, f32 side, f32 g, vec3 home, vec3 v) {
  // A step_length of zero or less means the foot is planted; it then keeps its position and yaw
  // exactly.
  if (foot->step_length <= 0.0f) return;
  const f32 vl = length(v);
  const f32 L = 2.72f * s / maxf(vl, 1.0f);
  if (foot->step_length > L) {
    // Speeding up in mid-step shortens the step. Time is scaled along with length so the fraction
    // done stays put: 0.2 of 0.4 s cut to 0.272 s becomes 0.136, still half way, and the foot does
    // not jump.
    foot->step_time *= L / foot->step_length;
    foot->step_length = L;
  }
  foot->step_time += kTickSeconds;
  const f32 u = clamp01(foot->step_time / foot->step_length);
  const f32 a = clamp01((u - 0.025f) / 0.955f);
  const f32 m = ss(a);
  const f32 bump4 = 4.0f * m * (1.0f - m);
  const f32 dist = length(foot->step_to - foot->step_from);
  // The landing spot follows changes of velocity early in the step and is fixed from 72% on, so
  // the foot does not slide as it comes down. Errors under 0.3 scale units are ignored.
  if (u < 0.72f && dot(v, v) > 0.01f) {
    const vec3 r = v * ((1.39f - u) * foot->step_length) + home - foot->step_to;
    const f32 k = (1.0f - ss((u - 0.38f) / 0.34f)) * ss(length(r) * 0.8f / s - 0.24f) * 0.36f;
    foot->step_to += r * k;
  }
  const f32 lift = bump4 * g * clamp01(dist * 0.25f / s);
  const f32 pull = lift * (1.0f - m) * 0.16f;
  const vec3 delta = foot->step_to - foot->step_from;
  vec3 p = lerp3(foot->step_from, foot->step_to, m) - delta * pull;
  // Swings the foot outward from the body so it clears the standing leg; bump4 is zero at both
  // ends, leaving take-off and landing untouched.
  p += vec3{cosf(h), 0.0f, -sinf(h)} * (side * bump4 * s * 0.12f * (1.0f + g));
  p.y += s * ((1.46f - 1.26f * m) * lift + 4.0f * m * (1.0f - m) * clampf(0.18f * dist / s, 0.19f, 0.58f));
  foot->position = p;
  foot->foot_yaw += 0.3832758f * wrap_angle(h - foot->foot_yaw);
  // Motion is complete at u = 0.98, so by now the foot stands exactly on step_to. Zeroing the
  // length marks it planted and lets regent_rig_gait start another step.
  if (u >= 1.0f) foot->step_length = 0.0f;
}

void regent_rig_gait(RegentRig* rig, vec3 B, RegentVariant variant, f32 s, f32 reach, f32 bump) {
  const RegentConsts& k = *regent_consts(variant);
  const bool first = rig->rig_tick == 0;
  const u32 phase = rig->attack_phase;
  const vec3 span = rig->attack_target - rig->attack_origin;
  // A thrust over more than 20 world units (400 is the square) keeps the legs running through the
  // wind-up and the cut. Other attacks treat velocity as zero here, so the feet brace instead.
  const bool long_lunge = rig->attack_kind == REGENT_THRUST && variant == 0 && dot(span, span) > 400.0f && (phase == 1 || phase == 2);
  const vec3 v = (phase == 0 || long_lunge) ? vec3{rig->velocity.x, 0.0f, rig->velocity.z} : vec3{0.0f, 0.0f, 0.0f};
  const f32 speed = length(v);
  const f32 walk = ss(0.3875969f * speed / s - 0.1627907f);
  const f32 run = ss(0.2f * speed / s - 0.84f);
  const f32 rate = run > rig->gait_weight ? 13.0f : 16.0f;
  rig->gait_weight = lerpf(rig->gait_weight, run, 1.0f - expf(-rate / kTicksPerSecond));

  const f32 half = k.half_width - (k.narrowing + 0.17f * rig->gait_weight) * walk;
  const f32 stagger = k.foot_stagger * (1.0f - walk);
  const f32 yaw = rig->yaw;
  vec3 home[2];
  // Foot 0 goes forward with the reach of an attack and foot 1 with the settling bump. Walking
  // narrows the stance and removes the standing stagger between them.
  home[0] = B + body_to_world(yaw, vec3{-half, 0.72f, 1.13f * reach + stagger} * s);
  home[1] = B + body_to_world(yaw, vec3{half, 0.72f, 0.26f * bump - stagger} * s);
  const f32 aim[2] = {yaw - 0.1f, yaw + 0.31f - 0.24f * walk};

  if (first) {
    for (u32 i = 0; i < 2; i++) {
      RegentFoot& f = rig->feet[i];
      f.position = home[i] + v * (i == 0 ? 0.075f : -0.075f);
      // Both feet start planted, at places spread along the velocity so that a body already moving
      // does not begin with its feet together.
      f.step_from = f.step_to = vec3{0.0f, 0.0f, 0.0f};
      f.step_time = f.step_length = 0.0f;
      f.foot_yaw = aim[i];
    }
    return;
  }
  for (u32 i = 0; i < 2; i++)
    regent_foot_step(&rig->feet[i], aim[i], s, i == 0 ? -1.0f : 1.0f, rig->gait_weight, home[i], v);
  // One foot in the air at a time: a new step waits until both are planted.
  if (rig->feet[0].step_length > 0.0f || rig->feet[1].step_length > 0.0f) return;

  f32 d[2], y[2];
  for (u32 i = 0; i < 2; i++) {
    d[i] = length(rig->feet[i].position - home[i]) / s;
    y[i] = fabsf(wrap_angle(aim[i] - rig->feet[i].foot_yaw));
  }
  // The foot further from its home, in distance plus yaw error, steps first. The next two lines
  // can overrule it: a walk alternates feet unless their errors differ by 1.12 or more, and a
  // reaching attack sends foot 0 forward while foot 1 is not too far behind.
  u32 pick = y[0] + d[0] > y[1] + d[1] ? 0u : 1u;
  if (walk > 0.6f && rig->last_step_foot != 0 && fabsf(d[0] - d[1]) < 1.12f) pick = rig->last_step_foot == 2 ? 0u : 1u;
  if (reach > 0.6f && d[0] > 0.75f && d[1] < 2.1f) pick = 0u;
  // The distance that triggers a step shrinks from 0.68 when standing to 0.26 at full walk; a yaw
  // error of 0.51 is enough by itself.
  if (!(d[pick] >= 0.68f - 0.42f * walk || y[pick] >= 0.51f)) return;

  const f32 rel = speed / s;
  f32 g = minf(2.72f / maxf(rel, 1.0f), k.step_base - k.step_gait * rig->gait_weight);
  if (reach > 0.2f || walk == 0.0f) g = minf(g, 0.194f);
  // How far ahead in time to place the foot: 1.46 step durations, limited so that the lead covers
  // no more than 3.95 scale units at high speed.
  f32 t = minf(3.95f / maxf(rel, 0.1f), 1.46f * g);
  if (long_lunge) t = phase == 1 ? minf(t, rig->phase_left + 0.17f) : minf(t, maxf(rig->phase_left - 0.17f, 0.0f));
  RegentFoot& f = rig->feet[pick];
  // Stored as index + 1, so 0 means no step has been taken yet.
  rig->last_step_foot = (i32)pick + 1;
  f.step_from = f.position;
  f.step_length = g;
  f.step_time = 0.0f;
  f.step_to = home[pick] + v * t;
}

void regent_rig_update(RegentRig* rig, vec3 B, RegentVariant variant, u32 tick) {
  // A second call with the same tick does nothing, because the easing would otherwise advance
  // twice. rig_tick of 0 stands for a rig not yet placed, which makes the first update jump to its
  // pose.
  if (rig->rig_tick != 0 && rig->rig_tick == tick) return;
  const bool first = rig->rig_tick == 0;
  // Only the Regent and its two wardens carry a rig; anything else moves with the Regent's numbers.
  if (variant > 2)
    QN_LOG_ERROR("dunmorvale", "regent_rig_update: unknown rig variant %, using the Regent's numbers", variant);
  const RegentConsts& k = *regent_consts(variant);
  const RigWeights w = rig_weights(rig, variant, tick, k);

  // Heading; a facing that is not a number (or absurdly large) leaves the heading alone.
  const bool facing_ok = fabsf(rig->facing) <= 1.0e6f;
  if (first) {
    if (facing_ok) rig->yaw = rig->facing;
  } else {
    rig->yaw += (1.0f - expf(-k.heading_rate / kTicksPerSecond)) * wrap_angle(rig->facing - rig->yaw);
  }

  // Grows as the clock goes from -0.31 to -0.16, shortly before the cut, and fades as the attack
  // settles. It tells the gait how far to send foot 0 forward.
  const f32 reach = ss((w.clock + 0.31f) / 0.15f) * (1.0f - w.settle) + 0.74f * (w.lance + w.nova);
  regent_rig_gait(rig, B, variant, k.scale, reach, w.bump);
  // After the gait, since the stance reads the new foot positions for its height, stride and leg
  // reach.
  rig_stance(rig, B, variant, tick, k, w, first);
  // Written last: regent_rig_gait tests rig_tick for zero to recognise the first update.
  rig->rig_tick = tick;
}

// Two-bone solve: root R, target T, bone lengths a and b, with the joint bending toward p. It
// needs b no shorter than a for the lower limit on r to stay positive.
RegentLimb regent_limb_solve(vec3 R, vec3 T, vec3 p, quat q0, f32 a, f32 b) {
  RegentLimb out{};
  const vec3 dv = T - R;
  f32 r = length(dv);
  const vec3 u = r > 0.0f ? dv * (1.0f / r) : vec3{0.0f, 0.0f, 0.0f};
  // Keeps the triangle from going flat or impossible. A target out of reach is approached along
  // its own direction, so end can differ from T and callers should read end.
  r = clampf(r, b - a + 0.001f, a + b - 0.001f);
  out.end = R + u * r;
  // Law of cosines: x is how far along the line to the target the joint lies, h how far off it.
  // For a = 3, b = 3.28 and r = 4, x is about 1.78 and h about 2.41.
  const f32 x = (a * a - b * b + r * r) / (2.0f * r);
  const f32 h = sqrtf(maxf(a * a - x * x, 0.0f));
  // Only the part of the pole across the limb counts. If the pole runs along the limb, n is zero
  // and the joint stays on the line.
  const vec3 n = normalize_or_zero(p - u * dot(p, u));
  out.joint = R + u * x + n * h;
  // Segments hang straight down at rest. The arc is applied after q0, so q0 must be a turn about
  // the vertical, such as the heading, for the segment to end up along its bone.
  out.upper_rotation = arc_from_down(out.joint - R) * q0;
  out.lower_rotation = arc_from_down(out.end - out.joint) * q0;
  out.root = R;
  out.base_rotation = q0;
  return out;
}

// Moves the shoulder toward the hand before solving the arm. side is -1 for the sword arm and 1
// for the free arm and mirrors each sideways term.
RegentLimb regent_arm_solve(vec3 P, quat qh, quat qb, vec3 Hw, f32 side, f32 s) {
  const vec3 S = P + qrot_unit(qh, vec3{0.89f * side, 2.0f, 0.0f} * s);
  // The hand as the trunk sees it. The shoulder turns forward as the hand goes from 0.16 to 3.83
  // scale units ahead and lifts as it rises from -1.5 to 2.43.
  const vec3 l = qrot_unit(qconj(qh), Hw - S);
  const f32 g = clamp01((l.z / s - 0.16f) * 0.27247956f);
  const f32 b = clamp01((l.y / s + 1.5f) * 0.2544529f);
  const f32 sg = ss(g), sb = ss(b);
  const quat qs = qnormalize(qh * qy(-0.34f * side * sg) * qz(side * (0.33f * sb - 0.089f)));
  const vec3 root = S + qrot_unit(qs, vec3{0.94f * side * s, 0.0f, 0.0f});
  // Points the elbow outward, down and back in the heading's frame. A raised hand lessens the
  // downward part, but at -0.45 or lower it does not turn upward.
  const vec3 pole = qrot_unit(qb, vec3{side * (1.12f + 0.32f * sb), 0.54f * sb - 0.99f, -0.72f - 0.29f * sg});
  return regent_limb_solve(root, Hw, pole, qb, 1.8f * s, 2.15f * s);
}
