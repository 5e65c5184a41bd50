// Drawing particles: the sprite pipelines (shared between materials through a cache keyed by the
// description's name), the render feature that records every active material's indirect draw in
// the transparent phase, and the quality callback that sets the spawn scale.
#include <string.h>

#include "engine/rendering/features/particles.h"
#include "engine/rendering/renderer.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

const GpuPipelineDesc* particle_default_render_desc() {
  static GpuPipelineDesc d;
  static b32 built = 0;
  if (!built) {
    const GpuShaderBlob* vs = gpu_shader_blob("particle_default.vert");
    const GpuShaderBlob* fs = gpu_shader_blob("particle_default.frag");
    d = GpuPipelineDesc{};
    d.name = "default";
    if (vs) d.vs_code = vs->code, d.vs_code_len = vs->size;
    if (fs) d.fs_code = fs->code, d.fs_code_len = fs->size;
    d.uniform_blocks.count = 1;
    d.uniform_blocks.items[0] = {GPU_STAGE_VERTEX, 224, 0, 0, fnv1a32("_Params")};
    d.srv_buffers.count = 3;
    d.srv_buffers.items[0] = {GPU_STAGE_VERTEX, 0, 1, 4, fnv1a32("_Visible")};
    d.srv_buffers.items[1] = {GPU_STAGE_VERTEX, 1, 1, 112, fnv1a32("_Particles")};
    d.srv_buffers.items[2] = {GPU_STAGE_VERTEX, 2, 1, 4, fnv1a32("_MaterialData")};
    d.texture_bindings.count = 1;
    d.texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, fnv1a32("albedo")};
    d.sampler_bindings.count = 1;
    d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
    d.push_constants_size = 16;
    d.push_constants_stage = GPU_STAGE_VERTEX;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 1;
    d.depth_write = 0;
    d.blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                            GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
    d.color_attachment_count = 1;
    d.sample_count = 1;
    built = 1;
  }
  return &d;
}

GpuPipeline particle_material_pipeline(ParticleSystem* s, const GpuPipelineDesc* desc) {
  u32 h = fnv1a32(desc->name ? desc->name : "");
  for (u32 i = 0; i < s->render_cache_count; i++)
    if (s->render_cache[i].hash == h) return s->render_cache[i].pipeline;
  // Without a renderer there is no transparent pass to shape the pipeline for.
  if (!s->has_renderer || s->render_cache_count >= 3 * s->max_materials) return GpuPipeline{};
  if (renderer_view_count(s->renderer) > 1 && !desc->multiview_vs_code) {
    QN_LOG_ERROR("rendering", "particle_material_create: % has no multiview twin (declare @stereo); not drawn in stereo",
                 desc->name ? desc->name : "");
    return GpuPipeline{};
  }
  GpuPipelineDesc copy = *desc;
  copy.sample_count = s->sample_count;
  renderer_phase_pipeline_desc(s->renderer, RENDERER_PHASE_HDR_TRANSPARENT, &copy, 0);
  copy.depth_write = 0;
  copy.compile_async = 1;
  GpuPipeline p = gpu_make_pipeline(&copy);
  s->render_cache[s->render_cache_count++] = {h, p};
  return p;
}

struct ParticleViewBlock {
  f32 view_proj[16];
  f32 right[3];
  f32 near_plane;
  f32 up[3];
  f32 far_plane;
  u32 scene_depth;
  u32 zero;
  f32 inv_width, inv_height;
};
static_assert(sizeof(ParticleViewBlock) == 112, "a particle view block is 112 bytes");

void particle_camera_axes(const Camera* c, f32 right[3], f32 up[3]) {
  const f32 x = c->rot[0], y = c->rot[1], z = c->rot[2], w = c->rot[3];
  right[0] = 1 - 2 * (y * y + z * z);
  right[1] = 2 * (x * y + w * z);
  right[2] = 2 * (x * z - w * y);
  up[0] = 2 * (x * y - w * z);
  up[1] = 1 - 2 * (x * x + z * z);
  up[2] = 2 * (y * z + w * x);
}

