// Bloom, the qn_bloom feature: what lies above a threshold in the resolved HDR image is blurred
// down a chain of halved targets and blended back up; the final pass adds the result, reading
// "_QnBloomInput" for the tint, the intensity and the result's bindless index.
#include <string.h>
#include <math.h>

#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"

// The bright part of the frame is filtered into down[0]; each smaller level is then blurred
// horizontally into up[i] and vertically into down[i], and the upsample walks back up, overwriting
// up[i]. The level count comes from the size and max_mips, and the targets follow it, so a resize
// or quality change destroys, recomputes and remakes in that order. The feature callbacks near the
// end turn the frame's parameters into a bloom_record call and publish the result texture again
// after a remake. The Bloom block is owned by the feature and freed in its destroy callback.
i32 renderer_texture_srv_index(const RendererState* r, GpuTexture texture) {
  if (!texture.gen) return -1;
  u32 index = renderer_stereo_layer_views(r) ? gpu_get_texture_array_srv_index(texture) : gpu_get_texture_srv_index(texture);
  // The uniform carries a signed index, so the all-ones value becomes the same -1 that an empty
  // handle gives.
  return index == 0xFFFFFFFFu ? -1 : (i32)index;
}

// Needs width, height and max_mips set first. The count is the whole base-2 logarithm of mip 0's
// larger side, less one, so before the caps the last level is still 4 to 7 texels on that side.
// For 1920x1080 at half size, mip 0 is 960x540, the logarithm is 9, and the 8 levels are cut to 6
// by the default max_mips.
void bloom_compute_mips(Bloom* b, b32 quarter) {
  u32 shift = quarter ? 2 : 1;
  b->mip0_width = b->width >> shift ? b->width >> shift : 1;
  b->mip0_height = b->height >> shift ? b->height >> shift : 1;
  u32 largest = b->mip0_width > b->mip0_height ? b->mip0_width : b->mip0_height;
  u32 m = 0;
  while (largest >> (m + 1)) m++;
  u32 n = m >= 2 ? m - 1 : 1;
  if (n > b->max_mips) n = b->max_mips;
  if (n > BLOOM_MAX_MIPS) n = BLOOM_MAX_MIPS;
  b->mip_count = n;
}

static GpuRenderTarget bloom_target(const Bloom* b, const char* name, u32 level) {
  GpuRenderTargetDesc d = {};
  d.name = name;
  // The short side of a thin image shifts down to zero first, so each side is held at 1.
  // level_size applies the same rule, which keeps the texel sizes given to the shaders in step
  // with the targets.
  d.width = b->mip0_width >> level ? b->mip0_width >> level : 1;
  d.height = b->mip0_height >> level ? b->mip0_height >> level : 1;
  d.color_count = 1;
  d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
  d.sample_count = 1;
  d.mip_levels = 1;
  d.view_count = b->layers;
  return gpu_make_render_target(&d);
}

static void bloom_make_targets(Bloom* b) {
  b->target_remakes++;
  if (!gpu_has_device()) return;
  // From level 1 on, up[i] serves twice: first as the horizontal blur's output, later as the
  // upsample's.
  for (u32 i = 0; i < b->mip_count; i++) {
    b->down[i] = bloom_target(b, "bloom: down", i);
    b->up[i] = bloom_target(b, "bloom: up", i);
  }
}

static void bloom_destroy_targets(Bloom* b) {
  // Walks the whole arrays rather than mip_count levels and empties each handle, so a second call
  // finds nothing to destroy.
  for (u32 i = 0; i < BLOOM_MAX_MIPS; i++) {
    if (b->down[i].gen) gpu_destroy_render_target(b->down[i]);
    if (b->up[i].gen) gpu_destroy_render_target(b->up[i]);
    b->down[i] = b->up[i] = GpuRenderTarget{};
  }
}

