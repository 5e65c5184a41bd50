// Features that draw the scene themselves: a view pass on a target of their
// choice, the model instances drawn into it with the renderer's pipelines, a
// renderer material applied to a feature's own geometry, and the multiview
// adaptation of scene-parameter blocks.
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

// Draws scene instances into a pass that a feature opens on targets of its choice.
// renderer_begin_view_pass keeps the target description and the previous render mode in
// RendererState, and renderer_end_view_pass puts the mode back. In between,
// renderer_draw_instances turns instances into keyed items, sorts them, joins neighbours into runs
// and rebinds when pipeline or material changes. Pipelines shaped for the targets are built on
// demand and cached by a key of those targets. renderer_draw_instances_ready, called with no view
// pass open, checks beforehand whether pipelines have compiled, and renderer_apply_material
// prepares one material for a feature's own geometry.
static b32 recording_now(const RendererState* r) { return is_main_thread() && r->in_draw && r->recording_feature >= 0; }

// The asserts keep passes from nesting: the listed phases already run inside a pass of the
// renderer's, and a view pass may not open within another. The target description is copied, so
// the caller's struct need not outlive the call.
void renderer_begin_view_pass(RendererState* r, const GpuPassDesc* pass, const RendererTargetInfo* targets) {
  QN_ASSERT_MSG(recording_now(r), "renderer_begin_view_pass: main thread, from a record fn");
  u32 phase = r->recording_phase;
  b32 renderer_pass = phase == RENDERER_PHASE_SHADOW || phase == RENDERER_PHASE_HDR_OPAQUE ||
                      phase == RENDERER_PHASE_HDR_TRANSPARENT || phase == RENDERER_PHASE_OVERLAY ||
                      phase == RENDERER_PHASE_DEPTH_PREPASS || phase == RENDERER_PHASE_HDR_BACKGROUND ||
                      phase == RENDERER_PHASE_MOTION;
  QN_ASSERT_MSG(!renderer_pass, "renderer_begin_view_pass: the renderer's pass is open at this stage");
  QN_ASSERT_MSG(!r->view_pass_open, "renderer_begin_view_pass: a view pass is already open");
  r->view_pass_info = *targets;
  r->view_saved_render_mode = r->draw_render_mode;
  // Draws in the view pass use the renderer's own mode, whatever mode was current. The old value
  // has to be saved first, or the end call would have nothing to restore.
  r->draw_render_mode = r->render_mode;
  r->view_pass_open = 1;
  gpu_begin_pass(pass);
}

// Must pair with a begin, because the render mode comes back from a single saved field that holds
// one level.
void renderer_end_view_pass(RendererState* r) {
  QN_ASSERT_MSG(r->view_pass_open, "renderer_end_view_pass: no view pass open");
  gpu_end_pass();
  r->draw_render_mode = r->view_saved_render_mode;
  r->view_pass_open = 0;
}

// Two lookups: the handle gives the material's record, whose shared handle gives the data. Handle
// 0 and a failed lookup at either step both come back as null, which callers treat as "no
// material".
static RendererMaterial* material_of(RendererState* r, u64 handle) {
  RendererMaterialRecord* m = handle ? handle_array_get(&r->materials, handle) : nullptr;
  return m ? handle_array_get(&r->materials_shared, m->shared) : nullptr;
}

// The box is min xyz then max xyz. For each plane the corner furthest along its normal is tested,
// so the box is out when even that corner lies behind. With plane (1,0,0,-5), a box whose max x is
// 4 gives 4 < 5 and is out, while max x 6 stays. A box touching the plane stays, as does one that
// no single plane excludes.
static b32 outside_planes(const f32 box[6], const f32 (*planes)[4], u32 count) {
  for (u32 i = 0; i < count; i++) {
    const f32* p = planes[i];
    f32 d = 0;
    for (u32 a = 0; a < 3; a++) d += p[a] * (p[a] > 0 ? box[3 + a] : box[a]);
    if (d < -p[3]) return 1;
  }
  return 0;
}

// Maps a signed order to 0..32767 so that it fits 15 bits of a sort key and negative orders sort
// first. Order 0 becomes 16384, -20000 is clamped and becomes 0.
static u64 clamp_order(i32 v) { return (u64)((v < -16384 ? -16384 : v > 16383 ? 16383 : v) + 16384); }

