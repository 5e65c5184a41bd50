// The "qn_stylized_sky" feature: the art-directed sky. Each frame it fills `_QnStylizedSky`,
// regenerates a two-level cloud field around the point where the ray towards the sun meets the
// cloud altitude ("qn_sky_cloud_field"), bakes the sky into a cube when its look has changed
// enough, hands that cube to "qn_sky" as the environment and draws itself as a full-screen
// triangle in the background.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/features/stylized_sky_params.h"
#include "engine/rendering/renderer_feature.h"

// `_QnStylizedSky`: twenty 16-byte rows.
//   0 sun direction, sun_exponent       1 gradient exponents, horizon_exponent
//   2-5 gradient colours                6 sun colour, stars      7 glow colour, sun_disk_cos
//   8 cloud_lit, sun_glow_cos           9 cloud_shade, cloud_shade_mix
//   10 coverage, frequency, altitude, density (low layer)      11 the same for the high layer
//   12 wind offset x, z, u32 detail level, time                13 wind direction x, z
//   14 haze colour, haze amount         15 camera position, intensity     16 stars rotation
//   17 inner field: origin x, z, 1 / extent, 1/512             18 outer field: origin x, z, 1 / extent, coverage
//   19 u32 index of the cloud field texture
struct QnStylizedSkyBlock {
  f32 row[20][4];
};
static_assert(sizeof(QnStylizedSkyBlock) == 320, "the stylized sky block is 320 bytes");

#define STYLIZED_SKY_FIELD_SIZE 256u

struct StylizedSky {
  StylizedSkyParams params;
  u32 detail_level, env_cube_size;
  f32 wind_offset_x, wind_offset_z, last_time;
  QnStylizedSkyBlock block;
  GpuComputePipeline bake;
  GpuTexture env_cube[2];
  u32 next_cube;
  b32 force_bake, bake_pending;
  GpuTexture baked_cube;
  GpuTexture retired_cube[2];
  u32 retire_frames;
  QnStylizedSkyBlock last_baked_key, last_requested_key;
  b32 baked_once;
  GpuComputePipeline field;
  GpuTexture cloud_field;
  f32 inner_texel, outer_texel;
  u32 cloud_field_index;
  u32 feature_id;
  Allocator* allocator;
  u64 material;  // the sky's material for the present configuration
  SkyMaterialCache materials;
  GpuComputePipeline required[2];
  f32 handed_intensity;
  GpuTexture handed_cube;
  u32 bakes, draws;
};

// Fills the block from the params, the camera and the time (advancing the wind), and the cloud
// field's placement; row 18's coverage is left 0 until the field has been generated.
void stylized_sky_update_block(StylizedSky* s, const f32 camera[3], f32 time);
// The look's key: the block with the camera, time, wind and field rows zeroed.
void stylized_sky_key(const QnStylizedSkyBlock* block, QnStylizedSkyBlock* key);
// The re-bake test on a new key (updates the last requested key); 1 when the cube is to be baked.
b32 stylized_sky_bake_due(StylizedSky* s, const QnStylizedSkyBlock* key);
