// The client-drawn title bar through whole frames, with a fake shell: its state and the regions it
// is handed.
#include <memory>
#include <gtest/gtest.h>

#include "engine/core/input.h"
#include "ui_test_support.h"

namespace {

// Tests edit this between frames and the callback copies it out whole, so a change shows from the
// next frame() on. The fixture's constructor resets it, so edits have to come after construction.
UIWindowChromeState g_state;
// Holds the latest call's regions, since assign() replaces the list. The counter beside it tells
// "not called" apart from "called with no regions".
std::vector<UIWindowHitRegion> g_regions;
int g_region_calls = 0;

void fake_state(UIWindowChromeState* out) { *out = g_state; }
void record_regions(const UIWindowHitRegion* r, u32 n) {
  g_regions.assign(r, r + n);
  g_region_calls++;
}
void window_1280(UIWindowMetrics* m) {
  m->width = 1280;
  m->height = 720;
  m->scale = 1;
}

// The callbacks are set without naming a UI system, so they would outlive the test if the
// destructor did not clear them.
struct ChromeFixture {
  UISystem* ui;
  std::unique_ptr<QnInputState> input{new QnInputState()};
  ChromeFixture() {
    UIInitDesc d;
    memset(&d, 0, sizeof d);
    d.max_layout_elements = 256;
    d.font_cache_dir = "";
    ui = ui_create(&d, nullptr);
    memset(&g_state, 0, sizeof g_state);
    g_state.mode = 1;
    g_state.title_bar_shown = 1;
    g_state.title_bar_height = 32;
    g_state.can_minimize = g_state.can_maximize = 1;
    g_state.focused = 1;
    g_state.title = "Dunmorvale";
    g_regions.clear();
    g_region_calls = 0;
    ui_set_window_metrics_callback(window_1280);
    ui_set_window_chrome_callbacks(fake_state, record_regions);
    // The pointer starts outside every box, so no button is hovered until a test moves it.
    input->pointer_x = input->pointer_y = -100;
  }
  ~ChromeFixture() {
    ui_set_window_metrics_callback(nullptr);
    ui_set_window_chrome_callbacks(nullptr, nullptr);
  }
  void frame() {
    ui_begin_frame(ui, input.get(), 0.016f);
    ui_end_frame(ui);
  }
  // Returns the first command of the named element with that type, or null when it drew none; the
  // tests use null to prove a transparent surface. The pointer goes into the frame's command
  // array, so look it up again after each frame().
  const TrellisRenderCommand* command(const char* name, i32 type) {
    u32 id = named(name).id;
    if (type == TRELLIS_RENDER_BORDER) id = trellis_command_id(0, id);  // a glyph has no children
    for (i32 i = 0; i < ui->render_commands.length; i++) {
      auto* c = (TrellisRenderCommand*)ui->render_commands.records + i;
      if (c->id == id && c->type == type) return c;
    }
    return nullptr;
  }
  // The map also hands back an item for an element the last frame did not declare, so being found
  // proves nothing. An element of the frame just ended has a generation one above the context's.
  bool declared(const char* name) { return trellis_hash_map_get(named(name).id)->generation == ui->trellis->generation + 1; }
};

// ASSERT_NE returns from this helper alone: the calling test goes on after a missing command. The
// colour is read from the rectangle data, so a border's has to be checked through data.border.
void expect_colour(const TrellisRenderCommand* c, f32 r, f32 g, f32 b, f32 a) {
  ASSERT_NE(c, nullptr);
  const TrellisColor& k = c->data.rectangle.color;
  EXPECT_EQ(k.r, r);
  EXPECT_EQ(k.g, g);
  EXPECT_EQ(k.b, b);
  EXPECT_EQ(k.a, a);
}

}  // namespace

