// Pipeline records and what feeds their blocks: the record checks, named
// uniform blocks and the _QnLighting block; a loaded material's content faults
// drop its draws, built-in ones stop.
#include <vector>

#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

struct Binding : GpuTest {
  RendererPipelineDesc pipe = host_pipeline();
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init(8, 8)) << error_text;
  }
  RendererState* make() {
    RendererInitDesc d = {};
    d.main_pipeline = &pipe;
    d.max_submesh_instances = 256;
    return renderer_init(&d);
  }
  static GpuPipelineDesc desc_with_blocks(u32 blocks) {
    GpuPipelineDesc d = {};
    d.name = "test: blocks";
    d.uniform_blocks.count = blocks;
    for (u32 i = 0; i < blocks; i++) d.uniform_blocks.items[i] = {GPU_STAGE_FRAGMENT, 16, i, 0, 100 + i};
    return d;
  }
};

u32 count_of(const std::string& text, const char* what) {
  u32 n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

bool g_active = true;
b32 is_active(void*) { return g_active; }
void noop_record(RendererState*, const RendererPhaseContext*, void*) {}

TEST_F(Binding, RecordsAreFoundByIdentityAndChecked) {
  RendererState* r = make();
  GpuPipelineDesc d = desc_with_blocks(12);
  u32 a = renderer_make_pipeline(r, 7, 99, &d, nullptr, 0, nullptr, 0, nullptr);
  EXPECT_EQ(renderer_make_pipeline(r, 7, 99, &d, nullptr, 0, nullptr, 0, nullptr), a);
  d.depth_bias = 0.5f;
  u32 b = renderer_make_pipeline(r, 7, 99, &d, nullptr, 0, nullptr, 0, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(r->pipeline_records[a].uniform_count, 12u);
  EXPECT_STREQ(r->pipeline_records[a].base->name, "test: blocks");
  EXPECT_NE(r->pipeline_records[a].base->name,
            d.name);  // the record keeps its own copy

  GpuPipelineDesc t = {};
  t.name = "test: textures";
  t.texture_bindings.count = 3;
  t.texture_bindings.items[0].name_hash = fnv1a32("albedo");
  t.texture_bindings.items[1].name_hash = fnv1a32("final_velocity");
  t.texture_bindings.items[2].name_hash = fnv1a32("scene_depth");
  t.srv_buffers.count = 4;
  RendererPipelineSemantics sem = {};
  sem.storage[3] = 5;
  u32 ti = renderer_make_pipeline(r, 1, 0, &t, nullptr, 0, &sem, 0, nullptr);
  const RendererPipelineRecord& rec = r->pipeline_records[ti];
  EXPECT_EQ(rec.storage_count, 4u);
  EXPECT_EQ(rec.texture_semantics[0], 0u);
  EXPECT_EQ(rec.texture_semantics[1], 6u);
  EXPECT_EQ(rec.texture_semantics[2], 2u);
  EXPECT_EQ(rec.samples_scene_depth, 1u);

  GpuPipelineDesc over = desc_with_blocks(13);
  EXPECT_DEATH(renderer_make_pipeline(r, 2, 0, &over, nullptr, 0, nullptr, 0, nullptr),
               "renderer: 13 uniform blocks, max 12");
}

TEST_F(Binding, StateHashCoversTheRenderState) {
  GpuPipelineDesc d = {};
  u64 base = renderer_pipeline_state_hash(&d, 0);
  struct {
    const char* what;
    void (*change)(GpuPipelineDesc*);
  } cases[] = {
      {"cull", [](GpuPipelineDesc* p) { p->cull_mode = GPU_CULL_BACK; }},
      {"compare", [](GpuPipelineDesc* p) { p->depth_compare = GPU_COMPARE_GREATER_EQUAL; }},
      {"blend", [](GpuPipelineDesc* p) { p->blend.dst_factor = GPU_BLEND_ONE; }},
      {"slope bias", [](GpuPipelineDesc* p) { p->slope_scaled_depth_bias = 1.0f; }},
      {"coverage", [](GpuPipelineDesc* p) { p->alpha_to_coverage = 1; }},
  };
  for (auto& c : cases) {
    GpuPipelineDesc e = d;
    c.change(&e);
    EXPECT_NE(renderer_pipeline_state_hash(&e, 0), base) << c.what;
  }
  EXPECT_NE(renderer_pipeline_state_hash(&d, 1), base);
  GpuPipelineDesc named = d;
  named.name = "other";
  named.sample_count = 4;  // not render state
  EXPECT_EQ(renderer_pipeline_state_hash(&named, 0), base);
}

TEST_F(Binding, UnsetNamedBlockBindsZerosAndWarnsOnce) {
  RendererState* r = make();
  u32 h = fnv1a32("_TestParams");
  std::string log = logged([&] {
    for (int i = 0; i < 2; i++) {
      RendererNamedBlock* b = renderer_named_uniform_block(r, h, 64, nullptr);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->size, 64u);
      for (u32 k = 0; k < 64; k++) ASSERT_EQ(b->data[k], 0u);
    }
  });
  EXPECT_EQ(count_of(log, "is declared by a pipeline but no feature sets it: bound as zeros"), 1u) << log;
  // A feature that sets 32 bytes later keeps the 64-byte area; the tail stays
  // as it was.
  RendererFeatureDesc fd = {};
  fd.name = "test_params";
  fd.record[RENDERER_PHASE_OVERLAY] = noop_record;
  u32 id = renderer_add_feature(r, &fd);
  u8 bytes[32];
  memset(bytes, 7, sizeof bytes);
  ASSERT_TRUE(renderer_set_uniforms(r, id, "_TestParams", bytes, 32));
  RendererNamedBlock* b = renderer_named_uniform_block(r, h, 64, nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->data[31], 7u);
  EXPECT_EQ(b->data[32], 0u);
}

TEST_F(Binding, OwnedBlockSmallerThanDeclared) {
  RendererState* r = make();
  RendererFeatureDesc fd = {};
  fd.name = "small_block";
  fd.record[RENDERER_PHASE_OVERLAY] = noop_record;
  u32 id = renderer_add_feature(r, &fd);
  u8 bytes[32] = {};
  ASSERT_TRUE(renderer_set_uniforms(r, id, "_Small", bytes, 32));
  GpuPipelineDesc d = desc_with_blocks(1);
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, 64, 0, 0, fnv1a32("_Small")};
  RendererPipelineSemantics sem = {};
  sem.uniform[0] = MAT_UB_NAMED;
  sem.from_asset = 1;
  u32 li = renderer_make_pipeline(r, 1, 0, &d, nullptr, 0, &sem, 0, nullptr);
  RendererPipelineRecord* loaded = &r->pipeline_records[li];
  std::string log = logged([&] {
    EXPECT_FALSE(renderer_named_uniform_block(r, fnv1a32("_Small"), 64, loaded));
    EXPECT_FALSE(renderer_named_uniform_block(r, fnv1a32("_Small"), 64, loaded));
  });
  EXPECT_EQ(count_of(log,
                     "renderer: named uniform block _Small set with 32 "
                     "bytes, pipeline declares 64; its draws are "
                     "dropped"),
            1u)
      << log;
  EXPECT_DEATH(renderer_named_uniform_block(r, fnv1a32("_Small"), 64, nullptr),
               "named uniform block _Small set with 32 bytes, pipeline declares 64");
}

