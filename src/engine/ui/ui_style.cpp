// The style bridge: a UIElementStyle becomes a layout declaration plus, when the style asks for
// anything the layout engine does not know, a "UIEX" record carried in its user data; a UITextStyle
// becomes a text config with an optional "UTTX" effect. Everything made here is frame memory.
#include <math.h>
#include <string.h>

#include "engine/ui/ui.h"
#include "lib/log.h"
#include "lib/scalar.h"

// Translates style structs into what the layout engine takes, once per element per frame.
// ui_configure_element runs ui_build_declaration, which fills the plain layout fields and attaches
// the results of build_extended, build_clip_shape and build_mask, each null when the style has no
// use for it. ui_text_element is the parallel route for text. The side records come from
// ui_frame_alloc and hold copies of gradients, layers, mask stops and uniform bytes, so those
// sources may go away after the call. The quad builders later read the extended record back
// through the render commands.
static const f32 DEG = 0.0174532942f;
// The tangent runs off to infinity at 90 degrees; at this limit it is still finite, about 573.
static const f32 SKEW_LIMIT = 89.9f;

// Alpha alone decides. A slot with blur or offset but zero alpha counts as empty.
static bool shadow_in_use(const UIBoxShadow* s) { return s->a != 0; }

template <typename T>
static T* frame_copy(const T* source) {
  // The copy is shallow: pointers inside the struct still lead to the caller's memory and need
  // their own copy, as build_extended does for layer gradients.
  T* copy = (T*)ui_frame_alloc(sizeof(T));
  memcpy(copy, source, sizeof(T));
  return copy;
}

static UIGradient* gradient_copy(const UIGradient* g) {
  // A gradient of kind 0 becomes null here, so readers of the copy need to test just the pointer.
  if (!g || g->kind == 0) return nullptr;
  return frame_copy(g);
}

static bool has_backdrop(const UIElementStyle* s) {
  return s->background_layers || s->backdrop_blur > 0 || s->backdrop_second_present;
}

// The upper half of the handle tells whether a pipeline is set; the lower half can be 0 for a real
// one and is not tested.
static bool custom_pipeline(const UIElementStyle* s) { return (s->custom.pipeline >> 32) != 0; }

static void build_transform(TrellisElementDeclaration* d, const UIStyleTransform* t) {
  f32 s = sinf(t->rotation * DEG), c = cosf(t->rotation * DEG);
  f32 kx = clampf(t->skew_x, -SKEW_LIMIT, SKEW_LIMIT);
  f32 ky = clampf(t->skew_y, -SKEW_LIMIT, SKEW_LIMIT);
  f32 tx = kx != 0 ? tanf(kx * DEG) : 0;
  f32 ty = ky != 0 ? tanf(ky * DEG) : 0;
  // This is the rotation matrix times the skew matrix, so the skew acts first. With no rotation
  // and a skew_x of 45, tx is 1 and the rows are (1, 1) and (0, 1).
  f32 m00 = c - s * ty, m01 = c * tx - s, m10 = s + c * ty, m11 = s * tx + c;
  f32 p0 = 0, p1 = 0;
  // Perspective matters only together with a tilt. With tilt_x 60, perspective 500 and nothing
  // else, a is about -0.00173, which becomes p1, and m11 shrinks to 0.5. A perspective of 0 or
  // less keeps a and b at 0, which avoids the division and leaves a flat squeeze.
  if (t->tilt_x != 0 || t->tilt_y != 0) {
    f32 sx = sinf(t->tilt_x * DEG), cx = cosf(t->tilt_x * DEG);
    f32 sy = sinf(t->tilt_y * DEG), cy = cosf(t->tilt_y * DEG);
    f32 a = 0, b = 0;
    if (t->perspective > 0) {
      a = -sx / t->perspective;
      b = cx / t->perspective;
    }
    p0 = a * m10 + sy * b * m00;
    p1 = a * m11 + sy * b * m01;
    // The second row mixes in the old first row, so it is computed into temporaries before m00 and
    // m01 are overwritten. The perspective terms above need the old values too.
    f32 n10 = cx * m10 + sy * sx * m00;
    f32 n11 = cx * m11 + sy * sx * m01;
    m00 = cy * m00;
    m01 = cy * m01;
    m10 = n10;
    m11 = n11;
  }
  d->transform.present = 1;
  // Zero means unset and becomes 1, so a style cannot scale an element to exactly nothing.
  d->transform.scale_x = t->scale_x != 0 ? t->scale_x : 1;
  d->transform.scale_y = t->scale_y != 0 ? t->scale_y : 1;
  d->transform.translate_x = t->translate_x;
  d->transform.translate_y = t->translate_y;
  d->transform.m00 = m00;
  d->transform.m10 = m10;
  d->transform.m01 = m01;
  d->transform.m11 = m11;
  d->transform.perspective_x = p0;
  d->transform.perspective_y = p1;
  d->transform.origin_x = t->origin_x;
  d->transform.origin_y = t->origin_y;
  // Tests the angles as given, not the clamped kx and ky, which could never exceed the limit.
  d->skew_clamped = (fabsf(t->skew_x) > SKEW_LIMIT || fabsf(t->skew_y) > SKEW_LIMIT) ? 1 : 0;
}

