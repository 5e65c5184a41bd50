// The "qn_height_fog" feature and its analytic fog: parameters, the optical depth along a ray and
// the `_QnFogInput` section written after the depth pre-pass.
#include "engine/rendering/features/height_fog.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/renderer_internal.h"

HeightFogParams* height_fog_params_default(HeightFogParams* p) {
  *p = HeightFogParams{};
  p->density = 0.0025f;
  p->base_height = 0.0f;
  p->height_falloff = 0.13815494f;
  p->albedo = ColorF32{1.0f, 1.0f, 1.0f, 1.0f};
  p->anisotropy = 0.0f;
  p->start_distance = 0.0f;
  p->max_opacity = 1.0f;
  p->max_distance = 5000.0f;
  p->volume_distance = 64.0f;
  p->slice_uniformity = 0.75f;
  return p;
}

// The part of the ray below the base sees the constant density; the rest sees the exponential
// falloff from the lower end of the ray, integrated in closed form.
f32 height_fog_optical_depth(const HeightFogParams* p, f32 y0, f32 v, f32 distance) {
  f32 y_end = y0 + v * distance;
  f32 y_low = y_end < y0 ? y_end : y0;
  f32 av = fabsf(v);
  f32 below = 0.0f;
  if (p->base_height > y_low) {
    if (av >= 0.000001f) {
      below = (p->base_height - y_low) / av;
      below = below < 0.0f ? 0.0f : below > distance ? distance : below;
    } else {
      below = distance;
    }
  }
  f32 rest = distance - below;
  f32 k = p->height_falloff * av * rest;
  f32 g = k >= 0.001f ? (1.0f - expf(-k)) / k : 1.0f - (0.5f - k / 6.0f) * k;
  f32 above = y_low - p->base_height;
  return p->density * (below + expf(-p->height_falloff * (above > 0.0f ? above : 0.0f)) * rest * g);
}

void height_fog_fill_input(const HeightFogParams* p, i32 origin_y, QnFogInputBlock* o) {
  *o = QnFogInputBlock{};
  const f32 albedo[3] = {p->albedo.r, p->albedo.g, p->albedo.b};
  for (u32 c = 0; c < 3; c++) o->albedo[c] = renderer_srgb_to_linear(albedo[c]);
  o->density = p->density;
  o->start_distance = p->start_distance;
  o->kind = 4;
  o->base_height = p->base_height - (f32)origin_y;
  o->height_falloff = p->height_falloff;
  o->anisotropy = p->anisotropy;
  o->max_distance = p->max_distance;
  o->max_opacity = p->max_opacity;
}

static void height_fog_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  HeightFogFeature* f = (HeightFogFeature*)user;
  if (!ctx->camera) return;
  const RendererView* view = renderer_main_view(r);
  QnFogInputBlock block;
  height_fog_fill_input(&f->params, view ? view->origin[1] : 0, &block);
  renderer_set_uniforms(r, f->feature_id, "_QnFogInput", &block, sizeof block);
}

// The froxel volume is not built: every level runs the analytic fog.
static void height_fog_quality(RendererState*, u32 level, void* user) {
  HeightFogFeature* f = (HeightFogFeature*)user;
  f->volume_tile = 8;
  f->volume_slices = level <= RENDERER_QUALITY_MEDIUM ? 0 : level == RENDERER_QUALITY_HIGH ? 64 : 128;
}

static b32 height_fog_is_active(void* user) { return ((HeightFogFeature*)user)->active; }

static void height_fog_destroy(RendererState*, void* user) {
  HeightFogFeature* f = (HeightFogFeature*)user;
  Allocator* a = f->allocator;
  if (a && a->free) a->free(a->context, f);
}

u32 renderer_height_fog_add(RendererState* r, Allocator* a, const HeightFogParams* params) {
  u32 simple = renderer_find_feature(r, "qn_fog");
  if (simple) renderer_remove_feature(r, simple);
  if (!a) a = &r->allocator;  // none given: the renderer's own
  HeightFogFeature* f = (HeightFogFeature*)a->alloc(a->context, sizeof(HeightFogFeature), 16, 1);
  if (!f) return 0;
  if (params)
    f->params = *params;
  else
    height_fog_params_default(&f->params);
  f->allocator = a;
  f->active = 1;
  RendererFeatureDesc d = {};
  d.name = "qn_height_fog";
  d.user_data = f;
  d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = height_fog_record;
  d.destroy = height_fog_destroy;
  d.quality_changed = height_fog_quality;
  d.is_active = height_fog_is_active;
  d.reads = renderer_output_mode(r) == RENDERER_OUTPUT_FULL ? 1u : 0u;
  d.outputs[0] = {"qn_fog_volume", 3, TEXTURE_DEFAULT_BLACK};
  d.lighting_slots = 128;
  d.order = -1000000;
  f->feature_id = renderer_add_feature(r, &d);
  if (!f->feature_id) {
    if (a->free) a->free(a->context, f);
    return 0;
  }
  u32 level = renderer_get_quality(r);
  if (level <= RENDERER_QUALITY_ULTRA) height_fog_quality(r, level, f);
  return f->feature_id;
}

void renderer_set_height_fog_params(RendererState* r, const HeightFogParams* params) {
  u32 id = renderer_find_feature(r, "qn_height_fog");
  HeightFogFeature* f = id ? (HeightFogFeature*)renderer_feature_data(r, id) : nullptr;
  if (f && params) f->params = *params;
}

u32 renderer_fog_mode(RendererState* r) {
  if (!renderer_find_feature(r, "qn_height_fog") && !renderer_find_feature(r, "qn_fog")) return 0;
  return renderer_find_feature(r, "qn_clouds") ? 2u : 1u;
}
