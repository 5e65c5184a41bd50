// Ground-truth ambient occlusion, the qn_gtao feature: right after the structure pass (depth and
// normals) a chain of compute programs searches, per pixel, the horizon on both sides of a few
// screen-space slices and integrates the cosine-weighted visibility between them. At full rate the
// depth gets a MIP chain and the result an edge-aware denoise; below it the depth is split 2 x 2,
// traced and blurred per quarter image and put back together, either by the lit materials
// themselves (INLINE, BILINEAR) or by an upsampling pass to the render size (PASS). The result is
// published as "qn_ao" (red: visibility, 1 open) and described to lit materials by "_QnAoInput".
#include <string.h>
#include <math.h>

#include "engine/core/perf_stats.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/thread_context.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Drives the effect from one Gtao record holding the settings, the derived sizes, ten texture
// slots and eight compute pipelines. Setup runs in a fixed order, because the sizes depend on the
// rate and the textures on the sizes; a later change of rate or render size goes through the same
// steps. The feature callbacks then publish the result again, since the texture handles are new.
// Each frame gtao_feature_record fills a constant block per view, records the chain for the
// current rate and uploads _QnAoInput whether or not anything was drawn. The public parameter
// calls find the same record through the feature's name.
#define GTAO_LOG "features"

// Rounds up, as dispatch counts and reduced sizes need: 270 by 8 gives 277 / 8 = 34. b must not be
// 0.
static u32 div_up(u32 a, u32 b) { return (a + b - 1) / b; }

// ---- settings and sizes -------------------------------------------------------------------------

void gtao_quality_counts(u32 quality, u32* slices, u32* steps) {
  switch (quality) {
    case GTAO_QUALITY_LOW: *slices = 1, *steps = 2; break;
    case GTAO_QUALITY_HIGH: *slices = 3, *steps = 3; break;
    case GTAO_QUALITY_ULTRA: *slices = 9, *steps = 3; break;
    default: *slices = 2, *steps = 2; break;
  }
}

// Fills every unset field, and in may be null. Slices and steps given by the caller win over the
// counts that the quality level implies.
GtaoDesc gtao_desc_defaults(const GtaoDesc* in) {
  GtaoDesc d = in ? *in : GtaoDesc{};
  // Written as a negated comparison so that NaN is replaced along with zero and negative values.
  if (!(d.radius > 0)) d.radius = 0.5f;
  if (!(d.thickness > 0)) d.thickness = 0.25f;
  if (!(d.final_power > 0)) d.final_power = 1.0f;
  u32 slices, steps;
  gtao_quality_counts(d.quality, &slices, &steps);
  if (!d.slices) d.slices = slices;
  if (!d.steps) d.steps = steps;
  if (!d.filter_passes) d.filter_passes = 1;
  // Zero passes became 1 just above, so at least one denoise pass runs; record_full_rate relies on
  // that to leave its result where settle_ping_pong expects it.
  if (d.filter_passes > 3) d.filter_passes = 3;
  if (!d.deint_filter_passes) d.deint_filter_passes = 2;
  if (d.deint_filter_passes > 8) d.deint_filter_passes = 8;
  if (!d.resolution) d.resolution = 2;
  if (d.upsample != GTAO_UPSAMPLE_INLINE && d.upsample != GTAO_UPSAMPLE_BILINEAR) d.upsample = GTAO_UPSAMPLE_PASS;
  return d;
}

// Full rate binds five storage images at once (the depth MIP chain).
static const u32 kFullRateStorage = 5;

// Only a request for rate 1 can change: with fewer than five storage bindings it becomes 2.
// Without a device nothing is created, so the rate passes through.
u32 gtao_check_rate(u32 rate) {
  if (rate != 1 || !gpu_has_device()) return rate;
  u32 have = gpu_max_storage_bindings();
  if (have > 4) return rate;
  QN_LOG_INFO(RLOG, "gtao: % storage textures per stage, full rate needs %: running half rate", have,
              kFullRateStorage);
  return 2;
}

// Derives every size from the render size and the rate. 1920 x 1080 at rate 2 gives an AO size of
// 960 x 540, quarter images of 480 x 270 and, with both sides rounded up to multiples of 8, padded
// ones of 480 x 272. The render size is raised to at least 1 first, because gtao_fill_constants
// divides by the AO size.
void gtao_compute_sizes(Gtao* g) {
  if (!g->render_width) g->render_width = 1;
  if (!g->render_height) g->render_height = 1;
  g->ao_width = div_up(g->render_width, g->rate);
  g->ao_height = div_up(g->render_height, g->rate);
  if (g->rate >= 2) {
    g->half_width = (g->ao_width + 1) >> 1;
    g->half_height = (g->ao_height + 1) >> 1;
    g->padded_width = div_up(g->half_width, 8) * 8;
    g->padded_height = div_up(g->half_height, 8) * 8;
  } else {
    // Full rate has no quarter images; the zeros are why gtao_fill_constants takes these
    // reciprocals through inv_or_zero.
    g->half_width = g->half_height = g->padded_width = g->padded_height = 0;
  }
}

