// The "qn_water" feature.
#include "engine/rendering/features/water.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/renderer_settings.h"
#include "lib/checksum.h"

// Registers a renderer feature and feeds its shaders. renderer_water_add allocates the
// WaterFeature, makes its GPU objects and hands the renderer the callbacks, which get the same
// WaterFeature back as user data. Quality changes only store two values there; water_record reads
// them on its next run, when it also tries the one-time texture dispatch and sends the uniform
// block. destroy_gpu serves both normal destruction and a failed registration.
static const u32 k_detail_size = 256;

WaterParams* water_params_default(WaterParams* p) {
  *p = WaterParams{};
  // Each entry is direction in degrees, wavelength, amplitude. Slots 4 to 7 stay zero from the
  // reset above.
  const WaterWave waves[4] = {{0.0f, 18.0f, 0.35f}, {30.0f, 11.0f, 0.2f}, {-20.0f, 7.0f, 0.12f}, {75.0f, 4.3f, 0.06f}};
  memcpy(p->waves, waves, sizeof waves);
  p->wave_count = 4;
  p->steepness = 0.9f;
  p->detail_scroll[0] = 0.2f;
  p->detail_scroll[1] = 0.12f;
  p->detail_tile = 8.0f;
  p->detail_strength = 0.35f;
  p->foam_threshold = 0.4f;
  p->foam_softness = 0.2f;
  p->reflection_distance = 60.0f;
  return p;
}

void water_input_pack(const WaterParams* p, f32 time, u32 high_quality, u32 quality_count, b32 jittered,
                      u32 detail_index, QnWaterInputBlock* o) {
  *o = QnWaterInputBlock{};
  // Both wave arrays hold 8 entries, so a wave_count of 12 packs the first 8 and reports 8.
  u32 count = p->wave_count < 8 ? p->wave_count : 8;
  for (u32 i = 0; i < count; i++) {
    const WaterWave& w = p->waves[i];
    // Sine goes first, so 0 degrees gives (0, 1) and 90 degrees gives (1, 0).
    const f32 radians = w.direction_deg * 0.017453292519943295f;
    o->waves[i][0] = sinf(radians);
    o->waves[i][1] = cosf(radians);
    // The floor keeps a zero or negative wavelength out of the block.
    o->waves[i][2] = fmaxf(w.wavelength, 0.001f);
    o->waves[i][3] = fmaxf(w.amplitude, 0.0f);
    o->amplitude_sum += w.amplitude;  // unclamped: the materials' crest scale
  }
  o->count = count;
  o->time = time;
  o->steepness = p->steepness;
  o->high_quality = high_quality;
  o->detail_scroll[0] = p->detail_scroll[0];
  o->detail_scroll[1] = p->detail_scroll[1];
  o->detail_tile = fmaxf(p->detail_tile, 0.001f);
  o->detail_strength = p->detail_strength;
  o->foam_threshold = p->foam_threshold;
  o->foam_softness = p->foam_softness;
  o->detail_index = detail_index;
  o->quality_count = quality_count;
  o->jittered = jittered ? 1 : 0;
  o->reflection_distance = fmaxf(p->reflection_distance, 0.001f);
}

// Compiles asynchronously, so the returned handle may not be usable yet; generate_detail polls its
// status. Without the shader blob the handle is empty and destroy_gpu skips it.
static GpuComputePipeline make_detail_program() {
  const GpuShaderBlob* cs = gpu_shader_blob("water_detail.comp");
  if (!cs) return GpuComputePipeline{};
  GpuComputePipelineDesc d = {};
  d.name = "water_detail";
  d.cs_code = cs->code;
  d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, 16, 0, 0, fnv1a32("_Params")};
  d.storage_images.count = 1;
  d.storage_images.items[0].binding = 0;
  d.storage_images.items[0].format = GPU_TEXTURE_FORMAT_RGBA8;
  d.thread_group_x = 8;
  d.thread_group_y = 8;
  d.thread_group_z = 1;
  d.compile_async = 1;
  return gpu_make_compute_pipeline(&d);
}

static void water_quality(RendererState*, u32 level, void* user) {
  WaterFeature* w = (WaterFeature*)user;
  w->high_quality = level > RENDERER_QUALITY_MEDIUM ? 1 : 0;
  w->quality_count = level < RENDERER_QUALITY_ULTRA ? 32 : 64;
}

static b32 water_is_active(void* user) { return ((WaterFeature*)user)->active; }

