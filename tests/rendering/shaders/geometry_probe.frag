#version 450
#extension GL_GOOGLE_include_directive : require
// Writes what the geometry include unpacks for vertex x of one submesh: row 0 the position,
// row 1 the normal, row 2 the position moved by the morph targets, row 3 the two UV sets.
#define QN_BLENDSHAPES 1
#include "geometry_vertex.glsl"

layout(push_constant) uniform Probe {
  uvec4 layout_words;  // first word, stride, layout flags, skinned
  vec4 pos_min;
  vec4 pos_extent;
  vec4 uv;             // uv_min, uv_extent
  uvec4 morph;         // vertex table, first weight, vertex count
} probe;

layout(location = 0) out vec4 out_value;

void main() {
  uint x = uint(gl_FragCoord.x), y = uint(gl_FragCoord.y);
  if (x >= probe.morph.z) {
    out_value = vec4(0.0);
    return;
  }
  QnSubmeshLayout l;
  l.first = probe.layout_words.x;
  l.stride = probe.layout_words.y;
  l.flags = probe.layout_words.z;
  l.skinned = probe.layout_words.w != 0u;
  l.pos_min = probe.pos_min.xyz;
  l.pos_extent = probe.pos_extent.xyz;
  l.uv_min = probe.uv.xy;
  l.uv_extent = probe.uv.zw;
  QnVertex v = qn_unpack_vertex(l, x);
  if (y == 0u) out_value = vec4(v.position, 1.0);
  else if (y == 1u) out_value = vec4(v.normal, 0.0);
  else if (y == 2u) out_value = vec4(v.position + qn_blendshape_delta(probe.morph.x, x, probe.morph.y), 1.0);
  else out_value = vec4(v.uv0, v.uv1);
}
