#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
#extension GL_EXT_samplerless_texture_functions : require
// The standard material's fragment stage: Lambert diffuse from up to four directional lights
// (the shadow-casting one through the sun's cascaded shadow) and the clustered local lights,
// plus the ambient term, both darkened
// by the screen-space ambient occlusion, in pre-exposed HDR units, times the material's "color"
// and the vertex colour; smooth surfaces add the screen-space reflection their "roughness" allows,
// and the height fog's volume lies over the result.
#include "standard_light.glsl"
#include "standard_common.glsl"
#include "shadow_sample.glsl"
#include "ambient_occlusion.glsl"
#include "reflection.glsl"
#include "local_lights.glsl"
#include "height_fog_volume.glsl"

// The material's words; "color" (linear RGBA) is the first four, "roughness" the fifth.
layout(std430, set = 2, binding = QN_MATERIAL_DATA_BINDING) readonly buffer _MaterialData { uint words[]; } qn_material;

layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec4 v_color;
layout(location = 2) in vec2 v_uv;
layout(location = 3) flat in uint v_material;
layout(location = 4) in vec3 v_world;
layout(location = 0) out vec4 out_color;

vec4 material_color() {
  uint m = v_material;
  return vec4(uintBitsToFloat(qn_material.words[m]), uintBitsToFloat(qn_material.words[m + 1u]),
              uintBitsToFloat(qn_material.words[m + 2u]), uintBitsToFloat(qn_material.words[m + 3u]));
}

float material_roughness() { return uintBitsToFloat(qn_material.words[v_material + 4u]); }

void main() {
  vec3 n = normalize(v_normal);
  // Ambient occlusion darkens the ambient term by its intensity and the direct light by its
  // direct strength.
  float visibility = qn_ambient_visibility();
  float ambient_ao = mix(1.0, visibility, clamp(qn_lighting.ao_intensity, 0.0, 1.0));
  float direct_ao = mix(1.0, visibility, clamp(qn_lighting.ao_direct_strength, 0.0, 1.0));
  vec3 direct = vec3(0.0);
  for (uint i = 0u; i < scene.directional_count && i < 4u; i++) {
    QnDirectionalLight l = scene.directional[i];
    float n_dot_l = max(dot(n, -normalize(l.direction)), 0.0);
    // The shadow-casting light is marked in its word.
    vec3 shadow = l.word != 0u ? qn_sun_shadow(v_world, n, n_dot_l) : vec3(1.0);
    direct += l.color * l.intensity * n_dot_l * shadow;
  }
  direct += qn_local_lights(v_world, n);
  vec3 lit = scene.ambient * scene.ambient_intensity * ambient_ao + direct * direct_ao;
  vec4 albedo = material_color() * v_color;
  vec3 shaded = albedo.rgb * lit + qn_screen_reflection(material_roughness());
  out_color = vec4(qn_apply_fog(shaded, v_world), albedo.a);
}
