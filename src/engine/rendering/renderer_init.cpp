// Renderer creation: option checks, sizes, the main pipeline, fixed resources, pools and
// default features, in that order. Every failure here is either fatal or a logged downgrade.
#include "engine/rendering/features/temporal_params.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_shaders.h"
// After the renderer header: the upscaler header leans on the GPU core's types.
#include "engine/gpu/gpu_upscaler.h"
#include "lib/scalar.h"
#include "lib/thread_context.h"

// Builds a RendererState and fills it in stages that lean on one another. renderer_init first
// turns the caller's desc into a checked copy in the renderer's own arena, then derives modes,
// sizes and the main pipeline from it, and only then fills in zero capacities, plans the pools and
// creates them. The plan in r->pools is the shared source of sizes, so buffers, allocators and
// side arrays agree on their counts. Default features come after the pools, because they read the
// modes and records set earlier. The remaining entry points serve a living renderer: size updates,
// window following, instance table regions and the registrar's notice.
static RendererSystemRegisterFn g_registrar;
static RendererState* g_registered;  // the renderer the registrar last heard of
static RendererWindowMetricsFn g_window_metrics;

// Storing the callback announces nothing by itself. renderer_init calls it, so a registrar set
// after a renderer was created hears of that renderer only when renderer_registration_end passes
// null.
void renderer_set_system_registrar(RendererSystemRegisterFn fn) { g_registrar = fn; }
// display_size reads this during creation, so it must be set before renderer_init for the first
// size to come from the window. Without it the swapchain's size is used with a scale of 1, and
// renderer_follow_window does nothing.
void renderer_set_window_metrics_callback(RendererWindowMetricsFn fn) { g_window_metrics = fn; }

// The standard sRGB decoding with its divisions folded into constants: 1/12.92 for the linear toe,
// 1/1.055 and 0.055/1.055 for the power segment. An input of 1.0 gives 1.0, and 0.5 gives about
// 0.214. Negative input takes the toe, so powf never sees a negative base here.
f32 renderer_srgb_to_linear(f32 c) {
  if (c <= 0.04045f) return c * 0.07739938f;
  return powf(c * 0.94786733f + 0.052132703f, 2.4f);
}

// DIRECT is kept as a flag beside an output_mode of TILE, so code that tests for TILE covers both.
// Callers that must tell them apart have to ask here instead of reading r->output_mode.
u32 renderer_output_mode(const RendererState* r) { return r->direct_output ? RENDERER_OUTPUT_DIRECT : r->output_mode; }
u32 renderer_get_quality(const RendererState* r) { return r->quality; }
const f32* renderer_depth_params(const RendererState* r) { return r->depth_params; }

// Zero means no layered stereo: the renderer is mono, or it renders in TILE mode, which includes
// DIRECT because that is stored as TILE.
u32 renderer_stereo_layer_count(const RendererState* r) {
  return r->view_count >= 2 && r->output_mode != RENDERER_OUTPUT_TILE ? r->view_count : 0;
}
u8 renderer_stereo_layer_views(const RendererState* r) { return renderer_stereo_layer_count(r) ? 2 : 0; }

// ---- option checks ---------------------------------------------------------------------------

static GpuRenderTarget target_of(u64 handle) { return GpuRenderTarget{(u32)handle, (u32)(handle >> 32)}; }

// The Vulkan layer has no tile memory stages or in-pass resolves of its own; like the reference
// backend, support follows the device's existence.
static b32 device_supports_tile_stage() { return gpu_has_device(); }
// Asked only for DIRECT output. A refusal lowers the mode to TILE, which then has to pass the
// target checks as well.
static b32 device_supports_pass_resolve() { return gpu_has_device(); }

// Clears an option that was on and logs its name through fmt, whose single % takes the name. An
// option already off stays silent, so the log lists just what the caller asked for and lost.
static void switch_off(u32* option, const char* name, const char* fmt) {
  if (!*option) return;
  *option = 0;
  QN_LOG_ERROR(RLOG, fmt, name);
}

// Rewrites the desc in place so later stages can trust its combination of options. Views are
// settled first, then DIRECT may fall to TILE, and TILE may fall to FULL. The effect switches are
// cleared only if the mode is still TILE or DIRECT at the end, so a request that falls back to
// FULL keeps its effects.
void renderer_init_check_options(RendererInitDesc* d) {
  GpuRenderTargetInfo info = {};
  // The handle's upper 32 bits tell whether a target was given; display_size applies the same
  // test. With no target, info stays zeroed, so the view and depth checks below fail without a
  // separate case.
  b32 has_target = (d->output_target >> 32) != 0;
  if (has_target) info = gpu_get_render_target_info(target_of(d->output_target));
  u32 n = d->view_count ? d->view_count : 1;
  if (n > 1) {
    u32 device_max = gpu_max_view_count();
    // Only a count of 2 passes, and only if the target has exactly two views. A request for 4
    // becomes 1, not 2, and so does a request for 2 without an output target.
    if (n != 2 || device_max < n || info.view_count != n) {
      QN_LOG_ERROR(RLOG,
                   "renderer_init: view_count % needs gpu_max_view_count() >= it (%) and an output_target with as "
                   "many views (%); mono",
                   n, device_max, info.view_count);
      n = 1;
    }
  }
  d->view_count = n;
  if (d->output_mode == RENDERER_OUTPUT_FULL) return;
  if (d->output_mode == RENDERER_OUTPUT_DIRECT && !device_supports_pass_resolve()) {
    QN_LOG_ERROR(RLOG, "renderer_init: DIRECT output needs gpu_supports_pass_resolve(); TILE");
    d->output_mode = RENDERER_OUTPUT_TILE;
  }
  // DIRECT skips the tile stage question, since it has just passed the resolve check, but it still
  // needs a single-sampled target with depth.
  b32 tile = d->output_mode == RENDERER_OUTPUT_DIRECT || device_supports_tile_stage();
  if (!tile || !has_target || !info.has_depth || info.sample_count > 1) {
    QN_LOG_ERROR(RLOG,
                 "renderer_init: TILE output needs gpu_supports_tile_stage() (%) and a 1x output_target with depth "
                 "(depth %, % samples); FULL",
                 device_supports_tile_stage() ? 1 : 0, info.has_depth, info.sample_count);
    d->output_mode = RENDERER_OUTPUT_FULL;
    return;
  }
  const char* tile_fmt =
      "renderer_init: % is excluded in TILE output mode (the HDR image never leaves tile memory); off";
  switch_off(&d->gbuffer_enabled, "gbuffer_enabled (TAA)", tile_fmt);
  switch_off(&d->upscale, "upscale (TAAU)", tile_fmt);
  // Zero is left alone because render_scale_and_upscale reads it as unset and takes 1. Only an
  // explicit reduction is reported and reset.
  if (d->render_scale > 0.0f && d->render_scale < 1.0f) {
    QN_LOG_ERROR(RLOG, "renderer_init: render_scale < 1 is excluded in TILE output mode; 1");
    d->render_scale = 1.0f;
  }
  switch_off(&d->depth_prepass, "depth_prepass", tile_fmt);
  switch_off(&d->prepass_normals, "prepass_normals", tile_fmt);
  switch_off(&d->gtao_enabled, "gtao_enabled", tile_fmt);
  switch_off(&d->ssr_enabled, "ssr_enabled", tile_fmt);
  switch_off(&d->bloom_enabled, "bloom_enabled", tile_fmt);
  switch_off(&d->dof_enabled, "dof_enabled", tile_fmt);
  switch_off(&d->lens_flare_enabled, "lens_flare_enabled", tile_fmt);
  switch_off(&d->god_rays_enabled, "god_rays_enabled", tile_fmt);
  switch_off(&d->auto_exposure_enabled, "auto_exposure_enabled", tile_fmt);
  switch_off(&d->scene_color_copy_enabled, "scene_color_copy_enabled", tile_fmt);
  switch_off(&d->water_enabled, "water_enabled (refraction)", tile_fmt);
  switch_off(&d->view_modes, "view_modes", tile_fmt);
  if (d->output_mode == RENDERER_OUTPUT_DIRECT && d->output_coverage) {
    d->output_coverage = 0;
    QN_LOG_ERROR(RLOG, "renderer_init: output_coverage is excluded in DIRECT output (no coverage surface); off");
  }
}

