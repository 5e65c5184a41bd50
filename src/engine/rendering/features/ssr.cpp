// Screen-space reflections, the qn_ssr feature. Right after the structure pass (depth, normals and
// the surface's smoothness) the depth and normals are brought to half size, reflection rays are
// marched there against the depth and their hits looked up in the previous frame's colour, and
// the result is resolved to the render size as "qn_ssr" (rgb: the reflected light, pre-exposed;
// alpha: how much of it the surface shows). High-quality mode adds a nearest-depth pyramid that
// lets the march skip empty space, and a mip chain of the resolve that rough surfaces read
// blurrier. Before the temporal resolve the frame's colour is kept for the next frame's trace.
#include <string.h>
#include <math.h>

#include "engine/core/perf_stats.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/thread_context.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Registers a renderer feature whose state lives in one Ssr record. renderer_ssr_add allocates and
// registers it; ssr_apply_size then makes programs and textures for the render size and publishes
// the output, again on each resize or quality change. In a frame ssr_feature_record runs after the
// depth pre-pass: ssr_record dispatches the steps, and ssr_make_input tells lit materials whether
// the result may be used. Later ssr_feature_save keeps colour, camera and exposure together. That
// order matters, because the trace must still find the previous frame's data when it runs.
#define SSR_LOG "features"

// Rounds up, so a dispatch covers a partial group at the edge: 540 rows in groups of 8 give 547 /
// 8 = 68 groups, where plain division would give 67 and leave four rows unwritten.
static u32 div_up(u32 a, u32 b) { return (a + b - 1) / b; }

// ---- settings and sizes -------------------------------------------------------------------------

SsrParams ssr_default_params() {
  SsrParams p = {};
  p.max_steps = 64;
  p.fade_in = 0.15f;
  p.fade_out = 2.0f;
  p.depth_tolerance = 0.5f;
  p.roughness_cutoff = 0.7f;
  p.max_distance = 100.0f;
  return p;
}

// High quality takes max_steps as it is. The normal mode takes half, 64 becoming 32, and at least
// one step: max_steps 1 halves to 0 and is raised to 1.
u32 ssr_step_count(const SsrParams* p, u32 mode) {
  if (mode) return p->max_steps;
  u32 half = p->max_steps >> 1;
  return half ? half : 1;
}

// 0 and 1 both give 0, so a caller needs no guard for tiny sizes; 1080 gives 10.
static u32 floor_log2(u32 v) {
  u32 n = 0;
  while (v > 1) v >>= 1, n++;
  return n;
}

// Works without a device, as it does nothing but arithmetic. At 1920 x 1080 in high quality it
// gives a half size of 960 x 540, 10 depth levels and 11 chain levels; the normal mode keeps one
// level of each.
void ssr_compute_sizes(Ssr* s, u32 width, u32 height, u32 mode) {
  s->width = width;
  s->height = height;
  // The lower bound of 1 keeps a one-texel-wide target from getting a zero-sized half texture.
  s->half_width = width < 4 ? 1 : width >> 1;
  s->half_height = height < 4 ? 1 : height >> 1;
  s->depth_mips = 1;
  s->chain_mips = 1;
  if (!mode) return;
  u32 n = 1, l = s->half_height, m = s->half_width;
  if (s->half_width >= 4) {
    // Counts a level per halving until the height reaches 1 or the width is 3 or less. From 960 x
    // 540 the pair comes down to 3 x 2 after eight halvings with n at 9; the next pass counts the
    // tenth level and breaks. A wide, low image stops sooner: 960 x 4 gets three levels.
    while (l > 1) {
      n++;
      if (m <= 3) break;
      m >>= 1;
      l >>= 1;
    }
  }
  s->depth_mips = n;
  const u32 lw = floor_log2(width), lh = floor_log2(height);
  // The shorter side sets the length, so no chain level has a side that has shifted down to 0.
  s->chain_mips = 1 + (lw < lh ? lw : lh);
}

// The composite's blur reaches at most five levels down (ssr_composite.comp).
static const u32 kCompositeLevels = 6;

