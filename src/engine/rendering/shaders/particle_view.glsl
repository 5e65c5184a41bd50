// The sprite programs' view blocks (224 bytes: two 112-byte views, the second repeating the first
// with one view) and the fade against the scene's depth.
struct ViewBlock {
  mat4 view_proj;
  vec3 right;
  float near_plane;
  vec3 up;
  float far_plane;
  uint scene_depth;  // all bits set: no scene depth this frame
  int origin_y;      // height of the view's integer world origin, which the fog's heights are taken from
  vec2 inv_size;
};
layout(set = 1, binding = 0) uniform _Params { ViewBlock views[2]; } u;

#include "depth_fade.glsl"
