#version 450
#extension GL_GOOGLE_include_directive : require
// The cloud march at a quarter of the resolution: one pixel of each 4 x 4 block per frame (the
// sixteen-frame pattern), from the camera through the layers' shell until the scene's depth, the
// march's distance or an opaque enough result. Each sample takes the sun through a short march
// towards it with several scattering octaves, the ambient and a powder term at the edges.
// Out: A = (scattered light pre-exposed, transmittance); B = (mean distance in metres, transmittance).
layout(local_size_x = 8, local_size_y = 8) in;
#include "clouds_common.glsl"
layout(set = 1, binding = 0) uniform _Params {
  CloudsBlock clouds;
  mat4 inv_view_proj;
  mat4 prev_view_proj;
  mat4 cascades[4];
  vec4 cascade_far;
  vec4 forward_depth_scale;
  vec4 ambient_depth_offset;
  vec4 sh_scale_count;
  vec4 aerial_scale_km;
  uvec4 size_subpixel;
  vec4 march0;  // (uint) iterations, min step, max step, max distance
  vec4 march1;  // step growth, density epsilon, light epsilon, transmittance cutoff
  vec4 march2;  // (uint) light samples, (uint) shadow samples, secondary step, secondary growth
  vec4 march3;  // powder scale, powder exponent, top radius, 0
  uvec4 depth_frame;
  vec4 ambient_overcast;
} params;
layout(std430, set = 2, binding = 0) readonly buffer _QnSkySh { vec4 sh[]; } sky_sh;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D march_a;
layout(set = 2, binding = 65, rgba16f) uniform writeonly image2D march_b;
layout(set = 2, binding = 96) uniform texture2D weather_tex;
layout(set = 2, binding = 97) uniform texture3D shape_tex;
layout(set = 2, binding = 98) uniform texture3D detail_tex;
layout(set = 2, binding = 99) uniform texture2D turbulence_tex;
layout(set = 2, binding = 100) uniform texture2D bsm_tex;
layout(set = 2, binding = 101) uniform texture2D aerial_tex;
layout(set = 2, binding = 102) uniform texture2D scene_depth;
layout(set = 2, binding = 136) uniform sampler linear_wrap;
layout(set = 2, binding = 137) uniform sampler linear_clamp;
#define CLOUDS_SAMPLING
#define CLOUDS_DENSITY
#include "clouds_common.glsl"

vec3 unproject(vec2 ndc, float z) {
  vec4 p = params.inv_view_proj * vec4(ndc, z, 1.0);
  return p.xyz / p.w;
}

// Optical depth from x towards the sun (before the coefficients).
float light_depth(vec3 x, vec3 sun) {
  int n = int(floatBitsToUint(params.march2.x) + floatBitsToUint(params.march2.y));
  float step_len = params.march2.z, t = 0.0, depth = 0.0;
  for (int i = 0; i < n; i++) {
    float dt = step_len;
    depth += cloud_density(x + sun * (t + 0.5 * dt), true) * dt;
    t += dt;
    step_len *= params.march2.w;
  }
  return depth;
}

// Optical depth towards the sun from the Beer shadow map (the shadow-casting layers along the
// whole light path), for a sample at distance t along the view ray; -1 outside every cascade.
float bsm_depth(vec3 x, float t) {
  // Without shadow-casting layers the map is empty along every ray.
  if (!any(greaterThan(PR.shadow_layer_mask, vec4(0.0)))) return -1.0;
  uint count = floatBitsToUint(params.sh_scale_count.w);
  for (uint i = 0u; i < count; i++) {
    if (t > params.cascade_far[i]) continue;
    vec3 l = (params.cascades[i] * vec4(x, 1.0)).xyz;
    if (any(greaterThan(abs(l.xy), vec2(1.0)))) return -1.0;
    vec2 uv = vec2((float(i) + l.x * 0.5 + 0.5) / float(count), l.y * 0.5 + 0.5);
    vec4 b = textureLod(sampler2D(bsm_tex, linear_clamp), uv, 0.0);
    return min(max(l.z - b.r, 0.0) * b.g, b.b);
  }
  return -1.0;
}

