// The cooked models against the numbers they were built from: the frame's legs from the leg
// solver's reach, the hunters' and the Behemoth's sizes, the city from city_build; and the far
// variants as real levels of detail.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cook/cook_models.h"
#include "cook_fixture.h"
#include "dunmorvale/world/city.h"
#include "engine/assets/asset_blobs.h"

namespace {

struct Box {
  float lo[3], hi[3];
  u32 triangles;
};

Box cooked_box(const std::string& name) {
  const auto bytes = read_whole_file<std::vector<u8>>(cooked_tree().root + "/" + cook::cooked_model_path(name));
  Box b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}, 0};
  if (bytes.size() < sizeof(ModelBlobAsset)) return b;
  const ModelBlobAsset* m = (const ModelBlobAsset*)bytes.data();
  u32 mesh_count = 0;
  const MeshBlobAsset* meshes = blob_array<MeshBlobAsset>(&m->meshes, "MeshBlobAsset", &mesh_count);
  for (u32 i = 0; i < mesh_count; ++i) {
    u32 n = 0;
    const SubMeshBlobAsset* subs = blob_array<SubMeshBlobAsset>(&meshes[i].submeshes, "SubMeshBlobAsset", &n);
    for (u32 s = 0; s < n; ++s) {
      for (int c = 0; c < 3; ++c) {
        b.lo[c] = std::fmin(b.lo[c], subs[s].aabb_min[c]);
        b.hi[c] = std::fmax(b.hi[c], subs[s].aabb_max[c]);
      }
      b.triangles += subs[s].index_count / 3;
    }
  }
  return b;
}

}  // namespace

// Sizes the game uses, written here from its code: the leg solver reaches with a 3.0 m thigh
// and a 3.28 m shin; the stalker is posed at 1.22 times the ripper's 3.2 m body; the Behemoth's
// stomp tests a 12 m tall volume.
TEST(CookModels, BoundingBoxesMatchTheGamesDimensions) {
  ASSERT_TRUE(cooked_tree().error.empty()) << cooked_tree().error;
  struct Case {
    const char* model;
    int axis;
    float size;
  };
  const Case cases[] = {
      {"thigh", 1, 3.0f},          {"left_thigh", 1, 3.0f},   {"phantom_thigh", 1, 3.0f},
      {"ronin_left_thigh", 1, 3.0f}, {"shin", 1, 3.28f},      {"left_shin", 1, 3.28f},
      {"phantom_shin", 1, 3.28f},  {"ronin_shin", 1, 3.28f},  {"ripper", 2, 3.2f},
      {"ripper_far", 2, 3.2f},     {"hunter_ripper", 2, 3.2f}, {"stalker", 2, 3.2f * 1.22f},
      {"behemoth", 1, 12.0f},
  };
  for (const Case& c : cases) {
    const Box b = cooked_box(c.model);
    const float got = b.hi[c.axis] - b.lo[c.axis];
    EXPECT_NEAR(got, c.size, c.size * 0.01f) << c.model << " along axis " << c.axis;
  }
}

TEST(CookModels, TheCityIsTheCollisionLayout) {
  static KsCity city;
  city_build(&city);
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  auto take = [&](const BoxCollider& b) {
    const float c[3] = {b.center.x, b.center.y, b.center.z}, h[3] = {b.half_size.x, b.half_size.y, b.half_size.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], c[k] - h[k]);
      hi[k] = std::fmax(hi[k], c[k] + h[k]);
    }
  };
  for (u32 i = 0; i < city.block_count; ++i) take(city.blocks[i].box);
  for (u32 i = 0; i < city.overhead_count; ++i) take(city.overhead[i].box);
  const Box b = cooked_box("last_city");
  for (int k : {0, 2}) {
    EXPECT_NEAR(b.lo[k], lo[k], (hi[k] - lo[k]) * 0.01f) << "axis " << k;
    EXPECT_NEAR(b.hi[k], hi[k], (hi[k] - lo[k]) * 0.01f) << "axis " << k;
  }
  EXPECT_NEAR(b.hi[1], hi[1], hi[1] * 0.01f) << "the tallest block";
  EXPECT_NEAR(b.lo[1], -0.5f, 0.01f) << "the street slab lies under the ground";
  // Every block is drawn: the city has at least its blocks' and signs' 12 triangles each.
  EXPECT_GE(b.triangles, 12u * (city.block_count + city.overhead_count));
}

TEST(CookModels, FarVariantsHaveLessThanHalfTheTriangles) {
  u32 pairs = 0;
  for (const std::string& name : cook::cooked_model_names()) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, "_far") != 0) continue;
    const std::string near = name.substr(0, name.size() - 4);
    const Box n = cooked_box(near), f = cooked_box(name);
    EXPECT_GT(f.triangles, 0u) << name;
    EXPECT_LT(2 * f.triangles, n.triangles) << name << " against " << near;
    // Both levels cover the same space.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.hi[k] - f.lo[k], n.hi[k] - n.lo[k], 0.1f * (n.hi[k] - n.lo[k]) + 0.05f);
    ++pairs;
  }
  EXPECT_EQ(pairs, 8u);
}

TEST(CookModels, FacesPointOutOfTheirSolids) {
  // A bevelled box and a capsule about the same centre: every face normal points away from it,
  // and the triangle's winding agrees with its normal.
  cook::ShapeMesh m;
  const float centre[3] = {1, 2, 3};
  cook::add_box(m, {1, 2, 3}, {1, 2, 0.5f}, {1, 1, 1, 1}, 0.2f);
  const u32 box_triangles = m.triangle_count();
  EXPECT_EQ(box_triangles, 44u) << "6 faces, 12 edge strips, 8 corners";
  cook::add_capsule(m, {1, 1, 3}, {1, 3, 3}, 0.4f, 8, {1, 1, 1, 1});
  for (u32 t = 0; t < m.triangle_count(); ++t) {
    const float* p[3];
    for (int k = 0; k < 3; ++k) p[k] = &m.positions[3 * m.indices[3 * t + k]];
    const float* n = &m.normals[3 * m.indices[3 * t]];
    const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const float cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    EXPECT_GT(cr[0] * n[0] + cr[1] * n[1] + cr[2] * n[2], 0.0f) << "triangle " << t;
    float out = 0;
    for (int k = 0; k < 3; ++k) out += n[k] * ((p[0][k] + p[1][k] + p[2][k]) / 3 - centre[k]);
    EXPECT_GT(out, 0.0f) << "triangle " << t;
  }
  float lo[3], hi[3];
  cook::shape_bounds(m, lo, hi);
  EXPECT_FLOAT_EQ(hi[1], 4.0f);
  EXPECT_FLOAT_EQ(lo[2], 2.5f);
  EXPECT_NEAR(hi[0], 2.0f, 1e-6f);
}
