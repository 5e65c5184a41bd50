// The god rays' parameters.
#pragma once

#include "base/base.h"

// Tunes the shafts; zero intensity turns them off, while zero density or samples picks defaults.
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