static UIExtendedElement* build_extended(const UIElementStyle* s) {
  bool corner_flag = s->corner_shape[0] == 1 || s->corner_shape[1] == 1 || s->corner_shape[2] == 1 ||
                     s->corner_shape[3] == 1;
  // A feature kept in the record has to be tested here, or it is lost whenever it is the only one
  // used. Shadow slots 0 and 1 are enough, because later slots count only when slot 1 is in use.
  bool wanted = custom_pipeline(s) || shadow_in_use(&s->shadows[0]) || shadow_in_use(&s->shadows[1]) ||
                s->corner_extra != 0 || s->fill_gradient || s->background_layers || s->backdrop_blur > 0 ||
                s->backdrop_second_present || s->border_style != 0 || s->border_gradient || s->outline_width > 0 ||
                corner_flag || s->icon.icon_set;
  if (!wanted) return nullptr;
  UIExtendedElement* x = (UIExtendedElement*)ui_frame_alloc(sizeof(UIExtendedElement));
  x->tag = UI_EXTENDED_TAG;
  x->custom = s->custom;
  // Drawing happens after the caller has returned, so the uniform bytes are copied and the pointer
  // taken over with custom is replaced.
  if (s->custom.uniform_data && s->custom.uniform_size) {
    void* copy = ui_frame_alloc(s->custom.uniform_size);
    memcpy(copy, s->custom.uniform_data, s->custom.uniform_size);
    x->custom.uniform_data = copy;
  }
  x->corner_extra = s->corner_extra;
  // The OR relies on ui_frame_alloc handing out zeroed memory, as do the fields left unset when a
  // branch is skipped.
  for (u32 i = 0; i < 4; i++)
    if (s->corner_shape[i] == 1) x->corner_bits |= 1u << i;
  x->corner_amount = s->corner_amount > 0 ? s->corner_amount : 0;
  x->fill_gradient = gradient_copy(s->fill_gradient);
  // Slot 0 counts on its own; the others only as an unbroken run after it.
  u32 n = 0;
  if (shadow_in_use(&s->shadows[0])) x->shadows[n++] = s->shadows[0];
  // If slot 1 is used and slot 2 is empty, the walk ends there and slot 3 is ignored. The bound on
  // n keeps the writes inside the record's array.
  for (u32 i = 1; i < UI_BOX_SHADOW_SLOTS && n < UI_BOX_SHADOW_MAX; i++) {
    if (!shadow_in_use(&s->shadows[i])) break;
    x->shadows[n++] = s->shadows[i];
  }
  x->shadow_count = n;
  x->border_left = s->border_left;
  x->border_right = s->border_right;
  x->border_top = s->border_top;
  x->border_bottom = s->border_bottom;
  x->border_between = s->border_between;
  x->border_style = s->border_style;
  x->radii = s->radii;
  // Set when nothing would cover the inside of the box. Shadows, borders and outlines do not count
  // as a fill.
  x->no_fill = (s->background.a <= 0 && !s->fill_gradient && !has_backdrop(s) && !custom_pipeline(s) &&
                !s->icon.icon_set)
                   ? 1
                   : 0;
  x->background = s->background;
  if (s->background_layers) {
    UIBackgroundLayerList* list = frame_copy(s->background_layers);
    // The cap is applied to the copy and before the loop, so the loop stays within the array and
    // the caller's list is untouched.
    if (list->count > UI_BACKGROUND_LAYER_MAX) list->count = UI_BACKGROUND_LAYER_MAX;
    for (u32 i = 0; i < list->count; i++)
      if (list->layers[i].gradient) list->layers[i].gradient = frame_copy(list->layers[i].gradient);
    x->background_layers = list;
  }
  x->backdrop_blur = s->backdrop_blur > 0 ? s->backdrop_blur : 0;
  // Absent means 1, while a present value is floored at 0, so -0.5 becomes 0.
  x->backdrop_second = s->backdrop_second_present ? (s->backdrop_second > 0 ? s->backdrop_second : 0) : 1;
  x->backdrop_enabled = (s->backdrop_blur > 0 || s->backdrop_second_present) ? 1 : 0;
  x->backdrop_processed = 0;
  // -1 matches no command. A zero here would make ui_push_rectangle take the first command of the
  // frame for this element's own.
  x->paint_command_index = -1;
  x->backdrop_index = -1;
  x->border_gradient = gradient_copy(s->border_gradient);
  x->outline_gradient = gradient_copy(s->outline_gradient);
  x->outline_width = s->outline_width > 0 ? s->outline_width : 0;
  x->outline_offset = s->outline_offset;
  x->outline_color = s->outline_color;
  x->reserved = nullptr;
  x->border_paint_command_index = -1;
  // While these are negative, ring_paint leaves the border and the outline in their solid colours.
  x->border_paint_record = -1;
  x->outline_paint_record = -1;
  x->icon = s->icon;
  return x;
}

