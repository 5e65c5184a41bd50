// Render commands: bracket order, ids, culling, between-children lines, text line placement,
// capacity and repeatability.
#include "ui_test_support.h"

namespace {

// Copies the records out of the layout's own storage, so a test can keep them after it begins
// another layout or makes another context.
std::vector<TrellisRenderCommand> commands_of(TrellisArrayHeader a) {
  TrellisRenderCommand* r = (TrellisRenderCommand*)a.records;
  return std::vector<TrellisRenderCommand>(r, r + a.length);
}

// Reduced to types, a frame's whole order is checked by one ASSERT_EQ. Do that before indexing
// into the list, since it also pins the length.
std::vector<i32> types_of(const std::vector<TrellisRenderCommand>& cs) {
  std::vector<i32> t;
  for (auto& c : cs) t.push_back(c.type);
  return t;
}

// The alpha of 255 is what makes the element emit a RECTANGLE, and the id lets a test find its
// commands again through named(name).id.
TrellisElementDeclaration coloured(const char* name, f32 w, f32 h) {
  TrellisElementDeclaration d = fixed(w, h);
  d.id = named(name);
  d.background = {10, 20, 30, 255};
  return d;
}

enum : i32 {
  RECT = TRELLIS_RENDER_RECTANGLE,
  BORDER = TRELLIS_RENDER_BORDER,
  TEXT = TRELLIS_RENDER_TEXT,
  IMAGE = TRELLIS_RENDER_IMAGE,
  START = TRELLIS_RENDER_CLIP_START,
  END = TRELLIS_RENDER_CLIP_END,
};

}  // namespace

TEST(TrellisCommands, ClippingElementBracketsItsChildren) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration panel = coloured("panel", 200, 100);
  panel.clip.horizontal = 1;
  open(panel);
  leaf(coloured("a", 20, 20));
  TrellisElementDeclaration clear = fixed(20, 20);
  clear.background = {1, 1, 1, 0};  // alpha 0: no command
  leaf(clear);
  trellis_element_close();
  auto cs = commands_of(trellis_end_layout());
  // The transparent leaf leaves no trace here: the two RECTs are the panel's own background, drawn
  // inside its clip, and "a".
  ASSERT_EQ(types_of(cs), (std::vector<i32>{START, RECT, RECT, END}));
  u32 id = named("panel").id;
  EXPECT_EQ(cs[0].id, id);
  EXPECT_EQ(cs[0].data.clip.horizontal, 1);
  EXPECT_EQ(cs[0].data.clip.vertical, 0);
  EXPECT_EQ(cs[1].id, id);
  EXPECT_EQ(cs[2].id, named("a").id);
  // The closing id is hashed from the child count plus 11. The count is 2, so the leaf that emits
  // nothing is counted as well.
  EXPECT_EQ(cs[3].id, trellis_command_id(2 + 11, id));
  EXPECT_FLOAT_EQ(cs[1].data.rectangle.color.b, 30);
  EXPECT_FLOAT_EQ(cs[1].opacity, 1);
  EXPECT_FLOAT_EQ(cs[1].transform.m00, 1);
  EXPECT_FLOAT_EQ(cs[3].opacity, 0);
  EXPECT_FLOAT_EQ(cs[3].transform.m11, 1);
  // the derived-id hash: x = seed + offset + 48, then the mixing
  u32 x = id + 13 + 48;
  // Works the hash out by hand for offset 2 + 11 = 13, in wrapping 32-bit arithmetic. The check
  // above goes through trellis_command_id itself and would not notice if that function's mixing
  // changed.
  x *= 1025u;
  x ^= x >> 6;
  x *= 9u;
  x ^= x >> 11;
  x *= 32769u;
  EXPECT_EQ(cs[3].id, x + 1);
}