TEST_F(Binding, MissingStorageBlock) {
  RendererState* r = make();
  GpuPipelineDesc d = {};
  d.name = "water_surface";
  d.srv_buffers.count = 2;
  d.srv_names[1] = "_WaveData";
  RendererPipelineSemantics sem = {};
  sem.storage[0] = 2;
  sem.storage[1] = RENDERER_SRV_EXTERNAL;
  u32 builtin = renderer_make_pipeline(r, 1, 0, &d, nullptr, 0, &sem, 0, nullptr);
  sem.from_asset = 1;
  u32 loaded = renderer_make_pipeline(r, 2, 0, &d, nullptr, 0, &sem, 0, nullptr);
  GpuBindings b = {};
  std::string log = logged([&] {
    EXPECT_FALSE(renderer_resolve_storage_buffers(r, &r->pipeline_records[loaded], nullptr, &b));
    EXPECT_FALSE(renderer_resolve_storage_buffers(r, &r->pipeline_records[loaded], nullptr, &b));
  });
  EXPECT_EQ(count_of(log,
                     "renderer: shader 'water_surface' reads SSBO block "
                     "'_WaveData' and nothing supplied it"),
            1u)
      << log;
  EXPECT_EQ(b.storage_buffers[0].gen, r->draw_data.gpu.gen);
  EXPECT_DEATH(renderer_resolve_storage_buffers(r, &r->pipeline_records[builtin], nullptr, &b),
               "shader 'water_surface' reads SSBO block '_WaveData' and "
               "nothing supplied it -- call "
               "material_set_buffer\\(r, mat, \"_WaveData\", buf\\)");
  // Once a feature publishes the buffer, the draw goes on.
  RendererFeatureDesc fd = {};
  fd.name = "waves";
  fd.record[RENDERER_PHASE_OVERLAY] = noop_record;
  u32 id = renderer_add_feature(r, &fd);
  renderer_feature_publish_buffer(r, id, "_WaveData", r->neutral_storage);
  EXPECT_TRUE(renderer_resolve_storage_buffers(r, &r->pipeline_records[builtin], nullptr, &b));
  EXPECT_EQ(b.storage_buffer_count, 2u);
}

