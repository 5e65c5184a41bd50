// Render commands of the positioning walk: clip brackets, backgrounds, images, custom elements,
// text lines and borders, in drawing order.
#include <string.h>

#include "engine/ui/layout/trellis.h"

// Turns laid-out elements into render commands. An element's open function has to run before its
// children are walked and its close function after them, while the two root functions bracket a
// whole tree, so that clip starts and ends nest. Commands begin as a zeroed record, take their
// shared fields from the layout node or the tree root, and go out through
// trellis_add_render_command. Where one element gives several commands, their ids mix the element
// id with a small offset, which keeps them stable while the id, child count and line order stay
// the same.
u32 trellis_command_id(u32 offset, u32 seed) { return trellis_mix_number(seed + offset + 48u); }

static TrellisRenderCommand zeroed() {
  TrellisRenderCommand c;
  memset(&c, 0, sizeof c);
  return c;
}

// The edges are inclusive, so a box that merely touches the layout area still counts: with a
// layout width of 800, x = 800 passes and x = 801 fails.
static bool visible(TrellisContext* c, const TrellisBoundingBox& b) {
  return !(b.x > c->layout_width || b.y > c->layout_height || b.x + b.width < 0 || b.y + b.height < 0);
}

// A field that is not copied here, such as z_index or user_data, stays 0 or null unless the caller
// sets it afterwards.
static TrellisRenderCommand from_node(const TrellisLayoutNode* node, TrellisBoundingBox box, i32 type, u32 id) {
  TrellisRenderCommand r = zeroed();
  r.box = box;
  r.id = id;
  r.opacity = node->opacity;
  r.second = node->second;
  r.transform = node->world;
  r.clip_path_index = node->clip_path_index;
  r.type = type;
  return r;
}

void trellis_root_open_clip(const TrellisTreeRoot* root) {
  if (root->clip_element_id == 0) return;
  TrellisLayoutElement* e = trellis_element_at(root->layout_element_index);
  TrellisRenderCommand r = zeroed();
  r.box = trellis_visible_clip_rect(root->clip_element_id);
  r.id = trellis_command_id((u32)e->child_count + 10u, e->id);
  r.z_index = root->z_index;
  r.opacity = root->inherited_opacity;
  r.second = root->inherited_second;
  r.transform = trellis_transform_identity();
  r.type = TRELLIS_RENDER_CLIP_START;
  // a root is cut on both axes by the visible box of the element that clips it
  r.data.clip.horizontal = 1;
  r.data.clip.vertical = 1;
  trellis_add_render_command(r);
}

void trellis_root_close_clip(const TrellisTreeRoot* root) {
  if (root->clip_element_id == 0) return;
  TrellisLayoutElement* e = trellis_element_at(root->layout_element_index);
  TrellisRenderCommand r = zeroed();
  r.id = trellis_command_id((u32)e->child_count + 11u, e->id);
  r.transform = trellis_transform_identity();
  r.type = TRELLIS_RENDER_CLIP_END;
  trellis_add_render_command(r);
}

static void text_lines(TrellisContext* c, const TrellisLayoutNode* node, const TrellisTreeRoot* root,
                       TrellisBoundingBox box, TrellisTextConfig* tc) {
  TrellisLayoutElement* e = node->element;
  TrellisTextElementData* td = TRELLIS_GET(c->text_data, TrellisTextElementData, e->text_data);
  f32 natural = td->preferred.height;
  f32 final_height = tc->line_height > 0 ? tc->line_height : natural;
  // Half of the extra line height goes above the text. With a natural height of 16 and a
  // line_height of 24, the first line sits at 4 and the second at 28; a line_height below the
  // natural height makes y negative.
  f32 y = (final_height - natural) / 2;
  for (i32 k = 0; k < td->line_count; k++) {
    TrellisWrappedLine* line = TRELLIS_GET(c->wrapped_lines, TrellisWrappedLine, td->first_line + k);
    if (line->line.length == 0) {
      // An empty line draws nothing but still takes its height, or the lines after it would move
      // up.
      y += final_height;
      continue;
    }
    f32 x = 0;
    if (tc->alignment == 2) x = box.width - line->dimensions.width;
    else if (tc->alignment == 1) x = (box.width - line->dimensions.width) / 2;
    TrellisBoundingBox lb = {box.x + x, box.y + y, line->dimensions.width, line->dimensions.height};
    TrellisRenderCommand r = from_node(node, lb, TRELLIS_RENDER_TEXT, trellis_command_id((u32)k, e->id));
    r.z_index = root->z_index;
    TrellisTextData& t = r.data.text;
    t.slice.length = line->line.length;
    t.slice.chars = line->line.chars;
    t.slice.base_chars = td->text.chars;
    t.color = tc->color;
    t.font_id = tc->font_id;
    t.font_size = tc->font_size;
    t.letter_spacing = tc->letter_spacing;
    t.line_height = tc->line_height;
    t.truncated = line->truncated;
    t.truncated_at_start = line->truncated_at_start;
    memcpy(t.effect, tc->effect, sizeof t.effect);
    t.padding = tc->padding;
    t.element_box = box;
    t.baseline = td->preferred.baseline;
    r.user_data = tc->user_data;
    trellis_add_render_command(r);
    y += final_height;
    // Lines run downwards, so once the next one would start below the layout, the rest would too
    // and can be left out.
    if (box.y + y > c->layout_height) break;
  }
}

