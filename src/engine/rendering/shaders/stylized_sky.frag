#version 450
#extension GL_GOOGLE_include_directive : require
// The stylized sky behind everything: the backdrop in the pixel's direction, the cloud layers
// read from the field where it covers their hit points (evaluated directly beyond it), times
// the sky's intensity in pre-exposed units.
layout(location = 0) in vec2 clip_xy;
layout(location = 0) out vec4 out_color;
layout(set = 1, binding = 0) uniform SceneParams {
  mat4 view_proj;
  mat4 view;
  mat4 view_proj_unjittered;
  mat4 prev_view_proj;
  vec3 camera_pos;
  float time;
  uint scene_color_idx;
  uint scene_depth_idx;
  uint xform_count;
  uint bone_cur_base;
  uint bone_prev_base;
  uint bs_weights_cur_base;
  uint bs_weights_prev_base;
  float texture_lod_bias;
  float pre_exposure;
  uint render_width;
  uint render_height;
  float near_plane;
  float far_plane;
  uint sample_count;
  uint view_flags;
  uint view_mode;
  float prev_time;
  uint pad0;
  uint pad1;
  uint pad2;
  vec4 lod_origin;
  mat4 inv_view_proj_rot;
} scene;
layout(set = 1, binding = 1) uniform QnStylizedSky {
  vec4 row[20];
} sty;
#define SKY_ROW(i) sty.row[i]
#include "stylized_sky.glsl"
layout(set = 2, binding = 96) uniform texture2D qn_sky_cloud_field;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

// The field's texel at a world point, or false outside both levels (or before it was made).
bool field_at(vec2 q, out vec4 v) {
  v = vec4(0.0);
  if (sty.row[18].w <= 0.0) return false;
  const float edge = 0.5 / 256.0;
  for (uint level = 0u; level < 2u; level++) {
    vec2 uv = (q - sty.row[17u + level].xy) * sty.row[17u + level].z;
    if (all(greaterThanEqual(uv, vec2(edge))) && all(lessThanEqual(uv, vec2(1.0 - edge)))) {
      v = textureLod(sampler2D(qn_sky_cloud_field, linear_clamp), vec2(uv.x, (uv.y + float(level)) * 0.5), 0.0);
      return true;
    }
  }
  return false;
}

void main() {
  vec4 p = scene.inv_view_proj_rot * vec4(clip_xy, 1.0, 1.0);
  vec3 d = normalize(p.xyz / p.w);
  vec3 camera = sty.row[15].xyz;
  vec2 q;
  vec4 f;
  vec2 low = vec2(0.0);
  float high = 0.0;
  bool has_low = sty.row[10].x > 0.0 && sky_layer_hit(camera, d, sty.row[10].z, q);
  if (has_low) low = field_at(q, f) ? f.xz : sky_low_density(q);
  bool has_high = sty.row[11].x > 0.0 && sky_layer_hit(camera, d, sty.row[11].y, q);
  if (has_high) high = field_at(q, f) ? f.y : sky_high_density(q);
  vec3 color = sky_compose(d, sky_backdrop(d), low, has_low, high, has_high);
  out_color = vec4(color * sty.row[15].w * scene.pre_exposure, 1.0);
}
