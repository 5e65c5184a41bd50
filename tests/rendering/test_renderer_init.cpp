// Renderer creation, neutral blocks and the feature registry on lavapipe.
#include <math.h>
#include <gtest/gtest.h>

#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer_internal.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;

// Each test makes renderers on a small headless device and then reads their state fields directly,
// or captures the log with logged and searches it for a message. SetUp brings up the 8 by 8 device
// first, so the renderer sizes in these tests start from 8. The fixture owns the pipeline desc
// because make hands out its address, which must stay valid for as long as a renderer may read it.
// Features are added by id, and 0 is the id of a refused add. Tests that make several renderers in
// a loop wait for the compiles between them.
struct RendererInit : GpuTest {
  RendererPipelineDesc pipe = host_pipeline();
  void SetUp() override {
    GpuTest::SetUp();
    // A fatal assertion in SetUp makes gtest skip the test body, so no test goes on to create a
    // renderer without a device.
    ASSERT_TRUE(init(8, 8)) << error_text;
  }
  // Takes the desc by value, so the pipeline and capacity filled in here never reach the caller's
  // copy. The pointer given to renderer_init is to this local and is valid only during the call.
  RendererState* make(RendererInitDesc d) {
    d.main_pipeline = &pipe;
    // Zero counts as not set. A test that names its own capacity keeps it; the others get 512, far
    // below the 8192 that a zeroed desc resolves to.
    if (!d.max_submesh_instances) d.max_submesh_instances = 512;
    return renderer_init(&d);
  }
  // Until every pipeline made so far has compiled: each compile keeps its own copy of its programs
  // in the GPU heap, so a run of renderers made back to back leaves them none.
  static void compiles_done() { gpu_test_wait_pending_pipelines(); }
};

// Calls renderer_init directly instead of make, because make would set a pipeline and a capacity
// of 512 and so hide the defaults that are checked here.
TEST_F(RendererInit, NullAndZeroedDescsAgree) {
  RendererState* a = renderer_init(nullptr);
  RendererInitDesc zero = {};
  RendererState* b = renderer_init(&zero);
  // The loop runs after both creations, so the first renderer's state must also have survived the
  // making of the second.
  for (RendererState* r : {a, b}) {
    EXPECT_EQ(r->sample_count, 1u);
    EXPECT_EQ(r->render_mode, (u32)RENDERER_MODE_FORWARD);
    EXPECT_EQ(r->output_mode, (u32)RENDERER_OUTPUT_FULL);
    EXPECT_EQ(r->view_count, 1u);
    EXPECT_FLOAT_EQ(r->renderer_render_scale, 1.0f);
    EXPECT_EQ(r->pools.S, 8192u);
    EXPECT_EQ(r->pools.MI, 1024u);
    EXPECT_EQ(r->desc.max_materials, 1024u);
    EXPECT_EQ(r->desc.max_lods, 8u);
    EXPECT_EQ(r->quality, (u32)RENDERER_QUALITY_NONE);
    EXPECT_EQ(r->render_width, 8u);  // the headless back buffer stands in for the window
    EXPECT_FLOAT_EQ(r->depth_params[0], 2.0f);
  }
}

// Each row sets a few options that influence each other and lists the sample count, render mode,
// upscale mode and quality they must resolve to. The resolved values are read from the renderer,
// not from the desc.
TEST_F(RendererInit, OptionsResolve) {
  struct Case {
    const char* what;
    RendererInitDesc d;
    // The rows below give these four in this order, as plain numbers, after the desc.
    u32 samples, mode, upscale_mode, quality;
  };
  // Starts from an all-zero desc for every row, so a row states only the options it is about and
  // everything else takes its default.
  auto desc = [](auto fill) {
    RendererInitDesc d = {};
    fill(d);
    return d;
  };
  // The two ways into TAAU differ in the upscale mode: the upscale flag with the gbuffer expects
  // 0, a render scale of 0.5 with the gbuffer expects 5. Without the gbuffer the upscale flag
  // changes nothing, so that row expects forward and 5. Rows that leave quality_set at 0 all
  // expect quality 4.
  Case cases[] = {
      {"gbuffer forces one sample", desc([](RendererInitDesc& d) { d.gbuffer_enabled = 1, d.sample_count = 4; }), 1,
       RENDERER_MODE_GBUFFER, 5, 4},
      {"upscale turns gbuffer into taau", desc([](RendererInitDesc& d) { d.gbuffer_enabled = 1, d.upscale = 1; }), 1,
       RENDERER_MODE_TAAU, 0, 4},
      {"a render scale below one does too",
       desc([](RendererInitDesc& d) { d.gbuffer_enabled = 1, d.render_scale = 0.5f; }), 1, RENDERER_MODE_TAAU, 5, 4},
      {"upscale alone stays forward", desc([](RendererInitDesc& d) { d.upscale = 1; }), 1, RENDERER_MODE_FORWARD, 5, 4},
      {"quality 7 starts at ultra", desc([](RendererInitDesc& d) {
         // Asks for quality 7 and upscale mode 3 together. The expected results are quality 3 and
         // upscale mode 0, so neither request comes through as given.
         d.quality_set = 1, d.quality = 7, d.upscale = 1, d.gbuffer_enabled = 1, d.upscale_mode = 3;
       }),
       1, RENDERER_MODE_TAAU, 0, 3},
  };
  for (Case& c : cases) {
    RendererState* r = make(c.d);
    EXPECT_EQ(r->sample_count, c.samples) << c.what;
    EXPECT_EQ(r->render_mode, c.mode) << c.what;
    EXPECT_EQ(r->upscale_mode, c.upscale_mode) << c.what;
    EXPECT_EQ(r->quality, c.quality) << c.what;
    // Waits inside the loop, once per row, so that the next renderer starts its compiles only
    // after this row's have finished. The wait can follow the checks because they read only
    // resolved options.
    compiles_done();
  }
  // Here the size is checked, not the mode: 8 pixels times 0.5 gives a render width of 4.
  RendererInitDesc d = {};
  d.render_scale = 0.5f;
  RendererState* half = make(d);
  EXPECT_EQ(half->render_width, 4u);
}

