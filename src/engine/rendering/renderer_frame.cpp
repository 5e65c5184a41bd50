// The frame body: the main lane's cascade fit, the per-lane prepare and the merge into draw
// buckets, the sorted transparent list and shadow buckets.
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/multicore_runtime.h"
#include "lib/radix_sort.h"
#include "lib/thread_context.h"
#include "os/os.h"

// The shadow provider fits the cascades once per frame, on the main lane before the lanes cull
// against them; the lanes read the cascade data and the provider's shadow frame, and the fitted
// record goes back to the provider after the merge.
static void shadow_fit(RendererState* r, const Camera* camera) {
  // With shadows inactive or no shadow light, the zeroed cascade data is what the lanes see:
  // cascade_count stays 0, so the frusta list below comes out empty and the copy moves no bytes.
  r->shadow_fitted = 0;
  memset(&r->cascade_data, 0, sizeof r->cascade_data);
  if (renderer_shadows_active(r) && r->shadow_light) {
    u32 size = r->shadow_provider.extra_size;
    // The record's storage grows and does not shrink. A larger provider size pushes a new block on
    // the arena, and later frames reuse it. The bytes in use are cleared each frame, so the
    // provider starts from zeros, and a provider with no extra size is handed null.
    if (size > r->shadow_fit_capacity) {
      r->shadow_fit_record = arena_push(r->arena, size, 16, 1);
      r->shadow_fit_capacity = size;
    }
    if (size) memset(r->shadow_fit_record, 0, size);
    r->shadow_provider.prepare(r->shadow_provider.user, camera, r->shadow_light, &r->cascade_data,
                               size ? r->shadow_fit_record : nullptr);
    r->shadow_fitted = 1;
  }
  // The local list takes four frusta at most, so a larger cascade_count is cut to 4 here while
  // cascade_data keeps the provider's own number.
  u32 n = r->cascade_data.cascade_count < 4 ? r->cascade_data.cascade_count : 4;
  r->cascade_frusta.count = n;
  memcpy(r->cascade_frusta.frusta, r->cascade_data.frusta, sizeof(Frustum) * n);
}

// Turns the keeping of previous transforms on or off for the frame. It acts on the change from off
// to on: without the seeding below, side_prev_transform would still hold whatever was there when
// capture last ran, and instances would show false motion.
static void motion_capture_switch(RendererState* r, const RendererBeginFrameDesc* desc) {
  b32 want = r->needs_velocity && (r->render_mode != RENDERER_MODE_FORWARD || desc->acquire_motion);
  if (want && !r->motion_capture) {
    for (u32 i = 0; i < r->submesh_instances.count; i++) {
      // The side array is indexed by slot while the walk goes over the dense array, so the index
      // has to be translated first. Previous is set equal to current, which gives zero motion for
      // each instance, and the upload flag marks the instance as changed.
      u32 slot = r->submesh_instances.dense_to_slot[i];
      r->side_prev_transform[slot] = r->submesh_instances.dense[i].transform;
      r->submesh_instances.dense[i].flags |= SUBMESH_FLAG_UPLOAD;
    }
    r->motion_skip_once = 1;
  }
  r->motion_capture = want;
}

// Builds the list of frusta to cull against. It starts as the single camera frustum, which is also
// the fallback when a stereo frame lacks one of its first two views; view_lod_count is then left
// at 0.
static void view_frusta(RendererState* r, const RendererBeginFrameDesc* desc) {
  r->view_frusta.frusta[0] = desc->camera->frustum;
  r->view_frusta.count = 1;
  r->view_lod_count = 0;
  if (r->view_count < 2) return;
  if (!desc->views[0] || !desc->views[1]) {
    QN_LOG_ERROR(RLOG, "renderer: a stereo frame needs RendererBeginFrameDesc.views[0..1]; both eyes draw `camera`");
    return;
  }
  u32 n = 0;
  // The walk ends at the first null view, so views 0, 1 and 3 with a gap at 2 give two frusta. The
  // check above ensures at least two, and slot 0, which held the camera's frustum, is overwritten
  // by the first eye.
  for (u32 i = 0; i < r->view_count && i < 4 && desc->views[i]; i++) {
    memcpy(r->view_lod_origins[n], desc->views[i]->lod_origin, sizeof r->view_lod_origins[n]);
    r->view_frusta.frusta[n++] = desc->views[i]->frustum;
  }
  r->view_frusta.count = n;
  r->view_lod_count = n;
}

