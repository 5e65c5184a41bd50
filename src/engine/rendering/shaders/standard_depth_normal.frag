#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The normals pre-pass of the standard material: the surface's world normal, bent by the
// material's "normal_map" as the lit pass bends it and mapped to [0, 1], and its "smoothness" into
// the structure target while the depth is primed. The vertex stage reads the smoothness; the pass
// binds each material's own "normal_map" as it binds the lit pass's.
// Its form for materials whose normal map is the renderer's flat default (QN_FLAT_NORMAL_MAP)
// writes what that map gives, the interpolated normal as it is, without binding or reading it;
// its faceted form (QN_FACETED) takes the first corner's normal, which every corner of the
// triangles it draws carries.
#include "standard_light.glsl"
#include "standard_common.glsl"
#ifndef QN_FLAT_NORMAL_MAP
#include "normal_mapping.glsl"
#include "material_texture.glsl"
#endif

#ifdef QN_FACETED
layout(location = 0) flat in vec4 v_normal_smoothness;
#else
layout(location = 0) in vec4 v_normal_smoothness;
#endif
#ifndef QN_FLAT_NORMAL_MAP
layout(location = 1) in vec2 v_uv;
layout(location = 2) in vec3 v_world;
#endif
layout(location = 0) out vec4 out_normal;
#ifndef QN_FLAT_NORMAL_MAP
layout(set = 2, binding = 106) uniform texture2D normal_map;
layout(set = 2, binding = 137) uniform sampler linear;
#endif

void main() {
#ifdef QN_FLAT_NORMAL_MAP
  vec3 n = normalize(v_normal_smoothness.xyz);
#else
  vec3 n = qn_material_normal(normal_map, linear, normalize(v_normal_smoothness.xyz), v_world, v_uv,
                              scene.texture_lod_bias);
#endif
  out_normal = vec4(n * 0.5 + 0.5, v_normal_smoothness.w);
}