// Covers the conversion of the clear colour, the limits on the scene copy scale at creation and in
// the setter, and the starting exposure.
TEST_F(RendererInit, ClearColourAndSceneCopyScale) {
  RendererInitDesc d = {};
  // The colour channels are taken as sRGB and stored linear: ((0.5 + 0.055) / 1.055) ^ 2.4 is
  // about 0.2140. Alpha is not a colour and must stay 0.25.
  d.clear_color = {0.5f, 0.5f, 0.5f, 0.25f};
  d.scene_color_copy_enabled = 1;
  // A negative scale falls back to 0.5, while the 3.0 given to the setter further down is held at
  // 1.0.
  d.scene_color_copy_scale = -1.0f;
  RendererState* r = make(d);
  EXPECT_NEAR(r->clear_color.r, 0.2140f, 5e-5f);
  EXPECT_NEAR(r->clear_color.b, 0.2140f, 5e-5f);
  EXPECT_FLOAT_EQ(r->clear_color.a, 0.25f);
  EXPECT_FLOAT_EQ(r->scene_color_copy_scale, 0.5f);
  renderer_set_scene_color_copy(r, 1, 3.0f);
  EXPECT_FLOAT_EQ(r->scene_color_copy_scale, 1.0f);
  // 32768 is 2^15, so this is the exposure for EV100 15 in the formula 1 / (1.2 * 2^EV), about
  // 2.54e-5. The SourcesAndOverrides test checks the same formula at EV 12.
  EXPECT_NEAR(r->exposure, 1.0 / (1.2 * 32768.0), 1e-9);
}

// Global because the registrar is a plain function pointer with no user argument to carry state.
// It outlives a single test, so a test that uses it has to clear it first.
std::map<u32, void*> g_registry;
// Assigning through operator[] overwrites, so a second registration under the same name replaces
// the pointer and leaves the size alone. A new name would make the map grow.
void test_registrar(const char* name, void* p) { g_registry[fnv1a32(name)] = p; }

TEST_F(RendererInit, SecondInitReplacesTheRegistryEntry) {
  g_registry.clear();
  // Has to be installed before the first make, since the entry is written while the renderer is
  // being created.
  renderer_set_system_registrar(test_registrar);
  RendererState* a = make({});
  EXPECT_EQ(g_registry[fnv1a32("RendererState")], a);
  RendererState* b = make({});
  // Taken out before the last checks, so that renderers made by later tests do not write into this
  // map.
  renderer_set_system_registrar(nullptr);
  // One entry after two creations shows that both used the same name; the next check shows that
  // the later renderer won.
  EXPECT_EQ(g_registry.size(), 1u);
  EXPECT_EQ(g_registry[fnv1a32("RendererState")], b);
}

// Calls the option check alone, with no renderer made. The check corrects the desc in place and
// logs a line for each option it changes, so both the desc and the log are examined.
TEST_F(RendererInit, StereoAndTileOptionsFallBack) {
  RendererInitDesc d = {};
  d.view_count = 3;
  d.output_mode = RENDERER_OUTPUT_DIRECT;
  // Bloom is set to show that a fallback touches only the options it concerns: with the output
  // mode back at FULL the flag must still be 1.
  d.bloom_enabled = 1;
  std::string log = logged([&] { renderer_init_check_options(&d); });
  EXPECT_EQ(d.view_count, 1u);
  EXPECT_EQ(d.output_mode, (u32)RENDERER_OUTPUT_FULL);  // no output target with depth: FULL, not TILE
  EXPECT_EQ(d.bloom_enabled, 1u);
  EXPECT_NE(log.find("renderer_init: view_count 3 needs gpu_max_view_count() >= it"), std::string::npos) << log;
  EXPECT_NE(log.find("and a 1x output_target with depth (depth 0, 0 samples); FULL"), std::string::npos) << log;
}

// Checks what the shared lighting blocks contain while no added feature has written them, which is
// what shaders read in that state. The sizes matter as much as the contents.
TEST_F(RendererInit, NeutralBlocks) {
  RendererState* r = make({});
  const RendererNamedBlock* shadow = renderer_named_block_find(r, "_QnShadowInput");
  ASSERT_TRUE(shadow);
  ASSERT_EQ(shadow->size, 400u);
  // Goes through the 400 bytes as 100 words. Only the word at byte 348, index 87, has all bits
  // set; every other word must be zero.
  for (u32 i = 0; i < 400; i += 4) {
    u32 v;
    // Copied out with memcpy because the block is byte storage, and reading it through a u32
    // pointer would break the aliasing rules.
    memcpy(&v, shadow->data + i, 4);
    EXPECT_EQ(v, i == 348 ? 0xFFFFFFFFu : 0u) << i;
  }
  const RendererNamedBlock* fog = renderer_named_block_find(r, "_QnFogInput");
  ASSERT_TRUE(fog);
  EXPECT_EQ(fog->size, 112u);
  for (u32 i = 0; i < 112; i++) EXPECT_EQ(fog->data[i], 0) << i;
  const RendererNamedBlock* ao = renderer_named_block_find(r, "_QnAoInput");
  f32 one;
  // Reads bytes 4 to 7, the second float of the block, which must be exactly 1 where the fog block
  // is all zero.
  memcpy(&one, ao->data + 4, 4);
  EXPECT_EQ(one, 1.0f);
  // A known name resolves to a buffer with the generation of neutral_storage. A name nobody
  // declared gives generation 0, so callers can tell the two apart.
  EXPECT_EQ(renderer_find_published_buffer(r, fnv1a32("_QnSkySh")).gen, r->neutral_storage.gen);
  EXPECT_EQ(renderer_find_published_buffer(r, fnv1a32("_Nobody")).gen, 0u);
}

