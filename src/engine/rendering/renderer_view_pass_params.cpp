// The scene parameters and lighting inputs of a feature's view pass: the frame's, seen from the
// pass's own view, in uniform ranges of their own so the frame's stay as they are.
#include "engine/rendering/renderer_internal.h"

static b32 same_matrices(const RendererView* a, const RendererView* b) {
  return !memcmp(a->view, b->view, sizeof a->view) && !memcmp(a->view_proj, b->view_proj, sizeof a->view_proj);
}

b32 renderer_view_pass_scene(const RendererState* r, const RendererDrawInstancesDesc* d, SceneParams* out,
                             u32 views) {
  const RendererView* v = d->view;
  const b32 main = same_matrices(v, &r->main_view);
  renderer_fill_scene_views(r, out, views);
  for (u32 i = 0; i < views && !main; i++) {
    SceneParams* sp = &out[i];
    memcpy(sp->view_proj, v->view_proj, sizeof sp->view_proj);
    memcpy(sp->view, v->view, sizeof sp->view);
    memcpy(sp->view_proj_unjittered, v->view_proj, sizeof sp->view_proj_unjittered);
    // Another view has no history of its own here: its motion is none.
    memcpy(sp->prev_view_proj, v->view_proj, sizeof sp->prev_view_proj);
    memcpy(sp->camera_pos, v->position, sizeof sp->camera_pos);
    if (v->near_plane > 0.0f) sp->near_plane = v->near_plane;
    if (v->far_plane > 0.0f) sp->far_plane = v->far_plane;
    if (v->width && v->height) sp->render_width = v->width, sp->render_height = v->height;
    // The sky and volume lookups turn with the view: its rotation times its projection.
    f32 rotation[16], inv_view[16];
    memcpy(rotation, v->view_proj, sizeof rotation);
    if (mat4_inverse(inv_view, v->view)) {
      // view_proj = view * proj (rows), so proj = inverse(view) * view_proj; drop the translation.
      f32 proj[16], rot_view[16];
      mat4_mul_rows(proj, inv_view, v->view_proj);
      memcpy(rot_view, v->view, sizeof rot_view);
      rot_view[12] = rot_view[13] = rot_view[14] = 0.0f;
      rot_view[15] = 1.0f;
      mat4_mul_rows(rotation, rot_view, proj);
    }
    memcpy(sp->volume_view_proj_rot, rotation, sizeof rotation);
    mat4_inverse(sp->inv_view_proj_rot, rotation);
    QnProjectionOverride* po = &sp->projection_override;
    memcpy(po->view_proj, v->view_proj, sizeof po->view_proj);
    memcpy(po->view_proj_unjittered, v->view_proj, sizeof po->view_proj_unjittered);
    memcpy(po->prev_view_proj, v->view_proj, sizeof po->prev_view_proj);
    po->band[0] = 2.0f, po->band[1] = 1.0f, po->band[2] = 1.0f, po->band[3] = 0.0f;
    po->remap[0] = po->remap[1] = po->remap[2] = po->remap[3] = 0.0f;
    // The scene colour and depth copies are the main view's pixels.
    sp->view_flags = 1;
    sp->scene_color_idx = 0xFFFFFFFFu;
    sp->scene_depth_idx = 0xFFFFFFFFu;
  }
  const RendererLightingOverride* lighting = (const RendererLightingOverride*)d->scene_overrides[0];
  const u32* size = (const u32*)d->scene_overrides[1];
  for (u32 i = 0; i < views; i++) {
    SceneParams* sp = &out[i];
    if (d->scene_flags[1] || lighting) sp->lights.ambient_intensity = 0.0f;
    if (lighting) {
      const f32 scale = exp2f(lighting->ev100);
      sp->pre_exposure = renderer_exposure_of_ev100(lighting->ev100);
      const u32 n = lighting->light_count < 4 ? lighting->light_count : 4;
      memset(sp->lights.directional, 0, sizeof sp->lights.directional);
      for (u32 l = 0; l < n; l++) {
        sp->lights.directional[l] = lighting->lights[l];
        sp->lights.directional[l].word = 0;  // its shadow input is off
        sp->lights.directional[l].intensity = lighting->lights[l].intensity * 0.26525822f / scale;
      }
      sp->lights.directional_count = n;
    }
    if (size) sp->render_width = sp->render_height = *size;
  }
  return main;
}

b32 renderer_view_pass_scene_params(RendererState* r, const RendererDrawInstancesDesc* d, GpuUniformRange* scene,
                                    GpuUniformRange* lighting) {
  const u32 views = r->view_count > 1 ? r->view_count : 1;
  void* cpu = nullptr;
  *scene = gpu_alloc_uniforms(views * (u32)sizeof(SceneParams), &cpu);
  b32 main = same_matrices(d->view, &r->main_view);
  if (cpu && scene->size) main = renderer_view_pass_scene(r, d, (SceneParams*)cpu, views);
  renderer_scene_inputs_uniforms(r);
  cpu = nullptr;
  *lighting = gpu_alloc_uniforms(RENDERER_LIGHTING_BYTES, &cpu);
  if (cpu && lighting->size) renderer_view_pass_lighting(r->lighting_image, d, (u8*)cpu);
  return main;
}
