#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// The stylized sky as a material: the backdrop in the pixel's direction, the cloud layers read
// from the field where it covers their hit points (evaluated directly beyond it), times the sky's
// intensity in pre-exposed units. Each view of a stereo pass reads its own scene record.
#include "standard_light.glsl"
#include "standard_common.glsl"
layout(std140, set = 1, binding = 1) uniform _QnStylizedSky { vec4 row[20]; } sty;
#define SKY_ROW(i) sty.row[i]
#include "stylized_sky.glsl"
layout(set = 2, binding = 96) uniform texture2D qn_sky_cloud_field;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

layout(location = 0) in vec2 v_clip;
layout(location = 0) out vec4 out_color;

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
  vec4 p = scene.inv_view_proj_rot * vec4(v_clip, 1.0, 1.0);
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
