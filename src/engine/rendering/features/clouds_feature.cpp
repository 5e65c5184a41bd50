// The "qn_clouds" feature: before the shadow passes it refreshes `_QnClouds`, `_QnCloudShadow`
// and the cloud shadow map; after the depth pre-pass it marches and resolves the clouds against
// the scene's depth. It publishes the result as "qn_clouds" and the shadow map as
// "qn_cloud_shadow".
#include <math.h>
#include <string.h>

#include "engine/rendering/features/clouds.h"
#include "engine/rendering/features/sky_atmosphere.h"
#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/renderer_settings.h"
#include "lib/log.h"

// An override of 1 to 5 wins; 0 or a larger value falls through to the quality level. With no
// override, high quality gives mode 4, ultra and above give 5, and the rest give 1, which
// `configure` treats as the march being off.
u32 clouds_mode_for(u32 mode_override, u32 quality_level) {
  if (mode_override >= 1 && mode_override <= 5) return mode_override;
  if (quality_level >= RENDERER_QUALITY_ULTRA) return 5;
  if (quality_level == RENDERER_QUALITY_HIGH) return 4;
  return 1;
}

// Modes 2 and 3 use a 256-texel map, the others 512.
u32 clouds_shadow_size_for_mode(u32 mode) { return mode == 2 || mode == 3 ? 256u : 512u; }

// Modes 2 to 5 map to presets 0 to 3. Modes 0 and 1 give preset 2, and a mode above 5 reads entry
// 1 so the index stays inside the table.
u32 clouds_preset_for_mode(u32 mode) {
  static const u32 k_presets[6] = {2, 2, 0, 1, 2, 3};
  return k_presets[mode <= 5 ? mode : 1];
}

// Id 0 means the feature is not registered, so callers must handle null.
static CloudsFeature* find_feature(RendererState* r) {
  u32 id = renderer_find_feature(r, "qn_clouds");
  return id ? (CloudsFeature*)renderer_feature_data(r, id) : nullptr;
}

// Brings targets, published textures and required pipelines in line with the current mode and
// render size. It runs on registration, resize, quality change and mode override, and needs
// `feature_id` to be set already.
static void configure(RendererState* r, CloudsFeature* f) {
  u32 w = 0, h = 0;
  renderer_get_render_size(r, &w, &h);
  u32 mode = clouds_mode_for(f->mode_override, f->quality_level);
  f->mode = mode;
  f->march_on = mode != 1;
  u32 shadow = clouds_shadow_size_for_mode(mode);
  // The shadow map is published here only when its size changes, so registration has to publish
  // the first one itself.
  if (shadow != f->module.shadow_size) {
    clouds_module_set_shadow_size(&f->module, shadow);
    renderer_feature_publish(r, f->feature_id, "qn_cloud_shadow", f->module.shadow);
  }
  CloudsMarchSettings s = clouds_march_settings(clouds_preset_for_mode(mode));
  if (f->march_on)
    clouds_march_configure(&f->march, w, h, &s);
  else
    clouds_march_configure(&f->march, 0, 0, &s);
  // Published after the march is configured, so the handle is that of the current targets. With
  // the march off, the weather texture stands in for the resolved clouds.
  renderer_feature_publish(r, f->feature_id, "qn_clouds", f->march_on ? f->march.resolved : f->module.weather);
  // Pipelines without a generation are left out. `required` has room for all six module and three
  // march pipelines, so `n` cannot pass its end.
  u32 n = 0;
  for (u32 i = 0; i < CLOUDS_MODULE_PIPELINES; i++)
    if (f->module.pipelines[i].gen) f->required[n++] = f->module.pipelines[i];
  const GpuComputePipeline march[3] = {f->march.bsm_pipeline, f->march.march, f->march.resolve};
  for (const GpuComputePipeline& p : march)
    if (p.gen) f->required[n++] = p;
  renderer_feature_require(r, f->feature_id, nullptr, 0, f->required, n);
}

// Null when the atmosphere is missing, inactive or has no data; callers then fall back to default
// planet values or empty inputs.
static const SkyAtmosphere* active_atmosphere(RendererState* r) {
  u32 id = renderer_find_feature(r, "qn_atmosphere");
  if (!id) return nullptr;
  if (!renderer_feature_active(r, id)) return nullptr;
  AtmosphereFeature* a = (AtmosphereFeature*)renderer_feature_data(r, id);
  return a ? &a->module : nullptr;
}