// Groups the lanes' draw entries into buckets with a counting pass and a filling pass. The first
// adds up the instances per bucket, a running sum then gives each bucket its own range of the
// index buffer, and the second copies each entry's instance list into that range.
static void merge_opaque(RendererState* r) {
  r->buckets.count = 0;
  rhash_clear(&r->bucket_hash);
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    // The top bit of first_index marks a draw that wants reversed winding, and the low 31 bits
    // hold the ordinary first index. The lane's requested pairs are reversed first, so that the
    // lookups after them can find the result. This must come before bucketing, because first_index
    // is part of the bucket key.
    if (l->mirror_requests.count) {
      QN_ASSERT_MSG(r->recording_feature < 0, "renderer: % while a feature records a pass", "mirrored instances");
      for (u32 i = 0; i + 1 < l->mirror_requests.count; i += 2)
        geometry_pool_reverse_indices(r->geometry, l->mirror_requests.items[i], l->mirror_requests.items[i + 1]);
      for (u32 i = 0; i < l->entries.count; i++) {
        LaneDrawEntry* e = &l->entries.items[i];
        if (e->first_index & 0x80000000u) e->first_index = geometry_pool_find_reversed(r->geometry, e->first_index & 0x7FFFFFFFu);
      }
      for (u32 i = 0; i < l->transparent.count; i++) {
        TransparentDraw* d = &l->transparent.items[i];
        if (d->first_index & 0x80000000u) d->first_index = geometry_pool_find_reversed(r->geometry, d->first_index & 0x7FFFFFFFu);
      }
    }
    for (u32 i = 0; i + 4 < l->position_requests.count; i += 5) {
      const u32* q = &l->position_requests.items[i];
      geometry_pool_position_indices(r->geometry, q[0], q[1], q[2], q[3], q[4]);
    }
    for (u32 i = 0; i < l->entries.count; i++) {
      LaneDrawEntry* e = &l->entries.items[i];
      u16 b = draw_bucket_find_or_add(r, e->pipeline, e->first_index, e->index_count, e->data_key, e->material,
                                      (i32)e->sort_group, e->extra_pass);
      // An entry that gets no bucket adds nothing to the counts, and the filling pass skips it as
      // well, so the ranges reserved and the indices written agree.
      if (b != RENDERER_NO_BUCKET) r->buckets.items[b].instance_count += e->count;
    }
  }
  instance_batches_count(r);
  // Sorting comes before the offsets are handed out, so the ranges lie in the buffer in sorted
  // order. Bucket numbers from the counting pass are not kept across the sort; the filling pass
  // looks each bucket up by its key again.
  renderer_sort_buckets(r);
  u32 visible = 0, transparent = 0;
  for (u32 i = 0; i < r->buckets.count; i++) visible += r->buckets.items[i].instance_count;
  for (u32 li = 0; li < r->frame_lanes; li++) transparent += r->lanes[li].transparent.count;
  // One reservation covers both kinds of draw, because merge_transparent writes its indices right
  // behind the opaque ones in this same buffer.
  const b32 indices_short = !gpu_stream_buffer_ensure_count(&r->instance_indices, visible + transparent);
  if (renderer_frame_table_dropped(r, RENDERER_TABLE_INSTANCE_INDICES, indices_short))
    QN_LOG_ERROR(RLOG,
                 "renderer: instance indices need % (visible % + transparent %) but the reserve is short -- raise "
                 "max_visible_instances or max_passes_per_instance. dropping this frame's draws",
                 visible + transparent, visible, transparent);
  if (indices_short) {
    r->buckets.count = 0;
    rhash_clear(&r->bucket_hash);
    r->visible_total = 0;
    r->transparent_count = 0;
    r->transparent.count = 0;
    return;
  }
  // A running sum places the buckets: counts of 3, 5 and 2 give first_instance 0, 3 and 8. The
  // count is then set back to 0 because the filling pass uses it as the write position within the
  // range, which brings it back to its full value.
  u32 running = 0;
  for (u32 i = 0; i < r->buckets.count; i++) {
    r->buckets.items[i].first_instance = running;
    running += r->buckets.items[i].instance_count;
    r->buckets.items[i].instance_count = 0;
  }
  u32* out = (u32*)gpu_stream_buffer_ptr(&r->instance_indices);
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    for (u32 i = 0; i < l->entries.count; i++) {
      LaneDrawEntry* e = &l->entries.items[i];
      if (!e->count) continue;
      u16 b = draw_bucket_find(r, e->pipeline, e->first_index, e->index_count, e->data_key);
      if (b == RENDERER_NO_BUCKET) continue;
      DrawBucket* bk = &r->buckets.items[b];
      memcpy(out + bk->first_instance + bk->instance_count, e->list, (u64)e->count * 4);
      bk->instance_count += e->count;
    }
  }
  instance_batches_fill(r, out);
  r->visible_total = visible;
  renderer_mark_high(&r->use.high_visible_instances, visible);
}

