// God rays, the qn_god_rays feature: shafts of the main directional light in screen space. The sun
// is projected onto the screen, its visibility measured into a 1 x 1 target, bright sky pixels
// masked and blurred twice towards the sun at reduced resolution; the final pass adds the result.
#include <math.h>

#include "engine/rendering/features/god_rays_params.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/scalar.h"
#include "lib/thread_context.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Keeps the effect's targets, pipelines and settings in one GodRays record and wires it into the
// renderer as a feature. renderer_god_rays_add builds the record and hands it over as user data,
// so the resize, quality, record and destroy callbacks all work on the same state. A drawn frame
// runs sun, mask into a, blur from a into b, then blur from b back into a, which is why a is the
// texture that gets published. The resize and quality callbacks publish it again after touching
// its size. A frame that can't be drawn still uploads its uniforms, with the effect marked off.
GodRaysParams god_rays_default_params() {
  GodRaysParams p = {};
  p.intensity = 1.0f;
  p.density = 0.85f;
  p.decay = 0.96f;
  p.samples = 32;
  p.falloff_radius = 0.75f;
  p.clamp_max = 12.0f;
  return p;
}

// Rounds up so that leftover pixels are still covered: 1081 by 4 gives (1081 + 3) / 4 = 271. A
// divisor of 0 counts as 1, and a size of 0 yields 1, so no target is requested with an empty
// side.
static u32 divided(u32 size, u32 divisor) {
  u32 d = divisor ? divisor : 1;
  u32 v = (size + d - 1) / d;
  return v ? v : 1;
}

static GpuRenderTarget rays_target(const char* name, u32 w, u32 h) {
  // Without a device the handle stays empty (gen 0); resize_pair, god_rays_result_texture and
  // god_rays_destroy test gen before using one.
  if (!gpu_has_device()) return GpuRenderTarget{};
  GpuRenderTargetDesc d = {};
  d.name = name;
  d.width = w;
  d.height = h;
  d.color_count = 1;
  d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  d.sample_count = 1;
  d.mip_levels = 1;
  return gpu_make_render_target(&d);
}

// A full-screen program: the 64-byte block and two sampled textures (the sun programs read one).
static GpuPipeline rays_pipeline(const char* name, const char* fragment, u32 textures, b32 depth_texture) {
  if (!gpu_has_device()) return GpuPipeline{};
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_blit.vert");
  const GpuShaderBlob* fs = gpu_shader_blob(fragment);
  if (!vs || !fs) return GpuPipeline{};
  GpuPipelineDesc d = {};
  d.name = name;
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = fs->code, d.fs_code_len = fs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, (u32)sizeof(GodRaysGpuParams), 0, 0, fnv1a32("_Params")};
  d.texture_bindings.count = textures;
  for (u32 i = 0; i < textures; i++) d.texture_bindings.items[i] = {GPU_STAGE_FRAGMENT, i, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  // The depth flag goes on the last binding: 1 for the mask, after the colour, and 0 for the sun
  // program. The _r32f variants run the same fragment code with the flag off, for depth held in a
  // plain R32F texture.
  if (depth_texture) d.texture_bindings.items[textures - 1].is_depth = 1;
  d.sampler_bindings.count = 2;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_NEAREST_CLAMP, 0, 0, 0};
  d.sampler_bindings.items[1] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 1, 0, 0};
  renderer_fullscreen_pass_desc(&d, GPU_TEXTURE_FORMAT_RGBA16F, 1);
  // Compilation may finish later, so god_rays_record asks ready() on every frame instead of
  // expecting usable pipelines right after init.
  d.compile_async = 1;
  return gpu_make_pipeline(&d);
}

void god_rays_init(GodRays* g, u32 width, u32 height) {
  g->width = width;
  g->height = height;
  g->divisor = 4;
  g->sample_divisor = 2;
  // The literal 4 has to equal the divisor set above, because resize_pair later derives the sizes
  // from g->divisor. The sun target is outside that pair and stays 1 x 1.
  g->a = rays_target("god rays a", divided(width, 4), divided(height, 4));
  g->b = rays_target("god rays b", divided(width, 4), divided(height, 4));
  g->sun = rays_target("god rays sun visibility", 1, 1);
  g->mask = rays_pipeline("god_rays_mask", "god_rays_mask.frag", 2, 1);
  g->mask_r32f = rays_pipeline("god_rays_mask_r32f", "god_rays_mask.frag", 2, 0);
  g->blur = rays_pipeline("god_rays_blur", "god_rays_blur.frag", 2, 0);
  g->sun_pass = rays_pipeline("god_rays_sun", "god_rays_sun.frag", 1, 1);
  g->sun_r32f = rays_pipeline("god_rays_sun_r32f", "god_rays_sun.frag", 1, 0);
}