// Runs before the shadow passes: generates the noise, gathers sun and planet, then builds and
// uploads both uniform blocks. The march phase later reads the block left here.
static void clouds_update_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  CloudsFeature* f = (CloudsFeature*)user;
  if (!ctx->camera) return;
  clouds_generate(&f->module);
  CloudsFrameInput in = {};
  in.view = renderer_main_view(r);
  in.time = ctx->time;
  RendererMainLight light = renderer_main_light(r);
  f32 len = light.valid ? sqrtf(light.direction[0] * light.direction[0] + light.direction[1] * light.direction[1] +
                                light.direction[2] * light.direction[2])
                        : 0.0f;
  // The light's direction is the way it travels, so it is negated and normalised to point at the
  // sun: (0, -2, 0) becomes (0, 1, 0). Without a usable direction the sun is put straight below,
  // which also avoids dividing by zero.
  if (len > 0.0f)
    for (u32 c = 0; c < 3; c++) in.sun_direction[c] = -light.direction[c] / len;
  else
    in.sun_direction[1] = -1.0f;
  const SkyAtmosphere* atmosphere = active_atmosphere(r);
  SkyAtmosphereParams planet;
  sky_atmosphere_default_params(&planet);
  if (atmosphere) planet = atmosphere->params;
  // Kilometres to metres: 6000 km becomes 6,000,000. Default parameters supply the radius when no
  // atmosphere is active.
  in.planet_radius = planet.bottom_radius_km * 1000.0f;
  f32 bottom, top;
  clouds_vertical_extent(&f->params, &bottom, &top);
  if (atmosphere) {
    // The light's own colour (not yet tinted) seen through the air at the clouds' middle height.
    if (light.valid) {
      // Layers spanning 1000 to 3000 are sampled at 2000, so one transmittance and one visibility
      // value serve the whole cloud band.
      f32 radius = sky_atmosphere_camera_radius(atmosphere, 0.5f * (bottom + top));
      f32 t[3];
      sky_atmosphere_transmittance(atmosphere, radius, in.sun_direction[1], 40, t);
      f32 v = sky_atmosphere_sun_visibility(atmosphere, radius, in.sun_direction[1]);
      f32 e = renderer_get_exposure(r);
      for (u32 c = 0; c < 3; c++) in.sun_color[c] = light.color[c] * light.intensity * e * t[c] * v;
    }
  } else {
    // Without an atmosphere no transmittance is computed and the disk's colour is used; with no
    // valid disk the sun colour stays zero.
    RendererMainLightDisk disk = renderer_main_light_disk(r);
    if (disk.valid)
      for (u32 c = 0; c < 3; c++) in.sun_color[c] = disk.color[c] * disk.intensity;
  }
  clouds_update(&f->module, &f->params, &f->march, &in);
  renderer_set_uniforms(r, f->feature_id, "_QnClouds", &f->module.block, sizeof f->module.block);
  QnCloudShadowBlock shadow = clouds_shadow_uniforms(&f->module);
  renderer_set_uniforms(r, f->feature_id, "_QnCloudShadow", &shadow, sizeof shadow);
}

// Depends on the update phase having built the block: it does nothing without a camera, without a
// resolve target, or when the block's mode is not 2.
static void clouds_march_phase(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  CloudsFeature* f = (CloudsFeature*)user;
  if (!ctx->camera || !f->march.resolved.gen || f->module.block.clouds_mode != 2) return;
  RendererMainLight light = renderer_main_light(r);
  f32 e = renderer_get_exposure(r);
  CloudsMarchInput in = {};
  in.view = renderer_main_view(r);
  // Unlike the update phase, this colour carries no transmittance or sun visibility, only
  // intensity and exposure.
  if (light.valid)
    for (u32 c = 0; c < 3; c++) in.sun_color[c] = light.color[c] * light.intensity * e;
  // The ambient in the same pre-exposed units as the sun.
  renderer_scene_ambient(r, in.ambient);
  for (u32 c = 0; c < 3; c++) in.ambient[c] *= e;
  // A multisampled depth cannot be read texel by texel here: the march then runs to its distance.
  GpuTexture depth = ctx->scene_depth.gen ? ctx->scene_depth : ctx->prepass_depth;
  if (depth.gen && renderer_active_sample_count(r) <= 1) in.scene_depth = depth;
  u32 atmosphere_id = renderer_find_feature(r, "qn_atmosphere");
  const SkyAtmosphere* atmosphere = active_atmosphere(r);
  // Without an active atmosphere `sky_sh` and `aerial` stay zeroed handles.
  if (atmosphere && atmosphere_id) {
    in.sky_sh = atmosphere->sky_sh;
    in.aerial = atmosphere->aerial_enabled ? atmosphere->aerial_lut : GpuTexture{};
  }
  // `&&` stops before the increment when the march is not recorded, so `marches` counts successful
  // ones and the message appears once.
  if (clouds_march_record(&f->module, &f->march, &f->params, &in) && f->marches++ == 0)
    QN_LOG_INFO("clouds", "clouds: first march at %x% (mode %, a quarter of it marched per frame)", f->march.width,
                f->march.height, f->mode);
  // Which depth is usable is known only in this phase, so the flag is set and the block uploaded
  // again.
  f->module.block.scene_depth_valid = in.scene_depth.gen ? 1u : 0u;
  renderer_set_uniforms(r, f->feature_id, "_QnClouds", &f->module.block, sizeof f->module.block);
}

