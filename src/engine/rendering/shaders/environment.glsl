// The light the lit programs take from their surroundings: the local reflection probes
// (`_QnProbes`, their octahedral atlas "qn_probes" and their harmonics "_QnProbeSh"), then the
// environment (the `_QnAmbientInput` section of `_QnLighting` and the prefiltered radiance cube
// the sky feature publishes as "qn_env": level 0 a mirror, each further level rougher, the last
// fully rough) for what the probes leave. Under the physical sky (the block's sun_scaled) the
// ambient part is the sky's harmonics ("_QnSkySh", for a sun of unit illuminance) times the sun's
// illuminance. The environment's intensities and the sun's illuminance carry the exposure; a
// probe's atlas and harmonics hold the light at the exposure it was captured at. Needs the scene
// block, the lighting block (shadow_sample.glsl) and the linear_clamp sampler
// (height_fog_volume.glsl).
#include "probe_oct.glsl"

layout(set = 2, binding = 99) uniform textureCube qn_env;
layout(set = 2, binding = 100) uniform texture2D qn_probes;
layout(std430, set = 2, binding = 10) readonly buffer _QnProbeSh { vec4 coefficients[]; } qn_probe_sh;
layout(std430, set = 2, binding = 11) readonly buffer _QnSkySh { vec4 coefficients[]; } qn_sky_sh;

struct QnProbe {
  vec4 position_blend;     // centre, blend distance
  vec4 half_intensity;     // half size of the influence box, intensity
  vec4 position_exposure;  // centre, exposure at capture
  vec4 projection;         // half extents of the projection box, flags (bits)
  vec4 capture;            // capture centre, atlas slot (bits)
  vec4 ambient;            // linear ambient colour x energy, visibility (1 - fade)
};
layout(std140, set = 1, binding = 8) uniform _QnProbes {
  uint count;
  uint atlas_index;
  uint grid;
  float max_level;
  vec2 tile_scale;
  float border;
  float inner;
  QnProbe probes[64];
} qn_probe_table;

const uint QN_NO_ENV = 0xFFFFFFFFu;
const uint QN_PROBE_CAPTURED = 1u, QN_PROBE_BOX_PROJECTION = 2u, QN_PROBE_AMBIENT_COLOR = 4u,
           QN_PROBE_AMBIENT_DISABLED = 8u;

bool qn_has_environment() { return qn_lighting.env_index != QN_NO_ENV; }

// The level a prefilter of `last` + 1 levels made for a roughness: the inverse of its roughness
// per level, level / last = 1.7 r - 0.7 r^2.
float qn_roughness_level(float roughness, float last) {
  float r = clamp(roughness, 0.0, 1.0);
  return (1.7 * r - 0.7 * r * r) * last;
}

float qn_environment_last_level() { return float(max(textureQueryLevels(samplerCube(qn_env, linear_clamp)) - 1, 0)); }

// The light arriving over the hemisphere about n: the fully rough level along n.
vec3 qn_environment_diffuse(vec3 n) {
  return textureLod(samplerCube(qn_env, linear_clamp), n, qn_environment_last_level()).rgb *
         qn_lighting.env_diffuse_intensity;
}

// The environment's light from direction r, blurred as a surface of that roughness sees it.
vec3 qn_environment_reflected(vec3 r, float roughness) {
  float level = qn_roughness_level(roughness, qn_environment_last_level());
  return textureLod(samplerCube(qn_env, linear_clamp), r, level).rgb * qn_lighting.env_specular_intensity;
}

// How much probe p covers the point: 1 inside its box further than its blend distance from every
// face, falling to 0 at the faces, times its visibility.
float qn_probe_weight(QnProbe p, vec3 world) {
  vec3 inside = p.half_intensity.xyz - abs(world - p.position_blend.xyz);
  float nearest = min(inside.x, min(inside.y, inside.z));
  if (nearest < 0.0) return 0.0;
  float blend = p.position_blend.w;
  return (blend > 0.0 ? clamp(nearest / blend, 0.0, 1.0) : 1.0) * clamp(p.ambient.w, 0.0, 1.0);
}

