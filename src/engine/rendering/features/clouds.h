// Volumetric clouds: up to four layers ray-marched over a spherical planet. The module makes its
// noise volumes once on the GPU, builds `_QnClouds` and the cloud shadow map every frame, marches
// the clouds at a quarter of the resolution with a sixteen-frame sub-pixel pattern and resolves
// them against the full-resolution history. The "qn_clouds" feature owns one module and one march.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/renderer_feature.h"

#define CLOUDS_MODULE_PIPELINES 6
#define CLOUDS_MARCH_PIPELINES 3
#define CLOUDS_SHAPE_SIZE 128u
#define CLOUDS_DETAIL_SIZE 32u
#define CLOUDS_WEATHER_SIZE 512u
#define CLOUDS_WEATHER_MIPS 10u
#define CLOUDS_TURBULENCE_SIZE 128u

// `_QnClouds` (448 bytes): per-layer rows hold layers 0-3 in x, y, z, w.
struct QnCloudsBlock {
  f32 layer_bottoms[4];
  f32 layer_tops[4];
  f32 density_scales[4];
  f32 shape_amounts[4];
  f32 shape_detail_amounts[4];
  f32 weather_exponents[4];
  f32 shape_altering_biases[4];
  f32 coverage_filter_widths[4];
  f32 profile_exp_terms[4];
  f32 profile_exponents[4];
  f32 profile_linear_terms[4];
  f32 profile_constant_terms[4];
  f32 shadow_layer_mask[4];
  f32 min_interval_heights[4];
  f32 max_interval_heights[4];
  f32 scatter_anisotropy[3];
  f32 zero0;
  f32 sun_direction[3];
  f32 planet_radius;
  f32 camera_position[3];
  f32 coverage;
  f32 sun_color[3];
  f32 scattering_coefficient;
  f32 shape_repeat[3];
  f32 absorption_coefficient;
  f32 zero1[3];
  f32 turbulence_displacement;
  f32 shape_detail_repeat[3];
  f32 min_height;
  f32 zero2[3];
  f32 max_height;
  f32 weather_repeat[2];
  f32 weather_offset[2];
  f32 turbulence_tiles[2];
  f32 sky_light_scale;
  u32 clouds_mode;
  u32 weather_idx;
  u32 shadow_idx;
  u32 zero3[2];
  f32 pixel_angle;
  f32 weather_texels;
  f32 ground_bounce_scale;
  u32 multi_scattering_octaves;
  u32 clouds_idx;
  u32 scene_depth_valid;
  u32 zero4[2];
};
static_assert(sizeof(QnCloudsBlock) == 448, "the clouds block is 448 bytes");

// `_QnCloudShadow` (48 bytes).
struct QnCloudShadowBlock {
  f32 sun_direction[3];
  u32 enabled;
  f32 shadow_origin_x, shadow_origin_z;
  f32 inverse_half_extent;
  u32 shadow_idx;
  f32 min_height;
  f32 max_height;
  u32 zero[2];
};
static_assert(sizeof(QnCloudShadowBlock) == 48, "the cloud shadow block is 48 bytes");

// How finely the march, the shadow map and the resolve work (presets 0-3).
struct CloudsMarchSettings {
  u32 max_iterations;
  f32 min_step;
  f32 max_step;
  f32 max_distance;
  f32 step_growth;
  f32 density_epsilon;
  f32 light_epsilon;
  f32 transmittance_cutoff;
  u32 light_samples;
  u32 shadow_samples;
  f32 min_secondary_step;
  f32 secondary_step_growth;
  u32 bsm_cascades;
  u32 bsm_resolution;
  u32 bsm_iterations;
  f32 bsm_min_step;
  f32 bsm_max_step;
  u32 bsm_enabled;
};
static_assert(sizeof(CloudsMarchSettings) == 72, "the march settings are eighteen words");

// Pipelines in order: shape, shape detail, weather, turbulence, weather mip, shadow.
struct CloudsModule {
  GpuTexture shape, shape_detail, weather, turbulence, shadow;
  u32 weather_mips;
  u32 shadow_size;
  b32 generated;
  GpuComputePipeline pipelines[CLOUDS_MODULE_PIPELINES];
  QnCloudsBlock block;
  f32 shadow_origin_x, shadow_origin_z;
};

