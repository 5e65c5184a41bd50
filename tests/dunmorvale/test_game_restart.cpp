// The game started and shut down again and again in one process on one GPU device (lavapipe):
// every start's GPU objects and their handle slots, and every arena and heap it reserved, are
// given back by its shutdown, so the tenth start finds the process as the first did.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include "dunmorvale/game/ks_game.h"
#include "engine/core/qn_command_registry.h"
#include "engine/gpu/gpu_memory.h"
#include "lib/memory.h"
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

bool operator==(const MemLiveTotals& a, const MemLiveTotals& b) {
  return a.arenas == b.arenas && a.arena_reserved == b.arena_reserved && a.heaps == b.heaps &&
         a.heap_reserved == b.heap_reserved;
}

std::string describe(const MemLiveTotals& m) {
  return std::to_string(m.arenas) + " arenas (" + std::to_string(m.arena_reserved) + " bytes reserved), " +
         std::to_string(m.heaps) + " heaps (" + std::to_string(m.heap_reserved) + " bytes reserved)";
}

// The named arenas and heaps of the memory statistics by creation site, to say which ones a
// failing start left (arenas enter the statistics at their first use, so a first start lists
// some older ones too).
std::map<std::string, int> named_reservations() {
  std::map<std::string, int> sites;
  const MemStatsSnapshot* s = mem_stats_snapshot();
  for (u32 i = 0; i < s->count; i++) {
    const MemStatsRow& r = s->rows[i];
    sites[std::string(r.kind) + " " + (r.file ? r.file : "?") + ":" + std::to_string(r.line) + " " +
          (r.name ? r.name : "")]++;
  }
  return sites;
}

std::string left_behind(const std::map<std::string, int>& before) {
  std::string out;
  for (const auto& [site, n] : named_reservations()) {
    auto it = before.find(site);
    const int more = n - (it == before.end() ? 0 : it->second);
    if (more > 0) out += "\n  " + site + " x" + std::to_string(more);
  }
  return out;
}

// The game's relative asset paths name the tree the build cooked.
struct InCookedTree {
  char old[4096];
  InCookedTree() {
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    const std::string cooked = QN_TEST_COOKED_DIR;
    EXPECT_EQ(chdir(cooked.substr(0, cooked.rfind('/')).c_str()), 0);
  }
  ~InCookedTree() { EXPECT_EQ(chdir(old), 0); }
};

void no_command(QnCommandContext*, u64) {}

struct GameRestart : GpuTest {};

// One start of a sortie with its renderer and UI, frames up to its first ready frame and a few
// after, running() while it runs, and the shutdown hook. The frame after the first ready frame
// gives the GPU its frames in flight back; from then on a frame makes no GPU object, arena or heap
// of its own, so that frame and one more show what a running game holds.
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
  step_until([&] { return g->assets_ready; }, frame, "the game's assets");
  for (u32 i = 0; i < frames_after_ready; i++) frame();
  ASSERT_TRUE(g->assets_ready);
  running(g.get());
  gpu_wait_idle();
  app_shutdown(&ctx);
  gpu_wait_idle();
}

}  // namespace

TEST_F(GameRestart, TenStartsGiveBackEveryGpuObjectArenaAndHeap) {
  ASSERT_TRUE(init(64, 36)) << error_text;
  gpu_set_swapchain_size(64, 36);
  LaneGroup lane(1);
  ShellFlags flags({"--offscreen", "--ks-deploy"});
  InCookedTree cooked;
  // The engine's command registry is the process's own, made by its first registration and
  // kept: made here, so that the first start is held to the same account as the others.
  qn_command_register("restart_test", no_command, 0);
  const GpuObjects gpu_before = gpu_objects();
  const MemLiveTotals memory_before = mem_live_totals();
  for (u32 i = 0; i < 10; i++) {
    const auto sites_before = named_reservations();
    // The start loaded its content and made its objects: the shutdown has something to give back.
    ASSERT_NO_FATAL_FAILURE(start_run_and_stop(2, [&](KsGame* g) {
      EXPECT_GT(gpu_buffer_count(), gpu_before.buffers + 16);
      EXPECT_GT(mem_live_totals().arenas, memory_before.arenas + 40);
      EXPECT_TRUE(g->ui_font_asset && asset_is_ready(g->assets, g->ui_font_asset));
    }));
    const GpuObjects gpu_now = gpu_objects();
    ASSERT_TRUE(gpu_now == gpu_before) << "after start " << i + 1 << ": " << describe(gpu_now)
                                       << "; before the first: " << describe(gpu_before);
    const MemLiveTotals memory_now = mem_live_totals();
    ASSERT_TRUE(memory_now == memory_before) << "after start " << i + 1 << ": " << describe(memory_now)
                                             << "; before the first: " << describe(memory_before)
                                             << left_behind(sites_before);
  }
}
