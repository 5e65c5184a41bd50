// Lens flare, the qn_lens_flare feature: sprite elements drawn along the line from the sun's screen
// position through the centre into a reduced-resolution target that the final pass adds. A small
// compute pass first measures how much of the sun scene depth hides and keeps it per source from
// frame to frame; the flare's vertex stage reads that.
#include <string.h>
#include <math.h>

#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/features/height_fog.h"
#include "engine/rendering/features/lens_flare_params.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/thread_context.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Each frame the record callback builds a sun source from the main light, dims it by the height
// fog and passes it to lens_flare_record. That function projects it, packs two uniform blocks on
// the CPU, dispatches the occlusion compute pass and then draws the elements as additive
// instances. LensFlare holds what lasts between frames: the pipelines, the target, the state
// buffer both passes share, and the last drawn frame's visibility, which determines the reset
// mask. renderer_lens_flare_add creates and registers it all; resizes and quality changes rescale
// the target and publish it again. The packed byte offsets have to match the shaders' blocks.
#define FLARE_LOG "features"

// element_count stays 0, so a feature added without params counts as inactive and draws nothing.
// The radius and fade values are the same numbers that radius(), fade_start() and fade_end() fall
// back to; change them together.
static LensFlareParams lens_flare_default_params() {
  LensFlareParams p = {};
  p.intensity = 1.0f;
  p.occlusion_radius = 0.018f;
  p.edge_fade_start = 1.1f;
  p.edge_fade_end = 1.8f;
  return p;
}

// Limits the element count alone, because it bounds reads of the fixed elements array; several
// other fields get their clamps or fallbacks where they are read. A count of 40 is logged and
// stored as 32.
void lens_flare_validate_params(LensFlareParams* out, const LensFlareParams* in) {
  *out = *in;
  if (out->element_count > LENS_FLARE_MAX_ELEMENTS) {
    QN_LOG_ERROR(FLARE_LOG, "lens flare: % elements, the limit is %", out->element_count, LENS_FLARE_MAX_ELEMENTS);
    out->element_count = LENS_FLARE_MAX_ELEMENTS;
  }
}

// Rounds down but never to 0, so a tiny view still gives a usable target size: 1080 / 4 is 270,
// while 1 / 2 becomes 1. A divisor of 0 counts as 1.
static u32 scaled(u32 size, u32 divisor) {
  u32 v = size / (divisor ? divisor : 1);
  return v ? v : 1;
}

