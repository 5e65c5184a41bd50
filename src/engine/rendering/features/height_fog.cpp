// The "qn_height_fog" feature and its analytic fog: parameters, the optical depth along a ray and
// the `_QnFogInput` section written after the depth pre-pass.
#include "engine/rendering/features/height_fog.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"

HeightFogParams* height_fog_params_default(HeightFogParams* p) {
  *p = HeightFogParams{};
  p->density = 0.0025f;
  p->base_height = 0.0f;
  // With this falloff the density 50 units above the base is down to about a thousandth, as
  // exp(-0.13815494 * 50) = 0.001.
  p->height_falloff = 0.13815494f;
  p->albedo = ColorF32{1.0f, 1.0f, 1.0f, 1.0f};
  p->anisotropy = 0.0f;
  p->start_distance = 0.0f;
  p->max_opacity = 1.0f;
  p->max_distance = 5000.0f;
  p->volume_distance = 64.0f;
  p->slice_uniformity = 0.75f;
  return p;
}

// The part of the ray below the base sees the constant density; the rest sees the exponential
// falloff from the lower end of the ray, integrated in closed form.
f32 height_fog_optical_depth(const HeightFogParams* p, f32 y0, f32 v, f32 distance) {
  f32 y_end = y0 + v * distance;
  // Integrating from the lower end makes upward and downward rays the same case, so the exponents
  // below stay at or under zero for a positive falloff.
  f32 y_low = y_end < y0 ? y_end : y0;
  f32 av = fabsf(v);
  f32 below = 0.0f;
  if (p->base_height > y_low) {
    // A nearly level ray would divide by almost zero. Its lower end is under the base, so its
    // whole length counts as below.
    if (av >= 0.000001f) {
      // Height under the base turned into length along the ray. From y0 = 10 with v = -0.5 over 40
      // units, y_low is -10; with the base at 0, below is 10 / 0.5 = 20 and rest is 20.
      below = (p->base_height - y_low) / av;
      below = below < 0.0f ? 0.0f : below > distance ? distance : below;
    } else {
      below = distance;
    }
  }
  f32 rest = distance - below;
  f32 k = p->height_falloff * av * rest;
  // The average of exp(-x) for x from 0 to k. Under 0.001 the quotient loses precision and is 0/0
  // for a level ray, so the series 1 - k/2 + k²/6 stands in and gives 1 at k = 0.
  f32 g = k >= 0.001f ? (1.0f - expf(-k)) / k : 1.0f - (0.5f - k / 6.0f) * k;
  // Zero when the ray starts or ends under the base, because its falloff part then begins at the
  // base with full density.
  f32 above = y_low - p->base_height;
  return p->density * (below + expf(-p->height_falloff * (above > 0.0f ? above : 0.0f)) * rest * g);
}

// Clearing the block first leaves volume_used and the slice fields at zero, which means analytic
// fog until height_fog_record fills them in.
void height_fog_fill_input(const HeightFogParams* p, i32 origin_y, QnFogInputBlock* o) {
  *o = QnFogInputBlock{};
  const f32 albedo[3] = {p->albedo.r, p->albedo.g, p->albedo.b};
  for (u32 c = 0; c < 3; c++) o->albedo[c] = renderer_srgb_to_linear(albedo[c]);
  o->density = p->density;
  o->start_distance = p->start_distance;
  o->kind = 4;
  // Heights in the section are relative to the view origin: a base at 100 seen from an origin at
  // 96 becomes 4. The integer origin must be the one of the view being drawn.
  o->base_height = p->base_height - (f32)origin_y;
  o->height_falloff = p->height_falloff;
  o->anisotropy = p->anisotropy;
  o->max_distance = p->max_distance;
  o->max_opacity = p->max_opacity;
}

