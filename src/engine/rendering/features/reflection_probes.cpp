// The "qn_reflection_probes" feature: the atlas layout, the probe table and `_QnProbes`, and the
// GPU work that turns a probe's cube into its atlas tile and its spherical harmonics.
#include "engine/rendering/features/reflection_probes.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/features/sky.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/thread_context.h"
#include "lib/checksum.h"
#include "lib/log.h"

#define PROBES_LOG "features"

// Rounds down: 256 gives 8 and 300 gives 8 too. Both 0 and 1 give 0.
static u32 log2_u32(u32 v) {
  u32 n = 0;
  while (v > 1) v >>= 1, n++;
  return n;
}

// Finds the smallest square grid that holds max_probes tiles, so max_probes and tile_size must be
// set first. The two loops correct a float square root that lands one off in either direction. For
// 5 probes the root 2.24 rounds up to 3, giving 3 by 3 tiles with four unused.
static void layout_grid(ReflectionProbeLayout* l) {
  u32 grid = (u32)ceilf(sqrtf((f32)l->max_probes));
  while (grid * grid < l->max_probes) grid++;
  while (grid > 1 && (grid - 1) * (grid - 1) >= l->max_probes) grid--;
  l->grid = grid;
  l->atlas_size = grid * l->tile_size;
}

// Turns the description into a full layout. A null description and zero fields take the defaults,
// and ok stays 0 on every failure, which callers must test. The defaults give reflection_size 256,
// 9 full mips, 8 prefiltered mips, a border of 128 and a tile of 768, so at most 10 by 10 tiles
// (7680) fit an 8192 atlas.
ReflectionProbeLayout reflection_probe_layout(const RendererReflectionProbesDesc* d) {
  ReflectionProbeLayout l = {};
  l.reflection_size = d && d->reflection_size ? d->reflection_size : 256;
  if (l.reflection_size < 4 || (l.reflection_size & (l.reflection_size - 1))) {
    QN_LOG_ERROR(PROBES_LOG, "renderer_reflection_probes_add: reflection_size % must be a power of two >= 4",
                 l.reflection_size);
    return l;
  }
  // Stays 0 when the caller named no number, so the warning at the end speaks only of a request
  // that was cut down and not of a reduced default.
  const u32 asked = d && d->max_probes ? d->max_probes : 0;
  l.max_probes = asked ? asked : REFLECTION_PROBE_SLOTS;
  if (l.max_probes > REFLECTION_PROBE_SLOTS) l.max_probes = REFLECTION_PROBE_SLOTS;
  l.full_mips = log2_u32(l.reflection_size) + 1;
  l.prefilter_mips = d && d->prefilter_mips ? d->prefilter_mips : 8;
  if (l.prefilter_mips > l.full_mips) l.prefilter_mips = l.full_mips;
  l.prefilter_samples = d && d->prefilter_samples ? d->prefilter_samples : 32;
  l.faces_per_frame = d && d->faces_per_frame ? d->faces_per_frame : 6;
  // The border halves with each level and must still be one whole texel at the last: with 8 levels
  // it is 128, and 128 >> 7 is 1. The tile is divisible by the same power of two, so 768 becomes
  // exactly 6 there. Inside the borders lies a square of twice reflection_size.
  l.border = 1u << (l.prefilter_mips - 1);
  l.tile_size = 2 * (l.reflection_size + l.border);
  layout_grid(&l);
  // Drops one probe at a time, but the atlas shrinks only when the grid loses a row and a column:
  // with 768 tiles, 101 probes need 11 by 11 (8448) and 100 need 10 by 10 (7680). With one probe
  // left the atlas is a single tile, so nothing more can be dropped.
  while (l.atlas_size > REFLECTION_PROBE_ATLAS_MAX) {
    if (l.max_probes < 2) {
      QN_LOG_ERROR(PROBES_LOG, "renderer_reflection_probes_add: one % px tile exceeds the 8192 atlas", l.tile_size);
      return l;
    }
    l.max_probes--;
    layout_grid(&l);
  }
  if (asked && l.max_probes < asked)
    QN_LOG_WARN(PROBES_LOG, "renderer_reflection_probes_add: % probes of % fit an 8192 atlas at reflection_size %",
                l.max_probes, asked, l.reflection_size);
  l.ok = 1;
  return l;
}

// Solves x = 1.7r - 0.7r^2 for r, where x is the level's place from 0 to 1, so the first level has
// roughness 0 and the last 1. Level 4 of 8 has x = 0.571 and gives about 0.403. A level past the
// last is clamped to the last, and fewer than two levels give 0, which avoids a division by zero.
f32 probe_roughness_for_mip(u32 mip, u32 mips) {
  if (mips < 2) return 0.0f;
  f32 x = (f32)mip / (f32)(mips - 1);
  x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  f32 r = 1.2142857f - sqrtf(fmaxf(1.4744898f - 1.4285713f * x, 0.0f));
  return r < 0.0f ? 0.0f : r > 1.0f ? 1.0f : r;
}