// Size, divisor and sample count are stored even without a GPU device, where no GPU object is
// made. The divisor stored here has to equal the 2 passed to scaled() below, because
// lens_flare_set_scale resizes the target only when the divisor changes.
void lens_flare_init(LensFlare* lf, u32 width, u32 height) {
  lf->width = width;
  lf->height = height;
  lf->divisor = 2;
  lf->samples = 32;
  if (!gpu_has_device()) return;
  GpuRenderTargetDesc td = {};
  td.name = "lens flare";
  td.width = scaled(width, 2);
  td.height = scaled(height, 2);
  td.color_count = 1;
  td.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
  td.sample_count = 1;
  td.mip_levels = 1;
  lf->target = gpu_make_render_target(&td);
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_STORAGE;
  bd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  // One 48-byte record per source. The compute and vertex bindings below repeat the 48, and all of
  // them must agree.
  bd.size = 48 * LENS_FLARE_MAX_SOURCES;
  bd.stride = 48;
  bd.allow_readback = 1;
  bd.label = "lens flare state";
  lf->state = gpu_make_buffer(&bd);

  const GpuShaderBlob* cs = gpu_shader_blob("lens_flare_occlusion.comp");
  GpuComputePipelineDesc cd = {};
  if (cs) cd.cs_code = cs->code, cd.cs_code_len = cs->size;
  cd.uniform_blocks.count = 1;
  cd.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, 176, 0, 0, fnv1a32("_Params")};
  cd.uav_buffers.count = 1;
  cd.uav_buffers.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 48, fnv1a32("_LensFlareState")};
  cd.texture_bindings.count = 1;
  cd.texture_bindings.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 1, GPU_TEX_BIND_SINGLE, 1, 0, fnv1a32("depth")};
  cd.sampler_bindings.count = 1;
  cd.sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_NEAREST_CLAMP, 0, 0, 0};
  cd.thread_group_x = 8;
  cd.thread_group_y = cd.thread_group_z = 1;
  cd.compile_async = 1;
  cd.name = "lens_flare_occlusion";
  lf->occlusion = gpu_make_compute_pipeline(&cd);
  cd.name = "lens_flare_occlusion_r32f";
  // The second pipeline reuses the whole description with is_depth cleared, for depth that arrives
  // as an R32F copy. lens_flare_record picks between the two on every call.
  cd.texture_bindings.items[0].is_depth = 0;
  lf->occlusion_r32f = gpu_make_compute_pipeline(&cd);
  lf->required[0] = lf->occlusion;
  lf->required[1] = lf->occlusion_r32f;

  const GpuShaderBlob* vs = gpu_shader_blob("lens_flare.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("lens_flare.frag");
  // If either stage is absent, lf->flare is not created, and lens_flare_record returns 0 before it
  // issues any GPU work.
  if (!vs || !fs) return;
  GpuPipelineDesc d = {};
  d.name = "lens_flare";
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = fs->code, d.fs_code_len = fs->size;
  d.uniform_blocks.count = 1;
  // 2192 is the size of the byte block that lens_flare_flare_params fills; the two change
  // together.
  d.uniform_blocks.items[0] = {GPU_STAGE_VERTEX, 2192, 0, 0, fnv1a32("_Params")};
  d.srv_buffers.count = 1;
  d.srv_buffers.items[0] = {GPU_STAGE_VERTEX, 0, 1, 48, fnv1a32("_LensFlareState")};
  // One-plus-one blending sums overlapping elements, so their order in the list does not affect
  // the picture.
  d.blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_ADD};
  renderer_fullscreen_pass_desc(&d, GPU_TEXTURE_FORMAT_R11G11B10F, 1);
  d.compile_async = 1;
  lf->flare = gpu_make_pipeline(&d);
}

// The sample count is stored before the early return because it can change alone: going from 32 to
// 64 samples at divisor 2 needs no resize. A divisor of 0 keeps the current one, and 0 samples
// become 1.
void lens_flare_set_scale(LensFlare* lf, u32 divisor, u32 samples) {
  lf->samples = samples ? samples : 1;
  if (!divisor || divisor == lf->divisor) return;
  lf->divisor = divisor;
  if (lf->target.gen) gpu_resize_render_target(lf->target, scaled(lf->width, divisor), scaled(lf->height, divisor));
}

// The new size is remembered even when there is no target, so a later lens_flare_set_scale works
// from current dimensions.
void lens_flare_resize(LensFlare* lf, u32 width, u32 height) {
  if (width == lf->width && height == lf->height) return;
  lf->width = width;
  lf->height = height;
  if (lf->target.gen) gpu_resize_render_target(lf->target, scaled(width, lf->divisor), scaled(height, lf->divisor));
}

// Start and end fall back as a pair: if the end is not above the start, both defaults apply. That
// keeps end - start positive, which the division in lens_flare_project_sources relies on.
static f32 fade_start(const LensFlareParams* p) { return p->edge_fade_end > p->edge_fade_start ? p->edge_fade_start : 1.1f; }
static f32 fade_end(const LensFlareParams* p) { return p->edge_fade_end > p->edge_fade_start ? p->edge_fade_end : 1.8f; }
static f32 radius(const LensFlareParams* p) { return p->occlusion_radius > 0 ? p->occlusion_radius : 0.018f; }

