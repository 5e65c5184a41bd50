// Element tree: fit sizes at close, insets, floating z, ids and their diagnostics.
#include "ui_test_support.h"

TEST(TrellisTree, RootIdIsTheHashOfItsName) {
  TestContext t(64, 64);
  trellis_begin_layout();
  EXPECT_EQ(element(0)->id, named("Trellis__RootContainer").id);
  // The root is element 0 as soon as a layout begins, and it is registered in the id map like a
  // declared element.
  EXPECT_EQ(trellis_hash_map_get(element(0)->id)->layout_element, element(0));
  trellis_end_layout();
}

TEST(TrellisTree, HashIdKnownValues) {
  // Worked by hand from the one-at-a-time steps: "a" with seed 0.
  u32 base = 97u * 1025u;
  base ^= base >> 6;
  TrellisElementId id = named("a");
  EXPECT_EQ(id.id, trellis_mix_number(base));
  // The closing steps in the same style: h + (h << 3) is h * 9 and h + (h << 15) is h * 32769. The
  // stored base id is that result plus one.
  u32 b = base * 9u;
  b ^= b >> 11;
  b *= 32769u;
  EXPECT_EQ(id.base_id, b + 1);
  // Bytes count as signed: a high byte differs from its unsigned reading.
  TrellisElementId high = trellis_hash_id(TrellisString{0, 1, "\xE9"}, 0, 0);
  // As a signed char 0xE9 is -23, not 233. The cast to u32 wraps it, so the multiplication starts
  // from a quite different number.
  u32 hb = (u32)(i32)(signed char)0xE9 * 1025u;
  hb ^= hb >> 6;
  EXPECT_EQ(high.id, trellis_mix_number(hb));
}

TEST(TrellisTree, FitSizesAtClose) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration row = decl();
  row.child_gap = 8;
  row.padding = {2, 2, 3, 1};
  i32 r = open(row);
  leaf(fixed(10, 5));
  leaf(fixed(20, 7));
  leaf(fixed(30, 6));
  trellis_element_close();
  // Along the row the widths add up with two gaps and the side padding: 10 + 20 + 30 + 16 + 4 =
  // 80. Across it the tallest child counts: 7 + 3 + 1 = 11.
  EXPECT_FLOAT_EQ(element(r)->dimensions.width, 80);
  EXPECT_FLOAT_EQ(element(r)->dimensions.height, 11);

  TrellisElementDeclaration column = decl();
  column.direction = TRELLIS_TOP_TO_BOTTOM;
  column.child_gap = 4;
  i32 c = open(column);
  leaf(fixed(10, 5));
  leaf(fixed(20, 7));
  trellis_element_close();
  // The axes swap in a column: the widest child gives 20, and the heights with one gap give 5 + 7
  // + 4 = 16.
  EXPECT_FLOAT_EQ(element(c)->dimensions.width, 20);
  EXPECT_FLOAT_EQ(element(c)->dimensions.height, 16);

  TrellisElementDeclaration inset = fixed(100, 10);
  inset.inset_left = 4;
  inset.inset_right = 6;
  inset.padding.left = 1;
  i32 in = leaf(inset);
  // Insets widen even a fixed size, 100 + 4 + 6, and are added to the padding, 1 + 4 on the left
  // and 0 + 6 on the right. The content area therefore keeps its width.
  EXPECT_FLOAT_EQ(element(in)->dimensions.width, 110);
  EXPECT_FLOAT_EQ(element(in)->layout_config->padding.left, 5);
  EXPECT_FLOAT_EQ(element(in)->layout_config->padding.right, 6);

  TrellisElementDeclaration pct = decl();
  pct.width = {0.5f, 0, TRELLIS_SIZING_PERCENT};
  i32 p = leaf(pct);
  // A percentage depends on the parent's final size, which is not known when the element closes,
  // so the width is still 0.
  EXPECT_FLOAT_EQ(element(p)->dimensions.width, 0);
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_PERCENTAGE_OVER_1), 0u);
  pct.width.min = 1.5f;
  p = leaf(pct);
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_PERCENTAGE_OVER_1), 1u);
  // A fraction above 1 is reported but stored as given, without clamping.
  EXPECT_FLOAT_EQ(element(p)->layout_config->width.min, 1.5f);
  trellis_end_layout();
}

