// The pointer against the last frame's layout (what lies under it, top-most first), the pointer
// button's four states and the scroll containers' momentum, spring-back, wheel and drag.
#include <math.h>
#include <string.h>

#include "engine/ui/layout/trellis.h"
#include "lib/scalar.h"


// Finds which elements lie under the pointer, tracks the button and moves the scroll containers.
// trellis_set_pointer_state stores the pointer and rebuilds pointer_over_ids by walking the tree
// roots from last to first; trellis_update_scroll_containers then reads that list and the button
// state, so it expects the former to have run first. Hit tests carry the pointer through inverse
// transforms into an element's own space and compare it with the boxes, corner shapes and clip
// polygons that the positioning walk recorded. Scroll positions rest between a negative limit and
// 0, and spring-back pulls overshoot into that range.
void trellis_transform_point(const TrellisTransform& t, f32 x, f32 y, f32* ox, f32* oy) {
  f32 w = 1;
  // p2 is stored less 1, so a transform with three zero p terms is affine and keeps w at 1.
  if (t.p0 != 0 || t.p1 != 0 || t.p2 != 0) w = t.p0 * x + t.p1 * y + t.p2 + 1;
  // Such a point has no usable image. The huge coordinates make the box and polygon tests that
  // follow miss.
  if (w <= 1e-6f) {
    *ox = *oy = 3e38f;
    return;
  }
  *ox = (t.m00 * x + t.m01 * y + t.tx) / w;
  *oy = (t.m10 * x + t.m11 * y + t.ty) / w;
}

// Nonzero winding test, so the points may run in either direction. The modulo closes the outline
// from the last point to the first, and a count of 0 gives false.
bool trellis_point_in_polygon(f32 x, f32 y, const f32 (*points)[2], u32 count) {
  i32 winding = 0;
  for (u32 i = 0; i < count; i++) {
    f32 x0 = points[i][0], y0 = points[i][1];
    f32 x1 = points[(i + 1) % count][0], y1 = points[(i + 1) % count][1];
    f32 side = (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0);
    // Each edge takes in its smaller y and leaves out its larger one, so a corner shared by two
    // edges that run the same way is counted once, not twice.
    if (y0 <= y) {
      if (y1 > y && side > 0) winding++;
    } else if (y1 <= y && side < 0) {
      winding--;
    }
  }
  return winding != 0;
}

