// Target slots and the points they are aimed at, the aim-assist score, the nearest-slot search,
// the end of a boss shot and the pilot's predicted position that attacks lead with.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"

// Answers aiming questions: where a boss shot ends, whether a strike is about to land near the
// pilot, where the pilot will be after a lead time, and which boss point or node can be hit. The
// functions keep no state between calls. Those that take an out pointer fill it on every path and
// return it.
vec3* boss_shot_endpoint(vec3* out, const KsCity* city, vec3 a, vec3 b) {
  vec3 d = b - a;
  const f32 dd = dot(d, d);
  if (dd < 0.01f) {
    *out = a;
    return out;
  }
  // Carries the shot 33 units past b: a target 10 away gives a ray of 43, and t is a fraction of
  // that.
  d = d + d * (33.0f / sqrtf(dd));
  const f32 t = minf(span_segment_fraction(a, d), city_line_of_fire(city, a, d));
  *out = a + d * t;
  return out;
}

u32 strike_due_near(u32 strike, vec3 strike_position, vec3 pilot_position, u32 tick) {
  // The order matters: the difference is unsigned, so a strike already past must be ruled out
  // before subtracting.
  if (strike == 0 || strike <= tick || strike - tick > 43) return 0;
  return length(pilot_position - strike_position) < 7.0f ? 1u : 0u;
}

vec3* pilot_predicted_position(vec3* out, vec3 pilot_position, const PilotLocoReads& loco, u32 mode, f32 lead) {
  const vec3 p = pilot_position;
  const vec3 v = loco.move_velocity;
  const f32 speed = length(v);
  *out = p;
  if (!(mode == RUN_CAMPAIGN || mode == RUN_SURVIVAL) || loco.air_time < 0.6f || speed < 3.0f) return out;
  // Caps the lead distance at 74 units: at speed 100 a lead of 1 second becomes 0.74.
  const f32 t = minf(74.0f / speed, lead);
  const f32 th = loco.turn_rate * t;
  const f32 half = 0.5f * th;
  // A steady turn moves the pilot along a chord, aimed at half the turn and shorter than the arc:
  // a turn of 1 radian gives k of about 0.96. Near zero the ratio is taken as 1 to avoid 0 / 0.
  const f32 k = fabsf(half) < 0.001f ? 1.0f : sinf(half) / half;
  const f32 c = cosf(half), s = sinf(half);
  const vec3 turned = vec3{v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
  vec3 r = p + turned * (t * k);
  r.x = clampf(r.x, -247.0f, 247.0f);
  r.z = clampf(r.z, -247.0f, 247.0f);
  *out = r;
  return out;
}

vec3 boss_core_point(const BossBody& body) {
  const vec3 p = body.position;
  switch (body.kind) {
    case BOSS_REGENT: return p + vec3{0.0f, 8.0f, 0.0f};
    case BOSS_EMPRESS: return empress_body_point(body, vec3{0.0f, 16.0f, -10.0f});
    case BOSS_STORM: return storm_part_point(body.storm, 0, vec3{0.0f, -2.2f, 8.9f});
    default:
      return p + vec3{-22.0f * sinf(body.yaw), 15.0f + body.boss_bob - 6.7f * body.boss_crouch,
                      -22.0f * cosf(body.yaw)};
  }
}

u32 boss_node_exposed(const f32 (&node_hp)[3], u32 boss_kind, u32 boss_phase, f32 boss_stagger, f32 chamber_clock,
                      u32 node) {
  if (node > 2 || node_hp[node] <= 0.0f || boss_stagger > 0.0f) return 0;
  if (boss_kind != BOSS_EMPRESS) return 1;
  if (boss_phase <= 1) return 0;
  if (boss_phase == 2) return node <= 1;
  // In later phases one node is open at a time, changing every 3.6 on the clock: 8.0 opens node 2
  // and 10.8 returns to node 0.
  return node == (u32)floorf(chamber_clock * 0.2777778f) % 3;
}
