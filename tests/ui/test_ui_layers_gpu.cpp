// Cached layers on lavapipe: whole frames through the renderer's feature "ui" into a 256 x 144
// output, drawn once through the layers and once straight to the target, and the layers' own
// counts of what they cleared, redrew and laid over the frame. Set QN_SAVE_FRAMES=1 to write
// the frames as ui_layers_*.png.
#include <string.h>

#include <algorithm>
#include <vector>
#include <gtest/gtest.h>

#include "ui_gpu_fixture.h"

namespace ui_layers_test {

constexpr u32 W = 256, H = 144;

struct UiLayers : UiGpuFrames, ::testing::WithParamInterface<u32> {
  GpuTexture image{};
  f32 baseline = 0;
  static constexpr u32 ORANGE = 1;  // the index of the opaque box in scene()

  void SetUp() override {
    GpuTest::SetUp();
    format = GetParam();
    open(W, H);
    static u64 stand_in;  // font 0 comes from the platform; the asset system is never used
    make_ui({}, (AssetSystem*)&stand_in);
    // A 2 x 2 checker: an image is drawn straight to the target, between the layers.
    const u8 texels[16] = {255, 255, 255, 255, 40, 40, 40, 255, 40, 40, 40, 255, 255, 255, 255, 255};
    GpuTextureDesc td = {};
    td.data = texels;
    td.data_size = sizeof texels;
    td.data_type = 1;
    td.width = td.height = 2;
    image = gpu_make_texture(&td);
    ASSERT_NE(image.gen, 0u);
    TrellisTextConfig cfg = {};
    cfg.font_size = 20;
    baseline = ui_measure_text(TrellisStringSlice{9, "Layers 42", "Layers 42"}, &cfg, ui).baseline;
  }
  void TearDown() override {
    if (image.gen) gpu_destroy_texture(image);
    UiGpuFrames::TearDown();
  }
  const UILayerState& layers() const { return ui->draw->layers; }

  // Translucent rounded panels, an opaque box, a clip container, text, then an image with a
  // clip-path circle and a box over it: two groups, the second placed away from the corner.
  std::vector<TrellisRenderCommand> scene() {
    nodes = {test_clip_node({150, 40, 174, 40, 174, 64, 150, 64}, 12)};
    TrellisRenderCommand picture = command(TRELLIS_RENDER_IMAGE, 140, 30, 48, 48);
    picture.data.image.color = {255, 255, 255, 255};
    picture.data.image.data = (void*)(uintptr_t)((u64)image.gen << 32 | image.idx);
    TrellisRenderCommand circle = box(150, 40, 24, 24, {255, 60, 200, 255});
    circle.clip_path_index = 1;
    return {box(8, 8, 120, 90, {40, 60, 90, 200}, 10),
            box(20, 20, 40, 24, {255, 128, 0, 255}, 6),
            box(40, 30, 50, 30, {0, 200, 255, 128}, 4),
            command(TRELLIS_RENDER_CLIP_START, 16, 70, 60, 20),
            box(10, 60, 100, 40, {200, 40, 40, 255}, 8),
            command(TRELLIS_RENDER_CLIP_END, 0, 0, 0, 0),
            text_command("Layers 42", 12, 100, 20, baseline, {255, 255, 255, 255}),
            picture,
            circle,
            box(200, 100, 40, 30, {90, 255, 90, 160}, 12)};
  }

