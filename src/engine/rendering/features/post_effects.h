// The image effects that run after the temporal resolve: auto exposure and bloom. Each is a render
// feature added by the renderer from its creation switches; the records are the features' user
// data and their helpers are public so that the renderer's tools and tests can drive them.
#pragma once

#include "engine/rendering/features/god_rays_params.h"
#include "engine/rendering/features/lens_flare_params.h"
#include "engine/rendering/renderer_feature.h"

// ---- auto exposure ------------------------------------------------------------------------------
#define AUTO_EXPOSURE_MODE_TILES 0u
#define AUTO_EXPOSURE_MODE_HISTOGRAM 1u

struct AutoExposure {
  u32 mode;  // 1 histogram, 0 tile average
  AutoExposureParams params;
  GpuBuffer state;      // 16 bytes; word 1 is the adapted EV100
  GpuBuffer histogram;  // 128 bins
  GpuBuffer tiles;      // tile-average mode only, made on first use
  u32 tiles_capacity;
  GpuComputePipeline histogram_pass, histogram_reduce, average_pass, average_reduce;
  u32 reset;
  u32 layers;
  u32 feature_id;
  Allocator* allocator;
  u32 readback_pending;
  u32 has_previous_time;
  f32 previous_time;
  GpuComputePipeline required[2];
};

// The 80-byte block every exposure program reads.
struct AutoExposureGpuParams {
  f32 width, height;
  f32 inv_exposure;
  f32 dt;
  f32 limit_min_ev, limit_max_ev;
  f32 compensation_ev;
  f32 speed_dark_to_light, speed_light_to_dark;
  f32 histogram_scale, histogram_bias;
  f32 percentile_low, percentile_high;
  u32 metering;
  u32 reset;
  u32 tile_columns;
  u32 tiles_total;
  u32 tiles_per_layer;
  f32 sample_weight;
  u32 zero;
};
static_assert(sizeof(AutoExposureGpuParams) == 80, "the exposure block is 80 bytes");

AutoExposureParams auto_exposure_default_params();
b32 auto_exposure_init(AutoExposure* s, u32 mode, u32 layers);
void auto_exposure_build_pipelines(AutoExposure* s);
GpuComputePipeline auto_exposure_make_layered_pipeline(const GpuComputePipelineDesc* desc, u32 layers);
void auto_exposure_set_mode(AutoExposure* s, u32 mode);
void auto_exposure_fill_params(AutoExposure* s, u32 w, u32 h, f32 exposure, f32 dt, AutoExposureGpuParams* out);
// Records the frame's two dispatches; false when the frame was skipped.
b32 auto_exposure_dispatch(AutoExposure* s, GpuTexture color, u32 w, u32 h, f32 exposure, f32 dt);
void auto_exposure_destroy(AutoExposure* s);
// The EV100 the renderer takes from the read-back state words; false keeps the current one.
b32 auto_exposure_readback_ev(const u32 words[4], f32* ev);

// ---- bloom --------------------------------------------------------------------------------------
#define BLOOM_MAX_MIPS 8u

struct Bloom {
  u32 width, height;
  u32 mip0_width, mip0_height;
  u32 max_mips;
  u32 mip_count;
  u32 layers;  // 0 mono, else the stereo view count
  GpuRenderTarget down[BLOOM_MAX_MIPS];
  GpuRenderTarget up[BLOOM_MAX_MIPS];
  GpuPipeline prefilter, blur_h, blur_v, upsample;
  u32 feature_id;
  Allocator* allocator;
  u32 enabled;
  u32 target_remakes;  // times the chain was made (a test and tool counter)
};

// The block the final pass reads to add bloom.
struct BloomInput {
  f32 tint[3];
  f32 intensity;
  i32 texture_index;
  u32 zero[3];
};
static_assert(sizeof(BloomInput) == 32, "the bloom input block is 32 bytes");