FogSliceMapping height_fog_slice_mapping(const HeightFogParams* p, f32 n, f32 view_far) {
  FogSliceMapping m = {};
  m.far = fminf(n + p->volume_distance, view_far);
  // Uniformity 0.75 gives h = 0.5; values near 1 space the slices almost evenly. The floor of
  // 0.001 keeps 1 / h finite.
  f32 h = fmaxf(2.0f - 2.0f * p->slice_uniformity, 0.001f);
  // With h = 0.5 and 64 units of range, L = log2(33), about 5.04. The fraction 0.5 then lies
  // (sqrt(33) - 1) / 0.5, about 9.5 units, past the near plane, so half the slices cover that
  // first stretch.
  m.L = log2f((m.far - n) * h + 1.0f);
  m.inv_h = 1.0f / h;
  // An empty range has L = 0, and a and b fall back to zero instead of dividing by it.
  m.a = m.L > 0.0f ? log2f(h) / m.L : 0.0f;
  m.b = m.L > 0.0f ? 1.0f / m.L : 0.0f;
  // This offset puts fraction 0 exactly on the near plane, since 1 / h + c = n, and fraction 1 on
  // m.far.
  m.c = n - m.inv_h;
  return m;
}

// ---- the froxel volume --------------------------------------------------------------------------

// `fog_froxel`'s uniforms (656 bytes).
struct FogFroxelUniforms {
  f32 inv_view_proj[16];
  f32 prev_view_proj[16];
  f32 cascades[4][16];
  f32 cascade_rects[4][4];
  f32 cascade_texel_scale[4];
  f32 inv_h, L, c, slice_count;
  // The a, b and c of the mapping the history was written with, which may differ from this frame's
  // when the planes or parameters change.
  f32 prev_slice[3];
  f32 history_weight;
  f32 camera[3];
  f32 near_plane;
  f32 prev_camera[3];
  f32 start_distance;
  f32 forward[3];
  f32 proj22;
  f32 to_light[3];
  f32 proj32;
  f32 radiance[3];
  f32 density;
  f32 jitter[2];
  f32 slice_jitter;
  f32 base_height;
  f32 height_falloff;
  f32 anisotropy;
  u32 cascade_count;
  u32 has_depth;
  u32 size[3];
  u32 blend;
  // Entry 0 is zero and entry c + 1 is the split of cascade c, so cascade c spans entries c to c +
  // 1.
  f32 splits[5];
  f32 fade[2];  // the shadow's fade terms, as the lit programs fade it
  u32 zero;
};
static_assert(sizeof(FogFroxelUniforms) == 656, "the froxel uniforms are 656 bytes");

// Offsets after the first come in opposite pairs, so a full cycle of seven averages to no shift.
static const f32 k_jitter[7][2] = {{0.0f, 0.0f},          {-0.3294593f, -0.0882784f}, {0.3294593f, 0.0882784f},
                                   {-0.0882784f, -0.3294593f}, {0.0882784f, 0.3294593f}, {0.2411809f, -0.2411809f},
                                   {-0.2411809f, 0.2411809f}};
// The centres of the seven equal parts of a slice, each used once per cycle, ordered so that
// consecutive frames never take neighbouring parts.
static const f32 k_slice_jitter[7] = {3.5f / 7, 1.5f / 7, 5.5f / 7, 2.5f / 7, 4.5f / 7, 0.5f / 7, 6.5f / 7};

static GpuComputePipeline make_froxel_program() {
  // Without the blob the handle stays empty, volume_ready_to_run keeps failing and the fog remains
  // analytic.
  const GpuShaderBlob* cs = gpu_shader_blob("fog_froxel.comp");
  if (!cs) return GpuComputePipeline{};
  GpuComputePipelineDesc d = {};
  d.name = "fog_froxel";
  d.cs_code = cs->code;
  d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, (u32)sizeof(FogFroxelUniforms), 0, 0, fnv1a32("_Params")};
  d.storage_images.count = 2;
  // Binding 0 is the volume the materials read and binding 1 the history being written, the order
  // run_volume binds them in.
  for (u32 i = 0; i < 2; i++) {
    d.storage_images.items[i].binding = i;
    d.storage_images.items[i].format = GPU_TEXTURE_FORMAT_RGBA16F;
  }
  // The history, the scene depth and the shadow atlas.
  d.texture_bindings.count = 3;
  for (u32 i = 0; i < 3; i++) d.texture_bindings.items[i] = {GPU_STAGE_COMPUTE, i, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  d.thread_group_x = 8;
  d.thread_group_y = 8;
  d.thread_group_z = 1;
  // The pipeline may still be compiling when the first frames are recorded, hence the status test
  // in volume_ready_to_run.
  d.compile_async = 1;
  return gpu_make_compute_pipeline(&d);
}

