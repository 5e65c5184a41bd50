#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// The ribbon's colour ("tint" included) times its texture, the second layer blended in by
// "layer2_weight". With "depth_falloff" above 0 the ribbon fades where it nears the opaque scene
// behind it: its alpha goes linearly from 0 where it touches the scene to unchanged at
// "depth_falloff" (a view distance) in front of it; the scene depth is the frame's opaque depth
// copy, or the cleared value (nothing behind, no fade) on a frame without one. A multiplying
// trail ("multiply" 1) darkens what lies behind it by its colour as far as its alpha reaches (the
// blend multiplies the target by this output).
#include "standard_light.glsl"
#include "standard_common.glsl"
#include "depth_fade.glsl"
layout(std140, set = 1, binding = 1) uniform _DrawParams { uvec4 material; } qn_draw;
layout(std430, set = 2, binding = QN_MATERIAL_DATA_BINDING) readonly buffer _MaterialData { uint words[]; } qn_material;
layout(set = 2, binding = 96) uniform texture2D albedo;
layout(set = 2, binding = 97) uniform texture2D albedo2;
#ifdef QN_MULTIVIEW
layout(set = 2, binding = 98) uniform texture2DArray scene_depth;
#else
layout(set = 2, binding = 98) uniform texture2D scene_depth;
#endif
layout(set = 2, binding = 136) uniform sampler linear;
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec4 v_uv;
layout(location = 0) out vec4 out_color;

float material_float(uint i) { return uintBitsToFloat(qn_material.words[qn_draw.material.x + i]); }

void main() {
  vec4 c = v_color * texture(sampler2D(albedo, linear), v_uv.xy);
  float w = clamp(material_float(13u), 0.0, 1.0);
  if (w > 0.0) c *= mix(vec4(1.0), texture(sampler2D(albedo2, linear), v_uv.zw), w);
  float falloff = material_float(14u);
  if (falloff > 0.0) {
#ifdef QN_MULTIVIEW
    float behind = texelFetch(scene_depth, ivec3(gl_FragCoord.xy, gl_ViewIndex), 0).r;
#else
    float behind = texelFetch(scene_depth, ivec2(gl_FragCoord.xy), 0).r;
#endif
    c.a *= depth_fade(behind, gl_FragCoord.z, scene.near_plane, scene.far_plane, falloff);
  }
  out_color = material_float(15u) > 0.5 ? vec4(mix(vec3(1.0), c.rgb, clamp(c.a, 0.0, 1.0)), 1.0) : c;
}
