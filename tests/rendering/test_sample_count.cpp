// The sample-count switch's requests on a renderer: the refusals, what the features hear and in
// which order, and the wait list's one caller. Counts lavapipe cannot select go through a fake
// mask of selectable counts; these cases never draw at them.
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/embedded_programs_internal.h"
#include "engine/rendering/final_internal.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "engine/rendering/sample_count_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;

// What the features heard: "name:stage(count)".
struct Heard {
  std::vector<std::string> calls;
  b32 wait_in_commit = 0;
};
struct Listener {
  const char* name;
  Heard* heard;
  b32 refuse;
};

b32 listen(RendererState* r, u32 stage, u32 samples, void* user) {
  Listener* l = (Listener*)user;
  const char* names[3] = {"prepare", "commit", "cancel"};
  l->heard->calls.push_back(std::string(l->name) + ":" + names[stage] + "(" + std::to_string(samples) + ")");
  if (stage == 1 && l->heard->wait_in_commit) renderer_sample_count_wait(r, GpuPipeline{1, 1});
  return !l->refuse;
}

struct SampleCount : GpuTest {
  alignas(64) LaneBarrier barrier{};
  RendererState* r = nullptr;
  Heard heard;
  Listener a{"a", &heard, 0}, b{"b", &heard, 0};
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  void TearDown() override {
    if (r) renderer_shutdown(r);
    GpuTest::TearDown();
  }
  // A 16 x 16 colour and depth target of its own and a renderer drawing into it in TILE output.
  GpuRenderTarget make_tile_output(const char* name) {
    GpuRenderTargetDesc od = {};
    od.name = name;
    od.width = od.height = 16;
    od.color_count = 1;
    od.needs_depth = 1;
    GpuRenderTarget out = gpu_make_render_target(&od);
    RendererInitDesc t = {};
    t.output_mode = RENDERER_OUTPUT_TILE;
    t.output_target = (u64)out.gen << 32 | out.idx;
    t.output_width = t.output_height = 16;
    make(t);
    return out;
  }
  void make(RendererInitDesc d = {}) {
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
  }
  u32 add(Listener* l) {
    RendererFeatureDesc fd = {};
    fd.name = l->name;
    fd.user_data = l;
    fd.sample_count_changed = listen;
    return renderer_add_feature(r, &fd);
  }
};