static GpuTexture make_volume(u32 w, u32 h, u32 d) {
  GpuStorageTextureDesc sd = {};
  sd.kind = 2;
  sd.format = GPU_TEXTURE_FORMAT_RGBA16F;
  sd.width = w;
  sd.height = h;
  sd.depth = d;
  sd.layers = 1;
  sd.mip_count = 1;
  return gpu_make_storage_texture(&sd);
}

// Zeroing the size along with the handles makes the next wanted_size see a change, and dropping
// history_valid keeps new textures from being blended before they are written. The pipeline
// survives, as it does not depend on the size.
static void destroy_volume_textures(FogVolume* v) {
  if (v->volume.gen) gpu_destroy_texture(v->volume);
  for (GpuTexture& t : v->history)
    if (t.gen) gpu_destroy_texture(t);
  v->volume = v->history[0] = v->history[1] = GpuTexture{};
  v->width = v->height = v->depth = 0;
  v->history_index = v->history_valid = v->volume_ready = 0;
}

// Returns whether the wanted size differs from the current one. All three stay zero without
// slices, a tile, a render size or a device. Partial tiles round up: 1920 x 1080 with tile 8 gives
// 240 x 135, and a height of 1081 gives 136.
static b32 wanted_size(RendererState* r, const HeightFogFeature* f, u32 want[3]) {
  u32 w = 0, h = 0;
  renderer_get_render_size(r, &w, &h);
  want[0] = want[1] = want[2] = 0;
  if (f->volume_slices && f->volume_tile && w && h && gpu_has_device())
    want[0] = (w + f->volume_tile - 1) / f->volume_tile, want[1] = (h + f->volume_tile - 1) / f->volume_tile,
    want[2] = f->volume_slices;
  const FogVolume& v = f->volume;
  return want[0] != v.width || want[1] != v.height || want[2] != v.depth;
}

// Sizes the volume to the render size (nothing without slices); a new size restarts it.
static void size_volume(RendererState* r, HeightFogFeature* f) {
  FogVolume* v = &f->volume;
  u32 want[3];
  if (wanted_size(r, f, want)) {
    destroy_volume_textures(v);
    if (want[0]) {
      if (!v->froxel.gen) v->froxel = make_froxel_program();
      v->volume = make_volume(want[0], want[1], want[2]);
      v->history[0] = make_volume(want[0], want[1], want[2]);
      v->history[1] = make_volume(want[0], want[1], want[2]);
      v->width = want[0], v->height = want[1], v->depth = want[2];
    }
  }
  // Runs even when the size is unchanged or there is no volume, so the published handle never
  // outlives the texture it named.
  renderer_feature_publish(r, f->feature_id, "qn_fog_volume", v->volume);
  renderer_feature_require(r, f->feature_id, nullptr, 0, v->froxel.gen ? &v->froxel : nullptr, v->froxel.gen ? 1 : 0);
}

static b32 volume_ready_to_run(const FogVolume* v) {
  if (!v->volume.gen || !v->froxel.gen || gpu_compute_pipeline_status(v->froxel) != 1) return 0;
  return gpu_texture_is_ready(v->volume) && gpu_texture_is_ready(v->history[0]) && gpu_texture_is_ready(v->history[1]);
}

