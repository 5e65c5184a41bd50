#version 450
// The background of a probe face: the environment cube seen through each pixel, scaled by the
// intensity and the exposure. The face's view has no translation, so a pixel's direction is its
// point on any depth plane through the inverse view-projection.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(set = 1, binding = 0) uniform _Params {
  mat4 inverse_view_proj;
  float intensity;
  float pad0, pad1, pad2;
} p;
layout(set = 2, binding = 96) uniform textureCube environment;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  // v_uv runs down the target, clip y up it.
  vec4 point = p.inverse_view_proj * vec4(v_uv.x * 2.0 - 1.0, 1.0 - v_uv.y * 2.0, 0.5, 1.0);
  vec3 dir = normalize(point.xyz / point.w);
  out_color = vec4(textureLod(samplerCube(environment, linear_clamp), dir, 0.0).rgb * p.intensity, 1.0);
}
