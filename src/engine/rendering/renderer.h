// The renderer's public API: creation from one init desc, the render feature registry, views and
// scene constants, models and their instances, settings and the frame. One RendererState per
// process, created by renderer_init; renderer_shutdown destroys its GPU objects before the device
// goes, the rest ends with the process. Its insides are the renderer's own (renderer_internal.h).
// The settings and quality types are in renderer_settings.h.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_settings.h"
#include "base/base.h"
#include "lib/blob_asset.h"
#include "lib/handle.h"
#include "lib/memory.h"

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
  u32 structure_pass;  // the depth pre-pass writes the pipeline's own depth and normals
};

// One frame's walk through a registered pipeline.
struct RendererBeginFrameDesc;

// ---- the init desc -------------------------------------------------------------------------
enum AutoExposureMetering : u32 {
  AUTO_EXPOSURE_METER_AVERAGE = 0,
  AUTO_EXPOSURE_METER_SPOT = 1,
  AUTO_EXPOSURE_METER_CENTER = 2,
};
struct AutoExposureParams {
  f32 limit_min_ev;
  f32 limit_max_ev;
  f32 compensation_ev;
  f32 speed_dark_to_light;
  f32 speed_light_to_dark;
  f32 percentile_low;
  f32 percentile_high;
  u32 metering;  // AutoExposureMetering
};
static_assert(sizeof(AutoExposureParams) == 32, "auto exposure params are 32 bytes");

// Bloom's creation record; zero fields take their defaults.
struct BloomDesc {
  u32 width, height;  // replaced by the resolve size
  u32 max_mips;       // 0 means 6, above 8 means 8
  u32 quarter_res;    // mip 0 at a quarter of the resolve size instead of half
  u32 layers;         // replaced by the stereo layer count
};
static_assert(sizeof(BloomDesc) == 20, "the bloom desc is five words");

enum GtaoResolution : u32 {
  GTAO_RESOLUTION_DEFAULT = 0,
  GTAO_RESOLUTION_FULL = 1,
  GTAO_RESOLUTION_HALF = 2,
  GTAO_RESOLUTION_QUARTER = 4,
};
enum GtaoQuality : u32 {
  GTAO_QUALITY_DEFAULT = 0,
  GTAO_QUALITY_LOW = 1,
  GTAO_QUALITY_MEDIUM = 2,
  GTAO_QUALITY_HIGH = 3,
  GTAO_QUALITY_ULTRA = 4,
};
enum GtaoUpsample : u32 {
  GTAO_UPSAMPLE_DEFAULT = 0,
  GTAO_UPSAMPLE_PASS = 1,
  GTAO_UPSAMPLE_INLINE = 2,
  GTAO_UPSAMPLE_BILINEAR = 3,
};
// Ambient occlusion's creation record; zero fields take their defaults.
struct GtaoDesc {
  f32 radius;
  f32 thickness;
  f32 final_power;
  u32 slices;
  u32 steps;
  u32 filter_passes;
  u32 deint_filter_passes;
  u32 resolution;
  u32 quality;
  u32 upsample;
  u32 layers;
};
static_assert(sizeof(GtaoDesc) == 44, "the ambient occlusion desc is eleven words");

// The game's view of the live ambient occlusion settings.
struct RendererGtaoParams {
  b32 enabled;
  u32 resolution;  // GtaoResolution
  u32 quality;     // GtaoQuality
  u32 upsample;    // GtaoUpsample
  f32 intensity;
  f32 radius;
  f32 thickness;
  f32 final_power;
  f32 direct_strength;
  u32 debug_view;
};
static_assert(sizeof(RendererGtaoParams) == 40, "the ambient occlusion params are 40 bytes");

struct GodRaysParams {
  f32 intensity;
  f32 density;
  f32 decay;
  u32 samples;
  f32 falloff_radius;
  f32 sky_distance;
  f32 luma_min;
  f32 luma_max;
  f32 clamp_max;
};
static_assert(sizeof(GodRaysParams) == 36, "god rays params are 36 bytes");

