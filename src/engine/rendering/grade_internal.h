// The grade and the final draw's blocks (renderer_grade.cpp): the grade inputs taken from the
// post-processing settings, the grade bake's uniform block and the final pass's, in GPU layout.
#pragma once

#include "engine/rendering/renderer_settings.h"
#include "base/base.h"

// The grade inputs taken from PostProcessingParams.
struct GradeParams {
  f32 exposure;
  u32 tonemap_mode;
  b32 aces;
  f32 contrast, saturation, hue_shift;
  f32 color_filter[3];
  f32 white_balance_temperature, white_balance_tint;
  f32 split_shadows[3], split_highlights[3];
  f32 split_balance;
  f32 mixer_red[3], mixer_green[3], mixer_blue[3];
  f32 display_saturation;
  f32 display_shadow_tint[3];
  f32 display_shadow_range;
  f32 display_highlight_tint[3];
  f32 display_highlight_start, display_s_curve;
  f32 display_gain[3], display_lift[3], display_midtone_tint[3];
};

// The 224-byte uniform block of the grade bake (GPU format).
struct GradeLutParams {
  f32 wb_gains[3];
  f32 contrast;
  f32 color_filter[3];
  f32 saturation;
  f32 hue_shift;
  f32 exposure;
  u32 tonemap_mode;
  u32 aces;
  f32 split_shadows[3];
  f32 split_balance;
  f32 split_highlights[3];
  u32 split_on;
  f32 mixer_red[3];
  u32 mixer_on;
  f32 mixer_green[3];
  f32 display_saturation;
  f32 mixer_blue[3];
  f32 display_s_curve;
  f32 display_shadow_tint[3];
  f32 display_shadow_range;
  f32 display_highlight_tint[3];
  f32 display_highlight_start;
  u32 display_on;
  u32 _z0[3];
  f32 display_gain[3];
  u32 _z1;
  f32 display_lift[3];
  u32 _z2;
  f32 display_midtone_tint[3];
  u32 _z3;
};
static_assert(sizeof(GradeLutParams) == 224, "the grade block is 224 bytes");

// The 240-byte uniform block of the final draw (GPU format).
struct FinalParams {
  u32 scene_color_idx;
  u32 grade_lut_idx;
  u32 depth_idx;
  u32 velocity_idx;
  u32 material_offset;
  u32 draw_mode;
  f32 sharpening;
  f32 post_exposure;
  u32 output_width, output_height;
  u32 plain;
  f32 brightness;
  f32 vignette_color[3];
  f32 vignette_intensity;
  f32 vignette_center[2];
  f32 vignette_aspect;
  f32 vignette_smoothness;
  f32 gamma;
  f32 chromatic_aberration;
  u32 scene_texel;  // the scene colour has the output's size: the program reads its texels directly
  u32 canvas_idx;
  f32 flash_color[3];
  f32 flash;
  f32 edge_tint_color[3];
  f32 edge_tint_amount;
  f32 desaturate_tint[3];
  f32 desaturate;
  f32 edge_tint_pulse, edge_tint_pulse_rate, edge_tint_inner, edge_tint_outer;
  f32 vignette_inner;
  f32 vignette_outer;
  f32 canvas_strength;
  f32 canvas_inv_tile;
  f32 fade;
  f32 grain;
  f32 time;
  u32 tile_samples;
  f32 edge_tint2_color[3];
  f32 edge_tint2_amount;
  f32 edge_tint2_pulse, edge_tint2_pulse_rate, edge_tint2_inner, edge_tint2_outer;
  f32 dither;
  f32 speed_blur;
  u32 debug_nan;
  u32 _z1;
};
static_assert(sizeof(FinalParams) == 240, "the final block is 240 bytes");

void renderer_white_balance_gains(f32 temperature, f32 tint, f32 out[3]);
void grade_params_from_post(const PostProcessingParams* p, GradeParams* out);
void grade_lut_params_build(const GradeParams* g, GradeLutParams* out);