TEST_F(Binding, InactiveOwnerFallsBackInsideTheLightingBlock) {
  RendererState* r = make();
  RendererFeatureDesc fd = {};
  fd.name = "ao";
  fd.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = noop_record;
  fd.is_active = is_active;
  u32 id = renderer_add_feature(r, &fd);
  f32 ao[12] = {};
  ao[0] = 5.0f;
  ASSERT_TRUE(renderer_set_uniforms(r, id, "_QnAoInput", ao, sizeof ao));
  struct {
    bool active;
    u32 word0;
    f32 word1;
  } cases[] = {{false, 0xFFFFFFFFu, 1.0f}, {true, 0x40A00000u, 0.0f}};
  for (auto& c : cases) {
    g_active = c.active;
    renderer_update_feature_activity(r);
    renderer_build_scene_inputs(r);
    u32 w0;
    f32 w1;
    memcpy(&w0, r->lighting_image + 1184, 4);
    memcpy(&w1, r->lighting_image + 1188, 4);
    EXPECT_EQ(w0, c.word0) << c.active;
    EXPECT_EQ(w1, c.word1) << c.active;
  }
  g_active = true;
  u32 shadow;
  memcpy(&shadow, r->lighting_image + 736 + 348, 4);
  EXPECT_EQ(shadow, 0xFFFFFFFFu);  // the renderer's own neutral shadow input
}

// A view other than the main one reads the frame's lighting inputs less what is laid out over the
// main view's pixels or froxels, and the sun's shadow only when it asks for it.
// A view pass's scene parameters: the frame's as they are for the main view; another view's
// matrices, place and planes with the screen inputs off; then the lighting override's exposure
// and lights, and the second override's square size.
TEST_F(Binding, ViewPassSceneParamsTakeTheViewInPlaceOfTheCamera) {
  RendererState* r = make();
  ASSERT_TRUE(r);
  const auto view_of = [](f32 x) {
    CameraDesc cd = {{x, 0, 3}, {x, 0, 0}};
    Camera cam = camera_init(&cd);
    camera_update_matrices(&cam, 8, 8);
    RendererView v = {};
    RendererViewHistory h = {};
    renderer_view_from_camera(&v, &cam, cam.proj, 8, 8, 1, &h);
    return v;
  };
  r->main_view = view_of(0);
  memcpy(r->scene.view, r->main_view.view, 64);
  memcpy(r->scene.view_proj, r->main_view.view_proj, 64);
  r->scene.scene_color_idx = 5, r->scene.scene_depth_idx = 6, r->scene.view_flags = 0;
  r->scene.pre_exposure = 0.25f;
  r->scene.lights.ambient_intensity = 0.5f;
  RendererDrawInstancesDesc d = {};
  d.view = &r->main_view;
  SceneParams out;
  EXPECT_TRUE(renderer_view_pass_scene(r, &d, &out, 1));
  EXPECT_EQ(memcmp(&out, &r->scene, sizeof out), 0);

  RendererView side = view_of(2);
  side.near_plane = 0.5f, side.far_plane = 40.0f;
  d.view = &side;
  EXPECT_FALSE(renderer_view_pass_scene(r, &d, &out, 1));
  EXPECT_EQ(memcmp(out.view_proj, side.view_proj, 64), 0);
  EXPECT_EQ(memcmp(out.view, side.view, 64), 0);
  EXPECT_EQ(memcmp(out.projection_override.view_proj, side.view_proj, 64), 0);
  EXPECT_EQ(out.camera_pos[0], 2.0f);
  EXPECT_EQ(out.near_plane, 0.5f);
  EXPECT_EQ(out.far_plane, 40.0f);
  EXPECT_EQ(out.view_flags, 1u);
  EXPECT_EQ(out.scene_color_idx, 0xFFFFFFFFu);
  EXPECT_EQ(out.scene_depth_idx, 0xFFFFFFFFu);
  // The volume rotation is the view's without its translation: looking down -z, its projection.
  for (u32 i = 0; i < 16; i++) EXPECT_NEAR(out.volume_view_proj_rot[i], side.proj[i], 1e-4f) << i;
  EXPECT_EQ(out.pre_exposure, 0.25f);
  EXPECT_EQ(out.lights.ambient_intensity, 0.5f);

  RendererLightingOverride lighting = {};
  lighting.ev100 = 2.0f;
  lighting.light_count = 1;
  lighting.lights[0] = {{0, -1, 0}, 1, {1, 0.5f, 0.25f}, 8.0f};
  const u32 size = 64;
  d.scene_overrides[0] = &lighting;
  d.scene_overrides[1] = &size;
  renderer_view_pass_scene(r, &d, &out, 1);
  EXPECT_FLOAT_EQ(out.pre_exposure, 0.8333333f / 4.0f);
  EXPECT_EQ(out.lights.directional_count, 1u);
  EXPECT_FLOAT_EQ(out.lights.directional[0].intensity, 8.0f * 0.26525822f / 4.0f);
  EXPECT_EQ(out.lights.directional[0].color[1], 0.5f);
  EXPECT_EQ(out.lights.directional[0].word, 0u);
  EXPECT_EQ(out.lights.ambient_intensity, 0.0f);
  EXPECT_EQ(out.render_width, 64u);
  EXPECT_EQ(out.render_height, 64u);
  d.scene_overrides[0] = d.scene_overrides[1] = nullptr;
  d.scene_flags[1] = 1;
  renderer_view_pass_scene(r, &d, &out, 1);
  EXPECT_EQ(out.lights.ambient_intensity, 0.0f);
  EXPECT_EQ(out.pre_exposure, 0.25f);
}