// The result is one of 64, 128, 192 and 256: rougher levels get more samples, in steps of 64. With
// prefilter_samples 64 and roughness 0.714, n is 182 and the result 128; with 32 it is 91 and the
// result 64.
u32 probe_prefilter_samples(u32 prefilter_samples, f32 roughness) {
  u32 n = (u32)((f32)prefilter_samples * 4.0f * roughness);
  if (n < 128) return 64;
  if (n > 255) return 256;
  return n / 64 * 64;
}

// Decodes an sRGB channel: a straight line near black and a power curve above it, so 0.5 becomes
// about 0.214. Values above 1 are not clamped and follow the curve.
static f32 srgb_to_linear(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

// The absolute value keeps a negative extent from sorting a probe ahead of smaller ones. One zero
// extent makes the volume 0, which sorts first.
static f32 volume_of(const RendererReflectionProbe* p) { return fabsf(p->size[0] * p->size[1] * p->size[2]); }

// Forward, right (s) and down (t) of each face, in the cube texture's face order.
static const f32 k_face_basis[6][3][3] = {{{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
                                          {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
                                          {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}}};
static const f32 k_face_near = 0.01f;

// Reaches at least as far as the probe's box does from the capture centre along each axis: a size
// of 10 with an offset of 2 needs 7. The floor of 0.02 keeps far above k_face_near, so far - near
// is never zero in the projections that divide by it.
static f32 face_far(const RendererReflectionProbe* p) {
  f32 far = p->max_distance;
  for (u32 c = 0; c < 3; c++) far = fmaxf(far, fabsf(p->size[c]) * 0.5f + fabsf(p->origin_offset[c]));
  return fmaxf(far, 0.02f);
}

// Builds a 90 degree projection, column by column, for positions relative to the capture centre.
// With x along s and w along the axis, x / w reaches 1 at 45 degrees. It holds no translation, so
// its inverse yields directions; face_translated adds the centre where world positions are needed.
void reflection_probe_face_view_proj(const RendererReflectionProbe* p, u32 face, f32 m[16]) {
  const f32 far = face_far(p), near = k_face_near, a = near / (far - near), b = far * near / (far - near);
  const f32(*e)[3] = k_face_basis[face % 6];
  memset(m, 0, 16 * sizeof(f32));
  for (u32 c = 0; c < 3; c++) {
    m[c * 4 + 0] = e[1][c];   // x: along s
    m[c * 4 + 1] = e[2][c];   // y: along t
    m[c * 4 + 2] = -a * e[0][c];  // reversed depth: 1 at the near plane, 0 at the far one
    m[c * 4 + 3] = e[0][c];   // w: the depth along the face's axis
  }
  // The constant part of z. At the near distance z = b - a * near equals near, and dividing by w
  // gives 1; at the far distance the two terms cancel to 0.
  m[3 * 4 + 2] = b;
}

// Rebuilds the whole block from the probe table, touching no GPU object. Free slots and fully
// faded probes are left out, so a record's index is not its slot.
void reflection_probes_pack(const ReflectionProbesFeature* f, u32 atlas_index, QnProbesBlock* o) {
  memset(o, 0, sizeof *o);
  u32 order[REFLECTION_PROBE_SLOTS];
  u32 count = 0;
  for (u32 k = 0; k < REFLECTION_PROBE_SLOTS; k++) {
    const RendererReflectionProbe* p = &f->probes[k];
    if (!p->in_use || p->fade >= 1.0f) continue;
    // Stable insertion by volume, smallest first.
    u32 at = count;
    // The strict comparison leaves probes of equal volume in slot order, so their order does not
    // change from one rebuild to the next.
    while (at > 0 && volume_of(&f->probes[order[at - 1]]) > volume_of(p)) {
      order[at] = order[at - 1];
      at--;
    }
    order[at] = k;
    count++;
  }
  const ReflectionProbeLayout& l = f->layout;
  o->count = count;
  o->atlas_index = atlas_index;
  o->grid = l.grid;
  o->max_mip = (f32)l.prefilter_mips - 1.0f;
  o->tile_scale[0] = o->tile_scale[1] = l.atlas_size ? (f32)l.tile_size / (f32)l.atlas_size : 0.0f;
  // With a border of 128 in a tile of 768 this is 1/6, and the inner fraction is 2/3. Both border
  // and tile halve per level, so the fractions hold for every level.
  o->border_fraction = l.tile_size ? (f32)l.border / (f32)l.tile_size : 0.0f;
  o->inner_fraction = 1.0f - 2.0f * o->border_fraction;
  for (u32 i = 0; i < count; i++) {
    const RendererReflectionProbe* p = &f->probes[order[i]];
    QnProbeRecord* r = &o->probes[i];
    // Only a projection size that is zero on all three axes falls back to the probe's own size.
    // With one axis set, the other two are taken as given, zeros included.
    b32 projection_zero = p->projection_size[0] == 0.0f && p->projection_size[1] == 0.0f && p->projection_size[2] == 0.0f;
    for (u32 c = 0; c < 3; c++) {
      r->position[c] = r->position_again[c] = p->position[c];
      r->half_size[c] = p->size[c] * 0.5f;
      r->projection_half[c] = (projection_zero ? p->size[c] : p->projection_size[c]) * 0.5f;
      r->capture_centre[c] = p->position[c] + p->origin_offset[c];
      // The colour is decoded first and then scaled, so the energy acts on linear light.
      r->ambient[c] = srgb_to_linear(p->ambient_color[c]) * p->ambient_color_energy;
    }
    r->blend_distance = p->blend_distance;
    r->intensity = p->intensity;
    r->exposure_at_capture = p->exposure_at_capture;
    // Bit 1 marks a finished capture, 2 box projection, 4 a colour ambient and 8 no ambient. Any
    // other ambient mode sets neither 4 nor 8.
    r->flags = (p->captured ? 1u : 0u) | (p->box_projection ? 2u : 0u) |
               (p->ambient_mode == RENDERER_REFLECTION_PROBE_AMBIENT_COLOR ? 4u : 0u) |
               (p->ambient_mode == RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED ? 8u : 0u);
    // The atlas tile and the harmonics are placed by slot, while the records are sorted by volume,
    // so the record must carry its slot to find them.
    r->slot = order[i];
    f32 fade = p->fade < 0.0f ? 0.0f : p->fade > 1.0f ? 1.0f : p->fade;
    r->visibility = 1.0f - fade;
  }
}

// ---- GPU programs ---------------------------------------------------------------------------------

static GpuComputePipeline make_program(const char* shader, const char* name, u32 block_size, u32 storage_images,
                                       u32 uav_buffers, u32 group_x, u32 group_y) {
  // Without the shader or a device the result is an empty pipeline with gen 0. The caller tests
  // gen before it requires the programs, and probes_destroy tests it before destroying.
  const GpuShaderBlob* cs = gpu_shader_blob(shader);
  if (!cs || !gpu_has_device()) return GpuComputePipeline{};
  GpuComputePipelineDesc d = {};
  d.name = name;
  d.cs_code = cs->code;
  d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  // block_size must match the block handed to run() for this program.
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, block_size, 0, 0, fnv1a32("_Params")};
  d.storage_images.count = storage_images;
  if (storage_images) {
    d.storage_images.items[0].binding = 0;
    d.storage_images.items[0].format = GPU_TEXTURE_FORMAT_RGBA16F;
  }
  d.uav_buffers.count = uav_buffers;
  if (uav_buffers) d.uav_buffers.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 16, 0};
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_COMPUTE, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  d.thread_group_x = group_x;
  d.thread_group_y = group_y;
  d.thread_group_z = 1;
  // The pipeline may not be usable on return, so programs_ready asks for its status each frame
  // before any dispatch.
  d.compile_async = 1;
  return gpu_make_compute_pipeline(&d);
}

// The background of a face: no culling, no depth test or write, one RGBA16F colour target and a
// 32-bit float depth target, as the face target has.
static GpuPipeline make_background_program() {
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_blit.vert");
  const GpuShaderBlob* fs = gpu_shader_blob("probe_background.frag");
  if (!vs || !fs || !gpu_has_device()) return GpuPipeline{};
  GpuPipelineDesc d = {};
  d.name = "probe_background";
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = fs->code, d.fs_code_len = fs->size;
  d.uniform_blocks.count = 1;
  // 80 bytes is the block capture_face fills: a 16 float matrix, the intensity and three floats of
  // padding.
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, 80, 0, 0, fnv1a32("_Params")};
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  renderer_fullscreen_pass_desc(&d, GPU_TEXTURE_FORMAT_RGBA16F, 0);
  d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
  return gpu_make_pipeline(&d);
}

