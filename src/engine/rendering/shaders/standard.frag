#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef QN_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
#extension GL_EXT_samplerless_texture_functions : require
// The standard material's fragment stage, physically based in the metallic workflow: the
// base colour ("color" times the "albedo" texture times the vertex colour) is split by "metallic"
// (times the ORM map's blue) into a diffuse colour and a head-on reflectance, the roughness is
// 1 - "smoothness" raised towards 1 by the ORM map's green, and every light answers with a
// diffuse term and a GGX specular lobe with Fresnel: up to four directional lights (the
// shadow-casting one through the sun's cascaded shadow), the clustered local lights, and the
// surroundings (the reflection probes around the point, then the physical sky and the environment
// cube, the flat ambient colour without either) whose mirrored light the screen-space reflection
// replaces where it covers it. Ambient occlusion (the screen-space one by the lighting block's
// strengths, the ORM map's red by "occlusion_strength") darkens the ambient and mirrored light.
// "normal_map" bends the shading normal, "emission_color" times "emission_intensity" times
// "emission_map" adds its own light, decals on the surface's layer lay their colour and ORM images
// over the surface's, faded by their fades, bend its normal by their normal images and add their
// emission, and the height fog's volume lies over the result, in pre-exposed HDR units. A
// fragment whose alpha is below 0.5 + "alpha_cutoff_offset" is cut (materials that are no cutout
// start with an offset that cuts nothing).
#include "standard_light.glsl"
#include "standard_common.glsl"
#include "shadow_sample.glsl"
#include "ambient_occlusion.glsl"
#include "reflection.glsl"
#include "local_lights.glsl"
#include "height_fog_volume.glsl"
#include "environment.glsl"
#include "normal_mapping.glsl"
#include "material_texture.glsl"
#include "decals.glsl"

// The material's words: "color" (linear RGBA) 0 to 3, "metallic" 4, "smoothness" 5,
// "emission_color" (linear RGB) 6 to 8, "emission_intensity" 9, the texture words of "albedo",
// "normal_map" and "orm_map" 10 to 12, "occlusion_strength" 13, "alpha_cutoff_offset" 14 and the
// "emission_map" word 15. The textures themselves are bound by their names; their formats decide
// how their texels read.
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

vec4 material_texture(texture2D t) { return qn_material_texture(t, linear, v_uv, scene.texture_lod_bias); }

// The decal layers the standard material's surfaces lie on: the first alone (no material names
// one of its own).
#define QN_STANDARD_DECAL_LAYERS 1u

vec3 mapped_normal(vec3 n) { return qn_material_normal(normal_map, linear, n, v_world, v_uv, scene.texture_lod_bias); }

void main() {
  vec4 base = material_color() * material_texture(albedo) * v_color;
  if (base.a < 0.5 + material_word(14u)) discard;
  vec3 n = mapped_normal(normalize(v_normal));
  vec3 v = normalize(scene.camera_pos - v_world);
  vec4 orm = material_texture(orm_map);
  // Ambient occlusion darkens the ambient term by its intensity and the direct light by its
  // direct strength.
  float visibility = qn_ambient_visibility();
  float ambient_ao = mix(1.0, visibility, clamp(qn_lighting.ao_intensity, 0.0, 1.0));
  float direct_ao = mix(1.0, visibility, clamp(qn_lighting.ao_direct_strength, 0.0, 1.0));
  float occlusion = mix(1.0, orm.r, clamp(material_word(13u), 0.0, 1.0));
  float roughness = mix(1.0 - clamp(material_word(5u), 0.0, 1.0), 1.0, orm.g);
  // Most materials give no light of their own: their emission map is not read. The gradients
  // are taken outside the branch, so the map reads the same level either way.
  vec3 glow = vec3(material_word(6u), material_word(7u), material_word(8u)) * material_word(9u);
  vec2 uv_dx = dFdx(v_uv) * exp2(scene.texture_lod_bias), uv_dy = dFdy(v_uv) * exp2(scene.texture_lod_bias);
  vec3 emission = vec3(0.0);
  if (any(notEqual(glow, vec3(0.0))))
    emission = glow * textureGrad(sampler2D(emission_map, linear), v_uv, uv_dx, uv_dy).rgb * scene.pre_exposure;
  float metallic = material_word(4u) * orm.b;
  qn_apply_decals(v_world, QN_STANDARD_DECAL_LAYERS, n, base.rgb, occlusion, roughness, metallic, emission);
  QnSurface surface = qn_surface(base.rgb, metallic, roughness);

  vec3 direct = vec3(0.0);
  for (uint i = 0u; i < scene.directional_count && i < 4u; i++) {
    QnDirectionalLight l = scene.directional[i];
    vec3 to_light = -normalize(l.direction);
    // A surface turned away from the light gets none of it, so its shadow is not looked up.
    float n_dot_l = dot(n, to_light);
    if (n_dot_l <= 0.0) continue;
    // The shadow-casting light is marked in its word.
    vec3 shadow = l.word != 0u ? qn_sun_shadow(v_world, n, n_dot_l) : vec3(1.0);
    direct += l.color * l.intensity * shadow * qn_surface_response(surface, n, v, to_light);
  }
  direct += qn_local_lights(v_world, n, v, surface);

  vec3 ambient, mirrored;
  qn_surroundings(v_world, n, v, surface.roughness, scene.ambient * scene.ambient_intensity, ambient, mirrored);
  float cover;
  vec3 reflected = qn_screen_reflection(1.0 - surface.roughness, cover);
  reflected += mirrored * (1.0 - cover) * ambient_ao * occlusion;
  reflected *= qn_surroundings_weight(surface, dot(n, v));
  vec3 shaded = surface.diffuse * ambient * ambient_ao * occlusion + direct * direct_ao + reflected + emission;
  out_color = vec4(qn_apply_fog(shaded, v_world), base.a);
}