// Turns sources into normalized screen positions and faded colours, dropping those that cannot
// contribute. The matrix is column-major. A source with w = 0 is a pure direction, so the
// translation column has no effect on it. The aspect must not be 0; lens_flare_record ensures that
// by treating an empty view dimension as 1.
void lens_flare_project_sources(const LensFlare* lf, const f32 m[16], f32 aspect, const LensFlareSource* sources,
                                u32 n, LensFlareProjection* out) {
  *out = LensFlareProjection{};
  const LensFlareParams* p = &lf->params;
  f32 start = fade_start(p), end = fade_end(p), r = radius(p);
  for (u32 s = 0; s < n && s < LENS_FLARE_MAX_SOURCES; s++) {
    const LensFlareSource* src = &sources[s];
    f32 c[4];
    for (u32 i = 0; i < 4; i++)
      c[i] = m[i] * src->direction[0] + m[4 + i] * src->direction[1] + m[8 + i] * src->direction[2] + m[12 + i] * src->w;
    // Behind the camera or on its plane the divide would mirror the point or blow up, so such a
    // source is skipped.
    if (c[3] <= 1e-6f) continue;
    f32 x = c[0] / c[3], y = c[1] / c[3];
    f32 edge = fmaxf(fabsf(x), fabsf(y));
    // Smoothstep over the larger of |x| and |y|. With the default 1.1 to 1.8, an edge of 1.45
    // gives f = 0.5 and fade = 0.25 * 2 = 0.5, so the flare keeps half its brightness; from 1.8
    // outwards the source is dropped.
    f32 f = fminf(fmaxf((edge - start) / (end - start), 0.0f), 1.0f);
    f32 fade = f * f * (3.0f - 2.0f * f);
    if (fade >= 1.0f) continue;
    // The test disc lies wholly off screen (its radius is in units of the screen height).
    b32 off = fabsf(x) - 2.0f * r / aspect >= 1.0f || fabsf(y) - 2.0f * r >= 1.0f;
    if (off && !p->allow_off_screen) continue;
    f32 v = 1.0f - fade;
    f32 col[3] = {src->color[0] * v, src->color[1] * v, src->color[2] * v};
    // A source whose colour ends up black, for example through zero light intensity, would cost a
    // dispatch and draws for nothing.
    if (!(col[0] > 0 || col[1] > 0 || col[2] > 0)) continue;
    // Positions and colours are packed without gaps, but the mask bit keeps the source's original
    // index. If sources 0 and 2 survive, they fill entries 0 and 1 and the mask is binary 101.
    u32 k = out->count++;
    out->position[k][0] = x;
    out->position[k][1] = y;
    memcpy(out->color[k], col, 12);
    out->visible_mask |= 1u << s;
  }
}

// Picks the sources whose stored occlusion must start afresh. On consecutive frames these are the
// ones visible now but not before: previous 01 and visible 11 give 10. After a gap or a camera cut
// every bit is set, since all the history is stale.
u32 lens_flare_reset_mask(const LensFlare* lf, u64 frame, u32 visible) {
  if (lf->history_valid && frame == (u64)lf->previous_frame + 1) return visible & ~lf->previous_visible;
  return 0xFFFFFFFFu;
}

// memcpy writes into the byte block without alignment or aliasing trouble.
static void put_u32(u8* b, u32 offset, u32 v) { memcpy(b + offset, &v, 4); }
static void put_f32(u8* b, u32 offset, f32 v) { memcpy(b + offset, &v, 4); }

// Packs the compute block: 16 bytes per source position from offset 0, which leaves room for 8
// before the counts at 128. The memset matters because the gaps between fields are uploaded too.
void lens_flare_occlusion_params(const LensFlare* lf, const LensFlareProjection* proj, u64 frame, b32 gbuffer,
                                 u32 reset_mask, f32 aspect, u8 out[176]) {
  memset(out, 0, 176);
  for (u32 i = 0; i < proj->count; i++) {
    put_f32(out, 16 * i, proj->position[i][0]);
    put_f32(out, 16 * i + 4, proj->position[i][1]);
  }
  put_u32(out, 128, proj->count);
  put_u32(out, 132, lf->samples);
  // Cycles through 0 to 7, so the value passed to the shader changes from frame to frame and
  // repeats every eight.
  put_u32(out, 136, (u32)(frame & 7));
  put_u32(out, 140, (gbuffer ? 1u : 0u) | (lf->params.allow_off_screen ? 2u : 0u));
  put_u32(out, 144, reset_mask);
  put_u32(out, 148, proj->visible_mask);
  put_f32(out, 160, aspect);
  put_f32(out, 164, radius(&lf->params));
}