// Distance of the box centre along the viewing direction, taken from the third row of a
// column-major view matrix that looks down -z. A centre behind the camera gives 0, which keeps the
// sign bit clear for the transparent key built from these bits.
static f32 view_depth(const RendererView* view, const f32 box[6]) {
  f32 c[3] = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f};
  const f32* m = view->view;
  f32 z = m[2] * c[0] + m[6] * c[1] + m[10] * c[2] + m[14];
  return -z > 0 ? -z : 0.0f;
}

// Finds the record by generation and index together. The generation test makes a zeroed pipeline
// match nothing, so it gives -1 rather than some empty record.
static i32 override_record(const RendererState* r, GpuPipeline p) {
  for (u32 i = 0; i < r->pipeline_record_count; i++) {
    const GpuPipeline q = r->pipeline_records[i].pipeline;
    if (q.gen && q.gen == p.gen && q.idx == p.idx) return (i32)i;
  }
  return -1;
}

// Writes unsorted draw items and returns how many. The caller supplies the room: up to five per
// instance for material passes (the base and four extra), one per instance in modes 1 and 2.
// Nothing here checks the size of the array.
u32 renderer_draw_instance_items(RendererState* r, const RendererDrawInstancesDesc* d, RendererDrawItem* items) {
  u8 lists = d->render_lists ? d->render_lists : 1;
  i32 over = d->mode == 2 ? override_record(r, d->override_pipeline) : -1;
  u32 n = 0;
  for (u32 i = 0; i < d->count; i++) {
    u64 h = d->instances[i];
    SubmeshInstance* si = handle_array_get(&r->submesh_instances, h);
    // The low half of the handle is the instance's slot. It later serves as first instance and
    // push constant, hence the check against view_identity_count, the buffer bind_record puts in
    // place for these draws.
    u32 slot = (u32)h;
    if (!si || !(si->flags & SUBMESH_FLAG_VISIBLE) || !(si->view_mask & lists)) continue;
    if (si->draw_template >= r->draw_templates.count || slot >= r->view_identity_count) continue;
    if (d->plane_count && d->planes && outside_planes(si->world_bounds, d->planes, d->plane_count)) continue;
    b32 transparent = si->flags & SUBMESH_FLAG_TRANSPARENT;
    if (d->mode == 1 && transparent) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[si->draw_template];
    u32 first = t->first_index;
    const f32* s = si->transform.scale;
    // An odd number of negative axes mirrors the mesh and flips its winding, so the reversed index
    // range is used. Scale (-1,1,1) gives -1 and needs it, (-1,-1,1) gives 1 and does not.
    if (s[0] * s[1] * s[2] < 0) {
      first = geometry_pool_find_reversed(r->geometry, t->first_index);
      if (first == 0xFFFFFFFFu) continue;  // the view pass makes no reversed copy
    }
    RendererDrawItem base = {0, slot, t->pipeline, first, t->index_count, t->material, 0};
    u64 tmpl = si->draw_template;
    if (d->mode == 2) {
      base.pipeline = over;
      // The override pipeline is the same for all items, so in effect this groups them by
      // template, which lets neighbouring slots join into one draw.
      base.key = (u64)(u32)over << 32 | tmpl;
      items[n++] = base;
    } else if (d->mode == 1) {
      // Depth only: a material that places or discards its own fragments draws the depth-only
      // form of its own pipeline, every other one the standard static-depth pipeline.
      const RendererMaterial* m = material_of(r, t->material);
      if (m && m->skips_depth_prepass && t->pipeline >= 0) {
        // The +1 leaves the upper half 0 to the standard depth pipeline. Pipeline 0 thus gets 1
        // there and does not mix with the standard group, which sorts first.
        base.key = (u64)(u32)(t->pipeline + 1) << 32 | tmpl;
        base.depth_variant = 1;
      } else {
        base.pipeline = -1;
        base.key = tmpl;
      }
      items[n++] = base;
    } else {
      const RendererMaterial* m = material_of(r, t->material);
      // Bit 0 of view_bits enables the base pass and bit l + 1 enables extra pass l, so a value of
      // 1 or less means no extra pass. A value of 5 draws the base pass and extra pass 1.
      b32 passes = t->has_extra_passes && m && si->view_bits > 1;
      if (!transparent) {
        if (si->view_bits & 1) {
          // Bit 62 is what clamp_order(0) << 48 gives, so the base pass sorts as order 0: extra
          // passes with a negative order come before it and those with a positive order after.
          // Within an order, items group by pipeline and then by template.
          base.key = 1ull << 62 | (u64)(u32)t->pipeline << 32 | tmpl;
          items[n++] = base;
        }
        for (u32 l = 0; passes && l < m->extra_pass_count && l < 4; l++) {
          if (!(si->view_bits & (1u << (l + 1)))) continue;
          RendererDrawItem e = base;
          e.pipeline = m->extra_pipeline[l];
          e.key = clamp_order(m->extra_order[l]) << 48 | (u64)(u32)e.pipeline << 32 | tmpl;
          items[n++] = e;
        }
      } else {
        f32 depth = d->view ? view_depth(d->view, si->world_bounds) : 0.0f;
        u32 bits;
        // The bits of a non-negative float rise with its value, so they can be compared as an
        // integer. Subtracting them from 0x7FFFFFFF reverses that: depth 2.0 gives 0x3FFFFFFF and
        // 1.0 gives 0x407FFFFF, so the farther object is drawn first.
        memcpy(&bits, &depth, 4);
        i16 priority = r->side_info ? r->side_info[slot].sort_priority : 0;
        // Bit 63 puts transparent items after opaque ones and is the bit opaque_items filters on.
        // Below it come 15 bits of priority, 31 of reversed depth and 16 of template, so priority
        // outranks distance.
        u64 key = 1ull << 63 | clamp_order(priority) << 47 | (u64)((0x7FFFFFFFu - bits) & 0x7FFFFFFFu) << 16 |
                  (tmpl & 0xFFFF);
        u32 count = passes ? m->extra_pass_count + 1 : 1;
        // All passes of one object get the same key and are written in pass_slot order. They keep
        // that order only because the sort is stable.
        for (u32 l = 0; l < count && l < 5; l++) {
          u32 pass = passes ? m->pass_slot[l] : 0;
          if (!(si->view_bits & (1u << pass))) continue;
          RendererDrawItem e = base;
          e.pipeline = pass == 0 ? t->pipeline : m->extra_pipeline[pass - 1];
          e.key = key;
          items[n++] = e;
        }
      }
    }
  }
  return n;
}

