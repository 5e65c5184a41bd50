// Filling quad records: rectangles, images, border rings, outlines and box shadows. Geometry is in
// pixels of the command's local frame; colours leave here linear, alpha times the command's opacity.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"

// Turns render commands into quad instance records. A push function stages a quad, has base_quad
// zero it and fill the shared fields, then adds colour, fitted radii, borders, paint references or
// shadow values; base_quad must come before the other writes because it clears the record. Scale,
// rotation, clip index and paint base come from ui->draw, the state of the command walk. Element
// extras come from the extended record, where a negative index stands for no paint or backdrop.
f32 ui_srgb_to_linear(f32 c255) {
  f32 c = c255 / 255.0f;
  return c > 0.04045f ? powf((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
}

// Alpha is not on the sRGB curve, so it is only divided by 255 and scaled: alpha 128 at opacity
// 0.5 gives about 0.25.
static void linear_color(const f32 rgba[4], f32 opacity, f32 out[4]) {
  for (u32 i = 0; i < 3; i++) out[i] = ui_srgb_to_linear(rgba[i]);
  out[3] = rgba[3] / 255.0f * opacity;
}

// One factor shrinks the four radii together, so two corners sharing an edge never overlap and
// their proportions stay. Radii of 30 on a 40 by 100 box with f = 1 and s = 2: the top sum is 60,
// k is 40/60, and the result is 30 * 0.667 * 2 = 40.
void ui_fit_radii(const f32 r[4], f32 w, f32 h, f32 f, f32 s, f32 out[4]) {
  f32 k = 1.0f;
  const f32 sums[4] = {r[0] + r[1], r[2] + r[3], r[0] + r[2], r[1] + r[3]};  // top, bottom, left, right
  const f32 edges[4] = {w, w, h, h};
  for (u32 i = 0; i < 4; i++)
    if (sums[i] > 0) k = fminf(k, edges[i] / (sums[i] * f));
  // A negative edge would give negative radii, hence the floor. The scale s joins after the fit
  // because w and h are not yet multiplied by it.
  k = fmaxf(k, 0.0f) * s;
  for (u32 i = 0; i < 4; i++) out[i] = r[i] * f * k;
}

static f32 average_scale(const UICommandTransform* t) { return t->sx == t->sy ? t->sx : (t->sx + t->sy) * 0.5f; }

// Slot order matters: ui_fit_radii pairs neighbours by it, and bit i of corner_bits belongs to
// slot i.
static void radii_of(const TrellisCornerRadius& c, f32 out[4]) {
  out[0] = c.top_left, out[1] = c.top_right, out[2] = c.bottom_left, out[3] = c.bottom_right;
}

// The fields every quad shares: its rectangle and the command state of the walk.
static void base_quad(UISystem* ui, UIQuadInstance* q, UIBox box, const UIExtendedElement* e) {
  UIDrawState* d = ui->draw;
  memset(q, 0, sizeof *q);
  f32 s = d->scale;
  q->rect[0] = box.x * s, q->rect[1] = box.y * s, q->rect[2] = box.w * s, q->rect[3] = box.h * s;
  memcpy(q->rotation, d->rotation, sizeof q->rotation);
  memcpy(q->perspective, d->perspective, sizeof q->perspective);
  q->factor = d->second;
  // Steps of 4 leave room for the shadow kind that ui_push_shadows adds: clip index 3 with an
  // inset shadow gives 14.
  q->clip_kind = d->clip_index * 4.0f;
  q->corner_extra = e ? e->corner_extra : 0.0f;
}

// grow is in units before scaling, since f and the draw scale are applied to the sum; a strongly
// negative one ends at 0. Without corner bits both fields keep the zero from base_quad.
static void corner_shape(UISystem* ui, UIQuadInstance* q, const UIExtendedElement* e, f32 f, f32 grow) {
  if (!e || !e->corner_bits) return;
  q->corner_shape = (f32)e->corner_bits;
  q->corner_shape_size = fmaxf(e->corner_amount + grow, 0.0f) * f * ui->draw->scale;
}

static void fitted(UISystem* ui, UIQuadInstance* q, const f32 r[4], UIBox box, f32 f) {
  ui_fit_radii(r, box.w, box.h, f, ui->draw->scale, q->radii);
}

void ui_push_rectangle(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, const UICommandTransform* t) {
  UIDrawState* d = ui->draw;
  const UIExtendedElement* e = ui_command_element(cmd);
  // Colour and paints come from the element just for the command whose index was recorded in it;
  // other rectangles carrying the same element use their own command colour.
  b32 from_element = e && e->paint_command_index == (i32)index;
  const f32* color = &cmd->data.rectangle.color.r;
  if (from_element) {
    if (e->icon.icon_set) {
      if (!e->paint_flags || !d->paints_usable) return;  // an icon without its strokes draws nothing
      color = e->icon.color;
    } else {
      // The command colour may hold the alpha of 1 that ui_build_declaration substitutes for an
      // invisible background, so the true colour is read from the element.
      color = &e->background.r;
    }
  }
  UIBox box = ui_command_local_box(cmd, t);
  f32 f = average_scale(t);
  UIQuadInstance* q = ui_stage_quad(ui, ((u64)d->white.gen << 32) | d->white.idx, 0);
  base_quad(ui, q, box, e);
  linear_color(color, cmd->opacity, q->color);
  f32 r[4];
  radii_of(cmd->data.rectangle.radii, r);
  fitted(ui, q, r, box, f);
  corner_shape(ui, q, e, f, 0);
  if (!from_element) return;
  u32 flags = e->paint_flags;
  i32 first = e->first_paint_record;
  if ((flags & 4) && e->backdrop_index < 0) flags &= ~4u, first++;  // the backdrop's record is skipped
  if (!flags || !d->paints_usable) return;
  // Stored plus one, because the zero left by base_quad has to mean no backdrop; backdrop 0
  // becomes 1.
  if (flags & 4) q->backdrop = (f32)(e->backdrop_index + 1);
  q->paint_index = (f32)(d->paint_base + (u32)first);
  q->paint_count = (f32)e->paint_record_count;
  q->paint_flags = (f32)flags;
  q->paint_opacity = cmd->opacity;
  // linear_color had already multiplied the opacity into alpha. It is rewritten without it here,
  // as the opacity now travels in paint_opacity.
  q->color[3] = ((flags & 8) ? e->icon.color[3] : e->background.a) / 255.0f;
}

void ui_push_image(UISystem* ui, const TrellisRenderCommand* cmd, const UICommandTransform* t, u64 texture) {
  const UIExtendedElement* e = ui_command_element(cmd);
  UIBox box = ui_command_local_box(cmd, t);
  f32 f = average_scale(t);
  UIQuadInstance* q = ui_stage_quad(ui, texture, 0);
  base_quad(ui, q, box, e);
  const TrellisColor& c = cmd->data.image.color;
  const f32 white[4] = {255, 255, 255, 255};
  // Four zeros mean that no tint was set, and white is used instead. The command's opacity still
  // applies.
  b32 no_tint = c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0;
  linear_color(no_tint ? white : &c.r, cmd->opacity, q->color);
  f32 r[4];
  radii_of(cmd->data.image.radii, r);
  fitted(ui, q, r, box, f);
  corner_shape(ui, q, e, f, 0);
}

// A paint record (gradient) drawn on a ring: count 0, flag 1, the colour only carries opacity.
static void ring_paint(UISystem* ui, UIQuadInstance* q, i32 record, f32 opacity) {
  // Without a record the solid colour written earlier stays. Call this after linear_color, which
  // would otherwise overwrite the alpha of 1.
  if (record < 0 || !ui->draw->paints_usable) return;
  q->paint_index = (f32)(ui->draw->paint_base + (u32)record);
  q->paint_count = 0;
  q->paint_flags = 1;
  q->color[3] = 1.0f;
  q->paint_opacity = opacity;
}

static void push_outline(UISystem* ui, const TrellisRenderCommand* cmd, const UIExtendedElement* e,
                         const UICommandTransform* t, UIBox box) {
  f32 w = e->outline_width;
  f32 g = w + e->outline_offset;
  // g reaches from the box edge to the ring's outer edge. Width 2 and offset 3 at scale 1 turn a
  // 100 wide box into 110, starting 5 further left; a large negative offset can leave nothing to
  // draw.
  UIBox o = {box.x - g * t->sx, box.y - g * t->sy, box.w + 2 * g * t->sx, box.h + 2 * g * t->sy};
  if (o.w <= 0 || o.h <= 0) return;
  if (e->outline_color.a <= 0 && e->outline_paint_record < 0) return;
  UIDrawState* d = ui->draw;
  // A full staging array restarts here without the staging message.
  if (d->staged >= ui->quad_staging.capacity) {
    if (d->batch_count) ui_flush_quad_batch(ui, d->batch_first, d->batch_count, d->batch_texture, d->batch_shadow ? 24 : 6);
    d->batch_count = 0, d->batch_shadow = 0, d->staged = 0;
  }
  f32 f = average_scale(t);
  f32 s = d->scale;
  UIQuadInstance* q = ui_stage_quad(ui, ((u64)d->white.gen << 32) | d->white.idx, 0);
  base_quad(ui, q, o, e);
  linear_color(&e->outline_color.r, cmd->opacity, q->color);
  f32 r[4];
  radii_of(cmd->data.border.radii, r);
  static const u32 bits[4] = {1, 2, 4, 8};
  // Square corners stay square. Radius 8 with offset 2 and width 3 becomes 13, while offset -10
  // clamps to 0 and leaves the width, 3. Corners with a shape bit grow by about 0.586 of g
  // instead: radius 8 with g = 5 gives about 10.9.
  for (u32 i = 0; i < 4; i++) {
    if (r[i] <= 0) r[i] = 0;
    else if (e->corner_bits & bits[i]) r[i] = fmaxf(0.0f, g * 0.585786462f + r[i]);
    else r[i] = w + fmaxf(0.0f, r[i] + e->outline_offset);
  }
  fitted(ui, q, r, o, f);
  q->border[0] = q->border[1] = w * s * t->sx;
  q->border[2] = q->border[3] = w * s * t->sy;
  corner_shape(ui, q, e, f, g);
  ring_paint(ui, q, e->outline_paint_record, cmd->opacity);
}

void ui_push_border(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, const UICommandTransform* t) {
  UIDrawState* d = ui->draw;
  const UIExtendedElement* e = ui_command_element(cmd);
  const TrellisBorderData& b = cmd->data.border;
  UIBox box = ui_command_local_box(cmd, t);
  f32 f = average_scale(t);
  f32 s = d->scale;
  // A border of four empty widths leaves no quad (its outline is still drawn).
  if (b.left > 0 || b.right > 0 || b.top > 0 || b.bottom > 0) {
    UIQuadInstance* q = ui_stage_quad(ui, ((u64)d->white.gen << 32) | d->white.idx, 0);
    base_quad(ui, q, box, e);
    linear_color(&b.color.r, cmd->opacity, q->color);
    f32 r[4];
    radii_of(b.radii, r);
    fitted(ui, q, r, box, f);
    q->border[0] = b.left * s * t->sx, q->border[1] = b.right * s * t->sx;
    q->border[2] = b.top * s * t->sy, q->border[3] = b.bottom * s * t->sy;
    if (e) {
      q->border_style = (f32)e->border_style;
      corner_shape(ui, q, e, f, 0);
      if (e->border_paint_command_index == (i32)index) ring_paint(ui, q, e->border_paint_record, cmd->opacity);
    }
  }
  if (e && e->outline_width > 0) push_outline(ui, cmd, e, t, box);
}

void ui_push_shadows(UISystem* ui, const TrellisRenderCommand* cmd, const UIExtendedElement* e, const UICommandTransform* t,
                     UIBox box, const f32 radii[4], u32 kind) {
  UIDrawState* d = ui->draw;
  f32 f = average_scale(t);
  f32 s = d->scale;
  // Walked from the end, so the first shadow of the list is staged last. A call handles one kind:
  // 1 for outer, 2 for inset.
  for (u32 k = e->shadow_count; k-- > 0;) {
    const UIBoxShadow& sh = e->shadows[k];
    if ((sh.inset ? 2u : 1u) != kind) continue;
    UIQuadInstance* q = ui_stage_quad(ui, ((u64)d->white.gen << 32) | d->white.idx, kind == 1);
    base_quad(ui, q, box, e);
    linear_color(&sh.r, cmd->opacity, q->color);
    fitted(ui, q, radii, box, f);
    q->border[0] = e->border_left * s * t->sx, q->border[1] = e->border_right * s * t->sx;
    q->border[2] = e->border_top * s * t->sy, q->border[3] = e->border_bottom * s * t->sy;
    q->clip_kind += (f32)kind;
    q->shadow[0] = sh.offset_x * t->sx * s;
    q->shadow[1] = sh.offset_y * t->sy * s;
    // Dividing the sum by 4 gives half the average scale: blur 10 at scale 1 and draw scale 2
    // yields 10.
    q->shadow[2] = sh.blur * (t->sx + t->sy) / 4.0f * s;
    q->shadow[3] = sh.spread * f * s;
    corner_shape(ui, q, e, f, 0);
  }
}
