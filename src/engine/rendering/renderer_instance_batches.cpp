// Instance batches: the caller's arrays of instances drawn from one submesh and material, counted
// into and written to the draw and shadow buckets at the merge.
#include "engine/rendering/renderer_internal.h"

// Returns 0 when the submesh is stale, the batch table is full, the capacity is zero or no free
// range of that size is left. A new batch has no instances, so the count and fill steps pass over
// it until a submit.
u64 renderer_instance_batch_create(RendererState* r, u64 submesh, u64 material, u32 capacity, b32 casts_shadows,
                                   u8 cascade_mask, u8 view_mask) {
  RendererSubmesh* sm = handle_array_get(&r->submeshes, submesh);
  if (!sm || !r->pools.Bs || r->batches.count >= r->pools.NB || !capacity) {
    QN_LOG_ERROR(RLOG,
                 "renderer: an instance batch needs a live submesh and room in RendererInitDesc.max_batches and "
                 "max_batch_instances; refused");
    return 0;
  }
  OAAllocation a = oa_alloc(&r->batch_oa, capacity);
  if (a == OA_NO_SPACE) {
    QN_LOG_ERROR(RLOG,
                 "renderer: instance batch of % instances does not fit RendererInitDesc.max_batch_instances; refused",
                 capacity);
    return 0;
  }
  InstanceBatch b = {};
  // A material handle whose upper 32 bits are zero counts as not given, and the submesh's own
  // material is used.
  b.template_index = renderer_draw_template(r, sm, (material >> 32) ? material : sm->material);
  b.mirror_pos = (u32)a;
  // Batch instances are numbered after the first S ones, while the mirror flags use the bare
  // offset. With S = 1000 and an allocation at 20, first_instance is 1020 and mirror_pos is 20.
  b.first_instance = r->pools.S + (u32)a;
  b.capacity = capacity;
  b.casts_shadows = casts_shadows && r->shadows_enabled;
  b.cascade_mask = cascade_mask;
  b.view_mask = view_mask;
  b.alloc = a;
  return handle_array_add(&r->batches, b);
}

// A stale handle is ignored, and a count above the capacity is cut to it: 100 submitted to a batch
// of 64 gives 64. Without mirror_flags the old flag bytes stay in place, and has_mirrored keeps
// them from being read.
void renderer_instance_batch_submit(RendererState* r, u64 handle, u32 count, const u8* mirror_flags) {
  InstanceBatch* b = handle_array_get(&r->batches, handle);
  if (!b) return;
  b->instance_count = count < b->capacity ? count : b->capacity;
  b->has_mirrored = mirror_flags != nullptr;
  if (mirror_flags) memcpy(r->batch_mirror_flags + b->mirror_pos, mirror_flags, b->instance_count);
}

void renderer_instance_batch_destroy(RendererState* r, u64 handle) {
  InstanceBatch* b = handle_array_get(&r->batches, handle);
  if (!b) return;
  // The range is released first, because b points into the entry that the removal takes away.
  oa_free(&r->batch_oa, b->alloc);
  handle_array_remove(&r->batches, handle);
}

u32 instance_batch_mirrored_count(const RendererState* r, const InstanceBatch* b) {
  if (!b->has_mirrored) return 0;
  u32 m = 0;
  for (u32 i = 0; i < b->instance_count; i++) m += r->batch_mirror_flags[b->mirror_pos + i] ? 1 : 0;
  return m;
}

// Goes through two handles, the template's material record and then the shared material it names.
// Null when either is stale, and the callers then skip the batch.
static const RendererMaterial* batch_material(RendererState* r, const RendererDrawTemplate* t) {
  RendererMaterialRecord* rec = handle_array_get(&r->materials, t->material);
  return rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
}

// Pass 0 takes the template's pipeline in group 0, and pass j takes entry j - 1 of the material's
// extra passes, so m is read only for j above 0.
static void batch_pass(const RendererDrawTemplate* t, const RendererMaterial* m, u32 j, u32* pipeline, i32* group) {
  *pipeline = j == 0 ? (u32)t->pipeline : (u32)m->extra_pipeline[j - 1];
  *group = j == 0 ? 0 : m->extra_order[j - 1];
}

