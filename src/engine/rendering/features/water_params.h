// Water's waves and parameters.
#pragma once

#include "base/base.h"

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