void bloom_init(Bloom* b, const BloomDesc* desc);
void bloom_compute_mips(Bloom* b, b32 quarter);
void bloom_resize(Bloom* b, u32 width, u32 height);
void bloom_set_max_mips(Bloom* b, u32 n);
GpuTexture bloom_result_texture(const Bloom* b);
void bloom_tint_normalise(const f32 color[3], f32 out[3]);
f32 bloom_linear_threshold(f32 display_threshold);
f32 bloom_blend_weight(f32 scatter);
// The prefilter's 32-byte block: 1 / source size, clamp, linear threshold and its half.
void bloom_prefilter_params(const Bloom* b, f32 threshold, f32 clamp_value, f32 out[8]);
// Prefilter, blurs down the chain and upsamples back; returns the result texture.
GpuTexture bloom_record(Bloom* b, GpuTexture source, f32 threshold, f32 clamp_value, f32 blend_weight);
void bloom_destroy(Bloom* b);
Bloom* renderer_bloom_set_enabled(RendererState* r, u32 enabled);

// ---- shared by the post features ---------------------------------------------------------------
// The bindless index of a feature's result: the array view with stereo layers, else the 2D view.
i32 renderer_texture_srv_index(const RendererState* r, GpuTexture texture);
// Where the sun is: the opposite of the direction its light travels, normalised (zero for zero).
void post_sun_direction(const f32 travel[3], f32 out[3]);
// A compute program, its layered twin when `layered` (without one: an ERROR naming the effect and
// the program, and the plain code).
GpuComputePipeline post_make_layered_pipeline(const GpuComputePipelineDesc* desc, b32 layered, const char* effect);
// Sets a compute description's alternate code to the layered twin of the program `code` names
// ("x.comp" has its twin in "x_layered.comp"), when the build has one.
void post_layered_twin_code(const char* code, GpuComputePipelineDesc* desc);
// A 64-lane compute program named after its shader "<name>.comp": its block in slot 0, `reads`
// read-only and `writes` read-write buffers of 4-byte words and, with `depth`, one depth texture.
// The description has no code when the shader is missing.
GpuComputePipelineDesc post_buffer_program_desc(const char* name, u32 uniform_size, u32 reads, u32 writes, b32 depth);
// A storage buffer the GPU writes (and, with `readback`, the CPU may read back).
GpuBuffer post_storage_buffer(const char* label, u32 size, u32 stride, b32 readback);
// True once a compute program has compiled.
inline b32 post_compute_ready(GpuComputePipeline p) { return p.gen && gpu_compute_pipeline_status(p) == 1; }
// One compute program's bindings: storage images (texture and level), textures, read-write and
// read-only buffers; `apply` binds them with the program and its block in slot 0.
struct PostComputePass {
  GpuComputeBindings b;
  PostComputePass() : b() {}
  PostComputePass& image(GpuTexture t, u32 mip = 0) {
    b.storage_images[b.storage_image_count++] = GpuStorageImageBinding{t, mip};
    return *this;
  }
  PostComputePass& texture(GpuTexture t) {
    b.textures[b.texture_count++] = t;
    return *this;
  }
  PostComputePass& rw(GpuBuffer x) {
    b.uav_buffers[b.uav_buffer_count++] = x;
    return *this;
  }
  PostComputePass& read(GpuBuffer x) {
    b.srv_buffers[b.srv_buffer_count++] = x;
    return *this;
  }
  void apply(GpuComputePipeline p, const void* block, u32 size) {
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, block, size);
  }
};
// A storage texture: 2D, or a 2D array of `layers` slices when there are two or more.
GpuTexture post_storage_texture(u32 format, u32 w, u32 h, u32 mips, u32 layers);
// Returns a feature's record to the allocator it came from.
void post_feature_free(Allocator* a, void* record);
// One full-screen triangle into a target (its contents kept) with one or two input textures (t1
// may be empty) and a uniform block in slot 0.
void post_fullscreen_pass(GpuRenderTarget target, GpuPipeline pipeline, const void* block, u32 block_size,
                          GpuTexture t0, GpuTexture t1);

// The final pass's second block: bloom (tint times intensity, on), god rays (on) and lens flare
// (intensity), with their three textures (black when an effect drew nothing).
struct FinalEffectsBlock {
  f32 bloom[4];
  f32 god_rays[4];
  f32 lens_flare[4];
};
static_assert(sizeof(FinalEffectsBlock) == 48, "the final effects block is 48 bytes");
void renderer_final_effect_inputs(RendererState* r, FinalEffectsBlock* block, GpuTexture textures[3]);