TEST(UiChrome, RegionsAndLayoutAt1280) {
  ChromeFixture f;
  f.frame();
  ASSERT_EQ(g_regions.size(), 4u);
  // Buttons are 46 wide and packed against the right edge: 1280 - 46 = 1234 for close, then 1188
  // and 1142. Region 0 spans the whole bar, the buttons included.
  struct Want {
    f32 x, w;
    u32 kind;
  } want[] = {{0, 1280, 1}, {1142, 46, 2}, {1188, 46, 3}, {1234, 46, 4}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(g_regions[i].x, want[i].x);
    EXPECT_EQ(g_regions[i].y, 0);
    EXPECT_EQ(g_regions[i].width, want[i].w);
    EXPECT_EQ(g_regions[i].height, 32);
    EXPECT_EQ(g_regions[i].kind, want[i].kind);
  }
  // the drawn buttons sit where the regions say
  EXPECT_FLOAT_EQ(trellis_hash_map_get(named("QnWindowMinimize").id)->box.x, 1142);
  EXPECT_FLOAT_EQ(trellis_hash_map_get(named("QnWindowClose").id)->box.x, 1234);
  TrellisBoundingBox bar = trellis_hash_map_get(named("QnWindowTitleBar").id)->box;
  EXPECT_FLOAT_EQ(bar.width, 1280);
  EXPECT_FLOAT_EQ(bar.height, 32);
  expect_colour(f.command("QnWindowTitleBar", TRELLIS_RENDER_RECTANGLE), 32, 32, 34, 255);
  expect_colour(f.command("QnWindowMinimizeGlyph", TRELLIS_RENDER_RECTANGLE), 232, 232, 235, 255);
  EXPECT_EQ(f.command("QnWindowMinimize", TRELLIS_RENDER_RECTANGLE), nullptr);  // transparent: nothing drawn
  EXPECT_EQ(f.command("QnWindowTitleBar", TRELLIS_RENDER_RECTANGLE)->z_index, 32000);
  // only close: the caption and one button at the right edge
  g_state.can_minimize = g_state.can_maximize = 0;
  g_state.title = nullptr;  // an empty title still lays the bar out
  f.frame();
  ASSERT_EQ(g_regions.size(), 2u);
  EXPECT_EQ(g_regions[1].x, 1234);
  EXPECT_EQ(g_regions[1].kind, 4u);
  g_state.no_buttons = 1;
  f.frame();
  ASSERT_EQ(g_regions.size(), 1u);
  EXPECT_TRUE(f.declared("QnWindowTitleBar"));
  EXPECT_FALSE(f.declared("QnWindowClose"));
}

TEST(UiChrome, FullscreenAndNoChromeDeclareNothing) {
  ChromeFixture f;
  g_state.title_bar_shown = 0;
  g_state.fullscreen = 1;
  f.frame();
  // With the bar hidden the region callback is not called at all, rather than called with an empty
  // list.
  EXPECT_EQ(g_region_calls, 0);
  EXPECT_EQ(f.ui->render_commands.length, 0);
  ui_set_window_chrome_callbacks(nullptr, nullptr);
  f.frame();
  EXPECT_EQ(g_region_calls, 0);
  EXPECT_EQ(f.ui->render_commands.length, 0);
}