// ---- textures -----------------------------------------------------------------------------------

static GpuTexture* texture_slots(Gtao* g) { return &g->depth_mip; }

static void destroy_textures(Gtao* g) {
  GpuTexture* t = texture_slots(g);
  for (u32 i = 0; i < 10; i++) {
    if (t[i].gen) gpu_destroy_texture(t[i]);
    // Emptied so that slots the next rate or mode doesn't use read as absent and aren't destroyed
    // twice.
    t[i] = GpuTexture{};
  }
}

static void make_textures(Gtao* g) {
  if (!gpu_has_device()) return;
  // The AO that leaves the feature has one slice per stereo view; the intermediates are shared by
  // the views, which run one after the other.
  const u32 w = g->ao_width, h = g->ao_height, L = g->layers;
  if (g->rate == 1) {
    g->depth_mip = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, w, h, 5, 1);
    g->edges = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, w, h, 1, 1);
    g->ao_ping = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA8, w, h, 1, L);
    g->ao_pong = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA8, w, h, 1, L);
    return;
  }
  // The four padded quarter images lie side by side in one texture, two across and two down: 480 x
  // 272 each makes 960 x 544.
  const u32 P = 2 * g->padded_width, Q = 2 * g->padded_height;
  g->depth_deint = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, P, Q, 4, 1);
  g->ao_deint_ping = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA8, P, Q, 1, 1);
  g->ao_deint_pong = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA8, P, Q, 1, 1);
  g->edges_deint = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, P, Q, 1, 1);
  // Only one of the two outputs exists at a time: render-sized when the feature upsamples itself,
  // AO-sized when the materials do it. gtao_result_texture makes the same choice.
  if (g->upsample == GTAO_UPSAMPLE_PASS)
    g->ao_full = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA8, g->render_width, g->render_height, 1, L);
  else
    g->ao_half = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1, L);
}

// The handle changes whenever make_textures runs, so callers that change rate, mode or size have
// to publish again.
GpuTexture gtao_result_texture(const Gtao* g) {
  if (g->rate == 1) return g->ping_pong ? g->ao_pong : g->ao_ping;
  return g->upsample == GTAO_UPSAMPLE_PASS ? g->ao_full : g->ao_half;
}

b32 gtao_needs_consumer_upsample(const Gtao* g) {
  return g->rate >= 2 && (g->upsample == GTAO_UPSAMPLE_INLINE || g->upsample == GTAO_UPSAMPLE_BILINEAR);
}

// The texture holding the last denoise result once a frame has run: the filter passes flip the
// index from 0, so the count's parity decides it before any frame.
static void settle_ping_pong(Gtao* g) {
  // One pass ends at index 1, in ao_pong; two passes end back at 0, in ao_ping.
  // gtao_result_texture reads the index only at rate 1, but the deinterleaved blur flips it too.
  g->ping_pong = g->rate == 1 ? (g->desc.filter_passes & 1) : (g->desc.deint_filter_passes & 1);
}

// ---- programs -----------------------------------------------------------------------------------

struct GtaoProgram {
  const char* name;
  const char* code;
  u32 constants;   // 1: _GtaoConstants, 0: _GtaoDenoiseParams
  u32 images;      // storage images, bindings 0..
  u32 textures;    // sampled textures, bindings 0..
  u32 depth_mask;  // bit i: texture i is a depth texture
  u32 layered;     // follows the layered-twin rule
};

// Row order must match the order of the pipeline members in Gtao, since make_pipelines writes row
// i to slot i. Image and texture counts must match what the recording code binds. In the last row
// the mask 8 is bit 3, marking the fourth texture, the full-size depth, as a depth texture.
static const GtaoProgram kPrograms[8] = {
    {"gtao_prefilter_depth", "gtao_prefilter_depth.comp", 1, 5, 1, 1, 1},
    {"gtao_main", "gtao_main.comp", 1, 2, 2, 0, 1},
    {"gtao_denoise", "gtao_denoise.comp", 0, 1, 2, 0, 1},
    {"gtao_prepare_deint", "gtao_prepare_deint.comp", 1, 4, 1, 1, 1},
    {"gtao_main_deint", "gtao_main_deint.comp", 1, 2, 2, 0, 1},
    {"gtao_blur_deint", "gtao_blur_deint.comp", 1, 1, 2, 0, 0},
    {"gtao_interleave", "gtao_interleave.comp", 1, 1, 3, 0, 1},
    {"gtao_upscale5", "gtao_upscale5.comp", 1, 1, 4, 8, 1},
};

