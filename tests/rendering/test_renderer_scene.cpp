// Model instances, LOD rows, palettes and the frame prepare on lavapipe; the tables at their
// capacity (a refusal of the one instance, logged once, leaving nothing behind) and the use report.
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/clustered_lights_params.h"
#include "engine/rendering/renderer_internal.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

struct RendererScene : GpuTest {
  RendererPipelineDesc pipe = host_pipeline();
  alignas(64) LaneBarrier barrier{};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;  // the prepare runs as a lane scope, even on one lane
    ASSERT_TRUE(init(8, 8)) << error_text;
  }
  RendererState* make(RendererInitDesc d = {}) {
    d.main_pipeline = &pipe;
    if (!d.max_submesh_instances) d.max_submesh_instances = 512;
    if (!d.max_model_instances) d.max_model_instances = 256;
    return renderer_init(&d);
  }
};

u32 g_dirty_calls;
void count_dirty(void*, const f32*) { g_dirty_calls++; }

void scene_noop_fit(void*, const Camera*, const void*, ShadowCascadeData*, void*) {}
void scene_noop_apply(void*, void*) {}

// A provider standing in for the shadows feature: its feature, atlas format and one view, and
// callbacks that do nothing until a test sets its own. The features' activity is brought up to
// date as a frame's start does, since these tests run the prepare alone.
RendererShadowProviderDesc scene_provider(RendererState* r) {
  renderer_update_feature_activity(r);
  RendererShadowProviderDesc p = {};
  p.prepare = scene_noop_fit;
  p.commit = scene_noop_apply;
  p.feature = renderer_find_feature(r, "qn_shadows");
  p.depth_format = r->shadow_depth_format;
  p.view_count = 1;
  return p;
}

TEST_F(RendererScene, InstancePlacementAndDefaults) {
  RendererState* r = make();
  u64 mat = opaque_material(r, "m", 1);
  u64 model = box_model(r, 0, mat);
  ModelInstanceDesc d = {};
  d.model = model;
  d.transform = at(5, 6, 7);
  d.transform.scale[0] = d.transform.scale[1] = d.transform.scale[2] = 0.0f;  // zero scale: identity
  d.cull_coverage = -3.0f;
  u64 h = model_instantiate(r, &d);
  ModelInstance* mi = renderer_get_model_instance(r, h);
  ASSERT_TRUE(mi);
  EXPECT_EQ(mi->transform.position[0], 0.0f);
  EXPECT_EQ(mi->transform.scale[1], 1.0f);
  EXPECT_EQ(mi->world_bounds[3], 1.0f);
  EXPECT_EQ(mi->cull_coverage, 0.0f);
  EXPECT_EQ(mi->view_mask, 1u);
  u64 sh = mi->lods[0].meshes[0].handles[0];
  SubmeshInstance* si = renderer_get_submesh_instance(r, sh);
  ASSERT_TRUE(si);
  EXPECT_EQ(si->flags & (SUBMESH_FLAG_UPLOAD | SUBMESH_FLAG_SHARED_TRANSFORM | SUBMESH_FLAG_VISIBLE), 0x0Eu);
  EXPECT_EQ(renderer_draw_data(r, (u32)sh)->transform_offset, mi->transform_offset);

  InstanceTransform rot = at(0, 0, 0);
  rot.rotation[1] = 0.70710678f;  // 90 degrees about y of a box 1 x 1 x 3 long
  rot.rotation[3] = 0.70710678f;
  f32 local[6] = {-1, -1, -3, 1, 1, 3}, world[6];
  instance_world_box(&rot, local, world);
  EXPECT_NEAR(world[0], -3.0f, 1e-5f);
  EXPECT_NEAR(world[5], 1.0f, 1e-5f);
}

TEST_F(RendererScene, StaticCastersReportTheirRegions) {
  RendererInitDesc desc = {};
  desc.shadows_enabled = 1;
  RendererState* r = make(desc);
  RendererShadowProviderDesc p = scene_provider(r);
  p.dirty_region = count_dirty;
  renderer_set_shadow_provider(r, &p, nullptr);
  u64 model = box_model(r, 0, opaque_material(r, "m", 1));
  ModelInstanceDesc d = {};
  d.model = model;
  d.casts_shadow = 1;
  d.static_shadow = 1;
  g_dirty_calls = 0;
  u64 h = model_instantiate(r, &d);
  EXPECT_EQ(g_dirty_calls, 1u);  // the new submesh instance's box
  r->instance_distance[(u32)h] = 5.0;
  InstanceTransform same = renderer_get_model_instance(r, h)->transform;
  g_dirty_calls = 0;
  model_instance_set_transform(r, h, &same);
  model_instance_set_visible(r, h, 1);
  EXPECT_EQ(g_dirty_calls, 0u);
  EXPECT_EQ(r->instance_distance[(u32)h], 5.0);  // nothing to select again
  InstanceTransform moved = at(3, 0, 0);
  model_instance_set_transform(r, h, &moved);
  EXPECT_EQ(g_dirty_calls, 2u);  // the old box and the new one
  EXPECT_EQ(r->instance_distance[(u32)h], -1.0);
  model_instance_set_visible(r, h, 0);
  EXPECT_EQ(g_dirty_calls, 3u);
  EXPECT_EQ(renderer_get_submesh_instance(r, renderer_get_model_instance(r, h)->lods[0].meshes[0].handles[0])->flags &
                SUBMESH_FLAG_VISIBLE,
            0u);
}

TEST_F(RendererScene, LodRowsAndDrawDataBits) {
  RendererInitDesc desc = {};
  desc.max_lods = 10;
  RendererState* r = make(desc);
  u64 mat = opaque_material(r, "m", 1);
  ModelInstanceDesc d = {};
  d.model = box_model(r, 0, mat);
  u64 h = model_instantiate(r, &d);
  for (u32 i = 1; i < 10; i++) add_lod(r, h, box_model(r, 36 * i, mat), 1.0f / (f32)(i + 1));
  std::string log = logged([&] { add_lod(r, h, d.model, 0.01f); });
  EXPECT_NE(log.find("add_lod: the instance already has 10 LODs, RendererInitDesc.max_lods; refused"),
            std::string::npos);
  ModelInstance* mi = renderer_get_model_instance(r, h);
  ASSERT_EQ(mi->lod_count, 10u);
  std::vector<u32> slots;
  for (u32 row = 0; row < 10; row++) {
    u64 sh = mi->lods[row].meshes[0].handles[0];
    DrawData* dd = renderer_draw_data(r, (u32)sh);
    EXPECT_EQ((dd->flags >> 8) & 7, row < 7 ? row : 7) << row;
    EXPECT_TRUE(dd->flags & DRAW_DATA_IN_SET_BIT);
    EXPECT_EQ(dd->flags >> 24, 255u);
    EXPECT_EQ(dd->first_index, 36 * row);
    EXPECT_EQ((renderer_get_submesh_instance(r, sh)->flags & SUBMESH_FLAG_VISIBLE) != 0, row == 0) << row;
    slots.push_back((u32)sh);
  }
  model_instance_destroy(r, h);
  EXPECT_EQ(renderer_get_model_instance(r, h), nullptr);
  EXPECT_EQ(r->instance_distance[(u32)h], 1e300);
  for (u32 slot : slots) EXPECT_FALSE(renderer_draw_data(r, slot)->flags & DRAW_DATA_IN_SET_BIT);
  EXPECT_EQ(r->submesh_instances.count, 0u);
}

