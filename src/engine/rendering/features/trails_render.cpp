// Drawing trails: one ribbon pipeline per blend (alpha, additive, multiply) shaped for the
// renderer's transparent pass, and the render feature that draws every visible trail's ribbon
// from the uploaded vertex buffer, two triangles per segment.
#include "engine/rendering/features/trails.h"

#include <string.h>

#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/renderer.h"
#include "lib/checksum.h"
#include "lib/thread_context.h"

u32 trail_blend_of(const TrailDesc* d) { return d->multiply ? 2u : d->additive ? 1u : 0u; }

static GpuPipeline make_ribbon_pipeline(TrailSystem* s, u32 blend, u32 samples) {
  const GpuShaderBlob* vs = gpu_shader_blob("trail.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("trail.frag");
  if (!vs || !fs) return GpuPipeline{};
  static const char* const kNames[3] = {"trail", "trail_additive", "trail_multiply"};
  GpuPipelineDesc d = {};
  d.name = kNames[blend];
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = fs->code, d.fs_code_len = fs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_VERTEX, 64, 0, 0, fnv1a32("_Params")};
  d.srv_buffers.count = 1;
  d.srv_buffers.items[0] = {GPU_STAGE_VERTEX, 0, 1, (u32)sizeof(TrailVertex), fnv1a32("_TrailSamples")};
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, fnv1a32("albedo")};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR, 0, 0, 0};
  d.push_constants_size = 32;
  d.push_constants_stage = GPU_STAGE_VERTEX;
  d.cull_mode = GPU_CULL_NONE;
  d.depth_test = 1;
  d.depth_write = 0;
  if (blend == 2)
    d.blend = GpuBlendState{1, GPU_BLEND_ZERO, GPU_BLEND_SRC_COLOR, GPU_BLEND_OP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE,
                            GPU_BLEND_OP_ADD};
  else if (blend == 1)
    d.blend = GpuBlendState{1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE,
                            GPU_BLEND_OP_ADD};
  else
    d.blend = GpuBlendState{1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD, GPU_BLEND_ONE,
                            GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
  d.color_attachment_count = 1;
  d.sample_count = 1;
  renderer_phase_pipeline_desc(s->renderer, RENDERER_PHASE_HDR_TRANSPARENT, &d, 0);
  if (samples) d.sample_count = samples;
  d.depth_write = 0;
  return gpu_make_pipeline(&d);
}

b32 trail_ribbon_pipeline(TrailSystem* s, u32 blend) {
  if (!s->renderer || !gpu_has_device() || blend > 2) return 0;
  if (!s->pipelines[blend].gen) s->pipelines[blend] = make_ribbon_pipeline(s, blend, s->sample_count);
  if (!s->white.gen) {
    const u32 white = 0xFFFFFFFFu;
    s->white = gpu_make_texture_from_pixels(1, 1, &white, GPU_TEXTURE_FORMAT_RGBA8);
  }
  return s->pipelines[blend].gen != 0;
}

void trail_system_release_pipelines(TrailSystem* s) {
  if (!gpu_has_device()) return;
  for (u32 i = 0; i < 3; i++) {
    if (s->pipelines[i].gen) gpu_destroy_pipeline(s->pipelines[i]);
    if (s->pending[i].gen) gpu_destroy_pipeline(s->pending[i]);
  }
  if (s->white.gen) gpu_destroy_texture(s->white);
  memset(s->pipelines, 0, sizeof s->pipelines);
  memset(s->pending, 0, sizeof s->pending);
  s->white = GpuTexture{};
}

void trail_system_draw(TrailSystem* s, const RendererPhaseContext* ctx) {
  if (!is_main_thread() || !ctx || !s->sample_buffer.gen) return;
  GpuPipeline last = {};
  for (u32 i = 0; i < s->trails.count; i++) {
    const Trail* t = &s->trails.dense[i];
    if (!t->visible || t->vertex_count < 2) continue;
    const u32 blend = trail_blend_of(&t->desc);
    const GpuPipeline p = s->pipelines[blend];
    if (!p.gen) continue;
    if (p.idx != last.idx || p.gen != last.gen) {
      gpu_apply_pipeline(p);
      gpu_apply_uniforms_data(0, ctx->view_proj, 64);
      last = p;
    }
    GpuBindings b = {};
    b.storage_buffer_count = 1;
    b.storage_buffers[0] = s->sample_buffer;
    b.texture_count = 1;
    b.textures[0] = t->desc.albedo.gen ? t->desc.albedo : s->white;
    gpu_apply_bindings(&b);
    u32 push[8] = {t->first_vertex, blend, 0, 0};
    memcpy(push + 4, t->tex_mul_add, 16);
    gpu_apply_push_constants(push, sizeof push);
    gpu_draw(6 * (t->vertex_count - 1), 1);
  }
}

static b32 trail_has_work(const TrailSystem* s) {
  for (u32 i = 0; i < s->trails.count; i++)
    if (s->trails.dense[i].visible && s->trails.dense[i].vertex_count > 1) return 1;
  return 0;
}

static void trail_record_transparent(RendererState*, const RendererPhaseContext* ctx, void* user) {
  TrailSystem* s = (TrailSystem*)user;
  if (trail_has_work(s)) trail_system_draw(s, ctx);
}

// A sample-count change rebuilds the ribbon pipelines made so far: pending in the prepare phase
// (the renderer waits for them), swapped in at the commit, dropped at a cancel.
static b32 trail_sample_count_changed(RendererState* r, u32 phase, u32 samples, void* user) {
  TrailSystem* s = (TrailSystem*)user;
  for (u32 i = 0; i < 3; i++) {
    if (!s->pipelines[i].gen) continue;
    if (phase == 0) {
      if (s->pending[i].gen) gpu_destroy_pipeline(s->pending[i]);
      s->pending[i] = make_ribbon_pipeline(s, i, samples);
      renderer_sample_count_wait(r, s->pending[i]);
    } else if (phase == 1) {
      GpuPipeline next = s->pending[i].gen ? s->pending[i] : make_ribbon_pipeline(s, i, samples);
      gpu_destroy_pipeline(s->pipelines[i]);
      s->pipelines[i] = next;
      s->pending[i] = GpuPipeline{};
    } else if (s->pending[i].gen) {
      gpu_destroy_pipeline(s->pending[i]);
      s->pending[i] = GpuPipeline{};
    }
  }
  if (phase == 1) s->sample_count = samples;
  return 1;
}

u32 trail_system_add_feature(TrailSystem* s, RendererState* r) {
  RendererFeatureDesc d = {};
  d.name = s->name.value;
  d.user_data = s;
  d.record[RENDERER_PHASE_HDR_TRANSPARENT] = trail_record_transparent;
  d.sample_count_changed = trail_sample_count_changed;
  d.render_lists = s->render_lists ? s->render_lists : 1;
  s->feature_id = renderer_add_feature(r, &d);
  return s->feature_id;
}

void trail_system_remove_feature(TrailSystem* s, RendererState* r) {
  if (s->feature_id) renderer_remove_feature(r, s->feature_id);
  s->feature_id = 0;
}
