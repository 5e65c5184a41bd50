// Paint records: gradients and background layers as 144-byte records of the frame's paint list,
// planned once per ended frame for every element surface, border and outline, and uploaded into
// the GPU paint buffer when the walk starts.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"
#include "lib/log.h"
#include "lib/scalar.h"

// Turns gradients, background layers and backdrops into records on one growing list, and copies
// that list to the GPU buffer. ui_plan_surface_paints takes one render command at a time and picks
// the icon, surface or border path, which stores record indices and flags on the element. A
// gradient's main record holds four stops; further stops follow in tail records found through
// tail_offset. Stored indices count from the start of the frame's list, and ui_upload_paints sets
// paint_base to where that list begins in the GPU buffer, so planning has to be finished before
// the upload.
u32 ui_gradient_stop_count(UISystem* ui, const UIGradient* g) {
  u32 n = g->stop_count ? g->stop_count : 1;
  if (n <= UI_GRADIENT_MAX_STOPS) return n;
  if (ui && ui->draw && !ui->draw->stop_warned) {
    ui->draw->stop_warned = 1;
    QN_LOG_ERROR("ui", "ui: a gradient has % stops, more than UI_GRADIENT_MAX_STOPS (%): the last % are dropped", n,
                 UI_GRADIENT_MAX_STOPS, n - UI_GRADIENT_MAX_STOPS);
  }
  return UI_GRADIENT_MAX_STOPS;
}

// Fills the record's geometry for a box given by its half sizes and returns the length that stop
// positions are fractions of. For kinds other than 2 that is a direction and half the line's
// length: half sizes 100 and 50 at 90 degrees give direction 1, 0 and length 200, while 0 degrees
// points up with length 100. Kind 2 gives the centre's offset from the middle of the box and two
// radii, and returns the horizontal one.
f32 ui_gradient_geometry(const UIGradient* g, f32 hw, f32 hh, f32 out[4]) {
  if (g->kind != 2) {
    f32 a = g->angle * QN_PI / 180.0f;
    f32 len = fabsf(2 * hh * cosf(a)) + fabsf(2 * hw * sinf(a));
    out[0] = sinf(a), out[1] = -cosf(a), out[2] = len * 0.5f, out[3] = 0;
    return fmaxf(len, 0.0001f);
  }
  f32 cx = g->has_centre ? g->centre[0] : 0.5f, cy = g->has_centre ? g->centre[1] : 0.5f;
  // The centre is a fraction of the box: 0.25 with a half width of 100 gives -50, so the near side
  // is 50 away and the far side 150.
  f32 ox = (2 * cx - 1) * hw, oy = (2 * cy - 1) * hh;
  f32 h_near = fminf(fabsf(ox + hw), fabsf(hw - ox)), h_far = fmaxf(fabsf(ox + hw), fabsf(hw - ox));
  f32 v_near = fminf(fabsf(oy + hh), fabsf(hh - oy)), v_far = fmaxf(fabsf(oy + hh), fabsf(hh - oy));
  f32 rx, ry;
  // An ellipse through a corner that keeps the proportions of the side distances h and v has radii
  // k*h and k*v with 1/k² + 1/k² = 1, so k is the square root of 2.
  const f32 root2 = 1.41421356f;
  if (g->circle) {
    switch (g->size) {
      case 0: rx = fminf(h_near, v_near); break;
      case 1: rx = sqrtf(h_far * h_far + v_far * v_far); break;
      case 2: rx = fmaxf(h_far, v_far); break;
      default: rx = sqrtf(h_near * h_near + v_near * v_near); break;
    }
    ry = rx;
  } else {
    switch (g->size) {
      case 0: rx = h_near, ry = v_near; break;
      case 1: rx = root2 * h_far, ry = root2 * v_far; break;
      case 2: rx = h_far, ry = v_far; break;
      default: rx = root2 * h_near, ry = root2 * v_near; break;
    }
  }
  // A centre on an edge makes a near distance 0; the floor keeps radii and returned length above
  // zero.
  rx = fmaxf(rx, 0.0001f), ry = fmaxf(ry, 0.0001f);
  out[0] = ox, out[1] = oy, out[2] = rx, out[3] = ry;
  return rx;
}

