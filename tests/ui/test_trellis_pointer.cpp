// Pointer tests against the last layout, the button's states, and scroll containers.
#include "ui_test_support.h"

namespace {

TrellisElementDeclaration box_named(const char* name, f32 w, f32 h) {
  TrellisElementDeclaration d = fixed(w, h);
  d.id = named(name);
  return d;
}

bool over(const char* name) { return trellis_pointer_over(named(name).id); }

// A button at (0, 0, 100, 40) and a floating panel covering it.
void button_under_panel(i32 capture) {
  trellis_begin_layout();
  open(box_named("row", 300, 100));
  leaf(box_named("button", 100, 40));
  TrellisElementDeclaration panel = box_named("panel", 200, 80);
  panel.floating.attach_mode = TRELLIS_ATTACH_ROOT;
  panel.floating.pointer_capture_mode = capture;
  leaf(panel);
  trellis_element_close();
  trellis_end_layout();
}

}  // namespace

TEST(TrellisPointer, ButtonStates) {
  TestContext t(64, 64);
  struct Step {
    bool down;
    i32 state;
  } steps[] = {{true, 1}, {true, 1}, {false, 2}, {false, 3}, {true, 0}, {false, 2}, {true, 0}, {true, 1}};
  ASSERT_EQ(t.context->pointer_state, 0);  // a new context starts pressed-this-frame
  for (auto& s : steps) {
    trellis_set_pointer_state(1, 1, s.down);
    EXPECT_EQ(t.context->pointer_state, s.state);
  }
}

TEST(TrellisPointer, FloatingCaptureHidesWhatLiesBelow) {
  for (i32 capture : {0, 1}) {
    TestContext t(64, 64);
    button_under_panel(capture);
    trellis_set_pointer_state(50, 20, true);
    EXPECT_TRUE(over("panel"));
    EXPECT_EQ(over("button"), capture == 1) << capture;
    EXPECT_EQ(over("row"), capture == 1);
    // never the root container
    EXPECT_FALSE(trellis_pointer_over(named("Trellis__RootContainer").id));
    trellis_set_pointer_state(250, 20, true);  // beside the panel: the row only
    EXPECT_FALSE(over("panel"));
    EXPECT_TRUE(over("row"));
    // the list is ordered outermost first
    trellis_set_pointer_state(50, 20, true);
    if (capture == 1) {
      TrellisElementId* ids = (TrellisElementId*)t.context->pointer_over_ids.records;
      ASSERT_EQ(t.context->pointer_over_ids.length, 3);
      EXPECT_EQ(ids[0].id, named("panel").id);
      EXPECT_EQ(ids[1].id, named("row").id);
      EXPECT_EQ(ids[2].id, named("button").id);
    }
  }
}

TEST(TrellisPointer, RoundedAndBevelledCorners) {
  struct Case {
    u32 bits;
    f32 x, y;
    bool inside;
  } cases[] = {
      {0, 1, 1, false},  {0, 50, 20, true}, {0, 2, 5, true},   {0, 99, 39, false},
      {1, 2, 5, false},  // the bevel cuts what the round corner keeps
      {1, 5, 6, true},   {1, 1, 1, false},  {1, 99, 39, false},  // other corners stay round
  };
  for (auto& k : cases) {
    TestContext t(64, 64);
    trellis_begin_layout();
    TrellisElementDeclaration d = box_named("b", 100, 40);
    d.radii = {10, 10, 10, 10};
    d.corner_bits = k.bits;
    d.corner_amount = 1;
    d.background = {1, 1, 1, 255};
    leaf(d);
    trellis_end_layout();
    trellis_set_pointer_state(k.x, k.y, false);
    EXPECT_EQ(over("b"), k.inside) << k.bits << " (" << k.x << ", " << k.y << ")";
  }
}

TEST(TrellisPointer, ClipParentsTransformsAndClipPaths) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration column = decl();
  column.direction = TRELLIS_TOP_TO_BOTTOM;
  open(column);
  TrellisElementDeclaration list = box_named("list", 100, 50);
  list.clip.vertical = 1;
  open(list);
  leaf(box_named("tall", 80, 200));
  trellis_element_close();
  TrellisElementDeclaration flat = box_named("flat", 100, 50);
  flat.transform.present = 1;
  flat.transform.scale_x = flat.transform.scale_y = 1;
  flat.transform.m00 = 1;  // (1, 0, 0, 0): singular
  leaf(flat);
  TrellisElementDeclaration turned = box_named("turned", 100, 50);
  turned.transform.present = 1;
  turned.transform.scale_x = turned.transform.scale_y = 1;
  turned.transform.m10 = 1;
  turned.transform.m01 = -1;  // a quarter turn about (50, 275)
  leaf(turned);
  UIClipShape tri;
  memset(&tri, 0, sizeof tri);
  tri.point_count = 3;
  f32 rel[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  memcpy(tri.relative, rel, sizeof rel);
  TrellisElementDeclaration cut = box_named("cut", 100, 100);
  cut.clip_path = &tri;
  leaf(cut);
  trellis_element_close();
  trellis_end_layout();
  // tall: 0..200 in y but clipped to the list's 0..50
  trellis_set_pointer_state(10, 40, false);
  EXPECT_TRUE(over("tall"));
  trellis_set_pointer_state(10, 60, false);
  EXPECT_FALSE(over("tall"));
  // flat at y 50..100: never hit
  trellis_set_pointer_state(50, 75, false);
  EXPECT_FALSE(over("flat"));
  // turned (100..150): upright it spans x 0..100; turned, x 25..75 and y 75..175
  trellis_set_pointer_state(50, 170, false);
  EXPECT_TRUE(over("turned"));
  trellis_set_pointer_state(90, 125, false);
  EXPECT_FALSE(over("turned"));
  // cut at y 150..250: only the upper-left triangle
  trellis_set_pointer_state(10, 200, false);
  EXPECT_TRUE(over("cut"));
  trellis_set_pointer_state(90, 240, false);
  EXPECT_FALSE(over("cut"));
}

