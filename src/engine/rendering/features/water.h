// The "qn_water" feature: the parameters of animated water surfaces (a sum of up to eight
// directional waves, a scrolling detail texture, foam and reflection settings) packed every frame
// into `_QnWaterInput`, and the detail texture, generated once on the GPU and published as
// "qn_water_detail". The water materials draw the surfaces; they read both and the scene colour
// copy the feature switches on.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/renderer_feature.h"

// `_QnWaterInput` (192 bytes).
struct QnWaterInputBlock {
  f32 waves[8][4];  // sin(direction), cos(direction), wavelength, amplitude
  u32 count;
  f32 time;
  f32 steepness;
  u32 high_quality;
  f32 detail_scroll[2];
  f32 detail_tile;
  f32 detail_strength;
  f32 foam_threshold;
  f32 foam_softness;
  u32 detail_index;
  u32 quality_count;
  f32 amplitude_sum;
  u32 jittered;
  f32 reflection_distance;
  u32 zero;
};
static_assert(sizeof(QnWaterInputBlock) == 192, "the water block is 192 bytes");
static_assert(offsetof(QnWaterInputBlock, count) == 128 && offsetof(QnWaterInputBlock, high_quality) == 140 &&
                  offsetof(QnWaterInputBlock, detail_index) == 168 && offsetof(QnWaterInputBlock, amplitude_sum) == 176 &&
                  offsetof(QnWaterInputBlock, reflection_distance) == 184,
              "the water block's fields sit where the water materials read them");

struct WaterDetail {
  GpuTexture detail;  // 256 x 256 RGBA8
  u32 generated;
  GpuComputePipeline program;
};

struct WaterFeature {
  WaterParams params;
  WaterDetail detail;
  u32 feature_id;
  Allocator* allocator;
  GpuComputePipeline required;
  QnWaterInputBlock block;
  u32 high_quality;
  u32 quality_count;
  u32 active;
};

WaterParams* water_params_default(WaterParams* params);
// The block of one frame: the parameters with their safe ranges, the frame's time and jitter flag.
void water_input_pack(const WaterParams* params, f32 time, u32 high_quality, u32 quality_count, b32 jittered,
                      u32 detail_index, QnWaterInputBlock* out);
