// One level down the luminance pyramid: the mean of the (up to) 2 x 2 texels of the level above.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uint source_mip; uint layer; uint z0, z1; } p;
#define LAYER p.layer
#include "taau_common.glsl"
layout(set = 2, binding = 64, r32f) uniform writeonly IMAGE2D dst;
layout(set = 2, binding = 65, r32f) uniform readonly IMAGE2D src;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(dst).xy, from = imageSize(src).xy;
  if (px.x >= size.x || px.y >= size.y) return;
  float sum = 0.0, n = 0.0;
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) {
      ivec2 q = px * 2 + ivec2(x, y);
      if (q.x < from.x && q.y < from.y) {
        sum += imageLoad(src, TC(q)).r;
        n += 1.0;
      }
    }
  imageStore(dst, TC(px), vec4(sum / max(n, 1.0)));
}
