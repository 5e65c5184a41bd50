#version 450
// Declares its blocks, textures and samplers out of binding order: a cooked variant must list them
// by binding, since draws bind them by their place in the lists.
layout(set = 2, binding = 98) uniform texture2D late_tex;
layout(set = 2, binding = 96) uniform texture2D early_tex;
layout(set = 2, binding = 137) uniform sampler nearest;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(set = 1, binding = 1) uniform Second {
  vec4 b;
} second;
layout(set = 1, binding = 0) uniform First {
  vec4 a;
  vec4 c;
} first;
layout(location = 0) out vec4 out_color;

void main() {
  vec2 uv = gl_FragCoord.xy / 16.0;
  out_color = texture(sampler2D(late_tex, nearest), uv) * second.b +
              texture(sampler2D(early_tex, linear_clamp), uv) * first.a + first.c;
}
