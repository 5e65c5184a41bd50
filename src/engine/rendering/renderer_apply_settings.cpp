// The setters the game and the features steer the renderer with: post-processing parameters,
// directional lights, scene settings, exposure, render scale, feature-supplied sources and the
// per-frame overrides made from record callbacks.
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/renderer_internal.h"

// Starts from a zeroed struct and fills in only the fields whose starting value is not zero, so a
// field added later begins at 0 unless it is set here too. Callers can change a few fields of the
// result and pass it to renderer_set_post_processing, which takes the whole set at once.
PostProcessingParams renderer_default_post_processing() {
  PostProcessingParams p = {};
  p.exposure = 1.0f;
  p.color_filter[0] = p.color_filter[1] = p.color_filter[2] = 1.0f;
  p.vignette_center[0] = p.vignette_center[1] = 0.5f;
  p.vignette_smoothness = 0.2f;
  p.bloom_clamp = 65472.0f;
  p.bloom_tint[0] = p.bloom_tint[1] = p.bloom_tint[2] = 1.0f;
  return p;
}

// NaN takes the minimum, or the maximum when only a maximum exists.
static void clamp_range(f32* v, f32 lo, f32 hi) {
  if (*v != *v) *v = lo;
  if (*v < lo) *v = lo;
  if (*v > hi) *v = hi;
}
// A single test covers both cases: NaN compares unequal to itself and becomes lo, as does anything
// below lo. There is no upper limit, so positive infinity passes through.
static void clamp_min(f32* v, f32 lo) {
  if (*v != *v || *v < lo) *v = lo;
}

// Replaces the whole parameter set, not just the changed fields. The clamping works on a local
// copy, so the caller's struct stays as it was and r->post receives only the limited values.
void renderer_set_post_processing(RendererState* r, const PostProcessingParams* params) {
  PostProcessingParams p = *params;
  clamp_min(&p.exposure, 0);
  clamp_range(&p.contrast, -1, 1);
  clamp_range(&p.brightness, -1, 1);
  clamp_range(&p.saturation, -1, 1);
  clamp_min(&p.gamma, -0.9f);
  clamp_range(&p.hue_shift, -0.5f, 0.5f);
  clamp_range(&p.white_balance_temperature, -100, 100);
  clamp_range(&p.white_balance_tint, -100, 100);
  clamp_range(&p.vignette_intensity, 0, 1);
  clamp_range(&p.vignette_smoothness, 0, 1);
  clamp_min(&p.bloom_intensity, 0);
  clamp_min(&p.bloom_threshold, 0);
  clamp_range(&p.bloom_scatter, 0, 1);
  clamp_min(&p.bloom_clamp, 0);
  clamp_range(&p.split_balance, -1, 1);
  clamp_min(&p.display_saturation, -1);
  clamp_range(&p.display_s_curve, 0, 1);
  clamp_min(&p.chromatic_aberration, 0);
  clamp_min(&p.canvas_strength, 0);
  clamp_min(&p.edge_tint_amount, 0);
  clamp_range(&p.desaturate, 0, 1);
  clamp_range(&p.flash, 0, 1);
  clamp_range(&p.fade, 0, 1);
  clamp_min(&p.grain, 0);
  clamp_min(&p.dither, 0);
  clamp_min(&p.speed_blur, 0);
  clamp_min(&p.edge_tint2_amount, 0);
  clamp_min(&p.dof_focus_distance, 0);
  clamp_min(&p.dof_aperture, 0);
  clamp_range(&p.dof_blade_curvature, 0, 1);
  clamp_min(&p.dof_range_start, 0);
  clamp_min(&p.dof_range_end, 0);
  r->post = p;
  // The rest only concerns direct output, where no final pass runs and an effect that needs one
  // cannot appear.
  if (!r->direct_output) return;
  const char* effect = renderer_final_blocker(&p);
  if (effect && !r->post_direct_warned)
    QN_LOG_WARN(RLOG, "renderer_set_post_processing: DIRECT output draws no final pass: % is not drawn", effect);
  // Acts as a latch: repeated calls with a blocked effect log once, and a call with no blocked
  // effect rearms the warning. Switching from one blocked effect straight to another stays silent.
  r->post_direct_warned = effect != nullptr;
}