static f32 srgb_decode(f32 c) { return c <= 0.04045f ? c * 0.07739938f : powf(0.94786733f * c + 0.052132703f, 2.4f); }

// Packs the draw's block as arrays with 16 bytes per entry: source colours at 0, then four element
// arrays of 32 entries at 128, 640, 1152 and 1664, then the aspect and counts from 2176. Each
// element array takes 512 bytes, so raising LENS_FLARE_MAX_ELEMENTS moves all the later offsets.
// Element 3, for example, has its shape at 1664 + 48 = 1712.
void lens_flare_flare_params(const LensFlare* lf, const LensFlareProjection* proj, f32 aspect, u8 out[2192]) {
  memset(out, 0, 2192);
  for (u32 i = 0; i < proj->count; i++)
    for (u32 c = 0; c < 3; c++) put_f32(out, 16 * i + 4 * c, proj->color[i][c]);
  const LensFlareParams* p = &lf->params;
  // Has to be the same limit that lens_flare_record applies to its instance count, or instances
  // would read entries not filled here.
  u32 count = p->element_count < LENS_FLARE_MAX_ELEMENTS ? p->element_count : LENS_FLARE_MAX_ELEMENTS;
  for (u32 e = 0; e < count; e++) {
    const LensFlareElement* el = &p->elements[e];
    f32 k = fmaxf(el->intensity, 0.0f);
    put_f32(out, 128 + 16 * e, srgb_decode(el->color.r) * k);
    put_f32(out, 132 + 16 * e, srgb_decode(el->color.g) * k);
    put_f32(out, 136 + 16 * e, srgb_decode(el->color.b) * k);
    put_f32(out, 140 + 16 * e, el->rotation * 0.017453292f);
    memcpy(out + 640 + 16 * e, &el->position, 4);
    // Width is the size times the aspect, height the size alone; an aspect of 0 or less counts as
    // 1.
    put_f32(out, 644 + 16 * e, el->size * (el->aspect > 0 ? el->aspect : 1.0f));
    put_f32(out, 648 + 16 * e, el->size);
    put_f32(out, 652 + 16 * e, el->shape == LENS_FLARE_SHAPE_CIRCLE && el->rim > 0 ? 1.1f : 1.0f);
    put_f32(out, 1152 + 16 * e, fminf(fmaxf(el->edge_offset, 0.0f), 0.999f));
    // Maps falloff 0..1 to an exponential range: 0 gives e^4, about 54.6, and 1 gives e^0 = 1.
    put_f32(out, 1156 + 16 * e, expf((1.0f - fminf(fmaxf(el->falloff, 0.0f), 1.0f)) * 4.0f));
    // Two slots whose meaning depends on the shape; those a shape does not use stay 0. A polygon
    // with fewer than 3 sides becomes a hexagon.
    f32 a = 0, b = 0;
    switch (el->shape) {
      case LENS_FLARE_SHAPE_CIRCLE: a = el->rim; break;
      case LENS_FLARE_SHAPE_RING: a = el->thickness; break;
      case LENS_FLARE_SHAPE_POLYGON:
        a = fminf(fmaxf(el->roundness, 0.0f), 1.0f);
        b = el->sides < 3 ? 6.0f : (f32)el->sides;
        break;
      case LENS_FLARE_SHAPE_STREAK:
        a = el->thickness;
        b = el->streak_falloff;
        break;
      default: break;
    }
    put_f32(out, 1160 + 16 * e, a);
    put_f32(out, 1164 + 16 * e, b);
    put_u32(out, 1664 + 16 * e, el->shape);
    put_u32(out, 1668 + 16 * e, el->auto_rotate ? 1u : 0u);
  }
  put_f32(out, 2176, aspect);
  put_f32(out, 2184, (f32)proj->count);
  put_f32(out, 2188, (f32)count);
}