// ---- god rays -----------------------------------------------------------------------------------
struct GodRays {
  u32 width, height;
  u32 divisor, sample_divisor;
  GpuRenderTarget a, b, sun;
  GpuPipeline mask, mask_r32f, blur, sun_pass, sun_r32f;  // in the order handed to the renderer
  GodRaysParams params;
  u32 feature_id;
  Allocator* allocator;
  u32 disabled;  // at LOW quality
};

// The 64-byte block of the god rays programs.
struct GodRaysGpuParams {
  f32 sun_uv[2];
  f32 aspect;
  f32 step_scale;
  f32 density;
  f32 decay;
  f32 samples;
  f32 intensity;
  f32 sky_depth;
  f32 falloff_radius;
  f32 luma_min, luma_max;
  f32 clamp_max;
  f32 second_pass;
  f32 zero[2];
};
static_assert(sizeof(GodRaysGpuParams) == 64, "the god rays block is 64 bytes");

GodRaysParams god_rays_default_params();
void god_rays_init(GodRays* g, u32 width, u32 height);
void god_rays_set_scale(GodRays* g, u32 divisor, u32 sample_divisor);
void god_rays_resize(GodRays* g, u32 width, u32 height);
// The sun's screen visibility from its clip position; 0 behind the camera.
f32 god_rays_visibility(const f32 clip[4]);
// Radial samples after the quality divisor, never fewer than 8 once divided.
u32 god_rays_sample_count(const GodRays* g);
GpuTexture god_rays_result_texture(const GodRays* g);
// The four passes; false (nothing drawn) at the first failing check.
b32 god_rays_record(GodRays* g, RendererState* r, const f32 sun_direction[3], GpuTexture color, GpuTexture depth,
                    b32 depth_is_r32f);
void god_rays_destroy(GodRays* g);

// ---- lens flare ---------------------------------------------------------------------------------
#define LENS_FLARE_MAX_SOURCES 8u

struct LensFlare {
  u32 width, height;
  u32 divisor;
  u32 samples;  // occlusion taps by quality
  GpuRenderTarget target;
  GpuBuffer state;  // eight 48-byte records, one per source slot
  GpuComputePipeline occlusion, occlusion_r32f;
  GpuPipeline flare;
  u32 previous_visible;
  u32 previous_frame;
  u32 history_valid;
  LensFlareParams params;
  u32 feature_id;
  Allocator* allocator;
  GpuComputePipeline required[2];
};

// One flare source: a direction (w 0) or a point, and its linear colour with the intensity applied.
struct LensFlareSource {
  f32 direction[3];
  f32 w;
  f32 color[3];
};

// The sources the projection kept this frame.
struct LensFlareProjection {
  u32 count;
  u32 visible_mask;
  f32 position[LENS_FLARE_MAX_SOURCES][4];  // x, y in normalised device coordinates, 0, 0
  f32 color[LENS_FLARE_MAX_SOURCES][4];     // colour times screen visibility, 0
};

void lens_flare_validate_params(LensFlareParams* out, const LensFlareParams* in);
void lens_flare_init(LensFlare* lf, u32 width, u32 height);
void lens_flare_set_scale(LensFlare* lf, u32 divisor, u32 samples);
void lens_flare_resize(LensFlare* lf, u32 width, u32 height);
void lens_flare_project_sources(const LensFlare* lf, const f32 view_proj[16], f32 aspect,
                                const LensFlareSource* sources, u32 n, LensFlareProjection* out);
// The sources whose occlusion history starts over this frame.
u32 lens_flare_reset_mask(const LensFlare* lf, u64 frame, u32 visible_mask);
void lens_flare_occlusion_params(const LensFlare* lf, const LensFlareProjection* proj, u64 frame, b32 gbuffer,
                                 u32 reset_mask, f32 aspect, u8 out[176]);