// ---- the registry -------------------------------------------------------------------------------

void rec(RendererState*, const RendererPhaseContext*, void*) {}

// The smallest desc these tests register: a name, one record function in the HDR_OPAQUE phase and
// an order. Tests add slots, outputs or other phases to the result. The name is stored as a
// pointer, so the string has to outlive the use of the desc.
RendererFeatureDesc feature(const char* name, i32 order = 0) {
  RendererFeatureDesc d = {};
  d.name = name;
  d.record[RENDERER_PHASE_HDR_OPAQUE] = rec;
  d.order = order;
  return d;
}

// Takes the desc by value so that the temporary returned by feature can be passed directly;
// renderer_add_feature itself needs an address.
u32 add(RendererState* r, RendererFeatureDesc d) { return renderer_add_feature(r, &d); }

// Records what a renderer contains before a test adds anything. The other registry tests build on
// this, since their phase lists and active counts include the default features.
TEST_F(RendererInit, DefaultFeaturesAndViewModes) {
  RendererState* r = make({});
  EXPECT_NE(renderer_find_feature(r, "qn_view_modes"), 0u);
  EXPECT_NE(renderer_find_feature(r, "qn_final"), 0u);
  EXPECT_NE(renderer_find_feature(r, "qn_sky"), 0u);     // always added
  EXPECT_NE(renderer_find_feature(r, "qn_decals"), 0u);  // always added
  // Exactly the four features looked up above. A new default feature changes this count and may
  // also change the phase counts expected in other tests.
  EXPECT_EQ(r->live_features, 4u);
  ASSERT_EQ(r->phase_lists[RENDERER_PHASE_OVERLAY].count, 2u);
}

TEST_F(RendererInit, FeatureNamesAndSlots) {
  RendererState* r = make({});
  // One name at the limit of 31 characters and one just past it.
  std::string n31(31, 'a'), n32(32, 'b');
  u32 ok = 0;
  // The order matters. The first add of the 31 character name must succeed for the later add of
  // the same name to be refused as a duplicate.
  std::string log = logged([&] {
    ok = add(r, feature(n31.c_str()));
    EXPECT_EQ(add(r, feature(n32.c_str())), 0u);
    EXPECT_EQ(add(r, feature(n31.c_str())), 0u);
    EXPECT_EQ(add(r, feature("")), 0u);
  });
  EXPECT_NE(ok, 0u);
  EXPECT_NE(log.find("renderer_add_feature: name " + n32 + " exceeds 31 chars"), std::string::npos) << log;
  EXPECT_NE(log.find("renderer_add_feature: feature " + n31 + " already registered"), std::string::npos);
  EXPECT_NE(log.find("renderer_add_feature: name is required"), std::string::npos);

  // A stack address serves as user data, so a successful lookup can be recognised by its pointer
  // and a dead handle by null.
  int value = 5;
  RendererFeatureDesc d = feature("user");
  d.user_data = &value;
  u32 first = renderer_add_feature(r, &d);
  EXPECT_EQ(renderer_feature_data(r, first), &value);
  renderer_remove_feature(r, first);
  EXPECT_EQ(renderer_feature_data(r, first), nullptr);
  // An id holds the slot index plus one in its low 16 bits and a generation in its high 16 bits.
  // Removing and adding again gives the same low half with another high half, which is how the old
  // id is told from the new one.
  u32 again = renderer_add_feature(r, &d);
  EXPECT_EQ(again & 0xFFFF, first & 0xFFFF);  // the slot is reused
  EXPECT_NE(again >> 16, first >> 16);        // with a new generation
  renderer_remove_feature(r, first);          // a stale id does nothing
  EXPECT_EQ(renderer_feature_data(r, again), &value);
}

// A lighting slot bit can have one provider only, and an output name one publisher only. The order
// of the adds decides who gets it: the first one in keeps it and the later one is refused with 0.
TEST_F(RendererInit, LightingSlotsAndOutputs) {
  RendererState* r = make({});
  RendererFeatureDesc a = feature("slot0");
  // Bit 0 is refused as invalid even though no other feature holds it, whereas 0x80 and 0x04 are
  // accepted.
  a.lighting_slots = 1;
  RendererFeatureDesc b = feature("slot7");
  b.lighting_slots = 0x80;
  RendererFeatureDesc c = feature("slot2");
  c.lighting_slots = 0x04;
  RendererFeatureDesc c2 = feature("slot2_again");
  // 0x44 overlaps the slot2 feature in 0x04 only. One shared bit refuses the whole feature, and
  // the message names just the overlap, 4, not 68.
  c2.lighting_slots = 0x44;
  std::string log = logged([&] {
    EXPECT_EQ(renderer_add_feature(r, &a), 0u);
    EXPECT_NE(renderer_add_feature(r, &b), 0u);
    EXPECT_NE(renderer_add_feature(r, &c), 0u);
    EXPECT_EQ(renderer_add_feature(r, &c2), 0u);
  });
  EXPECT_NE(log.find("renderer_add_feature: feature slot0 provides invalid lighting slots 1"), std::string::npos)
      << log;
  EXPECT_NE(log.find("feature slot2_again provides lighting slots 4 already provided by slot2"), std::string::npos);

  RendererFeatureDesc outs = feature("outs");
  // Static, so the name pointers placed in the desc stay valid after this function returns. The
  // longest, out15, needs 6 of the 8 bytes.
  static char names[16][8];
  // Declares 16 outputs, and the count checked below must be 16, so none of them may be dropped.
  for (u32 i = 0; i < 16; i++) {
    snprintf(names[i], sizeof names[i], "out%u", i);
    outs.outputs[i].name = names[i];
  }
  u32 id = renderer_add_feature(r, &outs);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(renderer_feature_get(r, id)->output_count, 16u);
  // The name out3 already belongs to the feature above, so the new feature is refused as a whole.
  RendererFeatureDesc clash = feature("clash");
  clash.outputs[0].name = "out3";
  log = logged([&] { EXPECT_EQ(renderer_add_feature(r, &clash), 0u); });
  EXPECT_NE(log.find("renderer_add_feature: output out3 of feature clash is already published"), std::string::npos);
  // Publishing under a name that the feature did not declare only logs a line; it does not stop
  // the program.
  log = logged([&] { renderer_feature_publish(r, id, "missing", GpuTexture{}); });
  EXPECT_NE(log.find("renderer_feature_publish: feature outs declares no output missing"), std::string::npos);
}

