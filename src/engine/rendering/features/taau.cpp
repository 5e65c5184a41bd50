// The temporal upscaler: backends, resources, jitter and the frame's passes. The software
// variants reconstruct last frame's depth and dilate the motion, build a luminance pyramid and an
// exposure, clip the history where the depth says it was hidden, lock thin features and
// accumulate the jittered render-size samples into the output-size history; the renderer's
// separate sharpening pass follows.
#include <math.h>
#include <string.h>

#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Rounds up, so a partial 8-pixel tile still gets a thread group: 1080 gives 135 and 1081 gives
// 136.
static u32 groups(u32 n) { return (n + 7) / 8; }

u32 taau_jitter_phases(f32 scale) {
  f32 s = scale > 0 && scale <= 1 ? scale : 1.0f;
  u32 n = (u32)(8.0f / (s * s) + 0.5f);
  return n > 8 ? n : 8;
}

// Number of levels down to 1x1, taken from the longer side: 1920x1080 halves ten times and gives
// 11. A size of 0x0 still gives 1, which keeps `luma_mip_count - 1` from wrapping.
u32 taau_luma_mip_count(u32 width, u32 height) {
  u32 m = width > height ? width : height, n = 1;
  while (m > 1) m >>= 1, n++;
  return n;
}

// ---- programs -----------------------------------------------------------------------------------

struct TaauProgram {
  // One row describes one compute program's interface. Counts and binding numbers must agree with
  // the shader and with the order in which taau_record or its helpers append resources to a
  // TaauPass.
  const char* name;
  const char* code;
  const char* layered;
  // Size in bytes of the "_Params" block; the size passed to TaauPass::run for the same program
  // has to match it.
  u32 block;
  u32 images;
  u8 textures[8];  // binding numbers
  u32 texture_count;
  u32 depth_texture;  // bit n: texture n is a depth texture
  u8 rw[2], ro[2];    // buffer binding numbers
  u32 rw_count, ro_count;
  u32 sampler;
  u32 group;  // 8, or 1 for one thread
};

// Rows are in the order of the P_ enum below and of the pipeline members in Taau, since one index
// is used for all three.
static const TaauProgram kPrograms[7] = {
    {"taau_scatter", "taau_scatter.comp", "taau_scatter_layered.comp", 32, 1, {0, 1}, 2, 1, {1}, {}, 1, 0, 1, 8},
    {"taau_tcr_autogen", "taau_tcr_autogen.comp", "taau_tcr_autogen_layered.comp", 32, 3, {0, 1, 2, 3, 4}, 5, 0, {}, {},
     0, 0, 0, 8},
    {"taau_lumapyramid", "taau_lumapyramid.comp", "taau_lumapyramid_layered.comp", 16, 1, {0}, 1, 0, {}, {}, 0, 0, 0, 8},
    {"taau_lumadownsample", "taau_lumadownsample.comp", "taau_lumadownsample_layered.comp", 16, 2, {}, 0, 0, {}, {}, 0,
     0, 0, 8},
    {"taau_exposure", "taau_exposure.comp", "taau_exposure_layered.comp", 16, 0, {0}, 1, 0, {0}, {}, 1, 0, 0, 1},
    {"taau_depthclip", "taau_depthclip.comp", "taau_depthclip_layered.comp", 48, 3, {0, 1, 2, 3, 5, 6}, 6, 0, {}, {3, 4},
     0, 2, 1, 8},
    {"taau_lock", "taau_lock.comp", "taau_lock_layered.comp", 16, 1, {0}, 1, 0, {1}, {}, 1, 0, 0, 8},
};
enum { P_SCATTER, P_TCR, P_PYRAMID, P_DOWNSAMPLE, P_EXPOSURE, P_DEPTHCLIP, P_LOCK };

// Treats the seven compute pipelines in Taau as an array that starts at `scatter`. They must stay
// adjacent and in the enum's order: inserting or moving a member there would make a slot name the
// wrong program.
static GpuComputePipeline* program_slot(Taau* t, u32 i) { return &t->scatter + i; }

// Turns a table row into a pipeline description. A missing shader leaves its code pointer null
// here, and ready() keeps the frame from running while a needed pipeline has no handle.
static GpuComputePipeline make_program(const Taau* t, const TaauProgram* p) {
  GpuComputePipelineDesc d = {};
  d.name = p->name;
  const GpuShaderBlob* cs = gpu_shader_blob(p->code);
  const GpuShaderBlob* alt = gpu_shader_blob(p->layered);
  if (cs) d.cs_code = cs->code, d.cs_code_len = cs->size;
  if (alt) d.alternate_cs_code = alt->code, d.alternate_cs_code_len = alt->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, p->block, 0, 0, fnv1a32("_Params")};
  d.storage_images.count = p->images;
  // Storage images take bindings 0, 1, 2 in the order they are appended to the pass, whereas
  // textures and buffers use the numbers listed in the row.
  for (u32 i = 0; i < p->images; i++) d.storage_images.items[i].binding = i;
  d.texture_bindings.count = p->texture_count;
  for (u32 i = 0; i < p->texture_count; i++)
    d.texture_bindings.items[i] = {GPU_STAGE_COMPUTE, p->textures[i], 0, 1, GPU_TEX_BIND_SINGLE,
                                   (p->depth_texture >> i) & 1u, 0, 0};
  d.uav_buffers.count = p->rw_count;
  for (u32 i = 0; i < p->rw_count; i++) d.uav_buffers.items[i] = {GPU_STAGE_COMPUTE, p->rw[i], 0, 4, 0};
  d.srv_buffers.count = p->ro_count;
  for (u32 i = 0; i < p->ro_count; i++) d.srv_buffers.items[i] = {GPU_STAGE_COMPUTE, p->ro[i], 1, 4, 0};
  if (p->sampler) {
    d.sampler_bindings.count = 1;
    d.sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  }
  d.thread_group_x = d.thread_group_y = p->group;
  d.thread_group_z = 1;
  return post_make_layered_pipeline(&d, t->layers >= 2, "taau");
}

