// The static shadow cache: coarse cascades stay centred where they were until the view moves a
// quarter of their split away, so the static casters drawn into them once stay valid. A cascade
// is redrawn into the cache when it moves, when a static caster changes inside it or when its
// window or depth moves (its snap record differs), at most `budget` stale ones a frame.
//
// World positions here are absolute: the cache origin stays at the world origin, so a stale
// cascade's matrices need no translation.
#include <string.h>

#include "engine/rendering/features/shadows.h"

u32 shadow_cache_moved(const ShadowCascadeState* s, const f32 view_pos[3]) {
  u32 moved = 0;
  for (u32 i = 0; i < 4; i++) {
    if (!((s->cached_mask >> i) & 1)) continue;
    f32 limit = s->splits[i] * s->recentre_fraction, d2 = 0.0f;
    for (u32 k = 0; k < 3; k++) {
      f32 d = view_pos[k] - (s->cached_centres[i][k] + (f32)s->cache_origin[k]);
      d2 += d * d;
    }
    if (d2 > limit * limit) moved |= 1u << i;
  }
  return moved;
}

void shadow_cache_recentre(ShadowCascadeState* s, u32 moved, const f32 view_pos[3]) {
  for (u32 i = 0; i < 4; i++)
    if ((moved >> i) & 1)
      for (u32 k = 0; k < 3; k++) s->cached_centres[i][k] = view_pos[k] - (f32)s->cache_origin[k];
}

void shadow_cache_set_mask(ShadowStaticCache* c, u32 mask, u32 budget) {
  if ((mask & 0xF) != c->mask) c->valid = 0;
  c->mask = mask & 0xF;
  c->budget = budget;
  c->dirty &= c->valid;
}

void shadow_cache_mark_dirty(ShadowStaticCache* c, u32 mask) { c->dirty |= mask & c->valid; }

b32 shadow_box_inside_planes(const f32 planes[6][4], const f32 box[6]) {
  for (u32 p = 0; p < 6; p++) {
    const f32* n = planes[p];
    f32 x = n[0] >= 0 ? box[3] : box[0], y = n[1] >= 0 ? box[4] : box[1], z = n[2] >= 0 ? box[5] : box[2];
    if (n[0] * x + n[1] * y + n[2] * z + n[3] < 0.0f) return 0;
  }
  return 1;
}

void shadow_cache_invalidate_region(ShadowStaticCache* c, const f32 box[6]) {
  for (u32 i = 0; i < 4; i++) {
    u32 bit = 1u << i;
    if (!(c->mask & c->valid & bit) || (c->dirty & bit)) continue;
    if (shadow_box_inside_planes(c->cascades[i].planes, box)) c->dirty |= bit;
  }
}

u32 shadow_cache_redraw(const ShadowStaticCache* c, ShadowCascadeFrame* f) {
  u32 redraw = 0, budget = c->budget;
  b32 limited = budget != 0;
  for (u32 i = 0; i < f->count && i < 4; i++) {
    u32 bit = 1u << i;
    if (!(c->mask & bit)) continue;
    if (!(c->valid & bit) || c->count != f->count) {
      redraw |= bit;
      continue;
    }
    b32 stale = (c->dirty & bit) || memcmp(&c->cascades[i].snap, &f->cascades[i].snap, sizeof(ShadowSnapRecord)) != 0;
    if (!stale) {
      // Unchanged: sampling reads what was drawn, so the frame keeps the drawn data exactly.
      f->cascades[i] = c->cascades[i];
      continue;
    }
    if (!limited || budget > 0) {
      redraw |= bit;
      if (limited) budget--;
    } else {
      f->cascades[i] = c->cascades[i];
    }
  }
  return redraw;
}

void shadow_cache_record(ShadowStaticCache* c, const ShadowCascadeFrame* f, u32 mask) {
  if (!(mask & c->mask)) return;
  if (c->count != f->count) c->valid = 0;  // content drawn for another cascade count
  c->count = f->count;
  for (u32 i = 0; i < f->count && i < 4; i++) {
    u32 bit = 1u << i;
    if (!(mask & c->mask & bit)) continue;
    c->cascades[i] = f->cascades[i];
    c->valid |= bit;
    c->dirty &= ~bit;
  }
}
