// The final layout pass: sizing along both axes, heights after text wrapping, baselines, rows of
// wrapping containers, the z order of the tree roots, and the end of a layout.
#include <string.h>

#include "engine/ui/layout/trellis.h"
#include "lib/scalar.h"

static const char* const MSG_COMMANDS_FULL =
    "Trellis ran out of capacity while attempting to create render commands. This is usually caused by a large amount "
    "of wrapping text elements while close to the max element capacity. Try using Trellis_SetMaxElementCount() with a "
    "higher value.";
// An array rather than a pointer, so that sizeof in trellis_end_layout yields the length of the
// text plus its terminator.
static const char MSG_ELEMENTS_EXCEEDED[] = "Trellis Error: Layout elements exceeded Trellis__maxElementCount";

// Tolerance for float sizes: the resize loops stop once the remaining space is within it, and
// sizes closer together than this count as one group.
static const f32 EPS = 0.01f;

static TrellisContext* ctx() { return trellis_get_current_context(); }
static bool equal(f32 a, f32 b) { return a - b < EPS && a - b > -EPS; }

// children_start is an offset into the shared child_indices array, whose entries are element
// indices. Nothing is checked here, so i must stay below child_count.
static TrellisLayoutElement* child_of(TrellisContext* c, TrellisLayoutElement* e, i32 i) {
  return trellis_element_at(trellis_int_get(&c->child_indices, e->children_start + i));
}

// Returns a pointer so that callers can write the size in place; x selects width, otherwise
// height.
static f32* size_of(TrellisLayoutElement* e, bool x) { return x ? &e->dimensions.width : &e->dimensions.height; }
static f32 min_of(TrellisLayoutElement* e, bool x) { return x ? e->min_dimensions.width : e->min_dimensions.height; }
static TrellisSizingAxis* sizing_of(TrellisLayoutElement* e, bool x) {
  return x ? &e->layout_config->width : &e->layout_config->height;
}

static TrellisTextConfig* text_config_of(TrellisLayoutElement* e) {
  return (TrellisTextConfig*)trellis_find_config(e, TRELLIS_CONFIG_TEXT);
}

// Text in any other wrap mode keeps its measured size, because it never enters the resizable list.
// The answer is the same for both axes.
static bool text_resizable(TrellisLayoutElement* e) {
  TrellisTextConfig* t = text_config_of(e);
  if (!t) return false;
  i32 m = t->wrap_mode;
  return m == TRELLIS_WRAP_WORDS || m == TRELLIS_WRAP_ELLIPSIS_END || m == TRELLIS_WRAP_ELLIPSIS_START ||
         m == TRELLIS_WRAP_BREAK_WORDS;
}

// The clip config clips this axis and scrolling is allowed on it.
static bool clips_axis(TrellisLayoutElement* e, bool x) {
  TrellisClipConfig* cc = (TrellisClipConfig*)trellis_find_config(e, TRELLIS_CONFIG_CLIP);
  if (!cc) return false;
  return x ? (cc->horizontal && !cc->horizontal_no_scroll) : (cc->vertical && !cc->vertical_no_scroll);
}

// Hands out free space by raising the smallest children first. With widths 30 and 50 and 60 free,
// the first round lifts 30 to 50, leaving 40, and the second adds 20 to both, giving 70 and 70.
static void grow_loop(TrellisContext* c, TrellisArrayHeader* list, f32 free, bool x) {
  while (free > EPS && list->length > 0) {
    f32 smallest = TRELLIS_MAX_FLOAT, second = TRELLIS_MAX_FLOAT, step = free;
    for (i32 i = 0; i < list->length; i++) {
      f32 s = *size_of(trellis_element_at(trellis_int_get(list, i)), x);
      if (equal(s, smallest)) continue;
      if (s < smallest) {
        second = smallest;
        smallest = s;
      }
      if (s > smallest) {
        second = minf(s, second);
        step = second - smallest;
      }
    }
    // Dividing by the whole list, even when fewer children are at the smallest size, keeps one
    // round from spending more than the free space.
    step = minf(step, free / (f32)list->length);
    for (i32 i = 0; i < list->length; i++) {
      TrellisLayoutElement* ch = trellis_element_at(trellis_int_get(list, i));
      f32* s = size_of(ch, x);
      if (!equal(*s, smallest)) continue;
      f32 previous = *s;
      *s += step;
      bool remove = false;
      f32 max = sizing_of(ch, x)->max;
      if (*s >= max) {
        *s = max;
        remove = true;
      }
      // Charges only the growth really applied, so what a child capped at its maximum could not
      // take is left for the others.
      free -= *s - previous;
      if (remove) {
        // Swapback moves the last entry into slot i, so i steps back to visit that entry too.
        // Without a removal at the maximum, a full child would keep the loop from ending.
        trellis_int_remove_swapback(list, i);
        i--;
      }
    }
    (void)c;
  }
}

