// The renderer's public API: creation from one init desc, views and scene constants, models and
// their instances, the effects the game adds and sets, settings and the frame. One RendererState
// per process, created by renderer_init; renderer_shutdown destroys its GPU objects before the
// device goes, the rest ends with the process. Its insides are the renderer core's own; a render
// feature reaches it through renderer_feature.h. The settings and quality types are in
// renderer_settings.h, each effect's parameters beside the effect (features/*_params.h).
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/rendering/features/bloom_params.h"
#include "engine/rendering/features/clouds_params.h"
#include "engine/rendering/features/exposure_params.h"
#include "engine/rendering/features/gtao_params.h"
#include "engine/rendering/features/height_fog_params.h"
#include "engine/rendering/features/sky_atmosphere_params.h"
#include "engine/rendering/features/ssr_params.h"
#include "engine/rendering/features/water_params.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_settings.h"
#include "base/base.h"

// Effect parameter records the declarations below take by pointer only; a caller that fills one
// includes its header in features/.
struct GodRaysParams;
struct LensFlareParams;
struct RendererEnvironmentDesc;
struct RendererLocalLightDesc;
struct RendererTemporalAddDesc;
struct StylizedSkyParams;
// Other records taken by pointer only (camera.h, lib/memory.h), and the render target a frame's
// output callback gives back (engine/gpu/gpu_texture.h).
struct Allocator;
struct Camera;
struct GpuRenderTarget;

struct RendererState;
struct PassPipelineRun;

// ---- enumerations --------------------------------------------------------------------------
enum RendererRenderMode : u32 { RENDERER_MODE_FORWARD = 0, RENDERER_MODE_GBUFFER = 1, RENDERER_MODE_TAAU = 2 };
enum RendererOutputMode : u32 { RENDERER_OUTPUT_FULL = 0, RENDERER_OUTPUT_TILE = 1, RENDERER_OUTPUT_DIRECT = 2 };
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

// ---- pass pipelines ------------------------------------------------------------------------
struct RendererPipelineState;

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
// The pipeline's targets changed: render size and output pixel size.
typedef void (*RendererPipelineResizeFn)(RendererState* r, void* user, u32 render_width, u32 render_height,
                                         u32 output_width, u32 output_height);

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
  RendererPipelineResizeFn resize;
};

// One frame's walk through a registered pipeline.
struct RendererBeginFrameDesc;

// ---- the init desc -------------------------------------------------------------------------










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
  BloomDesc bloom_settings;
  u32 dof_enabled;
  u32 lens_flare_enabled;
  const LensFlareParams* lens_flare_params;
  u32 god_rays_enabled;
  const GodRaysParams* god_rays_params;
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
  GtaoDesc gtao_settings;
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


// ---- instances, models, materials ---------------------------------------------------------
struct InstanceTransform {
  f32 position[3];
  f32 rotation[4];  // x, y, z, w
  f32 scale[3];
};
static_assert(sizeof(InstanceTransform) == 40, "an instance transform is ten floats");

