// Kill snapshots queued in the run record, and the closed-form wreck poses drawn from them:
// thrown bodies, toppling guards, folding legs, halves of a hunter cut in two and falling fliers.
#include <string.h>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/poses/poses_records.h"

namespace {

// The rotation of a record normalised; a zero quaternion stays zero.
quat unit_rotation(quat q) { return qnormalize(q); }

// A bone from S of length L toward the bent direction v that never ends below the floor margin.
vec3 ground_clamped_bone(vec3 S, f32 L, vec3 v, f32 floor_margin) {
  // The bone keeps its length by trading height for reach: dy is settled first and the horizontal
  // part gets what is left of L. With L = 1, S.y = 0.5, a margin of 0.12 and v straight down, dy
  // is raised from -1 to -0.38 and the reach becomes about 0.92.
  f32 dy = L * v.y / maxf(length(v), 0.001f);
  dy = maxf(dy, floor_margin - S.y);
  f32 hx = v.x, hz = v.z;
  const f32 hl = sqrtf(hx * hx + hz * hz);
  // A vertical v has no heading, so the bone folds along +x instead of dividing by zero.
  if (hl < 0.0001f) {
    hx = 1.0f;
    hz = 0.0f;
  } else {
    hx /= hl;
    hz /= hl;
  }
  const f32 reach = sqrtf(maxf(L * L - dy * dy, 0.0f));
  return S + vec3{reach * hx, minf(dy, L), reach * hz};
}

}  // namespace

// Takes from the enemy what the pose functions below need, so they can work from the snapshot, its
// floor height and an age t alone. With 32 wrecks queued it returns at once, and the kill chain
// does not advance either.
void hunter_kill_snapshot(WreckSnapshot wrecks[32], u32* wreck_count, KsImpacts* impacts, const KillPushReads& in,
                          const KsEnemy* e) {
  if (*wreck_count >= 32) return;
  WreckSnapshot& s = wrecks[*wreck_count];
  *wreck_count += 1;
  s = WreckSnapshot{};
  hunter_aim_point(&s.position, e);
  // This scale and the aim point stand for the shrieker, champion and guard; the last branch below
  // replaces both with those of the full pose.
  s.scale = e->kind < HUNTER_CHAMPION ? 1.0f : 1.7f;
  s.tick = in.tick;
  s.variant = e->variant;
  // A death without a kill type is stored as ordinary, but the chain below tests the enemy's own
  // type, so such a death leaves the chain alone.
  s.kill_type = e->kill_type != KILL_NONE ? e->kill_type : (i16)KILL_ORDINARY;
  // Shifted by one so that 0, which debris_snapshot leaves here, matches no hunter kind.
  s.kind_code = (i32)e->kind + 1;
  s.hit_level = e->hit_level;
  s.push_velocity = e->smooth_velocity * 0.56f + e->knockback * 0.29f;
  if (e->kill_type == KILL_KICK) {
    // The pilot's forward counts only for a hunter hit by the kick now in progress (same nonzero
    // kick tick); otherwise the push follows the dash.
    s.push_dir = (e->kick_id != 0 && e->kick_id == in.motion.kick_tick) ? in.motion.pilot_forward : in.motion.dash_dir;
  } else if (e->kill_type == KILL_BLADE) {
    s.push_dir = in.motion.pilot_right * (in.second_swing ? -1.0f : 1.0f);
  } else {
    const f32 dx = e->position.x - in.pilot_position.x, dz = e->position.z - in.pilot_position.z;
    const f32 d2 = dx * dx + dz * dz;
    // Away from the pilot along the ground. Closer than about 0.03 units the difference gives no
    // usable direction, so the pilot's forward replaces it.
    s.push_dir = d2 > 0.001f ? vec3{dx, 0.0f, dz} * (1.0f / sqrtf(d2)) : in.motion.pilot_forward;
  }
  if (e->kill_type != KILL_NONE) {
    KsImpacts& chain = *impacts;
    // A kill at tick 100 keeps the chain open through tick 157: another kill at 157 makes it 2 and
    // moves the limit to 214, while one at 158 starts again at 1.
    chain.kill_chain = in.tick > chain.kill_chain_until ? 1u : chain.kill_chain + 1u;
    chain.kill_chain_until = in.tick + 57u;
    chain.impact_pulse = 1.0f;
  }
  if (e->kind == HUNTER_SHRIEKER) {
    s.is_flier = 1;
    s.flier_pose = shrieker_pose(e);
    s.push_velocity = e->smoothed_step * 0.51f;
  } else if (e->kind == HUNTER_CHAMPION || e->kind == HUNTER_GUARD) {
    const GuardBodyPose gp = guard_body_pose(e, in.tick);
    // The head fields of the rig carry guard data here: head_position is the body position, from
    // which wreck_topple_pose builds its pivot.
    s.rig.head_position = gp.position;
    s.rig.head_scale.x = gp.open;
    s.body_rotation = gp.body;
    for (u32 leg = 0; leg < 6; leg++) s.rig.limbs[leg] = guard_leg_pose(e, &gp, leg);
    s.rig.limb_count = 6;
  } else {
    HunterBodyPose hp = hunter_full_pose(e);
    // Copied before hunter_legs_pose receives hp by pointer, and written back only after s.rig has
    // been assigned whole, which would overwrite it.
    const quat head = hp.head;
    s.position = hp.position;
    s.scale = hp.scale;
    s.body_rotation = hp.body;
    s.four_leg_kind = e->kind != HUNTER_MIRE ? (i32)e->kind + 1 : 0;
    s.rig = hunter_legs_pose(e, &hp);
    if (e->kind == HUNTER_MIRE) s.rig.head_rotation = head;
    if (s.four_leg_kind != FOUR_LEG_NONE && s.kill_type == KILL_BLADE) {
      // The lunge is sped up by at most half and capped at 6.5 before the strike factor: a lunge
      // of 2 becomes 3, one of 10 becomes 6.5. The 0.01 keeps a zero lunge from dividing by zero.
      s.push_velocity = e->lunge * (minf(6.5f / maxf(length(e->lunge), 0.01f), 1.5f) * hp.strike);
    }
  }
}

