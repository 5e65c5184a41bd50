// One tick of a ground hunter's gait: smoothed motion values, the body and stride phases,
// and the four feet planted and swung with their own timing; and the six-legged class's step.
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/world/city.h"

namespace {

struct GaitConstants {
  f32 body_c;
  f32 run_lo, run_hi, rate;
  f32 walk_len, run_len;
  f32 late_offset;
};

// Where a field has a mire case, it comes first. Speeds and lengths then test the stalker before
// the runner flag, while rate and late_offset test the runner flag first, so a stalker with that
// flag set would mix both sets.
GaitConstants gait_constants(const KsEnemy* e) {
  const bool mire = e->kind == HUNTER_MIRE, k1 = e->kind == HUNTER_STALKER, small = e->runner != 0;
  GaitConstants c;
  c.body_c = k1 ? 5.86f : (small ? 4.17f : 4.78f);
  if (mire) { c.run_lo = 4.4f; c.run_hi = 9.1f; }
  else if (k1) { c.run_lo = 10.5f; c.run_hi = 16.3f; }
  else if (small) { c.run_lo = 8.5f; c.run_hi = 14.1f; }
  else { c.run_lo = 7.1f; c.run_hi = 12.6f; }
  c.rate = mire ? 7.0f : (small ? 13.0f : 9.0f);
  if (mire) { c.walk_len = 3.45f; c.run_len = 5.12f; }
  else if (k1) { c.walk_len = 4.32f; c.run_len = 7.04f; }
  else if (small) { c.walk_len = 2.94f; c.run_len = 5.19f; }
  else { c.walk_len = 3.72f; c.run_len = 5.87f; }
  c.late_offset = mire ? 0.47f : (small ? 0.13f : (k1 ? 0.23f : 0.18f));
  return c;
}

// The six-legged class's speed smoothing and stride lengths: the champion's, and the brood guard's.
struct GuardGait {
  f32 run_lo, run_hi, rate;
  f32 walk_len, run_len, body_len, walk_rate;
};

GuardGait guard_gait_constants(const KsEnemy* e) {
  if (e->kind == HUNTER_GUARD) return {3.05f, 4.65f, 6.3f, 2.97f, 4.4f, 4.6f, 0.055f};
  return {4.3f, 6.85f, 8.7f, 3.49f, 5.16f, 5.28f, 0.066f};
}

f32 wrap01(f32 x) { return x - floorf(x); }
f32 limb_sign(u32 i) { return (i & 1u) ? 1.0f : -1.0f; }

}  // namespace

