// The hunters' way around the blocks: a route field over the corner waypoints towards one
// goal (the pilot), the per-hunter choice of the next waypoint, and the push-out of a point
// that lies inside a block.
#include <cmath>

#include "dunmorvale/world/city.h"

namespace {

// Cost of a waypoint with no open way to the goal. The pick in city_route_update compares strictly
// below it, so such waypoints are not expanded.
constexpr f32 kUnreachable = 1000000.0f;

inline vec3 waypoint_point(const CityWaypoint& w) { return vec3{w.x, w.y, w.z}; }

inline f32 dist2(vec3 a, vec3 b) {
  const vec3 d = a - b;
  return dot(d, d);
}

// Passing one point as both a and b makes this a point test with clearance r.
inline bool blocks(const KsCity* city, vec3 a, vec3 b, f32 r, u32 mask) {
  return (block_segment_test(city, a, b, r) & mask) != 0;
}

// The standing-gate bits alone, without the solid-block bit.
inline u32 standing_gate_bits(const KsCity* city) { return city_standing_gate_mask(city) & ~0x80u; }

}  // namespace

vec3 city_push_out(const KsCity* city, vec3 p) {
  const u32 mask = city_standing_gate_mask(city);
  if (!blocks(city, p, p, 1.65f, mask)) return p;
  f32 best = 1000000.0f;
  vec3 result = p;
  for (u32 i = 0; i < city->block_count && i < 64; i++) {
    const BoxCollider& b = city->blocks[i].box;
    if (b.center.y - b.half_size.y > 4.0f) continue;
    if (fabsf(p.x - b.center.x) > b.half_size.x + 1.65f || fabsf(p.z - b.center.z) > b.half_size.z + 1.65f) continue;
    // Candidates stand 0.7 beyond the 1.65 clearance. With a box at x 0, half size 5 and p.x 4,
    // the x candidates 7.35 and -7.35 are moves of 3.35 and 11.35.
    const f32 ox = b.half_size.x + 2.35f, oz = b.half_size.z + 2.35f;
    const vec3 candidates[4] = {
        vec3{p.x, p.y, b.center.z - oz},
        vec3{p.x, p.y, b.center.z + oz},
        vec3{b.center.x - ox, p.y, p.z},
        vec3{b.center.x + ox, p.y, p.z},
    };
    for (const vec3& c : candidates) {
      const f32 dx = c.x - p.x, dz = c.z - p.z;
      const f32 d2 = dx * dx + dz * dz;
      // The nearest candidate that no other block or standing gate covers wins; if none is free, p
      // comes back unchanged.
      if (d2 < best && !blocks(city, c, c, 1.65f, mask)) {
        best = d2;
        result = c;
      }
    }
  }
  return result;
}

void city_route_update(KsCity* city, vec3 goal, u32 now) {
  if (city->waypoint_count == 0) city_nav_build(city);
  goal.y = 0.0f;
  u32 mask = standing_gate_bits(city);
  // The goal is compared with the one the field was built for, so slow drift adds up to a rebuild
  // after 2.5. A changed gate mask or a tick running backwards also forces one.
  if (city->route_tick != 0 && city->route_gate_mask == mask && now >= city->route_tick &&
      dist2(goal, city->route_goal) < 6.25f) {
    return;
  }
  city->route_goal = goal;
  goal = city_push_out(city, goal);
  city->route_gate_mask = mask;
  city->route_goal_free = goal;
  city->route_tick = now;
  mask |= 0x80;

  const u32 n = city->waypoint_count;
  for (u32 i = 0; i < n; i++) {
    CityWaypoint& w = city->waypoints[i];
    const vec3 p = waypoint_point(w);
    w.done = 0;
    // Waypoints that see the goal start with their straight distance; the rounds below spread
    // these costs as in Dijkstra's algorithm.
    w.cost = blocks(city, p, goal, 1.65f, mask) ? kUnreachable : length(p - goal);
  }
  for (u32 round = 0; round < n; round++) {
    u32 pick = n;
    f32 pick_cost = kUnreachable;
    for (u32 i = 0; i < n; i++) {
      const CityWaypoint& w = city->waypoints[i];
      if (!w.done && w.cost < pick_cost) {
        pick_cost = w.cost;
        pick = i;
      }
    }
    if (pick == n) break;
    CityWaypoint& from = city->waypoints[pick];
    from.done = 1;
    const vec3 pf = waypoint_point(from);
    for (u32 k = 0; k < n; k++) {
      CityWaypoint& to = city->waypoints[k];
      // The cost test also skips finished waypoints. A link is closed only by bits still in mask,
      // so a gate leaving the mask opens its links without rebuilding the waypoints.
      if (to.cost <= pick_cost || (from.links[k] & mask)) continue;
      const f32 c = pick_cost + length(waypoint_point(to) - pf);
      if (c < to.cost) to.cost = c;
    }
  }
}

