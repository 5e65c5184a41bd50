// Scene slots on a real renderer (lavapipe): instances made once and moved, the far model of a
// swarm body, hiding and showing, the swap on a kind change, and the fade materials switched
// in and restored.
#include <gtest/gtest.h>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
// The device helpers fill Vulkan records with designated first members only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "rendering/renderer_test_util.h"
#pragma GCC diagnostic pop
#include "shell_fixture.h"
#include "scene_fixture.h"

namespace {

using namespace rtest;

struct SceneOnRenderer : GpuTest {
  RendererPipelineDesc pipe = host_pipeline();
  RendererState* r = nullptr;
  GamePtr g = blank_game();
  u64 own = 0;
  u64 fade = 0;
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init(8, 8)) << error_text;
    RendererInitDesc d = {};
    d.main_pipeline = &pipe;
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    d.shadows_enabled = 1;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    own = opaque_material(r, "own", 1);
    fade = transparent_material(r, "fade", 0);
    g->renderer = r;
    g->scene_slot_count = 1397;
    g->frame_steps = 1;
    g->step_alpha = 1.0f;
    for (u32 k : {0u, 14u, 22u, 154u}) g->models[k].model = box_model(r, 0, own);
    g->occlusion_count = 12;
    for (u32 i = 0; i < 12; i++) g->occlusion_materials[i] = fade;
  }
  // Whether the instance's submesh draws with a transparent (fade) material.
  bool drawn_transparent(u64 instance) {
    ModelInstance* mi = renderer_get_model_instance(r, instance);
    return renderer_get_submesh_instance(r, mi->lods[0].meshes[0].handles[0])->flags & SUBMESH_FLAG_TRANSPARENT;
  }
};

TEST_F(SceneOnRenderer, InstancesLiveAcrossFrames) {
  model_slot_submit(SceneView(g.get()), 5, KS_MODEL_HUNTER_NEAR_FIRST, vec3{1, 2, 3}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  const u64 h = g->model_slots[5].instance;
  ASSERT_NE(h, 0u);
  ModelInstance* mi = renderer_get_model_instance(r, h);
  ASSERT_TRUE(mi);
  EXPECT_EQ(mi->lod_count, 2u);  // the swarm body and its far model
  EXPECT_EQ(mi->lods[1].model, g->models[KS_MODEL_HUNTER_NEAR_FIRST + KS_MODEL_FAR_OFFSET].model);
  EXPECT_FLOAT_EQ(mi->lods[1].switch_coverage, 0.085f);
  EXPECT_TRUE(mi->casts_shadow);
  EXPECT_FLOAT_EQ(mi->transform.position[1], 2.0f);

  // Moved, then hidden by the end of a frame without a submit, then shown again: one instance.
  occlusion_fade_update(SceneView(g.get()), &g->scene, occlusion_reads(g.get()));
  model_slot_submit(SceneView(g.get()), 5, KS_MODEL_HUNTER_NEAR_FIRST, vec3{1, 4, 3}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  EXPECT_FLOAT_EQ(mi->transform.position[1], 4.0f);
  occlusion_fade_update(SceneView(g.get()), &g->scene, occlusion_reads(g.get()));
  occlusion_fade_update(SceneView(g.get()), &g->scene, occlusion_reads(g.get()));
  EXPECT_FALSE(mi->visible);
  model_slot_submit(SceneView(g.get()), 5, KS_MODEL_HUNTER_NEAR_FIRST, vec3{1, 4, 3}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  EXPECT_TRUE(mi->visible);
  EXPECT_EQ(g->model_slots[5].instance, h);

  // Another kind replaces the instance; effect models cast no shadow and get no far model.
  model_slot_submit(SceneView(g.get()), 5, KS_MODEL_TRACER, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  EXPECT_FALSE(renderer_get_model_instance(r, h));
  ModelInstance* fx = renderer_get_model_instance(r, g->model_slots[5].instance);
  ASSERT_TRUE(fx);
  EXPECT_FALSE(fx->casts_shadow);
  EXPECT_EQ(fx->lod_count, 1u);

  // A kind whose model is not uploaded keeps the slot without an instance.
  model_slot_submit(SceneView(g.get()), 6, 1, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  EXPECT_EQ(g->model_slots[6].instance, 0u);
  EXPECT_EQ(g->model_slots[6].live, 1u);
  // Once the model is uploaded the next submit makes the instance.
  g->models[1].model = g->models[0].model;
  model_slot_submit(SceneView(g.get()), 6, 1, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  EXPECT_TRUE(renderer_get_model_instance(r, g->model_slots[6].instance));
}

// Past the renderer's 64 model instances a slot is refused: it keeps no instance, the refusal is
// logged once, the next submits do not ask again (not even once there is room), and a kind
// change asks once more.
TEST_F(SceneOnRenderer, ARefusedSlotKeepsNoInstanceAndDoesNotAskEveryFrame) {
  auto submit_all = [&](u32 kind) {
    for (u32 s = 0; s < 70; s++)
      model_slot_submit(SceneView(g.get()), s, kind, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  };
  const std::string first = logged([&] { submit_all(0); });
  EXPECT_EQ(count_in(first, "model instances full (RendererInitDesc.max_model_instances 64); instance refused"), 1u)
      << first;
  for (u32 s = 0; s < 70; s++) {
    EXPECT_EQ(g->model_slots[s].instance != 0, s < 64) << s;
    EXPECT_EQ(g->model_slots[s].live, 1u) << s;
  }
  // Frames on: the refused slots are placed without an instance and without a word.
  const std::string later = logged([&] {
    for (u32 frame = 0; frame < 3; frame++) {
      submit_all(0);
      occlusion_fade_update(SceneView(g.get()), &g->scene, occlusion_reads(g.get()));
    }
  });
  EXPECT_EQ(later.find("refused"), std::string::npos) << later;
  EXPECT_EQ(g->model_slots[69].instance, 0u);
  RendererCapacityUse use = {};
  renderer_capacity_use(r, &use);
  EXPECT_EQ(use.model_instances.used, 64u);
  // Slot 0 turns to a kind with no model and gives its instance back: slot 69 does not take
  // the room on its next submit of the same kind, only when its kind changes.
  model_slot_submit(SceneView(g.get()), 0, 1, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  EXPECT_EQ(g->model_slots[0].instance, 0u);
  model_slot_submit(SceneView(g.get()), 69, 0, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  EXPECT_EQ(g->model_slots[69].instance, 0u);
  model_slot_submit(SceneView(g.get()), 69, KS_MODEL_TRACER, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  EXPECT_NE(g->model_slots[69].instance, 0u);
}

TEST_F(SceneOnRenderer, FadeSwitchesMaterialsAndRestoresThem) {
  model_slot_submit(SceneView(g.get()), 9, 0, vec3{0, 0, 0}, quat{0, 0, 0, 1}, vec3{1, 1, 1});
  ModelSlot* s = &g->model_slots[9];
  EXPECT_FALSE(drawn_transparent(s->instance));
  occlusion_fade_apply(SceneView(g.get()), s, 1.0f);
  EXPECT_EQ(s->fade_level, 12u);
  EXPECT_TRUE(drawn_transparent(s->instance));
  occlusion_fade_apply(SceneView(g.get()), s, 0.0f);
  EXPECT_EQ(s->fade_level, 0u);
  EXPECT_FALSE(drawn_transparent(s->instance));
}

}  // namespace