// The stereo counterpart of switch_off. It warns instead of reporting an error, and the caller
// decides whether the stereo FULL case applies; no mode is tested here.
void renderer_init_exclude_stereo(u32* option, const char* name) {
  if (!*option) return;
  *option = 0;
  QN_LOG_WARN(RLOG, "renderer_init: % is excluded in stereo FULL output (its passes are mono); off", name);
}

// ---- sizes -----------------------------------------------------------------------------------

void renderer_update_render_size(RendererState* r) {
  // The display size is in window units and display_scale turns it into pixels: 1280 at a scale of
  // 2 gives 2560. A scale that is zero or negative counts as 1.
  f32 ow = (f32)r->display_width * (r->display_scale > 0 ? r->display_scale : 1.0f);
  f32 oh = (f32)r->display_height * (r->display_scale > 0 ? r->display_scale : 1.0f);
  // Fractions are dropped, and an empty window becomes 1x1, so the division by W further down
  // cannot be by zero.
  u32 W = ow >= 1.0f ? (u32)ow : 1, H = oh >= 1.0f ? (u32)oh : 1;
  f32 scale = r->render_scale_requested;
  // The quality setting can lower the requested scale but never raise it, and zero means it has no
  // opinion. The request itself is kept unchanged, so a later call starts from it again.
  if (r->quality_render_scale > 0.0f && r->quality_render_scale < scale) scale = r->quality_render_scale;
  u32 w, h;
  // Modes 0 to 4 index the factor table; 5 or more falls through to the plain scale. For a
  // 1920x1080 output, mode 1 gives 1280x720 and mode 2 gives 1129x635. This path rounds to
  // nearest, while the plain scale truncates.
  if (r->upscale && r->upscale_mode < 5) {
    static const f32 factors[5] = {1.0f, 2.0f / 3.0f, 1.0f / 1.7f, 0.5f, 1.0f / 3.0f};
    w = (u32)lroundf((f32)W * factors[r->upscale_mode]);
    h = (u32)lroundf((f32)H * factors[r->upscale_mode]);
  } else {
    w = (u32)((f32)W * scale);
    h = (u32)((f32)H * scale);
  }
  // Applies only once renderer_init has finished. Outside TAAU a started renderer may not render
  // above the output size.
  if (r->started && r->render_mode != RENDERER_MODE_TAAU) {
    if (w > W) w = W;
    if (h > H) h = H;
  }
  r->render_width = w ? w : 1;
  r->render_height = h ? h : 1;
  // The ratio is taken from the final whole-pixel width, not from the requested scale, so it
  // reflects rounding and clamping. render_scale_and_upscale depends on this new value when it
  // picks TAAU.
  r->renderer_render_scale = (f32)r->render_width / (f32)W;
  // Textures are sampled sharper when the image will be enlarged: rendering 960 pixels for 1920
  // gives log2(0.5) = -1, one mip level finer. At full size or above the bias is zero.
  r->texture_mip_bias = r->render_width < W ? log2f((f32)r->render_width / (f32)W) : 0.0f;
}

// A queued size change goes through the features' resize callbacks, as the draw step's does:
// taking the new size here without them left their targets at the old size.
void renderer_get_render_size(RendererState* r, u32* width, u32* height) {
  renderer_apply_pending_resize(r);
  if (width) *width = r->render_width;
  if (height) *height = r->render_height;
}

// ---- instance tables -------------------------------------------------------------------------

void* renderer_instance_table_alloc(RendererState* r, u32 count, u32 size, u64* out_allocation) {
  // Sizes are counted in 8-byte units, the granularity of instance_table_oa. Three entries of 12
  // bytes are 36 bytes, so 5 units or 40 bytes. An empty request still takes one unit and
  // therefore gets a real address.
  u64 bytes = (u64)count * size;
  u64 units = (bytes + 7) / 8;
  if (units == 0) units = 1;
  // The allocator takes 32-bit unit counts, so a larger request is refused here instead of being
  // cut down to a small region that callers would overrun. The result is stored even on failure,
  // so renderer_instance_table_free can be given it and will ignore it.
  OAAllocation a = units <= 0xFFFFFFFFull ? oa_alloc(&r->instance_table_oa, (u32)units) : OA_NO_SPACE;
  *out_allocation = a;
  if (a == OA_NO_SPACE) {
    if (renderer_table_refusal_first(r, RENDERER_TABLE_INSTANCE_TABLES))
      QN_LOG_ERROR(RLOG,
                   "renderer: model instance tables full; instance refused (raise "
                   "RendererInitDesc.max_model_instances or max_submesh_instances)");
    return nullptr;
  }
  renderer_table_taken(r, RENDERER_TABLE_INSTANCE_TABLES);
  // The low 32 bits of the allocation are the offset in units, so times 8 gives bytes. The region
  // is cleared each time because it may have belonged to a freed instance.
  u8* p = r->instance_tables + (u64)(u32)a * 8;
  memset(p, 0, units * 8);
  return p;
}

// Every region handed out is given back, the first one too: its allocation is node 0 at offset 0.
void renderer_instance_table_free(RendererState* r, u64 allocation) {
  if (allocation != OA_NO_SPACE) oa_free(&r->instance_table_oa, allocation);
}

// ---- defaults and capacity planning -------------------------------------------------------

void renderer_apply_desc_defaults(RendererInitDesc* d) {
  // Zero means unset throughout. The order matters: max_submesh_instances must have its value
  // before the transform, visible, shadow and transparent limits copy or divide it, and
  // max_model_instances before the skinned limit. Running it again on its own result changes
  // nothing. max_batch_instances and max_gpu_bones get no default, so zero keeps those regions out
  // of the plan.
  if (!d->max_submeshes) d->max_submeshes = 4096;
  if (!d->max_submesh_instances) d->max_submesh_instances = 8192;
  if (!d->max_transform_records) d->max_transform_records = d->max_submesh_instances;
  if (!d->max_batches) d->max_batches = 64;
  if (!d->max_instance_sets) d->max_instance_sets = 256;
  if (!d->max_visible_instances) d->max_visible_instances = d->max_submesh_instances;
  if (!d->max_passes_per_instance) d->max_passes_per_instance = 1;
  if (d->max_passes_per_instance > 5) d->max_passes_per_instance = 5;
  if (!d->max_model_instances) d->max_model_instances = 1024;
  if (!d->max_skinned_model_instances) d->max_skinned_model_instances = d->max_model_instances;
  if (!d->max_shadow_caster_instances) d->max_shadow_caster_instances = d->max_submesh_instances;
  // One sixteenth of the submesh instances, held between 1024 and 32768. The default of 8192 gives
  // 512 and is raised to 1024; 1000000 gives 62500 and is lowered to 32768. Only an explicit value
  // over the limit is warned about.
  if (!d->max_transparent_instances) {
    u32 t = d->max_submesh_instances / 16;
    d->max_transparent_instances = t < 1024 ? 1024 : t > 32768 ? 32768 : t;
  } else if (d->max_transparent_instances > 32768) {
    QN_LOG_WARN(RLOG, "renderer: max_transparent_instances % exceeds % (the sort key's 16-bit draw index); clamped",
                d->max_transparent_instances, 32768);
    d->max_transparent_instances = 32768;
  }
  if (!d->max_lods) d->max_lods = 8;
  if (!d->max_materials) d->max_materials = 1024;
  if (!d->max_models) d->max_models = 256;
  if (!d->bucket_capacity) d->bucket_capacity = 256;
  if (!d->max_bones) d->max_bones = 1024;
  // The geometry buffer sizes keep their zeros: the geometry pool takes its defaults and tells an
  // explicit reserve past the device limit from a default one.
}