void lens_flare_flare_params(const LensFlare* lf, const LensFlareProjection* proj, f32 aspect, u8 out[2192]);
b32 lens_flare_record(LensFlare* lf, RendererState* r, const LensFlareSource* sources, u32 n, GpuTexture depth,
                      b32 depth_is_r32f, u64 frame);
void lens_flare_destroy(LensFlare* lf);
// How much of the sun's light in direction d (towards the sun) comes through height fog seen from
// `view_height`: e^-(optical depth) over the fog's distance range, never below 1 - max opacity.
f32 lens_flare_fog_transmittance(const HeightFogParams* p, f32 view_height, const f32 d[3]);

// ---- depth of field -----------------------------------------------------------------------------
// The state of the qn_dof feature: the chain's sizes, its textures and buffers (made for the
// resolve size) and its fifteen compute programs.
struct DepthOfField {
  u32 width, height;
  u32 half_width, half_height;
  u32 tile_columns, tile_rows;
  u32 color_mip_count;
  u32 quarter_width, quarter_height;
  u32 layers;  // 0 mono, else the stereo view count
  GpuTexture coc, coc_minmax_half, coc_minmax_quarter, color_mips;
  GpuTexture tiles, tiles_dilate_x, tiles_dilated, tiles_span_x, tiles_span, tiles_dist_x, tiles_dist;
  GpuBuffer list_rows, list_info, tile_list;
  GpuTexture near_layer, far_layer, near_filtered, far_filtered;
  GpuTexture output;
  GpuComputePipeline dof_coc, dof_coc_r32f, dof_downsample, dof_downsample_mip, dof_tiles, dof_dilate,
      dof_dilate_gather, dof_blur, dof_postfilter, dof_combine, dof_tile_distance, dof_list_count, dof_list_prefix,
      dof_list_scatter, dof_copy;
  u32 feature_id;
  Allocator* allocator;
  RendererState* renderer;
  u32 default_quality;  // DofQuality; 0 until the first quality call
  u32 logged_mode;      // the DofMode the log last named
};

// The 160-byte constants of one view that every per-pixel DOF program reads.
struct DofConstants {
  f32 width, height;
  f32 half_width, half_height;
  f32 inv_width, inv_height, inv_half_width, inv_half_height;
  f32 tiles_x, tiles_y, inv_tiles_x, inv_tiles_y;
  f32 coc_a, coc_b;
  f32 max_coc;
  f32 mode;
  f32 range_start, range_end, range_max;
  f32 zero0;
  f32 proj14, proj10;
  f32 render_ratio[2];
  f32 blades;
  f32 curvature;
  f32 rotation;
  f32 blade_cos;
  f32 taps;
  f32 debug_view;
  f32 color_mips;
  f32 max_coc_again;
  f32 depth_params[2];
  u32 zero1[2];
  f32 view_index;
  u32 zero2[3];
};
static_assert(sizeof(DofConstants) == 160, "the DOF constants are 160 bytes");

// The chain's sizes for a resolve size (0 counts as 1); makes nothing.
void post_dof_sizes(DepthOfField* d, u32 width, u32 height);
b32 post_dof_init(DepthOfField* d, u32 width, u32 height, u32 layers);
// Makes the fifteen programs (the layered twins with stereo layers); the feature does it when it
// first records.
void post_dof_make_pipelines(DepthOfField* d);
void post_dof_make_targets(DepthOfField* d, u32 width, u32 height);
void post_dof_resize(DepthOfField* d, u32 width, u32 height);
void post_dof_destroy(DepthOfField* d);
GpuComputePipeline post_dof_make_layered_pipeline(const GpuComputePipelineDesc* desc, b32 layered);
// `quality` is the DofQuality in effect (DEFAULT already replaced by the feature's default).
void post_dof_fill_constants(const DepthOfField* d, const PostProcessingParams* p, u32 quality, const f32 proj[16],
                             const f32 depth_params[3], u32 render_width, u32 render_height, DofConstants* out);
// The dilation radius r, the distance cap D and the debug flag of the small blocks.
void post_dof_tile_radii(const DepthOfField* d, const DofConstants* c, u32* r, u32* cap, u32* debug);
// One view's chain from the colour and the depth source; false when a program is not ready.
b32 post_dof_record(DepthOfField* d, const DofConstants* c, GpuTexture color, GpuTexture depth, b32 depth_is_r32f);

