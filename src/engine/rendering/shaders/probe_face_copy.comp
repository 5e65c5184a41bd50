#version 450
#extension GL_GOOGLE_include_directive : require
// One drawn face of a probe into level 0 of its scratch cube: each cube texel's direction is
// projected into the face drawing and read there, rescaled from the exposure it was drawn at.
layout(local_size_x = 8, local_size_y = 8) in;
#include "env_cube.glsl"
layout(set = 1, binding = 0) uniform _Params {
  mat4 view_proj;
  vec3 position;
  uint face;
  uint size;
  float exposure_ratio;
  uint pad0, pad1;
} p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2DArray target;
layout(set = 2, binding = 96) uniform texture2D drawn;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= p.size || id.y >= p.size) return;
  vec3 dir = cube_direction(p.face, (vec2(id) + 0.5) / float(p.size));
  // A direction, not a point: the face's translation does not move it.
  vec4 clip = p.view_proj * vec4(dir, 0.0);
  // The drawing's rows run down from clip y = 1 (the passes' top-left origin).
  vec2 uv = vec2(0.5, -0.5) * clip.xy / clip.w + 0.5;
  vec3 colour = textureLod(sampler2D(drawn, linear_clamp), uv, 0.0).rgb * p.exposure_ratio;
  imageStore(target, ivec3(id, p.face), vec4(colour, 1.0));
}
