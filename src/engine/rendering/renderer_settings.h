// The renderer's settings and quality types: the quality levels, post-processing and scene
// settings, directional lights, and the quality controller's records.
#pragma once

#include "engine/gpu/gpu.h"
#include "base/base.h"

struct ColorF32 {
  f32 r, g, b, a;
};

enum RendererQuality : u32 {
  RENDERER_QUALITY_LOW = 0,
  RENDERER_QUALITY_MEDIUM = 1,
  RENDERER_QUALITY_HIGH = 2,
  RENDERER_QUALITY_ULTRA = 3,
  RENDERER_QUALITY_NONE = 4,
};

// ---- settings types ----------------------------------------------------------------------
enum TonemapMode : u32 {
  TONEMAP_NONE = 0,
  TONEMAP_LINEAR = 1,
  TONEMAP_REINHARD = 2,
  TONEMAP_CINEON = 3,
  TONEMAP_ACES = 4,
  TONEMAP_AGX = 5,
  TONEMAP_NEUTRAL = 6,
  TONEMAP_GT = 7,
  TONEMAP_ACES_FITTED = 8,
};
enum VignetteMode : u32 { VIGNETTE_PRE_TONEMAP = 0, VIGNETTE_POST_TONEMAP = 1 };
enum DofMode : u32 { DOF_MODE_OFF = 0, DOF_MODE_PHYSICAL = 1, DOF_MODE_RANGE = 2 };
enum DofQuality : u32 { DOF_QUALITY_DEFAULT = 0, DOF_QUALITY_LOW = 1, DOF_QUALITY_MEDIUM = 2, DOF_QUALITY_HIGH = 3 };
enum ShadowFilterQuality : u32 {
  SHADOW_FILTER_DEFAULT = 0,
  SHADOW_FILTER_HARD = 1,
  SHADOW_FILTER_LOW = 2,
  SHADOW_FILTER_HIGH = 3,
};
#define RENDERER_LIGHTING_SHADOW 2u
#define RENDERER_LIGHTING_MAIN_LIGHT 4u

struct PostProcessingParams {
  f32 exposure, contrast, brightness, saturation, gamma;
  u32 tonemap_mode;
  f32 post_exposure, hue_shift;
  f32 color_filter[3];
  f32 white_balance_temperature, white_balance_tint;
  f32 vignette_color[3];
  f32 vignette_center[2];
  f32 vignette_intensity, vignette_smoothness;
  b32 vignette_rounded;
  f32 bloom_intensity, bloom_threshold, bloom_scatter, bloom_clamp;
  f32 bloom_tint[3];
  f32 split_shadows[3], split_highlights[3];
  f32 split_balance;
  f32 mixer_red[3], mixer_green[3], mixer_blue[3];
  f32 display_saturation;
  f32 display_shadow_tint[3];
  f32 display_shadow_range;
  f32 display_highlight_tint[3];
  f32 display_highlight_start, display_s_curve;
  f32 display_gain[3], display_lift[3], display_midtone_tint[3];
  u32 vignette_mode;
  f32 vignette_inner, vignette_outer, chromatic_aberration;
  GpuTexture canvas_texture;
  f32 canvas_strength, canvas_tile_px;
  f32 edge_tint_color[3];
  f32 edge_tint_amount, edge_tint_pulse, edge_tint_pulse_rate, edge_tint_inner, edge_tint_outer;
  f32 desaturate;
  f32 desaturate_tint[3];
  f32 flash;
  f32 flash_color[3];
  f32 fade, grain, dither, speed_blur;
  f32 edge_tint2_color[3];
  f32 edge_tint2_amount, edge_tint2_pulse, edge_tint2_pulse_rate, edge_tint2_inner, edge_tint2_outer;
  b32 debug_nan;
  u32 dof_mode;
  f32 dof_focus_distance, dof_focal_length, dof_aperture;
  u32 dof_blade_count;
  f32 dof_blade_curvature, dof_blade_rotation, dof_max_coc_pixels, dof_range_start, dof_range_end, dof_range_max_radius;
  u32 dof_quality;
  u32 dof_debug_view;
};

struct RendererDirectionalLight {
  f32 direction[3];
  f32 color[3];
  f32 intensity;
  b32 cast_shadows;
  f32 shadow_strength, shadow_bias, shadow_normal_bias, source_angle_deg;
};

struct RendererSceneSettings {
  ColorF32 ambient;
  f32 ambient_intensity;
  ColorF32 shadow_color;
  f32 max_shadow_distance;
  GpuTexture env_cubemap;
  f32 env_intensity;
  b32 env_specular_override;
  f32 env_specular_intensity;
  f32 skybox_intensity;
  u32 shadow_cascade_count;
  f32 shadow_cascade_splits[3];
  u32 shadow_filter;
  f32 shadow_fit_bounds[6];
  f32 shadow_fade_fraction;
};

// ---- quality controller ----
struct QualityController {
  i32 level;
  i32 ceiling;
  u32 phase;  // 0 calibrating, 1 probation, 2 watching
  f32 budget_ms;
  f32 cost_ratio[4];
  f64 last_change_ms;
  u32 frames_since_change;
  u32 skip_frames;
  f64 stable_since_ms;
  b32 active;
  u32 display_width, display_height;
  f32 spike_avg;
  u32 no_timer_frames;
  b32 no_timer;
  f32 gpu_samples[600];
  f32 cpu_samples[600];
  f32 sorted[600];
  u32 window_samples;
  f64 window_open_ms;
  f32 probe_median;
  u32 stepped_from;
  f32 step_median;
  b32 recheck_pending;
  f64 recheck_at_ms;
  u32 over_streak;
  f32 last_median;
  const char* reason;
  // On a software device the controller also owns the render scale, between a floor and the
  // scale the app or the player asked for: at LOW it moves the scale before it moves the level.
  b32 scale_owned;
  f32 scale;          // the render scale in use
  f32 scale_floor;    // 0.5, or the ceiling when that is lower
  f32 scale_ceiling;  // the scale the app asked for (renderer_set_render_scale)
  f32 scale_failed;   // the smallest scale a probation found over budget; 0 = none
  b32 scale_probe;    // the probation under way tries a larger scale, not a level
};

struct QualitySample {
  f64 now_ms;
  f32 frame_ms;
  f32 cpu_ms;
  f32 gpu_ms;
  b32 dynamic;
  b32 focused;
  b32 drawing;
  b32 pipelines_ready;
  u32 compiles_pending;
  u64 upload_bytes;
  u32 dispatches;
  b32 assets_busy;
  u32 display_width, display_height;
};

// What the engine shell supplies to the controller each frame (its frame statistics and context).
// The callback returns false while there is no engine context; without a callback, or without a
// context when the renderer is made, the controller stays off.
struct RendererQualityInputs {
  u32 graphics_mode;  // the context's graphics mode; nonzero turns the controller off
  f32 cpu_ms;
  f32 gpu_ms;
  b32 focused;
  b32 assets_busy;
  f32 frame_rate_cap;
  f32 display_refresh;
};
typedef b32 (*RendererQualityInputsFn)(void* user, RendererQualityInputs* out);