// The sun's cascades as the lit programs see them this frame (`_QnShadowInput`); 0 cascades when
// there is no atlas to read.
static u32 fill_cascades(RendererState* r, FogFroxelUniforms* u, GpuTexture* atlas) {
  // The shadow provider's atlas, invalid when shadows are off or not drawn this frame.
  *atlas = renderer_shadows_active(r) ? renderer_shadow_atlas_depth(r) : GpuTexture{};
  u32 size = 0;
  const u8* block = renderer_named_block_data(r, "_QnShadowInput", &size);
  if (!atlas->gen || !gpu_texture_is_ready(*atlas) || !block || size < sizeof(QnShadowInputBlock)) return 0;
  GpuTextureInfo info = {};
  gpu_get_texture_info(*atlas, &info);
  QnShadowInputBlock in;
  // Copied out instead of cast, since a byte pointer promises no alignment for the struct.
  memcpy(&in, block, sizeof in);
  u32 count = in.cascade_count < 4 ? in.cascade_count : 4;
  for (u32 c = 0; c < count; c++) {
    const f32* m = in.caster[c];
    const f32* t = in.atlas_transform[c];  // width, height, x, y as fractions of the atlas
    memcpy(u->cascades[c], m, 64);
    // The rectangle is stored as x, y, width, height, while the transform has the width and height
    // first.
    u->cascade_rects[c][0] = t[2], u->cascade_rects[c][1] = t[3];
    u->cascade_rects[c][2] = t[0], u->cascade_rects[c][3] = t[1];
    // The length of the matrix's first row is the clip-space x covered per world unit, whatever
    // the light's rotation.
    f32 row = sqrtf(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]);
    f32 width = t[0] * (f32)info.width;
    // World size of one shadow texel. Clip space is 2 wide, so a row of 0.02 spans 100 units; over
    // 2048 texels that is about 0.049 units each. A degenerate matrix or empty rectangle gives 0.
    u->cascade_texel_scale[c] = row > 0.0f && width > 0.0f ? 2.0f / (row * width) : 0.0f;
    u->splits[c + 1] = in.splits[c];
  }
  u->splits[0] = 0.0f;
  // Unused entries repeat the last split: two cascades ending at 10 and 40 give 0, 10, 40, 40, 40.
  for (u32 c = count; c < 4; c++) u->splits[c + 1] = count ? in.splits[count - 1] : 0.0f;
  u->fade[0] = in.fade[0], u->fade[1] = in.fade[1];
  return count;
}

