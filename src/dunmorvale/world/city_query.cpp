// Every question asked of the city's geometry: the ground-plane walking test, ray fractions
// against the blocks, the signs and the elevated span, clipped segments and the fliers' space.
// All of them only read the city.
#include "dunmorvale/world/city.h"

#include <cstring>

namespace {

// A block that is a yard gate already knocked down blocks nothing.
inline bool block_is_breached_gate(const KsCity* city, u32 i) {
  // The lower bound comes first so that the unsigned subtraction cannot wrap, and the 6 limits the
  // index into gates.
  return i >= city->gate_first && i < city->gate_first + city->gate_count && i - city->gate_first < 6 &&
         city->gates[i - city->gate_first].breached_tick != 0;
}

// Callers feed the result back in as f, so a loop narrows the limit box by box; a miss leaves f as
// it was.
inline f32 ray_box_limit(const Collider* c, vec3 origin, vec3 delta, f32 f) {
  PhysicsRayHit hit;
  if (physics_ray_convex(c, to_physics(origin), to_physics(delta), f, &hit)) return hit.fraction;
  return f;
}

}  // namespace

// Separating-axis test on the ground plane: heights of a and b are ignored, and boxes grow by r
// with square corners. With r 1.65 the tower's half size is 24.15; a segment from x 10, z 70 to x
// 60, z 20 passes both axis tests but gives 1250 > 1207.5 on the cross product, a miss.
u32 block_segment_test(const KsCity* city, vec3 a, vec3 b, f32 r) {
  f32 ex = (b.x - a.x) * 0.5f, ez = (b.z - a.z) * 0.5f;
  f32 mx = a.x + ex, mz = a.z + ez;
  u32 bits = 0;
  u32 gate_end = city->gate_first + city->gate_count;
  for (u32 i = 0; i < city->block_count && i < 64; i++) {
    const BoxCollider& box = city->blocks[i].box;
    if (box.center.y - box.half_size.y > 4.0f) continue;
    f32 hx = box.half_size.x + r, hz = box.half_size.z + r;
    f32 gx = mx - box.center.x, gz = mz - box.center.z;
    if (fabsf(gx) > hx + fabsf(ex)) continue;
    if (fabsf(gz) > hz + fabsf(ez)) continue;
    if (fabsf(gx * ez - gz * ex) > hx * fabsf(ez) + hz * fabsf(ex)) continue;
    // A solid block ends the search and discards gate bits already found. Gates set their bit
    // whether breached or not; callers mask out the fallen ones.
    if (i < city->gate_first || i >= gate_end) return 128;
    bits |= 1u << (i - city->gate_first);
  }
  return bits;
}

u32 city_standing_gate_mask(const KsCity* city) {
  // 0x80 matches the 128 of block_segment_test. With six gates and gate 2 down the mask is 0xBB.
  u32 mask = 0x80;
  for (u32 g = 0; g < city->gate_count && g < 6; g++) {
    if (city->gates[g].breached_tick == 0) mask |= 1u << g;
  }
  return mask;
}

vec3 city_clip_segment(const KsCity* city, vec3 from, vec3 to) {
  if (!city) return to;
  u32 mask = city_standing_gate_mask(city);
  if ((block_segment_test(city, from, to, 0.19f) & mask) == 0) return to;
  f32 lo = 0.0f, hi = 1.0f;
  // Halving works because a longer stretch hits whatever a shorter one hits. lo stays on the clear
  // side, within 1/128 of the length: a block at 0.30 gives 0.296875. If from is itself blocked,
  // lo stays 0.
  for (int i = 0; i < 7; i++) {
    f32 mid = (lo + hi) * 0.5f;
    vec3 p = from + (to - from) * mid;
    if (block_segment_test(city, from, p, 0.19f) & mask) hi = mid;
    else lo = mid;
  }
  return vec3{from.x + lo * (to.x - from.x), to.y, from.z + lo * (to.z - from.z)};
}

f32 city_line_of_fire(const KsCity* city, vec3 origin, vec3 delta) {
  f32 f = 1.0f;
  for (u32 i = 0; i < city->block_count && i < 64; i++) {
    if (block_is_breached_gate(city, i)) continue;
    f = ray_box_limit(&city->blocks[i], origin, delta, f);
  }
  return f;
}

f32 span_segment_fraction(vec3 origin, vec3 delta) {
  if (fabsf(origin.z + 115.0f) > fabsf(delta.z) + 11.0f) return 1.0f;
  if (minf(origin.y, origin.y + delta.y) > 17.0f) return 1.0f;
  // The deck and its two ramps, each a box in a frame sheared so that the ramp's slope of
  // 0.3 m per metre becomes level.
  f32 f = 1.0f;
  for (int i = -1; i <= 1; i++) {
    Collider c;
    std::memset(&c, 0, sizeof(c));
    c.type = ColliderType_Box;
    c.box.center = PhysicsVec3{15.0f + 110.0f * (f32)i, 14.0f, -115.0f};
    c.box.half_size = PhysicsVec3{i == 0 ? 85.8f : 25.8f, 2.15f, 10.0f};
    const f32 k = 0.3f * (f32)i;
    // The shear is linear, so a fraction found in it holds for the real ray. On the east ramp a
    // point at x 120, y 8 becomes y 8 + 0.3 * 20 = 14, the box's centre height.
    const vec3 o = vec3{origin.x, origin.y + k * (origin.x - (15.0f + 85.0f * (f32)i)), origin.z};
    const vec3 d = vec3{delta.x, delta.y + k * delta.x, delta.z};
    f = ray_box_limit(&c, o, d, f);
  }
  return f;
}

