#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// Ribbon trails, drawn as a material: two triangles per segment between vertices i and i + 1 of
// the trail's share of the vertex buffer ("sample_base", the material's word 4), at position -
// side and position + side. v runs from 0 on the - side to 1 on the + side; u is the vertex's own
// coordinate along the ribbon, scaled and offset by "tex_mul_add" and "tex_mul_add2".
#include "standard_light.glsl"
#include "standard_common.glsl"

struct TrailVertex {
  vec3 position;
  float u;
  vec3 side;
  float zero;
  vec4 color;
};
layout(std140, set = 1, binding = 1) uniform _DrawParams { uvec4 material; } qn_draw;
layout(std430, set = 2, binding = QN_MATERIAL_DATA_BINDING) readonly buffer _MaterialData { uint words[]; } qn_material;
layout(std430, set = 2, binding = 8) readonly buffer _TrailSamples { TrailVertex v[]; } samples;
layout(location = 0) out vec4 v_color;
layout(location = 1) out vec4 v_uv;  // xy the first layer's, zw the second's

uint material_uint(uint i) { return qn_material.words[qn_draw.material.x + i]; }
vec4 material_vec4(uint i) {
  return uintBitsToFloat(uvec4(material_uint(i), material_uint(i + 1u), material_uint(i + 2u), material_uint(i + 3u)));
}

void main() {
  const uint along[6] = uint[6](0u, 1u, 1u, 0u, 1u, 0u);
  const float across[6] = float[6](-1.0, -1.0, 1.0, -1.0, 1.0, 1.0);
  uint segment = uint(gl_VertexIndex) / 6u, corner = uint(gl_VertexIndex) % 6u;
  TrailVertex t = samples.v[material_uint(4u) + segment + along[corner]];
  gl_Position = scene.view_proj * vec4(t.position + t.side * across[corner], 1.0);
  v_color = t.color * material_vec4(0u);
  vec2 uv = vec2(t.u, across[corner] * 0.5 + 0.5);
  vec4 m1 = material_vec4(5u), m2 = material_vec4(9u);
  v_uv = vec4(uv * m1.xy + m1.zw, uv * m2.xy + m2.zw);
}
