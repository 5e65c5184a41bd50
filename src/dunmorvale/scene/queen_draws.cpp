// The Brood Empress and the Vazer Ovovezaru on screen. The Empress squats at the arena's centre
// on six two-beam legs that walk, lift and stab, with three node sacs and a core sac crowned by
// irises or hearts and ringed by petals, and the ground telegraphs of her spit mortars, sweep
// beam and lunge. The Vazer Ovovezaru's five body parts ripple with a travelling wave, beat their
// fins, open the maw and trail the tail, with glowing lobes on the weak points and the
// telegraphs and lightning of its lanes and strikes. Both are recomputed from the boss's records
// every frame.
#include <math.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/combat/combat.h"

namespace {

constexpr quat kIdentity{0.0f, 0.0f, 0.0f, 1.0f};
constexpr f32 kTau = 6.2831853f;

vec3 uniform(f32 s) { return vec3{s, s, s}; }

// A boss draw's records: the slots it places models in and what it reads.
struct QueenDraw {
  SceneSlots& slots;
  const BossDrawReads& in;
};

// The telegraph progress: 0 at the start of the wind-up, 1 at its end.
f32 windup_progress(const BossDrawReads& in) {
  // The wind-up counts down: 0.5 left of 2 gives 0.75. During the release, or with a zero total,
  // the result is 1, so shapes scaled by it stay at full size.
  const f32 total = in.boss_windup_total;
  return 1.0f - clamp01(total > 0.0f ? in.boss_windup / total : 0.0f);
}

// ---- Brood Empress ------------------------------------------------------------------------------

struct QueenFrame {
  // Values shared by the Empress's body, sacs and petals for one frame, derived afresh by
  // queen_frame so that these parts move together.
  f32 w[4];
  quat yaw;
  f32 fall, sF, a0, clock, crouch, k, H;
  u32 phase;
  GaitLegPhase gait;
};

QueenFrame queen_frame(const BossDrawReads& in) {
  QueenFrame f;
  for (u32 k = 0; k < 4; k++) f.w[k] = in.weights[k];
  f.yaw = qy(in.body.yaw);
  f.fall = clamp01((f32)in.down_ticks / 139.2f);
  f.sF = s01(f.fall);
  f.phase = in.attack.attack_kind;
  // The first weight changes sign for a lunge, so the body and sacs sink where they rise for the
  // other attacks.
  f.a0 = f.phase == BOSS_ATTACK_LUNGE ? -f.w[0] : f.w[0];
  f.clock = in.mission_time;
  f.crouch = in.attack.boss_crouch;
  f.k = in.walker.boss_gait;
  gait_leg_phase(&f.gait, f.clock, 3.3f, 3);
  // Idle motion is scaled by this: it is 1 at rest and goes to 0 as the first two weights reach a
  // sum of 1 or the boss finishes collapsing.
  f.H = (1.0f - clamp01(f.w[0] + f.w[1])) * (1.0f - f.sF);
  return f;
}

// A window's smoothstep over [a, b] of s (0 for an empty window).
f32 win(f32 s, f32 a, f32 b) { return b > a ? sat_s((s - a) / (b - a)) : 0.0f; }

}  // namespace

// Places a foot during the lunge as a function of s, from 0 to 0.85. The windows of leading and
// other legs alternate without overlap, so one group stands while the other moves: leading legs
// step first at 0 to 0.082, the others follow at 0.082 to 0.192.
vec3 empress_leg_strike(vec3 foot, vec3 dir, f32 reach, f32 s, u32 leading) {
  const f32 a1 = leading ? win(s, 0.0f, 0.082f) : win(s, 0.082f, 0.192f);
  const f32 a2 = leading ? win(s, 0.192f, 0.29f) : 0.0f;
  const f32 a3 = leading ? win(s, 0.42f, 0.57f) : win(s, 0.29f, 0.42f);
  const f32 a4 = leading ? win(s, 0.71f, 0.85f) : win(s, 0.57f, 0.71f);
  // The outward shares add up to 1 and so do the return shares, so each foot covers the full reach
  // and is back at its start when s is 0.85.
  const f32 along = reach * (leading ? 0.44f * a2 + 0.56f * a1 - 0.57f * a3 - 0.43f * a4 : a1 - 0.3f * a3 - 0.7f * a4);
  // Each hop is an arc that is zero at both ends of its window, so a foot lands level. A reach of
  // 40 gives a factor of 25.6 and a peak of 6.4.
  const f32 rise = (0.32f * reach + 12.8f) * ((1.0f - a1) * a1 + (1.0f - a2) * a2 + (1.0f - a3) * a3 + (1.0f - a4) * a4);
  return foot + dir * along + vec3{0.0f, rise, 0.0f};
}

