#version 450
// One level of the nearest-depth pyramid: each texel keeps the nearest (largest reversed) depth of
// the 2 x 2 texels below it, and of the odd last row and column where the level below has one.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _SsrHizParams {
  uint source_level;
  uint z0, z1, z2;
} p;
layout(set = 2, binding = 64, r32f) uniform writeonly image2D depth_out;
layout(set = 2, binding = 65, r32f) uniform readonly image2D depth_in;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(depth_out);
  if (any(greaterThanEqual(px, size))) return;
  ivec2 src = imageSize(depth_in);
  ivec2 last = src - 1;
  ivec2 base = px * 2;
  // A level below of odd size folds its last row or column into the last texel.
  ivec2 span = ivec2(px.x == size.x - 1 && (src.x & 1) == 1 ? 3 : 2, px.y == size.y - 1 && (src.y & 1) == 1 ? 3 : 2);
  float nearest = 0.0;
  for (int j = 0; j < span.y; j++)
    for (int i = 0; i < span.x; i++) nearest = max(nearest, imageLoad(depth_in, min(base + ivec2(i, j), last)).r);
  imageStore(depth_out, px, vec4(nearest, 0.0, 0.0, 0.0));
}
