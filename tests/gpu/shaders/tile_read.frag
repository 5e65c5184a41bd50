#version 450
// Stage 1 of a tile pass: the in-tile surface (set 2, binding 128) at this pixel, inverted.
layout(set = 2, binding = 128) uniform texture2D u_tile;
layout(set = 2, binding = 136) uniform sampler u_sampler;
layout(location = 0) out vec4 out_color;

void main() {
  vec4 c = texelFetch(sampler2D(u_tile, u_sampler), ivec2(gl_FragCoord.xy), 0);
  out_color = vec4(1.0 - c.rgb, 1.0);
}