// Leg n belongs to row n / 2 (0 to 2) and to the side given by its parity, odd legs on positive x.
// The shoulder comes first, then the foot, and last the knee, which needs both.
EmpressLegPose empress_leg_pose(const BossDrawReads& in, const f32 w[4], u32 n) {
  const u32 phase = in.attack.attack_kind;
  const f32 fall = (f32)in.down_ticks;
  const f32 sF = s01(clamp01(fall / 139.2f));
  const f32 r = (f32)(n / 2);
  const f32 h = (n & 1u) ? 1.0f : -1.0f;
  // The parity of the attack count swaps the favoured side, so successive attacks do not lift the
  // same leg highest.
  const f32 o = (in.attack.attack_count & 1u) ? h : -h;
  const f32 l = 2.7f * (in.mission_time + fall / kTicksPerSecond) - 1.06f * r + 0.78f * h;
  const f32 u = (1.0f + 0.23f * o) * w[0];
  const f32 v = (0.19f * sinf(l) + 0.41f * u - 0.31f * w[1] + 0.14f * w[2]) * (1.0f - sF);
  const f32 c = in.walker.walker_leg_count ? in.walker.walker_legs[n].swing : 0.0f;
  const f32 k = in.walker.boss_gait;
  const f32 beta = (0.92f * k + 0.76f) * (1.0f - c) * c + v;
  EmpressLegPose leg;
  const BossBody boss_body = in.body;
  // The shoulder moves on a circle of radius 2.68 in the body's cross-section. At beta 0 it sits 6
  // units to the side and 15 up, with the rows at z = -4, 2 and 8.
  leg.shoulder = empress_body_point(boss_body, vec3{h * (3.32f + 2.68f * cosf(beta)), 15.0f + 2.68f * sinf(beta), 6.0f * r - 4.0f});
  leg.shoulder.y += 1.1f * (phase == BOSS_ATTACK_LUNGE ? -w[0] : w[0]) - 1.15f * w[1];
  // Without a full set of six walker legs the foot falls back to its home place, so the legs can
  // still be posed.
  vec3 foot = in.walker.walker_leg_count == 6 ? in.walker.walker_legs[n].foot : walker_foot_home(boss_body, n);
  if (phase == BOSS_ATTACK_LUNGE && in.boss_recoil > 0.0f && in.down_ticks == 0) {
    // The leading legs are the outer rows on one side and the middle row on the other. With an odd
    // attack count these are legs 1, 2 and 5, with an even one 0, 3 and 4.
    const u32 leading = n / 2 == 1 ? o < 0.0f : o > 0.0f;
    foot = empress_leg_strike(foot, in.attack.attack_origin, maxf(in.attack.attack_length - 17.0f, 0.0f),
                              0.85f - in.boss_recoil, leading);
  }
  // The first pair rears up during an attack. With the first weight at 1 and no lunge, the
  // favoured leg lifts by 8.7 * 1.23 = 10.7 and its partner by 8.7 * 0.77 = 6.7.
  if (n < 2) {
    foot.y += (phase == BOSS_ATTACK_LUNGE ? 4.2f : 8.7f) * u;
    foot += vec3{sinf(in.body.yaw), 0.0f, cosf(in.body.yaw)} * (3.7f * w[0]);
  }
  leg.foot = foot;
  f32 M = 0.17f * cosf(l - 0.42f) + 0.31f * (r - 1.0f) + 0.28f * u - 0.24f * w[1];
  if (phase == BOSS_ATTACK_SWEEP) M += 0.36f * h * (w[0] - w[1]);
  // The factor h mirrors the bend between the sides, and the collapse adds up to 1.09 to it.
  ik_joint_point(&leg.knee, leg.shoulder, foot, 20.1f, 24.9f, h * (1.09f * sF + M));
  return leg;
}

