#version 450
#extension GL_GOOGLE_include_directive : require
// The standard material's fragment stage: Lambert diffuse from up to four directional lights
// plus the ambient term, in pre-exposed HDR units, times the material's "color" and the vertex
// colour.
#include "standard_light.glsl"
#include "standard_common.glsl"

// The material's words; "color" (linear RGBA) is the first four.
layout(std430, set = 2, binding = QN_MATERIAL_DATA_BINDING) readonly buffer _MaterialData { uint words[]; } qn_material;

layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec4 v_color;
layout(location = 2) in vec2 v_uv;
layout(location = 3) flat in uint v_material;
layout(location = 0) out vec4 out_color;

vec4 material_color() {
  uint m = v_material;
  return vec4(uintBitsToFloat(qn_material.words[m]), uintBitsToFloat(qn_material.words[m + 1u]),
              uintBitsToFloat(qn_material.words[m + 2u]), uintBitsToFloat(qn_material.words[m + 3u]));
}

void main() {
  vec3 n = normalize(v_normal);
  vec3 lit = scene.ambient * scene.ambient_intensity;
  for (uint i = 0u; i < scene.directional_count && i < 4u; i++) {
    QnDirectionalLight l = scene.directional[i];
    lit += l.color * l.intensity * max(dot(n, -normalize(l.direction)), 0.0);
  }
  vec4 albedo = material_color() * v_color;
  out_color = vec4(albedo.rgb * lit, albedo.a);
}
