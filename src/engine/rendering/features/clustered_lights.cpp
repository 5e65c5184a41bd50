// The "qn_lights" feature: hosts the clustered light grid, turns the game's local-light
// descriptions into GPU light records, runs the grid's passes each frame and hands the lit
// programs `_QnClusters`, "_ClusterLights", "_ClusterBitmask" and the rect lights' two lookup
// tables "qn_ltc_mat" and "qn_ltc_amp".
#include <math.h>
#include <string.h>

#include "engine/rendering/features/clustered_lights.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/features/clustered_lights_params.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/thread_context.h"
#include "lib/log.h"

// Converts light descriptions on the CPU as the game creates or updates them, and puts the
// resulting records in a cluster grid that the frame callbacks work from. Each frame the callback
// after the depth pre-pass measures the view's depth range; the one before shadows dispatches the
// grid, then sets its uniforms and publishes its buffers. Everything hangs off one LightsFeature
// that lives in its own arena and is looked up by feature name, so the game's calls need no
// pointer to it. Lights can be created once renderer_lights_add has succeeded.
#define LIGHTS_LOG "features"

// The struct is allocated inside the arena it points to, and the grid is given the address of its
// allocator field, so it must stay where it was made until the arena is destroyed.
struct LightsFeature {
  ClusterLights grid;
  Allocator allocator;
  Arena* arena;
  u32 feature_id;
  GpuTexture ltc_matrix, ltc_amplitude;
};

// ---- half precision -----------------------------------------------------------------------------

f32 lights_half_to_float(u16 h) {
  // The sign moves from bit 15 to bit 31, hence the shift by 16. The mantissa grows from 10 to 23
  // bits, hence the shifts by 13 below.
  u32 sign = (u32)(h & 0x8000u) << 16;
  u32 exponent = (h >> 10) & 0x1Fu;
  u32 mantissa = h & 0x3FFu;
  u32 bits;
  if (exponent == 0x1Fu) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity, or NaN with its payload
  } else if (exponent != 0) {
    // Rebias the exponent from 15 to 127 by adding 112. For 0x3C00 the exponent 15 becomes 127 and
    // the mantissa is 0, which gives 1.0.
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    // Zero keeps its sign, and must be caught here because the loop below would never find a
    // leading one.
    bits = sign;
  } else {
    // Subnormal: shift the mantissa up to its leading one.
    u32 e = 113;
    while (!(mantissa & 0x400u)) mantissa <<= 1, e--;
    // The leading one is implicit in a normal float, so it is masked off. For h = 1 the loop
    // shifts ten times, e falls from 113 to 103, and the result is 2^-24, the smallest half.
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  }
  // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a pointer cast
  // would.
  f32 f;
  memcpy(&f, &bits, 4);
  return f;
}

void lights_expand_halves(const u16* halves, u32 count, f32* out) {
  for (u32 i = 0; i < count; i++) out[i] = lights_half_to_float(halves[i]);
}

// Expands one table to 64 × 64 × 4 = 16384 floats, 65536 bytes, in scratch memory that is given
// back before returning. Without a device the result is an empty texture, whose gen of 0 the
// callers below test for.
static GpuTexture make_ltc_texture(const Allocator* caller, const u16* halves) {
  if (!gpu_has_device()) return GpuTexture{};
  const u32 n = LIGHTS_LTC_SIZE * LIGHTS_LTC_SIZE * 4;
  ScratchScope s;
  scratch_begin(&s, caller, n * 4 + 64, n * 4 + QN_KB(4));
  f32* floats = (f32*)arena_push(s.arena, n * 4, 16, 0);
  lights_expand_halves(halves, n, floats);
  GpuTexture t = gpu_make_texture_rgba_float(LIGHTS_LTC_SIZE, LIGHTS_LTC_SIZE, floats, 1);
  scratch_end(&s);
  return t;
}

// ---- converting the game's descriptions ---------------------------------------------------------

