// The decal system (culling, sorting, packing and the two binning passes) and the "qn_decals"
// feature that runs it after the depth pre-pass and hands its buffers to the lit materials.
#include "engine/rendering/features/decals.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// Keeps decals in a handle table and, each frame, reduces them to a sorted list of visible GPU
// records that two compute passes bin into screen tiles. decal_system_bin culls, sorts, packs and
// uploads on the CPU, then bin_view records the tile pass and the scatter pass that reads its
// results, once per view. The feature half wraps a DecalSystem in an arena and drives it from
// renderer callbacks: record bins and publishes buffers, prepare publishes changed image textures,
// and resize rebuilds the tile buffers. Culling and sorting also work without a GPU device.
// Binning belongs to the main thread.
#define DECALS_LOG "rendering"

// Rounds up, so a partly covered tile or a partly filled word still counts: 1080 pixels in tiles
// of 32 give 34, and 0 gives 0. b must not be 0.
static u32 div_up(u32 a, u32 b) { return (a + b - 1) / b; }

// ---- packing ------------------------------------------------------------------------------------

static u32 unit_byte(f32 v) {
  // NaN fails both comparisons and passes through the clamp, so the next line turns it into 0
  // before the conversion to an integer, which is undefined for NaN.
  v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
  if (v != v) v = 0.0f;
  // Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
  return (u32)(v * 255.0f + 0.5f);
}

