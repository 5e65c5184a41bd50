// The splash: the mark as an R8 coverage texture with its mip chain, drawn by one triangle over a
// centred rectangle with premultiplied blending, on the swapchain without clearing.
#include <string.h>

#include "engine/gpu/splash.h"
#include "engine/xr/xr.h"
#include "lib/blob_asset.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// Shows the mark for a timed period and then fades it out, in the window or on an XR quad.
// splash_init checks the embedded blob and starts the state; the first splash_frame creates the
// texture from it, and a pipeline is made when it is first needed. Each splash_frame advances the
// phase and alpha before drawing, and on finishing it frees the GPU objects and zeroes the state,
// so later calls return 0. splash_shutdown covers an end before that point.
struct SplashHeader {
  BlobAssetHeader header;
  u32 width;
  u32 height;
  u32 mip_count;
  BlobPtr coverage;
};
static_assert(sizeof(SplashHeader) == 88, "the splash blob header is 88 bytes");

b32 splash_enabled(u32 splash_stamp) { return splash_stamp == 2; }

// Sums a mip chain at one byte per texel, each side halving down to at least 1: 4 x 2 with 3
// levels is 8 + 2 + 1 = 11.
static u64 r8_bytes(u32 w, u32 h, u32 mips) {
  u64 total = 0;
  for (u32 l = 0; l < (mips ? mips : 1); l++) total += (u64)(w >> l ? w >> l : 1) * (h >> l ? h >> l : 1);
  return total;
}

// Copies out a full SplashHeader, so a non-null blob must have at least 88 readable bytes.
b32 splash_mark_is_valid(const void* blob) {
  if (!blob) return 0;
  SplashHeader h;
  memcpy(&h, blob, sizeof h);
  const u8 magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
  if (memcmp(h.header.magic, magic, 8) != 0) return 0;
  if (h.header.asset_type_hash != fnv1a32_bytes("SplashImageBlobAsset", 20)) return 0;
  if (h.coverage.type_size != 1 || h.coverage.typehash != fnv1a32_bytes("u8", 2)) return 0;
  if (h.width == 0 || h.height == 0) return 0;
  u32 largest = h.width > h.height ? h.width : h.height;
  // Counts levels until the longer side shifts to zero: 844 >> 9 is 1 and 844 >> 10 is 0, so 844 x
  // 789 needs 10.
  u32 chain = 1;
  while (chain < 32 && (largest >> chain)) chain++;
  if (h.mip_count != chain) return 0;
  // The offset counts from the coverage member itself at byte 68; 20 puts the texels at byte 88,
  // right after the header.
  return h.coverage.size == r8_bytes(h.width, h.height, h.mip_count) && h.coverage.offset == 20;
}

// Keeps the mark pointer without copying the data, so the blob must outlive the splash. An invalid
// mark still leaves the splash active, with its usual timing.
void splash_init(QnSplash* s, b32 enable, const void* mark) {
  memset(s, 0, sizeof *s);
  if (!enable) return;
  s->active = 1;
  s->alpha = 1;
  if (splash_mark_is_valid(mark)) {
    s->mark = (const u8*)mark;
  } else {
    QN_LOG_ERROR("engine",
                 "splash: the embedded mark (embed_ostrel_splash) is missing or stale; it shows without the mark. Rebuild "
                 "the engine: qnbuild cook, then build");
  }
}

// The target's shorter side times scale gives the height, unless the width would pass 90 % of the
// target's. On 1920 x 1080 at 0.28 the 844 x 789 mark is 302.4 high and about 323.5 wide; on the
// 1024 square panel at 0.9 the width limit applies, giving about 921.6 x 861.5.
SplashRect splash_mark_rect(u32 w, u32 h, u32 mw, u32 mh, f32 scale) {
  SplashRect r = {};
  if (!w || !h || !mw || !mh) return r;
  f32 qh = (f32)(w < h ? w : h) * scale;
  f32 qw = qh * (f32)mw / (f32)mh;
  if (qw > 0.9f * (f32)w) {
    qw = 0.9f * (f32)w;
    qh = 0.9f * (f32)w * (f32)mh / (f32)mw;
  }
  r.x = ((f32)w - qw) / 2;
  r.y = ((f32)h - qh) / 2;
  r.width = qw;
  r.height = qh;
  return r;
}

