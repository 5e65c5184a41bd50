// The style bridge: declarations, the UIEX and UTTX records, masks, clip shapes, packed font ids.
#include <math.h>

#include "ui_test_support.h"

// Checks how a UIElementStyle or UITextStyle becomes a layout declaration, an extended record or a
// packed font id. Each test first opens a StyleFrame, which begins a frame on the shared UI and
// ends it when the test's scope closes. The builders run inside that frame, and results that are
// pointers are read before it ends. Most tests start from a zeroed style, set the few fields under
// test, build, and look at the plain fields in the declaration and the rest through user_data.
struct StyleFrame {
  UISystem* ui;
  StyleFrame() : ui(shared_ui()) { ui_begin_frame(ui, nullptr, 0); }
  ~StyleFrame() { ui_end_frame(ui); }
};

// Zeroing makes every pointer null and every count, alpha and present flag 0, so a test sets only
// what it is about.
static UIElementStyle style() {
  UIElementStyle s;
  memset(&s, 0, sizeof s);
  return s;
}

// The cast is unchecked, and user_data is null for a style that needs no record, so test for null
// before reading through the result.
static UIExtendedElement* ex(const TrellisElementDeclaration& d) { return (UIExtendedElement*)d.user_data; }

TEST(UiStyle, BackgroundShadowsAndTheExtendedRecord) {
  StyleFrame f;
  struct Case {
    const char* name;
    std::vector<u32> shadow_slots;
    f32 alpha;
    bool record;
    // Shadows expected in the record. Slot 3 behind the empty slot 2 is not counted, so slots 0,
    // 1, 3 give 2; five filled slots stop at 4.
    u32 shadows;
    // A shadow on an invisible background raises the alpha from 0 to 1 and sets no_fill; a fill of
    // alpha 200 keeps its value and leaves no_fill at 0.
    f32 decl_alpha;
    u32 no_fill;
  } cases[] = {
      {"plain alpha 0", {}, 0, false, 0, 0, 0},
      {"shadow on alpha 0", {0}, 0, true, 1, 1, 1},
      {"shadow on a fill", {0}, 200, true, 1, 200, 0},
      {"slots 0, 1, 3", {0, 1, 3}, 0, true, 2, 1, 1},
      {"five slots", {0, 1, 2, 3, 4}, 0, true, 4, 1, 1},
      {"slot 1 alone", {1}, 0, true, 1, 1, 1},
      {"slot 2 alone makes nothing", {2}, 0, false, 0, 0, 0},
  };
  for (auto& k : cases) {
    UIElementStyle s = style();
    s.background.a = k.alpha;
    for (u32 slot : k.shadow_slots) {
      s.shadows[slot].a = 100;
      // The blur carries the slot number, so the check on shadows[1] below can tell which slot was
      // copied there.
      s.shadows[slot].blur = (f32)slot;
    }
    TrellisElementDeclaration d;
    ui_build_declaration(&d, &s);
    EXPECT_FLOAT_EQ(d.background.a, k.decl_alpha) << k.name;
    ASSERT_EQ(d.user_data != nullptr, k.record) << k.name;
    if (!k.record) continue;
    EXPECT_EQ(ex(d)->tag, UI_EXTENDED_TAG);
    EXPECT_EQ(ex(d)->shadow_count, k.shadows) << k.name;
    EXPECT_EQ(ex(d)->no_fill, k.no_fill) << k.name;
    // These indices start at -1, which a merely zeroed record would not give.
    EXPECT_EQ(ex(d)->paint_command_index, -1);
    EXPECT_EQ(ex(d)->backdrop_index, -1);
    EXPECT_EQ(ex(d)->outline_paint_record, -1);
    if (k.shadows >= 2) {
      EXPECT_FLOAT_EQ(ex(d)->shadows[1].blur, 1) << k.name;
    }
  }
}