// A view pass's own copy of the frame's lighting inputs: what lies over the main view's pixels
// or froxels is off; the flags and the lighting override clear their fields and nothing else.
TEST(LightingImage, OtherViewsDropTheMainViewsScreenInputs) {
  std::vector<u8> frame(RENDERER_LIGHTING_BYTES, 0xAB), out(RENDERER_LIGHTING_BYTES);
  struct Word {
    u32 offset, word;
  };
  const Word always[] = {{28, 0},             // fog: volume_used
                         {112 + 12, 0},       // aerial perspective: enabled
                         {144, 0},            // clusters: tiles across
                         {192, 0},            // decals: tiles across
                         {256, 0},            // reflections: available
                         {288 + 436, 0},      // clouds: scene_depth_valid
                         {1184, 0xFFFFFFFFu}};  // ambient occlusion: index -1
  const Word no_shadow[] = {{736 + 344, 0}};  // shadow: cascade_count
  const Word no_ambient[] = {{224, 0xFFFFFFFFu}, {24, 0}};  // ambient: env_index -1 (the rest 0); fog: kind
  RendererLightingOverride lighting = {};
  lighting.ev100 = 1.0f;
  f32 inverse = 1.0f / renderer_exposure_of_ev100(1.0f);
  u32 inverse_bits;
  memcpy(&inverse_bits, &inverse, 4);
  const Word overridden[] = {{736 + 344, 0},           // shadow: cascade_count
                             {224, 0xFFFFFFFFu},       // ambient: emptied
                             {1136 + 12, 0},           // cloud shadow: enabled
                             {1264 + 4, inverse_bits}};  // exposure: inv_exposure
  struct Case {
    u32 flags[2];
    const void* lighting;
  } cases[] = {{{0, 0}, nullptr}, {{1, 0}, nullptr}, {{0, 1}, nullptr}, {{0, 0}, &lighting}};
  for (const Case& c : cases) {
    RendererDrawInstancesDesc d = {};
    d.scene_flags[0] = c.flags[0];
    d.scene_flags[1] = c.flags[1];
    d.scene_overrides[0] = c.lighting;
    renderer_view_pass_lighting(frame.data(), &d, out.data());
    std::vector<u8> want = frame;
    const auto set = [&](const Word& w) { memcpy(&want[w.offset], &w.word, 4); };
    if (c.flags[1] || c.lighting) memset(&want[224], 0, 32);
    for (const Word& w : always) set(w);
    if (c.flags[0]) for (const Word& w : no_shadow) set(w);
    if (c.flags[1]) for (const Word& w : no_ambient) set(w);
    if (c.lighting) for (const Word& w : overridden) set(w);
    for (u32 i = 0; i < RENDERER_LIGHTING_BYTES; i++)
      ASSERT_EQ(out[i], want[i]) << "byte " << i << " flags " << c.flags[0] << c.flags[1] << " override "
                                 << (c.lighting != nullptr);
  }
}

}  // namespace
