// The short procedural flinch of an enemy after a hit, and its application to a hunter pose.
#include "dunmorvale/poses/poses.h"

HunterReaction hunter_hit_reaction(const KsEnemy* e, u32 tick) {
  HunterReaction r{};
  r.rotation = quat_identity();
  f32 d = 0.0f;
  // A stagger tick of 0 means no stagger. The unsigned difference stays right when the tick
  // counter wraps, and d rises over ages 2 to 8, then fades from 9 to 27.
  if (e->kind <= HUNTER_SHRIEKER && e->stagger_tick != 0) {
    const f32 u = (f32)(u32)(tick - e->stagger_tick);
    d = smoothstep(2.0f, 8.0f, u) * (1.0f - smoothstep(9.0f, 27.0f, u));
  }
  const EnemyHit& hit = e->hit;
  if (hit.strength == 0.0f) return r;
  const f32 h = (f32)(u32)(tick - hit.tick);
  // Champions and later kinds run on time scaled by 0.76, so at age 16 they stand at 12.16, past
  // the last curve edge of 12, and the early return cuts nothing off.
  if (h >= 16.0f && d == 0.0f) return r;
  f32 s;
  if (hit.kind == HIT_HEAVY) s = 1.15f;
  else if (hit.kind == HIT_LIGHT) s = hit.strength * 0.48f;
  else s = hit.strength;
  const bool guard = e->kind >= HUNTER_CHAMPION;
  const f32 tau = guard ? 0.76f * h : h;
  const f32 rb = smoothstep(4.0f, 6.0f, tau) * (1.0f - smoothstep(6.0f, 12.0f, tau));
  // At s = 1 the knock starts at 0.52, peaks at 1.0 by 1.5, then swings back to -0.23 at 6 before
  // it settles.
  r.knock = s * ((1.0f - smoothstep(1.5f, 6.0f, tau)) * (0.52f + 0.48f * smoothstep(0.0f, 1.5f, tau)) - 0.23f * rb);
  r.recoil = s * ((1.0f - smoothstep(3.0f, 8.0f, tau)) * smoothstep(0.0f, 2.6f, tau) - 0.31f * rb) + 0.29f * d;
  const f32 D = r.knock * (guard ? 0.63f : 0.79f);
  r.offset = vec3{hit.direction.x * D, 0.19f * r.knock - 0.32f * r.recoil - 0.38f * d + hit.direction.y * D, hit.direction.z * D};
  const vec3 fwd{sinf(e->yaw), 0.0f, cosf(e->yaw)};
  r.rotation = euler(0.23f * r.knock * dot(hit.direction, fwd) + 0.24f * d, 0.39f * r.knock * hit.side_share,
                     -0.46f * r.recoil * hit.side_share);
  return r;
}

HunterBodyPose hunter_apply_hit_reaction(const KsEnemy* e, HunterBodyPose* pose, u32 tick) {
  const HunterReaction R = hunter_hit_reaction(e, tick);
  if (R.knock == 0.0f && R.recoil == 0.0f) return *pose;
  // The neck is taken in the body's old frame before position and rotation change; otherwise it
  // would not follow the flinch rigidly.
  const vec3 nl = qrot(qconj(pose->body), pose->neck - pose->position);
  pose->position += R.offset;
  pose->body = pose->body * R.rotation;
  pose->neck = pose->position + qrot(pose->body, nl);
  const f32 side = e->hit.side_share;
  pose->head = pose->head * euler(-0.32f * R.recoil, 0.64f * side * R.recoil, -0.29f * side * R.knock);
  pose->windup = clamp01(pose->windup + 0.61f * R.recoil);
  return *pose;
}
