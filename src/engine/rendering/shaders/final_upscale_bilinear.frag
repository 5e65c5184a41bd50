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

vec3 to_linear(vec3 c) { return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c)); }

void main() {
  vec2 v_uv = gl_FragCoord.xy * p.flags.zw;  // origin top-left, as the final pass reads
  vec3 c = textureLod(sampler2D(source_tex, linear_clamp), v_uv, 0.0).rgb;
  out_color = vec4(p.flags.x > 0.5 ? to_linear(c) : c, 1.0);
}