// Runs from probes_prepare when the first probe is in use, so a scene without probes allocates
// none of this. The atlas is made first, and its gen tells the rest of the code whether these
// objects exist.
static void make_gpu_objects(RendererState* r, ReflectionProbesFeature* f) {
  const ReflectionProbeLayout& l = f->layout;
  GpuStorageTextureDesc td = {};
  td.kind = 0;
  td.format = GPU_TEXTURE_FORMAT_RGBA16F;
  td.width = td.height = l.atlas_size;
  td.depth = 1;
  td.layers = 1;
  td.mip_count = l.prefilter_mips;
  f->atlas = gpu_make_storage_texture(&td);
  // The scratch cube keeps level 0 only: every roughness level and the harmonics gather from it
  // directly, so no level is read while another of the same texture is written.
  td.kind = 3;
  td.width = td.height = l.reflection_size;
  td.layers = 6;
  td.mip_count = 1;
  f->scratch_cube = gpu_make_storage_texture(&td);
  GpuRenderTargetDesc rd = {};
  rd.name = "reflection probe face";
  rd.width = rd.height = l.reflection_size;
  rd.color_count = 1;
  rd.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  rd.sample_count = 1;
  rd.mip_levels = 1;
  rd.needs_depth = 1;
  rd.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
  f->face_target = gpu_make_render_target(&rd);
  // Each probe has 144 bytes, nine elements of the 16 byte stride, found by its slot.
  const u32 sh_size = l.max_probes * 144;
  u8* zero = (u8*)arena_push(renderer_arena(r), sh_size, 16, 1);
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_STORAGE;
  bd.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  bd.size = sh_size;
  bd.stride = 16;
  bd.data = zero;
  bd.allow_readback = 1;
  bd.label = "reflection probe SH";
  f->sh = gpu_make_buffer(&bd);
  // The atlas is published once a tile in it is finished: until then it is not readable, and lit
  // programs read the black default in its place.
  renderer_feature_publish_buffer(r, f->feature_id, "_QnProbeSh", f->sh);
}

