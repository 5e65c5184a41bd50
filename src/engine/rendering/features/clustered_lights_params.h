// A local light as the game describes it.
#pragma once

#include "base/base.h"

// A local light as the game describes it (88 bytes). Point light: cone_outer 0; spot: cone_outer
// > 0 (radians, at most pi/2); rect: kind 1 with up, size and barn doors. Colour is sRGB; the
// intensity is multiplied each frame by the exposure and 1/pi. render_lists 0: every list.
struct RendererLocalLightDesc {
  f32 position[3];
  f32 radius;
  f32 color[3];
  f32 intensity;
  f32 direction[3];
  f32 cone_outer;
  f32 cone_inner;
  u32 kind;
  f32 up[3];
  f32 size[2];
  f32 barn_door_angle;
  f32 barn_door_length;
  u32 render_lists;
};
static_assert(sizeof(RendererLocalLightDesc) == 88, "a local light description is 88 bytes");
