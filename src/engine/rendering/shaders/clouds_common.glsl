// The clouds' block, their tileable noise and the density model the shadow pass and the march
// share. Positions are in metres in the planet frame: the planet's centre at the origin, the
// camera at (x, radius + height, z).
#ifndef CLOUDS_BLOCK_DEFINED
#define CLOUDS_BLOCK_DEFINED
struct CloudsBlock {
  vec4 layer_bottoms;
  vec4 layer_tops;
  vec4 density_scales;
  vec4 shape_amounts;
  vec4 shape_detail_amounts;
  vec4 weather_exponents;
  vec4 shape_altering_biases;
  vec4 coverage_filter_widths;
  vec4 profile_exp_terms;
  vec4 profile_exponents;
  vec4 profile_linear_terms;
  vec4 profile_constant_terms;
  vec4 shadow_layer_mask;
  vec4 min_interval_heights;
  vec4 max_interval_heights;
  vec4 scatter_anisotropy;
  vec4 sun_direction_radius;   // xyz towards the sun, w planet radius
  vec4 camera_coverage;        // xyz camera, w coverage
  vec4 sun_color_scattering;   // xyz sun colour, w scattering coefficient
  vec4 shape_repeat_absorption;
  vec4 turbulence_displacement;  // w
  vec4 detail_repeat_min_height;
  vec4 max_height;               // w
  vec4 weather_repeat_offset;
  vec4 turbulence_tiles_sky;     // xy tiles, z sky light scale, w (uint) mode
  uvec4 indices;
  vec4 pixel_angle_misc;         // x pixel angle, y weather texels, z ground bounce, w (uint) octaves
  uvec4 clouds_idx;
};
#endif

#if defined(CLOUDS_SAMPLING) && !defined(CLOUDS_SAMPLING_DONE)
#define CLOUDS_SAMPLING_DONE
// Hashes on the integer lattice; coordinates wrap at the period so that every volume tiles.
float hash13(uvec3 p) {
  p = p * uvec3(1597334673u, 3812015801u, 2798796415u);
  uint n = (p.x ^ p.y ^ p.z) * 1597334673u;
  return float(n) * (1.0 / 4294967296.0);
}

vec3 hash33(uvec3 p) {
  p = p * uvec3(1597334673u, 3812015801u, 2798796415u);
  p = (p.x ^ p.y ^ p.z) * uvec3(1597334673u, 3812015801u, 2798796415u);
  return vec3(p) * (1.0 / 4294967296.0);
}

uvec3 wrap(ivec3 c, int period) { return uvec3((c % period + period) % period); }

// Value noise in [0, 1], period `period` cells over the unit cube.
float value_noise(vec3 x, int period) {
  vec3 p = x * float(period);
  ivec3 i = ivec3(floor(p));
  vec3 f = fract(p);
  vec3 u = f * f * (3.0 - 2.0 * f);
  float n000 = hash13(wrap(i, period)), n100 = hash13(wrap(i + ivec3(1, 0, 0), period));
  float n010 = hash13(wrap(i + ivec3(0, 1, 0), period)), n110 = hash13(wrap(i + ivec3(1, 1, 0), period));
  float n001 = hash13(wrap(i + ivec3(0, 0, 1), period)), n101 = hash13(wrap(i + ivec3(1, 0, 1), period));
  float n011 = hash13(wrap(i + ivec3(0, 1, 1), period)), n111 = hash13(wrap(i + ivec3(1, 1, 1), period));
  return mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y), mix(mix(n001, n101, u.x), mix(n011, n111, u.x), u.y),
             u.z);
}

// Inverted cellular noise in [0, 1]: 1 at the feature points, falling with distance.
float worley(vec3 x, int period) {
  vec3 p = x * float(period);
  ivec3 i = ivec3(floor(p));
  vec3 f = fract(p);
  float best = 1.0;
  for (int z = -1; z <= 1; z++)
    for (int y = -1; y <= 1; y++)
      for (int xx = -1; xx <= 1; xx++) {
        ivec3 o = ivec3(xx, y, z);
        vec3 d = vec3(o) + hash33(wrap(i + o, period)) - f;
        best = min(best, dot(d, d));
      }
  return 1.0 - clamp(sqrt(best), 0.0, 1.0);
}

float value_fbm(vec3 x, int period, int octaves) {
  float sum = 0.0, amp = 0.5, norm = 0.0;
  for (int o = 0; o < octaves; o++) {
    sum += value_noise(x, period) * amp;
    norm += amp;
    amp *= 0.5;
    period *= 2;
  }
  return sum / norm;
}

float worley_fbm(vec3 x, int period) {
  return worley(x, period) * 0.625 + worley(x, period * 2) * 0.25 + worley(x, period * 4) * 0.125;
}

float remap(float v, float a, float b, float c, float d) { return c + (v - a) / max(b - a, 1e-5) * (d - c); }
#endif

#if defined(CLOUDS_DENSITY) && !defined(CLOUDS_DENSITY_DONE)
#define CLOUDS_DENSITY_DONE
// Which textures the density reads (bound by the program that includes this file).
#define PR params.clouds

float layer_coverage(float weather, int i) {
  float w = pow(clamp(weather, 0.0, 1.0), PR.weather_exponents[i]);
  float width = max(PR.coverage_filter_widths[i], 1e-3);
  float c = clamp(PR.camera_coverage.w, 0.0, 1.0);
  // The weather above 1 - coverage is cloud, with a soft edge as wide as the filter; coverage 0
  // leaves every layer empty and 1 fills it.
  float cov = clamp((w - (1.0 - c)) / width, 0.0, 1.0);
  float c2 = c * c;
  return mix(cov, 1.0, c2 * c2);
}