// Expects a point already known to be inside the box and only decides whether a corner cuts it
// off. Elements without a shared config or without radii keep the full box.
bool trellis_point_in_corner_shape(f32 x, f32 y, f32 bx, f32 by, f32 bw, f32 bh, TrellisLayoutElement* e) {
  TrellisSharedConfig* s = e ? (TrellisSharedConfig*)trellis_find_config(e, TRELLIS_CONFIG_SHARED) : nullptr;
  if (!s) return true;
  f32 tl = s->radii.top_left, tr = s->radii.top_right, bl = s->radii.bottom_left, br = s->radii.bottom_right;
  if (tl <= 0 && tr <= 0 && bl <= 0 && br <= 0) return true;
  f32 f = 1;
  // The recorded box can differ in size from the laid-out element, so the radii are scaled by the
  // mean of the two ratios.
  if (e->dimensions.width > 0 && e->dimensions.height > 0)
    f = (bw / e->dimensions.width + bh / e->dimensions.height) * 0.5f;
  f32 k = 1;
  // k shrinks the four radii together until neighbouring corners fit on their side: with bw 100, f
  // 1 and two top radii of 80, k is 100 / 160 = 0.625 and both become 50.
  if (tl + tr > 0) k = minf(k, bw / ((tl + tr) * f));
  if (bl + br > 0) k = minf(k, bw / ((bl + br) * f));
  if (tl + bl > 0) k = minf(k, bh / ((tl + bl) * f));
  if (tr + br > 0) k = minf(k, bh / ((tr + br) * f));
  k = maxf(k, 0);
  f32 u = k * f;
  f32 mx = x - (bx + bw / 2), my = y - (by + bh / 2);
  u32 bit;
  f32 r;
  // The quadrant around the box centre picks the one corner that can matter, with its radius and
  // its bit in corner_bits.
  if (mx <= 0 && my <= 0) bit = 1, r = tl;
  else if (mx > 0 && my <= 0) bit = 2, r = tr;
  else if (mx <= 0) bit = 4, r = bl;
  else bit = 8, r = br;
  f32 a = r * u;
  if (a <= 0) return true;
  // ax and ay are measured from the corner arc's centre, which lies a in from both sides; the box
  // edges are at ax = a and ay = a.
  f32 ay = fabsf(my) - bh / 2 + a, ax = fabsf(mx) - bw / 2 + a;
  // With the bit clear the corner is round: for a = 10, a point at ax 6, ay 5 is inside because 36
  // + 25 < 100.
  if (!(s->corner_bits & bit)) return !(ax > 0 && ay > 0 && a * a < ax * ax + ay * ay);
  f32 sv = u * s->corner_amount;
  // With the bit set the corner is cut along ax + ay = a, and sv is the radius that softens the
  // cut's two ends. At a * 1.7071068 both softening circles share one centre, so a larger sv would
  // make them cross.
  f32 d = a * 1.7071068f;
  sv = minf(d, sv) <= 0 ? 0 : minf(sv, d);
  f32 e2 = sv * -0.41421354f;
  f32 d1 = ay - e2, d2 = a - sv, d3 = ax - d2;
  // The circle touching the cut and the vertical side decides points in its wedge; the next pair
  // does the same for the horizontal side.
  if (d1 > 0 && d1 <= d3) return sv * sv >= d1 * d1 + d3 * d3;
  f32 c2 = ax - e2, b2 = ay - d2;
  if (c2 > 0 && c2 <= b2) return sv * sv >= b2 * b2 + c2 * c2;
  // Elsewhere the straight edges decide. t <= sv comes down to ax + ay <= a, so with a = 10 and sv
  // = 0 the point 6, 5 is outside here although the round corner would keep it.
  f32 t = (fabsf(my) - bh / 2 + (fabsf(mx) - bw / 2 + r * (k * 2 * f)) - (a - sv * 1.4142135f)) * 0.70710677f;
  return sv >= maxf(t, maxf(b2, d3));
}

static bool in_box(f32 x, f32 y, const TrellisBoundingBox& b) {
  return x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height;
}

// The point must lie inside each unmasked polygon from the element's node up through its parents.
// Indices are one-based with 0 as the end, and a stamp from another generation means the stored
// index no longer applies, so the test passes.
static bool clip_chain_passes(TrellisContext* c, const TrellisHashMapItem* entry, f32 px, f32 py) {
  if (entry->clip_generation != c->generation || entry->clip_path_index == 0) return true;
  TrellisClipPathNode* nodes = (TrellisClipPathNode*)c->clip_path_nodes.records;
  u32 count = (u32)c->clip_path_nodes.length;
  u32 index = entry->clip_path_index;
  // guard bounds the walk even if the parent links formed a loop.
  for (u32 guard = 0; index > 0 && index <= count && guard <= count; guard++) {
    TrellisClipPathNode* n = &nodes[index - 1];
    f32 x = px, y = py;
    if (n->has_inverse_hit) trellis_transform_point(n->inverse_hit, px, py, &x, &y);
    if (!n->mask && !trellis_point_in_polygon(x, y, n->points, n->point_count < 8 ? n->point_count : 8)) return false;
    index = n->parent;
  }
  return true;
}

static void list_pointer_over(TrellisContext* c, TrellisElementId id) {
  if (!trellis_array_add_check(&c->pointer_over_ids)) return;
  *TRELLIS_ADD(c->pointer_over_ids, TrellisElementId) = id;
}

