// The renderer core: creation from one init desc, capacity planning of every pool, the render
// feature registry, views and scene constants, models and their instances, culling and LOD,
// draw buckets and the per-lane frame prepare. One RendererState per process, created by
// renderer_init and alive until the process ends.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/camera.h"
#include "base/base.h"
#include "lib/blob_asset.h"
#include "lib/handle.h"
#include "lib/memory.h"
#include "lib/offset_allocator.h"

struct RendererState;

// ---- enumerations --------------------------------------------------------------------------
enum RendererRenderMode : u32 { RENDERER_MODE_FORWARD = 0, RENDERER_MODE_GBUFFER = 1, RENDERER_MODE_TAAU = 2 };
enum RendererOutputMode : u32 { RENDERER_OUTPUT_FULL = 0, RENDERER_OUTPUT_TILE = 1, RENDERER_OUTPUT_DIRECT = 2 };
enum RendererQuality : u32 {
  RENDERER_QUALITY_LOW = 0,
  RENDERER_QUALITY_MEDIUM = 1,
  RENDERER_QUALITY_HIGH = 2,
  RENDERER_QUALITY_ULTRA = 3,
  RENDERER_QUALITY_NONE = 4,
};
enum RendererPhase : u32 {
  RENDERER_PHASE_SHADOW = 0,
  RENDERER_PHASE_HDR_OPAQUE = 1,
  RENDERER_PHASE_BEFORE_TRANSPARENT = 2,
  RENDERER_PHASE_HDR_TRANSPARENT = 3,
  RENDERER_PHASE_AFTER_RESOLVE = 4,
  RENDERER_PHASE_OVERLAY = 5,
  RENDERER_PHASE_DEPTH_PREPASS = 6,
  RENDERER_PHASE_AFTER_SHADOWS = 7,
  RENDERER_PHASE_AFTER_DEPTH_PREPASS = 8,
  RENDERER_PHASE_BEFORE_RESOLVE = 9,
  RENDERER_PHASE_BEFORE_SHADOWS = 10,
  RENDERER_PHASE_HDR_BACKGROUND = 11,
  RENDERER_PHASE_MOTION = 12,
  RENDERER_PHASE_COUNT = 13,
};
enum TextureDefault : u32 {
  TEXTURE_DEFAULT_NONE = 0,
  TEXTURE_DEFAULT_WHITE = 1,
  TEXTURE_DEFAULT_NORMAL = 2,
  TEXTURE_DEFAULT_BLACK = 3,
  TEXTURE_DEFAULT_ORM = 4,
  TEXTURE_DEFAULT_COUNT = 5,
};
#define RENDERER_RESOURCE_HDR_COLOR 8u
#define RENDERER_MAX_LANES 255u
#define RENDERER_BUCKET_CEILING 65534u
#define RENDERER_NO_BUCKET 0xFFFFu

struct ColorF32 {
  f32 r, g, b, a;
};

// ---- pass pipelines ------------------------------------------------------------------------
struct RendererPipelineState;
struct RendererPhaseContext;

struct RendererPipelineTarget {
  const char* name;
  u32 transient;    // lives only inside the passes that use it
  u32 tile_memory;  // stays in tile memory between merged passes
  u32 format;
  // The target's shape and life (zero: render size, the renderer's sample count, no depth).
  u32 color_formats[6];
  u32 color_count;  // 0 = depth only
  u32 has_depth;
  u32 depth_format;  // GpuDepthFormat
  u32 size_mode;     // 0 render size, 1 output size, 2 fixed
  u32 fixed_width, fixed_height;
  u8 sample_count;  // 0 = the renderer's
  u32 keep_depth;
  u32 follows_output;  // shaped like the output; single-sampled it is the output
  u32 clear_zero;
  u32 tile_flag;  // the frame's load flag leaves it alone
  u32 external;   // the frame supplies its handle
};

struct RendererPassRead {
  u8 target;
  u8 access;
};

struct RendererPassDesc {
  const char* name;
  u32 hook;       // a phase hook without a render pass of its own
  u8 phases[4];   // RendererPhase values, 255 ends the list
  u8 targets[3];  // indices into the target list, 255 = none; the second is where the pass ends
  u8 read_count;
  RendererPassRead reads[8];
  u32 in_place_reads;  // bit n: the pass reads target n where it lies
  u8 render_mode;
  u32 writes;  // resource bits the pass writes
  u32 kind;    // 1 = an OPEN pass
  const char* debug_group;
  u32 clear_color;  // clear even when an earlier pass wrote the target
  u32 clear_depth;
  u32 load;  // always keep the previous contents
  u32 shading_rate;
  u32 depth_read_only;
  u32 mip_level;
};

struct RendererQueryResult {
  u32 reserved;
  u32 prepass_needed;
  u32 prepass_primes_depth;
  u32 tile_coverage;
};

typedef void* (*RendererPipelineInitFn)(RendererState* r, RendererPipelineState* pipeline);
typedef void (*RendererPipelineFrameFn)(RendererState* r, void* user);
typedef void (*RendererPipelineQueryFn)(RendererState* r, void* user, u32 sample_count, RendererQueryResult* out);
typedef u32 (*RendererPassSkipFn)(RendererState* r, void* user, u32 phase);
// Adapts a pipeline drawn in the phase to the pass recording it; hint: the pipeline writes depth.
typedef void (*RendererPassHookFn)(RendererState* r, void* user, u32 phase, GpuPipelineDesc* desc, u32 hint);

struct RendererPipelineDesc {
  const char* name;
  RendererPipelineTarget targets[32];
  u32 target_count;
  RendererPassDesc passes[32];
  u32 pass_count;
  u32 mapped_images;  // screen images the pipeline maps for sampling
  u32 supports_stereo;
  RendererPipelineInitFn init;
  RendererPipelineFrameFn frame;  // required
  RendererPipelineQueryFn query;
  RendererPassSkipFn pass_skip;
  u8 output_index;  // the target standing for the output when output_set
  u32 output_set;
  RendererPassRead image_targets[7];  // screen image bit -> {target, aspect (254 depth)}
  RendererPassHookFn pass_hook;
};

// A registered pipeline: the desc copied, with what registration derived from it.
struct RendererPipelineState {
  RendererPipelineDesc desc;
  void* user;
  u32 merged_mask;  // bit j: pass j + 1 continues pass j in tile memory
  u32 phase_mask;
  u8 phase_pass[RENDERER_PHASE_COUNT];  // 255 = no pass serves the phase
  u32 render_modes;
  u32 phase_reads[RENDERER_PHASE_COUNT];
  RendererPipelineState* next;
  // Per pass: colour load, depth load, colour discard after resolve, depth discard, redrawn next;
  // valid for one skip mask and load flag.
  u8 actions[32][5];
  u32 actions_skip;
  u32 actions_load;
  b32 actions_valid;
  GpuRenderTarget handles[32];
  u32 shapes[32][4];  // width, height, samples, views the handle was made for
};

// What a pipeline drawn in a pass must match.
struct RendererTargetInfo {
  u32 color_count;
  u32 color_formats[6];
  u32 sample_count;
  u32 mip_level;
  u32 has_depth;
  u32 depth_format;
  u32 tile_pass;
  u32 tile_stage;
  u32 tile_format;
  u32 view_count;
  u32 density_map;
};

// One frame's walk through a registered pipeline.
struct RendererBeginFrameDesc;
struct PassPipelineRun {
  u32 index;  // 0 the main pipeline
  const RendererBeginFrameDesc* desc;
  f32 clear_color[4];
  GpuRenderTarget targets[32];
  u32 skip;
  u32* order;
  u32 current;
  u32* begun;
  u32 skipped;
  RendererPipelineState* pipeline;
  u32 order_cursor, begun_mask;  // what order and begun point at
};

// ---- the init desc -------------------------------------------------------------------------
struct AutoExposureParams {
  f32 limit_min_ev, limit_max_ev;
  f32 values[6];
};
struct SkyAtmosphereParams {
  f32 bottom_radius_km, top_radius_km;
  f32 values[14];
};
struct HeightFogParams {
  f32 density;
  f32 values[11];
};
struct CloudsParams {
  f32 weather_tile_size;
  f32 values[15];
};
struct SsrParams {
  u32 max_steps;
  f32 values[7];
};
struct WaterParams {
  u32 wave_count;
  f32 values[15];
};

struct RendererInitDesc {
  u32 sample_count;
  u32 alpha_coverage;
  u64 vertex_buffer_commit;
  u64 index_buffer_commit;
  u32 material_buffer_commit;
  u64 vertex_buffer_reserve;
  u64 index_buffer_reserve;
  u32 material_buffer_reserve;
  u8 buffer_commit;
  u32 bucket_capacity;
  u32 max_bones;
  u32 max_gpu_bones;
  u32 max_gpu_morph_weights;
  u32 max_lights;
  u32 max_decals;
  u32 max_submeshes;
  u32 max_submesh_instances;
  u32 max_transform_records;
  u32 max_batch_instances;
  u32 max_batches;
  u32 max_instance_sets;
  u32 max_visible_instances;
  u32 max_passes_per_instance;
  u32 max_skinned_model_instances;
  u32 max_shadow_caster_instances;
  u32 max_transparent_instances;
  u8 max_lods;
  u32 max_materials;
  u32 max_models;
  u32 max_model_instances;
  u64 output_target;
  u32 output_width, output_height;
  ColorF32 clear_color;
  u32 shadows_enabled;
  u8 shadow_settings[56];
  u32 scene_color_copy_enabled;
  f32 scene_color_copy_scale;
  u32 bloom_enabled;
  u8 bloom_settings[20];
  u32 dof_enabled;
  u32 lens_flare_enabled;
  const void* lens_flare_params;
  u32 god_rays_enabled;
  const void* god_rays_params;
  u32 auto_exposure_enabled;
  AutoExposureParams exposure_params;
  u32 atmosphere_enabled;
  SkyAtmosphereParams atmosphere_params;
  u32 height_fog_enabled;
  HeightFogParams fog_params;
  u32 clouds_enabled;
  CloudsParams clouds_params;
  u32 ssr_enabled;
  SsrParams ssr_params;
  u32 water_enabled;
  WaterParams water_params;
  u32 reflection_probes_enabled;
  u8 reflection_probe_settings[20];
  u8 blendshape[24];
  void* asset_system;
  u32 gbuffer_enabled;
  u32 motion_vectors_enabled;
  u32 view_modes;
  f32 render_scale;
  u32 depth_prepass;
  u32 gtao_enabled;
  u8 gtao_settings[44];
  u32 prepass_normals;
  u32 taau_software;
  u32 temporal_settings[3];
  u32 upscale;
  u32 upscale_mode;
  f32 upscale_render_scale;
  u32 hardware_upscaler;
  u32 spatial_upscaler;
  u32 output_mode;
  u32 output_coverage;
  u32 view_count;
  u64 arena_reserve;
  u32 quality_fixed;
  f32 quality_fps;
  u32 quality_set;
  u32 quality;
  const RendererPipelineDesc* main_pipeline;
};