// A full-screen graphics program with `outputs` colour targets, `textures` sampled textures from
// binding 1 (binding 0 is the "_Exposure" buffer, with `recon` also "_ReconDepth") and a linear
// sampler after them.
static GpuPipeline make_draw(const Taau* t, const char* name, const char* fragment, u32 block, const u32* formats,
                             u32 outputs, const u8* textures, u32 texture_count, b32 recon) {
  // With layers, the multiview twin: each view draws its own layer of the layered inputs.
  char twin_name[64];
  // Replaces ".frag" with "_multiview.frag", so "taau.frag" looks up "taau_multiview.frag".
  // `sizeof suffix` counts the terminating zero, which the second copy also writes, leaving room
  // for a base name of up to 48 characters.
  static const char suffix[] = "_multiview.frag";
  size_t n = strlen(fragment) - 5;  // without ".frag"
  QN_ASSERT_MSG(n + sizeof suffix <= sizeof twin_name, "taau: the program name % is too long", fragment);
  memcpy(twin_name, fragment, n);
  memcpy(twin_name + n, suffix, sizeof suffix);
  const GpuShaderBlob* twin = gpu_shader_blob(twin_name);
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_blit.vert");
  const GpuShaderBlob* fs = gpu_shader_blob(fragment);
  if (!vs || !fs) {
    QN_LOG_ERROR(RLOG, "taau: % is missing from this build", fragment);
    return GpuPipeline{};
  }
  GpuPipelineDesc d = {};
  d.name = name;
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = fs->code, d.fs_code_len = fs->size;
  if (twin) d.multiview_fs_code = twin->code, d.multiview_fs_code_len = twin->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, block, 0, 0, fnv1a32("_Params")};
  // With `recon` the reconstructed depth takes slot 0 and the exposure moves to slot 1; otherwise
  // the exposure has slot 0. taau_record fills `storage_buffers` in the same order.
  u32 b = 0;
  if (recon) d.srv_buffers.items[b++] = {GPU_STAGE_FRAGMENT, 0, 1, 4, fnv1a32("_ReconDepth")};
  d.srv_buffers.items[b] = {GPU_STAGE_FRAGMENT, recon ? 1u : 0u, 1, 4, fnv1a32("_Exposure")};
  d.srv_buffers.count = b + 1;
  d.texture_bindings.count = texture_count;
  u32 last = 0;
  for (u32 i = 0; i < texture_count; i++) {
    d.texture_bindings.items[i] = {GPU_STAGE_FRAGMENT, textures[i], 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
    if (textures[i] > last) last = textures[i];
  }
  d.sampler_bindings.count = 1;
  // The sampler sits just past the highest texture binding: 10 for the desktop resolve, 9 for the
  // mobile resolve and 7 for the mobile depth clip.
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, last + 1, 0, 0};
  renderer_fullscreen_pass_desc(&d, formats[0], 0);
  // The helper above was given just the first format, so the attachment count and the full format
  // list are set after it.
  d.color_attachment_count = outputs;
  memcpy(d.color_formats, formats, outputs * sizeof(u32));
  if (!gpu_pipeline_desc_set_view_count(&d, t->layers)) {
    QN_LOG_ERROR(RLOG, "taau: % has no multiview twin", name);
    return GpuPipeline{};
  }
  return gpu_make_pipeline(&d);
}

// Attachment formats shared by the resolve pipeline and its targets, so the two cannot drift
// apart. Attachment 0 is the image handed to the caller; 1 and 2 are read back next frame as
// history.
static const u32 kDesktopResolve[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RGBA16F,
                                       GPU_TEXTURE_FORMAT_RGBA8};
static const u32 kMobileResolve[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_R8};
static const u32 kMobileClip[2] = {GPU_TEXTURE_FORMAT_RGBA16F, GPU_TEXTURE_FORMAT_RGBA8};