// Rounds v up to a multiple of m, with the sum in 64 bits so it cannot wrap before the division.
// For m = 4096, 5000 becomes 8192 and 0 stays 0.
static u32 round_up(u32 v, u32 m) { return (u32)(((u64)v + m - 1) / m * m); }

// Expects a desc that has been through renderer_apply_desc_defaults, since most capacities are
// copied as they are. It allocates nothing, so shared_arena_reserve can run it on a scratch copy
// before an arena exists. Both callers must pass the same lane count to get the same plan.
RendererPools renderer_plan_pools(const RendererInitDesc* d, u32 lanes) {
  RendererPools p = {};
  p.S = d->max_submesh_instances;
  p.V = d->max_visible_instances;
  p.T = d->max_transform_records;
  p.P = d->max_passes_per_instance;
  p.MI = d->max_model_instances;
  p.MM = d->max_models;
  p.L = d->max_lods;
  p.SK = d->max_skinned_model_instances;
  p.K = d->bucket_capacity;
  p.TR = d->max_transparent_instances;
  p.B = d->max_batch_instances;
  p.NB = d->max_batches;
  // The batch region gets an eighth more than asked, to leave the allocator slack, before
  // oa_round_size: 1000 instances become 1125 first. No batch instances means no region, and
  // create_pools then skips its parts.
  p.Bs = p.B ? oa_round_size(p.B + (p.B + 7) / 8) : 0;
  // Instance slots and batch slots share one numbering, so their sum must fit in 23 bits, which is
  // 8388608 slots.
  QN_ASSERT_MSG((u64)p.S + p.Bs <= (1u << 23), "renderer: % draw slots exceed the lit word's 23-bit slot",
                (u64)p.S + p.Bs);
  // The smallest power of two that is at least 16 and at least twice K, so a hash of H slots is at
  // most half full with K entries. The default K of 256 gives 512.
  p.H = 16;
  while (p.H < 2 * p.K) p.H *= 2;
  p.N = lanes ? (lanes > RENDERER_MAX_LANES ? RENDERER_MAX_LANES : lanes) : 1;
  // An even share of the work per lane; Z and W add 256 entries of slack. With the default 8192
  // instances, one pass and 8 lanes, Y is 1024, and Z and W are both 1280.
  p.Y = (u32)((u64)p.P * p.S / p.N);
  p.Z = p.Y + 256;
  p.W = (u32)((u64)p.V * p.P / p.N + 256);
  // With GPU bones both regions are rounded to 4096, so the GPU region starts on a multiple of
  // 4096. For 1024 CPU bones and 5000 GPU bones, the CPU part ends at 4096 and the whole at 12288.
  // Without GPU bones the two ends coincide at max_bones.
  if (d->max_gpu_bones == 0) {
    p.cpu_palette_end = p.full_palette_end = d->max_bones;
  } else {
    p.cpu_palette_end = round_up(d->max_bones, 4096);
    p.full_palette_end = p.cpu_palette_end + round_up(d->max_gpu_bones, 4096);
  }
  // 64-bit: a large configuration must not wrap into a tiny table.
  p.instance_table_units = 16ull * p.S + 16ull * p.MI * p.L;
  // oa_init takes the unit count as 32 bits, so a plan past that must stop here. The defaults need
  // 16 * 8192 + 16 * 1024 * 8 = 262144 units, or 2 MiB.
  QN_ASSERT_MSG(p.instance_table_units <= 0xFFFFFFFFull,
                "renderer: model instance tables full; raise RendererInitDesc.max_model_instances or "
                "max_submesh_instances");
  return p;
}

// ---- pools --------------------------------------------------------------------------------

template <typename T>
static void handle_pool(RendererState* r, u32 which, HandleArray<T>* a, u32 start, u32 max, const char* name) {
  // Address space is reserved for the full capacity at once, while the array starts with room for
  // `start` handles, or for max if that is smaller. `which` picks the arena and allocator slot in
  // the state, so each pool needs its own number; reusing one would overwrite another pool's arena
  // pointer.
  HandleArrayLayout l = handle_array_layout(sizeof(T), max);
  Arena* arena = ARENA_CREATE(l.size + QN_MB(1), QN_KB(64));
  QN_ASSERT_MSG(arena, "renderer: arena for % could not be reserved", name);
  arena_set_name(arena, name);
  r->handle_arenas[which] = arena;
  arena_allocator(&r->handle_allocators[which], arena);
  handle_array_init(a, &r->handle_allocators[which], start < max ? start : max, max);
}

// The stream's arena holds its page tables (9 bytes a page) and `extra` bytes its owner adds.
static void create_stream(GpuStreamBuffer* sb, Arena** arena, u32 kind, u32 stride, u32 start, u32 count,
                          const char* label, u64 extra = 0) {
  *arena = ARENA_CREATE(QN_MB(4) + ((u64)count / GPU_STREAM_PAGE + 1) * 9 + extra, QN_KB(4));
  Allocator a;
  arena_allocator(&a, *arena);
  GpuStreamBufferDesc d = {};
  d.kind = kind;
  d.stride = stride;
  // A stream begins with at least one element even if its pool is empty, and its reserve is never
  // below its starting count.
  d.count = start ? start : 1;
  d.reserve = count > d.count ? count : d.count;
  d.allocator = &a;
  d.label = label;
  gpu_stream_buffer_create(sb, &d);
}

// The instance tables' allocations at most: a row and a mesh table per LOD for every model
// instance, two handle lists per submesh instance.
static u32 instance_table_allocations(const RendererPools* p) {
  // The sum is formed in 64 bits and capped, since the allocator takes a 32-bit count. The
  // defaults give 1024 * 9 + 2 * 8192 = 25600. The arena reserve and oa_init both use this
  // function, so the reserved node space matches what is created.
  u64 n = (u64)p->MI * (p->L + 1) + 2ull * p->S;
  return (u32)(n < 0xFFFFFFF0u ? n : 0xFFFFFFF0u);
}

// The shared arena's reserve: the desc's (64 MiB when zero) for the fixed records, plus what
// grows with the instance counts, the instance tables' allocator nodes (a node and a free-list
// entry each), so a renderer sized for many instances never runs its shared arena dry.
static u64 shared_arena_reserve(const RendererInitDesc* in, u32 lanes) {
  // Works on a copy, because the caller's desc is const and the real defaults step still has to
  // see the original values. A null desc is planned as an all-zero one, which means all defaults.
  RendererInitDesc d = in ? *in : RendererInitDesc{};
  // The creation's own defaults step reports a clamped count; this plan only sizes.
  if (d.max_transparent_instances > 32768) d.max_transparent_instances = 32768;
  renderer_apply_desc_defaults(&d);
  RendererPools p = renderer_plan_pools(&d, lanes);
  u64 nodes = (u64)instance_table_allocations(&p) + 2;
  u64 base = d.arena_reserve ? d.arena_reserve : QN_MB(64);
  // The two extra nodes and the final 64 KiB are margin over the exact node count.
  return base + nodes * (sizeof(OANode) + sizeof(u32)) + QN_KB(64);
}

