// Seeded random trees through whole frames (pointer, scrolling, layout, commands): brackets nest,
// every number stays finite, and the same seed gives the same bytes.
#include <math.h>

#include <random>

#include "ui_test_support.h"

namespace {

const char* const kTexts[] = {"alpha", "two words", "a much longer line of text to wrap", "x\ny", ""};

// Declarations hold pointers to these, so they live outside any single layout. make_shapes() must
// fill them before the first run().
UIClipShape g_shapes[3];
UIMask g_mask;

// Points are fractions of the unit square. Shape 0 has no points, only corner radii; shape 1 is a
// triangle; the loop for shape 2 walks a circle of radius 0.5 around (0.5, 0.5), with i = 2
// landing near (0.5, 1).
void make_shapes() {
  memset(g_shapes, 0, sizeof g_shapes);
  g_shapes[0].point_count = 0;
  for (auto& r : g_shapes[0].radii) r = 6;
  g_shapes[1].point_count = 3;
  f32 tri[3][2] = {{0.5f, 0}, {1, 1}, {0, 1}};
  memcpy(g_shapes[1].relative, tri, sizeof tri);
  g_shapes[2].point_count = 12;
  for (u32 i = 0; i < 8; i++) {
    g_shapes[2].relative[i][0] = 0.5f + 0.5f * cosf((f32)i * 0.785f);
    g_shapes[2].relative[i][1] = 0.5f + 0.5f * sinf((f32)i * 0.785f);
  }
  memset(&g_mask, 0, sizeof g_mask);
  g_mask.stop_count = 1;
}

// Every choice is a remainder of the raw generator, so the seed alone decides the tree. Adding,
// removing or reordering a draw changes everything drawn after it for that seed.
struct Fuzzer {
  std::mt19937 rng;
  explicit Fuzzer(u32 seed) : rng(seed) {}
  u32 pick(u32 n) { return (u32)(rng() % n); }
  // Both ends can occur: the remainder runs from 0 to 10000, so 0 gives lo, 5000 the middle and
  // 10000 gives hi.
  f32 real(f32 lo, f32 hi) { return lo + (hi - lo) * (f32)(rng() % 10001) / 10000.0f; }

  TrellisSizingAxis axis() {
    switch (pick(4)) {
      case 0: return {0, 0, TRELLIS_SIZING_FIT};
      case 1: return {0, real(0, 400), TRELLIS_SIZING_GROW};
      case 2: return {real(0, 1), 0, TRELLIS_SIZING_PERCENT};
      default: {
        // Drawn once and used for both values; two separate draws would give a fixed size whose
        // bounds disagree.
        f32 v = real(0, 300);
        return {v, v, TRELLIS_SIZING_FIXED};
      }
    }
  }