// Stable merge sort of the items by key.
static void sort_items(RendererDrawItem* items, RendererDrawItem* tmp, u32 n) {
  // Sorted runs double in width each round, and the result is copied back so that items holds the
  // final order. tmp must have room for n items.
  for (u32 width = 1; width < n; width *= 2) {
    for (u32 lo = 0; lo < n; lo += 2 * width) {
      // Both ends are clamped to n for a short tail: with n = 5 and width 2, the run at 4 has mid
      // = hi = 5 and is copied unchanged. On equal keys the merge below takes the left item, which
      // is what makes it stable.
      u32 mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
      u32 a = lo, b = mid, o = lo;
      while (a < mid && b < hi) tmp[o++] = items[b].key < items[a].key ? items[b++] : items[a++];
      while (a < mid) tmp[o++] = items[a++];
      while (b < hi) tmp[o++] = items[b++];
    }
    memcpy(items, tmp, sizeof(RendererDrawItem) * n);
  }
}

// The standard static-depth pipeline for the open view pass, made once per pass shape; its
// bindings come with *rec. An invalid pipeline when the depth program cannot be read.
static GpuPipeline view_pass_depth_pipeline(RendererState* r, RendererPipelineRecord** rec) {
  *rec = nullptr;
  u64 key = renderer_target_info_key(&r->view_pass_info, 1, nullptr);
  GpuPipeline found = {};
  for (u32 i = 0; i < r->view_depth_count; i++)
    if (r->view_depth_pipelines[i].key == key) found = r->view_depth_pipelines[i].pipeline;
  // Two things are cached separately: a pipeline for each target shape, and one record, shared by
  // all shapes, that describes the bindings. Either may be missing here, so each is made on its
  // own condition.
  if (!found.gen || r->view_depth_record < 0) {
    ScratchScope scratch;
    scratch_begin(&scratch, nullptr, QN_KB(16), QN_KB(64));
    GpuPipelineDesc* pd = arena_push_array<GpuPipelineDesc>(scratch.arena, 1);
    if (renderer_static_depth_desc(0, &r->view_pass_info, pd)) {
      renderer_adapt_scene_params_views(pd, r->view_pass_info.view_count);
      if (r->view_depth_record < 0) {
        RendererPipelineSemantics sem = {};
        renderer_standard_semantics(pd, &sem);
        r->view_depth_record = (i32)renderer_make_pipeline(r, fnv1a32("view_pass_depth"), 0, pd, nullptr, 0, &sem, 0,
                                                           nullptr);
      }
      if (!found.gen) {
        renderer_list_room(r, &r->view_depth_pipelines, r->view_depth_count, &r->view_depth_capacity, 8);
        found = gpu_make_pipeline(pd);
        r->view_depth_pipelines[r->view_depth_count++] = RendererPipelineVariant{key, found};
      }
    }
    scratch_end(&scratch);
  }
  // The pointer is taken last because making the record above may have added to the array. It
  // stays null if the description failed, and the caller then skips the draw.
  if (r->view_depth_record >= 0) *rec = &r->pipeline_records[r->view_depth_record];
  return found;
}

