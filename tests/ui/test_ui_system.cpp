// The UI system: creation defaults, window metrics, the frame sequence and frame memory.
#include <sys/stat.h>

#include "support/qn_test_support.h"
#include "ui_test_support.h"

// Creates UI systems with and without a descriptor and checks their buffer sizes, limits and cache
// path, then runs frames and checks metrics, layout and frame memory. A frame is a begin and end
// pair: begin takes the window size from the installed callback, and end leaves the render
// commands in the UI. The callback is set without naming a UI, so the tests that install one set
// it back to null when done.
TEST(UiCreate, Defaults) {
  TempDir dir("qn_ui");
  ASSERT_FALSE(dir.path.empty());
  // Must be set before ui_create, which derives the font cache directory from it.
  setenv("LOCALAPPDATA", dir.path.c_str(), 1);
  UISystem* ui = ui_create(nullptr, nullptr);
  // Moved off the temporary directory at once, so that later UIs in this process do not put their
  // cache there.
  setenv("LOCALAPPDATA", "/tmp", 1);
  ASSERT_NE(ui, nullptr);
  EXPECT_TRUE(ui->ready);
  EXPECT_EQ(ui->quad_buffer.ceiling, 32768u);
  EXPECT_EQ(ui->glyph_buffer.ceiling, 32768u);
  EXPECT_EQ(ui->quad_buffer.capacity, 8192u);
  EXPECT_EQ(ui->glyph_buffer.capacity, 1024u);
  EXPECT_EQ(ui->paint_buffer.capacity, 256u);
  EXPECT_EQ(ui->clip_path_buffer.capacity, 256u);
  EXPECT_EQ(ui->quad_staging.capacity, 8192u);
  EXPECT_EQ(ui->glyph_staging.capacity, 1024u);
  EXPECT_EQ(ui->glyph_staging.ceiling, 32768u);
  EXPECT_EQ(ui->font_page_budget, 25165824u);
  EXPECT_EQ(ui->trellis->max_element_count, 8192);
  EXPECT_EQ(ui->trellis->max_measured_word_count, 65536);
  std::string cache = ui->font_cache_dir;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(cache.rfind(dir.path + "/", 0), 0u) << cache;
  EXPECT_EQ(cache.substr(cache.size() - 10), "/fontcache");
  struct stat st;
  EXPECT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(trellis_current_ui(), ui);
  EXPECT_STREQ(ui->frame_storage->name, "ui: frame storage");
}

TEST(UiCreate, DescriptorTable) {
  // Longer than the UI's path storage: the last row expects the first 511 characters.
  std::string long_dir(600, 'd');
  struct Case {
    const char* name;
    UIInitDesc desc;
    u32 elements, glyphs, glyph_ceiling, quads;
    std::string cache;
  } cases[] = {
      {"elements raised", {}, 2048, 1024, 32768, 8192, ""},
      {"glyphs clamped", {}, 8192, 32768, 32768, 8192, ""},
      {"quads clamped", {}, 8192, 1024, 32768, 10000, ""},
      {"cache copied", {}, 8192, 1024, 32768, 8192, "/tmp/fonts"},
      {"cache cut", {}, 8192, 1024, 32768, 8192, std::string(511, 'd')},
  };
  // Below the minimum, so it is raised to 2048.
  cases[0].desc.max_layout_elements = 1000;
  cases[1].desc.initial_glyphs = 50000;
  cases[2].desc.initial_quad_instances = 50000;
  // The initial size is held to the ceiling given here, 10000, whereas the glyph row is held to
  // the default 32768.
  cases[2].desc.max_quad_instances = 10000;
  cases[3].desc.font_cache_dir = "/tmp/fonts";
  cases[4].desc.font_cache_dir = long_dir.c_str();
  for (auto& k : cases) {
    if (!k.desc.font_cache_dir) k.desc.font_cache_dir = "";
    UISystem* ui = ui_create(&k.desc, nullptr);
    EXPECT_EQ(ui->max_layout_elements, k.elements) << k.name;
    EXPECT_EQ(ui->trellis->max_element_count, (i32)k.elements) << k.name;
    EXPECT_EQ(ui->glyph_buffer.capacity, k.glyphs) << k.name;
    EXPECT_EQ(ui->glyph_buffer.ceiling, k.glyph_ceiling) << k.name;
    EXPECT_EQ(ui->quad_buffer.capacity, k.quads) << k.name;
    EXPECT_EQ(std::string(ui->font_cache_dir), k.cache) << k.name;
  }
}

static void fake_metrics(UIWindowMetrics* m) {
  m->width = 640;
  m->height = 480;
  m->scale = 2;
}

