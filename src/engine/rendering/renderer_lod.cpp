// Culling and LOD: the box-against-frusta test, the LOD view constants of a frame, LOD
// selection with hysteresis and the re-check margins that let unchanged decisions sleep.
#include <float.h>

#include "engine/rendering/renderer_internal.h"

u32 frustum_set_test_aabb(const FrustumSet* set, const f32 b[6]) {
  u32 mask = 0;
  for (u32 i = 0; i < set->count && i < 8; i++) {
    b32 inside = 1;
    for (u32 k = 0; k < 6 && inside; k++) {
      const f32* p = set->frusta[i].planes[k];
      f32 vx = p[0] > 0 ? b[3] : b[0];
      f32 vy = p[1] > 0 ? b[4] : b[1];
      f32 vz = p[2] > 0 ? b[5] : b[2];
      if (!(p[0] * vx + p[1] * vy + p[2] * vz + p[3] >= 0.0f)) inside = 0;
    }
    if (inside) mask |= 1u << i;
  }
  return mask;
}

static f64 point_distance(const f32 a[3], const f32 b[3]) {
  f64 dx = (f64)a[0] - b[0], dy = (f64)a[1] - b[1], dz = (f64)a[2] - b[2];
  return sqrt(dx * dx + dy * dy + dz * dz);
}

static b32 drifted(f32 now, f32 stored) { return fabsf(now - stored) > fabsf(stored) * 0.01f; }

void renderer_lod_view_constants(LodViewConstants* out, RendererState* r, const Camera* cam,
                                 const ShadowCascadeData* cascades, f32 inv_output_height) {
  const LodViewConstants* s = &r->lod_state;
  b32 valid = r->lod_state_valid;
  LodViewConstants k = {};
  k.travel = s->travel;
  // In a stereo frame each eye picks its rows from its own place, and the eyes can move without
  // the centre (a head turning about its own origin): the travel takes the farthest move of the
  // centre and of every eye, so that no eye passes a switch point before its decision is due.
  u32 views = r->view_lod_count < 4 ? r->view_lod_count : 4;
  if (valid) {
    f64 moved = point_distance(cam->lod_origin, s->lod_origin);
    if (views == s->view_lod_count)
      for (u32 v = 0; v < views; v++) moved = fmax(moved, point_distance(r->view_lod_origins[v], s->view_origins[v]));
    k.travel += moved;
  }
  memcpy(k.lod_origin, cam->lod_origin, sizeof k.lod_origin);
  memcpy(k.view_origins, r->view_lod_origins, sizeof(f32) * 3 * views);
  f32 t4[4];
  camera_frustum_tangents(cam, cam->aspect > 0 ? cam->aspect : 1.0f, t4);
  f32 tangent = (t4[3] - t4[2]) * 0.5f;
  if (!(tangent > 0.0001f)) tangent = 0.0001f;
  u32 q = r->quality >= 4 ? 2 : r->quality;
  f32 lod_tangent = tangent / r->lod_scale[q];
  f32 cull_tangent = tangent / r->cull_scale[q];
  u32 cascade_count = cascades ? (cascades->cascade_count < 4 ? cascades->cascade_count : 4) : 0;
  // A stereo frame after a mono one (or back) looks at every decision again: the views' own rows
  // start or end there.
  b32 changed = !valid || r->lod_state_view_mask != r->view_mask || cascade_count != s->cascade_count ||
                r->view_lod_count != s->view_lod_count ||
                s->fade_setting != r->fade_setting[q] || drifted(tangent, s->tangent) ||
                drifted(lod_tangent, s->lod_tangent) || drifted(cull_tangent, s->cull_tangent);
  f32 scales[4] = {};
  if (cascades) {
    f32 m = cascades->scale > 1.0f ? cascades->scale : 1.0f;
    for (u32 i = 0; i < cascade_count; i++) {
      scales[i] =
          cascades->extent[i] > 0 ? (f32)cascades->resolution[i] / (cascades->extent[i] * m) * inv_output_height : 0;
      if (drifted(scales[i], s->cascade_scales[i])) changed = 1;
    }
  }
  if (changed) {
    k.tangent = tangent;
    k.lod_tangent = lod_tangent;
    k.cull_tangent = cull_tangent;
    k.fade_setting = r->fade_setting[q];
    memcpy(k.cascade_scales, scales, sizeof scales);
  } else {
    k.tangent = s->tangent;
    k.lod_tangent = s->lod_tangent;
    k.cull_tangent = s->cull_tangent;
    k.fade_setting = s->fade_setting;
    memcpy(k.cascade_scales, s->cascade_scales, sizeof k.cascade_scales);
  }
  k.cascade_count = cascade_count;
  k.view_lod_count = r->view_lod_count;
  k.changed = changed;
  *out = k;
}