// The vertex programs read an instance's transform slot as three 16-byte rows: every slot, made
// fresh or reused after frees, with or without extra LOD rows sharing it, starts on a row.
TEST_F(RendererScene, TransformSlotsStartOnFourWordRows) {
  RendererInitDesc desc = {};
  desc.max_lods = 2;
  RendererState* r = make(desc);
  u64 mat = opaque_material(r, "m", 1);
  u64 near = box_model(r, 0, mat), far = box_model(r, 36, mat);
  std::vector<u64> live;
  auto make_some = [&](u32 n) {
    for (u32 i = 0; i < n; i++) {
      ModelInstanceDesc d = {};
      d.model = near;
      d.transform = at((f32)i, 0, 0);
      u64 h = model_instantiate(r, &d);
      if (i % 2) add_lod(r, h, far, 0.1f);
      live.push_back(h);
    }
  };
  make_some(30);
  for (size_t i = 0; i < live.size(); i += 3) model_instance_destroy(r, live[i]);
  for (size_t i = 0; i < live.size(); i += 3) live[i] = 0;
  make_some(20);
  u32 checked = 0;
  for (u64 h : live) {
    ModelInstance* mi = h ? renderer_get_model_instance(r, h) : nullptr;
    if (!mi) continue;
    EXPECT_EQ(mi->transform_offset % 4, 0u);
    for (u32 row = 0; row < mi->lod_count; row++) {
      u64 sh = mi->lods[row].meshes[0].handles[0];
      EXPECT_EQ(renderer_draw_data(r, (u32)sh)->transform_offset, mi->transform_offset) << row;
      checked++;
    }
  }
  EXPECT_EQ(checked, 40u + 20u);  // 40 live instances, 20 of them with a far row
}

TEST_F(RendererScene, BorrowedPaletteOutlivesItsOwner) {
  RendererState* r = make();
  u64 model = box_model(r, 0, opaque_material(r, "m", 1), 1);
  ModelInstanceDesc d = {};
  d.model = model;
  u64 owner = model_instantiate(r, &d);
  i32 palette = renderer_get_model_instance(r, owner)->palette;
  ASSERT_GE(palette, 0);
  ModelInstanceDesc b = d;
  b.bone_source = owner;
  u64 borrower = model_instantiate(r, &b);
  EXPECT_EQ(renderer_get_model_instance(r, borrower)->palette, palette);
  model_instance_destroy(r, owner);
  // While the borrower lives, no new palette may take its range.
  u64 other = model_instantiate(r, &d);
  EXPECT_NE(renderer_get_model_instance(r, other)->palette, palette);
  model_instance_destroy(r, borrower);
  model_instance_destroy(r, other);
  u64 again = model_instantiate(r, &d);
  EXPECT_EQ(renderer_get_model_instance(r, again)->palette, palette);  // freed with its last borrower
}

TEST_F(RendererScene, BucketKeysAndTheCeiling) {
  RendererState* r = make();
  u16 a = draw_bucket_find_or_add(r, 1, 0, 36, 0x1ull, 9, 0, 0);
  u16 b = draw_bucket_find_or_add(r, 1, 0, 36, 0x1ull | (1ull << 32), 9, 0, 0);
  u16 c = draw_bucket_find_or_add(r, 1, 0, 36, 0x1ull, 9, 5, 1);  // the sort group is not part of the key
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(r->buckets.items[a].sort_group, 0);
  std::string log = logged([&] {
    for (u32 i = 0; i < 65540; i++) draw_bucket_find_or_add(r, 2, i, 3, 0, 0, 0, 0);
  });
  EXPECT_EQ(r->buckets.count, RENDERER_BUCKET_CEILING);
  const char* line = "renderer: draw bucket ceiling (65534) reached -- excess draws dropped this frame";
  size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
  EXPECT_EQ(draw_bucket_find(r, 2, 100, 3, 0), draw_bucket_find_or_add(r, 2, 100, 3, 0, 0, 0, 0));
}

// ---- the frame prepare -------------------------------------------------------------------------

Camera scene_camera() {
  CameraDesc cd = {};
  cd.position[1] = 5.0f;
  cd.position[2] = 40.0f;
  cd.fov = 60.0f;
  Camera c = camera_init(&cd);
  camera_rebuild(&c, 8, 8);
  return c;
}

// A provider whose two cascades both see what the camera sees.
void cascades_prepare(void* user, const Camera*, const void*, ShadowCascadeData* data, void*) {
  const Camera* cam = (const Camera*)user;
  data->cascade_count = 2;
  data->frusta[0] = data->frusta[1] = cam->frustum;
  data->extent[0] = data->extent[1] = 50.0f;
  data->resolution[0] = data->resolution[1] = 1024;
}

struct Streams {
  std::vector<u32> indices, transforms, shadows;
  std::vector<DrawBucket> buckets;
  u32 visible = 0, transparent = 0;
};

