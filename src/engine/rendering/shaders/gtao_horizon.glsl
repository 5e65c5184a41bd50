// The horizon search and visibility integral of one pixel. The including program defines
// `float gtao_sample_distance(vec2 ao_pixel, float mip, out vec2 uv)`: the view distance of the
// scene at an AO pixel (fractional), read at a MIP level, and the screen position it stands for.
//
// For each slice (a screen direction through the pixel), the highest horizon on both sides is
// searched within the effect radius; samples past the falloff fade back to the lowest horizon.
// The visibility of the slice is the cosine-weighted integral between the two horizons about the
// normal projected into the slice's plane, weighted by that projection's length and divided by
// the same integral over the open slice.
#define GTAO_PI 3.14159265
#define GTAO_HALF_PI 1.57079633

// Visibility in [0, 1] of the point p (view space) with normal n, seen from the pixel `ao_pixel`.
float gtao_visibility(vec2 ao_pixel, vec3 p, vec3 n, vec2 noise) {
  vec3 v = normalize(-p);
  float radius = gc.effect_radius;
  float falloff = radius * gc.falloff_range;
  float falloff_from = radius - falloff;
  float falloff_mul = -1.0 / max(falloff, 1e-4);
  float falloff_add = falloff_from / max(falloff, 1e-4) + 1.0;
  // Pixels of the AO image one view-space unit spans at this distance.
  float pixels_per_unit = 1.0 / (-p.z * abs(gc.ndc_to_view_mul_pixel.x));
  float screen_radius = radius * pixels_per_unit;
  if (screen_radius < 1.0) return 1.0;
  uint slices = max(gc.slices, 1u), steps = max(gc.steps, 1u);
  float total = 0.0, weight = 0.0;
  for (uint s = 0u; s < slices; s++) {
    float phi = (float(s) + noise.x) / float(slices) * GTAO_PI;
    vec2 omega = vec2(cos(phi), -sin(phi));  // screen direction, v down
    vec3 dir = vec3(omega.x, -omega.y, 0.0);  // the same direction in view space
    vec3 ortho = dir - dot(dir, v) * v;
    vec3 axis = normalize(cross(dir, v));
    vec3 proj_n = n - axis * dot(n, axis);
    float proj_len = length(proj_n);
    if (proj_len < 1e-4) continue;
    float sign_n = sign(dot(ortho, proj_n));
    float cos_n = clamp(dot(proj_n, v) / proj_len, -1.0, 1.0);
    float angle_n = sign_n * acos(cos_n);
    cos_n = cos(angle_n);
    float low0 = cos(angle_n + GTAO_HALF_PI), low1 = cos(angle_n - GTAO_HALF_PI);
    float h0 = low0, h1 = low1;
    for (uint k = 0u; k < steps; k++) {
      float t = (float(k) + noise.y) / float(steps);
      t = pow(t, gc.sample_power);
      float offset = max(t * screen_radius, float(k) + 1.0);
      float mip = clamp(log2(offset) - gc.mip_offset, 0.0, 4.0);
      for (int side = 0; side < 2; side++) {
        vec2 at = ao_pixel + (side == 0 ? omega : -omega) * offset;
        vec2 uv;
        float d = gtao_sample_distance(at, mip, uv);
        if (gtao_is_sky(d)) continue;
        vec3 delta = gtao_view_position(uv, d) - p;
        float len = length(delta);
        if (len < 1e-5) continue;
        float c = dot(delta / len, v);
        float w = clamp(len * falloff_mul + falloff_add, 0.0, 1.0);
        // A sample below the horizon found so far pulls it down a little: occluders are only
        // so thick, and what lies behind them is open.
        float relax = gc.thickness * 0.2;
        if (side == 0) {
          float cw = mix(low0, c, w);
          h0 = cw > h0 ? cw : mix(h0, cw, relax);
        } else {
          float cw = mix(low1, c, w);
          h1 = cw > h1 ? cw : mix(h1, cw, relax);
        }
      }
    }
    // Horizon angles: side 0 along +omega (positive), side 1 along -omega (negative).
    float a0 = acos(clamp(h0, -1.0, 1.0));
    float a1 = -acos(clamp(h1, -1.0, 1.0));
    a0 = angle_n + min(a0 - angle_n, GTAO_HALF_PI);
    a1 = angle_n + max(a1 - angle_n, -GTAO_HALF_PI);
    float sin_n = sin(angle_n);
    float vis = 0.25 * (-cos(2.0 * a0 - angle_n) + cos_n + 2.0 * a0 * sin_n) +
                0.25 * (-cos(2.0 * a1 - angle_n) + cos_n + 2.0 * a1 * sin_n);
    // Measured against the same slice left open, so an open plane gives 1 whatever the slice
    // count and the normal's tilt.
    float open = cos_n + angle_n * sin_n;
    total += proj_len * vis;
    weight += proj_len * open;
  }
  float visibility = weight > 0.0 ? total / weight : 1.0;
  return pow(clamp(visibility, 0.0, 1.0), gc.final_power);
}
