// The output of the tiles to blur: the sharp colour, the far layer over it by the pixel's own
// blur behind the focus plane, then the near layer over both by its coverage. The debug view
// shows the CoC instead (red in front, green behind).
layout(local_size_x = 8, local_size_y = 8) in;
#define DOF_TILE_LIST 1
#define DOF_LIST_BINDING 0
#define DOF_INFO_BINDING 1
#include "dof_common.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly DOF_VIEW_IMAGE output_image;
layout(set = 2, binding = 96) uniform DOF_VIEW_TEX color;
layout(set = 2, binding = 97) uniform texture2D coc;
layout(set = 2, binding = 98) uniform texture2D near_layer;
layout(set = 2, binding = 99) uniform texture2D far_layer;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  uvec2 tile = dof_tile(0u);
  ivec2 q = ivec2(tile * DOF_TILE + gl_LocalInvocationID.xy);
  if (q.x >= int(dc.size.x) || q.y >= int(dc.size.y)) return;
  vec4 c = texelFetch(color, DOF_VIEW(q), 0);
  float k = texelFetch(coc, q, 0).r;
  if (dc.debug_view > 0.5) {
    float m = max(dc.max_coc, 1e-4);
    imageStore(output_image, DOF_VIEW(q), vec4(max(k, 0.0) / m, max(-k, 0.0) / m, 0.0, 1.0));
    return;
  }
  // Bilinear inside this tile's half-size texels, the only ones written this frame.
  vec2 lo = vec2(tile * 4u) + 0.5, hi = min(lo + 3.0, dc.half_size - 0.5);
  vec2 uv = clamp((vec2(q) + 1.0) * 0.5, lo, hi) * dc.inv_half_size;
  vec4 near_v = textureLod(sampler2D(near_layer, linear_clamp), uv, 0.0);
  vec4 far_v = textureLod(sampler2D(far_layer, linear_clamp), uv, 0.0);
  vec3 r = c.rgb;
  float far_w = far_v.a > 1e-3 ? clamp(-k - 0.5, 0.0, 1.0) : 0.0;
  r = mix(r, far_v.rgb / max(far_v.a, 1e-3), far_w);
  if (near_v.a > 1e-3) r = mix(r, near_v.rgb / near_v.a, clamp(near_v.a, 0.0, 1.0));
  imageStore(output_image, DOF_VIEW(q), vec4(r, c.a));
}
