// Texture records, the texture heaps, render-target records and the barrier code they share.
#pragma once

#include "engine/gpu/gpu_internal.h"
#include "engine/gpu/gpu_upload_internal.h"
#include "lib/handle.h"

#define GPU_TEX_MAX_MIPS 16u
#define GPU_TEX_ATTACHED 16u
#define GPU_RT_MAX_COLORS 8u
#define GPU_RT_DEPTH_ATTACHMENT 8u
#define GPU_OPEN_UPLOAD 0xFFFFFFFFFFFFFFFFull

// Tracked states: the GpuResourceState uses 1..7 and a few of the layer's own.
enum GpuTexState : u32 {
  GPU_TS_UNDEFINED = 0,  // just created: contents undefined
  GPU_TS_SHADER_READ = 1,
  GPU_TS_STORAGE = 2,
  GPU_TS_RENDER_TARGET = 3,
  GPU_TS_DEPTH_WRITE = 4,
  GPU_TS_INDIRECT = 5,
  GPU_TS_COPY_SOURCE = 6,
  GPU_TS_COPY_DEST = 7,
  GPU_TS_PRESENT = 8,
  GPU_TS_DEPTH_READ = 9,
  GPU_TS_GENERIC_READ = 10,  // buffers: vertex, index, uniform and storage reads
  GPU_TS_COUNT = 11,
};

// The one table from a tracked state to an image layout and Barrier2 masks.
struct GpuStateInfo {
  VkImageLayout layout;
  VkPipelineStageFlags2 stages;
  VkAccessFlags2 access;
};
GpuStateInfo gpu_state_info(u32 state, b32 depth);

// A texture placed in a heap: pool 0 for an image with its own memory.
struct GpuPlacement {
  u32 pool;
  u32 heap;
  u64 allocation;
};

struct GpuTextureRecord {
  VkImage image;
  VkDeviceMemory memory;  // own memory (committed); null when placed or not owned
  VkImageView view;       // the sampled view in the bindless slot
  VkImageView mip_views[GPU_TEX_MAX_MIPS];  // storage: one view per mip
  u32 uav_count;
  VkFormat format;
  u32 depth_aspect;  // a depth image
  u32 mip_count, layer_count, width, height, depth;
  u32 samples;
  u32 srv_slot;
  u64 copy_fence;  // 0 ready; the copy-fence value of its upload; all ones while an upload is open
  u32 has_uav, is_array, is_3d, is_shading_rate, is_cube;
  u32 upload_open;
  GpuUploadStaging staging;
  u32* states;  // per subresource (mip + mips * layer)
  u32* uses;
  u32 state, use;
  GpuObject attached[GPU_TEX_ATTACHED];
  u32 attached_count;
  GpuPlacement placed;
  u32 untracked;
  u32 not_owned;  // the image belongs to a render target or a runtime; the texture only names it
  u64 render_target;
  u32 attachment;
  u64 bytes;
  char label[48];
};

HandleArray<GpuTextureRecord>* gpu_textures();
GpuTextureRecord* gpu_texture_get(GpuTexture t);
u64 gpu_texture_handle(GpuTexture t);
GpuTexture gpu_texture_from(u64 h);
// The engine's texture and depth formats, and KTX's GL internal formats, as Vulkan formats.
VkFormat gpu_texture_format_vk(u32 format);  // RGBA8 outside the table
VkFormat gpu_depth_format_vk(u32 depth_format);
VkFormat gpu_ktx_format_vk(u32 gl_internal_format);  // VK_FORMAT_UNDEFINED when unsupported
u32 gpu_format_texel_bytes(VkFormat format);         // 0 for formats outside the table
u32 gpu_format_bc_block_bytes(VkFormat format);      // bytes per 4x4 block; 0 when not block-compressed
b32 gpu_format_is_depth(VkFormat format);
// A texture of the Vulkan format from pixels (4 bytes a texel, 1 for R8_UINT); null pixels leave it cleared.
GpuTexture gpu_make_texture_vk(u32 width, u32 height, const void* pixels, VkFormat format);
VkImageAspectFlags gpu_aspect_of(VkFormat format);
// Registers a record (states allocated and set to the given state); returns the handle.
// The invalid handle (logged) when the GPU heap has no room for the record's states: an owned
// record's objects are released then.
GpuTexture gpu_texture_register(GpuTextureRecord* record, u32 state, u32 use);
// Frees the per-subresource arrays and queues the attached objects for release.
void gpu_texture_record_free(GpuTextureRecord* record);
// Removes a record from the handle array without releasing its image (render targets own theirs).
void gpu_texture_unregister(GpuTexture t);
// The sampled view of a record over all mips and layers.
VkImageView gpu_make_view(VkImage image, VkFormat format, VkImageViewType type, u32 first_mip, u32 mips,
                          u32 first_layer, u32 layers);