static void resize_pair(GodRays* g) {
  if (g->a.gen) gpu_resize_render_target(g->a, divided(g->width, g->divisor), divided(g->height, g->divisor));
  if (g->b.gen) gpu_resize_render_target(g->b, divided(g->width, g->divisor), divided(g->height, g->divisor));
}

void god_rays_set_scale(GodRays* g, u32 divisor, u32 sample_divisor) {
  // Stored before the early return below, since it changes only the sample count and no texture
  // size. A divisor of 0 leaves the targets as they are.
  g->sample_divisor = sample_divisor ? sample_divisor : 1;
  if (!divisor || divisor == g->divisor) return;
  g->divisor = divisor;
  resize_pair(g);
}

void god_rays_resize(GodRays* g, u32 width, u32 height) {
  if (width == g->width && height == g->height) return;
  g->width = width;
  g->height = height;
  resize_pair(g);
}

static f32 smooth01(f32 x) { return x * x * (3.0f - 2.0f * x); }

// Turns the sun's clip-space position into a fade factor from 0 to 1. A w at or below 1e-6 means
// the sun is beside or behind the camera, where dividing by w has no use, and gives 0.
f32 god_rays_visibility(const f32 c[4]) {
  if (fabsf(c[3]) <= 1e-6f || c[3] <= 0) return 0;
  // Half the larger NDC offset, so the screen edge sits at 0.5. The factor stays 1 up to 0.55 and
  // reaches 0 at 0.9 (2.8571432 is 1 / 0.35), letting rays linger after the sun leaves the view.
  // For x / w = 1.45, e is 0.725, a is 0.5 and the edge factor is 0.5.
  f32 e = fmaxf(fabsf(0.5f * c[0] / c[3]), fabsf(0.5f * c[1] / c[3]));
  f32 a = clamp01((e - 0.55f) * 2.8571432f);
  // Second fade, from 0 at w = 0.05 to 1 at w = 0.25, so the rays are gone before the divisions by
  // w become extreme.
  f32 b = clamp01((c[3] - 0.05f) * 5.0f);
  return (1.0f - smooth01(a)) * smooth01(b);
}

// A setting of 0 means 32. With a sample divisor of 2 that becomes 16; 12 samples would become 6
// and are raised to the minimum of 8.
u32 god_rays_sample_count(const GodRays* g) {
  u32 n = (g->params.samples ? g->params.samples : 32) / (g->sample_divisor ? g->sample_divisor : 1);
  return n <= 8 ? 8 : n;
}

GpuTexture god_rays_result_texture(const GodRays* g) {
  return g->a.gen ? gpu_get_render_target_texture(g->a, 0) : GpuTexture{};
}

static b32 ready(GpuPipeline p) { return p.gen && gpu_pipeline_status(p) == 1; }

static void rays_pass(GpuRenderTarget target, GpuPipeline p, const GodRaysGpuParams* block, GpuTexture t0,
                      GpuTexture t1) {
  post_fullscreen_pass(target, p, block, sizeof *block, t0, t1);
}

// Zero, negative and NaN values all fail the comparison and take the fallback.
static f32 positive_or(f32 v, f32 fallback) { return v > 0 ? v : fallback; }