// Appends to pointer_over_ids without clearing it; the caller empties the list first. Within a
// root a parent is listed before its children, an order the scroll update relies on.
void trellis_pointer_over_update() {
  TrellisContext* c = trellis_get_current_context();
  if (!c) return;
  u32 root_id = trellis_hash_id(trellis_string("Trellis__RootContainer"), 0, 0).id;
  i32* stack = (i32*)c->child_buffer.records;
  u8* visited = (u8*)c->tree_visited.records;
  // child_buffer and tree_visited are borrowed as the walk's stack, so the smaller of the two sets
  // the depth, and children that do not fit are skipped.
  i32 cap = c->child_buffer.capacity < c->tree_visited.length ? c->child_buffer.capacity : c->tree_visited.length;
  for (i32 r = c->tree_roots.length - 1; r >= 0; r--) {
    TrellisTreeRoot* root = TRELLIS_GET(c->tree_roots, TrellisTreeRoot, r);
    bool found = false;
    i32 top = 0;
    if (cap < 1) break;
    stack[top] = root->layout_element_index;
    visited[top++] = 0;
    while (top > 0) {
      i32 slot = top - 1;
      if (visited[slot]) {
        top--;
        continue;
      }
      visited[slot] = 1;
      TrellisLayoutElement* e = trellis_element_at(stack[slot]);
      TrellisHashMapItem* entry = trellis_hash_map_get(e->id);
      u32 clip_id = (u32)trellis_int_get(&c->element_clip_ids, stack[slot]);
      TrellisHashMapItem* clip_entry = trellis_hash_map_get(clip_id);
      f32 px = c->pointer_x, py = c->pointer_y;
      TrellisBoundingBox box = entry->box;
      // The box is moved by the root's offset instead of the pointer. The clip polygons are not
      // moved, so the chain test gets the pointer with the offset added.
      box.x -= root->pointer_offset_x;
      box.y -= root->pointer_offset_y;
      f32 lx = px, ly = py;
      if (entry->has_inverse) trellis_transform_point(entry->inverse_hit_transform, px, py, &lx, &ly);
      f32 cx = px, cy = py;
      if (clip_entry->has_inverse) trellis_transform_point(clip_entry->inverse_hit_transform, px, py, &cx, &cy);
      bool chain = clip_chain_passes(c, entry, px + root->pointer_offset_x, py + root->pointer_offset_y);
      bool hit = false;
      if (!entry->singular && trellis_hash_map_found(entry)) {
        hit = in_box(lx, ly, box) && trellis_point_in_corner_shape(lx, ly, box.x, box.y, box.width, box.height, e) &&
              (clip_id == 0 || in_box(cx, cy, trellis_visible_clip_rect(clip_id))) && chain;
      }
      if (hit) {
        // Set before pointer_mode is looked at, so an element that is not listed still counts as a
        // hit for its root's capture.
        found = true;
        if (e->pointer_mode != 1 && e->id != root_id) {
          list_pointer_over(c, entry->element_id);
          if (entry->id_alias != 0) {
            TrellisElementId alias;
            memset(&alias, 0, sizeof alias);
            alias.id = entry->id_alias;
            list_pointer_over(c, alias);
          }
        }
      }
      if (trellis_element_is_text(e)) continue;
      // Children are pushed even when the parent was missed, because they may stick out of its
      // box. Going backwards leaves the first child on top.
      for (i32 i = e->child_count - 1; i >= 0 && top < cap; i--) {
        stack[top] = trellis_int_get(&c->child_indices, e->children_start + i);
        visited[top++] = 0;
      }
    }
    TrellisLayoutElement* re = trellis_element_at(root->layout_element_index);
    TrellisFloatingConfig* fl = (TrellisFloatingConfig*)trellis_find_config(re, TRELLIS_CONFIG_FLOATING);
    // A hit floating root with capture mode 0 hides the roots below it, which are then not tested.
    if (found && fl && fl->pointer_capture_mode == 0) break;
  }
}

void trellis_set_pointer_state(f32 x, f32 y, bool down) {
  TrellisContext* c = trellis_get_current_context();
  // On exceeded elements the position, list and button state keep their previous values.
  if (!c || c->flags.elements_exceeded) return;
  c->pointer_x = x;
  c->pointer_y = y;
  c->pointer_over_ids.length = 0;
  trellis_pointer_over_update();
  i32 s = c->pointer_state;
  // 0 is the press, 1 held, 2 the release and 3 up. From 3, the calls down, down, up, up give 0,
  // 1, 2, 3, so each call moves the state one step.
  if (down) c->pointer_state = (s == 0 || s == 1) ? 1 : 0;
  else c->pointer_state = (s == 2 || s == 3) ? 3 : 2;
}

bool trellis_pointer_over(u32 id) {
  TrellisContext* c = trellis_get_current_context();
  if (!c) return false;
  TrellisElementId* ids = (TrellisElementId*)c->pointer_over_ids.records;
  for (i32 i = 0; i < c->pointer_over_ids.length; i++)
    if (ids[i].id == id) return true;
  return false;
}