// The size passed in is ignored; `configure` asks the renderer for it.
static void clouds_resize(RendererState* r, const u32*, void* user) { configure(r, (CloudsFeature*)user); }

static void clouds_camera_cut(RendererState*, u32, void* user) { clouds_march_reset(&((CloudsFeature*)user)->march); }

static void clouds_quality(RendererState* r, u32 level, void* user) {
  CloudsFeature* f = (CloudsFeature*)user;
  f->quality_level = level;
  configure(r, f);
}

static b32 clouds_is_active(void* user) { return ((CloudsFeature*)user)->enabled; }

// The march and module live inside the feature's own allocation, so their resources go first and
// the memory last. An allocator without `free` is allowed.
static void clouds_destroy(RendererState*, void* user) {
  CloudsFeature* f = (CloudsFeature*)user;
  clouds_march_destroy(&f->march);
  clouds_module_destroy(&f->module);
  Allocator* a = f->allocator;
  if (a && a->free) a->free(a->context, f);
}

// Returns the feature id, or 0 if allocation or registration fails. Null `a` takes the renderer's
// allocator and null `params` the defaults; given parameters are copied and then sanitised.
u32 renderer_clouds_add(RendererState* r, Allocator* a, const void* params) {
  if (!a) a = renderer_allocator(r);
  CloudsFeature* f = (CloudsFeature*)a->alloc(a->context, sizeof(CloudsFeature), 16, 1);
  if (!f) return 0;
  f->allocator = a;
  f->enabled = 1;
  if (params)
    f->params = *(const CloudsParams*)params;
  else
    clouds_default_params(&f->params);
  clouds_sanitize_params(&f->params);
  clouds_module_init(&f->module);

  RendererFeatureDesc d = {};
  d.name = "qn_clouds";
  d.user_data = f;
  d.record[RENDERER_PHASE_BEFORE_SHADOWS] = clouds_update_record;
  d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = clouds_march_phase;
  d.reads = renderer_output_mode(r) == RENDERER_OUTPUT_FULL ? 1u : 0u;
  d.resize = clouds_resize;
  d.camera_cut = clouds_camera_cut;
  d.destroy = clouds_destroy;
  d.quality_changed = clouds_quality;
  d.is_active = clouds_is_active;
  d.outputs[0] = {"qn_clouds", 0, TEXTURE_DEFAULT_BLACK};
  d.outputs[1] = {"qn_cloud_shadow", 0, TEXTURE_DEFAULT_WHITE};
  d.order = -999998;
  f->feature_id = renderer_add_feature(r, &d);
  // Registration failed, so everything built so far is undone here in the same order as
  // `clouds_destroy`.
  if (!f->feature_id) {
    clouds_march_destroy(&f->march);
    clouds_module_destroy(&f->module);
    if (a->free) a->free(a->context, f);
    return 0;
  }
  // Has to follow registration, which supplies the id, and cannot be left to `configure`, which
  // skips the shadow map when its size already matches.
  renderer_feature_publish(r, f->feature_id, "qn_cloud_shadow", f->module.shadow);
  configure(r, f);
  return f->feature_id;
}

// Only flips the flag `clouds_is_active` reports; targets and pipelines are kept.
void renderer_clouds_set_enabled(RendererState* r, b32 enabled) {
  CloudsFeature* f = find_feature(r);
  if (f) f->enabled = enabled ? 1 : 0;
}

// Mode 0 hands the choice back to the quality level. Values above 5 are ignored, and repeating the
// current override avoids a needless reconfigure.
void renderer_clouds_set_mode(RendererState* r, u32 mode) {
  CloudsFeature* f = find_feature(r);
  if (!f || mode > 5 || mode == f->mode_override) return;
  f->mode_override = mode;
  configure(r, f);
}

CloudsParams* renderer_clouds_get_params(CloudsParams* out, RendererState* r) {
  CloudsFeature* f = find_feature(r);
  if (f)
    *out = f->params;
  else
    clouds_default_params(out);
  return out;
}

// No reconfigure is needed, since the update and march phases read `params` each time they run.
void renderer_clouds_set_params(RendererState* r, const CloudsParams* params) {
  CloudsFeature* f = find_feature(r);
  if (!f || !params) return;
  f->params = *params;
  clouds_sanitize_params(&f->params);
}

// Gives an empty handle unless the feature is enabled, the block is in mode 2 and the history is
// valid, so callers should test `gen` before use.
GpuTexture renderer_clouds_marched(RendererState* r) {
  CloudsFeature* f = find_feature(r);
  if (!f || !f->enabled || f->module.block.clouds_mode != 2 || !f->march.history_valid) return GpuTexture{};
  return f->march.resolved;
}
