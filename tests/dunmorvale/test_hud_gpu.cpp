// The HUD drawn by the renderer's feature "ui" on lavapipe (validation on), read back pixel by
// pixel. QN_SAVE_FRAMES=1 writes the frame as hud_mission.png.
#include <gtest/gtest.h>
#include <string.h>

#include <stdlib.h>

#include <array>
#include <vector>

#include "dunmorvale/saves/controls_record.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/screens.h"
#include "ui/ui_gpu_fixture.h"
#include "game_views.h"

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
    gpu_test_frames_until_compiled([&] { hud_frame_once(hud); });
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

// A module sheet of 4 x 6 cells of 96 x 96 texels (about a texel a pixel, as the real sheet is
// drawn), each cell its own flat colour; module 9 (column 1, row 2) drawn into a 120 x 90 box
// shows its colour to a pixel inside the box's edges and nothing of the sheet around the box.
TEST_F(HudGpu, ModuleIconShowsOnlyItsCell) {
  open(256, 144);
  make_ui();
  auto colour = [](u32 cell) {
    return std::array<u8, 3>{(u8)(40 + 9 * cell), (u8)(cell % 2 ? 220 : 30), (u8)(cell % 3 == 0 ? 200 : 60)};
  };
  const u32 cell = 96, sw = 4 * cell, sh = 6 * cell;
  std::vector<u8> sheet(sw * sh * 4);
  for (u32 y = 0; y < sh; y++)
    for (u32 x = 0; x < sw; x++) {
      const auto c = colour((y / cell) * 4 + x / cell);
      u8* t = &sheet[(y * sw + x) * 4];
      t[0] = c[0], t[1] = c[1], t[2] = c[2], t[3] = 255;
    }
  GpuTextureDesc td = {};
  td.data = sheet.data();
  td.data_size = (u32)sheet.size();
  td.data_type = 1;
  td.width = sw;
  td.height = sh;
  td.srgb = 1;
  GpuTexture texture = gpu_make_texture(&td);
  ASSERT_NE(texture.gen, 0u);
  KsGame* g = (KsGame*)calloc(1, sizeof(KsGame));
  g->texture_slots[KS_SHEET_MODULES].texture = (u64)texture.gen << 32 | texture.idx;
  draw_hud([&](HudContext* c) { module_icon(g->texture_slots, c, 60, 30, 120, 90, 9, 1); }, "hud_module_icon.png");
  free(g);
  const auto want = colour(9);
  for (u32 y : {31u, 75u, 118u})
    for (u32 x : {61u, 120u, 178u})
      EXPECT_TRUE(near(at(x, y), want[0], want[1], want[2])) << x << "," << y << ": " << (int)at(x, y)[0] << " "
                                                            << (int)at(x, y)[1] << " " << (int)at(x, y)[2];
  // Around the box: nothing of the sheet, the cleared black.
  for (auto p : {std::array<u32, 2>{56, 75}, {184, 75}, {120, 26}, {120, 124}})
    EXPECT_TRUE(near(at(p[0], p[1]), 0, 0, 0)) << p[0] << "," << p[1];
  gpu_destroy_texture(texture);
}

// The settings screen over the hangar at 256 x 144 (a fifth of the reference size): the selected
// tab is the cyan box, the others the idle fill, and the veil right of the panel lets the black
// through; a change of tab moves the cyan.
TEST_F(HudGpu, SettingsScreenTabs) {
  open(256, 144);
  make_ui();
  KsGame* g = (KsGame*)calloc(1, sizeof(KsGame));
  controls_default_record(&g->controls);
  for (u32 i = 0; i < 5; i++) g->pending_video[i] = g->controls.settings[13 + i];
  g->run.screen = SCREEN_HANGAR;
  g->settings.open = 1;
  HudView v;
  memset(&v, 0, sizeof v);
  v.screen = SCREEN_HANGAR;
  v.settings_open = 1;
  draw_hud([&](HudContext* c) { game_hud_draw(g, c, &v); }, "hud_settings.png");
  EXPECT_TRUE(near(at(30, 30), 60, 226, 241)) << (int)at(30, 30)[0] << " " << (int)at(30, 30)[1];
  EXPECT_TRUE(near(at(56, 30), 21, 40, 56)) << (int)at(56, 30)[0] << " " << (int)at(56, 30)[1];
  EXPECT_TRUE(near(at(200, 72), 0, 0, 0, 8));
  g->settings.tab = 3;
  draw_hud([&](HudContext* c) { game_hud_draw(g, c, &v); }, "hud_settings_keys.png");
  EXPECT_TRUE(near(at(107, 30), 60, 226, 241));
  EXPECT_TRUE(near(at(30, 30), 21, 40, 56));
  free(g);
}
