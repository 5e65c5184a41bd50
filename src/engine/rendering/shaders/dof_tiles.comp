#version 450
#extension GL_EXT_samplerless_texture_functions : require
// One step of the min / max pyramid: each output texel holds the min and max of a 2 x 2 block.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 2, binding = 64, rg32f) uniform writeonly image2D minmax_out;
layout(set = 2, binding = 96) uniform texture2D minmax_in;

void main() {
  ivec2 o = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(o, imageSize(minmax_out)))) return;
  ivec2 last = textureSize(minmax_in, 0) - 1;
  vec2 r = vec2(1e30, -1e30);
  for (int j = 0; j < 2; j++)
    for (int i = 0; i < 2; i++) {
      vec2 v = texelFetch(minmax_in, min(o * 2 + ivec2(i, j), last), 0).rg;
      r = vec2(min(r.x, v.x), max(r.y, v.y));
    }
  imageStore(minmax_out, o, vec4(r, 0.0, 0.0));
}