// ---- ground-truth ambient occlusion ---------------------------------------------------------------
// The state of the qn_gtao feature: sizes, settings, the textures of its rate and the eight
// compute programs. Below full rate the depth is split 2 x 2 into four quarter images side by side
// (each holds every second AO pixel of a row and of a column), traced and blurred there and put
// back together at the end.
struct Gtao {
  u32 ao_width, ao_height;
  u32 render_width, render_height;
  u32 rate;
  u32 layers;  // 0 below 2
  u32 half_width, half_height;
  u32 padded_width, padded_height;
  GtaoDesc desc;
  u32 enabled;
  f32 intensity;
  f32 direct_strength;
  f32 radius, thickness, final_power;
  u32 debug_view;
  u32 slices, steps;
  u32 quality;
  GpuTexture depth_mip, edges, ao_ping, ao_pong;
  GpuTexture depth_deint, ao_deint_ping, ao_deint_pong, edges_deint;
  GpuTexture ao_full, ao_half;
  u32 upsample;
  u32 ping_pong;  // which AO texture holds the last filter result
  GpuComputePipeline prefilter_depth, main, denoise, prepare_deint, main_deint, blur_deint, interleave, upscale5;
  u32 feature_id;
  Allocator* allocator;
};

// The 272-byte constants of one view.
struct GtaoConstants {
  f32 view[16];
  f32 ao_size[2];
  f32 inv_ao_size[2];
  f32 render_size[2];
  f32 rate;
  f32 four;
  f32 proj14, proj10;
  f32 inv_proj[2];
  f32 ndc_to_view_mul[2];
  f32 ndc_to_view_add[2];
  f32 ndc_to_view_mul_pixel[2];
  f32 effect_radius;
  f32 falloff_range;
  f32 final_power;
  f32 sample_power;
  f32 mip_offset;
  f32 thickness;
  f32 denoise_blur;
  u32 noise_index;
  u32 slices, steps;
  u32 debug_view;
  u32 zero0;
  f32 half_size[2];
  f32 inv_half_size[2];
  f32 padded_size[2];
  f32 inv_deint_size[2];
  f32 ao_size_again[2];
  f32 inv_ao_size_again[2];
  f32 sky_fraction, edge_sharpness, min_depth, depth_tolerance;
  f32 depth_params[3];
  u32 view_index;
  u32 zero1[2];
};
static_assert(sizeof(GtaoConstants) == 272, "the GTAO constants are 272 bytes");

// What lit materials read of the AO ("_QnAoInput").
struct GtaoAoInput {
  i32 texture_index;  // -1: no AO this frame
  f32 intensity;
  f32 direct_strength;
  u32 consumer_upsample;  // 0 none, 1 inline, 2 bilinear
  f32 proj14, proj10;
  f32 depth_params[2];
  u32 ao_width, ao_height, rate;
  u32 zero;
};
static_assert(sizeof(GtaoAoInput) == 48, "the AO input block is 48 bytes");

// Slices and steps of a GtaoQuality value.
void gtao_quality_counts(u32 quality, u32* slices, u32* steps);
// The desc with its defaults applied (slices and steps from its quality where 0).
GtaoDesc gtao_desc_defaults(const GtaoDesc* desc);
u32 gtao_check_rate(u32 rate);
// The sizes for the current rate and render size; makes nothing.
void gtao_compute_sizes(Gtao* g);
void gtao_init(Gtao* g, const GtaoDesc* desc, u32 render_width, u32 render_height);
void gtao_set_rate(Gtao* g, u32 rate);
void gtao_set_upsample(Gtao* g, u32 mode);
void gtao_resize(Gtao* g, u32 render_width, u32 render_height);
void gtao_destroy(Gtao* g);
GpuTexture gtao_result_texture(const Gtao* g);
b32 gtao_needs_consumer_upsample(const Gtao* g);
void gtao_fill_constants(const Gtao* g, const Camera* camera, const f32 depth_params[3], u64 frame, u32 view_index,
                         GtaoConstants* out);