static f32 cov(const f32* c, u32 stride, u32 i) { return *(const f32*)((const u8*)c + (u64)stride * i); }

u32 lod_select(const f32* c, u32 stride, u32 n, f32 x, u32 r, f32 coverage, f32 d) {
  if (x > 0 && d < (r < n ? x : x * 1.05f)) return n;
  u32 i = n - 1;
  while (i > 0 && coverage >= cov(c, stride, i)) i--;
  u32 rr = r < n - 1 ? r : n - 1;
  if (i < rr && coverage < cov(c, stride, rr) * 1.05f) return rr;
  return i;
}

f32 lod_change_margin(const f32* c, u32 stride, u32 n, f32 x, u32 r, f32 dist, f32 d, f32 e) {
  f32 f = FLT_MAX;
  for (u32 j = 1; j < n; j++) {
    f32 v = fabsf(dist - d / cov(c, stride, j));
    if (v < f) f = v;
  }
  u32 g = r < n - 1 ? r : n - 1;
  if (g > 0) {
    f32 v = fabsf(dist - 0.952381f * d / cov(c, stride, g));
    if (v < f) f = v;
  }
  f32 h = fabsf(dist - e / (r < n ? x : x * 1.05f));
  if (x > 0 && h < f) f = h;
  f32 m = f - dist * 0.0001f - 0.001f;
  return m > 0 ? m : 0;
}

// The dither step (0..16) of a place between a switch point (0) and the end of its fade range (16).
static u32 fade_step(f32 l) {
  if (!(l > 0.0f)) return 0;
  if (l >= 1.0f) return 16;
  return (u32)floorf(l * 16.0f + 0.5f);
}

// The camera distance to the nearest dither-step boundary around step m of a switch at coverage v.
static void fade_margin(f32* f, u32 m, f32 a, f32 b, f32 size, f32 v) {
  u32 from = m == 16 ? 15 : (m > 0 ? m - 1 : 0);
  for (u32 s = from; s <= m; s++) {
    f32 g = fabsf(b - size / ((1.0f + ((f32)s + 0.5f) * a / 16.0f) * v));
    if (g < *f) *f = g;
  }
}

LodFadeSelection* lod_select_fade(LodFadeSelection* out, const f32* c, u32 n, f32 x, f32 a, f32 b, f32 lod_size,
                                  f32 cull_size) {
  u32 A = 0, B = n;
  for (u32 i = n - 1; i > 0; i--) {
    if (!(lod_size / b >= c[i])) {
      A = i;
      break;
    }
  }
  u32 e = 16;
  f32 f = FLT_MAX;
  for (u32 j = 1; j < n; j++) {
    f32 v = c[j];
    u32 m = fade_step((lod_size / (v * b) - 1.0f) / a);
    fade_margin(&f, m, a, b, lod_size, v);
    if (j == A + 1 && m < 16) {
      if (m > 0) {
        B = j;
        e = m;
      } else {
        A = j;
      }
    }
  }
  u32 h = 16;
  if (x > 0) {
    h = fade_step((cull_size / (x * b) - 1.0f) / a);
    fade_margin(&f, h, a, b, cull_size, x);
  }
  f32 margin = f - b * 0.0001f - 0.001f;
  out->margin = margin > 0 ? margin : 0;
  if (h == 0) {
    out->lod_a = out->lod_b = n;
    out->fade_a = out->fade_b = 0;
    return out;
  }
  u32 k = e < h ? e : h;
  out->lod_a = A;
  out->fade_a = (u8)((0u - k * 16u) & 0xFFu);
  if (B < n && e < h) {
    out->lod_b = B;
    out->fade_b = (u8)((e + (0u - h * 16u)) & 0xFFu);
  } else {
    out->lod_b = n;
    out->fade_b = 0;
  }
  return out;
}

