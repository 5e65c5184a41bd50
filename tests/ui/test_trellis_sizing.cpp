// Final sizing: grow and shrink sharing, percent, off-axis limits, wrapping rows, heights after
// text wrapping, floating roots and their z order.
#include "ui_test_support.h"

// A childless element that takes a share of its parent's free width, starting from min, with a
// fixed height of 10. A max of 0 sets no upper limit: grow() reaches 100 in the first test below.
static TrellisElementDeclaration grow(f32 min = 0, f32 max = 0) {
  TrellisElementDeclaration d = decl();
  d.width = {min, max, TRELLIS_SIZING_GROW};
  d.height = {10, 10, TRELLIS_SIZING_FIXED};
  return d;
}

// A child of fit width w whose minimum width is 0 (its content is clipped).
static i32 shrinkable(f32 w) {
  TrellisElementDeclaration d = decl();
  // Clipping is what brings the minimum width down to 0. Without it the fixed leaf inside would
  // hold the element at w, and the shrink tests would have nothing to take.
  d.clip.horizontal = 1;
  i32 i = open(d);
  leaf(fixed(w, 10));
  trellis_element_close();
  return i;
}

// Growing evens widths out rather than adding equal amounts. Children starting at 10 and 50 in a
// 160 parent have 100 free: 40 lifts the first to 50, then 30 each brings both to 80. Equal
// additions would give 60 and 100.
TEST(TrellisSizing, GrowSharesFreeSpace) {
  TestContext t(256, 256);
  trellis_begin_layout();
  i32 p = open(fixed(300, 50));
  i32 a = leaf(grow()), b = leaf(grow()), c = leaf(grow());
  trellis_element_close();
  i32 q = open(fixed(160, 50));
  i32 d = leaf(grow(10)), e = leaf(grow(50));
  trellis_element_close();
  i32 r = open(fixed(100, 50));
  // f stops at its max of 20, and the 80 it leaves is split between g and h, 40 each. Dividing 100
  // by three once would leave part of the row empty.
  i32 f = leaf(grow(0, 20)), g = leaf(grow()), h = leaf(grow());
  trellis_element_close();
  trellis_end_layout();
  (void)p, (void)q, (void)r;
  // Grown widths are read only after trellis_end_layout, through the indices that leaf returned
  // while the tree was being declared.
  for (i32 i : {a, b, c}) EXPECT_FLOAT_EQ(element(i)->dimensions.width, 100);
  EXPECT_FLOAT_EQ(element(d)->dimensions.width, 80);
  EXPECT_FLOAT_EQ(element(e)->dimensions.width, 80);
  EXPECT_FLOAT_EQ(element(f)->dimensions.width, 20);
  EXPECT_FLOAT_EQ(element(g)->dimensions.width, 40);
  EXPECT_FLOAT_EQ(element(h)->dimensions.width, 40);
}

// The children need 220 in a parent of 170, so 50 must go. The first 40 come from the widest
// alone, 100 down to 60; the last 10 are split three ways, 60 - 3.33 = 56.67. A proportional
// shrink would leave the widths unequal.
TEST(TrellisSizing, ShrinkTakesFromTheLargestFirst) {
  TestContext t(256, 256);
  trellis_begin_layout();
  open(fixed(170, 50));
  i32 a = shrinkable(100), b = shrinkable(60), c = shrinkable(60);
  trellis_element_close();
  TrellisElementDeclaration clipped = fixed(170, 50);
  // The same overflow of 50 in a parent that clips horizontally: its children keep their full
  // widths and run past the edge, as the content of a scroll container must.
  clipped.clip.horizontal = 1;
  open(clipped);
  i32 d = shrinkable(100), e = shrinkable(60), f = shrinkable(60);
  trellis_element_close();
  // A floor: the minimum width stops the shrink.
  open(fixed(100, 50));
  TrellisElementDeclaration floor = decl();
  // For a fit size the first number is the minimum. The two children need 70 + 60 = 130 in 100;
  // the first may not go below 70, so the second gives up all 30 and ends at 30.
  floor.width = {70, 0, TRELLIS_SIZING_FIT};
  i32 g = leaf(floor);
  i32 h = shrinkable(60);
  trellis_element_close();
  trellis_end_layout();
  for (i32 i : {a, b, c}) EXPECT_NEAR(element(i)->dimensions.width, 56.67, 0.01);
  EXPECT_FLOAT_EQ(element(d)->dimensions.width, 100);
  EXPECT_FLOAT_EQ(element(e)->dimensions.width, 60);
  EXPECT_FLOAT_EQ(element(f)->dimensions.width, 60);
  EXPECT_FLOAT_EQ(element(g)->dimensions.width, 70);
  EXPECT_NEAR(element(h)->dimensions.width, 30, 0.01);
}

