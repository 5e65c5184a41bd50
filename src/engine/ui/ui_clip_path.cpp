// Clip-path records: the layout's clip-path nodes in output pixels for the quad programs, the
// same shapes evaluated on the CPU, the inner rectangles, and the elision that lets a quad wholly
// inside its clip chain draw with a program that does no clipping.
#include <math.h>
#include <string.h>

#include "engine/ui/ui_draw.h"
#include "lib/log.h"

// Turns the layout's clip nodes into fixed-size float records, uploads them, and tests shapes on
// the CPU against those same floats. ui_upload_clip_paths counts the records, builds them in frame
// storage and appends them to the GPU buffer; ui_quad_elide_clip later walks the copy kept in the
// draw state, so the upload has to come first in a frame. Node records lead in node order, and the
// extra stops of long masks follow them. Links between records are distances, so they hold
// wherever the block lands in the buffer.
static f32* rec(UIClipPathRecord* r) { return r->f; }
static const f32* rec(const UIClipPathRecord* r) { return r->f; }

// Inverts the full projective matrix, whose bottom row is p0, p1, 1 + p2, by cofactors in f64. A
// determinant within 1e-12 of zero returns 0 and leaves the rows unwritten, so callers need a
// fallback.
b32 ui_mat3_invert(const TrellisTransform* t, f32 row0[3], f32 row1[3], f32 row2[3]) {
  const f64 a = t->m00, b = t->m01, c = t->tx, d = t->m10, e = t->m11, f = t->ty, g = t->p0, h = t->p1, i = 1.0 + t->p2;
  f64 det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (fabs(det) <= 1e-12) return 0;
  row0[0] = (f32)((e * i - f * h) / det), row0[1] = (f32)((c * h - b * i) / det), row0[2] = (f32)((b * f - c * e) / det);
  row1[0] = (f32)((f * g - d * i) / det), row1[1] = (f32)((a * i - c * g) / det), row1[2] = (f32)((c * d - a * f) / det);
  row2[0] = (f32)((d * h - e * g) / det), row2[1] = (f32)((b * g - a * h) / det), row2[2] = (f32)((a * e - b * d) / det);
  return 1;
}

// ---- shapes on the CPU -----------------------------------------------------------------------

static f32 rounded_at(const f32* r, f32 u, f32 v, f32 hw, f32 hh) {
  f32 radius = v < 0 ? (u < 0 ? r[8] : r[9]) : (u < 0 ? r[10] : r[11]);
  f32 qx = fabsf(u) - hw + radius, qy = fabsf(v) - hh + radius;
  // Negative inside, zero on the edge, positive outside. With hw 50, hh 20 and radius 10, the
  // point (50, 0) gives qx 10 and qy -10, hence 0 + 10 - 10 = 0.
  return fminf(fmaxf(qx, qy), 0.0f) + sqrtf(fmaxf(qx, 0.0f) * fmaxf(qx, 0.0f) + fmaxf(qy, 0.0f) * fmaxf(qy, 0.0f)) - radius;
}

static f32 perspective_distance(const f32* r, f32 X, f32 Y) {
  f32 w = fmaxf(r[32] * X + r[33] * Y + r[34], 1e-6f);
  f32 x = (r[28] * X + r[29] * Y + r[30]) / w, y = (r[36] * X + r[37] * Y + r[38]) / w;
  f32 hw = r[42] * 0.5f, hh = r[43] * 0.5f;
  return rounded_at(r, x - r[40] - hw, y - r[41] - hh, hw, hh);
}

f32 ui_clip_rounded_distance(const UIClipPathRecord* record, f32 X, f32 Y) {
  const f32* r = rec(record);
  if (r[19] > 0.5f) {
    f32 d0 = perspective_distance(r, X, Y);
    // d0 is measured in the shape's own space. One-pixel steps in X and Y show how fast it changes
    // on screen, and dividing by that rate turns it into output pixels.
    f32 dx = perspective_distance(r, X + 1, Y) - d0, dy = perspective_distance(r, X, Y + 1) - d0;
    return d0 / fmaxf(sqrtf(dx * dx + dy * dy), 1e-6f);
  }
  // The sides from corner 0 to corners 1 and 3 serve as axes, so a rotated rectangle is measured
  // along its own sides without an inverse matrix.
  f32 ax = r[2] - r[0], ay = r[3] - r[1], bx = r[6] - r[0], by = r[7] - r[1];
  f32 width = fmaxf(sqrtf(ax * ax + ay * ay), 1e-6f), height = fmaxf(sqrtf(bx * bx + by * by), 1e-6f);
  f32 px = X - r[0], py = Y - r[1];
  f32 u = (px * ax + py * ay) / width - width / 2, v = (px * bx + py * by) / height - height / 2;
  return rounded_at(r, u, v, width / 2, height / 2);
}

