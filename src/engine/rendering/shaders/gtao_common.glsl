// Shared by the ambient occlusion programs: the 272-byte constants of one view, view-space
// reconstruction from the depth and the structure pass's normals, and the per-pixel noise.
layout(set = 1, binding = 0) uniform _GtaoConstants {
  mat4 view;
  vec2 ao_size;
  vec2 inv_ao_size;
  vec2 render_size;
  float rate;
  float four;
  float proj14, proj10;
  vec2 inv_proj;
  vec2 ndc_to_view_mul;
  vec2 ndc_to_view_add;
  vec2 ndc_to_view_mul_pixel;
  float effect_radius;
  float falloff_range;
  float final_power;
  float sample_power;
  float mip_offset;
  float thickness;
  float denoise_blur;
  uint noise_index;
  uint slices, steps;
  uint debug_view;
  uint zero0;
  vec2 half_size;
  vec2 inv_half_size;
  vec2 padded_size;
  vec2 inv_deint_size;
  vec2 ao_size_again;
  vec2 inv_ao_size_again;
  float sky_fraction;    // depths past this share of the sky value are the sky
  float edge_sharpness;  // how fast a depth step stops the filters
  float min_depth;       // nearer than this is not geometry
  float depth_tolerance; // relative depth step the filters still join
  float depth_param0, depth_param1, depth_param2;
  uint view_index;
  uint zero1, zero2;
} gc;

// What the sky's distance is stored as.
#define GTAO_SKY 1.0e6

// Distance along the view axis from a depth-buffer value (near is 1, the cleared far 0).
float gtao_linear_depth(float depth) {
  float w = depth + gc.proj10;
  return w > 1e-12 ? min(gc.proj14 / w, GTAO_SKY) : GTAO_SKY;
}

// One coarser depth texel from the four below it, leaving out those far behind the nearest one
// (a silhouette's background must not pull the foreground away).
float gtao_reduce4(float a, float b, float c, float d) {
  float nearest = min(min(a, b), min(c, d));
  float limit = nearest + gc.effect_radius;
  // Averaged as inverse distances: a plane's is linear on the screen, so the mean stays on it.
  float sum = 0.0, n = 0.0;
  if (a <= limit) sum += 1.0 / a, n += 1.0;
  if (b <= limit) sum += 1.0 / b, n += 1.0;
  if (c <= limit) sum += 1.0 / c, n += 1.0;
  if (d <= limit) sum += 1.0 / d, n += 1.0;
  return n / sum;
}

bool gtao_is_sky(float d) { return d >= GTAO_SKY * gc.sky_fraction || d < gc.min_depth; }

// The view-space point (right-handed, looking along -z) of a screen position (uv, v down) at a
// distance d.
vec3 gtao_view_position(vec2 uv, float d) { return vec3((uv * gc.ndc_to_view_mul + gc.ndc_to_view_add) * d, -d); }

// The structure pass stores the world normal mapped to [0, 1].
vec3 gtao_view_normal(vec4 encoded) {
  vec3 world = encoded.xyz * 2.0 - 1.0;
  return normalize(mat3(gc.view) * world);
}

// Two decorrelated values in [0, 1) per pixel and frame.
vec2 gtao_noise(uvec2 pixel, uint extra) {
  float a = fract(52.9829189 * fract(0.06711056 * float(pixel.x) + 0.00583715 * float(pixel.y)));
  float k = float((gc.noise_index + extra) & 63u);
  return fract(vec2(a + 0.61803399 * k, a * 1.3247 + 0.75487767 * k + 0.5 * float(pixel.x & 1u)));
}

// The view distance between four texels (fractions f along x and y). A plane's inverse distance
// is linear on the screen, so it is interpolated; across a depth step (or the sky) the nearest
// texel's own distance is returned instead and `snapped` is set.
float gtao_blend_distance(vec4 d, vec2 f, out bool snapped) {
  float lo = min(min(d.x, d.y), min(d.z, d.w)), hi = max(max(d.x, d.y), max(d.z, d.w));
  snapped = gtao_is_sky(hi) || hi - lo > gc.depth_tolerance * lo + gc.effect_radius * 0.25;
  if (snapped) {
    int i = (f.x < 0.5 ? 0 : 1) + (f.y < 0.5 ? 0 : 2);
    return i == 0 ? d.x : i == 1 ? d.y : i == 2 ? d.z : d.w;
  }
  vec4 inv = 1.0 / d;
  float top = mix(inv.x, inv.y, f.x), bottom = mix(inv.z, inv.w, f.x);
  return 1.0 / mix(top, bottom, f.y);
}