// Joins the lanes' transparent draws into one list, sorts it by key and appends the instance
// indices after the opaque ones. It relies on merge_opaque having run this frame, for
// visible_total and for the index buffer.
static void merge_transparent(RendererState* r) {
  r->transparent.count = 0;
  r->transparent_reads_scene = r->scene_depth_requested;
  u32 total = 0, overflow = 0;
  for (u32 li = 0; li < r->frame_lanes; li++) {
    total += r->lanes[li].transparent.count;
    overflow += r->lanes[li].transparent_overflow;
  }
  u32 limit = total < r->desc.max_transparent_instances ? total : r->desc.max_transparent_instances;
  rarray_reserve(&r->transparent, limit);
  for (u32 li = 0; li < r->frame_lanes && r->transparent.count < limit; li++) {
    RendererLaneLists* l = &r->lanes[li];
    r->transparent_reads_scene |= l->reads_scene;
    u32 n = l->transparent.count < limit - r->transparent.count ? l->transparent.count : limit - r->transparent.count;
    // A cut in the middle of a lane's list backs up until it falls between two instances, so an
    // instance is not drawn with part of its submeshes. With room for 6 of 10 draws, and draws 4
    // to 7 sharing an instance, n goes from 6 to 4.
    if (n < l->transparent.count)
      while (n > 0 && l->transparent.items[n].instance == l->transparent.items[n - 1].instance) n--;
    for (u32 i = 0; i < n; i++) {
      TransparentDraw d = l->transparent.items[i];
      // The low 16 bits of the key are replaced by the draw's position in the merged list, which
      // the sort then carries along as its payload. The position has to fit in those bits, so the
      // list can hold at most 65536 draws.
      d.key = (d.key & ~0xFFFFull) | r->transparent.count;
      r->transparent.items[r->transparent.count++] = d;
    }
  }
  // Counts the draws cut here together with those the lanes had already turned away: 120 listed,
  // 98 kept and 5 overflowed make 27.
  u32 dropped = total - r->transparent.count + overflow;
  if (renderer_frame_table_dropped(r, RENDERER_TABLE_TRANSPARENT_DRAWS, dropped))
    QN_LOG_ERROR(
        RLOG, "renderer: % transparent draws past RendererInitDesc.max_transparent_instances (%) this frame; dropped",
        dropped, r->desc.max_transparent_instances);
  u32 count = r->transparent.count;
  for (u32 i = 0; i < count; i++) r->sort_keys[i] = r->transparent.items[i].key;
  const u64* sorted = r->sort_keys;
  // Sorting starts at bit 16, so the position does not take part in the order. The sorted keys may
  // end up in either buffer, which is why they are read through res.keys; a list of one or none
  // needs no sort.
  if (count > 1) {
    RadixSortDesc sd = {};
    sd.lo_bit = 16;
    sd.hi_bit = 64;
    RadixSortResult res;
    radix_sort_u64(&res, r->sort_keys, nullptr, r->sort_tmp, nullptr, count, &sd);
    sorted = (const u64*)res.keys;
  }
  u32 visible = r->visible_total;
  u32* out = (u32*)gpu_stream_buffer_ptr(&r->instance_indices);
  for (u32 j = 0; j < count; j++) {
    // Narrowing to 16 bits drops the sort key and leaves the position in the merged list.
    r->sort_order[j] = (u16)sorted[j];
    out[visible + j] = r->transparent.items[(u16)sorted[j]].instance;
  }
  r->transparent_start = visible;
  r->transparent_count = count;
  renderer_mark_high(&r->use.high_transparent_draws, count);
  // This covers the opaque range as well, since merge_opaque writes its indices without marking
  // them dirty.
  if (visible + count) gpu_stream_buffer_mark_dirty(&r->instance_indices, 0, visible + count);
}