// A record's pipeline for targets of another shape (mode 3), kept in the record's variant list: its
// own depth state (no pre-pass primes these targets), the targets' formats and samples, one view.
// Made when `create` is set; invalid while it does not exist.
static GpuPipeline target_variant(RendererState* r, RendererPipelineRecord* rec, const RendererTargetInfo* targets,
                                  b32 create) {
  // A released record, or one without a base description, has nothing to build from and yields an
  // invalid pipeline, which the draw loop skips.
  if (!rec->base || rec->released) return GpuPipeline{};
  // These variants share the record's list with the depth-only ones, which pass 7 here instead of
  // 6, so that the two forms for the same targets are told apart.
  const u64 key = renderer_target_info_key(targets, 6, nullptr);
  for (u32 i = 0; i < rec->variant_count; i++)
    if (rec->variants[i].key == key) return rec->variants[i].pipeline;
  if (!create) return GpuPipeline{};
  GpuPipelineDesc d = *rec->base;
  if (rec->scene_phase) {
    d.depth_write = rec->own_depth_write;
    d.depth_compare = rec->own_depth_compare;
  }
  renderer_apply_target_info(targets, &d);
  d.view_count = 0;
  d.density_map = 0;
  d.compile_async = 1;
  // Room is made before the element's address is taken, since growing the list may move it.
  renderer_list_room(r, &rec->variants, rec->variant_count, &rec->variant_capacity, 2);
  RendererPipelineVariant* v = &rec->variants[rec->variant_count++];
  v->key = key;
  v->pipeline = gpu_make_pipeline(&d);
  return v->pipeline;
}

// The opaque items of a mode 3 draw: the material passes less the transparent ones.
static u32 opaque_items(RendererState* r, const RendererDrawInstancesDesc* d, RendererDrawItem* items) {
  // Works on a copy so the caller's mode is untouched. Transparent items are written first and
  // dropped afterwards, so the array needs the full five places per instance even though fewer are
  // kept.
  RendererDrawInstancesDesc m = *d;
  m.mode = 0;
  u32 n = renderer_draw_instance_items(r, &m, items), kept = 0;
  for (u32 i = 0; i < n; i++)
    if (!(items[i].key >> 63)) items[kept++] = items[i];
  return kept;
}