// Long: every pool made in the order of the capacity plan, which sizes them all at once.
static void create_pools(RendererState* r) {
  RendererInitDesc* d = &r->desc;
  RendererPools* p = &r->pools;
  b32 full = d->buffer_commit == 2;

  // Instance tables: rows, mesh tables and handle lists of every model instance.
  u64 table_bytes = p->instance_table_units * 8;
  // The whole table region is pushed in one piece, and instance_table_oa hands out offsets into
  // it. The allocator's nodes live in the shared arena, which is why shared_arena_reserve counts
  // them.
  r->instance_table_arena = ARENA_CREATE(table_bytes + QN_KB(4), QN_KB(64));
  QN_ASSERT_MSG(r->instance_table_arena,
                "renderer: model instance tables full; raise RendererInitDesc.max_model_instances or "
                "max_submesh_instances");
  arena_set_name(r->instance_table_arena, "renderer: instance tables");
  r->instance_tables = (u8*)arena_push(r->instance_table_arena, table_bytes, 16, 0);
  oa_init(&r->instance_table_oa, (u32)p->instance_table_units, instance_table_allocations(p), &r->allocator);

  renderer_geometry_init(r);

  // Material buffer.
  GpuStagedBufferDesc md = {};
  md.kind = GPU_BUFFER_STORAGE;
  md.element_size = 4;
  // The desc gives bytes while the buffer counts 4-byte words. Without a commit size it starts at
  // 65536 words, 256 KiB.
  md.initial_count = d->material_buffer_commit ? d->material_buffer_commit / 4 : 65536;
  md.ceiling_count = d->material_buffer_reserve / 4;
  md.range_allocator = &r->allocator;
  md.range_capacity = d->max_materials + 2;
  md.label = "renderer: material buffer";
  gpu_staged_buffer_create(&r->material_buffer, &md);

  GpuStagedBufferDesc dd = {};
  dd.kind = GPU_BUFFER_STORAGE;
  dd.element_size = sizeof(DrawData);
  // Unless buffer_commit asks for everything up front, the buffer starts with at most 1024 records
  // and can grow. The ceiling includes the batch region, so batch slots can follow the S instance
  // slots in one buffer.
  dd.initial_count = full ? p->S : (p->S < 1024 ? p->S : 1024);
  dd.ceiling_count = p->S + p->Bs;
  dd.label = "renderer: draw data buffer";
  gpu_staged_buffer_create(&r->draw_data, &dd);

  // A transform record is 12 four-byte elements, 48 bytes. The default 8192 records make 98304
  // elements.
  u32 t12 = (u32)((u64)12 * p->T);
  create_stream(&r->transforms, &r->transform_arena, GPU_BUFFER_STORAGE, 4, full ? t12 : (t12 < 16384 ? t12 : 16384),
                (u32)((u64)12 * (p->T + p->Bs)), "renderer: transforms (offset pool, cur+prev)");

  // Instance arrays: the transform allocator and the per-slot side arrays.
  u64 side = (u64)p->S * (sizeof(u64) + sizeof(InstanceTransform) + 24 + sizeof(SubmeshInstanceInfo)) +
             ((p->S + 63) / 64) * 8 + (u64)p->MI * 8 + (u64)(p->T + 2) * 40 + QN_MB(1) + p->Bs;
  r->instance_arrays_arena = ARENA_CREATE(side, QN_KB(64));
  arena_set_name(r->instance_arrays_arena, "renderer: instance arrays");
  Allocator ia;
  arena_allocator(&ia, r->instance_arrays_arena);
  // The allocator covers only the first 12 * T elements, although the stream reserves 12 * Bs
  // more. Ordinary transforms can therefore never be placed in the part kept for batches.
  oa_init(&r->transform_oa, t12, p->T, &ia);
  r->transform_pool_size = t12;
  if (p->Bs) r->batch_mirror_flags = (u8*)arena_push(r->instance_arrays_arena, p->Bs, 16, 1);

  // The batch region is committed now instead of on demand. Failure is not fatal: creation goes on
  // after a warning.
  if (p->Bs) {
    b32 ok = gpu_staged_buffer_reserve(&r->draw_data, p->S + p->Bs) &&
             gpu_stream_buffer_ensure_count(&r->transforms, (u32)((u64)12 * (p->T + p->Bs)));
    if (!ok) QN_LOG_WARN(RLOG, "renderer: instance batch region of % instances could not be committed", p->Bs);
  }
  HandleArrayLayout bl = handle_array_layout(sizeof(InstanceBatch), p->NB);
  // Sized for 2 * NB + 1 allocator nodes of 40 bytes: NB regions in use can have at most NB + 1
  // free gaps around them. The handle array starts at its full capacity, so it does not grow.
  r->batch_arena = ARENA_CREATE(bl.size + (u64)(2 * p->NB + 1) * 40 + QN_KB(8), QN_KB(4));
  arena_set_name(r->batch_arena, "renderer: instance batches");
  arena_allocator(&r->batch_allocator, r->batch_arena);
  handle_array_init(&r->batches, &r->batch_allocator, p->NB, p->NB);
  if (p->Bs) oa_init(&r->batch_oa, p->Bs, 2 * p->NB + 1, &r->batch_allocator);

  r->instance_distance = (f64*)arena_push(r->instance_arrays_arena, (u64)p->MI * 8, 16, 0);
  // Entries begin at a huge distance, so an instance whose distance has not been computed yet does
  // not read as the nearest one.
  for (u32 i = 0; i < p->MI; i++) r->instance_distance[i] = 2e300;
  for (u32 q = 0; q < 4; q++) {
    r->lod_scale[q] = 1.0f;
    r->cull_scale[q] = 1.0f;
    r->fade_setting[q] = 1;
  }

  r->side_transform_alloc = (u64*)arena_push(r->instance_arrays_arena, (u64)p->S * 8, 16, 1);
  r->side_prev_transform =
      (InstanceTransform*)arena_push(r->instance_arrays_arena, (u64)p->S * sizeof(InstanceTransform), 16, 1);
  r->side_local_box = (f32(*)[6])arena_push(r->instance_arrays_arena, (u64)p->S * 24, 16, 1);
  r->side_info =
      (SubmeshInstanceInfo*)arena_push(r->instance_arrays_arena, (u64)p->S * sizeof(SubmeshInstanceInfo), 16, 1);
  // The three link arrays take 8 + 4 + 4 = 16 bytes per submesh instance, which is the arena's
  // size apart from its margin. Adding another array here means raising that figure.
  r->instance_materials_arena = ARENA_CREATE((u64)p->S * 16 + QN_KB(16), QN_KB(64));
  arena_set_name(r->instance_materials_arena, "renderer: instance materials");
  r->link_material = (u64*)arena_push(r->instance_materials_arena, (u64)p->S * 8, 16, 1);
  r->link_prev = (i32*)arena_push(r->instance_materials_arena, (u64)p->S * 4, 16, 1);
  r->link_next = (i32*)arena_push(r->instance_materials_arena, (u64)p->S * 4, 16, 1);
  // One bit per submesh instance in 64-bit words, rounded up: 65 instances need two words. The
  // arena's size above uses the same rounding.
  r->instance_bits = (u64*)arena_push(r->instance_arrays_arena, (u64)(p->S + 63) / 64 * 8, 16, 1);

  // Each visible instance can appear once per pass, hence V * P. The reserve adds P entries for
  // each batch slot, while the starting size leaves the batches out.
  u32 vp = (u32)((u64)p->V * p->P);
  create_stream(&r->instance_indices, &r->index_arena, GPU_BUFFER_STORAGE, 4, full ? vp : (vp < 16384 ? vp : 16384),
                (u32)((u64)p->P * (p->V + p->Bs)), "renderer: instance indices buffer");

  handle_pool(r, 0, &r->submeshes, 64, d->max_submeshes, "renderer: submeshes");
  handle_pool(r, 1, &r->materials, 64, d->max_materials, "renderer: material slots");
  handle_pool(r, 2, &r->materials_shared, 16, d->max_materials, "renderer: materials");
  material_system_init(r);
  handle_pool(r, 3, &r->submesh_instances, 64, p->S, "renderer: submesh instances");
  // Instance i of a view draw is instance i: the index stream for draws without culling.
  {
    // The index list is scratch memory in the shared arena and is given back by temp_end, so the
    // buffer must have taken its contents before the scope closes.
    TempScope scope = temp_begin(r->arena);
    u32* ids = arena_push_array<u32>(r->arena, p->S);
    for (u32 i = 0; i < p->S; i++) ids[i] = i;
    GpuBufferDesc bd = {};
    bd.kind = GPU_BUFFER_STORAGE;
    bd.size = p->S * 4;
    bd.stride = 4;
    bd.data = ids;
    bd.label = "renderer: view identity indices";
    r->view_identity = gpu_make_buffer(&bd);
    r->view_identity_count = p->S;
    temp_end(scope);
  }
  handle_pool(r, 4, &r->models, 16, p->MM, "renderer: models");
  handle_pool(r, 5, &r->model_instances, 64, p->MI, "renderer: model instances");

  renderer_frame_tables_init(r);
  renderer_lane_lists_init(r);

  // Bone palette: CPU palettes, then the GPU region, then the previous frame's copy.
  u32 palette_count = p->full_palette_end * (r->needs_velocity ? 2 : 1);
  // Its arena also holds the palette allocators' nodes, one per skinned instance, and two
  // words per bone.
  const u64 palette_nodes = ((u64)p->SK + 66) * (sizeof(OANode) + sizeof(u32)) * (d->max_gpu_bones ? 2 : 1);
  // One entry is 48 bytes, a 3x4 matrix. When velocity is needed the stream is doubled and the
  // previous frame's palette starts at full_palette_end. needs_velocity must therefore be settled
  // before the pools are created.
  create_stream(&r->bone_palette, &r->palette_arena, GPU_BUFFER_STORAGE, 48, palette_count, palette_count,
                "renderer: bone palette", palette_nodes + (u64)d->max_bones * 12);
  arena_set_name(r->palette_arena, "renderer: bone palette");
  Allocator pa;
  arena_allocator(&pa, r->palette_arena);
  // The CPU allocator spans only max_bones entries, not the rounded cpu_palette_end. The 64 extra
  // allocations are margin over one per skinned instance, and the arena's node count above allows
  // for them.
  oa_init(&r->palette_oa, d->max_bones, p->SK + 64, &pa);
  if (d->max_gpu_bones) oa_init(&r->gpu_palette_oa, d->max_gpu_bones, p->SK + 64, &pa);
  r->palette_borrowers = (u32*)arena_push(r->palette_arena, (u64)d->max_bones * 4, 16, 1);
  r->palette_orphan_alloc = (u64*)arena_push(r->palette_arena, (u64)d->max_bones * 8, 16, 0);
  // Zero cannot stand for "none" here, because the first region an allocator hands out is itself
  // allocation 0.
  for (u32 i = 0; i < d->max_bones; i++) r->palette_orphan_alloc[i] = OA_NO_SPACE;
  // Entry 0 starts as an identity matrix, in the current palette and again at the start of the
  // previous frame's half, so both read as an undeformed pose until they are written.
  static const f32 identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  gpu_stream_buffer_write(&r->bone_palette, 0, identity, 1);
  if (r->needs_velocity && p->full_palette_end < palette_count)
    gpu_stream_buffer_write(&r->bone_palette, p->full_palette_end, identity, 1);
}