void lod_pick(const f32* t, u32 stride, u32 n, f32 cull, const f32* coverage, u32 views, f32 selection_scale,
              f32 cull_scale, u8* rows) {
  for (u32 v = 0; v < views; v++) {
    u32 cur = rows[v];
    if (cull > 0 && coverage[v] * cull_scale < (cur == n ? cull * 1.05f : cull)) {
      rows[v] = (u8)n;
      continue;
    }
    f32 e = coverage[v] * selection_scale;
    u32 pick = 0;
    for (u32 k = n - 1; k >= 1 && k < n; k--) {
      if (e < cov(t, stride, k)) {
        pick = k;
        break;
      }
    }
    u32 h = cur < n ? cur : n - 1;
    if (pick < h && e < cov(t, stride, h) * 1.05f) pick = h;
    rows[v] = (u8)pick;
  }
}

// Writes the rows' masks from one row pick per place (a shadow cascade or a view): a row takes
// the bits of the places that picked it; the current row also takes the places from the count up
// to 3 and, while the instance is hidden but casts, bit 7; another picked row gets bit 7 (drawn
// beside the current one), a row nothing picked 15. 1 when a row besides the current one became
// drawn (its transforms and bounds are refreshed here). When the places are the views of a stereo
// frame (`views`), a row another view picked is drawn in the frame too, and each row's draws
// reach only the views that picked it (the current row also those past the count).
static b32 split_row_masks(RendererState* r, ModelInstance* mi, const u8* picks, u32 count, b32 views,
                           RendererLaneLists* lane) {
  b32 shadow_only = !mi->visible && mi->hidden_shadow && mi->casts_shadow;
  b32 activated = 0;
  for (u32 row = 0; row < mi->lod_count; row++) {
    u32 m = 0;
    for (u32 i = 0; i < count; i++)
      if (picks[i] == row) m |= 1u << i;
    if (views) {
      model_lod_row_set_views(r, &mi->lods[row], (u8)(row == mi->current_lod ? m | ((0xFu << count) & 0xFu) : m),
                              lane);
      if (row != mi->current_lod) model_instance_row_set_visible(r, mi, row, m != 0);
    }
    if (row == mi->current_lod) {
      m |= (0xFu << count) & 0xFu;
      if (shadow_only) m |= 0x80u;
    } else {
      m = m ? m | 0x80u : 15u;
    }
    u8 was = mi->lods[row].pass_mask;
    if (m == was) continue;
    model_lod_row_set_pass_mask(r, &mi->lods[row], (u8)m);
    if (row != mi->current_lod && (m & 0x80u) && !(was & 0x80u)) {
      model_lod_row_update_transforms(r, mi, row);
      model_lod_row_update_bounds(r, mi, row);
      activated = 1;
    }
  }
  mi->fade_active = 1;
  return activated;
}

// Each cascade picks its own row by the caster's size in that cascade's map; rows only cascades
// use become shadow-only (bit 7).
u32 model_instance_cascade_lods(RendererState* r, ModelInstance* mi, const f32* scales, u32 count, f32 size,
                                RendererLaneLists* lane) {
  u32 n = mi->lod_count;
  if (count > 4) count = 4;
  for (u32 i = 0; i < count; i++) {
    u32 cur = mi->cascade_lods[i] < n ? mi->cascade_lods[i] : n - 1;
    mi->cascade_lods[i] =
        (u8)lod_select(&mi->lods[0].switch_coverage, sizeof(ModelInstanceLod), n, 0, cur, size * scales[i], 0);
  }
  if (mi->view_lods_active) model_instance_end_fade(r, mi, lane);
  return split_row_masks(r, mi, mi->cascade_lods, count, 0, lane);
}

