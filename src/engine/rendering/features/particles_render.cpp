// Drawing particles: the sprite pipelines (shared between materials through a cache keyed by the
// description's name), the render feature that records every active material's indirect draw in
// the transparent phase, and the quality callback that sets the spawn scale.
#include <stddef.h>
#include <string.h>

#include "engine/rendering/features/particles.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// A sprite program's description: its bindings (the view blocks, the visible indices, the
// particles and the shared material buffer; the albedo texture and the scene depth for soft
// particles) as the embedded variant declares them, the code of its multiview twin, which a
// stereo renderer draws with, and the emitters' render state: no culling, depth test without
// writes, premultiplied blending.
static void sprite_desc(GpuPipelineDesc* d, const char* name, u32 variant, u32 twin) {
  const ShaderVariantBlobAsset* v = particle_shader_variant(variant);
  const ShaderVariantBlobAsset* mv = particle_shader_variant(twin);
  if (!v || !renderer_pipeline_desc_from_variant(v, name, nullptr, d)) {
    *d = GpuPipelineDesc{};
    d->name = name;
  }
  if (mv && mv->has_vs && mv->has_fs) {
    u32 n = 0;
    d->multiview_vs_code = blob_array<u8>(&mv->vs_bytecode, "u8", &n);
    d->multiview_vs_code_len = n;
    d->multiview_fs_code = blob_array<u8>(&mv->fs_bytecode, "u8", &n);
    d->multiview_fs_code_len = n;
  }
  d->cull_mode = GPU_CULL_NONE;
  d->depth_test = 1;
  d->depth_write = 0;
  d->blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                           GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
  d->color_attachment_count = 1;
  d->sample_count = 1;
}

const GpuPipelineDesc* particle_default_render_desc() {
  static GpuPipelineDesc d;
  static b32 built = 0;
  if (!built) sprite_desc(&d, "default", PARTICLE_VARIANT_DEFAULT, PARTICLE_VARIANT_DEFAULT_MULTIVIEW);
  built = 1;
  return &d;
}

// The fog programs read the scene's block (camera and main light) and the fog section of the
// lighting block besides the sprite's own.
static_assert(offsetof(SceneParams, camera_pos) == 256 && offsetof(SceneParams, pre_exposure) == 304 &&
                  offsetof(SceneParams, lights) == 496,
              "the fog programs read the scene block at these offsets");
const GpuPipelineDesc* particle_default_fog_render_desc(b32 fog_clouds) {
  static GpuPipelineDesc d[2];
  static b32 built[2] = {};
  const u32 k = fog_clouds ? 1 : 0;
  if (!built[k]) {
    if (k)
      sprite_desc(&d[k], "default_fog_clouds", PARTICLE_VARIANT_DEFAULT_FOG_CLOUDS,
                  PARTICLE_VARIANT_DEFAULT_FOG_CLOUDS_MULTIVIEW);
    else
      sprite_desc(&d[k], "default_fog", PARTICLE_VARIANT_DEFAULT_FOG, PARTICLE_VARIANT_DEFAULT_FOG_MULTIVIEW);
    built[k] = 1;
  }
  return &d[k];
}

void particle_pipeline_desc_variant(GpuPipelineDesc* out, const GpuPipelineDesc* fog, const GpuPipelineDesc* plain) {
  *out = *fog;
  out->primitive = plain->primitive;
  out->cull_mode = plain->cull_mode;
  out->face_winding = plain->face_winding;
  out->depth_compare = plain->depth_compare;
  out->depth_test = plain->depth_test;
  out->depth_write = plain->depth_write;
  out->depth_clip_disable = plain->depth_clip_disable;
  out->depth_bias = plain->depth_bias;
  out->slope_scaled_depth_bias = plain->slope_scaled_depth_bias;
  out->blend = plain->blend;
  out->independent_blend = plain->independent_blend;
  memcpy(out->blend_attachments, plain->blend_attachments, sizeof out->blend_attachments);
  memcpy(out->color_write_mask, plain->color_write_mask, sizeof out->color_write_mask);
}

void particle_variant_bind_slots(ParticleRenderVariant* v, const GpuPipelineDesc* desc) {
  static const u32 kScene = fnv1a32("_SceneParams"), kLighting = fnv1a32("_QnLighting");
  v->scene_params_slot = v->lighting_slot = -1;
  for (u32 i = 0; i < desc->uniform_blocks.count; i++) {
    const GpuUniformBlockDesc& b = desc->uniform_blocks.items[i];
    if (b.name_hash == kScene) v->scene_params_slot = (i32)b.binding;
    if (b.name_hash == kLighting) v->lighting_slot = (i32)b.binding;
  }
}