// Adds each batch's instances to the buckets they will be drawn from. instance_batches_fill
// repeats the same split later and writes at first_instance + instance_count, so the totals
// gathered here must be turned into offsets and the counts reset before it runs.
void instance_batches_count(RendererState* r) {
  for (u32 i = 0; i < r->batches.count; i++) {
    InstanceBatch* b = &r->batches.dense[i];
    if (!b->instance_count) continue;
    // A view_mask of zero means every view. Otherwise one shared bit is enough: 0b0010 against a
    // renderer mask of 0b0101 shares none. Zeroing the count, rather than just skipping, makes the
    // later steps drop the batch as well.
    if (b->view_mask && !(b->view_mask & r->view_mask)) {
      b->instance_count = 0;
      continue;
    }
    if (b->template_index >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[b->template_index];
    const RendererMaterial* m = batch_material(r, t);
    if (!m) continue;
    // At most four extra passes are taken besides the base one, so an extra_pass_count of 6 gives
    // 5 passes. The fill has to use the same limit.
    u32 passes = (m->extra_pass_count < 4 ? m->extra_pass_count : 4) + 1;
    u32 mirrored = instance_batch_mirrored_count(r, b);
    u32 rev = 0;
    if (mirrored) {
      QN_ASSERT_MSG(r->recording_feature < 0, "renderer: % while a feature records a pass", "mirrored batch");
      // Mirrored instances draw from a reversed copy of the index range. It is requested here
      // because the fill only looks it up.
      rev = geometry_pool_reverse_indices(r->geometry, t->first_index, t->index_count);
    }
    for (u32 j = 0; j < passes; j++) {
      u32 pipeline;
      i32 group;
      batch_pass(t, m, j, &pipeline, &group);
      // Of 10 instances with 3 mirrored, 7 go to the plain bucket and 3 to the reversed one. A
      // side with no instances asks for no bucket.
      if (mirrored < b->instance_count) {
        u16 k = draw_bucket_find_or_add(r, pipeline, t->first_index, t->index_count, t->data_key, t->material, group,
                                        j != 0);
        if (k != RENDERER_NO_BUCKET) r->buckets.items[k].instance_count += b->instance_count - mirrored;
      }
      if (mirrored) {
        u16 k = draw_bucket_find_or_add(r, pipeline, rev, t->index_count, t->data_key, t->material, group, j != 0);
        if (k != RENDERER_NO_BUCKET) r->buckets.items[k].instance_count += mirrored;
      }
    }
  }
}

// Appends up to n instance numbers to the bucket, whose instance_count serves as the write cursor.
// With mirrored_only set, only instances whose flag equals the given one are written:
// first_instance 2000 with flags 0, 1, 0 and flag 0 writes 2000 and 2002. Otherwise the flags are
// not read.
void instance_batch_write_indices(RendererState* r, const InstanceBatch* b, u16 bucket, u32 n, b32 mirrored_only,
                                  u8 flag, u32* indices) {
  DrawBucket* k = &r->buckets.items[bucket];
  u32* out = indices + k->first_instance + k->instance_count;
  u32 w = 0;
  for (u32 i = 0; i < b->instance_count && w < n; i++) {
    if (mirrored_only && r->batch_mirror_flags[b->mirror_pos + i] != flag) continue;
    out[w++] = b->first_instance + i;
  }
  // Moving the cursor lets the next batch in the same bucket continue after these entries.
  k->instance_count += w;
}

// Walks the batches as the count did, but only finds buckets and never adds them. Batches must not
// be submitted or changed between the two, or the entries written no longer match the space
// counted.
void instance_batches_fill(RendererState* r, u32* indices) {
  for (u32 i = 0; i < r->batches.count; i++) {
    InstanceBatch* b = &r->batches.dense[i];
    if (!b->instance_count || b->template_index >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[b->template_index];
    const RendererMaterial* m = batch_material(r, t);
    if (!m) continue;
    u32 passes = (m->extra_pass_count < 4 ? m->extra_pass_count : 4) + 1;
    u32 mirrored = instance_batch_mirrored_count(r, b);
    u32 rev = mirrored ? geometry_pool_find_reversed(r->geometry, t->first_index) : 0;
    for (u32 j = 0; j < passes; j++) {
      u32 pipeline;
      i32 group;
      batch_pass(t, m, j, &pipeline, &group);
      if (mirrored < b->instance_count) {
        u16 k = draw_bucket_find(r, pipeline, t->first_index, t->index_count, t->data_key);
        if (k != RENDERER_NO_BUCKET)
          instance_batch_write_indices(r, b, k, b->instance_count - mirrored, mirrored != 0, 0, indices);
      }
      // 0xFFFFFFFF means no reversed range was found, and the mirrored instances are then left
      // out.
      if (mirrored && rev != 0xFFFFFFFFu) {
        u16 k = draw_bucket_find(r, pipeline, rev, t->index_count, t->data_key);
        if (k != RENDERER_NO_BUCKET) instance_batch_write_indices(r, b, k, mirrored, 1, 1, indices);
      }
    }
  }
}

// Only the low four bits name cascades, and none of them set means all four: both 0x00 and 0x30
// give 0xF.
static u32 batch_cascades(const RendererState* r, const InstanceBatch* b) {
  if (!r->desc.shadows_enabled || !b->casts_shadows) return 0;
  return (b->cascade_mask & 0xF) ? (b->cascade_mask & 0xF) : 0xF;
}

// data_key is kept only with a shadow pipeline of its own. Without one it is zero, so templates
// that differ in nothing else share a shadow bucket.
ShadowDrawEntry renderer_batch_shadow_key(const RendererDrawTemplate* t) {
  ShadowDrawEntry e = {};
  e.first_index = t->first_index;
  e.index_count = t->index_count;
  e.shadow_pipeline = t->shadow_pipeline;
  e.material = t->material;
  e.data_key = t->shadow_pipeline >= 0 ? t->data_key : 0;
  e.skinned = t->skinned;
  return e;
}

void instance_batches_count_shadows(RendererState* r) {
  u32 cascades = r->cascade_frusta.count;
  for (u32 i = 0; i < r->batches.count; i++) {
    InstanceBatch* b = &r->batches.dense[i];
    u32 a = batch_cascades(r, b);
    if (!b->instance_count || !a || b->template_index >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[b->template_index];
    u32 listed = r->cascade_data.cached_mask | r->cascade_data.refresh_mask;
    const b32 mirrored = instance_batch_mirrored_count(r, b) != 0;
    for (u32 j = 0; j < cascades && j < 4; j++) {
      if (!(a & (1u << j))) continue;
      // For a cascade in either mask, the caster rectangle is widened by the cascade's whole inner
      // box, whatever the positions of the instances.
      if (listed & (1u << j)) {
        const f32* box = r->cascade_data.inner_bounds[j];
        f32* rr = r->caster_rects[j];
        // An empty or inverted rectangle is replaced instead of merged, since its corners would
        // distort the union. The negated test also catches NaN. Otherwise (2, 2, 5, 5) merged with
        // (0, 3, 4, 9) gives (0, 2, 5, 9).
        if (!(rr[0] < rr[2] && rr[1] < rr[3])) {
          memcpy(rr, box, 16);
        } else {
          rr[0] = fminf(rr[0], box[0]), rr[1] = fminf(rr[1], box[1]);
          rr[2] = fmaxf(rr[2], box[2]), rr[3] = fmaxf(rr[3], box[3]);
        }
      }
      ShadowDrawEntry key = renderer_batch_shadow_key(t);
      key.mirrored = mirrored ? 1u : 0u;
      u16 k = renderer_shadow_bucket_find_or_add(r, &key);
      if (k != RENDERER_NO_BUCKET) {
        r->shadow_buckets.items[k].count += b->instance_count;
        r->shadow_buckets.items[k].cascade_counts[j] += b->instance_count;
      }
    }
  }
}

void instance_batches_fill_shadows(RendererState* r, u32* indices) {
  u32 cascades = r->cascade_frusta.count;
  for (u32 i = 0; i < r->batches.count; i++) {
    InstanceBatch* b = &r->batches.dense[i];
    u32 a = batch_cascades(r, b);
    if (!b->instance_count || !a || b->template_index >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[b->template_index];
    for (u32 j = 0; j < cascades && j < 4; j++) {
      if (!(a & (1u << j))) continue;
      ShadowDrawEntry key = renderer_batch_shadow_key(t);
      u16 k = renderer_shadow_bucket_find_or_add(r, &key);
      if (k == RENDERER_NO_BUCKET) continue;
      ShadowBucket* sb = &r->shadow_buckets.items[k];
      // cascade_placed[j] is the cursor of cascade j inside the bucket. It must start at that
      // cascade's own offset, or the cascades would overwrite each other.
      u32 at = sb->first + sb->cascade_placed[j];
      // Each entry packs the instance number above four bits of cascade: instance 102 in cascade 3
      // becomes 102 * 16 + 3 = 1635. Instance numbers must therefore stay below 2^28.
      for (u32 n = 0; n < b->instance_count; n++) indices[at + n] = ((b->first_instance + n) << 4) | j;
      sb->cascade_placed[j] += b->instance_count;
      sb->count += b->instance_count;
    }
  }
}
