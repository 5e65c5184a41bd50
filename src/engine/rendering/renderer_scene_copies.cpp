// The copies a transparent pass reads while it draws into the HDR target it would otherwise
// sample: the opaque depth (a depth-only target kept from frame to frame, at the render size)
// and the scene colour (a target of one frame, at the copy scale). Both are decided once the
// frame's transparent list is known and filled by forward3d's passes 9 and 11.
#include "engine/rendering/renderer_internal.h"

namespace {

// True while the final pass is one of the two standard ones or none is set. Any other final pass
// makes this 0, which alone is enough for renderer_opaque_depth_copy to keep its copy.
b32 default_final(const RendererState* r) {
  const RendererFinalState* fs = r->final_state;
  return !fs || !fs->current || fs->current == fs->standard_final || fs->current == fs->standard_final_fx;
}

// An active feature that samples the scene colour while recording the transparent phase.
b32 feature_reads_scene_in_transparent(const RendererState* r) {
  for (u32 s = 0; s < r->feature_count; s++) {
    const RendererFeature* f = &r->features[s];
    if (f->live && f->active && (f->reads & RENDERER_RESOURCE_HDR_COLOR) && f->record[RENDERER_PHASE_HDR_TRANSPARENT])
      return 1;
  }
  return 0;
}

// The cast drops the fraction and the result never falls to 0: 1281 at scale 0.5 gives 640, and 1
// at 0.5 gives 1 instead of an empty target.
u32 scaled(u32 size, f32 scale) {
  u32 v = (u32)((f32)size * scale);
  return v ? v : 1;
}

}  // namespace

// A request counts for one decision: renderer_opaque_depth_copy clears it on each call, so a
// caller that still needs the depth must ask again before the next one.
void renderer_request_scene_depth(RendererState* r) { r->scene_depth_requested = 1; }

// Goes by this frame's decision, not by whether the target exists: the target outlives frames that
// skip the copy, and its old depth must not be handed out then.
GpuTexture renderer_transparent_scene_depth(RendererState* r) {
  return r->opaque_depth_copy ? gpu_get_render_target_depth(r->opaque_depth_target) : GpuTexture{};
}

void renderer_opaque_depth_copy(RendererState* r) {
  // Both flags are reset ahead of the early returns, so a skipped frame neither reports the last
  // frame's copy nor carries its request forward.
  r->opaque_depth_copy = 0;
  const b32 requested = r->scene_depth_requested;
  r->scene_depth_requested = 0;
  if (!r->transparent_reads_scene || r->output_mode == RENDERER_OUTPUT_TILE) return;
  const u32 needs = (1u << 3) | (1u << 4) | (1u << 5) | (1u << 9);
  // The copy is skipped only when every reason is missing. One of the four read bits, a
  // non-standard final pass, a stereo output with depth, one transparent draw or an explicit
  // request each suffices.
  if (!(r->all_reads & needs) && default_final(r) && !renderer_stereo_output_has_depth(r) && !r->transparent.count &&
      !requested)
    return;
  u32 w = r->render_width ? r->render_width : 1, h = r->render_height ? r->render_height : 1;
  if (!r->opaque_depth_target.gen) {
    GpuRenderTargetDesc d = {};
    d.name = "renderer: opaque depth copy";
    d.width = w, d.height = h;
    d.depth_only = 1;
    d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    d.sample_count = 1;
    d.view_count = r->view_count >= 2 ? r->view_count : 0;
    r->opaque_depth_target = gpu_make_render_target(&d);
  } else if (r->opaque_depth_shape[0] != w || r->opaque_depth_shape[1] != h) {
    gpu_resize_render_target(r->opaque_depth_target, w, h);
  }
  r->opaque_depth_shape[0] = w, r->opaque_depth_shape[1] = h;
  // If creation failed the flag stays 0, so the getter returns an empty handle and the copy pass
  // does nothing; the next call that needs the copy tries to create it again.
  r->opaque_depth_copy = r->opaque_depth_target.gen != 0;
}