void gpu_write_srv_slot(u32 slot, VkImageView view);
void gpu_texture_set_state_all(GpuTextureRecord* t, u32 state, u32 use);

// ---- texture heaps ----------------------------------------------------------------------------------
#define GPU_HEAP_BYTES (64ull << 20)
#define GPU_HEAP_MAX 128u
#define GPU_HEAP_PLACED_LIMIT (32ull << 20)
b32 gpu_small_placement_eligible(VkFormat format, u32 width, u32 height, u32 depth, b32 is_3d, u32 samples);
// Binds the image's memory in a heap, else its own; false when nothing could be bound.
b32 gpu_texture_bind_memory(VkImage image, VkFormat format, u32 width, u32 height, u32 depth, b32 is_3d, u32 samples,
                            GpuPlacement* placed, VkDeviceMemory* own, u64* bytes);
void gpu_texture_heap_free(u32 pool, u32 heap, u64 allocation);
// Queues a placed allocation to go back to its heap at the frame fence.
void gpu_texture_heap_release(const GpuPlacement* placed);
u32 gpu_texture_heap_count(u32 pool);
u32 gpu_texture_heap_free_pages(u32 pool, u32 heap);
void gpu_texture_heaps_shutdown();
// A placed allocation of a texture whose copy is in flight: released when the copy lands.
void gpu_upload_adopt(u64 texture, GpuObject object, const GpuPlacement* placed);

// ---- render targets -----------------------------------------------------------------------------------
struct GpuRenderTargetRecord {
  VkImage color[GPU_RT_MAX_COLORS];
  VkDeviceMemory color_memory[GPU_RT_MAX_COLORS];
  VkImage resolve[GPU_RT_MAX_COLORS];
  VkDeviceMemory resolve_memory[GPU_RT_MAX_COLORS];
  VkImage depth;
  VkDeviceMemory depth_memory;
  VkImage depth_resolve;
  VkDeviceMemory depth_resolve_memory;
  VkImageView color_views[GPU_RT_MAX_COLORS][GPU_TEX_MAX_MIPS];  // per attachment and mip, all views as layers
  VkImageView resolve_views[GPU_RT_MAX_COLORS];
  VkImageView depth_view;
  VkImageView depth_resolve_view;
  VkImageView sample_views[GPU_RT_MAX_COLORS];  // sampled view of each colour texture
  VkImageView depth_sample_view;
  u32 color_slots[GPU_RT_MAX_COLORS];
  u32 depth_slot;
  u32 has_depth;
  u32 width, height, color_count, mip_count, sample_count, view_count;
  u32 formats[GPU_RT_MAX_COLORS];
  VkFormat vk_formats[GPU_RT_MAX_COLORS];
  u32 depth_format;
  VkFormat vk_depth;
  u32 color_state[GPU_RT_MAX_COLORS];
  u32 resolve_state[GPU_RT_MAX_COLORS];
  u32 depth_state;
  u32 depth_resolve_state;
  f32 clear_color[4];
  u32 per_attachment_clear;
  f32 clear_colors[GPU_RT_MAX_COLORS][4];
  u32 depth_only, transient, external_resolve, depth_output, not_zeroed;
  u32 never_initialised;  // bit i colour i, bit 8 depth
  u32 xr_external;
  u32 xr_color_count, xr_depth_count;
  GpuTexture xr_color_textures[8];
  GpuTexture xr_depth_textures[8];
  VkImageView xr_color_views[8];  // attachment views over each runtime image's layers
  VkImageView xr_depth_views[8];
  u32 depth_warned;
  u32 broken;  // its remake failed: nothing to render into or hand out
  // Tile-pass surfaces: the in-tile surface (stage 0's output) and the coverage surface.
  VkImage tile_image[2];
  VkDeviceMemory tile_memory[2];
  VkImageView tile_view[2];
  VkFormat tile_format_vk;  // format of the in-tile surface
  u32 tile_state[2];
  GpuTexture color_textures[GPU_RT_MAX_COLORS];
  GpuTexture depth_texture;
  char name[48];
};

