#version 450
// Each texel of an atlas cell is the mean of the E x E pixels of the copied region it stands for,
// in linear light (an 8-bit target without an sRGB view holds encoded values; a BGRA copy holds
// red and blue swapped).
layout(set = 2, binding = 96) uniform texture2D u_copy;
layout(set = 2, binding = 137) uniform sampler u_sampler;
layout(set = 1, binding = 1) uniform DownUniforms {
  vec4 region;  // x, y, width, height in target pixels
  vec4 cell;    // cell x, cell y, E, flags (1 decode sRGB, 2 swap red and blue)
} u;
layout(location = 0) out vec4 out_color;

vec3 decode(vec3 c) {
  vec3 lo = c / 12.92;
  vec3 hi = pow((max(c, vec3(0.0)) + 0.055) / 1.055, vec3(2.4));
  return mix(lo, hi, step(vec3(0.04045), c));
}

void main() {
  int e = int(u.cell.z + 0.5);
  ivec2 texel = ivec2(gl_FragCoord.xy) - ivec2(u.cell.xy + 0.5);
  ivec2 lo = ivec2(u.region.xy + 0.5);
  ivec2 hi = lo + ivec2(u.region.zw + 0.5) - 1;
  ivec2 start = lo + texel * e;
  vec3 sum = vec3(0.0);
  for (int j = 0; j < e; j++)
    for (int i = 0; i < e; i++)
      sum += texelFetch(sampler2D(u_copy, u_sampler), clamp(start + ivec2(i, j), lo, hi), 0).rgb;
  vec3 c = sum / float(e * e);
  int flags = int(u.cell.w + 0.5);
  if ((flags & 2) != 0) c = c.bgr;
  if ((flags & 1) != 0) c = decode(c);
  out_color = vec4(c, 1.0);
}
