// The HUD drawn by the renderer's feature "ui" on lavapipe (validation on), read back pixel by
// pixel. QN_SAVE_FRAMES=1 writes the frame as hud_mission.png.
#include <gtest/gtest.h>
#include <string.h>

#include "dunmorvale/hud/hud.h"
#include "ui/ui_gpu_fixture.h"

namespace {

struct HudGpu : UiGpuFrames {
  // The fixture's teardown removes the log sink; the game's other tests read the log through it.
  LogSinkFn saved_sink = log_sink();
  void TearDown() override {
    UiGpuFrames::TearDown();
    log_set_sink(saved_sink);
  }
  // UI frames of the HUD drawing until the pipelines are ready, then the last one read back.
  template <typename F>
  void draw_hud(F hud, const char* png) {
    for (u32 i = 0; i < 40; i++) {
      hud_frame_once(hud);
      if (i >= 1 && gpu_poll_pending_pipelines() == 0) break;
    }
    hud_frame_once(hud);
    px.assign(width * height * 4, 0);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(output, 0), 0, 0, px.data(), px.size()));
    if (getenv("QN_SAVE_FRAMES")) save_png(png, width, height, px.data());
  }
  template <typename F>
  void hud_frame_once(F hud) {
    gpu_begin_frame();
    ui_update_fonts(ui);
    ui_begin_frame(ui, nullptr, 0.016f);
    HudContext c = hud_context_make(ui->layout_width, ui->layout_height, 0, -1);
    hud(&c);
    ui_end_frame(ui);
    RendererBeginFrameDesc f = {};
    f.camera = &camera;
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }
};

bool near(const u8* p, u8 r, u8 g, u8 b, int tolerance = 6) {
  return abs(p[0] - r) <= tolerance && abs(p[1] - g) <= tolerance && abs(p[2] - b) <= tolerance;
}

}  // namespace

TEST_F(HudGpu, MissionHudAndAThreatArrow) {
  open(1280, 720);
  make_ui();
  HudView v;
  memset(&v, 0, sizeof v);
  v.hull = v.max_hull = 1000;
  v.boost = 100;
  v.tick = 600;
  v.key_dash = v.key_lift = v.key_slash = v.key_kick = "--";
  draw_hud(
      [&](HudContext* c) {
        mission_hud(c, &v, "AUTOCANNON");
        hud_threat_arrow(c, 640, 360, 1, 0, 100, 0, kHudAmber);
      },
      "hud_mission.png");
  // The hull bar at full hull in the text colour, its dividers darker.
  EXPECT_TRUE(near(at(60, 654), 222, 236, 244)) << (int)at(60, 654)[0] << " " << (int)at(60, 654)[1];
  EXPECT_TRUE(near(at(262, 654), 222, 236, 244));
  const u8* divider = at(85, 654);
  EXPECT_LT(divider[0], 130);  // the deep panel blended over the fill
  EXPECT_LT(divider[2], 130);
  // The arrow: its amber body inside the triangle (x 620..669 on the axis), the dark rim beyond
  // the body's tip but inside the outline's (to x 681), black outside both.
  EXPECT_TRUE(near(at(640, 360), 255, 179, 95)) << (int)at(640, 360)[0] << " " << (int)at(640, 360)[1];
  EXPECT_TRUE(near(at(675, 360), 5, 10, 18));
  EXPECT_TRUE(near(at(690, 360), 0, 0, 0));
  EXPECT_TRUE(near(at(640, 330), 0, 0, 0));  // above the body's base corner region, outside
}