// Features in a phase are sorted by ascending order, and equal orders keep the sequence in which
// they were added. The second half checks that the resources a feature reads and writes agree with
// the passes of the pipeline at the moment it is added.
TEST_F(RendererInit, PhaseOrderAndPipelineChecks) {
  RendererState* r = make({});
  // Added in an order that differs from the sorted one: the largest order comes first and the
  // smallest last, with a tie between them.
  u32 late = add(r, feature("late", 1000001));
  u32 tie_a = add(r, feature("tie_a", 5));
  u32 tie_b = add(r, feature("tie_b", 5));
  u32 early = add(r, feature("early", -999999));
  // The sky feature renderer_init adds records there too (the skybox after the opaque geometry),
  // ordered before all of them.
  u32 sky = renderer_find_feature(r, "qn_sky");
  // A reference into the renderer's own list, not a copy, so it is compared before further adds
  // are attempted.
  const RendererU32List& l = r->phase_lists[RENDERER_PHASE_HDR_OPAQUE];
  ASSERT_EQ(l.count, 5u);
  u32 expect[5] = {sky, early, tie_a, tie_b, late};
  // The list holds slot indices counted from zero, while an id carries the slot plus one, hence
  // the mask and the minus one.
  for (u32 i = 0; i < 5; i++) EXPECT_EQ(l.items[i], (expect[i] & 0xFFFF) - 1) << i;

  RendererFeatureDesc writes = feature("writes_undeclared");
  // 0x80 appears as 128 in the message, which prints resource masks in decimal; in the same way
  // 0x20 appears as 32 below.
  writes.writes = 0x80;
  RendererFeatureDesc early_read = feature("reads_too_early");
  // The helper put a record function in the opaque phase. It is cleared so that the pre-pass is
  // the only phase in which this feature reads.
  early_read.record[RENDERER_PHASE_HDR_OPAQUE] = nullptr;
  early_read.record[RENDERER_PHASE_DEPTH_PREPASS] = rec;
  early_read.reads = 0x20;  // the scene pass writes it after the pre-pass
  std::string log = logged([&] {
    EXPECT_EQ(renderer_add_feature(r, &writes), 0u);
    EXPECT_EQ(renderer_add_feature(r, &early_read), 0u);
  });
  EXPECT_NE(log.find("renderer_add_feature: writes_undeclared writes resources 128 its passes in pipeline test_host do "
                     "not declare; not added"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("renderer_add_feature: reads_too_early reads resources 32 at phase 6, before pipeline test_host "
                     "writes them; not added"),
            std::string::npos);
}

// A feature whose required pipeline has failed is switched off by the activity update and stays
// registered. It comes back only after its requirements are replaced and the update runs again.
TEST_F(RendererInit, FailedRequiredPipelineDisablesUntilRequiredAgain) {
  RendererState* r = make({});
  u32 id = add(r, feature("needs_pipeline"));
  // Static, because the renderer is given a pointer to this array and looks at the requirement in
  // later calls.
  static const GpuPipeline broken[1] = {GpuPipeline{77, 3}};  // names no live pipeline: failed
  renderer_feature_require(r, id, broken, 1, nullptr, 0);
  // Two updates share one captured log, standing for two frames, so a warning repeated per frame
  // would show up as a second match.
  std::string log = logged([&] {
    renderer_update_feature_activity(r);
    renderer_update_feature_activity(r);
  });
  const char* line = "renderer: feature needs_pipeline disabled: a required pipeline failed";
  // Searching again from at + 1 finds any second copy of the line; npos there means there was
  // exactly one.
  size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);  // one line, not one per frame
  EXPECT_FALSE(renderer_feature_get(r, id)->active);
  // The sky feature stays active in the phase (its skybox after the opaque geometry).
  EXPECT_EQ(r->phase_active_count[RENDERER_PHASE_HDR_OPAQUE], 1u);
  // An empty requirement replaces the failed one. The active flag is checked after the next
  // update, because that call works out the state again.
  renderer_feature_require(r, id, nullptr, 0, nullptr, 0);
  renderer_update_feature_activity(r);
  EXPECT_TRUE(renderer_feature_get(r, id)->active);
  // The sky feature and this one.
  EXPECT_EQ(r->phase_active_count[RENDERER_PHASE_HDR_OPAQUE], 2u);
}

