#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// The physically based sky as a material: the sky-view table in the pixel's direction times the
// sun's illuminance, and the sun's disk seen through the transmittance table, in pre-exposed
// units, behind the marched clouds when the clouds feature marches them. Both tables are the
// material's two texture properties, bound by the names the atmosphere publishes them under; each
// view of a stereo pass reads its own scene record, so each eye sees the sky in its own direction.
#include "standard_light.glsl"
#include "standard_common.glsl"
#define ATMOSPHERE_BINDING 1
#define ATMOSPHERE_BLOCK _QnAtmosphere
#include "sky_atmosphere.glsl"
// The clouds block: only whether the clouds are marched (row 24 w) is read here.
layout(std140, set = 1, binding = 3) uniform _QnClouds { uvec4 rows[28]; } qn_clouds_block;
layout(set = 2, binding = 96) uniform texture2D qn_sky_view_lut;
layout(set = 2, binding = 97) uniform texture2D qn_sky_transmittance_lut;
layout(set = 2, binding = 98) uniform texture2D qn_clouds;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

layout(location = 0) in vec2 v_clip;
layout(location = 0) out vec4 out_color;

void main() {
  vec4 p = scene.inv_view_proj_rot * vec4(v_clip, 1.0, 1.0);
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
  // The marched clouds (pre-exposed light, transmittance) in front of the sky (mono
  // passes only: the clouds are marched for one view).
  vec4 clouds = vec4(0.0, 0.0, 0.0, 1.0);
#ifndef QN_MULTIVIEW
  ivec2 at = ivec2(gl_FragCoord.xy);
  if (qn_clouds_block.rows[24].w == 2u && all(lessThan(at, textureSize(sampler2D(qn_clouds, linear_clamp), 0))))
    clouds = texelFetch(sampler2D(qn_clouds, linear_clamp), at, 0);
#endif
  out_color = vec4(color * scene.pre_exposure * clouds.a + clouds.rgb, 1.0);
}
