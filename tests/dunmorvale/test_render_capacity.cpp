// The renderer's capacities against the game's real cooked models: the plan made before any
// model is uploaded covers what the cooker made, and on lavapipe every scene slot live at once,
// with the street items and the city, is drawn without a refusal or a validation message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/render_capacity.h"
#include "dunmorvale/scene/world_look.h"
#include "engine/assets/asset_blobs.h"
// The device helpers fill Vulkan records with designated first members only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "rendering/renderer_test_util.h"
#pragma GCC diagnostic pop
#include "scene_fixture.h"
#include "shell_fixture.h"
#include "support/qn_test_support.h"
#include "support/test_files.h"

namespace {

using namespace rtest;

// A cooked model of the build's tree, as the asset system would hand it over.
std::vector<u8> cooked_model(const char* name) {
  return read_whole_file<std::vector<u8>>(std::string(QN_TEST_COOKED_DIR "/dunmorvale/") + name + "/" + name + ".qna");
}

// A cooked blob's shape: its submeshes over every mesh, and whether it has joints.
KsModelShape blob_shape(const std::vector<u8>& blob) {
  KsModelShape s = {};
  if (blob.size() < sizeof(ModelBlobAsset)) return s;
  const ModelBlobAsset* model = (const ModelBlobAsset*)blob.data();
  u32 meshes = 0, joints = 0;
  const MeshBlobAsset* mesh = blob_array<MeshBlobAsset>(&model->meshes, "MeshBlobAsset", &meshes);
  for (u32 m = 0; m < meshes; m++) {
    u32 n = 0;
    blob_array<SubMeshBlobAsset>(&mesh[m].submeshes, "SubMeshBlobAsset", &n);
    s.submeshes += n;
  }
  blob_array<JointBlobAsset>(&model->joints, "JointBlobAsset", &joints);
  s.skinned = joints != 0;
  return s;
}

// The street items' and the city's cooked names.
constexpr const char* kWreck = "street_wreck";
constexpr const char* kSpan = "utility_span";
constexpr const char* kCity = "last_city";

TEST(RenderCapacity, ThePlanBeforeUploadCoversEveryCookedModel) {
  KsSceneModels cooked = {};
  for (u32 k = 0; k < KS_MODEL_COUNT; k++) {
    cooked.table[k] = blob_shape(cooked_model(model_table_name(k)));
    ASSERT_GT(cooked.table[k].submeshes, 0u) << model_table_name(k) << ": not cooked";
    EXPECT_LE(cooked.table[k].submeshes, KS_MODEL_SUBMESHES_MAX) << model_table_name(k);
  }
  cooked.wreck = blob_shape(cooked_model(kWreck));
  cooked.span = blob_shape(cooked_model(kSpan));
  cooked.city = blob_shape(cooked_model(kCity));
  EXPECT_LE(cooked.wreck.submeshes, KS_MODEL_SUBMESHES_MAX);
  EXPECT_LE(cooked.span.submeshes, KS_MODEL_SUBMESHES_MAX);
  EXPECT_LE(cooked.city.submeshes, KS_CITY_SUBMESHES_MAX);

  KsSceneModels bound;
  ks_scene_models_cooked(&bound);
  KsRenderCapacities made, need;
  ks_render_capacities_plan(&bound, 129, &made);
  ks_render_capacities_plan(&cooked, WORLD_LIGHT_COUNT, &need);
  const u32 made_terms[] = {made.model_instances, made.skinned_instances, made.submesh_instances,
                            made.visible_instances, made.transforms, made.lights, made.transparent_draws};
  const u32 need_terms[] = {need.model_instances, need.skinned_instances, need.submesh_instances,
                            need.visible_instances, need.transforms, need.lights, need.transparent_draws};
  for (u32 i = 0; i < 7; i++) EXPECT_LE(need_terms[i], made_terms[i]) << "term " << i;
  // The cooked figures: every slot with a hunter body of three submeshes and its far model of
  // three, 24 wrecks and spans, the city; no model has joints.
  EXPECT_EQ(need.model_instances, KS_SCENE_SLOTS + 48 + 1);
  EXPECT_EQ(need.submesh_instances,
            KS_SCENE_SLOTS * 6 + 24 * (cooked.wreck.submeshes + cooked.span.submeshes) + cooked.city.submeshes);
  EXPECT_EQ(need.skinned_instances, 0u);
  // Within the renderer's fixed ceilings: the transparent sort's 16-bit draw index.
  EXPECT_LE(made.transparent_draws, 32768u);
}

// The plan's terms, each moved by what it counts.
TEST(RenderCapacity, EachTermFollowsWhatItCounts) {
  KsSceneModels m = {};
  for (KsModelShape& s : m.table) s = {1, 0};
  KsRenderCapacities base;
  ks_render_capacities_plan(&m, 7, &base);
  EXPECT_EQ(base.model_instances, KS_SCENE_SLOTS + 49);
  EXPECT_EQ(base.submesh_instances, KS_SCENE_SLOTS * 2);  // a hunter kind and its far model
  EXPECT_EQ(base.visible_instances, base.submesh_instances);
  EXPECT_EQ(base.transparent_draws, base.submesh_instances);
  EXPECT_EQ(base.transforms, base.model_instances + base.submesh_instances);
  EXPECT_EQ(base.lights, 7u);
  EXPECT_EQ(base.skinned_instances, 0u);

  KsSceneModels far = m;
  far.table[KS_MODEL_HUNTER_NEAR_LAST + KS_MODEL_FAR_OFFSET] = {4, 0};  // a far model counts with its body
  KsRenderCapacities c;
  ks_render_capacities_plan(&far, 7, &c);
  EXPECT_EQ(c.submesh_instances, KS_SCENE_SLOTS * 5);
  KsSceneModels big = m;
  big.table[KS_MODEL_TRACER] = {9, 1};  // any kind may stand in any slot
  ks_render_capacities_plan(&big, 7, &c);
  EXPECT_EQ(c.submesh_instances, KS_SCENE_SLOTS * 9);
  EXPECT_EQ(c.skinned_instances, KS_SCENE_SLOTS);
  KsSceneModels street = m;
  street.wreck = {2, 1};
  street.span = {3, 0};
  street.city = {5, 1};
  ks_render_capacities_plan(&street, 7, &c);
  EXPECT_EQ(c.submesh_instances, KS_SCENE_SLOTS * 2 + 24 * 5 + 5);
  EXPECT_EQ(c.skinned_instances, 24u + 1u);
}

// Every scene slot live at once on the renderer the game makes, with the cooked models.
struct EverySlotLive : GpuTest {
  AssetSystem* assets = nullptr;
  std::vector<std::vector<u8>> blobs;
  RendererState* r = nullptr;
  GpuRenderTarget output = {};
  GamePtr g = blank_game();
  alignas(64) LaneBarrier barrier{};
  u64 wreck = 0, span = 0, city = 0;

  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(64, 36)) << error_text;
    assets = test_asset_system();
    blobs.reserve(KS_MODEL_COUNT + 3);
    // The capacities the game creates its renderer with, with its 129 lights and its shadows.
    RendererInitDesc d = {};
    output = own_output(&d, 64, 36);
    KsSceneModels bound;
    ks_scene_models_cooked(&bound);
    KsRenderCapacities c;
    ks_render_capacities_plan(&bound, 129, &c);
    ks_render_capacities_apply(&c, &d);
    d.shadows_enabled = 1;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    // The game's sun, casting the shadows.
    const f32 to_sun[3] = {-0.0409674f, 0.216542f, 0.975413f};
    light_from(r, to_sun, 1);
    g->renderer = r;
    g->scene_slot_count = KS_SCENE_SLOTS;
    g->frame_steps = 1;
    g->step_alpha = 1.0f;
    for (u32 k = 0; k < KS_MODEL_COUNT; k++) g->models[k].model = upload(model_table_name(k));
    wreck = upload(kWreck), span = upload(kSpan), city = upload(kCity);
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    if (output.gen) gpu_destroy_render_target(output);
    GpuTest::TearDown();
  }
  u64 upload(const char* name) {
    std::vector<u8> blob = cooked_model(name);
    EXPECT_FALSE(blob.empty()) << name;
    const u64 asset = ready_entry(assets, ctx.temp_arenas[0], (std::string("dunmorvale/") + name + ".glb").c_str(),
                                  "ModelBlobAsset", &blobs, std::move(blob));
    const u64 model = renderer_upload_model(r, assets, asset);
    EXPECT_NE(model, 0u) << name;
    return model;
  }
  // Every slot submitted with kind(slot), spread over the street in rows.
  template <class F>
  void submit_all(F kind) {
    for (u32 s = 0; s < KS_SCENE_SLOTS; s++)
      model_slot_submit(SceneView(g.get()), s, kind(s), vec3{(f32)(s % 40) * 3.0f - 60.0f, 0.0f, -(f32)(s / 40) * 3.0f},
                        quat{0, 0, 0, 1}, vec3{1, 1, 1});
  }
  void draw_frames() {
    CameraDesc cd = {{0, 30, 40}, {0, 0, -60}};
    cd.fov = 60;
    Camera cam = camera_init(&cd);
    camera_update_matrices(&cam, 64, 36);
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    draw_until_compiled(r, &f);
    draw_finished_frame(r, &f);
  }
};