// Queues a loose piece in the same list as the hunters. Clearing the whole record leaves
// kind_code, push and rotation at zero, and variant carries the part number. A full list drops the
// piece.
void debris_snapshot(WreckSnapshot wrecks[32], u32* wreck_count, u32 stamp_tick, vec3 point, f32 size, u32 part) {
  if (*wreck_count >= 32) return;
  WreckSnapshot* w = &wrecks[(*wreck_count)++];
  memset(w, 0, sizeof *w);
  w->position = point;
  w->scale = size;
  w->tick = stamp_tick;
  w->variant = part;
}

// Returns a copy and leaves the queued snapshot unchanged. The pose functions measure their rest
// heights from floor_height, so this has to come before them.
WreckSnapshot wreck_on_floor(const WreckSnapshot& s, f32 floor_height) {
  WreckSnapshot landed = s;
  landed.floor_height = floor_height;
  return landed;
}

f32 wreck_limb_side(const WreckSnapshot* s) {
  const f32 x = dot(qrot(s->body_rotation, vec3{1, 0, 0}), s->push_dir);
  // A push nearly along the body's length favours neither side, so the low bit of variant decides.
  // The choice depends on the snapshot alone, which keeps body and legs on the same side in each
  // frame.
  if (fabsf(x) < 0.18f) return (s->variant & 1u) ? 1.0f : -1.0f;
  return x > 0.0f ? 1.0f : -1.0f;
}

// A body pose holds the turn since the kill, not the absolute rotation: with an identity rotation,
// scale 1 and the snapshot's own position, a point comes back unchanged. The legs use this to stay
// attached at the hips.
vec3* snapshot_point_to_world(vec3* out, const WreckSnapshot* s, const WreckBodyPose* body, vec3 point) {
  *out = qrot(body->rotation, point - s->position) * body->scale + body->position;
  return out;
}

