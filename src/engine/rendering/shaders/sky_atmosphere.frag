#version 450
#extension GL_GOOGLE_include_directive : require
// The physically based sky: the sky-view table in the pixel's direction times the sun's
// illuminance, and the sun's disk seen through the transmittance table, in pre-exposed units,
// behind the marched clouds when there are any.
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
#define ATMOSPHERE_BINDING 1
#include "sky_atmosphere.glsl"
layout(set = 2, binding = 96) uniform texture2D qn_sky_view_lut;
layout(set = 2, binding = 97) uniform texture2D qn_sky_transmittance_lut;
layout(set = 2, binding = 98) uniform texture2D qn_clouds;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  vec4 p = scene.inv_view_proj_rot * vec4(clip_xy, 1.0, 1.0);
  vec3 dir = normalize(p.xyz / p.w);
  float r = length(atm.camera_position);
  vec3 sun = atm.sun_direction;
  // Azimuth from the sun, measured in the horizontal plane.
  vec2 hd = dir.xz, hs = sun.xz;
  float ld = length(hd), ls = length(hs);
  float azimuth = (ld > 1e-5 && ls > 1e-5) ? acos(clamp(dot(hd, hs) / (ld * ls), -1.0, 1.0)) : 0.0;
  float elevation = asin(clamp(dir.y, -1.0, 1.0));
  vec3 sky = textureLod(sampler2D(qn_sky_view_lut, linear_clamp), sky_view_uv(azimuth, elevation, r), 0.0).rgb;
  vec3 color = sky * atm.sun_illuminance;
  vec3 o = vec3(0.0, r, 0.0);
  if (dot(dir, sun) > cos(atm.sun_angular_radius) && sphere_hit(o, dir, atm.bottom_radius) < 0.0) {
    vec3 t = textureLod(sampler2D(qn_sky_transmittance_lut, linear_clamp), transmittance_uv(r, dir.y), 0.0).rgb;
    color += t * atm.sun_illuminance * atm.sun_disk_inv_solid_angle;
  }
  // The clouds (pre-exposed light, transmittance) in front of the sky; the default black texture
  // lets the whole sky through.
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec4 clouds = all(lessThan(at, textureSize(sampler2D(qn_clouds, linear_clamp), 0)))
                    ? texelFetch(sampler2D(qn_clouds, linear_clamp), at, 0)
                    : vec4(0.0, 0.0, 0.0, 1.0);
  out_color = vec4(color * scene.pre_exposure * clouds.a + clouds.rgb, 1.0);
}
