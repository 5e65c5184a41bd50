// Pipeline records and what feeds their blocks: the record checks, named
// uniform blocks and the _QnLighting block; a loaded material's content faults
// drop its draws, built-in ones stop.
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/renderer_internal.h"
#include "renderer_test_util.h"
#include "support/qn_test_support.h"

namespace {

using namespace rtest;

// Starts a small 8 x 8 target, which is enough because the tests look at records, blocks and logs
// instead of pixels. Each test makes its renderer through make.
struct Binding : GpuTest {
  // A member, so the address that make hands to the renderer stays valid for the whole test.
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
  // Builds fragment blocks of 16 bytes in slots 0, 1, 2 and so on, each with its own name hash
  // from 100 up. The count is not limited here, so a test can ask for one block too many and leave
  // the check to renderer_make_pipeline.
  static GpuPipelineDesc desc_with_blocks(u32 blocks) {
    GpuPipelineDesc d = {};
    d.name = "test: blocks";
    d.uniform_blocks.count = blocks;
    for (u32 i = 0; i < blocks; i++) d.uniform_blocks.items[i] = {GPU_STAGE_FRAGMENT, 16, i, 0, 100 + i};
    return d;
  }
};

// Counts the places where the text occurs, so a test can prove that a message was logged once and
// not merely at all. The search moves on by one character, so overlapping matches count too.
u32 count_of(const std::string& text, const char* what) {
  u32 n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The activity callback is a plain function that ignores its argument, so the state it reports
// lives here. A test that changes it has to set it back to true for the tests that follow.
bool g_active = true;
b32 is_active(void*) { return g_active; }
// The features in these tests exist to own a block or a buffer; the empty callback gives them a
// phase without drawing anything.
void noop_record(RendererState*, const RendererPhaseContext*, void*) {}

// An identical request returns the existing record, while a change in render state makes a new one
// even under the same two leading keys. The record also derives its counts and texture meanings
// from the desc.
TEST_F(Binding, RecordsAreFoundByIdentityAndChecked) {
  RendererState* r = make();
  GpuPipelineDesc d = desc_with_blocks(12);
  // Twelve blocks is exactly the limit, so this has to pass where thirteen fails below.
  u32 a = renderer_make_pipeline(r, 7, 99, &d, nullptr, 0, nullptr, 0, nullptr);
  EXPECT_EQ(renderer_make_pipeline(r, 7, 99, &d, nullptr, 0, nullptr, 0, nullptr), a);
  // The keys 7 and 99 stay the same, so the depth bias alone has to separate the two records.
  d.depth_bias = 0.5f;
  u32 b = renderer_make_pipeline(r, 7, 99, &d, nullptr, 0, nullptr, 0, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(r->pipeline_records[a].uniform_count, 12u);
  EXPECT_STREQ(r->pipeline_records[a].base->name, "test: blocks");
  EXPECT_NE(r->pipeline_records[a].base->name,
            d.name);  // the record keeps its own copy

  GpuPipelineDesc t = {};
  t.name = "test: textures";
  // Textures are recognised by the hash of their name. "albedo" has no renderer meaning and gets
  // 0, while the other two map to 6 and 2.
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
  // Derived from the name "scene_depth" in the third slot; the caller does not pass this flag.
  EXPECT_EQ(rec.samples_scene_depth, 1u);

  GpuPipelineDesc over = desc_with_blocks(13);
  // A death test runs its statement in a child process, so the renderer in this process is not
  // affected.
  EXPECT_DEATH(renderer_make_pipeline(r, 2, 0, &over, nullptr, 0, nullptr, 0, nullptr),
               "renderer: 13 uniform blocks, max 12");
}

// The hash tells pipeline variants apart, so a state field left out of it would let two different
// pipelines share one record. A new field that affects rendering needs a row here.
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
    // Each case starts again from the unchanged desc, so a field missing from the hash cannot hide
    // behind an earlier change.
    GpuPipelineDesc e = d;
    c.change(&e);
    EXPECT_NE(renderer_pipeline_state_hash(&e, 0), base) << c.what;
  }
  // The second argument is part of the hash as well, with the desc unchanged.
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
    // The second pass has to return the same zeros without logging again.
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
  // Half of the declared 64 bytes, filled with a value that differs from the zeros already in the
  // block.
  u8 bytes[32];
  memset(bytes, 7, sizeof bytes);
  ASSERT_TRUE(renderer_set_uniforms(r, id, "_TestParams", bytes, 32));
  // Fetched again after the set. Byte 31 is the last one written and byte 32 the first of the
  // untouched tail, so the two checks pin the exact end of the copy.
  RendererNamedBlock* b = renderer_named_uniform_block(r, h, 64, nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->data[31], 7u);
  EXPECT_EQ(b->data[32], 0u);
}

// The opposite case to the test above: here a feature sets the block first and a pipeline then
// asks for more than was given. The answer depends on where the pipeline came from.
TEST_F(Binding, OwnedBlockSmallerThanDeclared) {
  RendererState* r = make();
  RendererFeatureDesc fd = {};
  fd.name = "small_block";
  fd.record[RENDERER_PHASE_OVERLAY] = noop_record;
  u32 id = renderer_add_feature(r, &fd);
  u8 bytes[32] = {};
  ASSERT_TRUE(renderer_set_uniforms(r, id, "_Small", bytes, 32));
  GpuPipelineDesc d = desc_with_blocks(1);
  // Declares 64 bytes under the name whose owner set only 32.
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, 64, 0, 0, fnv1a32("_Small")};
  RendererPipelineSemantics sem = {};
  sem.uniform[0] = MAT_UB_NAMED;
  // Marks the record as loaded content: a mismatch then drops the draws with one message, where a
  // built-in pipeline stops the program.
  sem.from_asset = 1;
  u32 li = renderer_make_pipeline(r, 1, 0, &d, nullptr, 0, &sem, 0, nullptr);
  RendererPipelineRecord* loaded = &r->pipeline_records[li];
  // Both calls have to fail, but only the first one may log, as a draw repeated every frame would
  // otherwise flood the log.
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
  // Without a record the request counts as built-in, so the same mismatch is fatal.
  EXPECT_DEATH(renderer_named_uniform_block(r, fnv1a32("_Small"), 64, nullptr),
               "named uniform block _Small set with 32 bytes, pipeline declares 64");
}