// V is the distance moved this tick, not a speed, and the position must already include it. A
// standing hunter still needs the call with a zero V, since feet in the air finish their swing and
// strained ones settle.
void hunter_gait_step(KsEnemy* e, vec3 V, const KsCity* city) {
  const GaitConstants k = gait_constants(e);
  const bool walker = e->kind == HUNTER_RIPPER || e->kind == HUNTER_STALKER;

  const KsCity* rays = nullptr;
  if (city && (block_segment_test(city, e->position, e->position, 10.0f) & city_standing_gate_mask(city))) rays = city;

  const f32 B = length(V);
  e->move_weight += (clamp01(6.9f * B) - e->move_weight) * 0.22119921f;
  e->smoothed_step = lerp3(e->smoothed_step, V, 0.27142644f);
  // A foot_count of zero marks the first call: the phases are seeded from the variant so that a
  // pack does not step in unison (variant 3 gives 10/101), and the feet start planted at rest.
  if (e->foot_count == 0) {
    const f32 seed = (f32)((e->variant * 37u) % 101u) / 101.0f;
    e->body_phase = seed;
    e->stride_phase = seed;
  }
  e->body_phase = wrap01(e->body_phase + B / (2.88f * B + k.body_c));
  follow_smooth(&e->ground_speed, &e->run_weight, kTicksPerSecond * B, k.run_lo, k.run_hi, k.rate);
  const f32 rw = e->run_weight;
  const f32 D = lerpf(k.walk_len, k.run_len, rw);
  e->stride_phase = wrap01(e->stride_phase + B / D);

  HunterBodyPose P = hunter_full_pose(e);
  const f32 floor_rate = P.mire_rig ? 3.62f : 4.25f;
  // J is swings per second. A swing takes 0.29 of the stride at a walk and 0.46 at a run, and the
  // floor keeps J above zero, so steps finish at a standstill and the divisions by J hold.
  f32 J = maxf(kTicksPerSecond * B / ((0.17f * rw + 0.29f) * D), lerpf(floor_rate, 5.1f, rw));
  // The second limit is half the ground covered while the foot is planted, so the foot lands about
  // as far ahead of its rest point as it will later trail behind.
  f32 lead = smoothstep(0.0f, 0.1f, B) * minf(1.53f * P.scale, (D - kTicksPerSecond * B / J) / 2.0f);
  if (walker) {
    const f32 a = length(e->smoothed_step - V);
    const f32 z = s01(ramp(0.057f, 0.26f, a));
    lead *= 1.0f - 0.84f * z;
    J *= 1.0f + 0.58f * z;
  }
  vec3 dir = lerp3(e->smoothed_step, V, 0.69f);
  dir = dir * (1.0f / maxf(length(dir), 0.001f));
  if (walker) {
    const f32 S = clampf(1.7f * dot(e->smoothed_step, qrot(P.heading, vec3{1, 0, 0})), -0.32f, 0.32f);
    if (S != 0.0f) P.heading = P.heading * qy(S);
  }
  const f32 step = J / kTicksPerSecond;
  const f32 min_err = 0.24f * P.scale;
  const f32 kl = P.mire_rig ? 0.92f : 1.12f;

  bool started = false;
  for (u32 i = 0; i < 4; i++) {
    HunterFoot& f = e->feet[i];
    const bool fore = i < 2;
    const vec3 rest = hunter_foot_rest(e, &P, i);
    const vec3 ground = city_clip_segment(rays, e->position, rest);
    if (e->foot_count == 0) f.pos = ground;
    const f32 err = length(f.pos - ground);
    const bool late = ((i ^ e->variant) & 1u) != 0;
    f32 phase;
    // At a walk the offsets are 0 and 0.5 in front, 0.25 and 0.75 behind, four even beats. At a
    // full run they become 0 and late_offset in front, 0.49 and 0.49 plus late_offset behind.
    if (fore) phase = late ? e->stride_phase + 0.5f + (k.late_offset - 0.5f) * rw : e->stride_phase;
    else phase = late ? e->stride_phase + 0.75f + 0.24f * rw + (k.late_offset - 0.5f) * rw : e->stride_phase + 0.25f + 0.24f * rw;
    // The phase has just advanced by B / D, so a wrapped value below that means it passed zero on
    // this tick.
    const bool due = wrap01(phase) < B / D && err > min_err;
    const f32 reach_limit = (fore ? 4.69f : 3.85f) * P.scale;
    const bool far = kTicksPerSecond * B > 0.0f && length(f.pos - hunter_limb_anchor(&P, i)) > reach_limit;
    const bool strained = err > 2.23f * P.scale || (kTicksPerSecond * B < 1.0f && err > 0.12f);
    if (f.progress == 0.0f) {
      // A merely strained foot waits if another has started on this pass, so a standing hunter
      // does not lift all its feet on one tick.
      if (!(due || far || (strained && !started))) continue;
      f.from = f.pos;
      f.progress = 0.001f;
      started = true;
    }
    const f32 p = minf(f.progress + step, 1.0f);
    f.progress = p;
    const f32 ahead = (1.0f - p) / J * kTicksPerSecond * B + lead;
    // The target follows the body until p passes 0.54 and is frozen from 0.89, which keeps the
    // landing foot from sliding.
    f.to = city_clip_segment(rays, e->position, lerp3(f.to, ground + dir * ahead, 1.0f - smoothstep(0.54f, 0.89f, p)));
    const f32 cs = s01(p);
    f.pos = lerp3(f.from, f.to, cs);
    const f32 arch = 4.0f * cs * (1.0f - cs) * (1.17f - 1.02f * p * p + 0.68f * p * p * p);
    const f32 sn = sinf((p - 0.5f) * KS_PI);
    const f32 hf = fore ? 1.18f : 0.91f;
    const f32 fwd_off = fore ? 0.1815f + 0.2277f * rw : -0.1265f - 0.1587f * rw;
    const vec3 lift{0.34f * limb_sign(i), (0.66f + (kl - 0.66f) * rw) * hf, 0.319f * sn + 0.4002f * rw * sn + fwd_off};
    f.pos += qrot(P.heading, lift) * (arch * e->move_weight * P.scale);
    f.pos.y += (0.21f + 0.54f * fabsf(e->lean_turn)) * arch * P.scale;
    f.pos = city_clip_segment(rays, e->position, f.pos);
    if (p >= 1.0f) {
      f.pos = f.to;
      f.progress = 0.0f;
    }
  }
  // Set after the loop, which reads zero as the sign to plant each foot.
  e->foot_count = 4;
}