// Follows the same count, place and fill steps as merge_opaque, with each bucket's range divided
// further by cascade. shadow_total is zeroed first, so each early return leaves a total of 0.
static void merge_shadows(RendererState* r) {
  r->shadow_total = 0;
  if (!r->desc.shadows_enabled) return;
  memset(r->caster_rects, 0, sizeof r->caster_rects);
  u32 change = 0;
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    change |= l->cascade_change_mask;
    for (u32 c = 0; c < 4; c++) {
      f32* lr = l->caster_rects[c];
      f32* rr = r->caster_rects[c];
      // A rectangle is stored as minimum x, y and then maximum x, y, and is empty unless both
      // minimums lie below their maximums. The merged one starts as zeros, so the first real
      // rectangle is copied; a union with the zeros would stretch it to the origin.
      if (!(lr[0] < lr[2] && lr[1] < lr[3])) continue;
      if (!(rr[0] < rr[2] && rr[1] < rr[3])) {
        memcpy(rr, lr, 16);
      } else {
        rr[0] = fminf(rr[0], lr[0]), rr[1] = fminf(rr[1], lr[1]);
        rr[2] = fmaxf(rr[2], lr[2]), rr[3] = fmaxf(rr[3], lr[3]);
      }
    }
  }
  if (change && r->shadow_provider.caster_change) r->shadow_provider.caster_change(r->shadow_provider.user, change);
  r->shadow_buckets.count = 0;
  rhash_clear(&r->shadow_bucket_hash);
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    for (u32 i = 0; i < l->shadow_entries.count; i++) {
      ShadowDrawEntry* e = &l->shadow_entries.items[i];
      if (!e->count) continue;
      u16 b = renderer_shadow_bucket_find_or_add(r, e);
      if (b == RENDERER_NO_BUCKET) continue;
      ShadowBucket* sb = &r->shadow_buckets.items[b];
      sb->count += e->count;
      // The low two bits of a listed value hold its cascade, so a value of 22 counts towards
      // cascade 2.
      for (u32 n = 0; n < e->count; n++) sb->cascade_counts[e->list[n] & 3]++;
    }
  }
  instance_batches_count_shadows(r);
  // Each bucket's casts are listed cascade by cascade, so that each cascade's share is one draw
  // into that cascade's viewport.
  u32 total = 0;
  for (u32 i = 0; i < r->shadow_buckets.count; i++) {
    ShadowBucket* sb = &r->shadow_buckets.items[i];
    sb->first = total;
    total += sb->count;
    sb->count = 0;
    // With cascade counts of 4, 0, 3 and 2 the starts within the bucket are 0, 4, 4 and 7. The
    // filling pass advances these starts as it writes, so afterwards each holds the end of its
    // cascade's share.
    for (u32 j = 0, at = 0; j < 4; j++) {
      sb->cascade_placed[j] = at;
      at += sb->cascade_counts[j];
    }
  }
  const b32 shadows_short = !gpu_stream_buffer_ensure_count(&r->shadow_indices, total);
  if (renderer_frame_table_dropped(r, RENDERER_TABLE_SHADOW_INDICES, shadows_short))
    QN_LOG_ERROR(RLOG,
                 "renderer: shadow indices need % but the reserve is short -- raise max_shadow_caster_instances or "
                 "max_batch_instances. dropping this frame's shadow draws",
                 total);
  if (shadows_short) {
    r->shadow_buckets.count = 0;
    return;
  }
  if (!total) return;
  u32* out = (u32*)gpu_stream_buffer_ptr(&r->shadow_indices);
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    for (u32 i = 0; i < l->shadow_entries.count; i++) {
      ShadowDrawEntry* e = &l->shadow_entries.items[i];
      if (!e->count) continue;
      u16 b = renderer_shadow_bucket_find_or_add(r, e);
      if (b == RENDERER_NO_BUCKET) continue;
      ShadowBucket* sb = &r->shadow_buckets.items[b];
      for (u32 n = 0; n < e->count; n++) {
        u32 v = e->list[n];
        // The value is written whole, cascade bits included.
        out[sb->first + sb->cascade_placed[v & 3]++] = v;
      }
      sb->count += e->count;
    }
  }
  instance_batches_fill_shadows(r, out);
  gpu_stream_buffer_mark_dirty(&r->shadow_indices, 0, total);
  r->shadow_total = total;
}