// ---- features ------------------------------------------------------------------------------
struct RendererPrepareInfo {
  const Camera* camera;
  u32 output_width;
  u32 output_height;
  f32 time;
};

struct RendererPhaseContext {
  u32 phase;
  i32 cascade;
  u32 cascade_value;
  u32 selector;
  u32 mask;
  // What the pass tells the features recording in it.
  const Camera* camera;
  f32 view_proj[16];
  u32 view_count;  // set only with two or more views
  f32 view_projs[3][16];
  u32 width, height;
  f32 time;
  u64 frame;
  GpuTexture hdr_color;
  GpuTexture scene_depth;
  GpuTexture prepass_depth;
  GpuTexture normals;
  GpuTexture post_color;
  GpuTexture shadow_depth;
  u32 cascade_count;
  f32 main_light_direction[3];
};

typedef void (*RendererRecordFn)(RendererState* r, const RendererPhaseContext* ctx, void* user);
typedef b32 (*RendererHasWorkFn)(void* user);
typedef void (*RendererFeaturePrepareFn)(RendererState* r, const RendererPrepareInfo* info, void* user);
typedef void (*RendererFeatureResizeFn)(RendererState* r, const u32 sizes[4], void* user);
typedef void (*RendererCameraCutFn)(RendererState* r, u32 reason, void* user);
typedef void (*RendererFeatureDestroyFn)(RendererState* r, void* user);
typedef void (*RendererQualityChangedFn)(RendererState* r, u32 quality, void* user);
typedef b32 (*RendererFeatureQueryFn)(void* user);
typedef b32 (*RendererSampleCountFn)(RendererState* r, u32 stage, u32 samples, void* user);

struct RendererFeatureOutput {
  const char* name;
  u32 texture_kind;
  u32 fallback;
};

struct RendererFeatureDesc {
  const char* name;
  void* user_data;
  RendererRecordFn record[RENDERER_PHASE_COUNT];
  RendererHasWorkFn has_work[RENDERER_PHASE_COUNT];
  u32 reads;
  u32 writes;
  RendererFeaturePrepareFn prepare;
  RendererFeatureResizeFn resize;
  RendererCameraCutFn camera_cut;
  RendererFeatureDestroyFn destroy;
  RendererQualityChangedFn quality_changed;
  RendererFeatureQueryFn is_active;
  RendererFeatureQueryFn is_busy;
  RendererSampleCountFn sample_count_changed;
  u32 shadow_selector;
  RendererFeatureOutput outputs[16];
  u32 lighting_slots;
  i32 order;
  u8 render_lists;
  u32 stereo_layers;
};

struct RendererFeatureOutputEntry {
  char name[32];
  u32 hash;
  u32 texture_kind;
  u32 fallback;
  GpuTexture texture;
};

struct RendererFeature {
  char name[32];
  void* user_data;
  RendererRecordFn record[RENDERER_PHASE_COUNT];
  RendererHasWorkFn has_work[RENDERER_PHASE_COUNT];
  RendererFeaturePrepareFn prepare;
  RendererFeatureResizeFn resize;
  RendererCameraCutFn camera_cut;
  RendererFeatureDestroyFn destroy;
  RendererQualityChangedFn quality_changed;
  RendererFeatureQueryFn is_active;
  RendererFeatureQueryFn is_busy;
  RendererSampleCountFn sample_count_changed;
  u32 reads;
  u32 writes;
  i32 order;
  u8 render_lists;
  u32 sequence;
  u16 generation;
  b32 live;
  b32 quality_pending;
  const GpuPipeline* required;
  u32 required_count;
  const GpuComputePipeline* required_compute;
  u32 required_compute_count;
  b32 disabled;
  b32 active;
  u32 shadow_selector;
  u32 stereo_layers;
  RendererFeatureOutputEntry outputs[16];
  u32 output_count;
  struct {
    u32 hash;
    GpuBuffer buffer;
  } buffers[8];
  u32 buffer_count;
  u32 lighting_slots;
};

// A growable u32 list (capacity doubles from 8; cut to the limit when one is set).
struct RendererU32List {
  u32 capacity, count, limit;
  u32* items;
  Allocator* allocator;
};

// ---- instances, models, materials ---------------------------------------------------------
struct InstanceTransform {
  f32 position[3];
  f32 rotation[4];  // x, y, z, w
  f32 scale[3];
};
static_assert(sizeof(InstanceTransform) == 40, "an instance transform is ten floats");

// What the material system keeps per material, as far as this core reads it.
struct RendererMaterial {
  i32 pipeline_index;
  u32 transparent;
  u32 extra_pass_count;  // at most 4
  i32 extra_pipeline[4];
  i32 extra_order[4];
  u8 pass_slot[5];  // slot -> extra pass (0 = base)
  u32 pass_slot_count;
  u32 buffer_offset;  // first word of the material's buffer view
  u64 data_key;
  i32 lod_fade_pipeline;  // -1 none
  i32 shadow_pipeline;    // -1 none
  u32 reads_scene_color;
  // What asset reloads look at (the material system fills these; pipeline indices -1 = none).
  const u8* uniform_program;
  u32 uniform_program_len;
  b32 rebuild;
  i32 motion_pipeline_index;
  i32 quality_pipeline[4];
  i32 quality_fade_pipeline[4];
  const char** property_names;
  u32 property_count;
};

struct RendererMaterialRecord {
  u64 shared;  // handle of the RendererMaterial
  u64 source_asset;
  char name[32];
  i32 first_instance;  // head of the list of submesh instance slots using it, -1 none
};

struct RendererSubmesh {
  u32 first_index;
  u32 index_count;
  u32 vertex_base;
  f32 box[6];
  f32 uv_min[2];
  f32 uv_extent[2];
  u32 layout_flags;
  u32 morph_base;
  u64 material;  // default material handle
};

struct RendererMesh {
  u32 submesh_count;
  u64* submeshes;
  b32 skinned;
  u64 morph_set;  // generation 0 = none
  u32 morph_target_count;
  i32 node_index;  // -1 = not attached
  b32 empty;
};

struct RendererModel {
  u32 mesh_capacity, mesh_count, mesh_limit;
  RendererMesh* meshes;
  Allocator* mesh_allocator;
  f32 box[6];
  b32 has_skeleton;
  u32 bone_count;
  b32 shares_submeshes;
};

struct InstanceMeshTable {
  u32 capacity, count, limit;
  u64* handles;
  Allocator* allocator;
  u64 list_alloc;
  u64 morph_weights;
  u32 weights_offset;
  u32 morph_target_count;
};

struct ModelInstanceLod {
  u64 model;
  f32 switch_coverage;
  u32 mesh_capacity, mesh_count, mesh_limit;
  InstanceMeshTable* meshes;
  Allocator* mesh_allocator;
  u64 meshes_alloc;
  u8 pass_mask;
};

struct ModelInstanceDesc {
  u64 model;
  InstanceTransform transform;
  b32 casts_shadow;
  b32 static_shadow;
  i16 sort_priority;
  u32 extra_bones;
  u64 bone_source;
  b32 gpu_animated;
  u8 view_mask;
  f32 cull_coverage;
  u32 lod_ignores_quality;
};

struct ModelInstance {
  u64 model;
  InstanceTransform transform;
  f32 world_bounds[6];
  f32 uploaded_bounds[6];
  f32 local_bounds[6];
  u32 lod_capacity, lod_count, lod_limit;
  ModelInstanceLod* lods;
  Allocator* lod_allocator;
  u64 lods_alloc;
  u32 current_lod;
  f32 cull_coverage;
  u32 lod_ignores_quality;
  b32 visible;
  b32 casts_shadow;
  b32 static_shadow;
  b32 hidden_shadow;
  i16 sort_priority;
  i32 palette;
  u32 bone_count;
  u32 extra_bones;
  b32 palette_borrowed;
  b32 gpu_animated;
  u64 palette_alloc;
  u64 transform_alloc;
  u32 transform_offset;
  b32 bones_changed;
  b32 selection_flag;
  b32 transform_dirty;
  b32 fade_active;
  u8 view_mask;
  u64 bone_source;  // the owner of a borrowed palette
};

struct SubmeshInstanceDesc {
  u64 submesh;
  u64 material;
  InstanceTransform transform;
  b32 casts_shadow;
  b32 static_shadow;
  i16 sort_priority;
  u32 own_bones;
  const f32* bounds_override;
  const i32* borrowed_palette;
  u8 view_mask;
};

struct SubmeshInstance {
  InstanceTransform transform;
  f32 world_bounds[6];
  u16 draw_template;
  u8 flags;
  u8 view_bits;
  u8 pass_mask;
  u8 static_cascades;
  u8 view_mask;
  u8 lod_fade;
};

#define SUBMESH_FLAG_TRANSPARENT 0x01u
#define SUBMESH_FLAG_UPLOAD 0x02u
#define SUBMESH_FLAG_SHARED_TRANSFORM 0x04u
#define SUBMESH_FLAG_VISIBLE 0x08u
#define SUBMESH_FLAG_UPLOADS_LEFT 0x30u
#define SUBMESH_FLAG_STATIC_SHADOW 0x40u
#define SUBMESH_FLAG_CASTS_SHADOW 0x80u

struct SubmeshInstanceInfo {
  u64 submesh;
  i32 palette;
  u32 owned_bones;
  u64 palette_alloc;  // OA allocation of an owned palette, OA_NO_SPACE none
  i16 sort_priority;
};

// The 64-byte record shaders read per submesh instance.
struct DrawData {
  u32 first_index;
  u32 vertex_base;
  u32 material_offset;
  i32 palette;
  f32 box_min[3];
  f32 box_extent[3];
  u32 uv_min;     // two f16, u low
  u32 uv_extent;  // two f16, u low
  u32 morph_base;
  u32 morph_weights;
  u32 flags;  // bits 0-5 vertex layout, 8-10 LOD row, 23 in the instance set, 24-31 255
  u32 transform_offset;
};
static_assert(sizeof(DrawData) == 64, "draw data is 64 bytes");
#define DRAW_DATA_IN_SET_BIT (1u << 23)

struct RendererDrawTemplate {
  u64 material;
  u64 data_key;
  i32 pipeline;
  i32 shadow_pipeline;
  u32 first_index;
  u32 index_count;
  u8 has_extra_passes;
  u8 reads_scene;
  u32 refs;
  u64 key;
};

// ---- buckets and lane lists ---------------------------------------------------------------
struct DrawBucket {
  u32 pipeline;
  u32 first_index;
  u32 index_count;
  u64 material;
  u32 first_instance;
  u32 instance_count;
  i32 sort_group;
  i32 extra_pass;
  u64 data_key;
  u32 mode_pipeline;
};