static void program_desc(const GtaoProgram* p, GpuComputePipelineDesc* d) {
  *d = GpuComputePipelineDesc{};
  d->name = p->name;
  const GpuShaderBlob* cs = gpu_shader_blob(p->code);
  if (cs) d->cs_code = cs->code, d->cs_code_len = cs->size;
  d->uniform_blocks.count = 1;
  // The denoise program has its own small block of 32 bytes, the size asserted for
  // GtaoDenoiseParams; the other programs share GtaoConstants.
  d->uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, p->constants ? (u32)sizeof(GtaoConstants) : 32u, 0, 0,
                                fnv1a32(p->constants ? "_GtaoConstants" : "_GtaoDenoiseParams")};
  d->storage_images.count = p->images;
  for (u32 i = 0; i < p->images; i++) d->storage_images.items[i].binding = i;
  d->texture_bindings.count = p->textures;
  for (u32 i = 0; i < p->textures; i++)
    d->texture_bindings.items[i] = {GPU_STAGE_COMPUTE, i, 0, 1, GPU_TEX_BIND_SINGLE, (p->depth_mask >> i) & 1u, 0, 0};
  // The recording code divides by 8 or 16 on the strength of this group size, so the two have to
  // change together.
  d->thread_group_x = 8;
  d->thread_group_y = 8;
  d->thread_group_z = 1;
  d->compile_async = 1;
}

// Same scheme as texture_slots: eight adjacent handles beginning at prefilter_depth, in the order
// of kPrograms.
static GpuComputePipeline* pipeline_slots(Gtao* g) { return &g->prefilter_depth; }

static void make_pipelines(Gtao* g) {
  if (!gpu_has_device()) return;
  GpuComputePipeline* slots = pipeline_slots(g);
  const b32 full_rate_possible = gpu_max_storage_bindings() > 4;
  // Programs for both paths are built whatever the current rate, so gtao_set_rate only has to
  // replace textures.
  for (u32 i = 0; i < 8; i++) {
    // The first program binds five storage images. Where that isn't possible its slot stays empty,
    // and gtao_check_rate keeps the record away from rate 1.
    if (i == 0 && !full_rate_possible) continue;
    GpuComputePipelineDesc desc;
    program_desc(&kPrograms[i], &desc);
    if (kPrograms[i].layered) post_layered_twin_code(kPrograms[i].code, &desc);
    // The blur is the one program without a layered variant: it touches only the deinterleaved
    // textures, which have a single layer and are shared by the views.
    slots[i] = kPrograms[i].layered ? post_make_layered_pipeline(&desc, g->layers > 1, "gtao")
                                    : gpu_make_compute_pipeline(&desc);
  }
}

// ---- lifetime -----------------------------------------------------------------------------------

void gtao_init(Gtao* g, const GtaoDesc* desc, u32 render_width, u32 render_height) {
  // These three fields are set by the caller beforehand and have to survive the wipe below. The
  // wipe drops any GPU handles without destroying them, so a record that already holds some must
  // go through gtao_destroy first.
  const u32 layers = g->layers;
  const u32 id = g->feature_id;
  Allocator* a = g->allocator;
  *g = Gtao{};
  g->feature_id = id;
  g->allocator = a;
  // A single layer is stored as 0, so stereo shows as a count of 2 or more.
  g->layers = layers >= 2 ? layers : 0;
  g->desc = gtao_desc_defaults(desc);
  g->desc.layers = g->layers;
  g->enabled = 1;
  g->intensity = 1.0f;
  g->direct_strength = 0.0f;
  g->radius = g->desc.radius;
  g->thickness = g->desc.thickness;
  g->final_power = g->desc.final_power;
  g->slices = g->desc.slices;
  g->steps = g->desc.steps;
  g->quality = g->desc.quality;
  g->rate = gtao_check_rate(g->desc.resolution);
  // Any other rate, such as 3, becomes 2; the code handles only 1, 2 and 4.
  if (g->rate != 1 && g->rate != 2 && g->rate != 4) g->rate = 2;
  g->upsample = g->desc.upsample;
  g->render_width = render_width;
  g->render_height = render_height;
  gtao_compute_sizes(g);
  settle_ping_pong(g);
  make_textures(g);
  make_pipelines(g);
}