static f32 srgb_to_linear(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

// Builds the world-to-box transform and squeezes the remaining fields into bytes and one half
// float. The quaternion need not be unit length, as it is normalised here.
DecalGpuRecord decal_pack(const Decal* d) {
  DecalGpuRecord g = {};
  f32 x = d->rotation[0], y = d->rotation[1], z = d->rotation[2], w = d->rotation[3];
  f32 len = sqrtf(x * x + y * y + z * z + w * w);
  f32 axes[3][3] = {};
  if (len > 0.0f) {
    x /= len, y /= len, z /= len, w /= len;
    // The box's local axes in world space (the rotation matrix's columns), which are the rows of
    // the world-to-box rotation.
    const f32 m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                         {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                         {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
    memcpy(axes, m, sizeof axes);
  }
  for (u32 k = 0; k < 3; k++) {
    f32 half = d->size[k] * 0.5f;
    // Keeps a flat box from dividing by zero in the rows.
    if (fabsf(half) < 0.000001f) half = 0.000001f;
    f32* row = g.rows[k];
    // Dividing by the half size makes the box span -1 to 1 on each axis. For an unrotated box of
    // size 4 centred at x = 10, the row is 0.5 and the offset -5, so the face at x = 12 maps to 6
    // - 5 = 1.
    for (u32 c = 0; c < 3; c++) row[c] = axes[k][c] / half;
    row[3] = -(row[0] * d->position[0] + row[1] * d->position[1] + row[2] * d->position[2]);
  }
  // Image indices are split: the low eight bits go here and the bits above them into the upper
  // half of emission_high_images. Index 300 (0x12C) in the first slot stores 0x2C here and 1
  // there.
  g.images_layers = (d->images[0] & 0xFFu) | (d->images[1] & 0xFFu) << 8 | (d->images[2] & 0xFFu) << 16 |
                    (u32)d->layers << 24;
  // The colour is converted to linear before it is cut to bytes, so a reader must not decode it
  // again. Alpha is stored as given.
  g.color = unit_byte(srgb_to_linear(d->color[0])) | unit_byte(srgb_to_linear(d->color[1])) << 8 |
            unit_byte(srgb_to_linear(d->color[2])) << 16 | unit_byte(d->alpha) << 24;
  // The two fades are stored as eighths: 4 becomes byte 128, and 8 or more saturates at 255.
  g.fades = unit_byte(d->fade_upper / 8.0f) | unit_byte(d->fade_lower / 8.0f) << 8 | unit_byte(d->normal_fade) << 16 |
            unit_byte(d->normal_strength) << 24;
  u32 high = ((u32)(d->images[0] >> 8) & 0x1Fu) | ((u32)(d->images[1] >> 8) & 0x1Fu) << 5 |
             ((u32)(d->images[2] >> 8) & 0x3Fu) << 10;
  if (d->flag) high |= 0x8000u;
  // Dividing by 1024 lets the half float hold intensities far above its own limit of 65504; 2048
  // is stored as 2.0. A reader has to multiply by 1024 again.
  g.emission_high_images = (u32)gpu_float_to_half(d->emission_intensity / 1024.0f) | high << 16;
  return g;
}

// ---- the system ---------------------------------------------------------------------------------

static void make_tile_buffers(DecalSystem* s) {
  // All views share each buffer, one after the other, and bin_view computes where a view starts.
  u32 tiles = s->tiles_x * s->tiles_y * s->view_count;
  s->tile_meta = post_storage_buffer("decal tile meta", tiles * 16, 16, 1);
  // Two sets of words_per_tile words for each tile, four bytes a word, hence the 8. At 1920 × 1080
  // with 32-pixel tiles and 256 decals that is 2040 tiles × 8 words × 8 = 130560 bytes per view.
  s->tile_bitmask = post_storage_buffer("decal tile bitmask", tiles * s->words_per_tile * 8, 4, 1);
  s->tile_debug = post_storage_buffer("decal tile debug counts", tiles * 4, 4, 1);
}

// Resets each handle after destroying its buffer, so a second call finds nothing to destroy.
static void destroy_tile_buffers(DecalSystem* s) {
  GpuBuffer* buffers[3] = {&s->tile_meta, &s->tile_bitmask, &s->tile_debug};
  for (GpuBuffer* b : buffers) {
    if (b->gen) gpu_destroy_buffer(*b);
    *b = GpuBuffer{};
  }
}

// When no program code is found the pipeline stays empty, and decal_system_bin then records no
// passes.
static GpuComputePipeline make_pass(const char* name, u32 uniform_size, u32 reads, u32 writes, b32 depth) {
  GpuComputePipelineDesc d = post_buffer_program_desc(name, uniform_size, reads, writes, depth);
  return d.cs_code ? gpu_make_compute_pipeline(&d) : GpuComputePipeline{};
}

// Overwrites the whole struct, so a live system must be destroyed first. Zero in the description
// selects the defaults: 256 decals, 32-pixel tiles, one view. The tile counts and words_per_tile
// have to be known before the tile buffers are made.
void decal_system_create(DecalSystem* s, const DecalSystemDesc* desc) {
  memset(s, 0, sizeof *s);
  s->allocator = desc->allocator;
  s->user_value = desc->user_value;
  s->max_decals = desc->max_decals ? desc->max_decals : 256;
  s->tile_size = desc->tile_size ? desc->tile_size : 32;
  s->view_count = desc->view_count ? desc->view_count : 1;
  s->width = desc->width;
  s->height = desc->height;
  s->tiles_x = div_up(s->width, s->tile_size);
  s->tiles_y = div_up(s->height, s->tile_size);
  s->words_per_tile = div_up(s->max_decals, 32);
  // All eight list bits, so no decal is rejected by its lists until decals_record sets the current
  // ones.
  s->render_lists = 255;
  handle_array_init(&s->table, s->allocator, s->max_decals, 0);
  // The sort arrays are sized once for max_decals, which lets binning run without allocating.
  s->sort_scratch = (u64*)s->allocator->alloc(s->allocator->context, sizeof(u64) * s->max_decals, 8, 1);
  s->sort_order = (u32*)s->allocator->alloc(s->allocator->context, sizeof(u32) * s->max_decals, 4, 1);
  s->images = (DecalImage*)s->allocator->alloc(s->allocator->context, sizeof(DecalImage) * DECAL_IMAGE_SLOTS, 8, 1);
  if (gpu_has_device()) {
    // A 1 × 1 depth target to bind when a view has no usable scene depth, because the tile pass
    // has a depth texture slot that must be filled.
    GpuRenderTargetDesc td = {};
    td.name = "decal: placeholder depth";
    td.width = td.height = 1;
    td.depth_only = 1;
    td.needs_depth = 1;
    s->placeholder_depth = gpu_make_render_target(&td);
    make_tile_buffers(s);
    s->tiles_pass = make_pass("decal_tiles", sizeof(DecalTilesUniforms), 0, 3, 1);
    s->scatter_pass = make_pass("decal_scatter", sizeof(DecalScatterUniforms), 2, 2, 0);
    GpuStreamBufferDesc sd = {};
    sd.kind = GPU_BUFFER_STORAGE;
    sd.stride = sizeof(DecalGpuRecord);
    sd.count = s->max_decals;
    sd.reserve = s->max_decals;
    sd.allocator = s->allocator;
    sd.label = "decal record buffer";
    gpu_stream_buffer_create(&s->records, &sd);
    GpuStagedBufferDesc id = {};
    id.kind = GPU_BUFFER_STORAGE;
    id.element_size = 4;
    id.initial_count = DECAL_IMAGE_SLOTS;
    id.label = "decal image srv indices";
    gpu_staged_buffer_create(&s->image_indices, &id);
    // No index names an image until a set is given.
    if (s->image_indices.gpu.gen) {
      memset(gpu_staged_buffer_ptr(&s->image_indices), 0xFF, DECAL_IMAGE_SLOTS * 4);
      gpu_staged_buffer_mark_dirty(&s->image_indices, 0, DECAL_IMAGE_SLOTS);
    }
  }
  QN_LOG_INFO(DECALS_LOG, "decals: % max, %x% tiles (% px)", s->max_decals, s->tiles_x, s->tiles_y, s->tile_size);
}

// Releases the GPU objects. The table and the sort arrays came from the caller's allocator and
// stay allocated; in the feature, destroying the arena frees them.
void decal_system_destroy(DecalSystem* s) {
  if (gpu_has_device()) {
    if (s->records.gpu.gen) gpu_stream_buffer_destroy(&s->records);
    if (s->image_indices.gpu.gen) gpu_staged_buffer_destroy(&s->image_indices);
    destroy_tile_buffers(s);
    GpuComputePipeline* passes[2] = {&s->tiles_pass, &s->scatter_pass};
    for (GpuComputePipeline* p : passes)
      if (p->gen) gpu_destroy_compute_pipeline(*p);
    if (s->placeholder_depth.gen) gpu_destroy_render_target(s->placeholder_depth);
    for (u32 i = 0; i < s->image_count; i++)
      if (s->images[i].texture.gen) gpu_destroy_texture(s->images[i].texture);
    for (GpuTexture& t : s->textures)
      if (t.gen) gpu_destroy_texture(t), t = GpuTexture{};
  }
  s->tiles_pass = s->scatter_pass = GpuComputePipeline{};
  s->placeholder_depth = GpuRenderTarget{};
  s->image_count = 0;
}

u32 decal_system_set_images(DecalSystem* s, const DecalImagesDesc* d) {
  // Linear images take the indices from 1 up to DECAL_SRGB_IMAGE_BASE, exclusive, and sRGB images
  // the rest. Index 0 is never handed out, which leaves 0 free to mean failure in the return
  // value.
  const u32 base = d->srgb ? DECAL_SRGB_IMAGE_BASE : 1u;
  const u32 room = d->srgb ? DECAL_IMAGE_SLOTS - DECAL_SRGB_IMAGE_BASE : DECAL_SRGB_IMAGE_BASE - 1;
  if (d->count == 0 || d->count > room || d->width == 0 || d->height == 0 || !d->rgba8) {
    QN_LOG_ERROR(DECALS_LOG, "decals: % images of % x % refused (at most % of an encoding)", d->count, d->width,
                 d->height, room);
    return 0;
  }
  if (!gpu_has_device() || !s->image_indices.gpu.gen) return 0;
  GpuTextureMipsDesc md = {};
  md.kind = 1;  // a 2D array
  md.format = d->srgb ? GPU_TEXTURE_FORMAT_RGBA8_SRGB : GPU_TEXTURE_FORMAT_RGBA8;
  md.width = d->width;
  md.height = d->height;
  md.depth_or_layers = d->count;
  md.mip_count = 1;
  md.data = d->rgba8;
  // Widened before multiplying: 16 images of 8192 × 8192 at 4 bytes come to 2^32, which would wrap
  // to 0 in 32 bits.
  md.data_size = (u64)d->width * d->height * d->count * 4;
  md.label = d->srgb ? "decal images (sRGB)" : "decal images";
  GpuTexture t = gpu_make_texture_mips(&md);
  if (!t.gen) {
    QN_LOG_ERROR(DECALS_LOG, "decals: the texture of % images of % x % was not made", d->count, d->width, d->height);
    return 0;
  }
  // The old texture is destroyed after the new one exists, so a failed call leaves the previous
  // set working. The changed handle is noticed by decals_prepare, which publishes it.
  GpuTexture* slot = &s->textures[d->srgb ? 1 : 0];
  if (slot->gen) gpu_destroy_texture(*slot);
  *slot = t;
  // Each index's entry is its layer; the entries past the new set's name no layer.
  u32* entries = (u32*)gpu_staged_buffer_ptr(&s->image_indices);
  for (u32 i = 0; i < room; i++) entries[base + i] = i < d->count ? i : 0xFFFFFFFFu;
  // The whole range is marked, including the entries just cleared. The upload waits for the flush
  // in decal_system_bin, which is reached when at least one decal is visible.
  gpu_staged_buffer_mark_dirty(&s->image_indices, base, room);
  return base;
}

// Returns 1 when the size changed. With a device the tile buffers are then new ones, so the caller
// must publish the bitmask again.
b32 decal_system_resize(DecalSystem* s, u32 width, u32 height) {
  if (width == s->width && height == s->height) return 0;
  s->width = width;
  s->height = height;
  s->tiles_x = div_up(width, s->tile_size);
  s->tiles_y = div_up(height, s->tile_size);
  if (!gpu_has_device()) return 1;
  destroy_tile_buffers(s);
  make_tile_buffers(s);
  return 1;
}

u64 decal_system_add(DecalSystem* s, const Decal* d) {
  // The sort arrays and the record buffer hold max_decals entries, so the table may not outgrow
  // them.
  if (s->table.count >= s->max_decals) {
    QN_LOG_ERROR(DECALS_LOG, "decals: % decals already; refused", s->max_decals);
    return 0;
  }
  return handle_array_add(&s->table, *d);
}

// Reports the counts of the latest decal_system_bin, so call it after binning.
QnDecalsBlock decal_system_block(const DecalSystem* s) {
  QnDecalsBlock b = {};
  b.tiles_x = s->tiles_x;
  b.tiles_y = s->tiles_y;
  b.visible_words = s->visible_words;
  b.visible_count = s->visible_count;
  // The same product as bin_view uses for first_word, so view v starts at v times this value.
  b.bitmask_words_per_view = s->tiles_x * s->tiles_y * s->words_per_tile * 2;
  return b;
}

const DecalGpuRecord* decal_system_record(DecalSystem* s, u32 i) {
  // The limit is the buffer's capacity. Binning writes just the first visible_count records, so
  // those past them hold nothing current.
  if (!s->records.mapped[0] || i >= s->max_decals) return nullptr;
  return (const DecalGpuRecord*)gpu_stream_buffer_ptr(&s->records) + i;
}

// ---- binning ------------------------------------------------------------------------------------

static b32 ready(GpuComputePipeline p) { return p.gen && gpu_compute_pipeline_status(p) == 1; }

// Tests the sphere around the box, with half the diagonal as radius, which holds for every
// rotation. A box of 2 × 2 × 1 has diagonal 3 and radius 1.5. The planes must be normalised and
// face inward. A box slightly outside may be kept, which costs some work but loses no decal.
static b32 outside(const Camera* c, const Decal* d) {
  f32 r = 0.5f * sqrtf(d->size[0] * d->size[0] + d->size[1] * d->size[1] + d->size[2] * d->size[2]);
  for (u32 k = 0; k < 6; k++) {
    const f32* p = c->frustum.planes[k];
    if (p[0] * d->position[0] + p[1] * d->position[1] + p[2] * d->position[2] + p[3] < -r) return 1;
  }
  return 0;
}

static void bin_view(DecalSystem* s, const Camera* cam, u32 view, GpuTexture depth) {
  const u32 tiles = s->tiles_x * s->tiles_y;
  // Remembered before the placeholder takes over, since the program must be told that the bound
  // texture holds no scene depth.
  b32 has_depth = depth.gen != 0;
  if (!has_depth) depth = gpu_get_render_target_depth(s->placeholder_depth);
  DecalTilesUniforms tu = {};
  tu.tiles_x = s->tiles_x;
  tu.tiles_y = s->tiles_y;
  tu.words_per_tile = s->words_per_tile;
  tu.width = s->width;
  tu.height = s->height;
  tu.near = cam->near_plane;
  tu.far = cam->far_plane;
  tu.has_scene_depth = has_depth ? 1u : 0u;
  // Offsets into the shared buffers. With 2040 tiles and 8 words per tile, view 1 starts at word
  // 32640 and tile 2040.
  tu.first_word = view * tiles * s->words_per_tile * 2;
  tu.first_tile = view * tiles;
  // The programs take the tile size from the first padding word.
  tu.zero[0] = s->tile_size;

  gpu_buffer_barrier(s->tile_meta, GPU_STATE_STORAGE);
  gpu_buffer_barrier(s->tile_bitmask, GPU_STATE_STORAGE);
  gpu_buffer_barrier(s->tile_debug, GPU_STATE_STORAGE);
  gpu_texture_barrier(depth, GPU_STATE_SHADER_READ);
  gpu_apply_compute_pipeline(s->tiles_pass);
  GpuComputeBindings b = {};
  b.uav_buffer_count = 3;
  b.uav_buffers[0] = s->tile_meta;
  b.uav_buffers[1] = s->tile_bitmask;
  b.uav_buffers[2] = s->tile_debug;
  b.texture_count = 1;
  b.textures[0] = depth;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, &tu, sizeof tu);
  gpu_dispatch(s->tiles_x, s->tiles_y, 1);

  DecalScatterUniforms su = {};
  memcpy(su.view, cam->view, sizeof su.view);
  memcpy(su.view_proj, cam->view_proj, sizeof su.view_proj);
  // A matrix that can't be inverted gives zeros, so the program gets defined values.
  if (!mat4_inverse(su.inv_view_proj, cam->view_proj)) memset(su.inv_view_proj, 0, sizeof su.inv_view_proj);
  su.tiles_x = s->tiles_x;
  su.tiles_y = s->tiles_y;
  su.visible_words = s->visible_words;
  su.visible_count = s->visible_count;
  su.width = s->width;
  su.height = s->height;
  su.near = cam->near_plane;
  su.far = cam->far_plane;
  su.first_word = tu.first_word;
  su.first_tile = tu.first_tile;
  su.zero[0] = s->tile_size;
  su.zero[1] = s->words_per_tile;
  // The scatter pass reads what the tile pass has just written, so the buffer changes state
  // between the two dispatches.
  gpu_buffer_barrier(s->tile_meta, GPU_STATE_SHADER_READ);
  gpu_apply_compute_pipeline(s->scatter_pass);
  // Cleared so that the depth texture and the third writable buffer of the first pass don't stay
  // bound.
  b = {};
  b.srv_buffer_count = 2;
  b.srv_buffers[0] = gpu_stream_buffer_buffer(&s->records);
  b.srv_buffers[1] = s->tile_meta;
  b.uav_buffer_count = 2;
  b.uav_buffers[0] = s->tile_bitmask;
  b.uav_buffers[1] = s->tile_debug;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, &su, sizeof su);
  // One group for each 64 visible decals across and one for each tile row down: 130 decals give 3
  // groups per row.
  gpu_dispatch(div_up(s->visible_count, 64), s->tiles_y, 1);
  // Leaves both buffers readable for whatever uses them after binning.
  gpu_buffer_barrier(s->tile_bitmask, GPU_STATE_SHADER_READ);
  gpu_buffer_barrier(s->tile_debug, GPU_STATE_SHADER_READ);
  s->passes_recorded++;
}

static b32 visible(const DecalSystem* s, const Camera* cull, const Decal* d) {
  if (!d->enabled) return 0;
  // A decal whose render_lists is 0 belongs to every list; otherwise one shared bit is enough.
  if (d->render_lists && !(d->render_lists & s->render_lists)) return 0;
  return !outside(cull, d);
}

void decal_system_bin(DecalSystem* s, const Camera* cull, const Camera* views, u32 view_count, GpuTexture depth) {
  QN_ASSERT_MSG(is_main_thread(), "decal dispatch: main thread only");
  // Cleared before any early return, so a frame without a camera or decals reports none and not
  // the previous frame's counts.
  s->visible_count = 0;
  s->visible_words = 0;
  // This has to come before the assertion on view_count, because decals_record passes no views
  // when it has no camera.
  if (!cull) return;
  QN_ASSERT_MSG(view_count >= 1 && view_count <= s->view_count, "decal dispatch: view_count past the system's");
  if (s->table.count == 0) return;
  // Insertion sort by ((255 - priority) << 32) | ~sequence: higher priority first, then the
  // larger sequence; the dense indices follow their keys.
  u64* keys = s->sort_scratch;
  u32* order = s->sort_order;
  u32 n = 0;
  for (u32 i = 0; i < s->table.count && n < s->max_decals; i++) {
    const Decal* d = &s->table.dense[i];
    if (!visible(s, cull, d)) continue;
    // Small keys come first. At equal priority, sequences 5 and 9 complement to 0xFFFFFFFA and
    // 0xFFFFFFF6, so 9 leads. Casting to 32 bits before widening keeps the complement out of the
    // priority bits.
    u64 key = ((u64)(255u - d->priority) << 32) | (u64)(u32)~d->sequence;
    u32 j = n++;
    for (; j > 0 && keys[j - 1] > key; j--) {
      keys[j] = keys[j - 1];
      order[j] = order[j - 1];
    }
    keys[j] = key;
    order[j] = i;
  }
  if (gpu_has_device() && n) {
    for (u32 i = 0; i < n; i++) {
      // Records are packed in sorted order, so a record's index is its rank and the passes need no
      // separate order list.
      DecalGpuRecord g = decal_pack(&s->table.dense[order[i]]);
      gpu_stream_buffer_write(&s->records, i, &g, 1);
    }
    gpu_stream_buffer_flush(&s->records);
    gpu_staged_buffer_flush(&s->image_indices);
  }
  s->visible_count = n;
  // Words needed for this frame's decals, 2 for 33 of them. The spacing between tiles stays
  // words_per_tile whatever the count.
  s->visible_words = div_up(n, 32);
  if (n == 0 || !gpu_has_device() || !ready(s->tiles_pass) || !ready(s->scatter_pass)) return;
  gpu_buffer_barrier(gpu_stream_buffer_buffer(&s->records), GPU_STATE_SHADER_READ);
  // One depth texture can't serve several views, so with more than one each is binned with the
  // placeholder.
  for (u32 v = 0; v < view_count; v++) bin_view(s, &views[v], v, view_count == 1 ? depth : GpuTexture{});
}

// ---- the "qn_decals" feature --------------------------------------------------------------------

struct DecalsFeature {
  DecalSystem system;
  Allocator allocator;
  Arena* arena;
  u32 feature_id;
  GpuTexture published[2];
};

// Same order as the system's textures array: linear first, then sRGB.
static const char* const k_texture_outputs[2] = {"_DecalTex", "_DecalTexSrgb"};

static void publish_buffers(RendererState* r, DecalsFeature* f) {
  DecalSystem* s = &f->system;
  if (!gpu_has_device()) return;
  renderer_feature_publish_buffer(r, f->feature_id, "_DecalRecords", gpu_stream_buffer_buffer(&s->records));
  renderer_feature_publish_buffer(r, f->feature_id, "_DecalImages", s->image_indices.gpu);
  renderer_feature_publish_buffer(r, f->feature_id, "_DecalBitmask", s->tile_bitmask);
}

static void decals_record(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  DecalsFeature* f = (DecalsFeature*)user;
  DecalSystem* s = &f->system;
  // Set before binning, because the visibility test reads it.
  s->render_lists = renderer_current_render_lists(r);
  u32 views = renderer_view_count(r);
  if (views <= 1) {
    // A multisampled depth is not read texel by texel here: the tiles then take the whole range.
    GpuTexture depth = ctx->scene_depth.gen ? ctx->scene_depth : ctx->prepass_depth;
    if (renderer_active_sample_count(r) > 1) depth = GpuTexture{};
    decal_system_bin(s, ctx->camera, ctx->camera, 1, depth);
  } else if (ctx->camera) {
    Camera eyes[4];
    u32 n = 0;
    for (u32 i = 0; i < views && n < 4; i++) {
      const Camera* eye = renderer_eye_camera(r, i);
      if (eye) eyes[n++] = *eye;
    }
    // Culling uses the main camera for all eyes, so they share one sorted list and one set of
    // records. The count is capped at what the tile buffers were sized for, as decal_system_bin
    // asserts.
    if (n) decal_system_bin(s, ctx->camera, eyes, n < s->view_count ? n : s->view_count, GpuTexture{});
  } else {
    // With a null camera this just clears the counts, so the block below tells the materials there
    // are no decals.
    decal_system_bin(s, nullptr, nullptr, 0, GpuTexture{});
  }
  QnDecalsBlock block = decal_system_block(s);
  renderer_set_uniforms(r, f->feature_id, "_QnDecals", &block, sizeof block);
  publish_buffers(r, f);
}

static void decals_prepare(RendererState* r, const RendererPrepareInfo*, void* user) {
  QN_ASSERT_MSG(is_main_thread(), "decal flush: main thread only");
  DecalsFeature* f = (DecalsFeature*)user;
  for (u32 i = 0; i < 2; i++) {
    GpuTexture t = f->system.textures[i];
    // Both parts of the handle are compared, since a new texture may reuse the old one's slot
    // under another generation.
    if (t.idx == f->published[i].idx && t.gen == f->published[i].gen) continue;
    // Done here because decal_system_set_images gets just the system and has no renderer to
    // publish to.
    renderer_feature_publish(r, f->feature_id, k_texture_outputs[i], t);
    f->published[i] = t;
  }
}

static void decals_resize(RendererState* r, const u32 sizes[4], void* user) {
  DecalsFeature* f = (DecalsFeature*)user;
  if (decal_system_resize(&f->system, sizes[0], sizes[1]) && gpu_has_device())
    renderer_feature_publish_buffer(r, f->feature_id, "_DecalBitmask", f->system.tile_bitmask);
}

static void decals_destroy(RendererState*, void* user) {
  DecalsFeature* f = (DecalsFeature*)user;
  // The system goes first: it, its arrays and f all live in the arena destroyed next.
  decal_system_destroy(&f->system);
  arena_destroy(f->arena);
}

u32 renderer_decals_add(RendererState* r, u32 max_decals, void* value) {
  Arena* arena = ARENA_CREATE(4u << 20, 4096);
  arena_set_name(arena, "renderer: qn_decals");
  DecalsFeature* f = (DecalsFeature*)arena_push(arena, sizeof(DecalsFeature), 16, 1);
  f->arena = arena;
  arena_allocator(&f->allocator, arena);
  DecalSystemDesc sd = {};
  sd.allocator = &f->allocator;
  sd.user_value = (u64)(uintptr_t)value;
  // Size and view count are read from the renderer now. A later size change arrives through
  // decals_resize, while the view count stays fixed.
  renderer_get_render_size(r, &sd.width, &sd.height);
  sd.max_decals = max_decals;
  sd.view_count = renderer_view_count(r);
  decal_system_create(&f->system, &sd);

  RendererFeatureDesc d = {};
  d.name = "qn_decals";
  d.user_data = f;
  d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = decals_record;
  d.prepare = decals_prepare;
  d.resize = decals_resize;
  d.destroy = decals_destroy;
  d.reads = renderer_output_mode(r) == RENDERER_OUTPUT_FULL ? 1u : 0u;
  d.outputs[0] = {k_texture_outputs[0], 2, TEXTURE_DEFAULT_WHITE};
  d.outputs[1] = {k_texture_outputs[1], 2, TEXTURE_DEFAULT_WHITE};
  d.order = -1000000;
  f->feature_id = renderer_add_feature(r, &d);
  // Without an id no callback will ever clean up, so the system and the arena are released here.
  if (!f->feature_id) {
    decal_system_destroy(&f->system);
    arena_destroy(arena);
    return 0;
  }
  return f->feature_id;
}

// Gives null when the feature was not added. The pointer is valid as long as the feature lives.
DecalSystem* renderer_decal_system(RendererState* r) {
  u32 id = renderer_find_feature(r, "qn_decals");
  DecalsFeature* f = id ? (DecalsFeature*)renderer_feature_data(r, id) : nullptr;
  return f ? &f->system : nullptr;
}
