// The renderer's tables at their capacity on lavapipe: a full table refuses the one instance
// (handle 0) with one logged line until it has room again, leaves nothing of it behind, and the
// renderer draws on; the use report follows what is in use and the most at once.
#include <string>
#include <vector>

#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

struct RendererCapacity : GpuTest {
  RendererPipelineDesc pipe = host_pipeline();
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  RendererState* make(RendererInitDesc d) {
    d.main_pipeline = &pipe;
    return renderer_init(&d);
  }
};

// A model of `meshes` meshes of `submeshes` boxes each, drawn with `material`; with `skeleton`
// an instance owns a palette of 4 bones.
u64 boxes_model(RendererState* r, u64 material, u32 meshes, u32 submeshes, b32 skeleton) {
  const f32 box[6] = {-1, -1, -1, 1, 1, 1};
  std::vector<u64> subs(meshes * submeshes);
  for (u64& s : subs) {
    RendererSubmesh sm = {};
    sm.index_count = 36;
    memcpy(sm.box, box, sizeof box);
    sm.uv_extent[0] = sm.uv_extent[1] = 1.0f;
    sm.material = material;
    s = renderer_add_submesh(r, &sm);
  }
  std::vector<RendererMesh> mesh(meshes);
  for (u32 m = 0; m < meshes; m++) {
    mesh[m].submesh_count = submeshes;
    mesh[m].submeshes = subs.data() + m * submeshes;
    mesh[m].node_index = -1;
    mesh[m].skinned = skeleton;
  }
  RendererModel model = {};
  model.mesh_count = meshes;
  model.meshes = mesh.data();
  memcpy(model.box, box, sizeof box);
  model.has_skeleton = skeleton;
  model.bone_count = skeleton ? 4 : 0;
  return renderer_add_model(r, &model);
}

// What a refused instance must leave as it was.
struct Held {
  u32 models, submeshes, transforms, skinned, table_free, palette_free;
  bool operator==(const Held&) const = default;
};
Held held(const RendererState* r) {
  return Held{r->model_instances.count,        r->submesh_instances.count,    r->use.transforms,
              r->use.skinned_instances,        r->instance_table_oa.free_storage, r->palette_oa.free_storage};
}

