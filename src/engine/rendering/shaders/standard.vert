#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
#if defined(QN_SHADOW_CASTER) && !defined(QN_SHADOW_ONE_VIEWPORT)
#extension GL_ARB_shader_viewport_layer_array : require
#endif
// The standard material's vertex stage: the draw's record from the instance list, its vertex
// unpacked from the geometry pool (skinned by the palette and moved by its morph targets in the
// variants that ask for it), then the instance's packed transform and the frame's view-projection.
#include "standard_light.glsl"
#include "standard_common.glsl"
// The depth pre-pass forms draw every material's geometry with one pipeline: they apply the
// draw's morph targets, and skin the vertices that carry joints (QN_SKIN_BY_DRAW), as the lit
// programs place them.
#if defined(QN_DEPTH_PREPASS)
#define QN_STANDARD_BLENDSHAPES 1
#define QN_SKIN_BY_DRAW 1
#endif
#ifdef QN_STANDARD_BLENDSHAPES
#define QN_BLENDSHAPES 1
#endif
#if defined(QN_STANDARD_SKINNED) || defined(QN_SKIN_BY_DRAW)
#define QN_SKINS 1
#endif
#include "geometry_vertex.glsl"

// Sixteen words a draw: first index, vertex base, material offset, palette, box min and extent,
// UV min and extent (halves), morph table, morph weights, layout flags, transform offset.
layout(std430, set = 2, binding = QN_DRAW_DATA_BINDING) readonly buffer _DrawData { uvec4 rows[]; } qn_draws;
#ifdef QN_SHADOW_CASTER
// The shadow caster program: a cast is the draw's record times 16 plus its cascade, drawn into
// that cascade's viewport with its caster matrix. The standard casters' form
// (QN_SHADOW_ONE_VIEWPORT) is drawn a cascade at a time with that cascade's viewport set.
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
layout(std430, set = 2, binding = QN_TRANSFORMS_BINDING) readonly buffer _Transforms { uvec4 rows[]; } qn_transforms;
#ifdef QN_SKINS
layout(std430, set = 2, binding = QN_BONE_PALETTE_BINDING) readonly buffer _BonePalette { vec4 rows[]; } qn_bones;
#endif

#if defined(QN_NORMALS_ONLY)
// The normals pre-pass's form writes only what its fragment stage reads: the world normal and the
// material's smoothness, read here once a vertex rather than once a pixel (the same value at every
// vertex of a draw, so interpolation keeps it), and what the normal map needs: the position and
// the uv. The form for materials whose normal map is the renderer's flat default
// (QN_FLAT_NORMAL_MAP) leaves those two out: the map leaves the normal as it is, and every output
// is set up once per triangle on a device whose vertex work runs on one thread. Its faceted form
// (QN_FACETED) passes the first corner's values flat, for ranges whose triangles carry the same
// normal at every corner: the other corners may then be any vertex at their position.
layout(std430, set = 2, binding = QN_MATERIAL_DATA_BINDING) readonly buffer _MaterialData { uint words[]; } qn_material;
#ifdef QN_FACETED
layout(location = 0) flat out vec4 v_normal_smoothness;
#else
layout(location = 0) out vec4 v_normal_smoothness;
#endif
#ifndef QN_FLAT_NORMAL_MAP
layout(location = 1) out vec2 v_uv;
layout(location = 2) out vec3 v_world;
#endif
#elif !defined(QN_DEPTH_ONLY)
// The depth-only form (the standard casters' and the depth pre-pass's) writes the position alone:
// it has no fragment stage to feed, and on a device whose vertex work runs on one thread every
// unused output is paid for on every vertex of every draw (and once per cascade a caster is
// drawn into).
layout(location = 0) out vec3 v_normal;
layout(location = 3) flat out uint v_material;
layout(location = 1) out vec4 v_color;
layout(location = 2) out vec2 v_uv;
layout(location = 4) out vec3 v_world;
#endif

uint draw_word(uint draw, uint k) { return qn_draws.rows[draw * 4u + (k >> 2)][k & 3u]; }

#include "standard_instance.glsl"
#ifdef QN_SKINS
#include "skinning.glsl"
#endif

void main() {
#ifdef QN_SHADOW_CASTER
  uint caster = qn_casts.ids[gl_InstanceIndex];
  uint draw = caster >> 4;
  uint cascade = caster & 3u;
#else
  uint draw = qn_instances.ids[gl_InstanceIndex];
#endif
#if defined(QN_STANDARD_SKINNED)
  const bool skinned = true;
#elif defined(QN_SKIN_BY_DRAW)
  const bool skinned = (draw_word(draw, 14u) & QN_DRAW_VERTEX_JOINTS) != 0u;
#else
  const bool skinned = false;
#endif
  QnSubmeshLayout l = qn_draw_layout(draw, skinned);
  QnVertex v = qn_unpack_vertex(l, uint(gl_VertexIndex));
  vec3 p = v.position;
  vec3 n = v.normal;
#ifdef QN_STANDARD_BLENDSHAPES
  p += qn_blendshape_delta(draw_word(draw, 12u), uint(gl_VertexIndex), scene.bs_weights_cur_base + draw_word(draw, 13u));
#endif
#ifdef QN_SKINS
  if (skinned) {
    QnSkin skin = qn_skin(scene.bone_cur_base, int(draw_word(draw, 3u)), v);
    p = qn_skin_point(skin, p);
    n = qn_skin_vector(skin, n);
  }
#endif
  QnTransform x = qn_read_transform(draw_word(draw, 15u));
  vec3 world = qn_transform_point(x, p);
#if defined(QN_NORMALS_ONLY)
  float smoothness = clamp(uintBitsToFloat(qn_material.words[draw_word(draw, 2u) + 5u]), 0.0, 1.0);
  v_normal_smoothness = vec4(rotate(x.rotation, n / x.scale), smoothness);
#ifndef QN_FLAT_NORMAL_MAP
  v_uv = v.uv0;
  v_world = world;
#endif
#elif !defined(QN_DEPTH_ONLY)
  v_normal = rotate(x.rotation, n / x.scale);
  v_material = draw_word(draw, 2u);
  v_color = v.color;
  v_uv = v.uv0;
  v_world = world;
#endif
#ifdef QN_SHADOW_CASTER
  gl_Position = qn_shadow_pass.caster[cascade] * vec4(world, 1.0);
#ifndef QN_SHADOW_ONE_VIEWPORT
  gl_ViewportIndex = int(cascade);
#endif
#else
  gl_Position = scene.view_proj * vec4(world, 1.0);
#endif
#ifdef QN_MULTIVIEW
  gl_Position = qn_view_clip(draw, gl_Position);
#endif
}