static void stop_colour(const UIGradientStop& s, f32 out[4]) {
  f32 a = fminf(fmaxf(s.a, 0.0f), 255.0f);
  out[0] = s.r * a / (255.0f * 255.0f);
  out[1] = s.g * a / (255.0f * 255.0f);
  out[2] = s.b * a / (255.0f * 255.0f);
  out[3] = a / 255.0f;
}

// Every stop's offset in pixels, never decreasing.
static void stop_offsets(const UIGradient* g, u32 n, f32 scale, f32 length, f32 out[UI_GRADIENT_MAX_STOPS]) {
  for (u32 i = 0; i < n; i++) {
    // With length 200, scale 2, position 0.5 and offset 10 a stop lands at 120. A following stop
    // computed at 100 is raised to 120.
    out[i] = scale * g->stop_offsets[i] + length * g->stops[i].position;
    if (i && out[i] < out[i - 1]) out[i] = out[i - 1];
  }
}

// Slots [first, first + 4) of one record from the stops, the last stop repeated past the end.
static void pack_stops(UIPaint* p, const UIGradient* g, const f32* offsets, u32 n, u32 first) {
  for (u32 k = 0; k < 4; k++) {
    // With six stops and first at 4 the slots take stops 4, 5, 5, 5. n is at least 1, so n - 1 is
    // a valid index.
    u32 i = first + k < n ? first + k : n - 1;
    stop_colour(g->stops[i], p->stop_colors[k]);
    p->stop_offsets[k] = offsets[i];
  }
}

// Builds the main record without adding it to the list, so background_layers can fill in the layer
// fields before pushing. stop_count is the full number even above four, so the caller must follow
// the push with ui_paint_gradient_tail.
UIPaint ui_paint_build_gradient(UISystem* ui, const UIGradient* g, f32 scale, const f32 half[2]) {
  UIPaint p;
  memset(&p, 0, sizeof p);
  u32 n = ui_gradient_stop_count(ui, g);
  f32 length = ui_gradient_geometry(g, half[0], half[1], p.geometry);
  f32 offsets[UI_GRADIENT_MAX_STOPS];
  stop_offsets(g, n, scale, length, offsets);
  pack_stops(&p, g, offsets, n, 0);
  p.kind = (f32)g->kind;
  p.stop_count = (f32)n;
  p.end_offset = offsets[n - 1];
  p.repeat = g->repeat ? 1.0f : 0.0f;
  return p;
}

// Appends a copy and returns its index. Growing, from 64 to 128 and so on, moves the list to a new
// block, so keep indices and not pointers into paints across a push.
u32 ui_paint_push(UISystem* ui, const UIPaint* p) {
  UIDrawState* d = ui->draw;
  if (d->paint_count == d->paint_capacity) {
    u32 cap = d->paint_capacity ? d->paint_capacity * 2 : 64;
    UIPaint* grown = (UIPaint*)arena_push(ui->paint_records, (u64)cap * sizeof(UIPaint), 16, 0);
    if (d->paint_count) memcpy(grown, d->paints, (u64)d->paint_count * sizeof(UIPaint));
    d->paints = grown;
    d->paint_capacity = cap;
  }
  d->paints[d->paint_count] = *p;
  return d->paint_count++;
}

void ui_paint_gradient_tail(UISystem* ui, const UIGradient* g, f32 scale, const f32 half[2], u32 main) {
  u32 n = ui_gradient_stop_count(ui, g);
  if (n <= 4) return;
  f32 geometry[4];
  f32 length = ui_gradient_geometry(g, half[0], half[1], geometry);
  f32 offsets[UI_GRADIENT_MAX_STOPS];
  stop_offsets(g, n, scale, length, offsets);
  u32 first = ui->draw->paint_count;
  // Stops 0 to 3 are already in the main record. Six stops need one tail record, and nine would
  // need two.
  for (u32 s = 4; s < n; s += 4) {
    UIPaint c;
    memset(&c, 0, sizeof c);
    pack_stops(&c, g, offsets, n, s);
    ui_paint_push(ui, &c);
  }
  // Looked up through the index again, since the pushes may have moved the list. The distance is
  // relative, so it holds wherever the list lands in the GPU buffer.
  ui->draw->paints[main].tail_offset = (f32)(first - main);
}