// Builds the same scene on a renderer sized for n lanes, runs two frames, and returns the streams.
Streams run_scene(RendererPipelineDesc* pipe, u32 lanes, Camera* cam) {
  TestLanes group(lanes, QN_MB(16));
  tctx_bind_lane(&group.ctx[0]);
  RendererInitDesc d = {};
  d.main_pipeline = pipe;
  d.max_submesh_instances = 1024;
  d.max_model_instances = 512;
  d.shadows_enabled = 1;
  RendererState* r = renderer_init(&d);
  RendererShadowProviderDesc p = scene_provider(r);
  p.prepare = cascades_prepare;
  p.user = cam;
  static int light;
  renderer_set_shadow_provider(r, &p, &light);
  u64 mats[3] = {opaque_material(r, "stone", 1), opaque_material(r, "wood", 2), transparent_material(r, "glass", 2)};
  u64 models[3];
  for (u32 i = 0; i < 3; i++) models[i] = box_model(r, 36 * i, mats[i]);
  u32 n = 0;
  for (i32 x = -6; x <= 6; x++)
    for (i32 z = -6; z <= 6; z++) {
      ModelInstanceDesc md = {};
      md.model = models[(u32)(x * 7 + z * 3 + 100) % 3];
      md.transform = at((f32)x * 3.0f, 0, (f32)z * 3.0f);
      md.transform.rotation[1] = 0.3f * (f32)x;
      md.transform.rotation[3] = (x & 1) ? -0.9f : 0.9f;
      md.casts_shadow = 1;
      md.sort_priority = (i16)(z * 5000);
      model_instantiate(r, &md);
      n++;
    }
  RendererBeginFrameDesc frame = {};
  frame.camera = cam;
  for (u32 f = 0; f < 2; f++) group.run([&](u32) { renderer_prepare_frame(r, &frame); });
  tctx_bind_lane(&group.ctx[0]);
  Streams s;
  const u32* idx = (const u32*)gpu_stream_buffer_ptr(&r->instance_indices);
  s.visible = r->visible_total;
  s.transparent = r->transparent_count;
  s.indices.assign(idx, idx + r->visible_total + r->transparent_count);
  const u32* tr = (const u32*)gpu_stream_buffer_ptr(&r->transforms);
  s.transforms.assign(tr, tr + 12 * n);
  const u32* sh = (const u32*)gpu_stream_buffer_ptr(&r->shadow_indices);
  s.shadows.assign(sh, sh + r->shadow_total);
  s.buckets.assign(r->buckets.items, r->buckets.items + r->buckets.count);
  return s;
}

TEST_F(RendererScene, LaneCountsGiveIdenticalStreams) {
  Camera cam = scene_camera();
  ThreadContext* saved = tctx_lane();
  Streams one = run_scene(&pipe, 1, &cam);
  Streams two = run_scene(&pipe, 2, &cam);
  Streams eight = run_scene(&pipe, 8, &cam);
  tctx_bind_lane(saved);
  ASSERT_GT(one.visible, 20u);
  ASSERT_GT(one.transparent, 20u);
  ASSERT_GT(one.shadows.size(), 20u);
  for (const Streams* s : {&two, &eight}) {
    EXPECT_EQ(s->indices, one.indices);
    EXPECT_EQ(s->transforms, one.transforms);
    EXPECT_EQ(s->shadows, one.shadows);
    ASSERT_EQ(s->buckets.size(), one.buckets.size());
    for (size_t i = 0; i < one.buckets.size(); i++) {
      EXPECT_EQ(s->buckets[i].first_instance, one.buckets[i].first_instance);
      EXPECT_EQ(s->buckets[i].instance_count, one.buckets[i].instance_count);
    }
  }
  // Buckets come in pipeline order; the glass draws three passes per instance.
  EXPECT_EQ(one.buckets[0].pipeline, 1u);
  EXPECT_EQ(one.transparent % 3, 0u);
}

// The shared arena and the bone palette's arena grow with the instance counts: a renderer for
// 150,000 model instances on a 4 MiB shared reserve is made, takes every instance and prepares
// a frame of them.
TEST_F(RendererScene, ArenasFollowTheInstanceCounts) {
  const u32 n = 150000;
  RendererInitDesc d = {};
  d.arena_reserve = QN_MB(4);
  d.max_model_instances = n;
  d.max_submesh_instances = n;
  d.max_lods = 2;
  RendererState* r = make(d);
  ASSERT_TRUE(r);
  const u64 model = box_model(r, 0, opaque_material(r, "m", 1));
  ASSERT_NE(model, 0u);
  u32 made = 0;
  for (u32 i = 0; i < n; i++) {
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform.position[0] = (f32)(i % 400) * 3.0f - 600.0f;
    md.transform.position[2] = -10.0f - (f32)(i / 400) * 3.0f;
    md.transform.rotation[3] = 1.0f;
    md.transform.scale[0] = md.transform.scale[1] = md.transform.scale[2] = 1.0f;
    made += model_instantiate(r, &md) != 0;
  }
  EXPECT_EQ(made, n);
  CameraDesc cd = {};
  cd.target[2] = -100.0f;
  Camera cam = camera_init(&cd);
  camera_rebuild(&cam, 8, 8);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  renderer_prepare_frame(r, &f);
  EXPECT_GT(r->stats.visible, 0u);
  renderer_shutdown(r);
}

TEST_F(RendererScene, TransparentKeysClampThePriority) {
  RendererState* r = make();
  u64 glass = transparent_material(r, "glass", 0);
  u64 model = box_model(r, 0, glass);
  Camera cam = scene_camera();
  i16 priorities[3] = {-20000, -16384, 20000};
  for (i16 p : priorities) {
    ModelInstanceDesc d = {};
    d.model = model;
    d.transform = at(0, 0, 0);
    d.sort_priority = p;
    model_instantiate(r, &d);
  }
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  renderer_prepare_frame(r, &f);
  ASSERT_EQ(r->transparent.count, 3u);
  EXPECT_EQ(r->transparent.items[0].key >> 48, 0u);
  EXPECT_EQ(r->transparent.items[1].key >> 48, 0u);
  EXPECT_EQ(r->transparent.items[2].key >> 48, 0x7FFFu);
  EXPECT_EQ(r->transparent.items[0].key >> 16, r->transparent.items[1].key >> 16);  // same place, same key
}

TEST_F(RendererScene, TransformUploadsCountDown) {
  RendererState* r = make();
  ModelInstanceDesc d = {};
  d.model = box_model(r, 0, opaque_material(r, "m", 1));
  u64 h = model_instantiate(r, &d);
  Camera cam = scene_camera();
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  auto frame_writes = [&] {
    renderer_prepare_frame(r, &f);
    return r->lanes[0].transform_dirty_hi > r->lanes[0].transform_dirty_lo;
  };
  std::vector<bool> writes;
  for (u32 i = 0; i < 6; i++) writes.push_back(frame_writes());
  EXPECT_EQ(writes, (std::vector<bool>{true, true, true, true, false, false}));
  InstanceTransform moved = at(1, 0, 0);
  model_instance_set_transform(r, h, &moved);
  writes.clear();
  for (u32 i = 0; i < 6; i++) writes.push_back(frame_writes());
  EXPECT_EQ(writes, (std::vector<bool>{true, true, true, true, false, false}));
  u32 off = renderer_get_model_instance(r, h)->transform_offset;
  f32 x;
  memcpy(&x, (const u32*)gpu_stream_buffer_ptr(&r->transforms) + off, 4);
  EXPECT_EQ(x, 1.0f);
}