// Textures are destroyed before the sizes change and made again after. The comparison follows
// gtao_check_rate, so asking for rate 1 on a device already held at 2 rebuilds nothing. The caller
// must publish the new result.
void gtao_set_rate(Gtao* g, u32 rate) {
  if (rate != 1 && rate != 2 && rate != 4) rate = 2;
  rate = gtao_check_rate(rate);
  if (rate == g->rate) return;
  destroy_textures(g);
  g->rate = rate;
  gtao_compute_sizes(g);
  settle_ping_pong(g);
  make_textures(g);
}

void gtao_set_upsample(Gtao* g, u32 mode) {
  if (mode != GTAO_UPSAMPLE_INLINE && mode != GTAO_UPSAMPLE_BILINEAR) mode = GTAO_UPSAMPLE_PASS;
  if (mode == g->upsample) return;
  // INLINE and BILINEAR both read ao_half and differ only in how the material samples it, so
  // switching between them keeps the textures.
  const b32 same_class = mode != GTAO_UPSAMPLE_PASS && g->upsample != GTAO_UPSAMPLE_PASS;
  g->upsample = mode;
  if (same_class) return;
  destroy_textures(g);
  make_textures(g);
}

void gtao_resize(Gtao* g, u32 render_width, u32 render_height) {
  // Clamped before the comparison, so a repeated size of 0 matches the stored 1 and doesn't
  // rebuild the textures every time.
  if (!render_width) render_width = 1;
  if (!render_height) render_height = 1;
  if (render_width == g->render_width && render_height == g->render_height) return;
  destroy_textures(g);
  g->render_width = render_width;
  g->render_height = render_height;
  gtao_compute_sizes(g);
  // ping_pong needs no update here: it depends on the rate and the pass counts, which a resize
  // leaves alone.
  make_textures(g);
}

void gtao_destroy(Gtao* g) {
  destroy_textures(g);
  GpuComputePipeline* slots = pipeline_slots(g);
  for (u32 i = 0; i < 8; i++) {
    if (slots[i].gen) gpu_destroy_compute_pipeline(slots[i]);
    slots[i] = GpuComputePipeline{};
  }
}

// ---- constants ----------------------------------------------------------------------------------

static f32 inv_or_zero(f32 v) { return v != 0.0f ? 1.0f / v : 0.0f; }

// Builds the block for one view from the record's current settings. The projection must have
// nonzero P[0] and P[5], as both are divided by.
void gtao_fill_constants(const Gtao* g, const Camera* cam, const f32 depth_params[3], u64 frame, u32 view_index,
                         GtaoConstants* o) {
  *o = GtaoConstants{};
  const f32* P = cam->proj;
  memcpy(o->view, cam->view, sizeof o->view);
  const f32 w = (f32)g->ao_width, h = (f32)g->ao_height;
  o->ao_size[0] = w, o->ao_size[1] = h;
  o->inv_ao_size[0] = 1.0f / w, o->inv_ao_size[1] = 1.0f / h;
  o->render_size[0] = (f32)g->render_width, o->render_size[1] = (f32)g->render_height;
  o->rate = (f32)g->rate;
  o->four = 4.0f;
  o->proj14 = P[14], o->proj10 = P[10];
  o->inv_proj[0] = 1.0f / P[0], o->inv_proj[1] = 1.0f / P[5];
  // Together with the offsets below, maps a texture coordinate to view-space x and y per unit of
  // depth. With P[0] = 1, u = 0.75 gives 0.75 * 2 - 1 = 0.5. The y factors have opposite signs
  // because v runs down the screen while view y runs up.
  o->ndc_to_view_mul[0] = 2.0f / P[0], o->ndc_to_view_mul[1] = -2.0f / P[5];
  o->ndc_to_view_add[0] = -1.0f / P[0], o->ndc_to_view_add[1] = 1.0f / P[5];
  // The same scale per pixel instead of per unit of uv: at P[0] = 1 and a width of 960, one pixel
  // spans 2 / 960.
  o->ndc_to_view_mul_pixel[0] = 2.0f / (P[0] * w);
  o->ndc_to_view_mul_pixel[1] = -2.0f / P[5] * (1.0f / h);
  o->effect_radius = g->radius * 1.457f;
  o->falloff_range = 0.615f;
  o->final_power = g->final_power;
  o->sample_power = 2.0f;
  o->mip_offset = 3.3f;
  o->thickness = g->thickness;
  o->denoise_blur = 1.2f;
  // Keeps the low six bits, so the index runs from 0 to 63 and repeats every 64 frames.
  o->noise_index = (u32)(frame & 63);
  o->slices = g->slices;
  o->steps = g->steps;
  o->debug_view = g->debug_view;
  o->half_size[0] = (f32)g->half_width, o->half_size[1] = (f32)g->half_height;
  o->inv_half_size[0] = inv_or_zero(o->half_size[0]), o->inv_half_size[1] = inv_or_zero(o->half_size[1]);
  o->padded_size[0] = (f32)g->padded_width, o->padded_size[1] = (f32)g->padded_height;
  o->inv_deint_size[0] = inv_or_zero(2.0f * (f32)g->padded_width);
  o->inv_deint_size[1] = inv_or_zero(2.0f * (f32)g->padded_height);
  o->ao_size_again[0] = w, o->ao_size_again[1] = h;
  o->inv_ao_size_again[0] = 1.0f / w, o->inv_ao_size_again[1] = 1.0f / h;
  o->sky_fraction = 0.98f, o->edge_sharpness = 5.0f, o->min_depth = 0.01f, o->depth_tolerance = 0.06f;
  const b32 known = depth_params != nullptr;
  o->depth_params[0] = known ? depth_params[0] : 2.0f;
  o->depth_params[1] = known ? depth_params[1] : 1.0f;
  o->depth_params[2] = known ? depth_params[2] : 1.0f;
  o->view_index = view_index;
}