// Mode 3's own pipelines for `targets`: made (compiling in the background) when missing; 1 once
// every one of them is compiled.
static b32 target_variants_ready(RendererState* r, const RendererDrawInstancesDesc* d,
                                 const RendererTargetInfo* targets) {
  if (!d || !d->count || !d->instances) return 1;
  ScratchScope scratch;
  const u64 room = (u64)d->count * 5;
  scratch_begin(&scratch, nullptr, room * sizeof(RendererDrawItem) + QN_KB(4),
                room * sizeof(RendererDrawItem) + QN_MB(1));
  RendererDrawItem* items = arena_push_array<RendererDrawItem>(scratch.arena, room);
  const u32 n = opaque_items(r, d, items);
  b32 ready = 1;
  // The loop goes on after a pipeline that is not ready, so a single call starts compiling all the
  // missing variants instead of one per call.
  for (u32 i = 0; i < n; i++) {
    if (items[i].pipeline < 0 || (u32)items[i].pipeline >= r->pipeline_record_count) continue;
    GpuPipeline p = target_variant(r, &r->pipeline_records[items[i].pipeline], targets, 1);
    if (!p.gen || gpu_pipeline_status(p) != 1) ready = 0;
  }
  scratch_end(&scratch);
  return ready;
}

// The depth-only form of a record's pipeline for the open view pass's targets: its own programs,
// depth tested GREATER and written, no colour; made on first use and kept with the record.
static GpuPipeline view_depth_variant(RendererState* r, RendererPipelineRecord* rec) {
  const u64 key = renderer_target_info_key(&r->view_pass_info, 7, nullptr);
  for (u32 i = 0; i < rec->variant_count; i++)
    if (rec->variants[i].key == key) return rec->variants[i].pipeline;
  if (!rec->base) return GpuPipeline{};
  GpuPipelineDesc pd = *rec->base;
  renderer_apply_target_info(&r->view_pass_info, &pd);
  // The base description was made for the material's own targets. The attachment count has to
  // follow the open pass, and with none at all colour writes are turned off.
  pd.color_attachment_count = r->view_pass_info.color_count;
  if (!pd.color_attachment_count) pd.color_write_disabled = 1;
  pd.blend.enabled = 0;
  pd.depth_test = 1;
  pd.depth_write = 1;
  // GREATER keeps the fragment with the largest depth value, so the targets must be cleared to a
  // low depth for anything to pass.
  pd.depth_compare = GPU_COMPARE_GREATER;
  renderer_adapt_scene_params_views(&pd, r->view_pass_info.view_count);
  renderer_mark_vs_bindless(&pd);
  // The first draws find the pipeline still compiling, and renderer_draw_instances skips them
  // until its status is 1.
  pd.compile_async = 1;
  GpuPipeline p = gpu_make_pipeline(&pd);
  renderer_list_room(r, &rec->variants, rec->variant_count, &rec->variant_capacity, 2);
  rec->variants[rec->variant_count++] = RendererPipelineVariant{key, p};
  return p;
}

// The pass's own scene parameters and lighting inputs.
struct ViewPassRanges {
  // A range of size 0 means the pass has none of its own, and bind_record then leaves the
  // renderer's binding in place.
  GpuUniformRange scene, lighting;
};

// Order matters: the renderer's uniforms are bound first, then the pass's scene and lighting
// ranges replace them in the slots with those semantics. Returns 0 when a step fails, and the run
// must then not be drawn.
static b32 bind_record(RendererState* r, RendererPipelineRecord* rec, const RendererMaterial* m, b32 view_indices,
                       const ViewPassRanges* pass) {
  if (!renderer_bind_pipeline_uniforms(r, rec)) return 0;
  for (u32 i = 0; i < rec->uniform_count; i++) {
    const u32 semantic = rec->uniform_semantics[i];
    if (semantic == MAT_UB_SCENE && pass->scene.size) gpu_apply_uniforms(rec->uniform_bindings[i], pass->scene);
    if (semantic == MAT_UB_LIGHTING && pass->lighting.size)
      gpu_apply_uniforms(rec->uniform_bindings[i], pass->lighting);
    if (semantic != MAT_UB_DRAW_PARAMS) continue;
    u32 words[4] = {m ? m->buffer_view.first : 0, 0, 0, 0};
    gpu_apply_uniforms_data(rec->uniform_bindings[i], words, sizeof words);
  }
  GpuBindings b = {};
  b.index_buffer = r->geometry->indices.gpu;
  b.index_format = GPU_INDEX_FORMAT_U16;
  if (!renderer_resolve_storage_buffers(r, rec, m, &b)) return 0;
  // Must follow the resolve, which fills these same slots. Draws here address instances by slot,
  // so the slots of semantic 3 take view_identity instead.
  if (view_indices)
    for (u32 i = 0; i < rec->storage_count; i++)
      if (rec->storage_semantics[i] == 3) b.storage_buffers[i] = r->view_identity;
  return gpu_apply_bindings(&b);
}

