// The walk from the layout's render commands to quad batches, scissor changes and custom draws.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// ---- transforms --------------------------------------------------------------------------------

UICommandTransform ui_command_transform(const TrellisRenderCommand* cmd) {
  // Splits the matrix into a scale and offset, which ui_command_local_box bakes into the box, and
  // a rotation and perspective that are applied to the result later. valid stays 0 until a usable
  // split is found.
  const TrellisTransform& m = cmd->transform;
  UICommandTransform t = {};
  t.r00 = t.r11 = 1.0f;
  b32 perspective = m.p0 != 0 || m.p1 != 0 || m.p2 != 0;
  // Positive scale without rotation or skew keeps the identity rotation. Without perspective
  // transformed also stays 0, so the box helpers skip their rotation maths.
  if (m.m10 == 0 && m.m01 == 0 && m.m00 > 0 && m.m11 > 0) {
    t.sx = m.m00, t.sy = m.m11, t.tx = m.tx, t.ty = m.ty;
    t.valid = 1;
    if (perspective) {
      // The perspective terms are rewritten for scaled and offset coordinates. With m00 = 2, tx =
      // 10 and p0 = 0.01, px is 0.005 and pw is -0.05: x = 5 becomes 20, and 0.005 * 20 - 0.05
      // gives 0.05, the same as 0.01 * 5.
      t.px = m.p0 / t.sx, t.py = m.p1 / t.sy;
      t.pw = m.p2 - m.tx * t.px - m.ty * t.py;
      t.transformed = 1;
    }
    return t;
  }
  f32 det = m.m00 * m.m11 - m.m01 * m.m10;
  f32 sx = sqrtf(m.m00 * m.m00 + m.m10 * m.m10), sy = sqrtf(m.m01 * m.m01 + m.m11 * m.m11);
  // The limit is relative to the column lengths, so a small but well-shaped scale still passes.
  // The negated comparison also rejects NaN.
  if (!(fabsf(det) > 0.000001f * sx * sy)) return t;  // degenerate: draws nothing
  t.sx = sx, t.sy = sy;
  // The offset is applied before the rotation here, so it is taken back through the inverse
  // matrix. For a quarter turn with scale 2 (m10 = 2, m01 = -2) and offset (10, 4), u = 2 and v =
  // -5, so tx = 4 and ty = -10; rotating (4, -10) gives (10, 4) again.
  f32 u = (m.m11 * m.tx - m.m01 * m.ty) / det, v = (m.m00 * m.ty - m.m10 * m.tx) / det;
  t.tx = sx * u, t.ty = sy * v;
  t.r00 = m.m00 / sx, t.r10 = m.m10 / sx, t.r01 = m.m01 / sy, t.r11 = m.m11 / sy;
  t.transformed = 1;
  if (!perspective) {
    t.valid = 1;
  } else if (sx != 0 && sy != 0) {
    t.px = m.p0 / sx, t.py = m.p1 / sy;
    t.pw = m.p2 - t.px * t.tx - t.py * t.ty;
    t.valid = 1;
  }
  return t;
}

// The result is in layout units and still unrotated: whoever uses it must apply the r terms and
// the perspective when t->transformed is set.
UIBox ui_command_local_box(const TrellisRenderCommand* cmd, const UICommandTransform* t) {
  const TrellisBoundingBox& b = cmd->box;
  if (t->sx == 1 && t->sy == 1 && t->tx == 0 && t->ty == 0) return UIBox{b.x, b.y, b.width, b.height};
  return UIBox{b.x * t->sx + t->tx, b.y * t->sy + t->ty, b.width * t->sx, b.height * t->sy};
}

// Moves the box's centre through the rotation but keeps its width, height and upright edges;
// perspective is not applied. Custom draws get their box this way.
UIBox ui_command_centered_box(const TrellisRenderCommand* cmd, const UICommandTransform* t) {
  UIBox b = ui_command_local_box(cmd, t);
  if (!t->transformed) return b;
  f32 cx = b.x + b.w * 0.5f, cy = b.y + b.h * 0.5f;
  f32 mx = t->r00 * cx + t->r01 * cy, my = t->r10 * cx + t->r11 * cy;
  return UIBox{mx - b.w * 0.5f, my - b.h * 0.5f, b.w, b.h};
}