TEST_F(EverySlotLive, DrawsWithoutARefusal) {
  // The kind of the most submesh instances: its own and its far model's.
  KsSceneModels real;
  u64 table[KS_MODEL_COUNT];
  for (u32 k = 0; k < KS_MODEL_COUNT; k++) table[k] = g->models[k].model;
  ks_scene_models_uploaded(r, table, wreck, span, city, &real);
  u32 largest = 0, most = 0;
  for (u32 k = KS_MODEL_HUNTER_NEAR_FIRST; k <= KS_MODEL_HUNTER_NEAR_LAST; k++) {
    const u32 n = real.table[k].submeshes + real.table[k + KS_MODEL_FAR_OFFSET].submeshes;
    if (n > most) most = n, largest = k;
  }
  const std::string log = logged([&] {
    g->scene_view.wreck_model[1] = wreck;
    g->scene_view.span_model[1] = span;
    street_items_build(&g->scene, g->renderer, g->scene_view.wreck_model, g->scene_view.span_model);
    ModelInstanceDesc d = {};
    d.model = city;
    d.casts_shadow = d.static_shadow = 1;
    EXPECT_NE(model_instantiate(r, &d), 0u);
    // Every slot with a kind of every range in turn, then every slot with the largest kind.
    submit_all([](u32 s) { return s % KS_MODEL_COUNT; });
    draw_frames();
    submit_all([&](u32) { return largest; });
    draw_frames();
  });
  for (u32 s = 0; s < KS_SCENE_SLOTS; s++) ASSERT_NE(g->model_slots[s].instance, 0u) << s;
  for (u32 i = 0; i < KS_STREET_ITEMS_MAX; i++) {
    EXPECT_NE(g->scene.street_items[i].wreck, 0u) << i;
    EXPECT_NE(g->scene.street_items[i].span, 0u) << i;
  }
  // No refusal, no dropped draw, no error of any kind.
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  // The plan with the uploaded models is what the scene now holds, and the renderer holds it.
  KsRenderCapacities need;
  ks_render_capacities_plan(&real, WORLD_LIGHT_COUNT, &need);
  RendererCapacityUse use;
  renderer_capacity_use(r, &use);
  EXPECT_EQ(use.model_instances.used, need.model_instances);
  EXPECT_EQ(use.submesh_instances.used, need.submesh_instances);
  EXPECT_EQ(use.transforms.used, need.model_instances);  // each model instance's rows share one
  EXPECT_GT(use.visible_instances.high_water, 0u);
  const std::string checked = logged([&] { EXPECT_EQ(ks_render_capacities_check(r, &need), 0u); });
  EXPECT_NE(checked.find("room for every scene slot live at once"), std::string::npos) << checked;
}

// A renderer too small for the game is named at start-up, one line per table that falls short.
TEST_F(EverySlotLive, TheStartUpCheckNamesEachTableThatFallsShort) {
  KsSceneModels real;
  u64 table[KS_MODEL_COUNT];
  for (u32 k = 0; k < KS_MODEL_COUNT; k++) table[k] = g->models[k].model;
  ks_scene_models_uploaded(r, table, wreck, span, city, &real);
  KsRenderCapacities need;
  ks_render_capacities_plan(&real, WORLD_LIGHT_COUNT, &need);
  RendererCapacityUse use;
  renderer_capacity_use(r, &use);
  need.model_instances = use.model_instances.capacity + 1;
  need.lights = use.lights.capacity + 1;
  const std::string log = logged([&] { EXPECT_EQ(ks_render_capacities_check(r, &need), 2u); });
  EXPECT_EQ(count_in(log, "cannot hold"), 2u) << log;
  EXPECT_NE(log.find("KS renderer capacity: 1814 model instances cannot hold the 1815 the game can hold at once"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("129 lights cannot hold the 130"), std::string::npos) << log;
  EXPECT_EQ(log.find("room for every scene slot"), std::string::npos) << log;
}

}  // namespace