// Each view of a stereo frame picks its own row by its own coverage (the eyes see the instance
// from slightly different distances), with the same hysteresis as the instance's row; a row only
// some views pick is drawn beside the current one.
b32 instance_pick_view_lods(RendererState* r, ModelInstance* mi, const f32* coverage, u32 views, f32 scale,
                            RendererLaneLists* lane) {
  u32 n = mi->lod_count;
  if (views > 4) views = 4;
  if (!mi->view_lods_active)
    for (u32 v = 0; v < 4; v++) mi->view_lods[v] = (u8)mi->current_lod;
  lod_pick(&mi->lods[0].switch_coverage, sizeof(ModelInstanceLod), n, 0, coverage, views, scale, scale,
           mi->view_lods);
  b32 activated = split_row_masks(r, mi, mi->view_lods, views, 1, lane);
  mi->view_lods_active = 1;
  return activated;
}

// The rows drawn besides the current one: those only the shadow cascades use while the rows are split.
template <class F>
static void for_drawn_rows(ModelInstance* mi, F fn) {
  for (u32 row = 0; row < mi->lod_count; row++)
    if (row == mi->current_lod || (mi->fade_active && (mi->lods[row].pass_mask & 0x80u))) fn(row);
}

static void box_center(const f32 b[6], f32 c[3]) {
  for (u32 i = 0; i < 3; i++) c[i] = (b[i] + b[3 + i]) * 0.5f;
}

// Box of the eight corners of the local box under the normalised rotation, scale and position.
static void bones_box(const ModelInstance* mi, f32 out[6]) {
  InstanceTransform t = mi->transform;
  f32 len = sqrtf(t.rotation[0] * t.rotation[0] + t.rotation[1] * t.rotation[1] + t.rotation[2] * t.rotation[2] +
                  t.rotation[3] * t.rotation[3]);
  for (u32 i = 0; i < 4; i++) t.rotation[i] = len > 0 ? t.rotation[i] / len : 0;
  instance_world_box(&t, mi->local_bounds, out);
}

