#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_SHADOW_CASTER
#extension GL_ARB_shader_viewport_layer_array : require
#endif
// The standard material's vertex stage: the draw's record from the instance list, its vertex
// unpacked from the geometry pool (skinned by the palette and moved by its morph targets in the
// variants that ask for it), then the instance's packed transform and the frame's view-projection.
#include "standard_light.glsl"
#include "standard_common.glsl"
#ifdef QN_STANDARD_BLENDSHAPES
#define QN_BLENDSHAPES 1
#endif
#include "geometry_vertex.glsl"

// Sixteen words a draw: first index, vertex base, material offset, palette, box min and extent,
// UV min and extent (halves), morph table, morph weights, layout flags, transform offset.
layout(std430, set = 2, binding = QN_DRAW_DATA_BINDING) readonly buffer _DrawData { uint words[]; } qn_draws;
#ifdef QN_SHADOW_CASTER
// The shadow caster program: a cast is the draw's record times 16 plus its cascade, drawn into
// that cascade's viewport with its caster matrix.
layout(std430, set = 2, binding = QN_INSTANCE_INDICES_BINDING) readonly buffer _ShadowIndices { uint ids[]; } qn_casts;
layout(std140, set = 1, binding = 1) uniform _ShadowPassParams {
  mat4 caster[4];
  vec4 bias[4];
  uint static_pass;
  uint cascade_count;
} qn_shadow_pass;
#else
layout(std430, set = 2, binding = QN_INSTANCE_INDICES_BINDING) readonly buffer _InstanceIndices { uint ids[]; } qn_instances;
#endif
layout(std430, set = 2, binding = QN_TRANSFORMS_BINDING) readonly buffer _Transforms { uint words[]; } qn_transforms;
#ifdef QN_STANDARD_SKINNED
layout(std430, set = 2, binding = QN_BONE_PALETTE_BINDING) readonly buffer _BonePalette { vec4 rows[]; } qn_bones;
#endif

layout(location = 0) out vec3 v_normal;
layout(location = 1) out vec4 v_color;
layout(location = 2) out vec2 v_uv;
layout(location = 3) flat out uint v_material;
layout(location = 4) out vec3 v_world;

uint draw_word(uint draw, uint k) { return qn_draws.words[draw * 16u + k]; }

// Words of a vertex: four, then the optional streams the layout flags name.
uint vertex_stride(uint flags, bool skinned) {
  uint s = 4u;
  if ((flags & QN_LAYOUT_UV1) != 0u) s += 1u;
  if ((flags & QN_LAYOUT_COLORS_F16) != 0u) s += 2u;
  else if ((flags & QN_LAYOUT_COLORS) != 0u) s += 1u;
  if ((flags & QN_LAYOUT_AUX) != 0u) s += 1u;
  if ((flags & QN_LAYOUT_OUTLINE) != 0u) s += 1u;
  if (skinned) s += (flags & QN_LAYOUT_JOINTS16) != 0u ? 3u : 2u;
  return s;
}

vec3 rotate(vec4 q, vec3 v) { return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v); }

void main() {
#ifdef QN_SHADOW_CASTER
  uint caster = qn_casts.ids[gl_InstanceIndex];
  uint draw = caster >> 4;
  uint cascade = caster & 3u;
#else
  uint draw = qn_instances.ids[gl_InstanceIndex];
#endif
#ifdef QN_STANDARD_SKINNED
  const bool skinned = true;
#else
  const bool skinned = false;
#endif
  uint flags = draw_word(draw, 14u);
  QnSubmeshLayout l;
  l.first = draw_word(draw, 1u);
  l.flags = flags & 0x3Fu;
  l.skinned = skinned;
  l.stride = vertex_stride(l.flags, skinned);
  l.pos_min = vec3(uintBitsToFloat(draw_word(draw, 4u)), uintBitsToFloat(draw_word(draw, 5u)), uintBitsToFloat(draw_word(draw, 6u)));
  l.pos_extent = vec3(uintBitsToFloat(draw_word(draw, 7u)), uintBitsToFloat(draw_word(draw, 8u)), uintBitsToFloat(draw_word(draw, 9u)));
  l.uv_min = unpackHalf2x16(draw_word(draw, 10u));
  l.uv_extent = unpackHalf2x16(draw_word(draw, 11u));
  QnVertex v = qn_unpack_vertex(l, uint(gl_VertexIndex));
  vec3 p = v.position;
  vec3 n = v.normal;
#ifdef QN_STANDARD_BLENDSHAPES
  p += qn_blendshape_delta(draw_word(draw, 12u), uint(gl_VertexIndex), scene.bs_weights_cur_base + draw_word(draw, 13u));
#endif
#ifdef QN_STANDARD_SKINNED
  int palette = int(draw_word(draw, 3u));
  uint base = scene.bone_cur_base + uint(max(palette, 0));
  vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0);
  for (uint k = 0u; k < 4u; k++) {
    uint bone = palette < 0 ? 0u : base + v.joints[k];
    float w = palette < 0 ? (k == 0u ? 1.0 : 0.0) : v.weights[k];
    r0 += w * qn_bones.rows[bone * 3u];
    r1 += w * qn_bones.rows[bone * 3u + 1u];
    r2 += w * qn_bones.rows[bone * 3u + 2u];
  }
  p = vec3(dot(r0, vec4(p, 1.0)), dot(r1, vec4(p, 1.0)), dot(r2, vec4(p, 1.0)));
  n = vec3(dot(r0.xyz, n), dot(r1.xyz, n), dot(r2.xyz, n));
#endif
  // The packed transform: position, rotation x, y, z as 16-bit normalised (w rebuilt, never
  // negative), scale as halves.
  uint t = draw_word(draw, 15u);
  vec3 position = vec3(uintBitsToFloat(qn_transforms.words[t]), uintBitsToFloat(qn_transforms.words[t + 1u]),
                       uintBitsToFloat(qn_transforms.words[t + 2u]));
  uint w3 = qn_transforms.words[t + 3u], w4 = qn_transforms.words[t + 4u], w5 = qn_transforms.words[t + 5u];
  vec3 qv = vec3(qn_snorm16(w3), qn_snorm16(w3 >> 16), qn_snorm16(w4 >> 16));
  vec4 q = vec4(qv, sqrt(max(1.0 - dot(qv, qv), 0.0)));
  vec3 scale = vec3(unpackHalf2x16(w4).x, unpackHalf2x16(w5));
  vec3 world = position + rotate(q, p * scale);
  v_normal = rotate(q, n / scale);
  v_color = v.color;
  v_uv = v.uv0;
  v_material = draw_word(draw, 2u);
  v_world = world;
#ifdef QN_SHADOW_CASTER
  gl_Position = qn_shadow_pass.caster[cascade] * vec4(world, 1.0);
  gl_ViewportIndex = int(cascade);
#else
  gl_Position = scene.view_proj * vec4(world, 1.0);
#endif
}
