// The six procedural legs of the Siege Behemoth and the Brood Empress. Feet are kept in the
// run record so that drawing, the broken legs' hit volumes and the collapse debris all see the
// same feet: swinging feet follow smoothstep arcs, land, and a new tripod steps when a foot has
// drifted too far from its rest point under the moving body.
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/bosses/bosses_records.h"

// Plants, swings and poses six walking legs, even ones on side -1 and odd ones on side +1.
// walker_legs_step advances the feet, swing progress, gait phase and next tripod kept in KsWalker;
// a planted foot stays fixed in the world while the body moves away from it. For the pose,
// walker_leg_anchor derives hip and foot from that record, and walker_leg_knee needs the filled
// frame to place the knee. Both only read the record, so the pose does not feed back into the
// stepping.
static inline f32 leg_side(u32 n) { return (n & 1u) ? 1.0f : -1.0f; }
// Integer division pairs the legs: 0 and 1 give -1 (the front, as body z points back), 2 and 3
// give 0, 4 and 5 give 1.
static inline f32 leg_fore(u32 n) { return (f32)(n / 2) - 1.0f; }

// A body-frame direction turned by the boss's yaw.
static vec3 body_dir(f32 yaw, vec3 p) {
  const f32 c = cosf(yaw), s = sinf(yaw);
  return v3(p.x * c + p.z * s, p.y, p.z * c - p.x * s);
}

// Bob and crouch are left out, so a rest point does not rise or sink with the hull.
vec3 walker_foot_home(const BossBody& body, u32 n) {
  const f32 fore = leg_fore(n), side = leg_side(n);
  const bool middle = n / 2 == 1;
  f32 z, w, h;
  if (body.kind == BOSS_EMPRESS) {
    z = 22.0f * fore + 2.0f;
    w = middle ? 33.0f : 24.0f;
    h = 0.03f;
  } else {
    z = 21.0f * fore;
    w = middle ? 31.0f : 25.0f;
    h = 0.14f;
  }
  return boss_body_point(body.position, body.yaw, v3(side * w, h, z));
}

WalkerLegFrame walker_leg_anchor(const BossBody& body, const KsWalker& walker, u32 n) {
  const f32 fore = leg_fore(n), side = leg_side(n);
  WalkerLegFrame f{};
  f.hip = boss_body_point(body.position, body.yaw, v3(8.0f * side, 11.0f, 12.0f * fore));
  f.hip.y += body.boss_bob - 6.7f * body.boss_crouch;
  f.broken = sat_s(body.node_fade[walker_leg_node(n)] / 0.38f);
  const f32 splay = 3.0f * maxf(body.boss_crouch, f.broken);
  // The larger of crouch and breakage sets the splay, so the two do not add up. It goes on the
  // frame's copy; written to the record it would build up and count as drift.
  f.foot = walker.walker_legs[n].foot + body_dir(body.yaw, v3(side, 0.0f, 0.42f * fore)) * splay;
  return f;
}

void walker_leg_knee(const KsWalker& walker, f32 boss_crouch, WalkerLegFrame* frame, u32 n, f32 extra_bend) {
  const f32 fore = leg_fore(n), side = leg_side(n);
  const f32 s = walker.walker_legs[n].swing;
  // Zero at both ends of the swing and 0.38 at s = 0.5, negative for front legs and nil for the
  // middle pair.
  const f32 lift = 16.0f * s * s * (1.0f - s) * (1.0f - s) * 0.38f * fore;
  const f32 swing = side * (lift + 1.18f * maxf(boss_crouch, frame->broken) + extra_bend + 0.11f);
  ik_joint_point(&frame->knee, frame->hip, frame->foot, 17.0f, 20.0f, swing);
  frame->knee.y = maxf(frame->knee.y, 3.1f);
}