// Misuse is logged once and then ignored, while an empty request returns silently. Runs whose
// pipeline has not compiled are left out, so callers that need a complete image ask
// renderer_draw_instances_ready first.
void renderer_draw_instances(RendererState* r, const RendererDrawInstancesDesc* d) {
  QN_ASSERT_MSG(is_main_thread() && r->in_draw, "renderer_draw_instances: main thread, from a record fn");
  if (!r->view_pass_open) {
    if (!r->draw_instances_no_pass_logged)
      QN_LOG_ERROR(RLOG,
                   "renderer_draw_instances: no view pass open "
                   "(renderer_begin_view_pass)");
    r->draw_instances_no_pass_logged = 1;
    return;
  }
  if (!d || !d->view || !d->instances || !d->count) return;
  if (d->mode == 2 && override_record(r, d->override_pipeline) < 0) {
    if (!r->draw_instances_override_logged)
      QN_LOG_ERROR(RLOG,
                   "renderer_draw_instances: the override pipeline was "
                   "not made by renderer_make_override_pipeline");
    r->draw_instances_override_logged = 1;
    return;
  }
  ScratchScope scratch;
  u64 room = (u64)d->count * (d->mode == 0 || d->mode == 3 ? 5 : 1);
  scratch_begin(&scratch, nullptr, room * sizeof(RendererDrawItem) * 2 + QN_KB(4),
                room * sizeof(RendererDrawItem) * 2 + QN_MB(1));
  RendererDrawItem* items = arena_push_array<RendererDrawItem>(scratch.arena, room ? room : 1);
  RendererDrawItem* tmp = arena_push_array<RendererDrawItem>(scratch.arena, room ? room : 1);
  u32 n = d->mode == 3 ? opaque_items(r, d, items) : renderer_draw_instance_items(r, d, items);
  sort_items(items, tmp, n);
  ViewPassRanges ranges = {};
  if (n) renderer_view_pass_scene_params(r, d, &ranges.scene, &ranges.lighting);
  // -2 stands for "nothing applied" and equals no real key: pipelines use 0 and up, the standard
  // depth pipeline -1, and depth variants -3 and down. The material starts as all ones so that
  // even handle 0 gets bound.
  i32 applied = -2;
  u64 bound_material = ~0ull;
  for (u32 i = 0; i < n;) {
    u32 run = 1;
    // Joins items with equal key and index range whose slots follow one another: slots 7, 8, 9
    // become one draw of three instances starting at 7. The stable sort keeps the caller's order
    // within a key, so slots listed out of order do not join.
    while (i + run < n && items[i + run].key == items[i].key && items[i + run].first_index == items[i].first_index &&
           items[i + run].instance == items[i].instance + run)
      run++;
    const RendererDrawItem* it = &items[i];
    // Advancing here, before any continue below, keeps a skipped run from being visited for ever.
    i += run;
    RendererPipelineRecord* rec = nullptr;
    GpuPipeline p = {};
    if (it->pipeline == -1) {
      p = view_pass_depth_pipeline(r, &rec);
      if (!rec) continue;
    } else {
      const u32 drawn = it->pipeline < 0 ? 0xFFFFFFFFu : renderer_pass_pipeline(r, (u32)it->pipeline);
      if (drawn >= r->pipeline_record_count) continue;
      rec = &r->pipeline_records[drawn];
      p = d->mode == 2        ? d->override_pipeline
          : it->depth_variant ? view_depth_variant(r, rec)
          : d->mode == 3      ? target_variant(r, rec, &r->view_pass_info, 0)
                              : rec->pipeline;
    }
    if (!p.gen || gpu_pipeline_status(p) != 1) continue;
    // Pipeline 4 in its depth-only form gives -7, so switching between that and its normal form
    // counts as a change and applies the pipeline again.
    const i32 applied_key = it->depth_variant ? -3 - it->pipeline : it->pipeline;
    if (applied != applied_key || bound_material != it->material) {
      if (applied != applied_key) gpu_apply_pipeline(p);
      applied = applied_key;
      bound_material = it->material;
      if (!bind_record(r, rec, material_of(r, it->material), 1, &ranges)) {
        // A failed bind leaves the state partly set. Resetting the key forces the next run to
        // apply and bind everything, even with the same pipeline and material.
        applied = -2;
        continue;
      }
    }
    if (rec->push_constants) gpu_apply_push_constants(&it->instance, 4);
    gpu_draw_indexed(it->index_count, run, it->first_index, it->instance);
  }
  scratch_end(&scratch);
}