// Pipelines compile asynchronously, so one can exist and still be unusable for some frames.
static b32 compute_ready(GpuComputePipeline p) { return p.gen && gpu_compute_pipeline_status(p) == 1; }

// Returns 1 only if the flare was drawn. All the early returns come before any GPU command and
// leave the history untouched, so a skipped frame forces a reset: drawn at 10, skipped at 11,
// frame 12 is not 10 + 1 and every source starts afresh.
b32 lens_flare_record(LensFlare* lf, RendererState* r, const LensFlareSource* sources, u32 n, GpuTexture depth,
                      b32 depth_is_r32f, u64 frame) {
  const LensFlareParams* p = &lf->params;
  GpuComputePipeline occlusion = depth_is_r32f ? lf->occlusion_r32f : lf->occlusion;
  if (p->intensity <= 0 || !p->element_count || !depth.gen) return 0;
  if (!compute_ready(occlusion) || !lf->flare.gen || gpu_pipeline_status(lf->flare) != 1) return 0;
  const RendererView* view = renderer_main_view(r);
  f32 aspect = (f32)(view->width ? view->width : 1) / (f32)(view->height ? view->height : 1);
  LensFlareProjection proj;
  // The unjittered matrix keeps the sun's projected position from shaking with the per-frame
  // subpixel jitter.
  lens_flare_project_sources(lf, view->view_proj_unjittered, aspect, sources, n, &proj);
  if (!proj.count) return 0;
  u32 reset = lens_flare_reset_mask(lf, frame, proj.visible_mask);
  u8 occ[176];
  lens_flare_occlusion_params(lf, &proj, frame, renderer_has_gbuffer(r), reset, aspect, occ);
  u8 block[2192];
  lens_flare_flare_params(lf, &proj, aspect, block);

  gpu_buffer_barrier(lf->state, GPU_STATE_STORAGE);
  gpu_texture_barrier(depth, GPU_STATE_SHADER_READ);
  gpu_apply_compute_pipeline(occlusion);
  GpuComputeBindings cb = {};
  cb.uav_buffer_count = 1;
  cb.uav_buffers[0] = lf->state;
  cb.texture_count = 1;
  cb.textures[0] = depth;
  gpu_apply_compute_bindings(&cb);
  gpu_apply_compute_uniforms(0, occ, sizeof occ);
  // Eight sources per group, rounded up, to match thread_group_x: 1 to 8 sources take one group, 9
  // would take two.
  gpu_dispatch((proj.count + 7) / 8, 1, 1);
  // The vertex stage reads what the dispatch has just written, so this transition has to sit
  // between the two.
  gpu_buffer_barrier(lf->state, GPU_STATE_SHADER_READ);

  GpuPassDesc pd = {};
  pd.render_target = lf->target;
  pd.load_depth = 1;
  gpu_begin_pass(&pd);
  gpu_apply_pipeline(lf->flare);
  GpuBindings b = {};
  b.storage_buffer_count = 1;
  b.storage_buffers[0] = lf->state;
  gpu_apply_bindings(&b);
  gpu_apply_uniforms_data(0, block, sizeof block);
  u32 elements = p->element_count < LENS_FLARE_MAX_ELEMENTS ? p->element_count : LENS_FLARE_MAX_ELEMENTS;
  // Six vertices, two triangles, per instance and one instance per pair of source and element: one
  // sun with five elements draws five. Both counts are in the uniform block as well.
  gpu_draw(6, proj.count * elements);
  gpu_end_pass();
  gpu_texture_barrier(gpu_get_render_target_texture(lf->target, 0), GPU_STATE_SHADER_READ);
  // Recorded only once the work has been issued, so that lens_flare_reset_mask compares against
  // the last frame that really updated the state buffer.
  lf->previous_visible = proj.visible_mask;
  lf->previous_frame = (u32)frame;
  lf->history_valid = 1;
  return 1;
}

