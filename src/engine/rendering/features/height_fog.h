// Exponential height fog: a density constant below a base height and falling off exponentially
// above it. The "qn_height_fog" feature hands the fog to the lit and sky materials through the
// `_QnFogInput` section of `_QnLighting`; others (the lens flare) read its parameters from the
// feature's user data and dim what they see through the fog with `height_fog_optical_depth`.
#pragma once

#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/renderer_feature.h"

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

// Where the froxel volume's slices lie: a view depth z sits at the fraction log2(z - c) * b + a,
// and the fraction t at the depth 2^(t L) / h + c; the volume ends at `far`.
struct FogSliceMapping {
  f32 a, b, c;
  f32 inv_h, L;
  f32 far;
};
FogSliceMapping height_fog_slice_mapping(const HeightFogParams* p, f32 near_plane, f32 far_plane);

// The froxel volume: 8 x 8-pixel columns by 64 or 128 slices holding the light scattered towards
// the camera (rgb) and the transmittance (a) from the camera to each slice's far side.
struct FogVolume {
  u32 width, height, depth;
  GpuTexture volume;
  GpuTexture history[2];
  u32 history_index, history_valid, volume_ready;
  f32 prev_slice[3];
  u32 frame_counter;
  FogSliceMapping slice;
  GpuComputePipeline froxel;
};

// The feature's user data; the parameters come first so that other features can read them.
struct HeightFogFeature {
  HeightFogParams params;
  FogVolume volume;
  u32 feature_id;
  Allocator* allocator;
  u32 volume_tile;
  u32 volume_slices;
  u32 active;
};

void renderer_set_height_fog_params(RendererState* r, const HeightFogParams* params);
