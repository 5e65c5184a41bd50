// The split AO put back together at the AO size, for materials that upsample it themselves:
// red the visibility, green the pixel's view distance (for a depth-aware pick).
layout(local_size_x = 8, local_size_y = 8) in;
#define GTAO_VIEW_INDEX gc.view_index
#include "gtao_view.glsl"
#include "gtao_common.glsl"
#include "gtao_deint_common.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly GTAO_VIEW_IMAGE ao_half;
layout(set = 2, binding = 96) uniform texture2D ao_in;
layout(set = 2, binding = 97) uniform texture2D edges_in;
layout(set = 2, binding = 98) uniform texture2D depth_deint;

void main() {
  ivec2 a = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(a, ivec2(gc.ao_size)))) return;
  ivec2 t = gtao_deint_texel(a);
  float v = texelFetch(ao_in, t, 0).r;
  float d = texelFetch(depth_deint, t, 0).r;
  imageStore(ao_half, GTAO_VIEW(a), vec4(v, min(d, 60000.0), 0.0, 1.0));
}
