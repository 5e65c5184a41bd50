/*
 * Builds flat-shaded, coloured triangle meshes from simple solids. Every surface ends in
 * add_triangle, which gives each triangle its own three vertices and one normal and turns it to
 * face away from an interior point supplied by the shape. Shape code can therefore list corners in
 * either winding, but its interior point has to lie behind every face. Cylinders, cones, frustums
 * and capsules are profiles handed to add_lathe, and calls append to the mesh, so shapes can be
 * combined in one.
 */
#include "cook/shapes.h"

#include <math.h>

#include "lib/scalar.h"

namespace cook {
namespace {

V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
f32 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 length(V3 a) { return sqrtf(dot(a, a)); }
V3 normalised(V3 a) {
  const f32 l = length(a);
  // A zero vector has no direction, so it yields +Y instead of dividing by zero.
  return l > 0.0f ? a * (1.0f / l) : V3{0, 1, 0};
}
// The basis vectors are where the X, Y and Z axes end up, so this goes from local to turned space.
V3 turned(const Basis& t, V3 p) { return t.x * p.x + t.y * p.y + t.z * p.z; }

void push_vertex(ShapeMesh& m, V3 p, V3 n, Colour c) {
  m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
  m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
  m.colors.insert(m.colors.end(), {c.r, c.g, c.b, c.a});
}

// Two unit vectors across the axis, chosen from the axis alone so that equal inputs give equal
// rings.
void across(V3 axis, V3* u, V3* v) {
  // The helper must not be nearly parallel to the axis, or the cross product would shrink towards
  // zero; steep axes therefore switch from Y to X.
  const V3 helper = fabsf(axis.y) < 0.9f ? V3{0, 1, 0} : V3{1, 0, 0};
  *u = normalised(cross(helper, axis));
  *v = normalised(cross(axis, *u));
}

}  // namespace

// A positive quarter turn takes +Z to +X. The Y axis keeps the value Basis starts with.
Basis basis_yaw(f32 a) {
  Basis b;
  b.x = {cosf(a), 0, -sinf(a)};
  b.z = {sinf(a), 0, cosf(a)};
  return b;
}

// A positive quarter turn takes +Y to +Z.
Basis basis_pitch(f32 a) {
  Basis b;
  b.y = {0, cosf(a), sinf(a)};
  b.z = {0, -sinf(a), cosf(a)};
  return b;
}

// A positive quarter turn takes +X to +Y.
Basis basis_roll(f32 a) {
  Basis b;
  b.x = {cosf(a), sinf(a), 0};
  b.y = {-sinf(a), cosf(a), 0};
  return b;
}

// Turning by the result equals turning by inner first and then by outer, so the argument order
// matters.
Basis basis_mul(const Basis& outer, const Basis& inner) {
  Basis r;
  r.x = turned(outer, inner.x);
  r.y = turned(outer, inner.y);
  r.z = turned(outer, inner.z);
  return r;
}

void add_triangle(ShapeMesh& m, V3 a, V3 b, V3 c, V3 inside, Colour colour) {
  V3 n = cross(b - a, c - a);
  // The cross product's length is twice the area. Dropping slivers here lets the shapes pass
  // collapsed corners without checking for them.
  if (length(n) < 1e-12f) return;  // a sliver adds nothing to draw
  n = normalised(n);
  const V3 centre = (a + b + c) * (1.0f / 3.0f);
  // Swapping b and c reverses the winding, and negating n keeps the normal in step with it.
  if (dot(n, centre - inside) < 0.0f) {
    const V3 t = b;
    b = c;
    c = t;
    n = n * -1.0f;
  }
  // Taken before the pushes, so it is the number of the first new vertex.
  const u32 base = m.vertex_count();
  push_vertex(m, a, n, colour);
  push_vertex(m, b, n, colour);
  push_vertex(m, c, n, colour);
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
}

// Corners must run around the outline, because the split is along a to c. Each half is turned and
// tested for size separately.
void add_quad(ShapeMesh& m, V3 a, V3 b, V3 c, V3 d, V3 inside, Colour colour) {
  add_triangle(m, a, b, c, inside, colour);
  add_triangle(m, a, c, d, inside, colour);
}

void add_box(ShapeMesh& m, V3 centre, V3 half, Colour colour, f32 bevel, const Basis& turn) {
  f32 smallest = fminf(half.x, fminf(half.y, half.z));
  // Capping the bevel at 95% of the smallest half size keeps every inset face from vanishing: half
  // sizes 1, 2, 3 with bevel 5 use 0.95. A negative bevel counts as none.
  const f32 b = fmaxf(0.0f, fminf(bevel, smallest * 0.95f));
  auto at = [&](f32 x, f32 y, f32 z) { return centre + turned(turn, V3{x, y, z}); };
  const f32 h[3] = {half.x, half.y, half.z};
  // The six faces, inset by the bevel along their edges.
  for (u32 axis = 0; axis < 3; ++axis)
    for (f32 side : {-1.0f, 1.0f}) {
      const u32 u = (axis + 1) % 3, v = (axis + 2) % 3;
      V3 q[4];
      const f32 su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
      for (u32 k = 0; k < 4; ++k) {
        f32 p[3];
        p[axis] = side * h[axis];
        p[u] = su[k] * (h[u] - b);
        p[v] = sv[k] * (h[v] - b);
        q[k] = at(p[0], p[1], p[2]);
      }
      add_quad(m, q[0], q[1], q[2], q[3], centre, colour);
    }
  // Without a bevel the faces already meet, and the strips and corners would have no area.
  if (b <= 0.0f) return;
  // Twelve edge strips and eight corner triangles.
  for (u32 axis = 0; axis < 3; ++axis) {
    const u32 u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (f32 su : {-1.0f, 1.0f})
      for (f32 sv : {-1.0f, 1.0f}) {
        V3 q[4];
        for (u32 k = 0; k < 4; ++k) {
          f32 p[3];
          // Corners 0 and 3 lie on the u face and 1 and 2 on the v face, while the first two share
          // one end of the edge. That walks around the strip as add_quad needs.
          p[axis] = (k < 2 ? -1.0f : 1.0f) * (h[axis] - b);
          const bool on_u = (k == 0 || k == 3);
          p[u] = su * (on_u ? h[u] : h[u] - b);
          p[v] = sv * (on_u ? h[v] - b : h[v]);
          q[k] = at(p[0], p[1], p[2]);
        }
        add_quad(m, q[0], q[1], q[2], q[3], centre, colour);
      }
  }
  // Each corner triangle joins the nearest inset corners of the three faces that meet there. A
  // bevelled box comes to 12 + 24 + 8 = 44 triangles.
  for (f32 sx : {-1.0f, 1.0f})
    for (f32 sy : {-1.0f, 1.0f})
      for (f32 sz : {-1.0f, 1.0f})
        add_triangle(m, at(sx * h[0], sy * (h[1] - b), sz * (h[2] - b)), at(sx * (h[0] - b), sy * h[1], sz * (h[2] - b)),
                     at(sx * (h[0] - b), sy * (h[1] - b), sz * h[2]), centre, colour);
}

void add_lathe(ShapeMesh& m, V3 a, V3 b, const std::vector<LathePoint>& profile, u32 segments, Colour colour,
               f32 squash) {
  if (profile.size() < 2 || segments < 3) return;
  const V3 axis = b - a;
  V3 u, v;
  across(normalised(axis), &u, &v);
  // The point on the axis midway between the profile's ends. Triangles are faced away from it, so
  // the profile must be one whose whole surface looks outward from there.
  const V3 inside = a + axis * ((profile.front().t + profile.back().t) * 0.5f);
  auto ring = [&](const LathePoint& p, u32 j) {
    const f32 angle = 2.0f * QN_PI * (f32)j / (f32)segments;
    // t is a fraction of the distance from a to b and may lie outside 0..1, as the capsule's caps
    // do. squash narrows the ring along u only.
    return a + axis * p.t + u * (cosf(angle) * p.r * squash) + v * (sinf(angle) * p.r);
  };
  for (size_t i = 0; i + 1 < profile.size(); ++i)
    for (u32 j = 0; j < segments; ++j) {
      const V3 p0 = ring(profile[i], j), p1 = ring(profile[i], j + 1);
      const V3 q0 = ring(profile[i + 1], j), q1 = ring(profile[i + 1], j + 1);
      // A radius of zero collapses the ring to a point, so one triangle replaces the quad.
      if (profile[i].r <= 0.0f) add_triangle(m, p0, q0, q1, inside, colour);
      else if (profile[i + 1].r <= 0.0f) add_triangle(m, p0, p1, q0, inside, colour);
      else add_quad(m, p0, p1, q1, q0, inside, colour);
    }
  for (const LathePoint* end : {&profile.front(), &profile.back()}) {
    // Open ends are closed with a fan of triangles; an end that comes to a point needs none.
    if (end->r <= 0.0f) continue;
    for (u32 j = 1; j + 1 < segments; ++j) add_triangle(m, ring(*end, 0), ring(*end, j), ring(*end, j + 1), inside, colour);
  }
}

void add_cylinder(ShapeMesh& m, V3 a, V3 b, f32 radius, u32 segments, Colour colour) {
  add_lathe(m, a, b, {{0, radius}, {1, radius}}, segments, colour);
}

void add_cone(ShapeMesh& m, V3 base, V3 tip, f32 radius, u32 segments, Colour colour) {
  add_lathe(m, base, tip, {{0, radius}, {1, 0}}, segments, colour);
}

void add_frustum(ShapeMesh& m, V3 a, V3 b, f32 radius_a, f32 radius_b, u32 segments, Colour colour) {
  add_lathe(m, a, b, {{0, radius_a}, {1, radius_b}}, segments, colour);
}

void add_capsule(ShapeMesh& m, V3 a, V3 b, f32 radius, u32 segments, Colour colour) {
  const f32 len = length(b - a);
  // The profile below divides by the length, so a capsule without one is drawn as a sphere.
  if (len < 1e-6f) {
    add_ellipsoid(m, a, {radius, radius, radius}, segments, colour);
    return;
  }
  const u32 rings = segments / 4 > 1 ? segments / 4 : 1;
  std::vector<LathePoint> profile;
  for (u32 k = 0; k <= rings; ++k) {
    const f32 phi = 1.57079633f * (f32)k / (f32)rings;
    // The cap starts at its pole, a radius beyond a, and reaches full width at a. With radius 1
    // and length 4, t runs from -0.25 to 0.
    profile.push_back({-radius / len * cosf(phi), radius * sinf(phi)});
  }
  // The far cap runs from full width back to its pole. Its first ring and the near cap's last one
  // bound the straight wall.
  for (u32 k = 0; k <= rings; ++k) {
    const f32 phi = 1.57079633f * (f32)(rings - k) / (f32)rings;
    profile.push_back({1.0f + radius / len * cosf(phi), radius * sinf(phi)});
  }
  add_lathe(m, a, b, profile, segments, colour);
}

void add_ellipsoid(ShapeMesh& m, V3 centre, V3 radii, u32 segments, Colour colour, const Basis& turn) {
  // Half as many rings as segments, and at least two, so that the top and bottom rows are
  // distinct.
  const u32 rings = segments / 2 > 2 ? segments / 2 : 2;
  auto at = [&](u32 i, u32 j) {
    const f32 theta = QN_PI * (f32)i / (f32)rings;  // from the top
    const f32 phi = 2.0f * QN_PI * (f32)j / (f32)segments;
    const V3 p{radii.x * sinf(theta) * cosf(phi), radii.y * cosf(theta), radii.z * sinf(theta) * sinf(phi)};
    return centre + turned(turn, p);
  };
  for (u32 i = 0; i < rings; ++i)
    for (u32 j = 0; j < segments; ++j) {
      // Poles are chosen by row number, not by radius, because sinf of a rounded pi is not exactly
      // zero.
      if (i == 0) add_triangle(m, at(0, j), at(1, j), at(1, j + 1), centre, colour);
      else if (i + 1 == rings) add_triangle(m, at(i, j), at(i + 1, j), at(i, j + 1), centre, colour);
      else add_quad(m, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), centre, colour);
    }
}