TEST(UiChrome, FocusMaximizeAndHover) {
  ChromeFixture f;
  g_state.focused = 0;
  g_state.maximized = 1;
  f.frame();
  expect_colour(f.command("QnWindowTitleBar", TRELLIS_RENDER_RECTANGLE), 44, 44, 46, 255);
  EXPECT_FALSE(f.declared("QnWindowMaximizeGlyph"));
  ASSERT_TRUE(f.declared("QnWindowRestoreBack"));
  TrellisBoundingBox back = trellis_hash_map_get(named("QnWindowRestoreBack").id)->box;
  TrellisBoundingBox front = trellis_hash_map_get(named("QnWindowRestoreFront").id)->box;
  EXPECT_FLOAT_EQ(back.width, 8);
  // y grows downwards, so the back square sits 3 to the right of the front one and 3 above it.
  EXPECT_FLOAT_EQ(back.x - front.x, 3);
  EXPECT_FLOAT_EQ(back.y - front.y, -3);
  // the front square hides the back one with the bar's colour; both outlined in the text colour
  expect_colour(f.command("QnWindowRestoreFront", TRELLIS_RENDER_RECTANGLE), 44, 44, 46, 255);
  const TrellisRenderCommand* border = f.command("QnWindowRestoreBack", TRELLIS_RENDER_BORDER);
  ASSERT_NE(border, nullptr);
  EXPECT_EQ(border->data.border.color.r, 150);
  EXPECT_EQ(border->data.border.left, 1);
  EXPECT_EQ(f.command("QnWindowRestoreBack", TRELLIS_RENDER_RECTANGLE), nullptr);

  // hover comes from the last frame's boxes: point at close, then at minimize
  f.input->pointer_x = 1250;
  f.input->pointer_y = 10;
  f.frame();
  expect_colour(f.command("QnWindowClose", TRELLIS_RENDER_RECTANGLE), 196, 43, 28, 255);
  expect_colour(f.command("QnWindowCloseA", TRELLIS_RENDER_RECTANGLE), 255, 255, 255, 255);
  EXPECT_NE(f.command("QnWindowCloseA", TRELLIS_RENDER_RECTANGLE)->transform.m10, 0);  // turned by 45 degrees
  f.input->pointer_x = 1150;
  f.frame();
  expect_colour(f.command("QnWindowMinimize", TRELLIS_RENDER_RECTANGLE), 255, 255, 255, 24);
  EXPECT_EQ(f.command("QnWindowClose", TRELLIS_RENDER_RECTANGLE), nullptr);
  expect_colour(f.command("QnWindowCloseB", TRELLIS_RENDER_RECTANGLE), 150, 150, 155, 255);
  // the glyph lets the pointer through to its button
  EXPECT_FALSE(trellis_pointer_over(named("QnWindowMinimizeGlyph").id));
}

TEST(UiFrame, BeginFrameFeedsPointerAndScrollFromTheInput) {
  ChromeFixture f;
  ui_set_window_chrome_callbacks(nullptr, nullptr);
  // Declares a 100 by 100 vertical clip around a leaf 300 high, so there is content to scroll.
  auto declare_list = [&](const QnInputState* input) {
    ui_begin_frame(f.ui, input, 0.016f);
    TrellisElementDeclaration list = fixed(100, 100);
    list.id = named("list");
    list.clip.vertical = 1;
    list.direction = TRELLIS_TOP_TO_BOTTOM;
    open(list);
    leaf(fixed(100, 300));
    trellis_element_close();
    ui_end_frame(f.ui);
  };
  // This frame lays the list out without input; the next ui_begin_frame needs its box to find the
  // pointer at (50, 50) over it.
  declare_list(nullptr);
  f.input->pointer_x = 50;
  f.input->pointer_y = 50;
  f.input->keys[69].down = 1;
  f.input->line_scroll_y = 1;
  declare_list(f.input.get());
  // s is read again after the next frame, so the scroll record has to stay in place between the
  // two.
  TrellisScrollData* s = (TrellisScrollData*)f.ui->trellis->scroll_data.records;
  ASSERT_EQ(f.ui->trellis->scroll_data.length, 1);
  EXPECT_EQ(f.ui->trellis->pointer_state, 1);  // a new context starts at 0: held gives 1
  EXPECT_TRUE(trellis_pointer_over(named("list").id));
  EXPECT_FLOAT_EQ(s->wheel_remainder_y, 44);
  f.input->keys[69].down = 0;
  f.input->line_scroll_y = 0;
  // A precise delta is applied whole in its own frame, giving scroll_y -7, and clears the wheel
  // remainder of 44.
  f.input->precise_scroll_y = -7;
  declare_list(f.input.get());
  EXPECT_EQ(f.ui->trellis->pointer_state, 2);
  EXPECT_EQ(s->wheel_remainder_y, 0);
  EXPECT_FLOAT_EQ(s->scroll_y, -7);
}