// Fills the detail texture once its program has compiled; tried again every frame until then.
static void generate_detail(WaterDetail* d) {
  if (d->generated || !d->detail.gen || gpu_compute_pipeline_status(d->program) != 1) return;
  gpu_texture_barrier(d->detail, GPU_STATE_STORAGE);
  gpu_apply_compute_pipeline(d->program);
  // Four 4-byte values, matching the 16-byte block that make_detail_program declares; change both
  // together.
  const struct {
    u32 size, cells, octaves;
    f32 slope;
  } block = {k_detail_size, 24, 7, 1.0f};
  gpu_apply_compute_uniforms(0, &block, sizeof block);
  GpuComputeBindings b = {};
  b.storage_image_count = 1;
  b.storage_images[0].texture = d->detail;
  b.storage_images[0].mip = 0;
  gpu_apply_compute_bindings(&b);
  // 256 / 8 = 32 groups each way, and 32 groups of 8 threads cover the 256 texels. The size must
  // stay a multiple of 8, or the division drops the last texels.
  gpu_dispatch(k_detail_size / 8, k_detail_size / 8, 1);
  gpu_texture_barrier(d->detail, GPU_STATE_SHADER_READ);
  d->generated = 1;
}

static void water_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  WaterFeature* w = (WaterFeature*)user;
  // Runs before the publish, so the frame that dispatches also publishes the texture.
  generate_detail(&w->detail);
  // Until the texture holds the detail, materials see the published default (black).
  if (w->detail.generated) renderer_feature_publish(r, w->feature_id, "qn_water_detail", w->detail.detail);
  f32 jitter[2] = {};
  renderer_get_jitter(r, jitter);
  const u32 index = w->detail.detail.gen ? gpu_get_texture_srv_index(w->detail.detail) : 0;
  // An offset on either axis counts as jittered.
  water_input_pack(&w->params, ctx->time, w->high_quality, w->quality_count, jitter[0] != 0.0f || jitter[1] != 0.0f,
                   index, &w->block);
  renderer_set_uniforms(r, w->feature_id, "_QnWaterInput", &w->block, sizeof w->block);
}

static void destroy_gpu(WaterFeature* w) {
  if (w->detail.program.gen) gpu_destroy_compute_pipeline(w->detail.program);
  if (w->detail.detail.gen) gpu_destroy_texture(w->detail.detail);
}

static void water_destroy(RendererState*, void* user) {
  WaterFeature* w = (WaterFeature*)user;
  destroy_gpu(w);
  // The allocator pointer lives inside the block being freed, so it is read out first.
  Allocator* a = w->allocator;
  if (a && a->free) a->free(a->context, w);
}

// Returns the feature id, or 0 when allocation or registration fails. Null params select the
// defaults; otherwise they must point to a whole WaterParams, which is copied.
u32 renderer_water_add(RendererState* r, Allocator* a, const void* params) {
  if (!a) a = renderer_allocator(r);
  WaterFeature* w = (WaterFeature*)a->alloc(a->context, sizeof(WaterFeature), 16, 1);
  if (!w) return 0;
  w->allocator = a;
  if (params)
    memcpy(&w->params, params, sizeof(WaterParams));
  else
    water_params_default(&w->params);
  w->quality_count = 32;
  w->active = 1;
  // Without a device the feature is still registered, only without texture and program.
  if (gpu_has_device()) {
    GpuStorageTextureDesc td = {};
    td.kind = 0;
    td.format = GPU_TEXTURE_FORMAT_RGBA8;
    td.width = td.height = k_detail_size;
    td.depth = 1;
    td.layers = 1;
    td.mip_count = 1;
    w->detail.detail = gpu_make_storage_texture(&td);
    w->detail.program = make_detail_program();
  }
  w->required = w->detail.program;
  RendererFeatureDesc d = {};
  d.name = "qn_water";
  d.user_data = w;
  d.record[RENDERER_PHASE_BEFORE_SHADOWS] = water_record;
  d.destroy = water_destroy;
  d.quality_changed = water_quality;
  d.is_active = water_is_active;
  // The name must match the one water_record publishes under.
  d.outputs[0] = {"qn_water_detail", 0, TEXTURE_DEFAULT_BLACK};
  d.order = -1000000;
  w->feature_id = renderer_add_feature(r, &d);
  // No feature owns the allocation at this point, so it is undone here by hand.
  if (!w->feature_id) {
    destroy_gpu(w);
    if (a->free) a->free(a->context, w);
    return 0;
  }
  if (w->required.gen) renderer_feature_require(r, w->feature_id, nullptr, 0, &w->required, 1);
  // Reached only after registration succeeds, so a failed add leaves the scene colour copy setting
  // unchanged.
  renderer_set_scene_color_copy(r, 1, renderer_scene_color_copy_scale(r));  // on, at the scale in force
  return w->feature_id;
}
