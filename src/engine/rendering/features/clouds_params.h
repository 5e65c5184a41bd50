// The volumetric clouds' layers and parameters.
#pragma once

#include "base/base.h"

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
