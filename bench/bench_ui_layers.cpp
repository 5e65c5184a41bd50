// A static 500-element interface (rounded panels with borders in a grid, 1280 x 720) drawn by the
// renderer's feature "ui" on lavapipe, straight to the target every frame against the cached
// layers, which after the first frame only lay their layer over the frame; a third row changes
// one panel's colour each frame, which redraws its rectangle alone. cpu_ms is
// renderer_draw_frame's wall time, the recording: the layers pay for hashing every item and the
// diff there; gpu_ms is what the device reports (on lavapipe, its rasterising threads), where
// the layers save the 500 panels' pixels. The counters give the draws made into layers and the
// layers laid over frames, warm-up included. No Debian library caches interface layers, so
// there is no baseline beside it.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_lavapipe.h"
#include "bench_renderer_frames.h"
#include "engine/rendering/camera.h"
#include "engine/ui/ui_draw.h"

namespace {

constexpr u32 W = 1280, H = 720, ELEMENTS = 500;

ThreadContext g_main{};

void window(UIWindowMetrics* m) { *m = UIWindowMetrics{W, H, 1.0f}; }

enum Row { IMMEDIATE, LAYERED, LAYERED_ONE_CHANGE };

struct Frame {
  UISystem* ui;
  std::vector<TrellisRenderCommand>* cmds;
  Row row;
  u32 n;
};

// The UI's half of one frame: the layout's commands handed over as ui_end_frame leaves them.
void ui_frame(void* user) {
  Frame* f = (Frame*)user;
  if (f->row == LAYERED_ONE_CHANGE) {
    (*f->cmds)[f->n % (ELEMENTS / 2) * 2].data.rectangle.color.g = (f32)(f->n % 200);  // a panel, not a border
    f->n++;
  }
  ui_begin_frame(f->ui, nullptr, 1.0f / 60.0f);
  ui_end_frame(f->ui);
  f->ui->render_commands = TrellisArrayHeader{(i32)f->cmds->size(), (i32)f->cmds->size(), f->cmds->data()};
  ui_text_shadow_plan(f->ui);
  ui_plan_paints_and_backdrops(f->ui);
}

void BM_UiLayeredFrame(benchmark::State& state) {
  if (!bench_lavapipe_device(&g_main, W, H, true)) {
    state.SkipWithError("no lavapipe device");
    return;
  }
  RendererInitDesc rd = {};
  GpuRenderTarget output = bench_renderer_output(&rd, W, H);
  rd.clear_color = ColorF32{0, 0, 0, 1};
  rd.max_submesh_instances = 16;
  rd.max_model_instances = 16;
  RendererState* r = renderer_init(&rd);
  ui_set_window_metrics_callback(window);
  UIInitDesc ud = {};
  ud.font_cache_dir = "";
  UISystem* ui = ui_create(&ud, nullptr);
  ui_system_attach_to_renderer(ui, r);
  const Row row = (Row)state.range(0);
  ui->draw->layers.off = row == IMMEDIATE;

  std::vector<TrellisRenderCommand> cmds;
  for (u32 i = 0; i < ELEMENTS / 2; i++) {
    TrellisRenderCommand c = {};
    c.type = TRELLIS_RENDER_RECTANGLE;
    c.box = {(f32)(i % 25) * 50 + 10, (f32)(i / 25) * 70 + 10, 44, 60};
    c.data.rectangle.color = {40, 80, 120, 220};
    c.data.rectangle.radii = {6, 6, 6, 6};
    c.opacity = 1, c.second = 1;
    c.transform = TrellisTransform{1, 0, 0, 1, 0, 0, 0, 0, 0};
    cmds.push_back(c);
    TrellisRenderCommand b = c;
    b.type = TRELLIS_RENDER_BORDER;
    b.data.border = TrellisBorderData{{200, 200, 220, 255}, {6, 6, 6, 6}, 2, 2, 2, 2, 0};
    cmds.push_back(b);
  }

  CameraDesc cd = {};
  cd.position[2] = 3;
  Camera camera = camera_init(&cd);
  camera_update_matrices(&camera, W, H);
  RendererBeginFrameDesc f = {};
  f.camera = &camera;
  Frame frame = {ui, &cmds, row, 0};
  bench_time_renderer_frames(state, r, &f, 60, ui_frame, &frame);
  state.counters["layer_draws"] = (f64)ui->draw->layers.stats.draws;
  state.counters["composites"] = (f64)ui->draw->layers.stats.composites;

  ui_release_gpu(ui);
  ui_set_window_metrics_callback(nullptr);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}
BENCHMARK(BM_UiLayeredFrame)
    ->ArgName("immediate0_layered1_onechange2")
    ->DenseRange(IMMEDIATE, LAYERED_ONE_CHANGE)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
