// Motion vectors (renderer_motion.cpp): the renderer's record of its motion pass, with its
// fallback program and own target, and the calls the frame makes on it.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/renderer.h"
#include "base/base.h"

struct RendererMotionState {
  u32 enabled;
  u32 active;
  u32 warned;
  u32 skip_once;
  GpuPipeline fallback;
  i32 fallback_record;  // the fallback's pipeline record, -1 when it could not be made
  RendererAcquireMotionFn acquire;
  void* acquire_user;
  u64 target;
  u32 feature;
  u32 buckets_drawn;  // draws of this frame's motion pass (cleared by the acquisition)
  GpuRenderTarget own;  // the renderer's own target, for frames whose application hands none
  u32 own_width, own_height;
  // The standard motion program's vertex code, and the records found to draw with it: those read
  // nothing of a vertex but its position (and its joints and morph targets when it has them).
  const void* standard_vs;
  u32 standard_vs_len;
  struct StandardCheck {
    i32 record;
    const void* vs;  // the record's vertex code when it was compared
    u32 standard;
  } checked[32];
  u32 checked_count;
};
// Whether the motion pipeline record draws with the standard motion program's vertex stage.
b32 renderer_motion_record_standard(RendererState* r, i32 record);
void renderer_motion_init(RendererState* r);
u64 renderer_acquire_motion_target(RendererState* r);
void renderer_motion_pass(RendererState* r);
void renderer_motion_skip_once(RendererState* r);
// The renderer's motion record, and whether this frame's motion pass drew the renderer's buckets.
RendererMotionState* renderer_motion_state(RendererState* r);
b32 renderer_motion_drawn(const RendererState* r);
