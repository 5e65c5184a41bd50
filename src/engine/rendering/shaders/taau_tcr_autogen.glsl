// The reactive mask the accumulation reads: where the final colour differs from the colour of
// the opaque geometry (transparent and animated surfaces), the history counts for less. Both
// colours are kept for the next frame.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params {
  float threshold;  // differences below this are no reaction
  float scale;      // reaction per unit of difference
  float change_scale;  // reaction per unit of change of the difference since last frame
  float most;       // the largest reaction
  uint layer;
  uint z0, z1, z2;
} p;
#define LAYER p.layer
#include "taau_common.glsl"
layout(set = 2, binding = 64, rgba8) uniform writeonly IMAGE2D gen_reactive;
layout(set = 2, binding = 65, rgba16f) uniform writeonly IMAGE2D pre_alpha;
layout(set = 2, binding = 66, rgba16f) uniform writeonly IMAGE2D post_alpha;
layout(set = 2, binding = 96) uniform TEX2D opaque;
layout(set = 2, binding = 97) uniform TEX2D color;
layout(set = 2, binding = 98) uniform TEX2D velocity;
layout(set = 2, binding = 99) uniform TEX2D prev_pre_alpha;
layout(set = 2, binding = 100) uniform TEX2D prev_post_alpha;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(color, 0).xy;
  if (px.x >= size.x || px.y >= size.y) return;
  vec3 o = texelFetch(opaque, INSIDE(opaque, px), 0).rgb;
  vec3 c = texelFetch(color, TC(px), 0).rgb;
  float diff = abs(taau_luma(c) - taau_luma(o)) / (1.0 + taau_luma(c));
  ivec2 q = clamp(ivec2(floor(vec2(px) + 0.5 - texelFetch(velocity, INSIDE(velocity, px), 0).xy * vec2(size))), ivec2(0), size - 1);
  float before = abs(taau_luma(texelFetch(prev_post_alpha, TC(q), 0).rgb) - taau_luma(texelFetch(prev_pre_alpha, TC(q), 0).rgb));
  float change = abs(diff - before / (1.0 + taau_luma(c)));
  float r = diff > p.threshold ? diff * p.scale : 0.0;
  r = clamp(max(r, change * p.change_scale * step(p.threshold, change)), 0.0, p.most);
  imageStore(gen_reactive, TC(px), vec4(r, 0.0, 0.0, 0.0));
  imageStore(pre_alpha, TC(px), vec4(o, 1.0));
  imageStore(post_alpha, TC(px), vec4(c, 1.0));
}