TEST(UiStyle, CopiesAndPlainFields) {
  StyleFrame f;
  UIGradient g;
  memset(&g, 0, sizeof g);
  g.kind = 1;
  g.stop_count = 2;
  UIGradient none;
  memset(&none, 0, sizeof none);
  u8 uniforms[12] = {1, 2, 3};
  UIElementStyle s = style();
  s.fill_gradient = &g;
  s.border_gradient = &none;  // kind 0 counts as absent in the record
  s.custom.pipeline = (u64)1 << 32 | 5;
  s.custom.uniform_data = uniforms;
  s.custom.uniform_size = sizeof uniforms;
  // A percent width loses its maximum: 300 goes in and 0 is expected in the declaration.
  s.width = {0.5f, 300, TRELLIS_SIZING_PERCENT};
  // The fraction is cut, not rounded: 3.9 becomes 3.
  s.inset_left = 3.9f;
  s.outline_width = 2;
  s.backdrop_second_present = 1;
  // Present but negative, so it is clamped to 0; when the present flag is off the value becomes 1,
  // as the last block of this test shows.
  s.backdrop_second = -3;
  s.corner_shape[1] = 1;
  s.corner_shape[3] = 2;  // only 1 counts
  s.corner_amount = -1;
  TrellisElementDeclaration d;
  ui_build_declaration(&d, &s);
  UIExtendedElement* x = ex(d);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(x->fill_gradient, nullptr);
  // The record holds its own copy, so it does not depend on the caller's gradient staying alive or
  // unchanged.
  EXPECT_NE(x->fill_gradient, &g);
  EXPECT_EQ(x->fill_gradient->stop_count, 2u);
  EXPECT_EQ(x->border_gradient, nullptr);
  EXPECT_NE(x->custom.uniform_data, (const void*)uniforms);
  EXPECT_EQ(memcmp(x->custom.uniform_data, uniforms, sizeof uniforms), 0);
  // Corner i sets bit i when its shape is 1: corner 1 gives 1 << 1 = 2, while corner 3 with shape
  // 2 leaves out the 8.
  EXPECT_EQ(x->corner_bits, 2u);
  EXPECT_FLOAT_EQ(x->corner_amount, 0);
  EXPECT_FLOAT_EQ(x->backdrop_second, 0);
  EXPECT_EQ(x->backdrop_enabled, 1u);
  EXPECT_FLOAT_EQ(d.width.max, 0);
  EXPECT_EQ(d.inset_left, 3);
  EXPECT_EQ(d.border_forced, 1);
  EXPECT_EQ(d.corner_bits, 2u);
  EXPECT_FLOAT_EQ(d.background.a, 1);  // a custom pipeline draws through an invisible background

  UIBackgroundLayerList layers;
  memset(&layers, 0, sizeof layers);
  // More than the record takes: the count is cut to 4, which makes layer 3 the last one kept.
  layers.count = 9;
  layers.layers[3].gradient = &g;
  layers.layers[3].params[7] = 5;
  s = style();
  s.background_layers = &layers;
  ui_build_declaration(&d, &s);
  ASSERT_NE(ex(d)->background_layers, nullptr);
  EXPECT_NE(ex(d)->background_layers, &layers);
  EXPECT_EQ(ex(d)->background_layers->count, 4u);
  // The copy is deep: the gradient inside a layer is duplicated too, not only the list that points
  // to it.
  EXPECT_NE(ex(d)->background_layers->layers[3].gradient, &g);
  EXPECT_EQ(ex(d)->background_layers->layers[3].gradient->stop_count, 2u);
  EXPECT_FLOAT_EQ(ex(d)->background_layers->layers[3].params[7], 5);
  EXPECT_EQ(ex(d)->background_layers->layers[0].gradient, nullptr);
  EXPECT_FLOAT_EQ(d.background.a, 1);
  // Layers also raise the alpha to 1 but, unlike a lone shadow, leave no_fill at 0.
  EXPECT_EQ(ex(d)->no_fill, 0u);

  UIElementStyle plain = style();
  plain.backdrop_blur = 4;
  ui_build_declaration(&d, &plain);
  EXPECT_FLOAT_EQ(ex(d)->backdrop_second, 1);
  EXPECT_EQ(ex(d)->no_fill, 0u);
}