void walker_legs_step(KsWalker* legs, const BossBody& body, vec3 previous_position, f32 stagger, f32 recoil,
                      f32 windup) {
  if (legs->walker_leg_count == 0) {
    legs->walker_leg_count = 6;
    for (u32 n = 0; n < 6; n++) {
      WalkerLeg* leg = &legs->walker_legs[n];
      leg->foot = walker_foot_home(body, n);
      leg->swing_from = v3(0.0f, 0.0f, 0.0f);
      leg->swing_to = v3(0.0f, 0.0f, 0.0f);
      leg->swing = 0.0f;
    }
    return;
  }
  const vec3 moved = v3(body.position.x - previous_position.x, 0.0f, body.position.z - previous_position.z);
  const f32 v = kTicksPerSecond * length(moved);
  const bool empress = body.kind == BOSS_EMPRESS;
  f32 a, f, e;
  if (empress) {
    // Her own step has already set the speed and the gait.
    a = legs->boss_gait;
    f = 0.0545f * a + 0.05416667f;
    e = 3.27f * a + 3.25f;
  } else {
    follow_smooth(&legs->boss_speed, &legs->boss_gait, v, 14.0f, 32.0f, 10.0f);
    a = legs->boss_gait;
    f = 0.00088333f * v + 0.0308333f * a + 0.048f;
    e = 0.053f * v + 1.85f * a + 2.88f;
  }
  const f32 u = clamp01((legs->boss_speed - 0.6f) / 6.4f);
  const f32 phase = legs->boss_gait_phase + s01(u) * e / 120.0f;
  legs->boss_gait_phase = phase - floorf(phase);

  const vec3 body_x = v3(cosf(body.yaw), 0.0f, -sinf(body.yaw));
  bool swinging = false;
  for (u32 n = 0; n < 6; n++) {
    WalkerLeg* leg = &legs->walker_legs[n];
    if (!(leg->swing > 0.0f)) continue;
    leg->swing += f;
    if (leg->swing >= 1.0f) {
      leg->foot = leg->swing_to;
      leg->swing = 0.0f;
      legs->walker_landed |= 1u << n;
      continue;
    }
    swinging = true;
    const f32 fore = leg_fore(n), side = leg_side(n);
    const f32 s = sat_s(leg->swing);
    // Front feet run ahead of the swing and rear feet lag, yet both still start at 0 and end at 1.
    // With a = 0 and s = 0.5, g is 0.71 in front, 0.5 in the middle and 0.29 at the rear.
    const f32 g = clamp01(s - fore * (0.84f - 0.69f * a) * s * (1.0f - s));
    const f32 lift = g * (1.0f - g);
    f32 h;
    if (n / 2 == 0) h = 11.448f * a + 15.052f;
    else if (n / 2 == 1) h = 8.856f * a + 11.644f;
    else h = 10.152f * a + 13.348f;
    leg->foot = lerp3(leg->swing_from, leg->swing_to, g);
    leg->foot.y += lift * h;
    leg->foot += body_x * (4.0f * side * lift * (1.69f - 0.94f * a));
  }

  f32 drift = 0.0f;
  for (u32 n = 0; n < 6; n++) drift = maxf(drift, length(legs->walker_legs[n].foot - walker_foot_home(body, n)));

  // A new tripod waits until no foot is in the air, so three feet stay planted. Swings already
  // begun finish even during a stagger, since the loop above has run.
  if (swinging || stagger > 0.0f || drift < 3.3f) return;
  if (empress && (recoil > 0.0f || windup > 0.0f)) return;
  const f32 lead = 0.38f * a + 1.05f;
  const vec3 velocity = moved * kTicksPerSecond;
  static const u32 tripods[2][3] = {{0, 3, 4}, {1, 2, 5}};
  const u32 group = legs->walker_group & 1u;
  for (u32 k = 0; k < 3; k++) {
    const u32 n = tripods[group][k];
    WalkerLeg* leg = &legs->walker_legs[n];
    leg->swing_from = leg->foot;
    const vec3 ahead = velocity * lead;
    // Aims ahead of the rest point by the distance covered in lead / e seconds: at speed 10 with a
    // = 1, 14.3 / 5.26, about 2.7.
    leg->swing_to = walker_foot_home(body, n) + v3(ahead.x / e, ahead.y / e, ahead.z / e);
    // Zero means planted, so a swing has to start just above it to be picked up next tick.
    leg->swing = 0.001f;
  }
  legs->walker_group = group ^ 1u;
}
