// The developer commands through the command registry, and the pending resize they apply.
#include <memory>
#include <string>
#include <gtest/gtest.h>

#include "engine/core/input.h"
#include "engine/core/qn_command_registry.h"
#include "engine/rendering/commands_internal.h"
#include "engine/rendering/final_internal.h"
#include "engine/rendering/quality_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "renderer_test_util.h"

namespace {

using namespace rtest;

// Stands in for a window of 1920x1080 at scale 1. The render sizes expected below derive from it:
// 50 percent is 960x540 and 25 percent is 480x270.
void full_hd(u32* w, u32* h, f32* scale) {
  *w = 1920;
  *h = 1080;
  *scale = 1.0f;
}

// Runs commands by name through the registry, as a console would, against renderers made by
// make(). A command reaches its renderer through the registry and not through an argument, so
// which renderer answers depends on the order in which they were made and shut down.
struct Commands : GpuTest {
  alignas(64) LaneBarrier barrier{};
  std::unique_ptr<QnInputSnapshot> events = std::make_unique<QnInputSnapshot>();
  void SetUp() override {
    GpuTest::SetUp();
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(16, 16)) << error_text;
  }
  void TearDown() override {
    renderer_set_window_metrics_callback(nullptr);
    GpuTest::TearDown();
  }
  RendererState* make() {
    // The callback is installed only around renderer_init: the renderer takes its display size
    // there and keeps it, and later resizes work without the callback.
    renderer_set_window_metrics_callback(full_hd);
    RendererInitDesc d = {};
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    RendererState* r = renderer_init(&d);
    renderer_set_window_metrics_callback(nullptr);
    return r;
  }
  // Returns the command's result and, when log is given, replaces its content with what was logged
  // during this one call. The result's text and the log are separate: some refusals show up only
  // in one of them.
  QnCommandResult run(const char* name, const char* args, std::string* log = nullptr) {
    QnCommandRequest q = {};
    q.name = name;
    q.args = args;
    q.events = events.get();
    QnCommandResult out;
    std::string text = logged([&] { qn_command_execute(&q, &out); });
    if (log) *log = text;
    return out;
  }
};

// All cases run on one renderer, so their order matters: after scale=50 each later summary reports
// 960x540, and the checks behind the loop read the state that all the cases left together.
TEST_F(Commands, RperfKeys) {
  RendererState* r = make();
  ASSERT_EQ(renderer_current_render_width(r), 1920u);
  // The table covers three outcomes: input ignored in silence (no '=' or no number), input refused
  // with a message and no summary, and input applied with a summary. Keys are case sensitive, so
  // 'Stats=1' is unknown, and scale=150 is held at the full 1920x1080.
  struct Case {
    const char* args;
    const char* logs;  // null: nothing at all
    b32 summary;
  } cases[] = {
      {"shadows", nullptr, 0},
      {"scale=abc", nullptr, 0},
      {"Stats=1", "rperf: unknown key 'Stats=1'", 0},
      {"quality=4", "rperf: quality 4 is past the last level", 0},
      {"upscale=3", "rperf: upscale 3 is past the last spatial upscaler", 0},
      {"scale=150", "rperf: scale=150 -> render 1920x1080", 1},
      {"scale=50", "rperf: scale=50 -> render 960x540", 1},
      {"mipbias=50", "rperf: mipbias=50 -> render 960x540", 1},
      {"transparent=0", "rperf: transparent=0 -> render 960x540", 1},
      {"lodfade=0", "rperf: lodfade=0 -> render 960x540", 1},
      {"quality=1", "rperf: quality=1 -> render 960x540", 1},
      {"upscale=2", "rperf: upscale=2 -> render 960x540", 1},
      {"dynamic=0", "rperf: dynamic=0 -> render 960x540", 1},
      {"scenecopy=0", "rperf: scenecopy=0 -> render 960x540", 1},
  };
  for (const Case& c : cases) {
    std::string log;
    QnCommandResult res = run("rperf", c.args, &log);
    // Bad arguments do not make the command unknown: it is found in the silent cases too.
    EXPECT_TRUE(res.found);
    if (!c.logs) {
      EXPECT_EQ(log, "") << c.args;
      continue;
    }
    EXPECT_NE(log.find(c.logs), std::string::npos) << c.args << ": " << log;
    EXPECT_EQ(log.find(" -> render ") != std::string::npos, (bool)c.summary) << c.args << ": " << log;
  }
  EXPECT_EQ(renderer_current_render_height(r), 540u);
  b32 mip_bias_set = 0;
  // The value is a percentage that is negated: mipbias=50 becomes a bias of -0.5. The flag tells
  // that the bias was set explicitly.
  EXPECT_FLOAT_EQ(renderer_temporal_mip_bias(r, &mip_bias_set), -0.5f);
  EXPECT_TRUE(mip_bias_set);
  EXPECT_TRUE(renderer_transparent_skipped(r));
  // One lodfade command applies to all four quality levels checked here, not just to the level in
  // use.
  for (u32 q = 0; q < 4; q++) EXPECT_EQ(renderer_lod_fade_setting(r, q), 0u);
  EXPECT_EQ(renderer_get_quality(r), (u32)RENDERER_QUALITY_MEDIUM);
  EXPECT_EQ(renderer_final_state(r)->spatial_upscaler, 2u);
  EXPECT_FALSE(renderer_quality_state(r)->dynamic);
  EXPECT_FALSE(renderer_scene_color_copy_enabled(r));
}