void trellis_element_open_commands(const TrellisLayoutNode* node, const TrellisTreeRoot* root,
                                   TrellisBoundingBox box) {
  TrellisContext* c = trellis_get_current_context();
  TrellisLayoutElement* e = node->element;
  i32 n = e->config_count < 8 ? e->config_count : 8;
  i32 order[8];
  for (i32 i = 0; i < n; i++) order[i] = i;
  // A bubble sort that moves a clip to the front and a border to the back and keeps the rest in
  // their stored order. Shared, image, clip, border becomes clip, shared, image, border. The clip
  // start has to come first so that the element's own image is cut as well.
  for (i32 limit = n - 1; limit >= 1; limit--) {
    for (i32 i = 0; i < limit; i++) {
      if (e->configs[order[i + 1]].type == TRELLIS_CONFIG_CLIP || e->configs[order[i]].type == TRELLIS_CONFIG_BORDER) {
        i32 t = order[i];
        order[i] = order[i + 1];
        order[i + 1] = t;
      }
    }
  }
  TrellisSharedConfig none;
  memset(&none, 0, sizeof none);
  TrellisSharedConfig* found = (TrellisSharedConfig*)trellis_find_config(e, TRELLIS_CONFIG_SHARED);
  TrellisSharedConfig* shared = found ? found : &none;
  bool background = found && shared->background.a > 0;
  bool seen = visible(c, box);
  for (i32 k = 0; k < n; k++) {
    TrellisElementConfig* cfg = &e->configs[order[k]];
    switch (cfg->type) {
      case TRELLIS_CONFIG_CLIP: {
        TrellisClipConfig* clip = (TrellisClipConfig*)cfg->config;
        // Emitted even when the box is out of view, because the close function emits the clip end
        // for any element with a clip config and the two must pair up.
        TrellisRenderCommand r = from_node(node, box, TRELLIS_RENDER_CLIP_START, e->id);
        r.data.clip.horizontal = clip->horizontal;
        r.data.clip.vertical = clip->vertical;
        r.user_data = shared->user_data;
        trellis_add_render_command(r);
        break;
      }
      case TRELLIS_CONFIG_IMAGE:
      case TRELLIS_CONFIG_CUSTOM: {
        // An image or custom command carries the background colour itself, so the separate
        // rectangle is dropped, also when the element is out of view.
        background = false;
        if (!seen) break;
        i32 type = cfg->type == TRELLIS_CONFIG_IMAGE ? TRELLIS_RENDER_IMAGE : TRELLIS_RENDER_CUSTOM;
        TrellisRenderCommand r = from_node(node, box, type, e->id);
        r.data.image.color = shared->background;
        r.data.image.radii = shared->radii;
        r.data.image.data = *(void**)cfg->config;
        r.user_data = shared->user_data;
        trellis_add_render_command(r);
        break;
      }
      case TRELLIS_CONFIG_TEXT:
        if (seen && trellis_element_is_text(e)) text_lines(c, node, root, box, (TrellisTextConfig*)cfg->config);
        break;
      default:
        break;
    }
  }
  if (background) {
    TrellisRenderCommand r = from_node(node, box, TRELLIS_RENDER_RECTANGLE, e->id);
    r.z_index = root->z_index;
    r.data.rectangle.color = shared->background;
    r.data.rectangle.radii = shared->radii;
    r.user_data = shared->user_data;
    trellis_add_render_command(r);
  }
}