// One sample of the march with its density: adds its light and weight, lowers the transmittance
// and answers whether the march may stop (opaque enough).
bool march_sample(vec3 x, float t, float dt, float density, vec3 sun, float radius, float extinction,
                  float scattering, uint octaves, float phases[8], vec3 ambient, inout vec3 light,
                  inout float transmittance, inout float weighted, inout float weight) {
  float sigma_t = density * extinction;
  float sigma_s = density * scattering;
  // The short march sees the detail near the sample; the shadow map the layers far along
  // the light.
  float od = max(light_depth(x, sun) * extinction, bsm_depth(x, t));
  vec3 sun_light = vec3(0.0);
  float a = 1.0, b = 1.0;
  for (uint k = 0u; k < octaves; k++) {
    // Each octave stands for light scattered once more: weaker, less attenuated and
    // spread more evenly (its phase's anisotropy halved each time).
    sun_light += a * exp(-b * od) * phases[k];
    a *= 0.6;
    b *= 0.3;
  }
  float powder = 1.0 - params.march3.x * exp(-sigma_t * params.march3.y);
  float h = (length(x) - radius - PR.detail_repeat_min_height.w) /
            max(PR.max_height.w - PR.detail_repeat_min_height.w, 1.0);
  vec3 bounce = PR.sun_color_scattering.xyz * max(sun.y, 0.0) * 0.1 * PR.pixel_angle_misc.z * (1.0 - h);
  vec3 source = sigma_s * (PR.sun_color_scattering.xyz * sun_light * powder +
                           (ambient * (0.6 + 0.4 * h) + bounce) * 0.25);
  float step_t = exp(-sigma_t * dt);
  vec3 integrated = (source - source * step_t) / max(sigma_t, 1e-6);
  light += transmittance * integrated;
  weighted += transmittance * (1.0 - step_t) * t;
  weight += transmittance * (1.0 - step_t);
  transmittance *= step_t;
  if (transmittance < params.march1.w) {
    transmittance = 0.0;
    return true;
  }
  return false;
}

