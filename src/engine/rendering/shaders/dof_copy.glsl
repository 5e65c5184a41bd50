// The output of the tiles that need no blur: the colour as it is.
layout(local_size_x = 8, local_size_y = 8) in;
#define DOF_TILE_LIST 1
#define DOF_LIST_BINDING 0
#define DOF_INFO_BINDING 1
#include "dof_common.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly DOF_VIEW_IMAGE output_image;
layout(set = 2, binding = 96) uniform DOF_VIEW_TEX color;

void main() {
  ivec2 q = ivec2(dof_tile(dof_info.words[0]) * DOF_TILE + gl_LocalInvocationID.xy);
  if (q.x >= int(dc.size.x) || q.y >= int(dc.size.y)) return;
  imageStore(output_image, DOF_VIEW(q), texelFetch(color, DOF_VIEW(q), 0));
}