UIBox ui_command_screen_bounds(const UISystem* ui, const UICommandTransform* t, UIBox local, f32 pad) {
  f32 s = ui->draw->scale;
  // Padding is added in pixels before the rotation, so it turns with the box.
  UIBox p = {local.x * s - pad, local.y * s - pad, local.w * s + 2 * pad, local.h * s + 2 * pad};
  if (!t->transformed) return p;
  // The corners below are in pixels while px and py are per layout unit, hence the division by the
  // scale; the rotation terms need none.
  f32 px = t->px / s, py = t->py / s;
  f32 x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (u32 k = 0; k < 4; k++) {
    // Bit 0 of k picks the right edge and bit 1 the bottom edge, so 0 to 3 visit the four corners.
    f32 X = p.x + ((k & 1) ? p.w : 0), Y = p.y + ((k & 2) ? p.h : 0);
    f32 w = px * X + py * Y + t->pw + 1.0f;
    // A corner at or behind the eye has no finite projection, so the bounds become practically
    // unlimited. In clip_start the intersection with the parent clip cuts them back.
    if (w <= 0.000001f) return UIBox{-1e30f, -1e30f, 2e30f, 2e30f};
    f32 mx = (t->r00 * X + t->r01 * Y) / w, my = (t->r10 * X + t->r11 * Y) / w;
    x0 = fminf(x0, mx), y0 = fminf(y0, my), x1 = fmaxf(x1, mx), y1 = fmaxf(y1, my);
  }
  return UIBox{x0, y0, x1 - x0, y1 - y0};
}

const UIExtendedElement* ui_command_element(const TrellisRenderCommand* cmd) {
  const UIExtendedElement* e = (const UIExtendedElement*)cmd->user_data;
  // user_data is used as an element only when its tag matches; other data counts as no element, so
  // callers must handle null.
  return e && e->tag == UI_EXTENDED_TAG ? e : nullptr;
}

// ---- batching ----------------------------------------------------------------------------------

static void flush(UISystem* ui) {
  UIDrawState* d = ui->draw;
  // One outer shadow is enough to switch the whole batch from 6 to 24. The staged count is left
  // alone, so a following batch continues after these records.
  if (d->batch_count) ui_flush_quad_batch(ui, d->batch_first, d->batch_count, d->batch_texture, d->batch_shadow ? 24 : 6);
  d->batch_count = 0;
  d->batch_shadow = 0;
}

// Commands that need a draw of their own close the batch and start the staging over.
static void flush_and_restart(UISystem* ui) {
  flush(ui);
  ui->draw->staged = 0;
}

UIQuadInstance* ui_stage_quad(UISystem* ui, u64 texture, b32 outer_shadow) {
  UIDrawState* d = ui->draw;
  // This check comes first because the restart sets staged to 0, and the slot taken below must lie
  // inside the staging buffer.
  if (d->staged >= ui->quad_staging.capacity) {
    QN_LOG_WARN("ui", "ui quad staging overflow, flushing batch");
    flush_and_restart(ui);
  }
  // A new texture closes the batch without restarting the staging: after five quads in slots 0 to
  // 4, the next batch begins at slot 5. Only the low half of the handle is compared.
  if (d->batch_count && (u32)d->batch_texture != (u32)texture) flush(ui);
  u32 slot = d->staged++;
  if (!d->batch_count) d->batch_first = slot;
  d->batch_count++;
  if (outer_shadow) d->batch_shadow = 1;
  d->batch_texture = texture;
  return (UIQuadInstance*)ui->quad_staging.records + slot;
}

// ---- per command -------------------------------------------------------------------------------

static b32 has_custom_pipeline(const UIExtendedElement* e) { return e && (e->custom.pipeline >> 32) != 0; }