// Searches by element pointer, which works because declaring a clipping element refreshes the
// pointer in its entry. Null means that no entry was kept for the element.
static TrellisScrollData* scroll_entry(TrellisContext* c, TrellisLayoutElement* e) {
  TrellisScrollData* data = (TrellisScrollData*)c->scroll_data.records;
  for (i32 i = 0; i < c->scroll_data.length; i++)
    if (data[i].layout_element == e) return &data[i];
  return nullptr;
}

void trellis_element_close_commands(const TrellisLayoutNode* node) {
  TrellisContext* c = trellis_get_current_context();
  TrellisLayoutElement* e = node->element;
  TrellisClipConfig* clip = (TrellisClipConfig*)trellis_find_config(e, TRELLIS_CONFIG_CLIP);
  f32 sx = 0, sy = 0;
  if (clip && scroll_entry(c, e)) {
    sx = clip->child_offset_x;
    sy = clip->child_offset_y;
  }
  TrellisRenderCommand held = zeroed();
  bool holding = false;
  TrellisBorderConfig* border = (TrellisBorderConfig*)trellis_find_config(e, TRELLIS_CONFIG_BORDER);
  if (border) {
    // An id missing from the map gives a zeroed item and not null, so the box can be read without
    // a test.
    TrellisHashMapItem* item = trellis_hash_map_get(e->id);
    TrellisBoundingBox box = item->box;
    if (visible(c, box)) {
      TrellisSharedConfig* shared = (TrellisSharedConfig*)trellis_find_config(e, TRELLIS_CONFIG_SHARED);
      TrellisRenderCommand r = from_node(node, box, TRELLIS_RENDER_BORDER, trellis_command_id((u32)e->child_count, e->id));
      r.data.border.color = border->color;
      if (shared) r.data.border.radii = shared->radii;
      r.data.border.left = border->left;
      r.data.border.right = border->right;
      r.data.border.top = border->top;
      r.data.border.bottom = border->bottom;
      r.data.border.between_children = border->between_children;
      r.user_data = shared ? shared->user_data : nullptr;
      // A forced border on a clipping element waits until after the clip end, so that its own clip
      // does not cut it. Otherwise the border goes out at once, inside the bracket.
      if (clip && border->forced) {
        held = r;
        holding = true;
      } else {
        trellis_add_render_command(r);
      }
      TrellisLayoutConfig* lc = e->layout_config;
      if (lc && border->between_children > 0 && border->color.a > 0) {
        f32 half = (f32)(lc->child_gap >> 1);
        bool row = lc->direction == TRELLIS_LEFT_TO_RIGHT;
        // Starting half a gap before the first child means that adding a child's size and a full
        // gap lands in the middle of the gap after it. Padding 10, gap 8 and a first child 50 wide
        // give 6, then 6 + 50 + 8 = 64, halfway between 60 and 68.
        f32 offset = (row ? lc->padding.left : lc->padding.top) - half;
        for (i32 i = 0; i < e->child_count; i++) {
          TrellisLayoutElement* ch = trellis_element_at(trellis_int_get(&c->child_indices, e->children_start + i));
          if (i > 0) {
            TrellisBoundingBox b;
            if (row) b = {box.x + offset + sx, box.y + sy, border->between_children, e->dimensions.height};
            else b = {box.x + sx, box.y + offset + sy, e->dimensions.width, border->between_children};
            TrellisRenderCommand d =
                from_node(node, b, TRELLIS_RENDER_RECTANGLE,
                          trellis_command_id((u32)e->child_count + 1u + (u32)i, e->id));
            d.data.rectangle.color = border->color;
            d.user_data = r.user_data;
            trellis_add_render_command(d);
          }
          offset += (row ? ch->dimensions.width : ch->dimensions.height) + lc->child_gap;
        }
      }
    }
  }
  if (clip) {
    TrellisRenderCommand r = zeroed();
    r.id = trellis_command_id((u32)e->child_count + 11u, e->id);
    r.transform = trellis_transform_identity();
    r.type = TRELLIS_RENDER_CLIP_END;
    trellis_add_render_command(r);
  }
  if (holding) trellis_add_render_command(held);
}
