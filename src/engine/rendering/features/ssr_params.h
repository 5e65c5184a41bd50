// Screen-space reflection's parameters.
#pragma once

#include "base/base.h"

// Holds the settings of the reflection march, copied into the feature when it is added.
struct SsrParams {
  u32 max_steps;
  f32 fade_in;
  f32 fade_out;
  f32 depth_tolerance;
  f32 roughness_cutoff;
  f32 max_distance;
};
static_assert(sizeof(SsrParams) == 24, "screen-space reflection params are 24 bytes");
