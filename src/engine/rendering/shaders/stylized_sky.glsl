// The stylized sky's look, shared by the sky draw, the environment bake and the cloud field.
// The includer defines SKY_ROW(i) as row i of its copy of the `_QnStylizedSky` block.
//
// For a unit direction d (y up), with up = clamp(d.y, 0, 1) and per channel k:
//   a_k   = 1 - (1 - up)^gradient_exponent_k
//   above = a < 0.5 ? mix(horizon, upper, 2a) : mix(upper, zenith, 2a - 1)
//   below = mix(horizon, ground, 1 - (1 - clamp(-10 d.y, 0, 1))^horizon_exponent)
//   glow  = glow_colour * max(cos, 0)^sun_exponent, cos the cosine to the sun
//   disk  = 16 * sun_colour * smoothstep(sun_glow_cos, sun_disk_cos, cos)
// Cloud layers at their altitudes cover what lies behind them with
//   alpha = (1 - exp(-8 * layer_density * density / max(d.y, 0.05))) * smoothstep(0, 0.08, d.y)
// where density = clamp(4 * (n - 1 + 1.25 * coverage), 0, 1) of a noise n in [0, 1]: coverage 0
// is a clear layer and coverage 1 a closed one. The low layer's colour runs from cloud_lit to
// cloud_shade by shade_mix times its density a little towards the sun; the high layer is lit.
// Haze then blends towards its colour near the horizon by haze_amount * (1 - |d.y|)^4.

const float SKY_DISK_SCALE = 16.0;

#include "hash.glsl"

float sky_lattice(ivec2 c, uint seed) {
  uint h = hash_u32(uint(c.x) * 0x9e3779b9u ^ hash_u32(uint(c.y) + seed));
  return float(h >> 8) * (1.0 / 16777216.0);
}

float sky_value_noise(vec2 p, uint seed) {
  vec2 f = floor(p);
  vec2 t = p - f;
  t = t * t * (3.0 - 2.0 * t);
  ivec2 c = ivec2(f);
  float a = sky_lattice(c, seed), b = sky_lattice(c + ivec2(1, 0), seed);
  float e = sky_lattice(c + ivec2(0, 1), seed), g = sky_lattice(c + ivec2(1, 1), seed);
  return mix(mix(a, b, t.x), mix(e, g, t.x), t.y);
}

// Octaves by detail level, normalised to [0, 1].
float sky_fbm(vec2 p, uint octaves, uint seed) {
  float sum = 0.0, weight = 0.0, amp = 1.0;
  for (uint i = 0u; i < octaves; i++) {
    sum += amp * sky_value_noise(p, seed + i * 101u);
    weight += amp;
    amp *= 0.5;
    p = p * 2.03 + vec2(17.1, -9.7);
  }
  return weight > 0.0 ? sum / weight : 0.0;
}

float sky_coverage(float n, float coverage) { return clamp(4.0 * (n - 1.0 + 1.25 * coverage), 0.0, 1.0); }

vec2 sky_wind() { return SKY_ROW(12).xy; }
uint sky_detail() { return clamp(floatBitsToUint(SKY_ROW(12).z), 1u, 8u); }

// The low layer's density at a world point (x, z) and a little towards the sun from it.
vec2 sky_low_density(vec2 q) {
  float freq = SKY_ROW(10).y, coverage = SKY_ROW(10).x;
  vec2 p = (q + sky_wind()) * freq;
  vec2 s = SKY_ROW(0).xz;
  vec2 towards = length(s) > 1e-3 ? normalize(s) * 0.15 : vec2(0.0);
  uint o = sky_detail();
  return vec2(sky_coverage(sky_fbm(p, o, 7u), coverage), sky_coverage(sky_fbm(p + towards, o, 7u), coverage));
}

float sky_high_density(vec2 q) {
  float freq = SKY_ROW(11).z, coverage = SKY_ROW(11).x;
  return sky_coverage(sky_fbm((q + 2.0 * sky_wind()) * freq, max(sky_detail() - 1u, 1u), 4099u), coverage);
}