WreckBodyPose* wreck_topple_pose(WreckBodyPose* out, const WreckSnapshot* s, f32 t) {
  // Four overlapping weights drive the fall: straighten up, tip over, rebound and settle. w2 is
  // squared so that the tipping starts slowly and gains speed.
  const f32 w1 = sat_s((t - 0.015f) / 0.175f);
  const f32 w2r = clamp01((t - 0.14f) / 0.31f);
  const f32 w2 = w2r * w2r;
  const f32 w3 = sat_s((t - 0.45f) / 0.15f);
  const f32 w4 = sat_s((t - 0.6f) / 0.27f);
  const f32 sigma = wreck_limb_side(s);
  const quat q = unit_rotation(s->body_rotation);
  const vec3 fwd = qrot_unit(q, vec3{0, 0, 1});
  const f32 psi = atan2f(fwd.x, fwd.z);
  // Y keeps only the heading of the dead body, so the slerp takes out its pitch and roll before
  // the fall is added.
  const quat Y{0.0f, sinf(0.5f * psi), 0.0f, cosf(0.5f * psi)};
  const quat U = slerp(q, Y, w1);
  // Both a and b are half angles, ready for a quaternion. With all four weights at 1 the roll is
  // 1.52 rad, about 87 degrees, toward the side sigma.
  const f32 a = -0.5f * sigma * (1.39f * w2 + 0.29f * w1 - 0.28f * w3 + 0.12f * w4);
  const f32 b = 0.5f * (0.17f * w1 - 0.26f * w2 + 0.15f * w3 - 0.04f * w4);
  const quat G = U * quat{sinf(b), 0.0f, 0.0f, cosf(b)} * quat{0.0f, 0.0f, sinf(a), cosf(a)};
  out->rotation = G * qconj(q);
  const vec3 P0 = s->rig.head_position + qrot_unit(q, vec3{0.0f, 2.95f, -0.26f});
  const f32 d = sigma * (0.46f * w1 + 1.72f * w2 + 0.43f * w3 + 0.12f * w4);
  // The push acts in full until 0.45 and then fades, adding at most 0.19, so the guard slides no
  // further than 0.64 times its push speed.
  const f32 e = minf(t, 0.45f) + 0.19f * (1.0f - expf(-6.0f * maxf(t - 0.45f, 0.0f)));
  const f32 H = s->floor_height + 2.95f - 0.62f * w1 + 0.53f * w2 + 0.27f * w3 - 0.24f * w4;
  const f32 cp = cosf(psi), sp = sinf(psi);
  out->pivot = vec3{P0.x + d * cp + e * (1.61f * s->push_dir.x + 0.58f * s->push_velocity.x),
                    P0.y + (H - P0.y) * sat_s(t / 0.19f),
                    P0.z - d * sp + e * (1.61f * s->push_dir.z + 0.58f * s->push_velocity.z)};
  // Solves for the position that puts P0, a point fixed in the body, exactly on the pivot after
  // the turn.
  out->position = out->pivot + qrot(out->rotation, s->position - P0);
  out->land_time = 0.45f;
  out->scale = 1.0f;
  return out;
}

