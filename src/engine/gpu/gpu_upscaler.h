// The temporal upscaler. DLSS (NVIDIA NGX) is not built here: every adapter takes the path of a
// device without it (unavailable at once, no loader thread, no upscaler is ever made).
// Main thread only. Included by gpu.h.
#pragma once

#include "engine/gpu/gpu.h"
#include "base/base.h"

struct GpuTemporalUpscaler {
  u32 idx;
  u32 gen;
};

struct GpuTemporalUpscalerDesc {
  u32 render_width, render_height, output_width, output_height;
  u32 unused0[4];
  u32 output_format;
  u32 unused1;
  u32 depth_inverted;
  f32 motion_vector_scale_x, motion_vector_scale_y;
};

struct GpuTemporalUpscalerSettings {
  u32 render_width, render_height;
  u32 min_render_width, min_render_height;
  u32 max_render_width, max_render_height;
};

struct GpuTemporalUpscaleDesc {
  GpuTexture color;
  GpuTexture depth;
  GpuTexture motion_vectors;
  f32 jitter_x, jitter_y;
  u32 reset;
  f32 pre_exposure;
};

void gpu_temporal_upscaler_load_async();
b32 gpu_temporal_upscaler_loading();
b32 gpu_temporal_upscaler_available();
b32 gpu_temporal_upscaler_optimal_settings(u32 quality_mode, u32 output_width, u32 output_height,
                                           GpuTemporalUpscalerSettings* out);
GpuTemporalUpscaler gpu_make_temporal_upscaler(const GpuTemporalUpscalerDesc* desc);
void gpu_temporal_upscale(GpuTemporalUpscaler upscaler, const GpuTemporalUpscaleDesc* desc);
GpuTexture gpu_temporal_upscaler_output(GpuTemporalUpscaler upscaler);
void gpu_destroy_temporal_upscaler(GpuTemporalUpscaler upscaler);
