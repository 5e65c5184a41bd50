// The "qn_atmosphere" feature: feeds the atmosphere module the main light and the camera before
// the shadow passes, publishes its tables, draws the sky through its material in the
// background and tints the main light by the sun's transmittance.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "engine/rendering/features/clouds.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/sky_atmosphere.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_feature.h"

// The sky's program reads whether the clouds are marched from this row of their block.
static_assert(offsetof(QnCloudsBlock, clouds_mode) == 24 * 16 + 12, "the sky reads clouds_mode at row 24 w");

static void publish_outputs(RendererState* r, AtmosphereFeature* f) {
  SkyAtmosphere* s = &f->module;
  renderer_feature_publish(r, f->feature_id, "qn_sky_transmittance_lut", s->transmittance_lut);
  renderer_feature_publish(r, f->feature_id, "qn_sky_multi_scattering_lut", s->multi_scattering_lut);
  renderer_feature_publish(r, f->feature_id, "qn_sky_view_lut", s->sky_view_lut);
  renderer_feature_publish(r, f->feature_id, "qn_sky_aerial", s->aerial_lut);
  renderer_feature_publish_buffer(r, f->feature_id, "_QnSkySh", s->sky_sh);
}

// The sky's material: its two texture properties carry the names of this feature's tables, which
// bind to them as published.
static SkyMaterialDesc sky_material_desc() {
  return {"sky_atmosphere", SKY_PROGRAM_ATMOSPHERE, renderer_sky_atmosphere_material_shader(),
          SKY_TEST_WITH_PREPASS_DEPTH};
}

static void require_pipelines(RendererState* r, AtmosphereFeature* f) {
  f->required_count = 0;
  for (u32 i = 0; i < SKY_ATMOSPHERE_PIPELINES; i++)
    if (f->module.pipelines[i].gen) f->required[f->required_count++] = f->module.pipelines[i];
  renderer_feature_require(r, f->feature_id, nullptr, 0, f->required, f->required_count);
}

static void main_light_of(const RendererState* r, f32 sun_direction[3], f32 illuminance[3], f32 color[3],
                          f32* intensity) {
  RendererMainLight l = renderer_main_light(r);
  if (l.valid) {
    f32 len = sqrtf(l.direction[0] * l.direction[0] + l.direction[1] * l.direction[1] + l.direction[2] * l.direction[2]);
    for (u32 c = 0; c < 3; c++) {
      sun_direction[c] = len > 0.0f ? -l.direction[c] / len : 0.0f;
      illuminance[c] = l.color[c] * l.intensity;
      color[c] = l.color[c];
    }
    *intensity = l.intensity;
  } else {
    const f32 below[3] = {0.0f, -1.0f, 0.0f};
    memcpy(sun_direction, below, 12);
    memset(illuminance, 0, 12);
    memset(color, 0, 12);
    *intensity = 0.0f;
  }
}

static void atmosphere_update_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  AtmosphereFeature* f = (AtmosphereFeature*)user;
  SkyAtmosphereFrameInput in = {};
  f32 color[3], intensity = 0.0f;
  main_light_of(r, in.sun_direction, in.sun_illuminance, color, &intensity);
  in.camera_height = ctx->camera ? ctx->camera->pos[1] : 0.0f;
  in.view = ctx->camera ? renderer_main_view(r) : nullptr;
  in.update_sh = 1;
  in.time = ctx->time;
  sky_atmosphere_update(&f->module, &in);
  renderer_set_uniforms(r, f->feature_id, "_QnAtmosphere", &f->module.block, sizeof f->module.block);
  QnAerialPerspectiveBlock aerial = {};
  if (ctx->camera) aerial = sky_atmosphere_aerial_uniforms(&f->module, renderer_get_exposure(r));
  renderer_set_uniforms(r, f->feature_id, "_QnAerialPerspective", &aerial, sizeof aerial);
  // Lit materials take the sun's light from here rather than from the ambient term.
  sky_set_sun(r, 1, in.sun_illuminance);
  // The captured sky lights the scene once it holds a capture (never before its first one).
  SkyAtmosphere* s = &f->module;
  if (s->capture_enabled) {
    b32 captured = sky_atmosphere_capture(s, color);
    if (s->capture_valid) sky_set_captured_environment(r, s->capture_cube, intensity, captured);
  }
}

static void atmosphere_sky_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  AtmosphereFeature* f = (AtmosphereFeature*)user;
  // Nothing until the sky-view table holds a sky.
  if (!ctx->camera || !f->module.sky_view_valid) return;
  if (sky_draw_material(r, f->sky_material)) f->sky_draws++;
}