// One view's passes; false when a program is not ready or an input is missing.
b32 gtao_record_view(Gtao* g, const GtaoConstants* c, GpuTexture depth, GpuTexture normals);

// ---- screen-space reflections -------------------------------------------------------------------
// The state of the qn_ssr feature. Reflection rays are traced against a half-resolution depth
// (with a nearest-depth pyramid in high-quality mode) and look their hits up in the previous
// frame's colour; the result is resolved to the render size, and in high-quality mode filtered
// into a mip chain that rougher surfaces read blurrier.
#define SSR_PIPELINE_COUNT 6u

struct Ssr {
  SsrParams params;
  u32 width, height;  // render size; 0 while no textures exist
  u32 half_width, half_height;
  u32 depth_mips;  // 1 in basic mode
  u32 chain_mips;  // 1 in basic mode
  u32 mode;        // 1 high quality, 0 basic
  GpuTexture half_depth, half_normals, hit_color, hit_data, chain, output;
  GpuRenderTarget last_frame;
  f32 prev_view_proj[16];
  i32 prev_origin[3];
  f32 prev_exposure;
  u32 history_valid;
  GpuComputePipeline downsample, hiz, trace, resolve, filter, composite;
  u32 feature_id;
  Allocator* allocator;
  u32 high_quality_request;
  GpuComputePipeline required[SSR_PIPELINE_COUNT];
  u32 required_count;
  u32 enabled;
};

// The 320-byte block of the trace program.
struct SsrTraceParams {
  f32 proj[16];
  f32 inv_proj[16];
  f32 view[16];
  f32 reprojection[16];
  u32 half_width, half_height;
  u32 depth_mips;
  u32 high_quality;
  u32 steps;
  f32 depth_tolerance;
  f32 fade_in;
  f32 fade_out;
  f32 exposure_ratio;
  f32 max_distance;
  u32 history_valid;
  u32 refine_steps;  // always 4: bisections of a found hit
  u32 zero0;
  f32 roughness_cutoff;
  u32 zero1[2];
};
static_assert(sizeof(SsrTraceParams) == 320, "the SSR trace block is 320 bytes");

// What lit materials read of the reflections ("_QnReflectionInput").
struct SsrReflectionInput {
  u32 available;
  i32 texture_index;
  u32 zero0[2];
  f32 inv_width, inv_height;
  f32 roughness_cutoff;
  u32 zero1;
};
static_assert(sizeof(SsrReflectionInput) == 32, "the reflection input block is 32 bytes");

SsrParams ssr_default_params();
// Steps of the trace: `max_steps` in high-quality mode, half of it (at least 1) in basic mode.
u32 ssr_step_count(const SsrParams* p, u32 mode);
// Half size, depth pyramid and chain mip counts for a render size and mode; makes nothing.
void ssr_compute_sizes(Ssr* s, u32 width, u32 height, u32 mode);
// The chain levels the composite can read (it blurs a rough surface at most five levels down), and
// so the levels the filter makes: the chain's, at most 6.
u32 ssr_read_chain_levels(const Ssr* s);
// Remakes textures and programs for a size and mode (nothing when both are unchanged).
void ssr_make_textures(Ssr* s, u32 width, u32 height, u32 mode);
void ssr_destroy_textures(Ssr* s);
void ssr_destroy(Ssr* s);
void ssr_forget_history(Ssr* s);
// The trace block of a view, with the history's reprojection.
void ssr_fill_trace_params(const Ssr* s, const RendererView* view, f32 exposure, SsrTraceParams* out);
// Copies the frame's colour as the next frame's history.
void ssr_save_history(Ssr* s, GpuTexture color, const RendererView* view, f32 exposure);
// One frame's passes; false when a program of the mode is not ready or an input is missing.
b32 ssr_record(Ssr* s, const RendererView* view, GpuTexture depth, GpuTexture normals, f32 exposure, f32 depth_param);
void ssr_make_input(const Ssr* s, RendererState* r, SsrReflectionInput* out);
Ssr* renderer_ssr_set_enabled(RendererState* r, u32 enabled);