struct InstanceBatch {
  u16 template_index;
  u32 mirror_pos;
  u32 first_instance;
  u32 instance_count;
  u8 cascade_mask;
  u8 view_mask;
  u32 casts_shadows;
  u32 has_mirrored;
  u32 capacity;
  u64 alloc;
};

struct ShadowBucket {
  u32 first_index;
  u32 index_count;
  i32 shadow_pipeline;
  u32 cascade;
  u32 cached;
  u32 first;
  u32 count;
  u64 material;
  u64 data_key;
};

struct LaneDrawEntry {
  u32 pipeline;
  u32 first_index;
  u32 index_count;
  u64 material;
  u32 first;
  u32 sort_group;
  i32 extra_pass;
  u32* list;
  u32 count;
  u64 data_key;
};

struct TransparentDraw {
  u64 key;
  u32 instance;
  u32 pipeline;
  u32 first_index;  // bit 31: a placeholder for a missing reversed copy
  u32 index_count;
  u64 material;
  u64 data_key;
};

struct ShadowDrawEntry {
  u32 first_index;
  u32 index_count;
  i32 shadow_pipeline;
  u64 material;
  u64 data_key;
  u32 cached;
  u32 first;
  u32* list;
  u32 count;
};

// An arena-backed array that never moves (it reserves its worst case) with a count.
template <typename T>
struct RendererArray {
  T* items;
  u32 count;
  u32 capacity;  // in use
  u32 limit;     // the most the arena holds
  Arena* arena;
};

struct RendererHashSlots {
  u16* slots;
  u32 size;  // power of two
  u32 mask;
  u32 limit;
};

struct alignas(64) RendererLaneLists {
  RendererArray<LaneDrawEntry> entries;
  RendererArray<u32> instance_lists;
  RendererArray<u64> draw_records;
  RendererHashSlots entry_hash;
  RendererArray<TransparentDraw> transparent;
  u32 transparent_overflow;
  u32 reads_scene;
  RendererArray<u32> slot_requests;
  RendererArray<u64> model_slot_requests;
  RendererArray<u32> mirror_requests;
  RendererArray<ShadowDrawEntry> shadow_entries;
  RendererArray<u32> shadow_lists;
  RendererArray<u64> shadow_records;
  RendererHashSlots shadow_hash;
  u32 shadow_ceiling_reported;
  u32 draw_ceiling_reported;
  u32 cascade_change_mask;
  f32 caster_rects[4][4];
  u32 transform_dirty_lo;
  u32 transform_dirty_hi;
  RendererArray<u32> palette_dirty;
  u32 lod_evaluated;  // model instances whose LOD decision was due this frame
  u32 dropped;        // appends past a list's limit this frame
  const char* dropped_field;
  u8 frame_toggle;
};

// ---- views and constants ------------------------------------------------------------------
struct RendererView {
  i32 origin[3];
  f32 position[3];
  f32 right[3];
  f32 up[3];
  f32 forward[3];
  f32 tan_left, tan_right, tan_bottom, tan_top;
  f32 view[16];
  f32 proj[16];
  f32 view_proj[16];
  f32 proj_unjittered[16];
  f32 view_proj_unjittered[16];
  f32 inv_view_proj_rot[16];
  f32 prev_view_proj[16];
  f32 prev_position[3];
  f32 near_plane;
  f32 far_plane;
  u32 width;
  u32 height;
  u32 history_reset;
};

struct RendererViewHistory {
  u32 valid;
  i32 origin[3];
  f32 view_proj[16];
  f32 position[3];
};

struct RendererViewDesc {
  i32 origin[3];
  f32 position[3];
  f32 view[16];
  f32 projection[16];
  f32 jitter[2];
  f32 near_plane;
  f32 far_plane;
  u32 width;
  u32 height;
  u32 history_reset;
};

struct DirectionalLight {
  f32 direction[3];
  u32 word;
  f32 color[3];
  f32 intensity;
};
struct LightParams {
  DirectionalLight directional[4];
  f32 ambient[3];
  f32 ambient_intensity;
  u32 directional_count;
  u32 _lp_pad0;
};
static_assert(sizeof(LightParams) == 152, "light params are 152 bytes");

struct QnProjectionOverride {
  f32 view_proj[16];
  f32 view_proj_unjittered[16];
  f32 prev_view_proj[16];
  f32 band[4];
  f32 remap[4];
};
static_assert(sizeof(QnProjectionOverride) == 224, "projection constants are 224 bytes");

struct SceneParams {
  f32 view_proj[16];
  f32 view[16];
  f32 view_proj_unjittered[16];
  f32 prev_view_proj[16];
  f32 camera_pos[3];
  f32 time;
  u32 scene_color_idx;
  u32 scene_depth_idx;
  u32 xform_count;
  u32 bone_cur_base;
  u32 bone_prev_base;
  u32 bs_weights_cur_base;
  u32 bs_weights_prev_base;
  f32 texture_lod_bias;
  f32 pre_exposure;
  u32 render_width;
  u32 render_height;
  f32 near_plane;
  f32 far_plane;
  u32 sample_count;
  u32 view_flags;
  u32 view_mode;
  f32 prev_time;
  u32 _st_pad0, _st_pad1, _st_pad2;
  f32 lod_origin[4];
  f32 inv_view_proj_rot[16];
  f32 volume_view_proj_rot[16];
  LightParams lights;
  u8 _pad[8];
  QnProjectionOverride projection_override;
};
static_assert(sizeof(SceneParams) == 880, "scene params are 880 bytes");

struct RendererEyeConstants {
  f32 view_proj[16];
  f32 view[16];
  f32 view_proj_unjittered[16];
  f32 prev_view_proj[16];
  f32 camera_pos[3];
  f32 near_plane;
  f32 far_plane;
  f32 inv_view_proj_rot[16];
  QnProjectionOverride projection;
};

// ---- culling and LOD ---------------------------------------------------------------------
struct FrustumSet {
  Frustum frusta[8];
  u32 count;
};

struct LodViewConstants {
  f64 travel;
  f32 lod_origin[3];
  f32 tangent;
  f32 lod_tangent;
  f32 cull_tangent;
  f32 cascade_scales[4];
  u32 cascade_count;
  u32 fade_setting;
  u32 changed;
};

// The shadow provider's per-frame cascade block (1,004 bytes).
struct ShadowCascadeData {
  u32 cascade_count;
  Frustum frusta[4];
  f32 extent[4];
  u32 resolution[4];
  f32 scale;
  f32 light_rotation[9];
  f32 bounds[4][6];
  u32 cached_mask;
  u32 refresh_mask;
  u32 refinement_mask;
  f32 inner_bounds[4][4];
  u8 _rest[1004 - 4 - 384 - 16 - 16 - 4 - 36 - 96 - 12 - 64];
};
static_assert(sizeof(ShadowCascadeData) == 1004, "the cascade block is 1,004 bytes");

typedef void (*RendererShadowPrepareFn)(void* user, const Camera* camera, const void* light, ShadowCascadeData* data,
                                        void* extra);
typedef void (*RendererShadowCommitFn)(void* user, void* extra);
typedef void (*RendererShadowCasterChangeFn)(void* user, u32 cascade_mask);
typedef void (*RendererShadowDirtyFn)(void* user, const f32 box[6]);

struct RendererShadowProviderDesc {
  RendererShadowPrepareFn prepare;
  RendererShadowCommitFn commit;
  RendererShadowCasterChangeFn caster_change;
  RendererShadowDirtyFn dirty_region;
  void* user;
  u32 extra_size;
  u32 feature;
};

// ---- frame ---------------------------------------------------------------------------------
typedef u64 (*RendererAcquireMotionFn)(void* user);

struct RendererBeginFrameDesc {
  const Camera* camera;
  f32 clear_color[4];
  f32 time;
  i32 no_clear_color;
  const Camera* views[4];
  RendererAcquireMotionFn acquire_motion;
  void* acquire_motion_user;
  GpuRenderTarget (*acquire_output)(void* user, const PassPipelineRun* run);
  void* acquire_output_user;
};

struct RendererFrameStats {
  u64 models_ns, instances_ns, merge_ns, total_ns;
  u32 submesh_instances, batch_instances, visible, transparent;
  u32 shadow_indices, buckets, shadow_buckets;
  u64 shadow_triangles_cached, shadow_triangles_other;
};

typedef void (*RendererJitterFn)(void* user, f32 projection[16], f32 out_jitter[2]);
typedef void (*RendererSystemRegisterFn)(const char* name, void* pointer);
typedef void (*RendererWindowMetricsFn)(u32* width, u32* height, f32* scale);

// ---- settings types ----------------------------------------------------------------------
enum TonemapMode : u32 {
  TONEMAP_NONE = 0,
  TONEMAP_LINEAR = 1,
  TONEMAP_REINHARD = 2,
  TONEMAP_CINEON = 3,
  TONEMAP_ACES = 4,
  TONEMAP_AGX = 5,
  TONEMAP_NEUTRAL = 6,
  TONEMAP_GT = 7,
  TONEMAP_ACES_FITTED = 8,
};
enum VignetteMode : u32 { VIGNETTE_PRE_TONEMAP = 0, VIGNETTE_POST_TONEMAP = 1 };
enum DofMode : u32 { DOF_MODE_OFF = 0, DOF_MODE_PHYSICAL = 1, DOF_MODE_RANGE = 2 };
enum DofQuality : u32 { DOF_QUALITY_DEFAULT = 0, DOF_QUALITY_LOW = 1, DOF_QUALITY_MEDIUM = 2, DOF_QUALITY_HIGH = 3 };
enum ShadowFilterQuality : u32 {
  SHADOW_FILTER_DEFAULT = 0,
  SHADOW_FILTER_HARD = 1,
  SHADOW_FILTER_LOW = 2,
  SHADOW_FILTER_HIGH = 3,
};
#define RENDERER_LIGHTING_SHADOW 2u
#define RENDERER_LIGHTING_MAIN_LIGHT 4u