static UIClipShape* build_clip_shape(const UIStyleClipShape* c) {
  bool rounded = c->radii[0] > 0 || c->radii[1] > 0 || c->radii[2] > 0 || c->radii[3] > 0;
  // Two points enclose no area, so such a shape is kept only if it has a radius.
  if (c->point_count <= 2 && !rounded) return nullptr;
  UIClipShape* shape = (UIClipShape*)ui_frame_alloc(sizeof(UIClipShape));
  shape->point_count = c->point_count < UI_CLIP_SHAPE_MAX_POINTS ? c->point_count : UI_CLIP_SHAPE_MAX_POINTS;
  // A point holds four numbers, a relative pair and then an offset pair. The whole table is
  // copied; point_count says how much of it is valid.
  for (u32 i = 0; i < UI_CLIP_SHAPE_MAX_POINTS; i++) {
    shape->relative[i][0] = c->points[i][0];
    shape->relative[i][1] = c->points[i][1];
    shape->offset[i][0] = c->points[i][2];
    shape->offset[i][1] = c->points[i][3];
  }
  memcpy(shape->radii, c->radii, sizeof shape->radii);
  return shape;
}

static UIMask* build_mask(const UIMaskDesc* m) {
  if (!m || m->stop_count == 0) return nullptr;
  u32 count = m->stop_count;
  if (count > UI_MASK_MAX_STOPS) {
    QN_LOG_ERROR("dunmorvale", "ui: a mask has % stops, more than UI_MASK_MAX_STOPS (%): the last % are dropped", count,
                 UI_MASK_MAX_STOPS, count - UI_MASK_MAX_STOPS);
    count = UI_MASK_MAX_STOPS;
  }
  UIMask* mask = (UIMask*)ui_frame_alloc(sizeof(UIMask));
  mask->angle = m->angle;
  mask->stop_count = count;
  for (u32 i = 0; i < count; i++) {
    // A count without an array gives zeroed stops, so nothing is read through a null pointer.
    mask->stops[i] = m->stops ? m->stops[i] : UIMaskStop{0, 0, 0};
    mask->stops[i].alpha = clampf(mask->stops[i].alpha, 0, 1);
  }
  return mask;
}

TrellisElementDeclaration* ui_build_declaration(TrellisElementDeclaration* out, const UIElementStyle* s) {
  TrellisElementDeclaration* d = out;
  memset(d, 0, sizeof *d);
  // an invisible background still gets a rectangle when an effect draws through it
  bool needs_rect = custom_pipeline(s) || s->fill_gradient || shadow_in_use(&s->shadows[0]) ||
                    shadow_in_use(&s->shadows[1]) || s->background_layers || s->backdrop_blur > 0 ||
                    s->backdrop_second_present || s->icon.icon_set;
  // The transform.
  if (s->transform.present) build_transform(d, &s->transform);
  // Sizes, padding, alignment and the rest of the box.
  d->id = s->id;
  d->width = s->width;
  d->height = s->height;
  if (d->width.type == TRELLIS_SIZING_PERCENT) d->width.max = 0;
  if (d->height.type == TRELLIS_SIZING_PERCENT) d->height.max = 0;
  d->padding = s->padding;
  d->child_gap = s->child_gap;
  d->align_x = s->align_x;
  d->align_y = s->align_y;
  d->direction = s->direction;
  d->inset_left = (u16)s->inset_left;
  d->inset_right = (u16)s->inset_right;
  d->inset_top = (u16)s->inset_top;
  d->inset_bottom = (u16)s->inset_bottom;
  d->background = s->background;
  // Alpha runs to 255 here, so 1 is just enough to have a rectangle made. The real background is
  // kept in the extended record, which ui_push_rectangle reads.
  if (s->background.a <= 0) d->background.a = needs_rect ? 1.0f : s->background.a;
  d->radii = s->radii;
  for (u32 i = 0; i < 4; i++)
    if (s->corner_shape[i] == 1) d->corner_bits |= 1u << i;
  d->corner_amount = s->corner_amount > 0 ? s->corner_amount : 0;
  d->aspect_ratio = s->aspect_ratio;
  d->image_data = s->image_data;
  d->floating.offset_x = s->floating.offset_x;
  d->floating.offset_y = s->floating.offset_y;
  d->floating.expand_width = s->floating.expand_width;
  d->floating.expand_height = s->floating.expand_height;
  d->floating.reserved = 0;
  d->floating.parent_id = s->floating.parent_id;
  d->floating.z_index = s->floating.z_index;
  d->floating.attach_element = s->floating.attach_element;
  d->floating.attach_parent = s->floating.attach_parent;
  d->floating.pointer_capture_mode = s->floating.pointer_capture_mode;
  d->floating.attach_mode = s->floating.attach_mode;
  d->floating.clip_mode = s->floating.clip_mode;
  d->floating.viewport_fit = s->floating.viewport_fit;
  d->custom_data = nullptr;
  d->clip.horizontal = s->clip_horizontal != 0;
  d->clip.vertical = s->clip_vertical != 0;
  d->clip.horizontal_no_scroll = s->clip_horizontal_no_scroll != 0;
  d->clip.vertical_no_scroll = s->clip_vertical_no_scroll != 0;
  d->clip.child_offset_x = s->child_offset_x;
  d->clip.child_offset_y = s->child_offset_y;
  d->border.color = s->border_color;
  d->border.left = s->border_left;
  d->border.right = s->border_right;
  d->border.top = s->border_top;
  d->border.bottom = s->border_bottom;
  d->border.between_children = s->border_between;
  d->border.inside = s->border_inside != 0;
  d->pointer_mode = s->pointer_mode;
  d->opacity_present = s->opacity_present != 0;
  d->opacity = s->opacity;
  d->second_present = s->second_present != 0;
  d->second = s->second;
  // The outline is drawn by ui_push_border, so a border command is needed even when the four
  // border widths are zero.
  d->border_forced = s->outline_width > 0;
  // Extended data, the clip shape and the mask.
  d->user_data = build_extended(s);
  d->clip_path = build_clip_shape(&s->clip_shape);
  d->mask = build_mask(s->mask);
  return d;
}

