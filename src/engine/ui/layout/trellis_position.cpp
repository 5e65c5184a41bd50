// The positioning walk: every tree root in z order, depth-first, places its elements, records
// their boxes and transforms for the pointer tests and fills the scroll containers.
#include <string.h>

#include "engine/ui/layout/trellis.h"
#include "lib/scalar.h"


// Turns finished element sizes into positions, boxes and transforms. trellis_position_elements
// takes the roots in array order, places a floating root against its parent's recorded box, and
// walks the tree with an explicit stack on which a node is met twice: first enter_element records
// the box, opens its commands and pushes the children, later its commands are closed and it is
// popped. Boxes, transforms and clip indices go into the hash map entries that the pointer tests
// read, and view and content sizes into the scroll entries. Roots attached to an element get this
// pass's box only if that element was placed earlier.
static TrellisLayoutElement* child_at(TrellisContext* c, TrellisLayoutElement* e, i32 i) {
  return trellis_element_at(trellis_int_get(&c->child_indices, e->children_start + i));
}

// Works on one axis: p and s are position and size, e widens both ends, k and o map to the screen.
// With p 90, s 30, a 80, k 1, o 0 and limit 100 the end is at 120; mirrored around a, p becomes
// 160 - 90 - 30 = 40, which fits.
f32 trellis_keep_in_viewport(f32 p, f32 s, f32 e, f32 a, f32 k, f32 o, f32 limit) {
  // k is a divisor further down, and a negative one would swap the two ends.
  if (k <= 0) return p;
  f32 hi = (p + s + e) * k + o;
  f32 lo = (p - e) * k + o;
  f32 overflow = maxf(hi - limit, 0) + maxf(-lo, 0);
  if (overflow <= 0) return p;
  f32 pm = 2 * a - p - s;
  f32 him = (pm + s + e) * k + o;
  f32 lom = (pm - e) * k + o;
  // The mirrored place is taken only if it overflows less, so a tie keeps the requested side.
  if (maxf(him - limit, 0) + maxf(-lom, 0) < overflow) {
    p = pm;
    hi = him;
    lo = lom;
  }
  if (hi > limit) {
    lo -= hi - limit;
    p -= (hi - limit) / k;
  }
  // Corrected last, so a span longer than the viewport keeps its start visible and runs over the
  // far end.
  if (lo < 0) p -= lo / k;
  return p;
}

// Intersects the boxes of the clip element and the clip elements around it. An id of 0, or a first
// entry that is not current, gives the zero rectangle.
TrellisBoundingBox trellis_visible_clip_rect(u32 id) {
  TrellisBoundingBox result = {0, 0, 0, 0};
  TrellisContext* c = trellis_get_current_context();
  if (!c || id == 0) return result;
  bool first = true;
  // The element count bounds the walk should the clip ids ever form a loop.
  for (i32 step = 0; step < c->elements.length && id != 0; step++) {
    TrellisHashMapItem* item = trellis_hash_map_get(id);
    if (!item->layout_element || item->generation != c->generation + 1) break;
    TrellisBoundingBox b = item->box;
    if (first) {
      result = b;
      first = false;
    } else {
      f32 x0 = maxf(result.x, b.x), y0 = maxf(result.y, b.y);
      f32 x1 = minf(result.x + result.width, b.x + b.width), y1 = minf(result.y + result.height, b.y + b.height);
      // Boxes that do not overlap give zero width or height, not a negative size.
      result = {x0, y0, maxf(x1 - x0, 0), maxf(y1 - y0, 0)};
    }
    id = (u32)trellis_int_get(&c->element_clip_ids, trellis_element_index(item->layout_element));
  }
  return result;
}

static f32 factor_a(TrellisLayoutElement* e) {
  TrellisSharedConfig* s = (TrellisSharedConfig*)trellis_find_config(e, TRELLIS_CONFIG_SHARED);
  // 1 is the neutral factor, so an element without a shared config passes its parent's value on
  // unchanged.
  return s ? s->opacity : 1;
}

