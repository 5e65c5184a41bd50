// Textures, texture uploads, storage textures, cubemaps, render targets, resource barriers and
// copies. Main thread only. Included by gpu.h.
#pragma once

#include "base/base.h"

struct Allocator;

// ---- formats -------------------------------------------------------------------------------------
enum GpuTextureFormat : u32 {
  GPU_TEXTURE_FORMAT_RGBA8 = 0,
  GPU_TEXTURE_FORMAT_RGBA8_SRGB = 1,
  GPU_TEXTURE_FORMAT_RGBA16F = 2,
  GPU_TEXTURE_FORMAT_RG16F = 3,
  GPU_TEXTURE_FORMAT_R16F = 4,
  GPU_TEXTURE_FORMAT_RGB10A2 = 5,
  GPU_TEXTURE_FORMAT_R32F = 6,
  GPU_TEXTURE_FORMAT_RGBA32F = 7,
  GPU_TEXTURE_FORMAT_RG32F = 8,
  GPU_TEXTURE_FORMAT_R8 = 9,
  GPU_TEXTURE_FORMAT_R16U = 10,
  GPU_TEXTURE_FORMAT_R16_UNORM = 11,
  GPU_TEXTURE_FORMAT_RGBA16_UNORM = 12,
  GPU_TEXTURE_FORMAT_R32U = 13,
  GPU_TEXTURE_FORMAT_R11G11B10F = 14,
  GPU_TEXTURE_FORMAT_RG8 = 15,
  GPU_TEXTURE_FORMAT_BGRA8_SRGB = 16,  // what some window systems offer the swapchain instead of RGBA8 sRGB
  GPU_TEXTURE_FORMAT_COUNT = 17,
};

enum GpuDepthFormat : u32 {
  GPU_DEPTH_FORMAT_D32_FLOAT = 0,
  GPU_DEPTH_FORMAT_D16_UNORM = 1,
  GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT = 2,
  GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT = 3,
};

u32 gpu_texture_format_bytes(u32 format);  // bytes per texel; 0 above 16
// The engine format of the back buffers the final pass draws into (RGBA8 or BGRA8 sRGB, as the
// swapchain was made; RGBA8 sRGB headless and before a swapchain exists).
u32 gpu_back_buffer_format();
// Truncating float to half conversion of the float-texture path.
u16 gpu_float_to_half(f32 value);

// ---- textures ------------------------------------------------------------------------------------
struct GpuTextureDesc {
  const void* data;
  u32 data_size;
  u32 data_type;  // 0 encoded (PNG, JPEG, WebP, KTX); 1 RGBA8; 2 float RGBA as RGBA16F; 3 float RGBA as RGBA32F;
                  // 4 16-bit single channel; 5 RGBA8 always linear
  u32 width;
  u32 height;
  u32 srgb;
  u32 flip_y;
};

struct GpuTextureInfo {
  u32 width;
  u32 height;
  u32 mip_count;
  u32 layer_count;
};

struct GpuTextureMipsDesc {
  u32 kind;  // 0 2D, 1 2D array, 2 3D, 3 cube (refused)
  u32 format;
  u32 width;
  u32 height;
  u32 depth_or_layers;
  u32 mip_count;
  const void* data;
  u64 data_size;
  u32 unused;
  const char* label;
};

GpuTexture gpu_make_texture(const GpuTextureDesc* desc);
GpuTexture gpu_make_texture_from_pixels(u32 width, u32 height, const void* pixels, u32 format);
GpuTexture gpu_make_texture_r16(u32 width, u32 height, const u16* pixels);
GpuTexture gpu_make_texture_rgba_float(u32 width, u32 height, const f32* pixels, b32 store_32bit);
GpuTexture gpu_make_texture_mips(const GpuTextureMipsDesc* desc);
void gpu_destroy_texture(GpuTexture texture);
b32 gpu_texture_is_ready(GpuTexture texture);
u32 gpu_get_texture_srv_index(GpuTexture texture);
u32 gpu_get_texture_3d_srv_index(GpuTexture texture);
u32 gpu_get_texture_array_srv_index(GpuTexture texture);
b32 gpu_get_texture_info(GpuTexture texture, GpuTextureInfo* out);
u32 gpu_get_texture_kind(GpuTexture texture);  // 2 3D, 1 2D array, 3 cube, 0 otherwise
b32 gpu_texture_budget_check(const char* name, u32 count);
u32 gpu_texture_count();
// Bytes given to texture makers and uploads since the last frame begin.
u64 gpu_frame_uploaded_bytes();


// ---- texture uploads -------------------------------------------------------------------------------
struct GpuTextureUploadSubresource {
  u64 offset;
  u64 slice_bytes;
  u64 src_offset;
  u64 src_slice_pitch;
  u32 row_pitch;
  u32 src_row_pitch;
  u32 row_bytes;
  u32 rows;
  u32 depth;
};

struct GpuTextureUpload {
  GpuTexture texture;  // the texture being filled
  u8* data;
  u32 subresource_count;
  GpuTextureUploadSubresource* subresources;
};

GpuTextureUpload* gpu_texture_upload_begin(const void* ktx, u32 size, const Allocator* allocator);
GpuTextureUpload* gpu_texture_upload_begin_try(const void* ktx, u32 size, const Allocator* allocator, b32* retry);
GpuTextureUpload* gpu_texture_upload_from_mips(const GpuTextureMipsDesc* desc, const Allocator* allocator);
void gpu_texture_upload_fill(GpuTextureUpload* upload, const void* source);
void gpu_texture_upload_end(GpuTextureUpload* upload);
void gpu_update_texture_region(GpuTexture texture, u32 x, u32 y, u32 width, u32 height, const void* rgba8);