void ui_configure_element(const UIElementStyle* style) {
  TrellisElementDeclaration d;
  ui_build_declaration(&d, style);
  trellis_element_configure(d);
}

u16 ui_text_font_id(const UITextStyle* s) {
  // Without a family, weight, italic or stretch the caller's id passes through unchanged.
  if (!(s->family_given || s->weight || s->italic || s->stretch)) return s->font_id;
  u32 family = s->family_given ? ((u32)s->family_slot & 63u) : 63u;
  // Rounds to the nearest hundred: 649 gives 6 and 650 gives 7. A weight of 0 stays 0, meaning not
  // given.
  u32 weight = s->weight ? (((u32)s->weight + 50u) / 100u) & 15u : 0u;
  // Bit 15 marks a packed id, with family in bits 9 to 14, stretch in 5 to 8, italic in 4 and
  // weight in 0 to 3. Family 2, weight 700, italic and no stretch give 0x8417.
  return (u16)(0x8000u | family << 9 | ((u32)s->stretch & 15u) << 5 | (s->italic ? 1u << 4 : 0u) | weight);
}

u16 ui_text_element_font_id(const UITextStyle* s, const char* chars, i32 length) {
  return ui_text_drawable_font_id((UISystem*)trellis_current_ui(), ui_text_font_id(s), chars, length > 0 ? (u32)length : 0);
}

void ui_text_element(TrellisString text, const UITextStyle* s) {
  // Counts the leading run of visible shadows; the first one with zero alpha ends it, whatever
  // follows.
  u32 layers = 0;
  while (layers < UI_TEXT_SHADOW_LAYERS && s->shadows[layers].a != 0) layers++;
  UITextEffect* effect = nullptr;
  UIGradient* gradient = gradient_copy(s->gradient);
  if (layers > 0 || gradient) {
    effect = (UITextEffect*)ui_frame_alloc(sizeof(UITextEffect));
    effect->tag = UI_TEXT_EFFECT_TAG;
    effect->gradient = gradient;
    effect->gradient_paint_record = -1;
    for (u32 i = 0; i < layers; i++) effect->shadows[i] = s->shadows[i];
    effect->shadow_count = layers;
  }
  TrellisTextConfig config;
  memset(&config, 0, sizeof config);
  config.user_data = effect;
  config.color = s->color;
  config.font_id = ui_text_element_font_id(s, text.chars, text.length);
  config.font_size = s->font_size;
  config.letter_spacing = s->letter_spacing;
  config.line_height = s->line_height;
  config.wrap_mode = s->wrap_mode;
  config.alignment = s->alignment;
  memcpy(config.effect, s->effect, sizeof config.effect);
  config.padding = s->padding;
  // The characters are not copied here. They must stay valid until ui_end_frame moves them into
  // frame storage.
  trellis_text_element_open(text, trellis_store_text_config(config));
}