// The first feature to write a shared block becomes its owner, and other features are refused
// until the owner is removed. Removal restores a block that has neutral contents and deletes a
// block that has none.
TEST_F(RendererInit, FeatureUniformBlocks) {
  RendererState* r = make({});
  u32 a = add(r, feature("fog_owner"));
  u32 b = add(r, feature("other"));
  u8 fog[112];
  // Any nonzero byte would do: the neutral fog block is all zero, so a 7 proves that the write
  // arrived and the 0 after removal proves that the default returned.
  memset(fog, 7, sizeof fog);
  renderer_set_uniforms(r, a, "_QnFogInput", fog, 112);
  const RendererNamedBlock* blk = renderer_named_block_find(r, "_QnFogInput");
  EXPECT_EQ(blk->data[0], 7);
  u8 big[200] = {};
  // Three refusals in turn: the owner with the wrong size, another feature, and an id that names
  // no live feature. For the second, the size of 16 is wrong as well, but the message looked for
  // is the one about ownership.
  std::string log = logged([&] {
    renderer_set_uniforms(r, a, "_QnFogInput", big, 200);
    renderer_set_uniforms(r, b, "_QnFogInput", fog, 16);
    renderer_set_uniforms(r, 0x12345, "_QnFogInput", fog, 16);
  });
  EXPECT_NE(log.find("renderer_set_uniforms: _QnFogInput is 112 bytes in _QnLighting, set with 200"), std::string::npos)
      << log;
  EXPECT_NE(log.find("renderer_set_uniforms: block _QnFogInput belongs to feature fog_owner, not other"),
            std::string::npos);
  EXPECT_NE(log.find("renderer_set_uniforms: stale feature handle for block _QnFogInput"), std::string::npos);
  // A name outside the shared lighting blocks is accepted and makes a new block owned by the
  // caller.
  renderer_set_uniforms(r, b, "OwnBlock", fog, 16);
  // Taken after OwnBlock exists and before either removal. Removing the fog owner must not lower
  // it, so the drop of one at the end is OwnBlock alone.
  u32 count = r->named_block_count;
  renderer_remove_feature(r, a);  // the neutral contents come back
  // Looked up again by name, so the check does not rely on the earlier pointer still being good
  // after the removal.
  EXPECT_EQ(renderer_named_block_find(r, "_QnFogInput")->data[0], 0);
  // An owner of -1 means that no feature owns the block, so it can be claimed again.
  EXPECT_EQ(renderer_named_block_find(r, "_QnFogInput")->owner, -1);
  renderer_remove_feature(r, b);  // a block without defaults goes
  EXPECT_EQ(r->named_block_count, count - 1);
  EXPECT_EQ(renderer_named_block_find(r, "OwnBlock"), nullptr);
}

// Each refused registration returns null and logs its reason. The desc is reset to the valid host
// pipeline between cases, so each refusal comes from the one change made to it.
TEST_F(RendererInit, PipelineRegistrationChecks) {
  RendererState* r = make({});
  RendererPipelineDesc p = host_pipeline();
  // Only the count is raised. The message repeats the counts it was given, 33 passes and 1 target.
  p.pass_count = 33;
  std::string log = logged([&] { EXPECT_EQ(renderer_register_pipeline(r, &p), nullptr); });
  EXPECT_NE(log.find("renderer_register_pipeline: test_host: 33 passes, 1 targets, frame 1"), std::string::npos) << log;
  p = host_pipeline();
  // Passes[2] is the scene pass, which the message names. Phase 13 does not exist, so the pipeline
  // is refused.
  p.passes[2].phases[3] = 13;
  log = logged([&] { EXPECT_EQ(renderer_register_pipeline(r, &p), nullptr); });
  EXPECT_NE(log.find("pass scene names a target, phase or render mode that does not exist"), std::string::npos);
  p = host_pipeline();
  p.passes[3].phases[0] = RENDERER_PHASE_HDR_OPAQUE;  // also listed by the scene pass: the earlier wins
  p.targets[0].transient = 1;
  // With 255 in place of target 0 these passes no longer count as users of it. Passes 1, 3 and 4
  // are all changed, which leaves few enough users for a transient target; giving pass 4 its
  // target back below makes it 2 and the registration fails.
  p.passes[3].targets[0] = 255;
  p.passes[4].targets[0] = 255;
  p.passes[1].targets[0] = 255;
  RendererPipelineState* ok = renderer_register_pipeline(r, &p);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->phase_pass[RENDERER_PHASE_HDR_OPAQUE], 2u);
  p.passes[4].targets[0] = 0;  // a second pass on the transient target
  log = logged([&] { EXPECT_EQ(renderer_register_pipeline(r, &p), nullptr); });
  EXPECT_NE(log.find("target scene is declared transient and used by 2 passes"), std::string::npos) << log;
}

using RendererInitDeathTest = OneLaneTest;
// The fixture is not GpuTest, so the test itself never brings up a device. The death statement
// runs in a child process, and gtest runs suites whose names end in DeathTest before the others.
TEST_F(RendererInitDeathTest, NeedsADevice) {
  EXPECT_DEATH(renderer_init(nullptr), "assert triggered: renderer_init: gpu_init was never called");
}

}  // namespace