enum LensFlareShape : u32 {
  LENS_FLARE_SHAPE_CIRCLE = 0,
  LENS_FLARE_SHAPE_RING = 1,
  LENS_FLARE_SHAPE_POLYGON = 2,
  LENS_FLARE_SHAPE_STREAK = 3,
};
struct LensFlareElement {
  u32 shape;  // LensFlareShape
  ColorF32 color;  // sRGB; alpha unused
  f32 intensity;
  f32 position;  // along the line from the sun through the screen centre
  f32 size;
  f32 aspect;
  f32 rotation;  // degrees
  b32 auto_rotate;
  f32 edge_offset;
  f32 falloff;
  f32 rim;
  f32 thickness;
  u32 sides;
  f32 roundness;
  f32 streak_falloff;
};
static_assert(sizeof(LensFlareElement) == 72, "a lens flare element is 72 bytes");
#define LENS_FLARE_MAX_ELEMENTS 32u
struct LensFlareParams {
  f32 intensity;
  b32 sun_disabled;
  f32 occlusion_radius;
  b32 allow_off_screen;
  f32 edge_fade_start;
  f32 edge_fade_end;
  u32 element_count;
  LensFlareElement elements[LENS_FLARE_MAX_ELEMENTS];
};
static_assert(sizeof(LensFlareParams) == 2332, "lens flare params are 2,332 bytes");

// The physically based atmosphere: lengths in kilometres, coefficients per kilometre, angles in
// radians (features/sky_atmosphere.h fills the Earth-like defaults).
struct SkyAtmosphereParams {
  f32 bottom_radius_km, top_radius_km;
  f32 rayleigh_scattering[3];
  f32 rayleigh_scale_height_km;
  f32 mie_scattering[3];
  f32 mie_absorption[3];
  f32 mie_scale_height_km;
  f32 mie_phase_g;
  f32 ozone_absorption[3];
  f32 ozone_center_km;
  f32 ozone_width_km;
  f32 ground_albedo[3];
  f32 multi_scattering_factor;
  f32 sun_angular_diameter;
};
static_assert(sizeof(SkyAtmosphereParams) == 96, "atmosphere params are 96 bytes");

// Exponential height fog (features/height_fog.h).
struct HeightFogParams {
  f32 density;
  f32 base_height;
  f32 height_falloff;
  ColorF32 albedo;
  f32 anisotropy;
  f32 start_distance;
  f32 max_opacity;
  f32 max_distance;
  f32 volume_distance;
  f32 slice_uniformity;
};
static_assert(sizeof(HeightFogParams) == 52, "height fog params are 52 bytes");

struct CloudDensityProfile {
  f32 exp_term, exponent, linear_term, constant_term;
};
// One cloud layer; a layer with height 0 or less is off.
struct CloudLayerParams {
  f32 altitude;
  f32 height;
  f32 density_scale;
  f32 shape_amount;
  f32 shape_detail_amount;
  f32 weather_exponent;
  f32 shape_altering_bias;
  f32 coverage_filter_width;
  CloudDensityProfile density_profile;
  b32 shadow;
};
static_assert(sizeof(CloudLayerParams) == 52, "a cloud layer is 52 bytes");

// Volumetric clouds, lengths in metres.
struct CloudsParams {
  CloudLayerParams layers[4];
  f32 coverage;
  f32 scattering_coefficient;
  f32 absorption_coefficient;
  f32 weather_tile_size;
  f32 wind[2];
  f32 shape_tile_size;
  f32 shape_detail_tile_size;
  f32 turbulence_tiles;
  f32 turbulence_displacement;
  f32 scatter_anisotropy[3];
  f32 sky_light_scale;
  f32 ground_bounce_scale;
  u32 multi_scattering_octaves;
  f32 powder_scale;
  f32 powder_exponent;
  f32 shadow_far;
  f32 ground_height;
  f32 ambient_overcast[4];
};
static_assert(sizeof(CloudsParams) == 304, "cloud params are 304 bytes");