TEST(TrellisScroll, SpringBackAndWheelEasing) {
  f32 p = 5, m = 2;
  trellis_scroll_spring_back(&p, &m, -100);
  EXPECT_FLOAT_EQ(p, 4.1f);
  EXPECT_FLOAT_EQ(m, 1.5f);
  trellis_scroll_spring_back(&p, &m, -100);
  EXPECT_FLOAT_EQ(p, 3.362f);
  p = 0.6f;
  trellis_scroll_spring_back(&p, &m, -100);
  EXPECT_EQ(p, 0);
  p = -105;
  trellis_scroll_spring_back(&p, &m, -100);
  EXPECT_FLOAT_EQ(p, -104.1f);
  p = -100.5f;
  trellis_scroll_spring_back(&p, &m, -100);
  EXPECT_FLOAT_EQ(p, -100);

  f32 dt = 1.0f / 60;
  f32 pos = -100, rem = 44;
  trellis_scroll_ease_wheel(&pos, &rem, -200, dt);
  f32 g = 23 * dt, step = 44 * (1 - (2 - g) / (2 + g));
  EXPECT_NEAR(pos, -100 + step, 1e-4);
  EXPECT_NEAR(rem, 44 - step, 1e-4);
  for (int i = 0; i < 2000 && rem != 0; i++) trellis_scroll_ease_wheel(&pos, &rem, -200, dt);
  EXPECT_FLOAT_EQ(pos, -56);
  EXPECT_EQ(rem, 0);
  // never past the limits; small steps at least 12 units per second
  pos = -10, rem = 44;
  for (int i = 0; i < 2000 && rem != 0; i++) {
    trellis_scroll_ease_wheel(&pos, &rem, -200, dt);
    EXPECT_LE(pos, 0);
  }
  EXPECT_EQ(pos, 0);
  pos = -1, rem = 0.1f;
  trellis_scroll_ease_wheel(&pos, &rem, -200, dt);
  EXPECT_FLOAT_EQ(pos, -0.9f);  // diff 0.1 below 12 dt = 0.2: the whole diff
  pos = -1, rem = 0;
  trellis_scroll_ease_wheel(&pos, &rem, -200, dt);
  EXPECT_EQ(pos, -1);
}

namespace {

// One frame: declare a 100 x 100 list of content 300 high under the pointer, lay out, then the
// pointer and the scroll update of the next frame.
struct ScrollFrame {
  TestContext t{64, 64};
  TrellisScrollData* data() { return (TrellisScrollData*)t.context->scroll_data.records; }
  void frame(f32 px, f32 py, bool down, f32 wheel_y, f32 dt, bool declare = true) {
    trellis_begin_layout();
    if (declare) {
      TrellisElementDeclaration list = box_named("list", 100, 100);
      list.clip.vertical = 1;
      list.direction = TRELLIS_TOP_TO_BOTTOM;
      open(list);
      leaf(box_named("content", 100, 300));
      trellis_element_close();
    }
    trellis_end_layout();
    trellis_set_pointer_state(px, py, down);
    trellis_update_scroll_containers(true, 0, wheel_y, 0, 0, dt);
  }
};

}  // namespace

TEST(TrellisScroll, WheelGoesToTheContainerUnderThePointer) {
  ScrollFrame f;
  f.frame(50, 50, false, 0, 0.016f);
  ASSERT_EQ(f.t.context->scroll_data.length, 1);
  f.data()->scroll_y = -150;
  f.frame(50, 50, false, 1, 0.016f);
  EXPECT_FLOAT_EQ(f.data()->wheel_remainder_y, 44);
  f.frame(500, 500, false, 1, 0.016f);  // away from it: nothing added, easing goes on
  EXPECT_LT(f.data()->wheel_remainder_y, 44);
  EXPECT_GT(f.data()->scroll_y, -150);
  // one frame without the element removes its entry
  f.frame(50, 50, false, 0, 0.016f, false);
  f.frame(50, 50, false, 0, 0.016f, false);
  EXPECT_EQ(f.t.context->scroll_data.length, 0);
}

TEST(TrellisScroll, DragAndMomentum) {
  struct Case {
    f32 distance;
    f32 momentum;
  } cases[] = {{-30, -2.4f}, {-10, 0}};
  for (auto& k : cases) {
    ScrollFrame f;
    f.frame(50, 80, false, 0, 0.1f);
    f.frame(50, 80, true, 0, 0.1f);  // pressed this frame: the drag starts
    EXPECT_EQ(f.data()->dragging, 1);
    for (int i = 1; i <= 5; i++) f.frame(50, 80 + k.distance * (f32)i / 5, true, 0, 0.1f);  // steady moves
    EXPECT_FLOAT_EQ(f.data()->scroll_y, k.distance);
    EXPECT_NEAR(f.data()->drag_time, 0.5f, 1e-5);
    // released: momentum from the drag, applied in the same update, then decaying
    f.frame(50, 80 + k.distance, false, 0, 0.1f);
    EXPECT_EQ(f.data()->dragging, 0);
    if (k.momentum != 0) {
      EXPECT_NEAR(f.data()->scroll_y, k.distance + k.momentum, 1e-4);
      EXPECT_NEAR(f.data()->momentum_y, k.momentum * 0.95f, 1e-4);
    } else {
      EXPECT_EQ(f.data()->momentum_y, 0);
    }
  }
}