static f32 factor_b(TrellisLayoutElement* e) {
  TrellisSharedConfig* s = (TrellisSharedConfig*)trellis_find_config(e, TRELLIS_CONFIG_SHARED);
  return s ? s->second : 1;
}

// Attach points 0 to 8 form a 3 by 3 grid, column by column: value / 3 is the column and value % 3
// the row. Point 5 is column 1, row 2, so half the width here and the full height in the _y
// version.
static f32 attach_parent_offset(i32 value, f32 size) {
  if (value < 0 || value > 8) return 0;
  return size * 0.5f * (f32)(value / 3);
}

static f32 attach_parent_offset_y(i32 value, f32 size) {
  if (value < 0 || value > 8) return 0;
  return size * 0.5f * (f32)(value % 3);
}

static TrellisScrollData* scroll_entry_of(TrellisContext* c, TrellisLayoutElement* e) {
  TrellisScrollData* data = (TrellisScrollData*)c->scroll_data.records;
  for (i32 i = 0; i < c->scroll_data.length; i++)
    if (data[i].layout_element == e) return &data[i];
  return nullptr;
}

static void set_node_transforms(TrellisLayoutNode* node, const TrellisTransform& parent_world,
                                const TrellisTransform& parent_hit, f32 x, f32 y) {
  TrellisTransform local, hit;
  trellis_element_transforms(node->element, x, y, node->element->dimensions.width, node->element->dimensions.height,
                             &local, &hit);
  // The parent's matrix goes on the left, so a child's own transform applies inside the parent's
  // space.
  node->world = trellis_transform_multiply(parent_world, local);
  node->hit = trellis_transform_multiply(parent_hit, hit);
}