struct GpuShadingRateImageDesc {
  u32 width;
  u32 height;
  const u8* pixels;
};
GpuTexture gpu_make_shading_rate_image(const GpuShadingRateImageDesc* desc);
// Variable-rate shading of the device: supported with shading-rate attachments and a texel (tile)
// size; additional_rates when the 4x4 rate is offered. All zero without a device or without
// attachment rates (lavapipe).
struct GpuShadingRateCaps {
  u32 supported;
  u32 tile_size;  // pixels per shading-rate texel, square
  u32 additional_rates;
};
GpuShadingRateCaps gpu_shading_rate_caps();
// What the device reports about fragment shading rates (VK_KHR_fragment_shading_rate).
struct GpuShadingRateQuery {
  u32 extension;         // the device offers the extension
  u32 attachment_rates;  // attachmentFragmentShadingRate
  u32 texel_min_width, texel_min_height;
  u32 texel_max_width, texel_max_height;
  u32 rate_4x4;  // 4x4 is among the offered rates
};
GpuShadingRateCaps gpu_shading_rate_caps_from(const GpuShadingRateQuery* q);

// ---- storage textures and cubemaps ---------------------------------------------------------------
struct GpuStorageTextureDesc {
  u32 kind;  // 0 2D, 1 2D array, 2 3D, 3 cube
  u32 format;
  u32 width;
  u32 height;
  u32 depth;
  u32 layers;
  u32 mip_count;
};
GpuTexture gpu_make_storage_texture(const GpuStorageTextureDesc* desc);

struct GpuCubemapDesc {
  const void* data;
  u32 data_size;
  u32 data_type;  // 0 KTX; 1 six RGBA8 faces
  u32 size;
  u32 srgb;
};
GpuTexture gpu_make_cubemap(const GpuCubemapDesc* desc);

// ---- render targets --------------------------------------------------------------------------------
struct GpuRenderTarget {
  u32 idx;
  u32 gen;
};

struct GpuRenderTargetDesc {
  const char* name;
  u32 width, height;
  u32 color_count;
  u32 mip_levels;
  u32 color_formats[8];
  u32 sample_count;
  f32 clear_color[4];
  u32 per_attachment_clear;
  f32 clear_colors[8][4];
  u32 depth_only;
  u32 depth_format;
  u32 needs_depth;
  u32 not_zeroed;
  u32 view_count;
  u32 transient;
  u32 depth_output;
  u32 external_resolve;
};

struct GpuRenderTargetInfo {
  u32 sample_count;
  u32 view_count;
  u32 has_depth;
};

GpuRenderTarget gpu_make_render_target(const GpuRenderTargetDesc* desc);
void gpu_destroy_render_target(GpuRenderTarget target);
void gpu_resize_render_target(GpuRenderTarget target, u32 width, u32 height);
b32 gpu_set_render_target_sample_count(GpuRenderTarget target, u32 count);
u32 gpu_supported_sample_counts();
u32 gpu_clamp_sample_count(u32 count);
GpuTexture gpu_get_render_target_texture(GpuRenderTarget target, u32 attachment);
GpuTexture gpu_get_render_target_depth(GpuRenderTarget target);
void gpu_get_render_target_size(GpuRenderTarget target, u32 attachment, f32* width, f32* height);
u32 gpu_get_render_target_format(GpuRenderTarget target, u32 attachment);
GpuRenderTargetInfo gpu_get_render_target_info(GpuRenderTarget target);
u32 gpu_get_render_target_srv_index(GpuRenderTarget target);
GpuTexture gpu_make_target_copy_texture(GpuRenderTarget target, u32 width, u32 height);
u32 gpu_render_target_count();
// "%: '%' asks for % views, gpu_max_view_count() is %; refused" when views exceed the device.
b32 gpu_check_view_count(u32 views, const char* caller, const char* name);

// ---- barriers and copies -----------------------------------------------------------------------------
enum GpuResourceState : u32 {
  GPU_STATE_NONE = 0,
  GPU_STATE_SHADER_READ = 1,
  GPU_STATE_STORAGE = 2,
  GPU_STATE_RENDER_TARGET = 3,
  GPU_STATE_DEPTH_WRITE = 4,
  GPU_STATE_INDIRECT = 5,
  GPU_STATE_COPY_SOURCE = 6,
  GPU_STATE_COPY_DEST = 7,
};

void gpu_texture_barrier(GpuTexture texture, u32 state);
void gpu_texture_barrier_range(GpuTexture texture, u32 first_mip, u32 mip_count, u32 state);
void gpu_buffer_barrier(GpuBuffer buffer, u32 state);
// Buffer i to states[i] for every i, in order, as gpu_buffer_barrier would; inside a frame the
// barriers they need go out in one barrier command.
void gpu_buffer_barriers(const GpuBuffer* buffers, const u32* states, u32 count);
void gpu_copy_buffer(GpuBuffer dst, u32 dst_offset, GpuBuffer src, u32 src_offset, u32 size);
b32 gpu_copy_texture_region(GpuTexture dst, GpuRenderTarget src, u32 x, u32 y, u32 width, u32 height);
void gpu_copy_texture(GpuTexture dst, GpuTexture src);
// Rectangles of the first mip and layer copied between two textures of the same shape and
// format (each rectangle at the same place in both); outside a pass, inside a frame.
struct GpuTextureRegion {
  u32 x, y, width, height;
};
b32 gpu_copy_texture_regions(GpuTexture dst, GpuTexture src, const GpuTextureRegion* regions, u32 count);
// Barriers asked for outside a frame and not yet recorded.
u32 gpu_pending_barrier_count();

// Test-only: the texels of one subresource (tightly packed rows) read back on the graphics queue.
b32 gpu_debug_read_back_texture(GpuTexture texture, u32 mip, u32 layer, void* out, u64 out_size);
