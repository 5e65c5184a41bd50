// Whole UI frames drawn by the renderer's feature "ui" on lavapipe into an output of a chosen
// size and format cleared to black, read back pixel by pixel. Set QN_SAVE_FRAMES=1 to write the
// frames as PNG files for a person to look at.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "engine/rendering/camera.h"
#include "engine/rendering/renderer.h"
#include "engine/ui/ui_draw.h"
#include "gpu/gpu_test_util.h"
#include "ui_test_support.h"

inline TrellisRenderCommand command(i32 type, f32 x, f32 y, f32 w, f32 h) {
  TrellisRenderCommand c = {};
  c.type = type;
  c.box = {x, y, w, h};
  c.opacity = 1;
  c.second = 1;
  c.transform = TrellisTransform{1, 0, 0, 1, 0, 0, 0, 0, 0};
  return c;
}

inline TrellisRenderCommand box(f32 x, f32 y, f32 w, f32 h, TrellisColor c, f32 radius = 0) {
  TrellisRenderCommand r = command(TRELLIS_RENDER_RECTANGLE, x, y, w, h);
  r.data.rectangle.color = c;
  r.data.rectangle.radii = {radius, radius, radius, radius};
  return r;
}

// A line of text in font 0 whose box starts at (x, y), 300 units wide.
inline TrellisRenderCommand text_command(const char* s, f32 x, f32 y, f32 size, f32 baseline, TrellisColor c) {
  TrellisRenderCommand t = command(TRELLIS_RENDER_TEXT, x, y, 300, size * 1.5f);
  t.data.text.slice = {(i32)strlen(s), s, s};
  t.data.text.color = c;
  t.data.text.font_size = size;
  t.data.text.baseline = baseline;
  return t;
}

struct UiGpuFrames : GpuTest {
  alignas(64) LaneBarrier barrier{};
  u32 width = 0, height = 0;
  u32 format = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
  GpuRenderTarget output{};
  RendererState* r = nullptr;
  UISystem* ui = nullptr;
  Camera camera{};
  std::vector<u8> px;
  std::vector<TrellisClipPathNode> nodes;  // the clip paths of every frame

  static UIWindowMetrics& window() {
    static UIWindowMetrics m;
    return m;
  }
  static void metrics(UIWindowMetrics* m) { *m = window(); }

  // The device, the output and a renderer drawing into it.
  void open(u32 w, u32 h) {
    width = w, height = h;
    window() = UIWindowMetrics{w, h, 1.0f};
    ctx.barrier = &barrier;
    ASSERT_TRUE(init(w, h)) << error_text;
    GpuRenderTargetDesc od = {};
    od.name = "test: ui output";
    od.width = w;
    od.height = h;
    od.color_count = 1;
    od.color_formats[0] = format;
    od.sample_count = 1;
    output = gpu_make_render_target(&od);
    ASSERT_NE(output.gen, 0u);
    RendererInitDesc d = {};
    d.output_target = (u64)output.gen << 32 | output.idx;
    d.output_width = w;
    d.output_height = h;
    d.clear_color = ColorF32{0, 0, 0, 1};
    d.max_submesh_instances = 16;
    d.max_model_instances = 16;
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    CameraDesc cd = {{0, 0, 3}, {0, 0, 0}};
    camera = camera_init(&cd);
    camera_update_matrices(&camera, w, h);
  }
  void TearDown() override {
    ui_release_gpu(ui);
    ui_set_window_metrics_callback(nullptr);
    log_set_sink(nullptr);
    GpuTest::TearDown();
  }

  void make_ui(UIInitDesc d = {}, AssetSystem* assets = nullptr) {
    ui_set_window_metrics_callback(metrics);
    d.font_cache_dir = "";
    ui = ui_create(&d, assets);
    ASSERT_TRUE(ui && ui->ready);
    ASSERT_NE(ui_system_attach_to_renderer(ui, r), 0u);
  }

  // One UI frame whose render commands are the given ones, drawn by the renderer; the fonts
  // generate the glyphs the last frame asked for first, as every lane does in the game.
  void frame(std::vector<TrellisRenderCommand>& cmds) {
    // The UI frame runs inside the GPU frame, as the shell runs the game's frame.
    gpu_begin_frame();
    ui_update_fonts(ui);
    ui_begin_frame(ui, nullptr, 0.016f);
    ui_end_frame(ui);
    ui->render_commands.records = cmds.data();
    ui->render_commands.length = (i32)cmds.size();
    ui->render_commands.capacity = (i32)cmds.size();
    ui->clip_path_nodes = nodes.empty() ? nullptr : nodes.data();
    ui->clip_path_node_count = (u32)nodes.size();
    // The element records live across frames here: plan their paints afresh, as for new ones.
    for (TrellisRenderCommand& c : cmds) {
      UITextEffect* fx = (UITextEffect*)c.user_data;
      if (c.type == TRELLIS_RENDER_TEXT && fx && fx->tag == UI_TEXT_EFFECT_TAG) fx->gradient_paint_record = -1;
      UIExtendedElement* e = (UIExtendedElement*)ui_command_element(&c);
      if (!e) continue;
      e->paint_command_index = e->border_paint_command_index = e->backdrop_index = -1;
      e->backdrop_processed = 0;
    }
    ui_text_shadow_plan(ui);
    ui_plan_paints_and_backdrops(ui);
    RendererBeginFrameDesc f = {};
    f.camera = &camera;
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }

  // Frames until every pipeline compiling in the background is ready (and glyphs made on
  // demand are in their pages), then the frame read back.
  void draw(std::vector<TrellisRenderCommand> cmds, const char* png, u32 at_least = 1) {
    gpu_test_frames_until_compiled([&] { frame(cmds); }, at_least + 1);
    frame(cmds);
    read(png);
  }
  // The output as the last frame left it.
  void read(const char* png) {
    px.assign(width * height * 4, 0);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, px.data(), px.size()));
    if (getenv("QN_SAVE_FRAMES")) {
      std::string name = std::string(png) + (format == GPU_TEXTURE_FORMAT_RGBA8 ? "_unorm.png" : ".png");
      save_png(name.c_str(), width, height, px.data());
    }
  }
  const u8* at(u32 x, u32 y) const { return &px[(y * width + x) * 4]; }
};
