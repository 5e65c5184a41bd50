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
TEST(LightingImage, OtherViewsDropTheMainViewsScreenInputs) {
  std::vector<u8> frame(RENDERER_LIGHTING_BYTES, 0xAB), out(RENDERER_LIGHTING_BYTES);
  for (u32 shadow = 0; shadow < 2; shadow++) {
    renderer_other_view_lighting(frame.data(), shadow, out.data());
    struct {
      u32 offset, word;
    } changed[] = {{28, 0},             // fog: volume_used
                   {144, 0},            // clusters: tiles across
                   {256, 0},            // reflections: available
                   {1184, 0xFFFFFFFFu},  // ambient occlusion: index -1
                   {736 + 344, 0}};     // shadow: cascade_count, kept when asked for
    std::vector<u8> want = frame;
    for (const auto& c : changed)
      if (c.offset != 736 + 344 || !shadow) memcpy(&want[c.offset], &c.word, 4);
    for (u32 i = 0; i < RENDERER_LIGHTING_BYTES; i++)
      ASSERT_EQ(out[i], want[i]) << "byte " << i << " shadow " << shadow;
  }
}

}  // namespace