u32 ui_paint_add_gradient(UISystem* ui, const UIGradient* g, f32 scale, const f32 half[2]) {
  UIPaint p = ui_paint_build_gradient(ui, g, scale, half);
  u32 main = ui_paint_push(ui, &p);
  ui_paint_gradient_tail(ui, g, scale, half, main);
  return main;
}

// ---- which records each element gets --------------------------------------------------------

static f32 average(const UICommandTransform* t) { return (t->sx + t->sy) * 0.5f; }

static b32 has_stops(const UIGradient* g) { return g && g->stop_count > 0; }

static void background_layers(UISystem* ui, const TrellisRenderCommand* cmd, const UIExtendedElement* e,
                              const UICommandTransform* t, u32* layers) {
  f32 s = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  f32 W = fmaxf((cmd->box.width - e->border_left - e->border_right) * t->sx * s, 0.0f);
  f32 H = fmaxf((cmd->box.height - e->border_top - e->border_bottom) * t->sy * s, 0.0f);
  const UIBackgroundLayerList* list = e->background_layers;
  for (u32 i = 0; i < list->count && i < UI_BACKGROUND_LAYER_MAX; i++) {
    const UIBackgroundLayer& l = list->layers[i];
    if (!has_stops(l.gradient)) continue;
    // A size of zero or less means the full extent inside the borders.
    f32 u = l.params[0] > 0 ? l.params[0] * t->sx * s : W;
    f32 v = l.params[1] > 0 ? l.params[1] * t->sy * s : H;
    f32 half[2] = {fmaxf(u, 1e-4f) / 2, fmaxf(v, 1e-4f) / 2};
    UIPaint p = ui_paint_build_gradient(ui, l.gradient, s * average(t), half);
    u32 mode;
    // The float slot carries the bits of an integer; a numeric conversion would give a different
    // mode.
    memcpy(&mode, &l.params[6], 4);
    p.layer_repeat = mode == 0 ? 3.0f : mode == 2 ? 1.0f : mode == 3 ? 2.0f : 0.0f;
    // The position is a fraction of the space left over: an area 200 wide with a layer 50 wide at
    // 0.5 starts at 75, plus border and offset.
    p.layer_box[0] = (W - u) * l.params[2] + (e->border_left + l.params[4]) * t->sx * s;
    p.layer_box[1] = (H - v) * l.params[3] + (e->border_top + l.params[5]) * t->sy * s;
    p.layer_box[2] = u, p.layer_box[3] = v;
    u32 main = ui_paint_push(ui, &p);
    ui_paint_gradient_tail(ui, l.gradient, s * average(t), half, main);
    (*layers)++;
  }
}

void ui_surface_paints(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e) {
  UIDrawState* d = ui->draw;
  UICommandTransform t = ui_command_transform(cmd);
  UIBox box = ui_command_local_box(cmd, &t);
  f32 s = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  // Index of the next record to be pushed. With a backdrop its record comes first and the gradient
  // or layers follow it.
  e->first_paint_record = (i32)d->paint_count;
  u32 flags = 0, layers = 0;
  b32 backdrop = e->backdrop_index >= 0;
  if (backdrop) {
    UIPaint b;
    memset(&b, 0, sizeof b);
    b.kind = 3;
    b.reserved0 = e->backdrop_second;
    ui_paint_push(ui, &b);
  }
  if (has_stops(e->fill_gradient)) {
    f32 half[2] = {box.w * s * 0.5f, box.h * s * 0.5f};
    ui_paint_add_gradient(ui, e->fill_gradient, s * average(&t), half);
    flags = 1;
  } else if (e->background_layers) {
    background_layers(ui, cmd, e, &t, &layers);
    if (layers) flags = 2;
  }
  if (backdrop) flags |= 4;
  e->paint_command_index = (i32)index;
  // Counts layers, not records: tails and the backdrop are left out, so layer k isn't always k
  // records after the first layer. A backdrop with two layers gives count 2 and flags 6; a fill
  // gradient gives count 0.
  e->paint_record_count = (i32)layers;
  e->paint_flags = flags;
}