struct PostProcessingParams {
  f32 exposure, contrast, brightness, saturation, gamma;
  u32 tonemap_mode;
  f32 post_exposure, hue_shift;
  f32 color_filter[3];
  f32 white_balance_temperature, white_balance_tint;
  f32 vignette_color[3];
  f32 vignette_center[2];
  f32 vignette_intensity, vignette_smoothness;
  b32 vignette_rounded;
  f32 bloom_intensity, bloom_threshold, bloom_scatter, bloom_clamp;
  f32 bloom_tint[3];
  f32 split_shadows[3], split_highlights[3];
  f32 split_balance;
  f32 mixer_red[3], mixer_green[3], mixer_blue[3];
  f32 display_saturation;
  f32 display_shadow_tint[3];
  f32 display_shadow_range;
  f32 display_highlight_tint[3];
  f32 display_highlight_start, display_s_curve;
  f32 display_gain[3], display_lift[3], display_midtone_tint[3];
  u32 vignette_mode;
  f32 vignette_inner, vignette_outer, chromatic_aberration;
  GpuTexture canvas_texture;
  f32 canvas_strength, canvas_tile_px;
  f32 edge_tint_color[3];
  f32 edge_tint_amount, edge_tint_pulse, edge_tint_pulse_rate, edge_tint_inner, edge_tint_outer;
  f32 desaturate;
  f32 desaturate_tint[3];
  f32 flash;
  f32 flash_color[3];
  f32 fade, grain, dither, speed_blur;
  f32 edge_tint2_color[3];
  f32 edge_tint2_amount, edge_tint2_pulse, edge_tint2_pulse_rate, edge_tint2_inner, edge_tint2_outer;
  b32 debug_nan;
  u32 dof_mode;
  f32 dof_focus_distance, dof_focal_length, dof_aperture;
  u32 dof_blade_count;
  f32 dof_blade_curvature, dof_blade_rotation, dof_max_coc_pixels, dof_range_start, dof_range_end, dof_range_max_radius;
  u32 dof_quality;
  u32 dof_debug_view;
};

struct RendererDirectionalLight {
  f32 direction[3];
  f32 color[3];
  f32 intensity;
  b32 cast_shadows;
  f32 shadow_strength, shadow_bias, shadow_normal_bias, source_angle_deg;
};

struct RendererSceneSettings {
  ColorF32 ambient;
  f32 ambient_intensity;
  ColorF32 shadow_color;
  f32 max_shadow_distance;
  GpuTexture env_cubemap;
  f32 env_intensity;
  b32 env_specular_override;
  f32 env_specular_intensity;
  f32 skybox_intensity;
  u32 shadow_cascade_count;
  f32 shadow_cascade_splits[3];
  u32 shadow_filter;
  f32 shadow_fit_bounds[6];
  f32 shadow_fade_fraction;
};

typedef void (*RendererMainLightFn)(void* user, const f32 direction[3], const f32 color[3], f32 intensity,
                                    f32 out_factor[3]);

// ---- the state -----------------------------------------------------------------------------
struct RendererNamedBlock {
  u32 hash;
  i32 owner;  // feature slot, -1 = the renderer
  u8* data;
  u8* defaults;
  u32 size;
  u32 default_size;
  char name[64];
};

// ---- renderer pipeline records and their bindings -----------------------------------------
enum MaterialUbSemantic : u32 {
  MAT_UB_NONE = 0,
  MAT_UB_SCENE = 1,
  MAT_UB_SHADOW_PASS = 2,
  MAT_UB_DRAW_PARAMS = 3,
  MAT_UB_FINAL = 4,
  MAT_UB_NAMED = 5,
  MAT_UB_LIGHTING = 6,
};
#define RENDERER_SRV_EXTERNAL 14u
#define RENDERER_LIGHTING_BYTES 1312u

// The semantics of a pipeline's storage buffers and uniform blocks, given with its desc.
struct RendererPipelineSemantics {
  u32 storage[16];  // MaterialSrvSemantic per storage slot
  u32 uniform[12];  // MaterialUbSemantic per uniform block
  u32 from_asset;   // made from a loaded material: content faults drop its draws instead of stopping
};

struct RendererPipelineVariant {
  u64 key;
  GpuPipeline pipeline;
};

struct RendererVariantSource {
  const GpuPipelineDesc* desc;
  u32 a, b;
  u64 c;
};

struct RendererPipelineRecord {
  u32 key;
  char name[48];
  u32 zero0;
  u64 source;
  u64 state_hash;
  GpuPipeline pipeline;
  u32 zero1;
  u32 push_constants;
  u32 storage_semantics[16];
  u32 storage_hashes[16];
  u32 storage_count;
  u32 uniform_semantics[12];
  u32 uniform_bindings[12];
  u32 uniform_hashes[12];
  u32 uniform_sizes[12];
  u32 uniform_count;
  u32 texture_semantics[32];
  u32 texture_hashes[32];
  u8 texture_bind_modes[32];
  u8 texture_depth[32];
  u32 texture_count;
  u32 variant;
  u32 samples_scene_depth;
  u32 depth_test, depth_write, depth_compare, cull_mode;
  GpuPipelineDesc* base;
  RendererPipelineVariant* variants;
  u32 variant_count, variant_capacity;
  GpuPipelineDesc* variant_desc;
  u32 variant_a, variant_b;
  u64 variant_c;
  i32 mode_records[3];
  u32 released;
  u32 from_asset;
  u32 fault_reported;  // a content fault of a loaded material was logged
};

struct RendererPools {
  u32 S, V, T, P, MI, MM, L, SK, K, TR, Bs, B, H, N, NB;
  u32 Y, Z, W;
  u32 cpu_palette_end, full_palette_end;
  u64 instance_table_units;
};

struct RendererState {
  Arena* arena;
  Allocator allocator;
  RendererInitDesc desc;  // the copy, consulted only during creation

  // configuration
  u32 sample_count;
  u32 render_mode;
  u32 alpha_coverage;
  u32 output_mode;
  b32 direct_output;
  u32 view_count;
  b32 output_coverage;
  u32 tile_coverage;
  u32 quality;
  u32 quality_second;
  b32 upscale;
  u32 upscale_mode;
  b32 hardware_upscaler_requested;
  u32 temporal_settings[3];
  b32 taau_software;
  b32 needs_velocity;
  b32 normals_prepass;
  b32 depth_prepass;
  b32 scene_color_copy_enabled;
  f32 scene_color_copy_scale;
  b32 shadows_enabled;
  u32 shadow_depth_format;

  // sizes
  GpuRenderTarget output_target;
  b32 output_target_set;
  u32 display_width, display_height;
  f32 display_scale;
  f32 renderer_render_scale;   // the effective scale: render width / output width
  f32 render_scale_requested;  // what the desc or renderer_set_render_scale asked for
  b32 started;
  u32 render_width, render_height;
  b32 pending_resize;

  // pipelines
  RendererPipelineState* main_pipeline;
  RendererPipelineState* pipelines;  // newest first
  RendererPipelineState* further_pipelines[3];
  u32 render_modes;
  u32 prepass_needed;
  u32 prepass_primes_depth;

  // feature registry
  RendererFeature* features;
  u32 feature_capacity, feature_count, feature_max;
  u32 live_features;
  u32 next_sequence;
  RendererU32List phase_lists[RENDERER_PHASE_COUNT];
  i32 recording_feature;
  u32 recording_phase;
  i32 view_modes_feature;
  u32 all_reads;
  u32 phase_active_count[RENDERER_PHASE_COUNT];
  u32 reads_bit0_phases;
  u32 shadow_selector_count;
  b32 in_frame;
  b32 sample_prepare_running;
  u32 pending_sample_count;
  u8 current_render_lists;

  // shared named blocks
  u32 shared_block_hashes[14];
  RendererNamedBlock* named_blocks;
  u32 named_block_count, named_block_capacity;
  b32 lighting_dirty;
  b32 scene_inputs_dirty;
  GpuBuffer neutral_storage;
  u32 neutral_storage_names[16];
  u32 neutral_storage_count;
  RendererPipelineRecord* pipeline_records;
  u32 pipeline_record_count, pipeline_record_capacity, pipeline_record_limit;
  u32 supplied_block_hashes[64];
  char supplied_block_names[64][48];
  u32 supplied_block_count;
  u8 lighting_image[RENDERER_LIGHTING_BYTES];
  GpuUniformRange lighting_range;
  u64 lighting_range_frame;

  // fixed resources
  GpuTexture default_textures[TEXTURE_DEFAULT_COUNT];
  GpuTexture default_array_textures[TEXTURE_DEFAULT_COUNT];
  GpuTexture default_3d_textures[TEXTURE_DEFAULT_COUNT];
  GpuRenderTarget default_depth;
  GpuRenderTarget default_views;
  f32 depth_params[3];
  ColorF32 clear_color;
  u64 default_materials[3];  // static, skinned, blendshape
  f32 main_light_direction[3];
  f32 main_light_color[3];
  f32 ev100;
  f32 exposure;
  f32 luminance_scale;
  f32 light_intensity;
  f32 ambient_color[3];
  PostProcessingParams post;
  b32 post_direct_warned;
  f32 light_rows[4][2][4];  // per light: {direction, 0}, {linear colour, 0}
  f32 light_intensity_of[4];
  f32 light_color_untinted[4][3];
  u32 light_count;
  i32 shadow_light_index;
  f32 ambient_intensity;
  RendererMainLightFn main_light_fn;
  void* main_light_user;
  u32 main_light_feature;
  u32 jitter_feature;
  GpuTexture debug_view;
  GpuTexture post_color;
  f32 final_sharpen;
  i32 final_sharpen_mode;
  f32 texture_mip_bias;

  // pools
  RendererPools pools;
  Arena* instance_table_arena;
  u8* instance_tables;
  OffsetAllocator instance_table_oa;
  GpuStagedBuffer material_buffer;
  GpuStagedBuffer draw_data;
  Arena* transform_arena;
  GpuStreamBuffer transforms;
  Arena* instance_arrays_arena;
  OffsetAllocator transform_oa;
  u32 transform_pool_size;
  u8* batch_mirror_flags;
  Arena* batch_arena;
  Allocator batch_allocator;
  HandleArray<InstanceBatch> batches;
  OffsetAllocator batch_oa;
  f64* instance_distance;  // re-check travel per model-instance slot
  f32 lod_scale[4];
  f32 cull_scale[4];
  u32 fade_setting[4];
  Arena* instance_set_arena;
  u64* side_transform_alloc;
  InstanceTransform* side_prev_transform;
  f32 (*side_local_box)[6];
  SubmeshInstanceInfo* side_info;
  Arena* instance_materials_arena;
  u64* link_material;
  i32* link_prev;
  i32* link_next;
  u64* instance_bits;
  Arena* index_arena;
  GpuStreamBuffer instance_indices;
  HandleArray<RendererSubmesh> submeshes;
  HandleArray<RendererMaterial> materials_shared;
  HandleArray<RendererMaterialRecord> materials;
  HandleArray<SubmeshInstance> submesh_instances;
  HandleArray<RendererModel> models;
  HandleArray<ModelInstance> model_instances;
  Arena* handle_arenas[6];
  Allocator handle_allocators[6];
  RendererArray<DrawBucket> buckets;
  RendererHashSlots bucket_hash;
  u32 bucket_ceiling_reported;
  u32 shadow_bucket_ceiling_reported;
  RendererArray<RendererDrawTemplate> draw_templates;
  RendererArray<TransparentDraw> transparent;
  u64* sort_keys;
  u64* sort_tmp;
  u16* sort_order;
  RendererLaneLists* lanes;
  u32 lane_count;
  u32 frame_lanes;  // lanes that prepared the current frame
  GpuBuffer view_identity;
  u32 view_identity_count;
  GpuTexture grade_lut;
  Arena* shadow_index_arena;
  GpuStreamBuffer shadow_indices;
  RendererArray<ShadowBucket> shadow_buckets;
  RendererHashSlots shadow_bucket_hash;
  Arena* palette_arena;
  GpuStreamBuffer bone_palette;
  OffsetAllocator palette_oa;
  OffsetAllocator gpu_palette_oa;
  u32* palette_borrowers;     // per CPU palette start entry: instances borrowing it
  u64* palette_orphan_alloc;  // per start entry: an allocation whose owner is gone, freed by the last borrower
  OffsetAllocator morph_oa;
  b32 morph_oa_ready;
  u64* reversed_map;  // source first index << 32 | reversed first index; all ones = empty
  u32 reversed_mask;
  u32 reversed_count;
  GpuStagedBuffer geometry_vertices;
  GpuStagedBuffer geometry_indices;
  b32 geometry_ready;
  u32 morph_parity;
  u32 morph_per_copy;

