// The scene parameters and lighting inputs of a feature's view pass: the frame's, seen from the
// pass's own view, in uniform ranges of their own so the frame's stay as they are.
#include "engine/rendering/renderer_internal.h"
#include "lib/scalar.h"

// Builds the uniforms of a pass drawn from its own view. A copy of the frame's scene parameters
// comes first, then the view's matrices and sizes replace the frame's, and the caller's light and
// time overrides go in last. The finished record is repeated for each layer, after which the
// layers of a stereo main view receive their eye's fields. The result goes into freshly allocated
// ranges, and r->scene is only read.
void renderer_light_view_constants(const RendererViewLights* lights, SceneParams* sp) {
  const f32 e = renderer_exposure_of_ev100(lights->ev100);
  sp->pre_exposure = e;
  sp->view_mode = 0;
  // Lights past the fourth are dropped.
  const u32 n = lights->light_count < 4 ? lights->light_count : 4;
  sp->lights.directional_count = n;
  for (u32 i = 0; i < n; i++) {
    const RendererViewLight* l = &lights->lights[i];
    DirectionalLight* out = &sp->lights.directional[i];
    const f32* d = l->direction;
    const f32 len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (u32 c = 0; c < 3; c++) {
      // A zero direction stays zero instead of becoming a division by zero.
      out->direction[c] = len > 0.0f ? d[c] / len : 0.0f;
      out->color[c] = renderer_srgb_to_linear(l->color[c]);
    }
    out->word = 0;
    // Exposure is already part of the stored intensity: 314.16 lux at an exposure of 0.01 gives
    // about 1.
    out->intensity = l->lux * e / QN_PI;
  }
  for (u32 c = 0; c < 3; c++) sp->lights.ambient[c] = renderer_srgb_to_linear(lights->ambient_color[c]);
  sp->lights.ambient_intensity = lights->ambient_intensity * e;
}

// Compares bytes, not addresses, so a separate record with the main view's matrices counts as the
// main view. Both matrices must match, so a different jitter makes a different view.
static b32 same_view(const RendererView* a, const RendererView* b) {
  return !memcmp(a->view_proj, b->view_proj, sizeof a->view_proj) &&
         !memcmp(a->view_proj_unjittered, b->view_proj_unjittered, sizeof a->view_proj_unjittered);
}

// out must have room for views records and at least one, since the first is always written. The
// result tells whether the view is the main one.
b32 renderer_view_pass_scene(const RendererState* r, const RendererDrawInstancesDesc* d, SceneParams* out,
                             u32 views) {
  const RendererView* v = d->view;
  const b32 same = same_view(v, &r->main_view);
  SceneParams* sp = &out[0];
  *sp = r->scene;
  memcpy(sp->view_proj, v->view_proj, 64);
  memcpy(sp->view, v->view, 64);
  memcpy(sp->view_proj_unjittered, v->view_proj_unjittered, 64);
  memcpy(sp->prev_view_proj, v->prev_view_proj, 64);
  // The copied jitter terms belong to the frame's projection, so they are worked out again from
  // the view's own pair.
  renderer_jitter_terms(v->proj, v->proj_unjittered, sp);
  memcpy(sp->camera_pos, v->position, 12);
  sp->texture_lod_bias = 0.0f;
  memcpy(sp->lod_origin, v->position, 12);
  sp->lod_origin[3] = 0.0f;
  memcpy(sp->inv_view_proj_rot, v->inv_view_proj_rot, 64);
  mat4_mul_rows(sp->volume_view_proj_rot, v->view, v->proj_unjittered);
  sp->render_width = v->width;
  sp->render_height = v->height;
  sp->near_plane = v->near_plane;
  sp->far_plane = v->far_plane;
  sp->sample_count = r->view_pass_info.sample_count ? r->view_pass_info.sample_count : 1;
  QnProjectionOverride* po = &sp->projection_override;
  memcpy(po->view_proj, v->view_proj, 64);
  memcpy(po->view_proj_unjittered, v->view_proj_unjittered, 64);
  memcpy(po->prev_view_proj, v->prev_view_proj, 64);
  // The same band that renderer_projection_constants gives with the override off, so the frame's
  // override does not reach this pass.
  po->band[0] = 2.0f, po->band[1] = 1.0f, po->band[2] = 1.0f, po->band[3] = 0.0f;
  memset(po->remap, 0, sizeof po->remap);
  if (!same) {
    // The main view's screen images and shadows do not belong to another view: the defaults.
    sp->view_flags = 1;
    const GpuTexture black = r->default_textures[TEXTURE_DEFAULT_BLACK];
    sp->scene_color_idx = black.gen ? gpu_get_texture_srv_index(black) : 0xFFFFFFFFu;
    sp->scene_depth_idx =
        r->default_depth.gen ? gpu_get_texture_srv_index(gpu_get_render_target_depth(r->default_depth)) : 0xFFFFFFFFu;
  }
  // Comes before the light override, which writes its own ambient intensity and so wins when both
  // are given.
  if (d->scene_flags[1]) sp->lights.ambient_intensity = 0.0f;
  if (d->scene_overrides[0]) renderer_light_view_constants((const RendererViewLights*)d->scene_overrides[0], sp);
  if (d->scene_overrides[1]) {
    // Both times get the same value, so nothing animated by time moves between them.
    memcpy(&sp->time, d->scene_overrides[1], 4);
    memcpy(&sp->prev_time, d->scene_overrides[1], 4);
  }
  // Must come before the eye fields, which this copy would otherwise overwrite in the second
  // layer.
  for (u32 i = 1; i < views; i++) out[i] = out[0];
  // The main view of a stereo frame is its eyes: each layer is drawn from its own.
  if (same && r->view_count >= 2)
    for (u32 i = 0; i < views && i < 2; i++) renderer_eye_scene_fields(r, i, &out[i]);
  return same;
}

b32 renderer_view_pass_scene_params(RendererState* r, const RendererDrawInstancesDesc* d, GpuUniformRange* scene,
                                    GpuUniformRange* lighting) {
  const u32 views = r->view_count > 1 ? r->view_count : 1;
  void* cpu = nullptr;
  *scene = gpu_alloc_uniforms(views * (u32)sizeof(SceneParams), &cpu);
  // Worked out here as well, so the result is right even when the allocation gives no memory and
  // the fill is skipped.
  b32 same = same_view(d->view, &r->main_view);
  if (cpu && scene->size) same = renderer_view_pass_scene(r, d, (SceneParams*)cpu, views);
  renderer_scene_inputs_uniforms(r);
  cpu = nullptr;
  *lighting = gpu_alloc_uniforms(RENDERER_LIGHTING_BYTES, &cpu);
  if (cpu && lighting->size) renderer_view_pass_lighting(r->lighting_image, d, (u8*)cpu);
  return same;
}