// Number of levels worth filling, level 0 included: 11 levels at 1920 x 1080 are cut to 6, levels
// 0 to 5, while a chain shorter than that is filled whole.
u32 ssr_read_chain_levels(const Ssr* s) { return s->chain_mips < kCompositeLevels ? s->chain_mips : kCompositeLevels; }

// ---- programs -----------------------------------------------------------------------------------

struct SsrProgram {
  // The name labels the pipeline, code is the key under which the embedded shader is looked up,
  // and block is the uniform block's name, which is hashed for the binding. block_size has to
  // equal the size of the struct that ssr_record uploads for the program.
  const char* name;
  const char* code;
  const char* block;
  u32 block_size;
  u32 images;
  u32 textures;
  // Must follow the order of the texture calls in ssr_record. The composite's 16 is bit 4, its
  // fifth texture, which is where the full-size depth is bound; the trace has 0 because its
  // half-size depth is an ordinary R32F texture.
  u32 depth_mask;  // bit i: texture i is a depth texture
};

// In the order of the record's pipeline handles.
static const SsrProgram kPrograms[SSR_PIPELINE_COUNT] = {
    {"ssr_downsample", "ssr_downsample.comp", "_SsrDownsampleParams", 32, 2, 3, 1},
    {"ssr_hiz", "ssr_hiz.comp", "_SsrHizParams", 16, 2, 0, 0},
    {"ssr_trace", "ssr_trace.comp", "_SsrTraceParams", (u32)sizeof(SsrTraceParams), 2, 3, 0},
    {"ssr_resolve", "ssr_resolve.comp", "_SsrResolveParams", 32, 1, 5, 1},
    {"ssr_filter", "ssr_filter.comp", "_SsrFilterParams", 16, 2, 0, 0},
    {"ssr_composite", "ssr_composite.comp", "_SsrCompositeParams", 32, 1, 5, 16},
};

// Treats the record's pipeline handles as an array that starts at downsample. They have to stay
// adjacent and in the order of kPrograms, or a program ends up in another step's slot.
static GpuComputePipeline* pipeline_slots(Ssr* s) { return &s->downsample; }

static GpuComputePipeline make_program(const SsrProgram* p) {
  GpuComputePipelineDesc d = {};
  d.name = p->name;
  const GpuShaderBlob* cs = gpu_shader_blob(p->code);
  if (cs) d.cs_code = cs->code, d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, p->block_size, 0, 0, fnv1a32(p->block)};
  d.storage_images.count = p->images;
  for (u32 i = 0; i < p->images; i++) d.storage_images.items[i].binding = i;
  d.texture_bindings.count = p->textures;
  for (u32 i = 0; i < p->textures; i++)
    d.texture_bindings.items[i] = {GPU_STAGE_COMPUTE, i, 0, 1, GPU_TEX_BIND_SINGLE, (p->depth_mask >> i) & 1u, 0, 0};
  // The dispatches in ssr_record divide by this same 8, so the group size has to change in both
  // places and in the shaders.
  d.thread_group_x = 8;
  d.thread_group_y = 8;
  d.thread_group_z = 1;
  // The handle comes back before compilation has ended, which is why ssr_record asks
  // programs_ready each time before it dispatches.
  d.compile_async = 1;
  return gpu_make_compute_pipeline(&d);
}

// Makes the programs of a mode that do not exist yet; the high-quality ones stay once made.
static void make_programs(Ssr* s, u32 mode) {
  if (!gpu_has_device()) return;
  GpuComputePipeline* slots = pipeline_slots(s);
  for (u32 i = 0; i < SSR_PIPELINE_COUNT; i++) {
    // Indices into kPrograms: the depth pyramid, the chain filter and the composite.
    // programs_ready repeats this test, and the two must agree, or it would wait for a program
    // that was not made.
    const b32 high_quality_only = i == 1 || i == 4 || i == 5;
    if ((high_quality_only && !mode) || slots[i].gen) continue;
    slots[i] = make_program(&kPrograms[i]);
  }
}

// Checks just the programs of the current mode, so high-quality programs that are still compiling
// don't hold back the normal mode.
static b32 programs_ready(Ssr* s) {
  GpuComputePipeline* slots = pipeline_slots(s);
  for (u32 i = 0; i < SSR_PIPELINE_COUNT; i++) {
    const b32 high_quality_only = i == 1 || i == 4 || i == 5;
    if (high_quality_only && !s->mode) continue;
    if (!post_compute_ready(slots[i])) return 0;
  }
  return 1;
}

