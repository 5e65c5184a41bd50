// The mobile variant's depth clip as a full-screen draw at the render size: the prepared colour
// with the clip decision, and the dilated reactive mask.
#include "taau_common.glsl"
#ifdef QN_LAYERED
#define VIEW uint(gl_ViewIndex)
#else
#define VIEW 0u
#endif
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_prepared;
layout(location = 1) out vec4 out_reactive;
struct View {
  float near_plane, far_plane, ray_scale;
  uint zero;
};
layout(set = 1, binding = 0) uniform _Params {
  View views[2];
  uint w, h;
  float W, H;
  float reset;
  uint z0, z1, z2;
} p;
layout(std430, set = 2, binding = 0) readonly buffer _ReconDepth { uint depth[]; } recon;
layout(std430, set = 2, binding = 1) readonly buffer _Exposure { float values[]; } e;
layout(set = 2, binding = 97) uniform TEX2D current;
layout(set = 2, binding = 98) uniform TEX2D dilated;
layout(set = 2, binding = 99) uniform TEX2D velocity;
layout(set = 2, binding = 100) uniform TEX2D reactive;
layout(set = 2, binding = 101) uniform TEX2D dilated_previous;
layout(set = 2, binding = 102) uniform TEX2D reactive_previous;
layout(set = 2, binding = 143) uniform sampler linear_clamp;
#include "taau_clip.glsl"

void main() {
  ivec2 size = ivec2(p.w, p.h);
  ivec2 px = clamp(ivec2(gl_FragCoord.xy), ivec2(0), size - 1);
  vec4 dl = texelFetch(dilated, TC(px), 0);
  vec2 prev = vec2(px) + 0.5 - dl.xy * vec2(size);
  float clip = taau_depth_clip(prev, size, dl.z, p.reset, VIEW);
  out_prepared = vec4(texelFetch(current, TC(px), 0).rgb, clip);
  out_reactive = vec4(max(texelFetch(reactive, INSIDE(reactive, px), 0).r, 0.0), clip, 0.0, 0.0);
}
