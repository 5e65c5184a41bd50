// Ambient occlusion's creation record and the game's view of its live settings.
#pragma once

#include "base/base.h"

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