// The march targets (width 0: the march is off).
struct CloudsMarch {
  u32 width, height;
  GpuTexture march_a, march_b, resolved, history, bsm;
  CloudsMarchSettings settings;
  f32 cascade_matrices[4][16];
  f32 cascade_far[4];
  b32 history_valid;
  u32 frame_index;
  GpuComputePipeline march, bsm_pipeline, resolve;
  GpuRenderTarget fallback_depth;
  GpuBuffer zero_sky_sh;
  // The previous frame's view-projection at its own integer origin, for the reprojection.
  f32 prev_view_proj[16];
  u32 bsm_drawn;  // Beer shadow maps drawn since creation
  // The map holds what it holds without shadow-casting layers (nothing on any ray), which does
  // not depend on the view, the sun or the time: it is not drawn again until a layer casts.
  b32 bsm_clear;
};

struct CloudsFrameInput {
  const RendererView* view;
  f32 sun_direction[3];
  f32 sun_color[3];
  f32 time;
  f32 planet_radius;
};

struct CloudsMarchInput {
  const RendererView* view;
  GpuTexture scene_depth;
  GpuBuffer sky_sh;
  f32 sun_color[3];
  f32 ambient[3];
  GpuTexture aerial;
};

CloudsParams* clouds_default_params(CloudsParams* out);
CloudsMarchSettings clouds_march_settings(u32 preset);
void clouds_vertical_extent(const CloudsParams* p, f32* bottom, f32* top);
// Starts and ends of the empty gaps between the layers' altitude bands (at most three); returns
// how many there are.
u32 clouds_layer_gaps(const CloudsParams* p, f32 starts[3], f32 ends[3]);
// The march's sub-pixel position of frame f inside its 4 x 4 block.
void clouds_subpixel(u32 frame, u32* sx, u32* sy);
// The Beer shadow map's light basis for a sun direction (towards the sun): right and up span the
// map, the light travels along -sun; up starts from the z axis when |sun y| > 0.99, else y.
void clouds_bsm_basis(const f32 sun[3], f32 right[3], f32 up[3]);
// The cascades of the Beer shadow map for a view: far distances by the split formula and, per
// cascade, a planet-frame to light-space matrix (x, y in [-1, 1] across the slice's bounding
// sphere, snapped to whole texels; z the distance along the light in km from the sphere's centre).
void clouds_bsm_cascades(const RendererView* v, const f32 camera[3], const f32 sun[3], f32 shadow_far, u32 cascades,
                         u32 resolution, f32 matrices[4][16], f32 far[4]);
// Tile sizes not above 0 take the defaults (one WARN each).
void clouds_sanitize_params(CloudsParams* p);

void clouds_module_init(CloudsModule* m);
void clouds_module_destroy(CloudsModule* m);
void clouds_module_set_shadow_size(CloudsModule* m, u32 size);
void clouds_generate(CloudsModule* m);
// The block alone (no GPU work); `march` may be null.
void clouds_build_block(CloudsModule* m, const CloudsParams* p, const CloudsMarch* march, const CloudsFrameInput* in);
void clouds_update(CloudsModule* m, const CloudsParams* p, const CloudsMarch* march, const CloudsFrameInput* in);
QnCloudShadowBlock clouds_shadow_uniforms(const CloudsModule* m);

void clouds_march_configure(CloudsMarch* march, u32 width, u32 height, const CloudsMarchSettings* settings);
void clouds_march_release(CloudsMarch* march);
// Releases the targets and the march's own pipelines and buffers.
void clouds_march_destroy(CloudsMarch* march);
void clouds_march_reset(CloudsMarch* march);
b32 clouds_march_record(CloudsModule* m, CloudsMarch* march, const CloudsParams* p, const CloudsMarchInput* in);

// The "qn_clouds" feature's state.
struct CloudsFeature {
  CloudsParams params;
  CloudsModule module;
  CloudsMarch march;
  u32 feature_id;
  Allocator* allocator;
  GpuComputePipeline required[CLOUDS_MODULE_PIPELINES + CLOUDS_MARCH_PIPELINES];
  b32 march_on;
  u32 mode_override;
  u32 quality_level;
  b32 enabled;
  u32 mode;
  u32 marches;
};

// The mode the feature runs at: the override when set, else by quality level.
u32 clouds_mode_for(u32 mode_override, u32 quality_level);
u32 clouds_shadow_size_for_mode(u32 mode);
u32 clouds_preset_for_mode(u32 mode);

void renderer_clouds_set_enabled(RendererState* r, b32 enabled);
void renderer_clouds_set_mode(RendererState* r, u32 mode);
CloudsParams* renderer_clouds_get_params(CloudsParams* out, RendererState* r);
void renderer_clouds_set_params(RendererState* r, const CloudsParams* params);
// The marched clouds (pre-exposed scattered light in RGB, transmittance in A) once marched.
GpuTexture renderer_clouds_marched(RendererState* r);
