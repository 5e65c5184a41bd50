// Auto exposure, the qn_exposure feature: the GPU measures the luminance of the resolved HDR image
// (a histogram averaged between two percentiles, or per-tile averages at LOW quality), adapts an
// EV100 inside a 16-byte state buffer, and the CPU reads that value back a few frames later and
// hands it to the renderer as its exposure.
#include <string.h>
#include <math.h>

#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"

// Runs a loop between GPU and CPU: the record callback measures the post colour and updates the
// state buffer, then queues a read of it, and a later prepare callback turns the result into the
// renderer's exposure. One AutoExposure record holds the state for both ends, with a pending flag
// that keeps a single read in flight. Each of the two modes has its own measuring and reducing
// pipeline, built when the mode is first chosen. A reset flag makes the next dispatch start afresh
// after creation, a mode change or a camera cut.
AutoExposureParams auto_exposure_default_params() {
  AutoExposureParams p = {};
  p.limit_min_ev = -1.0f;
  p.limit_max_ev = 16.0f;
  p.compensation_ev = 0.0f;
  p.speed_dark_to_light = 3.0f;
  p.speed_light_to_dark = 1.0f;
  // With 0.4 and 0.9 the darkest 40 percent and the brightest 10 percent of the histogram stay out
  // of the average.
  p.percentile_low = 0.4f;
  p.percentile_high = 0.9f;
  p.metering = AUTO_EXPOSURE_METER_CENTER;
  return p;
}

// One exposure program: the 80-byte block in slot 0, the colour in texture slot 0 with a linear
// sampler in slot 1 (measuring passes), and its buffers.
static void exposure_program_desc(GpuComputePipelineDesc* d, const char* name, const char* code,
                                  const char* layered_code, u32 group_x, u32 group_y) {
  *d = GpuComputePipelineDesc{};
  d->name = name;
  const GpuShaderBlob* cs = gpu_shader_blob(code);
  if (cs) d->cs_code = cs->code, d->cs_code_len = cs->size;
  // The reducing programs pass null here: they work on buffers and have no use for a version that
  // reads a layered colour texture.
  const GpuShaderBlob* alt = layered_code ? gpu_shader_blob(layered_code) : nullptr;
  if (alt) d->alternate_cs_code = alt->code, d->alternate_cs_code_len = alt->size;
  d->uniform_blocks.count = 1;
  d->uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, (u32)sizeof(AutoExposureGpuParams), 0, 0, fnv1a32("_Params")};
  d->thread_group_x = group_x;
  d->thread_group_y = group_y;
  d->thread_group_z = 1;
  // The handle exists before the program can run; ready() tells the two apart.
  d->compile_async = 1;
}

// The output buffer differs between the two measuring programs by its stride alone: 4 bytes for a
// histogram word, 8 for a tile entry.
static void measuring_bindings(GpuComputePipelineDesc* d, u32 stride) {
  d->uav_buffers.count = 1;
  d->uav_buffers.items[0] = {GPU_STAGE_COMPUTE, 0, 0, stride, 0};
  d->texture_bindings.count = 1;
  d->texture_bindings.items[0] = {GPU_STAGE_COMPUTE, 0, 2, 1, GPU_TEX_BIND_SINGLE, 0, 0, fnv1a32("color")};
  d->sampler_bindings.count = 1;
  d->sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR_CLAMP, 1, 2, 0};
}

GpuComputePipeline auto_exposure_make_layered_pipeline(const GpuComputePipelineDesc* desc, u32 layers) {
  return post_make_layered_pipeline(desc, layers > 1, "auto exposure");
}

