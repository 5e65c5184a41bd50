// The physically based atmosphere: lookup tables of transmittance, multiple scattering and the
// sky seen from the camera, computed on the GPU before the shadow passes, and the sun's
// transmittance evaluated on the CPU so that the main light takes the colour of the sun seen
// through the air. The "qn_atmosphere" feature owns one module state and draws the sky from it.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/renderer_feature.h"

#define SKY_ATMOSPHERE_PIPELINES 6

// The 224-byte block every atmosphere program and the sky draw read (16-byte rows).
struct QnAtmosphereBlock {
  f32 rayleigh_scattering[3];
  f32 bottom_radius;
  f32 mie_scattering[3];
  f32 top_radius;
  f32 mie_extinction[3];
  f32 mie_phase_g;
  f32 mie_absorption[3];
  f32 rayleigh_density_exp_scale;
  f32 absorption_extinction[3];
  f32 mie_density_exp_scale;
  f32 ground_albedo[3];
  f32 absorption_layer_width;
  f32 absorption_linear0, absorption_constant0, absorption_linear1, absorption_constant1;
  f32 sun_direction[3];
  f32 multi_scattering_factor;
  f32 sun_illuminance[3];
  f32 sun_angular_radius;
  f32 camera_position[3];
  f32 sun_disk_inv_solid_angle;
  f32 transmittance_size[2];
  f32 multi_scattering_size[2];
  f32 sky_view_size[2];
  f32 sky_view_min_spp, sky_view_max_spp;
  f32 stars_rotation[4];
  f32 stars;
  f32 time;
  u32 zero[2];
};
static_assert(sizeof(QnAtmosphereBlock) == 224, "the atmosphere block is 224 bytes");

// Pipelines in order: transmittance, multiple scattering, sky view, SH projection, cube capture,
// aerial perspective.
struct SkyAtmosphere {
  SkyAtmosphereParams params;
  u32 sky_view_width, sky_view_height;
  f32 sky_view_min_spp, sky_view_max_spp;
  GpuTexture transmittance_lut, multi_scattering_lut, sky_view_lut;
  GpuComputePipeline pipelines[SKY_ATMOSPHERE_PIPELINES];
  GpuTexture aerial_lut;
  b32 aerial_enabled;
  // The uniforms the aerial volume was last computed with (the clock zeroed): it is remade only
  // when they change.
  u8 aerial_key[320];
  b32 aerial_key_valid;
  GpuBuffer sky_sh;
  GpuTexture capture_cube;
  b32 capture_enabled;
  b32 luts_dirty;
  b32 sky_view_valid;
  f32 sky_view_radius, sky_view_mu;
  b32 capture_valid;
  f32 capture_radius, capture_mu, capture_color[3];
  f32 last_radius, last_mu, last_color[3];
  f32 capture_angle_threshold_deg, capture_tolerance;
  // 1: a settled change of the camera's height is always captured; 0: only a change beyond the
  // tolerance is (the cheap levels, where the capture lights the scene but its cost matters).
  b32 capture_follows_height;
  f32 stars;
  f32 stars_rotation[4];
  QnAtmosphereBlock block;
  // How many times each table pass ran: lets a caller see that steady input dispatches nothing.
  u32 lut_passes, sky_view_passes, sh_passes, captures, aerial_passes;
};

struct SkyAtmosphereFrameInput {
  f32 sun_direction[3];
  f32 sun_illuminance[3];
  f32 camera_height;
  const RendererView* view;
  b32 update_sh;
  f32 time;
};

struct QnAerialPerspectiveBlock {
  f32 sun_illuminance[3];
  u32 enabled;
  u32 lut_index;
  f32 km_per_slice;
  f32 slice_count;
  u32 zero;
};
static_assert(sizeof(QnAerialPerspectiveBlock) == 32, "the aerial perspective block is 32 bytes");

SkyAtmosphereParams* sky_atmosphere_default_params(SkyAtmosphereParams* out);
void sky_atmosphere_create(SkyAtmosphere* s, const SkyAtmosphereParams* params);
void sky_atmosphere_destroy(SkyAtmosphere* s);
void sky_atmosphere_set_sky_view(SkyAtmosphere* s, u32 width, u32 height, f32 min_spp, f32 max_spp);
void sky_atmosphere_set_aerial(SkyAtmosphere* s, b32 on);
void sky_atmosphere_set_capture(SkyAtmosphere* s, b32 on);
void sky_atmosphere_set_stars(SkyAtmosphere* s, f32 stars, const f32 rotation[4]);
// Builds the block and records the table passes that are due; 1 when the sky view was recomputed.
b32 sky_atmosphere_update(SkyAtmosphere* s, const SkyAtmosphereFrameInput* in);
// The block alone, as the update builds it (no GPU work).
void sky_atmosphere_build_block(SkyAtmosphere* s, const SkyAtmosphereFrameInput* in);
// Captures the sky into the cube for a light of this colour when the inputs moved enough (or
// settled); 1 when a capture was recorded.
b32 sky_atmosphere_capture(SkyAtmosphere* s, const f32 color[3]);
// Nine zero SH coefficients (144 bytes, 16 a row): the sky light before it is projected.
GpuBuffer sky_zero_sh_buffer(const char* label);
QnAerialPerspectiveBlock sky_atmosphere_aerial_uniforms(const SkyAtmosphere* s, f32 exposure);

// CPU evaluation of the same atmosphere.
void sky_atmosphere_transmittance(const SkyAtmosphere* s, f32 radius_km, f32 mu, u32 steps, f32 out[3]);
f32 sky_atmosphere_sun_visibility(const SkyAtmosphere* s, f32 radius_km, f32 mu);
f32 sky_atmosphere_camera_radius(const SkyAtmosphere* s, f32 height_m);
f32 ray_sphere_nearest(const f32 origin[3], const f32 direction[3], const f32 centre[3], f32 radius);

// The feature "qn_atmosphere" (user data: the AtmosphereFeature, the module state first).
// The sky is drawn with the feature's own pipeline shaped for the background pass; a sample-count
// switch remakes it when the switch commits.
struct AtmosphereFeature {
  SkyAtmosphere module;
  u32 feature_id;
  Allocator* allocator;
  RendererState* renderer;
  u64 sky_material;  // the sky's material for the present configuration
  SkyMaterialCache materials;
  GpuComputePipeline required[SKY_ATMOSPHERE_PIPELINES];
  u32 required_count;
  b32 active;
  u32 sky_draws;
};
// The night sky's light and its rotation; the game's night switch passes 15300 at night and 0 by
// day, always unrotated (0, 0, 0, 1).
void renderer_atmosphere_set_stars(RendererState* r, f32 stars, const f32 rotation[4]);