  // frame
  FrustumSet view_frusta;
  FrustumSet cascade_frusta;
  ShadowCascadeData cascade_data;
  LodViewConstants lod_state;
  b32 lod_state_valid;
  u8 lod_state_view_mask;
  u8 view_mask;
  f64 lod_travel;
  b32 motion_capture;
  b32 motion_skip_once;
  u64 frame_counter;
  u32 transparent_start;
  u32 transparent_count;
  u32 visible_total;
  u32 shadow_total;
  b32 transparent_reads_scene;
  f32 caster_rects[4][4];
  RendererFrameStats stats;
  RendererShadowProviderDesc shadow_provider;
  b32 shadow_provider_set;
  const void* shadow_light;
  RendererJitterFn jitter_fn;
  void* jitter_user;
  f32 jitter[2];
  SceneParams scene;
  b32 scene_dirty;
  RendererView main_view;
  RendererViewHistory main_history;
  b32 history_valid;
  f32 saved_view_proj[16];
  b32 saved_view_proj_valid;
  f32 saved_projection_rows[16];
  RendererEyeConstants eyes[2];
  f32 eye_saved_view_proj[2][16];
  f32 eye_saved_rows[2][16];
  Camera eye_cameras[2];
  f32 prev_time;
  b32 prev_time_valid;
  struct {
    u32 enabled;
    f32 angle;
    f32 parameter;
  } projection_override;
  u32 view_mode;
  u32 dropped_lane_appends;
  // output and control: the final pass, the quality controller, motion vectors, asset reloads
  struct RendererFinalState* final_state;
  struct RendererQualityState* quality_state;
  struct RendererMotionState* motion;
  struct RendererReloadState* reload;
  b32 transparent_skipped;     // rperf transparent=0: the draw step leaves the transparent phase out
  f32 temporal_mip_bias;        // added to the texture LOD bias of temporal rendering
  b32 temporal_mip_bias_set;    // set by the app (rperf mipbias)

  // frame drawing
  Camera frame_camera;
  b32 camera_override;
  Camera override_camera;
  b32 begin_done;  // the frame start ran in renderer_draw_frame this frame
  b32 in_draw;
  PassPipelineRun* frame_run;
  f32 frame_clear[4];
  const RendererBeginFrameDesc* frame_desc;
  RendererTargetInfo pass_info;
  b32 pass_open;
  GpuRenderTarget pass_target;
  b32 pass_plain;
  u32 pass_render_mode;
  b32 overlay_suspended;
  b32 overlay_flag;
  b32 extra_recording;
  GpuUniformRange scene_range;
  u64 scene_range_frame;
  b32 scene_range_valid;
  // forward3d's frame
  b32 depth_resolved;
  b32 transparent_off;
  b32 opaque_depth_copy;
  GpuRenderTarget opaque_depth_target;
  GpuTexture scene_color_override;
  u32 forward_skip;
  b32 output_acquired;
  b32 motion_drawn;
  GpuRenderTarget motion_target;
  u32 prepare_zone_names_made;
  // transient targets handed out for one frame
  struct RendererTransientEntry* transient_pool;
  u32 transient_count, transient_capacity, transient_limit;
  // foveation (variable-rate shading image)
  u32 foveation_level;
  GpuTexture foveation_image;
  u32 foveation_built[5];  // level, render width, render height, views, samples
  f32 foveation_centres[2][2];
  // a feature's view pass
  b32 view_pass_open;
  RendererTargetInfo view_pass_info;
  u32 draw_render_mode;
  u32 view_saved_render_mode;
  b32 draw_instances_no_pass_logged;
  b32 draw_instances_override_logged;
  u32 prepass_warned[8];  // feature slots warned about a missing DEPTH_PREPASS record
  // texture cache and queued texture uploads
  struct TlsfHeap* upload_heap;
  Allocator upload_allocator;
  struct RendererTextureSlot* texture_slots;
  u32 texture_slot_count;
  struct RendererTextureEntry* texture_entries;
  u32 texture_entry_count, texture_entry_capacity;
  struct PendingTextureUpload* pending_uploads;
  u32 pending_count, pending_capacity;
  u32 uploads_begun;
  u64 upload_bytes_begun;
  u32 uploads_begun_report;
  u64 upload_budget;  // bytes per frame, 0 = no limit
  u32 upload_claim;
  u32 upload_pending[2];  // by frame parity
  // per-model GPU zones
  b32 model_zones;
  struct RendererZoneName* zone_names;
  u32 zone_name_count, zone_name_capacity;
};

// ---- creation (renderer_init.cpp) ----------------------------------------------------------
RendererState* renderer_init(const RendererInitDesc* desc);
void* renderer_instance_table_alloc(RendererState* r, u32 count, u32 size, u64* out_allocation);
void renderer_instance_table_free(RendererState* r, u64 allocation);
void renderer_init_check_options(RendererInitDesc* d);
void renderer_init_exclude_stereo(u32* option, const char* name);
void renderer_update_render_size(RendererState* r);
void renderer_get_render_size(RendererState* r, u32* width, u32* height);
// The shell installs these: the engine system registry and the window metrics.
void renderer_set_system_registrar(RendererSystemRegisterFn fn);
void renderer_set_window_metrics_callback(RendererWindowMetricsFn fn);
f32 renderer_srgb_to_linear(f32 c);
u32 renderer_stereo_layer_count(const RendererState* r);
u8 renderer_stereo_layer_views(const RendererState* r);
u32 renderer_output_mode(const RendererState* r);
u32 renderer_get_quality(const RendererState* r);
const f32* renderer_depth_params(const RendererState* r);

// Capacity planning, a pure function of the desc (defaults applied) and the lane count.
RendererPools renderer_plan_pools(const RendererInitDesc* d, u32 lanes);
void renderer_apply_desc_defaults(RendererInitDesc* d);

// ---- pipelines (renderer_pipeline.cpp) ----------------------------------------------------
RendererPipelineState* renderer_register_pipeline(RendererState* r, const RendererPipelineDesc* desc);
void renderer_map_standard_blocks(u8 buffer_kinds[16], u8 block_kinds[12], const u32* buffer_hashes, u32 buffer_count,
                                  const u32* block_hashes, u32 block_count);

// ---- named blocks and settings (renderer_blocks.cpp) -------------------------------------
void renderer_named_block_set(RendererState* r, const char* name, const void* bytes, u32 size);
const RendererNamedBlock* renderer_named_block_find(const RendererState* r, const char* name);
void renderer_init_shared_blocks(RendererState* r);
void* renderer_set_uniforms(RendererState* r, u32 feature_id, const char* name, const void* data, u32 size);
void renderer_register_uniforms(RendererState* r, const char* name, const void* defaults, u32 size);

// ---- settings (renderer_settings.cpp) -----------------------------------------------------
PostProcessingParams renderer_default_post_processing();
void renderer_set_post_processing(RendererState* r, const PostProcessingParams* params);
void renderer_set_directional_lights(RendererState* r, const RendererDirectionalLight* lights, u32 count);
u32 renderer_set_scene_settings(RendererState* r, const RendererSceneSettings* settings);
b32 renderer_set_exposure_ev100(RendererState* r, f32 ev100);
b32 renderer_set_scene_color_copy(RendererState* r, b32 on, f32 scale);
void renderer_set_render_scale(RendererState* r, f32 scale);
f32 renderer_get_render_scale(const RendererState* r);
void renderer_set_jitter_source(RendererState* r, u32 feature_id, RendererJitterFn fn, void* user);
void renderer_set_main_light_source(RendererState* r, u32 feature_id, RendererMainLightFn fn, void* user);
void renderer_set_shadow_provider(RendererState* r, const RendererShadowProviderDesc* desc, const void* light);
void renderer_set_debug_view(RendererState* r, GpuTexture texture);
void renderer_set_post_color(RendererState* r, GpuTexture texture);
void renderer_set_final_sharpen(RendererState* r, f32 amount, i32 mode);

// ---- feature registry (renderer_features.cpp) ---------------------------------------------
u32 renderer_add_feature(RendererState* r, const RendererFeatureDesc* desc);
void* renderer_feature_data(RendererState* r, u32 id);
u32 renderer_find_feature(RendererState* r, const char* name);
void renderer_feature_publish(RendererState* r, u32 id, const char* output_name, GpuTexture texture);
void renderer_feature_publish_buffer(RendererState* r, u32 id, const char* name, GpuBuffer buffer);
GpuBuffer renderer_find_published_buffer(RendererState* r, u32 name_hash);
void renderer_feature_require(RendererState* r, u32 id, const GpuPipeline* pipelines, u32 count,
                              const GpuComputePipeline* compute, u32 compute_count);
u32 renderer_remove_feature(RendererState* r, u32 id);
void renderer_update_feature_activity(RendererState* r);
void renderer_rebuild_phase_lists(RendererState* r);
void renderer_notify_camera_cut(RendererState* r, u32 reason);
u8 renderer_current_render_lists(const RendererState* r);
b32 renderer_pipelines_ready(RendererState* r);
void renderer_request_resize(RendererState* r);
u32 renderer_alpha_coverage_mode(const RendererState* r);
u32 renderer_other_render_modes(const RendererState* r);
b32 renderer_stereo_output_has_depth(const RendererState* r);
void renderer_fill_stereo_views(const RendererState* r, SceneParams* per_view, u32 capacity);

struct RendererMainLight {
  u32 valid;
  f32 direction[3];
  f32 color[3];
  f32 intensity;
};
RendererMainLight renderer_main_light(const RendererState* r);
void renderer_ambient_light(const RendererState* r, f32 out[3]);

RendererFeature* renderer_feature_get(RendererState* r, u32 id);

