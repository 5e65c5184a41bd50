// The lens flare's elements and parameters.
#pragma once

#include "engine/rendering/renderer_settings.h"
#include "base/base.h"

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
