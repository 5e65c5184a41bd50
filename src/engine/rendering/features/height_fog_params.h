// Exponential height fog's parameters.
#pragma once

#include "engine/rendering/renderer_settings.h"
#include "base/base.h"

// Exponential height fog (features/height_fog.h).
struct HeightFogParams {
  f32 density;
  f32 base_height;
  // Per unit of height above the base, where density scales by exp(-height_falloff * height); the
  // default halves it about every 5 units.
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