TEST(TrellisTree, FloatingZAndAnonymousOffsets) {
  TestContext t(64, 64);
  trellis_begin_layout();
  TrellisElementDeclaration outer = fixed(50, 50);
  outer.floating.attach_mode = TRELLIS_ATTACH_PARENT;
  outer.floating.z_index = 5;
  i32 o = open(outer);
  TrellisElementDeclaration inner = fixed(10, 10);
  inner.floating.attach_mode = TRELLIS_ATTACH_PARENT;
  inner.floating.z_index = 1;
  i32 in = leaf(inner);
  trellis_element_close();
  auto* f = (TrellisFloatingConfig*)trellis_find_config(element(in), TRELLIS_CONFIG_FLOATING);
  ASSERT_NE(f, nullptr);
  // The inner element asks for 1 inside one at 5 and must come out at 5, so a nested floating
  // element does not sink below its container.
  EXPECT_EQ(f->z_index, 5);
  EXPECT_EQ(f->parent_id, element(o)->id);
  // The main root plus one root for each of the two floating elements.
  EXPECT_EQ(t.context->tree_roots.length, 3);

  // Anonymous siblings: offsets 0 and 1; a floating sibling between them does not count.
  i32 parent = open(fixed(100, 100));
  i32 a = leaf(fixed(1, 1));
  TrellisElementDeclaration fl = fixed(1, 1);
  fl.floating.attach_mode = TRELLIS_ATTACH_ROOT;
  i32 floating = leaf(fl);
  i32 b = leaf(fixed(1, 1));
  trellis_element_close();
  // An anonymous id mixes the parent's id, the offset among its non-floating children and 48. If
  // the floating sibling counted, b would use offset 2 and its id would change whenever a floating
  // element came or went.
  EXPECT_EQ(element(a)->id, trellis_mix_number(element(parent)->id + 0 + 48));
  EXPECT_EQ(element(b)->id, trellis_mix_number(element(parent)->id + 1 + 48));
  auto* ff = (TrellisFloatingConfig*)trellis_find_config(element(floating), TRELLIS_CONFIG_FLOATING);
  EXPECT_EQ(ff->parent_id, named("Trellis__RootContainer").id);
  // The index 3 is the number of tree roots present before this one is added: the main root, outer
  // and inner.
  EXPECT_EQ(element(floating)->id, trellis_hash_id(trellis_string("Trellis__FloatingContainer"), 3, 0).id);

  // Attached by id to an element of an earlier layout: found, but clip id 0; unknown id: reported.
  TrellisElementDeclaration by_id = fixed(1, 1);
  by_id.floating.attach_mode = TRELLIS_ATTACH_ELEMENT_WITH_ID;
  // No element here is given this id, so the lookup has to fail and be reported.
  by_id.floating.parent_id = 12345;
  leaf(by_id);
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_FLOATING_CONTAINER_PARENT_NOT_FOUND), 1u);
  trellis_end_layout();
}

TEST(TrellisTree, DuplicateIdsAndRefresh) {
  TestContext t(64, 64);
  for (i32 frame = 0; frame < 2; frame++) {
    trellis_begin_layout();
    TrellisElementDeclaration d = fixed(1, 1);
    d.id = named("a");
    i32 first = leaf(d);
    leaf(d);
    leaf(d);
    trellis_end_layout();
    // Repeats do not take over the map entry: it still points to the first of the three. In the
    // second pass it has to be refreshed to that pass's element.
    EXPECT_EQ(trellis_hash_map_get(d.id.id)->layout_element, element(first));
  }
  // Two repeats per layout, two layouts; the re-declaration in the next layout is no duplicate.
  EXPECT_EQ(t.errors.count(TRELLIS_ERROR_DUPLICATE_ID), 4u);
  EXPECT_EQ(t.errors.reports[0].element_id.id, named("a").id);
  EXPECT_EQ(t.errors.reports[0].previous_element_id.id, named("a").id);
}

// Uses the engine's own formatter, so the digits in the expected messages have the same form as
// the logged ones.
static std::string hex(u32 v) {
  char b[32];
  auto pack = fmt_pack(fa_hex(v));
  FormatArgs args = pack.args();
  format_buffer(b, sizeof b, "%", &args);
  return b;
}

// The callback is a plain function pointer, so only lambdas without captures fit. Data for them
// has to be static or built inside.
static void ui_frame(UISystem* ui, void (*declare)()) {
  ui_begin_frame(ui, nullptr, 0.016f);
  declare();
  ui_end_frame(ui);
}

