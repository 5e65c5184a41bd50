#version 450
// Motion for materials without a motion program of their own: the position through this
// frame's and the previous frame's unjittered view-projection.
layout(set = 1, binding = 0) uniform SceneParams {
  mat4 view_proj;
  mat4 view;
  mat4 view_proj_unjittered;
  mat4 prev_view_proj;
} scene;
layout(push_constant) uniform Draw { uint _qn_base_instance; } draw;
layout(location = 0) in vec3 in_position;
layout(location = 0) out vec4 v_current;
layout(location = 1) out vec4 v_previous;

void main() {
  vec4 world = vec4(in_position, 1.0);
  v_current = scene.view_proj_unjittered * world;
  v_previous = scene.prev_view_proj * world;
  gl_Position = scene.view_proj * world;
}