static f32 srgb_to_linear(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

// Both conversions start here. Clearing the whole record first matters: a caller passes it
// uninitialised, and a zero axis and cone are what make a light a point light.
static void common_fields(const RendererLocalLightDesc* d, ClusterGpuLight* g) {
  memset(g, 0, sizeof *g);
  memcpy(g->position, d->position, 12);
  g->radius = d->radius;
  for (u32 k = 0; k < 3; k++) g->color[k] = srgb_to_linear(d->color[k]);
  g->intensity = d->intensity;
  // Written as a negated comparison so that a NaN radius is refused along with zero and negative
  // ones.
  if (!(d->radius > 0.0f)) {
    QN_LOG_ERROR(LIGHTS_LOG, "renderer local light: radius % must be > 0; the light is not drawn", d->radius);
    g->radius = 0.0f;
  }
}

static f32 length3(const f32 v[3]) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Fills in a point light first and adds the cone last, so each early return leaves a complete
// point light behind.
void lights_convert_point_spot(const RendererLocalLightDesc* d, ClusterGpuLight* g) {
  common_fields(d, g);
  f32 outer = d->cone_outer;
  // Zero is the ordinary point light and NaN is treated the same way, both without a log line.
  if (outer == 0.0f || outer != outer) return;
  if (outer < 0.0f) {
    QN_LOG_ERROR(LIGHTS_LOG, "renderer local light: cone_outer % must be > 0 (0 = a point light); drawn as a point",
                 outer);
    return;
  }
  f32 len = length3(d->direction);
  if (!(len > 0.000001f)) {
    QN_LOG_ERROR(LIGHTS_LOG, "renderer local light: a spot needs a non-zero direction; drawn as a point");
    return;
  }
  if (outer > 1.5707964f) {
    QN_LOG_WARN(LIGHTS_LOG, "renderer local light: cone_outer % past pi/2, clamped", outer);
    outer = 1.5707964f;
  }
  f32 c_o = cosf(outer);
  // The inner angle is held within 0 to outer, so c_i is not below c_o. Equal angles would divide
  // by zero in the next step; the floor of 0.0001 turns that into a very steep edge, s = 10000.
  f32 c_i = cosf(fminf(fmaxf(d->cone_inner, 0.0f), outer));
  f32 s = 1.0f / fmaxf(c_i - c_o, 0.0001f);
  // The falloff is folded into axis and cone: cone minus the dot product of axis with a unit
  // direction leaving the light is 0 at the inner angle and 1 at the outer. With inner 0 and outer
  // 60 degrees, s = 1 / (1 - 0.5) = 2 and cone = 2, so the centre gives 2 - 2 = 0 and the edge 2 -
  // 1 = 1.
  for (u32 k = 0; k < 3; k++) g->axis[k] = d->direction[k] / len * s;
  g->cone = 1.0f + c_o * s;
}

// The callers below ignore the result and add the record anyway, so a refusal has to be carried by
// the radius of 0 set on each failing path.
b32 lights_convert_rect(const RendererLocalLightDesc* d, ClusterGpuLight* g, ClusterGpuRectArea* a) {
  common_fields(d, g);
  memset(a, 0, sizeof *a);
  f32 len = length3(d->direction);
  if (!(len > 0.000001f)) {
    QN_LOG_ERROR(LIGHTS_LOG, "renderer local light: a rect needs a non-zero direction; the light is not drawn");
    g->radius = 0.0f;
    return 0;
  }
  f32 dir[3] = {d->direction[0] / len, d->direction[1] / len, d->direction[2] / len};
  memcpy(g->axis, dir, 12);
  if (!(d->size[0] > 0.0f) || !(d->size[1] > 0.0f)) {
    QN_LOG_ERROR(LIGHTS_LOG, "renderer local light: a rect needs size > 0 (got %, %); the light is not drawn",
                 d->size[0], d->size[1]);
    g->radius = 0.0f;
    return 0;
  }
  // Takes out the part of up that lies along the direction, so the game's up need not be exactly
  // perpendicular. With direction (0,0,1) and up (0,1,1), along is 1 and u becomes (0,1,0).
  // Nothing is left when the two are parallel.
  f32 along = d->up[0] * dir[0] + d->up[1] * dir[1] + d->up[2] * dir[2];
  f32 u[3] = {d->up[0] - dir[0] * along, d->up[1] - dir[1] * along, d->up[2] - dir[2] * along};
  f32 ul = length3(u);
  if (!(ul > 0.000001f)) {
    QN_LOG_ERROR(LIGHTS_LOG,
                 "renderer local light: a rect's up must not be parallel to its direction; the light is not drawn");
    g->radius = 0.0f;
    return 0;
  }
  for (u32 k = 0; k < 3; k++) a->up[k] = u[k] / ul;
  // The cross product of direction and up. Both are unit length and perpendicular by now, so right
  // needs no normalising.
  a->right[0] = dir[1] * a->up[2] - dir[2] * a->up[1];
  a->right[1] = dir[2] * a->up[0] - dir[0] * a->up[2];
  a->right[2] = dir[0] * a->up[1] - dir[1] * a->up[0];
  a->half_width = d->size[0] * 0.5f;
  a->half_height = d->size[1] * 0.5f;
  f32 angle = fminf(fmaxf(d->barn_door_angle, 0.0f), 1.5707964f);
  // Barn doors need both a length and an angle above 0; otherwise both fields keep the zeros from
  // the memset.
  if (d->barn_door_length > 0.0f && angle > 0.0f) {
    a->barn_door_cos = cosf(angle);
    a->barn_door_length = d->barn_door_length;
  }
  return 1;
}

// ---- the feature's callbacks --------------------------------------------------------------------

static void depth_range_record(RendererState*, const RendererPhaseContext* ctx, void* user) {
  LightsFeature* f = (LightsFeature*)user;
  cluster_lights_gpu_depth_range(&f->grid, ctx->camera, ctx->prepass_depth);
}

static void clusters_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  LightsFeature* f = (LightsFeature*)user;
  ClusterLights* c = &f->grid;
  // The scale and the render lists are set ahead of the dispatches. The constant is 1/pi.
  cluster_lights_set_intensity_scale(c, renderer_get_exposure(r) * 0.31830987f);
  cluster_lights_set_render_lists(c, renderer_current_render_lists(r));
  // A camera cut: the range measured from the old viewpoint would drop lights from clusters.
  if (renderer_main_view(r)->history_reset) c->last_range_half = -1;
  u32 views = renderer_view_count(r);
  if (views <= 1) {
    if (ctx->camera) cluster_lights_gpu_dispatch_view(c, ctx->camera, 0);
  } else {
    // The grid's view count was fixed when the feature was added, so views past it are not
    // dispatched.
    for (u32 i = 0; i < views && i < c->view_count; i++) {
      const Camera* eye = renderer_eye_camera(r, i);
      if (eye) cluster_lights_gpu_dispatch_view(c, eye, i);
    }
  }
  QnClustersBlock block = cluster_lights_fill_params(c);
  // A table without a texture gets index 0.
  block.ltc_matrix_index = f->ltc_matrix.gen ? gpu_get_texture_srv_index(f->ltc_matrix) : 0;
  block.ltc_amplitude_index = f->ltc_amplitude.gen ? gpu_get_texture_srv_index(f->ltc_amplitude) : 0;
  renderer_set_uniforms(r, f->feature_id, "_QnClusters", &block, sizeof block);
  renderer_feature_publish_buffer(r, f->feature_id, "_ClusterLights", cluster_lights_light_buffer(c));
  renderer_feature_publish_buffer(r, f->feature_id, "_ClusterBitmask", cluster_lights_bitmask_buffer(c));
}

