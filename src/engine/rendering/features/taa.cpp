// Temporal anti-aliasing at the render size: the Halton jitter, and the resolve of each jittered
// frame against the previous one, either through the GPU layer's hardware upscaler at equal input
// and output size or through one full-screen pass of the "taa" program into a pair of history
// targets.
#include <string.h>
#include <math.h>

#include "engine/rendering/features/temporal.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"

f32 halton2(u32 n) {
  f32 r = 0.0f, f = 0.5f;
  for (; n; n >>= 1, f *= 0.5f)
    if (n & 1) r += f;
  return r;
}

// The same inverse over base-3 digits: 1 gives 1/3, 2 gives 2/3 and 3 gives 1/9. Pairing it with
// base 2 spreads the two jitter axes over the pixel instead of along a line.
f32 halton3(u32 n) {
  f32 r = 0.0f, f = 0.33333334f;
  for (; n; n /= 3, f *= 0.33333334f) r += (f32)(n % 3) * f;
  return r;
}

// Writes the offset twice: to `out` in pixels, within half a pixel of the centre, and to the
// projection in clip units, where the width spans 2 and p pixels are 2p / width. Frame 0 uses
// index 1, so out is (0, -0.167). The matrix is changed in place, so it must arrive unjittered
// each frame or the offsets add up.
void temporal_jitter(u32 frame, u32 phases, u32 width, u32 height, f32 projection[16], f32 out[2]) {
  // The sequence starts at index 1 because index 0 would give (0, 0), the pixel's corner. With
  // phases = 0 the index stays 1 and the offset never changes.
  u32 n = (phases ? frame % phases : 0) + 1;
  f32 hx = halton2(n), hy = halton3(n);
  out[0] = hx - 0.5f;
  out[1] = hy - 0.5f;
  projection[8] -= (2.0f * hx - 1.0f) / (f32)(width ? width : 1);
  projection[9] -= (2.0f * hy - 1.0f) / (f32)(height ? height : 1);
}

// ---- backends ---------------------------------------------------------------------------------

GpuTemporalUpscaler temporal_make_hardware(u32 rw, u32 rh, u32 ow, u32 oh, u32 depth_alt) {
  GpuTemporalUpscalerDesc d = {};
  d.render_width = rw;
  d.render_height = rh;
  d.output_width = ow;
  d.output_height = oh;
  d.unused0[2] = GPU_TEXTURE_FORMAT_R11G11B10F;  // the input format
  d.unused0[3] = GPU_TEXTURE_FORMAT_RG16F;
  d.output_format = GPU_TEXTURE_FORMAT_R11G11B10F;
  d.unused1 = depth_alt;  // which of the phase's depths
  d.depth_inverted = 1;
  // Half the render size turns motion measured over a clip span of 2 into render pixels; at a
  // width of 1920 the factor is -960. The two axes have opposite signs.
  d.motion_vector_scale_x = -0.5f * (f32)rw;
  d.motion_vector_scale_y = 0.5f * (f32)rh;
  return gpu_make_temporal_upscaler(&d);
}

GpuTexture temporal_hardware_resolve(GpuTemporalUpscaler u, const GpuTexture textures[3], const f32 jitter[2], f32 e,
                                     u32* history_valid, f32* reference_exposure, u32* frame) {
  // The exposure of the first frame after a reset becomes the reference, so that frame passes a
  // pre-exposure of 1. Later frames are measured against it: a reference of 2 and an exposure of 3
  // give 1.5.
  if (!*history_valid) *reference_exposure = e;
  GpuTemporalUpscaleDesc d = {};
  d.color = textures[0];
  d.depth = textures[1];
  d.motion_vectors = textures[2];
  d.jitter_x = jitter[0];
  d.jitter_y = jitter[1];
  d.reset = *history_valid ? 0 : 1;
  d.pre_exposure = e / *reference_exposure;
  gpu_temporal_upscale(u, &d);
  ++*frame;
  *history_valid = 1;
  return gpu_temporal_upscaler_output(u);
}

static b32 make_hardware(Taa* t) {
  t->upscaler = temporal_make_hardware(t->width, t->height, t->width, t->height, 0);
  return t->upscaler.gen != 0;
}

static void make_history(Taa* t) {
  if (!gpu_has_device()) return;
  for (u32 i = 0; i < 2; i++) {
    GpuRenderTargetDesc d = {};
    d.name = "taa history";
    d.width = t->width;
    d.height = t->height;
    d.color_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.sample_count = 1;
    d.mip_levels = 1;
    d.needs_depth = 1;
    // `t->view_count` is at least 1 after taa_init, but the target takes 0 for a plain, unlayered
    // texture.
    d.view_count = t->view_count >= 2 ? t->view_count : 0;
    t->history[i] = gpu_make_render_target(&d);
  }
}