WreckBodyPose* wreck_body_pose(WreckBodyPose* out, const WreckSnapshot* s, f32 t) {
  if (s->kind_code == WRECK_GUARD) return wreck_topple_pose(out, s, t);
  const f32 sv = sinf(2.41f * (f32)s->variant);
  if (s->four_leg_kind != FOUR_LEG_NONE && s->kill_type == KILL_DOWN_STRIKE) {
    const f32 a = sat_s(t / 0.26f);
    const f32 b = sat_s(t / 0.11f);
    // A stomped four-legged body is pressed down to 0.29 of its scale above the floor by 0.11,
    // slides 1.1 along the push and makes one small hop.
    out->position = vec3{s->position.x + 1.1f * a * s->push_dir.x,
                         s->position.y + (0.29f * s->scale + s->floor_height - s->position.y) * b +
                             0.12f * sinf(KS_PI * clamp01((t - 0.11f) / 0.18f)),
                         s->position.z + 1.1f * a * s->push_dir.z};
    const f32 h = 0.5f * 0.23f * sv * b;
    out->rotation = quat{0.0f, sinf(h), 0.0f, cosf(h)};
    out->land_time = 0.11f;
  } else {
    f32 c;
    if (s->kind_code == WRECK_MIRE) c = 1.31f;
    else if (s->kind_code < WRECK_CHAMPION) c = 0.91f * s->scale;
    else c = 1.49f;
    const f32 g = s->floor_height + c;
    const f32 u = s->kill_type == KILL_DOWN_STRIKE ? -5.0f : (s->kill_type == KILL_BLADE ? 5.6f : sv + 2.1f);
    const f32 h = maxf(s->position.y - g, 0.0f);
    // T solves h + u*T - 22*T*T = 0, the moment the body reaches its rest height g. With h = 1 and
    // u = 5.6 it is about 0.376. The lower limit covers a body that starts at or under g and is
    // thrown downward.
    const f32 T = maxf((sqrtf(88.0f * h + u * u) + u) / 44.0f, 0.035f);
    const f32 tf = minf(t, T), f = maxf(t - T, 0.0f);
    // The slide after landing starts at the flight's own speed (0.2 * 5 = 1) and dies out, so the
    // horizontal motion has no jump at T.
    const f32 d = tf + 0.2f * (1.0f - expf(-5.0f * f));
    const f32 k = s->kind_code < WRECK_CHAMPION ? sv + 4.7f : 2.2f;
    out->position = vec3{s->position.x + (k * s->push_dir.x + s->push_velocity.x) * d,
                         maxf(s->position.y + (u - 22.0f * tf) * tf, g) + 0.16f * sinf(KS_PI * clamp01(f / 0.18f)),
                         s->position.z + (k * s->push_dir.z + s->push_velocity.z) * d};
    const f32 p = clamp01(t / (T + 0.12f));
    const quat q = unit_rotation(s->body_rotation);
    const f32 sigma = dot(qrot(q, vec3{1, 0, 0}), s->push_dir) < 0.0f ? 1.0f : -1.0f;
    const f32 r = s->kind_code < WRECK_CHAMPION ? 0.275f * sv + 0.57f : 0.155f * sv + 0.225f;
    // These are half angles too. Each polynomial has zero slope at p = 1, so the tumble comes to
    // rest smoothly 0.12 after landing.
    const f32 al = (0.17f * sv + 0.21f) * (1.5f - p) * p * p;
    const f32 be = 0.5f * sv * (2.04f - 1.36f * p) * p * p;
    const f32 ga = sigma * r * (3.0f - 2.0f * p) * p * p;
    const quat tumble = quat{sinf(al), 0, 0, cosf(al)} * quat{0, sinf(be), 0, cosf(be)} * quat{0, 0, sinf(ga), cosf(ga)};
    out->rotation = q * tumble * qconj(q);
    out->land_time = T;
  }
  out->pivot = out->position;
  out->scale = 1.0f;
  return out;
}

HunterLimb* wreck_leg_pose(HunterLimb* out, const WreckSnapshot* s, const WreckBodyPose* W, u32 n, f32 t) {
  if (s->kind_code == WRECK_GUARD) return wreck_topple_leg_pose(out, s, W, n, t);
  const HunterLimb& st = s->rig.limbs[n];
  const quat R = unit_rotation(W->rotation);
  const f32 k = W->scale;
  const vec3 b1 = qrot(R, st.knee - st.hip) * k;
  const vec3 b2 = qrot(R, st.foot - st.knee) * k;
  const f32 L1 = length(b1), L2 = length(b2);
  // The legs jerk out by 0.105 and are back by 0.34; the first two swing against the push, the
  // others along it.
  const f32 c = sat_s(t / 0.105f) * (1.0f - sat_s((t - 0.105f) / 0.235f));
  const f32 f = n < 2 ? -0.69f : 0.34f;
  f32 d = -1.6f * sat_s((t - 0.04f) / (W->land_time + 0.11f));
  if (s->four_leg_kind != FOUR_LEG_NONE && s->kill_type == KILL_DOWN_STRIKE) d -= 3.8f * sat_s(t / 0.12f);
  vec3 H;
  snapshot_point_to_world(&H, s, W, st.hip);
  const vec3 pd = s->push_dir;
  out->hip = H;
  // The knee is placed first because the foot hangs from it. Both bones keep their snapshot
  // lengths, and the knee takes only 0.46 of the bend given to the foot.
  out->knee = ground_clamped_bone(H, L1, b1 + vec3{0.46f * f * c * pd.x, 0.46f * d, 0.46f * f * c * pd.z} * L1,
                                  s->floor_height + 0.12f * s->scale * k);
  out->foot = ground_clamped_bone(out->knee, L2, b2 + vec3{f * c * pd.x, d, f * c * pd.z} * L2,
                                  s->floor_height + 0.015f * s->scale * k);
  return out;
}

