// Convex ray queries over the engine's collider record. Every test works on the ray
// origin + t·delta and answers the entry parameter t; no allocation, no trigonometry.
#include "engine/physics/physics_query.h"

#include <immintrin.h>

#include <cmath>

#include "lib/log.h"
#include "lib/memory.h"

namespace {

// The largest finite float, so a miss fails the same test in ray_capsule that rejects an entry
// past max_fraction. The limit must stay below this value, or a miss would pass as an entry.
constexpr f32 kNoEntry = 3.4028235e38f;

inline PhysicsVec3 add(PhysicsVec3 a, PhysicsVec3 b) { return PhysicsVec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline PhysicsVec3 sub(PhysicsVec3 a, PhysicsVec3 b) { return PhysicsVec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline PhysicsVec3 scale(PhysicsVec3 a, f32 s) { return PhysicsVec3{a.x * s, a.y * s, a.z * s}; }
inline f32 dot(PhysicsVec3 a, PhysicsVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline f32 comp(PhysicsVec3 v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// Returns 1 so that a shape test can end with it directly. The zero normal tells the caller that
// no surface was crossed.
inline u32 inside_hit(PhysicsVec3 origin, PhysicsRayHit* hit) {
  hit->fraction = 0.0f;
  hit->normal = PhysicsVec3{0.0f, 0.0f, 0.0f};
  hit->point = origin;
  hit->feature = -1;
  return 1;
}

// Solves along the unit direction, so t is a distance until it is divided by L. For radius 1 at
// the origin, a ray from (-3,0,0) with delta (4,0,0) has L = 4, v = -3, ww = 0, t = 3 - 1 = 2 and
// fraction 0.5, with the normal (-1,0,0).
u32 ray_sphere(PhysicsVec3 c, f32 r, PhysicsVec3 origin, PhysicsVec3 delta, f32 max_fraction,
               PhysicsRayHit* hit) {
  const PhysicsVec3 oc = sub(origin, c);
  const f32 L = sqrtf(dot(delta, delta));
  // A zero displacement has no direction to normalise; it can only hit by starting inside, which
  // the last test decides.
  if (L != 0.0f) {
    const PhysicsVec3 u = PhysicsVec3{delta.x / L, delta.y / L, delta.z / L};
    const f32 v = dot(u, oc);
    const PhysicsVec3 w = sub(oc, scale(u, v));
    // The squared distance from the centre to the ray's line. When it exceeds the squared radius
    // the origin cannot be inside either, so the early return is complete.
    const f32 ww = dot(w, w);
    if (ww > r * r) return 0;
    const f32 t = -v - sqrtf(r * r - ww);
    if (t >= 0.0f && t <= L * max_fraction) {
      const f32 f = t / L;
      // t / L can round to just above the limit that t itself passed; the clamp keeps chained
      // queries from seeing a fraction larger than the one they gave.
      hit->fraction = f < max_fraction ? f : max_fraction;
      hit->point = add(origin, scale(u, t));
      hit->normal = PhysicsVec3{(hit->point.x - c.x) / r, (hit->point.y - c.y) / r, (hit->point.z - c.z) / r};
      hit->feature = -1;
      return 1;
    }
  }
  // Reached when the near crossing lies behind the origin or beyond the limit. The comparison is
  // strict, so a point exactly on the surface does not count as inside.
  if (dot(oc, oc) < r * r) return inside_hit(origin, hit);
  return 0;
}

// Intersects the ray with the three slabs of the box: the latest entry and the earliest exit bound
// the overlap. With half size 1 at the origin, a ray from (-3,0,0) with delta (4,0,0) enters x at
// (-1 + 3) / 4 = 0.5 and leaves at 1; y and z are parallel and contain the origin.
u32 ray_box(const BoxCollider& box, PhysicsVec3 origin, PhysicsVec3 delta, f32 max_fraction, PhysicsRayHit* hit) {
  const PhysicsVec3 e = sub(origin, box.center);
  f32 t_enter = -3.4028235e38f, t_exit = 3.4028235e38f;
  int axis = -1;
  for (int k = 0; k < 3; k++) {
    const f32 dk = comp(delta, k), ek = comp(e, k), hk = comp(box.half_size, k);
    // A ray parallel to a slab never crosses its faces, so it either lies between them or misses;
    // this also avoids dividing by zero.
    if (fabsf(dk) <= 1e-20f) {
      if (ek < -hk || ek > hk) return 0;
      continue;
    }
    const f32 t1 = (-hk - ek) / dk, t2 = (hk - ek) / dk;
    const f32 near_t = t1 < t2 ? t1 : t2, far_t = t1 < t2 ? t2 : t1;
    // The strict comparison lets the lowest axis keep the normal when the ray enters through an
    // edge or corner.
    if (near_t > t_enter) {
      t_enter = near_t;
      axis = k;
    }
    if (far_t < t_exit) t_exit = far_t;
  }
  if (t_enter > t_exit || t_exit < 0.0f) return 0;
  // Tested before the limit, because a start inside is a hit whatever max_fraction is. An origin
  // on a face and heading inwards also ends here, with the zero normal.
  if (t_enter <= 0.0f || axis < 0) return inside_hit(origin, hit);
  if (t_enter > max_fraction) return 0;
  hit->fraction = t_enter;
  hit->point = add(origin, scale(delta, t_enter));
  f32 n[3] = {0.0f, 0.0f, 0.0f};
  n[axis] = comp(delta, axis) > 0.0f ? -1.0f : 1.0f;
  hit->normal = PhysicsVec3{n[0], n[1], n[2]};
  hit->feature = -1;
  return 1;
}

// Roots of k2·t² + k1·t + k0 = 0 in the numerically stable form; the count of roots.
int solve_quadratic(f32 k2, f32 k1, f32 k0, f32* r0, f32* r1) {
  // q adds two terms of the same sign, so no digits cancel, and the second root follows from the
  // product of the roots. For 1, -3, 2: D = 1, q = 2, r0 = 2 and r1 = 1. The roots come unsorted,
  // so the caller must pick the smaller.
  if (k2 != 0.0f) {
    const f32 D = k1 * k1 - 4.0f * k2 * k0;
    if (D < 0.0f) return 0;
    const f32 q = -0.5f * (k1 + (k1 < 0.0f ? -1.0f : 1.0f) * sqrtf(D));
    // Here k1 and k0 are both zero, and k0 / q would be 0 / 0.
    if (q == 0.0f) {
      *r0 = *r1 = q / k2;
    } else {
      *r0 = q / k2;
      *r1 = k0 / q;
    }
    return 2;
  }
  if (k1 != 0.0f) {
    *r0 = *r1 = -k0 / k1;
    return 1;
  }
  if (k0 == 0.0f) {
    *r0 = *r1 = 0.0f;
    return 1;
  }
  return 0;
}

// Entry parameter of a ray into a capsule; kNoEntry when it never enters.
f32 capsule_entry(const CapsuleCollider& cap, PhysicsVec3 s, f32 l, PhysicsVec3 origin, PhysicsVec3 delta) {
  const PhysicsVec3 w = sub(origin, cap.point_a);
  const f32 m = cap.radius * cap.radius;
  const f32 along = dot(s, w);
  const f32 dv = dot(s, delta);
  // The squared distance from the axis line less the squared radius, all multiplied by l to avoid
  // a division. Positive means outside the endless cylinder; otherwise t stays 0 and only the ends
  // matter.
  const f32 outside = (dot(w, w) - m) * l - along * along;
  f32 t = 0.0f;
  if (outside > 0.0f) {
    const f32 b = dot(delta, w) * l - dv * along;
    // The ray runs parallel to the axis or away from it, and the end spheres lie within the same
    // cylinder, so neither can be reached.
    if (b >= 0.0f) return kNoEntry;
    const f32 disc = b * b - (dot(delta, delta) * l - dv * dv) * outside;
    if (disc < 0.0f) return kNoEntry;
    // The smaller root in a form without cancellation, since b is negative. For the segment
    // (0,0,0) to (0,2,0), radius 1, origin (-3,1,0) and delta (4,0,0): outside = 32, b = -48, disc
    // = 256, so t = 32 / (16 + 48) = 0.5.
    t = outside / (sqrtf(disc) - b);
  }
  // The position along the segment, scaled so that 0 is point_a and l is point_b.
  const f32 a_t = t * dv + along;
  if (a_t >= 0.0f && a_t <= l) return t;
  // Past one end of the side wall: the sphere capping that end.
  const PhysicsVec3 end = a_t < 0.0f ? cap.point_a : cap.point_b;
  const PhysicsVec3 w2 = sub(origin, end);
  const f32 c2 = dot(w2, w2) - m;
  if (c2 <= 0.0f) return 0.0f;
  f32 r0, r1;
  if (!solve_quadratic(dot(delta, delta), 2.0f * dot(w2, delta), c2, &r0, &r1)) return kNoEntry;
  // The origin is outside this sphere, so both roots share a sign; a negative smaller one means
  // the sphere lies behind.
  const f32 smaller = r0 < r1 ? r0 : r1;
  return smaller >= 0.0f ? smaller : kNoEntry;
}

u32 ray_capsule(const CapsuleCollider& cap, PhysicsVec3 origin, PhysicsVec3 delta, f32 max_fraction,
                PhysicsRayHit* hit) {
  const PhysicsVec3 s = sub(cap.point_b, cap.point_a);
  const f32 l = dot(s, s);
  // l is a squared length and a divisor below, so a nearly pointlike segment is answered as a
  // sphere at its middle.
  if (l < 2.4999998e-9f) {
    const PhysicsVec3 mid = scale(add(cap.point_a, cap.point_b), 0.5f);
    return ray_sphere(mid, cap.radius, origin, delta, max_fraction, hit);
  }
  const f32 t = capsule_entry(cap, s, l, origin, delta);
  if (t > max_fraction) return 0;
  if (t == 0.0f) return inside_hit(origin, hit);
  const PhysicsVec3 P = add(origin, scale(delta, t));
  // Finds the nearest point of the segment. The clamp puts it at an end for hits on a cap, so one
  // formula gives the normal for wall and caps alike.
  f32 k = dot(sub(P, cap.point_a), s) / l;
  k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
  const PhysicsVec3 q = add(cap.point_a, scale(s, k));
  const f32 r = cap.radius;
  hit->normal = PhysicsVec3{(P.x - q.x) / r, (P.y - q.y) / r, (P.z - q.z) / r};
  hit->point = add(q, scale(hit->normal, r));
  hit->fraction = t;
  hit->feature = -1;
  return 1;
}

// Scales the ray down instead of the planes up, which leaves t unchanged; the scale must not be
// zero. For a face with normal (1,0,0) and distance 1 at scale 2, origin (4,0,0) and delta
// (-4,0,0) become (2,0,0) and (-2,0,0), so t = 1 / 2.
u32 ray_hull(const HullCollider& hc, PhysicsVec3 origin, PhysicsVec3 delta, f32 max_fraction, PhysicsRayHit* hit) {
  const PhysicsHull* hull = hc.hull;
  const f32 s = hc.scale;
  const PhysicsVec3 o = PhysicsVec3{origin.x / s, origin.y / s, origin.z / s};
  const PhysicsVec3 d = PhysicsVec3{delta.x / s, delta.y / s, delta.z / s};
  // Starting at 0 leaves entry at -1 unless a face is crossed ahead of the origin. The exit starts
  // just above 1, so a hull entered beyond the end of the displacement misses even with a larger
  // limit.
  f32 t_enter = 0.0f, t_exit = 1.0000001f;
  i32 entry = -1;
  u32 padded = hull ? hull->padded_count : 0;
  const __m128 dx = _mm_set1_ps(d.x), dy = _mm_set1_ps(d.y), dz = _mm_set1_ps(d.z);
  const __m128 ox = _mm_set1_ps(o.x), oy = _mm_set1_ps(o.y), oz = _mm_set1_ps(o.z);
  for (u32 base = 0; base < padded; base += 4) {
    const __m128 nx = _mm_loadu_ps(hull->normal_x + base);
    const __m128 ny = _mm_loadu_ps(hull->normal_y + base);
    const __m128 nz = _mm_loadu_ps(hull->normal_z + base);
    const __m128 den4 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, dx), _mm_mul_ps(ny, dy)), _mm_mul_ps(nz, dz));
    const __m128 dot4 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, ox), _mm_mul_ps(ny, oy)), _mm_mul_ps(nz, oz));
    const __m128 num4 = _mm_sub_ps(dot4, _mm_loadu_ps(hull->distances + base));
    alignas(16) f32 den[4], num[4];
    _mm_store_ps(den, den4);
    _mm_store_ps(num, num4);
    for (u32 lane = 0; lane < 4; lane++) {
      const f32 dn = den[lane], nm = num[lane];
      // Padding lanes also land here: their zero normal gives den 0 and their huge distance a
      // negative num, so they are skipped and entry always names a real face.
      if (dn >= -1e-12f && dn <= 1e-12f) {
        if (nm > 0.0f) return 0;  // parallel to a face and outside it
        continue;
      }
      const f32 den_safe = dn > 0.0f ? (dn > 1e-12f ? dn : 1e-12f) : (dn < -1e-12f ? dn : -1e-12f);
      const f32 t = -nm / den_safe;
      if (dn > 1e-12f) {
        // A positive denominator means the ray is leaving this face's half-space, a negative one
        // that it is entering.
        if (t < t_exit) t_exit = t;
      } else if (t > t_enter) {
        t_enter = t;
        entry = (i32)(base + lane);
      }
    }
  }
  if (t_exit < t_enter || t_enter > max_fraction) return 0;
  if (t_enter <= 0.0f || entry < 0) return inside_hit(origin, hit);
  hit->fraction = t_enter;
  hit->normal = hull->normals[entry];
  hit->point = add(origin, scale(delta, t_enter));
  hit->feature = -1;
  return 1;
}

}  // namespace