// The mirror of grow_loop for a negative free: the largest children give way first. With 100 and
// 60 and free at -60, the rounds give 70 and 60, then 60 and 60, then 50 and 50. Children that
// reach their minimum leave the list, so the result can still overflow.
static void shrink_loop(TrellisArrayHeader* list, f32 free, bool x) {
  while (free < -EPS && list->length > 0) {
    f32 largest = 0, second = 0, step = free;
    for (i32 i = 0; i < list->length; i++) {
      f32 s = *size_of(trellis_element_at(trellis_int_get(list, i)), x);
      if (equal(s, largest)) continue;
      if (s > largest) {
        second = largest;
        largest = s;
      }
      if (s < largest) {
        second = maxf(s, second);
        step = second - largest;
      }
    }
    // Both values are negative, so maxf picks the smaller reduction.
    step = maxf(step, free / (f32)list->length);
    for (i32 i = 0; i < list->length; i++) {
      TrellisLayoutElement* ch = trellis_element_at(trellis_int_get(list, i));
      f32* s = size_of(ch, x);
      if (!equal(*s, largest)) continue;
      f32 previous = *s;
      *s += step;
      bool remove = false;
      f32 minimum = min_of(ch, x);
      if (*s <= minimum) {
        *s = minimum;
        remove = true;
      }
      free -= *s - previous;
      if (remove) {
        trellis_int_remove_swapback(list, i);
        i--;
      }
    }
  }
}