// Walks to the first stop past t and interpolates from the one before it. Alpha 1 at 0.25 and
// alpha 0 at 0.75 give 0.5 at t 0.5; beyond either end the nearest stop's alpha holds.
f32 ui_clip_mask_value(const UIClipPathRecord* record, f32 t) {
  const f32* r = rec(record);
  if (t <= r[36]) return r[40];
  u32 count = 4;
  const f32* ext = nullptr;
  if (r[19] > 0.5f) {
    ext = rec(record + (u32)lroundf(r[19]));
    count = (u32)lroundf(ext[16]);
  }
  if (count < 2) return r[40];
  f32 prev_p = r[36], prev_a = r[40];
  for (u32 i = 1; i < count; i++) {
    // Stops 0 to 3 sit in the record itself and later ones four to an extension: stop 9 is slot 1
    // of the second extension.
    const f32* slots = i < 4 ? r : rec(record + (u32)lroundf(r[19]) + (i - 4) / 4);
    u32 k = i < 4 ? i : (i - 4) % 4;
    f32 p = slots[36 + k], a = slots[40 + k];
    if (p > t) return prev_a + (a - prev_a) * (p > prev_p ? (t - prev_p) / (p - prev_p) : 1.0f);
    prev_p = p, prev_a = a;
  }
  return prev_a;
}

static f32 mask_t(const f32* r, f32 X, f32 Y, b32* ok) {
  f32 den = r[32] * X + r[33] * Y + r[34];
  *ok = fabsf(den) > 1e-12f;
  return *ok ? (r[28] * X + r[29] * Y + r[30]) / den : 0;
}

b32 ui_clip_contains_point(const UIClipPathRecord* record, f32 X, f32 Y) {
  const f32* r = rec(record);
  if (lroundf(r[18]) == 1) return ui_clip_rounded_distance(record, X, Y) < 0;
  u32 n = (u32)r[16];
  i32 winding = 0;
  for (u32 k = 0; k < n; k++) {
    f32 ax = r[2 * k], ay = r[2 * k + 1], bx = r[2 * ((k + 1) % n)], by = r[2 * ((k + 1) % n) + 1];
    f32 cross = (Y - ay) * (bx - ax) - (by - ay) * (X - ax);
    // An edge includes its lower Y end and excludes its upper one, so a vertex shared by two edges
    // is not counted twice.
    if (ay <= Y && Y < by && cross > 0) winding++;
    if (by <= Y && Y < ay && cross < 0) winding--;
  }
  return winding != 0;
}

// Narrows the edge's parameter range 0..1 to the part within the rectangle's X span, then its Y
// span; if anything is left, the edge touches. Axis-parallel edges are compared directly, as their
// slope would divide by zero.
static b32 edge_touches(f32 ax, f32 ay, f32 bx, f32 by, f32 x0, f32 y0, f32 x1, f32 y1) {
  f32 lo = 0, hi = 1;
  if (bx == ax) {
    if (ax < x0 || ax > x1) return 0;
  } else {
    f32 t0 = (x0 - ax) / (bx - ax), t1 = (x1 - ax) / (bx - ax);
    lo = fmaxf(lo, fminf(t0, t1)), hi = fminf(hi, fmaxf(t0, t1));
  }
  if (by == ay) {
    if (ay < y0) return 0;
    return ay <= y1 && lo <= hi;
  }
  f32 t0 = (y0 - ay) / (by - ay), t1 = (y1 - ay) / (by - ay);
  lo = fmaxf(lo, fminf(t0, t1)), hi = fminf(hi, fmaxf(t0, t1));
  return lo <= hi;
}