// The index stream has room for every shadow caster and batch slot in each cascade, and a cascade
// count of zero is sized as 4. With the defaults and no batches that is 8192 * 4 = 32768 entries,
// of which 16384 exist at first. The product is formed in 64 bits and capped so it cannot wrap to
// a small stream.
static void create_shadow_pools(RendererState* r, u32 cascades) {
  RendererPools* p = &r->pools;
  u64 ns = ((u64)p->Bs + r->desc.max_shadow_caster_instances) * (cascades ? cascades : 4);
  u32 n = ns > 0xFFFFFFF0ull ? 0xFFFFFFF0u : (u32)ns;
  create_stream(&r->shadow_indices, &r->shadow_index_arena, GPU_BUFFER_STORAGE, 4,
                r->desc.buffer_commit == 2 ? n : (n < 16384 ? n : 16384), n, "renderer: shadow indices");
  rarray_init(&r->shadow_buckets, p->K, RENDERER_BUCKET_CEILING, QN_KB(4), "renderer: shadow_buckets (global)");
  rhash_init(&r->shadow_bucket_hash, p->H, 131072, "renderer: shadow_bucket_hash (global)");
}

// ---- fixed resources --------------------------------------------------------------------------

static void create_default_textures(RendererState* r) {
  // The tables below are indexed by the TEXTURE_DEFAULT values, so the rows of `pixels` must stay
  // in the order of that enum. Each row is a single RGBA8 texel, used for the 2D, array and 3D
  // forms alike.
  GpuStorageTextureDesc lut = {};
  lut.format = GPU_TEXTURE_FORMAT_RGBA32F;
  lut.width = 1024;
  lut.height = 32;
  lut.depth = 1;
  lut.layers = 1;
  lut.mip_count = 1;
  r->grade_lut = gpu_make_storage_texture(&lut);
  static const u8 pixels[TEXTURE_DEFAULT_COUNT][4] = {
      {255, 255, 255, 255}, {255, 255, 255, 255}, {128, 128, 0, 255}, {0, 0, 0, 255}, {255, 0, 255, 255}};
  for (u32 i = 0; i < TEXTURE_DEFAULT_COUNT; i++) {
    if (i != TEXTURE_DEFAULT_NONE) {
      GpuTextureDesc td = {};
      td.data = pixels[i];
      td.data_size = 4;
      td.data_type = 5;  // RGBA8, always linear
      td.width = 1;
      td.height = 1;
      r->default_textures[i] = gpu_make_texture(&td);
    }
    GpuTextureMipsDesc md = {};
    md.format = 0;  // RGBA8
    md.width = 1;
    md.height = 1;
    md.depth_or_layers = 1;
    md.mip_count = 1;
    md.data = pixels[i];
    md.data_size = 4;
    md.kind = 1;
    md.label = "renderer default 2D array";
    r->default_array_textures[i] = gpu_make_texture_mips(&md);
    md.kind = 2;
    md.label = "renderer default 3D";
    r->default_3d_textures[i] = gpu_make_texture_mips(&md);
  }
  // The NONE slot was skipped in the loop and borrows the white texture, so this must come after
  // the loop. Two slots then hold the same handle, and code that destroys these textures must
  // release it only once. The array and 3D tables have a texture of their own for NONE.
  r->default_textures[TEXTURE_DEFAULT_NONE] = r->default_textures[TEXTURE_DEFAULT_WHITE];
  u8 faces[6][4];
  for (u32 f = 0; f < 6; f++) memcpy(faces[f], pixels[TEXTURE_DEFAULT_WHITE], 4);
  GpuCubemapDesc cd = {};
  cd.data = faces;
  cd.data_size = sizeof faces;
  cd.data_type = 1;  // six RGBA8 faces
  cd.size = 1;
  r->default_cube = gpu_make_cubemap(&cd);
}