static b32 any_in_use(const ReflectionProbesFeature* f) {
  for (u32 k = 0; k < REFLECTION_PROBE_SLOTS; k++)
    if (f->probes[k].in_use) return 1;
  return 0;
}

// Covers the compute programs only. The background program is checked by capture_face, since a
// loaded capture can be processed without it.
static b32 programs_ready(const ReflectionProbesFeature* f) {
  return gpu_compute_pipeline_status(f->capture_load) == 1 && gpu_compute_pipeline_status(f->oct_prefilter) == 1 &&
         gpu_compute_pipeline_status(f->sh_project) == 1 && gpu_compute_pipeline_status(f->face_copy) == 1;
}

// Packs and uploads the block, then clears dirty. The atlas index is 0 until the atlas exists.
// Code that changes a probe sets dirty, or the change does not reach the uniforms.
static void rebuild_block(RendererState* r, ReflectionProbesFeature* f) {
  reflection_probes_pack(f, f->atlas.gen ? gpu_get_texture_srv_index(f->atlas) : 0, &f->block);
  renderer_set_uniforms(r, f->feature_id, "_QnProbes", &f->block, sizeof f->block);
  f->dirty = 0;
}

static void probes_prepare(RendererState* r, const RendererPrepareInfo*, void* user) {
  ReflectionProbesFeature* f = (ReflectionProbesFeature*)user;
  const b32 in_use = any_in_use(f);
  // Comes before the rebuild so that a block packed in this frame already carries the new atlas's
  // index.
  if (!f->atlas.gen && in_use && gpu_has_device()) make_gpu_objects(r, f);
  if (f->dirty) rebuild_block(r, f);
  // Worked out once per frame here; probes_record does nothing while it is 0.
  f->ready = in_use && renderer_pipelines_ready(r) && programs_ready(f);
}

// Binds a storage image or a buffer only if its handle has a gen, so callers pass an empty handle
// for the one their program lacks. It issues no barriers: the caller must have put each resource
// in the right state.
static void run(GpuComputePipeline program, GpuTexture storage, u32 mip, GpuBuffer buffer, GpuTexture sampled,
                const void* block, u32 block_size, u32 gx, u32 gy, u32 gz) {
  gpu_apply_compute_pipeline(program);
  GpuComputeBindings b = {};
  if (storage.gen) {
    b.storage_image_count = 1;
    b.storage_images[0].texture = storage;
    b.storage_images[0].mip = mip;
  }
  if (buffer.gen) {
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = buffer;
  }
  b.texture_count = 1;
  b.textures[0] = sampled;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, block, block_size);
  gpu_dispatch(gx, gy, gz);
}

// The scratch cube of slot k into its atlas tile (every roughness level) and its harmonics.
static void finish_probe(RendererState* r, ReflectionProbesFeature* f, u32 k) {
  const ReflectionProbeLayout& l = f->layout;
  // In a grid of 10, slot 13 lands in column 3, row 1. The slot must be below max_probes for its
  // tile to lie inside the atlas and its harmonics inside the buffer.
  const u32 column = k % l.grid, row = k / l.grid;
  for (u32 i = 0; i < l.prefilter_mips; i++) {
    // Level 0 has roughness 0 and is also the one level with the copy flag set.
    const f32 roughness = probe_roughness_for_mip(i, l.prefilter_mips);
    // The tile's side at this level; the origin scales with it. At level 2 a 768 tile is 192 wide,
    // so column 3 starts at 576.
    const u32 m = l.tile_size >> i;
    const struct {
      u32 x0, y0, m, samples;
      f32 border, inner, roughness;
      u32 size, copy, pad[3];
    } block = {column * m,
               row * m,
               m,
               probe_prefilter_samples(l.prefilter_samples, roughness),
               (f32)l.border / (f32)l.tile_size,
               1.0f - 2.0f * (f32)l.border / (f32)l.tile_size,
               roughness,
               l.reflection_size,
               i == 0 ? 1u : 0u,
               {0, 0, 0}};
    static_assert(sizeof block == 48, "the prefilter block is 48 bytes");
    // Group counts round up, so the last level, only 6 texels wide with the defaults, still gets
    // one group of 8.
    run(f->oct_prefilter, f->atlas, i, GpuBuffer{}, f->scratch_cube, &block, sizeof block, (m + 7) / 8, (m + 7) / 8,
        1);
  }
  // The levels are readable from here on, and only then is the atlas published. That happens once;
  // later captures write into the same published texture.
  gpu_texture_barrier(f->atlas, GPU_STATE_SHADER_READ);
  if (!f->atlas_published) {
    renderer_feature_publish(r, f->feature_id, "qn_probes", f->atlas);
    f->atlas_published = 1;
  }
  // The first value is reflection_size capped at 16, and the third selects the slot whose
  // harmonics are written.
  const u32 sh_block[4] = {l.reflection_size < 16 ? l.reflection_size : 16, 0, k, 0};
  gpu_buffer_barrier(f->sh, GPU_STATE_STORAGE);
  run(f->sh_project, GpuTexture{}, 0, f->sh, f->scratch_cube, sh_block, sizeof sh_block, 1, 1, 1);
  gpu_buffer_barrier(f->sh, GPU_STATE_SHADER_READ);
  RendererReflectionProbe* p = &f->probes[k];
  // The exposure becomes visible to the packed record only now, together with the new tile. While
  // a capture is spread over frames, the record keeps the exposure that belongs to the old tile.
  p->exposure_at_capture = p->capture_exposure;
  p->captured = 1;
  p->next_face = 0;
  f->dirty = 1;
}