// ---- textures -----------------------------------------------------------------------------------

void ssr_forget_history(Ssr* s) { s->history_valid = 0; }

void ssr_destroy_textures(Ssr* s) {
  GpuTexture* t[6] = {&s->half_depth, &s->hit_color, &s->hit_data, &s->half_normals, &s->chain, &s->output};
  for (GpuTexture* x : t) {
    if (x->gen) gpu_destroy_texture(*x);
    *x = GpuTexture{};
  }
  if (s->last_frame.gen) gpu_destroy_render_target(s->last_frame);
  s->last_frame = GpuRenderTarget{};
  // A zero size makes the next ssr_make_textures call with a real size miss its early return and
  // build everything again.
  s->width = s->height = 0;
}

// Brings the textures in line with a size and mode, and may be called repeatedly. An unchanged
// request returns early, unless the output is missing although the size is not zero and a device
// exists; then creation is tried again.
void ssr_make_textures(Ssr* s, u32 width, u32 height, u32 mode) {
  if (width == s->width && height == s->height && mode == s->mode && (s->output.gen || !width || !gpu_has_device()))
    return;
  ssr_destroy_textures(s);
  // The new last_frame holds no picture yet, so a trace must not take it for the previous frame
  // until ssr_save_history has filled it.
  ssr_forget_history(s);
  // Stored before the return for a zero size, so that a later call compares against the mode last
  // asked for.
  s->mode = mode;
  if (!width || !height) return;
  make_programs(s, mode);
  // Comes before the device check, so the sizes are right even without a device, and has to come
  // before the textures, which take their sizes and level counts from it.
  ssr_compute_sizes(s, width, height, mode);
  if (!gpu_has_device()) return;
  const u32 hw = s->half_width, hh = s->half_height;
  s->half_depth = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, hw, hh, s->depth_mips, 1);
  s->half_normals = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA8, hw, hh, 1, 1);
  s->hit_color = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA16F, hw, hh, 1, 1);
  s->hit_data = post_storage_texture(GPU_TEXTURE_FORMAT_R32F, hw, hh, 1, 1);
  gpu_texture_barrier(s->hit_data, GPU_STATE_SHADER_READ);
  if (mode) {
    s->chain = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA16F, width, height, s->chain_mips, 1);
    gpu_texture_barrier(s->chain, GPU_STATE_SHADER_READ);
  }
  s->output = post_storage_texture(GPU_TEXTURE_FORMAT_RGBA16F, width, height, 1, 1);
  // ssr_apply_size publishes the output straight after this, before any pass has written it, so it
  // is left in a state that a reader can bind.
  gpu_texture_barrier(s->output, GPU_STATE_SHADER_READ);
  GpuRenderTargetDesc rt = {};
  rt.name = "ssr last frame";
  rt.width = width;
  rt.height = height;
  rt.color_count = 1;
  rt.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
  rt.sample_count = 1;
  s->last_frame = gpu_make_render_target(&rt);
}

void ssr_destroy(Ssr* s) {
  ssr_destroy_textures(s);
  GpuComputePipeline* slots = pipeline_slots(s);
  for (u32 i = 0; i < SSR_PIPELINE_COUNT; i++) {
    if (slots[i].gen) gpu_destroy_compute_pipeline(slots[i]);
    // Clearing the handle makes a second call harmless and lets make_programs build the program
    // again.
    slots[i] = GpuComputePipeline{};
  }
}

// ---- history ------------------------------------------------------------------------------------

void ssr_save_history(Ssr* s, GpuTexture color, const RendererView* view, f32 exposure) {
  if (!s->output.gen || !s->last_frame.gen || !color.gen || !view) return;
  gpu_copy_texture(gpu_get_render_target_texture(s->last_frame, 0), color);
  // The matrix, origin and exposure must belong to the same frame as the copied colour, since
  // ssr_fill_trace_params uses them to find and scale that colour.
  memcpy(s->prev_view_proj, view->view_proj, sizeof s->prev_view_proj);
  memcpy(s->prev_origin, view->origin, sizeof s->prev_origin);
  s->prev_exposure = exposure;
  s->history_valid = 1;
}