namespace {

using namespace rtest;

// The shadow provider comes only from a live feature providing SHADOW with both callbacks and 1..4
// views; once one is taken, later ones keep its atlas format and fit its view count, the sizes the
// caster buffers were made for. A refused call changes nothing.
TEST_F(RendererInit, ShadowProviderChecks) {
  // The refusals below share two texts. This one covers an invalid request; the next covers a
  // valid provider that does not fit what has already been sized.
  const std::string needs =
      "renderer_set_shadow_provider: needs shadows_enabled, a live feature providing SHADOW, fit, apply and 1..4 views";
  const std::string match =
      "renderer_set_shadow_provider: qn_shadows must match the atlas format and fit the 2 views the caster buffers "
      "were sized for";
  // Two cascades give the two recorded views that the later checks depend on.
  RendererShadowSettings two = {};
  two.cascade_count = 2;
  RendererInitDesc d = {};
  d.shadows_enabled = 1;
  // Copied in as bytes before make, because the shadows feature reads its settings during
  // creation.
  memcpy(d.shadow_settings, &two, sizeof two);
  RendererState* r = make(d);
  const u32 shadows = renderer_find_feature(r, "qn_shadows");
  ASSERT_NE(shadows, 0u);
  ASSERT_TRUE(r->shadow_provider_set);
  EXPECT_EQ(r->shadow_view_count, 2u);  // the shadows feature installed itself with its two cascades
  // A copy, not a reference, since the provider in the renderer is replaced later and the cases
  // need the original to compare with.
  const RendererShadowProviderDesc installed = r->shadow_provider;
  RendererFeatureDesc fd = {};
  fd.name = "no_shadow_slot";
  const u32 plain = renderer_add_feature(r, &fd);
  ASSERT_NE(plain, 0u);

  // Only the address counts: finding it in the renderer shows that the test's provider was taken.
  int mine = 0;
  // Differs from the installed provider only in its user pointer and in asking for one view
  // instead of two. It would be accepted, so every case below is refused for the single thing it
  // changes.
  RendererShadowProviderDesc good = installed;
  good.user = &mine;
  good.view_count = 1;
  struct Case {
    const char* what;
    RendererShadowProviderDesc p;
    const std::string* message;
  };
  std::vector<Case> cases;
  // Copies good at the time of the call and then applies one change, so good has to be complete
  // before the first case is added.
  auto add = [&](const char* what, const std::string* message, auto change) {
    Case c = {what, good, message};
    change(c.p);
    cases.push_back(c);
  };
  add("no fit", &needs, [](RendererShadowProviderDesc& p) { p.prepare = nullptr; });
  add("no apply", &needs, [](RendererShadowProviderDesc& p) { p.commit = nullptr; });
  add("0 views", &needs, [](RendererShadowProviderDesc& p) { p.view_count = 0; });
  add("5 views", &needs, [](RendererShadowProviderDesc& p) { p.view_count = 5; });
  add("a feature without SHADOW", &needs, [&](RendererShadowProviderDesc& p) { p.feature = plain; });
  add("a stale feature", &needs, [](RendererShadowProviderDesc& p) { p.feature = 0x12345; });
  // 4 is within 1 to 4 and passes the first check. It is refused because the buffers were sized
  // for 2 views.
  add("4 views after 2", &match, [](RendererShadowProviderDesc& p) { p.view_count = 4; });
  add("another depth format", &match, [&](RendererShadowProviderDesc& p) {
    // Picks whichever of the two formats is not installed, so the case differs from the real one
    // whatever the default is.
    p.depth_format = installed.depth_format == GPU_DEPTH_FORMAT_D16_UNORM ? GPU_DEPTH_FORMAT_D32_FLOAT
                                                                           : GPU_DEPTH_FORMAT_D16_UNORM;
  });
  // Besides the message, each refusal must leave the user pointer, view count and depth format as
  // they were. A partly applied provider would therefore be caught.
  for (const Case& c : cases) {
    const std::string log = logged([&] { renderer_set_shadow_provider(r, &c.p, nullptr); });
    EXPECT_NE(log.find(*c.message), std::string::npos) << c.what << ": " << log;
    EXPECT_EQ(r->shadow_provider.user, installed.user) << c.what;
    EXPECT_EQ(r->shadow_view_count, 2u) << c.what;
    EXPECT_EQ(r->shadow_depth_format, installed.depth_format) << c.what;
  }
  // Fewer views in the same format are taken; the recorded sizes stay.
  const std::string quiet = logged([&] { renderer_set_shadow_provider(r, &good, nullptr); });
  EXPECT_EQ(quiet.find("renderer_set_shadow_provider"), std::string::npos) << quiet;
  EXPECT_EQ(r->shadow_provider.user, &mine);
  EXPECT_EQ(r->shadow_provider.feature, shadows);
  // The new provider has 1 view, but this count records what the buffers were sized for and stays
  // 2.
  EXPECT_EQ(r->shadow_view_count, 2u);

  // Without shadows no provider is taken, even from a feature providing SHADOW.
  RendererState* off = make({});
  // The same desc is reused for the second renderer, now with the SHADOW slot. Ids belong to one
  // renderer, so good gets the id returned by this one; the only thing left to refuse is that
  // shadows are off.
  fd.name = "shadow_slot";
  fd.lighting_slots = RENDERER_LIGHTING_SHADOW;
  good.feature = renderer_add_feature(off, &fd);
  ASSERT_NE(good.feature, 0u);
  const std::string log = logged([&] { renderer_set_shadow_provider(off, &good, nullptr); });
  EXPECT_NE(log.find(needs), std::string::npos) << log;
  EXPECT_FALSE(off->shadow_provider_set);
}

// One ready renderer for each test, with shadows enabled. The tests call the setters and also
// write state fields directly, such as direct_output or in_frame, to reach states without drawing
// a frame.
struct RendererSettings : GpuTest {
  RendererPipelineDesc pipe = host_pipeline();
  RendererState* r = nullptr;
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(init(8, 8)) << error_text;
    RendererInitDesc d = {};
    d.main_pipeline = &pipe;
    d.max_submesh_instances = 256;
    d.shadows_enabled = 1;
    r = renderer_init(&d);
  }
};