// The heavy material record: pipelines, properties and the buffer slice. Several material
// handles may point at one record (share_count); a write splits a shared record first.
struct RendererMaterial {
  Material mat;
  i32 pipeline_index;
  u32 transparent;
  u32 extra_pass_count;  // at most 4
  i32 extra_pipeline[4];
  i32 extra_order[4];
  u8 pass_slot[5];  // slot -> extra pass (0 = base)
  u32 pass_slot_count;
  MaterialBufferView buffer_view;
  u64 data_key;
  i32 lod_fade_pipeline;  // -1 none
  i32 shadow_pipeline;    // -1 none
  u32 reads_scene_color;
  const u32* uniform_program;
  u32 uniform_program_len;  // words
  b32 rebuild;
  i32 motion_pipeline_index;
  i32 quality_pipeline[4];
  i32 quality_fade_pipeline[4];
  b32 transparent_writes_depth;
  MaterialExtBuffer ext_bufs[4];
  u32 ext_buf_count;
  u64 binding_id;
  u64 ext_binding_id;
  u32 tex_mat_prop[32];  // per texture slot of the main pipeline: the feeding property, ~0u none
  b32 skips_depth_prepass;
  u32 share_count;
  u32 content_hash;
  b32 in_map;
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
  // Geometry ranges of an uploaded submesh: allocation token + 1, 0 for none.
  u32 vertex_token;
  u32 index_token;
  u32 vertex_count;
  u32 vertex_stride;
  u32 skinned;  // joints and weights follow each vertex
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
  u8 cascade_lods[4];  // the row each shadow cascade draws while the rows are split
  u8 view_lods[4];     // the row each view of a stereo frame draws while the rows are split
  b32 view_lods_active;  // the rows' masks follow the views (stereo frames)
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
  // The jitter's shift of a point's NDC x and y at depth d: jitter_ndc * (1 - jitter_depth * d)
  // (jitter_depth is 0 for a perspective projection; all three are 0 without a jitter).
  f32 jitter_ndc[2];
  f32 jitter_depth;
  f32 lod_origin[4];
  f32 inv_view_proj_rot[16];
  f32 volume_view_proj_rot[16];
  LightParams lights;
  u8 _pad[8];
  QnProjectionOverride projection_override;
};
static_assert(sizeof(SceneParams) == 880, "scene params are 880 bytes");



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

typedef void (*RendererSystemRegisterFn)(const char* name, void* pointer);
typedef void (*RendererWindowMetricsFn)(u32* width, u32* height, f32* scale);


// ---- creation (renderer_init.cpp) ----------------------------------------------------------
RendererState* renderer_init(const RendererInitDesc* desc);
// Destroys every GPU object the renderer made (targets, pipelines, textures, buffers) before the
// GPU layer shuts down; main thread, outside a frame. The renderer draws no more afterwards; a
// second call does nothing.
void renderer_shutdown(RendererState* r);
// Ends a renderer a game start made: renderer_shutdown when it has not yet run, then every arena
// and heap of its CPU side, the shared arena with the renderer's own record last. Null is
// ignored; the pointer is dead afterwards. Main thread, outside a frame.
void renderer_destroy(RendererState* r);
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

// ---- pipelines (renderer_pipeline.cpp) ----------------------------------------------------
RendererPipelineState* renderer_register_pipeline(RendererState* r, const RendererPipelineDesc* desc);


// ---- settings (renderer_apply_settings.cpp) -----------------------------------------------
PostProcessingParams renderer_default_post_processing();
void renderer_set_post_processing(RendererState* r, const PostProcessingParams* params);
void renderer_set_directional_lights(RendererState* r, const RendererDirectionalLight* lights, u32 count);
u32 renderer_set_scene_settings(RendererState* r, const RendererSceneSettings* settings);
b32 renderer_set_exposure_ev100(RendererState* r, f32 ev100);
b32 renderer_set_scene_color_copy(RendererState* r, b32 on, f32 scale);
void renderer_set_render_scale(RendererState* r, f32 scale);
f32 renderer_get_render_scale(const RendererState* r);
void renderer_set_final_sharpen(RendererState* r, f32 amount, i32 mode);

// ---- feature registry (renderer_features.cpp) ---------------------------------------------
void* renderer_feature_data(RendererState* r, u32 id);
u32 renderer_find_feature(RendererState* r, const char* name);
u32 renderer_remove_feature(RendererState* r, u32 id);
void renderer_notify_camera_cut(RendererState* r, u32 reason);
u8 renderer_current_render_lists(const RendererState* r);
b32 renderer_pipelines_ready(RendererState* r);
void renderer_request_resize(RendererState* r);
u32 renderer_alpha_coverage_mode(const RendererState* r);
u32 renderer_other_render_modes(const RendererState* r);
b32 renderer_stereo_output_has_depth(const RendererState* r);
void renderer_fill_stereo_views(const RendererState* r, SceneParams* per_view, u32 capacity);