// A light index of -1 means no shadow light is chosen; 0 would be a valid index.
static void default_post_and_light(RendererState* r) {
  r->post = renderer_default_post_processing();
  r->shadow_light_index = -1;
}

// Exposure is 1 / (1.2 * 2^EV), with 0.8333333 standing for 1 / 1.2. At EV 15 that is 1 / 39321.6,
// about 0.0000254.
static void default_exposure(RendererState* r) {
  r->ev100 = 15.0f;
  r->exposure = 0.8333333f / powf(2.0f, r->ev100);
}

// The direction is already unit length: it is (-4, -10, -3) divided by the square root of 125.
// luminance_scale is 1.2 * 2^15 = 39321.6, the reciprocal of the exposure set in default_exposure,
// so the two cancel. A change to the default EV must be made in both places. The light intensity
// carries a factor of pi, which a diffuse surface's division by pi takes out again.
static void default_lighting(RendererState* r) {
  r->main_light_direction[0] = -0.3577709f;
  r->main_light_direction[1] = -0.8944272f;
  r->main_light_direction[2] = -0.26832816f;
  for (u32 i = 0; i < 3; i++) r->main_light_color[i] = renderer_srgb_to_linear(1.0f);
  r->luminance_scale = 1.2f * 32768.0f;
  r->light_intensity = QN_PI * 1.2f * 32768.0f;
  r->ambient_color[0] = 0.0039359f;
  r->ambient_color[1] = 0.0048963f;
  r->ambient_color[2] = 0.0071944f;
}

// The defaults every uploaded submesh starts with: the embedded standard material's static,
// skinned and blendshape programs (their multiview forms in stereo), in white; and the depth
// pre-pass pipeline when a pre-pass runs, which places every default's vertices as its lit
// program does (morph targets, then the palette for vertices with joints).
static void create_default_materials(RendererState* r) {
  // The order of the names must match the indices that the two variant lookups take, since the
  // same i selects both.
  static const char* names[3] = {"standard_static", "standard_skinned", "standard_blendshape_gbuffer"};
  const MaterialShaderBlobAsset* shader = renderer_standard_material_shader(nullptr);
  // Stereo passes draw every view at once: the multiview forms read each view's scene record.
  b32 multiview = renderer_stereo_layer_count(r) >= 2;
  for (u32 i = 0; i < 3; i++) {
    const ShaderVariantBlobAsset* v = multiview ? renderer_standard_multiview_variant(i) : renderer_standard_variant(i);
    r->default_materials[i] = renderer_builtin_material(r, names[i], v, shader, nullptr, 0);
    material_set_color4(r, r->default_materials[i], "color", ColorF32{1.0f, 1.0f, 1.0f, 1.0f});
  }
  // Each record is built only if the one before it exists, and -1 means there is none. If the
  // static pipeline is not wanted or fails, the flat and faceted ones are skipped too. The prepass
  // flags must therefore be set before this runs.
  r->static_depth_record = r->depth_prepass || r->normals_prepass ? renderer_static_depth_pipeline(r) : -1;
  r->flat_depth_record = r->static_depth_record >= 0 ? renderer_flat_normal_depth_pipeline(r) : -1;
  r->faceted_depth_record = r->flat_depth_record >= 0 ? renderer_flat_normal_depth_pipeline(r, 1) : -1;
  r->view_depth_record = -1;
}

// The development view modes: nothing to record while view modes are off in this build.
static void view_modes_record(RendererState*, const RendererPhaseContext*, void*) {}

// The returned id holds a one-based index in its low 16 bits and is zero on failure. An id whose
// low half is 1 becomes index 0, and a failure is stored as -1.
static void add_view_modes_feature(RendererState* r) {
  RendererFeatureDesc fd = {};
  fd.name = "qn_view_modes";
  fd.record[RENDERER_PHASE_OVERLAY] = view_modes_record;
  fd.order = -999999;
  u32 id = renderer_add_feature(r, &fd);
  r->view_modes_feature = id ? (i32)((id & 0xFFFF) - 1) : -1;
}

// Mostly one step per enabled option, all reading the state's own checked desc. Where a parameter
// block is optional, one field decides whether it was filled in: a zeroed block fails the test and
// null is passed in its place.
static void add_default_features(RendererState* r) {
  RendererInitDesc* d = &r->desc;
  Allocator* a = &r->allocator;
  if (r->render_mode != RENDERER_MODE_FORWARD) {
    RendererTemporalAddDesc t = {};
    b32 loading = r->hardware_upscaler_requested && gpu_temporal_upscaler_loading();
    // Software is used when asked for, when no hardware upscaler was requested, and also while the
    // requested one is still loading. In that last case hardware_pending is set too, so the
    // feature knows the software path was not the caller's choice.
    t.software = (d->taau_software || !r->hardware_upscaler_requested || loading) ? 1 : 0;
    memcpy(t.settings, d->temporal_settings, sizeof t.settings);
    t.hardware_pending = loading ? 1 : 0;
    renderer_temporal_add(r, a, &t);
  }
  if (d->bloom_enabled) renderer_bloom_add(r, a, &d->bloom_settings);
  if (d->dof_enabled) renderer_dof_add(r, a);
  if (d->lens_flare_enabled) renderer_lens_flare_add(r, a, d->lens_flare_params);
  if (d->god_rays_enabled) renderer_god_rays_add(r, a, d->god_rays_params);
  if (d->atmosphere_enabled)
    renderer_atmosphere_add(
        r, a,
        d->atmosphere_params.bottom_radius_km < d->atmosphere_params.top_radius_km ? &d->atmosphere_params : nullptr);
  if (d->clouds_enabled)
    renderer_clouds_add(r, a, d->clouds_params.weather_tile_size > 0 ? &d->clouds_params : nullptr);
  if (d->height_fog_enabled) renderer_height_fog_add(r, a, d->fog_params.density > 0 ? &d->fog_params : nullptr);
  if (d->auto_exposure_enabled)
    renderer_exposure_add(
        r, a, d->exposure_params.limit_min_ev < d->exposure_params.limit_max_ev ? &d->exposure_params : nullptr);
  r->scene_color_copy_enabled = d->scene_color_copy_enabled != 0;
  f32 copy_scale = d->scene_color_copy_scale;
  // Zero or less means unset and gives half size, and anything over 1 is held at 1.
  r->scene_color_copy_scale = copy_scale <= 0.0f ? 0.5f : copy_scale > 1.0f ? 1.0f : copy_scale;
  if (d->max_lights) renderer_lights_add(r, d->max_lights);
  renderer_decals_add(r, d->max_decals, d->asset_system);
  if (d->gtao_enabled) renderer_gtao_add(r, a, &d->gtao_settings);
  if (d->ssr_enabled) renderer_ssr_add(r, a, d->ssr_params.max_steps ? &d->ssr_params : nullptr);
  if (d->water_enabled) renderer_water_add(r, a, d->water_params.wave_count ? &d->water_params : nullptr);
  if (gpu_has_device()) {
    GpuRenderTargetDesc td = {};
    td.width = 1;
    td.height = 1;
    td.depth_only = 1;
    td.needs_depth = 1;
    td.name = "renderer: default depth (shadow off)";
    r->default_depth = gpu_make_render_target(&td);
    if (r->view_count >= 2 && r->output_mode != RENDERER_OUTPUT_TILE) {
      GpuRenderTargetDesc vd = {};
      vd.width = 1;
      vd.height = 1;
      vd.color_count = 1;
      vd.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
      vd.needs_depth = 1;
      vd.view_count = r->view_count;
      vd.name = "renderer: default views (stereo neutrals)";
      r->default_views = gpu_make_render_target(&vd);
    }
  }
  renderer_make_scene_copy_pipeline(r);
  // The lit programs declare the soft-shadow block; without the shadows feature it reads as zeros.
  static const u8 k_no_soft_shadows[80] = {};
  renderer_register_uniforms(r, "_QnShadowPcss", k_no_soft_shadows, sizeof k_no_soft_shadows);
  if (r->shadows_enabled) {
    renderer_shadows_add(r, a, d->shadow_settings);
    create_shadow_pools(r, 4);
  }
  create_default_materials(r);
  renderer_final_init(r, d);
  default_exposure(r);
  // View modes are added only for mono FULL output, the one setup in which the option checks leave
  // their switch alone.
  if (r->output_mode != RENDERER_OUTPUT_TILE && r->view_count <= 1 && r->main_pipeline) add_view_modes_feature(r);
  renderer_motion_init(r);
  renderer_sky_add(r, a);
  if (d->reflection_probes_enabled) renderer_reflection_probes_add(r, a, d->reflection_probe_settings);
}