// Sizes one axis, tree by tree, from each root down. Run it for widths before heights, since text
// wrapping between the two passes needs final widths. It overwrites both scratch arrays, so no
// element may still be open.
void trellis_size_along_axis(bool x) {
  TrellisContext* c = ctx();
  // The breadth-first list and the resizable list reuse arrays no longer needed once every element
  // has closed.
  TrellisArrayHeader* bfs = &c->reusable_indices;
  TrellisArrayHeader* resizable = &c->open_clip_stack;
  for (i32 r = 0; r < c->tree_roots.length; r++) {
    TrellisTreeRoot* root = TRELLIS_GET(c->tree_roots, TrellisTreeRoot, r);
    bfs->length = 0;
    trellis_int_add(bfs, root->layout_element_index);
    TrellisLayoutElement* re = trellis_element_at(root->layout_element_index);
    if (!re->layout_config) continue;

    // Marks axes whose size came from a fraction. There min holds that fraction, not a length, so
    // the clamp to min and max below must be skipped.
    bool percent_from_parent[2] = {false, false};
    TrellisFloatingConfig* fc = (TrellisFloatingConfig*)trellis_find_config(re, TRELLIS_CONFIG_FLOATING);
    if (fc) {
      TrellisHashMapItem* parent = trellis_hash_map_get(fc->parent_id);
      if (trellis_hash_map_found(parent) && parent->layout_element) {
        TrellisLayoutElement* pe = parent->layout_element;
        // Both axes are resolved on every call, whichever one x selects, from the current size of
        // the element the root is attached to.
        for (u32 a = 0; a < 2; a++) {
          bool ax = a == 0;
          TrellisSizingAxis* s = sizing_of(re, ax);
          if (s->type == TRELLIS_SIZING_GROW) {
            *size_of(re, ax) = *size_of(pe, ax);
          } else if (s->type == TRELLIS_SIZING_PERCENT) {
            // A floating root sized by percent takes its fraction of the element it is attached to.
            *size_of(re, ax) = *size_of(pe, ax) * s->min;
            percent_from_parent[a] = true;
          }
        }
      }
    }
    TrellisLayoutConfig* rl = re->layout_config;
    if (!percent_from_parent[0])
      re->dimensions.width = minf(maxf(re->dimensions.width, rl->width.min), rl->width.max);
    if (!percent_from_parent[1])
      re->dimensions.height = minf(maxf(re->dimensions.height, rl->height.min), rl->height.max);

    // The list grows while it is walked: children are appended behind their parent, so a parent's
    // size is settled before it is divided among its children.
    for (i32 b = 0; b < bfs->length; b++) {
      TrellisLayoutElement* p = trellis_element_at(trellis_int_get(bfs, b));
      TrellisLayoutConfig* pl = p->layout_config;
      f32 parent_size = *size_of(p, x);
      f32 padding = x ? pl->padding.left + pl->padding.right : pl->padding.top + pl->padding.bottom;
      bool along = x ? (pl->direction == TRELLIS_LEFT_TO_RIGHT || pl->direction == TRELLIS_WRAP_LEFT_TO_RIGHT)
                     : pl->direction == TRELLIS_TOP_TO_BOTTOM;
      // inner gathers the space the children use, while fixed_extent gathers padding and gaps,
      // which are taken off before percentages apply. Across the layout direction, inner is the
      // largest child instead of a sum.
      f32 inner = 0, fixed_extent = padding;
      i32 grow_count = 0;
      resizable->length = 0;
      for (i32 i = 0; i < p->child_count; i++) {
        i32 ci = trellis_int_get(&c->child_indices, p->children_start + i);
        TrellisLayoutElement* ch = trellis_element_at(ci);
        bool text = trellis_element_is_text(ch);
        // Leaves and text are sized by their parent's turn and have nothing to distribute, so they
        // are not queued.
        if (!text && ch->child_count > 0) trellis_int_add(bfs, ci);
        TrellisSizingAxis* s = sizing_of(ch, x);
        bool res = text ? text_resizable(ch) : (s->type != TRELLIS_SIZING_PERCENT && s->type != TRELLIS_SIZING_FIXED);
        if (res) trellis_int_add(resizable, ci);
        if (along) {
          // The size a percent child holds now is stale; its new size is added to inner once it
          // has been computed below.
          if (s->type != TRELLIS_SIZING_PERCENT || text) inner += *size_of(ch, x);
          if (!text && s->type == TRELLIS_SIZING_GROW) grow_count++;
          if (i > 0) {
            inner += pl->child_gap;
            fixed_extent += pl->child_gap;
          }
        } else {
          inner = maxf(*size_of(ch, x), inner);
        }
      }
      for (i32 i = 0; i < p->child_count; i++) {
        TrellisLayoutElement* ch = child_of(c, p, i);
        if (trellis_element_is_text(ch)) continue;
        TrellisSizingAxis* s = sizing_of(ch, x);
        // Percent children share what is left after padding and gaps. With a parent of 400,
        // padding of 20 in total and two gaps of 10, the base is 360, so a fraction of 0.5 gives
        // 180.
        if (s->type != TRELLIS_SIZING_PERCENT) continue;
        *size_of(ch, x) = (parent_size - fixed_extent) * s->min;
        if (along) inner += *size_of(ch, x);
        trellis_update_aspect_ratio(ch);
      }
      if (along) {
        f32 free = parent_size - padding - inner;
        // Overflow in a wrapping container is solved by starting new rows, not by shrinking. Only
        // a child wider than a full row is narrowed: in 300 of inner width, 350 becomes 300 while
        // two children of 200 keep their size.
        if (free < 0 && x && pl->direction == TRELLIS_WRAP_LEFT_TO_RIGHT) {
          f32 inner_width = parent_size - padding;
          for (i32 i = 0; i < resizable->length; i++) {
            TrellisLayoutElement* ch = trellis_element_at(trellis_int_get(resizable, i));
            if (ch->dimensions.width > inner_width) ch->dimensions.width = maxf(ch->min_dimensions.width, inner_width);
          }
        } else if (free < 0) {
          // A scrollable axis lets its content overflow, so the children keep their sizes.
          if (!clips_axis(p, x)) shrink_loop(resizable, free, x);
        } else if (free > 0 && grow_count > 0) {
          // The list also holds text and fit children, which may shrink but must not take spare
          // space, so they are dropped before growing.
          for (i32 i = 0; i < resizable->length; i++) {
            TrellisLayoutElement* ch = trellis_element_at(trellis_int_get(resizable, i));
            if (trellis_element_is_text(ch) || sizing_of(ch, x)->type != TRELLIS_SIZING_GROW) {
              trellis_int_remove_swapback(resizable, i);
              i--;
            }
          }
          grow_loop(c, resizable, free, x);
        }
      } else {
        // Across the layout direction each child is fitted on its own. On a scrollable axis the
        // limit rises to the largest child, so content bigger than the container is not cut down.
        f32 limit = parent_size - padding;
        if (clips_axis(p, x)) limit = maxf(limit, inner);
        for (i32 i = 0; i < resizable->length; i++) {
          TrellisLayoutElement* ch = trellis_element_at(trellis_int_get(resizable, i));
          f32* s = size_of(ch, x);
          // Only grow children are stretched to the limit; others are merely cut to it. The
          // minimum is applied last, so it wins over the limit.
          if (!trellis_element_is_text(ch) && sizing_of(ch, x)->type == TRELLIS_SIZING_GROW)
            *s = minf(sizing_of(ch, x)->max, limit);
          *s = maxf(min_of(ch, x), minf(*s, limit));
        }
      }
    }
  }
  bfs->length = 0;
  resizable->length = 0;
}

