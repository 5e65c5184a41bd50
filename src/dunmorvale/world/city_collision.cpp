// One tick of the pilot frame's motion through the city: the velocity and the decaying
// knockback move it, the blocks (grown by the frame's 2.5 m reach and its 12 m height) stop
// or carry it, a fresh dash smashes standing yard gates, the span deck can be landed on,
// and the arena bounds hold it.
#include <cmath>

#include "dunmorvale/world/city.h"
#include "dunmorvale/world/world_records.h"

namespace {

constexpr f32 kReach = 2.5f;    // frame's horizontal reach around its position
constexpr f32 kHeight = 12.0f;  // frame's height above its position
constexpr f32 kNegInf = -3.4028235e38f;

struct SlabClip {
  f32 enter;  // running entry parameter (the largest near value so far)
  f32 exit;   // running exit parameter, starting at the end of the motion
  bool rejected;
};

// Clips the motion start + s·d against [lo, hi] on one axis.
inline void clip_slab(SlabClip* c, f32 start, f32 d, f32 lo, f32 hi) {
  if (d == 0.0f) {
    if (start < lo || start > hi) c->rejected = true;
    return;
  }
  const f32 t1 = (lo - start) / d, t2 = (hi - start) / d;
  const f32 near_t = t1 < t2 ? t1 : t2, far_t = t1 < t2 ? t2 : t1;
  if (near_t > c->enter) c->enter = near_t;
  if (far_t < c->exit) c->exit = far_t;
}

inline bool is_gate(const KsCity* city, u32 i) {
  return i >= city->gate_first && i < city->gate_first + city->gate_count && i - city->gate_first < 6;
}

}  // namespace

void yard_knockback_push(KsYardContact* yard, vec3 knockback) { yard->pilot_knockback = knockback; }

u32 pilot_city_move(KsCity* city, KsYardContact* yard, u32* run_events, vec3* pilot_position, vec3* pilot_velocity,
                    const PilotMoveReads& in) {
  const vec3 start = *pilot_position;
  vec3 knock = yard->pilot_knockback;
  if (in.dash_timer > 0.52f || (u32)(in.tick - in.hit_tick) > 15u) knock = vec3{0.0f, 0.0f, 0.0f};
  yard->pilot_knockback = knock * 0.82f;

  const vec3 v = *pilot_velocity;
  f32 x1 = clampf(start.x + (knock.x + v.x) / kTicksPerSecond, -247.0f, 247.0f);
  f32 z1 = clampf(start.z + (knock.z + v.z) / kTicksPerSecond, -247.0f, 247.0f);
  f32 y1 = start.y + (knock.y + v.y) / kTicksPerSecond;
  bool standing = false;
  const f32 x0 = start.x, y0 = start.y, z0 = start.z;

  for (u32 i = 0; i < city->block_count && i < 64; i++) {
    const bool gate = is_gate(city, i);
    if (gate && city->gates[i - city->gate_first].breached_tick != 0) continue;
    const BoxCollider& b = city->blocks[i].box;
    const f32 gx = b.half_size.x + kReach, gz = b.half_size.z + kReach;
    const f32 top = b.center.y + b.half_size.y;
    const f32 low = b.center.y - b.half_size.y - kHeight;
    if (maxf(x0, x1) < b.center.x - gx || minf(x0, x1) > b.center.x + gx) continue;
    if (maxf(z0, z1) < b.center.z - gz || minf(z0, z1) > b.center.z + gz) continue;
    if (minf(y0, y1) >= top || maxf(y0, y1) <= low) continue;

    // Which slab was entered last decides the response. The entry starts unbounded so that a
    // frame resting exactly on a top (entry 0 on the vertical slab) still counts as landing.
    SlabClip c = {kNegInf, 1.0f, false};
    clip_slab(&c, x0, x1 - x0, b.center.x - gx, b.center.x + gx);
    const f32 sx = c.enter;
    clip_slab(&c, z0, z1 - z0, b.center.z - gz, b.center.z + gz);
    const f32 sz = c.enter;
    clip_slab(&c, y0, y1 - y0, low, top);
    const f32 sy = c.enter;
    if (c.rejected || !(maxf(sy, 0.0f) < c.exit)) continue;

    if (gate && in.dash_timer > 0.52f && y0 < top) {
      yard_gate_damage(city, yard, run_events, in.tick, in.pilot_forward, i - city->gate_first, in.dash_dir, 4,
                       from_physics(b.center));
      continue;  // smashed: the frame passes
    }
    if (sz == sy) {
      const bool outside_x = x0 < b.center.x - gx || x0 > b.center.x + gx;
      const bool outside_z = z0 < b.center.z - gz || z0 > b.center.z + gz;
      if (sx == sz && outside_x) {
        x1 = x0 < b.center.x ? b.center.x - gx : b.center.x + gx;
        yard->pilot_knockback.x = 0.0f;
      } else if (outside_z) {
        z1 = z0 < b.center.z ? b.center.z - gz : b.center.z + gz;
        yard->pilot_knockback.z = 0.0f;
      }
      continue;
    }
    if (y0 >= top) {
      pilot_velocity->y = 0.0f;
      standing = true;
      y1 = top;
    } else if (y0 <= low) {
      pilot_velocity->y = 0.0f;
      y1 = low;
    }
  }

  // The span deck, whose ramps fall 0.3 m per metre beyond its level middle.
  if (fabsf(z1 + 115.0f) < 9.0f) {
    const f32 u = 0.3f * maxf(fabsf(x1 - 15.0f) - 85.0f, 0.0f);
    if (u < 15.0f) {
      const f32 deck = 15.0f - u;
      if (y1 < deck && y0 >= 14.68f - u) {
        pilot_velocity->y = 0.0f;
        standing = true;
        y1 = deck;
      }
    }
  }

  if (y1 <= 0.0f || y1 >= 70.0f) pilot_velocity->y = 0.0f;
  *pilot_position = vec3{x1, clampf(y1, 0.0f, 70.0f), z1};
  return (standing || pilot_position->y == 0.0f) ? 1u : 0u;
}