TEST_F(Commands, RperfStatsAndTheResizeTheFeaturesSee) {
  RendererState* r = make();
  // The feature callbacks are plain function pointers, so their lambdas cannot capture; statics
  // are how they hand results back to the test.
  static u32 sizes_seen[4];
  static u32 cuts;
  RendererFeatureDesc fd = {};
  fd.name = "size_probe";
  fd.resize = [](RendererState*, const u32 s[4], void*) { memcpy(sizes_seen, s, sizeof sizes_seen); };
  // Adds up the reasons instead of counting calls: a total of 1 means a single cut whose reason is
  // 1.
  fd.camera_cut = [](RendererState*, u32 reason, void*) { cuts += reason; };
  ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  std::string log;
  run("rperf", "scale=25", &log);
  EXPECT_EQ(sizes_seen[0], 480u);
  EXPECT_EQ(sizes_seen[1], 270u);
  EXPECT_EQ(sizes_seen[2], 480u);  // forward rendering: the output follows the render size
  EXPECT_EQ(cuts, 1u);
  run("rperf", "scale=25", &log);  // the same size: nobody is told again
  EXPECT_EQ(cuts, 1u);

  run("rperf", "stats=1", &log);
  EXPECT_NE(log.find("rperf stats: "), std::string::npos) << log;
  EXPECT_NE(log.find("opaque draw calls, "), std::string::npos) << log;
  // The bias of -2 is the base-2 logarithm of 480 / 1920, the render width over the output width.
  EXPECT_NE(log.find("textures, render 480x270, lod bias -2"), std::string::npos) << log;
  EXPECT_NE(log.find("rperf stats: shadow casters 0 triangles every frame, 0 into the static cache (0 index words)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("rperf chain: display 1920x1080 dpr 1 output 1920x1080 render 480x270 scale 0.25 samples 1 path "
                     "forward spatial 0 quality 4"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("rperf: stats=1 -> render 480x270"), std::string::npos) << log;
}

TEST_F(Commands, QualityTargetFps) {
  RendererState* r = make();
  QnCommandResult res = run("quality_target_fps", "abc");
  EXPECT_STREQ(res.text, "quality_target_fps: expected a rate");
  res = run("quality_target_fps", "");
  EXPECT_STREQ(res.text, "quality_target_fps: expected a rate");
  // Neither refused call changed the frame budget, which is still that of 60 frames a second,
  // about 16.67 ms.
  EXPECT_FLOAT_EQ(renderer_quality_state(r)->c->budget_ms, 1000.0f / 60.0f);
  res = run("quality_target_fps", "90");
  EXPECT_STRNE(res.text, "quality_target_fps: expected a rate");
  // The rate is stored as milliseconds per frame: 90 gives about 11.11.
  EXPECT_FLOAT_EQ(renderer_quality_state(r)->c->budget_ms, 1000.0f / 90.0f);
}

// The registry keeps one entry per name, so the renderer made last owns the commands. A shut-down
// renderer no longer answers them: shutting down an older one leaves the newer one's commands, and
// once the owner is shut down they refuse until the next renderer takes them over.
TEST_F(Commands, ShutDownRendererNoLongerAnswersTheCommands) {
  RendererState* first = make();
  RendererState* second = make();
  renderer_shutdown(first);
  run("quality_target_fps", "90");
  EXPECT_FLOAT_EQ(renderer_quality_state(second)->c->budget_ms, 1000.0f / 90.0f);
  EXPECT_FLOAT_EQ(renderer_quality_state(first)->c->budget_ms, 1000.0f / 60.0f);

  renderer_shutdown(second);
  std::string log;
  QnCommandResult res = run("rperf", "stats=1", &log);
  // The commands stay registered after their renderer is gone, so the lookup succeeds and the
  // command itself reports the failure.
  EXPECT_TRUE(res.found);
  EXPECT_FALSE(res.ok);
  EXPECT_STREQ(res.text, "rperf: no renderer");
  EXPECT_EQ(log.find("rperf stats"), std::string::npos) << log;
  res = run("quality_target_fps", "30");
  EXPECT_FALSE(res.ok);
  EXPECT_STREQ(res.text, "quality_target_fps: no renderer");
  EXPECT_FLOAT_EQ(renderer_quality_state(second)->c->budget_ms, 1000.0f / 90.0f);

  // The game made again: the new renderer answers both.
  RendererState* third = make();
  res = run("quality_target_fps", "45");
  EXPECT_TRUE(res.ok);
  EXPECT_FLOAT_EQ(renderer_quality_state(third)->c->budget_ms, 1000.0f / 45.0f);
  run("rperf", "scale=50", &log);
  EXPECT_EQ(renderer_current_render_width(third), 960u);
  EXPECT_NE(log.find("rperf: scale=50 -> render 960x540"), std::string::npos) << log;
  renderer_shutdown(third);
}

TEST_F(Commands, PendingResizeWaitsOutsideTheFrame) {
  RendererState* r = make();
  // Leaves a resize to half size waiting without applying it, so the two apply calls below can be
  // told apart by the frame flag alone.
  renderer_leave_pending_resize(r, 0.5f);
  renderer_set_in_frame(r, 1);
  // Inside a frame this call changes nothing and keeps the request, so the size cannot change
  // under a frame being drawn.
  renderer_apply_pending_resize(r);
  EXPECT_EQ(renderer_current_render_width(r), 1920u);
  EXPECT_TRUE(renderer_resize_pending(r));
  renderer_set_in_frame(r, 0);
  // The same call outside the frame applies the kept request, 1920 * 0.5 = 960, and clears it.
  renderer_apply_pending_resize(r);
  EXPECT_EQ(renderer_current_render_width(r), 960u);
  EXPECT_FALSE(renderer_resize_pending(r));
}

}  // namespace