// Replaces the full set of lights. Colors are converted from sRGB to linear, while intensity is
// stored beside them and not multiplied in. At most one light casts shadows: the first in array
// order that asks for it while shadows are enabled.
void renderer_set_directional_lights(RendererState* r, const RendererDirectionalLight* lights, u32 count) {
  QN_ASSERT_MSG(count <= 4, "max 4 directional lights, got %", count);
  i32 shadow = -1;
  // Clearing first leaves zero directions in the rows past count, and the last loop copies all
  // four rows into the scene block, so lights from an earlier, longer list do not linger there.
  memset(r->light_rows, 0, sizeof r->light_rows);
  memset(r->light_angle_deg, 0, sizeof r->light_angle_deg);
  for (u32 i = 0; i < count; i++) {
    const RendererDirectionalLight* l = &lights[i];
    memcpy(r->light_rows[i][0], l->direction, 12);
    for (u32 c = 0; c < 3; c++) {
      r->light_rows[i][1][c] = renderer_srgb_to_linear(l->color[c]);
      // Keeps a second copy of the linear color, separate from the one in light_rows.
      r->light_color_untinted[i][c] = r->light_rows[i][1][c];
    }
    r->light_intensity_of[i] = l->intensity;
    r->light_angle_deg[i] = l->source_angle_deg;
    // The shadow < 0 test makes the first match win. With three lights where only 1 and 2 cast,
    // shadow becomes 1, light 2 is passed over, and the words written below are 0, 1, 0, 0. With
    // no match it stays -1 and the shadow feature keeps its earlier strength and biases.
    if (shadow < 0 && l->cast_shadows && r->shadows_enabled) {
      shadow = (i32)i;
      renderer_shadows_set_light(r, l->shadow_strength, l->shadow_bias, l->shadow_normal_bias);
      renderer_shadows_set_source_angle(r, l->source_angle_deg);
    }
  }
  r->light_count = count;
  r->shadow_light_index = shadow;
  r->scene.lights.directional_count = count;
  for (u32 i = 0; i < 4; i++) {
    memcpy(r->scene.lights.directional[i].direction, r->light_rows[i][0], 12);
    r->scene.lights.directional[i].word = (i32)i == shadow ? 1u : 0u;  // the lit programs' shadow-casting light
  }
  r->scene_dirty = 1;
}

// Applies ambient, environment and shadow settings together. The ambient color is stored linear,
// with its intensity kept apart from it. The shadow part is skipped when shadows are disabled, and
// the result is 0 on every path.
u32 renderer_set_scene_settings(RendererState* r, const RendererSceneSettings* s) {
  r->ambient_color[0] = renderer_srgb_to_linear(s->ambient.r);
  r->ambient_color[1] = renderer_srgb_to_linear(s->ambient.g);
  r->ambient_color[2] = renderer_srgb_to_linear(s->ambient.b);
  r->ambient_intensity = s->ambient_intensity;
  memcpy(r->scene.lights.ambient, r->ambient_color, 12);
  r->scene_dirty = 1;
  // The environment cube goes to the sky feature; without one the previous environment stays.
  if (s->env_cubemap.gen)
    sky_set_environment_texture(r, s->env_cubemap, s->env_intensity,
                                s->env_specular_override ? s->env_specular_intensity : s->env_intensity,
                                s->skybox_intensity);
  if (r->shadows_enabled) {
    f32 shadow_color[3] = {renderer_srgb_to_linear(s->shadow_color.r), renderer_srgb_to_linear(s->shadow_color.g),
                           renderer_srgb_to_linear(s->shadow_color.b)};
    renderer_shadows_set_cascades(r, shadow_color, s->shadow_cascade_count, s->shadow_cascade_splits,
                                  s->max_shadow_distance);
    // The default value means "leave the current filter alone", so passing it does not undo a
    // filter chosen earlier.
    if (s->shadow_filter != SHADOW_FILTER_DEFAULT) renderer_shadows_set_filter(r, s->shadow_filter);
    renderer_shadows_set_fit_bounds(r, s->shadow_fit_bounds);
    renderer_shadows_set_fade(r, s->shadow_fade_fraction);
  }
  return 0;
}