// Builds the pair for the current mode and leaves the other pair alone, so switching back costs
// nothing. Existing handles are kept, which makes repeated calls harmless; the handles must
// therefore be empty or valid on entry.
void auto_exposure_build_pipelines(AutoExposure* s) {
  GpuComputePipelineDesc d;
  if (s->mode == AUTO_EXPOSURE_MODE_HISTOGRAM) {
    if (!s->histogram_pass.gen) {
      exposure_program_desc(&d, "exposure_histogram", "exposure_histogram.comp", "exposure_histogram_layered.comp", 16,
                            8);
      measuring_bindings(&d, 4);
      s->histogram_pass = auto_exposure_make_layered_pipeline(&d, s->layers);
    }
    if (!s->histogram_reduce.gen) {
      // One group of 128 threads matches the 128 words of the 512-byte histogram, so a single
      // dispatch covers it.
      exposure_program_desc(&d, "exposure_histogram_reduce", "exposure_histogram_reduce.comp", nullptr, 128, 1);
      d.uav_buffers.count = 2;
      d.uav_buffers.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
      d.uav_buffers.items[1] = {GPU_STAGE_COMPUTE, 1, 0, 4, 0};
      s->histogram_reduce = gpu_make_compute_pipeline(&d);
    }
    // Refreshed at each call, because the pair depends on the mode. The caller has to pass it to
    // renderer_feature_require again after a change.
    s->required[0] = s->histogram_pass;
    s->required[1] = s->histogram_reduce;
  } else {
    if (!s->average_pass.gen) {
      exposure_program_desc(&d, "exposure_average", "exposure_average.comp", "exposure_average_layered.comp", 8, 8);
      measuring_bindings(&d, 8);
      s->average_pass = auto_exposure_make_layered_pipeline(&d, s->layers);
    }
    if (!s->average_reduce.gen) {
      exposure_program_desc(&d, "exposure_average_reduce", "exposure_average_reduce.comp", nullptr, 256, 1);
      d.srv_buffers.count = 1;
      d.srv_buffers.items[0] = {GPU_STAGE_COMPUTE, 0, 1, 8, 0};
      d.uav_buffers.count = 1;
      d.uav_buffers.items[0] = {GPU_STAGE_COMPUTE, 1, 0, 4, 0};
      s->average_reduce = gpu_make_compute_pipeline(&d);
    }
    s->required[0] = s->average_pass;
    s->required[1] = s->average_reduce;
  }
}

b32 auto_exposure_init(AutoExposure* s, u32 mode, u32 layers) {
  s->mode = mode;
  s->params = auto_exposure_default_params();
  s->reset = 1;
  // At least 1, since the layer count is a dispatch dimension and a divisor for the sample weight.
  s->layers = layers > 1 ? layers : 1;
  s->state = post_storage_buffer("auto exposure state", 16, 4, 1);
  s->histogram = post_storage_buffer("auto exposure histogram", 512, 4, 0);
  auto_exposure_build_pipelines(s);
  // Reports on the two buffers alone. The pipelines may still be compiling, and the tile buffer is
  // made by the first dispatch that needs it.
  return s->state.gen && s->histogram.gen;
}

void auto_exposure_set_mode(AutoExposure* s, u32 mode) {
  if (s->mode == mode) return;
  s->mode = mode;
  // A new way of measuring starts from its own result instead of adapting from the other mode's
  // value.
  s->reset = 1;
  auto_exposure_build_pipelines(s);
}

static u32 div_up(u32 a, u32 b) { return (a + b - 1) / b; }

void auto_exposure_fill_params(AutoExposure* s, u32 w, u32 h, f32 exposure, f32 dt, AutoExposureGpuParams* o) {
  const AutoExposureParams* p = &s->params;
  *o = AutoExposureGpuParams{};
  o->width = (f32)w;
  o->height = (f32)h;
  // The floor keeps an exposure of zero from producing an infinite value in the block.
  o->inv_exposure = 1.0f / fmaxf(exposure, 1e-30f);
  o->dt = fmaxf(dt, 0.0f);
  o->limit_min_ev = p->limit_min_ev;
  o->limit_max_ev = p->limit_max_ev;
  o->compensation_ev = p->compensation_ev;
  o->speed_dark_to_light = p->speed_dark_to_light;
  o->speed_light_to_dark = p->speed_light_to_dark;
  // Scale and bias map the EV limits onto 0 to 1. With limits -1 and 16 the span is 17 and both
  // are 1 / 17, so EV -1 gives 0, EV 7.5 gives 0.5 and EV 16 gives 1. Equal or swapped limits use
  // a span of 1e-5 instead of dividing by zero.
  f32 span = fmaxf(p->limit_max_ev - p->limit_min_ev, 1e-5f);
  o->histogram_scale = 1.0f / span;
  o->histogram_bias = -p->limit_min_ev / span;
  o->percentile_low = p->percentile_low;
  o->percentile_high = p->percentile_high;
  o->metering = p->metering;
  o->reset = s->reset ? 1 : 0;
  // Tiles are 8 x 8 samples of the image at half size, both steps rounded up: 1920 x 1080 gives
  // 960 x 540 samples and 120 x 68 tiles, 8160 per layer.
  u32 columns = div_up(div_up(w, 2), 8), rows = div_up(div_up(h, 2), 8);
  o->tile_columns = columns;
  o->tiles_per_layer = columns * rows;
  o->tiles_total = s->layers * columns * rows;
  // Divided by the layer count so that the total weight does not grow with it: two layers count
  // 1024 each.
  o->sample_weight = 2048.0f / (f32)s->layers;
}

static b32 ready(GpuComputePipeline p) { return p.gen && gpu_compute_pipeline_status(p) == 1; }