TEST_F(SampleCount, RefusalsLeaveTheCountAlone) {
  struct Case {
    const char* name;
    b32 gbuffer;
    u32 count;
    b32 accepted;
    const char* text;
  } cases[] = {
      {"zero is one", 0, 0, 1, nullptr},
      {"three", 0, 3, 0, "renderer_set_sample_count: 3 samples is not selectable here (supported mask 15); refused"},
      {"sixteen off the mask", 0, 16, 0,
       "renderer_set_sample_count: 16 samples is not selectable here (supported mask 15); refused"},
      {"gbuffer keeps one", 1, 1, 1, nullptr},
      {"gbuffer refuses two", 1, 2, 0,
       "renderer_set_sample_count: the gbuffer/TAA mode renders 1 sample (velocity and normals must not average); "
       "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (r) renderer_shutdown(r);
    RendererInitDesc d = {};
    d.gbuffer_enabled = c.gbuffer;
    make(d);
    renderer_set_sample_mask_override(r, 1 | 2 | 4 | 8);
    heard.calls.clear();
    add(&a);
    std::string log = logged([&] { EXPECT_EQ(renderer_set_sample_count(r, c.count), c.accepted); });
    if (c.text) {
      EXPECT_NE(log.find(c.text), std::string::npos) << log;
    }
    EXPECT_EQ(renderer_active_sample_count(r), 1u);
    EXPECT_EQ(renderer_pending_sample_count(r), 0u);
    EXPECT_TRUE(heard.calls.empty());  // nothing to switch to
  }
}

TEST_F(SampleCount, FeaturesHearPrepareCancelAndRefuse) {
  make();
  renderer_set_sample_mask_override(r, 1 | 2 | 4 | 8);
  renderer_hold_sample_poll(r, 1);  // pipelines compiled by an earlier test could commit a switch at once
  add(&a);
  add(&b);
  // A second request before the first finished cancels it.
  EXPECT_TRUE(renderer_set_sample_count(r, 4));
  EXPECT_TRUE(renderer_set_sample_count(r, 4));  // already pending
  EXPECT_TRUE(renderer_set_sample_count(r, 2));
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"a:prepare(4)", "b:prepare(4)", "a:cancel(4)", "b:cancel(4)",
                                                   "a:prepare(2)", "b:prepare(2)"}));
  EXPECT_EQ(renderer_pending_sample_count(r), 2u);
  // Asking for the count in use abandons the switch.
  heard.calls.clear();
  EXPECT_TRUE(renderer_set_sample_count(r, 1));
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"a:cancel(2)", "b:cancel(2)"}));
  EXPECT_EQ(renderer_pending_sample_count(r), 0u);

  // A refusing feature stops the request; every feature hears the cancel.
  b.refuse = 1;
  heard.calls.clear();
  std::string log = logged([&] { EXPECT_FALSE(renderer_set_sample_count(r, 4)); });
  EXPECT_NE(log.find("renderer_set_sample_count: feature 'b' can't render 4 samples; refused"), std::string::npos)
      << log;
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"a:prepare(4)", "b:prepare(4)", "a:cancel(4)", "b:cancel(4)"}));
  EXPECT_EQ(renderer_active_sample_count(r), 1u);
  EXPECT_EQ(renderer_pending_sample_count(r), 0u);

  // A refusing feature added while a switch compiles cancels it and stays added.
  b.refuse = 0;
  EXPECT_TRUE(renderer_set_sample_count(r, 4));
  heard.calls.clear();
  Listener late{"late", &heard, 1};
  u32 id = 0;
  log = logged([&] { id = add(&late); });
  EXPECT_NE(id, 0u);
  EXPECT_NE(log.find("renderer_set_sample_count: feature 'late' (added while it compiled) can't render 4 samples; the "
                     "switch is cancelled"),
            std::string::npos)
      << log;
  EXPECT_EQ(heard.calls,
            (std::vector<std::string>{"late:prepare(4)", "a:cancel(4)", "b:cancel(4)", "late:cancel(4)"}));
  EXPECT_EQ(renderer_pending_sample_count(r), 0u);
}

// Removing a feature while a switch compiles asks for the switch again without it.
TEST_F(SampleCount, RemovalRequestsTheSwitchAgain) {
  make();
  renderer_set_sample_mask_override(r, 1 | 4);
  renderer_hold_sample_poll(r, 1);
  add(&a);
  u32 id_b = add(&b);
  EXPECT_TRUE(renderer_set_sample_count(r, 4));
  heard.calls.clear();
  renderer_remove_feature(r, id_b);
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"a:cancel(4)", "b:cancel(4)", "a:prepare(4)"}));
  EXPECT_EQ(renderer_pending_sample_count(r), 4u);
}

// The wait list takes pipelines only from a prepare-stage callback: outside one, and from the
// commit stage of a switch that went through, it logs and ignores them.
TEST_F(SampleCount, WaitOnlyFromPrepare) {
  make();
  std::string log = logged([&] { renderer_sample_count_wait(r, GpuPipeline{1, 1}); });
  EXPECT_EQ(count_in(log, "renderer_sample_count_wait: only from a RendererSampleCountFn PREPARE; ignored"), 1u) << log;
  add(&a);
  heard.wait_in_commit = 1;
  ASSERT_TRUE(renderer_set_sample_count(r, 4));
  Camera cam = front_camera(16, 16);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  log = logged([&] {
    step_until([&] { return renderer_active_sample_count(r) == 4; }, [&] { draw_until_compiled(r, &f); },
               "the switch to 4 samples");
  });
  ASSERT_EQ(renderer_active_sample_count(r), 4u);
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"a:prepare(4)", "a:commit(4)"}));
  EXPECT_EQ(count_in(log, "renderer_sample_count_wait: only from a RendererSampleCountFn PREPARE; ignored"), 1u) << log;
  EXPECT_EQ(renderer_sample_wait_count(r), 0u);
}