// One desc is registered twice, as built-in and as loaded content, and both lack the buffer for
// their second slot. The loaded one fails with a single message and the built-in one stops, until
// a feature supplies the buffer.
TEST_F(Binding, MissingStorageBlock) {
  RendererState* r = make();
  GpuPipelineDesc d = {};
  d.name = "water_surface";
  d.srv_buffers.count = 2;
  d.srv_names[1] = "_WaveData";
  RendererPipelineSemantics sem = {};
  // Slot 0 is one the renderer fills itself, with its draw data; slot 1 has to come from outside
  // and is looked up by name.
  sem.storage[0] = 2;
  sem.storage[1] = RENDERER_SRV_EXTERNAL;
  u32 builtin = renderer_make_pipeline(r, 1, 0, &d, nullptr, 0, &sem, 0, nullptr);
  // Changed only after the built-in record was made; the first key differs as well, 2 instead of
  // 1, so the two records stay separate.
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
  // Slot 0 is filled even though the call returned false, so after a failure the bindings may be
  // partly written and must not be used for a draw.
  EXPECT_EQ(b.storage_buffers[0].gen, r->draw_data.gpu.gen);
  // The expected text is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(renderer_resolve_storage_buffers(r, &r->pipeline_records[builtin], nullptr, &b),
               "shader 'water_surface' reads SSBO block '_WaveData' and "
               "nothing supplied it -- call "
               "material_set_buffer\\(r, mat, \"_WaveData\", buf\\)");
  // Once a feature publishes the buffer, the draw goes on.
  RendererFeatureDesc fd = {};
  fd.name = "waves";
  fd.record[RENDERER_PHASE_OVERLAY] = noop_record;
  u32 id = renderer_add_feature(r, &fd);
  // Supplied by name, with no change to the record, so the built-in pipeline that stopped above
  // now resolves both of its slots.
  renderer_feature_publish_buffer(r, id, "_WaveData", r->neutral_storage);
  EXPECT_TRUE(renderer_resolve_storage_buffers(r, &r->pipeline_records[builtin], nullptr, &b));
  EXPECT_EQ(b.storage_buffer_count, 2u);
}

