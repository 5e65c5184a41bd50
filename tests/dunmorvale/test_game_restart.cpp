// The game started and shut down again and again in one process on one GPU device (lavapipe):
// every start's GPU objects and their handle slots are given back by its shutdown, so the tenth
// start finds the device as the first did.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dunmorvale/game/ks_game.h"
// The device helpers fill Vulkan records with designated first members only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "rendering/renderer_test_util.h"
#pragma GCC diagnostic pop
#include "shell_fixture.h"

void app_frame(QnContext* ctx);
void app_shutdown(QnContext* ctx);

namespace {

// The GPU layer's live objects, each held in a handle slot of its kind.
struct GpuObjects {
  u32 buffers, textures, pipelines, targets;
  bool operator==(const GpuObjects&) const = default;
};

GpuObjects gpu_objects() {
  return {gpu_buffer_count(), gpu_texture_count(), gpu_pipeline_count(), gpu_render_target_count()};
}

std::string describe(const GpuObjects& o) {
  return "buffers " + std::to_string(o.buffers) + ", textures " + std::to_string(o.textures) + ", pipelines " +
         std::to_string(o.pipelines) + ", targets " + std::to_string(o.targets);
}

struct GameRestart : GpuTest {};

// One start of a sortie with its renderer and UI, frames up to its first ready frame and a few
// after, running() while it runs, and the shutdown hook.
template <class Running>
void start_run_and_stop(u32 frames_after_ready, Running running) {
  GamePtr g = blank_game();
  QnContext ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.app_state = g.get();
  ctx.width = 64;
  ctx.height = 36;
  ctx.dt = 1.0f / 60.0f;
  ctx.graphics_mode = QN_GRAPHICS_OFFSCREEN;
  ks_game_setup(g.get(), ctx.height, 0, KS_SERVICE_ASSETS | KS_SERVICE_RENDERER);
  ASSERT_TRUE(g->renderer);
  auto frame = [&] {
    gpu_begin_frame();
    app_frame(&ctx);
    gpu_end_frame();
    ctx.time += ctx.dt;
    ctx.frame_index++;
  };
  for (u32 i = 0; i < 240 && !g->assets_ready; i++) frame();
  for (u32 i = 0; i < frames_after_ready; i++) frame();
  ASSERT_TRUE(g->assets_ready);
  running();
  gpu_wait_idle();
  app_shutdown(&ctx);
  gpu_wait_idle();
}

}  // namespace

TEST_F(GameRestart, TenStartsGiveBackEveryGpuObject) {
  ASSERT_TRUE(init(64, 36)) << error_text;
  gpu_set_swapchain_size(64, 36);
  LaneGroup lane(1);
  ShellFlags flags({"--offscreen", "--ks-deploy"});
  const GpuObjects before = gpu_objects();
  for (u32 i = 0; i < 10; i++) {
    // The renderer made its objects: the shutdown has something to give back.
    ASSERT_NO_FATAL_FAILURE(start_run_and_stop(4, [&] { EXPECT_GT(gpu_buffer_count(), before.buffers + 16); }));
    const GpuObjects now = gpu_objects();
    ASSERT_TRUE(now == before) << "after start " << i + 1 << ": " << describe(now) << "; before the first: " << describe(before);
  }
}