void ssr_fill_trace_params(const Ssr* s, const RendererView* view, f32 exposure, SsrTraceParams* o) {
  *o = SsrTraceParams{};
  memcpy(o->proj, view->proj, sizeof o->proj);
  mat4_inverse(o->inv_proj, view->proj);
  memcpy(o->view, view->view, sizeof o->view);
  // Positions are relative to each frame's integer origin: a point of this frame lies at
  // p + (origin - previous origin) in the previous frame's terms.
  f32 prev[16];
  memcpy(prev, s->prev_view_proj, sizeof prev);
  // The integer origins are subtracted before the conversion to f32, so a small move far from the
  // world's centre is not lost to rounding.
  const f32 d[3] = {(f32)(view->origin[0] - s->prev_origin[0]), (f32)(view->origin[1] - s->prev_origin[1]),
                    (f32)(view->origin[2] - s->prev_origin[2])};
  // Puts the translation d in front of the previous matrix by changing its last row alone. If the
  // origin went from x = 100 to x = 103, d is 3 and a point now at x = 0 is looked up at x = 3 in
  // the old frame.
  for (u32 c = 0; c < 4; c++) prev[12 + c] += d[0] * prev[c] + d[1] * prev[4 + c] + d[2] * prev[8 + c];
  f32 inv[16];
  // Goes from this frame's clip space back to a position and on to the previous frame's clip
  // space. A view that can't be inverted gives an all-zero matrix instead of undefined values.
  if (mat4_inverse(inv, view->view_proj))
    mat4_mul_rows(o->reprojection, inv, prev);
  else
    memset(o->reprojection, 0, sizeof o->reprojection);
  o->half_width = s->half_width;
  o->half_height = s->half_height;
  o->depth_mips = s->depth_mips;
  o->high_quality = s->mode;
  o->steps = ssr_step_count(&s->params, s->mode);
  o->depth_tolerance = s->params.depth_tolerance;
  o->fade_in = s->params.fade_in;
  o->fade_out = s->params.fade_out;
  // The kept colour carries the exposure of its own frame. Going from 1.0 to 2.0 gives a ratio of
  // 2, which brings the old light to the present scale; a previous exposure of 0 gives 1 and
  // avoids the division.
  o->exposure_ratio = s->prev_exposure > 0 ? exposure / s->prev_exposure : 1.0f;
  o->max_distance = s->params.max_distance;
  o->history_valid = s->history_valid;
  o->refine_steps = 4;
  o->roughness_cutoff = s->params.roughness_cutoff;
}

// ---- recording ----------------------------------------------------------------------------------

struct SsrDownsampleBlock {
  u32 half_width, half_height, width, height;
  u32 separate_inputs[2];  // flags for separately supplied inputs, never set here
  f32 depth_param;
  u32 zero;
};
// The size also stands in kPrograms as the program's block_size, so a new field means changing
// both.
static_assert(sizeof(SsrDownsampleBlock) == 32, "the SSR downsample block is 32 bytes");

struct SsrResolveBlock {
  u32 width, height, half_width, half_height;
  f32 depth_param;
  u32 zero[3];
};
static_assert(sizeof(SsrResolveBlock) == 32, "the SSR resolve block is 32 bytes");

struct SsrCompositeBlock {
  u32 width, height;
  u32 zero0;
  f32 last_mip;
  f32 roughness_cutoff;
  f32 depth_param;
  u32 zero1[2];
};
static_assert(sizeof(SsrCompositeBlock) == 32, "the SSR composite block is 32 bytes");

// The detailed GPU profile times the steps apart: the feature's zone is closed and the step's
// opened in its place.
static void step_zone(const char* name) {
  // Without an open zone nothing is started, as there would be no owner to end it. Otherwise each
  // step closes its predecessor, and the last one stays open for whoever opened the feature's
  // zone.
  if (perf_gpu_profile_level() != 2 || !perf_gpu_scope_is_open()) return;
  perf_gpu_scope_end();
  perf_gpu_scope_begin(name);
}

