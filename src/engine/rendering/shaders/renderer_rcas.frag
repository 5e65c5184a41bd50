#version 450
#extension GL_GOOGLE_include_directive : require
// The robust contrast-adaptive sharpening pre-pass: the scene colour sharpened texel by texel
// (the final pass's own RCAS, sharpen.glsl), its neighbours clamped to the edge.
layout(set = 2, binding = 96) uniform texture2D source;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(set = 1, binding = 0) uniform RcasParams { vec4 amount; } p;
layout(location = 0) out vec4 out_color;
#include "sharpen.glsl"

vec3 at(ivec2 q) {
  q = clamp(q, ivec2(0), textureSize(sampler2D(source, linear_clamp), 0) - 1);
  return texelFetch(sampler2D(source, linear_clamp), q, 0).rgb;
}

void main() {
  ivec2 q = ivec2(gl_FragCoord.xy);
  vec3 c = sharpen(2u, at(q), at(q + ivec2(0, -1)), at(q + ivec2(-1, 0)), at(q + ivec2(1, 0)), at(q + ivec2(0, 1)),
                   p.amount.x);
  out_color = vec4(c, 1.0);
}