b32 ui_clip_contains_rect(const UIClipPathRecord* record, f32 x0, f32 y0, f32 x1, f32 y1) {
  const f32* r = rec(record);
  f32 gx0 = x0 - 1, gy0 = y0 - 1, gx1 = x1 + 1, gy1 = y1 + 1;
  u32 kind = (u32)lroundf(r[18]);
  if (kind == 1) {
    // A rounded rectangle is convex, so having all four corners inside puts the whole rectangle
    // inside.
    for (u32 k = 0; k < 4; k++)
      if (ui_clip_rounded_distance(record, (k & 1) ? gx1 : gx0, (k & 2) ? gy1 : gy0) > 0) return 0;
    return 1;
  }
  if (kind == 2) {
    f32 tmin = 1e30f, tmax = -1e30f;
    for (u32 k = 0; k < 4; k++) {
      b32 ok;
      f32 t = mask_t(r, (k & 1) ? gx1 : gx0, (k & 2) ? gy1 : gy0, &ok);
      if (!ok) return 0;
      tmin = fminf(tmin, t), tmax = fmaxf(tmax, t);
    }
    // Alpha is linear between stops, so full alpha at both ends of the t range and at the stops
    // within it means full alpha throughout.
    if (ui_clip_mask_value(record, tmin) < 1 || ui_clip_mask_value(record, tmax) < 1) return 0;
    u32 count = r[19] > 0.5f ? (u32)lroundf(rec(record + (u32)lroundf(r[19]))[16]) : 4;
    for (u32 i = 0; i < count; i++) {
      const f32* slots = i < 4 ? r : rec(record + (u32)lroundf(r[19]) + (i - 4) / 4);
      u32 k = i < 4 ? i : (i - 4) % 4;
      if (slots[36 + k] > tmin && slots[36 + k] < tmax && slots[40 + k] < 1) return 0;
    }
  }
  u32 n = (u32)r[16];
  for (u32 k = 0; k < n; k++) {
    u32 m = (k + 1) % n;
    if (edge_touches(r[2 * k], r[2 * k + 1], r[2 * m], r[2 * m + 1], gx0, gy0, gx1, gy1)) return 0;
  }
  // No edge touches the rectangle here, so it lies wholly inside or wholly outside, and its centre
  // decides which.
  return ui_clip_contains_point(record, (x0 + x1) * 0.5f, (y0 + y1) * 0.5f);
}

// Grows a line through the centre of the shape's bounds into the largest rectangle found by
// bisection; wide grows up and down, tall left and right.
void ui_clip_inner_rect(const UIClipPathRecord* record, b32 wide, f32 out[4]) {
  const f32* r = rec(record);
  u32 n = (u32)r[16];
  out[0] = out[1] = 1, out[2] = out[3] = 0;
  if (n < 3) return;
  u32 corners = lroundf(r[18]) == 1 ? 4 : n;
  f32 mnx = 1e30f, mny = 1e30f, mxx = -1e30f, mxy = -1e30f;
  for (u32 k = 0; k < corners; k++) {
    mnx = fminf(mnx, r[2 * k]), mxx = fmaxf(mxx, r[2 * k]);
    mny = fminf(mny, r[2 * k + 1]), mxy = fmaxf(mxy, r[2 * k + 1]);
  }
  // a, b: the fixed axis's extent; c: the line's position; lo, hi: how far it may grow.
  f32 a = wide ? mnx + 1.5f : mny + 1.5f, b = wide ? mxx - 1.5f : mxy - 1.5f;
  // The fixed axis is pulled in by 1.5 pixels at each end, as the containment test adds one back.
  // A shape less than 3 pixels across leaves nothing, and out keeps its empty value.
  if (a > b) return;
  f32 c = wide ? (mny + mxy) * 0.5f : (mnx + mxx) * 0.5f;
  f32 lo_limit = wide ? mny : mnx, hi_limit = wide ? mxy : mxx;
  auto inside = [&](f32 lo, f32 hi) {
    return wide ? ui_clip_contains_rect(record, a, lo, b, hi) : ui_clip_contains_rect(record, lo, a, hi, b);
  };
  if (!inside(c, c)) return;
  f32 lo = c, hi = c, lo_bound = lo_limit, hi_bound = hi_limit;
  // lo and hi move only to positions that passed, so the rectangle stays valid at each step while
  // the bounds close in on it. Sixteen halvings cut a 1000-pixel reach to about 0.015 pixels.
  for (u32 step = 0; step < 16; step++) {
    f32 try_lo = (lo + lo_bound) * 0.5f;
    if (inside(try_lo, hi)) lo = try_lo;
    else lo_bound = try_lo;
    f32 try_hi = (hi + hi_bound) * 0.5f;
    if (inside(lo, try_hi)) hi = try_hi;
    else hi_bound = try_hi;
  }
  if (wide) out[0] = a, out[1] = lo, out[2] = b, out[3] = hi;
  else out[0] = lo, out[1] = a, out[2] = hi, out[3] = b;
}

// ---- records -----------------------------------------------------------------------------------