HunterLimb* wreck_topple_leg_pose(HunterLimb* out, const WreckSnapshot* s, const WreckBodyPose* W, u32 n, f32 t) {
  // Legs 0 to 2 are on one side and 3 to 5 on the other, with m as the row. With sigma = 1, leg 4
  // is on the falling side and starts at 0.029; with sigma = -1 it starts at 0.18.
  const f32 lambda = n >= 3 ? 1.0f : -1.0f;
  const f32 m = (f32)(n % 3u);
  const f32 sigma = wreck_limb_side(s);
  const bool falling = lambda == sigma;
  f32 s0, len, spread, lift, end, outward;
  if (falling) {
    s0 = 0.029f * m; len = 0.24f; spread = 1.68f; lift = -1.8f; end = 0.34f; outward = -1.36f;
  } else {
    s0 = 0.145f + 0.035f * m; len = 0.56f; spread = 0.94f;
    lift = (1.0f - sat_s((t - 0.48f) / 0.31f)) * sat_s((t - 0.34f) / 0.14f) * 0.86f - 1.62f;
    end = 0.72f; outward = 0.72f;
  }
  const f32 w = sat_s((t - s0) / len);
  const f32 w2 = sat_s((t - (s0 + 0.04f)) / (end - 0.04f));
  const quat q = unit_rotation(s->body_rotation);
  const vec3 F = qrot_unit(q, vec3{0, 0, 1}), X = qrot_unit(q, vec3{1, 0, 0});
  vec3 o = F * (0.94f * (1.0f - m)) + X * lambda;
  o.y = 0.0f;
  const HunterLimb& st = s->rig.limbs[n];
  const vec3 b1 = st.knee - st.hip, b2 = st.foot - st.knee;
  const f32 L1 = length(b1), L2 = length(b2);
  vec3 H;
  snapshot_point_to_world(&H, s, W, st.hip);
  vec3 knee = ground_clamped_bone(H, L1, b1 + vec3{spread * o.x, lift, spread * o.z} * (L1 * w), s->floor_height + 0.16f);
  const vec3 c{(1.2f - m) * F.x + outward * o.x, -1.7f, (1.2f - m) * F.z + outward * o.z};
  vec3 foot = ground_clamped_bone(knee, L2, b2 + c * (L2 * w2), s->floor_height + 0.035f);
  if (falling) {
    // Keep the rise and the reach of the bone, turn its heading toward the bent one.
    const f32 th0 = atan2f(b2.x, b2.z);
    const f32 th1 = atan2f(b2.x + L2 * c.x, b2.z + L2 * c.z);
    const f32 raw = th1 - th0;
    // The raw difference can jump by a full turn where atan2 passes pi, as from 3.0 to -3.0, so it
    // is wrapped before the foot is turned through it.
    const f32 delta = fabsf(raw) > 1.0e6f ? 0.0f : wrap_angle(raw);
    const f32 th = th0 + sat_s((t - s0 - 0.04f) / 0.45f) * delta;
    const vec3 rel = foot - knee;
    const f32 reach = sqrtf(rel.x * rel.x + rel.z * rel.z);
    foot = knee + vec3{reach * sinf(th), rel.y, reach * cosf(th)};
  } else if (t < s0 + 0.14f) {
    const vec3 P3 = st.foot;
    // A leg on the rising side leaves its planted spot gradually, so the foot does not snap to the
    // swung pose when the motion begins.
    const vec3 T = P3 + (foot - P3) * sat_s((t - s0) / 0.14f);
    const vec3 D = T - H;
    const f32 dist = length(D);
    const vec3 kh = knee - H;
    // Two bones can meet the target only if its distance lies between the difference and the sum
    // of their lengths; otherwise the clamped pose stands.
    if (dist > fabsf(L1 - L2) + 0.001f && dist < L1 + L2) {
      const vec3 dn = D * (1.0f / dist);
      const vec3 kp = kh - dn * dot(kh, dn);
      const f32 kp2 = dot(kp, kp);
      if (kp2 > 0.001f) {
        // Distance from the hip to the point under the knee on the line to the foot. With L1 = 3,
        // L2 = 4 and dist = 5 it is 1.8, and the knee sits 2.4 off that line, on the side it was
        // already bent to.
        const f32 a = (L1 * L1 - L2 * L2 + dist * dist) / (2.0f * dist);
        knee = H + dn * a + kp * (sqrtf(maxf(L1 * L1 - a * a, 0.0f)) / sqrtf(kp2));
        foot = T;
      }
    }
  }
  out->hip = H;
  out->knee = knee;
  out->foot = foot;
  return out;
}

