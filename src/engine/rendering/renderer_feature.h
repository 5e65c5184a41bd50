// What a render feature may call: registering itself and its phase callbacks, its published
// outputs and required pipelines, shaping its pipelines for the pass it records in, the frame's
// views, lights and settings, named uniform blocks, binding materials and drawing instances in a
// view pass of its own. The renderer's state stays the core's own: a feature holds only the
// opaque RendererState pointer and asks through these calls.
#pragma once

#include <math.h>

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer.h"
#include "base/base.h"
#include "lib/memory.h"

#define RLOG "rendering"

struct RendererShadowFrame;
struct ShaderVariantBlobAsset;

// ---- the feature record and its context ------------------------------------------------------
// What a pipeline drawn in a pass must match.
struct RendererTargetInfo {
  u32 color_count;
  u32 color_formats[6];
  u32 sample_count;
  u32 mip_level;
  u32 has_depth;
  u32 depth_format;
  u32 tile_pass;
  u32 tile_stage;
  u32 tile_format;
  u32 tile_coverage;  // a tile pass's stage 0 also renders the output's coverage (the renderer's output coverage)
  u32 view_count;
  u32 density_map;
  u32 structure_pass;  // the depth pre-pass writes the pipeline's own depth and normals
};


struct RendererPrepareInfo {
  const Camera* camera;
  u32 output_width;
  u32 output_height;
  f32 time;
};

struct RendererPhaseContext {
  u32 phase;
  i32 cascade;
  u32 cascade_value;
  u32 selector;
  u32 mask;
  // What the pass tells the features recording in it.
  const Camera* camera;
  f32 view_proj[16];
  u32 view_count;  // set only with two or more views
  f32 view_projs[3][16];
  u32 width, height;
  f32 time;
  u64 frame;
  GpuTexture hdr_color;
  GpuTexture scene_depth;
  GpuTexture prepass_depth;
  GpuTexture normals;
  GpuTexture post_color;
  GpuTexture depth_copy;  // the frame's R32F copy of the depth; invalid when none was made
  // After the resolve: the motion vectors (UV units, y down), the reactive mask, the colour of
  // the opaque geometry and a second depth; a default texture where the frame has none.
  GpuTexture motion_vectors;
  GpuTexture reactive;
  GpuTexture opaque_color;
  GpuTexture depth_alt;
  GpuTexture shadow_depth;
  u32 cascade_count;
  f32 main_light_direction[3];
  // In the shadow caster pass (cascade -1: all cascades at once): the frame whose caster
  // matrices and viewports the features draw with, and its tile size; null elsewhere.
  const struct RendererShadowFrame* shadow_frame;
  u32 tile_size;
};

typedef void (*RendererRecordFn)(RendererState* r, const RendererPhaseContext* ctx, void* user);
typedef b32 (*RendererHasWorkFn)(void* user);
typedef void (*RendererFeaturePrepareFn)(RendererState* r, const RendererPrepareInfo* info, void* user);
typedef void (*RendererFeatureResizeFn)(RendererState* r, const u32 sizes[4], void* user);
typedef void (*RendererCameraCutFn)(RendererState* r, u32 reason, void* user);
typedef void (*RendererFeatureDestroyFn)(RendererState* r, void* user);
typedef void (*RendererQualityChangedFn)(RendererState* r, u32 quality, void* user);
typedef b32 (*RendererFeatureQueryFn)(void* user);
typedef b32 (*RendererSampleCountFn)(RendererState* r, u32 stage, u32 samples, void* user);

struct RendererFeatureOutput {
  const char* name;
  u32 texture_kind;
  u32 fallback;
};

struct RendererFeatureDesc {
  const char* name;
  void* user_data;
  RendererRecordFn record[RENDERER_PHASE_COUNT];
  RendererHasWorkFn has_work[RENDERER_PHASE_COUNT];
  u32 reads;
  u32 writes;
  RendererFeaturePrepareFn prepare;
  RendererFeatureResizeFn resize;
  RendererCameraCutFn camera_cut;
  RendererFeatureDestroyFn destroy;
  RendererQualityChangedFn quality_changed;
  RendererFeatureQueryFn is_active;
  RendererFeatureQueryFn is_busy;
  RendererSampleCountFn sample_count_changed;
  u32 shadow_selector;
  RendererFeatureOutput outputs[16];
  u32 lighting_slots;
  i32 order;
  u8 render_lists;
  u32 stereo_layers;
};