// Clears each handle after destroying it, so a second call finds gen 0 and does nothing, and
// make_history can fill the slots again.
static void destroy_history(Taa* t) {
  for (GpuRenderTarget& h : t->history) {
    if (h.gen) gpu_destroy_render_target(h);
    h = GpuRenderTarget{};
  }
}

static GpuPipeline make_pipeline(const Taa* t, b32 low) {
  if (!gpu_has_device()) return GpuPipeline{};
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_blit.vert");
  const GpuShaderBlob* fs = gpu_shader_blob(low ? "taa_bilinear.frag" : "taa.frag");
  // Stereo history targets are layered: each view resolves its own layer in the multiview twin.
  const GpuShaderBlob* twin = gpu_shader_blob("taa_multiview.frag");
  if (!vs || !fs) {
    QN_LOG_ERROR(RLOG, "taa: the resolve program is missing from this build");
    return GpuPipeline{};
  }
  GpuPipelineDesc d = {};
  d.name = "taa";
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = fs->code, d.fs_code_len = fs->size;
  if (twin) d.multiview_fs_code = twin->code, d.multiview_fs_code_len = twin->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, (u32)sizeof(TaaParams), 0, 0, fnv1a32("_Params")};
  d.texture_bindings.count = 5;
  // Slot 3 is flagged as the depth texture, so this order is tied to the `reads` array in
  // taa_record: colour, history, velocity, depth, reactive.
  for (u32 i = 0; i < 5; i++) d.texture_bindings.items[i] = {GPU_STAGE_FRAGMENT, i, 0, 1, GPU_TEX_BIND_SINGLE, i == 3, 0, 0};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 5, 0, 0};
  renderer_fullscreen_pass_desc(&d, GPU_TEXTURE_FORMAT_R11G11B10F, 0);
  if (!gpu_pipeline_desc_set_view_count(&d, t->view_count)) {
    QN_LOG_ERROR(RLOG, "taa: the resolve program has no multiview twin");
    return GpuPipeline{};
  }
  return gpu_make_pipeline(&d);
}

// ---- the module ---------------------------------------------------------------------------------

void taa_init(Taa* t, const TaaDesc* desc) {
  *t = Taa{};
  TaaDesc d = desc ? *desc : TaaDesc{};
  t->width = d.width;
  t->height = d.height;
  t->view_count = d.view_count >= 2 ? d.view_count : 1;
  // Phases end up in 1..256, with 0 meaning 16; taa_fill_params can therefore take a remainder by
  // this value without dividing by zero.
  t->jitter_phases = d.jitter_phases == 0 ? 16 : d.jitter_phases > 256 ? 256 : d.jitter_phases;
  t->sharpness = d.sharpness > 0 ? d.sharpness : 0.4f;
  const f32 constants[6] = {1.5f, 1.0f, 64.0f, 0.005f, 0.03125f, 0.125f};
  memcpy(t->constants, constants, sizeof constants);
  // The hardware path takes a single view. If creation fails, control falls through to the history
  // targets and the program, so one of the two backends is set up either way.
  if (t->view_count == 1 && !d.software_only && gpu_temporal_upscaler_available() && make_hardware(t)) {
    t->hardware = 1;
    return;
  }
  t->upscaler = GpuTemporalUpscaler{};
  make_history(t);
  t->pipeline = make_pipeline(t, 0);
}

void taa_jitter(Taa* t, f32 projection[16], f32 out[2]) {
  temporal_jitter(t->frame, t->jitter_phases, t->width, t->height, projection, t->jitter);
  // taa_record takes its current and previous targets from this index and then advances `frame`,
  // so this call has to come before it in each frame for the two history targets to swap.
  t->history_index = t->frame & 1;
  out[0] = t->jitter[0];
  out[1] = t->jitter[1];
}

// An exposure that is zero, negative or not a number counts as 1.
static f32 sane_exposure(f32 e) { return e > 0 ? e : 1.0f; }