// The window's pipeline, or with panel set the XR panel's: one RGBA8 sRGB attachment, with the
// target's depth (a runtime quad's target has one, the simulator's has none).
static GpuPipeline make_pipeline(b32 panel, b32 panel_depth = 0) {
  const GpuShaderBlob* vs = gpu_shader_blob("splash.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("splash.frag");
  if (!vs || !fs) return GpuPipeline{};
  GpuPipelineDesc d = {};
  d.name = "splash";
  d.vs_code = vs->code;
  d.vs_code_len = vs->size;
  d.fs_code = fs->code;
  d.fs_code_len = fs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_VERTEX_FRAGMENT, 32, 0, 0, 0};
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 0, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  d.primitive = GPU_PRIMITIVE_TRIANGLES;
  d.cull_mode = GPU_CULL_NONE;
  d.blend = {1, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA,
             GPU_BLEND_OP_ADD};
  if (panel) {
    d.name = "splash panel";
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    d.no_depth = !panel_depth;
    d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
  }
  return gpu_make_pipeline(&d);
}

static void release(QnSplash* s) {
  if (s->window_pipeline.gen) gpu_destroy_pipeline(s->window_pipeline);
  if (s->panel_pipeline.gen) gpu_destroy_pipeline(s->panel_pipeline);
  if (s->texture.gen) gpu_destroy_texture(s->texture);
  s->window_pipeline = s->panel_pipeline = GpuPipeline{};
  s->texture = GpuTexture{};
}

static void draw_mark(QnSplash* s, GpuPipeline p, u32 w, u32 h, f32 scale) {
  u32 mw = 1, mh = 1;
  if (s->mark) {
    SplashHeader hd;
    memcpy(&hd, s->mark, sizeof hd);
    mw = hd.width;
    mh = hd.height;
  }
  SplashRect r = splash_mark_rect(w, h, mw, mh, scale);
  gpu_apply_pipeline(p);
  GpuBindings b = {};
  b.texture_count = 1;
  b.textures[0] = s->texture;
  if (!gpu_apply_bindings(&b)) return;
  // The rectangle goes to the shader as fractions of the target, so w and h must not be zero.
  // These 32 bytes must match the uniform block size in make_pipeline.
  f32 block[8] = {r.x / (f32)w, r.y / (f32)h, r.width / (f32)w, r.height / (f32)h, s->alpha, 0, 0, 0};
  gpu_apply_uniforms_data(0, block, sizeof block);
  gpu_draw(3, 1);
}

#define SPLASH_PANEL_PIXELS 1024

// In the headset the mark is a head-locked quad 1.5 m ahead, 1 m wide, drawn while a frame is open.
static void draw_panel(QnSplash* s, XrContext* xr) {
  if (!s->panel_quad && !s->quad_refused) {
    XrQuadDesc d = {SPLASH_PANEL_PIXELS, SPLASH_PANEL_PIXELS, 1, 0};
    i32 q = xr_quad_create(xr, &d);
    if (q < 0) {
      QN_LOG_ERROR("engine", "splash: the XR runtime refused the splash panel's quad layer");
      s->quad_refused = 1;
      return;
    }
    // Stored plus one, so that 0 in the zeroed state means no quad.
    s->panel_quad = (u32)q + 1;
  }
  if (!s->panel_quad || !xr_frame_begun(xr)) return;
  i32 q = (i32)s->panel_quad - 1;
  u64 target = xr_quad_acquire(xr, q);
  if (target && gpu_texture_is_ready(s->texture)) {
    GpuPassDesc p = {};
    p.render_target = GpuRenderTarget{(u32)target, (u32)(target >> 32)};
    // Built only now, because whether the target has depth is known once one has been acquired.
    if (!s->panel_pipeline.gen)
      s->panel_pipeline = make_pipeline(1, gpu_get_render_target_info(p.render_target).has_depth);
    gpu_begin_pass(&p);
    draw_mark(s, s->panel_pipeline, SPLASH_PANEL_PIXELS, SPLASH_PANEL_PIXELS, 0.9f);
    gpu_end_pass();
  }
  // Identity rotation as x, y, z, w, then the position; forward is negative z.
  const f32 pose[7] = {0, 0, 0, 1, 0, 0, -1.5f};
  const f32 size[2] = {1.0f, 1.0f};
  xr_quad_submit(xr, q, pose, size, 0);
}

