// Positioning: floating attach points, viewport fit, alignment along and across the axis, scroll
// containers and the boxes and transforms recorded for the pointer tests.
#include "ui_test_support.h"

namespace {

TrellisBoundingBox box_of(const char* name) { return trellis_hash_map_get(named(name).id)->box; }

TrellisElementDeclaration fixed_named(const char* name, f32 w, f32 h) {
  TrellisElementDeclaration d = fixed(w, h);
  d.id = named(name);
  return d;
}

}  // namespace

TEST(TrellisPosition, KeepInViewport) {
  struct Case {
    f32 p, s, e, a, k, o, limit, want;
  } cases[] = {
      {700, 200, 0, 400, 1, 0, 800, 600},   // mirrored overflow is not smaller: pushed back
      {100, 1000, 0, 400, 1, 0, 800, 0},    // wider than the area: left edge at 0
      {100, 200, 0, 400, 1, 0, 800, 100},   // inside: unchanged
      {700, 200, 0, 400, 0, 0, 800, 700},   // no scale: unchanged
      {700, 200, 0, 650, 1, 0, 800, 400},   // mirrored about 650 fits: taken
      {350, 100, 10, 0, 2, 100, 800, 240},  // screen units: (350+110)*2+100 = 1020: 220 over, 110 back
      {-20, 100, 0, 400, 1, 0, 800, 0},     // past the left edge
  };
  for (auto& c : cases)
    EXPECT_FLOAT_EQ(trellis_keep_in_viewport(c.p, c.s, c.e, c.a, c.k, c.o, c.limit), c.want) << c.p << " " << c.a;
}

TEST(TrellisPosition, FloatingAttachPointsAndViewportFit) {
  TestContext t(64, 64, 800, 600);
  trellis_begin_layout();
  TrellisElementDeclaration outer = fixed(800, 600);
  outer.padding = {100, 0, 50, 0};
  open(outer);
  TrellisElementDeclaration anchor = fixed_named("anchor", 200, 100);
  open(anchor);
  TrellisElementDeclaration pop = fixed_named("pop", 40, 30);
  pop.floating.attach_mode = TRELLIS_ATTACH_PARENT;
  pop.floating.attach_element = 8;
  pop.floating.attach_parent = 0;
  leaf(pop);
  TrellisElementDeclaration mid = fixed_named("mid", 40, 30);
  mid.floating.attach_mode = TRELLIS_ATTACH_PARENT;
  mid.floating.attach_element = 4;  // centre on centre, then moved
  mid.floating.attach_parent = 4;
  mid.floating.offset_x = 5;
  mid.floating.offset_y = -5;
  leaf(mid);
  TrellisElementDeclaration fit = fixed_named("fit", 200, 30);
  fit.floating.attach_mode = TRELLIS_ATTACH_PARENT;
  fit.floating.attach_parent = 0;
  fit.floating.offset_x = 600;  // x 700, right edge 900 on an 800 area
  fit.floating.viewport_fit = 1;
  leaf(fit);
  trellis_element_close();
  trellis_element_close();
  trellis_end_layout();
  TrellisBoundingBox a = box_of("anchor");
  EXPECT_FLOAT_EQ(a.x, 100);
  EXPECT_FLOAT_EQ(a.y, 50);
  TrellisBoundingBox p = box_of("pop");
  EXPECT_FLOAT_EQ(p.x + p.width, 100);
  EXPECT_FLOAT_EQ(p.y + p.height, 50);
  TrellisBoundingBox m = box_of("mid");
  EXPECT_FLOAT_EQ(m.x, 100 + 100 - 20 + 5);
  EXPECT_FLOAT_EQ(m.y, 50 + 50 - 15 - 5);
  TrellisBoundingBox f = box_of("fit");
  EXPECT_FLOAT_EQ(f.x, 600);  // anchor at the parent's centre 200: mirroring gives -400, worse
  EXPECT_FLOAT_EQ(f.y, 50);
}

TEST(TrellisPosition, AlignmentAlongAndAcrossTheAxis) {
  struct Case {
    i32 direction, align_x, align_y;
    f32 first_x, first_y, second_x, second_y;  // relative to the parent
  } cases[] = {
      {TRELLIS_LEFT_TO_RIGHT, 2, 0, 50, 10, 120, 10},    // centred row: 10 + (180 - 100) / 2
      {TRELLIS_LEFT_TO_RIGHT, 1, 1, 90, 78, 160, 70},    // right and bottom
      {TRELLIS_LEFT_TO_RIGHT, 0, 3, 10, 18, 80, 10},     // baselines 12 and 20: the first moves 8
      {TRELLIS_TOP_TO_BOTTOM, 0, 3, 10, 38, 10, 70},     // 3 acts as 1 along the axis
      {TRELLIS_TOP_TO_BOTTOM, 2, 2, 75, 24, 85, 56},     // centred column
      {TRELLIS_OVERLAY, 2, 2, 75, 44, 85, 40},           // both centred, no advance
      {TRELLIS_OVERLAY, 0, 3, 10, 10, 10, 10},           // baseline has no effect
  };
  for (auto& k : cases) {
    TestContext t(64, 64);
    trellis_begin_layout();
    TrellisElementDeclaration parent = fixed_named("parent", 200, 100);
    parent.padding = {10, 10, 10, 10};
    parent.child_gap = 20;
    parent.direction = k.direction;
    parent.align_x = k.align_x;
    parent.align_y = k.align_y;
    open(parent);
    leaf(fixed_named("first", 50, 12));
    leaf(fixed_named("second", 30, 20));
    trellis_element_close();
    trellis_end_layout();
    TrellisBoundingBox p = box_of("parent"), a = box_of("first"), b = box_of("second");
    SCOPED_TRACE(testing::Message() << "direction " << k.direction << " align " << k.align_x << "," << k.align_y);
    EXPECT_FLOAT_EQ(a.x - p.x, k.first_x);
    EXPECT_FLOAT_EQ(a.y - p.y, k.first_y);
    EXPECT_FLOAT_EQ(b.x - p.x, k.second_x);
    EXPECT_FLOAT_EQ(b.y - p.y, k.second_y);
  }
}