// The effect features that live elsewhere; until they are built each logs one line.
struct RendererTemporalAddDesc {
  u32 software;
  u32 settings[3];
  u32 hardware_pending;
};
u32 renderer_temporal_add(RendererState* r, Allocator* a, const RendererTemporalAddDesc* desc);
u32 renderer_bloom_add(RendererState* r, Allocator* a, const void* settings);
u32 renderer_dof_add(RendererState* r, Allocator* a);
u32 renderer_lens_flare_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_god_rays_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_atmosphere_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_clouds_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_height_fog_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_exposure_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_lights_add(RendererState* r, u32 capacity);
u32 renderer_decals_add(RendererState* r, u32 capacity, void* asset_system);
u32 renderer_gtao_add(RendererState* r, Allocator* a, const void* settings);
u32 renderer_ssr_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_water_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_shadows_add(RendererState* r, Allocator* a, const void* settings);
u32 renderer_sky_add(RendererState* r, Allocator* a);
u32 renderer_reflection_probes_add(RendererState* r, Allocator* a, const void* settings);

// ---- views and constants (renderer_view.cpp) ----------------------------------------------
void mat4_mul_rows(f32 out[16], const f32 a[16], const f32 b[16]);
b32 mat4_inverse(f32 out[16], const f32 m[16]);
void view_proj_rot_inverse(f32 out[16], const f32 projection[16], const f32 view[16]);
RendererView* renderer_view_from_camera(RendererView* out, const Camera* camera, const f32 jittered_proj[16], u32 width,
                                        u32 height, i32 history_reset, RendererViewHistory* history);
RendererView* renderer_view_from_matrices(RendererView* out, const RendererViewDesc* desc,
                                          RendererViewHistory* history);
void renderer_view_history_update(RendererView* view, RendererViewHistory* history, i32 reset);
void renderer_projection_constants(RendererState* r, const Camera* camera, const f32 jittered[16], f32 saved[16],
                                   b32 saved_valid, QnProjectionOverride* out);
void renderer_frame_constants(RendererState* r, const RendererBeginFrameDesc* desc, const Camera* camera);

// ---- layouts (renderer_layout.cpp) --------------------------------------------------------
u16 renderer_half_trunc(f32 value);
DrawData draw_data_build(const RendererSubmesh* submesh, const RendererMaterial* material, u32 transform_offset,
                         i32 palette);
void renderer_pack_transform(const InstanceTransform* t, u32 out[6]);

// ---- materials, geometry, models (renderer_models.cpp) ------------------------------------
u64 renderer_create_material(RendererState* r, const char* name, const RendererMaterial* shared);
u64 renderer_create_builtin_material(RendererState* r, const char* name, const void* variant, const void* shader,
                                     u32 flags);
u64 renderer_add_submesh(RendererState* r, const RendererSubmesh* submesh);
u64 renderer_add_model(RendererState* r, const RendererModel* model);
RendererModel* renderer_get_model(RendererState* r, u64 model);
ModelInstance* renderer_get_model_instance(RendererState* r, u64 instance);
SubmeshInstance* renderer_get_submesh_instance(RendererState* r, u64 instance);
u64 model_instantiate(RendererState* r, const ModelInstanceDesc* desc);
void add_lod(RendererState* r, u64 instance, u64 model, f32 switch_coverage);
void model_instance_set_transform(RendererState* r, u64 instance, const InstanceTransform* t);
void model_instance_set_visible(RendererState* r, u64 instance, b32 visible);
void model_instance_set_material(RendererState* r, u64 instance, u64 material);
void model_instance_destroy(RendererState* r, u64 instance);
u64 submesh_instantiate(RendererState* r, const SubmeshInstanceDesc* desc, const u64* transform_alloc);
void submesh_instance_destroy(RendererState* r, u64 instance);
void submesh_instance_set_transform(RendererState* r, u64 instance, const InstanceTransform* t);
void submesh_instance_set_material(RendererState* r, u64 instance, u64 material);
void model_instance_row_set_visible(RendererState* r, ModelInstance* mi, u32 row, b32 visible);
void model_instance_end_fade(RendererState* r, ModelInstance* mi);
void instance_world_box(const InstanceTransform* t, const f32 local[6], f32 out[6]);
u16 renderer_draw_template(RendererState* r, const RendererSubmesh* submesh, u64 material);
u32 geometry_pool_reverse_indices(RendererState* r, u32 first_index, u32 index_count);
u32 geometry_pool_find_reversed(const RendererState* r, u32 first_index);
DrawData* renderer_draw_data(RendererState* r, u32 slot);

// ---- culling and LOD (renderer_lod.cpp) ---------------------------------------------------
u32 frustum_set_test_aabb(const FrustumSet* set, const f32 box[6]);
void renderer_lod_view_constants(LodViewConstants* out, RendererState* r, const Camera* camera,
                                 const ShadowCascadeData* cascades, f32 inv_output_height);
u32 lod_select(const f32* coverages, u32 stride, u32 n, f32 x, u32 r, f32 c, f32 d);
f32 lod_change_margin(const f32* coverages, u32 stride, u32 n, f32 x, u32 r, f32 c, f32 d, f32 e);
struct LodFadeSelection {
  u32 lod_a;
  u32 lod_b;  // the LOD count when none
  u8 fade_a;  // low nibble the fade-in step, high nibble the fade-out step
  u8 fade_b;
  f32 margin;
};
LodFadeSelection* lod_select_fade(LodFadeSelection* out, const f32* coverages, u32 n, f32 x, f32 fade_range,
                                  f32 distance, f32 lod_size, f32 cull_size);
f64 model_instance_cull_lod(RendererState* r, ModelInstance* mi, u32 slot, const LodViewConstants* k,
                            const ShadowCascadeData* cascades, RendererLaneLists* lane);
void model_lod_row_update_transforms(RendererState* r, ModelInstance* mi, u32 row);
void model_lod_row_update_bounds(RendererState* r, ModelInstance* mi, u32 row);

// ---- buckets and the frame (renderer_frame.cpp) -------------------------------------------
u16 draw_bucket_find_or_add(RendererState* r, u32 pipeline, u32 first_index, u32 index_count, u64 data_key,
                            u64 material, i32 sort_group, i32 extra_pass);
u16 draw_bucket_find(RendererState* r, u32 pipeline, u32 first_index, u32 index_count, u64 data_key);
u32 renderer_bucket_hash(u32 a, u32 b, u32 c, u64 d);
void renderer_bucket_ceiling_report(u32* once, const char* name);
void renderer_sort_buckets(RendererState* r);
void renderer_prepare_frame(RendererState* r, const RendererBeginFrameDesc* desc);
u64 renderer_instance_batch_create(RendererState* r, u64 submesh, u64 material, u32 capacity, b32 casts_shadows,
                                   u8 cascade_mask, u8 view_mask);
void renderer_instance_batch_submit(RendererState* r, u64 batch, u32 count, const u8* mirror_flags);
void renderer_instance_batch_destroy(RendererState* r, u64 batch);
u32 instance_batch_mirrored_count(const RendererState* r, const InstanceBatch* b);
void instance_batches_count(RendererState* r);
void instance_batches_fill(RendererState* r, u32* indices);
void instance_batches_count_shadows(RendererState* r);
void instance_batches_fill_shadows(RendererState* r, u32* indices);
void renderer_prepare_lane(u64 args);

// ---- drawing the frame (renderer_draw*.cpp, renderer_passes*.cpp, renderer_forward3d*.cpp) -----
void renderer_draw_frame(RendererState* r, const RendererBeginFrameDesc* desc);
void renderer_record_frame(RendererState* r, const RendererBeginFrameDesc* desc);
void renderer_record_phase(RendererState* r, u32 phase, const RendererPhaseContext* ctx);
GpuUniformRange renderer_scene_params(RendererState* r);
void renderer_update_light_constants(RendererState* r, const Camera* camera);
void renderer_notify_quality_change(RendererState* r);
void renderer_decode_clear_color(const RendererState* r, const RendererBeginFrameDesc* desc, f32 out[4]);
RendererView* renderer_main_view(RendererState* r);
const Camera* renderer_eye_camera(RendererState* r, u32 i);
u32 renderer_view_count(const RendererState* r);
b32 renderer_is_taau(const RendererState* r);

void rp_pass_begin(RendererState* r, PassPipelineRun* run, u32 pass, const GpuPassDesc* desc);
void rp_pass_begin_declared(RendererState* r, PassPipelineRun* run, u32 pass);
GpuPassDesc rp_declared_pass_desc(RendererState* r, PassPipelineRun* run, u32 pass);
void rp_pass_load_store(RendererState* r, RendererPipelineState* ps, u32 skip, u32 load);
void rp_draw_phase(RendererState* r, PassPipelineRun* run, u32 phase);
void rp_pass_end(RendererState* r, PassPipelineRun* run);
u32 rp_acquire_output(RendererState* r, PassPipelineRun* run);
RendererTargetInfo rp_pass_target_info(RendererState* r, const RendererPipelineState* ps, u32 pass,
                                       GpuRenderTarget output, const GpuRenderTarget* handles);
void renderer_apply_target_info(const RendererTargetInfo* info, GpuPipelineDesc* desc);
u64 renderer_target_info_key(const RendererTargetInfo* info, u32 kind, const GpuPipelineDesc* desc);
// The target info of the main pipeline's pass that records the phase (zero when none does).
RendererTargetInfo renderer_phase_target_info(RendererState* r, u32 phase);
// Shapes a feature's pipeline for the main pipeline's pass of the phase: the target info, then
// the pipeline's pass hook.
void renderer_phase_pipeline_desc(RendererState* r, u32 phase, GpuPipelineDesc* desc, u32 hint);
b32 rp_sync_targets(RendererState* r, RendererPipelineState* ps, u32* changed);
void rp_resize_pipelines(RendererState* r);
PassPipelineRun* rp_run_init(PassPipelineRun* run, RendererState* r, RendererPipelineState* ps, u32 index,
                             const RendererBeginFrameDesc* desc, const f32 clear[4]);

RendererPipelineState* forward3d_register(RendererState* r);
RendererPipelineDesc* forward3d_desc(RendererState* r, RendererPipelineDesc* out);
void renderer_resolve_scene_depth(RendererState* r);
GpuTexture renderer_scene_depth_texture(RendererState* r);

// ---- output and control: final pass, grade, motion, quality, commands, reloads --------------
// The grade inputs taken from PostProcessingParams.
struct GradeParams {
  f32 exposure;
  u32 tonemap_mode;
  b32 aces;
  f32 contrast, saturation, hue_shift;
  f32 color_filter[3];
  f32 white_balance_temperature, white_balance_tint;
  f32 split_shadows[3], split_highlights[3];
  f32 split_balance;
  f32 mixer_red[3], mixer_green[3], mixer_blue[3];
  f32 display_saturation;
  f32 display_shadow_tint[3];
  f32 display_shadow_range;
  f32 display_highlight_tint[3];
  f32 display_highlight_start, display_s_curve;
  f32 display_gain[3], display_lift[3], display_midtone_tint[3];
};