// The art-directed sky: colours, a sun and two procedural cloud layers moved by the wind
// (features/stylized_sky.h; `stylized_sky_default_params` fills the defaults). Lengths in metres.
struct StylizedSkyParams {
  f32 sun_direction[3];  // towards the sun
  f32 gradient_exponents[3];
  f32 sun_exponent;
  f32 sun_disk_cos;
  f32 sun_glow_cos;
  f32 horizon_exponent;
  f32 gradient_colors[4][3];  // zenith, upper sky, horizon, ground
  f32 sun_color[3];
  f32 glow_color[3];
  f32 stars;
  f32 stars_rotation[4];
  f32 cloud_lit[3];
  f32 cloud_shade[3];
  f32 cloud_coverage;
  f32 cloud_frequency;  // per metre
  f32 cloud_altitude;
  f32 cloud_density;
  f32 cloud_shade_mix;
  f32 high_cloud_coverage;
  f32 high_cloud_altitude;
  f32 high_cloud_frequency;
  f32 high_cloud_density;
  f32 wind_direction[2];
  f32 wind_speed;  // metres per second
  f32 haze_color[3];
  f32 haze_amount;
  f32 intensity;
  f32 environment_intensity;  // 0 or less: the sky does not light the scene
  f32 bake_angle_threshold_deg;
  f32 bake_tolerance;
};
static_assert(sizeof(StylizedSkyParams) == 236, "stylized sky params are 236 bytes");

struct SsrParams {
  u32 max_steps;
  f32 fade_in;
  f32 fade_out;
  f32 depth_tolerance;
  f32 roughness_cutoff;
  f32 max_distance;
};
static_assert(sizeof(SsrParams) == 24, "screen-space reflection params are 24 bytes");
struct WaterWave {
  f32 direction_deg;
  f32 wavelength;
  f32 amplitude;
};
// A sum of directional waves with a scrolling detail texture, foam and reflections.
struct WaterParams {
  WaterWave waves[8];
  u32 wave_count;
  f32 steepness;
  f32 detail_scroll[2];
  f32 detail_tile;
  f32 detail_strength;
  f32 foam_threshold;
  f32 foam_softness;
  f32 reflection_distance;
};
static_assert(sizeof(WaterParams) == 132, "water params are 132 bytes");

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
  GpuTexture depth_copy;  // the frame's R32F copy of the depth; invalid when none was made
  // After the resolve: the motion vectors (UV units, y down), the reactive mask, the colour of
  // the opaque geometry and a second depth; a default texture where the frame has none.
  GpuTexture motion_vectors;
  GpuTexture reactive;
  GpuTexture opaque_color;
  GpuTexture depth_alt;
  GpuTexture shadow_depth;
  u32 cascade_count;
  f32 main_light_direction[3];
  // In the shadow caster pass (cascade -1: all cascades at once): the frame whose caster
  // matrices and viewports the features draw with, and its tile size; null elsewhere.
  const struct RendererShadowFrame* shadow_frame;
  u32 tile_size;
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