// ---- renderer_init ------------------------------------------------------------------------

// The desc copied into the arena, its options checked; stereo FULL output refuses what the eyes
// would see differently.
static RendererInitDesc* checked_desc(Arena* arena, const RendererInitDesc* in) {
  RendererInitDesc* d = arena_push_array<RendererInitDesc>(arena, 1);
  if (in) *d = *in;
  // The general check must come first, since it may lower the view count or the output mode. A
  // stereo request that became mono then keeps the effects that are refused below.
  renderer_init_check_options(d);
  if (d->view_count >= 2 && d->output_mode == RENDERER_OUTPUT_FULL) {
    if (d->ssr_enabled) {
      d->ssr_enabled = 0;
      QN_LOG_WARN(RLOG, "renderer_init: %; off", "ssr_enabled is refused in stereo FULL output (the eyes would disagree)");
    }
    renderer_init_exclude_stereo(&d->lens_flare_enabled, "lens_flare_enabled");
    renderer_init_exclude_stereo(&d->god_rays_enabled, "god_rays_enabled");
    renderer_init_exclude_stereo(&d->view_modes, "view_modes");
  }
  return d;
}

// The record in its arena: quality, the feature list and phase lists.
static RendererState* state_record(Arena* arena, const RendererInitDesc* d) {
  RendererState* r = arena_push_array<RendererState>(arena, 1);
  r->arena = arena;
  r->desc = *d;
  // A quality above 3 is held at 3. render_scale_and_upscale relies on this when it uses the value
  // as an index into a four-entry table. NONE is recorded when the caller set no quality.
  r->quality = d->quality_set ? (d->quality < 3 ? d->quality : 3) : RENDERER_QUALITY_NONE;
  r->quality_second = RENDERER_QUALITY_NONE;
  arena_allocator(&r->allocator, arena);
  r->feature_capacity = 16;
  r->features = arena_push_array<RendererFeature>(arena, r->feature_capacity);
  // The lists keep a pointer to r->allocator, so the state record must stay where it is for as
  // long as they are in use.
  for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) {
    RendererU32List* l = &r->phase_lists[p];
    l->capacity = 8;
    l->items = arena_push_array<u32>(arena, 8);
    l->allocator = &r->allocator;
  }
  // Feature indices start at 0, so -1 marks "no feature" in both fields.
  r->recording_feature = -1;
  r->view_modes_feature = -1;
  r->current_render_lists = 1;
  return r;
}

// Output mode and views, depth parameters, samples and the render mode.
static void output_and_samples(RendererState* r, const RendererInitDesc* d) {
  // DIRECT is folded into TILE plus a flag here, and renderer_output_mode undoes this for callers.
  // The coverage test below reads the folded value.
  r->direct_output = d->output_mode == RENDERER_OUTPUT_DIRECT;
  r->output_mode = r->direct_output ? RENDERER_OUTPUT_TILE : d->output_mode;
  r->view_count = d->view_count;
  if (d->output_coverage) {
    if (r->output_mode == RENDERER_OUTPUT_TILE && r->view_count > 1)
      r->output_coverage = 1;
    else
      QN_LOG_WARN(RLOG, "renderer_init: output_coverage needs stereo TILE output (view_count 2); none");
  }
  r->depth_params[0] = 2.0f;
  r->depth_params[1] = 1.0f;
  r->depth_params[2] = 1.0f;
  renderer_init_shared_blocks(r);
  r->sample_count = gpu_clamp_sample_count(d->sample_count ? d->sample_count : 1);
  r->render_mode = d->gbuffer_enabled ? RENDERER_MODE_GBUFFER : RENDERER_MODE_FORWARD;
  r->needs_velocity = d->gbuffer_enabled || d->motion_vectors_enabled;
  if (d->view_modes) QN_LOG_INFO(RLOG, "renderer: view_modes is a development feature; off in this build");
  // A G-buffer renderer is always single-sampled, whatever was asked for. The scene's copy is
  // taken after this line, so it cannot keep the larger count.
  if (r->render_mode == RENDERER_MODE_GBUFFER) r->sample_count = 1;
  r->scene.sample_count = r->sample_count;
  // Vulkan writes alpha-to-coverage into any colour attachment, the HDR target included.
  r->alpha_coverage = d->alpha_coverage == 1 ? 1 : 2;
}

// The display size: the window's metrics (or the swapchain's), or the output target's.
static void display_size(RendererState* r, const RendererInitDesc* d) {
  // With an output target the caller's output size is used as pixels at a scale of 1, and
  // output_target_set makes renderer_follow_window leave it alone. Otherwise the sizes stay at
  // zero until a source fills them, and renderer_update_render_size turns zero into 1x1.
  if ((d->output_target >> 32) == 0) {
    u32 w = 0, h = 0;
    f32 s = 1.0f;
    if (g_window_metrics)
      g_window_metrics(&w, &h, &s);
    else
      gpu_swapchain_size(&w, &h);
    r->display_width = w;
    r->display_height = h;
    r->display_scale = s;
  } else {
    r->output_target = target_of(d->output_target);
    r->output_target_set = 1;
    r->display_width = d->output_width;
    r->display_height = d->output_height;
    r->display_scale = 1.0f;
  }
}

// Brings the display size in line with the window, and is meant to be called repeatedly: if
// nothing changed it returns before touching any state.
void renderer_follow_window(RendererState* r) {
  if (r->output_target_set || !g_window_metrics) return;
  u32 w = 0, h = 0;
  f32 ratio = 0;
  g_window_metrics(&w, &h, &ratio);
  // A window without area, as when minimised, keeps the last good size. Writing the test as
  // !(ratio > 0) also rejects NaN, which ratio <= 0 would let through.
  if (!w || !h || !(ratio > 0)) return;
  if (w == r->display_width && h == r->display_height && fabsf(ratio - r->display_scale) <= 1.1920929e-7f) return;
  r->display_width = w;
  r->display_height = h;
  r->display_scale = ratio;
  // The shell's resize may have set this size already: the GPU layer keeps an equal size as it is.
  u32 sw = (u32)((f32)w * ratio), sh = (u32)((f32)h * ratio);
  gpu_set_swapchain_size(sw ? sw : 1, sh ? sh : 1);
  // The render size is not recomputed here. The flag leaves that to renderer_apply_pending_resize,
  // so features can resize their targets in the same step.
  r->pending_resize = 1;
}