// The shadow provider's per-frame cascade block (1,004 bytes).
struct ShadowCascadeData {
  u32 cascade_count;
  Frustum frusta[4];
  f32 extent[4];
  u32 resolution[4];
  f32 scale;
  f32 light_rotation[9];
  f32 bounds[4][6];
  u32 cached_mask;
  u32 refresh_mask;
  u32 refinement_mask;
  f32 inner_bounds[4][4];
  u8 _rest[1004 - 4 - 384 - 16 - 16 - 4 - 36 - 96 - 12 - 64];
};
static_assert(sizeof(ShadowCascadeData) == 1004, "the cascade block is 1,004 bytes");

typedef void (*RendererShadowPrepareFn)(void* user, const Camera* camera, const void* light, ShadowCascadeData* data,
                                        void* extra);
typedef void (*RendererShadowCommitFn)(void* user, void* extra);
typedef void (*RendererShadowCasterChangeFn)(void* user, u32 cascade_mask);
typedef void (*RendererShadowDirtyFn)(void* user, const f32 box[6]);

struct RendererShadowProviderDesc {
  RendererShadowPrepareFn prepare;
  RendererShadowCommitFn commit;
  RendererShadowCasterChangeFn caster_change;
  RendererShadowDirtyFn dirty_region;
  void* user;
  u32 extra_size;
  u32 feature;
  u32 depth_format;  // GpuDepthFormat of the atlas: materials' own shadow programs are made for it
  u32 view_count;    // 1..4: the cascades the provider renders
};

typedef void (*RendererJitterFn)(void* user, f32 projection[16], f32 out_jitter[2]);

typedef void (*RendererMainLightFn)(void* user, const f32 direction[3], const f32 color[3], f32 intensity,
                                    f32 out_factor[3]);
// ---- registering, outputs, sources and named blocks ------------------------------------------
void renderer_named_block_set(RendererState* r, const char* name, const void* bytes, u32 size);
void* renderer_set_uniforms(RendererState* r, u32 feature_id, const char* name, const void* data, u32 size);
void renderer_register_uniforms(RendererState* r, const char* name, const void* defaults, u32 size);

void renderer_set_jitter_source(RendererState* r, u32 feature_id, RendererJitterFn fn, void* user);
// Whether a feature installed a jitter source (it ends with that feature's removal).
b32 renderer_has_jitter_source(const RendererState* r);
void renderer_set_main_light_source(RendererState* r, u32 feature_id, RendererMainLightFn fn, void* user);
void renderer_set_shadow_provider(RendererState* r, const RendererShadowProviderDesc* desc, const void* light);
void renderer_set_debug_view(RendererState* r, GpuTexture texture);
void renderer_set_post_color(RendererState* r, GpuTexture texture);

u32 renderer_add_feature(RendererState* r, const RendererFeatureDesc* desc);

void renderer_feature_publish(RendererState* r, u32 id, const char* output_name, GpuTexture texture);
void renderer_feature_publish_buffer(RendererState* r, u32 id, const char* name, GpuBuffer buffer);
GpuBuffer renderer_find_published_buffer(RendererState* r, u32 name_hash);
void renderer_feature_require(RendererState* r, u32 id, const GpuPipeline* pipelines, u32 count,
                              const GpuComputePipeline* compute, u32 compute_count);

// Shapes a feature's pipeline for the main pipeline's pass of the phase: the target info (colour
// formats, samples, depth), then the pipeline's pass hook.
void renderer_phase_pipeline_desc(RendererState* r, u32 phase, GpuPipelineDesc* desc, u32 hint);
// Makes a description draw in the overlay phase's pass: no culling, no depth test or write, the
// pass's targets, and the scene-parameter blocks sized for its views.
void renderer_prepare_overlay_pipeline(RendererState* r, GpuPipelineDesc* desc);
// Inside the OVERLAY phase's open pass: ends the pass and reports its render target (false, and
// nothing changes, outside it or when already suspended). Resume begins it again, contents kept.
b32 renderer_overlay_suspend(RendererState* r, GpuRenderTarget* out);
void renderer_overlay_resume(RendererState* r);

struct RendererMainLight {
  u32 valid;
  f32 direction[3];
  f32 color[3];
  f32 intensity;
};
RendererMainLight renderer_main_light(const RendererState* r);
struct RendererMainLightDisk {
  u32 valid;
  f32 direction[3];
  f32 color[3];
  f32 intensity;
  f32 angular_size_deg;  // the sun disk's angular diameter
};
RendererMainLightDisk renderer_main_light_disk(const RendererState* r);
void renderer_ambient_light(const RendererState* r, f32 out[3]);
// The scene settings' ambient colour times their ambient intensity (no exposure).
void renderer_scene_ambient(const RendererState* r, f32 out[3]);
// What transparent draws apply this frame: 0 no fog, 1 fog, 2 fog with clouds.
u32 renderer_fog_mode(RendererState* r);

