// Shared by the exposure programs: their 80-byte block, the metering weight, luminance in EV100
// and the adaptation of the state buffer (word 0: valid, word 1: EV100, word 2: last target).
layout(set = 1, binding = 0) uniform _Params {
  float width, height;
  float inv_exposure;
  float dt;
  float limit_min_ev, limit_max_ev;
  float compensation_ev;
  float speed_dark_to_light, speed_light_to_dark;
  float histogram_scale, histogram_bias;
  float percentile_low, percentile_high;
  uint metering;
  uint reset;
  uint tile_columns;
  uint tiles_total;
  uint tiles_per_layer;
  float sample_weight;
  uint zero;
} p;

// Metering: 0 the whole frame alike, 1 a spot of a tenth of the height, 2 centre-weighted.
float metering_weight(vec2 uv) {
  vec2 d = (uv - 0.5) * vec2(p.width / max(p.height, 1.0), 1.0);
  float r = length(d);
  if (p.metering == 1u) return r <= 0.1 ? 1.0 : 0.0;
  if (p.metering == 2u) return mix(0.25, 1.0, 1.0 - smoothstep(0.0, 0.7, r));
  return 1.0;
}

// EV100 of scene luminance L (the HDR value times 1 / exposure): log2(L * 100 / 12.5). Negative
// when the sample is not a finite colour.
float sample_ev(vec3 c, out bool ok) {
  float l = dot(c, vec3(0.2126, 0.7152, 0.0722)) * p.inv_exposure;
  ok = !(isnan(l) || isinf(l));
  return log2(max(l, 1e-10) * 8.0);
}

// The sample position of invocation id: the corner shared by a 2 x 2 pixel block, so the linear
// sampler averages the four.
vec2 block_uv(uvec2 id) {
  vec2 px = vec2(id) * 2.0 + 1.0;
  return min(px, vec2(p.width, p.height)) / vec2(max(p.width, 1.0), max(p.height, 1.0));
}

#ifdef QN_EXPOSURE_STATE
void adapt(float target) {
  uint valid = state.words[0];
  float ev = uintBitsToFloat(state.words[1]);
  if (p.reset != 0u || valid == 0u || isnan(ev) || isinf(ev)) {
    ev = target;
  } else {
    float speed = target > ev ? p.speed_dark_to_light : p.speed_light_to_dark;
    ev += (target - ev) * (1.0 - exp(-p.dt * max(speed, 0.0)));
  }
  state.words[0] = 1u;
  state.words[1] = floatBitsToUint(ev);
  state.words[2] = floatBitsToUint(target);
}
#endif

#ifdef QN_EXPOSURE_MEASURE
#ifdef QN_LAYERED
layout(set = 2, binding = 96) uniform texture2DArray color;
#else
layout(set = 2, binding = 96) uniform texture2D color;
#endif
layout(set = 2, binding = 137) uniform sampler linear_clamp;

// The colour of a 2 x 2 block of this invocation's layer.
vec3 block_color(vec2 uv) {
#ifdef QN_LAYERED
  return textureLod(sampler2DArray(color, linear_clamp), vec3(uv, float(gl_GlobalInvocationID.z)), 0.0).rgb;
#else
  return textureLod(sampler2D(color, linear_clamp), uv, 0.0).rgb;
#endif
}
#endif
