// The art-directed sky's parameters.
#pragma once

#include "base/base.h"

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