vec3 sky_gradient(vec3 d) {
  vec3 zenith = SKY_ROW(2).rgb, upper = SKY_ROW(3).rgb, horizon = SKY_ROW(4).rgb, ground = SKY_ROW(5).rgb;
  if (d.y < 0.0) {
    float g = 1.0 - pow(1.0 - clamp(-10.0 * d.y, 0.0, 1.0), max(SKY_ROW(1).w, 1e-3));
    return mix(horizon, ground, g);
  }
  float up = clamp(d.y, 0.0, 1.0);
  vec3 a = 1.0 - pow(vec3(1.0 - up), max(SKY_ROW(1).xyz, vec3(1e-3)));
  vec3 lowc = mix(horizon, upper, clamp(2.0 * a, 0.0, 1.0));
  vec3 highc = mix(upper, zenith, clamp(2.0 * a - 1.0, 0.0, 1.0));
  return mix(lowc, highc, step(0.5, a));
}

vec3 sky_stars(vec3 d) {
  float amount = SKY_ROW(6).w;
  if (amount <= 0.0 || d.y <= 0.0) return vec3(0.0);
  vec4 q = SKY_ROW(16);
  if (dot(q, q) > 0.0) {
    q = normalize(q);
    d = d + 2.0 * cross(q.xyz, cross(q.xyz, d) + q.w * d);
  }
  vec3 cell = floor(d * 160.0);
  uint h = hash_u32(uint(int(cell.x) + 512) * 0x9e3779b9u ^ hash_u32(uint(int(cell.y) + 512) * 0x85ebca6bu ^
                                                                       uint(int(cell.z) + 512)));
  float star = (h & 1023u) < 3u ? float(h >> 22) / 1024.0 : 0.0;
  return vec3(amount * star * clamp(d.y * 10.0, 0.0, 1.0));
}

// Where the ray from the camera meets a layer, or false when it looks down or at the horizon.
bool sky_layer_hit(vec3 camera, vec3 d, float altitude, out vec2 q) {
  q = vec2(0.0);
  if (d.y <= 0.001 || camera.y >= altitude) return false;
  q = camera.xz + d.xz * ((altitude - camera.y) / d.y);
  return true;
}

float sky_layer_alpha(float layer_density, float density, float y) {
  return (1.0 - exp(-8.0 * layer_density * density / max(y, 0.05))) * smoothstep(0.0, 0.08, y);
}

vec3 sky_backdrop(vec3 d) {
  vec3 sun = SKY_ROW(0).xyz;
  float c = dot(d, sun);
  vec3 color = sky_gradient(d);
  color += SKY_ROW(7).rgb * pow(max(c, 0.0), SKY_ROW(0).w);
  color += SKY_DISK_SCALE * SKY_ROW(6).rgb * smoothstep(SKY_ROW(8).w, SKY_ROW(7).w, c);
  return color + sky_stars(d);
}

// The clouds over the backdrop, given each layer's densities; then the haze.
vec3 sky_compose(vec3 d, vec3 backdrop, vec2 low, bool has_low, float high, bool has_high) {
  vec3 color = backdrop;
  if (has_high) color = mix(color, SKY_ROW(8).rgb, sky_layer_alpha(SKY_ROW(11).w, high, d.y));
  if (has_low) {
    vec3 cloud = mix(SKY_ROW(8).rgb, SKY_ROW(9).rgb, SKY_ROW(9).w * low.y);
    color = mix(color, cloud, sky_layer_alpha(SKY_ROW(10).w, low.x, d.y));
  }
  float haze = clamp(SKY_ROW(14).w, 0.0, 1.0) * pow(1.0 - clamp(abs(d.y), 0.0, 1.0), 4.0);
  return mix(color, SKY_ROW(14).rgb, haze);
}

// The whole sky from a camera, evaluating the noise itself (no field).
vec3 sky_evaluate(vec3 camera, vec3 d) {
  vec2 q;
  vec2 low = vec2(0.0);
  float high = 0.0;
  bool has_low = SKY_ROW(10).x > 0.0 && sky_layer_hit(camera, d, SKY_ROW(10).z, q);
  if (has_low) low = sky_low_density(q);
  bool has_high = SKY_ROW(11).x > 0.0 && sky_layer_hit(camera, d, SKY_ROW(11).y, q);
  if (has_high) high = sky_high_density(q);
  return sky_compose(d, sky_backdrop(d), low, has_low, high, has_high);
}