static void border_paints(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e) {
  UICommandTransform t = ui_command_transform(cmd);
  UIBox box = ui_command_local_box(cmd, &t);
  f32 s = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  f32 l = s * average(&t);
  // Stored even when no gradient has stops, so the -1 test in ui_plan_surface_paints won't plan
  // this border again.
  e->border_paint_command_index = (i32)index;
  if (has_stops(e->border_gradient)) {
    f32 half[2] = {box.w * s * 0.5f, box.h * s * 0.5f};
    e->border_paint_record = (i32)ui_paint_add_gradient(ui, e->border_gradient, l, half);
  }
  if (e->outline_width > 0 && has_stops(e->outline_gradient)) {
    f32 g = e->outline_width + e->outline_offset;
    // The outline's box grows on both sides: width 100 with outline width 2 and offset 3 becomes
    // 110. A negative offset could shrink it below zero, hence the floor.
    f32 half[2] = {fmaxf(box.w + 2 * g * t.sx, 1e-4f) * s / 2, fmaxf(box.h + 2 * g * t.sy, 1e-4f) * s / 2};
    e->outline_paint_record = (i32)ui_paint_add_gradient(ui, e->outline_gradient, l, half);
  }
}

void ui_plan_surface_paints(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, UIExtendedElement* e) {
  // The index is -1 until a command has planned the element's surface, so later rectangles of the
  // same element add no second set. An icon takes precedence over the surface paints.
  if (cmd->type == TRELLIS_RENDER_RECTANGLE && e->paint_command_index == -1 && !(e->custom.pipeline >> 32) &&
      (e->backdrop_enabled || e->background_layers || e->fill_gradient || e->icon.icon_set)) {
    if (e->icon.icon_set) ui_icon_paints(ui, cmd, index, e);
    else ui_surface_paints(ui, cmd, index, e);
  } else if (cmd->type == TRELLIS_RENDER_BORDER && e->border_paint_command_index == -1 &&
             (e->border_gradient || e->outline_gradient)) {
    border_paints(ui, cmd, index, e);
  }
}

void ui_upload_paints(UISystem* ui) {
  UIDrawState* d = ui->draw;
  d->paints_usable = 1;
  d->paint_base = 0;
  u32 n = d->paint_count;
  if (!n) return;
  UIBufferGroup* g = &ui->paint_buffer;
  if (gpu_buffer_will_overflow(d->paint_gpu, n * (u32)sizeof(UIPaint))) {
    // Asks for double the capacity or room for this frame's records on top, whichever is larger:
    // capacity 64 with 100 records asks for 164. The request is just noted in pending; this frame
    // uploads nothing and marks its paints unusable.
    u32 want = g->capacity * 2 > g->capacity + n ? g->capacity * 2 : g->capacity + n;
    if (want > g->pending) g->pending = want;
    if (!d->paint_full_warned) {
      QN_LOG_WARN("ui", "ui: paint buffer full (capacity %), gradients, backgrounds and backdrops draw their colour this frame",
                  g->capacity);
      d->paint_full_warned = 1;
    }
    d->paints_usable = 0;
    return;
  }
  g->last_append_frame = gpu_frame_index();
  // Read before the append moves the cursor. A cursor at 2880 bytes gives base 20 with 144-byte
  // records, so list index 3 is found at 23.
  d->paint_base = gpu_buffer_cursor(d->paint_gpu) / (u32)sizeof(UIPaint);
  gpu_append_buffer(d->paint_gpu, d->paints, n * (u32)sizeof(UIPaint));
}
