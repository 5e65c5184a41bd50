// Last frame's depth seen from this frame: every pixel writes its depth where its motion says it
// was (the nearest, reversed depth: the largest, wins), and the motion of the nearest depth of
// its 3 x 3 neighbourhood goes to the dilated image with that depth.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uint w, h; float W, H; uint layer; uint z0, z1, z2; } p;
#define LAYER p.layer
#include "taau_common.glsl"
layout(std430, set = 2, binding = 33) buffer _ReconDepth { uint depth[]; } recon;
layout(set = 2, binding = 64, rgba16f) uniform writeonly IMAGE2D dilated;
layout(set = 2, binding = 96) uniform TEX2D depth;
layout(set = 2, binding = 97) uniform TEX2D velocity;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(p.w, p.h);
  if (px.x >= size.x || px.y >= size.y) return;
  float nearest = -1.0;
  ivec2 at = px;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      ivec2 q = clamp(px + ivec2(x, y), ivec2(0), size - 1);
      float d = texelFetch(depth, INSIDE(depth, q), 0).r;
      if (d > nearest) {
        nearest = d;
        at = q;
      }
    }
  vec2 mv = texelFetch(velocity, INSIDE(velocity, at), 0).xy;
  imageStore(dilated, TC(px), vec4(mv, nearest, 0.0));
  ivec2 q = ivec2(floor(vec2(px) + 0.5 - mv * vec2(size)));
  if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) return;
  float own = max(texelFetch(depth, INSIDE(depth, px), 0).r, 0.0);
  atomicMax(recon.depth[(LAYER * p.h + uint(q.y)) * p.w + uint(q.x)], floatBitsToUint(own));
}
