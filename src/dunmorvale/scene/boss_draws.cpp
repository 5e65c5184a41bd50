// The boss on screen: the Hollow Regent through its own draw, and the Siege Behemoth walking,
// swaying and telegraphing its slams, shots and charges from the run's boss block. The draw
// keeps nothing between frames.
#include <math.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/scene/regent_draw.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "dunmorvale/combat/combat.h"

namespace {


vec3 uniform(f32 s) { return vec3{s, s, s}; }

// A boss draw's records: the slots it places models in and what it reads.
struct BossDraw {
  // Both members are references, so a BossDraw must not outlive the boss_draw call that builds it.
  SceneSlots& slots;
  const BossDrawReads& in;
};

// The Behemoth's posed body: its yaw, base point, pose weights, walk and swing terms and the
// body rotation and position that the legs, jaws and eyes hang from.
struct BehemothFrame {
  quat yaw;
  vec3 base;
  f32 w[4];
  GaitLegPhase gait;
  f32 walk, sway, side, swing, stride;
  // Holds the attack kind, not the boss_phase that boss_draw tests.
  u32 phase;
  quat body;
  vec3 position;
};

// Builds the pose that the body, legs, jaws and shot lanes share, so it runs before any of them is
// drawn. Walk, attack and crouch terms are summed into one pitch, turn and roll.
BehemothFrame behemoth_frame(const BossDrawReads& in) {
  BehemothFrame f;
  const f32 crouch = in.attack.boss_crouch;
  f.yaw = qy(in.body.yaw + KS_PI);
  // A full crouch lowers the base by 6.7.
  f.base = in.body.position + vec3{0.0f, in.attack.boss_bob - 6.7f * crouch, 0.0f};
  for (u32 k = 0; k < 4; k++) f.w[k] = in.weights[k];
  gait_leg_phase(&f.gait, in.mission_time, 3.6f, 1);
  const f32 *w = f.w;
  f.phase = in.attack.attack_kind;
  // The idle walk motion fades out as the first three pose weights add up to 1 or the crouch
  // reaches 1, so it does not pile onto an attack pose.
  f.walk = (1.0f - clamp01(w[0] + w[1] + w[2])) * (1.0f - crouch);
  f.sway = (f.gait.w0 - 0.63f * f.gait.w2) * f.walk * f.gait.side;
  // Successive attacks lean to one side, then the other, then neither: counts 0, 1 and 2 give 1,
  // -1 and 0.
  const u32 turn3 = in.attack.attack_count % 3;
  f.side = turn3 == 0 ? 1.0f : (turn3 == 1 ? -1.0f : 0.0f);
  f.swing = (w[0] - 0.66f * w[1] + 0.22f * w[2]) * f.side;
  // Kind 9 pitches the opposite way to the other kinds for the first two weights.
  f32 P = f.phase == 0 ? 0.26f * w[1] - 0.32f * w[0]
                       : (f.phase == 9 ? 0.16f * w[0] - 0.06f * w[1] : 0.068f * w[1] - 0.13f * w[0]);
  P -= 0.043f * w[3] + 0.065f * w[2];
  // Walking motion starts above speed 0.6 and is full at 8; crouching suppresses it.
  const f32 m = sat_s((in.walker.boss_speed - 0.6f) / 7.4f) * (1.0f - crouch);
  const f32 phi = 2.0f * KS_PI * in.walker.boss_gait_phase;
  const f32 k = in.walker.boss_gait;
  f.stride = k;
  const f32 R = f.phase == 2 ? 0.135f * (w[0] - w[1]) : 0.094f * f.swing;
  const f32 roll = 0.045f * f.sway + R + (0.092f - 0.061f * k) * m * sinf(phi);
  const f32 turn = (f.phase == 9 ? 0.12f : 0.047f) * f.swing + (f.gait.step == 1 ? 0.096f : 0.027f) * f.sway +
                   (0.062f - 0.046f * k) * m * cosf(phi - 0.64f);
  const f32 G = f.gait.step == 0 ? -0.083f * f.gait.w1 : 0.041f * f.gait.w2;
  const f32 pitch = (sinf(2.0f * phi - 0.33f) * (0.044f * k + 0.029f) + 0.146f * k) * m + P + G * f.walk;
  f.body = f.yaw * qx(pitch) * qy(turn) * qz(roll);
  // Rotates about a point 9 above the base: moving the origin by the rotated offset keeps that
  // point fixed, whatever the pitch and roll.
  f.position = f.base + vec3{0.0f, 9.0f, 0.0f} - qrot(f.body, vec3{0.0f, 9.0f, 0.0f});
  return f;
}

// Each leg has three slots: the hip-to-knee beam, the knee-to-foot beam and the model at the knee.
// Six legs fill 18 slots, up to the one just before the charge lane's first, N - 586.
void behemoth_legs(const BossDraw* g, const BehemothFrame& f, u32 first) {
  const BossDrawReads& in = g->in;
  const f32* w = f.w;
  const f32 c1 = f.phase == 2 ? 0.18f : (f.phase == 9 ? -0.145f : 0.075f);
  const f32 c2 = f.phase == 2 ? 0.36f : (f.phase == 9 ? -0.29f : 0.15f);
  const u32 count = in.walker.walker_leg_count < 6 ? in.walker.walker_leg_count : 6;
  for (u32 n = 0; n < count; n++) {
    // Even legs are on the -1 side and odd ones on the +1 side; pairs form rows -1, 0 and 1.
    const f32 sigma = (n & 1u) ? 1.0f : -1.0f;
    const f32 row = (f32)(n / 2) - 1.0f;
    const BossBody boss_body = in.body;
    WalkerLegFrame A = walker_leg_anchor(boss_body, in.walker, n);
    // The anchor's hip is taken relative to the base, freed of the yaw and turned by the full body
    // rotation, so the leg roots follow the body's pitch and roll.
    const vec3 hip = f.position + qrot(f.body, qrot(qconj(f.yaw), A.hip - f.base));
    const f32 p = in.walker.walker_legs[n].swing;
    // The row factor is 2, 0 and -2, so the first and last rows fan in opposite directions and the
    // middle row does not fan.
    const f32 fan = 2.0f * (1.0f - (f32)(n / 2)) * sigma * (c1 * w[0] - 0.115f * w[1]);
    // The step term 16p²(1-p)² is 0 at both ends of the swing and 1 halfway, so a leg lifts and
    // settles without a jump.
    const f32 lift = -sigma * (16.0f * p * p * (1.0f - p) * (1.0f - p) * (0.28f + 0.15f * f.stride) + 0.11f * row * f.sway +
                               0.17f * sigma * f.swing);
    const quat leg = f.body * qy(fan) * qz(lift);
    // Swings the hip about a pivot 1.86 along the body's x axis; with no fan and no lift the two
    // offsets cancel.
    A.hip = hip + qrot(leg, vec3{-1.86f * sigma, 0.0f, 0.0f}) - qrot(f.body, vec3{-1.86f * sigma, 0.0f, 0.0f});
    // Kind 0 raises the feet of the first pair. With side 1 and full weight, leg 1 rises 10.77 and
    // leg 0 rises 6.43; with side 0 both rise 8.6.
    if (f.phase == 0 && n < 2) A.foot.y += (2.17f * sigma * f.side + 8.6f) * w[0];
    // Called after the hip and foot changes so that it gets their final positions; the beams below
    // use its knee.
    walker_leg_knee(in.walker, in.attack.boss_crouch, &A, n, 0.12f * f.sway + c2 * w[0] - 0.23f * w[1]);
    beam_between(&g->slots, first + 3 * n, 50, A.hip, A.knee, 1.0f);
    beam_between(&g->slots, first + 3 * n + 1, 48, A.knee, A.foot, 1.0f);
    // The knee model shrinks as broken grows and is dropped from 0.95 on.
    if (A.broken < 0.95f) model_slot_submit(&g->slots, first + 3 * n + 2, 49, A.knee, leg, uniform(1.0f - A.broken));
  }
}

void behemoth_jaws(const BossDraw* g, const BehemothFrame& f) {
  const BossDrawReads& in = g->in;
  const f32* w = f.w;
  const f32 crouch = in.attack.boss_crouch;
  for (u32 i = 0; i < 2; i++) {
    const f32 s = i == 0 ? -1.0f : 1.0f;
    f32 X;
    if (f.gait.step == 2)
      X = 0.32f * f.gait.w1;
    else if (f.gait.step == 3)
      X = 0.28f * (f.gait.w3 + f.gait.w0);
    else
      X = 0.074f * s * f.sway;
    // The rotation uses s * J, so terms without s turn the jaws in opposite directions, while
    // those that carry s themselves turn both the same way.
    const f32 J = (f.phase == 2 ? 1.25f : 0.83f) * w[0] - 0.36f * w[1] + 0.2f * w[3] + 0.17f * w[2] + 0.69f * crouch +
                  0.065f * sinf(3.0f * in.mission_time + 0.38f * s) + 0.13f * s * f.swing + X * f.walk;
    const quat rot = f.body * qx(2.0f * (0.02f + 0.065f * w[0] - 0.135f * crouch)) * qy(s * J) * qz(0.14f * s);
    model_slot_submit(&g->slots, 106 + i, 51 + i, f.position + qrot(f.body, vec3{6.12f * s, 9.68f, 15.8f}), rot,
                      vec3{8.0f, 7.0f, 8.0f});
  }
}

// The charge lane: rails, tracers and chevrons on both sides and the bar across its end, in
// slots counted up from first.
void charge_lane(const BossDraw* g, u32 first, f32 progress) {
  // c is the share of the lane already charged through, over 1.05 seconds. Rails and tracers start
  // there, so the marking shortens from the origin.
  const BossDrawReads& in = g->in;
  const f32 c = sat_s(in.boss_charge_time / 1.05f);
  const vec3 from = in.attack.attack_origin, to = in.attack.attack_end;
  const vec3 dir = in.behemoth.boss_heading;
  const vec3 perp{dir.z, 0.0f, -dir.x};
  auto lane = [&](f32 t, f32 y) {
    return vec3{from.x + (to.x - from.x) * t, y, from.z + (to.z - from.z) * t};
  };
  const vec3 M = lane(c, 0.36f), end = lane(1.0f, 0.36f);
  // The tracers grow along the lane during the windup and span all that is left of it once the
  // charge runs.
  const f32 t = in.boss_charge_time > 0.0f ? 1.0f : progress;
  u32 slot = first;
  for (u32 i = 0; i < 2; i++) {
    const f32 side = i == 0 ? 1.0f : -1.0f;
    const vec3 off = perp * (12.5f * side);
    segment_draw(&g->slots, slot++, 176, M + off, end + off, 0.21f);
    segment_draw(&g->slots, slot++, KS_MODEL_TRACER, M + off, M + off + (end - M) * t, 0.26f);
    for (u32 j = 1; j <= 5; j++) {
      // Chevrons slide forward by one spacing over the windup: the first goes from 0.16 to 0.32,
      // the last from 0.80 to 0.96.
      const f32 fr = 0.16f * ((f32)j + progress);
      // A skipped chevron uses no slot, so later pieces move down. The full lane takes 15 slots.
      if (fr < c) continue;
      const vec3 p = lane(fr, 0.43f);
      segment_draw(&g->slots, slot++, 176, p, p + perp * (5.0f * side) - dir * 3.0f, 0.37f);
    }
  }
  segment_draw(&g->slots, slot, 176, end + perp * 12.5f, end - perp * 12.5f, 0.32f);
}

// Draws warning lanes during the windup and the shot beams during the recoil. Kind 2 has three
// lanes and other kinds one; each owns five slots, from 109, 114 and 119.
void shot_lanes(const BossDraw* g, const BehemothFrame& f, f32 p, f32 u) {
  const BossDrawReads& in = g->in;
  const bool triple = f.phase == 2;
  const bool split = in.behemoth.air_volley != 0;
  const bool fired = in.attack.attack_armed != 0;
  const f32 w = triple ? 4.5f : 7.0f;
  // Subtracting the body point of the origin leaves only the direction of the body's right side.
  const vec3 right = boss_body_point(in.body.position, in.body.yaw, vec3{1.0f, 0.0f, 0.0f}) -
                     boss_body_point(in.body.position, in.body.yaw, vec3{0.0f, 0.0f, 0.0f});
  for (i32 i = triple ? -1 : 0; i <= (triple ? 1 : 0); i++) {
    const vec3 O = in.attack.attack_origin + right * (14.0f * (f32)i);
    // In an air volley the two side shots have end points of their own; the middle one still uses
    // attack_end.
    const vec3 T = split && i != 0 ? (i < 0 ? in.behemoth.side_shot_end_left : in.behemoth.side_shot_end_right)
                                   : in.attack.attack_end + boss_side_offset(in.body.yaw, (f32)i);
    const vec3 d = T - O;
    // A lane of almost no length has no usable direction and is left out.
    if (dot(d, d) < 0.001f) continue;
    const vec3 n = normalize_or_zero(vec3{-d.z, 0.0f, d.x}) * w;
    vec3 o[2] = {O + n, O - n}, t[2] = {T + n, T - n};
    // Outside an air volley the lane edges are laid flat just above height 0.
    if (!split)
      for (u32 k = 0; k < 2; k++) o[k].y = t[k].y = 0.35f;
    const u32 s = (u32)(5 * i + 114);
    if (in.boss_windup > 0.0f) {
      for (u32 k = 0; k < 2; k++) {
        segment_draw(&g->slots, s + k, 176, o[k], t[k], split ? 0.23f : 0.13f);
        segment_draw(&g->slots, s + 2 + k, KS_MODEL_TRACER, o[k], o[k] + (t[k] - o[k]) * p, 0.19f);
      }
      if (split) {
        // Places the marker as far along this lane as the aim is from the attack origin, held
        // within the lane. An aim 30 away on a lane of 60 gives 0.5.
        const f32 q = clamp01(length(in.attack.attack_aim - in.attack.attack_origin) / maxf(length(d), 0.01f));
        model_slot_submit(&g->slots, s + 4, 174, O + d * q, arc_from_z(normalize_or_zero(d)), vec3{w, 3.0f, w});
      } else {
        model_slot_submit(&g->slots, s + 4, 176, O, f.yaw, uniform(3.0f * p + 1.0f));
      }
    } else {
      // The edges use the third and fourth slots because the beam and its tracer take the first
      // two.
      if (fired)
        for (u32 k = 0; k < 2; k++) segment_draw(&g->slots, s + 2 + k, 176, o[k], t[k], 0.16f);
      // u falls with the recoil, so both beams thin out to nothing.
      segment_draw(&g->slots, s, 176, O, T, 2.6f * u);
      segment_draw(&g->slots, s + 1, KS_MODEL_TRACER, O, T, 1.4f * u);
    }
  }
}

// Submits the posed body first and then adds telegraphs, which an entrance or an empty hull
// suppresses. Only one of the charge lane, the slam rings and the shot lanes is drawn in a frame.
void behemoth_draw(const BossDraw* g) {
  const BossDrawReads& in = g->in;
  const u32 N = in.scene_slot_count;
  const BehemothFrame f = behemoth_frame(in);
  model_slot_submit(&g->slots, 10, 46, f.position, f.body, vec3{8.0f, 8.0f, 9.0f});
  // Between down ticks 57 and 84 this second body piece slides back by 2.4, after which it is no
  // longer submitted.
  const f32 e = sat_s(((f32)in.down_ticks - 57.0f) / 27.0f);
  if (e < 1.0f)
    model_slot_submit(&g->slots, N - 605, 47, f.position + qrot(f.body, vec3{0.0f, 0.0f, -2.4f * e}), f.body, vec3{8.0f, 8.0f, 9.0f});
  behemoth_legs(g, f, N - 604);
  behemoth_jaws(g, f);

  const f32 hull = in.boss_hull;
  if (in.entrance_time > 0.0f || !(hull > 0.0f)) return;
  const f32 clock = in.mission_time;
  const bool stunned = in.boss_stagger > 0.0f;
  // While staggered, one core marker replaces the hardpoint markers; otherwise only nodes with hit
  // points left are marked.
  if (stunned) {
    const BossBody boss_body = in.body;
    model_slot_submit(&g->slots, 14, 175, boss_core_point(boss_body), f.yaw * qz(0.53f * clock),
                      uniform(3.6f + 0.21f * sinf(8.0f * clock) + 2.15f * in.attack.boss_crouch));
  } else {
    const BossBody boss_body = in.body;
    for (u32 k = 0; k < 3; k++)
      if (in.attack.node_hp[k] > 0.0f) model_slot_submit(&g->slots, 11 + k, 175, boss_hardpoint(boss_body, k), f.yaw, uniform(3.0f));
  }

  const f32 windup = in.boss_windup, total = in.boss_windup_total;
  // Goes from 0 at the start of the windup to 1 at its end; the test on total avoids dividing by
  // zero.
  const f32 p = windup > 0.0f && total > 0.0f ? 1.0f - windup / total : 0.0f;
  const f32 charge = in.boss_charge_time;
  // The 1.05 limit matches the divisor in charge_lane, so the lane disappears once it is used up.
  if (f.phase == 9 && (windup > 0.0f || (charge > 0.0f && charge < 1.05f))) {
    charge_lane(g, N - 586, p);
    return;
  }
  const f32 recoil = in.boss_recoil;
  if (!(windup > 0.0f) && !(recoil > 0.0f)) return;
  const f32 u = minf(recoil / 0.44f, 1.0f);
  if (f.phase == 0) {
    const vec3 at{in.attack.attack_aim.x, 0.28f, in.attack.attack_aim.z};
    // The slam radius grows with the boss phase: 15 in phase 1, 16 in phase 2.
    const f32 Rt = 14.0f + (f32)in.boss_phase;
    if (windup > 0.0f) {
      model_slot_submit(&g->slots, 15, 174, at, f.yaw, vec3{Rt, 8.0f, Rt});
      // The inner ring grows from 5% of the radius and meets the outer ring as the windup ends.
      const f32 r = Rt * (0.05f + 0.95f * p);
      model_slot_submit(&g->slots, 18, 174, at, f.yaw, vec3{r, 4.0f, r});
    } else {
      if (in.attack.attack_armed) model_slot_submit(&g->slots, 15, 174, at, f.yaw, vec3{Rt, 8.0f, Rt});
      // As u falls from 1 to 0, the column widens from 0.1 to 1.1 of the radius while its height
      // drops from 120 to 0.
      model_slot_submit(&g->slots, 18, 174, at, f.yaw, vec3{(1.1f - u) * Rt, 120.0f * u, (1.1f - u) * Rt});
    }
    return;
  }
  shot_lanes(g, f, p, u);
}

}  // namespace

void boss_draw(SceneSlots* slots, KsEffects* fx, const BossDrawReads& in, const FxFrameReads& fx_reads) {
  const BossDraw draw{*slots, in};
  const BossDraw* g = &draw;
  // The boss framework's phase: 0 until the boss is set up.
  if (in.boss_phase == 0) return;
  // The Regent is handed over before the defeat test below, so that test does not hide it.
  if (in.body.kind == BOSS_REGENT) {
    regent_draw(&g->slots, fx, fx_reads, in.hangar_clock, &in.regent_rig, in.body.position, 0,
                in.scene_slot_count - 605);
    return;
  }
  // With no hull left, the boss is still drawn while it has down ticks or the falling screen is
  // up.
  if (!(in.boss_hull > 0.0f) && in.down_ticks == 0 && in.screen != SCREEN_BOSS_FALLING) return;
  switch (in.body.kind) {
    case BOSS_EMPRESS: empress_draw(slots, in); break;
    case BOSS_STORM: vazer_draw(slots, in); break;
    // Any kind not named above is drawn as the Behemoth.
    default: behemoth_draw(g); break;
  }
}