TEST(TrellisPosition, OverflowingCentredRowStartsLeftOfThePadding) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration parent = fixed_named("parent", 100, 50);
  parent.padding = {10, 10, 0, 0};
  parent.align_x = 2;
  open(parent);
  leaf(fixed_named("wide", 120, 10));
  trellis_element_close();
  trellis_end_layout();
  EXPECT_FLOAT_EQ(box_of("wide").x - box_of("parent").x, 10 + (80 - 120) / 2.0f);
}

TEST(TrellisPosition, ScrollContainerContentAndOffset) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration list = fixed_named("list", 100, 80);
  list.padding = {4, 6, 5, 7};
  list.direction = TRELLIS_TOP_TO_BOTTOM;
  list.child_gap = 3;
  list.clip.vertical = 1;
  list.clip.child_offset_y = -30;
  open(list);
  leaf(fixed_named("row0", 60, 50));
  leaf(fixed_named("row1", 70, 50));
  trellis_element_close();
  trellis_end_layout();
  TrellisContext* c = trellis_get_current_context();
  ASSERT_EQ(c->scroll_data.length, 1);
  TrellisScrollData* s = (TrellisScrollData*)c->scroll_data.records;
  EXPECT_FLOAT_EQ(s->content_width, 70 + 4 + 6);
  EXPECT_FLOAT_EQ(s->content_height, 50 + 3 + 50 + 5 + 7);
  TrellisBoundingBox l = box_of("list");
  EXPECT_FLOAT_EQ(s->box.y, l.y);
  EXPECT_FLOAT_EQ(s->box.height, 80);
  EXPECT_FLOAT_EQ(box_of("row0").y - l.y, 5 - 30);
  EXPECT_FLOAT_EQ(box_of("row1").y - l.y, 5 + 53 - 30);
  EXPECT_FLOAT_EQ(box_of("row0").x - l.x, 4);
  // The visible box of a row is cut by the list.
  TrellisBoundingBox v = trellis_visible_clip_rect(named("row0").id);
  EXPECT_FLOAT_EQ(v.y, l.y);
  EXPECT_FLOAT_EQ(v.height, 50 - 25);
  EXPECT_FLOAT_EQ(trellis_visible_clip_rect(0).width, 0);
}

TEST(TrellisPosition, InsetsTransformsAndClipIndicesReachTheEntries) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration outer = fixed_named("outer", 100, 100);
  outer.transform.present = 1;
  outer.transform.scale_x = outer.transform.scale_y = 2;
  UIClipShape round;
  memset(&round, 0, sizeof round);
  round.radii[0] = 4;
  outer.clip_path = &round;
  open(outer);
  TrellisElementDeclaration inner = fixed_named("inner", 40, 40);
  inner.inset_left = 5;
  inner.inset_top = 3;
  inner.inset_right = 1;
  inner.transform.present = 1;
  inner.transform.scale_x = inner.transform.scale_y = 1;
  inner.transform.translate_x = 10;
  leaf(inner);
  trellis_element_close();
  trellis_end_layout();
  TrellisHashMapItem* o = trellis_hash_map_get(named("outer").id);
  TrellisHashMapItem* i = trellis_hash_map_get(named("inner").id);
  EXPECT_FLOAT_EQ(i->box.x, 5);
  EXPECT_FLOAT_EQ(i->box.y, 3);
  EXPECT_FLOAT_EQ(i->box.width, 40);  // a fixed size is the inner size; insets widen the element
  EXPECT_FLOAT_EQ(i->box.height, 40);
  // outer: scale 2 about (50, 50); inner: translation 10, drawn through both
  EXPECT_FLOAT_EQ(o->world_transform.m00, 2);
  EXPECT_FLOAT_EQ(o->world_transform.tx, -50);
  EXPECT_FLOAT_EQ(i->world_transform.m00, 2);
  EXPECT_FLOAT_EQ(i->world_transform.tx, -50 + 20);
  EXPECT_EQ(o->clip_path_index, 1u);
  EXPECT_EQ(i->clip_path_index, 1u);  // inherited from the clipping parent
  EXPECT_EQ(i->clip_generation, t.context->generation);
  u32 count = 0;
  trellis_clip_path_nodes(&count);
  EXPECT_EQ(count, 1u);
}
