// The UI drawn by the renderer's feature "ui" on lavapipe: whole frames through renderer_draw_frame
// into a 128 x 96 output cleared to black, read back and checked pixel by pixel. Set
// QN_SAVE_FRAMES=1 to write the frames as ui_*.png for a person to look at.
#include <math.h>

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_feature.h"
#include "engine/ui/ui_draw.h"
#include "ui_gpu_fixture.h"

namespace {

constexpr u32 W = 128, H = 96;

UIExtendedElement blank_element() {
  UIExtendedElement e = {};
  e.tag = UI_EXTENDED_TAG;
  e.paint_command_index = e.backdrop_index = e.border_paint_command_index = -1;
  e.border_paint_record = e.outline_paint_record = -1;
  return e;
}

f32 linear(u8 v) { return ui_srgb_to_linear((f32)v); }

struct UiFrames : UiGpuFrames, ::testing::WithParamInterface<u32> {
  void SetUp() override {
    GpuTest::SetUp();
    format = GetParam();
    open(W, H);
  }
  // The red channel's coverage above the background's, summed over the output (the final pass
  // dithers the black clear by a step). An sRGB target blends in linear light; a target without
  // an sRGB view blends the encoded values, so coverage shows there as they are.
  f64 red_area() const {
    b32 encoded = GetParam() == GPU_TEXTURE_FORMAT_RGBA8;
    auto value = [&](u8 v) { return encoded ? v / 255.0 : (f64)linear(v); };
    f64 sum = 0, background = value(px[0]);
    for (u32 i = 0; i < W * H; i++) sum += value(px[i * 4]) - background;
    return sum;
  }
  u32 count(u32 channel, u8 above) const {
    u32 n = 0;
    for (u32 i = 0; i < W * H; i++) n += px[i * 4 + channel] > above;
    return n;
  }
};

TEST_P(UiFrames, RoundedBoxColourCoverageAndRadii) {
  make_ui();
  draw({box(20, 20, 40, 24, {255, 128, 0, 255}, 8)}, "ui_rounded_box");
  EXPECT_NEAR(at(40, 32)[0], 255, 2);
  EXPECT_NEAR(at(40, 32)[1], 128, 2);
  EXPECT_NEAR(at(40, 32)[2], 0, 2);
  EXPECT_LE(at(20, 20)[0], 1);  // past the rounded corner: the background
  EXPECT_LE(at(5, 5)[0], 1);
  const f64 area = 40.0 * 24.0 - (4.0 - M_PI) * 64.0;
  EXPECT_NEAR(red_area(), area, area * 0.01);

  // Radii 30 on 100 x 20 are fitted to 10.
  draw({box(10, 40, 100, 20, {255, 255, 255, 255}, 30)}, "ui_fitted_radii");
  const f64 fitted = 2000.0 - (4.0 - M_PI) * 100.0;
  EXPECT_NEAR(red_area(), fitted, fitted * 0.01);
}

// Radii 30, 30, 0, 0 on a 40 x 12 box are fitted to 12, 12, 0, 0: the two top arcs reach the bottom
// edge. Each row of the drawing covers the fitted shape's width in that row within half a pixel
// per edge (a radius capped at half the height, or an arc cut off at the box's middle, misses by
// more than a pixel in some row).
TEST_P(UiFrames, FittedRadiiPastHalfTheBoxAreDrawnAsFitted) {
  make_ui();
  TrellisRenderCommand b = box(20, 30, 40, 12, {255, 255, 255, 255});
  b.data.rectangle.radii = {30, 30, 0, 0};
  draw({b}, "ui_radii_past_half");
  const b32 encoded = GetParam() == GPU_TEXTURE_FORMAT_RGBA8;
  auto value = [&](u8 v) { return encoded ? v / 255.0 : (f64)linear(v); };
  const f64 background = value(px[0]);
  // The shape's width at height t below its top: each top corner is a quarter circle of radius 12.
  auto width_at = [](f64 t) { return 40.0 - 2.0 * (12.0 - sqrt(fmax(0.0, 144.0 - (12.0 - t) * (12.0 - t)))); };
  f64 total = 0, expected_total = 0;
  for (u32 row = 0; row < 14; row++) {
    const u32 y = 29 + row;
    f64 covered = 0;
    for (u32 x = 0; x < W; x++) covered += value(at(x, y)[0]) - background;
    f64 expected = 0;
    for (u32 s = 0; s < 64; s++) {
      const f64 t = (f64)y - 30.0 + (s + 0.5) / 64.0;
      if (t >= 0 && t < 12) expected += width_at(t) / 64.0;
    }
    EXPECT_NEAR(covered, expected, 1.0) << "row " << y;
    total += covered;
    expected_total += expected;
  }
  EXPECT_NEAR(total, 480.0 - 2.0 * (1.0 - M_PI / 4.0) * 144.0, 2.0);
  EXPECT_NEAR(expected_total, 480.0 - 2.0 * (1.0 - M_PI / 4.0) * 144.0, 0.05);
}

TEST_P(UiFrames, ColoursAndOpacity) {
  make_ui();
  TrellisRenderCommand half = box(60, 10, 30, 30, {255, 255, 255, 128});
  half.opacity = 0.5f;
  draw({box(10, 10, 30, 30, {10, 10, 10, 255}), half}, "ui_colours");
  EXPECT_NEAR(at(25, 25)[0], 10, 1);
  EXPECT_NEAR(at(25, 25)[2], 10, 1);
  // An sRGB target blends in linear light: 0.251 of white over black encodes to 137. A target
  // without an sRGB view gets encoded values and blends them as they are: 0.251 of 255.
  const f32 blended = GetParam() == GPU_TEXTURE_FORMAT_RGBA8 ? 64 : 137;
  EXPECT_NEAR(at(75, 25)[0], blended, 3);
  EXPECT_NEAR(at(75, 25)[1], blended, 3);
}

TEST_P(UiFrames, ClipContainersScissorTheirChildren) {
  make_ui();
  draw({command(TRELLIS_RENDER_CLIP_START, 10, 10, 30, 20), box(0, 0, 128, 96, {255, 0, 0, 255}),
        command(TRELLIS_RENDER_CLIP_END, 0, 0, 0, 0), command(TRELLIS_RENDER_CLIP_START, 60, 10, 0.4f, 50),
        box(0, 0, 128, 96, {0, 255, 0, 255}), command(TRELLIS_RENDER_CLIP_END, 0, 0, 0, 0)},
       "ui_clip");
  EXPECT_EQ(count(0, 128), 600u);
  EXPECT_EQ(at(10, 10)[0], 255);
  EXPECT_EQ(at(39, 29)[0], 255);
  EXPECT_LE(at(40, 29)[0], 1);
  EXPECT_EQ(count(1, 1), 0u);  // 0.4 pixels wide covers no pixel
}

TEST_P(UiFrames, OuterShadowShowsBesideItsBox) {
  make_ui();
  UIExtendedElement e = blank_element();
  e.shadow_count = 1;
  e.shadows[0] = UIBoxShadow{255, 0, 0, 255, 4, 4, 0, 0, 0};
  TrellisRenderCommand b = box(30, 30, 20, 20, {0, 0, 255, 255});
  b.user_data = &e;
  draw({b}, "ui_shadow");
  EXPECT_EQ(at(40, 40)[2], 255);  // the box
  EXPECT_LE(at(40, 40)[0], 1);    // no shadow under it
  EXPECT_EQ(at(52, 45)[0], 255);  // beside it, moved by (4, 4)
  EXPECT_EQ(at(40, 52)[0], 255);
  EXPECT_LE(at(28, 40)[0], 1);    // nothing on the far side
  EXPECT_EQ(count(0, 128), 20u * 20u - 16u * 16u);
}

TEST_P(UiFrames, QuadBufferGrowsAfterAFullFrame) {
  UIInitDesc d = {};
  d.initial_quad_instances = 16;
  make_ui(d);
  capture_logs();
  std::vector<TrellisRenderCommand> cmds;
  for (u32 i = 0; i < 30; i++) cmds.push_back(box((f32)(i % 10) * 12, (f32)(i / 10) * 12, 10, 10, {255, 255, 255, 255}));
  frame(cmds);
  EXPECT_EQ(count_lines_containing(
                "ui: quad buffer full (capacity=16 cap=32768), dropping a batch — raise UIInitDesc.max_quad_instances"),
            1u);
  EXPECT_EQ(ui->quad_buffer.pending, 46u);
  draw(cmds, "ui_growth");
  EXPECT_EQ(count_lines_containing("ui: grew quad buffer to 46 elements"), 1u);
  EXPECT_EQ(ui->quad_buffer.capacity, 46u);
  EXPECT_EQ(count(0, 128), 3000u);
  EXPECT_EQ(count_lines_containing("dropping a batch"), 1u);
  // The peak line comes once for the new high and not for equal frames after it.
  frame(cmds);
  frame(cmds);
  EXPECT_EQ(count_lines_containing("ui: peak use 30 quads (capacity 46)"), 1u);
  EXPECT_EQ(count_lines_containing("ui: peak use"), 1u);
}

TEST_P(UiFrames, SecondQuadRunPastTheBufferIsDroppedAndAsksForDouble) {
  make_ui();
  capture_logs();
  std::vector<TrellisRenderCommand> cmds;
  for (u32 i = 0; i < 10000; i++) cmds.push_back(box(0, 0, 1, 1, {255, 255, 255, 255}));
  // A clip start between the halves makes two runs of 5000.
  cmds.insert(cmds.begin() + 5000, command(TRELLIS_RENDER_CLIP_START, 0, 0, 128, 96));
  cmds.push_back(command(TRELLIS_RENDER_CLIP_END, 0, 0, 0, 0));
  frame(cmds);
  EXPECT_EQ(count_lines_containing("ui: quad buffer full (capacity=8192 cap=32768)"), 1u);
  EXPECT_EQ(ui->quad_buffer.pending, 16384u);
  EXPECT_EQ(ui->draw->stats.quads_dropped, 5000u);
}

TEST_P(UiFrames, ClipPathsCoverTheirShapes) {
  make_ui();
  // A rounded rectangle of radii 8 on a 16 x 16 box is a circle; a triangle takes half its box.
  nodes = {test_clip_node({20, 20, 36, 20, 36, 36, 20, 36}, 8), test_clip_node({60, 20, 76, 20, 60, 36})};
  TrellisRenderCommand circle = box(20, 20, 16, 16, {255, 255, 255, 255});
  circle.clip_path_index = 1;
  TrellisRenderCommand triangle = box(60, 20, 16, 16, {255, 255, 255, 255});
  triangle.clip_path_index = 2;
  draw({circle}, "ui_clip_circle");
  EXPECT_NEAR(red_area(), M_PI * 64, M_PI * 64 * 0.02);
  EXPECT_EQ(at(28, 28)[0], 255);
  EXPECT_LE(at(21, 21)[0], 1);
  draw({triangle}, "ui_clip_triangle");
  EXPECT_NEAR(red_area(), 128, 128 * 0.02);
  EXPECT_EQ(at(62, 22)[0], 255);
  EXPECT_LE(at(74, 34)[0], 1);
  // A quad wholly inside its clip draws the same pixels whether or not its clip was elided.
  nodes = {test_clip_node({10, 10, 110, 10, 110, 80, 10, 80})};
  TrellisRenderCommand inside = box(12, 12, 40, 40, {255, 128, 0, 255}, 6);
  inside.clip_path_index = 1;
  draw({inside}, "ui_clip_elided");
  std::vector<u8> elided = px;
  ASSERT_EQ(ui->draw->quads.count, 1u);
  EXPECT_EQ(ui_quad_variant((const UIQuadInstance*)ui->draw->quads.records), (u32)UI_QUAD_SURFACE);
  nodes.clear();
  inside.clip_path_index = 0;
  draw({inside}, "ui_clip_none");
  EXPECT_EQ(px, elided);
}

TEST_P(UiFrames, StrokeIconDrawsItsLine) {
  make_ui();
  // One horizontal stroke across a 40 x 20 element, 4 pixels wide.
  std::vector<UIIconStroke> strokes = {{7, 0, 2, 4}};
  std::vector<UIIconStrokePoint> points = {{4, 10, 0, 0}, {36, 10, 0, 0}};
  TestIconSet set(40, 20, strokes, points);
  UIExtendedElement e = blank_element();
  e.icon.icon_set = set.data();
  e.icon.values[0] = 7;
  e.icon.color[0] = e.icon.color[3] = 255;
  TrellisRenderCommand b = box(20, 20, 40, 20, {0, 0, 0, 0});
  b.user_data = &e;
  draw({b}, "ui_icon");
  EXPECT_EQ(at(40, 30)[0], 255);  // on the line
  EXPECT_EQ(at(24, 29)[0], 255);
  EXPECT_LE(at(40, 26)[0], 1);    // 4 pixels off it
  EXPECT_LE(at(21, 30)[0], 1);    // past its end
  EXPECT_NEAR(red_area(), 32 * 4 + M_PI * 4, 8);  // the segment and its round caps
}

UIGradient grey_gradient(f32 angle, f32 from, f32 to) {
  UIGradient g = {};
  g.kind = 1;
  g.angle = angle;
  g.stop_count = 2;
  g.stops[0] = {0, from, from, from, 255};
  g.stops[1] = {1, to, to, to, 255};
  return g;
}

TEST_P(UiFrames, LinearGradientAndLayersFill) {
  make_ui();
  UIGradient g = grey_gradient(90, 64, 192);
  UIExtendedElement e = blank_element();
  e.fill_gradient = &g;
  TrellisRenderCommand b = box(10, 10, 100, 20, {255, 255, 255, 255});
  b.user_data = &e;
  // A layer of 20 x 10 centred in a box without its own colour, and not repeated.
  UIGradient red = grey_gradient(0, 0, 0);
  red.stops[0] = {0, 255, 0, 0, 255};
  red.stops[1] = {1, 255, 0, 0, 255};
  UIBackgroundLayerList layers = {};
  layers.count = 1;
  layers.layers[0].gradient = &red;
  f32 params[8] = {20, 10, 0.5f, 0.5f, 0, 0, 0, 0};
  u32 no_repeat = 1;
  memcpy(&params[6], &no_repeat, 4);
  memcpy(layers.layers[0].params, params, sizeof params);
  UIExtendedElement l = blank_element();
  l.background_layers = &layers;
  TrellisRenderCommand lb = box(10, 50, 60, 30, {0, 0, 0, 0});
  lb.user_data = &l;
  draw({b, lb}, "ui_gradient");
  for (u32 x = 12; x < 108; x += 8) {
    f32 t = ((f32)x + 0.5f - 10) / 100;
    EXPECT_NEAR(at(x, 20)[0], 64 + 128 * t, 3) << x;
    EXPECT_NEAR(at(x, 20)[2], 64 + 128 * t, 3) << x;
  }
  EXPECT_EQ(count(0, 128) - count(2, 128), 200u);  // red: the layer alone
  EXPECT_EQ(at(40, 65)[0], 255);
  EXPECT_LE(at(29, 65)[0], 1);
}

TEST_P(UiFrames, PaintBufferFullDrawsPlainColoursAndAsksForMore) {
  make_ui();
  capture_logs();
  UIGradient g = grey_gradient(90, 0, 255);
  std::vector<UIExtendedElement> elements(300, blank_element());
  std::vector<TrellisRenderCommand> cmds;
  for (u32 i = 0; i < 300; i++) {
    elements[i].fill_gradient = &g;
    elements[i].background = {0, 0, 255, 255};
    cmds.push_back(box((f32)(i % 20) * 6, (f32)(i / 20) * 6, 5, 5, {0, 0, 255, 255}));
    cmds.back().user_data = &elements[i];
  }
  frame(cmds);
  EXPECT_EQ(count_lines_containing("ui: paint buffer full (capacity 256), gradients, backgrounds and backdrops draw "
                                   "their colour this frame"),
            1u);
  EXPECT_EQ(ui->paint_buffer.pending, 556u);
  EXPECT_EQ(ui->draw->paints_usable, 0u);
}

// A white right half behind a panel that blurs its backdrop by 2 pixels: inside the panel the
// edge becomes the Gaussian step of sigma 2 in linear light, outside it stays sharp.
TEST_P(UiFrames, BackdropBlursTheEdgeBehindItsPanelOnly) {
  make_ui();
  capture_logs();
  GpuRenderTarget none = {};
  EXPECT_FALSE(renderer_overlay_suspend(r, &none));  // no overlay being recorded
  UIExtendedElement e = blank_element();
  e.backdrop_blur = 2;
  e.backdrop_second = 1;
  e.backdrop_enabled = 1;
  TrellisRenderCommand panel = box(32, 24, 64, 48, {0, 0, 0, 0});
  panel.user_data = &e;
  draw({box(64, 0, 64, 96, {255, 255, 255, 255}), panel}, "ui_backdrop");
  EXPECT_EQ(ui->draw->splits_executed, 1u);  // the last frame captured it
  EXPECT_LE(at(63, 10)[0], 1);
  EXPECT_EQ(at(64, 10)[0], 255);
  EXPECT_LE(at(63, 80)[0], 1);
  auto phi = [](f64 z) { return 0.5 * erfc(-z / sqrt(2.0)); };
  f32 prev = -1;
  u32 ramp = 0;
  for (u32 x = 50; x < 78; x++) {
    f32 v = linear(at(x, 48)[0]);
    EXPECT_NEAR(v, phi(((f64)x + 0.5 - 64) / 2), 0.03) << x;
    EXPECT_GE(v, prev) << x;  // a monotone ramp
    prev = v;
    ramp += v > 0.05f && v < 0.95f;
    for (u32 y : {30u, 66u}) EXPECT_NEAR(at(x, y)[0], at(x, 48)[0], 1) << x << "," << y;  // the edge is vertical
  }
  EXPECT_GE(ramp, 6u);  // 2 * 1.645 sigma on each side of the edge: about 6.6 pixels
  EXPECT_LE(ramp, 8u);
  EXPECT_EQ(count_lines_containing("ui: backdrop-filter:"), 0u);
}

// Without a blur the backdrop is the copy itself: its second value scales the saturation (0 gives
// the luminance) and the element's fill lies over it.
TEST_P(UiFrames, BackdropSecondValueAndFillOverIt) {
  make_ui();
  UIExtendedElement grey = blank_element();
  grey.backdrop_second = 0;
  grey.backdrop_enabled = 1;
  UIExtendedElement tinted = blank_element();
  tinted.backdrop_second = 1;
  tinted.backdrop_enabled = 1;
  tinted.background = {0, 0, 255, 128};
  TrellisRenderCommand a = box(10, 20, 40, 40, {0, 0, 0, 0}), b = box(70, 20, 40, 40, {0, 0, 255, 128});
  a.user_data = &grey;
  b.user_data = &tinted;
  draw({box(0, 0, 128, 96, {255, 0, 0, 255}), a, b}, "ui_backdrop_second");
  for (u32 c = 0; c < 3; c++) EXPECT_NEAR(linear(at(30, 40)[c]), 0.2126f, 0.01f) << c;
  const f32 t = 128.0f / 255;
  EXPECT_NEAR(linear(at(90, 40)[0]), 1 - t, 0.01f);
  EXPECT_LE(at(90, 40)[1], 1);
  EXPECT_NEAR(linear(at(90, 40)[2]), t, 0.01f);
  EXPECT_EQ(at(60, 40)[0], 255);  // between them the red is untouched
  EXPECT_LE(at(60, 40)[2], 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, UiFrames,
                         ::testing::Values((u32)GPU_TEXTURE_FORMAT_RGBA8_SRGB, (u32)GPU_TEXTURE_FORMAT_RGBA8),
                         [](const ::testing::TestParamInfo<u32>& info) {
                           return std::string(info.param == GPU_TEXTURE_FORMAT_RGBA8 ? "Unorm" : "Srgb");
                         });

}  // namespace
