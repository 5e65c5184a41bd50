// The cooker's shape library: flat-shaded low-poly solids (bevelled boxes, lathed solids for
// cylinders, cones, capsules and spheres, extruded profiles) added into one growing mesh. Every
// face gets its own corners, so a face's normal is the normal of its plane.
#pragma once

#include <vector>

#include "base/base.h"

namespace cook {

struct V3 {
  f32 x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }

struct Colour {
  f32 r, g, b, a;
};

// A rotation as three orthonormal axes: local x, y, z in model space.
struct Basis {
  V3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
};
Basis basis_yaw(f32 radians);
Basis basis_pitch(f32 radians);  // about x
Basis basis_roll(f32 radians);   // about z
Basis basis_mul(const Basis& outer, const Basis& inner);

struct ShapeMesh {
  std::vector<f32> positions, normals, colors;  // 3, 3 and 4 per vertex
  std::vector<u32> indices;
  u32 vertex_count() const { return (u32)(positions.size() / 3); }
  u32 triangle_count() const { return (u32)(indices.size() / 3); }
};

// One triangle, turned so that its normal points away from `inside` (a point in the solid).
void add_triangle(ShapeMesh& m, V3 a, V3 b, V3 c, V3 inside, Colour colour);
void add_quad(ShapeMesh& m, V3 a, V3 b, V3 c, V3 d, V3 inside, Colour colour);

// A box of the given half sizes about its centre, turned by the basis. A bevel above zero cuts
// every edge and corner by that much (clamped to the smallest half size).
void add_box(ShapeMesh& m, V3 centre, V3 half, Colour colour, f32 bevel = 0.0f, const Basis& turn = Basis{});

// A solid of revolution about the segment from a to b: profile points {t, r} with t running 0..1
// along the segment and r the radius there (0 closes the end in a point). Ends whose radius is
// above zero get flat caps.
struct LathePoint {
  f32 t, r;
};
void add_lathe(ShapeMesh& m, V3 a, V3 b, const std::vector<LathePoint>& profile, u32 segments, Colour colour,
               f32 squash = 1.0f);

// Shorthands over the lathe.
void add_cylinder(ShapeMesh& m, V3 a, V3 b, f32 radius, u32 segments, Colour colour);
void add_cone(ShapeMesh& m, V3 base, V3 tip, f32 radius, u32 segments, Colour colour);
void add_frustum(ShapeMesh& m, V3 a, V3 b, f32 radius_a, f32 radius_b, u32 segments, Colour colour);
// A capsule whose end caps are half spheres; the segment ends are the caps' centres.
void add_capsule(ShapeMesh& m, V3 a, V3 b, f32 radius, u32 segments, Colour colour);
// An ellipsoid with the given radii along the basis axes.
void add_ellipsoid(ShapeMesh& m, V3 centre, V3 radii, u32 segments, Colour colour, const Basis& turn = Basis{});

// A convex profile (points in the x-y plane, any winding) extruded along z from -depth/2 to
// +depth/2, then turned and moved.
struct P2 {
  f32 x, y;
};
void add_extrusion(ShapeMesh& m, const std::vector<P2>& profile, f32 depth, V3 centre, Colour colour,
                   const Basis& turn = Basis{});

// Bounds of the mesh; zeros when it is empty.
void shape_bounds(const ShapeMesh& m, f32 lo[3], f32 hi[3]);

}  // namespace cook