// Returns 1 only when target a holds this frame's rays. All the early exits come before the first
// barrier, so a skipped frame records no GPU work.
b32 god_rays_record(GodRays* g, RendererState* r, const f32 dir[3], GpuTexture color, GpuTexture depth,
                    b32 depth_is_r32f) {
  const GodRaysParams* p = &g->params;
  GpuPipeline mask = depth_is_r32f ? g->mask_r32f : g->mask;
  GpuPipeline sun = depth_is_r32f ? g->sun_r32f : g->sun_pass;
  if (p->intensity <= 0 || !depth.gen || !color.gen) return 0;
  if (!ready(mask) || !ready(g->blur) || !ready(sun)) return 0;
  const RendererView* view = renderer_main_view(r);
  const f32* m = view->view_proj_unjittered;
  f32 c[4];
  // Multiplies by (dir, 0): the translation column is left out, which places the sun infinitely
  // far away. An orthographic projection therefore yields w = 0 and no rays.
  for (u32 i = 0; i < 4; i++) c[i] = m[i] * dir[0] + m[4 + i] * dir[1] + m[8 + i] * dir[2];
  f32 s = god_rays_visibility(c);
  if (s <= 0.001f) return 0;
  GodRaysGpuParams block = {};
  block.sun_uv[0] = 0.5f + 0.5f * c[0] / c[3];
  // The sign differs from the line above because NDC y points up and texture v points down: y / w
  // = 1 lands on v = 0.
  block.sun_uv[1] = 0.5f - 0.5f * c[1] / c[3];
  block.aspect = (f32)(view->width ? view->width : 1) / (f32)(view->height ? view->height : 1);
  block.step_scale = 1.0f;
  block.density = positive_or(p->density, 0.85f);
  block.decay = positive_or(p->decay, 0.96f);
  block.samples = (f32)god_rays_sample_count(g);
  // Scaling by s fades the rays out as the sun leaves the view, instead of cutting them off at the
  // 0.001 threshold.
  block.intensity = p->intensity * s;
  block.sky_depth = 1e-5f;
  if (p->sky_distance > 0) {
    // The view-space point (0, 0, -d) through the unjittered projection.
    const f32* pr = view->proj_unjittered;
    // Depth value at the given distance. With pr[10] = 0, pr[14] = 0.1, pr[11] = -1 and pr[15] =
    // 0, a distance of 1000 gives 0.1 / 1000 = 1e-4; a distance of 100000 gives 1e-6 and is raised
    // to 1e-5.
    f32 z = -p->sky_distance * pr[10] + pr[14], w = -p->sky_distance * pr[11] + pr[15];
    if (w > 1e-6f) block.sky_depth = fmaxf(z / w, 1e-5f);
  }
  block.falloff_radius = positive_or(p->falloff_radius, 0.75f);
  // The luma limits pass through unchanged, so here 0 is a real value and not a request for a
  // default.
  block.luma_min = p->luma_min;
  block.luma_max = p->luma_max;
  block.clamp_max = positive_or(p->clamp_max, 12.0f);
  gpu_texture_barrier(depth, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(color, GPU_STATE_SHADER_READ);
  // Has to come before the blurs, which both read the visibility it writes.
  rays_pass(g->sun, sun, &block, depth, GpuTexture{});
  rays_pass(g->a, mask, &block, color, depth);
  GpuTexture a = gpu_get_render_target_texture(g->a, 0), b = gpu_get_render_target_texture(g->b, 0);
  GpuTexture vis = gpu_get_render_target_texture(g->sun, 0);
  gpu_texture_barrier(a, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(vis, GPU_STATE_SHADER_READ);
  rays_pass(g->b, g->blur, &block, a, vis);
  gpu_texture_barrier(b, GPU_STATE_SHADER_READ);
  // Only these two fields differ for the second blur; the rest of the block is shared by all four
  // passes.
  block.step_scale = 0.3f;
  block.second_pass = 1.0f;
  rays_pass(g->a, g->blur, &block, b, vis);
  gpu_texture_barrier(a, GPU_STATE_SHADER_READ);
  return 1;
}

void god_rays_destroy(GodRays* g) {
  GpuRenderTarget* targets[3] = {&g->a, &g->b, &g->sun};
  // Handles are emptied after release, so a second call finds gen 0 and does nothing.
  for (GpuRenderTarget* t : targets) {
    if (t->gen) gpu_destroy_render_target(*t);
    *t = GpuRenderTarget{};
  }
  GpuPipeline* pipelines[5] = {&g->mask, &g->mask_r32f, &g->blur, &g->sun_pass, &g->sun_r32f};
  for (GpuPipeline* p : pipelines) {
    if (p->gen) gpu_destroy_pipeline(*p);
    *p = GpuPipeline{};
  }
}

// ---- the feature --------------------------------------------------------------------------------

static void god_rays_feature_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  GodRays* g = (GodRays*)user;
  RendererMainLight light = renderer_main_light(r);
  b32 drawn = 0;
  if (ctx->camera && light.valid) {
    f32 dir[3];
    post_sun_direction(light.direction, dir);
    // One flag picks both the depth texture and the matching pipeline set; they have to agree,
    // since the two sets declare the depth binding differently.
    b32 copy = ctx->depth_copy.gen != 0;
    drawn = god_rays_record(g, r, dir, ctx->post_color, copy ? ctx->depth_copy : ctx->scene_depth, copy);
  }
  struct {
    f32 enabled;
    i32 index;
    u32 zero[2];
  } input = {drawn ? 1.0f : 0.0f, drawn ? renderer_texture_srv_index(r, god_rays_result_texture(g)) : -1, {0, 0}};
  // Uploaded on skipped frames too, with enabled 0 and index -1, so the final pass doesn't go on
  // adding an earlier frame's rays.
  renderer_set_uniforms(r, g->feature_id, "_QnGodRaysInput", &input, sizeof input);
}

static void god_rays_publish(RendererState* r, GodRays* g) {
  renderer_feature_publish(r, g->feature_id, "qn_god_rays", god_rays_result_texture(g));
}

static void god_rays_feature_quality(RendererState* r, u32 quality, void* user) {
  GodRays* g = (GodRays*)user;
  g->disabled = quality == RENDERER_QUALITY_LOW;
  // Ultra gives half-size targets and all 32 default samples; the other levels give quarter size
  // and 16, the same as god_rays_init.
  if (quality == RENDERER_QUALITY_ULTRA)
    god_rays_set_scale(g, 2, 1);
  else
    god_rays_set_scale(g, 4, 2);
  god_rays_publish(r, g);
}

static b32 god_rays_feature_is_active(void* user) {
  GodRays* g = (GodRays*)user;
  return g->params.intensity > 0 && !g->disabled;
}

static void god_rays_feature_resize(RendererState* r, const u32 sizes[4], void* user) {
  GodRays* g = (GodRays*)user;
  // Elements 2 and 3 are used because the targets follow the resolve size, as in
  // renderer_god_rays_add.
  god_rays_resize(g, sizes[2], sizes[3]);
  god_rays_publish(r, g);
}

static void god_rays_feature_destroy(RendererState*, void* user) {
  GodRays* g = (GodRays*)user;
  // Read out first, because the allocator pointer lives inside the record about to be freed.
  Allocator* a = g->allocator;
  god_rays_destroy(g);
  post_feature_free(a, g);
}

u32 renderer_god_rays_add(RendererState* r, Allocator* a, const GodRaysParams* params) {
  QN_ASSERT_MSG(is_main_thread(), "renderer_god_rays_add: main thread only");
  GodRays* g = (GodRays*)a->alloc(a->context, sizeof(GodRays), 16, 1);
  if (!g) return 0;
  g->allocator = a;
  g->params = params ? *params : god_rays_default_params();
  u32 w = 0, h = 0;
  renderer_get_resolve_size(r, &w, &h);
  god_rays_init(g, w, h);
  RendererFeatureDesc fd = {};
  fd.name = "qn_god_rays";
  fd.user_data = g;
  fd.record[RENDERER_PHASE_AFTER_RESOLVE] = god_rays_feature_record;
  fd.reads = 1u | RENDERER_RESOURCE_HDR_COLOR;
  fd.resize = god_rays_feature_resize;
  fd.destroy = god_rays_feature_destroy;
  fd.quality_changed = god_rays_feature_quality;
  fd.is_active = god_rays_feature_is_active;
  fd.outputs[0] = RendererFeatureOutput{"qn_god_rays", 0, TEXTURE_DEFAULT_BLACK};
  fd.order = 1000001;
  g->feature_id = renderer_add_feature(r, &fd);
  if (!g->feature_id) {
    // No feature owns the record at this point, so it's released here along with its GPU objects.
    god_rays_feature_destroy(r, g);
    return 0;
  }
  // The five pipelines lie side by side in the record, in the order the renderer is given them.
  renderer_feature_require(r, g->feature_id, &g->mask, 5, nullptr, 0);
  god_rays_publish(r, g);
  return g->feature_id;
}