// Clears the handles after releasing them, so a second call finds nothing to destroy. The
// LensFlare memory itself belongs to the caller.
void lens_flare_destroy(LensFlare* lf) {
  if (lf->target.gen) gpu_destroy_render_target(lf->target);
  if (lf->state.gen) gpu_destroy_buffer(lf->state);
  if (lf->occlusion.gen) gpu_destroy_compute_pipeline(lf->occlusion);
  if (lf->occlusion_r32f.gen) gpu_destroy_compute_pipeline(lf->occlusion_r32f);
  if (lf->flare.gen) gpu_destroy_pipeline(lf->flare);
  lf->target = GpuRenderTarget{};
  lf->state = GpuBuffer{};
  lf->occlusion = lf->occlusion_r32f = GpuComputePipeline{};
  lf->flare = GpuPipeline{};
}

// ---- the feature --------------------------------------------------------------------------------

static GpuTexture flare_texture(const LensFlare* lf) {
  return lf->target.gen ? gpu_get_render_target_texture(lf->target, 0) : GpuTexture{};
}

// Fraction of sunlight left after the fog. The ray starts start_distance along d, so its height
// moves by d[1] * s0: a start of 100 with d[1] = 0.5 begins 50 higher. The result never falls
// below 1 - max_opacity: at 0.9 opacity and an optical depth of 5, e^-5 is about 0.007 but 0.1 is
// returned.
f32 lens_flare_fog_transmittance(const HeightFogParams* p, f32 view_height, const f32 d[3]) {
  const f32 s0 = fmaxf(p->start_distance, 0.0f);
  const f32 length = fmaxf(p->max_distance - s0, 0.0f);
  const f32 depth = height_fog_optical_depth(p, view_height + d[1] * s0, d[1], length);
  return fmaxf(1.0f - p->max_opacity, expf(-depth));
}

// The sun is seen through the height fog when that feature runs, else through clear air.
static f32 lens_flare_sun_fog(RendererState* r, const f32 d[3]) {
  u32 id = renderer_find_feature(r, "qn_height_fog");
  if (!renderer_feature_recording(r, id)) return 1.0f;
  const HeightFogFeature* fog = (const HeightFogFeature*)renderer_feature_data(r, id);
  const RendererView* view = renderer_main_view(r);
  // Origin and position are added to get the camera's absolute height, which the fog density
  // depends on.
  const f32 height = view ? (f32)view->origin[1] + view->position[1] : 0.0f;
  return lens_flare_fog_transmittance(&fog->params, height, d);
}

static void lens_flare_feature_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  LensFlare* lf = (LensFlare*)user;
  b32 drawn = 0;
  // With no camera, no valid light or the sun disabled, nothing is drawn, yet the code below still
  // runs. A source left at zero has a clip w of 0, so the projection drops it.
  if (ctx->camera) {
    LensFlareSource sun = {};
    RendererMainLightDisk light = renderer_main_light_disk(r);
    if (!lf->params.sun_disabled && light.valid) {
      post_sun_direction(light.direction, sun.direction);
      f32 t = lens_flare_sun_fog(r, sun.direction);
      for (u32 i = 0; i < 3; i++) sun.color[i] = light.color[i] * light.intensity * t;
    }
    // One flag both selects the depth copy and tells lens_flare_record to use the R32F pipeline,
    // so texture and pipeline cannot disagree.
    b32 copy = ctx->depth_copy.gen != 0;
    drawn = lens_flare_record(lf, r, &sun, 1, copy ? ctx->depth_copy : ctx->scene_depth, copy, ctx->frame);
  }
  struct {
    f32 intensity;
    i32 index;
    // Pads the block to 16 bytes. When nothing was drawn, intensity 0 and index -1 overwrite last
    // frame's values, which would otherwise leave an old flare on screen.
    u32 zero[2];
  } input = {drawn ? lf->params.intensity : 0.0f, drawn ? renderer_texture_srv_index(r, flare_texture(lf)) : -1, {0, 0}};
  renderer_set_uniforms(r, lf->feature_id, "_QnLensFlareInput", &input, sizeof input);
}

