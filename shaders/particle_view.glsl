// The sprite programs' view blocks (224 bytes: two 112-byte views, the second repeating the first
// with one view) and the depth conversion of the engine's reversed projection.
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

// Distance along the view axis of a depth-buffer value (1 at the near plane, towards 0 far
// away); infinitely far for the cleared value.
float particle_view_distance(float depth, float n, float f) {
  float d = depth * (f - n) - n;
  return d > 0.0 ? n * f / d : 1e30;
}