// The 224-byte uniform block of the grade bake (GPU format).
struct GradeLutParams {
  f32 wb_gains[3];
  f32 contrast;
  f32 color_filter[3];
  f32 saturation;
  f32 hue_shift;
  f32 exposure;
  u32 tonemap_mode;
  u32 aces;
  f32 split_shadows[3];
  f32 split_balance;
  f32 split_highlights[3];
  u32 split_on;
  f32 mixer_red[3];
  u32 mixer_on;
  f32 mixer_green[3];
  f32 display_saturation;
  f32 mixer_blue[3];
  f32 display_s_curve;
  f32 display_shadow_tint[3];
  f32 display_shadow_range;
  f32 display_highlight_tint[3];
  f32 display_highlight_start;
  u32 display_on;
  u32 _z0[3];
  f32 display_gain[3];
  u32 _z1;
  f32 display_lift[3];
  u32 _z2;
  f32 display_midtone_tint[3];
  u32 _z3;
};
static_assert(sizeof(GradeLutParams) == 224, "the grade block is 224 bytes");

// The 240-byte uniform block of the final draw (GPU format).
struct FinalParams {
  u32 scene_color_idx;
  u32 grade_lut_idx;
  u32 depth_idx;
  u32 velocity_idx;
  u32 material_offset;
  u32 draw_mode;
  f32 sharpening;
  f32 post_exposure;
  u32 output_width, output_height;
  u32 plain;
  f32 brightness;
  f32 vignette_color[3];
  f32 vignette_intensity;
  f32 vignette_center[2];
  f32 vignette_aspect;
  f32 vignette_smoothness;
  f32 gamma;
  f32 chromatic_aberration;
  u32 _z0;
  u32 canvas_idx;
  f32 flash_color[3];
  f32 flash;
  f32 edge_tint_color[3];
  f32 edge_tint_amount;
  f32 desaturate_tint[3];
  f32 desaturate;
  f32 edge_tint_pulse, edge_tint_pulse_rate, edge_tint_inner, edge_tint_outer;
  f32 vignette_inner;
  f32 vignette_outer;
  f32 canvas_strength;
  f32 canvas_inv_tile;
  f32 fade;
  f32 grain;
  f32 time;
  u32 tile_samples;
  f32 edge_tint2_color[3];
  f32 edge_tint2_amount;
  f32 edge_tint2_pulse, edge_tint2_pulse_rate, edge_tint2_inner, edge_tint2_outer;
  f32 dither;
  f32 speed_blur;
  u32 debug_nan;
  u32 _z1;
};
static_assert(sizeof(FinalParams) == 240, "the final block is 240 bytes");

struct GradeLut {
  GpuTexture texture;  // 32 x 32 x 32 stored as a 1024 x 32 storage texture
  GpuComputePipeline bake;
  GradeLutParams last;
  b32 valid;
  u32 bakes;  // dispatches so far
};

#define RENDERER_FX_SOURCE 1u
#define RENDERER_FX_DISPLAY 2u
#define RENDERER_FX_NOISE 4u

struct RendererFinalInputs {
  GpuTexture scene_color;
  GpuTexture scene_depth;
  GpuTexture velocity;
  f32 sharpening;
  u32 sharpening_mode;  // 0 none, 1 CAS, 2 RCAS
  b32 plain;
};

// One final pipeline row: a template desc and its pipelines per pass configuration key.
struct RendererFinalRow {
  char name[64];
  u32 name_hash;
  GpuPipelineDesc desc;
  u64* keys;
  GpuPipeline* pipelines;
  u32 count, capacity;
  GpuPipeline split;  // made once for the split target
};

struct RendererFinalState {
  u64 standard_final;
  u64 standard_final_fx;
  u64 current;
  u64 coverage;
  i32 variant_rows[8][3];  // by effect bits and sharpening column; -1 none
  i32 split_rows[4];
  RendererFinalRow* rows;
  u32 row_count, row_capacity;
  i32 material_row[2];  // rows of standard_final and standard_final_fx
  u32 spatial_upscaler;
  GpuPipeline rcas;
  RendererFinalInputs inputs;
  GpuTexture split_result;
  GradeLut grade;
  GpuRenderTarget rcas_target;   // "renderer: rcas", follows the scene colour size
  GpuRenderTarget split_target;  // "renderer: split final"
  u32 feature;
  u64 pass_key;  // configuration key of the OVERLAY pass this frame
  // what the last draw chose, for the frame statistics and tests
  i32 drawn_row;
  u64 drawn_material;
  u32 draws;
};

// How a final draw was chosen (the selection without the GPU).
struct RendererFinalChoice {
  u64 material;
  i32 row;
  u32 effects;
};

enum RendererFinalTextures : u32 { FINAL_TEX_SCENE = 0, FINAL_TEX_LUT = 1, FINAL_TEX_DEPTH = 2, FINAL_TEX_VELOCITY = 3 };

void renderer_white_balance_gains(f32 temperature, f32 tint, f32 out[3]);
void grade_params_from_post(const PostProcessingParams* p, GradeParams* out);
void grade_lut_params_build(const GradeParams* g, GradeLutParams* out);
b32 grade_lut_init(GradeLut* lut);
u32 grade_lut_bake(GradeLut* lut, const GradeParams* g);
void final_params_fill(RendererState* r, const RendererMaterial* material, f32 sharpening, u32 draw_mode, b32 plain,
                       FinalParams* out);
void final_params_draw(RendererState* r, i32 row, u64 material, GpuPipeline pipeline, GpuTexture scene_color,
                       f32 sharpening, u32 draw_mode, b32 plain);

u32 renderer_final_effects(const PostProcessingParams* p);
const char* renderer_final_blocker(const PostProcessingParams* p);
const char* renderer_final_variant_name(u32 bits, u32 column);
void renderer_final_init(RendererState* r, const RendererInitDesc* desc);
void renderer_final_inputs(RendererState* r, const RendererFinalInputs* inputs);
void renderer_final_record(RendererState* r, const RendererPhaseContext* ctx, void* user);
RendererFinalChoice renderer_final_choose(RendererState* r);
void renderer_final_draw(RendererState* r);
u32 renderer_final_row(RendererState* r, const char* name, const void* variant);
GpuPipeline renderer_final_row_pipeline(RendererState* r, u32 row);
GpuPipeline renderer_final_split_pipeline(RendererState* r, u32 row);
void renderer_final_prepare_pipelines(RendererState* r);
void renderer_output_size(const RendererState* r, f32* width, f32* height);
// The colour format the output is drawn in: the output target's, or without one the back
// buffer's (RGBA8 with sRGB views).
u32 renderer_output_format(GpuRenderTarget output);
void renderer_set_final_material(RendererState* r, u64 material);
b32 renderer_set_spatial_upscaler(RendererState* r, u32 upscaler);

// ---- motion vectors ----
struct RendererMotionState {
  u32 enabled;
  u32 active;
  u32 warned;
  u32 skip_once;
  GpuPipeline fallback;
  RendererAcquireMotionFn acquire;
  void* acquire_user;
  u64 target;
  u32 feature;
  u32 buckets_drawn;  // buckets the last motion pass drew
};
void renderer_motion_init(RendererState* r);
u32 renderer_motion_vectors_enabled(const RendererState* r);
u64 renderer_acquire_motion_target(RendererState* r);
void renderer_motion_pass(RendererState* r);
void renderer_motion_skip_once(RendererState* r);
void renderer_motion_set_acquire(RendererState* r, RendererAcquireMotionFn fn, void* user);

// ---- quality controller ----
struct QualityController {
  i32 level;
  i32 ceiling;
  u32 phase;  // 0 calibrating, 1 probation, 2 watching
  f32 budget_ms;
  f32 cost_ratio[4];
  f64 last_change_ms;
  u32 frames_since_change;
  u32 skip_frames;
  f64 stable_since_ms;
  b32 active;
  u32 display_width, display_height;
  f32 spike_avg;
  u32 no_timer_frames;
  b32 no_timer;
  f32 gpu_samples[600];
  f32 cpu_samples[600];
  f32 sorted[600];
  u32 window_samples;
  f64 window_open_ms;
  f32 probe_median;
  u32 stepped_from;
  f32 step_median;
  b32 recheck_pending;
  f64 recheck_at_ms;
  u32 over_streak;
  f32 last_median;
  const char* reason;
};

struct QualitySample {
  f64 now_ms;
  f32 frame_ms;
  f32 cpu_ms;
  f32 gpu_ms;
  b32 dynamic;
  b32 focused;
  b32 drawing;
  b32 pipelines_ready;
  u32 compiles_pending;
  u64 upload_bytes;
  u32 dispatches;
  b32 assets_busy;
  u32 display_width, display_height;
};

// What the engine shell supplies to the controller each frame (its frame statistics and context).
// The callback returns false while there is no engine context; without a callback, or without a
// context when the renderer is made, the controller stays off.
struct RendererQualityInputs {
  u32 graphics_mode;  // the context's graphics mode; nonzero turns the controller off
  f32 cpu_ms;
  f32 gpu_ms;
  b32 focused;
  b32 assets_busy;
  f32 frame_rate_cap;
  f32 display_refresh;
};
typedef b32 (*RendererQualityInputsFn)(void* user, RendererQualityInputs* out);

struct RendererQualityState {
  QualityController* c;
  b32 controller_off;
  b32 follow_display;
  b32 dynamic;
  b32 changing;
  u64 start_ns;
  u64 last_frame_ns;
  b32 has_last_frame;
  void* asset_system;
  RendererQualityInputsFn inputs;
  void* inputs_user;
  const char* logged_reason;
};

struct GpuTierEntryBlob {
  StringBlob name;
  StringBlob model;
  f32 fps_1080p;
  b32 mobile;
};
static_assert(sizeof(GpuTierEntryBlob) == 24, "a tier entry is 24 bytes");
struct GpuTierTableBlob {
  BlobAssetHeader header;
  BlobPtr entries;
};

extern const char* const g_renderer_quality_names[5];
void renderer_set_quality(RendererState* r, u32 level, u32 upscale_mode);
void renderer_quality_init(RendererState* r, const RendererInitDesc* desc);
void renderer_quality_frame(RendererState* r, const Camera* camera);
u32 renderer_quality_step(QualityController* c, const QualitySample* s);
u32 renderer_quality_calibrate(QualityController* c, const QualitySample* s);
void renderer_quality_log(RendererState* r, i32 previous);
void renderer_quality_reset(QualityController* c, f32 target_fps);
u32 renderer_quality_hardware_level(const GpuDeviceInfo* info, u32 tier, u64 display_pixels);
void renderer_set_quality_inputs_callback(RendererQualityInputsFn fn, void* user);
void renderer_set_quality_target_fps(RendererState* r, f32 fps);
void renderer_set_quality_mode(RendererState* r, b32 fixed);
void renderer_app_set_quality(RendererState* r, u32 level, u32 upscale_mode);
u32 gpu_tier_normalize(const char* name, char out[256]);
u32 gpu_tier_lookup(const GpuTierTableBlob* table, const char* adapter_name, b32 mobile);
u32 edit_distance(const char* a, u32 a_len, const char* b, u32 b_len, u32* scratch);