// A retained description built for the transparent phase's targets at `samples` samples.
static GpuPipeline build_render_pipeline(ParticleSystem* s, const GpuPipelineDesc* retained, u32 samples) {
  GpuPipelineDesc copy = *retained;
  renderer_phase_pipeline_desc(s->renderer, RENDERER_PHASE_HDR_TRANSPARENT, &copy, 0);
  renderer_adapt_scene_params_views(&copy, renderer_view_count(s->renderer));  // a stereo pass: the twins
  copy.sample_count = samples;
  copy.depth_write = 0;
  copy.compile_async = 1;
  return gpu_make_pipeline(&copy);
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
  GpuPipelineDesc* retained = arena_push_array<GpuPipelineDesc>(s->render_desc_arena, 1);
  *retained = *desc;
  const char* name = desc->name ? desc->name : "";
  const u32 len = (u32)strlen(name);
  char* copy = (char*)arena_push(s->render_desc_arena, len + 1, 1, 0);
  memcpy(copy, name, len + 1);
  retained->name = copy;
  // The code too: a cooked program's blob may be unloaded while the cache keeps the description.
  auto keep = [&](const void** code, u32 size) {
    if (!*code || !size) return;
    void* bytes = arena_push(s->render_desc_arena, size, 16, 0);
    memcpy(bytes, *code, size);
    *code = bytes;
  };
  keep(&retained->vs_code, retained->vs_code_len);
  keep(&retained->fs_code, retained->fs_code_len);
  keep(&retained->multiview_vs_code, retained->multiview_vs_code_len);
  keep(&retained->multiview_fs_code, retained->multiview_fs_code_len);
  if (retained->debug_label) keep((const void**)&retained->debug_label, (u32)strlen(retained->debug_label) + 1);
  for (const char*& n : retained->srv_names)
    if (n) keep((const void**)&n, (u32)strlen(n) + 1);
  retained->sample_count = s->sample_count;
  GpuPipeline p = build_render_pipeline(s, retained, s->sample_count);
  s->render_cache[s->render_cache_count++] = {h, p, retained, GpuPipeline{}};
  return p;
}

const ParticleRenderVariant* particle_draw_variant(const ParticleMaterial* m, u32 fog_mode) {
  if (fog_mode >= 1 && fog_mode <= 2 && m->variants[fog_mode].pipeline.gen) return &m->variants[fog_mode];
  return &m->variants[0];
}

struct ParticleViewBlock {
  f32 view_proj[16];
  f32 right[3];
  f32 near_plane;
  f32 up[3];
  f32 far_plane;
  u32 scene_depth;
  i32 origin_y;  // the view's integer world origin height: the fog block's heights are relative to it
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
  GpuTexture depth = {};
  if (ctx) {
    memcpy(views[0].view_proj, ctx->view_proj, sizeof views[0].view_proj);
    if (ctx->camera) {
      particle_camera_axes(ctx->camera, views[0].right, views[0].up);
      views[0].near_plane = ctx->camera->near_plane;
      views[0].far_plane = ctx->camera->far_plane;
    }
    views[0].inv_width = ctx->width ? 1.0f / (f32)ctx->width : 0.0f;
    views[0].inv_height = ctx->height ? 1.0f / (f32)ctx->height : 0.0f;
    if (s->renderer) depth = renderer_transparent_scene_depth(s->renderer);
    if (depth.gen) views[0].scene_depth = gpu_get_texture_srv_index(depth);
  }
  if (s->renderer) views[0].origin_y = renderer_main_view(s->renderer)->origin[1];
  views[1] = views[0];
  if (ctx && ctx->view_count >= 2) {
    for (u32 v = 0; v < 2; v++) {
      memcpy(views[v].view_proj, ctx->view_projs[v], sizeof views[v].view_proj);
      const Camera* eye = s->renderer ? renderer_eye_camera(s->renderer, v) : nullptr;
      if (eye) views[v].near_plane = eye->near_plane, views[v].far_plane = eye->far_plane;
    }
  }
  const b32 stereo = s->renderer && renderer_view_count(s->renderer) > 1;
  const u32 fog_mode = s->renderer ? renderer_fog_mode(s->renderer) : 0;
  GpuPipeline last = {};
  for (u32 i = 0; i < s->materials.count; i++) {
    ParticleMaterial* m = &s->materials.dense[i];
    const ParticleRenderVariant* v = particle_draw_variant(m, fog_mode);
    GpuPipeline p = v->pipeline;
    if (m->emitter_count == 0 || !p.gen || !particle_material_ready(s, m) || !particle_material_active(m)) continue;
    if (s->has_renderer && gpu_pipeline_status(p) != 1) continue;
    if (p.idx != last.idx || p.gen != last.gen) {
      gpu_apply_pipeline(p);
      gpu_apply_uniforms_data(0, views, sizeof views);
      if (s->renderer && v->scene_params_slot >= 0) {
        gpu_apply_uniforms((u32)v->scene_params_slot, renderer_scene_params(s->renderer));
        if (v->lighting_slot >= 0)
          gpu_apply_uniforms((u32)v->lighting_slot, renderer_scene_inputs_uniforms(s->renderer));
      }
      last = p;
    }
    GpuBindings b = {};
    b.storage_buffer_count = 3;
    b.storage_buffers[0] = m->visible;
    b.storage_buffers[1] = m->particles;
    b.storage_buffers[2] = s->material_buffer.gpu;
    b.texture_count = 2;
    b.textures[0] = material_albedo(s, m);
    // Without a depth copy nothing lies behind; a multiview program reads a layer per view.
    b.textures[1] = depth.gen ? depth
                    : stereo  ? renderer_default_texture(s->renderer, 2, TEXTURE_DEFAULT_BLACK)
                              : s->depth_zero;
    gpu_apply_bindings(&b);
    const u32 push[4] = {m->base_word, m->range_token, m->data_size, m->sim.idx};
    gpu_apply_push_constants(push, sizeof push);
    gpu_draw_indirect(m->draw_indirect, 0);
  }
}

