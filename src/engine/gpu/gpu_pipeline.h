// Pipelines (SPIR-V graphics and compute pipelines with their layouts, background compiles, the
// pipeline cache), passes and command recording. Main thread only. Included by gpu.h.
#pragma once

#include "engine/gpu/gpu.h"

// ---- reflected enums ------------------------------------------------------------------------------
enum GpuCompareFunc : u32 {
  GPU_COMPARE_GREATER = 0,
  GPU_COMPARE_NEVER = 1,
  GPU_COMPARE_EQUAL = 2,
  GPU_COMPARE_GREATER_EQUAL = 3,
  GPU_COMPARE_LESS = 4,
  GPU_COMPARE_NOT_EQUAL = 5,
  GPU_COMPARE_LESS_EQUAL = 6,
  GPU_COMPARE_ALWAYS = 7,
};
enum GpuCullMode : u32 { GPU_CULL_NONE = 0, GPU_CULL_BACK = 1, GPU_CULL_FRONT = 2 };
enum GpuFaceWinding : u32 { GPU_FACE_CCW = 0, GPU_FACE_CW = 1 };
enum GpuPrimitiveTopology : u32 { GPU_PRIMITIVE_TRIANGLES = 0, GPU_PRIMITIVE_LINES = 1, GPU_PRIMITIVE_POINTS = 2 };
enum GpuIndexFormat : u32 { GPU_INDEX_FORMAT_U16 = 0, GPU_INDEX_FORMAT_U32 = 1 };
enum GpuShaderStage : u32 {
  GPU_STAGE_NONE = 0,
  GPU_STAGE_VERTEX = 1,
  GPU_STAGE_FRAGMENT = 2,
  GPU_STAGE_VERTEX_FRAGMENT = 3,
  GPU_STAGE_COMPUTE = 4,
};
enum GpuVertexFormat : u32 {
  GPU_VERTEX_FORMAT_FLOAT2 = 0,
  GPU_VERTEX_FORMAT_FLOAT3 = 1,
  GPU_VERTEX_FORMAT_FLOAT4 = 2,
  GPU_VERTEX_FORMAT_UINT = 3,
  GPU_VERTEX_FORMAT_UBYTE4 = 4,
};
enum GpuBlendFactor : u32 {
  GPU_BLEND_ZERO = 0,
  GPU_BLEND_ONE = 1,
  GPU_BLEND_SRC_COLOR = 2,
  GPU_BLEND_ONE_MINUS_SRC_COLOR = 3,
  GPU_BLEND_SRC_ALPHA = 4,
  GPU_BLEND_ONE_MINUS_SRC_ALPHA = 5,
  GPU_BLEND_DST_COLOR = 6,
  GPU_BLEND_ONE_MINUS_DST_COLOR = 7,
  GPU_BLEND_DST_ALPHA = 8,
  GPU_BLEND_ONE_MINUS_DST_ALPHA = 9,
};
enum GpuBlendOp : u32 { GPU_BLEND_OP_ADD = 0, GPU_BLEND_OP_SUBTRACT = 1, GPU_BLEND_OP_REVERSE_SUBTRACT = 2 };
// Sampler types of pipeline bindings (the numbering of the pipeline descs).
enum GpuPipelineSamplerType : u32 {
  GPU_PSAMPLER_LINEAR = 0,
  GPU_PSAMPLER_NEAREST = 1,
  GPU_PSAMPLER_DEPTH = 2,
  GPU_PSAMPLER_LINEAR_CLAMP = 3,
  GPU_PSAMPLER_ANISO = 4,
  GPU_PSAMPLER_NEAREST_CLAMP = 5,
  GPU_PSAMPLER_TYPE_COUNT = 6,
};
enum GpuTexBindMode : u32 {
  GPU_TEX_BIND_SINGLE = 0,
  GPU_TEX_BIND_ARRAY = 1,
  GPU_TEX_BIND_BINDLESS = 2,
  GPU_TEX_BIND_3D = 3,
  GPU_TEX_BIND_CUBE = 4,
  GPU_TEX_BIND_BINDLESS_ARRAY = 5,
  GPU_TEX_BIND_BINDLESS_3D = 6,
};

// ---- descs ----------------------------------------------------------------------------------------
struct GpuUniformBlockDesc {
  u32 stage;
  u32 size;
  u32 binding;
  u32 per_pass;
  u32 name_hash;
};
struct GpuStructuredBufferDesc {
  u32 stage;
  u32 binding;
  u32 readonly;
  u32 element_stride;
  u32 name_hash;
};
struct GpuTextureBindingDesc {
  u32 stage;
  u32 texture_binding;
  u32 register_space;
  u32 array_size;
  u32 bind_mode;
  u32 is_depth;
  u32 wgsl_sample_type;
  u32 name_hash;
};
struct GpuSamplerBindingDesc {
  u32 stage;
  u32 sampler_type;
  u32 binding;
  u32 register_space;
  u32 is_material;
};
struct GpuVertexAttr {
  u32 format;
  u32 offset;
  u32 shader_location;
};
struct GpuVertexLayout {
  u32 stride;
  struct {
    u32 count;
    GpuVertexAttr items[8];
  } attrs;
};
struct GpuBlendState {
  u32 enabled;
  u32 src_factor, dst_factor, op;
  u32 src_factor_alpha, dst_factor_alpha, op_alpha;
};
struct GpuStorageImageDesc {
  u32 binding;
  u32 format;
  u32 unused[3];
};