static void to_storage(GpuTexture t) { gpu_texture_barrier(t, GPU_STATE_STORAGE); }
static void to_read(GpuTexture t) { gpu_texture_barrier(t, GPU_STATE_SHADER_READ); }

// Returns 1 once the output has been recorded, and 0 before any GPU work when an input is missing
// or a program is still compiling. The steps run in data order, each target going to storage for
// its write and back to reading before the next step uses it.
b32 ssr_record(Ssr* s, const RendererView* view, GpuTexture depth, GpuTexture normals, f32 exposure,
               f32 depth_param) {
  if (!s->output.gen || !depth.gen || !normals.gen || !view || !programs_ready(s)) return 0;
  const u32 hw = s->half_width, hh = s->half_height, w = s->width, h = s->height;

  step_zone("r.ssr_downsample");
  // Covers level 0 alone; the pyramid loop below moves the other levels one at a time.
  gpu_texture_barrier_range(s->half_depth, 0, 1, GPU_STATE_STORAGE);
  to_storage(s->half_normals);
  SsrDownsampleBlock db = {hw, hh, w, h, {0, 0}, depth_param, 0};
  // The program declares three textures, so the normals fill both the second and the third slot.
  PostComputePass().image(s->half_depth, 0).image(s->half_normals).texture(depth).texture(normals).texture(normals)
      .apply(s->downsample, &db, sizeof db);
  gpu_dispatch(div_up(hw, 8), div_up(hh, 8), 1);
  gpu_texture_barrier_range(s->half_depth, 0, 1, GPU_STATE_SHADER_READ);
  to_read(s->half_normals);

  if (s->mode) {
    step_zone("r.ssr_hiz");
    // Level j is made from level j - 1, so the levels can't be reordered, and the barrier after
    // each dispatch completes a level before the next one reads it.
    for (u32 j = 1; j < s->depth_mips; j++) {
      u32 hb[4] = {j - 1, 0, 0, 0};
      gpu_texture_barrier_range(s->half_depth, j, 1, GPU_STATE_STORAGE);
      PostComputePass().image(s->half_depth, j).image(s->half_depth, j - 1).apply(s->hiz, hb, sizeof hb);
      u32 lw = hw >> j, lh = hh >> j;
      gpu_dispatch(lw < 2 ? 1 : div_up(lw, 8), lh < 2 ? 1 : div_up(lh, 8), 1);
      gpu_texture_barrier_range(s->half_depth, j, 1, GPU_STATE_SHADER_READ);
    }
  }

  SsrTraceParams tp;
  // Filled before ssr_feature_save runs for this frame, so the matrices and exposure still
  // describe the colour in last_frame.
  ssr_fill_trace_params(s, view, exposure, &tp);
  step_zone("r.ssr_trace");
  to_storage(s->hit_color);
  to_storage(s->hit_data);
  PostComputePass()
      .image(s->hit_color)
      .image(s->hit_data)
      .texture(gpu_get_render_target_texture(s->last_frame, 0))
      .texture(s->half_depth)
      .texture(s->half_normals)
      .apply(s->trace, &tp, sizeof tp);
  gpu_dispatch(div_up(hw, 8), div_up(hh, 8), 1);
  to_read(s->hit_color);
  to_read(s->hit_data);

  step_zone("r.ssr_resolve");
  // In high quality the resolve becomes level 0 of the chain, and the composite writes the output
  // from it. In normal mode there is no chain and the resolve is the final result.
  GpuTexture target = s->mode ? s->chain : s->output;
  SsrResolveBlock rb = {w, h, hw, hh, depth_param, {0, 0, 0}};
  gpu_texture_barrier_range(target, 0, 1, GPU_STATE_STORAGE);
  PostComputePass()
      .image(target, 0)
      .texture(depth)
      .texture(normals)
      .texture(s->half_depth)
      .texture(s->half_normals)
      .texture(s->hit_color)
      .apply(s->resolve, &rb, sizeof rb);
  gpu_dispatch(div_up(w, 8), div_up(h, 8), 1);
  gpu_texture_barrier_range(target, 0, 1, GPU_STATE_SHADER_READ);
  if (!s->mode) return 1;

  step_zone("r.ssr_filter");
  // Levels past what the composite reads would be made for nothing.
  const u32 levels = ssr_read_chain_levels(s);
  // Starts at 1 because the resolve has just written level 0. At 1920 x 1080 the last level made
  // is 5, at 60 x 33.
  for (u32 k = 1; k < levels; k++) {
    u32 lw = w >> k ? w >> k : 1, lh = h >> k ? h >> k : 1;
    u32 fb[4] = {lw, lh, k, 0};
    gpu_texture_barrier_range(s->chain, k, 1, GPU_STATE_STORAGE);
    PostComputePass().image(s->chain, k).image(s->chain, k - 1).apply(s->filter, fb, sizeof fb);
    gpu_dispatch(div_up(lw, 8), div_up(lh, 8), 1);
    gpu_texture_barrier_range(s->chain, k, 1, GPU_STATE_SHADER_READ);
  }
  step_zone("r.ssr_composite");
  // last_mip is the last level the chain owns, 10 at 1920 x 1080, not the last one filled, which
  // is 5. If the shader's blur reaches further, kCompositeLevels has to grow with it, or it will
  // read levels that no pass wrote.
  SsrCompositeBlock cb = {w, h, 0, (f32)(s->chain_mips - 1), s->params.roughness_cutoff, depth_param, {0, 0}};
  to_storage(s->output);
  PostComputePass()
      .image(s->output)
      .texture(s->chain)
      .texture(s->hit_data)
      .texture(normals)
      .texture(normals)
      .texture(depth)
      .apply(s->composite, &cb, sizeof cb);
  gpu_dispatch(div_up(w, 8), div_up(h, 8), 1);
  to_read(s->output);
  return 1;
}