TEST(UiDiagnostics, DuplicateIdLoggedOnceForTheSystem) {
  UISystem* ui = shared_ui();
  capture_logs();
  for (i32 i = 0; i < 3; i++)
    ui_frame(ui, [] {
      TrellisElementDeclaration d = fixed(1, 1);
      d.id = named("dup");
      leaf(d);
      leaf(d);
    });
  // Three frames each declare the pair, yet one line is expected: a duplicate is logged once per
  // id and not once per frame.
  ASSERT_EQ(captured_lines().size(), 1u);
  EXPECT_EQ(captured_lines()[0].level, LOG_ERROR);
  EXPECT_EQ(captured_lines()[0].category, "ui");
  EXPECT_EQ(captured_lines()[0].text, "ui: duplicate id 0x" + hex(named("dup").id) +
                                          " ui_id(\"dup\") declared twice in one frame; the second is hit-tested "
                                          "and scrolled as the first, give it a distinct name or index");
}

TEST(UiDiagnostics, HashCollisionNamesBoth) {
  // Two names whose ids collide, found by a bounded search.
  std::unordered_map<u32, std::string> seen;
  std::string a, b;
  // With 400000 names over 32-bit ids about 4e5 * 4e5 / 2 / 2^32, or 18, colliding pairs are
  // expected, so the search ends well before its limit. Names and hash are fixed, so each run
  // finds the same pair.
  for (u32 i = 0; i < 400000 && a.empty(); i++) {
    std::string s = "k" + std::to_string(i);
    u32 id = trellis_hash_id(TrellisString{0, (i32)s.size(), s.c_str()}, 0, 0).id;
    auto it = seen.find(id);
    if (it != seen.end()) {
      a = it->second;
      b = s;
    } else {
      seen[id] = s;
    }
  }
  ASSERT_FALSE(a.empty());
  // Static because the lambda below cannot capture. They also keep the characters alive that the
  // ids point to.
  static std::string first, second;
  first = a;
  second = b;
  UISystem* ui = shared_ui();
  capture_logs();
  ui_frame(ui, [] {
    TrellisElementDeclaration d = fixed(1, 1);
    d.id = trellis_hash_id(TrellisString{0, (i32)first.size(), first.c_str()}, 0, 0);
    leaf(d);
    d.id = trellis_hash_id(TrellisString{0, (i32)second.size(), second.c_str()}, 0, 0);
    leaf(d);
  });
  ASSERT_EQ(captured_lines().size(), 1u);
  // The later declaration is named before the earlier one. Either name could supply the hex value,
  // since both hash to it.
  EXPECT_EQ(captured_lines()[0].text, "ui: id hash collision 0x" + hex(named(first.c_str()).id) + ": ui_id(\"" +
                                          second + "\") and ui_id(\"" + first +
                                          "\") hash to the same id; rename one");
}

TEST(UiDiagnostics, IdTextForms) {
  UISystem* ui = shared_ui();
  // The text depends on how the id was built: a name alone, a name with an index under one
  // particular seed, the same under another seed, or no name at all.
  struct Case {
    TrellisElementId id;
    std::string want;
  } cases[] = {
      {named("a"), "ui_id(\"a\")"},
      {trellis_hash_id(trellis_string("a"), 4, 0x9E3779B9u), "ui_idi(\"a\", 4)"},
      {trellis_hash_id(trellis_string("row"), 3, 777), "\"row\"[3] (parent-scoped)"},
      {TrellisElementId{0xABCu, 0, 0, {0, 0, nullptr}}, "<anonymous 0x" + hex(0xABC) + ">"},
  };
  for (auto& k : cases) {
    String s = ui_id_text(k.id, &ui->general);
    EXPECT_EQ(std::string(s.value, s.len), k.want);
  }
}