// Also stores the exposure for the next frame, so it must run once per frame: a second call would
// compare the exposure with itself and return a ratio of 1.
void taa_fill_params(Taa* t, f32 exposure, TaaParams* p) {
  f32 e = sane_exposure(exposure);
  *p = TaaParams{};
  p->reset = t->history_valid ? 0.0f : 1.0f;
  // The block's order: 0.03125, 0.125, 1.5, 1.0, 64.0, 0.005.
  p->constants[0] = t->constants[4];
  p->constants[1] = t->constants[5];
  for (u32 i = 0; i < 4; i++) p->constants[2 + i] = t->constants[i];
  // Ratio of this frame's exposure to the last one's, for history stored under the old exposure: 2
  // then 3 gives 1.5. Without valid history it is 1.
  p->exposure_ratio = t->history_valid && t->last_exposure > 0 ? e / t->last_exposure : 1.0f;
  p->phase = t->frame % t->jitter_phases;
  t->last_exposure = e;
}

// The program this frame resolves with: the low form at the lowest level once it has compiled.
static GpuPipeline resolve_pipeline(Taa* t) {
  if (!t->low || t->view_count != 1) return t->pipeline;
  if (!t->low_pipeline.gen) t->low_pipeline = make_pipeline(t, 1);
  // The low program is created on first use, and the full one keeps resolving until its status is
  // 1, so a frame is not lost while it compiles.
  return t->low_pipeline.gen && gpu_pipeline_status(t->low_pipeline) == 1 ? t->low_pipeline : t->pipeline;
}

GpuTexture taa_record(Taa* t, const TaaInputs* in) {
  if (t->hardware) {
    f32 e = sane_exposure(in->exposure);
    t->last_exposure = e;
    const GpuTexture textures[3] = {in->color, in->depth, in->velocity};
    return temporal_hardware_resolve(t->upscaler, textures, t->jitter, e, &t->history_valid, &t->reference_exposure,
                                     &t->frame);
  }
  TaaParams p;
  taa_fill_params(t, in->exposure, &p);
  GpuRenderTarget prev = t->history[t->history_index ^ 1], cur = t->history[t->history_index];
  // With no valid history the previous target may never have been written. An empty pass clears
  // it, so the resolve samples defined contents even though `reset` is set.
  if (!t->history_valid) {
    GpuPassDesc clear = {};
    clear.render_target = prev;
    gpu_begin_pass(&clear);
    gpu_end_pass();
  }
  GpuTexture prev_color = gpu_get_render_target_texture(prev, 0);
  const GpuTexture reads[5] = {in->color, prev_color, in->velocity, in->depth, in->reactive};
  for (GpuTexture x : reads) gpu_texture_barrier(x, GPU_STATE_SHADER_READ);
  // The resolve's triangle covers every pixel and nothing tests depth: the pass loads what the
  // target holds rather than clearing both attachments first.
  GpuPassDesc pd = {};
  pd.render_target = cur;
  pd.load_color = 1;
  pd.load_depth = 1;
  gpu_begin_pass(&pd);
  gpu_apply_pipeline(resolve_pipeline(t));
  gpu_apply_uniforms_data(0, &p, sizeof p);
  GpuBindings b = {};
  b.texture_count = 5;
  memcpy(b.textures, reads, sizeof reads);
  gpu_apply_bindings(&b);
  gpu_draw(3, 1);
  gpu_end_pass();
  t->frame++;
  t->history_valid = 1;
  return gpu_get_render_target_texture(cur, 0);
}

void taa_resize(Taa* t, u32 width, u32 height) {
  if (width == t->width && height == t->height) return;
  if (t->hardware) {
    gpu_destroy_temporal_upscaler(t->upscaler);
    t->width = width;
    t->height = height;
    QN_ASSERT_MSG(make_hardware(t), "taa_resize: hw upscaler recreation failed");
  } else {
    destroy_history(t);
    t->width = width;
    t->height = height;
    make_history(t);
  }
  // The new targets or upscaler hold no past frame, so the next resolve has to start over. `frame`
  // keeps counting, and the pipelines stay because they do not depend on the size.
  t->history_valid = 0;
}

// taa_init returns before making targets or pipelines when the hardware path is taken, so that
// branch has just the upscaler to release.
void taa_destroy(Taa* t) {
  if (t->hardware) {
    gpu_destroy_temporal_upscaler(t->upscaler);
    t->upscaler = GpuTemporalUpscaler{};
    t->hardware = 0;
    return;
  }
  destroy_history(t);
  if (t->pipeline.gen) gpu_destroy_pipeline(t->pipeline);
  if (t->low_pipeline.gen) gpu_destroy_pipeline(t->low_pipeline);
  t->pipeline = t->low_pipeline = GpuPipeline{};
}