TEST(UiStyle, TransformAndSkewClamp) {
  StyleFrame f;
  struct Case {
    f32 skew_x;
    // Set only when the angle had to change: 95 is cut to 89.9 and flagged, while 89.9 itself
    // passes unflagged. The limit keeps the tangent finite, about 573.
    u8 clamped;
    f32 applied;
  } cases[] = {{95, 1, 89.9f}, {89.9f, 0, 89.9f}, {-120, 1, -89.9f}, {30, 0, 30}};
  for (auto& k : cases) {
    UIElementStyle s = style();
    s.transform.present = 1;
    s.transform.skew_x = k.skew_x;
    TrellisElementDeclaration d;
    ui_build_declaration(&d, &s);
    EXPECT_EQ(d.skew_clamped, k.clamped) << k.skew_x;
    EXPECT_NEAR(d.transform.m01, tanf(k.applied * 0.0174532942f), 1e-3) << k.skew_x;
    // The style left scale_x at 0, which counts as unset and becomes 1.
    EXPECT_FLOAT_EQ(d.transform.scale_x, 1);
    EXPECT_FLOAT_EQ(d.transform.m00, 1);
  }
  UIElementStyle r = style();
  r.transform.present = 1;
  r.transform.rotation = 90;
  r.transform.scale_x = 2;
  TrellisElementDeclaration d;
  ui_build_declaration(&d, &r);
  // A quarter turn has cosine 0 and sine 1. The scale of 2 stays in its own field, so m10 is 1 and
  // not 2.
  EXPECT_NEAR(d.transform.m00, 0, 1e-6);
  EXPECT_NEAR(d.transform.m10, 1, 1e-6);
  EXPECT_NEAR(d.transform.m01, -1, 1e-6);
  EXPECT_FLOAT_EQ(d.transform.scale_x, 2);
  // The rotation is still 90 here, and d still holds the last result, so this shows both that the
  // flag switches the transform off and that a rebuild clears old values.
  r.transform.present = 0;
  ui_build_declaration(&d, &r);
  EXPECT_EQ(d.transform.present, 0);
  EXPECT_FLOAT_EQ(d.transform.m10, 0);
}

TEST(UiStyle, ClipShapesAndMasks) {
  StyleFrame f;
  UIElementStyle s = style();
  TrellisElementDeclaration d;
  // Two points enclose no area, so no clip path is made.
  s.clip_shape.point_count = 2;
  ui_build_declaration(&d, &s);
  EXPECT_EQ(d.clip_path, nullptr);
  s.clip_shape.point_count = 12;
  // Point 7 is the last kept when 12 points are cut to 8; its fourth number ends up as the second
  // offset.
  s.clip_shape.points[7][3] = 9;
  ui_build_declaration(&d, &s);
  ASSERT_NE(d.clip_path, nullptr);
  EXPECT_EQ(d.clip_path->point_count, 8u);
  EXPECT_FLOAT_EQ(d.clip_path->offset[7][1], 9);
  s.clip_shape.point_count = 0;
  // One corner radius is enough to make a clip path without points.
  s.clip_shape.radii[2] = 4;
  ui_build_declaration(&d, &s);
  ASSERT_NE(d.clip_path, nullptr);
  EXPECT_FLOAT_EQ(d.clip_path->radii[2], 4);

  capture_logs();
  UIMaskStop stops[20];
  // Alphas alternate between -1 and 3, so the clamp is seen at both ends, as 0 and 1.
  for (u32 i = 0; i < 20; i++) stops[i] = {i / 20.0f, 0, i % 2 ? 3.0f : -1.0f};
  UIMaskDesc mask = {45, 20, stops};
  s = style();
  s.mask = &mask;
  ui_build_declaration(&d, &s);
  ASSERT_NE(d.mask, nullptr);
  EXPECT_EQ(d.mask->stop_count, 16u);
  EXPECT_FLOAT_EQ(d.mask->stops[0].alpha, 0);
  EXPECT_FLOAT_EQ(d.mask->stops[1].alpha, 1);
  // The first 16 stops keep their fractions: stop 15 stays at 0.75 and is not stretched to the
  // end.
  EXPECT_FLOAT_EQ(d.mask->stops[15].fraction, 15 / 20.0f);
  ASSERT_EQ(captured_lines().size(), 1u);
  EXPECT_EQ(captured_lines()[0].level, LOG_ERROR);
  EXPECT_EQ(captured_lines()[0].category, "dunmorvale");
  EXPECT_EQ(captured_lines()[0].text, "ui: a mask has 20 stops, more than UI_MASK_MAX_STOPS (16): the last 4 are dropped");
  mask.stop_count = 0;
  ui_build_declaration(&d, &s);
  EXPECT_EQ(d.mask, nullptr);
  // Still the one line from before: an empty mask is dropped without a message.
  EXPECT_EQ(captured_lines().size(), 1u);
}