static void push_custom_draw(UISystem* ui, const UIExtendedElement* e, UIBox box) {
  UIDrawState* d = ui->draw;
  // The record and its uniform copy live in frame storage because the draw command keeps only a
  // pointer to them.
  UICustomDrawRecord* c = (UICustomDrawRecord*)arena_push(ui->frame_storage, sizeof(UICustomDrawRecord), 16, 1);
  f32 s = d->scale;
  c->pipeline = e->custom.pipeline;
  f32 u[8] = {d->viewport[0], d->viewport[1], 0, 0, box.x * s, box.y * s, box.w * s, box.h * s};
  memcpy(c->uniforms, u, sizeof u);
  if (e->custom.uniform_size && e->custom.uniform_data) {
    c->uniform_data = arena_push(ui->frame_storage, e->custom.uniform_size, 16, 0);
    memcpy(c->uniform_data, e->custom.uniform_data, e->custom.uniform_size);
    c->uniform_size = e->custom.uniform_size;
  }
  c->bindings = e->custom.bindings;
  c->instance_count = e->custom.instance_count ? e->custom.instance_count : 1;
  UIDrawCommand dc = {};
  dc.kind = UI_DRAW_CUSTOM;
  dc.direct = 1;
  memcpy(dc.scissor, d->scissor, sizeof dc.scissor);
  // The scissor is position and size, the bounds are edges: a scissor of {10, 20, 100, 50} gives
  // bounds of {10, 20, 110, 70}. The custom draw claims the whole scissor, not just its box.
  dc.bounds[0] = d->scissor[0], dc.bounds[1] = d->scissor[1];
  dc.bounds[2] = d->scissor[0] + d->scissor[2], dc.bounds[3] = d->scissor[1] + d->scissor[3];
  dc.params = c;
  ui_push_draw_command(ui, &dc);
}

static void outer_shadows(UISystem* ui, const TrellisRenderCommand* cmd, const UIExtendedElement* e,
                          const UICommandTransform* t, UIBox box, const f32 radii[4]) {
  UIDrawState* d = ui->draw;
  // One element can produce several commands, such as a clip start and a rectangle. Remembering
  // the last element keeps its shadows from being drawn twice when those commands follow each
  // other.
  if (!e || !e->shadow_count || d->outer_shadow_element == e) return;
  d->outer_shadow_element = e;
  ui_push_shadows(ui, cmd, e, t, box, radii, 1);
}

// The surface of a rectangle or image between its element's outer and inset shadows.
static void surface(UISystem* ui, const TrellisRenderCommand* cmd, u32 index, const UICommandTransform* t, u64 image) {
  UIDrawState* d = ui->draw;
  const UIExtendedElement* e = ui_command_element(cmd);
  UIBox box = ui_command_local_box(cmd, t);
  const TrellisCornerRadius& cr = image ? cmd->data.image.radii : cmd->data.rectangle.radii;
  const f32 radii[4] = {cr.top_left, cr.top_right, cr.bottom_left, cr.bottom_right};
  outer_shadows(ui, cmd, e, t, box, radii);
  // The element is marked even when it has no shadows, because the mark also decides the no_fill
  // case below.
  b32 new_inset = e && d->inset_shadow_element != e;
  if (new_inset) d->inset_shadow_element = e;
  // Without a fill only the inset shadows are pushed. A following rectangle of the same element is
  // no longer new and goes on to ui_push_rectangle.
  if (!image && new_inset && e->no_fill) {
    ui_push_shadows(ui, cmd, e, t, box, radii, 2);
    return;
  }
  if (image) {
    ui_push_image(ui, cmd, t, image);
  } else {
    u32 before = d->staged;
    ui_push_rectangle(ui, cmd, index, t);
    if (d->staged == before) return;  // an icon without strokes: nothing, not even its inset shadows
  }
  if (new_inset && e->shadow_count) ui_push_shadows(ui, cmd, e, t, box, radii, 2);
}