static void run_volume(RendererState* r, HeightFogFeature* f, const RendererView* view, const f32 albedo[3]) {
  FogVolume* v = &f->volume;
  // Returning here leaves volume_ready alone, so until a first run succeeds the caller publishes
  // the analytic fog.
  if (!volume_ready_to_run(v)) return;
  const HeightFogParams& p = f->params;
  v->slice = height_fog_slice_mapping(&p, view->near_plane, view->far_plane);
  FogFroxelUniforms u = {};
  memcpy(u.inv_view_proj, view->inv_view_proj_rot, 64);
  memcpy(u.prev_view_proj, view->prev_view_proj, 64);
  u.inv_h = v->slice.inv_h, u.L = v->slice.L, u.c = v->slice.c;
  u.slice_count = (f32)v->depth;
  memcpy(u.prev_slice, v->prev_slice, 12);
  // This is 6/7, the counterpart of the seven-step jitter cycle.
  u.history_weight = 0.85714287f;
  memcpy(u.camera, view->position, 12);
  u.near_plane = view->near_plane;
  memcpy(u.prev_camera, view->prev_position, 12);
  u.start_distance = p.start_distance;
  memcpy(u.forward, view->forward, 12);
  u.proj22 = view->proj[10];
  u.proj32 = view->proj[14];
  RendererMainLightDisk light = renderer_main_light_disk(r);
  if (light.valid) {
    f32 len = sqrtf(light.direction[0] * light.direction[0] + light.direction[1] * light.direction[1] +
                    light.direction[2] * light.direction[2]);
    for (u32 c = 0; c < 3; c++) {
      u.to_light[c] = len > 0.0f ? -light.direction[c] / len : 0.0f;
      // The albedo arrives already linear from the filled section, so it must not be converted
      // again.
      u.radiance[c] = light.color[c] * light.intensity * albedo[c];
    }
  } else {
    // Radiance stays zero from the cleared block; the upward vector only keeps the direction at
    // unit length.
    u.to_light[1] = 1.0f;
  }
  u.density = p.density;
  u32 k = v->frame_counter % 7;
  u.jitter[0] = k_jitter[k][0], u.jitter[1] = k_jitter[k][1];
  u.slice_jitter = k_slice_jitter[k];
  u.base_height = p.base_height - (f32)view->origin[1];
  u.height_falloff = p.height_falloff;
  u.anisotropy = p.anisotropy;
  u.size[0] = v->width, u.size[1] = v->height, u.size[2] = v->depth;
  // Reprojection needs a history written at this size and a view that has not been reset;
  // otherwise this frame stands alone.
  u.blend = v->history_valid && !view->history_reset ? 1u : 0u;
  GpuTexture atlas;
  u.cascade_count = fill_cascades(r, &u, &atlas);
  // The march reads no scene depth: a froxel holds the fog up to its own slice whatever lies there.
  GpuTexture fallback = renderer_default_texture(r, 0, TEXTURE_DEFAULT_WHITE);
  u.has_depth = 0;

  // The two histories swap roles each run: index 0 writes history[0] and reads history[1], and the
  // flip after the dispatch reverses that.
  GpuTexture written = v->history[v->history_index], previous = v->history[v->history_index ^ 1u];
  gpu_texture_barrier(v->volume, GPU_STATE_STORAGE);
  gpu_texture_barrier(written, GPU_STATE_STORAGE);
  gpu_apply_compute_pipeline(v->froxel);
  GpuComputeBindings b = {};
  b.storage_image_count = 2;
  b.storage_images[0] = {v->volume, 0};
  b.storage_images[1] = {written, 0};
  b.texture_count = 3;
  b.textures[0] = previous;
  b.textures[1] = fallback;
  // The slot is bound even without cascades, with the white texture in place of an atlas.
  b.textures[2] = u.cascade_count ? atlas : fallback;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, &u, sizeof u);
  // Groups of 8 x 8 columns, rounded up: 240 x 135 takes 30 x 17. Depth is a single group one
  // thread deep, so each thread handles all slices of its column.
  gpu_dispatch((v->width + 7) / 8, (v->height + 7) / 8, 1);
  gpu_texture_barrier(v->volume, GPU_STATE_SHADER_READ);
  gpu_texture_barrier(written, GPU_STATE_SHADER_READ);
  v->frame_counter++;
  v->history_index ^= 1u;
  // Saved only after the uniforms were uploaded, because this run still needed the mapping of the
  // one before.
  v->prev_slice[0] = v->slice.a, v->prev_slice[1] = v->slice.b, v->prev_slice[2] = v->slice.c;
  v->history_valid = 1;
  v->volume_ready = 1;
}

static void height_fog_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  HeightFogFeature* f = (HeightFogFeature*)user;
  if (!ctx->camera) return;
  const RendererView* view = renderer_main_view(r);
  QnFogInputBlock block;
  // The section is filled even without a view, with an origin height of 0.
  height_fog_fill_input(&f->params, view ? view->origin[1] : 0, &block);
  if (view && f->volume.volume.gen) {
    run_volume(r, f, view, block.albedo);
    const FogVolume& v = f->volume;
    // volume_ready is cleared together with the size, so the divisions below do not meet a zero
    // width or height.
    if (v.volume_ready) {
      block.volume_used = 1;
      block.slice_a = v.slice.a, block.slice_b = v.slice.b, block.slice_c = v.slice.c;
      block.slice_count = (f32)v.depth;
      block.volume_far = v.slice.far;
      block.volume_index = gpu_get_texture_srv_index(v.volume);
      block.inv_volume_width = 1.0f / (f32)v.width;
      block.inv_volume_height = 1.0f / (f32)v.height;
    }
  }
  renderer_set_uniforms(r, f->feature_id, "_QnFogInput", &block, sizeof block);
}

// LOW and MEDIUM run the analytic fog alone; HIGH fills a volume of 64 slices, ULTRA of 128.
static void height_fog_quality(RendererState* r, u32 level, void* user) {
  HeightFogFeature* f = (HeightFogFeature*)user;
  f->volume_tile = 8;
  f->volume_slices = level <= RENDERER_QUALITY_MEDIUM ? 0 : level == RENDERER_QUALITY_HIGH ? 64 : 128;
  size_volume(r, f);
}