TEST(TrellisSizing, PercentAndOffAxis) {
  TestContext t(256, 256);
  trellis_begin_layout();
  TrellisElementDeclaration row = fixed(210, 50);
  row.padding = {5, 5, 0, 0};
  row.child_gap = 10;
  open(row);
  TrellisElementDeclaration pct = decl();
  // For a percent size the first number is the fraction. It applies to what is left after padding
  // and gaps: 210 - 10 - 10 = 190, and half of that is 95. The aspect ratio is width over height,
  // so the height becomes 95 / 2 = 47.5.
  pct.width = {0.5f, 0, TRELLIS_SIZING_PERCENT};
  pct.aspect_ratio = 2;
  i32 a = leaf(pct);
  leaf(fixed(20, 10));
  trellis_element_close();

  // Across its axis a column gives each child the inner width by itself, with no sharing: 100 - 20
  // of padding = 80. The four children below meet that 80 in different ways.
  TrellisElementDeclaration column = fixed(100, 300);
  column.direction = TRELLIS_TOP_TO_BOTTOM;
  column.padding = {10, 10, 0, 0};
  open(column);
  TrellisElementDeclaration g = decl();
  // The cap of 50 holds although 80 is available; the next child reuses the declaration without a
  // cap and fills the 80.
  g.width = {0, 50, TRELLIS_SIZING_GROW};
  i32 capped = leaf(g);
  g.width = {0, 0, TRELLIS_SIZING_GROW};
  i32 full = leaf(g);
  // Wider than the column but with a minimum of 0, so it is cut from 150 to 80. The next child has
  // a minimum of 95, which wins over the 80, and it sticks out of the column.
  i32 wide = shrinkable(150);
  TrellisElementDeclaration floor = decl();
  floor.width = {95, 0, TRELLIS_SIZING_FIT};
  i32 floored = leaf(floor);
  trellis_element_close();
  trellis_end_layout();
  EXPECT_FLOAT_EQ(element(a)->dimensions.width, 95);
  EXPECT_FLOAT_EQ(element(a)->dimensions.height, 47.5f);  // from its aspect ratio
  EXPECT_FLOAT_EQ(element(capped)->dimensions.width, 50);
  EXPECT_FLOAT_EQ(element(full)->dimensions.width, 80);
  EXPECT_FLOAT_EQ(element(wide)->dimensions.width, 80);
  EXPECT_FLOAT_EQ(element(floored)->dimensions.width, 95);
}

TEST(TrellisSizing, WrappingRows) {
  TestContext t(256, 256);
  trellis_begin_layout();
  TrellisElementDeclaration wrap = decl();
  wrap.direction = TRELLIS_WRAP_LEFT_TO_RIGHT;
  wrap.width = {100, 100, TRELLIS_SIZING_FIXED};
  i32 w = open(wrap);
  // 60 + 60 passes the width of 100, so b opens a second row; c fits beside it, since 60 + 30 =
  // 90. The rows are as high as their tallest children, 10 and 20, which makes the container 30
  // high.
  i32 a = leaf(fixed(60, 10)), b = leaf(fixed(60, 20)), c = leaf(fixed(30, 15));
  trellis_element_close();
  // The copy keeps the wrapping direction and the width, so only the alignment differs. Its
  // children fit in one row of height 20, where the 15-high one moves down by 20 - 15 = 5.
  TrellisElementDeclaration bottom = wrap;
  bottom.align_y = 1;
  i32 w2 = open(bottom);
  leaf(fixed(60, 20));
  i32 d = leaf(fixed(30, 15));
  trellis_element_close();
  trellis_end_layout();
  EXPECT_FLOAT_EQ(element(a)->row_offset_x, 0);
  EXPECT_FLOAT_EQ(element(a)->row_offset_y, 0);
  EXPECT_FLOAT_EQ(element(b)->row_offset_x, 0);
  EXPECT_FLOAT_EQ(element(b)->row_offset_y, 10);  // the first row's height
  EXPECT_FLOAT_EQ(element(c)->row_offset_x, 60);
  EXPECT_FLOAT_EQ(element(c)->row_offset_y, 10);
  EXPECT_FLOAT_EQ(element(w)->dimensions.height, 30);
  EXPECT_FLOAT_EQ(element(d)->row_offset_y, 5);  // bottom-aligned in a 20-high row
  EXPECT_FLOAT_EQ(element(w2)->dimensions.height, 20);
}