// The UPDATE_ONCE probe to capture next: one whose capture is under way, else the one owing the
// most captures (the first on a tie); -1 for none.
static i32 choose_once(const ReflectionProbesFeature* f) {
  i32 best = -1;
  for (u32 k = 0; k < REFLECTION_PROBE_SLOTS; k++) {
    const RendererReflectionProbe* p = &f->probes[k];
    if (!p->in_use || p->update_mode != RENDERER_REFLECTION_PROBE_UPDATE_ONCE || p->pending == 0) continue;
    // All probes share one scratch cube, so a started probe has to be carried through before
    // another begins, or two UPDATE_ONCE captures would mix their faces in it.
    if (p->next_face != 0) return (i32)k;
    if (best < 0 || p->pending > f->probes[best].pending) best = (i32)k;
  }
  return best;
}

// The face target's shape, as the face's pipelines are made for it.
static const RendererTargetInfo k_face_targets = {1, {GPU_TEXTURE_FORMAT_RGBA16F}, 1, 0, 1, GPU_DEPTH_FORMAT_D32_FLOAT};

// What a face sees of the scene: the submesh instances of the probe's render lists (all when its
// cull mask is 0), culled by the face's six planes where they are drawn.
struct FaceScene {
  RendererView view;
  f32 planes[6][4];
  // Lives in the scratch arena of capture_face and is valid only until its scratch_end.
  u64* instances;
  u32 count;
};

// The face's view-projection with the capture centre's translation (`rotation` sees directions only).
static void face_translated(const RendererReflectionProbe* p, const f32 rotation[16], f32 out[16]) {
  memcpy(out, rotation, 16 * sizeof(f32));
  // Adds the rotation applied to minus the centre to the fourth column, on top of the depth
  // constant already in it. World positions can then be fed in directly.
  for (u32 row = 0; row < 4; row++)
    for (u32 c = 0; c < 3; c++) out[12 + row] -= rotation[c * 4 + row] * (p->position[c] + p->origin_offset[c]);
}

static void face_scene(RendererState* r, Arena* arena, const RendererReflectionProbe* p, u32 face,
                       const f32 rotation[16], u32 size, FaceScene* out) {
  f32 m[16];
  face_translated(p, rotation, m);
  // Inside where 0 <= w +- x, 0 <= w +- y, 0 <= z <= w (reversed depth).
  const f32 sign[6] = {1, -1, 1, -1, 0, -1};
  const u32 axis[6] = {0, 0, 1, 1, 2, 2};
  for (u32 i = 0; i < 6; i++)
    for (u32 c = 0; c < 4; c++)
      out->planes[i][c] = i == 4 ? m[c * 4 + 2] : m[c * 4 + 3] + sign[i] * m[c * 4 + axis[i]];
  // The face's view: looking along its axis from the capture centre, `size` texels square.
  RendererView* v = &out->view;
  const f32(*e)[3] = k_face_basis[face % 6];
  for (u32 c = 0; c < 3; c++) {
    v->position[c] = p->position[c] + p->origin_offset[c];
    // These axes are mirrored, as the cube's faces are: right cross up gives the forward axis, not
    // the backward one. On face 4, (1,0,0) cross (0,1,0) is (0,0,1), which is where the face
    // looks.
    v->view[c * 4 + 0] = e[1][c];   // right
    v->view[c * 4 + 1] = -e[2][c];  // up
    v->view[c * 4 + 2] = -e[0][c];  // backward: in front of the face is negative z
  }
  for (u32 row = 0; row < 3; row++)
    v->view[12 + row] =
        -(v->view[row] * v->position[0] + v->view[4 + row] * v->position[1] + v->view[8 + row] * v->position[2]);
  v->view[15] = 1.0f;
  // In view space the face's projection: x kept, y flipped (up is -t), reversed depth along -z.
  const f32 far = face_far(p), near = k_face_near;
  v->proj[0] = 1.0f;
  v->proj[5] = -1.0f;
  v->proj[10] = near / (far - near);
  v->proj[11] = -1.0f;
  v->proj[14] = far * near / (far - near);
  memcpy(v->proj_unjittered, v->proj, sizeof m);
  // The projection above times the view gives this same m: the y flip undoes up = -t, and the
  // negative view z restores the depth terms. A change to either one has to be matched in
  // reflection_probe_face_view_proj.
  memcpy(v->view_proj, m, sizeof m);
  memcpy(v->view_proj_unjittered, m, sizeof m);
  // The previous matrix equals the current one, so the face's camera shows no motion between
  // frames.
  memcpy(v->prev_view_proj, m, sizeof m);
  // Inverted without the translation, so it maps back to directions from the capture centre.
  mat4_inverse(v->inv_view_proj_rot, rotation);
  memcpy(v->forward, e[0], sizeof v->forward);
  v->near_plane = near;
  v->far_plane = far;
  v->width = v->height = size;
  const u32 lists = p->cull_mask ? p->cull_mask : 0xFFFFFFFFu;
  const u32 total = renderer_submesh_instance_count(r);
  // With no instances, or when the push fails, the pointer is null and the count 0, and
  // capture_face then draws the background alone.
  out->instances = total ? (u64*)arena_push(arena, (u64)total * sizeof(u64), 8, 0) : nullptr;
  out->count = out->instances ? renderer_collect_submesh_instances(r, lists, (u64*)out->instances, total) : 0;
}