static void particle_record_transparent(RendererState*, const RendererPhaseContext* ctx, void* user) {
  particle_system_draw((ParticleSystem*)user, ctx);
}

// Soft particles read the opaque scene's depth in the transparent phase; the renderer keeps a
// copy of it on the frames a drawn material asks for one.
static void particle_prepare(RendererState* r, const RendererPrepareInfo*, void* user) {
  ParticleSystem* s = (ParticleSystem*)user;
  static const u32 kSoft = fnv1a32("soft_fade");
  const u32* words = (const u32*)gpu_staged_buffer_ptr(&s->material_buffer);
  for (u32 i = 0; i < s->materials.count; i++) {
    const ParticleMaterial* m = &s->materials.dense[i];
    if (m->emitter_count == 0 || !particle_material_active(m)) continue;
    for (u32 k = 0; k < m->property_count; k++) {
      const ParticleProperty& p = m->properties[k];
      if (p.name_hash != kSoft || p.offset >= m->data_size) continue;
      f32 soft;
      memcpy(&soft, words + m->base_word + p.offset, 4);
      if (soft > 0.0f) {
        renderer_request_scene_depth(r);
        return;
      }
    }
  }
}

// A sample-count change rebuilds every cached render pipeline for the new count: in the prepare
// phase as pending pipelines the renderer waits for, swapped into the materials at the commit,
// dropped at a cancel.
static b32 particle_sample_count_changed(RendererState* r, u32 phase, u32 samples, void* user) {
  ParticleSystem* s = (ParticleSystem*)user;
  for (u32 i = 0; i < s->render_cache_count; i++) {
    ParticleRenderCacheEntry& e = s->render_cache[i];
    if (phase == 0) {
      if (e.pending.gen) gpu_destroy_pipeline(e.pending);
      e.pending = build_render_pipeline(s, e.desc, samples);
      renderer_sample_count_wait(r, e.pending);
    } else if (phase == 1) {
      GpuPipeline next = e.pending.gen ? e.pending : build_render_pipeline(s, e.desc, samples);
      for (u32 k = 0; k < s->materials.count; k++)
        for (ParticleRenderVariant& v : s->materials.dense[k].variants)
          if (v.pipeline.idx == e.pipeline.idx && v.pipeline.gen == e.pipeline.gen) v.pipeline = next;
      if (e.pipeline.gen) gpu_destroy_pipeline(e.pipeline);
      e.pipeline = next;
      e.pending = GpuPipeline{};
      e.desc->sample_count = samples;
    } else if (e.pending.gen) {
      gpu_destroy_pipeline(e.pending);
      e.pending = GpuPipeline{};
    }
  }
  if (phase == 1) s->sample_count = samples;
  return 1;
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
  d.prepare = particle_prepare;
  d.sample_count_changed = particle_sample_count_changed;
  d.render_lists = s->render_lists ? s->render_lists : 1;
  s->feature_id = renderer_add_feature(r, &d);
  // The renderer's notice of its level comes with the next frame; a game that scales the bursts
  // it sets up now must already read the level's scale.
  const u32 quality = renderer_get_quality(r);
  if (s->feature_id && quality <= RENDERER_QUALITY_ULTRA) particle_quality_changed(r, quality, s);
  return s->feature_id;
}