// A record is ready for a render mode when that mode's record has finished compiling; a mode the
// material has no pipeline for cannot be drawn, so it is not ready.
static b32 record_ready_for_modes(const RendererState* r, i32 index, u32 modes) {
  if (index < 0 || (u32)index >= r->pipeline_record_count) return 0;
  const RendererPipelineRecord* rec = &r->pipeline_records[index];
  for (u32 m = 0; m < 3; m++) {
    if (!(modes & (1u << m))) continue;
    // A record without an entry for the renderer's current mode stands for that mode itself. For
    // another mode a missing entry means not ready.
    i32 mode_index = rec->mode_records[m];
    if (mode_index < 0 && m == r->render_mode) mode_index = index;
    if (mode_index < 0 || (u32)mode_index >= r->pipeline_record_count) return 0;
    GpuPipeline p = r->pipeline_records[mode_index].pipeline;
    if (!p.gen || gpu_pipeline_status(p) != 1) return 0;
  }
  return 1;
}

// Applies the visibility and list tests of the draw but not the planes, so an instance that would
// be culled can still hold the answer at 0. The targets given should have the shape of the later
// pass, since mode 3 finds its variants by that key.
b32 renderer_draw_instances_ready(RendererState* r, const RendererTargetInfo* targets,
                                  const RendererDrawInstancesDesc* d) {
  QN_ASSERT_MSG(is_main_thread() && !r->view_pass_open,
                "renderer_draw_instances_ready: main thread, outside a view pass");
  if (!d || !d->instances || !d->count) return 1;
  RendererTargetInfo saved = r->view_pass_info;
  if (targets) r->view_pass_info = *targets;
  const u8 lists = d->render_lists;
  u32 modes = 0;
  // List bits 3 to 5 belong to the further pipelines and bring in their render modes; the
  // remaining bits, 0xC7, use the renderer's own mode. Lists 0x09 asks for both, 0x08 for further
  // pipeline 0 alone.
  for (u32 k = 0; k < 3; k++)
    if ((lists & (8u << k)) && r->further_pipelines[k]) modes |= r->further_pipelines[k]->render_modes & 7u;
  if (!lists || (lists & 0xC7u)) modes |= 1u << r->render_mode;
  const u8 mask = lists ? lists : 1;
  b32 ready = 1;
  for (u32 i = 0; i < d->count && ready; i++) {
    const SubmeshInstance* si = handle_array_get(&r->submesh_instances, d->instances[i]);
    if (!si || !(si->flags & SUBMESH_FLAG_VISIBLE) || !(si->view_mask & mask)) continue;
    if (si->draw_template >= r->draw_templates.count) continue;
    const RendererDrawTemplate* t = &r->draw_templates.items[si->draw_template];
    if ((si->view_bits & 1) && !record_ready_for_modes(r, t->pipeline, modes)) ready = 0;
    const RendererMaterial* m = material_of(r, t->material);
    if (!t->has_extra_passes || !m || si->view_bits <= 1) continue;
    for (u32 l = 0; ready && l < m->extra_pass_count && l < 4; l++)
      if ((si->view_bits & (1u << (l + 1))) && !record_ready_for_modes(r, m->extra_pipeline[l], modes)) ready = 0;
  }
  r->view_pass_info = saved;
  // Mode 3 variants are requested only once the ordinary records are ready, so a first call
  // returning 0 may not have started them yet.
  if (ready && d->mode == 3 && targets) ready = target_variants_ready(r, d, targets);
  return ready;
}