// Draws face `face` of probe k into the face target (its background, then the opaque scene) and
// copies it into the scratch cube; 0 when it has to wait (its source, the background program or
// the scene's pipelines for the face target not ready yet).
static b32 capture_face(RendererState* r, ReflectionProbesFeature* f, u32 k, u32 face) {
  RendererReflectionProbe* p = &f->probes[k];
  const b32 background_ready = gpu_pipeline_status(f->background) == 1;
  // A source texture is all that such a face shows, so there is nothing to draw until both it and
  // the background program are ready.
  if (p->source.gen && (!gpu_texture_is_ready(p->source) || !background_ready)) return 0;
  f32 view_proj[16], inverse[16];
  reflection_probe_face_view_proj(p, face, view_proj);
  // The background: the probe's own source, else (outside interiors) the sky's environment.
  GpuTexture background = {};
  f32 intensity = 0.0f;
  if (p->source.gen) {
    background = p->source;
    intensity = p->source_intensity;
  } else if (!p->interior) {
    const u32 sky_id = renderer_find_feature(r, "qn_sky");
    const SkyFeature* sky = sky_id ? (const SkyFeature*)renderer_feature_data(r, sky_id) : nullptr;
    if (sky && sky->env_index != SKY_NO_ENV) {
      background = sky->prefilter.ibl_cube;
      intensity = sky->captured.gen ? sky->captured_intensity : sky->specular_intensity;
    }
  }
  // The opaque scene the face sees (none in front of a source texture), and its pipelines made
  // for the face target; until they are compiled the face waits.
  RendererDrawInstancesDesc draw = {};
  FaceScene scene = {};
  ScratchScope scratch;
  // Room for one entry per submesh instance plus some slack. Every way out after scratch_begin
  // must call scratch_end, and the draw has to come before it because it reads the instance list.
  const u64 room = (u64)renderer_submesh_instance_count(r) * sizeof(u64) + QN_KB(4);
  scratch_begin(&scratch, nullptr, room, room + QN_KB(64));
  if (!p->source.gen) {
    face_scene(r, scratch.arena, p, face, view_proj, f->layout.reflection_size, &scene);
    draw.view = &scene.view;
    draw.instances = scene.instances;
    draw.count = scene.count;
    draw.mode = 3;
    draw.render_lists = 0xFF;
    draw.planes = scene.planes;
    draw.plane_count = 6;
    // Nothing has been drawn and the probe is unchanged at this point, so returning 0 lets the
    // caller try the same face again in a later frame.
    if (!renderer_draw_instances_ready(r, &k_face_targets, &draw)) {
      scratch_end(&scratch);
      return 0;
    }
  }
  // Taken at face 0 only: a capture can span several frames, and one exposure for all six faces
  // avoids steps in brightness between them.
  if (face == 0) p->capture_exposure = renderer_get_exposure(r);
  GpuPassDesc pass = {};
  pass.render_target = f->face_target;
  pass.clear_depth = 0.0f;  // reversed depth: the far plane is 0
  renderer_begin_view_pass(r, &pass, &k_face_targets);
  if (background.gen && background_ready && gpu_texture_is_ready(background) && mat4_inverse(inverse, view_proj)) {
    struct {
      f32 inverse[16];
      f32 intensity, pad[3];
    } block = {};
    memcpy(block.inverse, inverse, sizeof inverse);
    // Multiplied by the capture's exposure so that the background matches the scene drawn over it.
    block.intensity = intensity * p->capture_exposure;
    gpu_apply_pipeline(f->background);
    GpuBindings b = {};
    b.texture_count = 1;
    b.textures[0] = background;
    gpu_apply_bindings(&b);
    gpu_apply_uniforms_data(0, &block, sizeof block);
    // Three vertices, one triangle that covers the whole target.
    gpu_draw(3, 1);
  }
  if (draw.count) {
    // The face's instances drawn through its own view (the sun's shadow only when the probe asks
    // for it), at the exposure the capture's first face was drawn at.
    draw.scene_flags[0] = !p->enable_shadows;
    // The pre-exposure is shared renderer state, so the frame's own value is saved here and put
    // back after the face is drawn.
    const f32 frame_exposure = renderer_scene_pre_exposure(r);
    renderer_set_scene_pre_exposure(r, p->capture_exposure);
    renderer_draw_instances(r, &draw);
    renderer_set_scene_pre_exposure(r, frame_exposure);
  }
  renderer_end_view_pass(r);
  scratch_end(&scratch);
  const u32 size = f->layout.reflection_size;
  struct {
    f32 view_proj[16];
    f32 position[3];
    u32 face, size;
    f32 exposure_ratio;
    u32 pad[2];
  } copy = {};
  static_assert(sizeof copy == 96, "the face copy block is 96 bytes");
  memcpy(copy.view_proj, view_proj, sizeof view_proj);
  for (u32 c = 0; c < 3; c++) copy.position[c] = p->position[c] + p->origin_offset[c];
  copy.face = face;
  copy.size = size;
  // Is 1 while the exposure equals the one at face 0. If it was 2 then and is 4 now, the ratio is
  // 0.5. The small floor prevents a division by zero.
  copy.exposure_ratio = p->capture_exposure / fmaxf(renderer_get_exposure(r), 1e-30f);
  GpuTexture drawn = gpu_get_render_target_texture(f->face_target, 0);
  gpu_texture_barrier(drawn, GPU_STATE_SHADER_READ);
  // The cube is made writable for the copy and readable again afterwards, the state finish_probe
  // needs to sample it.
  gpu_texture_barrier(f->scratch_cube, GPU_STATE_STORAGE);
  run(f->face_copy, f->scratch_cube, 0, GpuBuffer{}, drawn, &copy, sizeof copy, (size + 7) / 8, (size + 7) / 8, 1);
  gpu_texture_barrier(f->scratch_cube, GPU_STATE_SHADER_READ);
  return 1;
}