// ---- rows of wrapping containers ----------------------------------------------------------------

static void close_row(TrellisContext* c, TrellisLayoutElement* e, i32 row_start, i32 row_end, f32* y,
                      f32* row_height, f32* x, bool final) {
  // Aligns children row_start up to but not including row_end, once the row's height is known.
  // With align_y 0 they stay at the top of the row.
  TrellisLayoutConfig* lc = e->layout_config;
  f32 a = 0, dsc = 0;
  // Baseline alignment can need more than the tallest child. Heights 20 and 24 with baselines 16
  // and 10 give 16 above and 14 below, so the row becomes 30 and the second child moves down by 6.
  if (lc->align_y == 3) {
    for (i32 i = row_start; i < row_end; i++) {
      TrellisLayoutElement* ch = child_of(c, e, i);
      a = maxf(a, ch->baseline_offset);
      dsc = maxf(dsc, ch->dimensions.height - ch->baseline_offset);
    }
    *row_height = maxf(*row_height, a + dsc);
  }
  if (lc->align_y != 0) {
    for (i32 i = row_start; i < row_end; i++) {
      TrellisLayoutElement* ch = child_of(c, e, i);
      f32 offset = 0;
      if (lc->align_y == 1)
        offset = *row_height - ch->dimensions.height;
      else if (lc->align_y == 2)
        offset = (*row_height - ch->dimensions.height) * 0.5f;
      else if (lc->align_y == 3)
        offset = a - ch->baseline_offset;
      // Adds to the row's top, which trellis_wrap_rows has already stored here.
      ch->row_offset_y += maxf(offset, 0);
    }
  }
  // After the last row, y and row_height are kept, because the caller adds them to get the total
  // height.
  if (!final) {
    *y += (f32)lc->child_gap + *row_height;
    *x = 0;
    *row_height = 0;
  }
}