// The size passed in is ignored, as wanted_size asks the renderer for it.
static void height_fog_resize(RendererState* r, const u32*, void* user) { size_volume(r, (HeightFogFeature*)user); }

// A quality decided before the renderer knew its render size sizes the volume on the first frame.
static void height_fog_prepare(RendererState* r, const RendererPrepareInfo*, void* user) {
  HeightFogFeature* f = (HeightFogFeature*)user;
  u32 want[3];
  // The test avoids publishing and requiring again on frames where nothing changed.
  if (wanted_size(r, f, want)) size_volume(r, f);
}

static void height_fog_camera_cut(RendererState*, u32, void* user) {
  HeightFogFeature* f = (HeightFogFeature*)user;
  // The old history shows another place, so the next run must not blend with it; the jitter cycle
  // restarts at its unshifted entry.
  f->volume.history_valid = 0;
  f->volume.frame_counter = 0;
}

static b32 height_fog_is_active(void* user) { return ((HeightFogFeature*)user)->active; }

static void height_fog_destroy(RendererState*, void* user) {
  HeightFogFeature* f = (HeightFogFeature*)user;
  destroy_volume_textures(&f->volume);
  if (f->volume.froxel.gen) gpu_destroy_compute_pipeline(f->volume.froxel);
  // Read before the free, because the allocator pointer lives inside the block being released.
  Allocator* a = f->allocator;
  if (a && a->free) a->free(a->context, f);
}

u32 renderer_height_fog_add(RendererState* r, Allocator* a, const HeightFogParams* params) {
  u32 simple = renderer_find_feature(r, "qn_fog");
  if (simple) renderer_remove_feature(r, simple);
  if (!a) a = renderer_allocator(r);  // none given: the renderer's own
  // Nothing below sets the volume's handles, sizes and counters, so they must start at zero for
  // the first wanted_size and destroy to work.
  HeightFogFeature* f = (HeightFogFeature*)a->alloc(a->context, sizeof(HeightFogFeature), 16, 1);
  if (!f) return 0;
  if (params)
    f->params = *params;
  else
    height_fog_params_default(&f->params);
  f->allocator = a;
  f->active = 1;
  RendererFeatureDesc d = {};
  d.name = "qn_height_fog";
  d.user_data = f;
  d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = height_fog_record;
  d.destroy = height_fog_destroy;
  d.resize = height_fog_resize;
  d.prepare = height_fog_prepare;
  d.camera_cut = height_fog_camera_cut;
  d.quality_changed = height_fog_quality;
  d.is_active = height_fog_is_active;
  d.reads = renderer_output_mode(r) == RENDERER_OUTPUT_FULL ? 1u : 0u;
  d.outputs[0] = {"qn_fog_volume", 3, TEXTURE_DEFAULT_BLACK};
  d.lighting_slots = 128;
  d.order = -1000000;
  // The id has to be stored before height_fog_quality runs, since size_volume publishes under it.
  f->feature_id = renderer_add_feature(r, &d);
  if (!f->feature_id) {
    if (a->free) a->free(a->context, f);
    return 0;
  }
  u32 level = renderer_get_quality(r);
  // A level above ULTRA leaves the slice count at zero, and so the fog analytic, until
  // quality_changed is called.
  if (level <= RENDERER_QUALITY_ULTRA) height_fog_quality(r, level, f);
  return f->feature_id;
}

// Does nothing without the feature or with null parameters. The next recorded frame picks up the
// copy, and no resize is needed because the volume's size does not depend on these values.
void renderer_set_height_fog_params(RendererState* r, const HeightFogParams* params) {
  u32 id = renderer_find_feature(r, "qn_height_fog");
  HeightFogFeature* f = id ? (HeightFogFeature*)renderer_feature_data(r, id) : nullptr;
  if (f && params) f->params = *params;
}

// 0 is no fog, 1 fog and 2 fog together with clouds; clouds without fog still give 0.
u32 renderer_fog_mode(RendererState* r) {
  if (!renderer_find_feature(r, "qn_height_fog") && !renderer_find_feature(r, "qn_fog")) return 0;
  return renderer_find_feature(r, "qn_clouds") ? 2u : 1u;
}