// Shrinks the overshoot to 82% per call, whatever the frame time: with limit -200, a position of
// -210 becomes -208.2. Within half a unit it snaps, as the decay alone would keep creeping. limit
// must not be above 0.
void trellis_scroll_spring_back(f32* position, f32* momentum, f32 limit) {
  if (*position > 0) {
    *position *= 0.82f;
    *momentum *= 0.75f;
    if (*position < 0.5f) *position = 0;
  } else if (*position < limit) {
    *position = (*position - limit) * 0.82f + limit;
    *momentum *= 0.75f;
    if (*position - limit > -0.5f) *position = limit;
  }
}

void trellis_scroll_ease_wheel(f32* position, f32* remainder, f32 limit, f32 dt) {
  if (*remainder == 0) return;
  f32 t = *position + *remainder;
  // Clamping the target rather than the step drops wheel travel beyond the ends, since the
  // remainder is recomputed from the clamped target.
  if (t < limit) t = limit;
  if (t > 0) t = 0;
  f32 diff = t - *position;
  f32 g = 23 * dt;
  // (2 - g) / (2 + g) approximates exp(-g), which keeps the easing nearly independent of frame
  // rate. At dt = 1/60, g is 0.383 and the step covers about 32% of diff; from g = 2 it covers all
  // of it.
  f32 step = diff * (1 - (g >= 2 ? 0 : (2 - g) / (2 + g)));
  // A floor of 12 units per second lets the tail finish; the min and max with diff stop it from
  // passing the target.
  if (step > -12 * dt && step < 12 * dt) step = diff > 0 ? minf(12 * dt, diff) : maxf(-12 * dt, diff);
  *position += step;
  *remainder = t - *position;
}

// Content 500 in a view of 200 gives -300; content that fits gives 0.
static f32 scroll_limit(f32 size, f32 content) { return content > size ? size - content : 0; }

static void scroll_axes(TrellisScrollData* s, bool* h, bool* v) {
  *h = *v = false;
  if (!s->layout_element) return;
  TrellisClipConfig* clip = (TrellisClipConfig*)trellis_find_config(s->layout_element, TRELLIS_CONFIG_CLIP);
  if (!clip) return;
  *h = clip->horizontal && !clip->horizontal_no_scroll && s->box.width < s->content_width;
  *v = clip->vertical && !clip->vertical_no_scroll && s->box.height < s->content_height;
}