// ---- recording ----------------------------------------------------------------------------------

struct GtaoDenoiseParams {
  f32 width, height;
  f32 blur;
  u32 last;
  u32 view_index;
  u32 zero[3];
};
static_assert(sizeof(GtaoDenoiseParams) == 32, "the denoise block is 32 bytes");

static b32 record_full_rate(Gtao* g, const GtaoConstants* c, GpuTexture depth, GpuTexture normals) {
  // All three programs are checked before anything is recorded, so a pipeline still compiling
  // skips the view instead of leaving the chain half done.
  if (!post_compute_ready(g->prefilter_depth) || !post_compute_ready(g->main) || !post_compute_ready(g->denoise))
    return 0;
  const u32 w = g->ao_width, h = g->ao_height;
  gpu_texture_barrier(g->depth_mip, GPU_STATE_STORAGE);
  PostComputePass p;
  // Each MIP level is bound as its own storage image, at bindings 0 to 4, letting one dispatch
  // write the whole chain.
  for (u32 m = 0; m < 5; m++) p.image(g->depth_mip, m);
  p.texture(depth).apply(g->prefilter_depth, c, sizeof *c);
  // Divides by 16 where the passes below divide by 8: one 8 x 8 group answers for 16 x 16 pixels,
  // or 2 x 2 per thread. At 1920 x 1080 that makes 120 x 68 groups.
  gpu_dispatch(div_up(w, 16), div_up(h, 16), 1);
  gpu_texture_barrier(g->depth_mip, GPU_STATE_SHADER_READ);

  gpu_texture_barrier(g->ao_ping, GPU_STATE_STORAGE);
  gpu_texture_barrier(g->edges, GPU_STATE_STORAGE);
  PostComputePass().image(g->ao_ping).image(g->edges).texture(g->depth_mip).texture(normals)
      .apply(g->main, c, sizeof *c);
  gpu_dispatch(div_up(w, 8), div_up(h, 8), 1);
  gpu_texture_barrier(g->ao_ping, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(g->edges, GPU_STATE_SHADER_READ);

  // The main pass wrote ao_ping, so filtering has to start by reading index 0.
  g->ping_pong = 0;
  for (u32 i = 0; i < g->desc.filter_passes; i++) {
    GpuTexture from = g->ping_pong ? g->ao_pong : g->ao_ping, to = g->ping_pong ? g->ao_ping : g->ao_pong;
    const b32 last = i + 1 == g->desc.filter_passes;
    // Earlier passes use 0.24, a fifth of the final 1.2, and only the final one sets the last
    // flag.
    GtaoDenoiseParams dp = {(f32)w, (f32)h, last ? 1.2f : 0.24f, last ? 1u : 0u, c->view_index, {}};
    gpu_texture_barrier(to, GPU_STATE_STORAGE);
    PostComputePass().image(to).texture(from).texture(g->edges).apply(g->denoise, &dp, sizeof dp);
    gpu_dispatch(div_up(w, 8), div_up(h, 8), 1);
    gpu_texture_barrier(to, GPU_STATE_SHADER_READ);
    // After the flip the index names the texture just written, which is what gtao_result_texture
    // reads.
    g->ping_pong ^= 1;
  }
  return 1;
}

// The detailed GPU profile times the steps apart: the feature's zone is closed and the step's
// opened in its place.
static void step_zone(const char* name) {
  // Acts only at profile level 2 with a zone already open. One zone is closed for each one opened,
  // so the caller's own closing call still pairs up.
  if (perf_gpu_profile_level() != 2 || !perf_gpu_scope_is_open()) return;
  perf_gpu_scope_end();
  perf_gpu_scope_begin(name);
}

static b32 record_deinterleaved(Gtao* g, const GtaoConstants* c, GpuTexture depth, GpuTexture normals) {
  const b32 pass = g->upsample == GTAO_UPSAMPLE_PASS;
  // Only the final program of the chosen mode has to be ready; the other one isn't waited for.
  GpuComputePipeline last_program = pass ? g->upscale5 : g->interleave;
  if (!post_compute_ready(g->prepare_deint) || !post_compute_ready(g->main_deint) ||
      !post_compute_ready(g->blur_deint) || !post_compute_ready(last_program))
    return 0;
  const u32 P = 2 * g->padded_width, Q = 2 * g->padded_height;
  step_zone("a.gtao_prepare");
  gpu_texture_barrier(g->depth_deint, GPU_STATE_STORAGE);
  PostComputePass p;
  for (u32 m = 0; m < 4; m++) p.image(g->depth_deint, m);
  p.texture(depth).apply(g->prepare_deint, c, sizeof *c);
  // Group counts follow one quarter image, so each thread stands for 2 x 2 AO pixels. For 480 x
  // 270 that is 60 x 34 groups, or 480 x 272 threads, exactly the padded size.
  gpu_dispatch(div_up(g->half_width, 8), div_up(g->half_height, 8), 1);
  gpu_texture_barrier(g->depth_deint, GPU_STATE_SHADER_READ);

  step_zone("a.gtao_main");
  gpu_texture_barrier(g->ao_deint_ping, GPU_STATE_STORAGE);
  gpu_texture_barrier(g->edges_deint, GPU_STATE_STORAGE);
  PostComputePass().image(g->ao_deint_ping).image(g->edges_deint).texture(g->depth_deint).texture(normals)
      .apply(g->main_deint, c, sizeof *c);
  // Runs over all four quarter images at once, padding included: 960 x 544 gives 120 x 68 groups.
  gpu_dispatch(div_up(P, 8), div_up(Q, 8), 1);
  gpu_texture_barrier(g->ao_deint_ping, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(g->edges_deint, GPU_STATE_SHADER_READ);

  g->ping_pong = 0;
  step_zone("a.gtao_blur");
  for (u32 i = 0; i < g->desc.deint_filter_passes; i++) {
    GpuTexture from = g->ping_pong ? g->ao_deint_pong : g->ao_deint_ping;
    GpuTexture to = g->ping_pong ? g->ao_deint_ping : g->ao_deint_pong;
    gpu_texture_barrier(to, GPU_STATE_STORAGE);
    PostComputePass().image(to).texture(from).texture(g->edges_deint).apply(g->blur_deint, c, sizeof *c);
    gpu_dispatch(div_up(P, 8), div_up(Q, 8), 1);
    gpu_texture_barrier(to, GPU_STATE_SHADER_READ);
    g->ping_pong ^= 1;
  }
  // An even number of blur passes ends in ping and an odd number in pong, so the source of the
  // last step is chosen after the loop.
  GpuTexture latest = g->ping_pong ? g->ao_deint_pong : g->ao_deint_ping;
  GpuTexture out = pass ? g->ao_full : g->ao_half;
  step_zone("a.gtao_upsample");
  gpu_texture_barrier(out, GPU_STATE_STORAGE);
  PostComputePass q;
  // The three textures common to both programs come first. upscale5 adds the full-size depth as a
  // fourth, at binding 3, where its depth mask expects it.
  q.image(out).texture(latest).texture(g->edges_deint).texture(g->depth_deint);
  if (pass) {
    q.texture(depth).apply(g->upscale5, c, sizeof *c);
    // Here a group accounts for 16 x 16 output pixels at render size, while the interleave below
    // uses 8 x 8 at AO size.
    gpu_dispatch(div_up(g->render_width, 16), div_up(g->render_height, 16), 1);
  } else {
    q.apply(g->interleave, c, sizeof *c);
    gpu_dispatch(div_up(g->ao_width, 8), div_up(g->ao_height, 8), 1);
  }
  gpu_texture_barrier(out, GPU_STATE_SHADER_READ);
  return 1;
}

// Returns 0 when nothing was recorded. The constants must come from gtao_fill_constants at the
// present rate and size.
b32 gtao_record_view(Gtao* g, const GtaoConstants* c, GpuTexture depth, GpuTexture normals) {
  if (!g->enabled || !depth.gen || !normals.gen) return 0;
  return g->rate == 1 ? record_full_rate(g, c, depth, normals) : record_deinterleaved(g, c, depth, normals);
}

// ---- the feature --------------------------------------------------------------------------------

static void publish(RendererState* r, Gtao* g) {
  renderer_feature_publish(r, g->feature_id, "qn_ao", gtao_result_texture(g));
}

static void gtao_feature_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  Gtao* g = (Gtao*)user;
  GtaoAoInput input = {};
  // Stays -1 unless every view is drawn, and the block is uploaded either way, so lit materials
  // don't pick up an old result.
  input.texture_index = -1;
  input.intensity = g->intensity;
  input.direct_strength = g->direct_strength;
  if (g->enabled) {
    const f32* dp = renderer_depth_params(r);
    // The AO is published only when every view wrote its slice.
    b32 drawn = 1;
    const u32 views = g->layers >= 2 ? g->layers : 1;
    // Stops at the first view that fails.
    for (u32 v = 0; v < views && drawn; v++) {
      const Camera* cam = views > 1 ? renderer_eye_camera(r, v) : ctx->camera;
      GtaoConstants c;
      if (cam) gtao_fill_constants(g, cam, dp, ctx->frame, v, &c);
      // The null test comes first because c is filled only when there is a camera.
      drawn = cam && gtao_record_view(g, &c, ctx->prepass_depth, ctx->normals);
    }
    if (drawn) {
      GpuTexture result = gtao_result_texture(g);
      input.texture_index = renderer_texture_srv_index(r, result);
      if (gtao_needs_consumer_upsample(g)) {
        // 0 means the texture can be sampled as it is, 1 asks the material for the inline upsample
        // and 2 for the bilinear one.
        input.consumer_upsample = g->upsample == GTAO_UPSAMPLE_INLINE ? 1 : 2;
        if (ctx->camera) input.proj14 = ctx->camera->proj[14], input.proj10 = ctx->camera->proj[10];
        input.depth_params[0] = dp[0];
        input.depth_params[1] = dp[1];
        input.ao_width = g->ao_width;
        input.ao_height = g->ao_height;
        input.rate = g->rate;
      }
      // Limited to a single view, since the stereo result is a layered texture.
      if (g->debug_view && views == 1) renderer_set_debug_view(r, result);
    }
  }
  renderer_set_uniforms(r, g->feature_id, "_QnAoInput", &input, sizeof input);
}

// Unlisted levels get rate 2 and medium. Slices and steps are overwritten, so counts set earlier
// through the description or the parameters don't survive a change of quality.
static void apply_quality(Gtao* g, u32 quality) {
  u32 rate = 2, q = GTAO_QUALITY_MEDIUM;
  switch (quality) {
    case RENDERER_QUALITY_LOW: rate = 4, q = GTAO_QUALITY_LOW; break;
    case RENDERER_QUALITY_HIGH: rate = 2, q = GTAO_QUALITY_HIGH; break;
    case RENDERER_QUALITY_ULTRA: rate = 1, q = GTAO_QUALITY_ULTRA; break;
    default: break;
  }
  gtao_set_rate(g, rate);
  g->quality = q;
  gtao_quality_counts(q, &g->slices, &g->steps);
}

static void gtao_feature_quality(RendererState* r, u32 quality, void*) {
  Gtao* g = (Gtao*)renderer_feature_data(r, renderer_find_feature(r, "qn_gtao"));
  if (!g) return;
  apply_quality(g, quality);
  gtao_set_upsample(g, g->upsample);
  publish(r, g);
}

static void gtao_feature_resize(RendererState* r, const u32* sizes, void* user) {
  Gtao* g = (Gtao*)user;
  // Takes elements 0 and 1, the render size, because the AO works on the structure pass's depth
  // rather than the resolved image.
  gtao_resize(g, sizes[0], sizes[1]);
  publish(r, g);
}

static void gtao_feature_destroy(RendererState*, void* user) {
  Gtao* g = (Gtao*)user;
  Allocator* a = g->allocator;
  gtao_destroy(g);
  post_feature_free(a, g);
}

u32 renderer_gtao_add(RendererState* r, Allocator* a, const GtaoDesc* desc) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_gtao_add: main thread only");
  RendererTargetInfo info = renderer_phase_target_info(r, RENDERER_PHASE_DEPTH_PREPASS);
  // Checked before anything is allocated, so this refusal has nothing to clean up.
  if (!info.structure_pass) {
    QN_LOG_ERROR(GTAO_LOG,
                 "renderer_gtao_add: GTAO reads the structure pass's depth and normal: init the renderer with "
                 "prepass_normals (gtao_enabled implies it), plus depth_prepass at 1 sample");
    return 0;
  }
  Gtao* g = (Gtao*)a->alloc(a->context, sizeof(Gtao), 16, 1);
  if (!g) return 0;
  g->allocator = a;
  // Has to be set before gtao_init, which carries it over its wipe and uses it to size the layered
  // textures and choose pipeline variants.
  g->layers = renderer_stereo_layer_count(r);
  GtaoDesc d = desc ? *desc : GtaoDesc{};
  d.layers = g->layers;
  const u32 quality = renderer_get_quality(r);
  // A known renderer level overrides the caller's resolution and quality with the pairs
  // apply_quality uses; a value above ULTRA leaves the description as given. Slices and steps set
  // by the caller still hold.
  if (quality <= RENDERER_QUALITY_ULTRA) {
    static const u32 rates[4] = {4, 2, 2, 1}, qualities[4] = {1, 2, 3, 4};
    d.resolution = rates[quality];
    d.quality = qualities[quality];
  }
  u32 w = 0, h = 0;
  renderer_get_render_size(r, &w, &h);
  gtao_init(g, &d, w, h);

  RendererFeatureDesc fd = {};
  fd.name = "qn_gtao";
  fd.user_data = g;
  fd.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = gtao_feature_record;
  fd.reads = 3;
  fd.resize = gtao_feature_resize;
  fd.destroy = gtao_feature_destroy;
  fd.quality_changed = gtao_feature_quality;
  // White reads as visibility 1, fully open, so materials get no darkening from the default.
  fd.outputs[0] = {"qn_ao", 0, TEXTURE_DEFAULT_WHITE};
  fd.lighting_slots = 32;
  fd.order = -1000000;
  fd.stereo_layers = 1;
  g->feature_id = renderer_add_feature(r, &fd);
  if (!g->feature_id) {
    // The renderer didn't take the record, so its textures, pipelines and memory are released
    // here.
    gtao_feature_destroy(r, g);
    return 0;
  }
  publish(r, g);
  return g->feature_id;
}