  // The same commands drawn straight to the target, the layers switched off.
  std::vector<u8> immediate(std::vector<TrellisRenderCommand> cmds, const char* png) {
    ui->draw->layers.off = 1;
    draw(cmds, png, 3);
    ui->draw->layers.off = 0;
    return px;
  }
  // Channels that differ, and by how much at most.
  static std::pair<u32, u32> difference(const std::vector<u8>& a, const std::vector<u8>& b) {
    u32 differing = 0, most = 0;
    for (size_t i = 0; i < a.size(); i++) {
      const u32 d = (u32)abs((i32)a[i] - (i32)b[i]);
      differing += d != 0;
      most = std::max(most, d);
    }
    return {differing, most};
  }
  // Drawn straight, the 8-bit target rounds after every blend; a layer keeps half floats until
  // it is laid over the frame. The two agree to the last step of the target.
  void expect_as_immediate(std::vector<TrellisRenderCommand> cmds, const char* png) {
    const std::vector<u8> layered = px;
    const std::vector<u8> expected = immediate(cmds, png);
    const auto [differing, most] = difference(layered, expected);
    EXPECT_LE(most, 1u) << png;
    EXPECT_LT(differing, W * H * 4 / 20) << png;  // and mostly not at all
    px = layered;
  }
  // What the layers hold after partial redraws is what a whole redraw gives, bit for bit.
  void expect_as_whole_redraw(std::vector<TrellisRenderCommand> cmds, const char* png) {
    const std::vector<u8> layered = px;
    const u32 wholes = layers().stats.whole_redraws;
    ui->draw->layers.last_complete = 0;
    frame(cmds);
    read(png);
    EXPECT_EQ(layers().stats.whole_redraws, wholes + layers().layer_count);
    EXPECT_EQ(difference(px, layered).first, 0u) << png;
  }
};

TEST_P(UiLayers, ALayeredFrameEqualsTheImmediateOne) {
  std::vector<TrellisRenderCommand> cmds = scene();
  draw(cmds, "ui_layers_layered", 3);
  EXPECT_GT(layers().stats.frames, 0u);
  EXPECT_EQ(layers().layer_count, 2u);
  EXPECT_EQ(layers().placement[1][0], 128.0f);  // the second layer starts a tile left of the image
  EXPECT_GT(at(30, 30)[0], 200);                // the orange box shows
  EXPECT_GT(at(162, 52)[0], 200);               // the clipped circle over the image
  EXPECT_LT(at(173, 41)[0], 200);               // but not past its clip: the image's dark corner
  const u32 frames = layers().stats.frames;
  expect_as_immediate(cmds, "ui_layers_immediate");
  EXPECT_EQ(layers().stats.frames, frames);  // switched off, the layers were left alone
}

TEST_P(UiLayers, AnUnchangedFrameOnlyCompositesAndAChangeRedrawsItsBoxes) {
  std::vector<TrellisRenderCommand> cmds = scene();
  draw(cmds, "ui_layers_static", 3);
  const UILayerStats before = layers().stats;
  frame(cmds);
  const UILayerStats after = layers().stats;
  EXPECT_EQ(after.frames, before.frames + 1);
  EXPECT_EQ(after.draws, before.draws);
  EXPECT_EQ(after.clears, before.clears);
  EXPECT_EQ(after.dirty_rects, before.dirty_rects);
  EXPECT_EQ(after.composites, before.composites + 2);

  // A recolour: its bounds grown by a pixel on every side, (19, 19) to (61, 45), and no more.
  cmds[ORANGE].data.rectangle.color = {0, 255, 0, 255};
  frame(cmds);
  read("ui_layers_recoloured");
  const UILayerStats recoloured = layers().stats;
  EXPECT_EQ(recoloured.dirty_rects, after.dirty_rects + 1);
  EXPECT_EQ(recoloured.dirty_pixels, after.dirty_pixels + 42 * 26);
  EXPECT_EQ(recoloured.whole_redraws, after.whole_redraws);
  expect_as_immediate(cmds, "ui_layers_recoloured_immediate");
  expect_as_whole_redraw(cmds, "ui_layers_recoloured_whole");

  // A move inside its layer: the old and the new box, nothing else.
  const UILayerStats placed = layers().stats;
  cmds[ORANGE].box.y = 50;
  frame(cmds);
  read("ui_layers_moved");
  const UILayerStats moved = layers().stats;
  EXPECT_EQ(moved.dirty_rects, placed.dirty_rects + 2);
  EXPECT_EQ(moved.dirty_pixels, placed.dirty_pixels + 2 * 42 * 26);
  EXPECT_EQ(moved.whole_redraws, placed.whole_redraws);
  expect_as_immediate(cmds, "ui_layers_moved_immediate");
  expect_as_whole_redraw(cmds, "ui_layers_moved_whole");
}

// A bar at the top and panels at the bottom in one layer: the composite lays each apart, and the
// frame between them and around them is what the immediate drawing leaves there.
TEST_P(UiLayers, FarApartItemsCompositeApartAndMatchTheImmediateFrame) {
  std::vector<TrellisRenderCommand> cmds = {box(70, 4, 110, 14, {40, 60, 90, 200}, 4),
                                            box(6, 110, 80, 28, {200, 40, 40, 255}, 6),
                                            box(170, 118, 80, 20, {0, 200, 255, 128}, 8),
                                            text_command("Layers 42", 12, 112, 20, baseline, {255, 255, 255, 255})};
  draw(cmds, "ui_layers_apart", 3);
  ASSERT_EQ(layers().layer_count, 1u);
  // The text sits on the left panel: three rectangles, not the one box around all of them.
  EXPECT_EQ(layers().region_counts[0], 3u);
  expect_as_immediate(cmds, "ui_layers_apart_immediate");
  // A change keeps it so: the panel on the right moves up, its old place is left to the frame.
  cmds[2].box.y = 80;
  frame(cmds);
  read("ui_layers_apart_moved");
  EXPECT_EQ(layers().region_counts[0], 3u);
  expect_as_immediate(cmds, "ui_layers_apart_moved_immediate");
  expect_as_whole_redraw(cmds, "ui_layers_apart_moved_whole");
}

TEST_P(UiLayers, PlacementResizeAndIdleSlots) {
  std::vector<TrellisRenderCommand> cmds = scene();
  draw(cmds, "ui_layers_placed", 3);
  ASSERT_EQ(layers().layer_count, 2u);
  const GpuRenderTarget second = layers().targets[1];
  ASSERT_NE(second.gen, 0u);

  // The first group shrinks to one small box: below a quarter of its placement, it moves.
  UILayerStats before = layers().stats;
  std::vector<TrellisRenderCommand> small = {box(20, 20, 10, 10, {255, 128, 0, 255})};
  small.insert(small.end(), cmds.begin() + 7, cmds.end());
  frame(small);
  EXPECT_EQ(layers().stats.replacements, before.replacements + 1);
  EXPECT_EQ(layers().placement[0][2], 64.0f);

  // A new viewport size redraws every layer whole.
  before = layers().stats;
  window().width = 240;
  frame(small);
  EXPECT_EQ(layers().stats.whole_redraws, before.whole_redraws + 2);
  window().width = W;
  frame(small);

  // Without the image the content is one group; the second slot keeps its target for 120
  // idle frames and gives it back on the 121st.
  std::vector<TrellisRenderCommand> one(cmds.begin(), cmds.begin() + 7);
  for (u32 i = 0; i < 120; i++) frame(one);
  EXPECT_EQ(layers().layer_count, 1u);
  EXPECT_NE(layers().targets[1].gen, 0u);
  frame(one);
  EXPECT_EQ(layers().targets[1].gen, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, UiLayers,
                         ::testing::Values((u32)GPU_TEXTURE_FORMAT_RGBA8_SRGB, (u32)GPU_TEXTURE_FORMAT_RGBA8),
                         [](const ::testing::TestParamInfo<u32>& info) {
                           return std::string(info.param == GPU_TEXTURE_FORMAT_RGBA8 ? "Unorm" : "Srgb");
                         });

}  // namespace ui_layers_test