// `fragment` names the plain program; its multiview twin (one layer of the stereo images per view)
// is `twin`, used when the chain is layered.
static GpuPipeline bloom_make_pipeline(const Bloom* b, const char* name, const char* fragment, const char* twin,
                                       u32 block_size, u32 textures) {
  if (!gpu_has_device()) return GpuPipeline{};
  GpuPipelineDesc d = {};
  d.name = name;
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_blit.vert");
  const GpuShaderBlob* fs = gpu_shader_blob(fragment);
  if (!vs || !fs) return GpuPipeline{};
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = fs->code, d.fs_code_len = fs->size;
  const GpuShaderBlob* mv = gpu_shader_blob(twin);
  if (mv) d.multiview_fs_code = mv->code, d.multiview_fs_code_len = mv->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, block_size, 0, 0, fnv1a32("_Params")};
  d.texture_bindings.count = textures;
  for (u32 i = 0; i < textures; i++)
    d.texture_bindings.items[i] = {GPU_STAGE_FRAGMENT, i, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  renderer_fullscreen_pass_desc(&d, GPU_TEXTURE_FORMAT_R11G11B10F, 1);
  // A layered chain can't use the plain program, so a refused view count yields an empty pipeline
  // instead of one for a single view.
  if (b->layers >= 2 && !gpu_pipeline_desc_set_view_count(&d, b->layers)) {
    QN_LOG_ERROR(RLOG, "bloom: % has no multiview twin", name);
    return GpuPipeline{};
  }
  return gpu_make_pipeline(&d);
}

// Only the feature id, the allocator and the enabled flag survive the clear. Handles already in
// the block are dropped without being destroyed, so call this on a new block or after
// bloom_destroy.
void bloom_init(Bloom* b, const BloomDesc* desc) {
  u32 keep_id = b->feature_id;
  Allocator* keep_allocator = b->allocator;
  u32 keep_enabled = b->enabled;
  memset(b, 0, sizeof *b);
  b->feature_id = keep_id;
  b->allocator = keep_allocator;
  b->enabled = keep_enabled;
  b->max_mips = desc->max_mips == 0 ? 6 : desc->max_mips > BLOOM_MAX_MIPS ? BLOOM_MAX_MIPS : desc->max_mips;
  b->width = desc->width;
  b->height = desc->height;
  b->layers = desc->layers < 2 ? 0 : desc->layers;
  bloom_compute_mips(b, desc->quarter_res != 0);
  bloom_make_targets(b);
  b->prefilter =
      bloom_make_pipeline(b, "bloom_prefilter", "bloom_prefilter.frag", "bloom_prefilter_multiview.frag", 32, 1);
  b->blur_h = bloom_make_pipeline(b, "bloom_blur_h", "bloom_blur_h.frag", "bloom_blur_h_multiview.frag", 16, 1);
  b->blur_v = bloom_make_pipeline(b, "bloom_blur_v", "bloom_blur_v.frag", "bloom_blur_v_multiview.frag", 16, 1);
  b->upsample =
      bloom_make_pipeline(b, "bloom_upsample", "bloom_upsample.frag", "bloom_upsample_multiview.frag", 16, 2);
}

// The chain counts as quarter resolution when mip 0 was a quarter of the size it was made for.
static b32 bloom_was_quarter(const Bloom* b) { return b->mip0_width == b->width >> 2; }

void bloom_resize(Bloom* b, u32 width, u32 height) {
  if (width == b->width && height == b->height) return;
  // Quarter or half size isn't stored but deduced from mip 0 against the current width, so it must
  // be read before the width changes. The pipelines depend on neither size nor level count and are
  // kept.
  b32 quarter = bloom_was_quarter(b);
  bloom_destroy_targets(b);
  b->width = width;
  b->height = height;
  bloom_compute_mips(b, quarter);
  bloom_make_targets(b);
}

void bloom_set_max_mips(Bloom* b, u32 n) {
  n = n < 1 ? 1 : n > BLOOM_MAX_MIPS ? BLOOM_MAX_MIPS : n;
  if (n == b->max_mips) return;
  b32 quarter = bloom_was_quarter(b);
  bloom_destroy_targets(b);
  b->max_mips = n;
  bloom_compute_mips(b, quarter);
  bloom_make_targets(b);
}

// With a single level no upsample pass runs and up[0] is never drawn, so the prefiltered down[0]
// is the result.
GpuTexture bloom_result_texture(const Bloom* b) {
  GpuRenderTarget t = b->mip_count >= 2 ? b->up[0] : b->down[0];
  return t.gen ? gpu_get_render_target_texture(t, 0) : GpuTexture{};
}

// Divides the tint by its luminance so that it changes hue but not brightness: grey (0.5, 0.5,
// 0.5) becomes white, and pure red becomes about 4.7 in red. Black has no luminance to divide by
// and counts as white.
void bloom_tint_normalise(const f32 c[3], f32 out[3]) {
  f32 l = 0.2126729f * c[0] + 0.7151522f * c[1] + 0.072175f * c[2];
  for (u32 i = 0; i < 3; i++) out[i] = l > 0 ? c[i] / l : 1.0f;
}