// Splits the children into rows and stores offsets that exclude the container's padding. Offsets
// are assigned afresh, so it can run again after child sizes change.
void trellis_wrap_rows(TrellisLayoutElement* e) {
  TrellisContext* c = ctx();
  TrellisLayoutConfig* lc = e->layout_config;
  f32 inner_width = e->dimensions.width - lc->padding.left - lc->padding.right;
  f32 x = 0, y = 0, row_height = 0;
  i32 row_start = 0;
  for (i32 i = 0; i < e->child_count; i++) {
    TrellisLayoutElement* ch = child_of(c, e, i);
    // Requiring x > 0 lets a child wider than the container occupy a row without an empty one
    // before it. With inner width 300 and gap 10, widths 140 and 140 end at 290 and fit; a
    // following 50 would start at 300 and wraps.
    if (x > 0 && x + ch->dimensions.width > inner_width) {
      close_row(c, e, row_start, i, &y, &row_height, &x, false);
      row_start = i;
    }
    ch->row_offset_x = x;
    ch->row_offset_y = y;
    row_height = maxf(ch->dimensions.height, row_height);
    x += ch->dimensions.width + lc->child_gap;
  }
  close_row(c, e, row_start, e->child_count, &y, &row_height, &x, true);
  // Other sizing types keep their height even if the rows need more or less.
  if (lc->height.type == TRELLIS_SIZING_FIT)
    e->dimensions.height = maxf(lc->height.min, lc->padding.top + lc->padding.bottom + y + row_height);
}

// ---- passes -------------------------------------------------------------------------------------

static void baselines(TrellisContext* c) {
  // Walks backwards because a container's baseline depends on its children's, which relies on
  // children having higher indices than their parent. Text is skipped and keeps the baseline it
  // already has.
  for (i32 i = c->elements.length - 1; i >= 0; i--) {
    TrellisLayoutElement* e = trellis_element_at(i);
    if (trellis_element_is_text(e) || !e->layout_config) continue;
    // Without a child that has a positive baseline, the bottom edge serves. Otherwise the first
    // such child decides: top padding 8 and child baseline 12 give 20.
    f32 baseline = e->dimensions.height;
    for (i32 k = 0; k < e->child_count; k++) {
      TrellisLayoutElement* ch = child_of(c, e, k);
      if (ch->baseline_offset > 0) {
        baseline = e->layout_config->padding.top + ch->baseline_offset;
        break;
      }
    }
    e->baseline_offset = baseline;
  }
}

// Makes room for children shifted onto a common baseline. Heights 20 and 24 with baselines 16 and
// 10 need 30 plus padding. It only raises the height, up to the maximum.
static void baseline_fit_heights(TrellisContext* c) {
  for (i32 i = 0; i < c->elements.length; i++) {
    TrellisLayoutElement* e = trellis_element_at(i);
    if (trellis_element_is_text(e) || !e->layout_config) continue;
    TrellisLayoutConfig* lc = e->layout_config;
    if (lc->align_y != 3 || lc->height.type != TRELLIS_SIZING_FIT) continue;
    f32 a = 0, d = 0;
    for (i32 k = 0; k < e->child_count; k++) a = maxf(a, child_of(c, e, k)->baseline_offset);
    for (i32 k = 0; k < e->child_count; k++) {
      TrellisLayoutElement* ch = child_of(c, e, k);
      d = maxf(d, a - ch->baseline_offset + ch->dimensions.height);
    }
    f32 needed = lc->padding.top + lc->padding.bottom + d;
    if (needed > e->dimensions.height) e->dimensions.height = minf(lc->height.max, needed);
  }
}

// The ratio is width over height, so width 300 at ratio 2 gives height 150. This needs final
// widths. Lowering the maximum as well stops the height pass from stretching a grow element beyond
// its ratio.
static void aspect_heights(TrellisContext* c) {
  for (i32 i = 0; i < c->aspect_elements.length; i++) {
    TrellisLayoutElement* e = trellis_element_at(trellis_int_get(&c->aspect_elements, i));
    f32* ratio = (f32*)trellis_find_config(e, TRELLIS_CONFIG_ASPECT);
    if (!ratio || *ratio == 0) continue;
    e->dimensions.height = e->dimensions.width / *ratio;
    e->layout_config->height.max = e->dimensions.height;
  }
}