// Half 0 is the front, any other value the rear. Each flies about its own centre, one scale length
// ahead of or behind the body, with speeds varied by variant.
WreckBodyPose wreck_half_pose(const WreckSnapshot* s, f32 t, u32 half) {
  WreckBodyPose out{};
  const quat q = unit_rotation(s->body_rotation);
  const f32 w = s->scale;
  const bool fore = half == 0;
  const f32 v = fore ? 1.0f : -1.0f;
  const f32 N = sinf(2.73f * (f32)s->variant + (f32)half);
  const f32 u = fore ? 8.2f + 1.55f * N : 4.7f + 1.55f * N;
  const f32 g = (fore ? 1.07f : 0.83f) * w;
  const f32 along = fore ? 9.6f + 2.0f * N : N - 2.35f;
  const f32 share = fore ? 1.0f : 0.68f;
  const f32 third = fore ? -0.86f : 0.99f;
  const vec3 P0 = s->position + qrot_unit(q, vec3{0.0f, 0.0f, v * w});
  // The launch speed u is at least 3.15, so R is at least 0.14 even for a half that starts under
  // its rest height, and the division by R below cannot meet zero.
  const f32 R = (u + sqrtf(u * u + 88.0f * maxf(P0.y - (g + s->floor_height), 0.0f))) / 44.0f;
  const f32 tf = minf(t, R);
  const f32 U = clamp01((t - R) / 0.19f);
  const f32 d = tf + 0.118f * (1.0f - (1.0f - U) * (1.0f - U));
  const vec3 L = qrot_unit(q, vec3{0.23f, 0.32f, 1.0f}) * ((N + 5.1f) * v);
  const vec3 vel = L + s->push_dir * along + s->push_velocity * share;
  const vec3 Pc{P0.x + vel.x * d, P0.y + (u - 22.0f * tf) * tf + 0.19f * sinf(KS_PI * U), P0.z + vel.z * d};
  const f32 f = (tf + 0.07f * U) / R;
  const f32 a = dot(s->push_dir, qrot_unit(q, vec3{1, 0, 0})) >= 0.0f ? 1.0f : -1.0f;
  const quat spin = euler(-2.0f * f * v * (0.34f * N + 0.655f), 2.0f * a * v * f * (0.12f * N + 0.88f), 2.0f * a * f * third);
  out.rotation = q * spin * qconj(q);
  // From 2.72 on the scale is 0, which collapses each snapshot point onto the pivot, itself
  // lowered by g.
  const f32 shown = t < 2.72f ? 1.0f : 0.0f;
  out.pivot = shown == 0.0f ? Pc - vec3{0.0f, g, 0.0f} : Pc;
  out.position = out.pivot - qrot(out.rotation, P0 - s->position) * shown;
  out.land_time = R;
  out.scale = shown;
  return out;
}

// Path of a point thrown from the snapshot position, at rest 0.85 above the floor. out_age may be
// null; it receives the arc's own time, which stops within 0.14 after landing rather than
// following t.
vec3 wreck_arc_point(const WreckSnapshot* s, f32 t, f32* out_age) {
  const vec3 vel = s->push_dir * 7.0f + s->push_velocity;
  const f32 u = vel.y + 6.0f;
  const f32 floor = s->floor_height + 0.85f;
  const f32 R = (u + sqrtf(u * u + 88.0f * maxf(s->position.y - floor, 0.0f))) / 44.0f;
  const f32 ta = t <= R ? t : R + 0.14f * (1.0f - expf(-7.0f * (t - R)));
  if (out_age) *out_age = ta;
  return vec3{s->position.x + vel.x * ta, maxf(s->position.y + u * ta - 22.0f * ta * ta, floor), s->position.z + vel.z * ta};
}