f32 bloom_linear_threshold(f32 s) {
  if (s <= 0.04045f) return s * 0.07739938f;
  if (s < 1.0f) return powf(0.94786733f * s + 0.052132703f, 2.4f);
  return powf(s, 2.2f);
}

// Maps 0..1 to 0.05..0.95, so neither the fine nor the coarse level drops out entirely; 0.7 gives
// 0.68.
f32 bloom_blend_weight(f32 scatter) { return 0.05f + 0.9f * fminf(fmaxf(scatter, 0.0f), 1.0f); }

static void bloom_pass(GpuRenderTarget target, GpuPipeline pipeline, const f32* block, u32 block_size, GpuTexture t0,
                       GpuTexture t1) {
  // The inputs were render targets of earlier passes and must be made readable before this draw
  // samples them.
  gpu_texture_barrier(t0, GPU_STATE_SHADER_READ);
  if (t1.gen) gpu_texture_barrier(t1, GPU_STATE_SHADER_READ);
  post_fullscreen_pass(target, pipeline, block, block_size, t0, t1);
}

static GpuTexture tex(GpuRenderTarget t) { return gpu_get_render_target_texture(t, 0); }

static void level_size(const Bloom* b, u32 level, f32 out[2]) {
  u32 w = b->mip0_width >> level, h = b->mip0_height >> level;
  out[0] = (f32)(w ? w : 1);
  out[1] = (f32)(h ? h : 1);
}

void bloom_prefilter_params(const Bloom* b, f32 threshold, f32 clamp_value, f32 out[8]) {
  // The block is eight floats, 32 bytes, the size declared for the prefilter pipeline. The first
  // two are the texel size of the full source, not of mip 0.
  memset(out, 0, 32);
  out[0] = 1.0f / (f32)(b->width ? b->width : 1);
  out[1] = 1.0f / (f32)(b->height ? b->height : 1);
  out[2] = clamp_value;
  out[3] = threshold;
  out[4] = threshold * 0.5f;
}

GpuTexture bloom_record(Bloom* b, GpuTexture source, f32 threshold, f32 clamp_value, f32 blend_weight) {
  u32 n = b->mip_count;
  if (!n || !source.gen || !b->down[0].gen) return GpuTexture{};
  f32 pre[8];
  bloom_prefilter_params(b, threshold, clamp_value, pre);
  bloom_pass(b->down[0], b->prefilter, pre, sizeof pre, source, GpuTexture{});
  for (u32 i = 1; i < n; i++) {
    f32 src[2], dst[2];
    level_size(b, i - 1, src);
    level_size(b, i, dst);
    f32 h[4] = {1.0f / src[0], 1.0f / src[1], 0, 0};
    // The horizontal pass also halves the size: it reads level i - 1 with that level's texel size
    // and writes level i. The vertical pass then stays within level i.
    bloom_pass(b->up[i], b->blur_h, h, sizeof h, tex(b->down[i - 1]), GpuTexture{});
    f32 v[4] = {1.0f / dst[0], 1.0f / dst[1], 0, 0};
    bloom_pass(b->down[i], b->blur_v, v, sizeof v, tex(b->up[i]), GpuTexture{});
  }
  f32 up[4] = {blend_weight, 0, 0, 0};
  // The first step takes down[n - 1] as its coarse input because up[n - 1] holds only the
  // horizontal blur. With three levels, up[1] comes from down[1] and down[2], then up[0] from
  // down[0] and up[1]. The index is signed so that a single level starts at -1 and skips the loop.
  for (i32 i = (i32)n - 2; i >= 0; i--) {
    GpuTexture coarse = i == (i32)n - 2 ? tex(b->down[n - 1]) : tex(b->up[i + 1]);
    bloom_pass(b->up[i], b->upsample, up, sizeof up, tex(b->down[i]), coarse);
  }
  GpuTexture result = bloom_result_texture(b);
  // The result is sampled through its bindless index, outside bloom_pass, so its barrier is placed
  // here.
  gpu_texture_barrier(result, GPU_STATE_SHADER_READ);
  return result;
}