// Turns an EV100 value into a linear multiplier, where each extra stop halves the result: 0 gives
// 1 / 1.2, about 0.833, and 3 gives 1 / 9.6, about 0.104. This is held apart from the exposure in
// the post-processing parameters.
b32 renderer_set_exposure_ev100(RendererState* r, f32 ev100) {
  QN_ASSERT_MSG(!r->in_frame, "renderer_set_exposure_ev100: outside draw_frame");
  r->ev100 = ev100;
  r->exposure = 1.0f / (1.2f * powf(2.0f, ev100));
  r->scene_dirty = 1;
  return 1;
}

b32 renderer_set_scene_color_copy(RendererState* r, b32 on, f32 scale) {
  QN_ASSERT_MSG(!r->in_frame, "renderer_set_scene_color_copy: outside draw_frame");
  r->scene_color_copy_enabled = on != 0;
  // Zero or a negative scale selects the default of one half, and anything above 1 is cut to 1. So
  // 0 becomes 0.5, 0.25 stays, and 2 becomes 1.
  r->scene_color_copy_scale = scale <= 0.0f ? 0.5f : scale > 1.0f ? 1.0f : scale;
  return 1;
}

void renderer_set_render_scale(RendererState* r, f32 scale) {
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected along
  // with zero, negatives and values above 1. A rejected call changes nothing.
  if (!(scale > 0.0f && scale <= 1.0f)) return;
  r->render_scale_requested = scale;
  r->upscale_mode = 5;
  r->pending_resize = 1;
  // Inside a frame the request is only recorded and pending_resize stays set. Outside one it is
  // applied at once: the render size is updated before the sizes are read, so the live features'
  // resize callbacks get the new ones, and the camera cut is announced last.
  if (!r->in_frame) {
    renderer_update_render_size(r);
    r->pending_resize = 0;
    u32 sizes[4];
    renderer_resize_sizes(r, sizes);
    for (u32 s = 0; s < r->feature_count; s++)
      if (r->features[s].live && r->features[s].resize) r->features[s].resize(r, sizes, r->features[s].user_data);
    renderer_notify_camera_cut(r, 1);
  }
}

// Reports the scale in effect, taken from the widths, not the requested one, so the two can differ
// while a resize is pending. A render width of 1280 on a 1920 display gives about 0.667. A display
// width of zero counts as 1 to avoid dividing by zero.
f32 renderer_get_render_scale(const RendererState* r) {
  u32 w = r->display_width ? r->display_width : 1;
  return (f32)r->render_width / (f32)w;
}

// Needs a live feature handle even when fn is null, which clears the source. A stale handle leaves
// the previous source in place.
void renderer_set_jitter_source(RendererState* r, u32 feature_id, RendererJitterFn fn, void* user) {
  QN_ASSERT_MSG(!r->in_frame, "renderer_set_jitter_source: outside draw_frame");
  if (!renderer_feature_get(r, feature_id)) {
    QN_LOG_ERROR(RLOG, "renderer_set_jitter_source: stale feature handle");
    return;
  }
  r->jitter_fn = fn;
  r->jitter_user = user;
  r->jitter_feature = feature_id;
  // Runs after the new callback is stored, so the update sees the current jitter state.
  renderer_update_mip_bias(r);
}

b32 renderer_has_jitter_source(const RendererState* r) { return r->jitter_fn != nullptr; }

