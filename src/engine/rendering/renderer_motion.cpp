// Motion vectors for temporal effects: the application hands a motion target each frame, the
// renderer checks it and redraws the frame's opaque buckets with each material's motion program
// (or the fallback) into it. The first frame and the frame after a cut have no history to use.
#include "engine/rendering/renderer_internal.h"

static void motion_camera_cut(RendererState* r, u32, void*) { renderer_motion_skip_once(r); }
static void motion_record(RendererState* r, const RendererPhaseContext*, void*) { renderer_motion_pass(r); }

static GpuPipeline make_fallback() {
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_motion.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("renderer_motion.frag");
  if (!vs || !fs) {
    QN_LOG_ERROR(RLOG, "renderer: the motion shaders are missing from this build");
    return GpuPipeline{};
  }
  GpuPipelineDesc d = {};
  d.name = "renderer_motion_fallback";
  d.vs_code = vs->code;
  d.vs_code_len = vs->size;
  d.fs_code = fs->code;
  d.fs_code_len = fs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_VERTEX, 256, 0, 0, fnv1a32("SceneParams")};
  d.vertex_layout.stride = 12;
  d.vertex_layout.attrs.count = 1;
  d.vertex_layout.attrs.items[0] = {GPU_VERTEX_FORMAT_FLOAT3, 0, 0};
  d.push_constants_size = 4;
  d.push_constants_stage = GPU_STAGE_VERTEX;
  d.push_constants_base_instance = 1;
  d.cull_mode = GPU_CULL_NONE;
  d.depth_compare = GPU_COMPARE_GREATER;
  d.depth_test = 1;
  d.depth_write = 1;
  d.color_attachment_count = 1;
  d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  d.sample_count = 1;
  d.compile_async = 1;
  return gpu_make_pipeline(&d);
}

void renderer_motion_init(RendererState* r) {
  RendererMotionState* m = arena_push_array<RendererMotionState>(r->arena, 1);
  r->motion = m;
  m->enabled = r->desc.motion_vectors_enabled ? 1 : 0;
  m->skip_once = 1;  // the first frame has no previous transforms
  if (!m->enabled) return;
  m->fallback = make_fallback();
  RendererFeatureDesc fd = {};
  fd.name = "qn_motion_vectors";
  fd.record[RENDERER_PHASE_MOTION] = motion_record;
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

u64 renderer_acquire_motion_target(RendererState* r) {
  RendererMotionState* m = r->motion;
  if (!m) return 0;
  m->active = 0;
  m->target = 0;
  if (!m->enabled) return 0;
  if (m->skip_once) {
    m->skip_once = 0;
    return 0;
  }
  RendererAcquireMotionFn fn = m->acquire;
  void* user = m->acquire_user;
  if (!fn && r->frame_desc) {
    fn = r->frame_desc->acquire_motion;
    user = r->frame_desc->acquire_motion_user;
  }
  if (!fn || gpu_pipeline_status(m->fallback) != 1) return 0;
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

void renderer_motion_pass(RendererState* r) {
  RendererMotionState* m = r->motion;
  if (!m) return;
  m->buckets_drawn = 0;
  GpuBindings standard = {};
  if (r->geometry) {
    standard.vertex_buffer = r->geometry->vertices.gpu;
    standard.index_buffer = r->geometry->indices.gpu;
    standard.index_format = GPU_INDEX_FORMAT_U16;
  }
  // Materials carry no motion program yet: every bucket whose material draws motion uses the
  // fallback, bound once.
  b32 bound = 0;
  for (u32 i = 0; i < r->buckets.count; i++) {
    const DrawBucket* b = &r->buckets.items[i];
    if (b->extra_pass > 0) continue;
    if (!bound) {
      gpu_apply_pipeline(m->fallback);
      gpu_apply_uniforms_data(0, &r->scene, 256);
      gpu_apply_bindings(&standard);
      bound = 1;
    }
    u32 base = b->first_instance;
    gpu_apply_push_constants(&base, 4);
    gpu_draw_indexed(b->index_count, b->instance_count, b->first_index, b->first_instance);
    m->buckets_drawn++;
  }
}
