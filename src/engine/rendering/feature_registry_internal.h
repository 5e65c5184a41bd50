// A registered feature's record as the registry keeps it: its callbacks, phase masks, activity and
// published outputs; what the core and a test that checks the registry read of one feature.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/renderer_feature.h"
#include "base/base.h"

struct RendererFeatureOutputEntry {
  char name[32];
  u32 hash;
  u32 texture_kind;
  u32 fallback;
  GpuTexture texture;
};

struct RendererFeature {
  char name[32];
  void* user_data;
  RendererRecordFn record[RENDERER_PHASE_COUNT];
  RendererHasWorkFn has_work[RENDERER_PHASE_COUNT];
  RendererFeaturePrepareFn prepare;
  RendererFeatureResizeFn resize;
  RendererCameraCutFn camera_cut;
  RendererFeatureDestroyFn destroy;
  RendererQualityChangedFn quality_changed;
  RendererFeatureQueryFn is_active;
  RendererFeatureQueryFn is_busy;
  RendererSampleCountFn sample_count_changed;
  u32 reads;
  u32 writes;
  i32 order;
  u8 render_lists;
  u32 sequence;
  u16 generation;
  b32 live;
  b32 quality_pending;
  const GpuPipeline* required;
  u32 required_count;
  const GpuComputePipeline* required_compute;
  u32 required_compute_count;
  b32 disabled;
  b32 active;
  u32 shadow_selector;
  u32 stereo_layers;
  RendererFeatureOutputEntry outputs[16];
  u32 output_count;
  struct {
    u32 hash;
    GpuBuffer buffer;
  } buffers[8];
  u32 buffer_count;
  u32 lighting_slots;
  const char* prepare_zone;  // "p.<name>": the GPU zone of its prepare call while GPU profiling is on
  const char* record_zone;   // "f.<name>": the GPU zone of its recordings outside a pass's zone
  const char* split_zone;    // "o.<name>": its zone when the detailed profile splits the overlay pass
};

RendererFeature* renderer_feature_get(RendererState* r, u32 id);
RendererFeature* renderer_feature_resolve(RendererState* r, u32 id, u32* slot);