// The first half checks the limits put on the stored parameters, the second half how often the
// warning about undrawn effects is logged.
TEST_F(RendererSettings, PostProcessingClamps) {
  PostProcessingParams p = renderer_default_post_processing();
  // NaN fails every comparison, so a simple range test could let it through. The stored values
  // must be plain numbers: -1 for contrast and 0 for bloom_clamp.
  p.contrast = NAN;
  p.gamma = -2.0f;
  // A value that stays as given, which shows that only parameters outside their range are changed.
  p.exposure = 10.0f;
  p.vignette_intensity = 3.0f;
  p.bloom_clamp = NAN;
  renderer_set_post_processing(r, &p);
  EXPECT_EQ(r->post.contrast, -1.0f);
  EXPECT_EQ(r->post.gamma, -0.9f);
  EXPECT_EQ(r->post.exposure, 10.0f);
  EXPECT_EQ(r->post.vignette_intensity, 1.0f);
  EXPECT_EQ(r->post.bloom_clamp, 0.0f);

  r->direct_output = 1;  // DIRECT output has no final pass
  PostProcessingParams bloom = renderer_default_post_processing();
  bloom.bloom_intensity = 0.5f;
  PostProcessingParams plain = renderer_default_post_processing();
  const std::string line = "renderer_set_post_processing: DIRECT output draws no final pass: bloom is not drawn";
  // Counts every occurrence of the line by searching again from one character past the last match.
  auto count = [&](const std::string& log) {
    u32 n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
    return n;
  };
  // Setting the same effect twice in a row gives one line.
  EXPECT_EQ(count(logged([&] {
              renderer_set_post_processing(r, &bloom);
              renderer_set_post_processing(r, &bloom);
            })),
            1u);
  // Settings without an undrawn effect make the warning ready again, so the bloom that follows
  // logs once more.
  EXPECT_EQ(count(logged([&] {
              renderer_set_post_processing(r, &plain);
              renderer_set_post_processing(r, &bloom);
            })),
            1u);
}

// DIRECT output names the first effect the missing final pass would have drawn, the same one the
// final pass's own check names (grade and display fields included).
TEST_F(RendererSettings, DirectOutputNamesTheFirstUndrawnEffect) {
  r->direct_output = 1;
  struct Case {
    const char* name;
    // A plain function pointer, which works because none of the lambdas in the table captures
    // anything.
    void (*set)(PostProcessingParams*);
    const char* effect;  // null: nothing is logged
  } cases[] = {
      {"defaults", [](PostProcessingParams*) {}, nullptr},
      {"colour filter", [](PostProcessingParams* p) { p->color_filter[0] = 0.5f; }, "a colour grade"},
      {"mixer", [](PostProcessingParams* p) { p->mixer_red[1] = 0.2f; }, "a colour grade"},
      {"edge pulse", [](PostProcessingParams* p) { p->edge_tint_pulse = 0.5f; }, "a source, display or noise effect"},
      {"grain before bloom", [](PostProcessingParams* p) { p->grain = 0.1f, p->bloom_intensity = 1.0f; },
       "a source, display or noise effect"},
  };
  const PostProcessingParams plain = renderer_default_post_processing();
  // In the last row both grain and bloom are set and only the grain text is expected, which fixes
  // the order of the checks. The defaults row must log nothing at all.
  for (const Case& c : cases) {
    renderer_set_post_processing(r, &plain);  // a fresh warning for every case
    PostProcessingParams p = renderer_default_post_processing();
    c.set(&p);
    std::string log = logged([&] { renderer_set_post_processing(r, &p); });
    if (c.effect)
      EXPECT_NE(log.find(std::string("DIRECT output draws no final pass: ") + c.effect + " is not drawn"),
                std::string::npos)
          << c.name << "\n" << log;
    else
      EXPECT_EQ(log.find("DIRECT output"), std::string::npos) << c.name << "\n" << log;
  }
}

TEST_F(RendererSettings, DirectionalLights) {
  RendererDirectionalLight l[4] = {};
  for (u32 i = 0; i < 4; i++) l[i].color[0] = 0.04045f;
  // Two lights ask for shadows; the first of them in the array, index 1, must be chosen.
  l[1].cast_shadows = 1;
  l[2].cast_shadows = 1;
  renderer_set_directional_lights(r, l, 4);
  EXPECT_EQ(r->light_count, 4u);
  EXPECT_EQ(r->shadow_light_index, 1);
  EXPECT_FLOAT_EQ(r->light_rows[0][1][0], 0.04045f / 12.92f);  // the linear branch
  // A null array is allowed with a count of 0. It must also reset the shadow light to -1, or the
  // old index would point at a light that is gone.
  renderer_set_directional_lights(r, nullptr, 0);
  EXPECT_EQ(r->light_count, 0u);
  EXPECT_EQ(r->shadow_light_index, -1);
  RendererDirectionalLight five[5] = {};
  // The death runs in a child process, so the renderer of this process is untouched.
  EXPECT_DEATH(renderer_set_directional_lights(r, five, 5), "assert triggered: max 4 directional lights, got 5");
}