// Looked up by name on each call and null when the feature isn't there, which both functions below
// test for.
static Gtao* live_gtao(RendererState* r) {
  return (Gtao*)renderer_feature_data(r, renderer_find_feature(r, "qn_gtao"));
}

// Zero means "leave as is" for resolution, upsample, radius, thickness and final_power, and for
// the sample counts behind quality. Intensity, direct_strength and debug_view are always taken, so
// callers changing one field should start from renderer_get_gtao_params.
void renderer_set_gtao_params(RendererState* r, const RendererGtaoParams* p) {
  Gtao* g = p ? live_gtao(r) : nullptr;
  if (!g) return;
  // Switching off only stops the recording; textures and pipelines stay, so switching on again
  // needs no rebuild.
  g->enabled = p->enabled ? 1 : 0;
  g->intensity = p->intensity > 0 ? p->intensity : 0.0f;
  if (p->resolution) gtao_set_rate(g, p->resolution);
  if (p->upsample) gtao_set_upsample(g, p->upsample);
  // Either setter may have replaced the result texture, so it's published once after both.
  if (p->resolution || p->upsample) publish(r, g);
  if (p->quality) gtao_quality_counts(p->quality, &g->slices, &g->steps);
  g->quality = p->quality;
  g->direct_strength = p->direct_strength;
  g->debug_view = p->debug_view;
  if (p->radius > 0) g->radius = p->radius;
  if (p->thickness > 0) g->thickness = p->thickness;
  if (p->final_power > 0) g->final_power = p->final_power;
}

// Without the feature the result is all zeros, which reads as disabled.
RendererGtaoParams renderer_get_gtao_params(RendererState* r) {
  RendererGtaoParams p = {};
  Gtao* g = live_gtao(r);
  if (!g) return p;
  p.enabled = g->enabled;
  // Reports the rate in use, which can be 2 after a request for 1 on a device with too few storage
  // bindings.
  p.resolution = g->rate;
  p.quality = g->quality;
  p.upsample = g->upsample;
  p.intensity = g->intensity;
  p.radius = g->radius;
  p.thickness = g->thickness;
  p.final_power = g->final_power;
  p.direct_strength = g->direct_strength;
  p.debug_view = g->debug_view;
  return p;
}
