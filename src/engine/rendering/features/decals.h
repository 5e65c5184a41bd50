// Box-projected decals: every frame the visible decals are culled against the view frustum,
// sorted by priority, packed into the GPU record buffer "_DecalRecords" and binned into screen
// tiles by two compute programs, `decal_tiles` (each tile's depth bounds from the scene depth)
// and `decal_scatter` (each decal into the tiles it covers). Lit materials read the records, the
// per-tile bitmask "_DecalBitmask", the image indices "_DecalImages" and `_QnDecals`.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/handle.h"

#define DECAL_IMAGE_SLOTS 1024u
// Decal images are the layers of two 2D-array textures: "_DecalTex", whose texels read as stored,
// and "_DecalTexSrgb", whose sRGB colour reads as linear. A decal names its image by index: 0 is
// none, 1 to 511 are the layers of the first (index 1 its layer 0), 512 to 1023 those of the second.
#define DECAL_SRGB_IMAGE_BASE 512u

struct DecalSystemDesc {
  Allocator* allocator;
  u64 user_value;  // stored, never read
  u32 width, height;
  u32 max_decals;  // 0: 256
  u32 tile_size;   // 0: 32
  u32 view_count;  // 0: 1
};

struct Decal {
  f32 position[3];
  f32 rotation[4];  // x, y, z, w; normalised on use
  f32 size[3];      // full box extents
  f32 color[3];     // sRGB
  f32 alpha;
  f32 emission_intensity;
  f32 fade_upper, fade_lower;
  f32 normal_fade, normal_strength;  // normal_strength: how far the normal image bends the surface
  u8 layers;                          // the surface layers it touches, a bit each; 0: every layer
  u8 priority;
  u8 render_lists;  // 0: every list
  u32 sequence;     // orders decals of equal priority
  u32 enabled;
  u16 images[3];  // albedo, normal, orm
  u8 flag;
};

// One element of "_DecalRecords" (64 bytes).
struct DecalGpuRecord {
  f32 rows[3][4];  // world to decal box ([-1, 1] inside), translation in the fourth value
  u32 images_layers;
  u32 color;
  u32 fades;
  u32 emission_high_images;
};
static_assert(sizeof(DecalGpuRecord) == 64, "a GPU decal record is 64 bytes");

// `_QnDecals` (32 bytes).
struct QnDecalsBlock {
  u32 tiles_x, tiles_y;
  u32 visible_words, visible_count;
  u32 bitmask_words_per_view;
  u32 zero[3];
};
static_assert(sizeof(QnDecalsBlock) == 32, "_QnDecals is 32 bytes");

struct DecalTilesUniforms {
  u32 tiles_x, tiles_y, words_per_tile, width, height;
  f32 near, far;
  u32 has_scene_depth;
  u32 first_word, first_tile;
  u32 zero[2];
};
static_assert(sizeof(DecalTilesUniforms) == 48, "the decal_tiles uniforms are 48 bytes");

struct DecalScatterUniforms {
  f32 view[16];
  f32 view_proj[16];
  f32 inv_view_proj[16];
  u32 tiles_x, tiles_y, visible_words, visible_count, width, height;
  f32 near, far;
  u32 first_word, first_tile;
  u32 zero[2];
};
static_assert(sizeof(DecalScatterUniforms) == 240, "the decal_scatter uniforms are 240 bytes");

struct DecalImage {
  GpuTexture texture;
  u8 reserved[20 - sizeof(GpuTexture)];
};
static_assert(sizeof(DecalImage) == 20, "a decal image entry is 20 bytes");

struct DecalSystem {
  GpuStreamBuffer records;
  GpuStagedBuffer image_indices;
  GpuBuffer tile_meta, tile_bitmask, tile_debug;
  GpuRenderTarget placeholder_depth;
  DecalImage* images;
  u32 image_count;
  GpuTexture textures[2];  // "_DecalTex", "_DecalTexSrgb"
  GpuComputePipeline tiles_pass, scatter_pass;
  u32 words_per_tile;
  u8 render_lists;
  HandleArray<Decal> table;
  u64* sort_scratch;
  u32* sort_order;  // the dense indices in the sorted order
  u32 visible_count, visible_words;
  u32 tile_size, tiles_x, tiles_y, width, height, view_count, max_decals;
  u64 user_value;
  Allocator* allocator;
  u32 passes_recorded;  // view passes recorded since creation
};

// `count` images of width x height RGBA8 texels (count x width x height words, image after image).
struct DecalImagesDesc {
  u32 width, height, count;
  const u32* rgba8;
  b32 srgb;  // the images of "_DecalTexSrgb"
};

void decal_system_create(DecalSystem* s, const DecalSystemDesc* desc);
// Replaces the images of one encoding (destroying the texture that held them) and returns the
// index of the first; 0 when refused (logged): more images than the encoding has indices, an
// empty size, or no texture made. The feature publishes the new texture before the next frame.
u32 decal_system_set_images(DecalSystem* s, const DecalImagesDesc* desc);
void decal_system_destroy(DecalSystem* s);
// True when the tile buffers were remade.
b32 decal_system_resize(DecalSystem* s, u32 width, u32 height);
// Adds a decal to the table (records are filled by the caller); 0 when the table is full.
u64 decal_system_add(DecalSystem* s, const Decal* d);
// The GPU record of one decal.
DecalGpuRecord decal_pack(const Decal* d);
// Culls, sorts, packs and bins for `views` cameras (`cull` decides visibility); `depth` may be
// invalid (the placeholder depth is then used).
void decal_system_bin(DecalSystem* s, const Camera* cull, const Camera* views, u32 view_count, GpuTexture depth);
QnDecalsBlock decal_system_block(const DecalSystem* s);
// The sorted record stream's CPU copy of element i (what the latest binning wrote).
const DecalGpuRecord* decal_system_record(DecalSystem* s, u32 i);

// The live "qn_decals" feature's system, or null.
DecalSystem* renderer_decal_system(RendererState* r);