TEST(TrellisCommands, BordersAndBetweenChildrenLines) {
  struct Case {
    // A forced border comes after END, outside the row's own clip. Otherwise it sits inside the
    // clip, after the children and before the line drawn between them. That line is a plain RECT,
    // the last one before END in both orders.
    bool forced;
    std::vector<i32> order;
  } cases[] = {
      {true, {START, RECT, RECT, RECT, RECT, END, BORDER}},
      {false, {START, RECT, RECT, RECT, BORDER, RECT, END}},
  };
  for (auto& k : cases) {
    TestContext t(64, 64);
    trellis_begin_layout();
    TrellisElementDeclaration row = coloured("row", 300, 60);
    row.clip.horizontal = row.clip.vertical = 1;
    row.child_gap = 7;
    row.padding = {10, 0, 0, 0};
    // The 2 is the between-children width. It comes back twice: as the width of the line's
    // rectangle and in the BORDER command's data.
    row.border = {{200, 0, 0, 255}, 0, 0, 0, 0, 2, 1};
    row.border_forced = k.forced;
    open(row);
    leaf(coloured("c0", 40, 10));
    leaf(coloured("c1", 50, 10));
    trellis_element_close();
    auto cs = commands_of(trellis_end_layout());
    ASSERT_EQ(types_of(cs), k.order);
    TrellisBoundingBox box = trellis_hash_map_get(named("row").id)->box;
    for (auto& c : cs) {
      // The line's offset is the child count 2 and two more, which keeps its id apart from the
      // BORDER's, hashed from the count alone.
      if (c.type == RECT && c.id == trellis_command_id(2 + 1 + 1, named("row").id)) {
        // c0 ends at 10 + 40 = 50 and c1 starts 7 later at 57, so the middle of the gap is 53.5;
        // the line is expected at the whole number 54. It spans the row's full height of 60,
        // although the children are only 10 high.
        EXPECT_FLOAT_EQ(c.box.x, box.x + 54);
        EXPECT_FLOAT_EQ(c.box.width, 2);
        EXPECT_FLOAT_EQ(c.box.height, 60);
        EXPECT_FLOAT_EQ(c.data.rectangle.color.r, 200);
      }
      if (c.type == BORDER) {
        EXPECT_EQ(c.id, trellis_command_id(2, named("row").id));
        EXPECT_FLOAT_EQ(c.data.border.between_children, 2);
      }
    }
  }
}

TEST(TrellisCommands, OffscreenElementsKeepClipAndBackgroundOnly) {
  TestContext t(64, 64, 400, 300);
  trellis_begin_layout();
  TrellisElementDeclaration outer = fixed(1000, 100);
  open(outer);
  leaf(fixed(500, 10));  // pushes the next one right of the area
  static int image = 7;
  TrellisElementDeclaration far = coloured("far", 100, 50);
  far.clip.vertical = 1;
  far.border = {{1, 2, 3, 255}, 1, 1, 1, 1, 0, 0};
  open(far);
  TrellisElementDeclaration pic = fixed(10, 10);
  pic.image_data = &image;
  leaf(pic);
  text("hello", text_config());
  trellis_element_close();
  TrellisElementDeclaration near = fixed(10, 10);
  near.image_data = &image;
  near.background = {9, 9, 9, 255};
  leaf(near);  // an image with a colour: no separate background
  trellis_element_close();
  auto cs = commands_of(trellis_end_layout());
  // The area is 400 wide, while "far" starts at 500 and the last image at 600. Of "far" only the
  // clip pair and the background remain; its border, picture and text are gone, and so is the last
  // image.
  ASSERT_EQ(types_of(cs), (std::vector<i32>{START, RECT, END}));
  // The same tree in an area 2000 wide, where nothing is off screen, shows which commands the
  // first pass left out.
  TestContext u(64, 64, 2000, 300);
  trellis_begin_layout();
  open(outer);
  leaf(fixed(500, 10));
  open(far);
  leaf(pic);
  text("hello", text_config());
  trellis_element_close();
  leaf(near);
  trellis_element_close();
  cs = commands_of(trellis_end_layout());
  ASSERT_EQ(types_of(cs), (std::vector<i32>{START, RECT, IMAGE, TEXT, BORDER, END, IMAGE}));
  EXPECT_EQ(cs[2].data.image.data, &image);
  // The image's background colour travels inside the IMAGE command, which is why no RECT precedes
  // it.
  EXPECT_FLOAT_EQ(cs[6].data.image.color.r, 9);
}

TEST(TrellisCommands, TextLinesArePlacedByLineHeight) {
  TestContext t(64, 64, 400, 70);
  trellis_begin_layout();
  TrellisElementDeclaration box = fixed(100, 200);
  box.id = named("box");
  open(box);
  TrellisTextConfig tc = text_config(TRELLIS_WRAP_NEWLINES);
  tc.line_height = 30;
  tc.alignment = 2;
  tc.color = {1, 2, 3, 4};
  // Splits into "ab", an empty line, "cd", "ef" and "gh". The slices must point into this very
  // array, which the base_chars check below relies on.
  static const char words[] = "ab\n\ncd\nef\ngh";
  i32 te = text(words, tc);
  trellis_element_close();
  auto cs = commands_of(trellis_end_layout());
  ASSERT_GE(cs.size(), 2u);
  u32 id = element(te)->id;
  std::vector<TrellisRenderCommand> lines;
  for (auto& c : cs)
    if (c.type == TEXT) lines.push_back(c);
  // y: 5, (empty line) 65 -> beyond 70 after the next step, so "cd" at 65 is the last
  ASSERT_EQ(lines.size(), 2u);
  TrellisBoundingBox b = lines[0].data.text.element_box;
  // Each line steps 30 down and its text sits 5 below the line's top, giving 5, 35, 65 and 95. The
  // layout is 70 high, so 95 is already outside.
  EXPECT_FLOAT_EQ(lines[0].box.y, b.y + 5);
  EXPECT_FLOAT_EQ(lines[0].box.x, b.x + b.width - 20);  // right-aligned
  EXPECT_EQ(std::string(lines[0].data.text.slice.chars, 2), "ab");
  EXPECT_EQ(lines[0].data.text.slice.base_chars, words);
  EXPECT_EQ(lines[0].id, trellis_command_id(0, id));
  EXPECT_FLOAT_EQ(lines[1].box.y, b.y + 65);
  EXPECT_EQ(lines[1].id, trellis_command_id(2, id));
  EXPECT_FLOAT_EQ(lines[1].data.text.line_height, 30);
  EXPECT_FLOAT_EQ(lines[1].data.text.baseline, 15);
  EXPECT_FLOAT_EQ(lines[1].data.text.color.a, 4);
}