void add_extrusion(ShapeMesh& m, const std::vector<P2>& profile, f32 depth, V3 centre, Colour colour,
                   const Basis& turn) {
  const size_t n = profile.size();
  if (n < 3) return;
  P2 mid{0, 0};
  for (const P2& p : profile) mid = {mid.x + p.x / (f32)n, mid.y + p.y / (f32)n};
  auto at = [&](const P2& p, f32 z) { return centre + turned(turn, V3{p.x, p.y, z}); };
  const f32 z = depth * 0.5f;
  // The average of the outline's points at mid-depth; the walls and both caps are faced away from
  // it.
  const V3 inside = centre + turned(turn, V3{mid.x, mid.y, 0});
  for (size_t i = 0; i < n; ++i) {
    const P2& p = profile[i];
    // The modulo joins the last point back to the first, so the outline must not repeat its
    // starting point.
    const P2& q = profile[(i + 1) % n];
    add_quad(m, at(p, -z), at(q, -z), at(q, z), at(p, z), inside, colour);
  }
  // Both caps are fans from the first point, so the whole outline has to be visible from it; any
  // convex outline qualifies.
  for (size_t i = 1; i + 1 < n; ++i) {
    add_triangle(m, at(profile[0], -z), at(profile[i], -z), at(profile[i + 1], -z), inside, colour);
    add_triangle(m, at(profile[0], z), at(profile[i], z), at(profile[i + 1], z), inside, colour);
  }
}

// An empty mesh gives a zero box instead of infinities.
void shape_bounds(const ShapeMesh& m, f32 lo[3], f32 hi[3]) {
  for (u32 c = 0; c < 3; ++c) {
    lo[c] = INFINITY;
    hi[c] = -INFINITY;
  }
  for (size_t i = 0; i < m.positions.size(); ++i) {
    lo[i % 3] = fminf(lo[i % 3], m.positions[i]);
    hi[i % 3] = fmaxf(hi[i % 3], m.positions[i]);
  }
  for (u32 c = 0; c < 3; ++c)
    if (!(lo[c] <= hi[c])) lo[c] = hi[c] = 0;
}

}  // namespace cook