void bloom_destroy(Bloom* b) {
  bloom_destroy_targets(b);
  GpuPipeline* all[4] = {&b->prefilter, &b->blur_h, &b->blur_v, &b->upsample};
  for (GpuPipeline* p : all) {
    if (p->gen) gpu_destroy_pipeline(*p);
    *p = GpuPipeline{};
  }
}

// ---- the feature --------------------------------------------------------------------------------

static void bloom_feature_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  Bloom* b = (Bloom*)user;
  // Zero intensity and index -1 stand for no bloom. The uniform is set on each record even when
  // bloom is off, so values from an earlier frame don't linger.
  BloomInput input = {{0, 0, 0}, 0, -1, {0, 0, 0}};
  const PostProcessingParams* p = renderer_post_processing(r);
  if (b->enabled && p->bloom_intensity > 0) {
    GpuTexture result = bloom_record(b, ctx->post_color, bloom_linear_threshold(p->bloom_threshold), p->bloom_clamp,
                                     bloom_blend_weight(p->bloom_scatter));
    if (result.gen) {
      bloom_tint_normalise(p->bloom_tint, input.tint);
      input.intensity = p->bloom_intensity;
      input.texture_index = renderer_texture_srv_index(r, result);
    }
  }
  renderer_set_uniforms(r, b->feature_id, "_QnBloomInput", &input, sizeof input);
}

// Remaking the targets changes the result's handle, so this has to follow each resize and quality
// change.
static void bloom_publish(RendererState* r, Bloom* b) {
  renderer_feature_publish(r, b->feature_id, "qn_bloom", bloom_result_texture(b));
}

static void bloom_feature_resize(RendererState* r, const u32 sizes[4], void* user) {
  Bloom* b = (Bloom*)user;
  bloom_resize(b, sizes[2], sizes[3]);
  bloom_publish(r, b);
}

static void bloom_feature_quality(RendererState* r, u32 quality, void* user) {
  Bloom* b = (Bloom*)user;
  static const u32 mips[4] = {4, 5, 6, 7};
  bloom_set_max_mips(b, mips[quality < 4 ? quality : 2]);
  bloom_publish(r, b);
}

static void bloom_feature_destroy(RendererState*, void* user) {
  Bloom* b = (Bloom*)user;
  // The allocator pointer lives in the block being freed, so it is read out first.
  Allocator* a = b->allocator;
  bloom_destroy(b);
  post_feature_free(a, b);
}

u32 renderer_bloom_add(RendererState* r, Allocator* a, const BloomDesc* in) {
  Bloom* b = (Bloom*)a->alloc(a->context, sizeof(Bloom), 16, 1);
  if (!b) return 0;
  b->allocator = a;
  b->enabled = 1;
  BloomDesc desc = in ? *in : BloomDesc{};
  renderer_get_resolve_size(r, &desc.width, &desc.height);
  desc.layers = renderer_stereo_layer_count(r);
  u32 quality = renderer_get_quality(r);
  // Gives the same counts as the table in bloom_feature_quality, 4 for quality 0 up to 7 for
  // quality 3.
  if (quality < RENDERER_QUALITY_NONE) desc.max_mips = quality + 4;
  bloom_init(b, &desc);
  RendererFeatureDesc fd = {};
  fd.name = "qn_bloom";
  fd.user_data = b;
  fd.record[RENDERER_PHASE_AFTER_RESOLVE] = bloom_feature_record;
  fd.reads = RENDERER_RESOURCE_HDR_COLOR;
  fd.resize = bloom_feature_resize;
  fd.destroy = bloom_feature_destroy;
  fd.quality_changed = bloom_feature_quality;
  fd.outputs[0] = RendererFeatureOutput{"qn_bloom", renderer_stereo_layer_views(r), TEXTURE_DEFAULT_BLACK};
  fd.order = 1000001;
  fd.stereo_layers = 1;
  b->feature_id = renderer_add_feature(r, &fd);
  // Without a registered feature nobody would call the destroy callback, so the block is released
  // here.
  if (!b->feature_id) {
    bloom_feature_destroy(r, b);
    return 0;
  }
  bloom_publish(r, b);
  return b->feature_id;
}

// Only flips the flag; targets and pipelines stay allocated. Returns null when the feature isn't
// registered.
Bloom* renderer_bloom_set_enabled(RendererState* r, u32 enabled) {
  u32 id = renderer_find_feature(r, "qn_bloom");
  Bloom* b = id ? (Bloom*)renderer_feature_data(r, id) : nullptr;
  if (b) b->enabled = enabled;
  return b;
}