TEST(UiStyle, TextFontIdsAndEffects) {
  StyleFrame f;
  struct Case {
    u16 font_id;
    i32 family_slot, family_given;
    u16 weight;
    i32 italic;
    u8 stretch;
    // Bit 15 marks a packed id, with the family from bit 9, stretch from bit 5, italic in bit 4
    // and the weight in hundreds below. Family 2, italic, 700 gives 0x8000 + 0x400 + 0x10 + 7 =
    // 0x8417. Family 63 means none was given, and slot 70 wraps to 6. With no family, weight,
    // italic or stretch the plain font_id is returned.
    u16 want;
  } cases[] = {
      {3, 2, 1, 700, 1, 0, 0x8417},
      {3, 0, 0, 0, 0, 0, 3},
      {3, 0, 0, 400, 0, 0, (u16)(0x8000 | 63 << 9 | 4)},
      {0, 0, 0, 0, 1, 5, (u16)(0x8000 | 63 << 9 | 5 << 5 | 1 << 4)},
      {0, 70, 1, 950, 0, 0, (u16)(0x8000 | 6 << 9 | 10)},
  };
  for (auto& k : cases) {
    UITextStyle s;
    memset(&s, 0, sizeof s);
    s.font_id = k.font_id;
    s.family_slot = k.family_slot;
    s.family_given = k.family_given;
    s.weight = k.weight;
    s.italic = k.italic;
    s.stretch = k.stretch;
    EXPECT_EQ(ui_text_font_id(&s), k.want) << std::hex << k.want;
  }

  UITextStyle s;
  memset(&s, 0, sizeof s);
  s.font_size = 14;
  s.shadows[0].a = 1;
  s.shadows[1].a = 1;
  s.shadows[3].a = 1;
  s.padding = 2;
  TrellisContext* c = trellis_get_current_context();
  // The next config is appended at this index, so the two text elements below land at before and
  // before + 1.
  i32 before = c->text_configs.length;
  ui_text_element(trellis_string("hi"), &s);
  TrellisTextConfig* cfg = &((TrellisTextConfig*)c->text_configs.records)[before];
  UITextEffect* fx = (UITextEffect*)cfg->user_data;
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->tag, UI_TEXT_EFFECT_TAG);
  EXPECT_EQ(fx->shadow_count, 2u);
  EXPECT_EQ(fx->gradient_paint_record, -1);
  EXPECT_FLOAT_EQ(cfg->font_size, 14);
  EXPECT_EQ(cfg->padding, 2);

  memset(&s, 0, sizeof s);
  ui_text_element(trellis_string("plain"), &s);
  EXPECT_EQ(((TrellisTextConfig*)c->text_configs.records)[before + 1].user_data, nullptr);
}

TEST(UiStyle, ConfigureElementCarriesTheRecordToTheLayout) {
  StyleFrame f;
  UIElementStyle s = style();
  s.id = named("styled");
  s.background = {10, 20, 30, 255};
  s.corner_extra = 1;
  s.width = {40, 40, TRELLIS_SIZING_FIXED};
  TrellisContext* c = trellis_get_current_context();
  // The length before opening is the index the new element will get.
  i32 index = c->elements.length;
  trellis_element_open();
  ui_configure_element(&s);
  trellis_element_close();
  auto* shared = (TrellisSharedConfig*)trellis_find_config(element(index), TRELLIS_CONFIG_SHARED);
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(shared->user_data, nullptr);
  EXPECT_EQ(((UIExtendedElement*)shared->user_data)->tag, UI_EXTENDED_TAG);
  EXPECT_FLOAT_EQ(shared->background.b, 30);
  EXPECT_EQ(element(index)->id, named("styled").id);
  // Read while the frame is still open: a fixed width is known once the element is closed.
  EXPECT_FLOAT_EQ(element(index)->dimensions.width, 40);
}