f32 city_ray_fraction(const KsCity* city, vec3 origin, vec3 delta) {
  f32 f = minf(city_line_of_fire(city, origin, delta), span_segment_fraction(origin, delta));
  const f32 y0 = origin.y, y1 = origin.y + delta.y;
  if (maxf(y0, y1) >= 10.7f && minf(y0, y1) <= 25.3f && city->overhead_count > 0) {
    for (u32 i = 0; i < city->overhead_count && i < 24; i++) {
      const BoxCollider& b = city->overhead[i].box;
      if (fabsf(b.center.x - origin.x) > fabsf(delta.x) + b.half_size.x) continue;
      if (fabsf(b.center.z - origin.z) > fabsf(delta.z) + b.half_size.z) continue;
      f = ray_box_limit(&city->overhead[i], origin, delta, f);
    }
  }
  return f;
}

f32 city_ray_fraction_wide(const KsCity* city, vec3 origin, vec3 delta, vec3 side) {
  f32 f = city_ray_fraction(city, origin, delta);
  for (int s = -1; s <= 1; s += 2) {
    // The side rays share the origin and fan out, reaching 1.4 times side only at the far end.
    f = minf(f, city_ray_fraction(city, origin, delta + side * (1.4f * (f32)s)));
  }
  // The margin is a share of the displacement, not metres: 1.1 m on a 20 m ray. Even an
  // unobstructed ray returns 0.945.
  return maxf(f - 0.055f, 0.0f);
}

vec3 span_ceiling_clamp(vec3 base, vec3* offset) {
  const f32 u0 = 0.3f * maxf(fabsf(base.x - 15.0f) - 85.0f, 0.0f);
  if (base.y >= 13.0f - u0) return *offset;
  const f32 u1 = 0.3f * maxf(fabsf(base.x + offset->x - 15.0f) - 85.0f, 0.0f);
  if (u1 >= 12.0f) return *offset;
  const f32 dz = fabsf(base.z + offset->z + 115.0f);
  if (dz >= 17.0f) return *offset;
  const f32 w = clampf((dz - 10.0f) / 7.0f, 0.0f, 1.0f);
  // Full effect within 10 m of the span's centre line, easing to none at 17 m. At 13.5 m the blend
  // is 0.5, so under the level deck a point at 12 m, 4 m over the 8 m limit, drops to 10 m.
  const f32 blend = 1.0f - w * w * (3.0f - 2.0f * w);
  const f32 excess = maxf(base.y + offset->y - maxf(8.0f - u1, 2.0f), 0.0f);
  offset->y -= blend * excess;
  return *offset;
}

u32 city_segment_clear(const KsCity* city, vec3 a, vec3 b) {
  if (!city) return 1;
  const vec3 d = b - a;
  if (dot(d, d) < 1e-6f) return 1;
  // Comparing with exactly 1.0 works because a ray that hits nothing returns its starting limit
  // untouched. Street signs are not tested here.
  if (city_line_of_fire(city, a, d) != 1.0f) return 0;
  return span_segment_fraction(a, d) == 1.0f ? 1 : 0;
}

// Tests one upright box around both points, so a diagonal move can be refused for a block beside
// its path.
u32 city_space_free(const KsCity* city, vec3 a, vec3 b) {
  const vec3 m = (a + b) * 0.5f;
  const vec3 e = vec3{fabsf(b.x - a.x) * 0.5f, fabsf(b.y - a.y) * 0.5f, fabsf(b.z - a.z) * 0.5f};
  if (fabsf(m.x) + e.x > 247.15f || fabsf(m.z) + e.z > 247.15f) return 0;
  // The body box: 0.15 m to 3.15 m above the points, grown by the vertical travel.
  const f32 cy = m.y + 1.65f, H = e.y + 1.5f;
  if (cy < H) return 0;
  const f32 ax = fabsf(m.x - 15.0f);
  // Only the ramps are handled here; the level deck is among the blocks below. The top is taken at
  // the body's inner edge and the underside at its outer edge. Standing still at x 125, the body
  // must stay out of 4.945 m to 8.055 m.
  if (fabsf(m.z + 115.0f) < e.z + 10.85f && ax + e.x > 83.15f) {
    const f32 near_u = maxf(ax - e.x - 1.85f - 85.0f, 0.0f);
    const f32 far_u = maxf(ax + e.x + 1.85f - 85.0f, 0.0f);
    if (cy - H < 15.0f - 0.3f * near_u && cy + H > 13.0f - 0.3f * far_u) return 0;
  }
  auto overlaps = [&](const BoxCollider& box) {
    return fabsf(m.x - box.center.x) < e.x + 1.85f + box.half_size.x &&
           fabsf(m.z - box.center.z) < e.z + 1.85f + box.half_size.z && fabsf(cy - box.center.y) < H + box.half_size.y;
  };
  for (u32 i = 0; i < city->block_count && i < 64; i++) {
    if (block_is_breached_gate(city, i)) continue;
    if (overlaps(city->blocks[i].box)) return 0;
  }
  for (u32 i = 0; i < city->overhead_count && i < 24; i++) {
    if (overlaps(city->overhead[i].box)) return 0;
  }
  return 1;
}