static void probes_record(RendererState* r, const RendererPhaseContext*, void* user) {
  ReflectionProbesFeature* f = (ReflectionProbesFeature*)user;
  // The work below runs in three stages that all use the one scratch cube: loaded captures, probes
  // updated every frame, then probes updated once.
  if (!f->atlas.gen || !f->ready || !gpu_texture_is_ready(f->atlas) || !gpu_texture_is_ready(f->scratch_cube)) return;
  b32 loaded = 0;
  for (u32 k = 0; k < REFLECTION_PROBE_SLOTS; k++) {
    RendererReflectionProbe* p = &f->probes[k];
    if (!p->in_use || !p->loaded_capture.gen || !gpu_texture_is_ready(p->loaded_capture)) continue;
    const u32 size = f->layout.reflection_size;
    const u32 block[4] = {size, 0, 0, 0};
    gpu_texture_barrier(f->scratch_cube, GPU_STATE_STORAGE);
    // Depth 6 fills all six faces in one dispatch, so a loaded capture goes straight to
    // finish_probe without drawing a face.
    run(f->capture_load, f->scratch_cube, 0, GpuBuffer{}, p->loaded_capture, block, sizeof block, (size + 7) / 8,
        (size + 7) / 8, 6);
    gpu_texture_barrier(f->scratch_cube, GPU_STATE_SHADER_READ);
    // The exposure stored with the capture stands in for the one capture_face would have taken;
    // finish_probe moves it into the record.
    p->capture_exposure = p->capture_pre_exposure;
    finish_probe(r, f, k);
    gpu_destroy_texture(p->loaded_capture);
    // Clearing the handle keeps the capture from being loaded again next frame and from being
    // destroyed a second time in probes_destroy.
    p->loaded_capture = GpuTexture{};
    loaded = 1;
  }
  // Done at once because the returns below would otherwise leave the new captures out of the block
  // until the next prepare.
  if (loaded) rebuild_block(r, f);
  if (!gpu_texture_is_ready(gpu_get_render_target_texture(f->face_target, 0))) return;
  // Probes updated every frame: all six faces, then finished.
  for (u32 k = 0; k < REFLECTION_PROBE_SLOTS; k++) {
    RendererReflectionProbe* p = &f->probes[k];
    if (!p->in_use || p->update_mode != RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS) continue;
    // Starts over at face 0 each frame. If a face has to wait, the function returns and the next
    // frame redraws all six, so the finished cube never mixes frames.
    p->next_face = 0;
    for (u32 face = 0; face < 6; face++)
      if (!capture_face(r, f, k, face)) return;
    finish_probe(r, f, k);
  }
  // Probes updated once: faces_per_frame faces a frame (all while capture_all is set), a started
  // probe first, else the one owing the most captures.
  u32 budget = f->capture_all ? 0xFFFFFFFFu : f->layout.faces_per_frame;
  // Chooses again after every face: the started probe comes back until its sixth face, then the
  // next one owing a capture. A budget of 6 completes one probe per frame and 2 takes three
  // frames. With capture_all the loop ends when no probe is left or a face has to wait.
  for (i32 k = choose_once(f); k >= 0 && budget > 0; k = choose_once(f), budget--) {
    RendererReflectionProbe* p = &f->probes[k];
    if (!capture_face(r, f, (u32)k, p->next_face)) break;
    // A capture counts as paid only after finish_probe, which also resets next_face. A probe owing
    // two captures is therefore chosen again from face 0.
    if (++p->next_face == 6) {
      finish_probe(r, f, (u32)k);
      p->pending--;
      rebuild_block(r, f);
    }
  }
  b32 pending = 0;
  for (u32 k = 0; k < REFLECTION_PROBE_SLOTS; k++)
    if (f->probes[k].in_use && f->probes[k].pending) pending = 1;
  // Stays set while any probe in use still owes a capture, so when a face had to wait, the next
  // frame again works without a limit.
  if (!pending) f->capture_all = 0;
  if (f->dirty) rebuild_block(r, f);
}