// The height pass may have changed a height after aspect_heights set it, so the width is derived
// again from the final height.
static void aspect_widths(TrellisContext* c) {
  for (i32 i = 0; i < c->aspect_elements.length; i++) {
    TrellisLayoutElement* e = trellis_element_at(trellis_int_get(&c->aspect_elements, i));
    f32* ratio = (f32*)trellis_find_config(e, TRELLIS_CONFIG_ASPECT);
    if (!ratio) continue;
    e->dimensions.width = e->dimensions.height * *ratio;
  }
}

// Pushes onto the traversal stack and clears the matching visited flag, since slots are reused and
// may hold an old mark. When either array is full the element is skipped, and its subtree is not
// walked.
static void push_node(TrellisContext* c, TrellisLayoutElement* e) {
  if (c->tree_nodes.length >= c->tree_nodes.capacity || c->tree_nodes.length >= c->tree_visited.length) return;
  i32 slot = c->tree_nodes.length;
  TrellisLayoutNode* n = TRELLIS_ADD(c->tree_nodes, TrellisLayoutNode);
  n->element = e;
  ((u8*)c->tree_visited.records)[slot] = 0;
}

// Carries changed heights, such as those of wrapped text, from the leaves up to the roots, using
// an explicit stack instead of recursion.
static void propagate_heights(TrellisContext* c) {
  c->tree_nodes.length = 0;
  for (i32 r = 0; r < c->tree_roots.length; r++)
    push_node(c, trellis_element_at(TRELLIS_GET(c->tree_roots, TrellisTreeRoot, r)->layout_element_index));
  u8* visited = (u8*)c->tree_visited.records;
  while (c->tree_nodes.length > 0) {
    i32 slot = c->tree_nodes.length - 1;
    TrellisLayoutElement* e = TRELLIS_GET(c->tree_nodes, TrellisLayoutNode, slot)->element;
    TrellisLayoutConfig* lc = e->layout_config;
    // On the first visit a container stays on the stack beneath its children; when it surfaces
    // again, their heights are done and its own can be computed.
    if (!visited[slot]) {
      visited[slot] = 1;
      if (trellis_element_is_text(e) || e->child_count == 0) {
        if (!trellis_element_is_text(e) && lc && lc->direction == TRELLIS_WRAP_LEFT_TO_RIGHT) trellis_wrap_rows(e);
        c->tree_nodes.length--;
      } else {
        for (i32 i = 0; i < e->child_count; i++) push_node(c, child_of(c, e, i));
      }
      continue;
    }
    c->tree_nodes.length--;
    if (!lc) continue;
    if (lc->direction == TRELLIS_WRAP_LEFT_TO_RIGHT) trellis_wrap_rows(e);
    f32 tb = lc->padding.top + lc->padding.bottom;
    // A column is recomputed from its children, so it may also get shorter. Heights 40 and 60, a
    // gap of 5 and padding of 20 in total give 125, before the limits.
    if (lc->direction == TRELLIS_TOP_TO_BOTTOM) {
      f32 sum = 0;
      for (i32 i = 0; i < e->child_count; i++) sum += child_of(c, e, i)->dimensions.height;
      f32 gaps = e->child_count >= 2 ? (f32)lc->child_gap * (f32)(e->child_count - 1) : 0;
      e->dimensions.height = minf(lc->height.max, maxf(tb + sum + gaps, lc->height.min));
    } else if (lc->direction == TRELLIS_LEFT_TO_RIGHT || lc->direction == TRELLIS_OVERLAY ||
               lc->direction == TRELLIS_WRAP_LEFT_TO_RIGHT) {
      // Here the current height counts too, so room added by baseline_fit_heights or by several
      // wrapped rows is not lost to a single child's height.
      for (i32 i = 0; i < e->child_count; i++) {
        f32 needed = lc->padding.top + child_of(c, e, i)->dimensions.height + lc->padding.bottom;
        e->dimensions.height = minf(lc->height.max, maxf(lc->height.min, maxf(e->dimensions.height, needed)));
      }
    }
  }
}