b32 splash_frame(QnSplash* s, f32 dt, b32 loads_in_flight, XrContext* xr, u32 width, u32 height) {
  QN_ASSERT(is_main_thread());
  if (!s->active) return 0;
  if (dt < 0) dt = 0;
  // A long stall counts as 1/15 s at most, so the half-second fade takes at least 8 frames and one
  // slow frame can't skip it.
  if (dt > 1.0f / 15.0f) dt = 1.0f / 15.0f;
  if (s->phase == 0) {
    s->shown += dt;
    if (s->shown >= 2.0f && (!loads_in_flight || s->shown >= 30.0f)) {
      s->phase = 1;
      s->fade = 0;
    }
    s->alpha = 1;
  } else if (s->phase == 1) {
    s->fade += dt;
    // At 0.1 s into the fade alpha is 0.8. Reaching 0.5 s tears the splash down in this same call.
    if (s->fade >= 0.5f) s->phase = 2;
    else s->alpha = 1 - 2 * s->fade;
  }
  if (s->phase == 2) {
    QN_LOG_INFO("engine", "splash: done after % s", fa_f64(s->shown + s->fade, 2));
    if (xr && s->panel_quad) xr_quad_destroy(xr, (i32)s->panel_quad - 1);
    release(s);
    memset(s, 0, sizeof *s);
    return 0;
  }
  if (!s->texture.gen) {
    GpuTextureMipsDesc d = {};
    d.kind = 0;
    d.format = GPU_TEXTURE_FORMAT_R8;
    static const u8 zero = 0;
    if (s->mark) {
      SplashHeader hd;
      memcpy(&hd, s->mark, sizeof hd);
      d.width = hd.width;
      d.height = hd.height;
      d.mip_count = hd.mip_count;
      d.data = s->mark + 68 + hd.coverage.offset;
      d.data_size = hd.coverage.size;
      d.label = "splash mark";
    } else {
      d.width = d.height = d.mip_count = 1;
      d.data = &zero;
      d.data_size = 1;
      d.label = "splash mark (missing)";
    }
    s->texture = gpu_make_texture_mips(&d);
  }
  if (xr && xr_session_running(xr)) {
    draw_panel(s, xr);
    return 1;
  }
  // While the texture isn't ready or the window has no area nothing is drawn, but the clock keeps
  // running and 1 is returned.
  if (width && height && gpu_texture_is_ready(s->texture)) {
    if (!s->window_pipeline.gen) s->window_pipeline = make_pipeline(0);
    GpuPassDesc p = {};
    p.load_color = 1;
    p.load_depth = 1;
    gpu_begin_pass(&p);
    draw_mark(s, s->window_pipeline, width, height, 0.28f);
    gpu_end_pass();
  }
  return 1;
}

// May follow a finished splash: the zeroed state then has nothing left to destroy. GPU objects are
// released only while a device exists.
void splash_shutdown(QnSplash* s, XrContext* xr) {
  if (xr && s->panel_quad) xr_quad_destroy(xr, (i32)s->panel_quad - 1);
  s->panel_quad = 0;
  if (gpu_has_device()) release(s);
  s->active = 0;
}