// Long: the hot per-instance path of every lane, the cull, row pick and fade kept in one pass.
f64 model_instance_cull_lod(RendererState* r, ModelInstance* mi, u32, const LodViewConstants* k,
                            const ShadowCascadeData* cascades, RendererLaneLists* lane) {
  if (!mi->visible && !(mi->hidden_shadow && mi->casts_shadow)) {
    if (mi->fade_active) model_instance_end_fade(r, mi, lane);
    return 1e300;
  }
  b32 box_changed = 0;
  if (mi->bones_changed && mi->palette != -1) {
    bones_box(mi, mi->world_bounds);
    box_changed = 1;
  }
  if (!(mi->view_mask & r->view_mask)) {
    if (mi->fade_active) model_instance_end_fade(r, mi, lane);
    if (mi->transform_dirty) {
      model_lod_row_update_transforms(r, mi, mi->current_lod);
      memcpy(mi->uploaded_bounds, mi->world_bounds, sizeof mi->uploaded_bounds);
      mi->transform_dirty = 0;
    }
    return 1e300;
  }
  f32 radius = rbox_radius(mi->world_bounds);
  f32 c[3];
  box_center(mi->world_bounds, c);
  f32 dx = c[0] - k->lod_origin[0], dy = c[1] - k->lod_origin[1], dz = c[2] - k->lod_origin[2];
  f32 dist = sqrtf(dx * dx + dy * dy + dz * dz);
  if (!(dist > 0.0001f)) dist = 0.0001f;
  f32 lt = mi->lod_ignores_quality ? k->tangent : k->lod_tangent;
  f32 ct = mi->lod_ignores_quality ? k->tangent : k->cull_tangent;
  u32 n = mi->lod_count;
  f64 result = 1e300;
  b32 lod_changed = 0;
  if (n >= 2 || mi->cull_coverage > 0) {
    u32 now = lod_select(&mi->lods[0].switch_coverage, sizeof(ModelInstanceLod), n, mi->cull_coverage, mi->current_lod,
                         radius / (lt * dist), radius / (ct * dist));
    if (now != mi->current_lod) {
      u32 old = mi->current_lod;
      model_instance_row_set_visible(r, mi, old, 0);
      mi->current_lod = now;
      model_instance_row_set_visible(r, mi, now, 1);
      if (!mi->visible && !mi->fade_active) model_instance_end_fade(r, mi, lane);
      if (now < n) {
        model_lod_row_update_transforms(r, mi, now);
        if (mi->palette != -1) model_lod_row_update_bounds(r, mi, now);
        lod_changed = 1;
      }
    }
    f32 margin = lod_change_margin(&mi->lods[0].switch_coverage, sizeof(ModelInstanceLod), n, mi->cull_coverage,
                                   mi->current_lod, dist, radius / lt, radius / ct);
    result = margin + k->travel;
    u32 views = k->view_lod_count < 4 ? k->view_lod_count : 4;
    if (views >= 2 && n > 1 && mi->current_lod < n && k->fade_setting) {
      // The eyes sit a little off the LOD origin and each keeps its own row: the decision is due
      // again once the travel (the farthest move of the centre or an eye) reaches the nearest
      // switch point of the centre's row or of any eye's own row, seen from that eye.
      f32 per_view[4], eye_dist[4];
      for (u32 v = 0; v < views; v++) {
        const f32* o = k->view_origins[v];
        f32 ex = c[0] - o[0], ey = c[1] - o[1], ez = c[2] - o[2];
        f32 d = sqrtf(ex * ex + ey * ey + ez * ez);
        if (!(d > 0.0001f)) d = 0.0001f;
        eye_dist[v] = d;
        per_view[v] = radius / d;
      }
      if (instance_pick_view_lods(r, mi, per_view, views, 1.0f / lt, lane)) lod_changed = 1;
      f32 nearest = margin;
      for (u32 v = 0; v < views; v++) {
        f32 m = lod_change_margin(&mi->lods[0].switch_coverage, sizeof(ModelInstanceLod), n, 0, mi->view_lods[v],
                                  eye_dist[v], radius / lt, 0);
        if (m < nearest) nearest = m;
      }
      result = nearest + k->travel;
    } else if (mi->casts_shadow && n > 1 && mi->current_lod < n) {
      if (model_instance_cascade_lods(r, mi, k->cascade_scales, k->cascade_count, radius * k->tangent / lt, lane))
        lod_changed = 1;
    } else if (mi->fade_active) {
      model_instance_end_fade(r, mi, lane);
    }
  }
  if (mi->transform_dirty || box_changed) {
    if (!lod_changed) {
      FrustumSet cas = {};
      if (cascades) {
        cas.count = cascades->cascade_count < 4 ? cascades->cascade_count : 4;
        memcpy(cas.frusta, cascades->frusta, sizeof(Frustum) * cas.count);
      }
      auto outside = [&](const f32 b[6]) {
        b32 view_out = !mi->visible || frustum_set_test_aabb(&r->view_frusta, b) == 0;
        b32 cascade_out = !mi->casts_shadow || cas.count == 0 || frustum_set_test_aabb(&cas, b) == 0;
        return view_out && cascade_out;
      };
      if (outside(mi->world_bounds) && outside(mi->uploaded_bounds)) return -1.0;
    }
    if (mi->transform_dirty) {
      for_drawn_rows(mi, [&](u32 row) { model_lod_row_update_transforms(r, mi, row); });
      mi->transform_dirty = 0;
    }
    if (box_changed) {
      for_drawn_rows(mi, [&](u32 row) { model_lod_row_update_bounds(r, mi, row); });
      if (!mi->gpu_animated && lane) {
        u32* pair = rarray_push(&lane->palette_dirty);
        u32* pair2 = pair ? rarray_push(&lane->palette_dirty) : nullptr;
        u32 base = r->needs_velocity && (r->frame_counter & 1) ? r->pools.full_palette_end : 0;
        if (pair && pair2) {
          *pair = (u32)mi->palette + base;
          *pair2 = mi->bone_count + mi->extra_bones;
        }
      }
      mi->bones_changed = 0;
    }
    memcpy(mi->uploaded_bounds, mi->world_bounds, sizeof mi->uploaded_bounds);
  }
  mi->selection_flag = 0;
  return result;
}