// The effect features: each added with its parameters (zero or null: the defaults).
u32 renderer_temporal_add(RendererState* r, Allocator* a, const RendererTemporalAddDesc* desc);
u32 renderer_bloom_add(RendererState* r, Allocator* a, const BloomDesc* desc);
u32 renderer_dof_add(RendererState* r, Allocator* a);
u32 renderer_lens_flare_add(RendererState* r, Allocator* a, const LensFlareParams* params);
u32 renderer_god_rays_add(RendererState* r, Allocator* a, const GodRaysParams* params);
u32 renderer_atmosphere_add(RendererState* r, Allocator* a, const SkyAtmosphereParams* params);
u32 renderer_clouds_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_height_fog_add(RendererState* r, Allocator* a, const HeightFogParams* params);
u32 renderer_exposure_add(RendererState* r, Allocator* a, const AutoExposureParams* params);
u32 renderer_lights_add(RendererState* r, u32 capacity);
// 0 when the renderer has no "qn_lights" feature.
u64 renderer_create_local_light(RendererState* r, const RendererLocalLightDesc* desc);
void renderer_update_local_light(RendererState* r, u64 light, const RendererLocalLightDesc* desc);
void renderer_set_local_light_enabled(RendererState* r, u64 light, u32 enabled);
u32 renderer_decals_add(RendererState* r, u32 capacity, void* asset_system);
u32 renderer_gtao_add(RendererState* r, Allocator* a, const GtaoDesc* desc);
u32 renderer_ssr_add(RendererState* r, Allocator* a, const SsrParams* params);
// The live ambient occlusion settings; nothing (all zero) without a live "qn_gtao".
void renderer_set_gtao_params(RendererState* r, const RendererGtaoParams* params);
RendererGtaoParams renderer_get_gtao_params(RendererState* r);
u32 renderer_water_add(RendererState* r, Allocator* a, const void* params);
u32 renderer_shadows_add(RendererState* r, Allocator* a, const void* settings);
u32 renderer_sky_add(RendererState* r, Allocator* a);
struct AssetSystem;
void renderer_set_environment(RendererState* r, AssetSystem* assets, const RendererEnvironmentDesc* desc);
// The environment asset shown or lighting the scene, 0 when none (or no sky feature).
u64 renderer_sky_environment(RendererState* r);
// The stylized sky, drawn instead of the atmosphere; null params: the defaults. The setter copies
// the whole record (nothing without the feature).
u32 renderer_stylized_sky_add(RendererState* r, Allocator* a, const StylizedSkyParams* params);
void renderer_stylized_sky_set_params(RendererState* r, const StylizedSkyParams* params);
StylizedSkyParams* stylized_sky_default_params(StylizedSkyParams* out);
u32 renderer_reflection_probes_add(RendererState* r, Allocator* a, const void* settings);
RendererView* renderer_view_from_camera(RendererView* out, const Camera* camera, const f32 jittered_proj[16], u32 width,
                                        u32 height, i32 history_reset, RendererViewHistory* history);
RendererView* renderer_view_from_matrices(RendererView* out, const RendererViewDesc* desc,
                                          RendererViewHistory* history);
void renderer_view_history_update(RendererView* view, RendererViewHistory* history, i32 reset);

// ---- materials, geometry, models (renderer_models.cpp) ------------------------------------
// A material from a record made by hand (the record's buffer view and sharing are filled here).
u64 renderer_create_material(RendererState* r, const char* name, const RendererMaterial* shared);
// Pipeline state a built-in material overrides in its variant's description.
struct RendererPipelineState3 {
  u32 cull_mode;
  u32 depth_test;
  u32 depth_write;
};
// A material for the renderer's own and the features' pipelines from a ShaderVariantBlobAsset and
// a MaterialShaderBlobAsset (both read in place, so they must outlive the material); null state
// keeps back-face culling with depth tested and written.
u64 renderer_create_builtin_material(RendererState* r, const char* name, const void* variant, const void* shader,
                                     const RendererPipelineState3* state);