// Takes slots in sequence from first: 24 for the spikes, 28 for the sweep and 5 for the lunge.
// Slots not submitted in a frame are hidden by occlusion_fade_update, so nothing here has to clear
// an earlier attack's shapes.
void empress_attack_tells(SceneSlots* slots, const BossDrawReads& in, u32 first) {
  const QueenDraw draw{*slots, in};
  const QueenDraw* g = &draw;
  const f32 windup = in.boss_windup, recoil = in.boss_recoil;
  if (!(windup > 0.0f) && !(recoil > 0.0f)) return;
  const bool release = !(windup > 0.0f);
  const f32 p = windup_progress(in);
  // Despite their names, these two fields are used here as directions, forward and sideways, and
  // not as points.
  const vec3 fwd = in.attack.attack_origin, right = in.attack.attack_end;
  const BossBody boss_body = in.body;
  const vec3 core = boss_core_point(boss_body);
  u32 s = first;
  const u32 phase = in.attack.attack_kind;
  if (phase == BOSS_ATTACK_SPIKES) {
    for (i32 i = -1; i <= 1; i += 2) {
      const vec3 aim = in.attack.attack_aim + vec3{right.x, 0.0f, right.z} * (43.0f * (f32)i);
      const vec3 T{aim.x, 0.27f, aim.z};
      model_slot_submit(&g->slots, s++, 174, T, kIdentity, vec3{8.0f, 6.0f, 8.0f});
      // The inner ring grows from 0.24 to 7.92, just inside the fixed ring of 8, as the wind-up
      // ends. On release it becomes a column whose height shrinks with the recoil.
      const f32 r = 7.68f * p + 0.24f;
      model_slot_submit(&g->slots, s++, 174, T, kIdentity, vec3{r, release ? 152.0f * recoil : 3.0f, r});
      vec3 prev{};
      // Ten points trail the mortar's flight, 0.023 of the path apart, with the last at the
      // current progress. The arc adds up to 16.5 of height at midway. Early on, the trailing
      // points are clamped together at the core.
      for (u32 j = 0; j < 10; j++) {
        const f32 f = maxf(p - 0.023f * (f32)(9 - j), 0.0f);
        vec3 Q = lerp3(core, T, f);
        Q.y = lerpf(core.y, 0.27f, f) + 66.0f * f * (1.0f - f);
        if (j > 0) segment_draw(&g->slots, s++, 176, prev, Q, 0.042f * (f32)j);
        prev = Q;
      }
      model_slot_submit(&g->slots, s++, 175, prev, kIdentity, uniform(release ? 6.0f * recoil : 1.16f));
    }
    return;
  }
  const vec3 C{0.0f, 0.29f, 0.0f};
  if (phase == BOSS_ATTACK_SWEEP) {
    auto dir = [&](f32 th) { return fwd * cosf(th) + right * sinf(th); };
    for (i32 i = -1; i <= 1; i += 2) {
      const vec3 d = dir(0.615f * (f32)i);
      segment_draw(&g->slots, s++, 176, C, C + d * 95.0f, 0.21f);
      segment_draw(&g->slots, s++, KS_MODEL_TRACER, C, C + d * (95.0f * p), 0.25f);
    }
    // Closes the fan's outer edge with 20 chords of 0.0615 radians, together spanning the 1.23
    // between its two sides.
    for (u32 k = 0; k < 20; k++) {
      const f32 a = -0.615f + 0.0615f * (f32)k;
      segment_draw(&g->slots, s++, 176, C + dir(a) * 95.0f, C + dir(a + 0.0615f) * 95.0f, 0.18f);
    }
    // The beam waits on the fan's negative edge during the wind-up. On release it crosses as the
    // recoil runs out: a recoil of 1.56 gives -0.615 and a recoil of 0 gives 0.615.
    const f32 th = release ? 1.23f - 0.788462f * recoil - 0.615f : -0.615f;
    const vec3 d = dir(th);
    segment_draw(&g->slots, s++, 176, C, C + d * 95.0f, release ? 2.0f : 0.28f);
    const vec3 mouth = d * 11.0f + vec3{0.0f, 6.0f, 0.0f};
    segment_draw(&g->slots, s++, 170, core, mouth, p + 0.35f);
    const vec3 far{95.0f * d.x, 6.0f, 95.0f * d.z};
    segment_draw(&g->slots, s++, 170, mouth, far, release ? 2.75f : 0.14f);
    segment_draw(&g->slots, s++, KS_MODEL_TRACER, mouth, far, release ? 0.94f : 0.052f);
    return;
  }
  // Remaining kinds are drawn as a lunge: two edges 26 apart from the arena centre, filled by
  // tracers as the wind-up advances, with a ring of the same half width at the far end.
  const f32 L = in.attack.attack_length;
  for (i32 i = -1; i <= 1; i += 2) {
    const vec3 a = right * (13.0f * (f32)i) + C;
    segment_draw(&g->slots, s++, 176, a, a + fwd * L, 0.21f);
    segment_draw(&g->slots, s++, KS_MODEL_TRACER, a, a + fwd * (L * p), 0.25f);
  }
  model_slot_submit(&g->slots, s++, 174, fwd * L + C, kIdentity, vec3{13.0f, 8.0f, 13.0f});
}

