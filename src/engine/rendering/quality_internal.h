// The quality controller inside the renderer (renderer_quality.cpp): its state beside the
// controller record, the frame step, the render scale a software device owns, and the adapter tier
// table the hardware start reads.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_settings.h"
#include "base/base.h"

struct Camera;

struct RendererQualityState {
  QualityController* c;
  b32 controller_off;
  b32 follow_display;
  b32 dynamic;
  b32 changing;
  u64 start_ns;
  u64 last_frame_ns;
  b32 has_last_frame;
  void* asset_system;
  RendererQualityInputsFn inputs;
  void* inputs_user;
  const char* logged_reason;
};

void renderer_quality_init(RendererState* r, const RendererInitDesc* desc);
void renderer_quality_frame(RendererState* r, const Camera* camera);
void renderer_apply_material_quality(RendererState* r);
u32 renderer_quality_step(QualityController* c, const QualitySample* s);
u32 renderer_quality_calibrate(QualityController* c, const QualitySample* s);
void renderer_quality_log(RendererState* r, i32 previous);
void renderer_quality_reset(QualityController* c, f32 target_fps);
// The render scale of a software device: owned from the floor up to the ceiling, and the ceiling
// (the app's requested scale) followed every frame.
b32 renderer_quality_owns_scale(u32 architecture, b32 upscale, u32 output_mode, u32 view_count);
void renderer_quality_own_scale(QualityController* c, f32 ceiling);
void renderer_quality_set_scale_ceiling(QualityController* c, f32 ceiling);
u32 renderer_quality_hardware_level(const GpuDeviceInfo* info, u32 tier, u64 display_pixels);
u32 gpu_tier_normalize(const char* name, char out[256]);
u32 gpu_tier_lookup(const GpuTierTableBlob* table, const char* adapter_name, b32 mobile);
u32 edit_distance(const char* a, u32 a_len, const char* b, u32 b_len, u32* scratch);
const GpuTierTableBlob* embed_gpu_tier_table();
u32 embed_gpu_tier_table_size();
// The renderer's quality state.
RendererQualityState* renderer_quality_state(RendererState* r);