TEST(UiDiagnostics, SkewReportedOnceAndOtherErrorsEveryTime) {
  UISystem* ui = shared_ui();
  capture_logs();
  for (i32 i = 0; i < 3; i++)
    ui_frame(ui, [] {
      UIElementStyle s;
      memset(&s, 0, sizeof s);
      s.id = named("skewed");
      s.transform.present = 1;
      s.transform.skew_x = 95;
      // Opened and closed by hand because the style goes through ui_configure_element, where the
      // skew is checked, and not through the declaration used by leaf.
      trellis_element_open();
      ui_configure_element(&s);
      trellis_element_close();
      TrellisElementDeclaration p = decl();
      p.width = {2.0f, 0, TRELLIS_SIZING_PERCENT};
      leaf(p);
    });
  // Both faults occur in each of the three frames. The skew warning is held to one line, while the
  // percentage error is passed on each time.
  EXPECT_EQ(count_lines_containing("ui: ui_id(\"skewed\") declares a skew of 90 degrees or more; clamped to 89.9"), 1u);
  EXPECT_EQ(count_lines_containing("trellis: type=6 text=An element was configured with TRELLIS_SIZING_PERCENT"), 3u);
  for (auto& l : captured_lines())
    if (l.text.find("skew") != std::string::npos) {
      EXPECT_EQ(l.level, LOG_WARN);
    }
}

TEST(UiDiagnostics, ReportOnceSetGrows) {
  UISystem* ui = shared_ui();
  UIReportSet set;
  memset(&set, 0, sizeof set);
  // Key 0 is among the keys, so it must count as a real entry and not as an empty bucket. The set
  // starts zeroed and has to grow several times on the way to 500.
  for (u32 i = 0; i < 500; i++) EXPECT_TRUE(ui_report_once(ui, &set, i * 64));  // same low bits: long probes
  // Asking again after all the growth proves that rehashing lost no key.
  for (u32 i = 0; i < 500; i++) EXPECT_FALSE(ui_report_once(ui, &set, i * 64));
  EXPECT_TRUE(ui_report_once(ui, &set, 1));
  // At least half of the buckets stay free, which keeps probing short and makes sure that a search
  // meets an empty one. With 501 keys that means 1002 buckets or more.
  EXPECT_GE(set.bucket_count, 2 * set.count);
}

TEST(TrellisTree, ClipElementsBeyondFullScrollDataKeepNoScrollState) {
  TestContext t(64, 64);
  // Nothing drops entries of undeclared elements yet, so fresh ids fill the array.
  for (i32 frame = 0; frame < 4; frame++) {
    trellis_begin_layout();
    // Thirty containers with a child each, plus the root, make 61 elements, which stays under the
    // limit of 64. Only the scroll array overflows, with 120 ids over the four layouts.
    for (i32 i = 0; i < 30; i++) {
      TrellisElementDeclaration d = fixed(10, 10);
      d.clip.vertical = 1;
      std::string name = "clip" + std::to_string(frame * 30 + i);
      d.id = trellis_hash_id(TrellisString{0, (i32)name.size(), name.c_str()}, 0, 0);
      open(d);
      leaf(fixed(5, 50));
      trellis_element_close();
    }
    trellis_end_layout();
  }
  EXPECT_EQ(t.context->scroll_data.length, 64);
  EXPECT_EQ(t.errors.reports.size(), 0u);
  TrellisScrollData* first = (TrellisScrollData*)t.context->scroll_data.records;
  EXPECT_EQ(first->scroll_origin_x, -1);
  // The first record still belongs to clip0, so elements that found the array full did not
  // overwrite it. They also raise no error.
  EXPECT_EQ(first->element_id, named("clip0").id);
}

TEST(TrellisTree, FullConfigReferencesDropConfigsInsideTheArray) {
  TestContext t(64, 64);
  trellis_begin_layout();
  std::vector<i32> made;
  for (i32 i = 0; i < 40; i++) {
    TrellisElementDeclaration d = fixed(1, 1);
    d.background.a = 255;
    d.border.left = 1;  // two references each: 80 asked of 64
    made.push_back(leaf(d));
  }
  trellis_end_layout();
  i32 total = 0;
  TrellisElementConfig* begin = (TrellisElementConfig*)t.context->config_refs.records;
  for (i32 i : made) {
    TrellisLayoutElement* e = element(i);
    total += e->config_count;
    // Holds for elements whose configs were dropped too: their pointer must stay within the array
    // even when the count is 0, so that code walking the range reads nothing outside it.
    EXPECT_GE(e->configs, begin);
    EXPECT_LE(e->configs + e->config_count, begin + t.context->config_refs.capacity);
  }
  // The array is filled to its last slot: the 80 references asked for are cut to 64.
  EXPECT_EQ(total, 64);
  EXPECT_GT(t.errors.count(TRELLIS_ERROR_INTERNAL_ERROR), 0u);
}
