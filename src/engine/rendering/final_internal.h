// The final pass (renderer_final.cpp, renderer_grade.cpp): the grade table, the final pipeline rows
// by effect bits and sharpening, the split and upscale pipelines, the draw's choice and the calls
// the frame makes on them.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/grade_internal.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_feature.h"
#include "base/base.h"

struct GradeLut {
  GpuTexture texture;  // 32 x 32 x 32 stored as a 1024 x 32 storage texture
  GpuComputePipeline bake;
  GradeLutParams last;
  b32 valid;
  u32 bakes;  // dispatches so far
};

#define RENDERER_FX_SOURCE 1u
#define RENDERER_FX_DISPLAY 2u
#define RENDERER_FX_NOISE 4u

struct RendererFinalInputs {
  GpuTexture scene_color;
  GpuTexture scene_depth;
  GpuTexture velocity;
  f32 sharpening;
  u32 sharpening_mode;  // 0 none, 1 CAS, 2 RCAS
  b32 plain;
};

// One final pipeline row: a template desc and its pipelines per pass configuration key.
struct RendererFinalRow {
  char name[64];
  u32 name_hash;
  i32 source_pipeline;  // the custom final material's pipeline record it was made from; -1 the standard program
  b32 effect_form;      // drawn with a cooked effect form of the standard program (UNORM, mono outputs only)
  GpuPipelineDesc desc;
  u64* keys;
  GpuPipeline* pipelines;
  u32 count, capacity;
  GpuPipeline split;  // made once for the split target
};

struct RendererFinalState {
  u64 standard_final;
  u64 standard_final_fx;
  u64 current;
  u64 coverage;
  i32 variant_rows[8][3];  // by effect bits and sharpening column; -1 none
  i32 split_rows[4];
  RendererFinalRow* rows;
  u32 row_count, row_capacity;
  i32 material_row[2];  // rows of standard_final and standard_final_fx
  // The plain and coverage final materials of each slot (0 single-sample input, 1 multi-sample)
  // and the plain one's row, made once; the current slot's are standard_final and coverage.
  u64 slot_material[2], slot_coverage[2];
  i32 slot_row[2];
  u32 spatial_upscaler;
  GpuPipeline rcas;
  RendererFinalInputs inputs;
  GpuTexture split_result;
  // The split target's size while the split final draws into it (0 otherwise): the final's
  // pixels are the target's there, not the output's.
  u32 split_pixels[2];
  GradeLut grade;
  GpuRenderTarget rcas_target;   // "renderer: rcas", follows the scene colour size
  GpuRenderTarget split_target;  // "renderer: split final"
  u32 feature;
  u64 pass_key;  // configuration key of the OVERLAY pass this frame
  RendererPipelineVariant* depth_out;  // "final_depth_out" by pass shape
  u32 depth_out_count, depth_out_capacity;
  RendererPipelineVariant* upscalers;  // "final_upscale_*" by output configuration and kind
  u32 upscaler_count, upscaler_capacity;
  // what the last draw chose, for the frame statistics and tests
  i32 drawn_row;
  u64 drawn_material;
  GpuPipeline drawn_pipeline;
  u32 draws;
};

// How a final draw was chosen (the selection without the GPU).
struct RendererFinalChoice {
  u64 material;
  i32 row;
  u32 effects;
};

enum RendererFinalTextures : u32 { FINAL_TEX_SCENE = 0, FINAL_TEX_LUT = 1, FINAL_TEX_DEPTH = 2, FINAL_TEX_VELOCITY = 3 };

b32 grade_lut_init(GradeLut* lut);
u32 grade_lut_bake(GradeLut* lut, const GradeParams* g);
// Whether the scene colour has the output's size (not TILE output): each pixel reads its own texel.
b32 final_scene_texel(RendererState* r, GpuTexture scene);
void final_params_fill(RendererState* r, const RendererMaterial* material, f32 sharpening, u32 draw_mode, b32 plain,
                       FinalParams* out);
void final_params_draw(RendererState* r, i32 row, u64 material, GpuPipeline pipeline, GpuTexture scene_color,
                       f32 sharpening, u32 draw_mode, b32 plain);

u32 renderer_final_effects(const PostProcessingParams* p);
const char* renderer_final_blocker(const PostProcessingParams* p);
const char* renderer_final_variant_name(u32 bits, u32 column);
void renderer_final_init(RendererState* r, const RendererInitDesc* desc);
void renderer_final_inputs(RendererState* r, const RendererFinalInputs* inputs);
void renderer_final_record(RendererState* r, const RendererPhaseContext* ctx, void* user);
RendererFinalChoice renderer_final_choose(RendererState* r);
void renderer_draw_final_blit(RendererState* r);
// Stereo output with depth: the scene depth copied into each view's layer of the output's depth.
void renderer_draw_stereo_depth_out(RendererState* r);
u32 renderer_final_row(RendererState* r, const char* name, const void* variant);
GpuPipeline renderer_final_row_pipeline(RendererState* r, u32 row);
// The row's pipeline in the standard program's texel form (for a scene colour of the output's
// size); the row's own pipeline when the form does not apply.
GpuPipeline renderer_final_row_texel_pipeline(RendererState* r, u32 row);
u32 renderer_final_tile_row(RendererState* r, b32 multisample);
void renderer_final_wait_samples(RendererState* r, u32 samples, b32 multisample);
// In TILE output a custom final must read the tile in the form `count` samples need (single-sampled
// for 1 sample or when the configuration keeps single-sample tile input, else multisampled);
// 0 with the refusal logged when it does not.
b32 renderer_final_takes_samples(RendererState* r, u32 count, b32 single_sample_tile);
GpuPipeline renderer_final_split_pipeline(RendererState* r, u32 row);
void renderer_final_prepare_pipelines(RendererState* r);
// The renderer's final-pass record (null before the final pass is made).
RendererFinalState* renderer_final_state(RendererState* r);