// The renderer multiplies the main light's colour by this factor: the sun seen through the air
// from the camera's height.
static void atmosphere_main_light(void* user, const f32 direction[3], const f32*, f32, f32 out[3]) {
  AtmosphereFeature* f = (AtmosphereFeature*)user;
  f32 len = sqrtf(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  f32 mu = len > 0.0f ? -direction[1] / len : 0.0f;
  const RendererBeginFrameDesc* frame = f->renderer ? renderer_frame_desc(f->renderer) : nullptr;
  f32 height = frame && frame->camera ? frame->camera->pos[1] : 0.0f;
  f32 radius = sky_atmosphere_camera_radius(&f->module, height);
  sky_atmosphere_transmittance(&f->module, radius, mu, 40, out);
  f32 v = sky_atmosphere_sun_visibility(&f->module, radius, mu);
  for (u32 c = 0; c < 3; c++) out[c] *= v;
}

static void atmosphere_quality(RendererState* r, u32 level, void* user) {
  AtmosphereFeature* f = (AtmosphereFeature*)user;
  SkyAtmosphere* s = &f->module;
  if (level == RENDERER_QUALITY_LOW)
    sky_atmosphere_set_sky_view(s, 96, 50, 4.0f, 8.0f);
  else
    sky_atmosphere_set_sky_view(s, 192, 108, 4.0f, 14.0f);
  b32 high = level >= RENDERER_QUALITY_HIGH;
  // The captured sky lights the scene at every level: it is remade only when the sun or the air
  // changes, so the lower levels keep the ambient of the higher ones at almost no cost.
  sky_atmosphere_set_capture(s, 1);
  s->capture_follows_height = high;
  sky_atmosphere_set_aerial(s, high);
  s->capture_valid = 0;
  publish_outputs(r, f);
}

static b32 atmosphere_is_active(void* user) { return ((AtmosphereFeature*)user)->active; }

static b32 atmosphere_sample_count(RendererState* r, u32 stage, u32, void* user) {
  AtmosphereFeature* f = (AtmosphereFeature*)user;
  const SkyMaterialDesc desc = sky_material_desc();
  sky_material_sample_count(r, stage, &f->materials, &desc, &f->sky_material);
  return 1;
}

static void atmosphere_destroy(RendererState* r, void* user) {
  AtmosphereFeature* f = (AtmosphereFeature*)user;
  sky_set_sun(r, 0, nullptr);
  if (f->module.capture_enabled) sky_set_captured_environment(r, GpuTexture{}, 0.0f, 0);
  f->module.capture_valid = 0;
  sky_atmosphere_destroy(&f->module);
  sky_material_release(r, &f->materials);
  Allocator* a = f->allocator;
  if (a && a->free) a->free(a->context, f);
}

u32 renderer_atmosphere_add(RendererState* r, Allocator* a, const SkyAtmosphereParams* params) {
  if (!a) a = renderer_allocator(r);  // none given: the renderer's own
  AtmosphereFeature* f = (AtmosphereFeature*)a->alloc(a->context, sizeof(AtmosphereFeature), 16, 1);
  if (!f) return 0;
  f->allocator = a;
  f->renderer = r;
  f->active = 1;
  sky_atmosphere_create(&f->module, params);
  const SkyMaterialDesc desc = sky_material_desc();
  f->sky_material = sky_material(r, &f->materials, &desc);

  RendererFeatureDesc d = {};
  d.name = "qn_atmosphere";
  d.user_data = f;
  d.record[RENDERER_PHASE_BEFORE_SHADOWS] = atmosphere_update_record;
  d.record[RENDERER_PHASE_HDR_BACKGROUND] = atmosphere_sky_record;
  d.destroy = atmosphere_destroy;
  d.quality_changed = atmosphere_quality;
  d.is_active = atmosphere_is_active;
  d.sample_count_changed = atmosphere_sample_count;
  d.outputs[0] = {"qn_sky_view_lut", 0, TEXTURE_DEFAULT_BLACK};
  d.outputs[1] = {"qn_sky_transmittance_lut", 0, TEXTURE_DEFAULT_WHITE};
  d.outputs[2] = {"qn_sky_multi_scattering_lut", 0, TEXTURE_DEFAULT_BLACK};
  d.outputs[3] = {"qn_sky_aerial", 0, TEXTURE_DEFAULT_BLACK};
  d.lighting_slots = 4;
  d.order = -999999;
  f->feature_id = renderer_add_feature(r, &d);
  if (!f->feature_id) {
    sky_atmosphere_destroy(&f->module);
    sky_material_release(r, &f->materials);
    if (a->free) a->free(a->context, f);
    return 0;
  }
  require_pipelines(r, f);
  renderer_set_main_light_source(r, f->feature_id, atmosphere_main_light, f);
  publish_outputs(r, f);
  return f->feature_id;
}

void renderer_atmosphere_set_stars(RendererState* r, f32 stars, const f32 rotation[4]) {
  u32 id = renderer_find_feature(r, "qn_atmosphere");
  AtmosphereFeature* f = id ? (AtmosphereFeature*)renderer_feature_data(r, id) : nullptr;
  if (f) sky_atmosphere_set_stars(&f->module, stars, rotation);
}
