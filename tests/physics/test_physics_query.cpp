// Convex ray queries: the fixed cases of each shape, the inside rule, refusal of the shapes the
// query does not answer, and random shapes against an independent ray marcher.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/physics/physics_query.h"
#include "lib/log.h"
#include "lib/memory.h"

namespace {

PhysicsVec3 V(f32 x, f32 y, f32 z) { return PhysicsVec3{x, y, z}; }

Collider make_box(PhysicsVec3 c, PhysicsVec3 h) {
  Collider col;
  // Zeroed first so that every field not set below reads as 0 instead of leftover stack bytes.
  std::memset(&col, 0, sizeof(col));
  col.type = ColliderType_Box;
  col.box.center = c;
  col.box.half_size = h;
  return col;
}

Collider make_sphere(PhysicsVec3 c, f32 r) {
  Collider col;
  std::memset(&col, 0, sizeof(col));
  col.type = ColliderType_Sphere;
  col.sphere.center = c;
  col.sphere.radius = r;
  return col;
}

// The two points are the centres of the round ends, so the solid reaches one radius past each:
// ends at y 0 and 4 with radius 1 span y -1 to 5.
Collider make_capsule(PhysicsVec3 a, PhysicsVec3 b, f32 r) {
  Collider col;
  std::memset(&col, 0, sizeof(col));
  col.type = ColliderType_Capsule;
  col.capsule.point_a = a;
  col.capsule.point_b = b;
  col.capsule.radius = r;
  return col;
}

// The collider holds a pointer to the hull, so the arena that owns the hull must outlive it. The
// scale multiplies the plane distances and leaves the normals alone.
Collider make_hull(const PhysicsHull* hull, f32 scale) {
  Collider col;
  std::memset(&col, 0, sizeof(col));
  col.type = ColliderType_Hull;
  col.hull.hull = hull;
  col.hull.scale = scale;
  return col;
}

// Each test gets its own arena, and destroying it releases every hull made in the test; hulls are
// not freed one by one.
struct ArenaFixture : ::testing::Test {
  Arena* arena = nullptr;
  void SetUp() override { arena = ARENA_CREATE(QN_MB(4), QN_KB(64)); }
  void TearDown() override { arena_destroy(arena); }

