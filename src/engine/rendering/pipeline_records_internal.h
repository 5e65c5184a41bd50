// The renderer's pipeline records (renderer_binding.cpp, renderer_variants.cpp): each pipeline a
// material or the renderer draws with, the semantics of its bindings and its variants by pass shape.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "base/base.h"

struct RendererState;

enum MaterialUbSemantic : u32 {
  MAT_UB_NONE = 0,
  MAT_UB_SCENE = 1,
  MAT_UB_SHADOW_PASS = 2,
  MAT_UB_DRAW_PARAMS = 3,
  MAT_UB_FINAL = 4,
  MAT_UB_NAMED = 5,
  MAT_UB_LIGHTING = 6,
};
#define RENDERER_SRV_EXTERNAL 14u
#define RENDERER_LIGHTING_BYTES 1312u

// The semantics of a pipeline's storage buffers and uniform blocks, given with its desc.
struct RendererPipelineSemantics {
  u32 storage[16];  // MaterialSrvSemantic per storage slot
  u32 uniform[12];  // MaterialUbSemantic per uniform block
  u32 from_asset;   // made from a loaded material: content faults drop its draws instead of stopping
};

struct RendererPipelineVariant {
  u64 key;
  GpuPipeline pipeline;
};

struct RendererVariantSource {
  const GpuPipelineDesc* desc;
  u32 a, b;
  u64 c;
};

struct RendererPipelineRecord {
  u32 key;
  char name[48];
  u32 zero0;
  u64 source;
  u64 state_hash;
  GpuPipeline pipeline;
  u32 zero1;
  u32 push_constants;
  u32 storage_semantics[16];
  u32 storage_hashes[16];
  u32 storage_count;
  u32 uniform_semantics[12];
  u32 uniform_bindings[12];
  u32 uniform_hashes[12];
  u32 uniform_sizes[12];
  u32 uniform_count;
  u32 texture_semantics[32];
  u32 texture_hashes[32];
  u8 texture_bind_modes[32];
  u8 texture_depth[32];
  u32 texture_count;
  u32 variant;
  u32 samples_scene_depth;
  u32 depth_test, depth_write, depth_compare, cull_mode;
  GpuPipelineDesc* base;
  RendererPipelineVariant* variants;
  u32 variant_count, variant_capacity;
  GpuPipelineDesc* variant_desc;
  u32 variant_a, variant_b;
  u64 variant_c;
  i32 mode_records[3];
  u8 modes_reported;  // render modes reported missing once
  u32 released;
  u32 from_asset;
  u32 fault_reported;  // a content fault of a loaded material was logged
  u32 follows_samples;  // drawn in the scene passes: rebuilt when the sample count changes
  // A scene-phase material pipeline (phase + 1, else 0): its own depth state before the pass hook
  // and the hook's hint, so that a sample configuration re-derives the depth test.
  u32 scene_phase, depth_hint, own_depth_write, own_depth_compare;
};

// The pipeline a record draws with in a render mode (its mode table; the record itself in the
// current mode), or 0xFFFFFFFF with one ERROR per record and mode when it has none.
u32 renderer_material_mode_pipeline(RendererState* r, u32 pipeline, u32 mode);
// The pipeline to draw with in the open pass: the record's mode pipeline when the pass declares
// another render mode than the renderer's.
u32 renderer_pass_pipeline(RendererState* r, u32 pipeline);

// The render mode and view count the renderer picks pipelines for, and the render mode of the pass
// being recorded; a test sets them to see the pick of another configuration, then puts them back.
void renderer_pick_configuration(const RendererState* r, u32* render_mode, u32* view_count);
void renderer_set_pick_configuration(RendererState* r, u32 render_mode, u32 view_count);
void renderer_set_pass_render_mode(RendererState* r, u32 render_mode);
// The record at `index` (null out of range).
RendererPipelineRecord* renderer_pipeline_record(RendererState* r, i32 index);
