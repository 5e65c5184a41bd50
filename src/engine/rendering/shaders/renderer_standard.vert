#version 450
// The standard lit program's vertex stage: world position and normal from the draw's model
// matrix, clip position from the frame's view-projection.
layout(set = 1, binding = 0) uniform SceneParams {
  mat4 view_proj;
  mat4 view;
  mat4 view_proj_unjittered;
  mat4 prev_view_proj;
  vec3 camera_pos;
  float time;
} scene;

layout(push_constant) uniform DrawParams {
  mat4 model;
  vec4 albedo;
} draw;

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 0) out vec3 v_normal;

void main() {
  vec4 world = draw.model * vec4(in_position, 1.0);
  v_normal = mat3(draw.model) * in_normal;
  gl_Position = scene.view_proj * world;
}