// ---- developer commands and the pending resize ----
struct QnCommandContext;
void renderer_commands_register(RendererState* r);
void renderer_rperf_command(QnCommandContext* ctx, u64 user);
void renderer_quality_target_fps_command(QnCommandContext* ctx, u64 user);
void renderer_rperf(RendererState* r, const char* args);
void renderer_apply_pending_resize(RendererState* r);
void renderer_update_mip_bias(RendererState* r);

// ---- asset reload hooks and accessors ----
struct AssetSystem;
struct RendererModelAssetLink {
  u32 asset_slot, asset_generation;
  u32 model_slot, model_generation;
  b32 release_pending;  // the asset went while instances still drew the model
};
struct RendererReloadState {
  u8* needs_rebuild;  // per pipeline record
  u8* rebuilt;
  u32 flag_capacity;
  b32 materials_dirty;
  u32 pipelines_pending;
  u64 material_hash;
  RendererModelAssetLink* links;
  u32 link_count, link_capacity;
  u32 material_scans;  // materials looked at by pipeline rebuild marking
};
void renderer_register_asset_unloaders(RendererState* r, AssetSystem* system);
void renderer_on_model_released(AssetSystem* system, u64 handle, void* user);
void renderer_on_material_released(AssetSystem* system, u64 handle, void* user);
void renderer_on_texture_released(AssetSystem* system, u64 handle, void* user);
void renderer_on_environment_released(AssetSystem* system, u64 handle, void* user);
void renderer_on_shader_variant_changed(AssetSystem* system, u64 handle, i32 phase, void* user);
void renderer_on_material_shader_changed(AssetSystem* system, u64 handle, i32 phase, void* user);
void renderer_on_material_changed(AssetSystem* system, u64 handle, i32 phase, void* user);
// The hook bodies, given the old blob's bytes (phase 0) or the new ones (phase 1).
void renderer_material_changed(RendererState* r, u64 asset, i32 phase, const void* blob, u32 size);
void renderer_material_shader_changed(RendererState* r, i32 phase, const void* blob, u32 size);
void renderer_shader_variant_changed(RendererState* r, i32 phase, const void* blob, u32 size);
void renderer_mark_materials_for_pipelines(RendererState* r, u32 first);
void renderer_model_asset_link(RendererState* r, u64 asset, u64 model);
void renderer_model_released(RendererState* r, u64 asset);
void renderer_release_pending_models(RendererState* r);
u64 material_blob_hash(const void* blob, u32 size);

void renderer_camera_cut(RendererState* r);
void renderer_assert_not_recording(RendererState* r, const char* caller);
void renderer_get_jitter(const RendererState* r, f32 out[2]);
b32 renderer_has_gbuffer(const RendererState* r);
PostProcessingParams renderer_get_post_processing(const RendererState* r);
void renderer_get_resolve_size(RendererState* r, u32* width, u32* height);
f32 renderer_get_exposure(const RendererState* r);
const RendererFrameStats* renderer_get_stats(const RendererState* r);

// ---- embedded blobs ----
const GpuTierTableBlob* embed_gpu_tier_table();
u32 embed_gpu_tier_table_size();

// ---- pipeline records and binding (renderer_binding.cpp) ----------------------------------
u32 renderer_make_pipeline(RendererState* r, u32 key, u64 source, GpuPipelineDesc* desc, const GpuPipelineDesc* base,
                           u32 variant, const RendererPipelineSemantics* semantics, b32 create,
                           const RendererVariantSource* variant_source);
u64 renderer_pipeline_state_hash(const GpuPipelineDesc* desc, u32 variant);
// Fills the storage-buffer slots; false when a loaded material's slot has no buffer (the draw is
// dropped, logged once).
b32 renderer_resolve_storage_buffers(RendererState* r, RendererPipelineRecord* record, const RendererMaterial* material,
                                     GpuBindings* bindings);
// The entry bound for a named block; null when a loaded material declares it larger than its owner set it.
RendererNamedBlock* renderer_named_uniform_block(RendererState* r, u32 name_hash, u32 declared_size,
                                                 RendererPipelineRecord* record);
// The bytes a named block binds this frame (the fallback while its owner is inactive).
const u8* renderer_named_block_bytes(RendererState* r, const RendererNamedBlock* block);
void renderer_note_supplied_block(RendererState* r, const char* name);
void renderer_build_scene_inputs(RendererState* r);
GpuUniformRange renderer_scene_inputs_uniforms(RendererState* r);
// Binds every uniform block of a record for a draw: scene, lighting, named blocks; false drops the draw.
b32 renderer_bind_pipeline_uniforms(RendererState* r, RendererPipelineRecord* record);

// ---- per-frame targets and foveation (renderer_draw_targets.cpp) --------------------------
struct RendererTransientTargetDesc {
  u32 width;
  u32 height;
  u32 format;        // GpuTextureFormat
  u32 sample_count;  // 0 means 1
  u32 layer_count;   // 0 means 1
  u32 flags;         // stored, not part of the shape
  const char* name;
};
struct RendererTransientEntry {
  u32 width, height, format, samples, layers, flags;
  const char* name;
  GpuRenderTarget target;
  u64 last_frame;
  u32 in_use;
};
GpuRenderTarget renderer_transient_target(RendererState* r, const RendererTransientTargetDesc* desc);
// End of the draw step: frees the in-use marks and destroys targets unused for 121 frames.
void renderer_transient_pool_end_frame(RendererState* r);
// The shading-rate grid (row-major bytes of ceil(w / tile) x ceil(h / tile)) for eye centres in pixels.
void renderer_foveation_grid(u32 level, u32 width, u32 height, u32 tile, u32 views, const f32 centres[][2],
                             b32 extra_rates, u32 samples, u8* out);
void renderer_update_foveation(RendererState* r, const Camera* camera);

// ---- feature view passes and instance drawing (renderer_draw_view.cpp) --------------------
struct RendererDrawInstancesDesc {
  const RendererView* view;
  const u64* instances;  // submesh instance handles
  u32 count;
  u32 mode;  // 0 material passes, 1 depth only, 2 override pipeline
  GpuPipeline override_pipeline;
  u32 scene_flags[2];
  u8 render_lists;  // 0 means 1
  const void* scene_overrides[2];
  const f32 (*planes)[4];
  u32 plane_count;
};
struct RendererDrawItem {
  u64 key;
  u32 instance;
  i32 pipeline;  // record index; -1 the standard static-depth pipeline
  u32 first_index;
  u32 index_count;
  u64 material;
  u32 depth_variant;
};
void renderer_begin_view_pass(RendererState* r, const GpuPassDesc* pass, const RendererTargetInfo* targets);
void renderer_end_view_pass(RendererState* r);
// Keys and culls the instances into items (room for 5 per instance); returns the item count.
u32 renderer_draw_instance_items(RendererState* r, const RendererDrawInstancesDesc* desc, RendererDrawItem* items);
void renderer_draw_instances(RendererState* r, const RendererDrawInstancesDesc* desc);
b32 renderer_apply_material(RendererState* r, u64 material, GpuBindings* bindings);
void renderer_adapt_scene_params_views(GpuPipelineDesc* desc, u32 views);

// ---- shader variants and pipeline descriptions (renderer_variants.cpp) ---------------------
// A cooked shader for one keyword combination (280 bytes).
struct ShaderVariantBlobAsset {
  BlobAssetHeader header;
  BlobPtr vs_bytecode;
  BlobPtr fs_bytecode;
  BlobPtr cs_bytecode;
  BlobPtr uniform_blocks;
  BlobPtr srv_buffers;
  BlobPtr uav_buffers;
  BlobPtr texture_bindings;
  BlobPtr sampler_bindings;
  u32 vertex_stride;
  BlobPtr vertex_attrs;
  u32 push_constants_size;
  u8 push_constants_stage;
  u32 push_constants_binding;
  b32 push_constants_base_instance;
  u32 thread_group_x, thread_group_y, thread_group_z;
  b32 has_srv_heap;
  b32 has_vs;
  b32 has_fs;
  b32 has_cs;
  u32 fs_output_mask;
  b32 uses_view_index;
  u32 tile_input;
  BlobPtr srv_names;
  u8 _pad[4];
};
static_assert(sizeof(ShaderVariantBlobAsset) == 280, "a shader variant record is 280 bytes");

struct RendererPipelineState3 {
  u32 cull_mode;
  u32 depth_test;
  u32 depth_write;
};
// The shader name and cooked path of a variant are the asset system's
// (engine/assets/texture_variants_shader_paths.h).
// False (one ERROR) for a variant with more entries than a description holds.
b32 renderer_pipeline_desc_from_variant(const ShaderVariantBlobAsset* variant, const char* name,
                                        const RendererPipelineState3* state, GpuPipelineDesc* out);
u32 renderer_view_modes_enabled(const RendererState* r);
GpuPipeline renderer_make_override_pipeline(RendererState* r, u32 view_mode);

// ---- per-model GPU zones (renderer_draw.cpp) ----------------------------------------------
struct RendererZoneName {
  u64 key;
  const char* name;
};
const char* renderer_model_zone_name(RendererState* r, const DrawBucket* bucket);
b32 renderer_split_pass_for_zone(RendererState* r, const char* zone);

// ---- the renderer's own list draws (renderer_draw_lists.cpp) -----------------------------
void renderer_draw_opaque_list(RendererState* r);
// The sorted transparent draws with the features' HDR_TRANSPARENT recording slotted in.
void renderer_draw_transparent_list(RendererState* r, const RendererPhaseContext* ctx);

// ---- texture cache and queued uploads (renderer_draw_uploads.cpp) -------------------------
struct RendererTextureSlot {
  u32 hash;
  u32 entry;  // 0xFFFFFFFF empty
};
struct RendererTextureEntry {
  u64 key;
  GpuTexture texture;
};
struct PendingTextureUpload {
  u64 key;
  const void* ktx;
  u32 size;
  GpuTextureUpload* upload;
};
void renderer_texture_cache_init(RendererState* r);
u32 texture_key_hash(u64 key);
void renderer_texture_map_insert(RendererState* r, u64 key, GpuTexture texture);
GpuTexture renderer_texture_map_find(const RendererState* r, u64 key);
// Queues a KTX texture for the upload stage of the coming frames; the bytes must stay alive
// until the texture is mapped.
b32 renderer_queue_texture_upload(RendererState* r, u64 key, const void* ktx, u32 size);
void renderer_unload_texture_asset(RendererState* r, u64 key);
// The upload stage of a frame, on every lane (the main lane begins, all lanes copy, the main
// lane finishes); d is the lane's frame parity before the flip.
void renderer_texture_upload_stage(RendererState* r, u32 parity);
void renderer_copy_texture_uploads(RendererState* r);
void renderer_finish_texture_uploads(RendererState* r);