// Slots are counted back from the slot total N: the body at N - 605, twelve leg beams from N -
// 604, seven slots for each of four sacs from N - 592, and the tells from N - 564. Changing one
// group's size means moving those after it.
void empress_draw(SceneSlots* slots, const BossDrawReads& in) {
  const QueenDraw draw{*slots, in};
  const QueenDraw* g = &draw;
  const u32 N = in.scene_slot_count;
  const QueenFrame f = queen_frame(in);
  const f32* w = f.w;
  // Body.
  const f32 sq = 1.0f - 0.45f * f.crouch + 0.087f * f.a0 - 0.075f * w[1] - 0.029f * w[3];
  // The walking sway starts above a speed of 2, is full at 18 and fades out with the collapse.
  const f32 G = sat_s((in.walker.boss_speed - 2.0f) / 16.0f) * (1.0f - f.sF);
  const f32 gp = in.walker.boss_gait_phase;
  const f32 I = sinf(kTau * gp) * (1.47f - 0.94f * f.k) * G + (f.gait.w0 - f.gait.w2) * f.H * f.gait.side;
  const f32 t = f.phase == BOSS_ATTACK_SWEEP ? 0.1f * (w[0] - w[1]) : 0.038f * I;
  const quat q = f.yaw * qx(0.053f * f.a0 - 0.07f * w[1]) * qy(t) * qz(0.043f * I) *
                 qx(2.0f * G * (0.026f * sinf(2.0f * kTau * gp) - 0.046f * f.k));
  // The body tilts about a point 14 units up, squashed along with the model. Adding the pivot and
  // subtracting its rotated copy keeps that point in place while the underside swings.
  const vec3 pivot{0.0f, 14.0f * sq, 0.0f};
  model_slot_submit(&g->slots, N - 605, 114, in.body.position + pivot - qrot(q, pivot), q, vec3{1.0f, sq, 1.0f});
  // Legs.
  for (u32 n = 0; n < 6; n++) {
    const EmpressLegPose leg = empress_leg_pose(in, w, n);
    beam_between(&g->slots, N - 604 + 2 * n, 115, leg.shoulder, leg.knee, 1.69f);
    beam_between(&g->slots, N - 603 + 2 * n, 116, leg.knee, leg.foot, 1.48f);
  }
  // Sacs.
  for (u32 k = 0; k < 4; k++) {
    const bool core = k == 3;
    const u32 base = N - 592 + 7 * k;
    const BossBody boss_body = in.body;
    vec3 at = core ? boss_core_point(boss_body) : boss_hardpoint(boss_body, k);
    at.y += 0.65f * f.a0 - 0.9f * w[1];
    model_slot_submit(&g->slots, base, 117, at, f.yaw, uniform(core ? 0.89f : 1.0f));
    const f32 b = sinf(5.0f * f.clock + (f32)k);
    // Only the three node sacs burst open, by at most 0.38; the core opens through the collapse
    // alone.
    const f32 open = core ? 0.0f : minf(in.attack.node_fade[k], 0.38f);
    const bool heart = core ? in.boss_phase >= 3 : boss_node_exposed(in.attack.node_hp, in.body.kind, in.boss_phase,
                                                                       in.boss_stagger, in.chamber_clock, k) != 0;
    // The iris or heart shrinks to nothing during the first part of the collapse, with the pulse
    // shifting the moment slightly per sac.
    const f32 e = sat_s(2.0f * f.sF - 0.19f * b);
    if (!(open > 0.0f) && e < 0.99f)
      model_slot_submit(&g->slots, base + 1, heart ? 120 : 118, at, f.yaw,
                        uniform((core ? 0.88f : 1.0f) * (1.0f + 0.058f * b + 0.36f * w[0] - 0.18f * w[1]) * (1.0f - e)));
    const f32 A = open > 0.0f ? open : 1.75f * f.sF;
    f32 ca, cb;
    if (core) {
      ca = 0.72f, cb = 0.29f;
    } else if (f.phase == BOSS_ATTACK_LUNGE) {
      // The attack decides how far the petals spread. In a sweep sac 1 opens four times as far as
      // the other node sacs, 0.6336 against 0.1584; in a lunge the node sacs hardly open.
      ca = 0.1296f, cb = 0.0522f;
    } else if (f.phase == BOSS_ATTACK_SWEEP) {
      ca = k == 1 ? 0.6336f : 0.1584f, cb = k == 1 ? 0.2552f : 0.0638f;
    } else {
      ca = 0.504f, cb = 0.203f;
    }
    const f32 gs = f.gait.step == (i32)k ? 0.28f * f.gait.w1 : 0.04f * f.gait.w2;
    for (u32 j = 0; j < 5; j++) {
      // Five petals stand a fifth of a turn apart, and each sac's ring is turned by a further 0.36
      // so the rings do not line up.
      const f32 th = 1.2566f * (f32)j + 0.36f * (f32)k;
      const quat qp = f.yaw * qz(th);
      // A throws the petal outward while the vertical term 9A - 22A * A lifts it and then pulls it
      // down. At the node limit of 0.38 that term is still 0.24; in a full collapse, at 1.75, it
      // is about -52.
      const vec3 pos = at + qrot(qp, vec3{0.0f, 4.67f, -1.55f}) + (qrot(qp, vec3{0.0f, 10.0f, -11.0f}) + vec3{0.0f, 9.0f - 22.0f * A, 0.0f}) * A;
      const f32 flap = 0.085f * sinf(3.0f * f.clock + (f32)k + 0.3f * (f32)j) + f.H * gs +
                       0.22f * (w[0] + w[2]) * sinf(4.1f * f.clock - th - 0.93f * (f32)k) + 0.21f * w[3] + ca * w[0] - cb * w[1] +
                       1.325f * in.fronts.chamber_glow[k] + 5.0f * A + 0.035f;
      // Petals that have dropped more than 2 below the ground plane are no longer submitted, which
      // hides them.
      if (A < 1.85f && pos.y > -2.0f) model_slot_submit(&g->slots, base + 2 + j, 119, pos, qp * qx(flap), uniform(1.0f));
    }
  }
  empress_attack_tells(slots, in, N - 564);
}