b32 auto_exposure_dispatch(AutoExposure* s, GpuTexture color, u32 w, u32 h, f32 exposure, f32 dt) {
  // On this and the next early return nothing is recorded, so the caller may try again in the next
  // frame.
  if (!w || !h || !color.gen) return 0;
  b32 histogram = s->mode == AUTO_EXPOSURE_MODE_HISTOGRAM;
  GpuComputePipeline measure = histogram ? s->histogram_pass : s->average_pass;
  GpuComputePipeline reduce = histogram ? s->histogram_reduce : s->average_reduce;
  if (!ready(measure) || !ready(reduce)) return 0;
  AutoExposureGpuParams block;
  auto_exposure_fill_params(s, w, h, exposure, dt, &block);
  // Cleared after the block has copied it and after the readiness tests. Clearing it earlier would
  // lose the reset during the frames in which the pipelines still compile.
  s->reset = 0;
  gpu_buffer_barrier(s->state, GPU_STATE_STORAGE);
  GpuComputeBindings b = {};
  if (histogram) {
    gpu_buffer_barrier(s->histogram, GPU_STATE_STORAGE);
    gpu_apply_compute_pipeline(measure);
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->histogram;
    b.texture_count = 1;
    b.textures[0] = color;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &block, sizeof block);
    // One thread per half-size sample in groups of 16 x 8: 1920 x 1080 takes 60 x 68 groups,
    // repeated for each layer.
    gpu_dispatch(div_up(div_up(w, 2), 16), div_up(div_up(h, 2), 8), s->layers);
    // The state does not change, but the reducing pass must see the finished counts of the
    // measuring pass, so the barrier is still needed.
    gpu_buffer_barrier(s->histogram, GPU_STATE_STORAGE);
    gpu_apply_compute_pipeline(reduce);
    // Starts from empty bindings, so the colour texture of the measuring pass is not carried into
    // a program that declares none.
    b = GpuComputeBindings{};
    b.uav_buffer_count = 2;
    b.uav_buffers[0] = s->histogram;
    b.uav_buffers[1] = s->state;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &block, sizeof block);
    gpu_dispatch(1, 1, 1);
  } else {
    u32 needed = block.tiles_total;
    // The buffer grows and never shrinks, so going back to a smaller image reuses it. At 8 bytes
    // per tile, 8160 tiles take 65280 bytes.
    if (needed > s->tiles_capacity) {
      if (s->tiles.gen) gpu_destroy_buffer(s->tiles);
      s->tiles = post_storage_buffer("auto exposure tiles", needed * 8, 8, 0);
      s->tiles_capacity = needed;
    }
    gpu_apply_compute_pipeline(measure);
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->tiles;
    b.texture_count = 1;
    b.textures[0] = color;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &block, sizeof block);
    // One group per tile; the division is exact because tiles_per_layer is columns times rows, and
    // it gives back the row count.
    gpu_dispatch(block.tile_columns, block.tiles_per_layer / block.tile_columns, s->layers);
    gpu_buffer_barrier(s->tiles, GPU_STATE_SHADER_READ);
    gpu_apply_compute_pipeline(reduce);
    b = GpuComputeBindings{};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->tiles;
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->state;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &block, sizeof block);
    gpu_dispatch(1, 1, 1);
  }
  // Leaves the state readable for the lit programs it is published to; the next dispatch turns it
  // back into storage.
  gpu_buffer_barrier(s->state, GPU_STATE_SHADER_READ);
  return 1;
}

void auto_exposure_destroy(AutoExposure* s) {
  if (s->state.gen) gpu_destroy_buffer(s->state);
  if (s->histogram.gen) gpu_destroy_buffer(s->histogram);
  if (s->tiles.gen) gpu_destroy_buffer(s->tiles);
  GpuComputePipeline* all[4] = {&s->histogram_pass, &s->histogram_reduce, &s->average_pass, &s->average_reduce};
  for (GpuComputePipeline* p : all)
    if (p->gen) gpu_destroy_compute_pipeline(*p);
  // Cleared handles make a second destroy do nothing. The tile capacity is not reset here.
  s->state = s->histogram = s->tiles = GpuBuffer{};
  *all[0] = *all[1] = *all[2] = *all[3] = GpuComputePipeline{};
}

// Word 0 says the programs have adapted at least once; a value that is not a finite number (a
// program fault, a damaged readback) must never become the renderer's exposure.
b32 auto_exposure_readback_ev(const u32 words[4], f32* ev) {
  f32 v;
  // The buffer holds the bits of a float in an integer word, so they are copied rather than
  // converted.
  memcpy(&v, &words[1], 4);
  if (!words[0] || !isfinite(v)) return 0;
  *ev = v;
  return 1;
}

// ---- the feature --------------------------------------------------------------------------------