TEST(TrellisSizing, HeightsFollowWrappedText) {
  TestContext t(256, 256);
  trellis_begin_layout();
  TrellisElementDeclaration column = decl();
  column.direction = TRELLIS_TOP_TO_BOTTOM;
  // Unwrapped, the text is 50 wide. At 30 it breaks into two lines of 20, so the column's height
  // can be settled only after the text has been wrapped.
  column.width = {30, 30, TRELLIS_SIZING_FIXED};
  column.padding = {0, 0, 4, 6};
  column.child_gap = 2;
  i32 col = open(column);
  i32 txt = text("ab cd", text_config());
  leaf(fixed(10, 10));
  trellis_element_close();
  TrellisElementDeclaration row = decl();
  row.padding = {0, 0, 1, 1};
  i32 r = open(row);
  // The width stays fixed at 30 while the height is switched back to fit, with its maximum
  // cleared. The three wrapped lines, 60 high, must then pass through this column up to the outer
  // row.
  TrellisElementDeclaration inner = fixed(30, 0);
  inner.height.type = TRELLIS_SIZING_FIT;
  inner.height.max = 0;
  inner.direction = TRELLIS_TOP_TO_BOTTOM;
  open(inner);
  text("ab cd ef", text_config());
  trellis_element_close();
  trellis_element_close();
  trellis_end_layout();
  EXPECT_FLOAT_EQ(element(txt)->dimensions.height, 40);  // two lines
  EXPECT_FLOAT_EQ(element(col)->dimensions.height, 4 + 40 + 2 + 10 + 6);
  EXPECT_FLOAT_EQ(element(r)->dimensions.height, 1 + 60 + 1);
}

TEST(TrellisSizing, FloatingRootsSizeAndOrder) {
  TestContext t(256, 256);
  trellis_begin_layout();
  TrellisElementDeclaration anchor = fixed(400, 80);
  anchor.id = named("anchor");
  open(anchor);
  // One declaration is reused for three floating children, so each leaf call depends on the fields
  // set just before it. They are declared with z 5, 1 and 5.
  TrellisElementDeclaration f = decl();
  f.floating.attach_mode = TRELLIS_ATTACH_PARENT;
  f.floating.z_index = 5;
  f.width = {0, 0, TRELLIS_SIZING_GROW};
  i32 g = leaf(f);
  f.floating.z_index = 1;
  f.width = {0.25f, 0, TRELLIS_SIZING_PERCENT};
  i32 p = leaf(f);
  f.floating.z_index = 5;
  f.width = {10, 10, TRELLIS_SIZING_FIXED};
  i32 last = leaf(f);
  trellis_element_close();
  trellis_end_layout();
  EXPECT_FLOAT_EQ(element(g)->dimensions.width, 400);
  EXPECT_FLOAT_EQ(element(p)->dimensions.width, 100);  // a quarter of the element it is attached to
  TrellisTreeRoot* roots = (TrellisTreeRoot*)t.context->tree_roots.records;
  ASSERT_EQ(t.context->tree_roots.length, 4);
  // Roots are ordered by rising z, with the main tree, element 0, first. Between the two with z 5
  // the declaration order decides: g comes before last. An unstable sort could swap them.
  i32 want[4] = {0, p, g, last};
  for (i32 i = 0; i < 4; i++) EXPECT_EQ(roots[i].layout_element_index, want[i]) << i;
}
