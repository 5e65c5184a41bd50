// The texture module's shared state (the record array, the landing list, the open uploads, the
// frame's uploaded bytes) and the calls between its files. Included only by the gpu_texture*.cpp
// files.
#pragma once

#include "engine/gpu/gpu_texture_internal.h"

struct GpuTextureState {
  HandleArray<GpuTextureRecord> textures;
  u32 ready;
  u64* landing;  // handles whose copies were ended: made shader-readable at the next frame begin
  u32 landing_count;
  u32 landing_capacity;
  u64 open_positions[64];  // ring positions of open ring-staged uploads
  u32 open_count;
  u32 open_uploads;
  u64 uploaded_bytes;
};
extern GpuTextureState g_tex;

static inline u32 max1(u32 v) { return v ? v : 1; }

// Records and their images (gpu_texture.cpp).
void gpu_texture_copy_label(char* out, const char* label);
// Creates the image and binds its memory (a heap page run or its own); false leaves nothing.
b32 gpu_texture_create_resource(GpuTextureRecord* r, b32 cube, b32 storage);
// Releases what gpu_texture_create_resource and the view made, now (nothing used it yet).
void gpu_texture_discard_resource(GpuTextureRecord* r);
// Takes a bindless slot with a view over all mips and layers.
b32 gpu_texture_make_srv(GpuTextureRecord* r);
// The texture's copies were recorded: it becomes shader-readable at the next frame begin. False
// (logged) when the GPU heap has no room for the list.
b32 gpu_texture_landing_push(GpuTexture t);

// Copy layouts and uploads (gpu_texture_upload.cpp).
struct GpuFootprint {
  u64 offset;
  u32 row_pitch;
  u32 row_bytes;
  u32 rows;
  u32 depth;
  u32 width;
  u32 height;
};
// Placements of every subresource (index mip + mips * layer) at 512 bytes, rows at 256 bytes.
u64 gpu_texture_footprints(VkFormat format, u32 w, u32 h, u32 d, b32 is3d, u32 mips, u32 layers, GpuFootprint* out);
void gpu_texture_record_copies(VkCommandBuffer list, const GpuTextureRecord* r, VkBuffer buffer, u64 base,
                               const GpuFootprint* fp);
struct KtxInfo;
// Checks each mip's bytes against the format: a face image needs rows x row bytes.
b32 gpu_texture_ktx_levels_fit(const KtxInfo* k, VkFormat format, u32 faces, const char* caller);
b32 gpu_texture_ktx_shape_ok(const KtxInfo* k, const char* caller);
