#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
#extension GL_EXT_samplerless_texture_functions : require
// The standard material's fragment stage: Lambert diffuse from up to four directional lights
// (the shadow-casting one through the sun's cascaded shadow) and the clustered local lights,
// plus the ambient term, both darkened
// by the screen-space ambient occlusion, in pre-exposed HDR units, times the material's "color",
// its "albedo" texture and the vertex colour; "normal_map" bends the shading normal, "orm_map"
// darkens the ambient term (red, by "occlusion_strength") and roughens (green), smooth surfaces
// add the screen-space reflection their roughness allows, "emission_color" times
// "emission_intensity" times "emission_map" adds its own light, and the height fog's volume lies
// over the result. The ambient term and the mirrored light come from the reflection probes around
// the point, then the physical sky and the environment cube (the flat ambient colour without
// either); the screen-space reflection takes precedence over the mirrored light where it covers
// it. Decals lay their colour over the surface's and add their emission.
#include "standard_light.glsl"
#include "standard_common.glsl"
#include "shadow_sample.glsl"
#include "ambient_occlusion.glsl"
#include "reflection.glsl"
#include "local_lights.glsl"
#include "height_fog_volume.glsl"
#include "environment.glsl"
#include "decals.glsl"

// The material's words: "color" (linear RGBA) 0 to 3, "roughness" 4, "emission_color" (linear
// RGB) 5 to 7, "emission_intensity" 8, "occlusion_strength" 9, then the four texture words. The
// textures themselves are bound by their names; their formats decide how their texels read.
layout(std430, set = 2, binding = QN_MATERIAL_DATA_BINDING) readonly buffer _MaterialData { uint words[]; } qn_material;
layout(set = 2, binding = 105) uniform texture2D albedo;
layout(set = 2, binding = 106) uniform texture2D normal_map;
layout(set = 2, binding = 107) uniform texture2D orm_map;
layout(set = 2, binding = 108) uniform texture2D emission_map;
layout(set = 2, binding = 137) uniform sampler linear;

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

float material_word(uint i) { return uintBitsToFloat(qn_material.words[v_material + i]); }

vec4 material_texture(texture2D t) { return texture(sampler2D(t, linear), v_uv, scene.texture_lod_bias); }

// The normal map holds the normal's x (red) and y (green) in the surface's texture frame, 128
// meaning 0, with z rebuilt; x leans towards growing u and y towards falling v (up the image).
// The frame comes from the screen derivatives of the position and the uv, so no tangents are
// needed; a surface without a uv gradient keeps its own normal.
vec3 mapped_normal(vec3 n) {
  vec2 xy = clamp((material_texture(normal_map).rg * 255.0 - 128.0) / 127.0, -1.0, 1.0);
  vec3 dp1 = dFdx(v_world), dp2 = dFdy(v_world);
  vec2 duv1 = dFdx(v_uv), duv2 = dFdy(v_uv);
  vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
  vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
  vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
  float scale = max(dot(t, t), dot(b, b));
  // Within half a step of 128 is flat, so the default texture leaves the normal exactly as it was.
  if (all(lessThan(abs(xy), vec2(0.5 / 127.0))) || !(scale > 1e-24)) return n;
  // The frame's vectors come scaled by the screen axes' handedness about the normal: undo its sign.
  float s = inversesqrt(scale) * (dot(n, cross(dp1, dp2)) < 0.0 ? -1.0 : 1.0);
  float z = sqrt(max(1.0 - dot(xy, xy), 0.0));
  return normalize(t * (s * xy.x) - b * (s * xy.y) + n * z);
}

void main() {
  vec3 n = mapped_normal(normalize(v_normal));
  vec4 orm = material_texture(orm_map);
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
  float occlusion = mix(1.0, orm.r, clamp(material_word(9u), 0.0, 1.0));
  vec4 base = material_color() * material_texture(albedo) * v_color;
  float roughness = mix(material_word(4u), 1.0, orm.g);
  vec3 emission = vec3(material_word(5u), material_word(6u), material_word(7u)) * material_word(8u) *
                  material_texture(emission_map).rgb * scene.pre_exposure;
  qn_apply_decals(v_world, base.rgb, emission);
  vec3 ambient, mirrored;
  qn_surroundings(v_world, n, normalize(scene.camera_pos - v_world), roughness,
                  scene.ambient * scene.ambient_intensity, ambient, mirrored);
  vec3 lit = ambient * ambient_ao * occlusion + direct * direct_ao;
  float cover;
  vec3 reflected = qn_screen_reflection(roughness, cover);
  reflected += mirrored * (1.0 - cover) * ambient_ao * occlusion;
  vec3 shaded = base.rgb * lit + reflected + emission;
  out_color = vec4(qn_apply_fog(shaded, v_world), base.a);
}