// V and w are this tick's ground movement and turn. The larger of the two, with the turn scaled by
// 4.2, drives the phases, so turning on the spot also makes the legs step.
void guard_legs_step(KsEnemy* e, vec3 V, f32 w, const KsCity* city) {
  const GuardGait c = guard_gait_constants(e);
  const f32 lv = length(V);
  const f32 m = maxf(lv, 4.2f * fabsf(w));
  e->move_weight += (clamp01(11.0f * m) - e->move_weight) * 0.19480169f;
  e->smoothed_step = lerp3(e->smoothed_step, V * (1.0f / maxf(lv, 0.01f)), 0.19480169f);
  follow_smooth(&e->ground_speed, &e->run_weight, kTicksPerSecond * lv, c.run_lo, c.run_hi, c.rate);
  if (e->foot_count == 0) {
    const f32 seed = (f32)((e->variant * 31u) % 101u) / 101.0f;
    e->body_phase = seed;
    e->stride_phase = seed;
    for (u32 i = 0; i < 6; i++) e->feet[i].pos = city_clip_segment(city, e->position, guard_leg_anchor(e, i));
    e->foot_count = 6;
  }
  const f32 rw = e->run_weight;
  e->body_phase = wrap01(e->body_phase + minf(m / c.body_len, 0.12f));
  const f32 s = minf(m / lerpf(c.walk_len, c.run_len, rw), 0.12f);
  e->stride_phase = wrap01(e->stride_phase + s);
  e->footfall = maxf(e->footfall - 0.13333334f, 0.0f);

  i32 last = -1;
  for (u32 i = 0; i < 6; i++) {
    if (e->feet[i].progress > 0.0f) last = (i32)(i & 1u);
  }
  const f32 lead = 0.96f + 0.61f * rw;
  const f32 o = 0.046f + 0.055f * rw;
  const f32 hl = 0.48f + 0.34f * e->move_weight + 0.58f * rw;
  // At a walk the six phase offsets are evenly spaced by sixths. At a full run the shift shrinks
  // to 0.019, so feet 0, 2 and 4 swing nearly together and 1, 3 and 5 half a cycle apart from
  // them.
  const f32 row_shift = 1.0f / 6.0f - 0.14766668f * rw;
  const f32 r = maxf(lerpf(c.walk_rate, 0.088f, rw), s / (0.27f + 0.15f * rw));

  for (u32 i = 0; i < 6; i++) {
    HunterFoot& f = e->feet[i];
    const vec3 anchor = guard_leg_anchor(e, i);
    const f32 err = length(anchor - f.pos);
    const f32 phase = e->stride_phase + (f32)(i % 3u) * row_shift + 0.5f * (f32)(i & 1u);
    if (f.progress == 0.0f) {
      // Standing still, a foot lifts with its own group of three or when none is up, so that the
      // other group can carry the body.
      const bool in_place = m < 0.01f && err > 0.63f && (last == -1 || last == (i32)(i & 1u));
      if (!(err > 0.18f && (wrap01(phase) < s || err > 2.5f || in_place))) continue;
      f.from = f.pos;
      f.progress = 0.001f;
      last = (i32)(i & 1u);
    }
    const f32 p = minf(f.progress + r, 1.0f);
    f.progress = p;
    const vec3 rel = anchor - e->position;
    if (p < 0.75f) {
      const vec3 u{V.x + w * rel.z, V.y, V.z - w * rel.x};
      // Aims ahead along the anchor's own motion, turn included, but by at most 23 ticks of it:
      // with a lead of 0.96, a motion of 0.08 per tick gives the full 0.96, and 0.01 gives 0.23.
      const vec3 target = anchor + u * minf(lead / maxf(length(u), 0.001f), 23.0f);
      f.to = city_clip_segment(city, e->position, lerp3(f.to, target, 1.0f - smoothstep(0.34f, 0.75f, p)));
    }
    const f32 cs = s01(p);
    const f32 arch = cs * (1.0f - cs);
    f.pos = lerp3(f.from, f.to, cs) + rel * (4.0f * arch * o);
    f.pos.y += 4.0f * arch * (1.19f - (1.14f - 0.76f * p) * p * p) * hl;
    if (p >= 1.0f) {
      f.pos = f.to;
      f.progress = 0.0f;
      e->footfall = 1.0f;
    }
  }
}