static void clip_start(UISystem* ui, const TrellisRenderCommand* cmd, const UICommandTransform* t) {
  UIDrawState* d = ui->draw;
  const UIExtendedElement* e = ui_command_element(cmd);
  UIBox local = ui_command_local_box(cmd, t);
  if (e) {
    const f32 radii[4] = {e->radii.top_left, e->radii.top_right, e->radii.bottom_left, e->radii.bottom_right};
    // The element's outer shadows lie outside its box, so they are staged before the flush and
    // drawn under the parent's scissor; the new clip would cut them off.
    outer_shadows(ui, cmd, e, t, local, radii);
  }
  flush_and_restart(ui);
  f32 x0, y0, x1, y1;
  if (t->transformed) {
    UIBox b = ui_command_screen_bounds(ui, t, local, 0);
    // A scissor cannot rotate, so a transformed clip uses the upright bounds of its box, rounded
    // outwards to whole pixels.
    x0 = floorf(b.x), y0 = floorf(b.y), x1 = ceilf(b.x + b.w), y1 = ceilf(b.y + b.h);
  } else {
    f32 s = d->scale;
    x0 = local.x * s, y0 = local.y * s, x1 = (local.x + local.w) * s, y1 = (local.y + local.h) * s;
  }
  const f32* top = d->clip_stack[d->clip_depth];
  // A nested clip can only shrink its parent. With a parent spanning 0 to 100, a child from 80 to
  // 150 keeps 80 to 100; a child from 120 to 150 would get a width of -20, which is held at 0.
  x0 = fmaxf(x0, top[0]), y0 = fmaxf(y0, top[1]);
  x1 = fminf(x1, top[0] + top[2]), y1 = fminf(y1, top[1] + top[3]);
  f32 rect[4] = {x0, y0, fmaxf(x1 - x0, 0.0f), fmaxf(y1 - y0, 0.0f)};
  // The stack grows past its first 32 levels, so every clip end restores what its start found.
  if (d->clip_depth + 1 >= d->clip_capacity) {
    // Entry 0 is the whole viewport, so 32 entries hold 31 open clips and the 32nd start doubles
    // the stack. Each entry is four floats, 16 bytes.
    u32 cap = d->clip_capacity * 2;
    f32(*grown)[4] = (f32(*)[4])arena_push(ui->frame_storage, (u64)cap * 16, 16, 0);
    memcpy(grown, d->clip_stack, (u64)d->clip_capacity * 16);
    d->clip_stack = grown;
    d->clip_capacity = cap;
  }
  d->clip_depth++;
  memcpy(d->clip_stack[d->clip_depth], rect, sizeof rect);
  memcpy(d->scissor, rect, sizeof rect);
}

static void clip_end(UISystem* ui) {
  UIDrawState* d = ui->draw;
  flush_and_restart(ui);
  // A clip end without a matching start stays on entry 0, the whole viewport.
  if (d->clip_depth) d->clip_depth--;
  memcpy(d->scissor, d->clip_stack[d->clip_depth], sizeof d->scissor);
}

static void set_command_state(UISystem* ui, const TrellisRenderCommand* cmd, const UICommandTransform* t, b32 end) {
  UIDrawState* d = ui->draw;
  d->rotation[0] = t->r00, d->rotation[1] = t->r10, d->rotation[2] = t->r01, d->rotation[3] = t->r11;
  d->perspective[0] = t->px / d->scale, d->perspective[1] = t->py / d->scale;
  d->perspective[2] = t->pw, d->perspective[3] = 0;
  d->second = end ? 1.0f : cmd->second;
  // Index 0 means no clip path, so command indices start at 1 and are shifted by the base: index 2
  // with base 10 gives 12.
  d->clip_index = cmd->clip_path_index > 0 && d->clip_paths_usable ? (f32)(cmd->clip_path_index + d->clip_path_base) : 0;
}

static void backdrop_boundary(UISystem* ui, u32 j) {
  UIDrawState* d = ui->draw;
  // Only the entry at the cursor is compared, so split_commands must be strictly ascending; an
  // entry that is passed over would block all later ones.
  if (d->split_cursor >= d->split_count || d->split_commands[d->split_cursor] != j) return;
  // Quads staged so far must be recorded before the backdrop command, to keep the order of the
  // layout.
  flush(ui);
  UIDrawCommand dc = {};
  dc.kind = UI_DRAW_BACKDROP;
  memcpy(dc.scissor, d->scissor, sizeof dc.scissor);
  dc.bounds[0] = d->scissor[0], dc.bounds[1] = d->scissor[1];
  dc.bounds[2] = d->scissor[0] + d->scissor[2], dc.bounds[3] = d->scissor[1] + d->scissor[3];
  dc.backdrop = d->split_cursor;
  ui_push_draw_command(ui, &dc);
  d->staged = 0;
  d->split_cursor++;
}