void ssr_make_input(const Ssr* s, RendererState* r, SsrReflectionInput* o) {
  *o = SsrReflectionInput{};
  // The output may have been written while the history was invalid, as on the first frame or after
  // a camera cut. Materials then get 0 here and leave the texture alone.
  o->available = s->history_valid;
  o->texture_index = renderer_texture_srv_index(r, s->output);
  o->inv_width = s->width ? 1.0f / (f32)s->width : 0.0f;
  o->inv_height = s->height ? 1.0f / (f32)s->height : 0.0f;
  o->roughness_cutoff = s->params.roughness_cutoff;
}

// ---- the feature --------------------------------------------------------------------------------

static void ssr_apply_size(RendererState* r, Ssr* s) {
  u32 w = 0, h = 0;
  renderer_get_render_size(r, &w, &h);
  ssr_make_textures(s, w, h, s->high_quality_request);
  // Published again after each call, because ssr_make_textures may have replaced the texture that
  // readers hold.
  renderer_feature_publish(r, s->feature_id, "qn_ssr", s->output);
  // Rebuilt from the programs that exist now, since a first switch to high quality adds three. The
  // list is kept in the record so that it outlives this call.
  s->required_count = 0;
  GpuComputePipeline* slots = pipeline_slots(s);
  for (u32 i = 0; i < SSR_PIPELINE_COUNT; i++)
    if (slots[i].gen) s->required[s->required_count++] = slots[i];
  renderer_feature_require(r, s->feature_id, nullptr, 0, s->required, s->required_count);
}

static void ssr_feature_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  Ssr* s = (Ssr*)user;
  // Starts as "unavailable" and is uploaded on every path, so a frame without a trace can't leave
  // last frame's answer in the uniforms.
  SsrReflectionInput input = {};
  if (ctx->camera && ctx->prepass_depth.gen && ctx->normals.gen && s->output.gen) {
    const f32* dp = renderer_depth_params(r);
    const f32 D = dp && dp[0] > 0 ? dp[0] : 2.0f;
    if (ssr_record(s, renderer_main_view(r), ctx->prepass_depth, ctx->normals, renderer_get_exposure(r), D))
      ssr_make_input(s, r, &input);
  }
  renderer_set_uniforms(r, s->feature_id, "_QnReflectionInput", &input, sizeof input);
}

static void ssr_feature_save(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  ssr_save_history((Ssr*)user, ctx->hdr_color, renderer_main_view(r), renderer_get_exposure(r));
}

static b32 ssr_feature_is_active(void* user) { return ((Ssr*)user)->enabled; }

