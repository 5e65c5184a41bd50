#version 450
// One bound per light for the assign pass: the light's sphere in view space (centre, radius),
// the radius negative when a cone or an area follows in the light's record; a light written as
// zeros (off, masked or without a radius) gets radius 0 and touches nothing.
layout(local_size_x = 64) in;
layout(set = 1, binding = 0) uniform _Params {
  mat4 view;
  uint light_count;
  uint zero0, zero1, zero2;
} p;
layout(std430, set = 2, binding = 0) readonly buffer Lights { vec4 words[]; } lights;
layout(std430, set = 2, binding = 32) writeonly buffer Bounds { vec4 spheres[]; } bounds;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= p.light_count) return;
  vec4 head = lights.words[i * 3u];
  float radius = head.w;
  vec3 centre = (p.view * vec4(head.xyz, 1.0)).xyz;
  bounds.spheres[i] = vec4(centre, radius);
}