// sizes: the render width and height, then the output's.
static void lights_resize(RendererState* r, const u32 sizes[4], void* user) {
  LightsFeature* f = (LightsFeature*)user;
  cluster_lights_gpu_resize(&f->grid, sizes[0], sizes[1], 1.0f);
  // The bitmask's size follows the render size, so the name is pointed again at the buffer the
  // grid holds after the resize.
  renderer_feature_publish_buffer(r, f->feature_id, "_ClusterBitmask", cluster_lights_bitmask_buffer(&f->grid));
}

static void destroy_all(LightsFeature* f) {
  cluster_lights_gpu_destroy(&f->grid);
  if (f->ltc_matrix.gen) gpu_destroy_texture(f->ltc_matrix);
  if (f->ltc_amplitude.gen) gpu_destroy_texture(f->ltc_amplitude);
  // Last, because f itself lives in this arena and can't be read afterwards.
  arena_destroy(f->arena);
}

static void lights_destroy(RendererState*, void* user) { destroy_all((LightsFeature*)user); }

u32 renderer_lights_add(RendererState* r, u32 max_lights) {
  Arena* arena = ARENA_CREATE(4u << 20, 4096);
  arena_set_name(arena, "renderer: qn_lights");
  LightsFeature* f = (LightsFeature*)arena_push(arena, sizeof(LightsFeature), 16, 1);
  f->arena = arena;
  arena_allocator(&f->allocator, arena);
  u32 w = 0, h = 0;
  renderer_get_render_size(r, &w, &h);
  ClusterLightsDesc gd = {};
  gd.allocator = &f->allocator;
  gd.width = w;
  gd.height = h;
  gd.scale = 1.0f;
  gd.max_lights = max_lights;
  gd.view_count = renderer_view_count(r);
  cluster_lights_gpu_init(&f->grid, &gd);
  f->ltc_matrix = make_ltc_texture(&f->allocator, k_lights_ltc_matrix);
  f->ltc_amplitude = make_ltc_texture(&f->allocator, k_lights_ltc_amplitude);

  RendererFeatureDesc d = {};
  d.name = "qn_lights";
  d.user_data = f;
  d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = depth_range_record;
  d.record[RENDERER_PHASE_BEFORE_SHADOWS] = clusters_record;
  d.resize = lights_resize;
  d.destroy = lights_destroy;
  d.outputs[0] = {"qn_ltc_mat", 0, TEXTURE_DEFAULT_BLACK};
  d.outputs[1] = {"qn_ltc_amp", 0, TEXTURE_DEFAULT_BLACK};
  d.order = -1000000;
  // Publishing needs the feature's id, so the tables are published after this call. An id of 0
  // means the feature was not added, and all that was built so far is torn down.
  f->feature_id = renderer_add_feature(r, &d);
  if (!f->feature_id) {
    destroy_all(f);
    return 0;
  }
  renderer_feature_publish(r, f->feature_id, "qn_ltc_mat", f->ltc_matrix);
  renderer_feature_publish(r, f->feature_id, "qn_ltc_amp", f->ltc_amplitude);
  return f->feature_id;
}

