#version 450
// Bakes the colour grade into a 32x32x32 table stored as a 1024x32 image: x = red + 32 * blue,
// y = green. The table's input is log2-encoded scene light, from 2^-12 to 2^8.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform GradeLutParams {
  vec3 wb_gains; float contrast;
  vec3 color_filter; float saturation;
  float hue_shift; float exposure; uint tonemap_mode; uint aces;
  vec3 split_shadows; float split_balance;
  vec3 split_highlights; uint split_on;
  vec3 mixer_red; uint mixer_on;
  vec3 mixer_green; float display_saturation;
  vec3 mixer_blue; float display_s_curve;
  vec3 display_shadow_tint; float display_shadow_range;
  vec3 display_highlight_tint; float display_highlight_start;
  uint display_on; uint z0; uint z1; uint z2;
  vec3 display_gain; uint z3;
  vec3 display_lift; uint z4;
  vec3 display_midtone_tint; uint z5;
} g;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D lut;

const mat3 RGB_TO_LMS = mat3(0.3904, 0.0708, 0.0231, 0.5499, 0.9632, 0.1280, 0.0089, 0.0013, 0.9368);

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec3 hue_rotate(vec3 c, float turns) {
  float a = turns * 6.2831853;
  float s = sin(a), k = cos(a);
  vec3 w = vec3(0.57735);
  return c * k + cross(w, c) * s + w * dot(w, c) * (1.0 - k);
}

vec3 tonemap(vec3 c, uint mode) {
  if (mode == 0u) return c;
  if (mode == 1u) return clamp(c, 0.0, 1.0);
  if (mode == 4u || mode == 8u) {  // filmic fit
    return clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
  }
  return c / (1.0 + c);  // the other curves fall back to a luminance-preserving rational
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= 1024 || p.y >= 32) return;
  vec3 t = vec3(float(p.x & 31), float(p.y), float(p.x >> 5)) / 31.0;
  vec3 c = exp2(t * 20.0 - 12.0);
  c *= g.exposure;
  c = inverse(RGB_TO_LMS) * ((RGB_TO_LMS * c) * g.wb_gains);
  // contrast around middle grey in log space
  c = exp2((log2(max(c, vec3(1e-6))) - log2(0.18)) * g.contrast + log2(0.18));
  c *= g.color_filter;
  if (g.split_on != 0u) {
    float l = clamp(luma(c) + g.split_balance * 0.5, 0.0, 1.0);
    c *= mix(g.split_shadows * 2.0, vec3(1.0), l) * mix(vec3(1.0), g.split_highlights * 2.0, l);
  }
  if (g.mixer_on != 0u) c = vec3(dot(c, g.mixer_red), dot(c, g.mixer_green), dot(c, g.mixer_blue));
  if (g.hue_shift != 0.0) c = hue_rotate(c, g.hue_shift);
  c = max(mix(vec3(luma(c)), c, g.saturation), vec3(0.0));
  c = tonemap(c, g.tonemap_mode);
  if (g.display_on != 0u) {
    float l = luma(c);
    c = mix(vec3(l), c, g.display_saturation);
    float shadow = 1.0 - smoothstep(0.0, max(g.display_shadow_range, 1e-4), l);
    float high = smoothstep(g.display_highlight_start, 1.0, l);
    c *= mix(vec3(1.0), g.display_shadow_tint, shadow) * mix(vec3(1.0), g.display_highlight_tint, high);
    c = c * g.display_gain + g.display_lift * (1.0 - c);
    c *= mix(vec3(1.0), g.display_midtone_tint, 4.0 * l * (1.0 - l));
    vec3 s = c * c * (3.0 - 2.0 * c);
    c = mix(c, s, clamp(g.display_s_curve, 0.0, 1.0));
  }
  imageStore(lut, p, vec4(max(c, vec3(0.0)), 1.0));
}