u64 renderer_add_submesh(RendererState* r, const RendererSubmesh* submesh);
u64 renderer_add_model(RendererState* r, const RendererModel* model);
struct AssetSystem;
// A loaded ModelBlobAsset becomes geometry, submeshes and one model record; the same asset gives
// the same handle. An entry that is not loaded (a failed request) gives 0 with one WARN.
u64 renderer_upload_model(RendererState* r, AssetSystem* system, u64 asset);
// The texture of a loaded TextureBlobAsset, made on first use and kept under the asset handle;
// a zero texture while it is not loaded, when its image is missing or cannot be made, and for a
// RAW_R16 image whose size is not width x height x 2 (with an ERROR).
GpuTexture renderer_texture_from_asset(RendererState* r, AssetSystem* system, u64 asset);
// How many materials the model uploads made from material assets (one per asset).
u32 renderer_material_asset_count(const RendererState* r);
// Releases the model's submeshes; their pool ranges go three GPU frames later.
void renderer_destroy_model(RendererState* r, u64 model);
void renderer_destroy_submesh(RendererState* r, u64 submesh);
// The ERROR for a gpu_animated model whose morph targets got no GPU-written weights.
void renderer_report_morph_weights(RendererState* r, const char* caller, u64 model);
RendererModel* renderer_get_model(RendererState* r, u64 model);
ModelInstance* renderer_get_model_instance(RendererState* r, u64 instance);
SubmeshInstance* renderer_get_submesh_instance(RendererState* r, u64 instance);
u64 model_instantiate(RendererState* r, const ModelInstanceDesc* desc);
void add_lod(RendererState* r, u64 instance, u64 model, f32 switch_coverage);
void model_instance_set_transform(RendererState* r, u64 instance, const InstanceTransform* t);
void model_instance_set_visible(RendererState* r, u64 instance, b32 visible);
void model_instance_set_material(RendererState* r, u64 instance, u64 material);
// Puts every submesh instance of the model instance back on its own submesh's material.
void model_instance_restore_materials(RendererState* r, u64 instance);
void model_instance_destroy(RendererState* r, u64 instance);
u64 submesh_instantiate(RendererState* r, const SubmeshInstanceDesc* desc, const u64* transform_alloc);
void submesh_instance_destroy(RendererState* r, u64 instance);
void submesh_instance_set_transform(RendererState* r, u64 instance, const InstanceTransform* t);
void submesh_instance_set_material(RendererState* r, u64 instance, u64 material);
void renderer_prepare_frame(RendererState* r, const RendererBeginFrameDesc* desc);
u64 renderer_instance_batch_create(RendererState* r, u64 submesh, u64 material, u32 capacity, b32 casts_shadows,
                                   u8 cascade_mask, u8 view_mask);
void renderer_instance_batch_submit(RendererState* r, u64 batch, u32 count, const u8* mirror_flags);
void renderer_instance_batch_destroy(RendererState* r, u64 batch);