TEST_F(RendererSettings, RenderScale) {
  // The features hear of every size change with the render size and the resolve size, which
  // without TAAU is the render size too, not the output's.
  static u32 heard[4];
  // Static because the resize callback is a function pointer and cannot capture. Statics keep
  // their value between runs in one process, so the counter is cleared below.
  static u32 calls;
  calls = 0;
  RendererFeatureDesc d = {};
  d.name = "sized";
  d.record[RENDERER_PHASE_AFTER_RESOLVE] = rec;
  d.resize = [](RendererState*, const u32 sizes[4], void*) {
    // Uses the size of heard because the sizes parameter is really a pointer, and its sizeof would
    // be that of a pointer.
    memcpy(heard, sizes, sizeof heard);
    calls++;
  };
  ASSERT_NE(renderer_add_feature(r, &d), 0u);
  // A precondition: the equal render and resolve sizes expected below hold only while the mode is
  // not TAAU.
  ASSERT_NE(r->render_mode, (u32)RENDERER_MODE_TAAU);
  u32 w = 0, h = 0;
  // Neither 0 nor 1.5 may change the 8 pixel width or reach the callback; the call count is still
  // expected to be 1 after the next real change.
  renderer_set_render_scale(r, 0.0f);
  renderer_set_render_scale(r, 1.5f);
  renderer_get_render_size(r, &w, &h);
  EXPECT_EQ(w, 8u);
  renderer_set_render_scale(r, 0.5f);
  renderer_get_render_size(r, &w, &h);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 4u);
  EXPECT_FLOAT_EQ(renderer_get_render_scale(r), 0.5f);
  // The base 2 logarithm of the scale: log2(0.5) is -1.
  EXPECT_FLOAT_EQ(r->texture_mip_bias, -1.0f);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(heard[0], 4u);
  EXPECT_EQ(heard[2], 4u);
  EXPECT_EQ(heard[3], 4u);
  r->in_frame = 1;  // queued while a frame is drawn, applied by the next size query
  renderer_set_render_scale(r, 1.0f);
  renderer_get_render_size(r, nullptr, nullptr);  // not inside the frame
  EXPECT_EQ(r->render_width, 4u);
  r->in_frame = 0;
  EXPECT_EQ(r->render_width, 4u);
  // Leaving the frame does not apply the queued scale by itself. This query does, and it makes the
  // second resize call.
  renderer_get_render_size(r, nullptr, nullptr);
  EXPECT_EQ(r->render_width, 8u);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(heard[0], 8u);
  EXPECT_EQ(heard[2], 8u);
}

// Jitter and light sources need a live feature with the right slot, and they go away with that
// feature. The rest checks in which state each override may be called.
TEST_F(RendererSettings, SourcesAndOverrides) {
  RendererFeatureDesc d = {};
  d.name = "plain";
  d.record[RENDERER_PHASE_AFTER_RESOLVE] = rec;
  u32 plain = renderer_add_feature(r, &d);
  std::string log = logged([&] {
    // The first handle names no live feature; the second is live but provides no MAIN_LIGHT slot.
    // The log kept here is searched for the second message further down.
    renderer_set_jitter_source(r, 0xDEAD, nullptr, nullptr);
    renderer_set_main_light_source(r, plain, nullptr, nullptr);
  });
  EXPECT_NE(log.find("renderer_set_jitter_source: stale feature handle"), std::string::npos) << log;
  EXPECT_FALSE(renderer_has_jitter_source(r));
  // A jitter source lasts as long as the feature that installed it.
  d.name = "jitter";
  u32 jitter = renderer_add_feature(r, &d);
  renderer_set_jitter_source(r, jitter, [](void*, f32*, f32*) {}, nullptr);
  EXPECT_TRUE(renderer_has_jitter_source(r));
  renderer_remove_feature(r, jitter);
  EXPECT_FALSE(renderer_has_jitter_source(r));
  EXPECT_NE(log.find("renderer_set_main_light_source: the feature does not provide the MAIN_LIGHT slot"),
            std::string::npos);
  // One byte more than the block, so the first write is refused for its size and the second uses
  // the exact 400.
  u8 shadow[401] = {};
  log = logged([&] { EXPECT_EQ(renderer_set_uniforms(r, plain, "_QnShadowInput", shadow, 401), nullptr); });
  EXPECT_NE(log.find("renderer_set_uniforms: _QnShadowInput is 400 bytes in _QnLighting, set with 401"),
            std::string::npos);
  // Cleared by hand so that the flag seen after the write can only come from that write.
  r->lighting_dirty = 0;
  EXPECT_NE(renderer_set_uniforms(r, plain, "_QnShadowInput", shadow, 400), nullptr);
  EXPECT_TRUE(r->lighting_dirty);

  EXPECT_DEATH(renderer_set_post_color(r, GpuTexture{}), "only from an AFTER_RESOLVE record fn");
  EXPECT_DEATH(renderer_set_debug_view(r, GpuTexture{}),
               "assert triggered: renderer_set_debug_view: call it from a record fn");
  // Imitates the state inside a record function without drawing: a frame is open and the recording
  // slot is the id's low half minus one. The feature is allowed to call here, so the missing write
  // declaration is what refuses it.
  r->in_frame = 1;
  r->recording_feature = (i32)(plain & 0xFFFF) - 1;
  log = logged([&] { renderer_set_post_color(r, GpuTexture{3, 1}); });
  EXPECT_NE(log.find("renderer_set_post_color: feature plain does not declare RENDERER_RESOURCE_HDR_COLOR in writes; "
                     "ignored"),
            std::string::npos);
  EXPECT_EQ(r->post_color.gen, 0u);
  // Still inside the imitated frame, where changing the exposure must stop the program. The state
  // is put back before the call that is meant to succeed.
  EXPECT_DEATH(renderer_set_exposure_ev100(r, 12.0f),
               "assert triggered: renderer_set_exposure_ev100: outside draw_frame");
  r->in_frame = 0;
  r->recording_feature = -1;
  EXPECT_TRUE(renderer_set_exposure_ev100(r, 12.0f));
  // EV 12 gives 2^12 = 4096 in the formula, about 2.03e-4.
  EXPECT_NEAR(r->exposure, 1.0 / (1.2 * 4096.0), 1e-9);
}

}  // namespace