// ---- Vazer Ovovezaru ------------------------------------------------------------------------------

void bolt_draw(SceneSlots* slots, u32 tick, u32 a, vec3 P0, vec3 P12, f32 b) {
  // The whole division holds the bolt's shape for three ticks and then jumps to the next, which
  // makes it flicker.
  const f32 tick3 = (f32)(tick / 3);
  vec3 P[13];
  f32 A[13];
  P[0] = P0;
  for (u32 k = 1; k <= 12; k++) {
    // The first slot number also shifts the phase, so bolts drawn in the same tick from different
    // slots have different shapes.
    A[k] = 1.61f * tick3 + 1.83f * (f32)k + (f32)a;
    P[k] = k < 12 ? lerp3(P0, P12, (f32)k / 12.0f) + vec3{1.67f * sinf(A[k]), 0.84f * cosf(3.0f * A[k]), 1.74f * cosf(A[k])} : P12;
    segment_draw(slots, a + k - 1, 170, P[k - 1], P[k], (0.17f + 0.046f * sinf(A[k])) * b + 0.035f);
  }
  // Two forks leave the bolt at points 4 and 9, each with three thinning pieces. They use slots a
  // + 13 to a + 18; a + 12 stays free for the straight flash storm_attack_tells draws at s + 18.
  for (u32 f = 0; f < 2; f++) {
    const u32 k = f == 0 ? 4 : 9;
    vec3 from = P[k];
    for (u32 j = 0; j < 3; j++) {
      const f32 ang = A[k] + 0.84f * (f32)j;
      const vec3 to = from + vec3{3.4f * cosf(ang), -1.04f, 3.4f * sinf(ang)};
      segment_draw(slots, a + (f == 0 ? 13 : 16) + j, 170, from, to, (0.096f - 0.027f * (f32)j) * b);
      from = to;
    }
  }
}