u64 no_motion_target(void*) { return 0; }

TEST_F(RendererScene, MotionCaptureUploadsThePreviousTransform) {
  RendererInitDesc desc = {};
  desc.motion_vectors_enabled = 1;
  RendererState* r = make(desc);
  ModelInstanceDesc d = {};
  d.model = box_model(r, 0, opaque_material(r, "m", 1));
  u64 h = model_instantiate(r, &d);
  Camera cam = scene_camera();
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  f.acquire_motion = no_motion_target;  // asks for motion capture
  auto frame_writes = [&] {
    renderer_prepare_frame(r, &f);
    return r->lanes[0].transform_dirty_hi > r->lanes[0].transform_dirty_lo;
  };
  std::vector<bool> writes;
  for (u32 i = 0; i < 4; i++) writes.push_back(frame_writes());
  EXPECT_TRUE(r->motion_capture);
  EXPECT_EQ(writes, (std::vector<bool>{true, true, true, false}));
  u32 off = renderer_get_model_instance(r, h)->transform_offset;
  const u32* stream = (const u32*)gpu_stream_buffer_ptr(&r->transforms);
  u32 before[6];
  memcpy(before, stream + off, sizeof before);
  InstanceTransform moved = at(0, 2, 0);
  model_instance_set_transform(r, h, &moved);
  writes.clear();
  for (u32 i = 0; i < 5; i++) {
    writes.push_back(frame_writes());
    if (i == 0) {
      EXPECT_EQ(0, memcmp(stream + off + 6, before, sizeof before));  // the previous transform follows it
      EXPECT_EQ(r->lanes[0].transform_dirty_hi - r->lanes[0].transform_dirty_lo, 12u);
    }
  }
  EXPECT_EQ(writes, (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(RendererScene, LodSleepsUntilTheCameraTravels) {
  RendererState* r = make();
  u64 mat = opaque_material(r, "m", 1);
  ModelInstanceDesc d = {};
  d.model = box_model(r, 0, mat);
  u64 single = model_instantiate(r, &d);
  u64 two = model_instantiate(r, &d);
  add_lod(r, two, box_model(r, 36, mat), 0.05f);
  Camera cam = scene_camera();
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  renderer_prepare_frame(r, &f);
  EXPECT_EQ(r->instance_distance[(u32)single], 1e300);  // one LOD and no cull coverage: never again
  f64 due = r->instance_distance[(u32)two];
  EXPECT_GT(due, 0.0);
  EXPECT_LT(due, 1e300);
  EXPECT_EQ(renderer_get_model_instance(r, two)->current_lod, 0u);
  // Walk away past the switch distance: only then is the instance looked at again.
  cam.pos[2] = 40.0f + (f32)due * 0.5f;
  camera_rebuild(&cam, 8, 8);
  renderer_prepare_frame(r, &f);
  EXPECT_EQ(r->instance_distance[(u32)two], due);
  cam.pos[2] = 400.0f;
  camera_rebuild(&cam, 8, 8);
  renderer_prepare_frame(r, &f);
  EXPECT_EQ(renderer_get_model_instance(r, two)->current_lod, 1u);
}

// A far model switched in at the game's switch coverage (0.085): the row follows the camera's
// distance, with the 5 % way back, and the instance is only looked at again once the camera has
// travelled to a switch point.
TEST_F(RendererScene, FarRowFollowsTheDistance) {
  RendererState* r = make();
  u64 mat = opaque_material(r, "m", 1);
  ModelInstanceDesc d = {};
  d.model = box_model(r, 0, mat);
  u64 h = model_instantiate(r, &d);
  add_lod(r, h, box_model(r, 36, mat), 0.085f);
  Camera cam = scene_camera();
  cam.pos[0] = cam.pos[1] = 0;
  f32 t4[4];
  camera_frustum_tangents(&cam, cam.aspect, t4);
  // The distance at which the box (radius sqrt(3)) covers the switch coverage.
  const f32 at_switch = sqrtf(3.0f) / ((t4[3] - t4[2]) * 0.5f * 0.085f);
  struct Step {
    f32 distance;  // in switch distances
    u32 row;
  } steps[] = {{0.5f, 0}, {0.99f, 0}, {1.01f, 1}, {3.0f, 1}, {0.97f, 1}, {0.96f, 1}, {0.94f, 0}, {1.2f, 1}};
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  for (const Step& s : steps) {
    cam.pos[2] = s.distance * at_switch;
    camera_rebuild(&cam, 8, 8);
    renderer_prepare_frame(r, &f);
    const ModelInstance* mi = renderer_get_model_instance(r, h);
    EXPECT_EQ(mi->current_lod, s.row) << s.distance;
    for (u32 row = 0; row < 2; row++) {
      const SubmeshInstance* si = renderer_get_submesh_instance(r, mi->lods[row].meshes[0].handles[0]);
      EXPECT_EQ((si->flags & SUBMESH_FLAG_VISIBLE) != 0, row == s.row) << s.distance << " row " << row;
    }
  }
}

// Each shadow cascade picks its own row by the caster's size in its map: a row only cascades use
// is drawn for them alone (bit 7), the current row takes the cascades above the count, and a
// row nothing uses keeps 15; ending the split gives every row 15 again.
TEST_F(RendererScene, CascadesPickTheirOwnRows) {
  RendererInitDesc desc = {};
  desc.shadows_enabled = 1;
  RendererState* r = make(desc);
  u64 mat = opaque_material(r, "m", 1);
  ModelInstanceDesc d = {};
  d.model = box_model(r, 0, mat);
  d.casts_shadow = 1;
  u64 h = model_instantiate(r, &d);
  add_lod(r, h, box_model(r, 36, mat), 0.05f);
  add_lod(r, h, box_model(r, 72, mat), 0.005f);
  ModelInstance* mi = renderer_get_model_instance(r, h);
  auto slot_mask = [&](u32 row) {
    return renderer_get_submesh_instance(r, mi->lods[row].meshes[0].handles[0])->pass_mask;
  };
  const f32 scales[4] = {1.0f, 0.1f, 0.01f, 0};
  EXPECT_EQ(model_instance_cascade_lods(r, mi, scales, 3, 1.0f), 1u);  // row 1 became shadow-only
  EXPECT_EQ(mi->lods[0].pass_mask, 0x0Bu);                               // cascades 0, 1 and 3 and up
  EXPECT_EQ(mi->lods[1].pass_mask, 0x84u);
  EXPECT_EQ(mi->lods[2].pass_mask, 15u);
  EXPECT_EQ(slot_mask(1), 0x84u);
  EXPECT_TRUE(mi->fade_active);
  EXPECT_EQ(model_instance_cascade_lods(r, mi, scales, 3, 1.0f), 0u);  // nothing new
  // Cascade 2 at row 1 holds until 5 % past row 1's switch coverage.
  const f32 nearer[4] = {1.0f, 0.1f, 0.051f, 0};
  model_instance_cascade_lods(r, mi, nearer, 3, 1.0f);
  EXPECT_EQ(mi->cascade_lods[2], 1u);
  const f32 nearer_still[4] = {1.0f, 0.1f, 0.053f, 0};
  model_instance_cascade_lods(r, mi, nearer_still, 3, 1.0f);
  EXPECT_EQ(mi->cascade_lods[2], 0u);
  EXPECT_EQ(mi->lods[0].pass_mask, 0x0Fu);
  EXPECT_EQ(mi->lods[1].pass_mask, 15u);
  // Hidden but casting: the current row is shadow-only too.
  mi->visible = 0;
  mi->hidden_shadow = 1;
  model_instance_cascade_lods(r, mi, scales, 3, 1.0f);
  EXPECT_EQ(mi->lods[0].pass_mask, 0x8Bu);
  model_instance_end_fade(r, mi);
  EXPECT_EQ(mi->lods[1].pass_mask, 15u);
  EXPECT_EQ(slot_mask(1), 15u);
  EXPECT_FALSE(mi->fade_active);
}

// What a counting shadow provider saw: fits, applies, the record the apply got back and how
// many shadow draws the frame had merged by then.
struct FitLog {
  RendererState* r;
  u32 fits, applies, applied, casts_at_apply;
};
FitLog g_fit;
void fit_once(void*, const Camera*, const void*, ShadowCascadeData* data, void* record) {
  g_fit.fits++;
  memset(data, 0, sizeof *data);
  data->cascade_count = 1;  // planes (0, 0, 0, 1): everything is inside
  for (u32 k = 0; k < 6; k++) data->frusta[0].planes[k][3] = 1;
  data->extent[0] = 10;
  data->resolution[0] = 512;
  *(u32*)record = 100 + g_fit.fits;
}
void apply_after_merge(void*, void* record) {
  g_fit.applies++;
  g_fit.applied = *(u32*)record;
  g_fit.casts_at_apply = g_fit.r->shadow_total;
}

// The provider fits once a frame however many lanes cull, and gets its record back once the
// lanes' shadow draws are merged.
TEST_F(RendererScene, ShadowFitOncePerFrameApplyAfterMerge) {
  Camera cam = scene_camera();
  ThreadContext* saved = tctx_lane();
  {
    TestLanes group(3, QN_MB(16));
    tctx_bind_lane(&group.ctx[0]);
    RendererInitDesc d = {};
    d.main_pipeline = &pipe;
    d.max_submesh_instances = 64;
    d.shadows_enabled = 1;
    RendererState* r = renderer_init(&d);
    g_fit = FitLog{r, 0, 0, 0, 0};
    static const u32 light = 1;
    RendererShadowProviderDesc p = scene_provider(r);
    p.prepare = fit_once;
    p.commit = apply_after_merge;
    p.extra_size = 64;
    renderer_set_shadow_provider(r, &p, &light);
    u64 model = box_model(r, 0, opaque_material(r, "m", 1));
    for (i32 i = 0; i < 6; i++) {
      ModelInstanceDesc md = {};
      md.model = model;
      md.casts_shadow = 1;
      md.transform = at((f32)i, 0, 0);
      model_instantiate(r, &md);
    }
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    for (u32 frame = 1; frame <= 2; frame++) {
      group.run([&](u32) { renderer_prepare_frame(r, &f); });
      tctx_bind_lane(&group.ctx[0]);
      EXPECT_EQ(g_fit.fits, frame);
      EXPECT_EQ(g_fit.applies, frame);
      EXPECT_EQ(g_fit.applied, 100 + frame);
      EXPECT_GT(g_fit.casts_at_apply, 0u);
      EXPECT_EQ(r->cascade_frusta.count, 1u);
    }
  }
  tctx_bind_lane(saved);
}

TEST_F(RendererScene, TransparentCutKeepsInstancesWhole) {
  Camera cam = scene_camera();
  ThreadContext* saved = tctx_lane();
  {
    TestLanes group(2, QN_MB(16));
    tctx_bind_lane(&group.ctx[0]);
    RendererInitDesc d = {};
    d.main_pipeline = &pipe;
    d.max_submesh_instances = 64;
    d.max_transparent_instances = 4;
    RendererState* r = renderer_init(&d);
    u64 model = box_model(r, 0, transparent_material(r, "glass", 2));  // three draws per instance
    for (i32 i = 0; i < 2; i++) {
      ModelInstanceDesc md = {};
      md.model = model;
      md.transform = at((f32)i, 0, 0);
      model_instantiate(r, &md);
    }
    RendererBeginFrameDesc f = {};
    f.camera = &cam;
    std::string log = logged([&] { group.run([&](u32) { renderer_prepare_frame(r, &f); }); });
    tctx_bind_lane(&group.ctx[0]);
    ASSERT_EQ(r->transparent.count, 3u);
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(r->transparent.items[i].instance, r->transparent.items[0].instance);
    EXPECT_NE(log.find("renderer: 3 transparent draws past RendererInitDesc.max_transparent_instances (4) this frame; "
                       "dropped"),
              std::string::npos)
        << log;
    // The next frames drop the same: the line is not repeated every frame.
    std::string next = logged([&] {
      for (u32 i = 0; i < 2; i++) group.run([&](u32) { renderer_prepare_frame(r, &f); });
    });
    tctx_bind_lane(&group.ctx[0]);
    EXPECT_EQ(next.find("transparent draws past"), std::string::npos) << next;
    EXPECT_EQ(r->transparent.count, 3u);
  }
  tctx_bind_lane(saved);
}

TEST_F(RendererScene, MirroredInstancesDrawTheReversedCopy) {
  RendererState* r = make();
  u32 token;
  u32 first = gpu_staged_buffer_alloc(&r->geometry->indices, 36, &token);
  u16* idx = (u16*)gpu_staged_buffer_ptr(&r->geometry->indices);
  for (u32 i = 0; i < 36; i++) idx[first + i] = (u16)i;
  ModelInstanceDesc d = {};
  d.model = box_model(r, first, opaque_material(r, "m", 1));
  d.transform = at(0, 0, 0);
  model_instantiate(r, &d);
  d.transform.scale[0] = -1.0f;
  u64 mirrored = model_instantiate(r, &d);
  d.transform = at(2, 0, 0);
  d.transform.scale[2] = -2.0f;
  model_instantiate(r, &d);
  Camera cam = scene_camera();
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  for (u32 frame = 0; frame < 2; frame++) {  // the copy is made after the first prepare and found in the second
    renderer_prepare_frame(r, &f);
    ASSERT_EQ(r->buckets.count, 2u) << frame;
    u32 rev = geometry_pool_find_reversed(r->geometry, first);
    ASSERT_NE(rev, 0xFFFFFFFFu);
    idx = (u16*)gpu_staged_buffer_ptr(&r->geometry->indices);
    u16 normal = draw_bucket_find(r, 1, first, 36, fnv1a64("m"));
    u16 reversed = draw_bucket_find(r, 1, rev, 36, fnv1a64("m"));
    ASSERT_NE(normal, RENDERER_NO_BUCKET);
    ASSERT_NE(reversed, RENDERER_NO_BUCKET);
    EXPECT_EQ(r->buckets.items[normal].instance_count, 1u);
    EXPECT_EQ(r->buckets.items[reversed].instance_count, 2u);
    const u32* ind = (const u32*)gpu_stream_buffer_ptr(&r->instance_indices);
    u32 slot = (u32)renderer_get_model_instance(r, mirrored)->lods[0].meshes[0].handles[0];
    EXPECT_EQ(ind[r->buckets.items[reversed].first_instance], slot);
    EXPECT_EQ(idx[rev + 1], 2u);  // each triangle's winding is turned around
    EXPECT_EQ(idx[rev + 2], 1u);
  }
}

TEST_F(RendererScene, StereoFrameWithoutEyesCullsMono) {
  RendererState* r = make();
  r->view_count = 2;  // as a stereo output target would leave it
  Camera cam = scene_camera();
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  f.views[0] = &cam;
  std::string log = logged([&] { renderer_prepare_frame(r, &f); });
  const char* line = "renderer: a stereo frame needs RendererBeginFrameDesc.views[0..1]; both eyes draw `camera`";
  size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
  EXPECT_EQ(r->view_frusta.count, 1u);
  // Eye 1 falls back to the main camera.
  EXPECT_EQ(0, memcmp(r->eyes[1].view_proj_unjittered, cam.view_proj, 64));
  f.views[1] = &cam;
  renderer_prepare_frame(r, &f);
  EXPECT_EQ(r->view_frusta.count, 2u);
}

// In a stereo frame each eye picks its own row by its own distance: a row only one eye picks is
// drawn beside the current one for that eye (bit 7), the current row keeps the other eye and the
// views above the count; the eyes' own 5 % way back holds; when the eyes agree, or the frame is
// mono again, every row goes back to 15.
TEST_F(RendererScene, StereoEyesPickTheirOwnRows) {
  RendererState* r = make();
  u64 mat = opaque_material(r, "m", 1);
  ModelInstanceDesc d = {};
  d.model = box_model(r, 0, mat);
  u64 h = model_instantiate(r, &d);
  add_lod(r, h, box_model(r, 36, mat), 0.085f);
  Camera cam = scene_camera(), eyes[2] = {scene_camera(), scene_camera()};
  f32 t4[4];
  camera_frustum_tangents(&cam, cam.aspect, t4);
  const f32 at_switch = sqrtf(3.0f) / ((t4[3] - t4[2]) * 0.5f * 0.085f);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  f.views[0] = &eyes[0];
  f.views[1] = &eyes[1];
  ModelInstance* mi = renderer_get_model_instance(r, h);
  auto slot_mask = [&](u32 row) {
    return renderer_get_submesh_instance(r, mi->lods[row].meshes[0].handles[0])->pass_mask;
  };
  auto frame = [&](f32 centre, f32 eye0, f32 eye1) {
    Camera* all[3] = {&cam, &eyes[0], &eyes[1]};
    const f32 at[3] = {centre, eye0, eye1};
    for (u32 i = 0; i < 3; i++) {
      all[i]->pos[0] = all[i]->pos[1] = 0;
      all[i]->pos[2] = at[i] * at_switch;
      camera_rebuild(all[i], 8, 8);
    }
    renderer_prepare_frame(r, &f);
  };
  r->view_count = 2;
  struct Step {
    f32 centre, eye0, eye1;  // in switch distances
    u32 row, eye_rows[2];
    u8 masks[2];
  } steps[] = {
      {1.01f, 0.90f, 1.10f, 1, {0, 1}, {0x81, 0x0E}},  // eye 0 near enough for the finer row
      {1.02f, 1.05f, 1.10f, 1, {1, 1}, {15, 15}},      // eye 0 past the switch: both coarse
      {1.03f, 0.97f, 1.10f, 1, {1, 1}, {15, 15}},      // and it stays until 5 % past the switch
      {0.94f, 0.90f, 1.10f, 0, {0, 1}, {0x0D, 0x82}},  // the centre on row 0: eye 1 keeps row 1
  };
  for (const Step& s : steps) {
    frame(s.centre, s.eye0, s.eye1);
    EXPECT_EQ(mi->current_lod, s.row) << s.eye0;
    EXPECT_EQ(mi->view_lods[0], s.eye_rows[0]) << s.eye0;
    EXPECT_EQ(mi->view_lods[1], s.eye_rows[1]) << s.eye0;
    for (u32 row = 0; row < 2; row++) {
      EXPECT_EQ(mi->lods[row].pass_mask, s.masks[row]) << s.eye0 << " row " << row;
      EXPECT_EQ(slot_mask(row), s.masks[row]) << s.eye0 << " row " << row;
    }
  }
  EXPECT_TRUE(mi->view_lods_active);
  // Mono again: the split ends.
  r->view_count = 1;
  f.views[0] = f.views[1] = nullptr;
  frame(0.94f, 0.94f, 0.94f);  // the centre has not moved: the view count alone re-decides
  EXPECT_FALSE(mi->view_lods_active);
  EXPECT_EQ(slot_mask(0), 15u);
  EXPECT_EQ(slot_mask(1), 15u);
}

// A stereo output draws the default materials with their multiview forms, which compile on the
// device with the validation layer silent (the fixture checks it).
TEST_F(RendererScene, StereoDefaultsDrawWithTheMultiviewForms) {
  GpuRenderTarget eyes;
  RendererState* r = stereo_renderer(&eyes);
  ASSERT_EQ(r->view_count, 2u);
  for (u32 i = 0; i < 3; i++) {
    const RendererMaterial* m = handle_array_get(&r->materials_shared,
                                                 handle_array_get(&r->materials, r->default_materials[i])->shared);
    ASSERT_GE(m->pipeline_index, 0);
    const RendererPipelineRecord* rec = &r->pipeline_records[m->pipeline_index];
    ASSERT_NE(rec->base, nullptr);
    EXPECT_EQ(rec->base->uses_view_index, 1u) << i;
    GpuPipeline p = rec->pipeline;
    EXPECT_EQ(gpu_test_wait_pipeline(p), 1u) << i;
  }
  renderer_shutdown(r);
  gpu_destroy_render_target(eyes);
}

TEST_F(RendererScene, InstanceBatchesJoinTheBuckets) {
  RendererInitDesc desc = {};
  desc.max_batch_instances = 16;
  desc.shadows_enabled = 1;
  RendererState* r = make(desc);
  Camera cam = scene_camera();
  RendererShadowProviderDesc p = scene_provider(r);
  p.prepare = cascades_prepare;
  p.user = &cam;
  static int light;
  renderer_set_shadow_provider(r, &p, &light);
  u64 mat = opaque_material(r, "m", 1);
  u32 token;
  u32 range = gpu_staged_buffer_alloc(&r->geometry->indices, 36, &token);  // the reversed copy goes elsewhere
  u64 model = box_model(r, range, mat);
  ModelInstanceDesc d = {};
  d.model = model;
  d.casts_shadow = 1;
  u64 one = model_instantiate(r, &d);
  u64 sub = r->side_info[(u32)renderer_get_model_instance(r, one)->lods[0].meshes[0].handles[0]].submesh;
  u64 batch = renderer_instance_batch_create(r, sub, 0, 8, 1, 0x1, 0);
  ASSERT_NE(batch, 0u);
  u32 first = r->batches.dense[0].first_instance;
  EXPECT_GE(first, r->pools.S);
  const u8 mirror[3] = {0, 1, 0};
  renderer_instance_batch_submit(r, batch, 3, mirror);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  renderer_prepare_frame(r, &f);
  EXPECT_EQ(r->stats.batch_instances, 3u);
  EXPECT_EQ(r->batches.dense[0].instance_count, 0u);  // a batch is submitted per frame
  u32 rev = geometry_pool_find_reversed(r->geometry, range);
  ASSERT_NE(rev, range);
  u16 normal = draw_bucket_find(r, 1, range, 36, fnv1a64("m"));
  u16 reversed = draw_bucket_find(r, 1, rev, 36, fnv1a64("m"));
  ASSERT_NE(normal, RENDERER_NO_BUCKET);
  ASSERT_NE(reversed, RENDERER_NO_BUCKET);
  const u32* ind = (const u32*)gpu_stream_buffer_ptr(&r->instance_indices);
  const DrawBucket& nb = r->buckets.items[normal];
  ASSERT_EQ(nb.instance_count, 3u);  // the model instance and two batch instances
  EXPECT_EQ(ind[nb.first_instance + 1], first);
  EXPECT_EQ(ind[nb.first_instance + 2], first + 2);
  ASSERT_EQ(r->buckets.items[reversed].instance_count, 1u);
  EXPECT_EQ(ind[r->buckets.items[reversed].first_instance], first + 1);
  // Shadows: the model instance in both cascades, the batch in cascade 0 only, one bucket listed
  // cascade by cascade: the four casts of cascade 0, then the one of cascade 1.
  ASSERT_EQ(r->shadow_total, 2u + 3u);
  ASSERT_EQ(r->shadow_buckets.count, 1u);
  const ShadowBucket& k = r->shadow_buckets.items[0];
  EXPECT_EQ(k.cascade_counts[0], 4u);
  EXPECT_EQ(k.cascade_counts[1], 1u);
  const u32* sh = (const u32*)gpu_stream_buffer_ptr(&r->shadow_indices) + k.first;
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(sh[i] & 15u, 0u) << i;
  EXPECT_EQ(sh[4] & 15u, 1u);
  EXPECT_EQ(sh[4] >> 4, sh[0] >> 4);  // the model instance's casts
  EXPECT_EQ(sh[1], (first << 4) | 0u);
  EXPECT_EQ(sh[3], ((first + 2) << 4) | 0u);
}

TEST_F(RendererScene, FrameConstants) {
  RendererInitDesc d = {};
  d.motion_vectors_enabled = 1;
  RendererState* r = make(d);
  Camera cam = scene_camera();
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  f.time = 2.5f;
  renderer_prepare_frame(r, &f);
  EXPECT_EQ(r->main_view.history_reset, 1u);
  EXPECT_EQ(0, memcmp(r->scene.prev_view_proj, cam.view_proj, 64));
  EXPECT_EQ(r->scene.time, 2.5f);
  EXPECT_FLOAT_EQ(r->scene.projection_override.band[0], 2.0f);
  EXPECT_FLOAT_EQ(r->depth_params[2], 1.0f);
  EXPECT_EQ(r->scene.scene_color_idx, 0xFFFFFFFFu);
  EXPECT_EQ(r->scene.bone_cur_base, 0u);
  EXPECT_EQ(r->scene.bone_prev_base, r->pools.full_palette_end);
  r->frame_counter++;
  f32 old[16];
  memcpy(old, cam.view_proj, sizeof old);
  cam.pos[0] = 1.0f;
  camera_rebuild(&cam, 8, 8);
  renderer_prepare_frame(r, &f);
  EXPECT_EQ(r->main_view.history_reset, 0u);
  EXPECT_EQ(0, memcmp(r->scene.prev_view_proj, old, 64));
  EXPECT_EQ(0, memcmp(r->main_view.prev_view_proj, old, 64));
  EXPECT_EQ(r->scene.bone_cur_base, r->pools.full_palette_end);
  EXPECT_EQ(r->scene.bone_prev_base, 0u);
}


// An instance set over three LODs (each LOD one submesh instance of a real model row), one position
// of radius 1 under a tangent of 1: its coverage is 1 / distance against switch points 0.05 and
// 0.005.
struct SetFixture {
  RendererState* r;
  ModelInstance* mi;
  InstanceSetPosition position = {};
  u64 handles[3];
  InstanceSet set = {};
  SetFixture(RendererState* rs, u64 mat) : r(rs) {
    ModelInstanceDesc d = {};
    d.model = box_model(r, 0, mat);
    u64 h = model_instantiate(r, &d);
    add_lod(r, h, box_model(r, 36, mat), 0.05f);
    add_lod(r, h, box_model(r, 72, mat), 0.005f);
    mi = renderer_get_model_instance(r, h);
    for (u32 i = 0; i < 3; i++) handles[i] = mi->lods[i].meshes[0].handles[0];
    set.lod_count = 3;
    set.switch_coverage[0] = 1.0f;
    set.switch_coverage[1] = 0.05f;
    set.switch_coverage[2] = 0.005f;
    for (u32 i = 0; i < 4; i++) set.lod_offsets[i] = i;
    set.position_count = 1;
    set.positions = &position;
    set.handles = handles;
    position.radius = 1.0f;
    position.lod_b = 3;
  }
  SubmeshInstance* si(u32 lod) { return renderer_get_submesh_instance(r, handles[lod]); }
  u32 visible() {
    u32 v = 0;
    for (u32 i = 0; i < 3; i++) v |= (si(i)->flags & SUBMESH_FLAG_VISIBLE) ? 1u << i : 0;
    return v;
  }
  f64 at(f32 distance, LodViewConstants k) {
    position.center[2] = distance;
    return instance_set_position_lod(r, &set, 0, &k);
  }
};

LodViewConstants unit_constants() {
  LodViewConstants k = {};
  k.tangent = k.lod_tangent = k.cull_tangent = 1.0f;
  k.travel = 5.0;
  return k;
}

TEST_F(RendererScene, InstanceSetPositionsSwitchAndSleep) {
  RendererState* r = make();
  SetFixture s(r, opaque_material(r, "m", 1));
  const LodViewConstants k = unit_constants();
  EXPECT_EQ(s.visible(), 1u);
  // Nearest switch point at distance 20: the decision sleeps 10 m (less the slack) past the travel.
  EXPECT_NEAR(s.at(10.0f, k), 5.0 + 10.0 - 10.0 * 0.0001 - 0.001, 1e-4);
  EXPECT_EQ(s.visible(), 1u);
  s.at(40.0f, k);
  EXPECT_EQ(s.position.lod_a, 1u);
  EXPECT_EQ(s.visible(), 2u);
  s.at(400.0f, k);
  EXPECT_EQ(s.visible(), 4u);
  s.at(40.0f, k);
  s.at(19.5f, k);  // 2.5 % past LOD 1's switch point: the coarser row holds
  EXPECT_EQ(s.position.lod_a, 1u);
  s.at(10.0f, k);
  EXPECT_EQ(s.visible(), 1u);
  // Culled below the cull coverage, back only at 105 % of it.
  s.set.cull_coverage = 0.001f;
  s.at(2000.0f, k);
  EXPECT_EQ(s.position.lod_a, 3u);
  EXPECT_EQ(s.visible(), 0u);
  s.at(1000.0f / 1.04f, k);
  EXPECT_EQ(s.visible(), 0u);
  s.at(1000.0f / 1.06f, k);
  EXPECT_EQ(s.visible(), 4u);
  // One LOD and no cull coverage: never looked at again.
  s.set.lod_count = 1;
  s.set.cull_coverage = 0;
  s.position.lod_a = 0;
  EXPECT_EQ(s.at(10.0f, k), 1e300);
}

TEST_F(RendererScene, InstanceSetCrossFadesTwoLods) {
  RendererState* r = make();
  SetFixture s(r, opaque_material(r, "m", 1));
  s.set.fade_range = 0.2f;
  LodViewConstants k = unit_constants();
  k.fade_setting = 1;
  // At 18 m LOD 1's switch point lies 0.556 of the fade range behind: step 9 of 16.
  s.at(18.0f, k);
  EXPECT_EQ(s.position.lod_a, 0u);
  EXPECT_EQ(s.position.lod_b, 1u);
  EXPECT_EQ(s.visible(), 3u);
  EXPECT_EQ(s.si(0)->lod_fade, 0x70u);  // fading out from step 9 (high nibble 16 - 9)
  EXPECT_EQ(s.si(1)->lod_fade, 0x09u);  // fading in at step 9
  // An unchanged selection touches nothing: a bit cleared by hand stays cleared.
  s.si(1)->flags &= (u8)~SUBMESH_FLAG_VISIBLE;
  s.at(18.0f, k);
  EXPECT_EQ(s.visible(), 1u);
  s.si(1)->flags |= SUBMESH_FLAG_VISIBLE;
  // Past the fade range LOD 0 stands alone again: LOD 1 hides and loses its fade.
  s.at(10.0f, k);
  EXPECT_EQ(s.position.lod_b, 3u);
  EXPECT_EQ(s.visible(), 1u);
  EXPECT_EQ(s.si(0)->lod_fade, 0u);
  EXPECT_EQ(s.si(1)->lod_fade, 0u);
  // Fading turned off by the quality level while a fade runs: the position drops its second LOD.
  s.at(18.0f, k);
  k.fade_setting = 0;
  s.at(18.0f, k);
  EXPECT_EQ(s.position.lod_b, 3u);
  EXPECT_EQ(s.visible(), 1u);
  EXPECT_EQ(s.si(0)->lod_fade, 0u);
}

TEST_F(RendererScene, InstanceSetCascadesPickTheirOwnLods) {
  RendererState* r = make();
  SetFixture s(r, opaque_material(r, "m", 1));
  LodViewConstants k = unit_constants();
  k.cascade_count = 2;
  k.cascade_scales[0] = 1.0f;
  k.cascade_scales[1] = 0.01f;
  // Without shadows every LOD keeps all four cascades.
  s.at(10.0f, k);
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(s.si(i)->pass_mask, 15u) << i;
  s.set.casts_shadows = 1;
  s.at(10.0f, k);
  EXPECT_EQ(s.position.cascade_lods[0], 0u);
  EXPECT_EQ(s.position.cascade_lods[1], 1u);
  EXPECT_EQ(s.si(0)->pass_mask, 0x0Du);  // cascade 0 and the cascades past the count
  EXPECT_EQ(s.si(1)->pass_mask, 0x82u);  // cascade 1 only: drawn for the shadows alone
  EXPECT_EQ(s.si(2)->pass_mask, 15u);
  // Cascade 1 holds LOD 1 until its coverage is 5 % past the switch point.
  k.cascade_scales[1] = 0.051f;
  s.at(1.0f, k);
  EXPECT_EQ(s.position.cascade_lods[1], 1u);
  k.cascade_scales[1] = 0.053f;
  s.at(1.0f, k);
  EXPECT_EQ(s.position.cascade_lods[1], 0u);
  EXPECT_EQ(s.si(0)->pass_mask, 0x0Fu);
  EXPECT_EQ(s.si(1)->pass_mask, 15u);
}

// ---- full tables: a refusal of the one instance, logged once, leaving nothing behind --------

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

TEST_F(RendererScene, AFullTableRefusesTheInstanceOnceAndTakesTheNextAfterADestroy) {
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
TEST_F(RendererScene, ARefusedLevelOfDetailLeavesTheInstanceWhole) {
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
TEST_F(RendererScene, UseReportFollowsTheTablesAndKeepsTheirHighWater) {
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