  // Opens one element, fills it recursively and closes it again. The budget is shared by the whole
  // tree through the pointer; once it is used up, a call returns before it draws or opens
  // anything.
  void element(i32 depth, i32* budget, i32 serial) {
    if (*budget <= 0) return;
    (*budget)--;
    TrellisElementDeclaration d = decl();
    char name[32];
    snprintf(name, sizeof name, "f%d", serial);
    d.id = trellis_hash_id(TrellisString{0, (i32)strlen(name), name}, 0, 0);
    d.width = axis();
    d.height = axis();
    d.direction = (i32)pick(4);
    d.align_x = (i32)pick(3);
    d.align_y = (i32)pick(4);
    d.child_gap = (u16)pick(12);
    d.padding = {real(0, 8), real(0, 8), real(0, 8), real(0, 8)};
    if (pick(2)) d.background = {real(0, 255), real(0, 255), real(0, 255), real(0, 255)};
    if (pick(3) == 0) d.radii = {real(0, 20), real(0, 20), real(0, 20), real(0, 20)};
    d.corner_bits = pick(16);
    d.corner_amount = real(0, 1);
    if (pick(4) == 0) {
      d.clip.horizontal = (u8)pick(2);
      d.clip.vertical = 1;
      d.clip.child_offset_y = -real(0, 50);
    }
    if (pick(5) == 0) d.border = {{10, 10, 10, 255}, real(0, 3), real(0, 3), real(0, 3), real(0, 3), real(0, 2), 0};
    d.border_forced = (u8)pick(2);
    // The root of the tree never floats. The mode below is 1 for picks 0 and 2, and 3 for pick 1.
    if (depth > 0 && pick(6) == 0) {
      d.floating.attach_mode = (i32)(1 + pick(3) % 2 * 2);  // parent or root
      d.floating.attach_element = (i32)pick(9);
      d.floating.attach_parent = (i32)pick(9);
      d.floating.offset_x = real(-50, 50);
      d.floating.pointer_capture_mode = (i32)pick(2);
      d.floating.clip_mode = (i32)pick(2);
      d.floating.viewport_fit = (i32)pick(2);
      d.floating.z_index = (i16)pick(5);
    }
    // Scales may come out as 0 and the matrix may be singular, and the commands must still hold
    // finite numbers.
    if (pick(4) == 0) {
      d.transform.present = 1;
      d.transform.scale_x = real(0, 2);
      d.transform.scale_y = real(0, 2);
      d.transform.translate_x = real(-20, 20);
      d.transform.m00 = real(-1, 1);
      d.transform.m10 = real(-1, 1);
      d.transform.m01 = real(-1, 1);
      d.transform.m11 = real(-1, 1);
      if (pick(3) == 0) d.transform.perspective_x = real(-0.01f, 0.01f);
      d.transform.origin_x = real(0, 1);
    }
    if (pick(5) == 0) d.clip_path = &g_shapes[pick(3)];
    if (pick(8) == 0) d.mask = &g_mask;
    d.pointer_mode = (i32)pick(2);
    open(d);
    u32 children = depth < 5 ? pick(5) : 0;
    for (u32 i = 0; i < children; i++) {
      if (pick(4) == 0) {
        TrellisTextConfig tc = text_config((i32)pick(6));
        tc.line_height = pick(2) ? real(0, 40) : 0;
        tc.alignment = (i32)pick(3);
        text(kTexts[pick(5)], tc);
      } else {
        // An element has at most 4 children, so the serials behave like base-7 digits and no two
        // elements share an id: the root is 1, its children are 8 to 11, and the children of 8 are
        // 57 to 60. Text is not charged to the budget.
        element(depth + 1, budget, serial * 7 + (i32)i + 1);
      }
    }
    trellis_element_close();
  }
};

// Returns void because ASSERT_* needs that; a failure ends only this check, and run() goes on. The
// box and the transform are read as 4 and 9 consecutive floats.
void check_commands(TrellisArrayHeader a, bool overflowed) {
  i32 depth = 0;
  for (i32 i = 0; i < a.length; i++) {
    auto* c = (TrellisRenderCommand*)a.records + i;
    ASSERT_GE(c->type, 1);
    ASSERT_LE(c->type, 7);
    if (c->type == TRELLIS_RENDER_CLIP_START) depth++;
    if (c->type == TRELLIS_RENDER_CLIP_END) {
      depth--;
      ASSERT_GE(depth, 0) << "a clip ends before it starts at " << i;
    }
    const f32* box = &c->box.x;
    for (int k = 0; k < 4; k++) ASSERT_TRUE(std::isfinite(box[k])) << i;
    const f32* t = &c->transform.m00;
    for (int k = 0; k < 9; k++) ASSERT_TRUE(std::isfinite(t[k])) << i;
    ASSERT_TRUE(std::isfinite(c->opacity));
  }
  // A full command array can lose closing commands, so the final balance only counts without
  // overflow. An END before its START is wrong either way.
  if (!overflowed) {
    EXPECT_EQ(depth, 0);
  }
}

std::vector<u8> run(u32 seed) {
  TestContext t(512, 1024, 800, 600);
  Fuzzer f(seed);
  std::vector<u8> bytes;
  // One context lives through all four frames. `f` keeps drawing new pointer and scroll input,
  // while the tree is reseeded for each frame.
  for (int frame = 0; frame < 4; frame++) {
    trellis_set_pointer_state(f.real(0, 800), f.real(0, 600), f.pick(2) != 0);
    trellis_update_scroll_containers(true, f.real(-2, 2), f.real(-2, 2), f.real(-5, 5), f.real(-5, 5), 0.016f);
    Fuzzer tree(seed * 31 + 7);  // the same tree every frame, so scroll state carries over
    trellis_begin_layout();
    i32 budget = 120;
    tree.element(0, &budget, 1);
    TrellisArrayHeader a = trellis_end_layout();
    check_commands(a, t.context->flags.render_commands_exceeded != 0);
    u32 count = 0;
    TrellisClipPathNode* nodes = trellis_clip_path_nodes(&count);
    // A parent index is at most the node's own index, so no node refers to a later one.
    for (u32 i = 0; i < count; i++) EXPECT_LT(nodes[i].parent, i + 1);
    bytes.insert(bytes.end(), (u8*)a.records, (u8*)a.records + sizeof(TrellisRenderCommand) * (size_t)a.length);
  }
  return bytes;
}

}  // namespace

TEST(TrellisFuzz, RandomTreesStaySoundAndRepeat) {
  make_shapes();
  size_t commands = 0;
  for (u32 seed = 1; seed <= 24; seed++) {
    SCOPED_TRACE(seed);
    std::vector<u8> a = run(seed);
    std::vector<u8> b = run(seed);
    EXPECT_TRUE(a == b);
    commands += a.size() / sizeof(TrellisRenderCommand);
  }
  // An average of more than 10 commands a frame, over 24 seeds of 4 frames. Without it, empty
  // trees would pass every other check.
  EXPECT_GT(commands, 24u * 4u * 10u);  // the trees draw something
}
