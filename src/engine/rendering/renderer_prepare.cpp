// The per-lane prepare: LOD, culling, transform packing and each lane's draw lists.
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/draw_data_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"

static u32 ordered_u32(f32 d) {
  if (d == 0.0f) d = 0.0f;  // -0 sorts as +0
  u32 b;
  memcpy(&b, &d, 4);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

static b32 transforms_equal(const InstanceTransform* a, const InstanceTransform* b) {
  f32 qa[4], qb[4];
  for (u32 i = 0; i < 4; i++) {
    qa[i] = a->rotation[3] < 0 ? -a->rotation[i] : a->rotation[i];
    qb[i] = b->rotation[3] < 0 ? -b->rotation[i] : b->rotation[i];
  }
  return memcmp(a->position, b->position, 12) == 0 && memcmp(qa, qb, 16) == 0 && memcmp(a->scale, b->scale, 12) == 0;
}

static void models_pass(RendererPrepareArgs* a, ThreadContext* ctx, RendererLaneLists* l, LodViewConstants* k) {
  RendererState* r = a->r;
  l->entries.count = 0;
  l->transparent.count = 0;
  l->transparent_overflow = 0;
  l->reads_scene = 0;
  l->mirror_requests.count = 0;
  l->position_requests.count = 0;
  l->dropped = 0;
  l->lod_evaluated = 0;
  rhash_clear(&l->entry_hash);
  if (r->desc.shadows_enabled) {
    l->shadow_entries.count = 0;
    rhash_clear(&l->shadow_hash);
  }
  // The main lane fitted the cascades before the lanes started.
  const ShadowCascadeData* cascades = r->shadow_fitted ? &r->cascade_data : nullptr;
  u32 h = r->display_height ? r->display_height : 1;
  f32 out_h = (f32)h * (r->display_scale > 0 ? r->display_scale : 1.0f);
  renderer_lod_view_constants(k, r, a->camera, cascades, 1.0f / (out_h > 1.0f ? out_h : 1.0f));

  u64 share = lane_range(ctx->lane, ctx->lanes, r->model_instances.count);
  for (u32 i = (u32)share; i < (u32)(share >> 32); i++) {
    u32 slot = r->model_instances.dense_to_slot[i];
    f64* value = &r->instance_distance[slot];
    if (*value >= 2e300) continue;
    if (!k->changed && !(k->travel > *value)) continue;
    l->lod_evaluated++;
    *value = model_instance_cull_lod(r, &r->model_instances.dense[i], slot, k, cascades, l);
  }
}

// Lays the entries' lists out one after another in `lists`, in entry order, and fills them from the
// records (entry index in bits 32-47, the item in the low word). When `lists` cannot hold them all,
// every entry is left empty and the result is false.
template <class Entry>
static b32 scatter_records(RendererArray<Entry>* entries, RendererArray<u32>* lists, const RendererArray<u64>* records) {
  u32 total = 0;
  for (u32 i = 0; i < entries->count; i++) {
    entries->items[i].first = total;
    total += entries->items[i].count;
  }
  if (!rarray_reserve(lists, total)) {
    for (u32 i = 0; i < entries->count; i++) entries->items[i].count = 0;
    return 0;
  }
  lists->count = total;
  for (u32 i = 0; i < entries->count; i++) {
    entries->items[i].list = lists->items + entries->items[i].first;
    entries->items[i].count = 0;
  }
  for (u32 i = 0; i < records->count; i++) {
    u64 rec = records->items[i];
    Entry* e = &entries->items[(u16)(rec >> 32)];
    e->list[e->count++] = (u32)rec;
  }
  return 1;
}

// What the instance walk of one lane reads for every instance.
struct InstanceWalk {
  RendererState* r;
  const Camera* cam;
  RendererLaneLists* l;
  u32 cached, refresh, any_static;  // the cascades kept, the cascades redrawn this frame, either
  u32 cascade_count;
  u32* stream;
  u32 transparent_limit;
};

// The static-shadow cascades the instance is cached in: redrawn cascades take what it touches now,
// and a change in a kept cascade is noted. Returns the cascades it is redrawn into this frame.
static u32 static_shadow_update(const InstanceWalk* w, SubmeshInstance* si, b32 in_view, b32 drawn) {
  if (!w->any_static || !(si->flags & SUBMESH_FLAG_STATIC_SHADOW)) return 0;
  u32 m = 0;
  if (in_view && drawn && (si->flags & SUBMESH_FLAG_CASTS_SHADOW) && !(si->flags & SUBMESH_FLAG_TRANSPARENT))
    m = frustum_set_test_aabb(&w->r->cascade_frusta, si->world_bounds) & 0xF & si->pass_mask & w->any_static;
  w->l->cascade_change_mask |= (si->static_cascades ^ m) & w->cached;
  si->static_cascades = (u8)((m & w->refresh) | (si->static_cascades & w->cached));
  return m & w->refresh;
}

// The first index a mirrored instance draws from: the reversed copy of its range, or a placeholder
// the main lane resolves once it has made the copy after the prepare.
static u32 mirrored_first_index(const InstanceWalk* w, const RendererDrawTemplate* t) {
  u32 first = geometry_pool_find_reversed(w->r->geometry, t->first_index);
  if (first != 0xFFFFFFFFu) return first;
  u32* req = rarray_push(&w->l->mirror_requests);
  u32* req2 = req ? rarray_push(&w->l->mirror_requests) : nullptr;
  if (req && req2) {
    *req = t->first_index;
    *req2 = t->index_count;
  } else {
    renderer_lane_dropped(w->l, "max_submesh_instances");
  }
  return t->first_index | 0x80000000u;
}

// Transform upload: this frame and a few after a change (with motion capture, the previous
// transform beside it, and a change restarts the count).
static void upload_transform(const InstanceWalk* w, SubmeshInstance* si, u32 I) {
  RendererState* r = w->r;
  RendererLaneLists* l = w->l;
  u32 n = (si->flags & SUBMESH_FLAG_UPLOAD) ? 3 : (si->flags & SUBMESH_FLAG_UPLOADS_LEFT) >> 4;
  if (n == 0) return;
  u32 slot = renderer_draw_data(r, I)->transform_offset;
  renderer_pack_transform(&si->transform, w->stream + slot);
  if (slot < l->transform_dirty_lo) l->transform_dirty_lo = slot;
  u32 e = slot + 6;
  n--;
  if (r->motion_capture) {
    InstanceTransform* prev = &r->side_prev_transform[I];
    renderer_pack_transform(prev, w->stream + slot + 6);
    e = slot + 12;
    b32 same = transforms_equal(prev, &si->transform);
    *prev = si->transform;
    if (!same) n = 3;
  } else if (si->flags & SUBMESH_FLAG_UPLOAD) {
    n = 3;
  }
  if (e > l->transform_dirty_hi) l->transform_dirty_hi = e;
  si->flags = (u8)((si->flags & ~(SUBMESH_FLAG_UPLOAD | SUBMESH_FLAG_UPLOADS_LEFT)) | (n << 4));
}

// A visible transparent instance: one sorted draw per pass its view bits ask for, keyed by
// priority and view depth; past the limit the passes are counted as overflow.
static void draw_transparent(const InstanceWalk* w, const SubmeshInstance* si, u32 I, const RendererDrawTemplate* t,
                             const RendererMaterial* m, u32 view_first) {
  RendererLaneLists* l = w->l;
  u32 passes = 1;
  if (m && (si->view_bits & 0xFE)) passes = m->extra_pass_count + 1;
  if (l->transparent.count + passes > w->transparent_limit) {
    l->transparent_overflow += passes;
    return;
  }
  i32 pr = w->r->side_info[I].sort_priority;
  pr = pr < -16384 ? -16384 : pr > 16383 ? 16383 : pr;
  f32 cx = (si->world_bounds[0] + si->world_bounds[3]) * 0.5f, cy = (si->world_bounds[1] + si->world_bounds[4]) * 0.5f,
      cz = (si->world_bounds[2] + si->world_bounds[5]) * 0.5f;
  const f32* v = w->cam->view;
  f32 d = -(cx * v[2] + cy * v[6] + cz * v[10] + v[14]);
  u64 key = ((u64)(u32)(pr + 0x4000) << 48) | ((u64)(~ordered_u32(d)) << 16);
  l->reads_scene |= t->reads_scene;
  for (u32 p = 0; p < passes; p++) {
    u32 e = m ? m->pass_slot[p] : 0;
    if (e != 0 && !(si->view_bits & (1u << e))) continue;
    TransparentDraw* td = rarray_push(&l->transparent);
    if (!td) {
      renderer_lane_dropped(l, "max_transparent_instances");
      break;
    }
    td->key = key;
    td->instance = I;
    td->pipeline = e == 0 ? (u32)t->pipeline : (u32)m->extra_pipeline[e - 1];
    td->first_index = view_first;
    td->index_count = t->index_count;
    td->material = t->material;
    td->data_key = t->data_key;
  }
}

// A visible opaque instance: its bucket draw (the LOD-fade pipeline while it fades, nothing while
// a fade without one hides it) and the extra passes its view bits ask for.
static void draw_opaque(const InstanceWalk* w, const SubmeshInstance* si, u32 I, const RendererDrawTemplate* t,
                        const RendererMaterial* m, u32 view_first) {
  RendererState* r = w->r;
  RendererMaterialRecord* rec = handle_array_get(&r->materials, t->material);
  const RendererMaterial* mm = rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
  b32 fading = 0;
  u32 pipeline = (u32)t->pipeline, group = 0, value = I;
  if (si->lod_fade && mm && mm->lod_fade_pipeline >= 0) {
    pipeline = (u32)mm->lod_fade_pipeline;
    group = 2;
    fading = 1;
    value = ((u32)si->lod_fade << 23) | I;
  } else if (si->lod_fade & 0xF) {
    return;
  }
  renderer_lane_draw(w->l, pipeline, view_first, t->index_count, t->material, t->data_key, group, 0, value);
  if (m && (si->view_bits & 0xFE) && !fading)
    for (u32 p = 0; p < m->extra_pass_count && p < 4; p++)
      if (si->view_bits & (1u << (p + 1)))
        renderer_lane_draw(w->l, (u32)m->extra_pipeline[p], view_first, t->index_count, t->material, t->data_key,
                           (u32)m->extra_order[p], 1, I);
}

// The first index of the pool's position-only copy of the template's range, for the programs
// that read nothing of a vertex but its position (the standard casters, the depth-only pre-pass
// and the standard motion program): the same triangles, with the corners a flat-shaded mesh
// repeats for every face transformed once. The copy is asked for only when no instance of the
// submesh can move its vertices (no joints, no morph targets), so that it is right for every
// bucket that draws the range; one not made yet is asked for (the main lane makes it after the
// prepare, before the frame's uploads) and the range itself is returned meanwhile.
static u32 position_first_index(const InstanceWalk* w, u32 I, const RendererDrawTemplate* t) {
  RendererState* r = w->r;
  if (t->skinned || !r->geometry) return t->first_index;
  const DrawData* d = renderer_draw_data(r, I);
  if (d->morph_base != 0xFFFFFFFFu || (d->flags & DRAW_FLAG_VERTEX_JOINTS)) return t->first_index;
  const u32 found = geometry_pool_find_position_indices(r->geometry, t->first_index);
  if (found != GEOMETRY_NOT_REVERSED) return found;
  const RendererSubmesh* s = handle_array_get(&r->submeshes, r->side_info[I].submesh);
  if (!s || s->skinned || s->morph_base != 0xFFFFFFFFu || s->first_index != t->first_index ||
      s->vertex_base != d->vertex_base)
    return t->first_index;
  // A full request list asks again next frame.
  RendererArray<u32>* q = &w->l->position_requests;
  if (rarray_reserve(q, q->count + 5)) {
    const u32 words[5] = {t->first_index, t->index_count, s->vertex_base, s->vertex_count, s->vertex_stride};
    memcpy(q->items + q->count, words, sizeof words);
    q->count += 5;
  }
  return t->first_index;
}

// One shadow record per cascade the instance casts into.
// A standard cast draws from the position-only copy when there is one; a material's own caster
// program may read more of the vertex.
static void add_shadow_casts(const InstanceWalk* w, u32 I, const RendererDrawTemplate* t, u32 cast, u32 cached_now,
                             b32 mirrored, u32 position_first) {
  RendererLaneLists* l = w->l;
  const u32 first = t->shadow_pipeline < 0 ? position_first : t->first_index;
  for (u32 j = 0; cast && j < 4; j++) {
    if (!(cast & (1u << j))) continue;
    ShadowDrawEntry key = renderer_batch_shadow_key(t);
    key.first_index = first;
    key.cached = (cached_now >> j) & 1;
    key.mirrored = mirrored ? 1u : 0u;
    u16 e = renderer_lane_shadow_find_or_add(l, &key);
    if (e == RENDERER_NO_BUCKET) continue;
    u64* rec = rarray_push(&l->shadow_records);
    if (!rec) {
      renderer_lane_dropped(l, "max_shadow_caster_instances");
      continue;
    }
    *rec = (u64)(I * 16 + j) | ((u64)e << 32);
    l->shadow_entries.items[e].count++;
  }
}

// One submesh instance of the lane's share: static-shadow caching, culling against the view and
// the cascades, the transform upload, then its draws and shadow records.
static void instance_visit(const InstanceWalk* w, u32 k) {
  RendererState* r = w->r;
  SubmeshInstance* si = &r->submesh_instances.dense[k];
  u32 I = r->submesh_instances.dense_to_slot[k];
  b32 in_view = (si->view_mask & r->view_mask) != 0;
  b32 lod_sel = (si->flags & SUBMESH_FLAG_VISIBLE) != 0;
  b32 shadow_only = in_view && !lod_sel && (si->pass_mask & 0x80);
  u32 cached_now = static_shadow_update(w, si, in_view, lod_sel || shadow_only);
  const RendererDrawTemplate* t =
      si->draw_template < r->draw_templates.count ? &r->draw_templates.items[si->draw_template] : nullptr;
  b32 upload_only = 0;
  u32 view_first = t ? t->first_index : 0;
  if (lod_sel || shadow_only) {
    b32 mirrored = si->transform.scale[0] * si->transform.scale[1] * si->transform.scale[2] < 0 && t;
    if (mirrored) view_first = mirrored_first_index(w, t);
  } else {
    if ((si->flags & SUBMESH_FLAG_SHARED_TRANSFORM) || !(si->flags & (SUBMESH_FLAG_UPLOAD | SUBMESH_FLAG_UPLOADS_LEFT)))
      return;
    upload_only = 1;
  }
  b32 visible = in_view && !upload_only && !shadow_only && frustum_set_test_aabb(&r->view_frusta, si->world_bounds) != 0;
  u32 c = 0;
  if (in_view && !upload_only && w->cascade_count > 0 && (si->flags & SUBMESH_FLAG_CASTS_SHADOW) &&
      !(si->flags & SUBMESH_FLAG_TRANSPARENT)) {
    c = frustum_set_test_aabb(&r->cascade_frusta, si->world_bounds) & si->pass_mask & 0xF;
    if (si->flags & SUBMESH_FLAG_STATIC_SHADOW) c &= ~w->any_static;
  }
  // Coarser cascades a finer one already covers for this caster are skipped.
  if (c && r->shadow_frame) c = renderer_shadow_skip_cascades(r->shadow_frame, c, si->world_bounds);
  // A dynamic caster over a cached cascade: the area the next frame restores from the cache.
  if ((c & w->any_static) && r->shadow_frame)
    renderer_shadow_dirty_rects(r->shadow_frame, si->world_bounds, c & w->any_static, w->l->caster_rects);
  upload_transform(w, si, I);
  if (!t || !(visible || c || cached_now)) return;
  const RendererMaterial* m = nullptr;
  if (t->has_extra_passes) {
    RendererMaterialRecord* rec = handle_array_get(&r->materials, t->material);
    m = rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
  }
  if (visible && (si->flags & SUBMESH_FLAG_TRANSPARENT))
    draw_transparent(w, si, I, t, m, view_first);
  else if (visible)
    draw_opaque(w, si, I, t, m, view_first);
  u32 cast = (c | cached_now) & ((1u << (w->cascade_count < 4 ? w->cascade_count : 4)) - 1);
  const u32 position_first =
      cast || (visible && !(si->flags & SUBMESH_FLAG_TRANSPARENT)) ? position_first_index(w, I, t) : t->first_index;
  // Shadow draws keep the template's own winding: a mirrored instance's bucket casts from both faces.
  const f32* s = si->transform.scale;
  add_shadow_casts(w, I, t, cast, cached_now, s[0] * s[1] * s[2] < 0, position_first);
}

static void instances_pass(RendererPrepareArgs* a, ThreadContext* ctx, RendererLaneLists* l) {
  RendererState* r = a->r;
  u64 share = lane_range(ctx->lane, ctx->lanes, r->submesh_instances.count);
  u32 begin = (u32)share, end = (u32)(share >> 32);
  l->draw_records.count = 0;
  if (r->desc.shadows_enabled) l->shadow_records.count = 0;
  l->cascade_change_mask = 0;
  memset(l->caster_rects, 0, sizeof l->caster_rects);
  l->transform_dirty_lo = 0xFFFFFFFFu;
  l->transform_dirty_hi = 0;
  InstanceWalk w = {};
  w.r = r;
  w.cam = a->camera;
  w.l = l;
  w.cached = r->cascade_data.cached_mask;
  w.refresh = r->cascade_data.refresh_mask;
  w.any_static = w.cached | w.refresh;
  w.cascade_count = r->cascade_frusta.count;
  w.stream = (u32*)gpu_stream_buffer_ptr(&r->transforms);
  w.transparent_limit = r->desc.max_transparent_instances;
  for (u32 k = begin; k < end; k++) instance_visit(&w, k);
  if (l->transform_dirty_lo == 0xFFFFFFFFu) l->transform_dirty_lo = l->transform_dirty_hi = 0;

  // Scatter the records into per-entry lists.
  if (!scatter_records(&l->entries, &l->instance_lists, &l->draw_records))
    renderer_lane_dropped(l, "max_visible_instances");
  if (r->desc.shadows_enabled && !scatter_records(&l->shadow_entries, &l->shadow_lists, &l->shadow_records))
    renderer_lane_dropped(l, "max_shadow_caster_instances");
}

void renderer_prepare_lane(u64 user) {
  RendererPrepareArgs* a = (RendererPrepareArgs*)user;
  RendererState* r = a->r;
  ThreadContext* ctx = tctx_lane();
  QN_ASSERT_MSG(ctx->lanes <= r->lane_count, "renderer: % lanes prepare a renderer sized for %", ctx->lanes,
                r->lane_count);
  RendererLaneLists* l = &r->lanes[ctx->lane];
  if (ctx->lane == 0) r->frame_lanes = ctx->lanes;
  LodViewConstants k = {};
  models_pass(a, ctx, l, &k);
  lane_wait_all(ctx);
  if (ctx->lane == 0) {
    r->lod_state = k;
    r->lod_state_valid = 1;
    r->lod_state_view_mask = r->view_mask;
    a->models_done_ns = os_now_ns();
  }
  instances_pass(a, ctx, l);
}