void storm_attack_tells(SceneSlots* slots, const BossDrawReads& in, u32 first) {
  const QueenDraw draw{*slots, in};
  const QueenDraw* g = &draw;
  const f32 windup = in.boss_windup, recoil = in.boss_recoil;
  if (!(windup > 0.0f) && !(recoil > 0.0f)) return;
  const bool release = !(windup > 0.0f);
  const f32 p = windup_progress(in);
  // The release holds full strength until the recoil falls below 0.48 and then fades linearly.
  const f32 r = minf(recoil / 0.48f, 1.0f);
  const u32 kind = in.attack.attack_kind;
  const f32 m = kind == BOSS_ATTACK_DIVE ? 14.0f : 9.0f;
  const f32 spread = kind == BOSS_ATTACK_STRIKES ? 35.0f : 39.0f;
  const vec3 fwd = in.attack.attack_origin, lat = in.attack.attack_end;
  for (i32 i = -1; i <= 1; i++) {
    if (kind == BOSS_ATTACK_DIVE && i != 0) continue;
    // Each of the three aims has a fixed block of 25 slots, the last one used being the bolt's
    // final fork piece at s + 24. A dive uses only the middle block.
    const u32 s = first + 25 * (u32)(i + 1);
    const vec3 aim = in.attack.attack_aim + vec3{lat.x, 0.0f, lat.z} * (spread * (f32)i);
    const vec3 T{aim.x, 0.24f, aim.z};
    if (kind == BOSS_ATTACK_LANES) {
      const vec3 a0 = T - fwd * 38.0f, a1 = T + fwd * 38.0f;
      for (u32 k = 0; k < 2; k++) {
        const vec3 o = lat * (k == 0 ? -6.0f : 6.0f);
        const vec3 from = a0 + o, to = a1 + o;
        segment_draw(&g->slots, s + 3 * k, 176, from, to, 0.15f + 0.22f * r);
        segment_draw(&g->slots, s + 3 * k + 1, KS_MODEL_TRACER, from, lerp3(from, to, p), 0.083f);
        segment_draw(&g->slots, s + 3 * k + 2, 176, from, from + vec3{0.0f, 9.0f, 0.0f}, 0.15f);
      }
      if (release) bolt_draw(&g->slots, in.tick, s + 6, a0 + vec3{0.0f, 3.0f, 0.0f}, a1 + vec3{0.0f, 3.0f, 0.0f}, r);
      continue;
    }
    model_slot_submit(&g->slots, s, 174, T, kIdentity, vec3{m, 8.0f, m});
    // The inner ring fills the outer one during the wind-up, then restarts from zero on release
    // and spreads out again as the bolt fades.
    const f32 h = release ? (1.0f - r) * m : p * m;
    model_slot_submit(&g->slots, s + 1, 174, T, kIdentity, vec3{h, 3.0f, h});
    const BossBody boss_body = in.body;
    vec3 from = boss_core_point(boss_body);
    if (kind == BOSS_ATTACK_STRIKES) {
      // A second ring floats about 2 above the pilot, never lower than 5.24, so the strike zone
      // can be seen from the air.
      model_slot_submit(&g->slots, s + 2, 174, vec3{T.x, maxf(in.pilot_position.y + 2.0f, 5.0f) + 0.24f, T.z}, kIdentity, vec3{m, 3.0f, m});
      for (u32 c = 0; c < 3; c++) {
        const f32 th = 2.0944f * (f32)c;
        const vec3 base = T + vec3{m * cosf(th), 0.0f, m * sinf(th)};
        segment_draw(&g->slots, s + 3 + c, 176, base, vec3{base.x, 83.24f, base.z}, 0.064f);
      }
      // Strikes come straight down from the top of the three marker lines, whereas a dive's bolt
      // starts at the boss's core.
      from = vec3{T.x, 83.24f, T.z};
    }
    if (release) {
      bolt_draw(&g->slots, in.tick, s + 6, from, T, r);
      segment_draw(&g->slots, s + 18, 176, from, T, 0.78f * r);
    }
  }
}