// The material's "albedo" texture, the system's white texture when it has none.
static GpuTexture material_albedo(const ParticleSystem* s, const ParticleMaterial* m) {
  static const u32 kAlbedo = fnv1a32("albedo");
  for (u32 i = 0; i < m->property_count; i++) {
    const ParticleProperty& p = m->properties[i];
    if (p.name_hash == kAlbedo && p.type == MAT_PROP_TEXTURE && p.texture.gen) return p.texture;
  }
  return s->white;
}

void particle_system_draw(ParticleSystem* s, const RendererPhaseContext* ctx) {
  if (!is_main_thread() || s->emitters.count == 0) return;
  ParticleViewBlock views[2] = {};
  views[0].near_plane = 0.1f;
  views[0].far_plane = 1000.0f;
  views[0].scene_depth = 0xFFFFFFFFu;
  if (ctx) {
    memcpy(views[0].view_proj, ctx->view_proj, sizeof views[0].view_proj);
    if (ctx->camera) {
      particle_camera_axes(ctx->camera, views[0].right, views[0].up);
      views[0].near_plane = ctx->camera->near_plane;
      views[0].far_plane = ctx->camera->far_plane;
    }
    views[0].inv_width = ctx->width ? 1.0f / (f32)ctx->width : 0.0f;
    views[0].inv_height = ctx->height ? 1.0f / (f32)ctx->height : 0.0f;
  }
  views[1] = views[0];
  GpuPipeline last = {};
  for (u32 i = 0; i < s->materials.count; i++) {
    ParticleMaterial* m = &s->materials.dense[i];
    GpuPipeline p = m->variants[0].pipeline;
    if (m->emitter_count == 0 || !p.gen || !particle_material_ready(s, m) || !particle_material_active(m)) continue;
    if (p.idx != last.idx || p.gen != last.gen) {
      gpu_apply_pipeline(p);
      gpu_apply_uniforms_data(0, views, sizeof views);
      last = p;
    }
    GpuBindings b = {};
    b.storage_buffer_count = 3;
    b.storage_buffers[0] = m->visible;
    b.storage_buffers[1] = m->particles;
    b.storage_buffers[2] = s->material_buffer.gpu;
    b.texture_count = 1;
    b.textures[0] = material_albedo(s, m);
    gpu_apply_bindings(&b);
    const u32 push[4] = {m->base_word, m->range_token, m->data_size, m->sim.idx};
    gpu_apply_push_constants(push, sizeof push);
    gpu_draw_indirect(m->draw_indirect, 0);
  }
}

static void particle_record_transparent(RendererState*, const RendererPhaseContext* ctx, void* user) {
  particle_system_draw((ParticleSystem*)user, ctx);
}

static void particle_quality_changed(RendererState*, u32 quality, void* user) {
  ParticleSystem* s = (ParticleSystem*)user;
  s->spawn_scale = quality == RENDERER_QUALITY_LOW ? 0.3f : quality == RENDERER_QUALITY_MEDIUM ? 0.6f : 1.0f;
}

static b32 particle_pipelines_compiling(void* user) {
  ParticleSystem* s = (ParticleSystem*)user;
  if (!s->has_renderer) return 0;
  for (u32 i = 0; i < PARTICLE_PROGRAM_COUNT; i++)
    if (gpu_compute_pipeline_status(s->programs[i]) == 0) return 1;
  for (u32 i = 0; i < s->sim_cache_count; i++)
    if (gpu_compute_pipeline_status(s->sim_cache[i].pipeline) == 0) return 1;
  for (u32 i = 0; i < s->render_cache_count; i++)
    if (gpu_pipeline_status(s->render_cache[i].pipeline) == 0) return 1;
  return 0;
}

u32 particle_system_add_feature(ParticleSystem* s, RendererState* r) {
  RendererFeatureDesc d = {};
  d.name = s->name.value;
  d.user_data = s;
  d.record[RENDERER_PHASE_HDR_TRANSPARENT] = particle_record_transparent;
  d.quality_changed = particle_quality_changed;
  d.is_busy = particle_pipelines_compiling;
  d.render_lists = s->render_lists ? s->render_lists : 1;
  s->feature_id = renderer_add_feature(r, &d);
  return s->feature_id;
}
