// What a test reads and sets of the renderer's state without its record (renderer_state_probe.cpp):
// the main pipeline's targets, the default materials, the skinning and morph streams a test writes
// its own poses into, and the switches a test holds still while it looks.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "base/base.h"

struct BlendshapeSystem;
struct RendererState;
struct PostProcessingParams;
struct SceneParams;

// The main pipeline's target at `index` (0: the HDR scene colour and its depth).
GpuRenderTarget renderer_main_target(const RendererState* r, u32 index);
// The default material of a kind: 0 static, 1 skinned, 2 blendshape.
u64 renderer_default_material(const RendererState* r, u32 kind);
// The scene block of the frame last drawn (a test may set a value before drawing the next).
SceneParams* renderer_scene_block(RendererState* r);
// The post-processing settings in force, written in place by a test that skips the settings call.
PostProcessingParams* renderer_post_state(RendererState* r);
// Whether the renderer draws straight into its output (DIRECT), and whether the app gave it one.
b32 renderer_direct_output(const RendererState* r);
b32 renderer_output_target_set(const RendererState* r);
// Marks the renderer inside or outside renderer_draw_frame, for the calls refused inside it.
void renderer_set_in_frame(RendererState* r, b32 in_frame);
// The quality controller's upscale mode, as renderer_set_quality takes it.
u32 renderer_upscale_mode(const RendererState* r);
f32 renderer_texture_mip_bias(const RendererState* r);
b32 renderer_scene_color_copy_enabled(const RendererState* r);
// The shadows switch ("shadows" in rperf) and the shadow provider's extra block size.
void renderer_set_shadows_enabled(RendererState* r, b32 enabled);
u32 renderer_shadow_extra_size(const RendererState* r);
// Holds the sample-count switch's poll step (a pending switch does not commit while held).
void renderer_hold_sample_poll(RendererState* r, b32 held);
// The bone palette stream, the distance between its two frame copies (in matrices), and whether
// the previous frame's copy is kept (motion vectors need it).
GpuStreamBuffer* renderer_bone_palette(RendererState* r);
u32 renderer_palette_copy_stride(const RendererState* r);
b32 renderer_needs_velocity(const RendererState* r);
BlendshapeSystem* renderer_blendshapes(RendererState* r);
// The draw buckets of the frame last prepared.
u32 renderer_draw_bucket_count(const RendererState* r);
// The pipeline that copies the scene colour for the materials that read it (zero until made).
GpuPipeline renderer_scene_copy_pipeline(const RendererState* r);
// The normals pre-pass's pipeline for materials whose normal map is the flat default (zero when
// the renderer has none).
GpuPipeline renderer_flat_depth_pipeline(const RendererState* r);
// The per-frame target of that name in the transient pool (the last entry of the name), zero when
// there is none.
GpuRenderTarget renderer_transient_target(const RendererState* r, const char* name);

struct RendererInitDesc;
struct RendererQualityState;
// A renderer record without a device, holding only the arena its quality controller needs, with
// the controller started on it as renderer creation starts it; renderer_probe_free gives it back.
RendererState* renderer_probe_quality_start(const RendererInitDesc* desc);
const RendererQualityState* renderer_probe_quality(const RendererState* r);
void renderer_probe_free(RendererState* r);