// Runs on the first meeting with a node, whose position, factors and transforms must already be
// filled in.
static void enter_element(TrellisContext* c, i32 slot, const TrellisTreeRoot* root) {
  TrellisLayoutNode* node = TRELLIS_GET(c->tree_nodes, TrellisLayoutNode, slot);
  TrellisLayoutElement* e = node->element;
  TrellisLayoutConfig* lc = e->layout_config;
  TrellisBoundingBox box = {node->x, node->y, e->dimensions.width, e->dimensions.height};
  // Insets and the floating expansion change only the recorded box; the children are still placed
  // from node->x and node->y.
  if (lc && (lc->inset_left || lc->inset_right || lc->inset_top || lc->inset_bottom)) {
    box.x += lc->inset_left;
    box.y += lc->inset_top;
    box.width -= (f32)lc->inset_left + lc->inset_right;
    box.height -= (f32)lc->inset_top + lc->inset_bottom;
  }
  TrellisFloatingConfig* fl = (TrellisFloatingConfig*)trellis_find_config(e, TRELLIS_CONFIG_FLOATING);
  if (fl) {
    box.x -= fl->expand_width;
    box.y -= fl->expand_height;
    box.width += 2 * fl->expand_width;
    box.height += 2 * fl->expand_height;
  }
  f32 scroll_x = 0, scroll_y = 0;
  TrellisScrollData* scroll = nullptr;
  TrellisClipConfig* clip = (TrellisClipConfig*)trellis_find_config(e, TRELLIS_CONFIG_CLIP);
  if (clip) {
    scroll = scroll_entry_of(c, e);
    // Without a scroll entry the clip config's child offset is not applied, and the children stay
    // where layout puts them.
    if (scroll) {
      scroll->box = box;
      scroll_x = clip->child_offset_x;
      scroll_y = clip->child_offset_y;
    }
  }
  trellis_element_clip_nodes(c, node, box);
  TrellisHashMapItem* item = trellis_hash_map_get(e->id);
  if (trellis_hash_map_found(item)) {
    item->clip_path_index = node->clip_path_index;
    item->box = box;
    // This stamp is what makes the pointer's clip test, and floating roots attached here, accept
    // clip_path_index.
    item->clip_generation = c->generation;
    trellis_hash_item_set_transforms(item, node);
    if (item->id_alias != 0) {
      TrellisHashMapItem* alias = trellis_hash_map_get(item->id_alias);
      if (trellis_hash_map_found(alias)) alias->box = box;
    }
  }
  trellis_element_open_commands(node, root, box);
  // The returned index goes to the children only; the element itself was recorded with its own
  // node's index above.
  u32 children_clip = trellis_rotated_clip_node(c, node, box);
  // The node stays on the stack, already marked visited, so its commands are still closed.
  if (trellis_element_is_text(e) || !lc) return;

  f32 content_w = 0, content_h = 0;
  f32 next_x = node->next_child_x, next_y = node->next_child_y;
  i32 n = e->child_count;
  if (lc->direction == TRELLIS_LEFT_TO_RIGHT) {
    for (i32 i = 0; i < n; i++) {
      TrellisLayoutElement* ch = child_at(c, e, i);
      content_w += ch->dimensions.width;
      content_h = maxf(content_h, ch->dimensions.height);
    }
    if (n >= 2) content_w += (f32)lc->child_gap * (f32)(n - 1);
    // Free space is put before the first child, all of it or half for align_x 2. Width 200,
    // padding 10 on both sides, children of 50 and 50 with a gap of 10 leave 70, so centring
    // starts at 10 + 35 = 45.
    if (lc->align_x != 0) {
      f32 extra = e->dimensions.width - lc->padding.left - lc->padding.right - content_w;
      if (lc->align_x == 2) extra /= 2;
      next_x += extra;
    }
  } else if (lc->direction == TRELLIS_TOP_TO_BOTTOM) {
    for (i32 i = 0; i < n; i++) {
      TrellisLayoutElement* ch = child_at(c, e, i);
      content_h += ch->dimensions.height;
      content_w = maxf(content_w, ch->dimensions.width);
    }
    if (n >= 2) content_h += (f32)lc->child_gap * (f32)(n - 1);
    if (lc->align_y != 0) {
      f32 extra = e->dimensions.height - lc->padding.top - lc->padding.bottom - content_h;
      if (lc->align_y == 2) extra /= 2;
      next_y += extra;
    }
  } else {
    for (i32 i = 0; i < n; i++) {
      TrellisLayoutElement* ch = child_at(c, e, i);
      content_w = maxf(content_w, ch->dimensions.width);
      content_h = maxf(content_h, ch->dimensions.height);
    }
  }
  if (scroll) {
    // The scroll update compares these with the box to find the limit and whether an axis scrolls
    // at all, so the padding has to be part of them.
    scroll->content_width = content_w + lc->padding.left + lc->padding.right;
    scroll->content_height = content_h + lc->padding.top + lc->padding.bottom;
  }

  // Children: the first child ends on top of the stack.
  i32 base = c->tree_nodes.length;
  // If the children do not all fit, none is placed. The test comes before the length grows, so the
  // stack stays consistent.
  if (base + n > c->tree_nodes.capacity || base + n > c->tree_visited.length) return;
  c->tree_nodes.length = base + n;
  f32 largest_baseline = 0;
  if (lc->direction == TRELLIS_LEFT_TO_RIGHT && lc->align_y == 3)
    for (i32 i = 0; i < n; i++) largest_baseline = maxf(largest_baseline, child_at(c, e, i)->baseline_offset);
  // re-read: the stack may not move, but keep the parent's fields in locals all the same
  f32 px = node->x, py = node->y, opacity = node->opacity, second = node->second;
  TrellisTransform world = node->world, hit = node->hit;
  for (i32 i = 0; i < n; i++) {
    TrellisLayoutElement* ch = child_at(c, e, i);
    f32 ox = next_x, oy = next_y;
    if (lc->direction == TRELLIS_WRAP_LEFT_TO_RIGHT) {
      ox = lc->padding.left + ch->row_offset_x;
      oy = lc->padding.top + ch->row_offset_y;
    } else if (lc->direction == TRELLIS_LEFT_TO_RIGHT) {
      oy = lc->padding.top;
      f32 free = e->dimensions.height - lc->padding.top - lc->padding.bottom - ch->dimensions.height;
      if (lc->align_y == 1) oy += free;
      else if (lc->align_y == 2) oy += free / 2;
      else if (lc->align_y == 3) {
        // Children move down to the deepest baseline: offsets 20 and 12 shift the second child by
        // 8. The shift is capped at the free height, and a child taller than the space is not
        // moved up.
        f32 shift = minf(largest_baseline - ch->baseline_offset, free);
        if (shift > 0) oy += shift;
      }
    } else {
      ox = lc->padding.left;
      f32 free = e->dimensions.width - lc->padding.left - lc->padding.right - ch->dimensions.width;
      if (lc->align_x == 1) ox += free;
      else if (lc->align_x == 2) ox += free / 2;
      // Directions other than row, wrap and column align each child on both axes from the same
      // corner, so the children overlap.
      if (lc->direction != TRELLIS_TOP_TO_BOTTOM) {
        oy = lc->padding.top;
        f32 vfree = e->dimensions.height - lc->padding.top - lc->padding.bottom - ch->dimensions.height;
        if (lc->align_y == 1) oy += vfree;
        else if (lc->align_y == 2) oy += vfree / 2;
      }
    }
    // Slots are filled from the back, so the first child is entered first and its commands come
    // before its siblings'.
    i32 child_slot = base + n - 1 - i;
    TrellisLayoutNode* cn = TRELLIS_GET(c->tree_nodes, TrellisLayoutNode, child_slot);
    memset(cn, 0, sizeof *cn);
    cn->element = ch;
    cn->x = px + ox + scroll_x;
    cn->y = py + oy + scroll_y;
    TrellisLayoutConfig* clc = ch->layout_config;
    cn->next_child_x = clc ? clc->padding.left : 0;
    cn->next_child_y = clc ? clc->padding.top : 0;
    // Factors multiply down the tree: 0.5 inside 0.5 gives 0.25.
    cn->opacity = factor_a(ch) * opacity;
    cn->second = factor_b(ch) * second;
    cn->clip_path_index = children_clip;
    // Needs cn->element, set above, because the transform is built from that element's size.
    set_node_transforms(cn, world, hit, cn->x, cn->y);
    ((u8*)c->tree_visited.records)[child_slot] = 0;
    // Only the main axis advances, and from ox, which leaves out the scroll offset that was added
    // to the child's final position.
    if (lc->direction == TRELLIS_LEFT_TO_RIGHT) next_x = ox + ch->dimensions.width + lc->child_gap;
    else if (lc->direction == TRELLIS_TOP_TO_BOTTOM) next_y = oy + ch->dimensions.height + lc->child_gap;
  }
}