void trellis_update_scroll_containers(bool drag_enabled, f32 wheel_x, f32 wheel_y, f32 precise_x, f32 precise_y,
                                      f32 dt) {
  TrellisContext* c = trellis_get_current_context();
  if (!c) return;
  // States 0 and 1 mean the button is down.
  bool drag = drag_enabled && (c->pointer_state == 0 || c->pointer_state == 1);
  TrellisScrollData* data = (TrellisScrollData*)c->scroll_data.records;
  TrellisElementId* over = (TrellisElementId*)c->pointer_over_ids.records;
  TrellisScrollData* winner = nullptr;
  i32 winner_rank = -1;
  for (i32 i = 0; i < c->scroll_data.length; i++) {
    TrellisScrollData* s = &data[i];
    // The flag is cleared below, so an entry not marked again before the next update is removed
    // then.
    if (!s->open_this_frame) {
      // the entry moved into this slot waits for the next update
      data[i] = data[c->scroll_data.length - 1];
      c->scroll_data.length--;
      continue;
    }
    s->open_this_frame = 0;
    if (!drag && s->dragging) {
      // Letting go turns the drag into momentum per update: 100 units in 0.2 s give 100 * 0.04 /
      // 0.2 = 20. Very short drags and travel of up to 10 units give none.
      if (s->drag_time > 0.016f) {
        f32 dx = s->scroll_x - s->scroll_origin_x, dy = s->scroll_y - s->scroll_origin_y;
        if (dx < -10 || dx > 10) s->momentum_x = dx * (0.04f / s->drag_time);
        if (dy < -10 || dy > 10) s->momentum_y = dy * (0.04f / s->drag_time);
      }
      s->dragging = 0;
      s->scroll_origin_x = s->scroll_origin_y = 0;
      s->pointer_origin_x = s->pointer_origin_y = 0;
      s->drag_time = 0;
    }
    f32 lx = scroll_limit(s->box.width, s->content_width), ly = scroll_limit(s->box.height, s->content_height);
    s->scroll_x += s->momentum_x;
    s->momentum_x *= 0.95f;
    if (s->momentum_x > -0.1f && s->momentum_x < 0.1f) s->momentum_x = 0;
    trellis_scroll_spring_back(&s->scroll_x, &s->momentum_x, lx);
    trellis_scroll_ease_wheel(&s->scroll_x, &s->wheel_remainder_x, lx, dt);
    s->scroll_y += s->momentum_y;
    s->momentum_y *= 0.95f;
    if (s->momentum_y > -0.1f && s->momentum_y < 0.1f) s->momentum_y = 0;
    trellis_scroll_spring_back(&s->scroll_y, &s->momentum_y, ly);
    trellis_scroll_ease_wheel(&s->scroll_y, &s->wheel_remainder_y, ly, dt);
    bool h, v;
    scroll_axes(s, &h, &v);
    if (!h && !v) continue;
    for (i32 k = 0; k < c->pointer_over_ids.length; k++) {
      // The highest index wins, which within one root is the innermost container. A later removal
      // only overwrites slots after the winner's, so the pointer to it stays good.
      if (over[k].id == s->element_id && k > winner_rank) {
        winner_rank = k;
        winner = s;
      }
    }
  }
  if (!winner) return;
  TrellisScrollData* s = winner;
  bool h, v;
  scroll_axes(s, &h, &v);
  if (h) s->wheel_remainder_x += wheel_x * 44;
  if (v) s->wheel_remainder_y += wheel_y * 44;
  // Precise input moves the content at once and drops momentum and pending wheel travel, including
  // what was added just above.
  if (h && precise_x != 0) {
    s->scroll_x += precise_x;
    s->momentum_x = 0;
    s->wheel_remainder_x = 0;
  }
  if (v && precise_y != 0) {
    s->scroll_y += precise_y;
    s->momentum_y = 0;
    s->wheel_remainder_y = 0;
  }
  // A drag starts only on the press itself, so a held button that slides onto the container does
  // not grab it. The first update just records the origins.
  if (drag && (s->dragging || c->pointer_state == 0)) {
    s->momentum_x = s->momentum_y = 0;
    s->wheel_remainder_x = s->wheel_remainder_y = 0;
    if (!s->dragging) {
      s->pointer_origin_x = c->pointer_x;
      s->pointer_origin_y = c->pointer_y;
      s->scroll_origin_x = s->scroll_x;
      s->scroll_origin_y = s->scroll_y;
      s->dragging = 1;
    } else {
      f32 change_x = 0, change_y = 0;
      if (h) {
        f32 p = c->pointer_x - s->pointer_origin_x + s->scroll_origin_x;
        // h guarantees content wider than the box, so the lower bound is negative and the clamp
        // range is valid.
        p = maxf(minf(p, 0), s->box.width - s->content_width);
        change_x = p - s->scroll_x;
        s->scroll_x = p;
      }
      if (v) {
        f32 p = c->pointer_y - s->pointer_origin_y + s->scroll_origin_y;
        p = maxf(minf(p, 0), s->box.height - s->content_height);
        change_y = p - s->scroll_y;
        s->scroll_y = p;
      }
      // A pause after 0.15 s of dragging restarts the measurement from here, so the travel before
      // it does not feed the momentum on release.
      if (change_x > -0.1f && change_x < 0.1f && change_y > -0.1f && change_y < 0.1f && s->drag_time > 0.15f) {
        s->drag_time = 0;
        s->pointer_origin_x = c->pointer_x;
        s->pointer_origin_y = c->pointer_y;
        s->scroll_origin_x = s->scroll_x;
        s->scroll_origin_y = s->scroll_y;
      } else {
        s->drag_time += dt;
      }
    }
  }
  // Runs after the input above, so a precise move past an end starts coming back in the same
  // update.
  if (h) trellis_scroll_spring_back(&s->scroll_x, &s->momentum_x, scroll_limit(s->box.width, s->content_width));
  if (v) trellis_scroll_spring_back(&s->scroll_y, &s->momentum_y, scroll_limit(s->box.height, s->content_height));
}