u32 physics_ray_convex(const Collider* collider, PhysicsVec3 origin, PhysicsVec3 delta, f32 max_fraction,
                       PhysicsRayHit* hit) {
  switch (collider->type) {
    case ColliderType_Sphere:
      return ray_sphere(collider->sphere.center, collider->sphere.radius, origin, delta, max_fraction, hit);
    case ColliderType_Capsule:
      return ray_capsule(collider->capsule, origin, delta, max_fraction, hit);
    case ColliderType_Box:
      return ray_box(collider->box, origin, delta, max_fraction, hit);
    case ColliderType_Hull:
      return ray_hull(collider->hull, origin, delta, max_fraction, hit);
    default:
      QN_LOG_ERROR("physics", "physics_ray_convex: a sphere, capsule, box or hull target");
      return 0;
  }
}

// Copies the planes, so the caller's arrays need not outlive the call. Six faces give padded = (6
// + 3) & ~3 = 8 and one block of 32 floats: distances, then x, y and z.
const PhysicsHull* physics_hull_create(Arena* arena, const PhysicsVec3* normals, const f32* distances,
                                       u32 face_count) {
  const u32 padded = (face_count + 3u) & ~3u;
  PhysicsHull* hull = (PhysicsHull*)arena_push(arena, sizeof(PhysicsHull), 16, 1);
  PhysicsVec3* n = (PhysicsVec3*)arena_push(arena, sizeof(PhysicsVec3) * (face_count ? face_count : 1), 16, 1);
  f32* lanes = (f32*)arena_push(arena, sizeof(f32) * 4 * (padded ? padded : 4), 16, 1);
  if (!hull || !n || !lanes) {
    QN_LOG_ERROR("physics", "physics_hull_create: out of memory for % faces", face_count);
    return nullptr;
  }
  f32* dist = lanes;
  f32* nx = lanes + padded;
  f32* ny = nx + padded;
  f32* nz = ny + padded;
  for (u32 i = 0; i < padded; i++) {
    const bool face = i < face_count;
    // n has room for face_count entries only, while the loop runs on through the padding.
    if (face) n[i] = normals[i];
    dist[i] = face ? distances[i] : 3.4028235e38f;
    nx[i] = face ? normals[i].x : 0.0f;
    ny[i] = face ? normals[i].y : 0.0f;
    nz[i] = face ? normals[i].z : 0.0f;
  }
  hull->face_count = face_count;
  hull->padded_count = padded;
  hull->normals = n;
  hull->distances = dist;
  hull->normal_x = nx;
  hull->normal_y = ny;
  hull->normal_z = nz;
  return hull;
}