struct GpuPipelineDesc {
  const char* name;
  const char* debug_label;
  const void* vs_code;
  u32 vs_code_len;
  const void* fs_code;
  u32 fs_code_len;
  const void* multiview_vs_code;
  u32 multiview_vs_code_len;
  const void* multiview_fs_code;
  u32 multiview_fs_code_len;
  u32 multiview_fs_output_mask;
  struct {
    u32 count;
    GpuUniformBlockDesc items[32];
  } uniform_blocks;
  struct {
    u32 count;
    GpuStructuredBufferDesc items[32];
  } srv_buffers;
  const char* srv_names[32];
  struct {
    u32 count;
    GpuTextureBindingDesc items[32];
  } texture_bindings;
  struct {
    u32 count;
    GpuSamplerBindingDesc items[16];
  } sampler_bindings;
  GpuVertexLayout vertex_layout;
  u32 primitive;
  u32 cull_mode;
  u32 face_winding;
  u32 depth_compare;
  GpuBlendState blend;
  u32 independent_blend;
  GpuBlendState blend_attachments[8];
  u8 color_write_mask[8];
  u32 color_attachment_count;
  u32 color_formats[8];
  u32 sample_count;
  u32 alpha_to_coverage;
  u32 depth_test;
  u32 depth_write;
  u32 depth_clip_disable;
  u32 depth_format;
  u32 no_depth;
  f32 depth_bias;
  f32 slope_scaled_depth_bias;
  u32 wireframe;
  u32 color_write_disabled;
  u32 push_constants_size;
  u32 push_constants_stage;
  u32 push_constants_binding;
  u32 push_constants_base_instance;
  u32 has_srv_heap;
  u32 vs_uses_bindless;
  u32 fs_output_mask;
  u32 compile_async;
  u32 view_count;
  u32 uses_view_index;
  u32 tile_input;
  u32 tile_pass;
  u32 tile_stage;
  u32 tile_format;
  u32 tile_coverage;
  u32 tile_resolve;
  u32 density_map;
  u32 viewport_count;  // 0 or 1: one; more: the vertex stage picks one of them
};

struct GpuComputePipelineDesc {
  const char* name;
  const char* unused_text;
  const void* cs_code;
  u32 cs_code_len;
  const void* alternate_cs_code;
  u32 alternate_cs_code_len;
  struct {
    u32 count;
    GpuUniformBlockDesc items[32];
  } uniform_blocks;
  struct {
    u32 count;
    GpuStructuredBufferDesc items[32];
  } srv_buffers;
  struct {
    u32 count;
    GpuStructuredBufferDesc items[32];
  } uav_buffers;
  struct {
    u32 count;
    GpuStorageImageDesc items[32];
  } storage_images;
  struct {
    u32 count;
    GpuTextureBindingDesc items[32];
  } texture_bindings;
  struct {
    u32 count;
    GpuSamplerBindingDesc items[16];
  } sampler_bindings;
  u32 push_constants_size;
  u32 push_constants_stage;
  u32 push_constants_binding;
  u32 unused_flag;
  u32 thread_group_x, thread_group_y, thread_group_z;
  u32 has_srv_heap;
  u32 compile_async;
};

struct GpuPipeline {
  u32 idx;
  u32 gen;
};
struct GpuComputePipeline {
  u32 idx;
  u32 gen;
};

GpuPipeline gpu_make_pipeline(GpuPipelineDesc* desc);
GpuComputePipeline gpu_make_compute_pipeline(const GpuComputePipelineDesc* desc);
u32 gpu_pipeline_status(GpuPipeline pipeline);                  // 0 compiling, 1 ready, 2 failed or invalid
u32 gpu_compute_pipeline_status(GpuComputePipeline pipeline);
void gpu_destroy_pipeline(GpuPipeline pipeline);
void gpu_destroy_compute_pipeline(GpuComputePipeline pipeline);
b32 gpu_pipeline_desc_set_view_count(GpuPipelineDesc* desc, u32 views);
b32 gpu_compute_pipeline_desc_use_alternate(GpuComputePipelineDesc* desc, b32 use);
u32 gpu_pipeline_count();
// Compile jobs in use (background compiles not yet collected).
u32 gpu_compile_jobs_in_use();
// Background compiles not yet finished: queued, or inside the driver.
u32 gpu_compile_jobs_running();
// Pipelines made synchronously because every compile job was taken (since gpu_init).
u32 gpu_compile_sync_fallbacks();
// Distinct Vulkan state objects the live pipelines hold (pipelines made from one description share one).
u32 gpu_shared_pso_count();