// Gives at least 1, so equal or reversed times do not wrap round in the unsigned subtraction: 500
// to 480 yields 1.
static u64 elapsed(u64 a, u64 b) { return b > a ? b - a : 1; }

// Each lane calls this. The main lane does the serial work before and after, and all lanes meet in
// lane_scope_run, after which the others return. The merges need no locking because they run when
// the lanes have finished filling their lists.
void renderer_prepare_frame(RendererState* r, const RendererBeginFrameDesc* desc) {
  b32 main = is_main_thread() || tctx_lane()->lane == 0;
  u64 t0 = 0;
  if (main) {
    t0 = os_now_ns();
    motion_capture_switch(r, desc);
    // Written once before the lanes start; the scope's opening barrier publishes it.
    view_frusta(r, desc);
    shadow_fit(r, desc->camera);
  }
  static RendererPrepareArgs args;  // one frame at a time; every lane reads the main lane's copy
  if (main) args = RendererPrepareArgs{r, desc->camera, 0};
  lane_scope_run(renderer_prepare_lane, (u64)&args);
  if (!main) return;
  u64 t2 = os_now_ns();
  u32 dropped = 0;
  const char* field = nullptr;
  for (u32 li = 0; li < r->frame_lanes; li++) {
    RendererLaneLists* l = &r->lanes[li];
    if (l->transform_dirty_hi > l->transform_dirty_lo)
      gpu_stream_buffer_mark_dirty(&r->transforms, l->transform_dirty_lo,
                                   l->transform_dirty_hi - l->transform_dirty_lo);
    if (l->draw_data_dirty_hi > l->draw_data_dirty_lo)
      gpu_staged_buffer_mark_dirty(&r->draw_data, l->draw_data_dirty_lo, l->draw_data_dirty_hi - l->draw_data_dirty_lo);
    // The lowest start and a zero end make an empty range, ready for the next writes to widen by
    // minimum and maximum.
    l->draw_data_dirty_lo = 0xFFFFFFFFu;
    l->draw_data_dirty_hi = 0;
    // The list holds pairs of a first element and a count.
    for (u32 i = 0; i + 1 < l->palette_dirty.count; i += 2)
      gpu_stream_buffer_mark_dirty(&r->bone_palette, l->palette_dirty.items[i], l->palette_dirty.items[i + 1]);
    l->palette_dirty.count = 0;
    dropped += l->dropped;
    // When several lanes dropped draws, the message names the field from the last of them, while
    // the number is the sum over all lanes.
    if (l->dropped) field = l->dropped_field;
  }
  if (renderer_frame_table_dropped(r, RENDERER_TABLE_LANE_LISTS, dropped))
    QN_LOG_ERROR(RLOG, "renderer: % draws past the per-lane lists dropped this frame; raise RendererInitDesc.%",
                 dropped, field);
  // The opaque merge has to come first, since the transparent indices start where its own end.
  merge_opaque(r);
  merge_transparent(r);
  renderer_opaque_depth_copy(r);
  merge_shadows(r);
  if (r->shadow_fitted && r->shadow_provider.commit)
    r->shadow_provider.commit(r->shadow_provider.user, r->shadow_fit_capacity ? r->shadow_fit_record : nullptr);
  renderer_frame_constants(r, desc, desc->camera);
  renderer_scene_color_copy(r);
  u64 t3 = os_now_ns();
  RendererFrameStats* s = &r->stats;
  s->models_ns = elapsed(t0, args.models_done_ns);
  s->instances_ns = elapsed(args.models_done_ns, t2);
  s->merge_ns = elapsed(t2, t3);
  s->total_ns = elapsed(t0, t3);
  s->submesh_instances = r->submesh_instances.count;
  s->batch_instances = 0;
  for (u32 i = 0; i < r->batches.count; i++) {
    s->batch_instances += r->batches.dense[i].instance_count;
    // The per-batch counts are cleared once they are summed, after the merges, so that the next
    // frame counts from zero.
    r->batches.dense[i].instance_count = 0;
  }
  s->visible = r->visible_total;
  s->transparent = r->transparent_count;
  s->shadow_indices = r->shadow_total;
  s->buckets = r->buckets.count;
  // merge_shadows returns before touching the bucket list when shadows are disabled, so the list's
  // count is not used in that case.
  s->shadow_buckets = r->desc.shadows_enabled ? r->shadow_buckets.count : 0;
}