static void exposure_feature_prepare(RendererState* r, const RendererPrepareInfo*, void* user) {
  AutoExposure* s = (AutoExposure*)user;
  if (!s->readback_pending) return;
  u32 words[4];
  // A read that has not arrived leaves the flag set, and the next frame asks again without waiting
  // for the GPU.
  if (!gpu_get_buffer_read(s->state, 0, words, sizeof words)) return;
  // Cleared before the value is judged: a refused value must not block the next request, which the
  // record callback queues once the flag is down.
  s->readback_pending = 0;
  f32 ev;
  // Prepare callbacks run before the frame's recording starts, where the EV100 setter is allowed.
  if (auto_exposure_readback_ev(words, &ev)) renderer_set_exposure_ev100(r, ev);
}

static void exposure_feature_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  AutoExposure* s = (AutoExposure*)user;
  // Zero on the first frame and after a cut, when there is no earlier time to compare with; a
  // clock that steps back also counts as zero.
  f32 dt = s->has_previous_time ? fmaxf(ctx->time - s->previous_time, 0.0f) : 0.0f;
  s->previous_time = ctx->time;
  s->has_previous_time = 1;
  f32 exposure = renderer_get_exposure(r);
  // The result is not needed: if nothing ran, the state buffer is still published, and a value
  // read from it passes on to the renderer only when word 0 is set.
  auto_exposure_dispatch(s, ctx->post_color, ctx->width, ctx->height, exposure, dt);
  struct {
    u32 enabled;
    f32 inv_exposure;
    u32 zero[2];
  } input = {1, 1.0f / fmaxf(exposure, 1e-30f), {0, 0}};
  // A single read is in flight at a time. While one is pending, further frames adapt the state on
  // the GPU but queue nothing, so the CPU value may skip some of them.
  if (!s->readback_pending) {
    gpu_queue_buffer_read(s->state);
    s->readback_pending = 1;
  }
  renderer_feature_publish_buffer(r, s->feature_id, "_QnExposureState", s->state);
  renderer_set_uniforms(r, s->feature_id, "_QnExposureInput", &input, sizeof input);
}

static void exposure_feature_camera_cut(RendererState*, u32 kind, void* user) {
  AutoExposure* s = (AutoExposure*)user;
  if (kind != 0) return;  // a resize keeps the adapted value
  s->reset = 1;
  // Forgets the time too, so the length of the cut does not count as adaptation time in the next
  // frame.
  s->has_previous_time = 0;
}

static void exposure_feature_quality(RendererState* r, u32 quality, void* user) {
  AutoExposure* s = (AutoExposure*)user;
  auto_exposure_set_mode(s, quality == RENDERER_QUALITY_LOW ? AUTO_EXPOSURE_MODE_TILES : AUTO_EXPOSURE_MODE_HISTOGRAM);
  auto_exposure_build_pipelines(s);
  // Must follow the rebuild, as the required pipelines differ between the two modes.
  renderer_feature_require(r, s->feature_id, nullptr, 0, s->required, 2);
}

static void exposure_feature_destroy(RendererState*, void* user) {
  AutoExposure* s = (AutoExposure*)user;
  // Read before the free, since the allocator is stored in the record itself.
  Allocator* a = s->allocator;
  auto_exposure_destroy(s);
  post_feature_free(a, s);
}

u32 renderer_exposure_add(RendererState* r, Allocator* a, const AutoExposureParams* params) {
  AutoExposure* s = (AutoExposure*)a->alloc(a->context, sizeof(AutoExposure), 16, 1);
  if (!s) return 0;
  s->allocator = a;
  auto_exposure_init(s, AUTO_EXPOSURE_MODE_HISTOGRAM, renderer_stereo_layer_count(r));
  // Has to come after auto_exposure_init, which fills in the defaults and would overwrite the
  // caller's values.
  if (params) s->params = *params;
  RendererFeatureDesc fd = {};
  fd.name = "qn_exposure";
  fd.user_data = s;
  fd.record[RENDERER_PHASE_AFTER_RESOLVE] = exposure_feature_record;
  fd.reads = RENDERER_RESOURCE_HDR_COLOR;
  fd.prepare = exposure_feature_prepare;
  fd.camera_cut = exposure_feature_camera_cut;
  fd.destroy = exposure_feature_destroy;
  fd.quality_changed = exposure_feature_quality;
  fd.order = -999999;
  fd.stereo_layers = 1;
  s->feature_id = renderer_add_feature(r, &fd);
  // Without an id the renderer does not hold the feature, so its buffers, pipelines and memory are
  // released here.
  if (!s->feature_id) {
    exposure_feature_destroy(r, s);
    return 0;
  }
  // Needs the id returned by the registration, so it cannot be part of the init step.
  renderer_feature_require(r, s->feature_id, nullptr, 0, s->required, 2);
  return s->feature_id;
}