// ---- passes ------------------------------------------------------------------------------------------
struct GpuPassDesc {
  f32 clear_color[4];
  f32 clear_depth;
  u32 load_color;
  u32 load_depth;
  u32 per_attachment_clear;
  f32 clear_colors[8][4];
  GpuRenderTarget render_target;
  GpuRenderTarget depth_target;
  u32 mip_level;
  u32 area_x, area_y, area_width, area_height;
  u32 depth_read_only;
  u32 discard_depth;
  u32 discard_color;
  u32 skip_resolve;
  u32 tile_pass;
  u32 tile_format;
  u32 tile_coverage;
  GpuRenderTarget resolve_target;
  GpuTexture shading_rate_image;
};

void gpu_begin_pass(const GpuPassDesc* desc);
void gpu_next_stage();
void gpu_end_pass();
void gpu_resolve_render_target_depth(GpuRenderTarget target);
b32 gpu_pass_skipped();

// ---- recording -----------------------------------------------------------------------------------------
struct GpuBindings {
  GpuBuffer vertex_buffer;
  GpuBuffer index_buffer;
  u32 index_format;
  u32 storage_buffer_count;
  GpuBuffer storage_buffers[32];
  u32 texture_count;
  GpuTexture textures[32];
};

struct GpuStorageImageBinding {
  GpuTexture texture;
  u32 mip;
};

struct GpuComputeBindings {
  u32 srv_buffer_count;
  GpuBuffer srv_buffers[32];
  u32 uav_buffer_count;
  GpuBuffer uav_buffers[32];
  u32 storage_image_count;
  GpuStorageImageBinding storage_images[32];
  u32 texture_count;
  GpuTexture textures[32];
};

struct GpuViewport {
  f32 x, y, width, height, min_depth, max_depth;
};

struct GpuUniformRange;

void gpu_apply_pipeline(GpuPipeline pipeline);
b32 gpu_apply_bindings(const GpuBindings* bindings);
void gpu_apply_uniforms(u32 slot, GpuUniformRange range);
void gpu_apply_uniforms_data(u32 slot, const void* data, u32 size);
void gpu_apply_push_constants(const void* data, u32 size);
void gpu_set_viewports(const GpuViewport* viewports, u32 count);
void gpu_set_scissor(u32 x, u32 y, i32 width, i32 height);
void gpu_draw(u32 vertex_count, u32 instance_count);
void gpu_draw_indexed(u32 index_count, u32 instance_count, u32 first_index, u32 first_instance);
void gpu_draw_indirect(GpuBuffer args, u32 offset);
void gpu_draw_indexed_indirect(GpuBuffer args, u32 offset);
void gpu_apply_compute_pipeline(GpuComputePipeline pipeline);
b32 gpu_apply_compute_bindings(const GpuComputeBindings* bindings);
void gpu_apply_compute_uniforms(u32 slot, const void* data, u32 size);
void gpu_dispatch(u32 x, u32 y, u32 z);
void gpu_dispatch_indirect(GpuBuffer args, u32 offset);

// What this frame recorded so far (reset at frame begin).
struct GpuRecordStats {
  u32 draws;
  u32 indirect_draws;
  u64 triangles;
  u32 dispatches;
  u32 pipeline_binds;
  u32 barrier_batches;
  u32 uav_barriers;  // UAV barriers recorded between dispatches over the same bindings
  u32 uniform_reuses;  // frame uniform block uploads bound again instead of copied
  u32 set2_writes;     // per-draw descriptor sets written
  u32 set2_reuses;     // per-draw sets served again by a set written earlier in the frame with the same descriptors
  u32 uniform_binds;     // uniform sets bound (once per draw or dispatch whose offsets changed)
  u32 barrier_commands;  // pipeline barrier commands recorded on the frame's list (each may carry many barriers)
};
GpuRecordStats gpu_record_stats();

// ---- embedded shaders ---------------------------------------------------------------------------------
struct GpuShaderBlob {
  const char* name;
  const u8* code;
  u32 size;
};
// One library's programs, compiled from its shaders/ folder and embedded at build time.
struct GpuShaderTable {
  const GpuShaderBlob* blobs;
  u32 count;
};
#define GPU_SHADER_TABLES_MAX 8u
// Adds a library's table to those gpu_shader_blob reads; each library that embeds shaders adds its
// own at start-up. Adding a table again changes nothing; false (and a log line) when the tables
// are full. Main thread, before the lookups that need it.
b32 gpu_shader_table_add(const GpuShaderTable* table);
// The SPIR-V of an embedded shader by its file name ("splash.vert"), from the GPU layer's own table
// or one added; null when unknown.
const GpuShaderBlob* gpu_shader_blob(const char* name);
// Every embedded shader, the GPU layer's first, then each added table's in the order added.
u32 gpu_shader_blob_count();
const GpuShaderBlob* gpu_shader_blob_at(u32 index);
// A SPIR-V container check: at least 20 bytes, a multiple of 4, the magic word.
b32 gpu_spirv_container_ok(const void* code, u32 size);
