// The UI's draw walk on the CPU: render commands of 1,000 and 8,000 rectangles turned into quad
// batches and draw commands, as plain boxes, as boxes painted with a gradient (paint planning
// included) and as boxes inside a rounded clip path (clip records and elision included). The
// counters give the batches (quad runs) and draw commands of one frame. No device: the walk's
// GPU uploads and draws are skipped, so the time is the CPU side alone. No Debian library does
// this job, so there is no baseline beside it; lavapipe's GPU time says little about a GPU's.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "engine/ui/ui_draw.h"
#include "lib/thread_context.h"

namespace {

enum Mode { PLAIN, PAINTED, CLIPPED };

struct BenchUi {
  ThreadContext ctx{};
  UISystem* ui = nullptr;
  std::vector<TrellisRenderCommand> cmds;
  std::vector<UIExtendedElement> elements;
  UIGradient gradient{};
  TrellisClipPathNode node{};

  BenchUi(u32 count, Mode mode) {
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(64), 0);
    tctx_bind_lane(&ctx);
    UIInitDesc d = {};
    d.font_cache_dir = "";
    ui = ui_create(&d, nullptr);
    ui->layout_width = 1920, ui->layout_height = 1080, ui->layout_scale = 1;
    gradient.kind = 1;
    gradient.angle = 90;
    gradient.stop_count = 2;
    gradient.stops[0] = {0, 20, 40, 60, 255};
    gradient.stops[1] = {1, 200, 180, 160, 255};
    elements.assign(count, UIExtendedElement{});
    for (u32 i = 0; i < count; i++) {
      TrellisRenderCommand c = {};
      c.type = TRELLIS_RENDER_RECTANGLE;
      c.box = {(f32)(i % 100) * 19, (f32)(i / 100) * 13, 16, 10};
      c.data.rectangle.color = {40, 80, 120, 255};
      c.data.rectangle.radii = {3, 3, 3, 3};
      c.opacity = 1, c.second = 1;
      c.transform = TrellisTransform{1, 0, 0, 1, 0, 0, 0, 0, 0};
      if (mode == PAINTED) {
        UIExtendedElement& e = elements[i];
        e.tag = UI_EXTENDED_TAG;
        e.backdrop_index = e.border_paint_command_index = -1;
        e.border_paint_record = e.outline_paint_record = -1;
        e.fill_gradient = &gradient;
        e.background = {255, 255, 255, 255};
        c.user_data = &e;
      }
      if (mode == CLIPPED) c.clip_path_index = 1;
      cmds.push_back(c);
    }
    const f32 corners[4][2] = {{8, 8}, {1900, 8}, {1900, 1070}, {8, 1070}};
    memcpy(node.points, corners, sizeof corners);
    node.point_count = 4;
    node.rounded = 1;
    for (f32& r : node.radii) r = 40;
    node.transform = TrellisTransform{1, 0, 0, 1, 0, 0, 0, 0, 0};
    if (mode == CLIPPED) ui->clip_path_nodes = &node, ui->clip_path_node_count = 1;
  }
  ~BenchUi() {
    tctx_bind_lane(nullptr);
    arena_destroy(ctx.temp_arenas[0]);
    arena_destroy(ctx.temp_arenas[1]);
  }
  void frame(Mode mode) {
    arena_reset(ui->frame_storage);
    if (mode == PAINTED) {
      for (UIExtendedElement& e : elements) e.paint_command_index = -1;
      ui->render_commands = TrellisArrayHeader{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
      ui_plan_paints_and_backdrops(ui);
    }
    ui_draw_commands(ui, cmds.data(), (u32)cmds.size());
  }
};

void BM_UiDrawWalk(benchmark::State& state) {
  Mode mode = (Mode)state.range(1);
  BenchUi b((u32)state.range(0), mode);
  for (auto _ : state) {
    b.frame(mode);
    benchmark::DoNotOptimize(b.ui->draw->commands.count);
  }
  state.counters["batches"] = b.ui->draw->runs.count;
  state.counters["draw_commands"] = b.ui->draw->commands.count;
  state.counters["quads"] = b.ui->draw->quads.count;
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel(mode == PLAIN ? "plain" : mode == PAINTED ? "painted" : "clipped");
}
BENCHMARK(BM_UiDrawWalk)->ArgsProduct({{1000, 8000}, {PLAIN, PAINTED, CLIPPED}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