// Applies the pipeline and uniforms but only fills `bindings`; adding buffers and applying them is
// left to the caller. On 0 nothing should be drawn, as the state may be partly set.
b32 renderer_apply_material(RendererState* r, u64 material, GpuBindings* bindings) {
  RendererMaterial* m = material_of(r, material);
  if (!m || m->pipeline_index < 0 || (u32)m->pipeline_index >= r->pipeline_record_count) return 0;
  RendererPipelineRecord* rec = &r->pipeline_records[m->pipeline_index];
  i32 f = r->recording_feature;
  if (r->depth_prepass && f >= 0 && f < 256 && r->recording_phase == RENDERER_PHASE_HDR_OPAQUE &&
      !rec->base->blend.enabled && !m->transparent) {
    RendererFeature* feat = &r->features[f];
    // One bit per feature makes the message appear once for each: feature 37 uses bit 5 of word 1.
    // The bound of 256 above matches eight such words.
    u32 bit = 1u << (f & 31);
    if (!feat->record[RENDERER_PHASE_DEPTH_PREPASS] && !(r->prepass_warned[f >> 5] & bit)) {
      r->prepass_warned[f >> 5] |= bit;
      QN_LOG_ERROR(RLOG,
                   "renderer: feature % draws an opaque material with the "
                   "depth pre-pass on but records no "
                   "DEPTH_PREPASS: its depth is missing (record DEPTH_PREPASS, "
                   "or create the material "
                   "skips_depth_prepass)",
                   feat->name);
    }
  }
  gpu_apply_pipeline(rec->pipeline);
  if (!renderer_bind_pipeline_uniforms(r, rec)) return 0;
  for (u32 i = 0; i < rec->uniform_count; i++) {
    if (rec->uniform_semantics[i] != MAT_UB_DRAW_PARAMS) continue;
    u32 words[4] = {m->buffer_view.first, 0, 0, 0};
    gpu_apply_uniforms_data(rec->uniform_bindings[i], words, sizeof words);
  }
  // The material's own texture properties come with its bindings.
  if (!renderer_resolve_storage_buffers(r, rec, m, bindings)) return 0;
  if (rec->push_constants) {
    // The feature's own geometry has no instance slot, so 0 goes where renderer_draw_instances
    // would send one.
    u32 zero = 0;
    gpu_apply_push_constants(&zero, 4);
  }
  return 1;
}

// Fewer than two views is stored as 0, meaning no multiview. A description that uses the view
// index itself needs nothing beyond the count.
void renderer_adapt_scene_params_views(GpuPipelineDesc* d, u32 views) {
  d->view_count = views >= 2 ? views : 0;
  if (views < 2 || d->uses_view_index) return;
  u32 scene = fnv1a32("_SceneParams"), scene_fs = fnv1a32("_SceneParamsFS");
  b32 mono = 0;
  for (u32 i = 0; i < d->uniform_blocks.count; i++) {
    GpuUniformBlockDesc* u = &d->uniform_blocks.items[i];
    // A block holds 880 bytes per view, so two views need 1760 and a smaller one is the
    // single-view form.
    if ((u->name_hash == scene || u->name_hash == scene_fs) && u->size < 880 * views) mono = 1;
  }
  // With multiview code at hand the description is switched to the view count first, and then the
  // scene blocks are resized to match. Without it, a block that is too small is reported and the
  // description goes on unchanged.
  if (d->multiview_vs_code || d->multiview_fs_code) {
    gpu_pipeline_desc_set_view_count(d, views);
    for (u32 i = 0; i < d->uniform_blocks.count; i++) {
      GpuUniformBlockDesc* u = &d->uniform_blocks.items[i];
      if (u->name_hash == scene || u->name_hash == scene_fs) u->size = 880 * views;
    }
  } else if (mono) {
    QN_LOG_ERROR(RLOG,
                 "renderer: pipeline % draws in a % view pass with a mono "
                 "_SceneParams (load its QN_MULTIVIEW variant)",
                 d->name ? d->name : "unnamed", views);
  }
}