struct RendererMaterialRecord {
  u64 shared;  // handle of the RendererMaterial
  u64 source_asset;
  char name[32];
  i32 first_instance;  // head of the list of submesh instance slots using it, -1 none
  u32 dirty_index;     // position in the settle list, ~0u when not listed
  u32 write_epoch;     // material epoch of the last write
  b32 is_clone;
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

struct SubmeshInstanceInfo {
  u64 submesh;
  i32 palette;
  u32 owned_bones;
  u64 palette_alloc;  // OA allocation of an owned palette, OA_NO_SPACE none
  i16 sort_priority;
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
  u32 view_lod_count;  // the views that pick their own rows (0 in mono)
  f32 view_origins[4][3];  // their LOD origins (the eye cameras' `lod_origin`)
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
  u32 depth_format;  // GpuDepthFormat of the atlas: materials' own shadow programs are made for it
  u32 view_count;    // 1..4: the cascades the provider renders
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

typedef void (*RendererMainLightFn)(void* user, const f32 direction[3], const f32 color[3], f32 intensity,
                                    f32 out_factor[3]);

// ---- creation (renderer_init.cpp) ----------------------------------------------------------
RendererState* renderer_init(const RendererInitDesc* desc);
// Destroys every GPU object the renderer made (targets, pipelines, textures, buffers) before the
// GPU layer shuts down; main thread, outside a frame. The renderer draws no more afterwards; a
// second call does nothing.
void renderer_shutdown(RendererState* r);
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

// ---- named blocks and settings (renderer_blocks.cpp) -------------------------------------
void renderer_named_block_set(RendererState* r, const char* name, const void* bytes, u32 size);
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
// Whether a feature installed a jitter source (it ends with that feature's removal).
b32 renderer_has_jitter_source(const RendererState* r);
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
// Shapes a feature's pipeline for the main pipeline's pass of the phase: the target info (colour
// formats, samples, depth), then the pipeline's pass hook.
void renderer_phase_pipeline_desc(RendererState* r, u32 phase, GpuPipelineDesc* desc, u32 hint);
// Makes a description draw in the overlay phase's pass: no culling, no depth test or write, the
// pass's targets, and the scene-parameter blocks sized for its views.
void renderer_prepare_overlay_pipeline(RendererState* r, GpuPipelineDesc* desc);
// Inside the OVERLAY phase's open pass: ends the pass and reports its render target (false, and
// nothing changes, outside it or when already suspended). Resume begins it again, contents kept.
b32 renderer_overlay_suspend(RendererState* r, GpuRenderTarget* out);
void renderer_overlay_resume(RendererState* r);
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
struct RendererMainLightDisk {
  u32 valid;
  f32 direction[3];
  f32 color[3];
  f32 intensity;
  f32 angular_size_deg;  // the sun disk's angular diameter
};
RendererMainLightDisk renderer_main_light_disk(const RendererState* r);
void renderer_ambient_light(const RendererState* r, f32 out[3]);
// The scene settings' ambient colour times their ambient intensity (no exposure).
void renderer_scene_ambient(const RendererState* r, f32 out[3]);
// What transparent draws apply this frame: 0 no fog, 1 fog, 2 fog with clouds.
u32 renderer_fog_mode(RendererState* r);

// The effect features that live elsewhere; until they are built each logs one line.
struct RendererTemporalAddDesc {
  u32 software;
  u32 settings[3];
  u32 hardware_pending;
};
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
// A local light as the game describes it (88 bytes). Point light: cone_outer 0; spot: cone_outer
// > 0 (radians, at most pi/2); rect: kind 1 with up, size and barn doors. Colour is sRGB; the
// intensity is multiplied each frame by the exposure and 1/pi. render_lists 0: every list.
struct RendererLocalLightDesc {
  f32 position[3];
  f32 radius;
  f32 color[3];
  f32 intensity;
  f32 direction[3];
  f32 cone_outer;
  f32 cone_inner;
  u32 kind;
  f32 up[3];
  f32 size[2];
  f32 barn_door_angle;
  f32 barn_door_length;
  u32 render_lists;
};
static_assert(sizeof(RendererLocalLightDesc) == 88, "a local light description is 88 bytes");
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
// The scene's environment from an `HdrEnvironmentBlobAsset` (null desc or handle 0: cleared).
struct RendererEnvironmentDesc {
  u64 environment;
  f32 intensity;  // 0 or less: the asset's own
  b32 lighting_only;
};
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
GpuTexture renderer_scene_depth_texture(RendererState* r);
// A feature's prepare callback asks for the opaque scene's depth to be readable in this frame's
// transparent phase; the recording then finds it with renderer_transparent_scene_depth (invalid
// on frames without the copy).
void renderer_request_scene_depth(RendererState* r);
GpuTexture renderer_transparent_scene_depth(RendererState* r);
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
// From a feature's sample-count callback in its prepare stage: the switch waits for the pipeline.
void renderer_sample_count_wait(RendererState* r, GpuPipeline pipeline);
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

// ---- developer commands and the pending resize ----
struct QnCommandContext;
void renderer_commands_register(RendererState* r);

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