// Called again after every resize or quality change, so that the published output follows the
// target.
static void lens_flare_publish(RendererState* r, LensFlare* lf) {
  renderer_feature_publish(r, lf->feature_id, "qn_lens_flare", flare_texture(lf));
}

// Mirrors the first test in lens_flare_record; a disabled sun does not make the feature inactive.
static b32 lens_flare_feature_is_active(void* user) {
  LensFlare* lf = (LensFlare*)user;
  return lf->params.intensity > 0 && lf->params.element_count != 0;
}

// Low quality uses a quarter of each dimension and 16 samples: a 1920x1080 view gets a 480x270
// target. The other levels use half size, with 64 samples for ultra and 32 for the rest.
static void lens_flare_feature_quality(RendererState* r, u32 quality, void* user) {
  LensFlare* lf = (LensFlare*)user;
  if (quality == RENDERER_QUALITY_LOW)
    lens_flare_set_scale(lf, 4, 16);
  else
    lens_flare_set_scale(lf, 2, quality == RENDERER_QUALITY_ULTRA ? 64 : 32);
  lens_flare_publish(r, lf);
}

static void lens_flare_feature_resize(RendererState* r, const u32 sizes[4], void* user) {
  LensFlare* lf = (LensFlare*)user;
  lens_flare_resize(lf, sizes[2], sizes[3]);
  lens_flare_publish(r, lf);
}

// The next reset mask then has every bit set; the next drawn frame makes the history valid again.
static void lens_flare_feature_camera_cut(RendererState*, u32, void* user) { ((LensFlare*)user)->history_valid = 0; }

static void lens_flare_feature_destroy(RendererState*, void* user) {
  LensFlare* lf = (LensFlare*)user;
  // The allocator pointer lives inside the block being freed, so it is copied out first. GPU
  // objects go before the memory that holds their handles.
  Allocator* a = lf->allocator;
  lens_flare_destroy(lf);
  post_feature_free(a, lf);
}

// Returns the feature id, or 0 if allocation or registration fails; in the second case everything
// made so far is released here. Null params select the defaults.
u32 renderer_lens_flare_add(RendererState* r, Allocator* a, const LensFlareParams* params) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_lens_flare_add: main thread only");
  LensFlare* lf = (LensFlare*)a->alloc(a->context, sizeof(LensFlare), 16, 1);
  if (!lf) return 0;
  // Set first because lens_flare_feature_destroy, which also serves the failure path below, frees
  // through it.
  lf->allocator = a;
  LensFlareParams defaults = lens_flare_default_params();
  lens_flare_validate_params(&lf->params, params ? params : &defaults);
  u32 w = 0, h = 0;
  renderer_get_resolve_size(r, &w, &h);
  lens_flare_init(lf, w, h);
  RendererFeatureDesc fd = {};
  fd.name = "qn_lens_flare";
  fd.user_data = lf;
  fd.record[RENDERER_PHASE_AFTER_RESOLVE] = lens_flare_feature_record;
  fd.reads = 1;
  fd.resize = lens_flare_feature_resize;
  fd.camera_cut = lens_flare_feature_camera_cut;
  fd.destroy = lens_flare_feature_destroy;
  fd.quality_changed = lens_flare_feature_quality;
  fd.is_active = lens_flare_feature_is_active;
  // Black is the neutral stand-by for an output that gets added to the image.
  fd.outputs[0] = RendererFeatureOutput{"qn_lens_flare", 0, TEXTURE_DEFAULT_BLACK};
  fd.order = 1000003;
  lf->feature_id = renderer_add_feature(r, &fd);
  if (!lf->feature_id) {
    lens_flare_feature_destroy(r, lf);
    return 0;
  }
  renderer_feature_require(r, lf->feature_id, &lf->flare, 1, lf->required, 2);
  lens_flare_publish(r, lf);
  return lf->feature_id;
}