// The request itself makes the depth pre-pass at the new count (the walk over the scene
// pipelines is held here). In TILE output it puts the final pipeline of the new form on the wait
// list; the commit draws the final from the multisample form's row, and the way back finds the
// single-sample row again instead of making another.
TEST_F(SampleCount, RequestMakesThePrepassAndTheTileFinal) {
  RendererInitDesc d = {};
  d.depth_prepass = 1;
  make(d);
  renderer_hold_sample_poll(r, 1);
  ASSERT_GE(renderer_static_depth_record(r), 0);
  RendererPipelineRecord* depth = renderer_pipeline_record(r, renderer_static_depth_record(r));
  const u32 variants = depth->variant_count;
  ASSERT_TRUE(renderer_set_sample_count(r, 4));
  ASSERT_EQ(depth->variant_count, variants + 1);
  EXPECT_NE(depth->variants[variants].pipeline.gen, 0u);
  EXPECT_EQ(renderer_sample_wait_count(r), 0u);  // FULL output: the final pass follows the post colour
  renderer_shutdown(r);
  r = nullptr;

  GpuRenderTarget out = make_tile_output("sample count tile output");
  ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_TILE);
  RendererFinalState* fs = renderer_final_state(r);
  auto row_name = [&] { return std::string(fs->rows[fs->material_row[0]].name); };
  ASSERT_EQ(row_name(), "standard_final");
  const i32 single_row = fs->material_row[0];
  auto switch_to = [&](u32 count) {
    renderer_hold_sample_poll(r, 1);  // a pipeline compiled before would commit inside the request
    ASSERT_TRUE(renderer_set_sample_count(r, count));
    ASSERT_EQ(renderer_sample_wait_count(r), 1u);
    EXPECT_NE(gpu_pipeline_status(renderer_sample_wait(r, 0)), 2u);
    renderer_hold_sample_poll(r, 0);
    wait_until([&] {
      renderer_sample_count_poll(r);
      return renderer_active_sample_count(r) == count;
    }, kHangGuardMs, 2000);
    ASSERT_EQ(renderer_active_sample_count(r), count);
  };
  switch_to(4);
  EXPECT_EQ(row_name(), "standard_final_ms");
  const u32 rows = fs->row_count;
  switch_to(1);
  EXPECT_EQ(fs->material_row[0], single_row);
  switch_to(4);
  EXPECT_EQ(row_name(), "standard_final_ms");
  EXPECT_EQ(fs->row_count, rows);
  gpu_destroy_render_target(out);
}

// In TILE output a custom final must read the tile in the form the new count needs: single-sampled
// for 1 sample, multisampled (" ms") above; the refusal comes before any feature hears of it.
TEST_F(SampleCount, TileCustomFinalMustReadTheTileInTheNeededForm) {
  GpuRenderTarget out = make_tile_output("custom final tile output");
  ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_TILE);
  renderer_set_sample_mask_override(r, 1 | 2 | 4 | 8);
  renderer_hold_sample_poll(r, 1);
  add(&a);
  u64 custom = renderer_create_builtin_material(r, "custom_final", renderer_final_variant(0),
                                                renderer_final_material_shader(), nullptr);
  ASSERT_NE(custom, 0u);
  GpuPipelineDesc* base = renderer_pipeline_record(r, material_record_of(r, custom)->pipeline_index)->base;
  base->tile_input = 1;
  ASSERT_TRUE(renderer_set_final_material(r, custom));
  std::string log = logged([&] { EXPECT_FALSE(renderer_set_sample_count(r, 4)); });
  EXPECT_NE(log.find("renderer_set_sample_count: the custom final reads @tile_input, 4 samples need @tile_input ms; "
                     "set a final material of that form first; refused"),
            std::string::npos)
      << log;
  EXPECT_EQ(renderer_pending_sample_count(r), 0u);
  EXPECT_TRUE(heard.calls.empty());
  // The multisampled form takes 4 samples.
  base->tile_input = 2;
  EXPECT_TRUE(renderer_set_sample_count(r, 4));
  EXPECT_EQ(renderer_pending_sample_count(r), 4u);
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"a:prepare(4)"}));
  renderer_sample_count_cancel(r);
  // The standard final follows every count itself.
  ASSERT_TRUE(renderer_set_final_material(r, 0));
  base->tile_input = 1;
  EXPECT_TRUE(renderer_set_sample_count(r, 2));
  renderer_sample_count_cancel(r);
  renderer_shutdown(r);
  r = nullptr;
  gpu_destroy_render_target(out);
}

}  // namespace