void main() {
  // The groups go down the columns of tiles: the device hands consecutive groups to the same
  // worker, and a column holds both sky (long marches) and ground (short ones), so that no worker
  // is left with the whole sky.
  uvec2 groups = gl_NumWorkGroups.xy;
  uint g = gl_WorkGroupID.y * groups.x + gl_WorkGroupID.x;
  ivec2 q = ivec2(uvec2(g / groups.y, g % groups.y) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
  ivec2 qsize = imageSize(march_a);
  if (q.x >= qsize.x || q.y >= qsize.y) return;
  uvec2 full = params.size_subpixel.xy;
  ivec2 p = min(q * 4 + ivec2(params.size_subpixel.zw), ivec2(full) - 1);
  vec2 ndc = vec2((float(p.x) + 0.5) / float(full.x) * 2.0 - 1.0, 1.0 - (float(p.y) + 0.5) / float(full.y) * 2.0);
  vec3 near_point = unproject(ndc, 1.0);
  vec3 dir = normalize(unproject(ndc, 0.5) - near_point);
  float limit = params.march0.w;
  if (params.depth_frame.x != 0u) {
    float d = texelFetch(sampler2D(scene_depth, linear_clamp), p, 0).r;
    // Reversed depth: 0 is the far plane (nothing drawn).
    if (d > 0.0) limit = min(limit, length(unproject(ndc, d) - near_point));
  }
  float radius = PR.sun_direction_radius.w;
  vec3 sun = normalize(PR.sun_direction_radius.xyz);
  vec3 o = PR.camera_coverage.xyz;
  vec2 span = PR.max_height.w > 0.0
                  ? shell_interval(o, dir, radius + PR.detail_repeat_min_height.w, radius + PR.max_height.w)
                  : vec2(-1.0);
  vec3 light = vec3(0.0);
  float transmittance = 1.0, weighted = 0.0, weight = 0.0;
  if (span.y > span.x && span.x < limit) {
    float t_end = min(span.y, limit);
    float extinction = PR.sun_color_scattering.w + PR.shape_repeat_absorption.w;
    float scattering = PR.sun_color_scattering.w;
    float mu = dot(dir, sun);
    uint octaves = clamp(floatBitsToUint(PR.pixel_angle_misc.w), 1u, 8u);
    // The view and sun directions are the same for the whole ray: each octave's phase is found
    // once, not at every sample.
    float phases[8];
    for (uint k = 0u; k < 8u; k++) phases[k] = k < octaves ? cloud_phase(mu, exp2(-float(k))) : 0.0;
    vec3 ambient = params.ambient_depth_offset.xyz * PR.turbulence_tiles_sky.z +
                   params.ambient_overcast.xyz * params.ambient_overcast.w;
    float step_len = params.march0.y;
    float jitter = hash13(uvec3(p, params.depth_frame.y));
    float t = span.x + step_len * jitter;
    uint iterations = floatBitsToUint(params.march0.x);
    float growth = params.march1.x, max_step = params.march0.z, epsilon = params.march1.y;
    // Through empty air the march looks two samples ahead: when that one is empty too, the sample
    // between them is taken as empty and skipped; otherwise it is marched after all, then the one
    // ahead. Only a cloud thinner than one step between two empty samples is lost.
    bool empty = false;
    for (uint i = 0u; i < iterations && t < t_end;) {
      float dt = min(step_len, max_step);
      float density;
      if (empty && i + 1u < iterations) {
        float next_len = step_len * growth;
        float t_ahead = t + dt;
        float ahead = t_ahead < t_end ? cloud_density(o + dir * t_ahead, false) : 0.0;
        if (ahead <= epsilon) {
          t = t_ahead + min(next_len, max_step);
          step_len = next_len * growth;
          i += 2u;
          continue;
        }
        density = cloud_density(o + dir * t, false);
        if (density > epsilon && march_sample(o + dir * t, t, dt, density, sun, radius, extinction, scattering,
                                              octaves, phases, ambient, light, transmittance, weighted, weight))
          break;
        t = t_ahead;
        step_len = next_len;
        i++;
        dt = min(step_len, max_step);
        density = ahead;
      } else {
        density = cloud_density(o + dir * t, false);
      }
      empty = density <= epsilon;
      if (!empty && march_sample(o + dir * t, t, dt, density, sun, radius, extinction, scattering, octaves, phases,
                                 ambient, light, transmittance, weighted, weight))
        break;
      t += dt;
      step_len *= growth;
      i++;
    }
  }
  float distance = weight > 0.0 ? weighted / weight : 0.0;
  float fade = 1.0;
  if (weight > 0.0 && dot(params.aerial_scale_km.xyz, vec3(1.0)) > 0.0) {
    // The air between the camera and the clouds, from the aerial-perspective slices.
    vec2 cell = clamp((vec2(p) + 0.5) / vec2(full) * 32.0, vec2(0.5), vec2(31.5));
    float f = clamp(distance / (1000.0 * params.aerial_scale_km.w) - 0.5, 0.0, 31.0);
    float s0 = floor(f), s1 = min(s0 + 1.0, 31.0);
    vec4 a0 = textureLod(sampler2D(aerial_tex, linear_clamp), vec2((s0 * 32.0 + cell.x) / 1024.0, cell.y / 32.0), 0.0);
    vec4 a1 = textureLod(sampler2D(aerial_tex, linear_clamp), vec2((s1 * 32.0 + cell.x) / 1024.0, cell.y / 32.0), 0.0);
    vec4 air = mix(a0, a1, f - s0);
    light = light * air.a + air.rgb * params.aerial_scale_km.xyz * (1.0 - transmittance);
  } else if (weight > 0.0) {
    // Without the table, clouds beyond 20 km fade into the sky's haze.
    fade = exp(-max(distance - 20000.0, 0.0) / 60000.0);
  }
  float opacity = (1.0 - transmittance) * fade;
  imageStore(march_a, q, vec4(light * fade, 1.0 - opacity));
  imageStore(march_b, q, vec4(distance, 1.0 - opacity, 0.0, 0.0));
}