GpuTexture renderer_scene_depth_texture(RendererState* r);
// A feature's prepare callback asks for the opaque scene's depth to be readable in this frame's
// transparent phase; the recording then finds it with renderer_transparent_scene_depth (invalid
// on frames without the copy).
void renderer_request_scene_depth(RendererState* r);
GpuTexture renderer_transparent_scene_depth(RendererState* r);

// From a feature's sample-count callback in its prepare stage: the switch waits for the pipeline.
void renderer_sample_count_wait(RendererState* r, GpuPipeline pipeline);

// ---- recording: the pass's targets, scene blocks, pipelines from variants --------------------
void renderer_record_phase(RendererState* r, u32 phase, const RendererPhaseContext* ctx);
GpuUniformRange renderer_scene_params(RendererState* r);
// The target info of the main pipeline's pass that records the phase (zero when none does).
RendererTargetInfo renderer_phase_target_info(RendererState* r, u32 phase);
GpuUniformRange renderer_scene_inputs_uniforms(RendererState* r);
void renderer_adapt_scene_params_views(GpuPipelineDesc* desc, u32 views);
// False (one ERROR) for a variant with more entries than a description holds.
b32 renderer_pipeline_desc_from_variant(const ShaderVariantBlobAsset* variant, const char* name,
                                        const RendererPipelineState3* state, GpuPipelineDesc* out);
// renderer_create_builtin_material, with the material kept out of the depth pre-pass on request.
u64 renderer_builtin_material(RendererState* r, const char* name, const void* variant, const void* shader,
                              const RendererPipelineState3* state, b32 skips_depth_prepass);
// A full-screen pass's description: no culling, no depth test or write, one single-sampled colour
// target of the format, and with `no_depth` no depth attachment at all.
void renderer_fullscreen_pass_desc(GpuPipelineDesc* d, u32 color_format, b32 no_depth);
// The fallback texture of a slot: kind 0 2D, 1 cube, 2 array, 3 volume; index a TextureDefault.
GpuTexture renderer_default_texture(RendererState* r, u32 texture_kind, u32 index);

// ---- a feature's own view passes and instance draws ------------------------------------------
struct RendererDrawInstancesDesc {
  const RendererView* view;
  const u64* instances;  // submesh instance handles
  u32 count;
  // 0 material passes, 1 depth only, 2 override pipeline, 3 the opaque material passes with
  // pipelines made for the open view pass's targets (`renderer_draw_instances_ready` makes them)
  u32 mode;
  GpuPipeline override_pipeline;
  u32 scene_flags[2];
  u8 render_lists;  // 0 means 1
  const void* scene_overrides[2];
  const f32 (*planes)[4];
  u32 plane_count;
};
// A view pass's own lights in place of the frame's (the first of `scene_overrides`).
struct RendererViewLight {
  f32 direction[3];
  f32 color[3];  // sRGB
  f32 lux;
};
struct RendererViewLights {
  RendererViewLight lights[4];
  u32 light_count;  // the first four are used
  f32 ambient_color[3];  // sRGB
  f32 ambient_intensity;
  f32 ev100;
};
inline f32 renderer_exposure_of_ev100(f32 ev100) { return 1.0f / (1.2f * exp2f(ev100)); }
void renderer_begin_view_pass(RendererState* r, const GpuPassDesc* pass, const RendererTargetInfo* targets);
void renderer_end_view_pass(RendererState* r);
void renderer_draw_instances(RendererState* r, const RendererDrawInstancesDesc* desc);
// True when every pipeline the instances would need in the given targets has compiled (mode 3's
// pipelines made for those targets among them); called outside a view pass, e.g. before a capture
// commits to a frame.
b32 renderer_draw_instances_ready(RendererState* r, const RendererTargetInfo* targets,
                                  const RendererDrawInstancesDesc* desc);
b32 renderer_apply_material(RendererState* r, u64 material, GpuBindings* bindings);

// ---- matrix helpers ------------------------------------------------------------------------
void mat4_mul_rows(f32 out[16], const f32 a[16], const f32 b[16]);
b32 mat4_inverse(f32 out[16], const f32 m[16]);