static void make_pipelines(Taau* t) {
  if (!gpu_has_device()) return;
  for (u32 i = 0; i < 7; i++) {
    // The mobile variant has no use for these two: its depth clip is a full-screen draw, and it
    // takes the reactive mask from the inputs instead of generating one.
    if (t->mobile && (i == P_TCR || i == P_DEPTHCLIP)) continue;
    *program_slot(t, i) = make_program(t, &kPrograms[i]);
  }
  if (t->mobile) {
    static const u8 clip_textures[6] = {1, 2, 3, 4, 5, 6};
    static const u8 resolve_textures[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    t->depthclip_mobile =
        make_draw(t, "taau_depthclip_mobile", "taau_depthclip_mobile.frag", 64, kMobileClip, 2, clip_textures, 6, 1);
    t->resolve_mobile = make_draw(t, "taau_mobile", "taau_mobile.frag", 32, kMobileResolve, 3, resolve_textures, 8, 0);
  } else {
    static const u8 resolve_textures[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    t->resolve = make_draw(t, "taau", "taau.frag", 32, kDesktopResolve, 3, resolve_textures, 9, 0);
  }
}

// Covers both variants, because slots the active one never filled have gen 0 and are skipped.
// Clearing the handles also makes a repeated call harmless.
static void destroy_pipelines(Taau* t) {
  for (u32 i = 0; i < 7; i++) {
    GpuComputePipeline* p = program_slot(t, i);
    if (p->gen) gpu_destroy_compute_pipeline(*p);
    *p = GpuComputePipeline{};
  }
  GpuPipeline* draws[3] = {&t->resolve, &t->depthclip_mobile, &t->resolve_mobile};
  for (GpuPipeline* p : draws) {
    if (p->gen) gpu_destroy_pipeline(*p);
    *p = GpuPipeline{};
  }
}

// ---- resources ----------------------------------------------------------------------------------

static GpuTexture storage(const Taau* t, u32 format, u32 w, u32 h, u32 mips) {
  GpuStorageTextureDesc d = {};
  d.kind = t->layers >= 2 ? 1 : 0;
  d.format = format;
  d.width = w;
  d.height = h;
  d.depth = 0;
  d.layers = t->layers >= 2 ? t->layers : 1;
  d.mip_count = mips;
  return gpu_make_storage_texture(&d);
}

static GpuRenderTarget target(const Taau* t, const char* name, u32 w, u32 h, const u32* formats, u32 count) {
  GpuRenderTargetDesc d = {};
  d.name = name;
  d.width = w;
  d.height = h;
  d.color_count = count;
  memcpy(d.color_formats, formats, count * sizeof(u32));
  d.sample_count = 1;
  d.mip_levels = 1;
  d.needs_depth = 1;
  d.view_count = t->layers;
  return gpu_make_render_target(&d);
}

// Depends on the sizes, `layers` and `mobile`, so all of them must be set first. Resources that
// carry data to the next frame come in pairs, one written while the other is read; the rest are
// rebuilt within the frame.
static void make_resources(Taau* t) {
  // Set before the device check, so that taau_fill_blocks has a valid mip count even without a
  // device.
  t->luma_mip_count = taau_luma_mip_count(t->render_width, t->render_height);
  if (!gpu_has_device()) return;
  const u32 w = t->render_width, h = t->render_height, W = t->output_width, H = t->output_height;
  const u32 L = t->layers >= 2 ? t->layers : 1;
  // One 4-byte value per render pixel and layer: 1280x720 with one layer takes 3,686,400 bytes.
  t->recon_depth = post_storage_buffer("taau recon-prev-depth", w * h * L * 4, 4, 0);
  t->dilated[0] = storage(t, GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1);
  t->dilated[1] = storage(t, GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1);
  t->luma_mip = storage(t, GPU_TEXTURE_FORMAT_R32F, w, h, t->luma_mip_count);
  // Eight bytes, two 4-byte values, per layer. The contents carry over between frames, and the
  // reset flag in the exposure block marks a frame without history.
  t->exposure_buffer = post_storage_buffer("taau exposure", L * 8, 4, 0);
  t->new_locks = storage(t, GPU_TEXTURE_FORMAT_R32F, w, h, 1);
  if (t->mobile) {
    for (u32 i = 0; i < 2; i++) {
      t->depthclip_targets[i] = target(t, "taau mobile depthclip", w, h, kMobileClip, 2);
      t->resolve_targets_mobile[i] = target(t, "taau mobile resolve mrt", W, H, kMobileResolve, 3);
    }
    return;
  }
  t->dilated_reactive = storage(t, GPU_TEXTURE_FORMAT_RGBA8, w, h, 1);
  t->gen_reactive = storage(t, GPU_TEXTURE_FORMAT_RGBA8, w, h, 1);
  for (u32 i = 0; i < 2; i++) {
    t->prev_pre_alpha[i] = storage(t, GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1);
    t->prev_post_alpha[i] = storage(t, GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1);
    t->accumulation[i] = storage(t, GPU_TEXTURE_FORMAT_R32F, w, h, 1);
    t->resolve_targets[i] = target(t, "taau resolve mrt", W, H, kDesktopResolve, 3);
  }
  t->prepared = storage(t, GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1);
}

// Lists the resources of both variants and skips empty handles, so it works whichever one was
// built. A resource added to make_resources has to be added here too, or it leaks on resize.
static void destroy_resources(Taau* t) {
  GpuTexture* textures[] = {&t->dilated[0],         &t->dilated[1],          &t->luma_mip,          &t->new_locks,
                            &t->dilated_reactive,   &t->gen_reactive,        &t->prev_pre_alpha[0], &t->prev_pre_alpha[1],
                            &t->prev_post_alpha[0], &t->prev_post_alpha[1], &t->accumulation[0],   &t->accumulation[1],
                            &t->prepared};
  for (GpuTexture* x : textures) {
    if (x->gen) gpu_destroy_texture(*x);
    *x = GpuTexture{};
  }
  GpuBuffer* buffers[] = {&t->recon_depth, &t->exposure_buffer};
  for (GpuBuffer* b : buffers) {
    if (b->gen) gpu_destroy_buffer(*b);
    *b = GpuBuffer{};
  }
  GpuRenderTarget* targets[] = {&t->depthclip_targets[0], &t->depthclip_targets[1], &t->resolve_targets_mobile[0],
                                &t->resolve_targets_mobile[1], &t->resolve_targets[0], &t->resolve_targets[1]};
  for (GpuRenderTarget* x : targets) {
    if (x->gen) gpu_destroy_render_target(*x);
    *x = GpuRenderTarget{};
  }
}

// ---- backends -----------------------------------------------------------------------------------

static b32 make_hardware(Taau* t) {
  t->upscaler = temporal_make_hardware(t->render_width, t->render_height, t->output_width, t->output_height,
                                       t->hardware_depth_alt);
  return t->upscaler.gen != 0;
}

// Settles the variant before creating anything, because resources and pipelines both branch on
// `mobile`. A request for desktop takes precedence over one for mobile, but without filtering of
// 32-bit float textures the mobile variant runs in either case.
static void build_software(Taau* t) {
  b32 f = gpu_supports_float32_filtering();
  if (t->force_desktop) {
    t->mobile = !f;
    if (!f)
      QN_LOG_ERROR(RLOG,
                   "taau: the desktop variant samples R32F filtered, which this device cannot "
                   "(gpu_supports_float32_filtering); the mobile variant runs");
  } else {
    t->mobile = t->force_mobile || !f;
  }
  make_resources(t);
  make_pipelines(t);
}

// Unlike taa_init, this reads `desc` without a null check, so a description is required.
void taau_init(Taau* t, const TaauDesc* desc) {
  *t = Taau{};
  t->render_width = desc->render_width;
  t->render_height = desc->render_height;
  t->output_width = desc->output_width;
  t->output_height = desc->output_height;
  // A count of 0 or 1 is stored as 0, so later code tests `layers >= 2` for stereo.
  t->layers = desc->stereo_layer_count >= 2 ? desc->stereo_layer_count : 0;
  t->render_scale = desc->render_scale > 0 && desc->render_scale <= 1 ? desc->render_scale : 1.0f;
  t->jitter_phases = taau_jitter_phases(t->render_scale);
  t->sharpness = desc->sharpness > 0 ? desc->sharpness : 0.5f;
  t->hardware_depth_alt = desc->hardware_depth_alt;
  t->software_only = desc->software_only;
  t->force_mobile = desc->force_mobile;
  t->force_desktop = desc->force_desktop;
  QN_ASSERT_MSG(desc->stereo_layer_count <= 2, "taau_init: more views than the mobile depth-clip's per-view params hold");
  // Records that hardware creation was attempted, so the log can tell a failed creation from an
  // unsupported device.
  b32 tried = 0;
  if (!t->software_only && t->layers <= 1 && gpu_temporal_upscaler_available()) {
    tried = 1;
    if (make_hardware(t)) {
      t->hardware = 1;
      QN_LOG_INFO(RLOG, "taau: hardware upscaler %x% -> %x%, input range %x%..%x%", t->render_width, t->render_height,
                  t->output_width, t->output_height, t->min_width, t->min_height, t->max_width, t->max_height);
      return;
    }
  }
  build_software(t);
  QN_LOG_INFO(RLOG, "taau: software % upscaler %x% -> %x% (hardware %)", t->mobile ? "mobile" : "desktop",
              t->render_width, t->render_height, t->output_width, t->output_height,
              t->software_only ? "not requested" : tried ? "creation failed" : "unsupported");
}

// Uses the current frame number, which taau_record advances when it resolves. When that call
// returns early because programs are still compiling, the next frame gets the same offset again.
void taau_jitter(Taau* t, f32 projection[16], f32 out[2]) {
  temporal_jitter(t->frame, t->jitter_phases, t->render_width, t->render_height, projection, t->jitter);
  out[0] = t->jitter[0];
  out[1] = t->jitter[1];
}

static void destroy_software(Taau* t) {
  destroy_resources(t);
  destroy_pipelines(t);
}

// Takes render width and height, then output width and height. An unchanged size returns at once
// and keeps the history; a real change recomputes the phase count from the new scale and drops the
// history.
void taau_resize(Taau* t, u32 a, u32 b, u32 c, u32 d) {
  if (a == t->render_width && b == t->render_height && c == t->output_width && d == t->output_height) return;
  t->render_scale = c ? (f32)a / (f32)c : 1.0f;
  t->jitter_phases = taau_jitter_phases(t->render_scale);
  t->history_valid = 0;
  if (t->hardware) {
    gpu_destroy_temporal_upscaler(t->upscaler);
    // The sizes are stored before make_hardware, which reads them from `t`.
    t->render_width = a, t->render_height = b, t->output_width = c, t->output_height = d;
    if (!make_hardware(t)) {
      // If the upscaler cannot be made at the new size, the software variant is built in its
      // place, so the object still has a backend.
      t->hardware = 0;
      build_software(t);
      QN_LOG_WARN(RLOG, "taau: hardware upscaler creation failed %x% -> %x%, software % upscaler instead", a, b, c, d,
                  t->mobile ? "mobile" : "desktop");
    }
    return;
  }
  if (!t->software_only && gpu_temporal_upscaler_available()) {
    t->render_width = a, t->render_height = b, t->output_width = c, t->output_height = d;
    if (make_hardware(t)) {
      // The software resources are released once the hardware upscaler exists; if creation fails,
      // they are still there for the path below.
      destroy_software(t);
      t->hardware = 1;
      QN_LOG_INFO(RLOG, "taau: hardware upscaler %x% -> %x%", a, b, c, d);
      return;
    }
  }
  // Size-dependent resources are rebuilt, while the pipelines stay, since formats, layers and
  // variant are unchanged. The old ones go first because make_resources overwrites the handles.
  destroy_resources(t);
  t->render_width = a, t->render_height = b, t->output_width = c, t->output_height = d;
  make_resources(t);
}

// Returns 1 when the hardware backend is in use, including when it already was. On failure the
// software state and its history are left as they were; on success the history restarts, because
// the upscaler has none of the earlier frames.
b32 taau_promote_to_hardware(Taau* t) {
  if (t->hardware) return 1;
  if (!gpu_temporal_upscaler_available() || !make_hardware(t)) return 0;
  destroy_software(t);
  t->mobile = 0;
  t->hardware = 1;
  t->history_valid = 0;
  return 1;
}

void taau_destroy(Taau* t) {
  if (t->hardware) {
    gpu_destroy_temporal_upscaler(t->upscaler);
    t->upscaler = GpuTemporalUpscaler{};
    t->hardware = 0;
    return;
  }
  destroy_software(t);
  t->mobile = 0;
}

// ---- the frame ----------------------------------------------------------------------------------

static void put_u32(u8* p, u32 o, u32 v) { memcpy(p + o, &v, 4); }
static void put_f32(u8* p, u32 o, f32 v) { memcpy(p + o, &v, 4); }

// Fills the blocks of all passes for layer `l` from the present state, without changing `t`. The
// blocks are zeroed first, so the offsets not written below reach the shaders as 0.
void taau_fill_blocks(const Taau* t, const TaauInputs* in, u32 l, TaauBlocks* o) {
  *o = TaauBlocks{};
  const u32 w = t->render_width, h = t->render_height;
  const f32 W = (f32)t->output_width, H = (f32)t->output_height;
  const f32 reset = t->history_valid ? 0.0f : 1.0f;
  put_u32(o->scatter, 0, w), put_u32(o->scatter, 4, h), put_f32(o->scatter, 8, W), put_f32(o->scatter, 12, H);
  put_u32(o->scatter, 16, l);
  const f32 reactive[4] = {0.05f, 1.0f, 1.0f, 0.9f};
  memcpy(o->reactive, reactive, 16);
  put_u32(o->reactive, 16, l);
  put_u32(o->pyramid, 0, l);
  put_f32(o->exposure, 0, in->dt_ms), put_f32(o->exposure, 4, reset);
  // Index of the last, 1x1 level of the luminance pyramid: 11 levels give 10.
  put_f32(o->exposure, 8, (f32)(t->luma_mip_count - 1)), put_u32(o->exposure, 12, l);
  const TaauView& v = in->views[l < 4 ? l : 0];
  put_u32(o->depthclip, 0, w), put_u32(o->depthclip, 4, h);
  put_f32(o->depthclip, 8, v.near_plane), put_f32(o->depthclip, 12, v.far_plane);
  // Length of the view ray through the frustum's corner at depth 1. With tan_x = 1 and tan_y = 0.5
  // it is sqrt(2.25) = 1.5, the factor from depth to distance at that corner.
  put_f32(o->depthclip, 16, sqrtf(1.0f + v.tan_x * v.tan_x + v.tan_y * v.tan_y));
  put_f32(o->depthclip, 20, W), put_f32(o->depthclip, 24, H), put_f32(o->depthclip, 28, reset);
  put_u32(o->depthclip, 32, l);
  u32 L = t->layers >= 2 ? t->layers : 1;
  // Each view takes 16 bytes and the shared values start at offset 32, so just two views fit; this
  // is the limit asserted in taau_init. With one view the second row stays 0.
  for (u32 i = 0; i < 2 && i < L; i++) {
    const TaauView& e = in->views[i];
    put_f32(o->depthclip_mobile, 16 * i, e.near_plane), put_f32(o->depthclip_mobile, 16 * i + 4, e.far_plane);
    put_f32(o->depthclip_mobile, 16 * i + 8, sqrtf(1.0f + e.tan_x * e.tan_x + e.tan_y * e.tan_y));
  }
  put_u32(o->depthclip_mobile, 32, w), put_u32(o->depthclip_mobile, 36, h);
  put_f32(o->depthclip_mobile, 40, W), put_f32(o->depthclip_mobile, 44, H), put_f32(o->depthclip_mobile, 48, reset);
  put_u32(o->lock, 0, w), put_u32(o->lock, 4, h), put_u32(o->lock, 8, l);
  // The accumulate block does not depend on `l`, so the resolve can use whichever layer was filled
  // last. The vertical jitter is stored with its sign flipped.
  put_f32(o->accumulate, 0, reset), put_f32(o->accumulate, 4, t->jitter[0]), put_f32(o->accumulate, 8, -t->jitter[1]);
  put_f32(o->accumulate, 12, (f32)t->jitter_phases), put_f32(o->accumulate, 20, t->exposure_ratio);
  put_u32(o->accumulate, 24, t->frame % t->jitter_phases);
}

// One compute dispatch: images, textures, buffers, the block and the grid.
struct TaauPass {
  GpuComputeBindings b;
  // Value-initialises the bindings, so the counts start at 0. Each appending call takes the next
  // slot and returns the pass, which makes the order of the chained calls the slot order.
  TaauPass() : b() {}
  TaauPass& image(GpuTexture x, u32 mip = 0) {
    b.storage_images[b.storage_image_count++] = GpuStorageImageBinding{x, mip};
    return *this;
  }
  TaauPass& texture(GpuTexture x) {
    b.textures[b.texture_count++] = x;
    return *this;
  }
  TaauPass& rw(GpuBuffer x) {
    b.uav_buffers[b.uav_buffer_count++] = x;
    return *this;
  }
  TaauPass& read(GpuBuffer x) {
    b.srv_buffers[b.srv_buffer_count++] = x;
    return *this;
  }
  // The group counts are passed in already divided, see groups(); the depth is always 1, as a
  // layer is chosen by the index in the block rather than by the grid.
  void run(GpuComputePipeline p, const void* block, u32 size, u32 gx, u32 gy) {
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, block, size);
    gpu_dispatch(gx, gy, 1);
  }
};

// The handle check lets this serve targets with fewer than three colour attachments.
static void read_targets(GpuRenderTarget x) {
  for (u32 i = 0; i < 3; i++) {
    GpuTexture c = gpu_get_render_target_texture(x, i);
    if (c.gen) gpu_texture_barrier(c, GPU_STATE_SHADER_READ);
  }
}

// An empty pass whose load flags are left at 0, so beginning it clears the attachments.
static void clear_target(GpuRenderTarget x) {
  GpuPassDesc pd = {};
  pd.render_target = x;
  gpu_begin_pass(&pd);
  gpu_end_pass();
}

// Builds the pyramid for one layer and then the exposure from it. It fills its own blocks, so it
// needs no earlier taau_fill_blocks call.
void taau_luma_pyramid(Taau* t, const TaauInputs* in, u32 l) {
  TaauBlocks k;
  taau_fill_blocks(t, in, l, &k);
  const u32 w = t->render_width, h = t->render_height;
  TaauPass().image(t->luma_mip, 0).texture(in->color).run(t->lumapyramid, k.pyramid, 16, groups(w), groups(h));
  // Covers just the level that was written, because the next dispatch reads this level while
  // writing another one of the same texture.
  gpu_texture_barrier_range(t->luma_mip, 0, 1, GPU_STATE_SHADER_READ);
  for (u32 m = 1; m < t->luma_mip_count; m++) {
    const u32 block[4] = {m - 1, l, 0, 0};
    // A side that shifts down to 0 is held at 1: for 1280x720, level 10 is 1 by 0 before the clamp
    // and 1 by 1 after it.
    u32 mw = w >> m ? w >> m : 1, mh = h >> m ? h >> m : 1;
    TaauPass().image(t->luma_mip, m).image(t->luma_mip, m - 1).run(t->lumadownsample, block, 16, groups(mw), groups(mh));
    gpu_texture_barrier_range(t->luma_mip, m, 1, GPU_STATE_SHADER_READ);
  }
  gpu_buffer_barrier(t->exposure_buffer, GPU_STATE_STORAGE);
  // One single-thread group reads the finished pyramid and writes the layer's exposure. The buffer
  // is put in the storage state before and made readable after, for the depth clip and the
  // resolve.
  TaauPass().rw(t->exposure_buffer).texture(t->luma_mip).run(t->exposure, k.exposure, 16, 1, 1);
  gpu_buffer_barrier(t->exposure_buffer, GPU_STATE_SHADER_READ);
}

// Last frame's depth seen from this frame and the dilated motion. The reconstruction buffer comes
// back to the far value at the end of every frame (the lock pass clears what it read), so the
// scatter finds it cleared, in the storage state.
static void scatter(Taau* t, const TaauInputs* in, const TaauBlocks* k, u32 d) {
  gpu_buffer_barrier(t->recon_depth, GPU_STATE_STORAGE);
  TaauPass().rw(t->recon_depth).image(t->dilated[d]).texture(in->depth_alt).texture(in->velocity)
      .run(t->scatter, k->scatter, 32, groups(t->render_width), groups(t->render_height));
  gpu_buffer_barrier(t->recon_depth, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(t->dilated[d], GPU_STATE_SHADER_READ);
}

// Must follow the depth clip, which supplies `prepared` and still needs the reconstructed depth
// that this pass resets for the next frame's scatter.
static void lock(Taau* t, const TaauBlocks* k, GpuTexture prepared) {
  gpu_buffer_barrier(t->recon_depth, GPU_STATE_STORAGE);
  TaauPass().rw(t->recon_depth).image(t->new_locks).texture(prepared)
      .run(t->lock, k->lock, 16, groups(t->render_width), groups(t->render_height));
  gpu_buffer_barrier(t->recon_depth, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(t->new_locks, GPU_STATE_SHADER_READ);
}

// All programs of the active variant must exist and have finished compiling before a frame may
// start, since a half-run frame would leave the histories out of step.
static b32 ready(const Taau* t) {
  for (u32 i = 0; i < 7; i++) {
    GpuComputePipeline p = *program_slot((Taau*)t, i);
    if (t->mobile && (i == P_TCR || i == P_DEPTHCLIP)) continue;
    if (!p.gen || gpu_compute_pipeline_status(p) != 1) return 0;
  }
  // The desktop variant has one draw, so both entries name it; the mobile variant has two.
  GpuPipeline draws[2] = {t->mobile ? t->depthclip_mobile : t->resolve, t->mobile ? t->resolve_mobile : t->resolve};
  for (GpuPipeline p : draws)
    if (!p.gen || gpu_pipeline_status(p) != 1) return 0;
  return 1;
}

// Long: one frame of the software upscaler, its passes in GPU order, each reading what the last wrote.
GpuTexture taau_record(Taau* t, const TaauInputs* in) {
  // A zero, negative or NaN exposure fails the comparison and counts as 1, so the ratio below
  // never divides by a bad value.
  f32 e = in->exposure > 0 ? in->exposure : 1.0f;
  t->exposure_ratio = t->history_valid && t->last_exposure > 0 ? e / t->last_exposure : 1.0f;
  t->last_exposure = e;
  if (t->hardware) {
    const GpuTexture textures[3] = {in->color, t->hardware_depth_alt ? in->depth_alt : in->depth, in->velocity};
    return temporal_hardware_resolve(t->upscaler, textures, t->jitter, e, &t->history_valid, &t->reference_exposure,
                                     &t->frame);
  }
  // An empty texture tells the caller there is no result yet. The frame number, ping-pong indices
  // and history flag stay as they are, so the next call tries the same frame again.
  if (!ready(t)) return GpuTexture{};
  // `r` and `d` pick the half of each pair written this frame; `^ 1` picks what the previous frame
  // wrote. Both flip at the end, after the last read.
  const u32 r = t->resolve_index, d = t->dilated_index, L = t->layers >= 2 ? t->layers : 1;
  const u32 w = t->render_width, h = t->render_height;
  TaauBlocks k;
  GpuRenderTarget out;
  if (!t->mobile) {
    if (!t->history_valid) clear_target(t->resolve_targets[r ^ 1]);
    // The compute passes run layer by layer, and each fill puts the layer index into the blocks.
    // Intermediate textures are layered too, so one layer's results stay valid while the next is
    // processed.
    for (u32 l = 0; l < L; l++) {
      taau_fill_blocks(t, in, l, &k);
      scatter(t, in, &k, d);
      TaauPass().image(t->gen_reactive).image(t->prev_pre_alpha[r]).image(t->prev_post_alpha[r]).texture(in->opaque)
          .texture(in->color).texture(in->velocity).texture(t->prev_pre_alpha[r ^ 1]).texture(t->prev_post_alpha[r ^ 1])
          .run(t->tcr_autogen, k.reactive, 32, groups(w), groups(h));
      GpuTexture written[3] = {t->gen_reactive, t->prev_pre_alpha[r], t->prev_post_alpha[r]};
      for (GpuTexture x : written) gpu_texture_barrier(x, GPU_STATE_SHADER_READ);
      taau_luma_pyramid(t, in, l);
      TaauPass().read(t->recon_depth).read(t->exposure_buffer).image(t->prepared).image(t->dilated_reactive)
          .image(t->accumulation[r]).texture(in->color).texture(t->dilated[d]).texture(in->velocity)
          .texture(t->gen_reactive).texture(t->dilated[d ^ 1]).texture(t->accumulation[r ^ 1])
          .run(t->depthclip, k.depthclip, 48, groups(w), groups(h));
      GpuTexture clipped[3] = {t->prepared, t->accumulation[r], t->dilated_reactive};
      for (GpuTexture x : clipped) gpu_texture_barrier(x, GPU_STATE_SHADER_READ);
      // Runs inside the loop here because the depth clip is also dispatched per layer and has
      // finished reading this layer's depth.
      lock(t, &k, t->prepared);
    }
    GpuRenderTarget prev = t->resolve_targets[r ^ 1];
    out = t->resolve_targets[r];
    // Makes the previous attachments readable, which matters in particular right after
    // clear_target has rendered to them.
    read_targets(prev);
    GpuPassDesc pd = {};
    pd.render_target = out;
    // The accumulate draw writes every pixel of all three attachments and tests no depth: a clear
    // first would only be overwritten.
    pd.load_color = 1;
    pd.load_depth = 1;
    gpu_begin_pass(&pd);
    gpu_apply_pipeline(t->resolve);
    gpu_apply_uniforms_data(0, k.accumulate, 32);
    GpuBindings b = {};
    b.storage_buffer_count = 1;
    b.storage_buffers[0] = t->exposure_buffer;
    // The order fixes the bindings 1 to 9 given in make_pipelines: entry i is what the shader sees
    // at binding i + 1.
    const GpuTexture textures[9] = {t->prepared,
                                    gpu_get_render_target_texture(prev, 0),
                                    t->dilated[d],
                                    t->dilated_reactive,
                                    gpu_get_render_target_texture(prev, 1),
                                    t->new_locks,
                                    t->luma_mip,
                                    gpu_get_render_target_texture(prev, 2),
                                    t->accumulation[r]};
    b.texture_count = 9;
    memcpy(b.textures, textures, sizeof textures);
    gpu_apply_bindings(&b);
    gpu_draw(3, 1);
    gpu_end_pass();
  } else {
    if (!t->history_valid) {
      clear_target(t->resolve_targets_mobile[r ^ 1]);
      clear_target(t->depthclip_targets[r ^ 1]);
    }
    // Just the scatter and the pyramid run per layer here. The depth clip that follows is one
    // multiview draw over all layers, so it needs every layer's depth and exposure ready first.
    for (u32 l = 0; l < L; l++) {
      taau_fill_blocks(t, in, l, &k);
      scatter(t, in, &k, d);
      taau_luma_pyramid(t, in, l);
    }
    GpuTexture prev_reactive = gpu_get_render_target_texture(t->depthclip_targets[r ^ 1], 1);
    const GpuTexture reads[5] = {in->color, in->velocity, in->reactive, prev_reactive, t->dilated[d ^ 1]};
    for (GpuTexture x : reads) gpu_texture_barrier(x, GPU_STATE_SHADER_READ);
    GpuPassDesc pd = {};
    pd.render_target = t->depthclip_targets[r];
    // Both draws below write every pixel of their targets and test no depth: nothing to clear.
    pd.load_color = 1;
    pd.load_depth = 1;
    gpu_begin_pass(&pd);
    gpu_apply_pipeline(t->depthclip_mobile);
    gpu_apply_uniforms_data(0, k.depthclip_mobile, 64);
    GpuBindings b = {};
    b.storage_buffer_count = 2;
    b.storage_buffers[0] = t->recon_depth;
    b.storage_buffers[1] = t->exposure_buffer;
    const GpuTexture clip_textures[6] = {in->color, t->dilated[d], in->velocity, in->reactive, t->dilated[d ^ 1],
                                         prev_reactive};
    b.texture_count = 6;
    memcpy(b.textures, clip_textures, sizeof clip_textures);
    gpu_apply_bindings(&b);
    gpu_draw(3, 1);
    gpu_end_pass();
    GpuTexture prepared = gpu_get_render_target_texture(t->depthclip_targets[r], 0);
    GpuTexture dilated_reactive = gpu_get_render_target_texture(t->depthclip_targets[r], 1);
    gpu_texture_barrier(prepared, GPU_STATE_SHADER_READ);
    gpu_texture_barrier(dilated_reactive, GPU_STATE_SHADER_READ);
    // A second loop, because the draw above read the reconstructed depth of all layers. Locking
    // inside the first loop would have reset that depth before the draw could use it.
    for (u32 l = 0; l < L; l++) {
      taau_fill_blocks(t, in, l, &k);
      lock(t, &k, prepared);
    }
    GpuRenderTarget prev = t->resolve_targets_mobile[r ^ 1];
    out = t->resolve_targets_mobile[r];
    read_targets(prev);
    // `pd` is reused with its load flags, so the resolve target is not cleared either.
    pd.render_target = out;
    gpu_begin_pass(&pd);
    gpu_apply_pipeline(t->resolve_mobile);
    gpu_apply_uniforms_data(0, k.accumulate, 32);
    // Emptied first, as it still holds the depth clip's two buffers and six textures; the resolve
    // expects the exposure alone in buffer slot 0.
    b = GpuBindings{};
    b.storage_buffer_count = 1;
    b.storage_buffers[0] = t->exposure_buffer;
    const GpuTexture textures[8] = {prepared,
                                    gpu_get_render_target_texture(prev, 0),
                                    t->dilated[d],
                                    dilated_reactive,
                                    gpu_get_render_target_texture(prev, 1),
                                    gpu_get_render_target_texture(prev, 2),
                                    t->new_locks,
                                    t->luma_mip};
    b.texture_count = 8;
    memcpy(b.textures, textures, sizeof textures);
    gpu_apply_bindings(&b);
    gpu_draw(3, 1);
    gpu_end_pass();
  }
  // Leaves the attachments readable, both for the caller sampling the result and for the next
  // frame, where this target is the history.
  read_targets(out);
  t->frame++;
  // Flipped once the passes are recorded, so what was written now becomes the `^ 1` side next
  // frame. Flipping earlier would make the calls above swap source and destination.
  t->resolve_index ^= 1;
  t->dilated_index ^= 1;
  t->history_valid = 1;
  return gpu_get_render_target_texture(out, 0);
}
