// Points of the boss bodies in the world: the body frame, the weak points and the Vazer's parts.
#include <math.h>

#include "dunmorvale/combat/combat.h"

// Turns body-frame offsets into world points by a yaw rotation, or for the storm boss by a
// segment's own quaternion. boss_hardpoint picks the route and the offset from the boss's kind.
vec3 boss_side_offset(f32 yaw, f32 side) {
  const f32 c = cosf(yaw), s = sinf(yaw);
  return v3(14.0f * side * c, 0.0f, -14.0f * side * s);
}

vec3 boss_body_point(vec3 position, f32 yaw, vec3 p) {
  const f32 c = cosf(yaw), s = sinf(yaw);
  return v3(p.x * c + p.z * s, p.y, p.z * c - p.x * s) + position;
}

vec3 empress_body_point(const BossBody& body, vec3 p) {
  p.y *= 1.0f - 0.45f * body.boss_crouch;
  return boss_body_point(body.position, body.yaw, p);
}

vec3 boss_hardpoint(const BossBody& body, u32 node) {
  node = node > 2 ? 2 : node;
  if (body.kind == BOSS_EMPRESS) {
    static const vec3 points[3] = {{-14.0f, 18.0f, -7.0f}, {14.0f, 15.0f, -7.0f}, {0.0f, 30.0f, -5.0f}};
    return empress_body_point(body, points[node]);
  }
  if (body.kind == BOSS_STORM) {
    // Nodes 0 to 2 sit on segments 1 to 3, so the head carries none.
    return storm_part_point(body.storm, node + 1, v3(0.0f, 0.41f * (f32)node - 5.1f, 0.0f));
  }
  static const vec3 points[3] = {{-16.0f, 13.3f, -18.0f}, {16.0f, 13.3f, -18.0f}, {0.0f, 18.0f, -21.0f}};
  vec3 p = points[node];
  // The same shift walker_leg_anchor gives the hips, which keeps weak points and legs together as
  // the hull moves.
  p.y += body.boss_bob - 6.7f * body.boss_crouch;
  return boss_body_point(body.position, body.yaw, p);
}

vec3 storm_part_point(const StormSegments& storm, u32 n, vec3 p) {
  // An index past the tail falls back to segment 4 instead of reading beyond the arrays.
  const u32 i = n < 5 ? n : 4;
  return qrot(storm.rotation[i], p) + storm.position[i];
}
