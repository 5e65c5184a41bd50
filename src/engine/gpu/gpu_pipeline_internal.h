// Pipeline records, their layouts, compile jobs and the recording state shared by passes and
// command recording.
#pragma once

#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture_internal.h"

// Set 2 bindings of the one binding rule.
#define GPU_SET2_RW_BUFFER 32u
#define GPU_SET2_STORAGE_IMAGE 64u
#define GPU_SET2_TEXTURE 96u
#define GPU_SET2_TILE_INPUT 128u
#define GPU_SET2_COVERAGE 129u
#define GPU_SET2_SAMPLER 136u
#define GPU_SET2_MAX_BINDINGS 160u

struct GpuSet2Binding {
  u32 binding;
  u32 type;  // VkDescriptorType
  u32 count;
  u32 stages;
  u32 sampler_type;  // immutable samplers: GpuPipelineSamplerType
};

struct GpuPipelineRecord {
  VkPipeline pso;
  VkPipeline pso_no_coverage;
  VkPipelineLayout layout;
  VkDescriptorSetLayout set2;
  VkPipelineCache cache;
  u32 is_compute;
  u32 view_count, sample_count, topology, tile_mode, coverage_output;
  char name[64];
  // binding tables
  GpuUniformBlockDesc uniform_blocks[32];
  u32 uniform_count;
  GpuStructuredBufferDesc srv_buffers[32];
  u32 srv_count;
  GpuStructuredBufferDesc uav_buffers[32];
  u32 uav_count;
  GpuStorageImageDesc storage_images[32];
  u32 storage_image_count;
  GpuTextureBindingDesc textures[32];
  u32 texture_count;
  GpuSamplerBindingDesc samplers[16];
  u32 sampler_count;
  // maps and flags
  u32 uniform_mask;          // registers with a uniform block (set 1 binding = register)
  u32 name_hash[32];         // uniform block name hash by register
  u8 frame_block_slot[32];   // registered frame uniform block by register, 255 none
  i32 frame_blocks_built;    // -1 never
  u32 set2_count;            // bindings in set 2 (0: the set is empty)
  u32 bindless_table;        // binds set 0
  u32 has_textures, has_srv_heap, uses_space3_table;
  u32 push_size, push_stages, push_binding, push_base_instance;
  u32 compile_slot;  // job slot + 1 while a background compile is pending
  u32 compile_failed;
  u32 mismatch_warned;
  u32 tile_input;  // reads the in-tile surface (bit 2: and the coverage surface)
  u64 key;
  u64 layout_seed;
};

GpuPipelineRecord* gpu_pipeline_get(GpuPipeline p);
GpuPipelineRecord* gpu_compute_pipeline_get(GpuComputePipeline p);
// Collects a finished background compile of the record (its status moves from 0).
void gpu_pipeline_collect(GpuPipelineRecord* r);
// Frame begin and shutdown: every finished job, and the cache's background save when due.
void gpu_compile_jobs_poll();
void gpu_pipelines_shutdown();
void gpu_pipelines_init();

// Pass state read by recording.
struct GpuPassState {
  u32 in_pass;
  u32 skipped;
  u32 scissor_empty;
  u32 view_count;
  u32 sample_count;
  u32 tile_stage;
  u32 coverage;
  u32 mip;
  u32 color_count;
  GpuTexture colors[8];
  GpuTexture depth;
  u32 depth_read_only;
  u32 skip_resolve, discard_color, discard_depth;
  GpuRenderTarget target;
  GpuRenderTarget resolve;
  u32 width, height;
  u32 swapchain;
  VkImageView tile_input;      // stage 1 of a tile pass: the in-tile surface, readable
  VkImageView coverage_input;  // and the coverage surface
};
GpuPassState* gpu_pass_state();
// Forgets the applied graphics pipeline (the next apply binds again).
void gpu_record_forget_pipeline();
// Forgets the applied compute pipeline and bindings after work recorded around the record layer.
void gpu_record_forget_compute();
void gpu_record_frame_begin();
void gpu_record_init();
void gpu_record_shutdown();
// Set 2 descriptor sets come from a pool per frame slot, reset at frame begin.
VkDescriptorSet gpu_set2_alloc(VkDescriptorSetLayout layout);
// Called before a set-2 layout is destroyed, on any thread: the per-draw sets kept for reuse may
// belong to it.
void gpu_set2_layout_destroyed();
// Per-draw sets written earlier in the frame serve again for the same descriptors (the default);
// off, every bind writes and binds a set of its own, as a baseline to measure against.
void gpu_record_set2_reuse(b32 on);
void gpu_passes_shutdown();

VkDescriptorSetLayout gpu_bindless_layout();
VkDescriptorSet gpu_bindless_set();
VkSampler gpu_sampler(u32 type);
u64 gpu_fnv1a64(u64 hash, const void* data, u64 size);

// Timers and frame statistics.
void gpu_timers_init();
// Nanoseconds per timestamp tick; 0 when the queue writes no timestamps.
f64 gpu_timestamp_period_ns();
void gpu_timers_shutdown();
void gpu_timers_frame_begin();
void gpu_timers_frame_end();
