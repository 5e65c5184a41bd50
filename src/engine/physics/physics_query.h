// Convex ray queries: where a ray (an origin plus a displacement) first enters a sphere,
// capsule, axis-aligned box or convex hull. Answers are fractions of the displacement, so
// callers chain one query over many shapes by passing the best fraction so far as the limit.
#pragma once

#include "base/base.h"

struct Arena;

// Three floats, laid out like every other engine vector (x, y, z).
struct PhysicsVec3 {
  f32 x, y, z;
};

enum ColliderType : u32 {
  ColliderType_Sphere = 0,
  ColliderType_Capsule = 1,
  ColliderType_Box = 2,
  ColliderType_Triangle = 3,
  ColliderType_Terrain = 4,
  ColliderType_TriMesh = 5,
  ColliderType_Hull = 6,
  ColliderType_Compound = 7,
};

struct SphereCollider {
  PhysicsVec3 center;
  f32 radius;
};

// The segment point_a..point_b swollen by radius.
struct CapsuleCollider {
  PhysicsVec3 point_a;
  f32 radius;
  PhysicsVec3 point_b;
};

// Axis-aligned.
struct BoxCollider {
  PhysicsVec3 center;
  PhysicsVec3 half_size;
};

struct TriangleCollider {
  PhysicsVec3 a, b, c;
};

// A convex hull as planes: a point p is inside when normal · p ≤ distance for every face.
// The normals are kept twice: per face, and as three padded arrays (all x, all y, all z)
// so that four faces are tested at a time. Padding lanes have zero normals and the largest
// float as distance, so they never limit a ray.
struct PhysicsHull {
  u32 face_count;
  u32 padded_count;  // face_count rounded up to a multiple of four
  const PhysicsVec3* normals;
  const f32* distances;  // padded_count entries
  const f32* normal_x;   // padded_count entries each
  const f32* normal_y;
  const f32* normal_z;
};

// A hull placed at the world origin, scaled uniformly.
struct HullCollider {
  const PhysicsHull* hull;
  f32 scale;
};

// The engine's shape record: a type and the variant it selects. Unused bytes stay zero.
struct Collider {
  u32 type;  // ColliderType
  union {
    SphereCollider sphere;
    CapsuleCollider capsule;
    BoxCollider box;
    TriangleCollider triangle;
    HullCollider hull;
  };
};

struct PhysicsRayHit {
  f32 fraction;        // along the displacement; 0 at the origin
  PhysicsVec3 normal;  // zero when the origin starts inside
  PhysicsVec3 point;   // the origin itself when it starts inside
  i32 feature;         // sub-shape index; −1 for convex shapes
};

// 1 when the ray origin + t·delta, 0 ≤ t ≤ max_fraction, meets the shape (hit filled), else 0
// (hit untouched). An origin inside the shape is a hit at fraction 0 whatever the limit.
// Only spheres, capsules, boxes and hulls are answered; other types log an error and miss.
u32 physics_ray_convex(const Collider* collider, PhysicsVec3 origin, PhysicsVec3 delta, f32 max_fraction,
                       PhysicsRayHit* hit);

// Builds a hull record in the arena from face planes (outward unit normals, distances).
// Null when the arena is out of memory.
const PhysicsHull* physics_hull_create(Arena* arena, const PhysicsVec3* normals, const f32* distances,
                                       u32 face_count);