static void ssr_feature_quality(RendererState* r, u32 quality, void* user) {
  Ssr* s = (Ssr*)user;
  // Kept apart from mode, which still describes the existing textures; ssr_make_textures compares
  // the two to see whether they must be remade.
  s->high_quality_request = quality >= RENDERER_QUALITY_HIGH && quality <= RENDERER_QUALITY_ULTRA;
  ssr_apply_size(r, s);
}

static void ssr_feature_resize(RendererState* r, const u32*, void* user) { ssr_apply_size(r, (Ssr*)user); }

static void ssr_feature_camera_cut(RendererState*, u32, void* user) { ssr_forget_history((Ssr*)user); }

static void ssr_feature_destroy(RendererState*, void* user) {
  Ssr* s = (Ssr*)user;
  // Read out first, because the allocator is stored in the very block that is about to be freed.
  Allocator* a = s->allocator;
  ssr_destroy(s);
  post_feature_free(a, s);
}

// Copies the parameters, or takes the defaults for null, and returns the feature's id. It returns
// 0 when the renderer lacks the needed depth and normals, the allocation fails or the registration
// is refused.
u32 renderer_ssr_add(RendererState* r, Allocator* a, const SsrParams* params) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_ssr_add: main thread only");
  if (!renderer_has_gbuffer(r) || !renderer_phase_target_info(r, RENDERER_PHASE_DEPTH_PREPASS).structure_pass) {
    QN_LOG_ERROR(SSR_LOG,
                 "renderer_ssr_add: SSR reads the structure pass's depth and normal in the gbuffer mode: init the "
                 "renderer with gbuffer_enabled, depth_prepass and prepass_normals");
    return 0;
  }
  Ssr* s = (Ssr*)a->alloc(a->context, sizeof(Ssr), 16, 1);
  if (!s) return 0;
  s->allocator = a;
  s->enabled = 1;
  s->params = params ? *params : ssr_default_params();

  RendererFeatureDesc fd = {};
  fd.name = "qn_ssr";
  fd.user_data = s;
  // The trace is hooked in ahead of the save within a frame; exchanging the two phases would make
  // it read the current frame's own colour.
  fd.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = ssr_feature_record;
  fd.record[RENDERER_PHASE_BEFORE_RESOLVE] = ssr_feature_save;
  fd.reads = 11;
  fd.resize = ssr_feature_resize;
  fd.camera_cut = ssr_feature_camera_cut;
  fd.destroy = ssr_feature_destroy;
  fd.quality_changed = ssr_feature_quality;
  fd.is_active = ssr_feature_is_active;
  fd.outputs[0] = {"qn_ssr", 0, TEXTURE_DEFAULT_BLACK};
  fd.lighting_slots = 64;
  fd.order = -1000000;
  fd.stereo_layers = 0;
  s->feature_id = renderer_add_feature(r, &fd);
  if (!s->feature_id) {
    ssr_feature_destroy(r, s);
    return 0;
  }
  const u32 quality = renderer_get_quality(r);
  if (quality <= RENDERER_QUALITY_ULTRA) s->high_quality_request = quality >= RENDERER_QUALITY_HIGH;
  // Has to follow the registration, as publishing and requiring both need feature_id.
  ssr_apply_size(r, s);
  return s->feature_id;
}

// Returns the record, or null when the feature has not been added.
Ssr* renderer_ssr_set_enabled(RendererState* r, u32 enabled) {
  Ssr* s = (Ssr*)renderer_feature_data(r, renderer_find_feature(r, "qn_ssr"));
  if (!s) return nullptr;
  // Reduced to 0 or 1, so that passing 2 to an enabled feature does not count as a change and drop
  // the history.
  enabled = enabled ? 1 : 0;
  if (s->enabled != enabled) {
    s->enabled = enabled;
    // No colour is saved while the feature is off, so after switching on again the kept frame
    // would be an old one.
    ssr_forget_history(s);
    // Switched off the feature records nothing: lit materials must read "unavailable" meanwhile.
    const SsrReflectionInput none = {};
    if (!enabled) renderer_set_uniforms(r, s->feature_id, "_QnReflectionInput", &none, sizeof none);
  }
  return s;
}