static void pack_mask(UIClipPathRecord* records, u32 index, u32* next_extension, const TrellisClipPathNode* node, f32 s) {
  f32* r = rec(records + index);
  const UIMask* m = node->mask;
  f32 th = m->angle * 0.0174532942f, sn = sinf(th), cs = cosf(th);
  f32 x0 = node->points[0][0], y0 = node->points[0][1], x2 = node->points[2][0], y2 = node->points[2][1];
  f32 w = x2 - x0, h = y0 - y2;
  // L is the box's extent along the direction (sn, -cs), and c0 makes t 0.5 at the centre. At 90
  // degrees a box from x 0 to 100 has L 100 and c0 0, so t is x / 100.
  f32 L = fmaxf(fabsf(w * sn) + fabsf(h * cs), 1e-6f);
  f32 cx = (x0 + x2) * 0.5f, cy = (y0 + y2) * 0.5f;
  f32 c0 = 0.5f - (sn * cx - cs * cy) / L;
  f32 row0[3], row1[3], row2[3];
  if (ui_mat3_invert(&node->transform, row0, row1, row2)) {
    for (u32 k = 0; k < 3; k++) {
      f32 div = k < 2 ? s : 1.0f;
      r[28 + k] = ((sn * row0[k] - cs * row1[k]) / L + c0 * row2[k]) / div;
      r[32 + k] = row2[k] / div;
    }
  } else {
    r[30] = -1, r[34] = 1;
  }
  u32 count = m->stop_count ? m->stop_count : 1;
  if (count > UI_MASK_MAX_STOPS) count = UI_MASK_MAX_STOPS;
  u32 slots = count > 4 ? count : 4;
  u32 extensions = count > 4 ? (count - 1) / 4 : 0;
  u32 first_ext = *next_extension;
  f32 prev = -1e30f;
  // Slots left over repeat the last stop: 5 stops take one extension and fill 8 slots, 9 stops
  // take two and fill 12.
  u32 last_slot = extensions ? 4 + extensions * 4 : 4;
  for (u32 i = 0; i < last_slot; i++) {
    u32 k = i < count ? i : count - 1;
    f32 p = m->stops[k].fraction + m->stops[k].offset / L;
    // Positions never go backwards: 0.6 followed by 0.4 is stored as 0.6 twice.
    if (i && p < prev) p = prev;
    prev = p;
    f32* target = i < 4 ? r : rec(records + first_ext + (i - 4) / 4);
    target[36 + i % 4] = p;
    target[40 + i % 4] = m->stops[k].alpha;
    (void)slots;
  }
  if (extensions) {
    // Extensions follow all node records, so this distance is at least 1 and readers can take 0 to
    // mean none.
    r[19] = (f32)(first_ext - index);
    rec(records + first_ext)[16] = (f32)count;
    *next_extension += extensions;
  }
}

static void fill_record(UIClipPathRecord* records, u32 index, u32* next_extension, const TrellisClipPathNode* node,
                        f32 s) {
  f32* r = rec(records + index);
  const TrellisTransform& t = node->transform;
  u32 n = node->point_count > 8 ? 8 : node->point_count;
  for (u32 k = 0; k < n; k++) {
    f32 x = node->points[k][0], y = node->points[k][1];
    f32 W = t.p0 * x + t.p1 * y + 1 + t.p2;
    if (W <= 1e-6f) {
      r[2 * k] = r[2 * k + 1] = 3e30f;
      continue;
    }
    r[2 * k] = (t.m00 * x + t.m01 * y + t.tx) / W * s;
    r[2 * k + 1] = (t.m10 * x + t.m11 * y + t.ty) / W * s;
  }
  r[16] = (f32)n;
  // parent counts from 1, with 0 for none: node 3 with parent 1 stores 3, which leads back to
  // record 0.
  r[17] = node->parent ? (f32)(index - node->parent + 1) : 0.0f;
  r[18] = node->mask ? 2.0f : node->rounded ? 1.0f : 0.0f;
  r[19] = 0;
  if (node->mask) pack_mask(records, index, next_extension, node, s);
  if (node->rounded && !node->mask) {
    f32 row0[3], row1[3], row2[3];
    b32 perspective = t.p0 != 0 || t.p1 != 0 || t.p2 != 0;
    if (perspective && ui_mat3_invert(&t, row0, row1, row2)) {
      r[19] = 1;
      r[28] = row0[0], r[29] = row0[1], r[30] = row0[2] * s;
      r[32] = row2[0] / s, r[33] = row2[1] / s, r[34] = row2[2];
      r[36] = row1[0], r[37] = row1[1], r[38] = row1[2] * s;
      f32 x0 = node->points[0][0], y0 = node->points[0][1], x2 = node->points[2][0], y2 = node->points[2][1];
      r[40] = x0 * s, r[41] = y0 * s, r[42] = (x2 - x0) * s, r[43] = (y2 - y0) * s;
      for (u32 k = 0; k < 4; k++) r[8 + k] = node->radii[k] * s;
    } else {
      // The square root of the area scale serves as one average factor: a stretch of 2 by 8 scales
      // the radii by 4.
      f32 scale = sqrtf(fabsf(t.m00 * t.m11 - t.m01 * t.m10)) * s;
      for (u32 k = 0; k < 4; k++) r[8 + k] = node->radii[k] * scale;
    }
  }
  // The inner rectangles come last because their containment tests read the points, radii, kind
  // and stops written above.
  ui_clip_inner_rect(records + index, 1, r + 20);
  ui_clip_inner_rect(records + index, 0, r + 24);
}