void renderer_scene_color_copy(RendererState* r) {
  // The target belongs to one frame, so the old handle is dropped first. Every early return below
  // then leaves the index at 0xFFFFFFFF, meaning no copy.
  r->scene_color_target = GpuRenderTarget{};
  r->scene.scene_color_idx = 0xFFFFFFFFu;
  if (!r->scene_color_copy_enabled) return;
  if (!r->transparent.count && !feature_reads_scene_in_transparent(r)) return;
  RendererTransientTargetDesc d = {};
  d.name = "renderer: scene color copy";
  d.format = GPU_TEXTURE_FORMAT_R11G11B10F;
  d.width = scaled(r->render_width, r->scene_color_copy_scale);
  d.height = scaled(r->render_height, r->scene_color_copy_scale);
  // This must agree with the view condition in renderer_make_scene_copy_pipeline, since that
  // pipeline draws into this target. It also selects the array or the plain texture index below.
  b32 layered = r->view_count >= 2 && r->output_mode != RENDERER_OUTPUT_TILE;
  d.layer_count = layered ? r->view_count : 0;
  r->scene_color_target = renderer_transient_target(r, &d);
  if (!r->scene_color_target.gen) return;
  GpuTexture t = gpu_get_render_target_texture(r->scene_color_target, 0);
  r->scene.scene_color_idx = layered ? gpu_get_texture_array_srv_index(t) : gpu_get_texture_srv_index(t);
}

// Relies on renderer_opaque_depth_copy having run earlier in the frame, which sets the flag and
// sizes the target.
void renderer_copy_opaque_depth(RendererState* r, GpuRenderTarget hdr) {
  if (!r->opaque_depth_copy || !hdr.gen) return;
  GpuTexture copy = gpu_get_render_target_depth(r->opaque_depth_target);
  gpu_copy_texture(copy, gpu_get_render_target_depth(hdr));
  // The transparent phase samples the copy.
  gpu_texture_barrier(copy, GPU_STATE_SHADER_READ);
}

void renderer_make_scene_copy_pipeline(RendererState* r) {
  if (!gpu_has_device()) return;
  GpuPipelineDesc d = {};
  d.name = "blit_simple";
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_blit.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("blit_simple.frag");
  if (!vs || !fs) return;
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = fs->code, d.fs_code_len = fs->size;
  // The multiview shader is optional here; its absence matters only when the stereo branch below
  // asks for a view count.
  const GpuShaderBlob* twin = gpu_shader_blob("blit_simple_multiview.frag");
  if (twin) d.multiview_fs_code = twin->code, d.multiview_fs_code_len = twin->size;
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, fnv1a32("source_tex")};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  // The format has to match the one renderer_scene_color_copy gives its target.
  renderer_fullscreen_pass_desc(&d, GPU_TEXTURE_FORMAT_R11G11B10F, 1);
  // The stereo copy draws every eye's layer at once.
  if (r->view_count >= 2 && r->output_mode != RENDERER_OUTPUT_TILE &&
      !gpu_pipeline_desc_set_view_count(&d, r->view_count)) {
    QN_LOG_WARN(RLOG,
                "renderer_init: blit_simple has no multiview twin; the stereo scene-colour copy is "
                "unavailable");
    // Leaving before creation keeps the pipeline handle unset, and renderer_copy_scene_color then
    // draws nothing.
    return;
  }
  r->scene_copy_pipeline = gpu_make_pipeline(&d);
}

// Draws into whatever pass the caller has open, as it begins none itself. While the pipeline is
// still compiling or has failed (status other than 1), nothing is drawn.
void renderer_copy_scene_color(RendererState* r, GpuRenderTarget hdr) {
  if (!hdr.gen || !r->scene_copy_pipeline.gen || gpu_pipeline_status(r->scene_copy_pipeline) != 1) return;
  gpu_apply_pipeline(r->scene_copy_pipeline);
  GpuBindings b = {};
  b.texture_count = 1;
  b.textures[0] = gpu_get_render_target_texture(hdr, 0);
  if (!gpu_apply_bindings(&b)) return;
  gpu_draw(3, 1);
}