TEST(UiFrame, WindowMetricsComeFromTheInstalledCallback) {
  UISystem* ui = shared_ui();
  // Clears whatever callback is installed; without one the layout size is 0.
  ui_set_window_metrics_callback(nullptr);
  ui_begin_frame(ui, nullptr, 0);
  EXPECT_EQ(ui->layout_width, 0u);
  EXPECT_FLOAT_EQ(ui->trellis->layout_width, 0);
  ui_end_frame(ui);
  ui_set_window_metrics_callback(fake_metrics);
  ui_begin_frame(ui, nullptr, 0);
  EXPECT_EQ(ui->layout_width, 640u);
  EXPECT_EQ(ui->layout_height, 480u);
  EXPECT_FLOAT_EQ(ui->layout_scale, 2);
  // The layout gets the height as reported: the scale of 2 does not turn 480 into 960 or 240.
  EXPECT_FLOAT_EQ(ui->trellis->layout_height, 480);
  ui_end_frame(ui);
  ui_set_window_metrics_callback(nullptr);
  ui_begin_frame(nullptr, nullptr, 0);  // nothing
  ui_end_frame(nullptr);
}

TEST(UiFrame, UndrawnFramesLayOutAfreshAndASecondEndDoesNothing) {
  UIInitDesc d;
  memset(&d, 0, sizeof d);
  d.max_layout_elements = 2048;
  d.font_cache_dir = "";
  UISystem* ui = ui_create(&d, nullptr);
  ui_set_window_metrics_callback(fake_metrics);
  u32 frames = ui->frame_counter;
  for (i32 i = 0; i < 100; i++) {
    ui_begin_frame(ui, nullptr, 0.016f);
    // The width differs in every frame, so a layout kept from the frame before would fail the
    // check below.
    i32 e = leaf(fixed((f32)(i + 1), 5));
    ui_end_frame(ui);
    ASSERT_TRUE(ui->frame_ended);
    ASSERT_FLOAT_EQ(element(e)->dimensions.width, (f32)(i + 1)) << i;
  }
  EXPECT_EQ(ui->frame_counter, frames + 100);

  capture_logs();
  ui_begin_frame(ui, nullptr, 0.016f);
  // More leaves than the 2048 elements this UI allows.
  for (i32 i = 0; i < 2100; i++) leaf(fixed(1, 1));
  const char message[] = "Trellis Error: Layout elements exceeded Trellis__maxElementCount";
  ui_end_frame(ui);
  // The error text replaces the whole frame: one command, none for the leaves.
  ASSERT_EQ(ui->render_commands.length, 1);
  TrellisRenderCommand* cmd = (TrellisRenderCommand*)ui->render_commands.records;
  // The text was copied into frame storage, whole.
  EXPECT_NE(cmd->data.text.slice.chars, nullptr);
  // Built from the length, so nothing here relies on a terminating zero.
  EXPECT_EQ(std::string(cmd->data.text.slice.chars, (size_t)cmd->data.text.slice.length), message);
  EXPECT_EQ(cmd->data.text.slice.base_chars, cmd->data.text.slice.chars);
  u8* storage = (u8*)ui->frame_storage->base;
  EXPECT_TRUE((u8*)cmd->data.text.slice.chars >= storage &&
              (u8*)cmd->data.text.slice.chars < storage + arena_used(ui->frame_storage));
  // Taken between the two ends: the second must allocate nothing, keep the same command array and
  // log nothing.
  u64 used = arena_used(ui->frame_storage);
  size_t lines = captured_lines().size();
  ui_end_frame(ui);
  EXPECT_EQ(arena_used(ui->frame_storage), used);
  EXPECT_EQ(ui->render_commands.records, (void*)cmd);
  EXPECT_EQ(ui->render_commands.length, 1);
  EXPECT_EQ(captured_lines().size(), lines);
  // The overflow is logged once, however many leaves came after the limit.
  EXPECT_EQ(lines, 1u);
  ui_set_window_metrics_callback(nullptr);
}

TEST(UiFrame, FrameAllocComesFromTheCurrentUiOrScratch) {
  // Without a current context the allocation cannot come from a UI, so this covers the scratch
  // path.
  trellis_set_current_context(nullptr);
  u8* a = (u8*)ui_frame_alloc(24);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((uintptr_t)a % 16, 0u);
  for (i32 i = 0; i < 24; i++) EXPECT_EQ(a[i], 0);
  UISystem* ui = shared_ui();
  ui_begin_frame(ui, nullptr, 0);
  u64 before = arena_used(ui->frame_storage);
  u8* b = (u8*)ui_frame_alloc(100);
  EXPECT_EQ((uintptr_t)b % 16, 0u);
  // At least 100 more, not exactly, since aligning to 16 bytes may add padding.
  EXPECT_GE(arena_used(ui->frame_storage), before + 100);
  EXPECT_TRUE(b >= ui->frame_storage->base && b < ui->frame_storage->base + arena_used(ui->frame_storage));
  ui_end_frame(ui);
}

