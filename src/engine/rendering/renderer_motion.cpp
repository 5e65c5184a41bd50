// Motion vectors for temporal effects: each frame's motion target comes from the application,
// or in the temporal render modes from the renderer itself; the renderer checks it and redraws
// the frame's opaque buckets with each material's motion program (or the fallback) into it, once,
// as the motion pass's own draws. The first frame and the frame after a cut have no history to
// use.
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

#include <string.h>

static void motion_camera_cut(RendererState* r, u32, void*) { renderer_motion_skip_once(r); }

// The fallback: the standard vertex fetch placed by this and the previous frame's transforms,
// one RGBA16F target with depth (nearer is greater), no culling. A stereo renderer takes the
// multiview twin, which places each view through that eye's current and previous matrices.
static i32 make_fallback(RendererState* r) {
  static const char* const name = "renderer_motion_fallback";
  static const RendererPipelineState3 state = {GPU_CULL_NONE, 1, 1};
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, QN_KB(16), QN_KB(64));
  GpuPipelineDesc* pd = arena_push_array<GpuPipelineDesc>(scratch.arena, 1);
  i32 index = -1;
  if (renderer_pipeline_desc_from_variant(renderer_standard_motion_variant(r->view_count >= 2), name, &state, pd)) {
    pd->compile_async = 1;
    renderer_phase_pipeline_desc(r, RENDERER_PHASE_MOTION, pd, 1);
    pd->color_write_disabled = 0;
    pd->color_attachment_count = 1;
    pd->color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    pd->sample_count = 1;
    pd->depth_test = 1;
    pd->depth_write = 1;
    pd->depth_compare = GPU_COMPARE_GREATER;
    RendererPipelineSemantics sem = {};
    renderer_standard_semantics(pd, &sem);
    index = (i32)renderer_make_pipeline(r, fnv1a32(name), 0, pd, nullptr, 0, &sem, 1, nullptr);
  }
  scratch_end(&scratch);
  if (index < 0) QN_LOG_ERROR(RLOG, "renderer: the motion program is missing from this build");
  return index;
}

void renderer_motion_init(RendererState* r) {
  RendererMotionState* m = arena_push_array<RendererMotionState>(r->arena, 1);
  r->motion = m;
  m->enabled = r->desc.motion_vectors_enabled ? 1 : 0;
  m->skip_once = 1;  // the first frame has no previous transforms
  m->fallback_record = -1;
  if (!m->enabled) return;
  m->fallback_record = make_fallback(r);
  if (m->fallback_record >= 0) m->fallback = r->pipeline_records[m->fallback_record].pipeline;
  {
    GpuPipelineDesc pd;
    static const RendererPipelineState3 state = {GPU_CULL_NONE, 1, 1};
    if (renderer_pipeline_desc_from_variant(renderer_standard_motion_variant(r->view_count >= 2), "motion", &state, &pd)) {
      m->standard_vs = pd.vs_code;
      m->standard_vs_len = pd.vs_code_len;
    }
  }
  // The feature takes the camera cuts. It records nothing in the motion phase: the pass draws the
  // buckets itself before the features that record there, and a second recording would draw
  // every bucket twice.
  RendererFeatureDesc fd = {};
  fd.name = "qn_motion_vectors";
  fd.camera_cut = motion_camera_cut;
  m->feature = renderer_add_feature(r, &fd);
}

u32 renderer_motion_vectors_enabled(const RendererState* r) { return r->motion ? r->motion->enabled : 0; }

void renderer_motion_skip_once(RendererState* r) {
  if (r->motion) r->motion->skip_once = 1;
}

void renderer_motion_set_acquire(RendererState* r, RendererAcquireMotionFn fn, void* user) {
  if (!r->motion) return;
  r->motion->acquire = fn;
  r->motion->acquire_user = user;
}

// The renderer's own motion target at the render size with the renderer's views, made again when
// the size changes.
static u64 own_target(void* user) {
  RendererState* r = (RendererState*)user;
  RendererMotionState* m = r->motion;
  u32 w = r->render_width, h = r->render_height;
  if (!w || !h) return 0;
  if (m->own.gen && (m->own_width != w || m->own_height != h)) {
    gpu_destroy_render_target(m->own);
    m->own = GpuRenderTarget{};
  }
  if (!m->own.gen) {
    GpuRenderTargetDesc d = {};
    d.name = "renderer: motion target";
    d.width = w;
    d.height = h;
    d.color_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    d.sample_count = 1;
    d.needs_depth = 1;
    d.view_count = r->view_count >= 2 ? r->view_count : 0;
    m->own = gpu_make_render_target(&d);
    m->own_width = w;
    m->own_height = h;
    QN_LOG_INFO(RLOG, "renderer: motion vectors drawn into its own % x % target", w, h);
  }
  return m->own.gen ? (u64)m->own.gen << 32 | m->own.idx : 0;
}