// Needs the element sizes and the child index lists complete. The clip opened for a root is closed
// on both ways out of the loop body.
void trellis_position_elements() {
  TrellisContext* c = trellis_get_current_context();
  if (!c) return;
  for (i32 r = 0; r < c->tree_roots.length; r++) {
    TrellisTreeRoot* root = TRELLIS_GET(c->tree_roots, TrellisTreeRoot, r);
    TrellisLayoutElement* e = trellis_element_at(root->layout_element_index);
    TrellisHashMapItem* parent = trellis_hash_map_get(root->parent_id);
    TrellisBoundingBox pb = parent->box;
    trellis_root_open_clip(root);
    f32 x = 0, y = 0;
    TrellisFloatingConfig* fl = (TrellisFloatingConfig*)trellis_find_config(e, TRELLIS_CONFIG_FLOATING);
    if (fl) {
      f32 w = e->dimensions.width, h = e->dimensions.height;
      x = pb.x + attach_parent_offset(fl->attach_parent, pb.width);
      y = pb.y + attach_parent_offset_y(fl->attach_parent, pb.height);
      // Takes away the element's own attach point, so the two points meet: centre on centre (4 and
      // 4), a parent 100 wide at 0 and an element 40 wide give 50 - 20 = 30.
      if (fl->attach_element >= 0 && fl->attach_element <= 8) {
        x -= w * 0.5f * (f32)(fl->attach_element / 3);
        y -= h * 0.5f * (f32)(fl->attach_element % 3);
      }
      x += fl->offset_x;
      y += fl->offset_y;
    }
    TrellisTransform parent_world = trellis_transform_identity();
    const TrellisTransform& pw = parent->world_transform;
    // A matrix whose four m terms are zero is taken as not set, and identity is used instead of
    // collapsing the root to a point.
    if (pw.m00 != 0 || pw.m10 != 0 || pw.m01 != 0 || pw.m11 != 0) parent_world = pw;
    TrellisTransform parent_hit = trellis_transform_identity();
    if (parent->has_inverse && !parent->singular) {
      TrellisTransform back;
      // The entry holds only the inverse, so the forward hit transform comes from inverting it
      // again; if that fails, identity stays.
      if (trellis_transform_invert(parent->inverse_hit_transform, &back)) parent_hit = back;
    }
    // A clip index from another generation would point into a different node list, so it is
    // replaced by 0, no clip.
    u32 inherited_clip = parent->clip_generation == c->generation ? parent->clip_path_index : 0;
    if (fl && fl->viewport_fit == 1) {
      f32 ax, ay;
      // The mirror point for the viewport fit: mode 3 flips around the attach point with the
      // offset included, other modes around the parent's centre.
      if (fl->attach_mode == 3) {
        i32 hpos = fl->attach_parent / 3, vpos = fl->attach_parent % 3;
        ax = pb.x + pb.width * ((f32)hpos * 0.5f) + fl->offset_x;
        ay = pb.y + pb.height * ((f32)vpos * 0.5f) + fl->offset_y;
      } else {
        ax = pb.x + pb.width / 2;
        ay = pb.y + pb.height / 2;
      }
      // Only scale and shift of the parent's transform enter the fit; rotation and skew are not
      // considered.
      x = trellis_keep_in_viewport(x, e->dimensions.width, fl->expand_width, ax, parent_world.m00, parent_world.tx,
                                   c->layout_width);
      y = trellis_keep_in_viewport(y, e->dimensions.height, fl->expand_height, ay, parent_world.m11,
                                   parent_world.ty, c->layout_height);
    }
    if (c->tree_nodes.length >= c->tree_nodes.capacity || c->tree_visited.length < 1) {
      trellis_root_close_clip(root);
      continue;
    }
    c->tree_nodes.length = 0;
    TrellisLayoutNode* node = TRELLIS_ADD(c->tree_nodes, TrellisLayoutNode);
    memset(node, 0, sizeof *node);
    node->element = e;
    node->x = x;
    node->y = y;
    node->next_child_x = e->layout_config ? e->layout_config->padding.left : 0;
    node->next_child_y = e->layout_config ? e->layout_config->padding.top : 0;
    // A root has no parent node on the stack, so the inherited factors come from the root record.
    node->opacity = root->inherited_opacity * factor_a(e);
    node->second = root->inherited_second * factor_b(e);
    node->clip_path_index = inherited_clip;
    set_node_transforms(node, parent_world, parent_hit, x, y);
    u8* visited = (u8*)c->tree_visited.records;
    visited[0] = 0;
    // An unvisited top is entered, which may push children above it; when it is on top again its
    // whole subtree is done and it can be closed.
    while (c->tree_nodes.length > 0) {
      i32 slot = c->tree_nodes.length - 1;
      if (!visited[slot]) {
        visited[slot] = 1;
        enter_element(c, slot, root);
        continue;
      }
      trellis_element_close_commands(TRELLIS_GET(c->tree_nodes, TrellisLayoutNode, slot));
      c->tree_nodes.length--;
    }
    trellis_root_close_clip(root);
  }
}
