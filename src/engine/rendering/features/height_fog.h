// Exponential height fog: a density constant below a base height and falling off exponentially
// above it. The "qn_height_fog" feature hands the fog to the lit and sky materials through the
// `_QnFogInput` section of `_QnLighting`; others (the lens flare) read its parameters from the
// feature's user data and dim what they see through the fog with `height_fog_optical_depth`.
#pragma once

#include "engine/rendering/renderer.h"

HeightFogParams* height_fog_params_default(HeightFogParams* out);

// Optical depth (extinction integrated over distance) of a ray of length `distance` starting at
// `start_height` whose unit direction has the vertical component `vertical`.
f32 height_fog_optical_depth(const HeightFogParams* p, f32 start_height, f32 vertical, f32 distance);

// The `_QnFogInput` section (112 bytes).
struct QnFogInputBlock {
  f32 albedo[3];
  f32 density;
  f32 start_distance;
  u32 zero0;
  u32 kind;  // 4: height fog
  u32 volume_used;
  f32 base_height;  // relative to the view origin's height
  f32 height_falloff;
  f32 anisotropy;
  f32 max_distance;
  f32 max_opacity;
  u32 zero1[3];
  f32 slice_a, slice_b, slice_c;
  f32 slice_count;
  f32 volume_far;
  u32 volume_index;
  f32 inv_volume_width, inv_volume_height;
  u32 zero2[4];
};
static_assert(sizeof(QnFogInputBlock) == 112, "the fog section is 112 bytes");

// The block for the parameters seen from a view whose integer origin has height `origin_y`.
void height_fog_fill_input(const HeightFogParams* p, i32 origin_y, QnFogInputBlock* out);

// The feature's user data; the parameters come first so that other features can read them.
struct HeightFogFeature {
  HeightFogParams params;
  u32 feature_id;
  Allocator* allocator;
  u32 volume_tile;
  u32 volume_slices;
  u32 active;
};

void renderer_set_height_fog_params(RendererState* r, const HeightFogParams* params);