vec3 city_steer_around(HunterRoute* route, vec3 position, u32 variant, u32 slot, const KsCity* city, vec3 goal,
                       u32 now) {
  goal.y = 0.0f;
  const vec3 P = position;
  const u32 mask = city_standing_gate_mask(city);
  if (!blocks(city, P, goal, 1.45f, mask)) {
    route->waypoint = 0;
    return goal;
  }
  // Standing in a block's margin: a thinner body may still have the straight way.
  if (blocks(city, P, P, 1.45f, mask) && !blocks(city, P, goal, 1.28f, mask)) {
    route->waypoint = 0;
    return goal;
  }
  const vec3 gf = city->route_goal_free, gr = city->route_goal;
  // The two goals differ only when city_push_out moved the goal out of a block; then the free
  // point is tried directly.
  if (city->route_tick != 0 && (gf.x != gr.x || gf.y != gr.y || gf.z != gr.z) && !blocks(city, P, gf, 1.45f, mask)) {
    route->waypoint = 0;
    return gf;
  }
  const u32 current = route->waypoint;
  // route->waypoint is an index plus one, with 0 for none. Keeping it until replan_tick stops a
  // hunter from wavering between similar routes.
  if (current != 0 && now < route->replan_tick && current <= city->waypoint_count) {
    const vec3 w = waypoint_point(city->waypoints[current - 1]);
    if (dist2(P, w) > 0.36f && !blocks(city, P, w, 1.28f, mask)) return w;
  }
  f32 best = kUnreachable;
  u32 choice = 0;
  const f32 gx = goal.x - P.x, gz = goal.z - P.z;
  const u32 preferred_side = variant & 1u;
  for (u32 j = 0; j < city->waypoint_count; j++) {
    const CityWaypoint& wp = city->waypoints[j];
    // The two bonuses below total 1.7, so a waypoint costing at least best + 1.7 cannot win.
    if (!(wp.cost < best + 1.7f)) continue;
    const vec3 w = waypoint_point(wp);
    const f32 d = length(w - P);
    if (d < 0.6f) continue;
    // Sign of the cross product: with the goal towards +z, a waypoint towards +x is side 1, which
    // odd variants prefer.
    const u32 side = (gz * (w.x - P.x) - (w.z - P.z) * gx > 0.0f) ? 1u : 0u;
    f32 score = wp.cost + d;
    if (side == preferred_side) score -= 1.3f;
    if (j + 1 == current) score -= 0.4f;
    if (score < best && !blocks(city, P, w, 1.28f, mask)) {
      best = score;
      choice = j + 1;
    }
  }
  route->waypoint = choice;
  // Replans fall 10 to 14 ticks apart by slot, spreading the segment tests over ticks; slot 7
  // waits 12.
  route->replan_tick = now + 10 + slot % 5;
  return choice ? waypoint_point(city->waypoints[choice - 1]) : goal;
}