TEST(TrellisCommands, CapacityKeepsOneSlotAndReportsOnce) {
  TestContext t(2048, 64, 4000, 4000);
  trellis_begin_layout();
  TrellisElementDeclaration outer = fixed(4000, 4000);
  outer.direction = TRELLIS_WRAP_LEFT_TO_RIGHT;
  open(outer);
  // 1100 leaves make 3300 commands, far more than 2048 slots, yet the elements themselves stay
  // below 2048. The single capacity report can therefore only come from the command array.
  for (i32 i = 0; i < 1100; i++) {
    TrellisElementDeclaration d = fixed(1, 1);
    d.background = {1, 1, 1, 255};
    d.clip.horizontal = 1;  // CLIP_START, RECTANGLE, CLIP_END each
    leaf(d);
  }
  trellis_element_close();
  TrellisArrayHeader a = trellis_end_layout();
  EXPECT_EQ(a.length, 2047);
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED), 1u);
}

TEST(TrellisCommands, FloatingRootInsideAScrollContainerIsBracketed) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration list = fixed(100, 100);
  list.id = named("list");
  list.clip.vertical = 1;
  open(list);
  TrellisElementDeclaration pop = coloured("pop", 30, 30);
  pop.floating.attach_mode = TRELLIS_ATTACH_PARENT;
  pop.floating.clip_mode = 1;  // clipped by the enclosing clip
  open(pop);
  leaf(coloured("inside", 5, 5));
  trellis_element_close();
  trellis_element_close();
  auto cs = commands_of(trellis_end_layout());
  u32 pid = named("pop").id;
  // cs.size() stands for "not found", so the two ASSERT_LT checks below fail when a bracket is
  // absent.
  size_t s = cs.size(), e = cs.size();
  for (size_t i = 0; i < cs.size(); i++) {
    if (cs[i].type == START && cs[i].id == trellis_command_id(1 + 10, pid)) s = i;
    if (cs[i].type == END && cs[i].id == trellis_command_id(1 + 11, pid)) e = i;
  }
  ASSERT_LT(s, cs.size());
  ASSERT_LT(e, cs.size());
  EXPECT_EQ(e, cs.size() - 1);
  EXPECT_EQ(types_of(std::vector<TrellisRenderCommand>(cs.begin() + (long)s, cs.end())),
            (std::vector<i32>{START, RECT, RECT, END}));
  // The bracket has the height of "list", 100, and not the 30 of "pop": it repeats the enclosing
  // clip for a root that is drawn after the list has closed.
  EXPECT_FLOAT_EQ(cs[s].box.height, 100);
}

TEST(TrellisCommands, SameTreeGivesByteIdenticalArrays) {
  std::vector<u8> first;
  for (int run = 0; run < 2; run++) {
    TestContext t(128, 128);
    trellis_begin_layout();
    TrellisElementDeclaration root = coloured("root", 300, 300);
    root.clip.vertical = 1;
    root.border = {{5, 5, 5, 255}, 1, 2, 3, 4, 1, 0};
    root.child_gap = 4;
    root.transform.present = 1;
    root.transform.scale_x = root.transform.scale_y = 1.5f;
    open(root);
    // Five leaves share two ids, so repeated ids are part of what must come out the same.
    for (int i = 0; i < 5; i++) leaf(coloured(i % 2 ? "x" : "y", 20.0f + (f32)i, 10));
    text("some words here", text_config());
    trellis_element_close();
    TrellisArrayHeader a = trellis_end_layout();
    std::vector<u8> bytes((u8*)a.records, (u8*)a.records + sizeof(TrellisRenderCommand) * (size_t)a.length);
    // Whole records are compared as raw bytes, so a field or padding byte left unset would show up
    // as a difference between runs.
    if (run == 0) first = bytes;
    else EXPECT_TRUE(bytes == first);
    EXPECT_GT(a.length, 8);
  }
}
