#version 450
// The bilinear spatial upscale: the graded render-size image filtered into the output. Into an
// sRGB view the encoded input is decoded first, so the view encodes it once.
layout(set = 2, binding = 96) uniform texture2D source_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(set = 1, binding = 0) uniform _Params {
  vec4 source_size;  // width, height, 1 / width, 1 / height
  vec4 flags;        // x: decode sRGB; zw: 1 / output size
} p;
layout(location = 0) out vec4 out_color;

// The view stores 8 bits, so what it shows of a filtered value is that value's nearest code. The
// decode is taken at that code: below code 11 the curve's linear toe, above it a polynomial fitted
// to the curve's power segment at codes 11 to 255, within 1 % of half a code's interval at each of
// them, so the view encodes each decoded code back to itself (without a power per channel).
vec3 to_linear(vec3 c) {
  vec3 x = floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) * (1.0 / 255.0);
  vec3 v = vec3(0.0863943174);
  v = v * x - 0.359432071;
  v = v * x + 0.653308392;
  v = v * x - 0.73589921;
  v = v * x + 0.829983115;
  v = v * x + 0.489789695;
  v = v * x + 0.0350069068;
  v = v * x + 0.000861840264;
  return mix(x * (1.0 / 12.92), v, step(vec3(0.04045), x));
}

void main() {
  vec2 v_uv = gl_FragCoord.xy * p.flags.zw;  // origin top-left, as the final pass reads
  vec3 c = textureLod(sampler2D(source_tex, linear_clamp), v_uv, 0.0).rgb;
  out_color = vec4(p.flags.x > 0.5 ? to_linear(c) : c, 1.0);
}