// Accepts a callback only from a live feature that declared the main light slot. On failure the
// earlier source stays installed.
void renderer_set_main_light_source(RendererState* r, u32 feature_id, RendererMainLightFn fn, void* user) {
  QN_ASSERT_MSG(!r->in_frame, "renderer_set_main_light_source: outside draw_frame");
  RendererFeature* f = renderer_feature_get(r, feature_id);
  if (!f || !(f->lighting_slots & RENDERER_LIGHTING_MAIN_LIGHT)) {
    QN_LOG_ERROR(RLOG, "renderer_set_main_light_source: the feature does not provide the MAIN_LIGHT slot");
    return;
  }
  r->main_light_fn = fn;
  r->main_light_user = user;
  r->main_light_feature = feature_id;
}

// Copies the descriptor but keeps light as a bare pointer, so the object behind it must outlive
// its use by the renderer. Every rejection returns before anything is stored, leaving the current
// provider active.
void renderer_set_shadow_provider(RendererState* r, const RendererShadowProviderDesc* desc, const void* light) {
  QN_ASSERT_MSG(!r->in_frame, "renderer_set_shadow_provider: outside draw_frame");
  RendererFeature* f = desc ? renderer_feature_get(r, desc->feature) : nullptr;
  // The order matters: a null desc yields a null f, and the !f test ends the chain before desc is
  // read.
  if (!r->shadows_enabled || !f || !(f->lighting_slots & RENDERER_LIGHTING_SHADOW) || !desc->prepare ||
      !desc->commit || desc->view_count < 1 || desc->view_count > 4) {
    QN_LOG_ERROR(RLOG, "renderer_set_shadow_provider: needs shadows_enabled, a live feature providing SHADOW, fit, "
                 "apply and 1..% views", 4);
    return;
  }
  // The caster buffers and the materials' shadow programs were made for the first provider's atlas.
  if (r->shadow_view_count &&
      (desc->depth_format != r->shadow_depth_format || desc->view_count > r->shadow_view_count)) {
    QN_LOG_ERROR(RLOG,
                 "renderer_set_shadow_provider: % must match the atlas format and fit the % views the caster "
                 "buffers were sized for",
                 f->name, r->shadow_view_count);
    return;
  }
  // Only the first accepted provider fixes the format and view count. After a first one with 4
  // views, a second with 2 is accepted and the stored count remains 4, so a third may use 4 again.
  // After a first one with 2, a provider with 3 is refused.
  if (!r->shadow_view_count) {
    r->shadow_depth_format = desc->depth_format;
    r->shadow_view_count = desc->view_count;
  }
  r->shadow_provider = *desc;
  r->shadow_provider_set = 1;
  r->shadow_light = light;
}

void renderer_set_debug_view(RendererState* r, GpuTexture texture) {
  QN_ASSERT_MSG(r->in_frame, "renderer_set_debug_view: call it from a record fn");
  r->debug_view = texture;
}

// recording_feature identifies the caller, so the function takes no handle. Only a feature that
// declared the HDR color among its writes may substitute the texture; otherwise post_color keeps
// its value.
void renderer_set_post_color(RendererState* r, GpuTexture texture) {
  QN_ASSERT_MSG(r->in_frame && r->recording_feature >= 0,
                "renderer_set_post_color: only from an AFTER_RESOLVE record fn");
  RendererFeature* f = &r->features[r->recording_feature];
  if (!(f->writes & RENDERER_RESOURCE_HDR_COLOR)) {
    QN_LOG_ERROR(RLOG,
                 "renderer_set_post_color: feature % does not declare RENDERER_RESOURCE_HDR_COLOR in writes; ignored",
                 f->name);
    return;
  }
  r->post_color = texture;
}

// Both values are stored as given, without clamping, and a later call replaces those of an earlier
// one.
void renderer_set_final_sharpen(RendererState* r, f32 amount, i32 mode) {
  QN_ASSERT_MSG(r->in_frame && r->recording_feature >= 0,
                "renderer_set_final_sharpen: only from an AFTER_RESOLVE record fn");
  r->final_sharpen = amount;
  r->final_sharpen_mode = mode;
}