// ---- drawing the frame (renderer_draw*.cpp, renderer_passes*.cpp, renderer_forward3d*.cpp) -----
void renderer_draw_frame(RendererState* r, const RendererBeginFrameDesc* desc);
void renderer_notify_quality_change(RendererState* r);
RendererView* renderer_main_view(RendererState* r);
const Camera* renderer_eye_camera(RendererState* r, u32 i);
u32 renderer_view_count(const RendererState* r);
b32 renderer_is_taau(const RendererState* r);
void renderer_output_size(const RendererState* r, f32* width, f32* height);
// The material the final pass draws with (a handle of generation 0: the standard one); 0 when
// refused (DIRECT output, a handle that does not resolve, or in TILE output a custom material
// whose shader does not read the in-tile surface), the current one kept.
b32 renderer_set_final_material(RendererState* r, u64 material);
// Makes the standard final materials of a slot (0 single-sample input, 1 multisampled) once and
// makes them the current ones; called at creation and by the sample-count switch.
void renderer_ensure_final_pipelines(RendererState* r, u32 slot);
// The spatial upscaler the final pass enlarges a smaller render with: 0 none, 1 bilinear, 2 the
// edge-adaptive single pass. 1 when set; 0 when refused (a kind past 2, TILE or DIRECT output,
// stereo FULL output, TAAU), the current one kept. Not from inside renderer_draw_frame.
enum RendererSpatialUpscaler : u32 {
  RENDERER_SPATIAL_UPSCALER_NONE = 0,
  RENDERER_SPATIAL_UPSCALER_BILINEAR = 1,
  RENDERER_SPATIAL_UPSCALER_EDGE = 2,
};
b32 renderer_set_spatial_upscaler(RendererState* r, u32 upscaler);
// With an upscaler set: the standard final's upscaling entries and the upscaler pipeline for the
// current output configuration.
void renderer_refresh_spatial_upscaler(RendererState* r);
// The upscaler pipeline of a kind for the current output configuration, made on first use.
GpuPipeline renderer_spatial_upscale_pipeline(RendererState* r, u32 kind);
// MSAA at run time: the request is checked and compiled over frames; the targets and pipelines
// change in one step once all are ready. 1 when accepted (or already current or pending).
b32 renderer_set_sample_count(RendererState* r, u32 count);
// The sample count a switch under way goes to, else the count in use.
u32 renderer_get_sample_count(const RendererState* r);
u32 renderer_motion_vectors_enabled(const RendererState* r);
void renderer_motion_set_acquire(RendererState* r, RendererAcquireMotionFn fn, void* user);

extern const char* const g_renderer_quality_names[5];
void renderer_set_quality(RendererState* r, u32 level, u32 upscale_mode);
void renderer_set_quality_inputs_callback(RendererQualityInputsFn fn, void* user);
void renderer_set_quality_target_fps(RendererState* r, f32 fps);
void renderer_set_quality_mode(RendererState* r, i32 fixed);
void renderer_set_quality_level(RendererState* r, i32 level, i32 upscale_mode);
void renderer_set_quality_preset(RendererState* r, i32 preset);
struct RendererQualityStart {
  u32 level;
  u32 matched;
};
RendererQualityStart renderer_quality_vendor_level(const char* vendor, const char* architecture);
// The level the controller's hardware start would choose for this device at a display of
// `display_pixels`, before any renderer exists (an app without saved settings starts there);
// logs the adapter's tier. LOW without a device.
u32 renderer_quality_device_level(u64 display_pixels);

// ---- developer commands and the pending resize ----
struct QnCommandContext;
void renderer_commands_register(RendererState* r);
// At shutdown: when the commands name this renderer they are registered again without one, so
// that until the next renderer registers them they refuse instead of reaching a renderer that is gone.
void renderer_commands_forget(RendererState* r);

// ---- asset reload hooks and accessors ----
struct AssetSystem;
void renderer_register_asset_unloaders(RendererState* r, AssetSystem* system);

void renderer_camera_cut(RendererState* r);
void renderer_get_jitter(const RendererState* r, f32 out[2]);
b32 renderer_has_gbuffer(const RendererState* r);
PostProcessingParams renderer_get_post_processing(const RendererState* r);
void renderer_get_resolve_size(RendererState* r, u32* width, u32* height);
f32 renderer_get_exposure(const RendererState* r);
const RendererFrameStats* renderer_get_stats(const RendererState* r);

// ---- capacity use (renderer_capacity.cpp) -------------------------------------------------
// One table's fill: what is in use now, the most in use at once since creation (per frame for
// the visible instances and the transparent draws: the last frame's count and the largest
// frame's), and the capacity it was created with.
struct RendererTableUse {
  u32 used;
  u32 high_water;
  u32 capacity;
};
struct RendererCapacityUse {
  RendererTableUse model_instances, skinned_instances, submesh_instances, visible_instances, transforms, lights,
      transparent_draws;
};
void renderer_capacity_use(const RendererState* r, RendererCapacityUse* out);