// Probe p's light from direction r at the given roughness, at the current exposure. With box
// projection the direction is turned to point from the capture centre to where the ray from the
// point leaves the projection box.
vec3 qn_probe_reflected(QnProbe p, vec3 world, vec3 r, float roughness) {
  if ((floatBitsToUint(p.projection.w) & QN_PROBE_BOX_PROJECTION) != 0u) {
    vec3 lo = p.position_blend.xyz - p.projection.xyz, hi = p.position_blend.xyz + p.projection.xyz;
    vec3 far_side = mix(lo, hi, greaterThan(r, vec3(0.0)));
    vec3 t = (far_side - world) / mix(vec3(1e-12), r, greaterThan(abs(r), vec3(1e-12)));
    float leave = max(min(t.x, min(t.y, t.z)), 0.0);
    r = world + r * leave - p.capture.xyz;
  }
  uint slot = floatBitsToUint(p.capture.w), grid = max(qn_probe_table.grid, 1u);
  vec2 o = probe_oct_encode(normalize(r));
  vec2 in_tile = (o * 0.5 + 0.5) * qn_probe_table.inner + qn_probe_table.border;
  vec2 uv = (vec2(slot % grid, slot / grid) + in_tile) * qn_probe_table.tile_scale;
  float level = qn_roughness_level(roughness, qn_probe_table.max_level);
  vec3 light = textureLod(sampler2D(qn_probes, linear_clamp), uv, level).rgb;
  return light * p.half_intensity.w * scene.pre_exposure / max(p.position_exposure.w, 1e-30);
}

// The weights that turn nine harmonics of radiance into the light over the hemisphere about n
// (the radiance convolved with the cosine and divided by pi), in the projection's order.
void qn_sh_diffuse_weights(vec3 n, out float w[9]) {
  const float a1 = 2.0 / 3.0, a2 = 0.25;
  w[0] = 0.282095;
  w[1] = 0.488603 * a1 * n.y;
  w[2] = 0.488603 * a1 * n.z;
  w[3] = 0.488603 * a1 * n.x;
  w[4] = 1.092548 * a2 * n.x * n.y;
  w[5] = 1.092548 * a2 * n.y * n.z;
  w[6] = 0.315392 * a2 * (3.0 * n.z * n.z - 1.0);
  w[7] = 1.092548 * a2 * n.x * n.z;
  w[8] = 0.546274 * a2 * (n.x * n.x - n.y * n.y);
}

// Probe p's light over the hemisphere about n from its harmonics, at the current exposure.
vec3 qn_probe_diffuse(QnProbe p, vec3 n) {
  uint base = floatBitsToUint(p.capture.w) * 9u;
  float w[9];
  qn_sh_diffuse_weights(n, w);
  vec3 e = vec3(0.0);
  for (uint k = 0u; k < 9u; k++) e += qn_probe_sh.coefficients[base + k].rgb * w[k];
  return max(e, vec3(0.0)) * p.half_intensity.w * scene.pre_exposure / max(p.position_exposure.w, 1e-30);
}

// The physical sky's light over the hemisphere about n, at the current exposure.
vec3 qn_sky_diffuse(vec3 n) {
  float w[9];
  qn_sh_diffuse_weights(n, w);
  vec3 e = vec3(0.0);
  for (uint k = 0u; k < 9u; k++) e += qn_sky_sh.coefficients[k].rgb * w[k];
  return max(e, vec3(0.0)) * qn_lighting.env_sun_illuminance;
}

// The ambient light and the light mirrored along the reflection of v (before the surface's
// reflectance weighs it) at a point: the probes covering it,
// smallest first, each taking its weight of what the smaller ones left, then the physical sky or
// the environment (or `flat_ambient` without either) for the rest. A probe whose ambient is off leaves the ambient part
// to the others; one with an ambient colour gives that colour.
void qn_surroundings(vec3 world, vec3 n, vec3 v, float roughness, vec3 flat_ambient, out vec3 ambient,
                     out vec3 specular) {
  vec3 r = reflect(-v, n);
  float left_ambient = 1.0, left_specular = 1.0;
  ambient = vec3(0.0);
  specular = vec3(0.0);
  uint count = min(qn_probe_table.count, 64u);
  for (uint i = 0u; i < count && left_specular > 0.0; i++) {
    QnProbe p = qn_probe_table.probes[i];
    uint flags = floatBitsToUint(p.projection.w);
    if ((flags & QN_PROBE_CAPTURED) == 0u) continue;
    float w = qn_probe_weight(p, world);
    if (w <= 0.0) continue;
    specular += qn_probe_reflected(p, world, r, roughness) * (w * left_specular);
    left_specular *= 1.0 - w;
    if ((flags & QN_PROBE_AMBIENT_DISABLED) != 0u) continue;
    vec3 a = (flags & QN_PROBE_AMBIENT_COLOR) != 0u ? p.ambient.rgb * scene.pre_exposure : qn_probe_diffuse(p, n);
    ambient += a * (w * left_ambient);
    left_ambient *= 1.0 - w;
  }
  if (qn_lighting.env_sun_scaled != 0u)
    ambient += qn_sky_diffuse(n) * left_ambient;
  else if (qn_has_environment())
    ambient += qn_environment_diffuse(n) * left_ambient;
  else
    ambient += flat_ambient * left_ambient;
  if (qn_has_environment()) specular += qn_environment_reflected(r, roughness) * left_specular;
}
