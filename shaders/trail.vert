#version 450
// Ribbon trails: two triangles per segment between vertices i and i + 1 of a trail's share of
// the vertex buffer, at position - side and position + side. v runs from 0 on the - side to 1 on
// the + side; u is the vertex's own coordinate along the ribbon.
struct TrailVertex {
  vec3 position;
  float u;
  vec3 side;
  float zero;
  vec4 color;
};
layout(set = 1, binding = 0) uniform _Params { mat4 view_proj; } p;
layout(std430, set = 2, binding = 0) readonly buffer _TrailSamples { TrailVertex v[]; } samples;
layout(push_constant) uniform _Push {
  uint sample_base;
  uint blend;  // 0 alpha, 1 additive, 2 multiply
  uint z0;
  uint z1;
  vec4 tex_mul_add;
} pc;
layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_uv;
layout(location = 2) flat out uint v_blend;

void main() {
  const uint along[6] = uint[6](0u, 1u, 1u, 0u, 1u, 0u);
  const float across[6] = float[6](-1.0, -1.0, 1.0, -1.0, 1.0, 1.0);
  uint segment = uint(gl_VertexIndex) / 6u, corner = uint(gl_VertexIndex) % 6u;
  TrailVertex t = samples.v[pc.sample_base + segment + along[corner]];
  gl_Position = p.view_proj * vec4(t.position + t.side * across[corner], 1.0);
  v_color = t.color;
  v_uv = vec2(t.u, across[corner] * 0.5 + 0.5) * pc.tex_mul_add.xy + pc.tex_mul_add.zw;
  v_blend = pc.blend;
}