// Render scale, the upscaler and the render size; a scaled G-buffer renderer becomes TAAU.
static void render_scale_and_upscale(RendererState* r, const RendererInitDesc* d) {
  // upscale_render_scale wins over render_scale, and 1 is used if neither is positive. Values over
  // 1 are held at 1, so creation never asks for more than the output size.
  f32 scale = d->upscale_render_scale > 0 ? d->upscale_render_scale : d->render_scale > 0 ? d->render_scale : 1.0f;
  r->renderer_render_scale = scale < 1.0f ? scale : 1.0f;
  r->render_scale_requested = r->renderer_render_scale;
  if (d->upscale && r->render_mode != RENDERER_MODE_FORWARD) {
    r->upscale = 1;
    if (d->quality_set) {
      // Higher quality picks a lower mode and so a larger render size: quality 3 gives mode 0 at
      // full size, quality 0 gives mode 3 at half size. Once a quality is set, the desc's
      // upscale_mode is ignored.
      static const u32 by_quality[4] = {3, 2, 1, 0};
      r->upscale_mode = by_quality[r->quality];
    } else {
      r->upscale_mode = d->upscale_mode;
    }
  } else {
    // Mode 5 lies just past the factor table and means no upscale mode.
    r->upscale_mode = 5;
  }
  r->hardware_upscaler_requested = d->hardware_upscaler && !d->taau_software;
  // Loading starts this early so it can go on while the rest is created. add_default_features asks
  // later whether it has finished.
  if (r->hardware_upscaler_requested) gpu_temporal_upscaler_load_async();
  memcpy(r->temporal_settings, d->temporal_settings, sizeof r->temporal_settings);
  r->taau_software = d->taau_software;
  // This must run before the TAAU test, which reads the ratio it computes. pass_render_mode is
  // copied after the test, so it sees the final mode.
  renderer_update_render_size(r);
  if (r->render_mode == RENDERER_MODE_GBUFFER && (r->upscale || r->renderer_render_scale < 1.0f))
    r->render_mode = RENDERER_MODE_TAAU;
  r->pass_render_mode = r->render_mode;
}

// The application's main pipeline (or forward3d), asked what it needs of the prepass.
static void register_main_pipeline(RendererState* r, const RendererInitDesc* d) {
  if (d->main_pipeline) {
    // The view count has already been checked, so this fires only when stereo was really granted.
    // A mono pipeline in a stereo renderer is a setup error and stops creation.
    QN_ASSERT_MSG(d->view_count < 2 || d->main_pipeline->supports_stereo,
                  "renderer_init: the main pipeline % is not stereo; view_count is %", d->main_pipeline->name,
                  d->view_count);
    r->main_pipeline = renderer_register_pipeline(r, d->main_pipeline);
    QN_ASSERT_MSG(r->main_pipeline, "renderer_init: the main pipeline % is invalid", d->main_pipeline->name);
  } else {
    r->main_pipeline = forward3d_register(r);
  }
  // The query is optional. It is given the final sample count, so output_and_samples must have run
  // before this.
  if (r->main_pipeline->desc.query) {
    RendererQueryResult q = {};
    r->main_pipeline->desc.query(r, r->main_pipeline->user, r->sample_count, &q);
    r->prepass_needed = q.prepass_needed;
    r->prepass_primes_depth = q.prepass_primes_depth;
    r->tile_coverage = q.tile_coverage;
  }
  // Keeps the sample count and the pipeline's answers together as one configuration, written
  // before rp_resize_pipelines runs.
  r->sample_config[0] = r->sample_count;
  r->sample_config[1] = r->prepass_needed;
  r->sample_config[2] = r->prepass_primes_depth;
  r->sample_config[3] = r->tile_coverage;
  rp_resize_pipelines(r);
}

// A null desc is accepted and means all defaults. The order of the calls below carries
// dependencies: modes before sizes, sizes before the main pipeline, defaults before the plan, and
// the plan before the pools and features.
RendererState* renderer_init(const RendererInitDesc* in) {
  QN_ASSERT_MSG(gpu_has_device(),
                "renderer_init: gpu_init was never called: this run has no GPU device (--no-gpu, or "
                "QN_GRAPHICS_NONE in qn_app_config). An app that renders needs a GPU: run without --no-gpu "
                "(--offscreen renders without a window).");
  renderer_register_shaders();
  ThreadContext* lane = tctx_lane();
  // Takes the larger of the context's two lane counts, or 1 on a thread without a context. The
  // same number goes into the arena reserve and the pool plan, which must agree.
  u32 lanes = lane ? (lane->lanes_all > lane->lanes ? lane->lanes_all : lane->lanes) : 1;
  u64 reserve = shared_arena_reserve(in, lanes);
  Arena* arena = ARENA_CREATE(reserve, QN_KB(64));
  QN_ASSERT_MSG(arena, "renderer_init: the arena of % bytes could not be reserved", reserve);
  arena_set_name(arena, "renderer: shared");
  // The state lives inside the arena it owns. From here on d is the state's own copy of the desc,
  // so the defaults filled in later are what create_pools and the features read from r->desc.
  RendererState* r = state_record(arena, checked_desc(arena, in));
  RendererInitDesc* d = &r->desc;
  output_and_samples(r, d);
  display_size(r, d);
  render_scale_and_upscale(r, d);
  r->clear_color.r = renderer_srgb_to_linear(d->clear_color.r);
  r->clear_color.g = renderer_srgb_to_linear(d->clear_color.g);
  r->clear_color.b = renderer_srgb_to_linear(d->clear_color.b);
  r->clear_color.a = d->clear_color.a;
  // GTAO needs prepass normals, so enabling it turns them on even if the caller did not.
  // create_default_materials reads both flags to decide on the depth pipelines.
  r->normals_prepass = d->prepass_normals || d->gtao_enabled;
  r->depth_prepass = d->depth_prepass;
  r->shadows_enabled = d->shadows_enabled != 0;
  register_main_pipeline(r, d);
  renderer_texture_cache_init(r);

  create_default_textures(r);
  default_post_and_light(r);
  // Zero capacities are filled in only now, right before the plan. Earlier stages see the desc as
  // the caller gave it, apart from the option checks.
  renderer_apply_desc_defaults(d);
  r->pools = renderer_plan_pools(d, lanes);
  create_pools(r);
  add_default_features(r);
  default_lighting(r);
  renderer_quality_init(r, d);
  renderer_commands_register(r);

  // All bits set marks "no texture" for both indices, since 0 could be a real one.
  r->scene.scene_color_idx = 0xFFFFFFFFu;
  r->scene.scene_depth_idx = 0xFFFFFFFFu;
  r->view_mask = 1;
  // Set near the end because renderer_update_render_size behaves differently on a started
  // renderer. The registrar is told after this, so it is handed a complete state.
  r->started = 1;
  if (g_registrar) g_registrar("RendererState", r);
  g_registered = r;
  return r;
}

// Only the renderer announced last withdraws its registration. If A was created and then B, ending
// A does nothing and B stays registered; ending B sends null. A second call for the same renderer
// is harmless, since g_registered has been cleared.
void renderer_registration_end(RendererState* r) {
  if (g_registered != r) return;
  if (g_registrar) g_registrar("RendererState", nullptr);
  g_registered = nullptr;
}