// Also called by renderer_reflection_probes_add when registration fails, before any GPU object of
// make_gpu_objects exists, so every handle is tested first.
static void probes_destroy(RendererState*, void* user) {
  ReflectionProbesFeature* f = (ReflectionProbesFeature*)user;
  for (u32 k = 0; k < REFLECTION_PROBE_SLOTS; k++)
    if (f->probes[k].loaded_capture.gen) gpu_destroy_texture(f->probes[k].loaded_capture);
  if (f->atlas.gen) {
    gpu_destroy_texture(f->atlas);
    if (f->scratch_cube.gen) gpu_destroy_texture(f->scratch_cube);
    if (f->sh.gen) gpu_destroy_buffer(f->sh);
    if (f->face_target.gen) gpu_destroy_render_target(f->face_target);
  }
  if (f->background.gen) gpu_destroy_pipeline(f->background);
  GpuComputePipeline* programs[4] = {&f->capture_load, &f->oct_prefilter, &f->sh_project, &f->face_copy};
  for (GpuComputePipeline* p : programs)
    if (p->gen) gpu_destroy_compute_pipeline(*p);
  // Read out of f before f itself is freed. An allocator without a free function is allowed.
  Allocator* a = f->allocator;
  if (a && a->free) a->free(a->context, f);
}

u32 renderer_reflection_probes_add(RendererState* r, Allocator* a, const void* desc) {
  ReflectionProbeLayout l = reflection_probe_layout((const RendererReflectionProbesDesc*)desc);
  if (!l.ok) return 0;
  if (!a) a = renderer_allocator(r);
  ReflectionProbesFeature* f =
      (ReflectionProbesFeature*)a->alloc(a->context, sizeof(ReflectionProbesFeature), 16, 1);
  // Only some of the fields are set below. The probe table and the other handles must start at
  // zero, as gen 0 is read as not made and in_use 0 as a free slot.
  if (!f) return 0;
  f->allocator = a;
  f->layout = l;
  // The sizes match the blocks uploaded later: four u32 here and for the harmonics, and the 48 and
  // 96 bytes asserted where those blocks are filled.
  f->capture_load = make_program("probe_capture_load.comp", "probe_capture_load", 16, 1, 0, 8, 8);
  f->oct_prefilter = make_program("probe_oct_prefilter.comp", "probe_oct_prefilter", 48, 1, 0, 8, 8);
  f->sh_project = make_program("probe_sh_project.comp", "probe_sh_project", 16, 0, 1, 64, 1);
  f->face_copy = make_program("probe_face_copy.comp", "probe_face_copy", 96, 1, 0, 8, 8);
  f->background = make_background_program();
  RendererFeatureDesc d = {};
  d.name = "qn_reflection_probes";
  d.user_data = f;
  d.record[RENDERER_PHASE_AFTER_SHADOWS] = probes_record;
  d.prepare = probes_prepare;
  d.destroy = probes_destroy;
  d.reads = 32;
  d.outputs[0] = {"qn_probes", 0, TEXTURE_DEFAULT_BLACK};
  d.order = -1000000;
  f->feature_id = renderer_add_feature(r, &d);
  // Without an id the feature is not registered, so its memory and programs are released here.
  if (!f->feature_id) {
    probes_destroy(r, f);
    return 0;
  }
  // The lists are kept in f, so the pointers handed over below last as long as the feature does.
  f->required[0] = f->capture_load;
  f->required[1] = f->oct_prefilter;
  f->required[2] = f->sh_project;
  f->required[3] = f->face_copy;
  f->required_graphics[0] = f->background;
  if (f->capture_load.gen && f->oct_prefilter.gen && f->sh_project.gen && f->face_copy.gen && f->background.gen)
    renderer_feature_require(r, f->feature_id, f->required_graphics, 1, f->required, 4);
  // Makes the first prepare upload a block with no probes, even if none is ever added.
  f->dirty = 1;
  return f->feature_id;
}

// Replaces the slot's probe with a copy of the given one and returns 0 if the feature is absent or
// the slot has no tile. The loaded_capture handle comes along and is destroyed by the feature
// later, so the caller must not destroy it.
b32 reflection_probes_test_fill(RendererState* r, u32 slot, const RendererReflectionProbe* probe) {
  u32 id = renderer_find_feature(r, "qn_reflection_probes");
  ReflectionProbesFeature* f = id ? (ReflectionProbesFeature*)renderer_feature_data(r, id) : nullptr;
  if (!f || slot >= f->layout.max_probes) return 0;
  RendererReflectionProbe* p = &f->probes[slot];
  if (p->loaded_capture.gen) gpu_destroy_texture(p->loaded_capture);
  *p = *probe;
  p->in_use = 1;
  p->captured = 0;
  p->next_face = 0;
  // A loaded capture needs no drawing and a probe updated every frame is not counted, so only an
  // UPDATE_ONCE probe without a loaded capture owes one.
  p->pending = p->loaded_capture.gen || p->update_mode != RENDERER_REFLECTION_PROBE_UPDATE_ONCE ? 0 : 1;
  // Lifts the limit on faces per frame until no capture is owed.
  if (p->pending) f->capture_all = 1;
  f->dirty = 1;
  return 1;
}
