#version 450
// The standard lit program's fragment stage: Lambert diffuse from up to four directional lights
// (each travelling along its direction) plus the ambient term, in pre-exposed HDR units.
struct DirectionalLight {
  vec3 direction;
  uint word;
  vec3 color;
  float intensity;
};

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
  float jitter_x;
  float jitter_y;
  float jitter_depth;
  vec4 lod_origin;
  mat4 inv_view_proj_rot;
  mat4 volume_view_proj_rot;
  DirectionalLight directional[4];
  vec3 ambient;
  float ambient_intensity;
  uint directional_count;
} scene;

layout(push_constant) uniform DrawParams {
  mat4 model;
  vec4 albedo;
} draw;

layout(location = 0) in vec3 v_normal;
layout(location = 0) out vec4 out_color;

void main() {
  vec3 n = normalize(v_normal);
  vec3 lit = scene.ambient * scene.ambient_intensity;
  for (uint i = 0u; i < scene.directional_count && i < 4u; i++) {
    DirectionalLight l = scene.directional[i];
    lit += l.color * l.intensity * max(dot(n, -normalize(l.direction)), 0.0);
  }
  out_color = vec4(draw.albedo.rgb * lit, draw.albedo.a);
}
