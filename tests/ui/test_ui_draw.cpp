// The UI's draw path without a device: transform decomposition, the walk's batches and draw
// commands, quad records, the clip stack and the frame's drawing state.
#include <math.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "engine/ui/ui_draw.h"
#include "support/qn_test_support.h"
#include "ui_test_support.h"

namespace {

// The linear part is stored by columns, so {c, s, -s, c} is a rotation; then come the translation
// and the perspective row. The last term is added to 1, which is why an identity ends in 0 and not
// 1.
TrellisTransform identity() { return TrellisTransform{1, 0, 0, 1, 0, 0, 0, 0, 0}; }

// Opacity and transform have to be set: a zeroed command would be fully transparent and its
// all-zero matrix singular, and either one keeps it from being drawn.
TrellisRenderCommand rect(f32 x, f32 y, f32 w, f32 h, TrellisColor c = {255, 255, 255, 255}, f32 radius = 0) {
  TrellisRenderCommand cmd = {};
  cmd.type = TRELLIS_RENDER_RECTANGLE;
  cmd.box = {x, y, w, h};
  cmd.data.rectangle.color = c;
  cmd.data.rectangle.radii = {radius, radius, radius, radius};
  cmd.opacity = 1;
  cmd.second = 1;
  cmd.transform = identity();
  return cmd;
}

// Serves for clip starts, clip ends and borders, which differ in type alone here. A clip end needs
// no box, hence the zero defaults.
TrellisRenderCommand clip(i32 type, f32 x = 0, f32 y = 0, f32 w = 0, f32 h = 0) {
  TrellisRenderCommand cmd = {};
  cmd.type = type;
  cmd.box = {x, y, w, h};
  cmd.opacity = 1;
  cmd.second = 1;
  cmd.transform = identity();
  return cmd;
}

// Runs the draw path on a 200 by 100 layout at scale 1. Tests feed hand-made commands to walk(),
// then read the draw commands and quads it leaves in ui->draw.
struct UiDraw : OneLaneTest {
  UISystem* ui = nullptr;
  void SetUp() override {
    OneLaneTest::SetUp();
    UIInitDesc d = {};
    d.font_cache_dir = "";
    ui = ui_create(&d, nullptr);
    ui->layout_width = 200;
    ui->layout_height = 100;
    ui->layout_scale = 1;
    // Capturing begins after ui_create, so lines logged during creation do not count in the tests
    // that expect one message or none.
    capture_logs();
  }
  void TearDown() override {
    log_set_sink(nullptr);
    OneLaneTest::TearDown();
  }
  // A walk starts the draw lists afresh, so counts read after a second walk cover that walk alone.
  void walk(const std::vector<TrellisRenderCommand>& cmds) { ui_draw_commands(ui, cmds.data(), (u32)cmds.size()); }
  UIDrawState* d() { return ui->draw; }
  // The records are untyped and the index is not checked, so assert the count first. The reference
  // points into the list and should not be used past the next walk.
  const UIDrawCommand& command(u32 i) { return ((const UIDrawCommand*)d()->commands.records)[i]; }
  const UIQuadInstance& quad(u32 i) { return ((const UIQuadInstance*)d()->quads.records)[i]; }
};

// The matrix is split into a scale, a translation in the rotated frame, and a rotation or mirror r
// applied last. The transformed flag is 0 when scale and translation say it all; rotation, mirror
// and perspective set it. With columns (1, 0) and (2, 0) the determinant is 0, so valid is 0 and r
// falls back to the identity.
TEST(UiDrawTransform, DecompositionTable) {
  // For the rotation row these are about 0.878 and 0.479, so (tx', ty') is (8.78, -4.79). Rotating
  // back gives 0.878 * 8.78 + 0.479 * 4.79 = 10 in x and 0 in y.
  const f32 c = cosf(0.5f), s = sinf(0.5f);
  struct Case {
    const char* what;
    TrellisTransform m;
    f32 sx, sy, tx, ty, r00, r10, r01, r11;
    u32 transformed, valid;
  } cases[] = {
      {"identity", {1, 0, 0, 1, 0, 0, 0, 0, 0}, 1, 1, 0, 0, 1, 0, 0, 1, 0, 1},
      {"scale and move", {2, 0, 0, 3, 5, 7, 0, 0, 0}, 2, 3, 5, 7, 1, 0, 0, 1, 0, 1},
      {"axis-aligned with perspective", {1, 0, 0, 1, 0, 0, 0.01f, 0, 0}, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1},
      // The translation lands in the rotated frame: R (tx', ty') gives back (10, 0).
      {"rotation", {c, s, -s, c, 10, 0, 0, 0, 0}, 1, 1, 10 * c, -10 * s, c, s, -s, c, 1, 1},
      {"mirror", {-1, 0, 0, 1, 0, 0, 0, 0, 0}, 1, 1, 0, 0, -1, 0, 0, 1, 1, 1},
      {"singular", {1, 0, 2, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0},
  };
  for (const Case& k : cases) {
    TrellisRenderCommand cmd = rect(0, 0, 10, 10);
    cmd.transform = k.m;
    UICommandTransform t = ui_command_transform(&cmd);
    EXPECT_NEAR(t.sx, k.sx, 1e-5) << k.what;
    EXPECT_NEAR(t.sy, k.sy, 1e-5) << k.what;
    EXPECT_NEAR(t.tx, k.tx, 1e-4) << k.what;
    EXPECT_NEAR(t.ty, k.ty, 1e-4) << k.what;
    EXPECT_NEAR(t.r00, k.r00, 1e-5) << k.what;
    EXPECT_NEAR(t.r10, k.r10, 1e-5) << k.what;
    EXPECT_NEAR(t.r01, k.r01, 1e-5) << k.what;
    EXPECT_NEAR(t.r11, k.r11, 1e-5) << k.what;
    EXPECT_EQ(t.transformed, k.transformed) << k.what;
    EXPECT_EQ(t.valid, k.valid) << k.what;
  }
  // Perspective terms are re-expressed in the local frame: w stays the same at every point.
  TrellisRenderCommand cmd = rect(0, 0, 10, 10);
  cmd.transform = {2, 0, 0, 4, 6, 8, 0.01f, 0.02f, 0.1f};
  UICommandTransform t = ui_command_transform(&cmd);
  for (f32 x : {0.0f, 3.0f, 9.0f}) {
    f32 y = 2 * x + 1;
    f32 original = 1 + 0.1f + 0.01f * x + 0.02f * y;
    // With scale (2, 4) and translation (6, 8): px = 0.01 / 2 = 0.005, py = 0.02 / 4 = 0.005 and
    // pw = 0.1 - 0.005 * 6 - 0.005 * 8 = 0.03. At x = 3, y = 7 the local point is (12, 36), and
    // 1.03 + 0.06 + 0.18 = 1.27 equals 1.1 + 0.03 + 0.14.
    f32 local = 1 + t.pw + t.px * (x * t.sx + t.tx) + t.py * (y * t.sy + t.ty);
    EXPECT_NEAR(local, original, 1e-5) << x;
  }
}

TEST_F(UiDraw, NoCommandsGiveNoDraws) {
  // An empty vector may hand over a null pointer with its count of 0, so the walk must not read
  // the commands here.
  walk({});
  EXPECT_EQ(d()->commands.count, 0u);
  EXPECT_EQ(d()->paints_usable, 0u);
}

TEST_F(UiDraw, BatchesCloseOnTextureChangesAndOwnDraws) {
  // Two plain rectangles share a batch; a clip start closes it.
  walk({rect(0, 0, 10, 10), rect(20, 0, 10, 10), clip(TRELLIS_RENDER_CLIP_START, 0, 0, 50, 50), rect(0, 0, 5, 5),
        clip(TRELLIS_RENDER_CLIP_END), rect(0, 0, 5, 5)});
  // The clip end closes a batch as the start does. The scissor's third value is a width: 50 inside
  // the clip, the layout's full 200 once it has ended.
  ASSERT_EQ(d()->commands.count, 3u);
  EXPECT_EQ(command(0).count, 2u);
  EXPECT_EQ(command(1).scissor[2], 50.0f);
  EXPECT_EQ(command(2).scissor[2], 200.0f);

  // Rectangle, image, rectangle: three batches on white, image, white.
  ui_draw_lists_reset(ui, 200, 100);
  // Quads are staged by hand from here on, without a walk, so the staging count is cleared by hand
  // too.
  d()->staged = 0;
  // A texture key holds the generation in its high 32 bits and the index in its low 32, so this is
  // index 3 of generation 7.
  const u64 image = 7ull << 32 | 3;
  const u64 white = ((u64)d()->white.gen << 32) | d()->white.idx;
  // Staging a quad with another texture flushes the batch before it. The last batch has nothing
  // after it to do so, hence the explicit flush below, with 6 vertices per instance.
  for (u64 tex : {white, image, white}) ui_stage_quad(ui, tex, 0)->rect[2] = 1;
  ui_flush_quad_batch(ui, d()->batch_first, d()->batch_count, d()->batch_texture, 6);
  ASSERT_EQ(d()->commands.count, 3u);
  EXPECT_EQ(command(0).texture, white);
  EXPECT_EQ(command(1).texture, image);
  // The image's command is marked direct, while those on the white texture are not and may go into
  // a cached layer.
  EXPECT_EQ(command(1).direct, 1u);
  EXPECT_EQ(command(2).texture, white);
  EXPECT_EQ(command(2).direct, 0u);
}

TEST_F(UiDraw, StagingOverflowWarnsOnceAndStartsANewBatch) {
  // One more than a staging batch holds: 8192 quads go out in the first draw command and the last
  // one opens a second. The overflow drops nothing, as the quad count of 8193 shows.
  std::vector<TrellisRenderCommand> cmds(8193, rect(1, 1, 2, 2));
  walk(cmds);
  EXPECT_EQ(count_lines_containing("ui quad staging overflow, flushing batch"), 1u);
  ASSERT_EQ(d()->commands.count, 2u);
  EXPECT_EQ(command(0).count, 8192u);
  EXPECT_EQ(command(1).count, 1u);
  EXPECT_EQ(d()->quads.count, 8193u);
}

// One batch on one texture still becomes several draw commands when neighbouring quads need
// different variants. Quad 10 is the painted one, so the runs are 10, 1 and 10 quads long.
TEST_F(UiDraw, VariantsSplitABatchIntoDrawCommands) {
  ui_draw_lists_reset(ui, 200, 100);
  d()->staged = 0;
  for (u32 i = 0; i < 21; i++) {
    UIQuadInstance* q = ui_stage_quad(ui, 0, 0);
    *q = UIQuadInstance{};
    q->rect[2] = q->rect[3] = 4;
    // Elements 0 and 3 are the diagonal of the rotation, so this makes it the identity; the slot
    // was cleared to zero just before.
    q->rotation[0] = q->rotation[3] = 1;
    if (i == 10) q->paint_flags = 1;
  }
  ui_flush_quad_batch(ui, d()->batch_first, d()->batch_count, d()->batch_texture, 6);
  ASSERT_EQ(d()->commands.count, 3u);
  const u32 variants[3] = {1, 3, 1}, counts[3] = {10, 1, 10};
  for (u32 i = 0; i < 3; i++) {
    EXPECT_EQ(command(i).variant, variants[i]) << i;
    EXPECT_EQ(command(i).count, counts[i]) << i;
    EXPECT_EQ(command(i).texture, command(0).texture) << i;
  }
  UIQuadInstance q = {};
  // clip_kind carries two things: 1 or 2 for an outer or inset shadow, plus four times the number
  // of a clip record, counted from 1. So 6 is an inset shadow under record 1, and 8 is a surface
  // under record 2. Clip and paint together have a variant of their own, 4, and a corner shape
  // leads to variant 0 even with a clip.
  struct Case {
    f32 clip_kind, paint_flags, corner_shape;
    u32 variant;
  } cases[] = {{0, 0, 0, 1}, {4, 0, 0, 2}, {0, 1, 0, 3}, {8, 5, 0, 4}, {1, 0, 0, 5}, {6, 0, 0, 6}, {4, 0, 2, 0}};
  for (const Case& k : cases) {
    q.clip_kind = k.clip_kind, q.paint_flags = k.paint_flags, q.corner_shape = k.corner_shape;
    EXPECT_EQ(ui_quad_variant(&q), k.variant) << k.clip_kind << " " << k.paint_flags;
  }
}

TEST(UiQuads, RadiiColoursAndOutlines) {
  f32 out[4];
  const f32 thirty[4] = {30, 30, 30, 30};
  // Two radii of 30 need 60 along the side of 20, so all are scaled by 20 / 60 and become 10.
  ui_fit_radii(thirty, 100, 20, 1, 1, out);
  for (f32 r : out) EXPECT_FLOAT_EQ(r, 10);
  // sx 2, sy 1: the average scale 1.5 takes a radius of 10 to 15 where it fits.
  const f32 ten[4] = {10, 10, 10, 10};
  ui_fit_radii(ten, 200, 100, 1.5f, 1, out);
  EXPECT_FLOAT_EQ(out[0], 15);
  // The two factors multiply: 10 * 1.5 * 1 gave 15 above, and 10 * 1 * 2 gives 20 here. Both fit
  // the box, so no fitting shrinks them.
  ui_fit_radii(ten, 200, 100, 1, 2, out);
  EXPECT_FLOAT_EQ(out[3], 20);
  EXPECT_FLOAT_EQ(ui_srgb_to_linear(255), 1.0f);
  // 10 / 255 = 0.0392 lies on the straight part of the sRGB curve, where the result is 0.0392 /
  // 12.92 = 0.003035.
  EXPECT_NEAR(ui_srgb_to_linear(10), 0.003035f, 1e-6);
}

TEST_F(UiDraw, QuadRecordsOfRectanglesBordersOutlinesAndShadows) {
  TrellisRenderCommand r = rect(10, 20, 40, 24, {255, 128, 0, 128}, 8);
  r.opacity = 0.5f;
  walk({r});
  ASSERT_EQ(d()->quads.count, 1u);
  const UIQuadInstance& q = quad(0);
  EXPECT_FLOAT_EQ(q.rect[0], 10);
  EXPECT_FLOAT_EQ(q.rect[3], 24);
  EXPECT_FLOAT_EQ(q.color[0], 1.0f);
  EXPECT_NEAR(q.color[1], ui_srgb_to_linear(128), 1e-6);
  // Alpha is 128 / 255 * 0.5 = 0.251 and stays linear. The red channel is still 1 above, so a
  // quad's colour is not multiplied by its alpha.
  EXPECT_NEAR(q.color[3], 0.251f, 0.001f);
  EXPECT_FLOAT_EQ(q.radii[2], 8);

  // A border of four empty widths leaves no quad, but its outline is drawn, with radius
  // w + max(0, r + offset), or with the corner shape bit g * (2 - sqrt 2) + r.
  UIExtendedElement e = {};
  e.tag = UI_EXTENDED_TAG;
  // -1 stands for "no record" in these indices. The zeroed value would be a valid index and point
  // at the first command or record.
  e.paint_command_index = e.backdrop_index = e.border_paint_command_index = -1;
  e.border_paint_record = e.outline_paint_record = -1;
  e.outline_width = 2;
  e.outline_offset = 1;
  e.outline_color = {0, 0, 255, 255};
  e.corner_bits = 2;
  TrellisRenderCommand b = clip(TRELLIS_RENDER_BORDER, 50, 30, 100, 60);
  b.data.border.radii = {8, 8, 8, 8};
  b.user_data = &e;
  walk({b});
  ASSERT_EQ(d()->quads.count, 1u);
  const UIQuadInstance& o = quad(0);
  // The outline lies 1 + 2 = 3 outside the box: x is 50 - 3 = 47, the width 100 + 2 * 3 = 106, and
  // the plain radius 2 + (8 + 1) = 11. Corner bit 2 picks the second corner, whose radius is 3 *
  // 0.5858 + 8 = 9.757.
  EXPECT_FLOAT_EQ(o.rect[0], 47);
  EXPECT_FLOAT_EQ(o.rect[2], 106);
  EXPECT_FLOAT_EQ(o.radii[0], 11);
  EXPECT_NEAR(o.radii[1], 3 * 0.585786462f + 8, 1e-5);
  EXPECT_FLOAT_EQ(o.border[0], 2);
  EXPECT_FLOAT_EQ(o.corner_shape, 2);
  EXPECT_FLOAT_EQ(o.corner_shape_size, 3);

  // Three outer shadows (last declared first), the rectangle, then the inset one: one batch of
  // 24 vertices per instance.
  UIExtendedElement s = {};
  s.tag = UI_EXTENDED_TAG;
  s.paint_command_index = s.backdrop_index = s.border_paint_command_index = -1;
  s.border_paint_record = s.outline_paint_record = -1;
  s.shadow_count = 4;
  // The x offset i + 1 names the shadow in the checks below, and shadow 2 is the inset one. Outer
  // shadows of offset 4, 2 and 1 are drawn first, then the rectangle with 0, then the inset shadow
  // with 3.
  for (u32 i = 0; i < 4; i++) {
    s.shadows[i] = UIBoxShadow{0, 0, 0, 255, (f32)i + 1, 4, 6, 2, i == 2 ? 1u : 0u};
  }
  TrellisRenderCommand sr = rect(10, 10, 40, 20);
  sr.user_data = &s;
  walk({sr});
  ASSERT_EQ(d()->commands.count, 3u);  // shadow, surface and shadow variants of one batch
  ASSERT_EQ(d()->quads.count, 5u);
  const f32 kinds[5] = {1, 1, 1, 0, 2}, offsets[5] = {4, 2, 1, 0, 3};
  for (u32 i = 0; i < 5; i++) {
    EXPECT_FLOAT_EQ(quad(i).clip_kind, kinds[i]) << i;
    EXPECT_FLOAT_EQ(quad(i).shadow[0], offsets[i]) << i;
  }
  EXPECT_FLOAT_EQ(quad(0).shadow[2], 3);  // half the blur
  // The vertex count belongs to the batch, so the plain surface quad between the shadows gets 24
  // as well.
  for (u32 i = 0; i < d()->commands.count; i++) EXPECT_EQ(command(i).vertices, 24u);
}

// Builds evenly spaced stops with red rising by 10 a stop, so a stop can be recognised by its
// colour. A single stop divides by 1 instead of 0. The stops are written straight into the fixed
// array, so pass no more than it holds.
UIGradient gradient(u32 kind, u32 stops) {
  UIGradient g = {};
  g.kind = kind;
  g.stop_count = stops;
  for (u32 i = 0; i < stops; i++) g.stops[i] = {(f32)i / (f32)(stops > 1 ? stops - 1 : 1), (f32)i * 10, 0, 0, 255};
  return g;
}

TEST_F(UiDraw, GradientGeometryStopsAndRecords) {
  // The box is 200 by 100, given as half extents. A linear length is 2 * (100 * |sin| + 50 *
  // |cos|): 100 at 0 degrees, 200 at 90 and 2 * 0.7071 * 150 = 212.13 at 45, with the direction in
  // g0, g1 and half the length in g2. A circle of size 1 reaches the corner, sqrt(100 * 100 + 50 *
  // 50) = 111.8, and one of size 0 the nearest side, 50. The ellipse's radii are the half extents
  // times sqrt 2.
  struct Case {
    u32 kind, circle, size;
    f32 angle;
    f32 length, g0, g1, g2, g3;
  } cases[] = {
      {1, 0, 0, 0, 100, 0, -1, 50, 0},
      {1, 0, 0, 90, 200, 1, 0, 100, 0},
      {1, 0, 0, 45, 212.132f, 0.7071f, -0.7071f, 106.066f, 0},
      {2, 1, 1, 0, 111.803f, 0, 0, 111.803f, 111.803f},
      {2, 0, 1, 0, 141.421f, 0, 0, 141.421f, 70.711f},
      {2, 1, 0, 0, 50, 0, 0, 50, 50},
  };
  for (const Case& k : cases) {
    UIGradient g = gradient(k.kind, 2);
    g.angle = k.angle, g.circle = k.circle, g.size = k.size;
    f32 geo[4];
    EXPECT_NEAR(ui_gradient_geometry(&g, 100, 50, geo), k.length, 0.01f) << k.kind << " " << k.angle;
    const f32 want[4] = {k.g0, k.g1, k.g2, k.g3};
    for (u32 i = 0; i < 4; i++) EXPECT_NEAR(geo[i], want[i], 0.01f) << k.kind << " " << k.angle << " " << i;
  }

  // Positions 0.5, 0.2, 1.0 on a length of 100: offsets never decrease.
  UIGradient g = gradient(1, 3);
  g.stops[0].position = 0.5f, g.stops[1].position = 0.2f, g.stops[2].position = 1.0f;
  g.stops[0] = {0.5f, 255, 0, 0, 128};
  const f32 half[2] = {100, 50};
  // At angle 0 these half extents give a length of 100. The second stop would fall at 20 and is
  // raised to the 50 of the stop before it.
  UIPaint p = ui_paint_build_gradient(ui, &g, 1, half);
  EXPECT_FLOAT_EQ(p.stop_offsets[0], 50);
  EXPECT_FLOAT_EQ(p.stop_offsets[1], 50);
  EXPECT_FLOAT_EQ(p.stop_offsets[2], 100);
  EXPECT_FLOAT_EQ(p.stop_offsets[3], 100);  // the last stop fills the free slot
  // Unlike a quad's colour, a stop's is multiplied by its alpha: full red at alpha 128 becomes
  // 0.502 in red and in alpha.
  EXPECT_NEAR(p.stop_colors[0][0], 0.502f, 0.001f);
  EXPECT_NEAR(p.stop_colors[0][3], 0.502f, 0.001f);
  EXPECT_FLOAT_EQ(p.end_offset, 100);
  // An alpha above 255 is clamped, so the result is 1 and not 300 / 255.
  g.stops[0].a = 300;
  p = ui_paint_build_gradient(ui, &g, 1, half);
  EXPECT_FLOAT_EQ(p.stop_colors[0][3], 1.0f);

  // Five stops: one continuation record holding stop 5 four times.
  d()->paint_count = 0;
  UIGradient five = gradient(1, 5);
  // A record holds four stops, so the fifth goes into a second record, reached through
  // tail_offset, the distance from the main one. The fifth stop has red 4 * 10 = 40, and 40 / 255
  // shows that stops are not converted to linear.
  u32 main = ui_paint_add_gradient(ui, &five, 1, half);
  ASSERT_EQ(d()->paint_count, 2u);
  EXPECT_FLOAT_EQ(d()->paints[main].tail_offset, 1);
  for (u32 k = 0; k < 4; k++) EXPECT_FLOAT_EQ(d()->paints[1].stop_colors[k][0], 40 / 255.0f) << k;
  EXPECT_FLOAT_EQ(d()->paints[1].stop_offsets[0], 100);

  // Twenty stops: sixteen used, one error for the system.
  UIGradient many = gradient(1, 16);
  // The count is raised by hand, as the array has room for 16 stops. The second call below must
  // give the same answer without logging again.
  many.stop_count = 20;
  EXPECT_EQ(ui_gradient_stop_count(ui, &many), 16u);
  EXPECT_EQ(ui_gradient_stop_count(ui, &many), 16u);
  EXPECT_EQ(count_lines_containing("ui: a gradient has 20 stops, more than UI_GRADIENT_MAX_STOPS (16): the last 4 are dropped"),
            1u);
}

// Fills and layers are planned into paint records before the walk, which then only points its
// quads at them. An element with both uses the fill gradient, so it has one record of flag 1,
// while the other gets one record for each of its two layers.
TEST_F(UiDraw, SurfacePaintsOfFillsAndLayers) {
  UIGradient fill = gradient(1, 2), layer = gradient(2, 2);
  UIBackgroundLayerList list = {};
  list.count = 2;
  list.layers[0].gradient = &layer;  // width and height 0: the inner box
  list.layers[0].params[2] = list.layers[0].params[3] = 0.5f;
  list.layers[1].gradient = &layer;
  // Params 0 and 1 are the layer's size, 2 and 3 its position as a fraction of the space left
  // over. In the inner box of 36 by 16, a layer of 10 by 4 at 0.5 starts at (36 - 10) / 2 = 13 and
  // (16 - 4) / 2 = 6, plus the border of 2.
  list.layers[1].params[0] = 10, list.layers[1].params[1] = 4;
  list.layers[1].params[2] = list.layers[1].params[3] = 0.5f;
  UIExtendedElement both = {}, layers = {};
  for (UIExtendedElement* e : {&both, &layers}) {
    e->tag = UI_EXTENDED_TAG;
    e->paint_command_index = e->backdrop_index = e->border_paint_command_index = -1;
    e->border_paint_record = e->outline_paint_record = -1;
    e->background_layers = &list;
    e->border_left = e->border_right = e->border_top = e->border_bottom = 2;
  }
  both.fill_gradient = &fill;
  TrellisRenderCommand a = rect(0, 0, 40, 20), b = rect(50, 0, 40, 20), again = rect(50, 0, 40, 20);
  a.user_data = &both;
  b.user_data = &layers;
  again.user_data = &layers;
  std::vector<TrellisRenderCommand> cmds = {a, b, again};
  // The system borrows the local vector here. The header is cleared at the end of the test so that
  // nothing reads the commands after the vector is gone.
  ui->render_commands = TrellisArrayHeader{3, 3, cmds.data()};
  ui_plan_paints_and_backdrops(ui);
  EXPECT_EQ(both.paint_flags, 1u);
  EXPECT_EQ(layers.paint_flags, 2u);
  EXPECT_EQ(layers.paint_record_count, 2);
  EXPECT_EQ(layers.paint_command_index, 1);  // built once, for its first rectangle
  ASSERT_EQ(d()->paint_count, 3u);
  const UIPaint& inner = d()->paints[layers.first_paint_record];
  EXPECT_FLOAT_EQ(inner.layer_box[0], 2);
  EXPECT_FLOAT_EQ(inner.layer_box[2], 36);
  EXPECT_FLOAT_EQ(inner.layer_box[3], 16);
  EXPECT_FLOAT_EQ(inner.layer_repeat, 3);
  const UIPaint& centred = d()->paints[layers.first_paint_record + 1];
  EXPECT_FLOAT_EQ(centred.layer_box[0], 2 + 13);
  EXPECT_FLOAT_EQ(centred.layer_box[1], 2 + 6);
  // The walk points the quads at the records.
  walk(cmds);
  ASSERT_EQ(d()->quads.count, 3u);
  EXPECT_FLOAT_EQ(quad(0).paint_flags, 1);
  EXPECT_EQ(command(0).variant, (u32)UI_QUAD_SURFACE_PAINT);
  EXPECT_FLOAT_EQ(quad(1).paint_flags, 2);
  EXPECT_FLOAT_EQ(quad(1).paint_count, 2);
  // The first element takes a single record, so the layers' records start right behind it.
  EXPECT_FLOAT_EQ(quad(1).paint_index, quad(0).paint_index + 1);
  ui->render_commands = TrellisArrayHeader{};
}

TEST_F(UiDraw, ClipRecordsMasksAndElision) {
  // Five stops given out of order: one extension record, positions never decreasing, the last
  // stop repeated in the free slots; four stops keep float 19 at 0.
  UIMask five = {90, 5, {{0, 0, 0}, {0.6f, 0, 1}, {0.4f, 0, 0.5f}, {0.8f, 0, 1}, {1, 0, 0.25f}}};
  // A mask is an angle, a stop count and the stops, whose first value is the position and last the
  // alpha.
  UIMask two = {0, 2, {{0, 0, 0}, {1, 0, 1}}};
  std::vector<TrellisClipPathNode> nodes = {test_clip_node({0, 0, 100, 0, 100, 50, 0, 50}), test_clip_node({0, 0, 100, 0, 100, 50, 0, 50})};
  nodes[0].mask = &five;
  nodes[1].mask = &two;
  // Parents count from 1, with 0 for none, so this nests the second node in the first.
  nodes[1].parent = 1;
  // One record for each node, plus one extension for the mask with five stops; the mask with two
  // fits in its node's record.
  u32 count = ui_clip_record_count(nodes.data(), 2);
  ASSERT_EQ(count, 3u);
  std::vector<UIClipPathRecord> records(count, UIClipPathRecord{});
  ui_build_clip_records(records.data(), nodes.data(), 2, 1);
  const f32* a = records[0].f;
  EXPECT_FLOAT_EQ(a[18], 2);
  EXPECT_FLOAT_EQ(a[19], 2);  // the extension follows both node records
  EXPECT_FLOAT_EQ(records[1].f[17], 1);
  EXPECT_FLOAT_EQ(records[1].f[19], 0);
  // The third stop's position of 0.4 is raised to the 0.6 before it.
  const f32 positions[4] = {0, 0.6f, 0.6f, 0.8f};
  for (u32 i = 0; i < 4; i++) EXPECT_FLOAT_EQ(a[36 + i], positions[i]) << i;
  EXPECT_FLOAT_EQ(records[2].f[16], 5);
  for (u32 i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(records[2].f[36 + i], 1) << i;
    EXPECT_FLOAT_EQ(records[2].f[40 + i], 0.25f) << i;
  }
  EXPECT_FLOAT_EQ(records[1].f[38], 1);  // two stops: the last fills slots 2 and 3
  // 90 degrees runs left to right: a quarter across is t = 0.25, between stops 0 and 1.
  EXPECT_NEAR(ui_clip_mask_value(&records[0], 0.3f), 0.5f, 1e-5);
  // 0.3 lies halfway between the stops at 0 and 0.6, whose alphas are 0 and 1, hence 0.5 above.
  // 0.9 lies halfway between 0.8 with alpha 1 and 1 with alpha 0.25, hence 0.625, and that last
  // stop is read from the extension record.
  EXPECT_NEAR(ui_clip_mask_value(&records[0], 0.9f), 0.625f, 1e-5);
  // The mask's position is a quotient of two row products, so it also holds under perspective. The
  // point (25, 25) in a clip 100 wide gives 25 / 100.
  f32 t = (records[0].f[28] * 25 + records[0].f[29] * 25 + records[0].f[30]) /
          (records[0].f[32] * 25 + records[0].f[33] * 25 + records[0].f[34]);
  EXPECT_NEAR(t, 0.25f, 1e-5);

  // A rounded clip keeps its radii times the square root of |det| under an affine transform;
  // perspective switches it to the inverse rows.
  const f32 c = cosf(0.3f), s = sinf(0.3f);
  // The first transform turns and doubles, so its determinant is 4 and the radius becomes 8 * sqrt
  // 4 = 16. The second has a perspective term, so float 19 is 1 and its radii are tested through
  // the inverse matrix.
  std::vector<TrellisClipPathNode> rounded = {
      test_clip_node({0, 0, 40, 0, 40, 40, 0, 40}, 8, TrellisTransform{2 * c, 2 * s, -2 * s, 2 * c, 50, 10, 0, 0, 0}),
      test_clip_node({0, 0, 40, 0, 40, 40, 0, 40}, 8, TrellisTransform{1, 0, 0, 1, 30, 30, 0.002f, 0, 0})};
  std::vector<UIClipPathRecord> rr(2, UIClipPathRecord{});
  ui_build_clip_records(rr.data(), rounded.data(), 2, 1);
  EXPECT_NEAR(rr[0].f[8], 16, 1e-4);
  EXPECT_FLOAT_EQ(rr[0].f[19], 0);
  EXPECT_FLOAT_EQ(rr[1].f[19], 1);
  f32 row0[3], row1[3], row2[3];
  ASSERT_TRUE(ui_mat3_invert(&rounded[1].transform, row0, row1, row2));
  const TrellisTransform& m = rounded[1].transform;
  // The matrix is written out by rows, with the implied 1 added to the last perspective term.
  // Multiplying the returned rows by it has to give the identity.
  const f32 M[3][3] = {{m.m00, m.m01, m.tx}, {m.m10, m.m11, m.ty}, {m.p0, m.p1, 1 + m.p2}};
  const f32* rows[3] = {row0, row1, row2};
  for (u32 i = 0; i < 3; i++)
    for (u32 j = 0; j < 3; j++)
      EXPECT_NEAR(rows[i][0] * M[0][j] + rows[i][1] * M[1][j] + rows[i][2] * M[2][j], i == j ? 1 : 0, 1e-5);
  // The rounded shapes: inside at the mapped centre, outside at the corner the radius cuts off.
  EXPECT_LT(ui_clip_rounded_distance(&rr[1], rr[1].f[0] * 0.5f + rr[1].f[4] * 0.5f, rr[1].f[1] * 0.5f + rr[1].f[5] * 0.5f), 0);
  EXPECT_GT(ui_clip_rounded_distance(&rr[1], rr[1].f[0] + 0.5f, rr[1].f[1] + 0.5f), 0);
  TrellisClipPathNode singular = rounded[1];
  // A last term of -1 turns 1 + p2 into 0, so the bottom row is all zeros and there is no inverse.
  singular.transform = TrellisTransform{1, 0, 0, 1, 0, 0, 0, 0, -1};
  EXPECT_FALSE(ui_mat3_invert(&singular.transform, row0, row1, row2));

  // Elision: 0.5 pixels inside a rectangular clip keeps it, 2 pixels inside loses it.
  std::vector<TrellisClipPathNode> box = {test_clip_node({10, 10, 110, 10, 110, 90, 10, 90})};
  // The nodes are borrowed from a local vector, so both fields are cleared again before the test
  // ends.
  ui->clip_path_nodes = box.data();
  ui->clip_path_node_count = 1;
  TrellisRenderCommand near_edge = rect(10.5f, 10.5f, 99, 79), inside = rect(12, 12, 96, 76);
  near_edge.clip_path_index = inside.clip_path_index = 1;
  // The clip start covers the whole layout, so it leaves the visible area as it was but closes the
  // batch between the two rectangles.
  walk({near_edge, clip(TRELLIS_RENDER_CLIP_START, 0, 0, 200, 100), inside});
  ASSERT_EQ(d()->commands.count, 2u);
  EXPECT_EQ(command(0).variant, (u32)UI_QUAD_SURFACE_CLIP);
  EXPECT_FLOAT_EQ(quad(0).clip_kind, 4);
  EXPECT_EQ(command(1).variant, (u32)UI_QUAD_SURFACE);
  EXPECT_FLOAT_EQ(quad(1).clip_kind, 0);
  f32 wide[4];
  ui_clip_inner_rect(d()->clip_records, 1, wide);
  // The clip test is dropped for a quad inside this inner rectangle, which keeps a margin for the
  // soft edge: 10 moves in to 11.5 in x and to about 11 in y. A rectangle from 12 to 108 fits; one
  // that starts at 10.5 does not.
  EXPECT_FLOAT_EQ(wide[0], 11.5f);
  EXPECT_FLOAT_EQ(wide[2], 108.5f);
  EXPECT_NEAR(wide[1], 11, 0.01f);
  EXPECT_NEAR(wide[3], 89, 0.01f);
  ui->clip_path_nodes = nullptr;
  ui->clip_path_node_count = 0;
}

TEST_F(UiDraw, StrokeIconRecords) {
  // Code point 65 has two strokes of 3 and 2 points; 66 none. A 24 x 24 view box on a 48 x 24
  // element scales x by 2, y by 1 and the half width by 0.75 of the stroke width.
  std::vector<UIIconStroke> strokes = {{60, 0, 1, 1}, {65, 1, 3, 2}, {65, 4, 2, 4}, {70, 6, 1, 1}};
  std::vector<UIIconStrokePoint> points(7, UIIconStrokePoint{});
  for (u32 i = 0; i < 7; i++) points[i] = {(f32)i, (f32)(2 * i), 100 + i, 0};
  TestIconSet set(24, 24, strokes, points);
  UIExtendedElement e = {};
  e.tag = UI_EXTENDED_TAG;
  e.paint_command_index = e.backdrop_index = e.border_paint_command_index = -1;
  e.border_paint_record = e.outline_paint_record = -1;
  e.icon.icon_set = set.data();
  e.icon.values[0] = 65;
  f32 params[2] = {0.25f, 3};
  // The value slots are 32-bit integers, so the two floats are stored by their bits; an assignment
  // would convert them to whole numbers.
  memcpy(&e.icon.values[1], params, 8);
  e.icon.color[0] = e.icon.color[3] = 255;
  TrellisRenderCommand cmd = rect(10, 10, 48, 24);
  cmd.user_data = &e;
  ui->render_commands = TrellisArrayHeader{1, 1, &cmd};
  ui_plan_paints_and_backdrops(ui);
  EXPECT_EQ(e.paint_flags, 8u);
  // The count covers the point records and leaves out the header in front of them, so three paints
  // are used in all. Four points go in a record, so five need two.
  EXPECT_EQ(e.paint_record_count, 2);
  ASSERT_EQ(d()->paint_count, 3u);
  const f32* h = (const f32*)&d()->paints[e.first_paint_record];
  EXPECT_FLOAT_EQ(h[20], 0.25f);
  EXPECT_FLOAT_EQ(h[21], 3);
  EXPECT_FLOAT_EQ(h[24], 4);
  EXPECT_FLOAT_EQ(h[26], 5);
  const f32* p = (const f32*)&d()->paints[e.first_paint_record + 1];
  EXPECT_FLOAT_EQ(p[0], 1 * 2 - 24);  // point 1 at (1, 2): x * 2 - 48 / 2, y * 1 - 24 / 2
  EXPECT_FLOAT_EQ(p[1], 2 - 12);
  u32 value;
  // The point's third value keeps its integer bits in a float slot, so it is copied out and not
  // read as a float.
  memcpy(&value, &p[2], 4);
  EXPECT_EQ(value, 101u);
  // The half width is the average scale times half the stroke width, (2 + 1) / 2 * 2 / 2 = 1.5 for
  // the first stroke. Its sign is a marker: negative on a point that opens a new stroke, positive
  // on one that continues it.
  EXPECT_FLOAT_EQ(fabsf(p[3]), 0.75f * 2);
  EXPECT_FLOAT_EQ(fabsf(p[15]), 0.75f * 4);  // the fourth point opens the second stroke
  EXPECT_LT(p[15], 0);
  EXPECT_GT(p[7], 0);
  const f32* last = (const f32*)&d()->paints[e.first_paint_record + 2];
  EXPECT_FLOAT_EQ(last[0], 5 * 2 - 24);
  for (u32 i = 4; i < 36; i++) EXPECT_EQ(last[i], 0) << i;
  // The walk draws the icon colour with the strokes' paint.
  walk({cmd});
  ASSERT_EQ(d()->quads.count, 1u);
  EXPECT_FLOAT_EQ(quad(0).paint_flags, 8);
  EXPECT_FLOAT_EQ(quad(0).color[0], 1);

  // Code points below the first, between and above the last find nothing: one error.
  for (u32 cp : {10u, 66u, 90u}) {
    // Without this reset the planner would take the element as already built and not look the new
    // code point up.
    e.paint_command_index = -1;
    e.icon.values[0] = cp;
    ui_plan_paints_and_backdrops(ui);
    EXPECT_EQ(e.paint_flags, 0u) << cp;
  }
  EXPECT_EQ(count_lines_containing("ui: .stroke codepoint 10 has no strokes in its set (UIIconSetDesc.strokes)"), 1u);
  // The three misses share one message, the one for code point 10, which came first.
  EXPECT_EQ(count_lines_containing("has no strokes"), 1u);
  walk({cmd});
  EXPECT_EQ(d()->quads.count, 0u);  // an icon without strokes draws nothing
  ui->render_commands = TrellisArrayHeader{};
}

// The blur is in layout units and the background is half transparent white. The indices start at
// -1 so that the planner sees an element without a job.
UIExtendedElement backdrop_element(f32 blur) {
  UIExtendedElement e = {};
  e.tag = UI_EXTENDED_TAG;
  e.paint_command_index = e.backdrop_index = e.border_paint_command_index = -1;
  e.border_paint_record = e.outline_paint_record = -1;
  e.backdrop_blur = blur;
  e.backdrop_second = 1;
  e.backdrop_enabled = 1;
  e.background = {255, 255, 255, 128};
  return e;
}

// The planner gives each visible backdrop a blur job with a cell in a shared atlas, and a split,
// the point in the draw order where the pass stops to copy what is behind it. Backdrops share a
// split until one overlaps something drawn since.
TEST_F(UiDraw, BackdropJobsAndSplits) {
  // D 2: E 1, sigma 2. D 24: E 8 and the downsampling's variance taken off.
  std::vector<UIExtendedElement> es = {backdrop_element(2), backdrop_element(24), backdrop_element(4),
                                       backdrop_element(4), backdrop_element(4)};
  std::vector<TrellisRenderCommand> cmds = {rect(0, 0, 20, 20), rect(30, 0, 20, 20), rect(100, 50, 10, 10),
                                            rect(60, 0, 20, 20), rect(100, 50, 20, 20), rect(150, 0, 10, 10)};
  cmds[0].user_data = &es[0];
  cmds[1].user_data = &es[1];
  cmds[3].user_data = &es[2];  // overlaps nothing drawn since the first split: shares it
  cmds[4].user_data = &es[3];  // overlaps the plain rectangle drawn after it: a second split
  cmds[5].user_data = &es[4];
  cmds[5].opacity = 0;  // never a job, never a message
  ui->render_commands = TrellisArrayHeader{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
  ui_plan_paints_and_backdrops(ui);
  ASSERT_EQ(d()->backdrop_job_count, 4u);
  const UIBackdropJob* jobs = d()->backdrop_jobs;
  EXPECT_EQ(jobs[0].downsample, 1u);
  EXPECT_FLOAT_EQ(jobs[0].sigma, 2);
  EXPECT_EQ(jobs[1].downsample, 8u);
  // Sigma counts in downsampled pixels: 24 / 8 = 3, squared 9. Taking off 0.082 and 0.167 for the
  // blur that scaling adds leaves 8.751, whose root is about 2.958.
  EXPECT_NEAR(jobs[1].sigma, sqrtf(9 - 63.0f / 768 - 1.0f / 6), 1e-5);
  EXPECT_EQ(jobs[1].cell[0], 21u);  // after the first cell of 20 and its gap
  // A width of 20 downsampled by 8 is 2.5 pixels, rounded up to 3.
  EXPECT_EQ(jobs[1].cell[2], 3u);
  ASSERT_EQ(d()->split_count, 2u);
  EXPECT_EQ(d()->split_commands[0], 0u);
  EXPECT_EQ(d()->split_commands[1], 4u);
  EXPECT_EQ(jobs[2].split, 0u);
  EXPECT_EQ(jobs[3].split, 1u);
  EXPECT_EQ(es[4].backdrop_index, -1);
  EXPECT_EQ(captured_lines().size(), 0u);
  // The backdrop record comes first, with its atlas mapping.
  EXPECT_EQ(es[0].paint_flags, 4u);
  const f32* p = (const f32*)&d()->paints[es[0].first_paint_record];
  EXPECT_FLOAT_EQ(p[24], 3);
  EXPECT_FLOAT_EQ(p[25], 1);
  EXPECT_FLOAT_EQ(p[0], 1.0f / 2048);
  // The atlas is 2048 wide, and the bound of 19.5 stops half a pixel short of the cell's end, so
  // filtering does not reach into the next cell.
  EXPECT_FLOAT_EQ(p[6], 19.5f / 2048);
  // The walk meets a boundary at each split; each backdrop quad keeps a copy without its backdrop
  // for a frame that cannot capture it.
  walk(cmds);
  u32 boundaries = 0;
  for (u32 i = 0; i < d()->commands.count; i++) boundaries += command(i).kind == UI_DRAW_BACKDROP;
  EXPECT_EQ(boundaries, 2u);
  EXPECT_EQ(command(0).kind, (u32)UI_DRAW_BACKDROP);
  // The quad after the boundary is drawn directly, since what lies behind it has to be on the
  // screen first.
  EXPECT_EQ(command(1).direct, 1u);
  EXPECT_EQ(d()->backdrop_quads.count, 4u);
  // Closes this frame's drawing so that the next plan counts from zero; otherwise its splits would
  // add to the two above.
  ui_end_frame_drawing(ui);

  // Nine separate splits: the ninth is refused once with its message.
  std::vector<UIExtendedElement> many(9, backdrop_element(2));
  std::vector<TrellisRenderCommand> stacked;
  // Every backdrop lies on a plain rectangle drawn right before it, so none can share the split of
  // an earlier one. Nine splits are needed and eight are allowed.
  for (u32 i = 0; i < 9; i++) {
    stacked.push_back(rect(0, 0, 50, 50));
    stacked.push_back(rect(10, 10, 20, 20));
    stacked.back().user_data = &many[i];
  }
  ui->render_commands = TrellisArrayHeader{(i32)stacked.size(), (i32)stacked.size(), stacked.data()};
  ui_plan_paints_and_backdrops(ui);
  EXPECT_EQ(d()->split_count, 8u);
  EXPECT_EQ(many[8].backdrop_index, -1);
  EXPECT_EQ(count_lines_containing(
                "ui: backdrop-filter: more than UI_BACKDROP_LAYERS_MAX pass splits a frame; the rest draw without it"),
            1u);
  ui->render_commands = TrellisArrayHeader{};
}

TEST_F(UiDraw, SplitOutsideTheRenderersOverlayDrawsWithoutIt) {
  const f32 scissor[4] = {0, 0, 200, 100};
  // In mode 0 the UI does not own the pass and cannot interrupt it. The split is asked for twice
  // to show that neither runs and that the message comes once.
  d()->render_mode = 0;
  ui_backdrop_split(ui, 0, scissor);
  ui_backdrop_split(ui, 0, scissor);
  EXPECT_EQ(d()->splits_executed, 0u);
  EXPECT_EQ(count_lines_containing("ui: backdrop-filter: ui_render inside a pass the UI does not own cannot split it "
                                   "(use ui_end_frame or ui_system_attach_to_renderer); drawn without it"),
            1u);
}

TEST_F(UiDraw, ClipsDeeperThan31LevelsRestoreTheirOuterRectangle) {
  std::vector<TrellisRenderCommand> cmds;
  const u32 depth = 40;
  // Every level starts 1 further right and is 2 narrower than the one around it, so the scissor's
  // x and width tell which level is in force.
  for (u32 i = 0; i < depth; i++) cmds.push_back(clip(TRELLIS_RENDER_CLIP_START, (f32)i, 0, 200 - 2.0f * i, 100));
  // After each clip end a rectangle shows the scissor it is drawn with.
  for (u32 i = depth; i-- > 0;) {
    cmds.push_back(clip(TRELLIS_RENDER_CLIP_END));
    cmds.push_back(rect(0, 0, 200, 100));
  }
  walk(cmds);
  ASSERT_EQ(d()->commands.count, depth);
  for (u32 k = 0; k < depth; k++) {
    // The k-th rectangle follows the end of level depth - k and sees level depth - k - 1.
    u32 level = depth - 1 - k;
    // With n levels open the innermost clip has index n - 1. The first rectangle, k = 0, sees
    // level 39: x is 38 and the width 200 - 76 = 124. The last one sees level 0, the whole layout.
    f32 want_x = level ? (f32)(level - 1) : 0.0f;
    f32 want_w = level ? 200 - 2.0f * (level - 1) : 200.0f;
    EXPECT_FLOAT_EQ(command(k).scissor[0], want_x) << k;
    EXPECT_FLOAT_EQ(command(k).scissor[2], want_w) << k;
  }
}

TEST_F(UiDraw, SingularTransformsHideSurfacesButStillClip) {
  TrellisRenderCommand hidden = rect(0, 0, 50, 50);
  hidden.transform = {1, 0, 2, 0, 0, 0, 0, 0, 0};
  TrellisRenderCommand start = clip(TRELLIS_RENDER_CLIP_START, 0, 0, 100, 100);
  start.transform = hidden.transform;
  walk({hidden, start, rect(0, 0, 10, 10), clip(TRELLIS_RENDER_CLIP_END), rect(0, 0, 10, 10)});
  // The hidden rectangle gives no command. The one under the singular clip does, but with a
  // scissor of no area, and the clip end brings the full width back.
  ASSERT_EQ(d()->commands.count, 2u);
  EXPECT_EQ(command(0).scissor[2] * command(0).scissor[3], 0.0f);
  EXPECT_EQ(command(1).scissor[2], 200.0f);
}

TEST_F(UiDraw, StaleFrameDropResetsTheDrawingCounts) {
  ui_begin_frame(ui, nullptr, 0.016f);
  ui_end_frame(ui);
  ASSERT_TRUE(ui->frame_ended);
  // Counts of a frame that was ended but not rendered, set by hand so that none is 0 already. The
  // next ui_begin_frame drops that frame and has to clear them all.
  d()->paint_count = 3;
  d()->clip_path_count = 2;
  d()->backdrop_job_count = 1;
  d()->split_count = 4;
  ui_begin_frame(ui, nullptr, 0.016f);
  EXPECT_FALSE(ui->frame_ended);
  EXPECT_EQ(d()->paint_count, 0u);
  EXPECT_EQ(d()->clip_path_count, 0u);
  EXPECT_EQ(d()->backdrop_job_count, 0u);
  EXPECT_EQ(d()->split_count, 0u);
  ui_end_frame(ui);
  EXPECT_TRUE(ui->frame_ended);
}

}  // namespace

namespace {

// Builds records that differ in their hash alone, so the diff's result rests on hashes and order.
std::vector<UIHashRecord> hashes(std::initializer_list<u64> values) {
  std::vector<UIHashRecord> out;
  for (u64 h : values) out.push_back(UIHashRecord{h, {0, 0, 1, 1}, 0, 0});
  return out;
}

std::string marks_text(const std::vector<u8>& m) {
  std::string s;
  for (u8 v : m) s += v ? '1' : '0';
  return s;
}

}  // namespace

TEST_F(UiDraw, HashDiffMarksWhatBothFramesShare) {
  Arena* scratch = tctx_lane()->temp_arenas[0];
  // A mark of 1 means that both frames have the item in the same relative order. In the moved case
  // 4 jumps ahead of 2 and 3: the sequence 1, 2, 3, 5 is kept, and 4 counts as changed in both
  // lists.
  struct Case {
    const char* what;
    std::vector<UIHashRecord> a, b;
    const char *old_marks, *new_marks;
  } cases[] = {
      {"identical", hashes({1, 2, 3}), hashes({1, 2, 3}), "111", "111"},
      {"one recoloured", hashes({1, 2, 3}), hashes({1, 9, 3}), "101", "101"},
      {"one added", hashes({1, 2, 3}), hashes({1, 7, 2, 3}), "111", "1011"},
      {"one removed", hashes({1, 2, 3, 4}), hashes({1, 3, 4}), "1011", "111"},
      {"one moved back", hashes({1, 2, 3, 4, 5}), hashes({1, 4, 2, 3, 5}), "11101", "10111"},
      {"all new", hashes({}), hashes({1, 2}), "", "00"},
      {"all gone", hashes({1, 2}), hashes({}), "00", ""},
  };
  for (const Case& k : cases) {
    std::vector<u8> ma(k.a.size()), mb(k.b.size());
    ASSERT_TRUE(ui_hash_diff(k.a.data(), (u32)k.a.size(), k.b.data(), (u32)k.b.size(), ma.data(), mb.data(), scratch))
        << k.what;
    EXPECT_EQ(marks_text(ma), k.old_marks) << k.what;
    EXPECT_EQ(marks_text(mb), k.new_marks) << k.what;
  }

  // Random short lists over four hashes: the marked items of both sides are the same sequence and
  // as long as the longest common subsequence.
  u64 seed = 12345;
  // A fixed seed makes a failing round repeat. The arithmetic wraps at 64 bits, and the shift
  // keeps the upper 31, as the low bits of such a generator repeat soon.
  auto next = [&]() { return (u32)((seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33); };
  for (u32 round = 0; round < 300; round++) {
    std::vector<UIHashRecord> a, b;
    // Lists of 0 to 12 items over four hashes give many duplicates, and with them several equally
    // good matchings. So the checks compare the marked sequences and their length, not single
    // marks.
    for (u32 i = next() % 13; i > 0; i--) a.push_back(UIHashRecord{next() % 4, {0, 0, 1, 1}, 0, 0});
    for (u32 i = next() % 13; i > 0; i--) b.push_back(UIHashRecord{next() % 4, {0, 0, 1, 1}, 0, 0});
    std::vector<u8> ma(a.size()), mb(b.size());
    ASSERT_TRUE(ui_hash_diff(a.data(), (u32)a.size(), b.data(), (u32)b.size(), ma.data(), mb.data(), scratch));
    std::vector<u64> sa, sb;
    for (size_t i = 0; i < a.size(); i++)
      if (ma[i]) sa.push_back(a[i].hash);
    for (size_t i = 0; i < b.size(); i++)
      if (mb[i]) sb.push_back(b[i].hash);
    // L[i][j] is the longest common length of the tails from i and j. Filling from the end has the
    // larger indices ready, and the extra row and column of zeros stand for an empty tail.
    std::vector<std::vector<u32>> L(a.size() + 1, std::vector<u32>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
      for (size_t j = b.size(); j-- > 0;)
        L[i][j] = a[i].hash == b[j].hash ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    EXPECT_EQ(sa, sb) << round;
    EXPECT_EQ(sa.size(), L[0][0]) << round;
  }

  // 200 items replaced by 200 others between shared ends: more than 128 edits, the diff gives up.
  std::vector<UIHashRecord> a, b;
  // The lists share 50 items at each end. The middle takes 200 removals and 200 insertions, 400
  // edits in all.
  for (u64 i = 0; i < 300; i++) {
    b32 middle = i >= 50 && i < 250;
    a.push_back(UIHashRecord{middle ? 1000 + i : i, {0, 0, 1, 1}, 0, 0});
    b.push_back(UIHashRecord{middle ? 5000 + i : i, {0, 0, 1, 1}, 0, 0});
  }
  std::vector<u8> ma(300), mb(300);
  EXPECT_FALSE(ui_hash_diff(a.data(), 300, b.data(), 300, ma.data(), mb.data(), scratch));
}

TEST(UiDirtyRects, GrowMergeAndStayWithinEight) {
  const f32 placement[4] = {0, 0, 1000, 100};
  UIDirtyRects set = {};
  const f32 small[4] = {10.5f, 5, 20.2f, 10};
  ui_dirty_rects_add(&set, small, placement);
  ASSERT_EQ(set.count, 1u);
  // The rectangle is rounded outwards and then grown by one pixel: 10.5 goes to 10 and 9, 20.2 to
  // 21 and 22.
  const f32 grown[4] = {9, 4, 22, 11};
  for (u32 i = 0; i < 4; i++) EXPECT_FLOAT_EQ(set.rects[0][i], grown[i]) << i;
  // An overlapping one merges into the union; one outside the placement adds nothing.
  const f32 overlapping[4] = {20, 8, 30, 20};
  ui_dirty_rects_add(&set, overlapping, placement);
  ASSERT_EQ(set.count, 1u);
  EXPECT_FLOAT_EQ(set.rects[0][2], 31);
  EXPECT_FLOAT_EQ(set.rects[0][3], 21);
  const f32 outside[4] = {2000, 0, 2010, 10};
  ui_dirty_rects_add(&set, outside, placement);
  EXPECT_EQ(set.count, 1u);

  // Nine disjoint changes: the ninth joins the rectangle whose union grows least.
  set = UIDirtyRects{};
  for (u32 i = 0; i < 8; i++) {
    const f32 r[4] = {(f32)i * 100 + 10, 10, (f32)i * 100 + 12, 12};
    ui_dirty_rects_add(&set, r, placement);
  }
  ASSERT_EQ(set.count, 8u);
  // It grows to 714 to 718. The eighth rectangle, 709 to 713, is the closest, and their union 709
  // to 718 adds the least area.
  const f32 ninth[4] = {715, 10, 717, 12};
  ui_dirty_rects_add(&set, ninth, placement);
  ASSERT_EQ(set.count, 8u);
  u32 joined = 0;
  for (u32 i = 0; i < set.count; i++) joined += set.rects[i][0] == 709 && set.rects[i][2] == 718;
  EXPECT_EQ(joined, 1u);

  // Once the whole placement is marked dirty a single rectangle adds nothing, so the list stays as
  // it is.
  set.whole = 1;
  ui_dirty_rects_add(&set, small, placement);
  EXPECT_EQ(set.count, 8u);
}

TEST_F(UiDraw, QueuedQuadsLeaveChangeRecords) {
  ui->immediate_layers = 0;
  // Returns a copy, because the next walk refills the list while the tests still compare older
  // records.
  auto records = [&]() {
    const UIHashRecord* r = (const UIHashRecord*)d()->hash_records.records;
    return std::vector<UIHashRecord>(r, r + d()->hash_records.count);
  };
  std::vector<TrellisRenderCommand> cmds = {rect(10, 10, 20, 20), rect(50.5f, 10, 20, 20, {255, 0, 0, 255})};
  walk(cmds);
  std::vector<UIHashRecord> first = records();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FLOAT_EQ(first[1].bounds[0], 50.5f);
  EXPECT_EQ(first[1].command, 0u);  // both quads in the frame's one draw command
  walk(cmds);
  std::vector<UIHashRecord> same = records();
  ASSERT_EQ(same.size(), 2u);
  // The same commands must hash the same in the next walk, so nothing that changes from frame to
  // frame may go into the hash.
  EXPECT_EQ(same[0].hash, first[0].hash);
  EXPECT_EQ(same[1].hash, first[1].hash);
  cmds[1].data.rectangle.color = {0, 255, 0, 255};
  walk(cmds);
  std::vector<UIHashRecord> recoloured = records();
  EXPECT_EQ(recoloured[0].hash, first[0].hash);
  EXPECT_NE(recoloured[1].hash, first[1].hash);
  // The recoloured quad's old and new bounds, equal here, give one dirty rectangle.
  std::vector<u8> ma(2), mb(2);
  ASSERT_TRUE(ui_hash_diff(first.data(), 2, recoloured.data(), 2, ma.data(), mb.data(), tctx_lane()->temp_arenas[0]));
  UIDirtyRects set = {};
  const f32 placement[4] = {0, 0, 200, 100};
  for (u32 i = 0; i < 2; i++) {
    // A changed quad has to mark its old place as well as its new one, or what it uncovers would
    // keep the old pixels.
    if (!ma[i]) ui_dirty_rects_add(&set, first[i].bounds, placement);
    if (!mb[i]) ui_dirty_rects_add(&set, recoloured[i].bounds, placement);
  }
  ASSERT_EQ(set.count, 1u);
  // The recoloured quad spans 50.5 to 70.5: rounded out and grown by one, that is 49 to 72.
  EXPECT_FLOAT_EQ(set.rects[0][0], 49);
  EXPECT_FLOAT_EQ(set.rects[0][2], 72);
  // Immediate mode leaves none.
  ui->immediate_layers = 1;
  walk(cmds);
  EXPECT_EQ(d()->hash_records.count, 0u);
}

TEST_F(UiDraw, QuadHashFollowsItsClipChainAndPaints) {
  UIMask five = {90, 5, {{0, 0, 0}, {0.6f, 0, 1}, {0.4f, 0, 0.5f}, {0.8f, 0, 1}, {1, 0, 0.25f}}};
  std::vector<TrellisClipPathNode> nodes = {test_clip_node({0, 0, 100, 0, 100, 50, 0, 50}),
                                            test_clip_node({0, 0, 60, 0, 60, 50, 0, 50})};
  nodes[0].mask = &five;
  nodes[1].parent = 1;
  std::vector<UIClipPathRecord> records(ui_clip_record_count(nodes.data(), 2), UIClipPathRecord{});
  ASSERT_EQ(records.size(), 3u);
  ui_build_clip_records(records.data(), nodes.data(), 2, 1);
  // The clip state is set up by hand with pointers to local arrays, and it is cleared again below
  // before they go.
  d()->clip_records = records.data();
  d()->clip_path_count = 2;
  d()->clip_record_total = 3;
  d()->clip_path_base = 0;
  UIQuadInstance q = {};
  q.rect[2] = q.rect[3] = 10;
  q.clip_kind = 4 * 2;  // the second record, whose parent is the masked first
  u64 h = ui_hash_quad(ui, &q, 7, 6);
  EXPECT_EQ(ui_hash_quad(ui, &q, 7, 6), h);
  EXPECT_NE(ui_hash_quad(ui, &q, 8, 6), h);   // another texture
  EXPECT_NE(ui_hash_quad(ui, &q, 7, 24), h);  // another vertex count
  struct Change {
    const char* what;
    // The quad names record 1, whose parent is record 0, whose mask continues in record 2. A
    // change to any of the three alters how the quad looks, so it has to alter the hash.
    u32 record, value;
  } changes[] = {{"its own record", 1, 0}, {"its parent", 0, 0}, {"the parent's mask extension", 2, 40}};
  for (const Change& c : changes) {
    std::vector<UIClipPathRecord> saved = records;
    records[c.record].f[c.value] += 1;
    EXPECT_NE(ui_hash_quad(ui, &q, 7, 6), h) << c.what;
    records = saved;
    // The pointer is taken again after the assignment, so the next hash does not rely on the
    // vector keeping its storage.
    d()->clip_records = records.data();
  }
  // Without the clip the quad hashes as its own bytes with kind 0.
  UIQuadInstance plain = q;
  plain.clip_kind = 0;
  d()->clip_records = nullptr;
  EXPECT_NE(ui_hash_quad(ui, &plain, 7, 6), h);

  // A painted quad folds its paint records, a gradient's continuation too.
  UIPaint paints[3] = {};
  paints[0].kind = 1;
  paints[0].stop_count = 5;
  // The fifth stop lies two records on, in paints[2]. paints[1] in between belongs to nobody, so a
  // change there must leave the hash alone.
  paints[0].tail_offset = 2;
  d()->paints = paints;
  d()->paint_count = 3;
  d()->paint_base = 0;
  plain.paint_flags = 1;
  plain.paint_count = 1;
  u64 painted = ui_hash_quad(ui, &plain, 7, 6);
  paints[2].stop_offsets[0] = 3;
  EXPECT_NE(ui_hash_quad(ui, &plain, 7, 6), painted);
  u64 with_tail = ui_hash_quad(ui, &plain, 7, 6);
  paints[1].stop_offsets[0] = 3;  // a record the quad does not use
  EXPECT_EQ(ui_hash_quad(ui, &plain, 7, 6), with_tail);
  d()->paints = nullptr;
  d()->paint_count = 0;
}

namespace {

// The cached layers' grouping over a queued draw list: c a cacheable command, d a direct one,
// b a backdrop boundary, each with its bounds.
TEST_F(UiDraw, LayerGroupsSplitAtOverlappedDirectDrawsAndBackdrops) {
  struct Item {
    char kind;
    f32 x0, y0, x1, y1;
  };
  // A group is a run of cacheable commands that can share one layer. It ends when a later one
  // overlaps a direct draw, which has to stay between the two; a direct command keeps the number
  // of the group it follows. In the case past twice the screen, two layers of almost the screen's
  // size fit, and the third is drawn directly instead.
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<u32> groups;
    u32 layers;
    std::vector<u32> direct;  // per command after the grouping
  } cases[] = {
      {"an image under later content splits", {{'c', 10, 10, 50, 50}, {'d', 20, 20, 40, 40}, {'c', 30, 30, 60, 60}}, {0, 0, 1}, 2, {0, 1, 0}},
      {"an image nothing later overlaps does not", {{'c', 10, 10, 50, 50}, {'d', 120, 20, 140, 40}, {'c', 10, 60, 50, 90}}, {0, 0, 0}, 1, {0, 1, 0}},
      {"a backdrop closes its group", {{'c', 10, 10, 50, 50}, {'b', 0, 0, 200, 100}, {'c', 10, 10, 50, 50}}, {0, 0, 1}, 2, {0, 0, 0}},
      {"past twice the screen, direct", {{'c', 10, 10, 190, 90}, {'d', 0, 0, 200, 100}, {'c', 10, 10, 190, 90}, {'d', 0, 0, 200, 100}, {'c', 10, 10, 190, 90}},
       {0, 0, 1, 1, 2}, 2, {0, 1, 0, 1, 1}},
      {"nothing but empty bounds, no layer", {{'c', 5, 5, 5, 9}}, {0}, 0, {1}},
  };
  for (const Case& c : cases) {
    ui_draw_lists_reset(ui, 200, 100);
    for (const Item& it : c.items) {
      UIDrawCommand dc = {};
      dc.kind = it.kind == 'b' ? (u32)UI_DRAW_BACKDROP : (u32)UI_DRAW_QUADS;
      dc.direct = it.kind == 'd';
      const f32 b[4] = {it.x0, it.y0, it.x1, it.y1};
      memcpy(dc.bounds, b, sizeof b);
      ui_push_draw_command(ui, &dc);
    }
    ui_layers_group(ui, 200, 100);
    EXPECT_EQ(d()->layers.layer_count, c.layers) << c.what;
    for (u32 i = 0; i < c.items.size(); i++) {
      EXPECT_EQ(command(i).group, c.groups[i]) << c.what << " " << i;
      EXPECT_EQ(command(i).direct, c.direct[i]) << c.what << " " << i;
    }
  }

  // The 33rd group finds no slot and is drawn directly.
  ui_draw_lists_reset(ui, 200, 100);
  // Neighbouring tiles overlap, since they are 4 wide and 1 apart. So each cached command lies
  // over an image before it and opens a new group: command 2 * i is in group i, and 64 is the
  // 33rd.
  for (u32 i = 0; i < 33; i++) {
    UIDrawCommand cached = {}, image = {};
    const f32 b[4] = {(f32)i, 0, (f32)i + 4, 4};
    memcpy(cached.bounds, b, sizeof b);
    memcpy(image.bounds, b, sizeof b);
    image.direct = 1;
    ui_push_draw_command(ui, &cached);
    ui_push_draw_command(ui, &image);
  }
  ui_layers_group(ui, 2000, 1000);  // 33 tiles stay well within twice this screen
  EXPECT_EQ(d()->layers.layer_count, 32u);
  EXPECT_EQ(command(62).group, 31u);
  EXPECT_EQ(command(62).direct, 0u);
  EXPECT_EQ(command(64).group, 32u);
  EXPECT_EQ(command(64).direct, 1u);
}

TEST(UiLayerSnap, SnapsOutToTilesWithinTheViewport) {
  // Bounds get a margin of one pixel, go out to tiles of 64 and are cut at the viewport. In the
  // second case 65 - 1 = 64 stays, while 128 + 1 = 129 goes on to 192. An empty rectangle comes
  // back inverted and huge, so taking it into a union by minimum and maximum changes nothing.
  const struct {
    f32 in[4], out[4];
  } cases[] = {
      {{10.5f, 20.2f, 30, 40}, {0, 0, 64, 64}},
      {{65, 30, 128, 60}, {64, 0, 192, 64}},  // a pixel of margin before, a tile after an exact edge
      {{100, 100, 250, 140}, {64, 64, 200, 100}},
      {{5, 5, 5, 9}, {1e30f, 1e30f, -1e30f, -1e30f}},
  };
  for (const auto& c : cases) {
    f32 out[4];
    ui_layer_snap(c.in, 200, 100, out);
    for (u32 k = 0; k < 4; k++) EXPECT_EQ(out[k], c.out[k]) << c.in[0] << " " << k;
  }
}

// The composite's rectangles: whole pixels, never overlapping (an overlap would blend its pixels
// twice), covering every rectangle added, and within the cap.
TEST(UiLayerRegions, DisjointWholePixelCoverWithinTheCap) {
  struct Case {
    const char* what;
    std::vector<std::array<f32, 4>> added;
    u32 cap, count;
  };
  // Snapping comes before the overlap test: 20.5 goes up to 21 and 20.2 down to 20, so those two
  // join. A union can reach rectangles that did not touch the new one, so merging has to go on
  // until all are apart.
  const Case cases[] = {
      {"far apart stay apart", {{447, 25, 833, 58}, {26, 624, 1254, 694}, {36.2f, 580.0f, 369.8f, 595.5f}}, 8, 3},
      {"fractions touching after snapping join", {{10, 10, 20.5f, 20}, {20.2f, 10, 30, 20}}, 8, 1},
      {"edge to edge stay apart", {{10, 10, 20, 20}, {20, 10, 30, 20}}, 8, 2},
      {"a bridge joins two", {{0, 0, 10, 10}, {50, 0, 60, 10}, {5, 2, 55, 4}}, 8, 1},
      {"inside an earlier one", {{0, 0, 100, 100}, {10, 10, 20, 20}}, 8, 1},
      {"empty ones add nothing", {{5, 5, 5, 9}, {8, 3, 2, 9}}, 8, 0},
      {"a full set merges", {{0, 0, 1, 1}, {10, 0, 11, 1}, {20, 0, 21, 1}, {100, 100, 101, 101}}, 3, 3},
      {"a cap of one holds the union", {{0, 0, 1, 1}, {10, 0, 11, 1}, {20, 5, 21, 9}}, 1, 1},
  };
  for (const Case& c : cases) {
    // Room for eight, so no case may use a larger cap.
    f32 regions[8][4];
    u32 n = 0;
    for (const auto& r : c.added) ui_layer_regions_add(regions, &n, c.cap, r.data());
    EXPECT_EQ(n, c.count) << c.what;
    for (u32 i = 0; i < n; i++) {
      for (u32 k = 0; k < 4; k++) EXPECT_EQ(regions[i][k], floorf(regions[i][k])) << c.what;
      for (u32 j = i + 1; j < n; j++) {
        // Right and bottom edges are exclusive, so rectangles that share an edge count as apart.
        const b32 apart = regions[i][2] <= regions[j][0] || regions[j][2] <= regions[i][0] ||
                          regions[i][3] <= regions[j][1] || regions[j][3] <= regions[i][1];
        EXPECT_TRUE(apart) << c.what << " " << i << " " << j;
      }
    }
    for (const auto& r : c.added) {
      // Empty and inverted rectangles touch no pixel and need no cover.
      if (!(r[0] < r[2] && r[1] < r[3])) continue;
      // Every pixel an added rectangle touches lies in one of the regions.
      for (f32 y = floorf(r[1]); y < ceilf(r[3]); y++)
        for (f32 x = floorf(r[0]); x < ceilf(r[2]); x++) {
          b32 in = 0;
          for (u32 i = 0; i < n; i++)
            in |= x >= regions[i][0] && x < regions[i][2] && y >= regions[i][1] && y < regions[i][3];
          // An ASSERT stops at the first uncovered pixel; an EXPECT could report thousands for one
          // bad region.
          ASSERT_TRUE(in) << c.what << " " << x << " " << y;
        }
    }
  }
}

}  // namespace