// ---- the game's local-light calls ---------------------------------------------------------------

static LightsFeature* lights_feature(RendererState* r) {
  u32 id = renderer_find_feature(r, "qn_lights");
  return id ? (LightsFeature*)renderer_feature_data(r, id) : nullptr;
}

ClusterLights* renderer_lights_grid(RendererState* r) {
  LightsFeature* f = lights_feature(r);
  return f ? &f->grid : nullptr;
}

u64 renderer_create_local_light(RendererState* r, const RendererLocalLightDesc* desc) {
  LightsFeature* f = lights_feature(r);
  if (!f) {
    QN_LOG_ERROR(LIGHTS_LOG,
                 "renderer_create_local_light: no qn_lights feature (RendererInitDesc.max_lights is 0 and "
                 "renderer_lights_add was not called); the light is dropped");
    return 0;
  }
  ClusterGpuLight g;
  u64 h;
  if (desc->kind == 1) {
    ClusterGpuRectArea a;
    lights_convert_rect(desc, &g, &a);
    h = cluster_lights_add_rect(&f->grid, &g, &a);
  } else {
    lights_convert_point_spot(desc, &g);
    h = cluster_lights_add(&f->grid, &g);
  }
  // The GPU record doesn't carry the lists, so they are set separately through the handle. The
  // cast keeps bits 0 to 7.
  cluster_lights_set_light_render_lists(&f->grid, h, (u8)desc->render_lists);
  return h;
}

void renderer_update_local_light(RendererState* r, u64 handle, const RendererLocalLightDesc* desc) {
  LightsFeature* f = lights_feature(r);
  if (!f) return;
  ClusterGpuLight g;
  if (desc->kind == 1) {
    ClusterGpuRectArea a;
    lights_convert_rect(desc, &g, &a);
    cluster_lights_update_rect(&f->grid, handle, &g, &a);
  } else {
    lights_convert_point_spot(desc, &g);
    cluster_lights_update(&f->grid, handle, &g);
  }
  // Set again on each update, so an update replaces the light's lists together with its other
  // fields.
  cluster_lights_set_light_render_lists(&f->grid, handle, (u8)desc->render_lists);
}

void renderer_set_local_light_enabled(RendererState* r, u64 handle, u32 enabled) {
  LightsFeature* f = lights_feature(r);
  if (f) cluster_lights_set_light_enabled(&f->grid, handle, enabled);
}