  // The unit cube as six planes.
  const PhysicsHull* cube() {
    // Each plane keeps the points whose dot product with the normal is at most the distance. The
    // order of the faces matters: the equal-entry test relies on -x being index 1 and -y index 3.
    const PhysicsVec3 n[6] = {V(1, 0, 0), V(-1, 0, 0), V(0, 1, 0), V(0, -1, 0), V(0, 0, 1), V(0, 0, -1)};
    const f32 d[6] = {1, 1, 1, 1, 1, 1};
    return physics_hull_create(arena, n, d, 6);
  }
};

using PhysicsRayTest = ArenaFixture;

TEST(PhysicsRay, BoxEntryFractionNormalAndPoint) {
  const Collider box = make_box(V(5, 0, 0), V(1, 1, 1));
  PhysicsRayHit hit;
  ASSERT_EQ(physics_ray_convex(&box, V(0, 0, 0), V(10, 0, 0), 1.0f, &hit), 1u);
  // The box spans x 4 to 6, so the ray enters after 4 of its 10 units. From the other side it
  // enters at x = 6, again after 4 units.
  EXPECT_FLOAT_EQ(hit.fraction, 0.4f);
  EXPECT_EQ(hit.normal.x, -1.0f);
  EXPECT_EQ(hit.normal.y, 0.0f);
  EXPECT_EQ(hit.normal.z, 0.0f);
  EXPECT_FLOAT_EQ(hit.point.x, 4.0f);
  EXPECT_EQ(hit.point.y, 0.0f);
  EXPECT_EQ(hit.feature, -1);

  // Coming from the other side the normal flips.
  ASSERT_EQ(physics_ray_convex(&box, V(10, 0, 0), V(-10, 0, 0), 1.0f, &hit), 1u);
  EXPECT_FLOAT_EQ(hit.fraction, 0.4f);
  EXPECT_EQ(hit.normal.x, 1.0f);
}

TEST(PhysicsRay, LimitMissesAndLeavesTheHitUntouched) {
  const Collider box = make_box(V(5, 0, 0), V(1, 1, 1));
  PhysicsRayHit hit;
  // A marker value that no hit could produce, to show that a miss does not write to the result.
  hit.fraction = 7.0f;
  // A limit of 0.3 ends the ray at x = 3, short of the box face at x = 4.
  EXPECT_EQ(physics_ray_convex(&box, V(0, 0, 0), V(10, 0, 0), 0.3f, &hit), 0u);
  EXPECT_EQ(hit.fraction, 7.0f);
}

TEST(PhysicsRay, ChainingKeepsTheNearerShape) {
  const Collider boxes[2] = {make_box(V(5, 0, 0), V(1, 1, 1)), make_box(V(3, 0, 0), V(1, 1, 1))};
  // The boxes are entered at 0.4 and 0.2. Far box first, the limit shrinks to 0.4 and then 0.2;
  // near box first, the limit is already 0.2 and the far box must miss. Passing the last fraction
  // as the next limit therefore finds the nearest hit in either order.
  for (int order = 0; order < 2; order++) {
    f32 f = 1.0f;
    PhysicsRayHit hit;
    for (int i = 0; i < 2; i++) {
      if (physics_ray_convex(&boxes[(i + order) % 2], V(0, 0, 0), V(10, 0, 0), f, &hit)) f = hit.fraction;
    }
    EXPECT_FLOAT_EQ(f, 0.2f) << "order " << order;
  }
}

// With no movement along an axis there is no crossing to compute, so the origin's position alone
// decides whether the ray is within that slab.
TEST(PhysicsRay, ParallelOutsideASlabMisses) {
  const Collider box = make_box(V(5, 0, 0), V(1, 1, 1));
  PhysicsRayHit hit;
  // y = 1.5 is outside the y slab; the ray never changes y.
  EXPECT_EQ(physics_ray_convex(&box, V(0, 1.5f, 0), V(10, 0, 0), 1.0f, &hit), 0u);
  // On the slab's boundary it still counts as inside that slab.
  EXPECT_EQ(physics_ray_convex(&box, V(0, 1.0f, 0), V(10, 0, 0), 1.0f, &hit), 1u);
  // A zero displacement hits only from inside.
  EXPECT_EQ(physics_ray_convex(&box, V(0, 0, 0), V(0, 0, 0), 1.0f, &hit), 0u);
  EXPECT_EQ(physics_ray_convex(&box, V(5.5f, 0, 0), V(0, 0, 0), 1.0f, &hit), 1u);
  EXPECT_EQ(hit.fraction, 0.0f);
}

TEST_F(PhysicsRayTest, OriginInsideIsAHitAtZeroEvenWithZeroLimit) {
  const PhysicsHull* hull = cube();
  ASSERT_NE(hull, nullptr);
  struct Case {
    const char* name;
    Collider shape;
    PhysicsVec3 origin;
  };
  // The second capsule origin lies past the end of the axis, at y = 4.6, but only about 0.64 from
  // the end point, so the round cap has to count as inside. The hull origin is outside the unit
  // cube and inside the doubled one, so the inside rule must apply the scale.
  const Case cases[] = {
      {"box", make_box(V(1, 2, 3), V(2, 2, 2)), V(1.5f, 2.5f, 3.5f)},
      {"sphere", make_sphere(V(1, 2, 3), 2.0f), V(1.5f, 2.5f, 3.5f)},
      {"capsule", make_capsule(V(0, 0, 0), V(0, 4, 0), 1.0f), V(0.3f, 3.0f, 0.2f)},
      {"capsule cap", make_capsule(V(0, 0, 0), V(0, 4, 0), 1.0f), V(0.2f, 4.6f, 0.1f)},
      {"hull", make_hull(hull, 2.0f), V(1.5f, -1.5f, 0.5f)},
  };
  for (const Case& c : cases) {
    PhysicsRayHit hit;
    ASSERT_EQ(physics_ray_convex(&c.shape, c.origin, V(7, -3, 2), 0.0f, &hit), 1u) << c.name;
    EXPECT_EQ(hit.fraction, 0.0f) << c.name;
    // No surface is crossed when the ray starts inside, so the normal is zero; a caller must not
    // treat it as a unit vector.
    EXPECT_EQ(hit.normal.x, 0.0f) << c.name;
    EXPECT_EQ(hit.normal.y, 0.0f) << c.name;
    EXPECT_EQ(hit.normal.z, 0.0f) << c.name;
    // Compared exactly: the reported point must equal the origin, with no rounding from a computed
    // entry.
    EXPECT_EQ(hit.point.x, c.origin.x) << c.name;
    EXPECT_EQ(hit.point.y, c.origin.y) << c.name;
    EXPECT_EQ(hit.point.z, c.origin.z) << c.name;
    EXPECT_EQ(hit.feature, -1) << c.name;
  }
}

TEST(PhysicsRay, SphereAndCapsuleEntries) {
  PhysicsRayHit hit;
  const Collider sphere = make_sphere(V(0, 0, 10), 2.0f);
  ASSERT_EQ(physics_ray_convex(&sphere, V(0, 0, 0), V(0, 0, 20), 1.0f, &hit), 1u);
  // The near surface is at z = 8, which is 8 of 20 units. The limit of 0.39 below stops at z =
  // 7.8, just short of it.
  EXPECT_FLOAT_EQ(hit.fraction, 0.4f);
  EXPECT_FLOAT_EQ(hit.normal.z, -1.0f);
  EXPECT_FLOAT_EQ(hit.point.z, 8.0f);
  EXPECT_EQ(physics_ray_convex(&sphere, V(0, 0, 0), V(0, 0, 20), 0.39f, &hit), 0u);
  // The line passes 2.5 from the centre, more than the radius of 2.
  EXPECT_EQ(physics_ray_convex(&sphere, V(2.5f, 0, 0), V(0, 0, 20), 1.0f, &hit), 0u);
  EXPECT_EQ(physics_ray_convex(&sphere, V(0, 0, 20), V(0, 0, 20), 1.0f, &hit), 0u);  // behind

  // Side wall of a capsule along y, then its top cap.
  const Collider cap = make_capsule(V(0, 0, 0), V(0, 4, 0), 1.0f);
  ASSERT_EQ(physics_ray_convex(&cap, V(-5, 2, 0), V(10, 0, 0), 1.0f, &hit), 1u);
  // The wall facing the ray is at x = -1, 4 of 10 units from the start at x = -5.
  EXPECT_FLOAT_EQ(hit.fraction, 0.4f);
  EXPECT_FLOAT_EQ(hit.normal.x, -1.0f);
  EXPECT_FLOAT_EQ(hit.point.x, -1.0f);
  ASSERT_EQ(physics_ray_convex(&cap, V(0, 10, 0), V(0, -10, 0), 1.0f, &hit), 1u);
  // The top of the cap is at y = 5, one radius above the end point at y = 4, so the ray meets it
  // after 5 of 10 units.
  EXPECT_FLOAT_EQ(hit.fraction, 0.5f);
  EXPECT_FLOAT_EQ(hit.normal.y, 1.0f);
  EXPECT_FLOAT_EQ(hit.point.y, 5.0f);
  // Parallel to the axis outside the cylinder never enters.
  EXPECT_EQ(physics_ray_convex(&cap, V(1.5f, -5, 0), V(0, 20, 0), 1.0f, &hit), 0u);
}

// An axis of zero length has no direction, and dividing by its length would give values that are
// not numbers. The capsule must answer as the sphere does.
TEST(PhysicsRay, CapsuleWithCoincidentEndsIsASphere) {
  const Collider cap = make_capsule(V(1, 2, 3), V(1, 2, 3), 1.5f);
  const Collider sphere = make_sphere(V(1, 2, 3), 1.5f);
  // The first three origins are outside the radius of 1.5; the last is about 0.22 from the centre
  // and covers the inside rule.
  const PhysicsVec3 origins[] = {V(-6, 2, 3), V(1, 9, 2.5f), V(4, 4, 4), V(1.2f, 2.1f, 3)};
  for (const PhysicsVec3& o : origins) {
    // Twice the way to the centre, so the ray passes through the centre and out the far side, and
    // each origin must give a hit.
    const PhysicsVec3 d = V((1 - o.x) * 2, (2 - o.y) * 2, (3 - o.z) * 2);
    PhysicsRayHit a, b;
    const u32 ha = physics_ray_convex(&cap, o, d, 1.0f, &a);
    const u32 hb = physics_ray_convex(&sphere, o, d, 1.0f, &b);
    ASSERT_EQ(ha, hb);
    ASSERT_EQ(ha, 1u);
    // No tolerance: both shapes have to return the same value.
    EXPECT_EQ(a.fraction, b.fraction);
    EXPECT_EQ(a.normal.x, b.normal.x);
    EXPECT_EQ(a.point.y, b.point.y);
  }
}

TEST_F(PhysicsRayTest, HullFacesAndScale) {
  const Collider hull = make_hull(cube(), 2.0f);  // the cube −2..2
  PhysicsRayHit hit;
  ASSERT_EQ(physics_ray_convex(&hull, V(-10, 0.5f, 0), V(20, 0, 0), 1.0f, &hit), 1u);
  // The scaled face is at x = -2, 8 of 20 units from the start.
  EXPECT_FLOAT_EQ(hit.fraction, 0.4f);
  EXPECT_EQ(hit.normal.x, -1.0f);  // the stored normal, not rescaled
  EXPECT_FLOAT_EQ(hit.point.x, -2.0f);
  // Parallel to a face and outside it.
  EXPECT_EQ(physics_ray_convex(&hull, V(-10, 3, 0), V(20, 0, 0), 1.0f, &hit), 0u);
  // Moving away.
  EXPECT_EQ(physics_ray_convex(&hull, V(-10, 0, 0), V(-20, 0, 0), 1.0f, &hit), 0u);
  EXPECT_EQ(physics_ray_convex(&hull, V(-10, 0, 0), V(20, 0, 0), 0.39f, &hit), 0u);

  // A hull with no faces holds every point.
  const Collider empty = make_hull(physics_hull_create(arena, nullptr, nullptr, 0), 1.0f);
  // With no planes to be outside of, any origin counts as inside, so the hit is at fraction 0.
  ASSERT_EQ(physics_ray_convex(&empty, V(100, 0, 0), V(1, 0, 0), 1.0f, &hit), 1u);
  EXPECT_EQ(hit.fraction, 0.0f);
}

TEST_F(PhysicsRayTest, EqualEntriesGoToTheLowestFace) {
  // A ray through the cube's edge enters faces 1 (−x) and 3 (−y) at the same parameter.
  const Collider hull = make_hull(cube(), 1.0f);
  PhysicsRayHit hit;
  ASSERT_EQ(physics_ray_convex(&hull, V(-3, -3, 0), V(4, 4, 0), 1.0f, &hit), 1u);
  // Both faces are reached after 2 of 4 units. The first face found must be kept on a tie; letting
  // a later equal one replace it would report the -y normal.
  EXPECT_FLOAT_EQ(hit.fraction, 0.5f);
  EXPECT_EQ(hit.normal.x, -1.0f);
  EXPECT_EQ(hit.normal.y, 0.0f);
}

// The sink is a plain function without a user pointer, so the captured lines have to live in a
// global. The test clears it before each shape.
std::vector<std::string> g_log_lines;
void capture_sink(i32 level, const char* category, const char* fmt, FormatArgs args, const char*, i32) {
  char text[256];
  format_buffer(text, sizeof text, fmt, &args);
  g_log_lines.push_back(std::to_string(level) + " " + category + " " + text);
}

TEST(PhysicsRay, RefusedShapesLogOneErrorAndMiss) {
  const u32 refused[] = {ColliderType_Triangle, ColliderType_Terrain, ColliderType_TriMesh, ColliderType_Compound};
  for (u32 type : refused) {
    // The ray would hit this box, and only the type is changed, so a miss can come from the type
    // alone. The remaining data is still a box's, so the query must refuse before it reads any
    // data of the new type.
    Collider col = make_box(V(5, 0, 0), V(1, 1, 1));
    col.type = type;
    g_log_lines.clear();
    log_set_sink(capture_sink);
    PhysicsRayHit hit;
    hit.fraction = 9.0f;
    const u32 r = physics_ray_convex(&col, V(0, 0, 0), V(10, 0, 0), 1.0f, &hit);
    // The sink is taken out before the checks, because a failing ASSERT returns at once and would
    // leave it installed for later tests.
    log_set_sink(nullptr);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(hit.fraction, 9.0f);
    ASSERT_EQ(g_log_lines.size(), 1u) << "type " << type;
    EXPECT_EQ(g_log_lines[0],
              std::to_string(LOG_ERROR) + " physics physics_ray_convex: a sphere, capsule, box or hull target");
  }
}

// Random shapes against the ray marcher in ray_oracle.py.
std::string oracle_command() {
  const std::string dir = QN_TESTS_DIR "/physics";
  // Prefers the system interpreter at its fixed path; otherwise the shell looks python3 up in
  // PATH.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return std::string(python) + " " + dir + "/ray_oracle.py";
}

// The ray covers origin to origin + delta * limit. Fractions are measured along the whole delta,
// not along the limited part.
struct RandomCase {
  Collider shape;
  PhysicsVec3 origin, delta;
  f32 limit;
};

// Kept whole: one seeded run of random shapes checked against the marcher.
TEST_F(PhysicsRayTest, RandomShapesAgreeWithARayMarcher) {
  // The fixed seed makes a failing case number repeatable with the same build. Another standard
  // library may draw other values, as the standard does not fix how distributions turn bits into
  // numbers.
  std::mt19937 rng(20251217);
  std::uniform_real_distribution<f32> pos(-3.0f, 3.0f), size(0.3f, 2.5f), far(-9.0f, 9.0f), lim(0.3f, 1.0f);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::vector<RandomCase> cases;
  std::ostringstream in;
  // Nine significant digits are enough to read a 32-bit float back unchanged, so the marcher works
  // on the same shapes as the query. The per-shape stream needs the same setting.
  in.precision(9);
  for (int i = 0; i < 1600; i++) {
    RandomCase c;
    // The four kinds take turns, 400 cases each. The checking loop works the kind out again from
    // the index, so the two must agree.
    const int kind = i % 4;
    std::ostringstream shape;
    shape.precision(9);
    PhysicsVec3 aim;
    if (kind == 0) {
      c.shape = make_sphere(V(pos(rng), pos(rng), pos(rng)), size(rng));
      const SphereCollider& s = c.shape.sphere;
      shape << "S " << s.center.x << " " << s.center.y << " " << s.center.z << " " << s.radius;
      aim = s.center;
    } else if (kind == 1) {
      const PhysicsVec3 a = V(pos(rng), pos(rng), pos(rng));
      // Every fourth capsule has coincident ends, to cover the zero-length axis.
      const PhysicsVec3 b = (i % 16 == 1) ? a : V(pos(rng), pos(rng), pos(rng));
      c.shape = make_capsule(a, b, size(rng) * 0.6f);
      const CapsuleCollider& s = c.shape.capsule;
      shape << "C " << a.x << " " << a.y << " " << a.z << " " << s.radius << " " << b.x << " " << b.y << " " << b.z;
      aim = V((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
    } else if (kind == 2) {
      c.shape = make_box(V(pos(rng), pos(rng), pos(rng)), V(size(rng), size(rng), size(rng)));
      const BoxCollider& s = c.shape.box;
      shape << "B " << s.center.x << " " << s.center.y << " " << s.center.z << " " << s.half_size.x << " "
            << s.half_size.y << " " << s.half_size.z;
      aim = s.center;
    } else {
      // A random convex polytope around the origin: 5 to 14 unit normals at distances 0.5..2.
      const u32 faces = 5 + (u32)(i / 4) % 10;
      std::vector<PhysicsVec3> n(faces);
      std::vector<f32> d(faces);
      for (u32 f = 0; f < faces; f++) {
        PhysicsVec3 v;
        f32 len;
        // Draws again until the length is between 0.2 and 1. Keeping only points within the unit
        // ball avoids favouring the cube's corners, and the lower bound keeps the division below
        // away from tiny lengths.
        do {
          v = V(unit(rng), unit(rng), unit(rng));
          len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        } while (len < 0.2f || len > 1.0f);
        n[f] = V(v.x / len, v.y / len, v.z / len);
        // The draw of -1 to 1 becomes 0.5 to 2. As the distance is always positive, the origin is
        // inside the hull whatever the normals are, which is why the aim can be the origin.
        d[f] = 0.5f + 0.75f * (unit(rng) + 1.0f);
      }
      const PhysicsHull* hull = physics_hull_create(arena, n.data(), d.data(), faces);
      ASSERT_NE(hull, nullptr);
      c.shape = make_hull(hull, 0.5f + (unit(rng) + 1.0f));
      shape << "H " << c.shape.hull.scale << " " << faces;
      // The distances are written unscaled, after the scale and the face count, so the marcher has
      // to apply the scale itself.
      for (u32 f = 0; f < faces; f++) shape << " " << n[f].x << " " << n[f].y << " " << n[f].z << " " << d[f];
      aim = V(0, 0, 0);
    }
    c.origin = V(far(rng), far(rng), far(rng));
    if (i % 3 == 2) {
      c.delta = V(far(rng) * 2, far(rng) * 2, far(rng) * 2);  // anywhere
    } else {
      // Towards the shape, slightly off its centre, overshooting or falling short.
      const f32 k = 0.6f + 1.2f * (unit(rng) + 1.0f) * 0.5f;
      c.delta = V((aim.x + unit(rng) - c.origin.x) * k, (aim.y + unit(rng) - c.origin.y) * k,
                  (aim.z + unit(rng) - c.origin.z) * k);
    }
    // This gives 64 cases, 16 of each kind since 25 and 4 share no factor. The delta was computed
    // from the earlier origin and stays, so the ray still has a direction.
    if (i % 25 == 7) c.origin = aim;  // inside
    c.limit = lim(rng);
    in << shape.str() << " " << c.origin.x << " " << c.origin.y << " " << c.origin.z << " " << c.delta.x << " "
       << c.delta.y << " " << c.delta.z << " " << c.limit << "\n";
    cases.push_back(c);
  }

  // A writable array, because mkstemp puts the final name into it.
  char path[] = "/tmp/qn_ray_casesXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = in.str();
  ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
  close(fd);
  // A popen pipe runs one way, so the cases go in through a file and only the answers come back
  // through the pipe. The file must exist until pclose has waited for the process.
  FILE* pipe = popen((oracle_command() + " < " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> answers;
  char line[512];
  while (fgets(line, sizeof line, pipe)) answers.emplace_back(line);
  const int status = pclose(pipe);
  // Removed before the status check, so a marcher that fails leaves no file behind.
  unlink(path);
  ASSERT_EQ(status, 0) << "the ray marcher did not run: " << oracle_command();
  // Answers are matched to cases by position, so one line missing or extra would shift all that
  // follow.
  ASSERT_EQ(answers.size(), cases.size());

  int hits[4] = {}, misses[4] = {}, skipped = 0, normals_checked = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    const RandomCase& c = cases[i];
    std::istringstream a(answers[i]);
    std::string verdict;
    a >> verdict;
    // The marcher gives no verdict for these; the cap at the end keeps them from hiding a real
    // disagreement.
    if (verdict == "skip") {
      skipped++;
      continue;
    }
    PhysicsRayHit hit;
    const u32 got = physics_ray_convex(&c.shape, c.origin, c.delta, c.limit, &hit);
    const int kind = (int)(i % 4);
    if (verdict == "miss") {
      misses[kind]++;
      EXPECT_EQ(got, 0u) << "case " << i << ": " << answers[i] << " got fraction " << hit.fraction;
      continue;
    }
    hits[kind]++;
    f32 f, nx, ny, nz;
    int edge;
    a >> f >> nx >> ny >> nz >> edge;
    ASSERT_EQ(got, 1u) << "case " << i << ": expected a hit at " << f;
    EXPECT_NEAR(hit.fraction, f, 1e-4f) << "case " << i;
    // The reported point is checked against the one computed from the reported fraction, so the
    // two outputs must agree with each other.
    const PhysicsVec3 p = V(c.origin.x + c.delta.x * hit.fraction, c.origin.y + c.delta.y * hit.fraction,
                            c.origin.z + c.delta.z * hit.fraction);
    EXPECT_NEAR(hit.point.x, p.x, 1e-3f) << "case " << i;
    EXPECT_NEAR(hit.point.z, p.z, 1e-3f) << "case " << i;
    // A fraction of 0 means the origin was inside, where the normal is zero, and cases flagged by
    // the marcher are left out. For unit normals a dot product above 0.999 means they are within
    // about 2.5 degrees.
    if (f > 0.0f && !edge) {
      normals_checked++;
      EXPECT_GT(hit.normal.x * nx + hit.normal.y * ny + hit.normal.z * nz, 0.999f) << "case " << i;
    }
  }
  // Guards against a run that proves little: each kind needs more than 60 hits and 30 misses among
  // its 400 cases.
  for (int k = 0; k < 4; k++) {
    EXPECT_GT(hits[k], 60) << "shape kind " << k;
    EXPECT_GT(misses[k], 30) << "shape kind " << k;
  }
  // With 1600 cases, at most 79 may be skipped.
  EXPECT_LT(skipped, (int)cases.size() / 20);
  EXPECT_GT(normals_checked, 250);
}

}  // namespace