// ---- what a feature reads of the frame and the renderer's settings ---------------------------
// The allocator a feature takes when it is given none, and the renderer's arena (lives with it).
Allocator* renderer_allocator(RendererState* r);
Arena* renderer_arena(RendererState* r);
// The sample count the scene targets have now (a switch under way has not changed it yet).
u32 renderer_active_sample_count(const RendererState* r);
u64 renderer_frame_counter(const RendererState* r);
const PostProcessingParams* renderer_post_processing(const RendererState* r);
f32 renderer_scene_color_copy_scale(const RendererState* r);
// The frame being drawn (null outside renderer_draw_frame).
const RendererBeginFrameDesc* renderer_frame_desc(const RendererState* r);
// The exposure the frame's scene block carries; a view pass may draw at another one and put the
// frame's back afterwards.
f32 renderer_scene_pre_exposure(const RendererState* r);
void renderer_set_scene_pre_exposure(RendererState* r, f32 exposure);
// A feature by id: registered and active (its is_active said so), and recording this frame
// (active and not disabled).
b32 renderer_feature_active(RendererState* r, u32 id);
b32 renderer_feature_recording(RendererState* r, u32 id);
// The texture a recording feature published under the name, else nothing.
GpuTexture renderer_feature_output(RendererState* r, u32 id, const char* output_name);
// The texture the first active feature published under the name hash, else nothing.
GpuTexture renderer_find_published_texture(RendererState* r, u32 name_hash);
// A named uniform block's current bytes and size; null when nothing registered or set it.
const u8* renderer_named_block_data(const RendererState* r, const char* name, u32* size);
// The submesh instances drawn in any of the render lists (bit n: list n), at most `capacity`.
u32 renderer_submesh_instance_count(const RendererState* r);
u32 renderer_collect_submesh_instances(const RendererState* r, u32 lists, u64* out, u32 capacity);
// The material's pipeline state as its main pipeline record holds it; false for none.
struct RendererMaterialPipelineInfo {
  u32 depth_test, depth_write, depth_compare, cull_mode;
};
b32 renderer_material_pipeline_info(RendererState* r, u64 material, RendererMaterialPipelineInfo* out);

// ---- the shadow provider's side of the caster pass -------------------------------------------
// The shadow-casting light's direction; false without one.
b32 renderer_shadow_light_direction(const RendererState* r, f32 out[3]);
// The provider's record of this frame that the lanes cull casters with (null: none), and the one
// in force.
void renderer_set_shadow_frame(RendererState* r, const RendererShadowFrame* frame);
const RendererShadowFrame* renderer_shadow_frame(const RendererState* r);
// 1 when shadows are on, a provider with a fit callback is installed and its feature is live and
// active this frame.
b32 renderer_shadows_active(const RendererState* r);
// The depth texture of the provider's atlas (its published "qn_shadow"); invalid while shadows are
// off or no provider is installed.
GpuTexture renderer_shadow_atlas_depth(RendererState* r);
// The features recording in a phase this frame, and those among them with a shadow selector.
u32 renderer_phase_active_count(const RendererState* r, u32 phase);
u32 renderer_shadow_selector_count(const RendererState* r);
// Where the dynamic casters of each cascade were drawn this frame (min x, min y, max x, max y).
void renderer_caster_rects(const RendererState* r, f32 out[4][4]);
void renderer_set_shadow_triangles(RendererState* r, u64 cached, u64 other);
// The standard caster program (the static or the skinned vertex stage, drawing both faces or only
// those facing the light) for an atlas depth format: its pipeline record, -1 when it cannot be made.
i32 renderer_make_shadow_caster_pipeline(RendererState* r, u32 depth_format, b32 skinned, b32 one_sided);
// The renderer's caster buckets of one kind (cached: the static casters), each drawn with its
// material's shadow program or the standard caster record of its geometry (`casters`: static,
// skinned, then their one-sided forms, which a bucket takes when its material culls back faces
// and none of its instances is mirrored). Counting gives the buckets whose program is ready and clears `all_ready` when one
// is not; drawing, inside the open caster pass, binds `pass_block` to each program's shadow pass
// block, draws each cascade's casts of a standard caster bucket with that cascade's viewport of
// `viewports` alone, leaves all of them set again and returns the triangles drawn.
u32 renderer_count_shadow_buckets(RendererState* r, u32 cached, const i32 casters[4], b32* all_ready);
u64 renderer_draw_shadow_buckets(RendererState* r, u32 cached, const i32 casters[4], const void* pass_block,
                                 u32 pass_block_size, const GpuViewport viewports[4]);

// Destroys a texture when the handle holds one and clears the handle.
inline void renderer_destroy_texture(GpuTexture* t) {
  if (t->gen) gpu_destroy_texture(*t);
  *t = GpuTexture{};
}