// Density (extinction before the coefficients) at a planet-frame position; `cheap` skips the detail.
// A height in no layer (a gap between them) reads no texture, the turbulence is read only where
// the weather leaves a layer some coverage, and the shape and detail volumes are read once for
// the layers that overlap there.
float cloud_density(vec3 p, bool cheap) {
  float radius = PR.sun_direction_radius.w;
  float h = length(p) - radius;
  if (h < PR.detail_repeat_min_height.w || h > PR.max_height.w) return 0.0;
  bool held = false;
  for (int i = 0; i < 4; i++)
    held = held || (PR.density_scales[i] > 0.0 && h >= PR.layer_bottoms[i] && h <= PR.layer_tops[i]);
  if (!held) return 0.0;
  vec2 wuv = p.xz * PR.weather_repeat_offset.xy + PR.weather_repeat_offset.zw;
  vec4 weather = textureLod(sampler2D(weather_tex, linear_wrap), wuv, 0.0);
  vec4 covs = vec4(0.0), hfs = vec4(0.0);
  for (int i = 0; i < 4; i++) {
    float scale = PR.density_scales[i];
    float bottom = PR.layer_bottoms[i], top = PR.layer_tops[i];
    if (scale <= 0.0 || h < bottom || h > top) continue;
    float hf = (h - bottom) / max(top - bottom, 1.0);
    float cov = layer_coverage(i == 2 ? weather.g : weather.r, i);
    // Rounded bottoms and tops, narrower towards the top by the shape-altering bias.
    float envelope = clamp(hf / 0.1, 0.0, 1.0) * clamp((1.0 - hf) / (0.1 + PR.shape_altering_biases[i] * 0.5), 0.0, 1.0);
    covs[i] = cov * envelope;
    hfs[i] = hf;
  }
  if (!any(greaterThan(covs, vec4(0.0)))) return 0.0;
  vec2 turb = textureLod(sampler2D(turbulence_tex, linear_wrap), wuv * PR.turbulence_tiles_sky.xy, 0.0).xy * 2.0 - 1.0;
  vec3 q = p + vec3(turb.x, 0.0, turb.y) * PR.turbulence_displacement.w;
  float total = 0.0;
  bool have_shape = false, have_detail = false;
  vec4 shape = vec4(0.0), detail = vec4(0.0);
  for (int i = 0; i < 4; i++) {
    float cov = covs[i];
    if (cov <= 0.0) continue;
    float hf = hfs[i];
    float profile = PR.profile_exp_terms[i] * exp(PR.profile_exponents[i] * hf) + PR.profile_linear_terms[i] * hf +
                    PR.profile_constant_terms[i];
    if (!have_shape) {
      shape = textureLod(sampler3D(shape_tex, linear_wrap), q * PR.shape_repeat_absorption.xyz, 0.0);
      have_shape = true;
    }
    float base = mix(1.0, shape.r, PR.shape_amounts[i]);
    float d = clamp(remap(base, 1.0 - cov, 1.0, 0.0, 1.0), 0.0, 1.0) * cov;
    if (!cheap && d > 0.0 && PR.shape_detail_amounts[i] > 0.0) {
      if (!have_detail) {
        detail = textureLod(sampler3D(detail_tex, linear_wrap), q * PR.detail_repeat_min_height.xyz, 0.0);
        have_detail = true;
      }
      float e = detail.r * 0.625 + detail.g * 0.25 + detail.b * 0.125;
      e = mix(e, 1.0 - e, clamp(hf * 4.0, 0.0, 1.0));
      d = clamp(remap(d, e * 0.35 * PR.shape_detail_amounts[i], 1.0, 0.0, 1.0), 0.0, 1.0);
    }
    total += d * max(profile, 0.0) * PR.density_scales[i];
  }
  return total;
}

// Distances along a ray from `o` to where it enters and leaves the shell between the radii.
vec2 shell_interval(vec3 o, vec3 d, float r0, float r1) {
  float b = dot(o, d);
  float c1 = dot(o, o) - r1 * r1;
  float disc1 = b * b - c1;
  if (disc1 < 0.0) return vec2(-1.0);
  float far1 = -b + sqrt(disc1);
  if (far1 < 0.0) return vec2(-1.0);
  float near1 = max(-b - sqrt(disc1), 0.0);
  float c0 = dot(o, o) - r0 * r0;
  float disc0 = b * b - c0;
  float lr = length(o);
  if (lr < r0) {
    // Below the shell: from the inner sphere outwards.
    return vec2(-b + sqrt(max(disc0, 0.0)), far1);
  }
  if (lr <= r1) {
    // Inside the shell: until the inner sphere when the ray goes down into it.
    if (disc0 > 0.0 && -b - sqrt(disc0) > 0.0) return vec2(0.0, -b - sqrt(disc0));
    return vec2(0.0, far1);
  }
  if (disc0 > 0.0 && -b - sqrt(disc0) > 0.0) return vec2(near1, -b - sqrt(disc0));
  return vec2(near1, far1);
}

float henyey_greenstein(float g, float c) {
  float g2 = g * g;
  return (1.0 - g2) / (4.0 * 3.14159265 * pow(max(1.0 + g2 - 2.0 * g * c, 1e-4), 1.5));
}

float cloud_phase(float c, float octave_scale) {
  vec4 a = PR.scatter_anisotropy;
  return mix(henyey_greenstein(a.x * octave_scale, c), henyey_greenstein(a.y * octave_scale, c), a.z);
}
#endif