static void walk_command(UISystem* ui, const TrellisRenderCommand* cmd, u32 j) {
  UIDrawState* d = ui->draw;
  b32 end = cmd->type == TRELLIS_RENDER_CLIP_END;
  UICommandTransform t;
  if (end) {
    t = UICommandTransform{};
    t.sx = t.sy = 1, t.r00 = t.r11 = 1, t.valid = 1;
  } else {
    t = ui_command_transform(cmd);
  }
  set_command_state(ui, cmd, &t, end);
  // This runs before the check for invalid transforms: a boundary on a command that draws nothing
  // must still advance the split cursor.
  backdrop_boundary(ui, j);
  // An invalid clip start goes on because its clip end will still pop the stack. Its zero scale
  // gives an empty box, so everything inside is clipped away.
  if (!t.valid && cmd->type != TRELLIS_RENDER_CLIP_START) return;
  d->current_command = j;
  const UIExtendedElement* e = ui_command_element(cmd);
  switch (cmd->type) {
    case TRELLIS_RENDER_RECTANGLE:
      if (has_custom_pipeline(e)) {
        flush_and_restart(ui);
        push_custom_draw(ui, e, ui_command_centered_box(cmd, &t));
      } else {
        surface(ui, cmd, j, &t, 0);
      }
      break;
    case TRELLIS_RENDER_BORDER: ui_push_border(ui, cmd, j, &t); break;
    case TRELLIS_RENDER_TEXT:
      flush_and_restart(ui);
      ui_text_run(ui, cmd, j, &t);
      break;
    case TRELLIS_RENDER_IMAGE: {
      if (has_custom_pipeline(e)) {
        flush_and_restart(ui);
        push_custom_draw(ui, e, ui_command_centered_box(cmd, &t));
        break;
      }
      // The image's data pointer holds a texture handle, not an address: index in the low half,
      // generation in the high half. Until the texture is ready nothing is drawn, including the
      // element's shadows.
      u64 handle = (u64)(uintptr_t)cmd->data.image.data;
      GpuTexture tex = {(u32)handle, (u32)(handle >> 32)};
      if (!tex.gen || !gpu_texture_is_ready(tex)) break;
      surface(ui, cmd, j, &t, handle);
      break;
    }
    case TRELLIS_RENDER_CLIP_START: clip_start(ui, cmd, &t); break;
    case TRELLIS_RENDER_CLIP_END: clip_end(ui); break;
    default: break;
  }
}

void ui_draw_commands(UISystem* ui, const TrellisRenderCommand* commands, u32 count) {
  if (!count || !ui->draw) return;
  UIDrawState* d = ui->draw;
  d->staged = 0;
  d->second = 1.0f;
  d->scale = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  f32 w = (f32)ui->layout_width * d->scale, h = (f32)ui->layout_height * d->scale;
  ui_upload_clip_paths(ui);
  ui_upload_paints(ui);
  ui_bind_empty_records(ui);
  ui_draw_lists_reset(ui, w, h);

  ThreadContext* tc = tctx_lane();
  Arena* arena = (tc && tc->temp_arenas[0]) ? tc->temp_arenas[0] : tctx_scratch(nullptr);
  TempScope scope = temp_begin(arena);
  d->clip_capacity = 32;
  // 512 bytes are the 32 entries of 16 bytes promised by clip_capacity; the two must change
  // together.
  d->clip_stack = (f32(*)[4])arena_push(arena, 512, 16, 1);
  f32 whole[4] = {0, 0, w, h};
  memcpy(d->clip_stack[0], whole, sizeof whole);
  d->clip_depth = 0;
  d->batch_count = 0;
  d->batch_shadow = 0;
  // Element pointers from an earlier walk could match new elements at the same address and
  // suppress their shadows.
  d->outer_shadow_element = nullptr;
  d->inset_shadow_element = nullptr;
  d->split_cursor = 0;

  for (u32 j = 0; j < count; j++) walk_command(ui, commands + j, j);
  // Batches are otherwise closed by a later command, so the last one needs this flush.
  flush(ui);
  temp_end(scope);
  // The first stack block went with the temporary scope, so the pointer must not outlive it.
  d->clip_stack = nullptr;
}