// Slots run from N - 605: three for each of five parts, then the maw, the tail, three node lobes
// and the core lobe, with the tells from N - 584. The part rotations are computed first because
// the maw, tail and lobes build on them.
void vazer_draw(SceneSlots* slots, const BossDrawReads& in) {
  const QueenDraw draw{*slots, in};
  const QueenDraw* g = &draw;
  const u32 N = in.scene_slot_count;
  const f32* w = in.weights;
  const f32 clock = in.mission_time;
  GaitLegPhase gait;
  gait_leg_phase(&gait, clock, 3.8f, 2);
  const f32 crouch = in.attack.boss_crouch;
  const f32 t = (1.0f - crouch) * in.walker.boss_gait;
  const f32 a = gait.step == 3 ? gait.w1 : 0.34f;
  // Near 0 while the boss travels or attacks; a larger value damps the body's ripple and the fin
  // beat.
  const f32 calm = (1.0f - t) * a * (1.0f - clamp01(w[0] + w[1]));
  // The wave follows the gait phase, and the down ticks keep it moving after the fall at about 150
  // ticks per cycle.
  const f32 V = 0.0418333f * (f32)in.down_ticks + kTau * in.walker.boss_gait_phase;
  const f32 step = 0.86f - 0.29f * t;
  const u32 kind = in.attack.attack_kind;
  const f32 cw0 = kind == BOSS_ATTACK_DIVE ? -0.98f : (kind == BOSS_ATTACK_STRIKES ? 1.18f : 0.62f);
  const f32 cw1 = kind == BOSS_ATTACK_DIVE ? 0.67f : 0.72f;
  quat rots[5];
  for (u32 n = 0; n < 5; n++) {
    const StormPart& part = in.fronts.storm_parts[n];
    const f32 fn = (f32)n;
    // Each part lags the one before by the same phase step, which makes the ripple travel from
    // head to tail.
    const f32 v = V - step * fn;
    const f32 F = (1.0f - 0.11f * fn) * (1.0f - crouch);
    const f32 aU = (0.1f * sinf(0.79f * in.fronts.storm_path) + 0.16f * sinf(v - 0.45f)) * t + F * part.roll;
    const f32 pitch = 0.055f * (1.0f - calm) * cosf(v) + F * part.bend;
    const f32 turn = 0.029f * (1.0f - crouch) * fn * sinf(v - 0.81f) + F * part.turn + 0.035f * t * fn * sinf(v);
    const quat rot = part.rotation * qx(pitch) * qy(turn) * qz(aU);
    rots[n] = rot;
    model_slot_submit(&g->slots, N - 605 + 3 * n, n == 0 ? 105 : 106, part.position, rot, vec3{1.0f - 0.074f * fn, 1.0f - 0.074f * fn, 1.0f});
    // The fin root moves inward with the body's taper: 4 * (1 - 0.074n), so part 4 has its fins at
    // 2.816.
    const f32 U = 4.0f - 0.296f * fn;
    for (u32 s = 0; s < 2; s++) {
      const f32 X = s == 0 ? 1.0f : -1.0f;
      const f32 Wb = (1.0f - 0.91f * calm + 0.48f * t) * sinf(0.36f * X * aU + v);
      const quat fin = rot * qx(0.16f * sinf(v - 0.82f)) * qy(2.0f * X * (0.075f * Wb - 0.12f * calm)) *
                       qz(X * (0.54f * crouch + 0.34f * Wb + 0.13f) - 0.54f * aU) * qy(2.0f * X * (0.16f * t + 0.18f * w[1])) *
                       qz(2.0f * X * (cw0 * w[0] - cw1 * w[1]) * (0.5f - 0.095f * fn));
      model_slot_submit(&g->slots, N - 604 + 3 * n + s, s == 0 ? 107 : 108, part.position + qrot(rot, vec3{X * U, 1.0f, 0.0f}), fin,
                        uniform(n == 0 ? 1.12f : 0.88f - 0.106f * fn));
    }
  }
  const quat maw = rots[0] * qx(0.09f * sinf(3.0f * clock) + 0.19f + 0.46f * crouch + 0.82f * w[0] - 0.13f * w[1] + 0.18f * w[3] + 0.24f * w[2]);
  model_slot_submit(&g->slots, N - 590, 110, in.fronts.storm_parts[0].position + qrot(maw, vec3{0.0f, -2.84f, 2.0f}), maw, uniform(1.0f));
  const StormPart& last = in.fronts.storm_parts[4];
  const f32 J = 1.16f * t + V;
  // The tail continues the wave from the last part's rotation with a further lag; crouching
  // removes its swing.
  const quat tail = rots[4] * qx((1.0f - crouch) * (0.16f * cosf(J - 4.77f) + last.bend)) *
                    qy((1.0f - crouch) * (0.32f * sinf(J - 4.77f) + last.turn)) * qz(0.14f * (1.0f - crouch) * sinf(J - 5.58f));
  model_slot_submit(&g->slots, N - 589, 109, storm_part_point(in.body.storm, 4, vec3{0.0f, 0.0f, -3.0f}), tail, uniform(1.0f));
  // With no hull left the body is still drawn, but the lobes and attack tells are not.
  if (!(in.boss_hull > 0.0f)) return;
  const bool stunned = in.boss_stagger > 0.0f;
  const BossBody boss_body = in.body;
  // Lobe i turns with body part i + 1. Destroyed nodes lose their lobe, and a stagger hides all
  // three while the core's lobe grows from 1.46 to 3.2.
  for (u32 i = 0; i < 3; i++)
    if (in.attack.node_hp[i] > 0.0f && !stunned)
      model_slot_submit(&g->slots, N - 588 + i, 113, boss_hardpoint(boss_body, i), rots[i + 1],
                        uniform((1.0f + 0.053f * sinf(7.0f * clock + (f32)i)) * (2.55f - 0.16f * (f32)i)));
  // The constant quaternion tips the lobe about 71 degrees around the head's x axis.
  model_slot_submit(&g->slots, N - 585, 113, boss_core_point(boss_body), rots[0] * quat{-0.581035f, 0.0f, 0.0f, 0.813878f},
                    uniform((1.0f + 0.053f * sinf(7.0f * clock + 3.0f)) * (stunned ? 3.2f : 1.46f)));
  storm_attack_tells(slots, in, N - 584);
}