// A block set by a feature counts only while that feature is active. When it is not, the neutral
// values stand in, although the feature's own bytes are still stored.
TEST_F(Binding, InactiveOwnerFallsBackInsideTheLightingBlock) {
  RendererState* r = make();
  RendererFeatureDesc fd = {};
  fd.name = "ao";
  fd.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = noop_record;
  fd.is_active = is_active;
  u32 id = renderer_add_feature(r, &fd);
  f32 ao[12] = {};
  // The bits of 5.0f are 0x40A00000, the word expected while the feature is active. The neutral
  // block has index -1 there, followed by 1.0.
  ao[0] = 5.0f;
  ASSERT_TRUE(renderer_set_uniforms(r, id, "_QnAoInput", ao, sizeof ao));
  struct {
    bool active;
    u32 word0;
    f32 word1;
  } cases[] = {{false, 0xFFFFFFFFu, 1.0f}, {true, 0x40A00000u, 0.0f}};
  for (auto& c : cases) {
    g_active = c.active;
    // Activity has to be updated first, because building the inputs chooses between the feature's
    // block and the neutral one by it.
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
// A view pass's scene parameters: the frame's with the view's matrices, place, size and planes;
// for a view other than the main one the screen inputs are the defaults; then the second flag,
// the view lights and the override word.
TEST_F(Binding, ViewPassSceneParamsTakeTheViewInPlaceOfTheCamera) {
  RendererState* r = make();
  ASSERT_TRUE(r);
  // Makes a view from a camera at the given x, looking along -z. The main view takes 0 and the
  // side view 2, so the position shows which of the two a result came from.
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
  r->view_pass_info.sample_count = 4;
  // Values unlike the defaults, so the checks can tell a field carried over from the frame from
  // one that was replaced.
  r->scene.scene_color_idx = 5, r->scene.scene_depth_idx = 6, r->scene.view_flags = 0;
  r->scene.pre_exposure = 0.25f;
  r->scene.texture_lod_bias = -0.5f;
  r->scene.time = 3.0f;
  r->scene.lights.ambient_intensity = 0.5f;
  RendererDrawInstancesDesc d = {};
  d.view = &r->main_view;
  SceneParams out[2];
  // Returns true for the main view and false for another one; the last argument is the number of
  // layers to write.
  EXPECT_TRUE(renderer_view_pass_scene(r, &d, out, 1));
  EXPECT_EQ(out[0].scene_color_idx, 5u) << "the main view keeps the frame's screen inputs";
  EXPECT_EQ(out[0].scene_depth_idx, 6u);
  EXPECT_EQ(out[0].view_flags, 0u);
  // In a stereo frame the main view draws each layer from its eye.
  r->view_count = 2;
  r->eyes[0] = {};
  r->eyes[1] = {};
  // One marker per eye, enough to show that each layer took its own matrix.
  r->eyes[0].view_proj[0] = 11.0f, r->eyes[1].view_proj[0] = 22.0f;
  EXPECT_TRUE(renderer_view_pass_scene(r, &d, out, 2));
  EXPECT_EQ(out[0].view_proj[0], 11.0f);
  EXPECT_EQ(out[1].view_proj[0], 22.0f);
  // Back to a single view before the side view is tested.
  r->view_count = 1;

  RendererView side = view_of(2);
  side.near_plane = 0.5f, side.far_plane = 40.0f;
  side.width = 64, side.height = 32;
  d.view = &side;
  EXPECT_FALSE(renderer_view_pass_scene(r, &d, out, 2));
  const SceneParams& o = out[0];
  EXPECT_EQ(memcmp(o.view_proj, side.view_proj, 64), 0);
  EXPECT_EQ(memcmp(o.view, side.view, 64), 0);
  EXPECT_EQ(memcmp(o.view_proj_unjittered, side.view_proj_unjittered, 64), 0);
  EXPECT_EQ(memcmp(o.prev_view_proj, side.prev_view_proj, 64), 0);
  EXPECT_EQ(memcmp(o.inv_view_proj_rot, side.inv_view_proj_rot, 64), 0);
  EXPECT_EQ(memcmp(o.projection_override.view_proj, side.view_proj, 64), 0);
  EXPECT_EQ(memcmp(o.projection_override.prev_view_proj, side.prev_view_proj, 64), 0);
  // Compared with a small tolerance instead of byte for byte, so this matrix may differ by
  // rounding.
  for (u32 i = 0; i < 16; i++) EXPECT_NEAR(o.volume_view_proj_rot[i], side.view_proj_unjittered[i], 1e-4f) << i;
  const f32 band[4] = {2, 1, 1, 0}, remap[4] = {};
  EXPECT_EQ(memcmp(o.projection_override.band, band, 16), 0);
  EXPECT_EQ(memcmp(o.projection_override.remap, remap, 16), 0);
  // From the side camera at x = 2; the main camera would give 0.
  EXPECT_EQ(o.camera_pos[0], 2.0f);
  EXPECT_EQ(o.lod_origin[0], 2.0f);
  EXPECT_EQ(o.lod_origin[3], 0.0f);
  // The frame's bias of -0.5 is not passed on to another view.
  EXPECT_EQ(o.texture_lod_bias, 0.0f);
  EXPECT_EQ(o.render_width, 64u);
  EXPECT_EQ(o.render_height, 32u);
  EXPECT_EQ(o.near_plane, 0.5f);
  EXPECT_EQ(o.far_plane, 40.0f);
  EXPECT_EQ(o.sample_count, 4u);
  EXPECT_EQ(o.view_flags, 1u);
  // The frame's 5 and 6 point at images laid out for the main view, so another view gets the black
  // texture and the default depth instead.
  EXPECT_EQ(o.scene_color_idx, gpu_get_texture_srv_index(r->default_textures[TEXTURE_DEFAULT_BLACK]));
  EXPECT_EQ(o.scene_depth_idx, gpu_get_texture_srv_index(gpu_get_render_target_depth(r->default_depth)));
  // Exposure and lights do not depend on the view and carry over unchanged as long as no flag or
  // override replaces them.
  EXPECT_EQ(o.pre_exposure, 0.25f);
  EXPECT_EQ(o.lights.ambient_intensity, 0.5f);
  EXPECT_EQ(memcmp(&out[1], &out[0], sizeof out[0]), 0) << "another view's second layer is a copy of the first";

  // The second flag turns off the frame's ambient light for this view, 0.5 before and 0 now.
  d.scene_flags[1] = 1;
  renderer_view_pass_scene(r, &d, out, 1);
  EXPECT_EQ(out[0].lights.ambient_intensity, 0.0f);

  // Five view lights: four are used, normalised, linear, in the exposure's units.
  RendererViewLights lights = {};
  lights.ev100 = 2.0f;
  // Asks for one light more than the four filled in below, so the count has to be limited.
  lights.light_count = 5;
  for (u32 i = 0; i < 4; i++) lights.lights[i] = {{0, -2, 0}, {1, 0.5f, 0}, 8.0f};
  lights.ambient_color[0] = lights.ambient_color[1] = lights.ambient_color[2] = 1.0f;
  lights.ambient_intensity = 3.0f;
  const f32 when = 7.5f;
  // Cleared so that the results below come from the overrides alone. Both are passed by address
  // and have to live until the call returns.
  d.scene_flags[1] = 0;
  d.scene_overrides[0] = &lights;
  d.scene_overrides[1] = &when;
  renderer_view_pass_scene(r, &d, out, 1);
  // The exposure for EV100 2 is 1 / (1.2 x 2^2) = 1 / 4.8, about 0.208, and replaces the frame's
  // 0.25.
  const f32 e = 1.0f / (1.2f * 4.0f);
  EXPECT_FLOAT_EQ(out[0].pre_exposure, e);
  EXPECT_EQ(out[0].lights.directional_count, 4u);
  // The last light used is the one checked, so all four slots must have been filled. Its direction
  // (0, -2, 0) becomes (0, -1, 0), and its intensity 8 x 0.26525822 / 4, about 0.53.
  EXPECT_FLOAT_EQ(out[0].lights.directional[3].direction[1], -1.0f);
  EXPECT_FLOAT_EQ(out[0].lights.directional[3].intensity, 8.0f * 0.26525822f / 4.0f);
  EXPECT_NEAR(out[0].lights.directional[3].color[1], 0.2140411f, 1e-5f);  // sRGB 0.5
  // The ambient intensity is scaled by the exposure: 3 / 4.8 = 0.625.
  EXPECT_FLOAT_EQ(out[0].lights.ambient_intensity, 3.0f * e);
  EXPECT_EQ(out[0].view_mode, 0u);
  EXPECT_EQ(out[0].time, 7.5f);
  // The previous time is set to the same value, so nothing driven by time appears to move between
  // the two.
  EXPECT_EQ(out[0].prev_time, 7.5f);
}

// A view pass's own copy of the frame's lighting inputs: what lies over the main view's pixels
// or froxels is off; the flags and the view lights change their words and nothing else.
TEST(LightingImage, OtherViewsDropTheMainViewsScreenInputs) {
  // The frame is filled with a pattern and the output with zeros, so a byte that was not copied
  // shows up as well as one that was changed by mistake.
  std::vector<u8> frame(RENDERER_LIGHTING_BYTES, 0xAB), out(RENDERER_LIGHTING_BYTES);
  struct Word {
    u32 offset, word;
  };
  // Words replaced for any view that goes through this copy, whatever its flags. The offsets are
  // bytes into the lighting block and have to be updated along with its layout.
  const Word always[] = {{1184, 0xFFFFFFFFu},  // ambient occlusion: index -1
                         {256, 0},             // reflections: available
                         {172, 0},             // clusters: words per cluster
                         {200, 0},             // decals: visible words
                         {124, 0},             // aerial perspective: enabled
                         {724, 0},             // clouds: scene_depth_valid
                         {28, 0}};             // fog: volume_used
  const Word first[] = {{1080, 0}};            // shadow: cascade_count
  const Word second[] = {{224, 0xFFFFFFFFu}, {24, 0}};  // ambient: env_index -1 (the rest 0); fog: kind
  RendererViewLights lights = {};
  // At EV100 1 the exposure is 1 / (1.2 x 2) = 1 / 2.4, so the inverse stored in the block is 2.4.
  lights.ev100 = 1.0f;
  const f32 inverse = 2.4f;
  u32 inverse_bits;
  memcpy(&inverse_bits, &inverse, 4);
  const Word lit[] = {{224, 0xFFFFFFFFu}, {228, 0}, {232, 0}, {236, 0},  // ambient: off, sun kept
                      {1080, 0},  {1148, 0},  // shadow: cascade_count; cloud shadow: enabled
                      {24, 0},    {1264, 0}, {1268, inverse_bits}};  // fog: kind; exposure: off, 1 / e
  struct Case {
    u32 flags[2];
    const void* lights;
  } cases[] = {{{0, 0}, nullptr}, {{1, 0}, nullptr}, {{0, 1}, nullptr}, {{0, 0}, &lights}};
  // Tries no option, then each flag and the view lights on their own; combinations are not
  // covered.
  for (const Case& c : cases) {
    RendererDrawInstancesDesc d = {};
    d.scene_flags[0] = c.flags[0];
    d.scene_flags[1] = c.flags[1];
    d.scene_overrides[0] = c.lights;
    renderer_view_pass_lighting(frame.data(), &d, out.data());
    // The expected block starts as the whole frame and gets only the listed words patched in.
    std::vector<u8> want = frame;
    const auto set = [&](const Word& w) { memcpy(&want[w.offset], &w.word, 4); };
    for (const Word& w : always) set(w);
    if (c.flags[0])
      for (const Word& w : first) set(w);
    if (c.flags[1]) {
      // Clears bytes 228 to 255, the rest of the ambient part after its index, and ends just
      // before the reflections word at 256. The view lights clear only the first 12 of these
      // bytes, which is how they keep the sun.
      memset(&want[228], 0, 28);
      for (const Word& w : second) set(w);
    }
    if (c.lights)
      for (const Word& w : lit) set(w);
    // Each byte is compared, not just the listed words, so a write anywhere else in the block
    // fails too.
    for (u32 i = 0; i < RENDERER_LIGHTING_BYTES; i++)
      ASSERT_EQ(out[i], want[i]) << "byte " << i << " flags " << c.flags[0] << c.flags[1] << " lights "
                                 << (c.lights != nullptr);
  }
}

}  // namespace