TEST_F(RendererCapacity, AFullTableRefusesTheInstanceOnceAndTakesTheNextAfterADestroy) {
  struct Case {
    const char* table;
    RendererInitDesc desc;
    u32 meshes, submeshes;
    b32 skeleton;
    u32 fits;  // instances made before the first refusal
    const char* line;
  } cases[] = {
      {"model instances", {.max_submesh_instances = 64, .max_model_instances = 4}, 1, 1, 0, 4,
       "renderer: model instances full (RendererInitDesc.max_model_instances 4); instance refused"},
      // The third instance makes its first submesh instance, then finds no room for the second.
      {"submesh instances", {.max_submesh_instances = 5, .max_model_instances = 16}, 1, 2, 0, 2,
       "renderer: submesh instances full (RendererInitDesc.max_submesh_instances 5); instance refused"},
      {"transform records",
       {.max_submesh_instances = 64, .max_transform_records = 3, .max_model_instances = 16}, 1, 1, 0, 3,
       "renderer: transform records full (RendererInitDesc.max_transform_records 3); instance refused"},
      // The tables hold 16 eight-byte units per submesh instance and 16 per model instance's
      // level, 128 here; an instance of ten empty meshes takes 87 (its level's record, ten mesh
      // tables of 56 bytes and ten handle lists).
      {"instance tables", {.max_submesh_instances = 4, .max_lods = 1, .max_model_instances = 4}, 10, 0, 0, 1,
       "renderer: model instance tables full; instance refused"},
      {"bone palette", {.max_bones = 8, .max_submesh_instances = 64, .max_model_instances = 16}, 1, 1, 1, 2,
       "renderer: bone palette full: 4 bones requested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    RendererState* r = make(c.desc);
    ASSERT_TRUE(r);
    const u64 model = boxes_model(r, opaque_material(r, "m", 1), c.meshes, c.submeshes, c.skeleton);
    ModelInstanceDesc d = {};
    d.model = model;
    std::vector<u64> made;
    for (u32 i = 0; i < c.fits; i++) {
      made.push_back(model_instantiate(r, &d));
      ASSERT_NE(made.back(), 0u) << i;
    }
    const Held before = held(r);
    const std::string full = logged([&] {
      for (u32 i = 0; i < 3; i++) EXPECT_EQ(model_instantiate(r, &d), 0u) << i;
    });
    EXPECT_EQ(count_in(full, c.line), 1u) << full;
    EXPECT_EQ(count_in(full, "renderer: "), 1u) << full;
    EXPECT_TRUE(held(r) == before) << "the refused instances left something made";
    draw_one_frame(r);

    // A destroy makes room for one: it is made without a word, and the next refusal is logged
    // again, since the table fitted in between.
    model_instance_destroy(r, made.back());
    const std::string again = logged([&] {
      made.back() = model_instantiate(r, &d);
      EXPECT_NE(made.back(), 0u);
    });
    EXPECT_EQ(again.find("renderer: "), std::string::npos) << again;
    EXPECT_TRUE(held(r) == before);
    const std::string next = logged([&] { EXPECT_EQ(model_instantiate(r, &d), 0u); });
    EXPECT_EQ(count_in(next, c.line), 1u) << next;
    draw_one_frame(r);
    renderer_shutdown(r);
  }
}

// A level of detail that no longer fits is refused alone: the instance keeps the rows it had.
TEST_F(RendererCapacity, ARefusedLevelOfDetailLeavesTheInstanceWhole) {
  RendererState* r = make({.max_submesh_instances = 3, .max_model_instances = 4});
  ASSERT_TRUE(r);
  const u64 mat = opaque_material(r, "m", 1);
  ModelInstanceDesc d = {};
  d.model = boxes_model(r, mat, 1, 2, 0);
  const u64 h = model_instantiate(r, &d);
  ASSERT_NE(h, 0u);
  const Held before = held(r);
  const std::string log = logged([&] { add_lod(r, h, d.model, 0.1f); });
  EXPECT_EQ(count_in(log, "renderer: submesh instances full"), 1u) << log;
  EXPECT_TRUE(held(r) == before);
  EXPECT_EQ(renderer_get_model_instance(r, h)->lod_count, 1u);
  add_lod(r, h, boxes_model(r, mat, 1, 1, 0), 0.1f);
  EXPECT_EQ(renderer_get_model_instance(r, h)->lod_count, 2u);
  model_instance_destroy(r, h);
  EXPECT_EQ(r->submesh_instances.count, 0u);
  EXPECT_EQ(r->use.transforms, 0u);
  renderer_shutdown(r);
}

// The use report: counts as they are, the most at once since creation, the capacities made.
TEST_F(RendererCapacity, UseReportFollowsTheTablesAndKeepsTheirHighWater) {
  RendererState* r =
      make({.max_lights = 8, .max_submesh_instances = 32, .max_transparent_instances = 16, .max_model_instances = 8});
  ASSERT_TRUE(r);
  const u64 opaque = opaque_material(r, "opaque", 1);
  const u64 clear = transparent_material(r, "clear", 0);
  ModelInstanceDesc d = {};
  d.model = boxes_model(r, opaque, 1, 1, 0);
  ModelInstanceDesc t = {};
  t.model = boxes_model(r, clear, 1, 1, 0);
  ModelInstanceDesc s = {};
  s.model = boxes_model(r, opaque, 1, 1, 1);
  std::vector<u64> h = {model_instantiate(r, &d), model_instantiate(r, &d), model_instantiate(r, &t),
                        model_instantiate(r, &s)};
  for (u64 x : h) ASSERT_NE(x, 0u);
  RendererLocalLightDesc light = {};
  light.radius = 1.0f;
  for (u32 i = 0; i < 3; i++) ASSERT_NE(renderer_create_local_light(r, &light), 0u);
  draw_one_frame(r);
  RendererCapacityUse u;
  renderer_capacity_use(r, &u);
  const RendererTableUse* tables[] = {&u.model_instances, &u.skinned_instances, &u.submesh_instances,
                                      &u.visible_instances, &u.transforms, &u.lights, &u.transparent_draws};
  const RendererTableUse want[] = {{4, 4, 8}, {1, 1, 8}, {4, 4, 32}, {3, 3, 32}, {4, 4, 32}, {3, 3, 8}, {1, 1, 16}};
  for (u32 i = 0; i < 7; i++) {
    EXPECT_EQ(tables[i]->used, want[i].used) << i;
    EXPECT_EQ(tables[i]->high_water, want[i].high_water) << i;
    EXPECT_EQ(tables[i]->capacity, want[i].capacity) << i;
  }
  // Fewer in use: the counts follow, the high water stays.
  model_instance_destroy(r, h[3]);
  model_instance_set_visible(r, h[0], 0);
  model_instance_set_visible(r, h[2], 0);
  draw_one_frame(r);
  renderer_capacity_use(r, &u);
  EXPECT_EQ(u.model_instances.used, 3u);
  EXPECT_EQ(u.model_instances.high_water, 4u);
  EXPECT_EQ(u.skinned_instances.used, 0u);
  EXPECT_EQ(u.skinned_instances.high_water, 1u);
  EXPECT_EQ(u.transforms.used, 3u);
  EXPECT_EQ(u.visible_instances.used, 1u);
  EXPECT_EQ(u.visible_instances.high_water, 3u);
  EXPECT_EQ(u.transparent_draws.used, 0u);
  EXPECT_EQ(u.transparent_draws.high_water, 1u);
  renderer_shutdown(r);
}

}  // namespace