// Has to agree with pack_mask on the stop limit and on (stops - 1) / 4, since the allocation is
// sized from this count and pack_mask writes without checking it.
u32 ui_clip_record_count(const TrellisClipPathNode* nodes, u32 count) {
  u32 n = count;
  for (u32 i = 0; i < count; i++) {
    const UIMask* m = nodes[i].mask;
    if (m && m->stop_count > 4) n += ((m->stop_count > UI_MASK_MAX_STOPS ? UI_MASK_MAX_STOPS : m->stop_count) - 1) / 4;
  }
  return n;
}

void ui_build_clip_records(UIClipPathRecord* out, const TrellisClipPathNode* nodes, u32 count, f32 scale) {
  u32 next_extension = count;
  for (u32 i = 0; i < count; i++) fill_record(out, i, &next_extension, nodes + i, scale);
}

b32 ui_upload_clip_paths(UISystem* ui) {
  UIDrawState* d = ui->draw;
  d->clip_index = 0;
  d->clip_records = nullptr;
  d->clip_record_total = 0;
  d->clip_path_count = 0;
  d->clip_paths_usable = 0;
  d->clip_path_base = 0;
  if (!ui->clip_path_node_count || !ui->clip_path_nodes) return 1;
  u32 count = ui_clip_record_count(ui->clip_path_nodes, ui->clip_path_node_count);
  UIBufferGroup* g = &ui->clip_path_buffer;
  if (gpu_buffer_will_overflow(d->clip_path_gpu, count * (u32)sizeof(UIClipPathRecord))) {
    u32 want = g->capacity * 2 > g->capacity + count ? g->capacity * 2 : g->capacity + count;
    if (want > g->pending) g->pending = want;
    if (!d->clip_path_full_warned) {
      d->clip_path_full_warned = 1;
      QN_LOG_WARN("ui", "ui: clip-path buffer full (capacity %), drawing this frame unclipped", g->capacity);
    }
    return 0;
  }
  UIClipPathRecord* records =
      (UIClipPathRecord*)arena_push(ui->frame_storage, (u64)count * sizeof(UIClipPathRecord), 16, 1);
  ui_build_clip_records(records, ui->clip_path_nodes, ui->clip_path_node_count, d->scale);
  // Read before the append, so that it names the first record about to be written.
  d->clip_path_base = gpu_buffer_cursor(d->clip_path_gpu) / (u32)sizeof(UIClipPathRecord);
  gpu_append_buffer(d->clip_path_gpu, records, count * (u32)sizeof(UIClipPathRecord));
  g->last_append_frame = gpu_frame_index();
  d->clip_records = records;
  d->clip_record_total = count;
  // Counts nodes only, which keeps a walk along the parents from landing on a mask extension.
  d->clip_path_count = ui->clip_path_node_count;
  d->clip_paths_usable = 1;
  return 1;
}

void ui_quad_elide_clip(UIQuadInstance* q, UISystem* ui, f32 bounds[4]) {
  UIDrawState* d = ui->draw;
  ui_quad_bounds(q, bounds);
  // The field packs index * 4 + kind: 58 holds index 14 and kind 2. The 0.01 absorbs rounding just
  // below a whole number.
  f32 c = floorf(q->clip_kind * 0.25f + 0.01f);
  if (c < 0.5f || !d->clip_records) return;
  i64 at = (i64)c;
  for (u32 step = 0; step < 16 && at; step++) {
    // Clip indices start at 1 past the base: with base 10, index 14 is record 3.
    i64 index = at - (i64)d->clip_path_base - 1;
    if (index < 0 || index >= (i64)d->clip_path_count) return;
    if (!ui_clip_contains_rect(d->clip_records + index, bounds[0], bounds[1], bounds[2], bounds[3])) return;
    i64 back = lroundf(rec(d->clip_records + index)[17]);
    at = back ? at - back : 0;
  }
  // A chain unfinished after 16 steps keeps its clip, because the shapes further up were not
  // tested.
  if (at) return;
  q->clip_kind -= 4.0f * c;
}
