#version 450
// One level of the reflection chain: a 2 x 2 box of the level below (its odd last row and column
// folded in), so each level is the reflection blurred twice as wide.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _SsrFilterParams {
  uint width, height;
  uint level;
  uint zero;
} p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D result;
layout(set = 2, binding = 65, rgba16f) uniform readonly image2D source;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  if (px.x >= int(p.width) || px.y >= int(p.height)) return;
  ivec2 src = imageSize(source);
  ivec2 last = src - 1;
  ivec2 base = px * 2;
  ivec2 span = ivec2(px.x == int(p.width) - 1 && (src.x & 1) == 1 ? 3 : 2,
                     px.y == int(p.height) - 1 && (src.y & 1) == 1 ? 3 : 2);
  vec4 sum = vec4(0.0);
  for (int j = 0; j < span.y; j++)
    for (int i = 0; i < span.x; i++) sum += imageLoad(source, min(base + ivec2(i, j), last));
  imageStore(result, px, sum / float(span.x * span.y));
}
