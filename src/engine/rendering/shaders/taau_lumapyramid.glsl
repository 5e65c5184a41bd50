// The luminance pyramid's first level: the log luminance of every pixel.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uint layer; uint z0, z1, z2; } p;
#define LAYER p.layer
#include "taau_common.glsl"
layout(set = 2, binding = 64, r32f) uniform writeonly IMAGE2D luma;
layout(set = 2, binding = 96) uniform TEX2D color;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(color, 0).xy;
  if (px.x >= size.x || px.y >= size.y) return;
  float l = taau_luma(max(texelFetch(color, TC(px), 0).rgb, vec3(0.0)));
  imageStore(luma, TC(px), vec4(log(max(l, 1e-5))));
}
