#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// The standard skybox: the environment cube in the pixel's view direction times "tint" and
// "intensity", in pre-exposed HDR units. The material's words are "tint" (linear RGBA, words 0 to
// 3), "intensity" (word 4) and the cube's slot (word 5); the cube itself is bound by its name.
#include "standard_light.glsl"
#include "standard_common.glsl"

layout(std140, set = 1, binding = 1) uniform _DrawParams { uvec4 material; } qn_draw;
layout(std430, set = 2, binding = QN_MATERIAL_DATA_BINDING) readonly buffer _MaterialData { uint words[]; } qn_material;
layout(set = 2, binding = 96) uniform textureCube cubemap;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

layout(location = 0) in vec2 v_clip;
layout(location = 0) out vec4 out_color;

float material_word(uint i) { return uintBitsToFloat(qn_material.words[qn_draw.material.x + i]); }

void main() {
  vec4 p = scene.inv_view_proj_rot * vec4(v_clip, 1.0, 1.0);
  vec3 dir = normalize(p.xyz / p.w);
  vec3 tint = vec3(material_word(0u), material_word(1u), material_word(2u));
  vec3 sky = textureLod(samplerCube(cubemap, linear_clamp), dir, 0.0).rgb;
  out_color = vec4(sky * tint * material_word(4u) * scene.pre_exposure, 1.0);
}
