// The depth clip: a pixel whose place last frame was taken by a nearer surface (the reconstructed
// depth there is nearer than its own) was hidden, so its history is dropped. Writes the colour
// prepared for the accumulation with that decision, the dilated reactive mask, and how many
// frames of history the pixel has.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params {
  uint w, h;
  float near_plane, far_plane;
  float ray_scale;  // sqrt(1 + tx^2 + ty^2): the longest view ray per unit of depth
  float W, H;
  float reset;
  uint layer;
  uint z0, z1, z2;
} p;
#define LAYER p.layer
#include "taau_common.glsl"
layout(std430, set = 2, binding = 3) readonly buffer _ReconDepth { uint depth[]; } recon;
layout(std430, set = 2, binding = 4) readonly buffer _Exposure { float values[]; } e;
layout(set = 2, binding = 64, rgba16f) uniform writeonly IMAGE2D prepared;
layout(set = 2, binding = 65, rgba8) uniform writeonly IMAGE2D dilated_reactive;
layout(set = 2, binding = 66, r32f) uniform writeonly IMAGE2D accumulation;
layout(set = 2, binding = 96) uniform TEX2D current;
layout(set = 2, binding = 97) uniform TEX2D dilated;
layout(set = 2, binding = 98) uniform TEX2D velocity;
layout(set = 2, binding = 99) uniform TEX2D reactive;
layout(set = 2, binding = 101) uniform TEX2D dilated_previous;
layout(set = 2, binding = 102) uniform TEX2D accumulation_previous;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

#include "taau_clip.glsl"

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(p.w, p.h);
  if (px.x >= size.x || px.y >= size.y) return;
  vec4 dl = texelFetch(dilated, TC(px), 0);
  vec2 prev = vec2(px) + 0.5 - dl.xy * vec2(size);
  float clip = taau_depth_clip(prev, size, dl.z, p.reset, p.layer);
  vec3 c = texelFetch(current, TC(px), 0).rgb;
  imageStore(prepared, TC(px), vec4(c, clip));
  float r = max(texelFetch(reactive, INSIDE(reactive, px), 0).r, 0.0);
  imageStore(dilated_reactive, TC(px), vec4(r, clip, 0.0, 0.0));
  float before = p.reset > 0.5 ? 0.0 : SAMPLE(accumulation_previous, prev / vec2(size)).r;
  imageStore(accumulation, TC(px), vec4(min(before + 1.0, 255.0) * (1.0 - clip)));
}