u64 renderer_acquire_motion_target(RendererState* r) {
  RendererMotionState* m = r->motion;
  if (!m) return 0;
  m->active = 0;
  m->target = 0;
  m->buckets_drawn = 0;
  if (!m->enabled) return 0;
  // Motion capture switching on this frame has no previous transforms either.
  if (m->skip_once || r->motion_skip_once) {
    m->skip_once = 0;
    r->motion_skip_once = 0;
    return 0;
  }
  RendererAcquireMotionFn fn = m->acquire;
  void* user = m->acquire_user;
  if (!fn && r->frame_desc) {
    fn = r->frame_desc->acquire_motion;
    user = r->frame_desc->acquire_motion_user;
  }
  if (!fn && r->render_mode != RENDERER_MODE_FORWARD) {
    fn = own_target;
    user = r;
  }
  if (!fn || !m->fallback.gen || gpu_pipeline_status(m->fallback) != 1) return 0;
  u64 h = fn(user);
  if ((h >> 32) == 0) return 0;
  GpuRenderTarget t = {(u32)h, (u32)(h >> 32)};
  GpuRenderTargetInfo info = gpu_get_render_target_info(t);
  u32 views = r->view_count ? r->view_count : 1;
  u32 target_views = info.view_count ? info.view_count : 1;
  // No render target is ever mapped here, so the unmapped condition always holds.
  if (info.sample_count <= 1 && info.has_depth && target_views == views &&
      gpu_get_render_target_format(t, 0) == GPU_TEXTURE_FORMAT_RGBA16F) {
    m->target = h;
    m->active = 1;
    return h;
  }
  if (!m->warned) {
    m->warned = 1;
    QN_LOG_ERROR(RLOG,
                 "renderer: acquire_motion returned a target that is not single-sample RGBA16F + depth, unmapped, "
                 "with % views; motion vectors skipped",
                 views);
  }
  return 0;
}

b32 renderer_motion_record_standard(RendererState* r, i32 record) {
  RendererMotionState* m = r->motion;
  if (!m || record < 0 || !m->standard_vs) return 0;
  if (record == m->fallback_record) return 1;
  const RendererPipelineRecord* rec = renderer_pipeline_record(r, record);
  const void* vs = rec && rec->base ? rec->base->vs_code : nullptr;
  if (!vs) return 0;
  for (u32 i = 0; i < m->checked_count; i++)
    if (m->checked[i].record == record && m->checked[i].vs == vs) return m->checked[i].standard;
  const b32 standard = rec->base->vs_code_len == m->standard_vs_len && memcmp(vs, m->standard_vs, m->standard_vs_len) == 0;
  // A full table compares again (records are few: one per motion program and state).
  if (m->checked_count < 32) m->checked[m->checked_count++] = {record, vs, (u32)standard};
  return standard;
}

// Every opaque base-pass bucket once: with its material's motion program when that is ready,
// else with the fallback; the pipeline and the material data are bound again only when they
// change between consecutive buckets.
void renderer_motion_pass(RendererState* r) {
  RendererMotionState* m = r->motion;
  if (!m || !r->geometry) return;
  i64 current = -1;
  u64 bound_key = ~0ull;
  RendererPipelineRecord* rec = nullptr;
  for (u32 i = 0; i < r->buckets.count; i++) {
    const DrawBucket* b = &r->buckets.items[i];
    if (b->extra_pass > 0 || b->mode_pipeline == 0xFFFFFFFFu) continue;
    const RendererMaterial* mat = renderer_list_material(r, b->material);
    if (mat && mat->transparent) continue;
    i32 choice = m->fallback_record;
    if (mat && mat->motion_pipeline_index >= 0 && renderer_ready_record(r, (u32)mat->motion_pipeline_index))
      choice = mat->motion_pipeline_index;
    if (choice < 0) continue;
    if (choice != current) {
      current = choice;
      bound_key = ~0ull;
      rec = renderer_ready_record(r, (u32)choice);
      if (rec) {
        gpu_apply_pipeline(rec->pipeline);
        if (!renderer_bind_pipeline_uniforms(r, rec)) rec = nullptr;
      }
    }
    if (!rec) continue;
    if (b->data_key != bound_key) {
      if (!renderer_bind_list_state(r, rec, mat)) {
        rec = nullptr;
        continue;
      }
      bound_key = b->data_key;
    }
    // The standard motion program reads only the positions of a range without joints or morph
    // targets: the pool's position-only copy draws the same triangles with fewer vertices to
    // transform.
    u32 first = b->first_index;
    if (renderer_motion_record_standard(r, choice)) {
      const u32 found = geometry_pool_find_position_indices(r->geometry, first);
      if (found != GEOMETRY_NOT_REVERSED) first = found;
    }
    if (rec->push_constants) gpu_apply_push_constants(&b->first_instance, 4);
    gpu_draw_indexed(b->index_count, b->instance_count, first, b->first_instance);
    m->buckets_drawn++;
  }
}