// Sorts the roots by ascending z_index. The strict comparison leaves roots with equal z_index in
// their existing order.
static void sort_roots(TrellisContext* c) {
  TrellisTreeRoot* roots = (TrellisTreeRoot*)c->tree_roots.records;
  for (i32 limit = c->tree_roots.length - 1; limit >= 1; limit--) {
    for (i32 i = 0; i < limit; i++) {
      if (roots[i + 1].z_index < roots[i].z_index) {
        TrellisTreeRoot t = roots[i];
        roots[i] = roots[i + 1];
        roots[i + 1] = t;
      }
    }
  }
}

// The order of passes matters: widths decide text wrapping, wrapping decides heights, and heights
// must travel up the trees before the vertical pass divides them.
void trellis_final_layout() {
  TrellisContext* c = ctx();
  trellis_size_along_axis(true);
  // The flag is raised only while text is wrapped, then put back to its earlier value rather than
  // simply cleared.
  u8 saved = c->measuring;
  c->measuring = 1;
  trellis_wrap_text_elements();
  c->measuring = saved;
  baselines(c);
  baseline_fit_heights(c);
  aspect_heights(c);
  propagate_heights(c);
  trellis_size_along_axis(false);
  aspect_widths(c);
  sort_roots(c);
  c->render_commands.length = 0;
  trellis_position_elements();
}

// ---- commands and the end of a layout -------------------------------------------------------------

void trellis_add_render_command(TrellisRenderCommand command) {
  // One slot of the capacity stays unused: a capacity of 4 accepts 3 commands. Further commands
  // are dropped, and the flag limits the error report to one until it is reset.
  TrellisContext* c = ctx();
  if (c->render_commands.length < c->render_commands.capacity - 1) {
    ((TrellisRenderCommand*)c->render_commands.records)[c->render_commands.length++] = command;
    return;
  }
  if (!c->flags.render_commands_exceeded) {
    c->flags.render_commands_exceeded = 1;
    trellis_report(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED, MSG_COMMANDS_FULL);
  }
}

// Returns a copy of the array header whose records still belong to the context, so a later layout
// overwrites them. Without a current context the result is empty.
TrellisArrayHeader trellis_end_layout() {
  TrellisContext* c = ctx();
  TrellisArrayHeader none = {0, 0, nullptr};
  if (!c) return none;
  // Has to come before the layout, which reuses the open clip stack as scratch space.
  trellis_element_close();
  if (c->flags.elements_exceeded) {
    trellis_report(TRELLIS_ERROR_ELEMENTS_CAPACITY_EXCEEDED, MSG_ELEMENTS_EXCEEDED);
    // Discards earlier commands so that the error text is the sole result.
    c->render_commands.length = 0;
    TrellisRenderCommand cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.box.x = c->layout_width / 2 - 236;
    cmd.box.y = c->layout_height / 2;
    // The whole message, not a prefix of it.
    cmd.data.text.slice.length = (i32)(sizeof MSG_ELEMENTS_EXCEEDED - 1);
    // The text has static storage, so the returned command can point to it without a copy.
    cmd.data.text.slice.chars = MSG_ELEMENTS_EXCEEDED;
    cmd.data.text.slice.base_chars = MSG_ELEMENTS_EXCEEDED;
    cmd.data.text.color = {255, 0, 0, 255};
    cmd.data.text.font_size = 16;
    // Everything was zeroed above, so opacity and the transform's diagonal must be set to 1, or
    // the text would be transparent and scaled to nothing.
    cmd.opacity = 1;
    cmd.second = 1;
    cmd.transform.m00 = 1;
    cmd.transform.m11 = 1;
    cmd.type = TRELLIS_RENDER_TEXT;
    trellis_add_render_command(cmd);
  } else {
    trellis_final_layout();
  }
  return c->render_commands;
}