GpuRenderTargetRecord* gpu_render_target_get(GpuRenderTarget t);
u64 gpu_render_target_handle(GpuRenderTarget t);
b32 gpu_make_tile_surface(GpuRenderTargetRecord* record, u32 which, VkFormat format);
void gpu_render_targets_shutdown();
GpuRenderTarget gpu_render_target_insert(const GpuRenderTargetRecord* record);
// Releases an XR target's views, slots, texture records and own depth (the runtime keeps its images).
void gpu_xr_release_render_target(GpuRenderTargetRecord* record);
// Frame end: the frame's acquired XR images go back to the states the runtime expects.
void gpu_xr_release_transitions();

// ---- barriers ----------------------------------------------------------------------------------------
enum GpuBarrierType : u32 { GPU_BARRIER_TRANSITION = 0, GPU_BARRIER_ALIASING = 1, GPU_BARRIER_UAV = 2 };
#define GPU_ALL_SUBRESOURCES 0xFFFFFFFFu

struct GpuBarrier {
  u32 type;
  u32 subresource;  // mip + mips * layer, or all
  u32 before, after;
  u64 resource;  // VkImage or VkBuffer (aliasing: the after-resource)
  u64 resource_before;
  u32 is_buffer;
  u32 depth;
  u32 mips, layers;
};

void gpu_submit_barrier(const GpuBarrier* barrier);
void gpu_barrier_batch_open();
void gpu_barrier_batch_flush();
void gpu_submit_barriers_now(u32 count, const GpuBarrier* barriers);
// Records the pending list on the list (frame begin) and empties it.
void gpu_flush_pending_barriers(VkCommandBuffer list);
// Drops pending and batched barriers that name the resource (it is being released).
void gpu_barriers_forget(u64 resource);
void gpu_record_barriers(VkCommandBuffer list, u32 count, const GpuBarrier* barriers);
// Counts a pipeline barrier command recorded (the record stats' barrier_commands).
void gpu_record_note_barrier_command();
void gpu_texture_transition(GpuTextureRecord* t, u32 state, u32 use);
void gpu_texture_transition_range(GpuTextureRecord* t, u32 first_mip, u32 mip_count, u32 first_layer, u32 layer_count,
                                  u32 state, u32 use);
void gpu_barriers_shutdown();
u32 gpu_barrier_batch_count();

// Buffers: what the barrier and copy code needs of a buffer record.
struct GpuBufferAccess {
  VkBuffer buffer;
  u64 offset;  // where the buffer's data starts in it (CPU_WRITE buffers move)
  u32 size;
  u32 storage;  // a GPU-written storage buffer
  u32* state;
  u32* use;
};
b32 gpu_buffer_access(GpuBuffer b, GpuBufferAccess* out);

// Frame hooks of the texture side.
void gpu_textures_frame_begin(VkCommandBuffer list);
u64 gpu_texture_open_upload_floor();
void gpu_textures_shutdown();
void gpu_textures_release_all();
void gpu_render_targets_release_all();
